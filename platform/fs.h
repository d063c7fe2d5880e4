// File system access for the engine.
//
// Engine paths are code page 932 byte strings that may use '\' as the folder
// separator, as game data and scripts write them. Every function here maps
// them to host paths: '\' becomes '/', the bytes are converted to UTF-8, and
// a component that does not exist with its exact case is looked up without
// regard to case, since games name their files with no care for case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zavo::fs {

// '\' -> '/', code page 932 -> UTF-8. No lookup.
std::string ToHostPath(std::string_view enginePath);

// The host path of an existing file or folder matching enginePath, each
// component compared without regard to case when the exact name is missing.
// When nothing matches, returns ToHostPath(enginePath) unchanged.
std::string ResolveHostPath(std::string_view enginePath);

bool Exists(std::string_view enginePath);
bool IsDirectory(std::string_view enginePath);
// Size of an existing regular file, or -1.
int64_t FileSize(std::string_view enginePath);

// Reads a whole file; refuses (false) files larger than maxBytes.
bool ReadWholeFile(std::string_view enginePath, std::vector<uint8_t>& out,
                   size_t maxBytes = size_t(1) << 30);

// How far WriteFileAtomic takes the new file towards the disk before it
// replaces the target. In every case the target is the old file or the
// whole new one, however the process ends.
enum class Flush {
  Wait,   // on the disk with its folder entry before the call returns
  Start,  // the write-out started and not waited for
  None,   // left to the kernel (a scratch file)
};

// Writes data to a temporary name beside the target and renames it over the
// target, so a crash never leaves half a file. Without the wait, a file it
// replaces is freed on a worker thread.
bool WriteFileAtomic(std::string_view enginePath, const void* data, size_t size, Flush flush = Flush::Wait);
// Removes the temporaries of WriteFileAtomic that writers killed mid-write
// left in folder dirPath and its sub-folders (four levels down, links not
// followed); a temporary whose writer still runs stays. Returns the number
// removed.
int RemoveStaleTemporaries(std::string_view dirPath);

bool DeleteFile(std::string_view enginePath);
// The same for a file whose freeing should not hold up the caller: the name
// is gone on return, the file is freed on a worker thread.
bool DeleteFileSoon(std::string_view enginePath);
// Creates one folder (its parent must exist); true when it exists afterwards.
bool CreateDirectory(std::string_view enginePath);
// True when a file can be created in the folder.
bool IsWritableDirectory(std::string_view enginePath);

// Names (code page 932) of the entries of folder dirPath whose names begin
// with prefix and end with suffix, compared without regard to case, in the
// order the host's directory enumeration returns them.
std::vector<std::string> FindFiles(std::string_view dirPath, std::string_view prefix,
                                   std::string_view suffix);

// The user's data folder ($XDG_DATA_HOME, else ~/.local/share), host path.
std::string UserDataFolder();
// A private folder for this user's runtime files ($XDG_RUNTIME_DIR/zavo, else
// /tmp/zavo-<uid>), created with mode 0700 when missing. Host path.
std::string RuntimeFolder();
// A title made safe as one folder name: no separators, no leading dots,
// control characters replaced; never empty.
std::string SafeFolderName(std::string_view titleCp932);

// A read-only file with random access, for archives and members read in place.
class File {
 public:
  File() = default;
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;

  bool Open(std::string_view enginePath);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  int64_t Size() const;
  // Reads size bytes at offset, going on after short reads; returns the bytes
  // read, fewer than size only at the end of the file or on an error.
  size_t ReadAt(uint64_t offset, void* buffer, size_t size) const;

 private:
  int fd_ = -1;
};

}  // namespace zavo::fs
