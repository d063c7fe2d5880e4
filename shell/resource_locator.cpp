/*
 * Turns a folder and file name into a path plus the byte range of the data. Resolve expands
 * variant digits, searches the folder's archives when asked to, and otherwise builds a loose file
 * path. Lookups and listings share ForEachArchive, which loads each index through ReadArchiveIndex
 * and hands its entries to a visitor. Paths are built on g_ExecutableFolder, so that must be
 * filled before a lookup.
 */
#include "shell/resource_locator.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "platform/cp932.h"
#include "platform/fs.h"
#include "shell/bytes.h"
#include "shell/process_state.h"
#include "shell/system_data.h"

namespace zavo {

// Zero until set, so a digit whose entry was not touched inserts a 0.
std::array<std::atomic<uint8_t>, 10> VariantSelection{};
std::array<std::atomic<uint8_t>, kArchiveFolderCount> FolderArchiveFlags{};

namespace ResourceLocator {
namespace {

// One byte of kPathSize is kept for the terminating NUL.
constexpr size_t kMaxPathLength = kPathSize - 1;

std::string_view ExecutableFolder() {
  return std::string_view(g_ExecutableFolder, strnlen(g_ExecutableFolder, kPathSize));
}

std::string JoinPath(std::string_view a, std::string_view b) {
  std::string out;
  out.reserve(a.size() + 1 + b.size());
  out.append(a);
  out.push_back('\\');
  out.append(b);
  return out;
}

// The constant false lets callers report and leave in one statement; a null error drops the
// message.
bool Fail(std::string* error, std::string message) {
  if (error) *error = std::move(message);
  return false;
}

// Calls visit(fileName, fullPath, entries) for every readable archive of the
// folder, in byte-wise ascending order of the file names. The host's
// directory order is arbitrary, so it is not used: with a fixed order the
// archive that wins a name is the same on every run.
template <typename Visit>
void ForEachArchive(std::string_view folderName, Visit&& visit) {
  if (folderName.empty()) return;  // the executable folder itself has no archives
  std::string_view exe = ExecutableFolder();
  std::vector<std::string> names = fs::FindFiles(exe, folderName, ".dat");
  std::sort(names.begin(), names.end());
  // Reused from archive to archive, so a visitor must copy what it wants to keep.
  std::vector<ArchiveEntry> entries;
  for (const std::string& name : names) {
    std::string fullPath = JoinPath(exe, name);
    if (fullPath.size() > kMaxPathLength) continue;
    if (!ReadArchiveIndex(fullPath, entries)) continue;
    visit(name, fullPath, entries);
  }
}

// The member lookup behind FindMember and ResolvePath.
bool FindMemberIn(std::string_view folderName, std::string_view memberName,
                  std::string& archive, uint32_t& offset, uint32_t& size, bool fullPath) {
  if (memberName.size() >= kArchiveNameSize) return false;  // no stored name is this long
  bool found = false;
  // The visit has no early exit, so a later hit overwrites an earlier one: if bg1.dat and bg2.dat
  // both hold x.png, the values of bg2.dat remain. Without a hit the outputs stay untouched.
  ForEachArchive(folderName, [&](const std::string& name, const std::string& full,
                                 const std::vector<ArchiveEntry>& entries) {
    for (const ArchiveEntry& e : entries) {
      if (e.name == memberName) {
        archive = fullPath ? full : name;
        offset = e.position;
        size = e.size;
        found = true;
        break;  // the first entry of an archive counts; a later archive replaces it
      }
    }
  });
  return found;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// A loose name must stay inside its folder: no leading separator and no ".."
// component. Every '\' and '/' byte counts as a separator here, even the
// second byte of a two-byte character: stricter than the path mapping, so
// no spelling of the name can reach a ".." component on the host.
bool StaysInFolder(std::string_view name) {
  if (!name.empty() && IsSeparator(name[0])) return false;
  size_t start = 0;
  // Running i up to name.size() closes the last component as well. For a\.. the end at i = 4
  // yields ".." and the name is refused, while a..b is a single component and passes.
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || IsSeparator(name[i])) {
      if (name.substr(start, i - start) == "..") return false;
      start = i + 1;
    }
  }
  return true;
}

// The outputs are reset before the first step that can fail, so a false result leaves an empty
// path and zero offset and size.
bool Resolve(bool archiveFlag, std::string_view folderName, std::string_view fileName,
             std::string& path, uint32_t& offset, uint32_t& size, bool relative) {
  path.clear();
  offset = 0;
  size = 0;
  std::string name;
  if (!ExpandVariantName(fileName, name)) return false;
  // A hit returns before the StaysInFolder test: the member name was only compared with index
  // entries and does not become part of the path.
  if (archiveFlag && FindMemberIn(folderName, name, path, offset, size, !relative)) {
    return true;
  }
  offset = 0;
  size = 0;
  if (!StaysInFolder(name)) {
    path.clear();
    return false;
  }
  std::string loose = folderName.empty() ? name : JoinPath(folderName, name);
  // Nothing here checks that the loose file exists; true only means that a path could be formed.
  path = relative ? std::move(loose) : JoinPath(ExecutableFolder(), loose);
  if (path.size() > kMaxPathLength) {
    path.clear();
    return false;
  }
  return true;
}

}  // namespace

bool HasArchives(std::string_view folderName) {
  if (folderName.empty()) return false;
  return !fs::FindFiles(ExecutableFolder(), folderName, ".dat").empty();
}

// The flags are a snapshot: archives added or removed later change them only at the next call.
void ComputeFolderArchiveFlags() {
  const SystemSettings& s = Settings();
  for (size_t i = 0; i < kArchiveFolderCount; ++i) {
    std::string_view folder(s.ResourceFolders[i], strnlen(s.ResourceFolders[i], kPathSize));
    FolderArchiveFlags[i].store(HasArchives(folder) ? 1 : 0);
  }
}

// One bad entry rejects the whole archive, and entries is empty after every failure.
bool ReadArchiveIndex(std::string_view enginePath, std::vector<ArchiveEntry>& entries,
                      std::string* error) {
  entries.clear();
  fs::File file;
  if (!file.Open(enginePath)) return Fail(error, "cannot be opened");
  int64_t fileSize = file.Size();
  // Without this test, fileSize - 4 below could wrap to a huge unsigned value.
  if (fileSize < 4) return Fail(error, "too short for an index size");
  uint8_t head[4];
  if (file.ReadAt(0, head, 4) != 4) return Fail(error, "index size cannot be read");
  const uint32_t indexSize = ReadU32LE(head);
  if (uint64_t(indexSize) > uint64_t(fileSize) - 4) {
    return Fail(error, "index size " + std::to_string(indexSize) + " exceeds the file");
  }
  if (indexSize > kMaxArchiveIndexSize) {
    return Fail(error, "index size " + std::to_string(indexSize) + " is too large");
  }
  // Integer division drops a partial record: an index size of 600 gives 2 entries and 64 ignored
  // bytes. Member data still starts behind all 600 bytes, at 604.
  const size_t count = indexSize / kArchiveEntrySize;
  std::vector<uint8_t> index(count * kArchiveEntrySize);
  if (file.ReadAt(4, index.data(), index.size()) != index.size()) return Fail(error, "index cannot be read");

  const uint64_t dataStart = 4 + uint64_t(indexSize);
  entries.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* rec = index.data() + i * kArchiveEntrySize;
    // The search is limited to the name field, so a stored name has at most 259 bytes.
    const void* nul = std::memchr(rec, 0, kArchiveNameSize);
    if (!nul) {
      entries.clear();
      return Fail(error, "entry " + std::to_string(i) + " has an unterminated name");
    }
    // The sum is 64-bit so that a large stored offset cannot wrap past the range check. With data
    // starting at 604, a stored offset of 100 becomes file position 704.
    const uint64_t position = dataStart + ReadU32LE(rec + 260);
    const uint32_t size = ReadU32LE(rec + 264);
    // The record's position field is 32 bits; data must lie inside the file.
    if (position > UINT32_MAX || position + size > uint64_t(fileSize)) {
      entries.clear();
      return Fail(error, "entry " + std::to_string(i) + " has data outside the file");
    }
    ArchiveEntry e;
    e.name.assign(reinterpret_cast<const char*>(rec),
                  static_cast<const uint8_t*>(nul) - rec);
    e.position = uint32_t(position);
    e.size = size;
    entries.push_back(std::move(e));
  }
  return true;
}

bool FindMember(std::string_view request, std::string& archive, uint32_t& offset,
                uint32_t& size, bool fullPath) {
  // Split at the first backslash that is not the trail byte of a character.
  size_t split = std::string_view::npos;
  for (size_t i = 0; i < request.size(); ++i) {
    if (request[i] == '\\') {
      split = i;
      break;
    }
    // In CP932 a trail byte can have the value 0x5C, the same as a backslash. For the bytes 83 5C
    // 5C 61 the second byte is stepped over and the split falls on the third.
    if (cp932::IsLeadByte(uint8_t(request[i])) && i + 1 < request.size()) ++i;
  }
  // A leading backslash gives an empty folder name, for which no archive is visited, so the lookup
  // fails.
  if (split == std::string_view::npos || split >= kArchiveNameSize) return false;
  return FindMemberIn(request.substr(0, split), request.substr(split + 1), archive, offset,
                      size, fullPath);
}

bool ListMembers(std::string_view folderName, std::vector<ArchiveMemberRecord>& records,
                 std::string_view extension, bool fullPath) {
  records.clear();
  // Holds indexes, not pointers, because records may move its elements when it grows.
  std::unordered_map<std::string, size_t> slot;  // member name -> record index
  ForEachArchive(folderName, [&](const std::string& name, const std::string& full,
                                 const std::vector<ArchiveEntry>& entries) {
    const std::string& archive = fullPath ? full : name;
    for (const ArchiveEntry& e : entries) {
      // Only the first dot counts: a.b.png has the extension "b.png" and does not match "png". The
      // caller passes the extension without its dot, and case matters.
      size_t dot = e.name.find('.');
      if (dot == std::string::npos || std::string_view(e.name).substr(dot + 1) != extension) {
        continue;
      }
      // records.size() is the index the new record is about to get. For a known name the stored
      // index is kept, so the later entry overwrites the record in its old place.
      auto [it, added] = slot.try_emplace(e.name, records.size());
      if (added) records.emplace_back();
      ArchiveMemberRecord& r = records[it->second];
      // Both lengths are below 260: archive paths are checked when visited,
      // member names when the index is read.
      std::memset(r.archive, 0, sizeof r.archive);
      // The zeroed field supplies the terminating NUL and removes the tail of a longer archive
      // name from an earlier hit.
      std::memcpy(r.archive, archive.data(), archive.size());
      r.offset = e.position;
      r.size = e.size;
      std::memset(r.member, 0, sizeof r.member);
      std::memcpy(r.member, e.name.data(), e.name.size());
    }
  });
  return !records.empty();
}

bool ExpandVariantName(std::string_view name, std::string& out) {
  static constexpr std::string_view kPrefixes[] = {"change_", "Change_", "CHANGE_"};
  constexpr size_t kPrefixLength = 7;
  constexpr size_t kMaxDigits = 9;

  size_t p = std::string_view::npos;
  // Positions are tried from the left and the scan ends at the first match, so a second prefix
  // later in the name stays plain text.
  for (size_t i = 0; i + kPrefixLength <= name.size() && p == std::string_view::npos; ++i) {
    for (std::string_view prefix : kPrefixes) {
      if (name.compare(i, kPrefixLength, prefix) == 0) {
        p = i;
        break;
      }
    }
  }
  if (p == std::string_view::npos) {
    out.assign(name);
  } else {
    size_t q = p + kPrefixLength;
    std::string values;
    size_t digits = 0;
    while (q < name.size() && name[q] >= '0' && name[q] <= '9') {
      // Digits after the ninth remain in the name but insert nothing.
      if (digits < kMaxDigits) {
        // An entry can insert up to three characters: with entry 3 = 12 and entry 5 = 0,
        // change_35.png becomes change_35_120.png.
        values += std::to_string(VariantSelection[name[q] - '0'].load(std::memory_order_relaxed));
        ++digits;
      }
      ++q;
    }
    out.assign(name.substr(0, q));
    // The underscore is added even when no digit follows the prefix: change_a.png becomes
    // change__a.png.
    out.push_back('_');
    out.append(values);
    out.append(name.substr(q));
  }
  // This limits the name alone; Resolve checks the length again once the folders are joined on.
  if (out.size() > kMaxPathLength) {
    out.clear();
    return false;
  }
  return true;
}

bool ResolvePath(bool archiveFlag, std::string_view folderName, std::string_view fileName,
                 std::string& path, uint32_t& offset, uint32_t& size) {
  return Resolve(archiveFlag, folderName, fileName, path, offset, size, false);
}

// Searches in the same order as ResolvePath. For a loose file the length limit applies to the
// shorter relative path, so a name can succeed here and fail there.
bool ResolveRelativePath(bool archiveFlag, std::string_view folderName,
                         std::string_view fileName, std::string& path, uint32_t& offset,
                         uint32_t& size) {
  return Resolve(archiveFlag, folderName, fileName, path, offset, size, true);
}

}  // namespace ResourceLocator
}  // namespace zavo
