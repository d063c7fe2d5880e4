/*
 * Keeps one linear congruential generator per thread and derives a clock-based seed.
 */
#include "shell/random.h"

#include <chrono>
#include <ctime>

namespace zavo {

namespace {
thread_local uint32_t t_state = 1;
}

void SeedRandom(uint32_t seed) { t_state = seed; }

int Random() {
  // Unsigned arithmetic wraps at 32 bits. From state 1 the new state is 2745024, whose upper half
  // gives 41.
  t_state = t_state * 214013u + 2531011u;
  return int((t_state >> 16) & 0x7FFF);
}

uint32_t TimeSeed() {
  using namespace std::chrono;
  auto now = system_clock::now();
  std::time_t t = system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  return uint32_t(local.tm_sec) * uint32_t(ms);
}

}  // namespace zavo
