// The kit's mixer: decoded sounds, their resampling to the device's rate
// (libsoxr) and the output device.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <soxr.h>

#include "audiokit/limiter.h"

namespace zavo::audiokit {

// Decoded 16-bit frames, appended by one writer while the mixer reads them.
// Storage is a fixed table of chunks, so appending never moves what the
// reader may be looking at.
class PcmBuffer {
 public:
  static constexpr size_t kChunkFrames = size_t(1) << 16;
  // About 46 minutes at 48 kHz; a longer sound is cut there.
  static constexpr size_t kMaxFrames = size_t(1) << 27;

  PcmBuffer(int channels, int rate);

  int Channels() const { return channels_; }
  int Rate() const { return rate_; }

  // Writer side. Append returns false once the buffer is full.
  bool Append(const int16_t* frames, size_t count);
  void Finish();

  // Reader side: frames [0, Available()) may be read; once Complete(), no more follow.
  size_t Available() const { return available_.load(std::memory_order_acquire); }
  bool Complete() const { return complete_.load(std::memory_order_acquire); }
  const int16_t* Frame(size_t index) const {
    return chunks_[index / kChunkFrames].get() + (index % kChunkFrames) * size_t(channels_);
  }

 private:
  int channels_;
  int rate_;
  std::vector<std::unique_ptr<int16_t[]>> chunks_;
  size_t written_ = 0;
  std::atomic<size_t> available_{0};
  std::atomic<bool> complete_{false};
};

// A sound's resampler from its rate (times its speed) to the device's.
// Only the audio thread uses it while the voice plays.
struct Resampler {
  soxr_t handle = nullptr;
  int channels = 0;
  double step = 1.0;  // source frames per device frame
  Resampler(int channels, double step);
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;
};

// One sound as the mixer plays it. The fields under "play state" belong to
// the audio callback; other threads change them only under the device lock.
struct Voice {
  std::shared_ptr<PcmBuffer> pcm;
  std::atomic<float> gainLeft{1.0f};
  std::atomic<float> gainRight{1.0f};
  std::atomic<bool> paused{false};
  std::atomic<bool> playing{false};
  std::atomic<uint64_t> position{0};

  // Play state. Without a resampler (a sound at the device's rate and
  // speed) frames are taken as they are.
  std::unique_ptr<Resampler> resampler;
  double step = 1.0;  // source frames per device frame
  double frac = 0.0;  // without a device: the part of a source frame passed
  uint64_t cursor = 0;  // next source frame to feed
  uint64_t loopStart = 0;
  int32_t loopsLeft = 0;
  bool ended = false;  // the last frame has been fed (the resampler drains)
  float lastLeft = 0.0f, lastRight = 0.0f;
};

// Attenuation of (100 - v)^2 hundredths of a decibel as a linear gain.
float VolumeToGain(float volume);

class Mixer {
 public:
  Mixer() = default;
  ~Mixer();
  Mixer(const Mixer&) = delete;
  Mixer& operator=(const Mixer&) = delete;

  // Opens the output device (null: the default one).
  bool Open(const char* deviceName, std::string* error);
  // Runs without a device: voices move on the monotonic clock at the rate a
  // device would pull them and end after their length; nothing is output.
  // A thread sleeps until the next end of a sound (or a change), so nothing
  // wakes while no sound that can end plays.
  bool OpenSilent(std::string* error);
  bool Silent() const { return silent_; }
  void Close();
  // The same, leaving the device's last wait to a thread of its own (see
  // mixer.cpp): no callback runs once it has returned.
  void CloseInBackground();
  int Rate() const { return rate_; }
  int BufferFrames() const { return bufferFrames_; }

  // Starts (or restarts) voice from startFrame; a loop goes back to loopStart.
  void Start(const std::shared_ptr<Voice>& voice, int32_t loopCount, uint64_t loopStart,
             uint64_t startFrame, double frequencyRatio);
  // Takes the voice out of the mix.
  void Stop(Voice* voice);
  // Changes the speed of a voice that plays (or will play).
  void SetFrequencyRatio(Voice* voice, double frequencyRatio);

 private:
  // Adds every playing voice's next frames stereo frames into out; runs in
  // the device's callback, under its lock.
  void Mix(float* out, int frames);
  static void Callback(void* self, uint8_t* stream, int len);
  void Lock();
  void Unlock();
  // A resampler for a sound of this many channels and step; none when the
  // step is 1, or when it cannot be had (the voice then ends at once).
  static std::unique_ptr<Resampler> ResamplerFor(int channels, double step);
  // Silent mode: moves every voice on by the time since the last call and
  // drops the ones that ended; returns how long until the next one ends
  // (max: none can). Called with silentMutex_ held.
  std::chrono::nanoseconds AdvanceSilent();
  void SilentMain();

  uint32_t device_ = 0;
  int rate_ = 0;
  int bufferFrames_ = 0;
  std::vector<std::shared_ptr<Voice>> voices_;
  std::vector<float> scratch_;  // a voice's resampled frames, in the callback
  Limiter limiter_;  // keeps the sum within full scale, in the callback
  // Silent mode: the clock thread and what it guards (the play state of
  // every voice, as the device's lock does otherwise).
  bool silent_ = false;
  std::mutex silentMutex_;
  std::condition_variable silentWake_;
  bool silentQuit_ = false;
  std::chrono::steady_clock::time_point silentLast_;
  std::thread silentThread_;
};

}  // namespace zavo::audiokit
