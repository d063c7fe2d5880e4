#include "audio/audio_kit_binding.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio/audio_kit_image.h"
#include "platform/fs.h"

namespace zavo {

namespace {

constexpr char kKitFileName[] = "Ayame.dll";
constexpr char kMovieFileName[] = "movie.so";

std::string g_extraExportForTest;

bool Fail(std::string* error, const std::string& message) {
  if (error != nullptr) *error = message;
  return false;
}

// Removes what a bind wrote; each part may be missing.
void RemoveWritten(const std::string& folder) {
  if (folder.empty()) return;
  for (const char* name : {kKitFileName, kMovieFileName}) {
    ::unlink((folder + "/" + name).c_str());
    ::unlink((folder + "/" + name + ".tmp").c_str());
  }
  ::rmdir(folder.c_str());
}

// Folders are named kit-<pid>-XXXXXX. A process that was killed leaves its
// folder behind: remove those whose process no longer exists. A pid that was
// reused keeps its folder until a later start; a live owner is never touched.
void RemoveStaleKitFolders(const std::string& base) {
  DIR* dir = ::opendir(base.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    long long pid = 0;
    int used = 0;
    if (std::sscanf(entry->d_name, "kit-%lld-%*6[A-Za-z0-9]%n", &pid, &used) != 1 ||
        entry->d_name[used] != '\0' || pid <= 0 || pid == ::getpid()) {
      continue;
    }
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    RemoveWritten(base + "/" + entry->d_name);
  }
  ::closedir(dir);
}

// Copies size bytes of the executable's own file that hold the image at
// data into fd, through the kernel: the image's pages are then never mapped
// into this process, where they would stay counted for the rest of the run.
// False when the image does not lie in a file mapping that can be read (the
// caller then writes it from memory).
bool CopyImageFromFile(int fd, const unsigned char* data, size_t size) {
  FILE* maps = std::fopen("/proc/self/maps", "re");
  if (maps == nullptr) return false;
  const auto at = reinterpret_cast<uintptr_t>(data);
  std::string path;
  off_t offset = -1;
  unsigned long long inode = 0;
  char line[4096 + 128];
  while (std::fgets(line, sizeof line, maps) != nullptr) {
    unsigned long long start = 0, end = 0, fileOffset = 0;
    int pathAt = 0;
    if (std::sscanf(line, "%llx-%llx %*s %llx %*s %llu %n", &start, &end, &fileOffset, &inode,
                    &pathAt) != 4 ||
        at < start || at + size > end) {
      continue;
    }
    path = line + pathAt;
    if (!path.empty() && path.back() == '\n') path.pop_back();
    offset = static_cast<off_t>(fileOffset + (at - start));
    break;
  }
  std::fclose(maps);
  if (offset < 0 || path.empty() || path[0] != '/') return false;
  // The file at that path must still be the one mapped (not one built since).
  const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st {};
  if (::fstat(in, &st) != 0 || st.st_ino != inode) {
    ::close(in);
    return false;
  }
  size_t left = size;
  while (left > 0) {
    const ssize_t n = ::sendfile(fd, in, &offset, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    left -= static_cast<size_t>(n);
  }
  ::close(in);
  return left == 0;
}

// Writes the image to a new file (never an existing one) and renames it into place.
bool WriteKitFile(const std::string& folder, const char* name, const unsigned char* data,
                  size_t left, std::string* file, std::string* error) {
  const std::string target = folder + "/" + name;
  const std::string temp = target + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (fd < 0) return Fail(error, "cannot create the audio kit file: " + std::string(std::strerror(errno)));
  bool ok = true;
  // A copy that stopped part-way is started again from memory.
  if (CopyImageFromFile(fd, data, left)) {
    left = 0;
  } else if (::lseek(fd, 0, SEEK_SET) != 0 || ::ftruncate(fd, 0) != 0) {
    ok = false;
  }
  while (ok && left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  const std::string writeError = std::strerror(errno);
  if (::close(fd) != 0) ok = false;
  if (!ok) return Fail(error, "cannot write the audio kit file: " + writeError);
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    return Fail(error, "cannot write the audio kit file: " + std::string(std::strerror(errno)));
  }
  *file = target;
  return true;
}

template <typename Fn>
bool Resolve(void* module, const char* name, Fn& out, std::string* error) {
  void* symbol = ::dlsym(module, name);
  if (symbol == nullptr) return Fail(error, std::string("the audio kit lacks the export ") + name);
  out = reinterpret_cast<Fn>(symbol);
  return true;
}

// Writes a carried library into a new private folder and loads it.
void* LoadCarried(const unsigned char* image, size_t size, const char* name, std::string* folderOut,
                  std::string* fileOut, std::string* error) {
  // A fresh folder that only this process made, so no file of anyone else
  // can stand where the library is loaded from.
  const std::string base = fs::RuntimeFolder();
  RemoveStaleKitFolders(base);
  std::string pattern = base + "/kit-" + std::to_string(::getpid()) + "-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) {
    Fail(error, "cannot create a folder for " + std::string(name) + " in " + base + ": " +
                    std::strerror(errno));
    return nullptr;
  }
  const std::string folder = buffer.data();
  std::string file;
  if (!WriteKitFile(folder, name, image, size, &file, error)) {
    RemoveWritten(folder);
    return nullptr;
  }
  void* module = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* why = ::dlerror();
    RemoveWritten(folder);
    Fail(error, "cannot load " + std::string(name) + ": " + (why ? why : "unknown error"));
    return nullptr;
  }
  *folderOut = folder;
  *fileOut = file;
  return module;
}

}  // namespace

bool BindAudioKit(AudioKit& out, std::string* error) {
  if (out.IsBound()) return Fail(error, "the audio kit is already bound");
  if (AudioKitImageSize() == 0) return Fail(error, "the executable carries no audio kit");
  std::string folder, file;
  AudioKit kit;
  kit.module = LoadCarried(AudioKitImage(), AudioKitImageSize(), kKitFileName, &folder, &file, error);
  if (kit.module == nullptr) return false;
  const bool bound =
      Resolve(kit.module, "Ayame_GetVersion", kit.GetVersion, error) &&
      Resolve(kit.module, "Ayame_DirectSoundEnumerate", kit.DirectSoundEnumerate, error) &&
      Resolve(kit.module, "Ayame_Initialize", kit.Initialize, error) &&
      Resolve(kit.module, "Ayame_Uninitialize", kit.Uninitialize, error) &&
      Resolve(kit.module, "Ayame_GetDirectSoundCaps", kit.GetDirectSoundCaps, error) &&
      Resolve(kit.module, "Ayame_CreateInstanceFromFile", kit.CreateInstanceFromFile, error) &&
      Resolve(kit.module, "Ayame_CreateInstanceFromMemory", kit.CreateInstanceFromMemory, error) &&
      Resolve(kit.module, "Ayame_CreateInstanceFromUrl", kit.CreateInstanceFromUrl, error) &&
      Resolve(kit.module, "Ayame_GetLastError", kit.GetLastError, error) &&
      (g_extraExportForTest.empty() ||
       ::dlsym(kit.module, g_extraExportForTest.c_str()) != nullptr ||
       Fail(error, "the audio kit lacks the export " + g_extraExportForTest));
  if (!bound) {
    ::dlclose(kit.module);
    RemoveWritten(folder);
    return false;
  }
  kit.CreateInstanceFromStream = reinterpret_cast<AyameCreateInstanceFromStreamFn>(
      ::dlsym(kit.module, "Ayame_CreateInstanceFromStream"));
  kit.InitializeSilent = reinterpret_cast<AyameInitializeSilentFn>(
      ::dlsym(kit.module, "Ayame_InitializeSilent"));
  kit.file = file;
  kit.folder = folder;
  out = kit;
  return true;
}

void UnbindAudioKit(AudioKit& kit) {
  if (!kit.IsBound()) return;
  // Every instance's thread runs code of the library: end them before unloading.
  if (kit.Uninitialize != nullptr) kit.Uninitialize();
  ::dlclose(kit.module);
  RemoveWritten(kit.folder);
  kit = AudioKit{};
}

void* LoadMovieLibrary(std::string* error) {
  if (MovieLibraryImageSize() == 0) {
    Fail(error, "the executable carries no movie library");
    return nullptr;
  }
  std::string folder, file;
  void* module =
      LoadCarried(MovieLibraryImage(), MovieLibraryImageSize(), kMovieFileName, &folder, &file, error);
  // Loaded, the file is no longer needed: nothing is left behind however the run ends.
  if (module != nullptr) RemoveWritten(folder);
  return module;
}

void SetAudioKitExtraExportForTest(const char* name) {
  g_extraExportForTest = name != nullptr ? name : "";
}

}  // namespace zavo
