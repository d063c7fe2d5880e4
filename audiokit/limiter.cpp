// The gain applied to a frame is the average, over the look-ahead, of an
// envelope that never lies above the gain any frame of the last window
// needs. Every value averaged for the frame leaving the delay line was held
// down by that frame's own need, so the average never lets it above the
// ceiling; the average turns each fall of the envelope into a ramp as long
// as the look-ahead.
#include "audiokit/limiter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zavo::audiokit {

namespace {

constexpr double kLookAheadSeconds = 0.005;
constexpr double kHoldSeconds = 0.05;
constexpr double kReleaseSeconds = 0.15;  // time constant of the rise back

// True when every value is +0.0 (no bit set): -0.0 and the values that are
// not numbers take the frame-by-frame way.
bool AllZeroBits(const float* v, size_t n) {
  uint32_t any = 0;
  for (size_t i = 0; i < n; ++i) {
    uint32_t bits;
    std::memcpy(&bits, &v[i], sizeof bits);
    any |= bits;
  }
  return any == 0;
}

}  // namespace

float Limiter::NeededGain(float left, float right) {
  const float peak = std::max(std::fabs(left), std::fabs(right));
  return peak > kCeiling ? kCeiling / peak : 1.0f;
}

void Limiter::Reset(int rate) {
  lookAhead_ = std::max(1, static_cast<int>(std::ceil(rate * kLookAheadSeconds)));
  window_ = lookAhead_ + std::max(1, static_cast<int>(rate * kHoldSeconds));
  release_ = static_cast<float>(1.0 - std::exp(-1.0 / (rate * kReleaseSeconds)));
  frame_ = 0;
  delay_.assign(2 * static_cast<size_t>(lookAhead_), 0.0f);
  queueAt_.assign(static_cast<size_t>(window_) + 1, 0);
  queueGain_.assign(static_cast<size_t>(window_) + 1, 1.0f);
  queueFront_ = queueBack_ = 0;
  envelope_ = 1.0f;
  ramp_.assign(static_cast<size_t>(lookAhead_), 1.0f);
  rampSum_ = lookAhead_;
  rampBelowUnit_ = 0;
}

void Limiter::Process(float* samples, int frames) {
  if (frames <= 0) return;
  // Silence into a limiter at rest (unit gain, nothing but silence in the
  // delay line) comes out as the same silence, and only the frame count
  // moves: the queue holds needs of 1 alone, which the next frame drops
  // whatever it needs. The device asks for silence whenever nothing plays,
  // which is most of the time a game waits.
  if (lookAhead_ != 0 && envelope_ == 1.0f && rampBelowUnit_ == 0 && AllZeroBits(samples, 2 * size_t(frames)) &&
      AllZeroBits(delay_.data(), delay_.size())) {
    frame_ += uint64_t(frames);
    return;
  }
  const size_t queueSize = queueAt_.size();
  for (int i = 0; i < frames; ++i, ++frame_) {
    float* s = samples + 2 * i;
    const float left = std::isfinite(s[0]) ? s[0] : 0.0f;
    const float right = std::isfinite(s[1]) ? s[1] : 0.0f;

    // The smallest need of the window: later frames needing no more than
    // the back of the queue make it useless, and the front leaves with age.
    const float need = NeededGain(left, right);
    while (queueBack_ > queueFront_ && queueGain_[(queueBack_ - 1) % queueSize] >= need) --queueBack_;
    queueAt_[queueBack_ % queueSize] = frame_;
    queueGain_[queueBack_ % queueSize] = need;
    ++queueBack_;
    while (queueAt_[queueFront_ % queueSize] + static_cast<uint64_t>(window_) <= frame_) ++queueFront_;
    const float held = queueGain_[queueFront_ % queueSize];

    // Falls at once, rises slowly; close enough is there, so the gain
    // comes back to exactly 1.
    if (held <= envelope_ || held - envelope_ < 1e-6f) {
      envelope_ = held;
    } else {
      envelope_ += (held - envelope_) * release_;
    }

    const size_t slot = static_cast<size_t>(frame_ % static_cast<uint64_t>(lookAhead_));
    rampBelowUnit_ += (envelope_ < 1.0f ? 1 : 0) - (ramp_[slot] < 1.0f ? 1 : 0);
    rampSum_ += static_cast<double>(envelope_) - ramp_[slot];
    ramp_[slot] = envelope_;
    if (rampBelowUnit_ == 0) rampSum_ = lookAhead_;  // no rounding left behind
    float gain = rampBelowUnit_ == 0 ? 1.0f : static_cast<float>(rampSum_ / lookAhead_);

    const float outLeft = delay_[2 * slot], outRight = delay_[2 * slot + 1];
    delay_[2 * slot] = left;
    delay_[2 * slot + 1] = right;
    // Only rounding of the average can ask more than the frame allows.
    gain = std::min(gain, NeededGain(outLeft, outRight));
    s[0] = outLeft * gain;
    s[1] = outRight * gain;
  }
}

}  // namespace zavo::audiokit
