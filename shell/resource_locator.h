// The resource locator: turns a resource folder and a file name into a file
// path plus the position and size of the data in it, either a member of a
// resource archive in the executable folder or a loose file in the folder.
//
// A resource archive is a file {executable folder}\{folder name}*.dat:
//   0      4    index size N (little-endian, unsigned)
//   4      N    entries of 268 bytes (a remainder of N is ignored):
//                 0 260 member name, NUL-terminated, case matters
//               260   4 data offset, counted from the first byte behind the index
//               264   4 data size
//   4 + N       member data
// The archives of a folder are visited in byte-wise ascending order of their
// file names; when several hold a name, the last one visited wins, so an
// added archive can replace members of an earlier one.
//
// Nothing is cached: every lookup reads the indexes of the folder's
// archives. Archives are untrusted: one whose index does not fit in the
// file, whose entries have unterminated names or data outside the file, is
// skipped like an archive that cannot be opened.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zavo {

constexpr size_t kArchiveEntrySize = 268;
constexpr size_t kArchiveNameSize = 260;
// Largest index the locator reads (about 250,000 entries).
constexpr uint32_t kMaxArchiveIndexSize = 64u << 20;
// Number of folders (0 to 6) that may have archives.
constexpr size_t kArchiveFolderCount = 7;

// One member found by ResourceLocator::ListMembers.
struct ArchiveMemberRecord {
  char archive[260] = {};  // archive file name, or {executable folder}\{file name}
  uint32_t offset = 0;     // file position of the member's data in the archive
  uint32_t size = 0;       // size of the member's data
  char member[260] = {};   // member name as stored in the index
};

// A member of one archive's index, validated against the archive's size.
struct ArchiveEntry {
  std::string name;
  uint32_t position = 0;  // 4 + N + stored offset
  uint32_t size = 0;
};

// Selection values for variant names, indexed by the digits that follow a
// "change_" prefix. Set by script commands, kept in the game-wide data file.
extern std::array<std::atomic<uint8_t>, 10> VariantSelection;

// For folders 0 to 6: 1 when the folder had an archive when the script
// context was built, else 0. Passed by callers to ResolvePath.
extern std::array<std::atomic<uint8_t>, kArchiveFolderCount> FolderArchiveFlags;

namespace ResourceLocator {

// True when the folder name is not empty and {executable folder}\{name}*.dat
// matches at least one directory entry.
bool HasArchives(std::string_view folderName);

// Fills FolderArchiveFlags from the folder names of the system settings.
void ComputeFolderArchiveFlags();

// Reads and checks the index of the archive at enginePath. False (with a
// reason in *error when given) when the archive cannot be opened or its
// index or any entry does not fit in the file.
bool ReadArchiveIndex(std::string_view enginePath, std::vector<ArchiveEntry>& entries,
                      std::string* error = nullptr);

// request is {folder}\{member name}, split at the first backslash. Searches
// every archive of the folder; the last archive holding the name wins, and
// within one archive the first entry with the name. archive receives the
// archive's file name, or {executable folder}\{file name} with fullPath.
bool FindMember(std::string_view request, std::string& archive, uint32_t& offset,
                uint32_t& size, bool fullPath);

// Lists the members whose text behind the first "." equals extension, each
// distinct name once in the order of its first appearance, with the values of
// the last entry holding it. False with an empty list when nothing matched.
bool ListMembers(std::string_view folderName, std::vector<ArchiveMemberRecord>& records,
                 std::string_view extension, bool fullPath);

// Expands a variant name: at the first "change_", "Change_" or "CHANGE_",
// the digits behind it (up to nine) each select an entry of
// VariantSelection, whose decimal values are inserted after the digits
// behind a "_". bg_change_12.png with entries 1 = 3 and 2 = 0 becomes
// bg_change_12_30.png. False (out empty) when the result exceeds 259 bytes.
bool ExpandVariantName(std::string_view name, std::string& out);

// Resolves a resource: expands the name, then, when archiveFlag is set and an
// archive of the folder holds the name, path is the archive's full path and
// offset and size locate the member; otherwise path is
// {executable folder}\{folder}\{name} ({executable folder}\{name} for an empty
// folder name) and offset and size are 0. False with an empty path when the
// path would exceed 259 bytes, or when a loose name would leave the folder
// (a ".." component or a leading separator).
bool ResolvePath(bool archiveFlag, std::string_view folderName, std::string_view fileName,
                 std::string& path, uint32_t& offset, uint32_t& size);

// The same with paths relative to the executable folder: an archive's file
// name, or {folder}\{name} ({name} for an empty folder name).
bool ResolveRelativePath(bool archiveFlag, std::string_view folderName,
                         std::string_view fileName, std::string& path, uint32_t& offset,
                         uint32_t& size);

}  // namespace ResourceLocator
}  // namespace zavo
