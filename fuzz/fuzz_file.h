// A scratch file for fuzz targets whose reader takes a path: the input is
// written to one file per process, under /dev/shm when it exists.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace zavo::fuzz {

inline const std::string& ScratchPath(const char* name) {
  static const std::string path = [name] {
    const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return std::string(dir) + "/zavo-fuzz-" + std::to_string(getpid()) + "-" + name;
  }();
  return path;
}

inline bool WriteScratch(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

}  // namespace zavo::fuzz
