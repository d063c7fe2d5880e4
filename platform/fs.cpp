#include "platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/cp932.h"
#include "platform/thread.h"

namespace zavo::fs {

namespace {

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Compares UTF-8 strings with ASCII letters folded; bytes of multi-byte
// characters are all >= 0x80 and are compared as they are.
bool EqualFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

bool StatPath(const std::string& host, struct stat& st) { return ::stat(host.c_str(), &st) == 0; }

bool PathExists(const std::string& host) {
  struct stat st;
  return StatPath(host, st);
}

// Finds a name in folder `dir` equal to `name` without regard to case.
bool FindInFolder(const std::string& dir, std::string_view name, std::string& found) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return false;
  bool ok = false;
  while (struct dirent* e = ::readdir(d)) {
    if (EqualFolded(e->d_name, name)) {
      found = e->d_name;
      ok = true;
      break;
    }
  }
  ::closedir(d);
  return ok;
}

std::string Join(const std::string& dir, std::string_view name) {
  std::string out = dir;
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

// Resolves each component of a host path in turn; false when one is missing
// under every case.
bool ResolveComponents(const std::string& host, std::string& out) {
  std::string cur = (!host.empty() && host[0] == '/') ? "/" : "";
  size_t pos = 0;
  while (pos <= host.size()) {
    size_t end = host.find('/', pos);
    if (end == std::string::npos) end = host.size();
    const std::string_view comp(host.data() + pos, end - pos);
    pos = end + 1;
    if (comp.empty()) continue;
    std::string next = Join(cur, comp);
    if (comp != "." && comp != ".." && !PathExists(next)) {
      std::string actual;
      if (!FindInFolder(cur, comp, actual)) return false;
      next = Join(cur, actual);
    }
    cur = std::move(next);
  }
  out = cur.empty() ? "." : cur;
  return true;
}

// The host path to create or replace enginePath at: the existing entry when
// one matches, else the resolved parent folder with the last name as given.
std::string ResolveForCreate(std::string_view enginePath) {
  const std::string host = ToHostPath(enginePath);
  std::string resolved;
  if (PathExists(host)) return host;
  if (ResolveComponents(host, resolved)) return resolved;
  std::string trimmed = host;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const size_t slash = trimmed.rfind('/');
  if (slash == std::string::npos) return host;
  const std::string parent = slash == 0 ? "/" : trimmed.substr(0, slash);
  if (!ResolveComponents(parent, resolved)) return host;
  return Join(resolved, std::string_view(trimmed).substr(slash + 1));
}

std::string ParentFolder(const std::string& host) {
  const size_t slash = host.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return host.substr(0, slash);
}

bool WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= size_t(n);
  }
  return true;
}

// A temporary's name beside `target`, ".{name}.{pid}.{n}.tmp", n new on
// every call.
std::string TempNameFor(const std::string& target) {
  static std::atomic<uint32_t> counter{0};
  const size_t slash = target.rfind('/');
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, ".%ld.%u.tmp", long(::getpid()), unsigned(counter.fetch_add(1)));
  // Keep the name within NAME_MAX however long the target's name is.
  return Join(ParentFolder(target), "." + base.substr(0, 255 - 1 - std::strlen(suffix)) + suffix);
}

// Creates a new file with a temporary's name beside `target`. The file is
// held under an exclusive lock until it is closed, which tells a sweep of
// stale temporaries that its writer is alive (the lock goes with the
// process, however it ends).
int CreateUniqueTemp(const std::string& target, std::string& tempPath) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    tempPath = TempNameFor(target);
    const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    // A sweep may have taken the file between its creation and the lock:
    // then it is gone, and another name is tried. Where the file system has
    // no locks, the sweep cannot lock a temporary either and removes none.
    struct stat st;
    if (::flock(fd, LOCK_EX) != 0 || ::fstat(fd, &st) != 0 || st.st_nlink > 0) return fd;
    ::close(fd);
  }
  return -1;
}

// ".{name}.{digits}.{digits}.tmp" with a non-empty name: CreateUniqueTemp's.
bool IsTemporaryName(std::string_view name) {
  constexpr std::string_view kTail = ".tmp";
  if (name.size() <= kTail.size() || name.substr(name.size() - kTail.size()) != kTail) return false;
  name.remove_suffix(kTail.size());
  for (int part = 0; part < 2; ++part) {
    size_t digits = 0;
    while (digits < name.size() && name[name.size() - 1 - digits] >= '0' && name[name.size() - 1 - digits] <= '9') {
      ++digits;
    }
    if (digits == 0 || digits == name.size() || name[name.size() - 1 - digits] != '.') return false;
    name.remove_suffix(digits + 1);
  }
  return name.size() >= 2 && name[0] == '.';
}

// Removes stale temporaries in the open folder dirFd (closed here) and its
// sub-folders down to depth more levels; links are not followed.
void SweepFolder(int dirFd, int depth, int& removed) {
  DIR* d = ::fdopendir(dirFd);
  if (d == nullptr) {
    ::close(dirFd);
    return;
  }
  while (struct dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    bool folder = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      folder = ::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    if (folder) {
      if (depth <= 0) continue;
      const int sub = ::openat(dirFd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) SweepFolder(sub, depth - 1, removed);
      continue;
    }
    if (!IsTemporaryName(name)) continue;
    const int fd = ::openat(dirFd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    // Its writer's lock is free only once the writer is gone.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::unlinkat(dirFd, e->d_name, 0) == 0) {
      ++removed;
    }
    ::close(fd);
  }
  ::closedir(d);
}

// Removes a file (already under a temporary's name) on a worker thread:
// freeing a large file's blocks can take milliseconds, more where the file
// system discards freed blocks at once. A file left by a process that ends
// first is a stale temporary, removed when its folder is next swept.
void RemoveInBackground(std::string hostPath) {
  if (!platform::StartThread("FileRemove", platform::ThreadPriority::BelowNormal,
                             [hostPath] { ::unlink(hostPath.c_str()); })) {
    ::unlink(hostPath.c_str());
  }
}

void SyncFolder(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return home;
  struct passwd pw;
  struct passwd* result = nullptr;
  char buf[4096];
  if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &result) == 0 && result != nullptr &&
      result->pw_dir != nullptr) {
    return result->pw_dir;
  }
  return "/tmp";
}

// A runtime folder is usable when it is a real folder (not a link) owned by
// this user that nobody else can write to.
bool PrivateFolderOk(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 022) == 0;
}

std::string MakeRuntimeFolder() {
  std::string path;
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg != nullptr && xdg[0] == '/') {
    path = Join(xdg, "zavo");
  } else {
    path = "/tmp/zavo-" + std::to_string(unsigned(::getuid()));
  }
  if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) {
    if (PrivateFolderOk(path)) return path;
  }
  // Someone else's or unsafe folder in the way: use a fresh private one.
  char tmpl[] = "/tmp/zavo-XXXXXX";
  if (::mkdtemp(tmpl) != nullptr) return tmpl;
  return path;
}

}  // namespace

std::string ToHostPath(std::string_view enginePath) {
  // Convert first: in code page 932 the byte '\' also occurs as the second
  // byte of a two-byte character, which must not become a separator.
  std::string host = cp932::ToUtf8(enginePath);
  for (char& c : host) {
    if (c == '\\') c = '/';
  }
  return host;
}

std::string ResolveHostPath(std::string_view enginePath) {
  const std::string host = ToHostPath(enginePath);
  if (host.empty() || PathExists(host)) return host;
  std::string resolved;
  if (ResolveComponents(host, resolved)) return resolved;
  return host;
}

bool Exists(std::string_view enginePath) {
  struct stat st;
  return StatPath(ResolveHostPath(enginePath), st);
}

bool IsDirectory(std::string_view enginePath) {
  struct stat st;
  return StatPath(ResolveHostPath(enginePath), st) && S_ISDIR(st.st_mode);
}

int64_t FileSize(std::string_view enginePath) {
  struct stat st;
  if (!StatPath(ResolveHostPath(enginePath), st) || !S_ISREG(st.st_mode)) return -1;
  return int64_t(st.st_size);
}

bool ReadWholeFile(std::string_view enginePath, std::vector<uint8_t>& out, size_t maxBytes) {
  out.clear();
  File f;
  if (!f.Open(enginePath)) return false;
  const int64_t size = f.Size();
  if (size < 0 || uint64_t(size) > maxBytes) return false;
  out.resize(size_t(size));
  size_t got = 0;
  while (got < out.size()) {
    const size_t n = f.ReadAt(got, out.data() + got, out.size() - got);
    if (n == 0) break;  // the file shrank while being read
    got += n;
  }
  out.resize(got);
  return true;
}

bool WriteFileAtomic(std::string_view enginePath, const void* data, size_t size, Flush flush) {
  const std::string target = ResolveForCreate(enginePath);
  std::string temp;
  const int fd = CreateUniqueTemp(target, temp);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, data, size);
  struct stat st;
  if (ok && ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    ::fchmod(fd, st.st_mode & 07777);  // a replaced file keeps its permissions
  }
  // Only a file itself is swapped out below, never a folder or a link.
  const bool replacesFile = ::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  if (flush == Flush::Wait) ok = ok && ::fsync(fd) == 0;
  if (ok && flush == Flush::Start) ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  ok = (::close(fd) == 0) && ok;
  // Without the wait, the old file is swapped out and freed on a worker.
  if (ok && flush != Flush::Wait && replacesFile &&
      ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
    RemoveInBackground(temp);
    return true;
  }
  ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  if (flush == Flush::Wait) SyncFolder(ParentFolder(target));
  return true;
}

bool DeleteFile(std::string_view enginePath) {
  return ::unlink(ResolveHostPath(enginePath).c_str()) == 0;
}

bool DeleteFileSoon(std::string_view enginePath) {
  const std::string host = ResolveHostPath(enginePath);
  struct stat st;
  if (::lstat(host.c_str(), &st) != 0) return false;
  if (S_ISREG(st.st_mode)) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string temp = TempNameFor(host);
      if (::renameat2(AT_FDCWD, host.c_str(), AT_FDCWD, temp.c_str(), RENAME_NOREPLACE) == 0) {
        RemoveInBackground(temp);
        return true;
      }
      if (errno != EEXIST) break;
    }
  }
  return ::unlink(host.c_str()) == 0;
}

bool CreateDirectory(std::string_view enginePath) {
  const std::string host = ResolveForCreate(enginePath);
  ::mkdir(host.c_str(), 0755);
  struct stat st;
  return StatPath(host, st) && S_ISDIR(st.st_mode);
}

bool IsWritableDirectory(std::string_view enginePath) {
  const std::string dir = ResolveHostPath(enginePath);
  struct stat st;
  if (!StatPath(dir, st) || !S_ISDIR(st.st_mode)) return false;
  std::string temp;
  const int fd = CreateUniqueTemp(Join(dir, "write-test"), temp);
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(temp.c_str());
  return true;
}

int RemoveStaleTemporaries(std::string_view dirPath) {
  int removed = 0;
  const int fd = ::open(ResolveHostPath(dirPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) SweepFolder(fd, 4, removed);
  return removed;
}

std::vector<std::string> FindFiles(std::string_view dirPath, std::string_view prefix,
                                   std::string_view suffix) {
  std::vector<std::string> names;
  // Compared in UTF-8, where ASCII bytes never occur inside a character; in
  // code page 932 a second byte may look like an ASCII letter.
  const std::string pre = cp932::ToUtf8(prefix);
  const std::string suf = cp932::ToUtf8(suffix);
  DIR* d = ::opendir(ResolveHostPath(dirPath).c_str());
  if (d == nullptr) return names;
  while (struct dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    if (name.size() < pre.size() + suf.size()) continue;
    if (!EqualFolded(name.substr(0, pre.size()), pre)) continue;
    if (!EqualFolded(name.substr(name.size() - suf.size()), suf)) continue;
    std::string engineName = cp932::FromUtf8(name);
    // A name code page 932 cannot spell could not be opened again: leave it out.
    if (cp932::ToUtf8(engineName) != name) continue;
    names.push_back(std::move(engineName));
  }
  ::closedir(d);
  return names;
}

std::string UserDataFolder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  return Join(HomeFolder(), ".local/share");
}

std::string RuntimeFolder() {
  static std::once_flag once;
  static std::string folder;
  std::call_once(once, [] { folder = MakeRuntimeFolder(); });
  return folder;
}

std::string SafeFolderName(std::string_view titleCp932) {
  std::string name = cp932::ToUtf8(titleCp932);
  for (char& c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) c = '_';
  }
  for (char& c : name) {
    if (c != '.') break;
    c = '_';
  }
  // One folder name holds at most 255 bytes; cut at a character boundary.
  if (name.size() > 255) {
    size_t cut = 255;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  if (name.empty()) name = "Zavo";
  return name;
}

File::~File() { Close(); }

File::File(File&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

bool File::Open(std::string_view enginePath) {
  Close();
  const std::string host = ResolveHostPath(enginePath);
  const int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

void File::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

int64_t File::Size() const {
  struct stat st;
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
  return int64_t(st.st_size);
}

size_t File::ReadAt(uint64_t offset, void* buffer, size_t size) const {
  if (fd_ < 0 || buffer == nullptr) return 0;
  size_t got = 0;
  char* p = static_cast<char*>(buffer);
  while (got < size) {
    if (offset > uint64_t(INT64_MAX) - got) break;
    size_t chunk = size - got;
    if (chunk > size_t(SSIZE_MAX)) chunk = size_t(SSIZE_MAX);
    const ssize_t n = ::pread(fd_, p + got, chunk, off_t(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) break;
    got += size_t(n);
  }
  return got;
}

}  // namespace zavo::fs
