// The kit's mixer: decoded sounds, the resampler and the output device.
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

// Coefficients of a windowed-sinc interpolator for one cutoff.
struct SincTable {
  static constexpr int kTaps = 32;
  static constexpr int kHalf = kTaps / 2;
  static constexpr int kPhases = 256;
  // (kPhases + 1) rows of kTaps coefficients; row p is for the fraction p / kPhases.
  std::vector<float> rows;
  // cutoff: fraction of the source's Nyquist frequency that passes (0 to 1].
  explicit SincTable(double cutoff);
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

  // Play state.
  std::shared_ptr<const SincTable> table;
  double step = 1.0;  // source frames per device frame
  double frac = 0.0;
  uint64_t cursor = 0;  // next source frame to feed
  uint64_t loopStart = 0;
  int32_t loopsLeft = 0;
  int primeLeft = 0;  // frames still to feed before the first output
  bool ended = false;
  int tail = 0;  // silent frames fed after the end
  float lastLeft = 0.0f, lastRight = 0.0f;
  int histPos = 0;
  float histLeft[2 * SincTable::kTaps] = {};
  float histRight[2 * SincTable::kTaps] = {};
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
  std::shared_ptr<const SincTable> TableFor(double step);
  // Silent mode: moves every voice on by the time since the last call and
  // drops the ones that ended; returns how long until the next one ends
  // (max: none can). Called with silentMutex_ held.
  std::chrono::nanoseconds AdvanceSilent();
  void SilentMain();

  uint32_t device_ = 0;
  int rate_ = 0;
  int bufferFrames_ = 0;
  std::vector<std::shared_ptr<Voice>> voices_;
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
