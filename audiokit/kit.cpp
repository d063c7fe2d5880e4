// The kit's exports and its sound instances.
#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audiokit/ayame_api.h"
#include "audiokit/decoder.h"
#include "audiokit/mixer.h"

// Keeps the marked functions visible to callers when the library is built with hidden symbols by
// default.
#define AYAME_EXPORT __attribute__((visibility("default")))

namespace zavo::audiokit {

namespace {

constexpr uint32_t kVersion = 0x01000000;
// Frames decoded between two looks at the command queue.
constexpr long kDecodeSliceFrames = 8192;

// One buffer per thread, so a failure on one thread cannot overwrite the text another is reading.
thread_local char t_lastError[256];

// Longer messages are cut to 255 characters; the buffer stays terminated.
void SetLastError(const std::string& message) {
  std::snprintf(t_lastError, sizeof(t_lastError), "%s", message.c_str());
}

// One sound with its own worker thread. The public methods run on the caller's threads and either
// queue a command or read an atomic, so they do not wait for decoding. The worker alone uses the
// decoder, the source and the volume, pan and ratio values, which therefore need no lock. The last
// Release makes the worker end but does not free the object; ReapEndedInstances or
// Ayame_Uninitialize does that later.
class Instance final : public CAyame {
 public:
  Instance(Mixer* mixer, std::unique_ptr<ByteSource> source, std::unique_ptr<Decoder> decoder)
      : mixer_(mixer), source_(std::move(source)), decoder_(std::move(decoder)) {
    // The buffer is shared with the voice handed to the mixer, so playback can begin while the
    // worker is still appending to it.
    pcm_ = std::make_shared<PcmBuffer>(decoder_->Channels(), decoder_->Rate());
    voice_ = std::make_shared<Voice>();
    voice_->pcm = pcm_;
    // A first estimate; DecodeSlice replaces it with the real count when decoding ends.
    length_.store(decoder_->AnnouncedFrames());
    scratch_.resize(static_cast<size_t>(kDecodeSliceFrames) * size_t(decoder_->Channels()));
  }
  // The worker must be joined before this runs, because destroying a joinable std::thread
  // terminates the process.
  ~Instance() override = default;

  // Kept out of the constructor so that the object is complete before Run can touch it.
  // std::thread reports a lack of threads by throwing, which becomes false here.
  bool StartWorker() {
    try {
      worker_ = std::thread([this] { Run(); });
    } catch (...) {
      return false;
    }
    return true;
  }

  // Asks the worker to end whatever the references say (used at uninitialise).
  void End() { Post({Op::Quit}); }
  // Set as the worker's last step, so a Join after it has next to nothing to wait for.
  bool Ended() const { return ended_.load(); }
  void Join() {
    if (worker_.joinable()) worker_.join();
  }

  // Idle means no Play still queued, nothing playing and no decoding under way. A paused voice
  // that is still marked as playing is not idle.
  bool IsIdle() override {
    return pendingPlays_.load() == 0 && !voice_->playing.load() && !decoding_.load();
  }
  bool IsReady() override { return true; }  // the format is known from creation on
  bool IsLoadFailed() override { return loadFailed_.load(); }
  bool IsPlaying() override { return voice_->playing.load() && !voice_->paused.load(); }
  bool IsPlayingOrPending() override {
    return pendingPlays_.load() > 0 || voice_->playing.load();
  }
  bool IsPaused() override { return voice_->paused.load(); }
  void CacheInMemory() override { Post({Op::Cache}); }
  void DecodeToMemory() override {
    decoding_.store(true);  // not idle from the call on; the worker clears it when done
    // After a Quit no worker would clear the flag, so a refused command takes it back here.
    if (!Post({Op::Decode})) decoding_.store(false);
  }
  bool SetNext(CAyame*) override { return false; }
  void Play(int32_t loopCount, uint32_t loopStart, uint32_t startPosition) override {
    // Raised before the command is queued; otherwise the worker could run it and lower the count
    // first. A refused command undoes it.
    pendingPlays_.fetch_add(1);
    Command c{Op::Play};
    c.loopCount = loopCount;
    c.loopStart = loopStart;
    c.start = startPosition;
    if (!Post(c)) pendingPlays_.fetch_sub(1);
  }
  void Stop() override { Post({Op::Stop}); }
  void Pause(bool pause) override {
    Command c{Op::Pause};
    c.flag = pause;
    Post(c);
  }
  void SetVolume(float volume) override {
    Command c{Op::Volume};
    c.value = volume;
    Post(c);
  }
  void SetPan(float pan) override {
    Command c{Op::Pan};
    c.value = pan;
    Post(c);
  }
  void SetFrequencyRatio(float ratio) override {
    Command c{Op::Ratio};
    c.value = ratio;
    Post(c);
  }
  uint32_t Release() override {
    // A loop rather than a plain decrement, which would wrap at 0. A failed exchange reloads refs,
    // so the zero test is repeated on the fresh value.
    uint32_t refs = refs_.load();
    do {
      if (refs == 0) return 0;  // a release too many: ignored
    } while (!refs_.compare_exchange_weak(refs, refs - 1));
    // Only the caller that took the count from 1 to 0 gets here. Once Quit is queued the instance
    // may be freed, so the return below uses the local copy.
    if (refs == 1) Post({Op::Quit});
    return refs - 1;
  }
  uint32_t AddRef() override {
    uint32_t refs = refs_.load();
    do {
      // A count of 0 is final: the Quit that follows it cannot be withdrawn, so no new reference
      // is given out.
      if (refs == 0) return 0;  // already ending
    } while (!refs_.compare_exchange_weak(refs, refs + 1));
    return refs + 1;
  }
  uint64_t GetPosition() override { return voice_->position.load(); }
  uint64_t GetLength() override { return length_.load(); }

 private:
  enum class Op { Cache, Decode, Play, Stop, Pause, Volume, Pan, Ratio, Quit };
  struct Command {
    Op op;
    int32_t loopCount = 0;
    uint32_t loopStart = 0;
    uint32_t start = 0;
    float value = 0.0f;
    bool flag = false;
  };

  // Queues a command; false when the instance is already ending. The worker
  // is woken with the lock held: once a Quit is queued and the lock let go,
  // the worker may end and another thread may reap and free the instance, so
  // nothing of it is touched after the unlock.
  bool Post(const Command& c) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (quitPosted_) return false;
    queue_.push_back(c);
    // Later commands are refused, which makes Quit the last in the queue; those queued before it
    // are still carried out.
    if (c.op == Op::Quit) quitPosted_ = true;
    cv_.notify_one();
    return true;
  }

  // Alternates between commands and decoding, with commands first. One slice is decoded only when
  // the queue is empty, so a Stop or Pause waits for at most the slice in progress.
  void Run() {
    for (;;) {
      // The Quit is only an initial value; have tells whether a command was really taken.
      Command c{Op::Quit};
      bool have = false;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        // Sleeps only when there is nothing to decode, either because nobody asked for it or
        // because it is finished. Otherwise it looks at the queue and goes on.
        if (!decodeWanted_ || !decoder_) cv_.wait(lock, [this] { return !queue_.empty(); });
        if (!queue_.empty()) {
          c = queue_.front();
          queue_.pop_front();
          have = true;
        }
      }
      if (!have) {
        // Runs with the lock released, so callers can queue commands during a slow read.
        DecodeSlice();
        continue;
      }
      if (c.op == Op::Quit) break;
      Execute(c);
    }
    // The mixer is told to stop before the sound's buffer is let go.
    mixer_->Stop(voice_.get());
    decoding_.store(false);
    // The decoder goes before the source it points into.
    decoder_.reset();
    source_.reset();
    voice_->pcm.reset();
    pcm_.reset();
    // Must stay last: once it is set, another thread may join this one and delete the object.
    ended_.store(true);
  }

  void Execute(const Command& c) {
    switch (c.op) {
      case Op::Cache:
        // A stream has no source, and a fully decoded sound has let its source go; for both there
        // is nothing to cache. Running here, on the thread that also decodes, keeps the switch to
        // memory from overlapping a read.
        if (decoder_ && source_ && !source_->CacheInMemory()) {
          SetLastError("the sound is too large to hold in memory; it is read from its file");
        }
        break;
      case Op::Decode:
        StartDecoding();
        break;
      case Op::Play:
        // Play does not wait for the decoded sound: it makes sure decoding is under way and starts
        // the voice at once.
        StartDecoding();
        mixer_->Start(voice_, c.loopCount, c.loopStart, c.start, ratio_);
        pendingPlays_.fetch_sub(1);  // after playing is set, so the query never drops out
        break;
      case Op::Stop:
        mixer_->Stop(voice_.get());
        break;
      case Op::Pause:
        voice_->paused.store(c.flag);
        break;
      case Op::Volume:
        volume_ = c.value;
        ApplyGains();
        break;
      case Op::Pan:
        // NaN is tested first because std::clamp would let it through; it counts as centre.
        pan_ = std::isnan(c.value) ? 0.0f : std::clamp(c.value, -100.0f, 100.0f);
        ApplyGains();
        break;
      case Op::Ratio:
        // Limits the speed to between a quarter and four times normal. The value is kept so that a
        // later Play starts with it.
        ratio_ = std::isnan(c.value) ? 1.0 : std::clamp(static_cast<double>(c.value), 0.25, 4.0);
        mixer_->SetFrequencyRatio(voice_.get(), ratio_);
        break;
      case Op::Quit:
        break;
    }
  }

  void StartDecoding() {
    // A repeated request after the end of decoding must clear the flag that DecodeToMemory raised,
    // or the sound would not become idle.
    if (!decoder_) {
      decoding_.store(false);  // decoded already
      return;
    }
    decodeWanted_ = true;
    decoding_.store(true);
  }

  void ApplyGains() {
    const float gain = VolumeToGain(volume_);
    // The pan attenuates the other side by the same law as the volume.
    const float side = VolumeToGain(100.0f - std::fabs(pan_));
    // A pan of 30 leaves the right side at gain and multiplies the left by the gain for volume 70;
    // a pan of -30 does the reverse. At 0 both sides get the plain gain.
    voice_->gainLeft.store(pan_ > 0.0f ? gain * side : gain);
    voice_->gainRight.store(pan_ < 0.0f ? gain * side : gain);
  }

  // Decodes the next slice into the buffer; at the end (or on an error, when
  // what came before still plays) the decoder and the source are let go.
  void DecodeSlice() {
    // At most one slice, which is the size scratch_ was given in the constructor.
    const long got = decoder_->Read(scratch_.data(), kDecodeSliceFrames);
    bool done = got <= 0;
    if (got < 0) {
      loadFailed_.store(true);
      SetLastError("damaged sound data; playing what could be decoded");
    }
    if (got > 0 && !pcm_->Append(scratch_.data(), static_cast<size_t>(got))) {
      done = true;  // the sound is longer than the kit holds: cut it there
    }
    if (!done) return;
    pcm_->Finish();
    // Now the true number of frames, which for a damaged or cut-off sound can be below the
    // announced one.
    length_.store(pcm_->Available());
    decoder_.reset();
    source_.reset();
    scratch_ = {};
    // Cleared after the length is final, so a caller that sees decoding end also finds the right
    // length.
    decoding_.store(false);
  }

  // Borrowed from g_mixer, which is released only after all workers have been joined.
  Mixer* mixer_;
  // Starts at 1 for the reference the creating call hands to its caller.
  std::atomic<uint32_t> refs_{1};
  std::atomic<int> pendingPlays_{0};
  std::atomic<bool> loadFailed_{false};
  std::atomic<bool> decoding_{false};
  std::atomic<bool> ended_{false};
  std::atomic<uint64_t> length_{0};

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Command> queue_;
  // Guarded by mutex_, like the queue.
  bool quitPosted_ = false;
  std::thread worker_;

  // Owned by the worker after creation.
  std::unique_ptr<ByteSource> source_;
  // Declared after source_ and so destroyed before it, as the decoder may hold a pointer to the
  // source.
  std::unique_ptr<Decoder> decoder_;
  bool decodeWanted_ = false;
  std::shared_ptr<PcmBuffer> pcm_;
  std::shared_ptr<Voice> voice_;
  std::vector<int16_t> scratch_;
  float volume_ = 100.0f;
  float pan_ = 0.0f;
  double ratio_ = 1.0;
};

// The kit's state: the mixer while initialised, and every instance not yet reaped.
std::mutex g_kitMutex;
// Null means the kit is not initialised; the create functions test this first. Guarded by
// g_kitMutex.
std::unique_ptr<Mixer> g_mixer;
// Owns the instances; the pointers given to callers are borrowed.
std::vector<Instance*> g_instances;

// Joins and frees instances whose worker has ended. Called with g_kitMutex held.
void ReapEndedInstances() {
  for (size_t i = 0; i < g_instances.size();) {
    Instance* inst = g_instances[i];
    if (inst->Ended()) {
      inst->Join();
      delete inst;
      // Fills the gap with the last entry, so i stays put and that entry is examined next. The
      // order of the list is not kept.
      g_instances[i] = g_instances.back();
      g_instances.pop_back();
    } else {
      ++i;
    }
  }
}

// Needs g_kitMutex held, a mixer in place and a non-null error. If the thread cannot start, the
// instance is destroyed here along with its decoder, which also runs a stream's close callback.
CAyame* StartInstance(std::unique_ptr<ByteSource> source, std::unique_ptr<Decoder> decoder,
                      std::string* error) {
  auto inst = std::make_unique<Instance>(g_mixer.get(), std::move(source), std::move(decoder));
  if (!inst->StartWorker()) {
    *error = "cannot start the sound's thread";
    return nullptr;
  }
  g_instances.push_back(inst.get());
  return inst.release();
}

CAyame* CreateInstance(std::unique_ptr<ByteSource> source, std::string* error) {
  std::unique_ptr<Decoder> decoder = OpenDecoder(*source, error);
  if (!decoder) return nullptr;
  // Moving the unique_ptr leaves the ByteSource at its address, so the pointer inside the decoder
  // stays valid.
  return StartInstance(std::move(source), std::move(decoder), error);
}

}  // namespace

}  // namespace zavo::audiokit

namespace zavo {

using audiokit::ByteSource;
using audiokit::CreateInstance;
using audiokit::Decoder;
using audiokit::OpenStreamDecoder;
using audiokit::StartInstance;
using audiokit::g_instances;
using audiokit::g_kitMutex;
using audiokit::g_mixer;
using audiokit::Instance;
using audiokit::kVersion;
using audiokit::Mixer;
using audiokit::ReapEndedInstances;
using audiokit::SetLastError;
using audiokit::t_lastError;

extern "C" {

AYAME_EXPORT uint32_t Ayame_GetVersion() { return kVersion; }

AYAME_EXPORT bool Ayame_DirectSoundEnumerate(AyameDeviceCallback callback, void* context) {
  if (callback == nullptr) return false;
  // SDL counts these calls, so the matching quit below does not shut down audio that a mixer
  // already has open.
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    SetLastError(std::string("no audio system: ") + SDL_GetError());
    return false;
  }
  const int count = SDL_GetNumAudioDevices(0);
  // A count of -1, SDL's answer when it cannot tell, runs no turns. A callback that returns false
  // ends the list early, and the result is still true.
  for (int i = 0; i < count; ++i) {
    const char* name = SDL_GetAudioDeviceName(i, 0);
    if (name != nullptr && !callback(name, context)) break;
  }
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  return true;
}

AYAME_EXPORT bool Ayame_Initialize(void*, void** deviceObject, const char* deviceName) {
  // There is no device object to hand out, so the caller's pointer is cleared on every path.
  if (deviceObject != nullptr) *deviceObject = nullptr;
  std::lock_guard<std::mutex> lock(g_kitMutex);
  // A second call succeeds without opening anything, so its deviceName has no effect until the kit
  // is uninitialised.
  if (g_mixer) return true;
  auto mixer = std::make_unique<Mixer>();
  std::string error;
  if (!mixer->Open(deviceName, &error)) {
    SetLastError(error);
    return false;
  }
  g_mixer = std::move(mixer);
  return true;
}

AYAME_EXPORT bool Ayame_InitializeSilent() {
  std::lock_guard<std::mutex> lock(g_kitMutex);
  // Shares g_mixer with Ayame_Initialize: whichever call came first decides whether the kit is
  // silent.
  if (g_mixer) return true;
  auto mixer = std::make_unique<Mixer>();
  std::string error;
  if (!mixer->OpenSilent(&error)) {
    SetLastError(error);
    return false;
  }
  g_mixer = std::move(mixer);
  return true;
}

AYAME_EXPORT void Ayame_Uninitialize() {
  std::lock_guard<std::mutex> lock(g_kitMutex);
  // Every worker is told to end before the first join, so they wind down side by side. Instances
  // still referenced are freed too, so callers' pointers are invalid afterwards.
  for (Instance* inst : g_instances) inst->End();
  for (Instance* inst : g_instances) {
    inst->Join();
    delete inst;
  }
  g_instances.clear();
  // Comes after the joins, because a worker's last steps call mixer_->Stop.
  if (g_mixer) g_mixer->CloseInBackground();
  g_mixer.reset();
}

AYAME_EXPORT bool Ayame_GetDirectSoundCaps(AyameDeviceCaps* caps) {
  std::lock_guard<std::mutex> lock(g_kitMutex);
  // A silent mixer is answered like a kit that is not initialised.
  if (caps == nullptr || !g_mixer || g_mixer->Silent()) return false;
  caps->sampleRate = static_cast<uint32_t>(g_mixer->Rate());
  caps->channels = 2;
  caps->bufferFrames = static_cast<uint32_t>(g_mixer->BufferFrames());
  return true;
}

AYAME_EXPORT CAyame* Ayame_CreateInstanceFromFile(const char* path, uint32_t offset, uint32_t size,
                                                  uint32_t /*flags*/) {
  std::lock_guard<std::mutex> lock(g_kitMutex);
  if (!g_mixer) {
    SetLastError("the kit is not initialised");
    return nullptr;
  }
  // Released sounds are freed here, on the next create call, since a worker cannot join itself.
  ReapEndedInstances();
  std::string error;
  std::unique_ptr<ByteSource> source = ByteSource::OpenFile(path, offset, size, &error);
  CAyame* inst = source ? CreateInstance(std::move(source), &error) : nullptr;
  if (inst == nullptr) SetLastError(error);
  return inst;
}

AYAME_EXPORT CAyame* Ayame_CreateInstanceFromMemory(const void* data, uint32_t size,
                                                    uint32_t /*flags*/) {
  std::lock_guard<std::mutex> lock(g_kitMutex);
  if (!g_mixer) {
    SetLastError("the kit is not initialised");
    return nullptr;
  }
  if (data == nullptr || size == 0) {
    SetLastError("no sound data");
    return nullptr;
  }
  ReapEndedInstances();
  const auto* bytes = static_cast<const uint8_t*>(data);
  std::string error;
  // The bytes are copied into a vector, so the caller may free data once this returns.
  CAyame* inst = CreateInstance(ByteSource::FromMemory({bytes, bytes + size}), &error);
  if (inst == nullptr) SetLastError(error);
  return inst;
}

AYAME_EXPORT CAyame* Ayame_CreateInstanceFromUrl(const char* url, uint32_t flags) {
  if (url == nullptr) {
    SetLastError("no URL");
    return nullptr;
  }
  constexpr const char kFileScheme[] = "file://";
  if (std::strncmp(url, kFileScheme, sizeof(kFileScheme) - 1) == 0) {
    url += sizeof(kFileScheme) - 1;
  } else if (std::strstr(url, "://") != nullptr) {
    SetLastError("only local files can be played");
    return nullptr;
  }
  return Ayame_CreateInstanceFromFile(url, 0, 0, flags);
}

// The pointer belongs to the calling thread's buffer, and its text changes with that thread's next
// failure.
AYAME_EXPORT const char* Ayame_GetLastError() { return t_lastError; }

AYAME_EXPORT CAyame* Ayame_CreateInstanceFromStream(const AyameStream* stream, uint32_t) {
  if (stream == nullptr) {
    SetLastError("no sound stream");
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(g_kitMutex);
  if (!g_mixer) {
    // Once a non-null stream is passed in, the kit is responsible for closing it, even when it is
    // refused. The later refusals close it in OpenStreamDecoder or through the decoder's
    // destructor.
    if (stream->close != nullptr) stream->close(stream->user);
    SetLastError("the kit is not initialised");
    return nullptr;
  }
  ReapEndedInstances();
  std::string error;
  std::unique_ptr<Decoder> decoder = OpenStreamDecoder(stream->channels, stream->rate, stream->read,
                                                       stream->close, stream->user, &error);
  CAyame* inst = decoder ? StartInstance(nullptr, std::move(decoder), &error) : nullptr;
  if (inst == nullptr) SetLastError(error);
  return inst;
}

}  // extern "C"

}  // namespace zavo
