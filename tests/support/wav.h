// Test fixture: WAV files' bytes for sound tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zavo::test {

// A 16-bit PCM mono WAV file's bytes.
std::string MonoWav(int rate, const std::vector<int16_t>& samples);

// A silent 16-bit PCM mono 48 kHz WAV file of this many frames.
std::string SilentWav(uint32_t frames);

}  // namespace zavo::test
