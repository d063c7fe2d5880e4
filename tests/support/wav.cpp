/*
 * Builds WAV bytes as a 44-byte header followed by the samples, low byte first.
 */
#include "support/wav.h"

namespace zavo::test {

namespace {

void PutLe(std::string& s, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s += char((v >> (8 * i)) & 0xFF);
}

}  // namespace

std::string MonoWav(int rate, const std::vector<int16_t>& samples) {
  const uint32_t frames = uint32_t(samples.size());
  std::string s = "RIFF";
  // The RIFF size leaves out the 8 bytes before it: 10 frames give 36 + 20 = 56.
  PutLe(s, 36 + 2 * frames, 4);
  s += "WAVEfmt ";
  PutLe(s, 16, 4);
  PutLe(s, 1, 2);  // PCM
  PutLe(s, 1, 2);  // mono
  PutLe(s, uint32_t(rate), 4);
  // Bytes a second: 48000 frames of 2 bytes make 96000.
  PutLe(s, uint32_t(rate) * 2, 4);
  PutLe(s, 2, 2);
  PutLe(s, 16, 2);
  s += "data";
  PutLe(s, 2 * frames, 4);
  for (int16_t v : samples) PutLe(s, uint16_t(v), 2);
  return s;
}

std::string SilentWav(uint32_t frames) { return MonoWav(48000, std::vector<int16_t>(frames)); }

}  // namespace zavo::test
