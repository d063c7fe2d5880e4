// The sound manager: the channel table over the audio kit.
#pragma once

#include <cstdint>

namespace zavo {
namespace platform {
struct Window;
}

class SoundManager {
 public:
  SoundManager();
  ~SoundManager();
  SoundManager(const SoundManager&) = delete;
  SoundManager& operator=(const SoundManager&) = delete;

  // Prepares the channel table and the kit; true when sound output works.
  bool Init(platform::Window* window, int channelCount, const char* executableFolder);
  void Shutdown();

  int ChannelCount = 0;
};

extern SoundManager g_SoundManager;

}  // namespace zavo
