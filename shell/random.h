// Per-thread random numbers: every thread's generator starts from seed 1.
#pragma once

#include <cstdint>

namespace zavo {

void SeedRandom(uint32_t seed);
// 0..32767.
int Random();
// Seed from the local time: seconds times milliseconds.
uint32_t TimeSeed();

}  // namespace zavo
