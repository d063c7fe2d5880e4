// The mixer's limiter on its own (built into this test from the audio kit's
// source): silence handed over while it rests takes a short way that must
// come out, and leave the limiter, exactly as the frame-by-frame way does.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "audiokit/limiter.h"

namespace zavo::audiokit {
namespace {

constexpr int kRate = 48000;

uint32_t Bits(float v) {
  uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// Stereo frames: a 440 Hz tone of the given amplitude over [from, to),
// silence (+0.0, or -0.0, which the short way leaves alone) elsewhere.
std::vector<float> Signal(size_t frames, size_t from, size_t to, double amplitude, float silence) {
  std::vector<float> s(2 * frames, silence);
  for (size_t i = from; i < to && i < frames; ++i) {
    const float v = float(amplitude * std::sin(2.0 * 3.14159265358979 * 440.0 * double(i) / kRate));
    s[2 * i] = v;
    s[2 * i + 1] = -v;
  }
  return s;
}

void ProcessInBlocks(Limiter& l, std::vector<float>& s, int block) {
  const int frames = int(s.size() / 2);
  for (int at = 0; at < frames; at += block) l.Process(&s[2 * size_t(at)], std::min(block, frames - at));
}

TEST(Limiter, SilenceAtRestComesOutAsTheFrameByFrameWayLeavesIt) {
  struct Case {
    size_t from, to;
    double amplitude;
    int block;
  } cases[] = {
      {0, 4096, 0.5, 2048},          // quiet, ending at a block's end: its last 5 ms are still in the delay
      {1000, 6000, 1.6, 2048},       // loud: silence comes while the gain is down and on its way back
      {2048, 2048 + 4800, 1.6, 1000},  // the same in blocks of another length
      {0, 0, 0.0, 2048},             // silence throughout
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "tone over [" << c.from << ", " << c.to << "), amplitude " << c.amplitude
                                    << ", blocks of " << c.block);
    // A second tone 3 s later shows that the state the silence left is the same.
    const size_t frames = 4 * size_t(kRate);
    std::vector<float> quick = Signal(frames, c.from, c.to, c.amplitude, 0.0f);
    std::vector<float> slow = Signal(frames, c.from, c.to, c.amplitude, -0.0f);
    for (std::vector<float>* s : {&quick, &slow}) {
      const std::vector<float> later = Signal(frames, 3 * kRate, 3 * kRate + 4800, 1.6, 0.0f);
      for (size_t i = 2 * 3 * kRate; i < s->size(); ++i) {
        if (later[i] != 0.0f) (*s)[i] = later[i];
      }
    }
    Limiter a, b;
    a.Reset(kRate);
    b.Reset(kRate);
    ProcessInBlocks(a, quick, c.block);
    ProcessInBlocks(b, slow, c.block);
    size_t differing = 0, first = 0;
    for (size_t i = 0; i < quick.size(); ++i) {
      // Silence may differ in its sign only.
      const bool same = quick[i] == 0.0f ? slow[i] == 0.0f : Bits(quick[i]) == Bits(slow[i]);
      if (!same && differing++ == 0) first = i;
    }
    EXPECT_EQ(differing, 0u) << "first at frame " << first / 2 << ": " << quick[first] << " against " << slow[first];
    for (float v : quick) ASSERT_LE(std::fabs(v), Limiter::kCeiling);
  }
}

}  // namespace
}  // namespace zavo::audiokit
