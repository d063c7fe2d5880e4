#include "audio/sound_manager.h"

namespace zavo {

SoundManager::SoundManager() = default;
SoundManager::~SoundManager() { Shutdown(); }

bool SoundManager::Init(platform::Window*, int channelCount, const char*) {
  ChannelCount = channelCount;
  // No audio kit is bound yet: the game runs silent.
  return false;
}

void SoundManager::Shutdown() {}

}  // namespace zavo
