#include "audiokit/mixer.h"

#include <SDL.h>
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zavo::audiokit {

namespace {

// The next run of source frames that lie one after another in memory,
// following the sound's loops: a pointer to it and its length (at most
// limit), or 0 frames with *stalled set when the decoder has not caught up,
// or with v.ended set once the sound is over.
const int16_t* NextFrames(Voice& v, size_t limit, size_t* count, bool* stalled) {
  *count = 0;
  *stalled = false;
  const PcmBuffer& pcm = *v.pcm;
  for (;;) {
    // Completion first: once it is seen, the count of available frames is final.
    const bool complete = pcm.Complete();
    const size_t available = pcm.Available();
    if (v.cursor < available) {
      const size_t inChunk = PcmBuffer::kChunkFrames - static_cast<size_t>(v.cursor) % PcmBuffer::kChunkFrames;
      *count = std::min({limit, available - static_cast<size_t>(v.cursor), inChunk});
      return pcm.Frame(static_cast<size_t>(v.cursor));
    }
    if (!complete) {
      *stalled = true;
      return nullptr;
    }
    if (v.loopsLeft == 0 || available == 0) {
      v.ended = true;
      return nullptr;
    }
    v.cursor = v.loopStart < available ? v.loopStart : 0;
    if (v.loopsLeft > 0) --v.loopsLeft;
  }
}

// Adds frames (stereo) into out with gains moving from *left, *right by
// the steps per frame; in holds frames of the given channel count.
void AddFrames(float* out, const float* in, int channels, int frames, float* left, float* right,
               float stepLeft, float stepRight) {
  for (int i = 0; i < frames; ++i) {
    *left += stepLeft;
    *right += stepRight;
    const float l = in[channels * i];
    const float r = channels > 1 ? in[channels * i + 1] : l;
    out[2 * i] += l * *left;
    out[2 * i + 1] += r * *right;
  }
}

// Adds frames of the voice into out; returns true when the voice has
// finished. scratch holds at least frames stereo frames.
bool MixVoice(Voice& v, float* out, int frames, float* scratch) {
  if (v.paused.load(std::memory_order_relaxed)) return false;
  const float targetLeft = v.gainLeft.load(std::memory_order_relaxed);
  const float targetRight = v.gainRight.load(std::memory_order_relaxed);
  // Gain changes are spread over the buffer so they do not click.
  float gainLeft = v.lastLeft, gainRight = v.lastRight;
  const float stepLeft = (targetLeft - gainLeft) / static_cast<float>(frames);
  const float stepRight = (targetRight - gainRight) / static_cast<float>(frames);
  v.lastLeft = targetLeft;
  v.lastRight = targetRight;
  const int channels = v.pcm->Channels();
  bool finished = false;
  int done = 0;

  if (!v.resampler) {
    if (v.step != 1.0) return true;  // no resampler could be had
    // At the device's rate the frames are taken as they are.
    while (done < frames) {
      size_t count = 0;
      bool stalled = false;
      const int16_t* in = NextFrames(v, static_cast<size_t>(frames - done), &count, &stalled);
      if (count == 0) {
        finished = v.ended;
        break;
      }
      for (size_t i = 0; i < count * static_cast<size_t>(channels); ++i) scratch[i] = in[i] * (1.0f / 32768.0f);
      AddFrames(out + 2 * done, scratch, channels, static_cast<int>(count), &gainLeft, &gainRight, stepLeft,
                stepRight);
      v.cursor += count;
      done += static_cast<int>(count);
    }
    v.position.store(v.cursor, std::memory_order_relaxed);
    return finished;
  }

  // Fed about as many source frames as the rest of the buffer needs, so
  // little waits in the resampler; once the sound is over it drains.
  Resampler& r = *v.resampler;
  int made = 0;
  while (made < frames) {
    const int16_t* in = nullptr;
    size_t count = 0;
    if (!v.ended) {
      bool stalled = false;
      const size_t want = static_cast<size_t>(std::ceil((frames - made) * v.step)) + 16;
      in = NextFrames(v, want, &count, &stalled);
      if (stalled) break;  // the decoder has not caught up yet
    }
    size_t used = 0, got = 0;
    // No input (null) tells the resampler the sound is over.
    if (soxr_process(r.handle, v.ended ? nullptr : in, count, &used, scratch + made * channels,
                     static_cast<size_t>(frames - made), &got) != nullptr) {
      finished = true;
      break;
    }
    v.cursor += used;
    made += static_cast<int>(got);
    if (v.ended && got == 0) {
      finished = true;
      break;
    }
  }
  AddFrames(out, scratch, channels, made, &gainLeft, &gainRight, stepLeft, stepRight);
  const double behind = soxr_delay(r.handle) * v.step;
  v.position.store(v.cursor > behind ? v.cursor - static_cast<uint64_t>(behind) : 0, std::memory_order_relaxed);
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

// ---- Resampler -------------------------------------------------------------------

namespace {

// libsoxr brings in the OpenMP runtime, whose start-up allocations would be
// lost each time the kit is unloaded with it: held resident, it keeps them,
// and the next load of the kit finds it ready.
__attribute__((constructor)) void KeepOpenMpResident() {
  dlopen("libgomp.so.1", RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace

Resampler::Resampler(int channels, double step) : channels(channels), step(step) {
  // High quality: flat within 0.01 dB to 91 % of the lower Nyquist
  // frequency, images and aliases more than 100 dB down; 16-bit frames in,
  // floats out, one thread.
  const soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_error_t error = nullptr;
  handle = soxr_create(step, 1.0, static_cast<unsigned>(channels), &error, &io, &quality, &runtime);
  if (error != nullptr && handle != nullptr) {
    soxr_delete(handle);
    handle = nullptr;
  }
}

Resampler::~Resampler() {
  if (handle != nullptr) soxr_delete(handle);
}

float VolumeToGain(float volume) {
  if (std::isnan(volume) || volume < 0.0f) volume = 0.0f;  // -100 dB
  if (volume >= 100.0f) return 1.0f;
  const double attenuationDb = (100.0 - volume) * (100.0 - volume) / 100.0;
  return static_cast<float>(std::pow(10.0, -attenuationDb / 20.0));
}

// ---- Mixer ---------------------------------------------------------------------------

namespace {

// Closing an SDL device waits for the device's thread, which first lets two
// buffers of sound drain: some 130 ms with 2048-frame buffers, the longest
// step of a game's exit. CloseInBackground leaves that wait to a thread of
// its own; a new device, and the library's unload (this object's
// destruction), wait for the thread first, and only then is the audio
// system let go (on the waiting thread: SDL's subsystem counts are not to be
// changed from two threads at once).
struct BackgroundClose {
  std::mutex mutex;
  std::thread thread;

  ~BackgroundClose() { Finish(); }
  void Finish() {
    std::lock_guard<std::mutex> lock(mutex);
    if (!thread.joinable()) return;
    thread.join();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
};

BackgroundClose g_backgroundClose;

}  // namespace

Mixer::~Mixer() { Close(); }

bool Mixer::Open(const char* deviceName, std::string* error) {
  if (device_ != 0) return true;
  g_backgroundClose.Finish();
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
  scratch_.assign(2 * static_cast<size_t>(bufferFrames_), 0.0f);
  limiter_.Reset(rate_);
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

void Mixer::CloseInBackground() {
  if (device_ == 0) {
    Close();
    return;
  }
  // The callback runs under the device's lock and not at all while the
  // device is paused: once the pause has returned, nothing here is used.
  SDL_PauseAudioDevice(device_, 1);
  const SDL_AudioDeviceID device = device_;
  device_ = 0;
  for (auto& v : voices_) v->playing.store(false);
  voices_.clear();
  g_backgroundClose.Finish();  // an earlier device's, should one still close
  std::lock_guard<std::mutex> lock(g_backgroundClose.mutex);
  try {
    g_backgroundClose.thread = std::thread([device] { SDL_CloseAudioDevice(device); });
  } catch (...) {
    SDL_CloseAudioDevice(device);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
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

std::unique_ptr<Resampler> Mixer::ResamplerFor(int channels, double step) {
  if (step == 1.0) return nullptr;
  try {
    auto r = std::make_unique<Resampler>(channels, step);
    if (r->handle != nullptr) return r;
  } catch (const std::bad_alloc&) {
  }
  return nullptr;
}

void Mixer::Start(const std::shared_ptr<Voice>& voice, int32_t loopCount, uint64_t loopStart,
                  uint64_t startFrame, double frequencyRatio) {
  const double step = static_cast<double>(voice->pcm->Rate()) / rate_ * frequencyRatio;
  // Made and dropped outside the lock: the audio thread never waits for it.
  std::unique_ptr<Resampler> resampler = ResamplerFor(voice->pcm->Channels(), step);
  Lock();
  Voice& v = *voice;
  v.resampler.swap(resampler);
  v.step = step;
  v.frac = 0.0;
  v.cursor = startFrame;
  v.loopStart = loopStart;
  v.loopsLeft = loopCount < 0 ? -1 : loopCount;
  v.ended = false;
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

// The new speed takes over with a new resampler: what the old one held
// (its delay, about 20 ms) is dropped.
void Mixer::SetFrequencyRatio(Voice* voice, double frequencyRatio) {
  if (!voice->pcm) return;
  const double step = static_cast<double>(voice->pcm->Rate()) / rate_ * frequencyRatio;
  std::unique_ptr<Resampler> resampler = ResamplerFor(voice->pcm->Channels(), step);
  Lock();
  voice->resampler.swap(resampler);
  voice->step = step;
  Unlock();
}

void Mixer::Mix(float* out, int frames) {
  const int most = static_cast<int>(scratch_.size() / 2);
  for (size_t i = 0; i < voices_.size();) {
    Voice& v = *voices_[i];
    bool finished = false;
    for (int done = 0; done < frames && !finished; done += most) {
      finished = MixVoice(v, out + 2 * done, std::min(most, frames - done), scratch_.data());
    }
    if (finished) {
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
  auto* mixer = static_cast<Mixer*>(self);
  mixer->Mix(out, frames);
  mixer->limiter_.Process(out, frames);
}

}  // namespace zavo::audiokit
