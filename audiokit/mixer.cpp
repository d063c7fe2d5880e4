#include "audiokit/mixer.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zavo::audiokit {

namespace {

constexpr double kPi = 3.14159265358979323846;

enum class FeedResult { Fed, Stalled, Finished };

// Feeds the voice's next source frame into its filter history: the sound's
// frames with its loops, then silence to let the filter run out after the end.
FeedResult FeedOne(Voice& v) {
  float left = 0.0f, right = 0.0f;
  if (!v.ended) {
    const PcmBuffer& pcm = *v.pcm;
    // Completion first: once it is seen, the count of available frames is final.
    const bool complete = pcm.Complete();
    const size_t available = pcm.Available();
    if (v.cursor >= available) {
      if (!complete) return FeedResult::Stalled;  // the decoder has not caught up yet
      if (v.loopsLeft != 0 && available > 0) {
        v.cursor = v.loopStart < available ? v.loopStart : 0;
        if (v.loopsLeft > 0) --v.loopsLeft;
      } else {
        v.ended = true;
      }
    }
    if (!v.ended) {
      const int16_t* frame = pcm.Frame(static_cast<size_t>(v.cursor++));
      left = frame[0] * (1.0f / 32768.0f);
      right = pcm.Channels() > 1 ? frame[1] * (1.0f / 32768.0f) : left;
    }
  }
  if (v.ended) {
    if (v.tail >= SincTable::kHalf) return FeedResult::Finished;
    ++v.tail;
  }
  v.histPos = (v.histPos + 1) % SincTable::kTaps;
  v.histLeft[v.histPos] = v.histLeft[v.histPos + SincTable::kTaps] = left;
  v.histRight[v.histPos] = v.histRight[v.histPos + SincTable::kTaps] = right;
  return FeedResult::Fed;
}

// Adds frames of the voice into out; returns true when the voice has finished.
bool MixVoice(Voice& v, float* out, int frames) {
  if (v.paused.load(std::memory_order_relaxed)) return false;
  const float targetLeft = v.gainLeft.load(std::memory_order_relaxed);
  const float targetRight = v.gainRight.load(std::memory_order_relaxed);
  // Gain changes are spread over the buffer so they do not click.
  float gainLeft = v.lastLeft, gainRight = v.lastRight;
  const float stepLeft = (targetLeft - gainLeft) / static_cast<float>(frames);
  const float stepRight = (targetRight - gainRight) / static_cast<float>(frames);
  v.lastLeft = targetLeft;
  v.lastRight = targetRight;

  while (v.primeLeft > 0) {
    const FeedResult r = FeedOne(v);
    if (r == FeedResult::Stalled) return false;
    if (r == FeedResult::Finished) return true;
    --v.primeLeft;
  }
  const SincTable& table = *v.table;
  bool finished = false;
  for (int i = 0; i < frames; ++i) {
    bool stop = false;
    while (v.frac >= 1.0) {
      const FeedResult r = FeedOne(v);
      if (r != FeedResult::Fed) {
        finished = r == FeedResult::Finished;
        stop = true;
        break;
      }
      v.frac -= 1.0;
    }
    if (stop) break;
    const double phase = v.frac * SincTable::kPhases;
    int row = static_cast<int>(phase);
    float t = static_cast<float>(phase - row);
    if (row >= SincTable::kPhases) {
      row = SincTable::kPhases - 1;
      t = 1.0f;
    }
    const float* a = &table.rows[static_cast<size_t>(row) * SincTable::kTaps];
    const float* b = a + SincTable::kTaps;
    const float* hl = v.histLeft + v.histPos + 1;
    const float* hr = v.histRight + v.histPos + 1;
    float sl = 0.0f, sr = 0.0f;
    for (int j = 0; j < SincTable::kTaps; ++j) {
      const float c = a[j] + (b[j] - a[j]) * t;
      sl += c * hl[j];
      sr += c * hr[j];
    }
    gainLeft += stepLeft;
    gainRight += stepRight;
    out[2 * i] += sl * gainLeft;
    out[2 * i + 1] += sr * gainRight;
    v.frac += v.step;
  }
  const uint64_t lag = SincTable::kHalf + 1;
  v.position.store(v.cursor > lag ? v.cursor - lag : 0, std::memory_order_relaxed);
  return finished;
}

// Silent mode: moves the voice on by deviceFrames device frames without
// mixing, through its loops. True when it has ended; otherwise *framesLeft is
// the number of source frames until its end (-1: none, it loops for ever),
// and *stalled says the decoder has not yet given what comes next.
bool AdvanceQuietly(Voice& v, double deviceFrames, double* framesLeft, bool* stalled) {
  *framesLeft = -1.0;
  *stalled = false;
  v.frac += deviceFrames * v.step;
  uint64_t n = static_cast<uint64_t>(v.frac);
  v.frac -= static_cast<double>(n);
  const PcmBuffer& pcm = *v.pcm;
  for (;;) {
    // Completion first: once it is seen, the count of available frames is final.
    const bool complete = pcm.Complete();
    const uint64_t available = pcm.Available();
    if (v.cursor < available) {
      const uint64_t room = available - v.cursor;
      if (n < room) {
        v.cursor += n;
        if (!complete) {
          *framesLeft = static_cast<double>(room - n);
        } else if (v.loopsLeft >= 0) {
          const uint64_t loopFrom = v.loopStart < available ? v.loopStart : 0;
          *framesLeft = static_cast<double>(room - n) +
                        static_cast<double>(v.loopsLeft) * static_cast<double>(available - loopFrom);
        }
        break;
      }
      n -= room;
      v.cursor = available;
    }
    if (!complete) {  // waits for the decoder, as the device's voice does
      *stalled = true;
      break;
    }
    if (v.loopsLeft == 0 || available == 0) {
      v.ended = true;
      return true;
    }
    v.cursor = v.loopStart < available ? v.loopStart : 0;
    if (v.loopsLeft > 0) {
      --v.loopsLeft;
    } else {
      n %= available - v.cursor;  // whole turns of an endless loop change nothing
    }
  }
  v.position.store(v.cursor, std::memory_order_relaxed);
  return false;
}

}  // namespace

// ---- PcmBuffer -------------------------------------------------------------------

PcmBuffer::PcmBuffer(int channels, int rate)
    : channels_(channels), rate_(rate), chunks_(kMaxFrames / kChunkFrames) {}

bool PcmBuffer::Append(const int16_t* frames, size_t count) {
  const size_t ch = static_cast<size_t>(channels_);
  while (count > 0) {
    if (written_ >= kMaxFrames) return false;
    const size_t chunk = written_ / kChunkFrames;
    const size_t within = written_ % kChunkFrames;
    if (!chunks_[chunk]) chunks_[chunk] = std::make_unique<int16_t[]>(kChunkFrames * ch);
    const size_t n = std::min(count, kChunkFrames - within);
    std::memcpy(chunks_[chunk].get() + within * ch, frames, n * ch * sizeof(int16_t));
    frames += n * ch;
    count -= n;
    written_ += n;
    available_.store(written_, std::memory_order_release);
  }
  return true;
}

void PcmBuffer::Finish() { complete_.store(true, std::memory_order_release); }

// ---- SincTable --------------------------------------------------------------------

SincTable::SincTable(double cutoff) : rows(static_cast<size_t>(kPhases + 1) * kTaps) {
  for (int p = 0; p <= kPhases; ++p) {
    const double frac = static_cast<double>(p) / kPhases;
    float* row = &rows[static_cast<size_t>(p) * kTaps];
    double sum = 0.0;
    for (int j = 0; j < kTaps; ++j) {
      const double x = j - (kHalf - 1) - frac;  // distance from the output point
      const double u = x / kHalf;
      double w = 0.0;
      if (u > -1.0 && u < 1.0) {
        w = 0.42 + 0.5 * std::cos(kPi * u) + 0.08 * std::cos(2.0 * kPi * u);  // Blackman
      }
      const double arg = kPi * cutoff * x;
      double sinc = x == 0.0 ? 1.0 : std::sin(arg) / arg;
      // At the source's own rate the filter passes frames through unchanged.
      if (cutoff == 1.0 && x == std::round(x)) sinc = x == 0.0 ? 1.0 : 0.0;
      const double h = cutoff * sinc * w;
      row[j] = static_cast<float>(h);
      sum += h;
    }
    // Unity gain at DC for every fraction.
    for (int j = 0; j < kTaps; ++j) row[j] = static_cast<float>(row[j] / sum);
  }
}

float VolumeToGain(float volume) {
  if (std::isnan(volume) || volume < 0.0f) volume = 0.0f;  // -100 dB
  if (volume >= 100.0f) return 1.0f;
  const double attenuationDb = (100.0 - volume) * (100.0 - volume) / 100.0;
  return static_cast<float>(std::pow(10.0, -attenuationDb / 20.0));
}

// ---- Mixer ---------------------------------------------------------------------------

Mixer::~Mixer() { Close(); }

bool Mixer::Open(const char* deviceName, std::string* error) {
  if (device_ != 0) return true;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    if (error) *error = std::string("no audio system: ") + SDL_GetError();
    return false;
  }
  const char* driver = SDL_GetCurrentAudioDriver();
  if (driver == nullptr || std::strcmp(driver, "dummy") == 0) {
    // The dummy driver takes sound and outputs nothing: there is no device.
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    if (error) *error = "no audio device";
    return false;
  }
  SDL_AudioSpec want{};
  SDL_AudioSpec have{};
  want.freq = 48000;
  want.format = AUDIO_F32SYS;
  want.channels = 2;
  // 2048 frames (about 43 ms at 48 kHz) a pull: the device thread's wake-up,
  // not the mixing, is most of what sound costs while a game waits, and
  // halving the wake-ups adds no delay a player notices.
  want.samples = 2048;
  want.callback = &Mixer::Callback;
  want.userdata = this;
  device_ = SDL_OpenAudioDevice(deviceName, 0, &want, &have,
                                SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
  if (device_ == 0 || have.freq < 8000 || have.freq > 384000) {
    if (error) *error = std::string("cannot open the audio device: ") + SDL_GetError();
    if (device_ != 0) SDL_CloseAudioDevice(device_);
    device_ = 0;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  rate_ = have.freq;
  bufferFrames_ = have.samples;
  voices_.reserve(256);
  SDL_PauseAudioDevice(device_, 0);
  return true;
}

bool Mixer::OpenSilent(std::string* error) {
  if (device_ != 0 || silent_) return true;
  rate_ = 48000;
  bufferFrames_ = 2048;
  voices_.reserve(256);
  silentQuit_ = false;
  silentLast_ = std::chrono::steady_clock::now();
  silent_ = true;
  try {
    silentThread_ = std::thread([this] { SilentMain(); });
  } catch (...) {
    silent_ = false;
    if (error) *error = "cannot start the kit's clock thread";
    return false;
  }
  return true;
}

void Mixer::SilentMain() {
  std::unique_lock<std::mutex> lock(silentMutex_);
  while (!silentQuit_) {
    const std::chrono::nanoseconds next = AdvanceSilent();
    if (next == std::chrono::nanoseconds::max()) {
      silentWake_.wait(lock);
    } else {
      silentWake_.wait_for(lock, next);
    }
  }
}

std::chrono::nanoseconds Mixer::AdvanceSilent() {
  // A look while the decoder has not caught up yet.
  constexpr std::chrono::nanoseconds kStallLook = std::chrono::milliseconds(20);
  const auto now = std::chrono::steady_clock::now();
  const double seconds = std::chrono::duration<double>(now - silentLast_).count();
  silentLast_ = now;
  const double deviceFrames = seconds * rate_;
  std::chrono::nanoseconds next = std::chrono::nanoseconds::max();
  for (size_t i = 0; i < voices_.size();) {
    Voice& v = *voices_[i];
    double framesLeft = -1.0;
    bool stalled = false;
    const bool paused = v.paused.load(std::memory_order_relaxed);
    if (!paused && AdvanceQuietly(v, deviceFrames, &framesLeft, &stalled)) {
      v.playing.store(false);
      voices_[i] = std::move(voices_.back());
      voices_.pop_back();
      continue;
    }
    if (stalled) next = std::min(next, kStallLook);
    if (!paused && framesLeft >= 0.0 && v.step > 0.0) {
      // Rounded up past the end, so the voice has ended when the thread looks.
      const double left = (framesLeft - v.frac) / v.step / rate_;
      const auto ns = std::chrono::nanoseconds(static_cast<int64_t>(std::max(left, 0.0) * 1e9) + 1000000);
      next = std::min(next, ns);
    }
    ++i;
  }
  return next;
}

void Mixer::Close() {
  if (silent_) {
    {
      std::lock_guard<std::mutex> lock(silentMutex_);
      silentQuit_ = true;
    }
    silentWake_.notify_all();
    if (silentThread_.joinable()) silentThread_.join();
    silent_ = false;
    for (auto& v : voices_) v->playing.store(false);
    voices_.clear();
    return;
  }
  if (device_ == 0) return;
  SDL_CloseAudioDevice(device_);  // returns once the callback has stopped
  device_ = 0;
  for (auto& v : voices_) v->playing.store(false);
  voices_.clear();
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

// In silent mode the voices are first brought up to now, so a change applies
// from this moment, and the clock thread looks again at its next end after it.
void Mixer::Lock() {
  if (silent_) {
    silentMutex_.lock();
    AdvanceSilent();
  } else {
    SDL_LockAudioDevice(device_);
  }
}

void Mixer::Unlock() {
  if (silent_) {
    silentMutex_.unlock();
    silentWake_.notify_one();
  } else {
    SDL_UnlockAudioDevice(device_);
  }
}

std::shared_ptr<const SincTable> Mixer::TableFor(double step) {
  // Identity at the same rate; otherwise cut just below the lower Nyquist
  // frequency so that downsampling does not alias and upsampling does not image.
  const double cutoff = step == 1.0 ? 1.0 : 0.97 * std::min(1.0, 1.0 / step);
  return std::make_shared<const SincTable>(cutoff);
}

void Mixer::Start(const std::shared_ptr<Voice>& voice, int32_t loopCount, uint64_t loopStart,
                  uint64_t startFrame, double frequencyRatio) {
  const double step = static_cast<double>(voice->pcm->Rate()) / rate_ * frequencyRatio;
  std::shared_ptr<const SincTable> table = TableFor(step);
  Lock();
  Voice& v = *voice;
  v.table.swap(table);
  v.step = step;
  v.frac = 0.0;
  v.cursor = startFrame;
  v.loopStart = loopStart;
  v.loopsLeft = loopCount < 0 ? -1 : loopCount;
  v.primeLeft = SincTable::kHalf + 1;
  v.ended = false;
  v.tail = 0;
  v.histPos = 0;
  std::fill(std::begin(v.histLeft), std::end(v.histLeft), 0.0f);
  std::fill(std::begin(v.histRight), std::end(v.histRight), 0.0f);
  v.lastLeft = v.gainLeft.load();
  v.lastRight = v.gainRight.load();
  v.paused.store(false);
  v.position.store(startFrame);
  v.playing.store(true);
  if (std::find(voices_.begin(), voices_.end(), voice) == voices_.end()) voices_.push_back(voice);
  Unlock();
}

void Mixer::Stop(Voice* voice) {
  Lock();
  auto it = std::find_if(voices_.begin(), voices_.end(),
                         [voice](const std::shared_ptr<Voice>& v) { return v.get() == voice; });
  std::shared_ptr<Voice> removed;
  if (it != voices_.end()) {
    removed = std::move(*it);
    *it = std::move(voices_.back());
    voices_.pop_back();
  }
  voice->playing.store(false);
  Unlock();
}

void Mixer::SetFrequencyRatio(Voice* voice, double frequencyRatio) {
  if (!voice->pcm) return;
  const double step = static_cast<double>(voice->pcm->Rate()) / rate_ * frequencyRatio;
  std::shared_ptr<const SincTable> table = TableFor(step);
  Lock();
  voice->table.swap(table);
  voice->step = step;
  Unlock();
}

void Mixer::Mix(float* out, int frames) {
  for (size_t i = 0; i < voices_.size();) {
    Voice& v = *voices_[i];
    if (MixVoice(v, out, frames)) {
      v.playing.store(false);
      // The owner still holds the voice, so nothing is freed here.
      voices_[i] = std::move(voices_.back());
      voices_.pop_back();
    } else {
      ++i;
    }
  }
}

void Mixer::Callback(void* self, uint8_t* stream, int len) {
  auto* out = reinterpret_cast<float*>(stream);
  const int frames = len / static_cast<int>(2 * sizeof(float));
  std::fill(out, out + 2 * frames, 0.0f);
  static_cast<Mixer*>(self)->Mix(out, frames);
  // Clip the sum to full scale (NaN becomes silence).
  for (int i = 0; i < 2 * frames; ++i) {
    const float s = out[i];
    out[i] = std::isnan(s) ? 0.0f : std::clamp(s, -1.0f, 1.0f);
  }
}

}  // namespace zavo::audiokit
