// The mixer's limiter: keeps the sum of the sounds below full scale without
// clipping it. The sum is delayed by a few milliseconds, so the gain can
// begin to fall before a peak arrives; it falls along a smooth ramp, holds
// while peaks keep coming and rises back slowly, so loud voices over loud
// music only become a little quieter together. While the sum stays within
// range the gain is exactly 1 and the samples pass unchanged.
#pragma once

#include <cstdint>
#include <vector>

namespace zavo::audiokit {

class Limiter {
 public:
  // The largest magnitude a sample leaves with (about -0.2 dB of full scale).
  static constexpr float kCeiling = 0.98f;

  // Sets the limiter up for a device of this rate: empty, at unit gain.
  void Reset(int rate);
  // Limits frames stereo frames in place; what comes out is the input of
  // Delay() frames before. Samples that are not finite count as silence.
  void Process(float* samples, int frames);
  int Delay() const { return lookAhead_; }

 private:
  // The gain a frame needs to stay at the ceiling (1 when it is within).
  static float NeededGain(float left, float right);

  int lookAhead_ = 0;      // frames: the delay, and the length of the gain's ramps
  int window_ = 0;         // frames over which the smallest needed gain is held
  float release_ = 0.0f;   // part of the way back up to the needed gain, each frame
  uint64_t frame_ = 0;     // frames taken in
  std::vector<float> delay_;  // the last lookAhead_ stereo frames taken in
  // The smallest needed gain of the last window_ frames: a queue of frames
  // whose needed gains rise from front to back (each later and larger).
  std::vector<uint64_t> queueAt_;
  std::vector<float> queueGain_;
  uint64_t queueFront_ = 0, queueBack_ = 0;
  float envelope_ = 1.0f;  // the held gain after the release
  // The envelope's last lookAhead_ values, averaged into the applied gain.
  std::vector<float> ramp_;
  double rampSum_ = 0.0;
  int rampBelowUnit_ = 0;  // values below 1 among them
};

}  // namespace zavo::audiokit
