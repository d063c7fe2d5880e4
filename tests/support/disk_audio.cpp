/*
 * Points SDL at its disk audio driver through environment variables and tells progress by the size
 * of the output file. Counting, waiting and reading back all go to that file, so the object holds
 * only its name.
 */
#include "support/disk_audio.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "support/game_folder.h"

namespace zavo::test {

DiskAudio::DiskAudio(std::string file) : file_(std::move(file)) {
  ::setenv("SDL_AUDIODRIVER", "disk", 1);
  ::setenv("SDL_DISKAUDIOFILE", file_.c_str(), 1);
}

DiskAudio::~DiskAudio() { ::setenv("SDL_AUDIODRIVER", "dummy", 1); }

int64_t DiskAudio::Frames() const {
  struct stat st {};
  // A file that does not exist yet counts as 0 frames; 8000 bytes make 1000, and a partly written
  // frame is dropped.
  return ::stat(file_.c_str(), &st) == 0 ? int64_t(st.st_size) / int64_t(2 * sizeof(float)) : 0;
}

bool DiskAudio::WaitForMore(int64_t frames) const {
  const int64_t target = Frames() + frames;
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (Frames() < target) {
    if (std::chrono::steady_clock::now() > guard) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::vector<float> DiskAudio::Samples() const {
  const std::string bytes = ReadFile(file_);
  std::vector<float> out(bytes.size() / sizeof(float));
  // The driver may not have written anything yet (an empty vector's data is null).
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
  return out;
}

}  // namespace zavo::test
