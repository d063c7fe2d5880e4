/*
 * Plays sounds on numbered channels, each holding two players that swap roles, so a new sound can
 * start while the one before it fades out. Play, Replay and Stop change the players under
 * SoundLock; the fade thread then moves the volumes pass by pass, releases players that have ended
 * and starts a sound that waited for its predecessor. While the trigger channel is active, linked
 * channels are held at the ducked level instead. Init must run before anything can sound, and
 * Shutdown joins the fade thread before it takes SoundLock and frees the channels.
 */
#include "audio/sound_manager.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "audio/movie_player.h"
#include "platform/cp932.h"
#include "platform/fs.h"
#include "platform/msgbox.h"
#include "shell/engine_lock.h"
#include "shell/process_state.h"

namespace zavo {

namespace {

// The foot of a ramp: fades run between this level and the full volume, and the stretch between it
// and 0 is crossed in one step.
constexpr float kFloorVolume = 20.0f;
constexpr float kVolumeScale = 100.0f;
// Counted in fade passes, not in time: 150 passes of 10 ms make about 1.5 seconds.
constexpr float kDefaultFadePasses = 150.0f;
constexpr uint32_t kPassSleepMs = 10;
constexpr uint32_t kStopSleepMs = 500;
constexpr uint32_t kSteadyLookMs = 1000;
// Also in passes, about half a second; the fade time setters use it in place of a negative time.
constexpr int32_t kDefaultFadeTime = 50;
constexpr uint32_t kKitFlags = 1;

void DefaultSleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Wakes a sleeping fade thread when the function that declares it returns,
// after its change (and the lock it took) is done.
struct WakeFadeThread {
  WakeFadeThread() = default;
  WakeFadeThread(const WakeFadeThread&) = delete;
  WakeFadeThread& operator=(const WakeFadeThread&) = delete;
  ~WakeFadeThread() { platform::StateChanged().Notify(); }
};

float Clamp(float v, float lo, float hi) {
  if (!(v >= lo)) return lo;  // NaN too
  return v > hi ? hi : v;
}

// Fills a path field whatever the length of text: a longer one is cut to kSoundPathSize - 1 bytes
// so that the terminating zero fits, and null gives an empty name.
void CopyName(char (&out)[kSoundPathSize], const char* text) {
  const size_t n = text != nullptr ? strnlen(text, kSoundPathSize - 1) : 0;
  if (n != 0) std::memcpy(out, text, n);
  out[n] = '\0';
}

// True when the file can be opened for reading.
bool FileExists(const std::string& enginePath) {
  fs::File f;
  return f.Open(enginePath);
}

}  // namespace

// A kit that cannot be bound leaves available_ unset; Init, Play and Stop then return false and
// the game runs on without sound.
SoundManager::SoundManager() {
  std::string error;
  if (BindAudioKit(kit_, &error)) {
    available_ = true;
    ownsKit_ = true;
  } else {
    std::fprintf(stderr, "zavo: audio kit: %s\n", error.c_str());
    platform::ShowMessageBox(nullptr, cp932::FromUtf8("サウンドの初期化に失敗しました"), "",
                             platform::MsgBoxButtons::Ok);
  }
}

// Works through a kit that was bound elsewhere. Unlike the default constructor it does not set
// ownsKit_, the flag that makes the destructor unbind the kit.
SoundManager::SoundManager(const AudioKit& kit) : kit_(kit), available_(kit.IsBound()) {}

SoundManager::~SoundManager() {
  // Comes before the unbinding: it joins the fade thread and releases the instances, and both call
  // into the library that UnbindAudioKit unloads.
  Shutdown();
  // The carried kit's file and private folder go with it.
  if (ownsKit_) UnbindAudioKit(kit_);
}

// True only when a real output device was started. False may still leave a working manager, with
// the kit playing silently and the fade thread running, so a caller must not take it as a reason
// to skip Shutdown.
bool SoundManager::Init(platform::Window* window, int channelCount, const char* executableFolder) {
  if (!available_ || initDone_) return false;
  EngineLockGuard guard(SoundLock);
  // Set before the kit is started, so that a failed start also refuses a second Init, and Shutdown
  // still uninitialises the kit.
  initDone_ = true;
  baseFolder_ = executableFolder != nullptr ? executableFolder : "";
  const uint32_t count = channelCount > 0 ? uint32_t(channelCount) : 0;
  channels_ = std::make_unique<SoundChannel[]>(count);
  channelVolumes_ = std::make_unique<std::atomic<float>[]>(count);
  voiceLinks_ = std::make_unique<std::atomic<uint16_t>[]>(count);
  if (DebugMode()) DebugSoundMarks = std::make_unique<std::atomic<uint8_t>[]>(count);
  for (uint32_t i = 0; i < count; ++i) {
    channelVolumes_[i].store(kVolumeScale);
    voiceLinks_[i].store(0);
    if (DebugSoundMarks) DebugSoundMarks[i].store(0);
  }
  voiceLinkCount_ = 0;
  voiceTrigger_ = 0;
  duckedVolume_ = 0.0f;
  mainVolume_ = kVolumeScale;
  // Stored once the arrays exist: VoiceLinkSet reads the count without the lock and takes it as
  // the bound for indexing.
  channelCount_ = count;
  const bool started = kit_.Initialize(window, nullptr, nullptr);
  if (!started) {
    const char* why = kit_.GetLastError != nullptr ? kit_.GetLastError() : "";
    std::fprintf(stderr, "zavo: no sound output: %s\n", why != nullptr ? why : "");
    // No usable device: the game runs silent. A kit that can play on its
    // clock keeps every sound's timing (a voice ends after its length, waits
    // on it end); Init still reports no sound, so no failed play is reported.
    // Without one only the bookkeeping runs.
    if (kit_.InitializeSilent == nullptr || !kit_.InitializeSilent()) return false;
  }
  // Reached after a real or a silent start. Until then no instance is created, and StartOnChannel
  // and Stop only keep the channel's state.
  kitNotStarted_ = false;
  // Must precede the thread's start, since its loop ends as soon as it reads 0.
  fadeRun_ = 1;
  if (StartFadeThread) fadeThread_ = std::thread([this] { FadeThreadMain(); });
  return started;
}

void SoundManager::Shutdown() {
  if (!available_) return;
  // The movie's sound instance must go before the kit ends every instance.
  if (this == &g_SoundManager) g_MoviePlayer.Close();
  if (fadeRun_.load() != 0) {
    fadeRun_ = 0;
    if (fadeThread_.joinable()) {
      // Joined without SoundLock held: a pass takes that lock for every channel, so waiting for
      // the thread inside it would deadlock. Unless the game is quitting, the thread's closing
      // pause makes this take about half a second.
      fadeThread_.join();
    }
    // The thread leaves 0xFF here on its way out. Back at 0, a repeated Shutdown, such as the
    // destructor's after an explicit one, skips this block.
    fadeRun_ = 0;
  }
  EngineLockGuard guard(SoundLock);
  if (channels_) {
    const uint32_t count = channelCount_.load();
    for (uint32_t i = 0; i < count; ++i) {
      for (ChannelPlayer* p : {&channels_[i].A, &channels_[i].B}) {
        if (p->Instance != nullptr) p->Instance->Release();
        p->Instance = nullptr;
      }
    }
    // Drops to 0 before the array goes, so a caller that was waiting for the lock finds its
    // channel out of range and does not index freed memory.
    channelCount_ = 0;
    channels_.reset();
  }
  channelVolumes_.reset();
  voiceLinks_.reset();
  voiceLinkCount_ = 0;
  if (kit_.IsBound() && initDone_) {
    kit_.Uninitialize();
    // Allows a later Init to start the manager afresh.
    initDone_ = false;
  }
  kitNotStarted_ = true;
}

CAyame* SoundManager::CreateInstanceFromMemory(const void* data, uint32_t size) {
  if (!available_ || kitNotStarted_ || data == nullptr || size == 0) return nullptr;
  return kit_.CreateInstanceFromMemory(data, size, kKitFlags);
}

CAyame* SoundManager::CreateInstanceFromStream(const AyameStream& stream) {
  if (!available_ || kitNotStarted_ || kit_.CreateInstanceFromStream == nullptr) {
    // A refused stream is closed here, because the caller has already given it away: the movie's
    // decoding thread does not free its MovieSound on a null result, and the track would keep the
    // movie library loaded.
    if (stream.close != nullptr) stream.close(stream.user);
    return nullptr;
  }
  return kit_.CreateInstanceFromStream(&stream, kKitFlags);
}

SoundChannel* SoundManager::Channel(uint32_t channel) {
  return InRange(channel) ? &channels_[channel] : nullptr;
}

float SoundManager::ChannelVolume(uint32_t channel) const {
  return InRange(channel) ? channelVolumes_[channel].load() : 0.0f;
}

// The level a channel's sound settles at: main volume 50 and channel volume 80 give 50 / 100 * 80
// = 40. The index is not checked, so callers do that first.
float SoundManager::FullVolume(uint32_t channel) const {
  return mainVolume_.load() / kVolumeScale * channelVolumes_[channel].load();
}

// {base folder}\{path}, refused when it does not fit in a path field.
bool SoundManager::BuildFullPath(const char* path, std::string& fullPath) const {
  if (path == nullptr) return false;
  fullPath = baseFolder_;
  if (!fullPath.empty()) fullPath += '\\';
  fullPath += path;
  // Strictly less, because the field also needs room for the terminating zero.
  return fullPath.size() < kSoundPathSize;
}

// Empties a player for reuse. Both volumes end at 0, and being equal they tell PassesNeeded that
// no fade is pending. stop is false only for a sound whose playback never began.
void SoundManager::ReleasePlayer(ChannelPlayer& p, bool stop) {
  if (p.Instance != nullptr) {
    if (stop) p.Instance->Stop();
    p.Instance->Release();
    p.Instance = nullptr;
  }
  p.TargetVolume = 0.0f;
  p.CurrentVolume = 0.0f;
  p.Stopping = 0;
  p.Sounding = 0;
  p.Started = 0;
}

void SoundManager::FreeChannelIfEmpty(SoundChannel& ch) {
  // One occupied player keeps the channel's names and its Active mark. The Remembered fields are
  // left alone even when both are empty, which is what lets Replay start a finished sound again.
  if (ch.A.Instance != nullptr || ch.B.Instance != nullptr) return;
  ch.Offset = 0;
  ch.Size = 0;
  ch.Path[0] = '\0';
  ch.DisplayName[0] = '\0';
  ch.Active = 0;
}

bool SoundManager::Play(uint32_t channel, const char* displayName, const char* path,
                        uint32_t offset, uint32_t size, bool sameFile, bool defaultFade) {
  if (!available_) return false;
  if (size == 0) return PlayWholeFile(channel, path, sameFile, defaultFade);
  std::string fullPath;
  // The file is looked up before the lock is taken, so that disk access does not hold up the fade
  // thread.
  if (!InRange(channel) || !BuildFullPath(path, fullPath) || !FileExists(fullPath)) return false;
  EngineLockGuard guard(SoundLock);
  // Checked again under the lock, since Shutdown may have removed the channels in the meantime.
  if (!InRange(channel)) return false;
  SoundChannel& ch = channels_[channel];
  // The request counts as met while the channel still carries this path and offset; the size is
  // not compared. Once the sound has ended, FreeChannelIfEmpty has cleared the path and the same
  // request starts it anew.
  if (sameFile && std::strcmp(ch.Path, path) == 0 && ch.Offset == offset) return true;
  CopyName(ch.Path, path);
  CopyName(ch.DisplayName, displayName != nullptr ? displayName : path);
  CopyName(ch.RememberedPath, ch.Path);
  CopyName(ch.RememberedDisplayName, ch.DisplayName);
  ch.Offset = ch.RememberedOffset = offset;
  ch.Size = ch.RememberedSize = size;
  return StartOnChannel(ch, channel, fullPath, offset, size, defaultFade);
}

bool SoundManager::PlayWholeFile(uint32_t channel, const char* path, bool sameFile,
                                 bool defaultFade) {
  if (!available_) return false;
  // The path doubles as the display name here, so a display name or offset given to Play together
  // with size 0 has no effect.
  std::string fullPath;
  if (!InRange(channel) || !BuildFullPath(path, fullPath) || !FileExists(fullPath)) return false;
  EngineLockGuard guard(SoundLock);
  if (!InRange(channel)) return false;
  SoundChannel& ch = channels_[channel];
  if (sameFile && std::strcmp(ch.Path, path) == 0) return true;
  CopyName(ch.Path, path);
  CopyName(ch.DisplayName, path);
  CopyName(ch.RememberedPath, path);
  CopyName(ch.RememberedDisplayName, path);
  ch.Offset = ch.RememberedOffset = 0;
  ch.Size = ch.RememberedSize = 0;
  return StartOnChannel(ch, channel, fullPath, 0, 0, defaultFade);
}

bool SoundManager::Replay(uint32_t channel, bool defaultFade) {
  if (!available_) return false;
  EngineLockGuard guard(SoundLock);
  if (!InRange(channel)) return false;
  SoundChannel& ch = channels_[channel];
  CopyName(ch.Path, ch.RememberedPath);
  CopyName(ch.DisplayName, ch.RememberedDisplayName);
  ch.Offset = ch.RememberedOffset;
  ch.Size = ch.RememberedSize;
  std::string fullPath;
  // A path that does not fit is passed on empty, and StartOnChannel then creates no instance for
  // it.
  if (!BuildFullPath(ch.Path, fullPath)) fullPath.clear();
  return StartOnChannel(ch, channel, fullPath, ch.Offset, ch.Size, defaultFade);
}

bool SoundManager::StartOnChannel(SoundChannel& ch, uint32_t channel, const std::string& fullPath,
                                  uint32_t offset, uint32_t size, bool defaultFade) {
  // The caller holds SoundLock and has checked the channel. Its guard outlives this object, so the
  // woken thread gets to the channel only after the caller has returned.
  WakeFadeThread wake;
  const float full = FullVolume(channel);
  // The sound playing so far becomes the previous one and fades out, while the other player takes
  // the new sound.
  std::swap(ch.Current, ch.Previous);
  ChannelPlayer& cur = *ch.Current;
  ChannelPlayer& prev = *ch.Previous;
  prev.Stopping = 1;
  prev.TargetVolume = 0.0f;
  prev.DefaultFade = defaultFade ? 1 : 0;
  // Only mode 1 waits for the old sound; any other mode starts at once.
  const bool deferred = ch.FadeMode.load() == 1 && prev.Instance != nullptr;
  if (!deferred) {
    cur.Stopping = 0;
    cur.Sounding = 0;
    // A fade-in begins at the floor when nothing played before, and at the cross-fade volume when
    // it overlaps an old sound. RiseStep jumps to this level first.
    ch.FadeInStartVolume = prev.Instance == nullptr ? kFloorVolume : ch.CrossFadeInVolume.load();
  }
  if (kitNotStarted_) {
    // Without a running kit nothing would ever end a sound, so one that plays a limited number of
    // times is not marked active: a wait for its end would never return. An endless one is active
    // until Stop clears the mark.
    if (ch.Repeat.load() == -1) ch.Active = 1;
    return false;
  }
  // Occupied when plays follow each other quickly: the sound before the previous one may still be
  // fading out in this player. It is cut off, as a channel holds two sounds at most.
  if (cur.Instance != nullptr) {
    cur.Instance->Stop();
    cur.Instance->Release();
    cur.Instance = nullptr;
  }
  CAyame* instance = nullptr;
  if (!fullPath.empty()) {
    instance = kit_.CreateInstanceFromFile(fs::ResolveHostPath(fullPath).c_str(), offset, size,
                                           kKitFlags);
  }
  // The channel loses its name and its active mark, but the previous sound goes on fading out and
  // the Remembered fields stay.
  if (instance == nullptr) {
    ch.Path[0] = '\0';
    ch.DisplayName[0] = '\0';
    ch.Offset = 0;
    ch.Size = 0;
    ch.Active = 0;
    return false;
  }
  cur.Instance = instance;
  cur.Stopping = 0;  // a fresh sound, even when it waits for the old one
  cur.Sounding = 0;
  if (DecodeToMemory.load() != 0) {
    instance->DecodeToMemory();
    instance->CacheInMemory();
  }
  cur.TargetVolume = full;
  cur.CurrentVolume = kFloorVolume;
  // Set before Play, so that the sound is not heard at another level before the first fade pass
  // raises it.
  instance->SetVolume(kFloorVolume);
  // Copied at this point: a later SetRepeat affects the next play, not this sound.
  cur.LoopCount = ch.Repeat.load();
  cur.DefaultFade = defaultFade ? 1 : 0;
  cur.Started = 0;
  if (!deferred) {
    // A deferred sound skips this and keeps Started at 0, the sign by which StartWaitingPlayer
    // finds it.
    instance->Play(cur.LoopCount, 0, 0);
    cur.Started = 1;
  }
  ch.Active = 1;
  return true;
}

bool SoundManager::Stop(uint32_t channel, bool defaultFade) {
  WakeFadeThread wake;
  if (!available_ || !InRange(channel)) return false;
  EngineLockGuard guard(SoundLock);
  if (!InRange(channel)) return false;
  SoundChannel& ch = channels_[channel];
  if (kitNotStarted_) {
    // No fade thread was started in this state, so the mark has to be cleared here.
    ch.Active = 0;
    return false;
  }
  // Only marks the players: the fade thread lowers and releases them, so true does not mean the
  // channel is silent yet. Both are marked because the current one may still be waiting for its
  // turn, and StartWaitingPlayer then drops it unplayed.
  for (ChannelPlayer* p : {&ch.A, &ch.B}) {
    p->Stopping = 1;
    p->TargetVolume = 0.0f;
    p->DefaultFade = defaultFade ? 1 : 0;
  }
  return true;
}

// Brings the channel's players to its full volume at once. A player that is
// fading out keeps fading: it only comes down when the new level is lower.
void SoundManager::ApplyVolume(uint32_t channel) {
  WakeFadeThread wake;
  const float full = FullVolume(channel);
  SoundChannel& ch = channels_[channel];
  for (ChannelPlayer* p : {&ch.A, &ch.B}) {
    if (p->Stopping != 0) {
      // With a new level of 40, a sound that has faded to 70 comes down to 40 and one at 30 is
      // left where it is; otherwise a volume change would make a dying sound louder.
      if (p->CurrentVolume <= full) continue;
      p->CurrentVolume = full;
    } else {
      // Ends a fade-in that is under way, since current and target become equal. On a channel held
      // at the ducked level the next pass brings the volume down again.
      p->CurrentVolume = full;
      p->TargetVolume = full;
    }
    if (!kitNotStarted_ && p->Instance != nullptr) p->Instance->SetVolume(p->CurrentVolume);
  }
}

void SoundManager::SetVolume(uint32_t channel, float volume) {
  if (!available_) return;
  EngineLockGuard guard(SoundLock);
  if (!InRange(channel)) return;
  channelVolumes_[channel] = Clamp(volume, 0.0f, kVolumeScale);
  ApplyVolume(channel);
}

void SoundManager::SetMainVolume(float volume) {
  if (!available_) return;
  EngineLockGuard guard(SoundLock);
  mainVolume_ = Clamp(volume, 0.0f, kVolumeScale);
  // All channels are updated under the one lock, so no fade pass works on a channel that still has
  // the old main volume.
  const uint32_t count = channelCount_.load();
  for (uint32_t i = 0; i < count; ++i) ApplyVolume(i);
}

bool SoundManager::SetRepeat(uint32_t channel, int32_t repeat) {
  if (!available_ || !InRange(channel)) return false;
  channels_[channel].Repeat = repeat;
  return true;
}

bool SoundManager::SetFadeInTime(uint32_t channel, int32_t passes) {
  if (!available_ || !InRange(channel)) return false;
  // Negative selects the default of 50 passes, while 0 is kept and makes the volume jump to its
  // target in one pass.
  channels_[channel].FadeInTime = passes < 0 ? kDefaultFadeTime : passes;
  return true;
}

bool SoundManager::SetFadeOutTime(uint32_t channel, int32_t passes) {
  if (!available_ || !InRange(channel)) return false;
  channels_[channel].FadeOutTime = passes < 0 ? kDefaultFadeTime : passes;
  return true;
}

bool SoundManager::SetFadeMode(uint32_t channel, uint8_t mode) {
  if (!available_ || !InRange(channel)) return false;
  channels_[channel].FadeMode = mode;
  return true;
}

bool SoundManager::SetCrossFadeINVolume(uint32_t channel, int32_t volume) {
  if (!available_ || !InRange(channel)) return false;
  // Never below the floor, where a fade-in starts in any case.
  channels_[channel].CrossFadeInVolume = Clamp(float(volume), kFloorVolume, kVolumeScale);
  return true;
}

bool SoundManager::IsChannelActive(uint32_t channel) const {
  return available_ && InRange(channel) && channels_[channel].Active.load() != 0;
}

bool SoundManager::IsSounding(uint32_t channel) const {
  if (!available_ || !InRange(channel)) return false;
  const SoundChannel& ch = channels_[channel];
  // Set by a fade pass that saw the sound play, so a sound just started does not count until the
  // first pass has reached it. Active, in contrast, is set by the play itself.
  return ch.A.Sounding.load() != 0 || ch.B.Sounding.load() != 0;
}

bool SoundManager::GetChannelNames(uint32_t channel, char* displayName, char* rememberedName,
                                   size_t bufferSize) const {
  // Size 0 is refused because the bufferSize - 1 below would wrap around to a huge length. Either
  // output may be null.
  if (!available_ || !InRange(channel) || bufferSize == 0) return false;
  EngineLockGuard guard(SoundLock);
  const SoundChannel& ch = channels_[channel];
  auto copy = [bufferSize](char* out, const char* in) {
    if (out == nullptr) return;
    const size_t n = strnlen(in, std::min(bufferSize - 1, kSoundPathSize - 1));
    std::memcpy(out, in, n);
    out[n] = '\0';
  };
  copy(displayName, ch.DisplayName);
  copy(rememberedName, ch.RememberedDisplayName);
  return true;
}

void SoundManager::ApplyScriptDefaults(uint16_t bgmChannel, uint16_t voiceChannel) {
  const uint32_t count = channelCount_.load();
  for (uint32_t i = 0; i < count; ++i) {
    SetRepeat(i, 0);
    SetFadeInTime(i, 0);
    SetFadeOutTime(i, kDefaultFadeTime);
    SetFadeMode(i, 0);
    SetCrossFadeINVolume(i, int32_t(kFloorVolume));
  }
  // The music channel loops without end and fades in. The setters check the range themselves, so a
  // channel number beyond the count changes nothing.
  SetRepeat(bgmChannel, -1);
  SetFadeInTime(bgmChannel, kDefaultFadeTime);
  // In mode 1 a new voice waits until the one before it is gone, so two lines do not overlap.
  SetFadeMode(voiceChannel, 1);
  SetVoiceChannel(voiceChannel);
  VoiceLinkSetVolume(0);
}

// --- voice links ---------------------------------------------------------------

bool SoundManager::SetVoiceChannel(uint16_t channel) {
  WakeFadeThread wake;
  if (!InRange(channel)) return false;
  // From the next pass on, the linked channels are ducked for as long as this channel is active.
  voiceTrigger_ = channel;
  return true;
}

bool SoundManager::VoiceLinkSet(uint16_t channel) {
  WakeFadeThread wake;
  const uint32_t count = channelCount_.load();
  const uint16_t used = voiceLinkCount_.load();
  // There are as many slots as channels, and a channel linked twice takes two of them: with 4
  // channels a fifth call fails, whatever it names.
  if (channel >= count || used >= count) return false;
  // Written before the count is raised: the fade thread may read the table at the same time, as no
  // lock is taken here, and must not see a slot that is not filled yet.
  voiceLinks_[used] = channel;
  voiceLinkCount_ = uint16_t(used + 1);
  return true;
}

void SoundManager::VoiceLinkRelease() {
  // The slots keep their old values, which are not read beyond the count. Ducked channels then
  // fade back to their targets.
  voiceLinkCount_ = 0;
  platform::StateChanged().Notify();
}

void SoundManager::VoiceLinkSetVolume(int32_t volume) {
  WakeFadeThread wake;
  duckedVolume_ = Clamp(float(volume), 0.0f, kVolumeScale);
}

// --- the fade thread -------------------------------------------------------------

// A pass every 10 ms while a volume moves or a sound may end by itself;
// otherwise the thread sleeps until a play, stop, volume or link change
// (each wakes it) or the shutdown. A sound that loops without end and
// plays at its volume needs no pass: only such a change can alter it, so the
// thread then looks only once a second (the kit may still drop a stream it
// cannot read). With an injected sleep (tests) it passes every 10 ms
// throughout.
void SoundManager::FadeThreadMain() {
  void (*sleep)(uint32_t) = FadeSleepMs != nullptr ? FadeSleepMs : DefaultSleep;
  platform::ChangeSignal& changed = platform::StateChanged();
  for (;;) {
    // Taken before the flag is read and the pass is made, so that a change arriving during the
    // pass ends the wait below at once and is not slept through.
    const auto epoch = changed.Epoch(platform::ChangeSignal::General);
    if (fadeRun_.load() == 0) break;
    FadePass();
    if (FadeSleepMs != nullptr) {
      sleep(kPassSleepMs);
      continue;
    }
    switch (PassesNeeded()) {
      case FadeNeed::None: changed.WaitFor(epoch, platform::ChangeSignal::kForever); break;
      case FadeNeed::Steady: changed.WaitFor(epoch, kSteadyLookMs); break;
      case FadeNeed::Passes: sleep(kPassSleepMs); break;
    }
  }
  // The stop's pause. A game that is quitting ends once its threads have
  // left their loops, and does not wait it out.
  if (QuitFlag.load() == 0) sleep(kStopSleepMs);
  fadeRun_ = 0xFF;
}

bool SoundManager::NeedsFadePasses() { return PassesNeeded() != FadeNeed::None; }

// The most demanding channel decides: one that needs passes settles the answer at once, while a
// steady one only raises it from None and the search goes on.
SoundManager::FadeNeed SoundManager::PassesNeeded() {
  if (!channels_) return FadeNeed::None;
  EngineLockGuard guard(SoundLock);
  FadeNeed need = FadeNeed::None;
  for (uint32_t i = 0; i < channelCount_.load(); ++i) {
    const SoundChannel& ch = channels_[i];
    bool holds = false;
    for (const ChannelPlayer* p : {&ch.A, &ch.B}) {
      // This also keeps the passes going while a channel is ducked, because ducking moves the
      // current volume and leaves the target.
      if (p->CurrentVolume != p->TargetVolume) return FadeNeed::Passes;
      if (p->Instance == nullptr) continue;
      holds = true;
      // Steady needs proof from an earlier pass that the sound was playing; a waiting, stopping or
      // finite sound can change without any call, so it has to be watched.
      const bool steady = p->Started != 0 && p->Stopping == 0 && p->LoopCount == -1 &&
                          p->Sounding.load() != 0 && p->Instance->IsPlayingOrPending();
      if (!steady) return FadeNeed::Passes;
    }
    if (holds) {
      need = FadeNeed::Steady;
    } else if (ch.Active.load() != 0) {
      return FadeNeed::Passes;
    }
  }
  return need;
}

void SoundManager::FadePass() {
  if (!channels_) return;
  const uint16_t trigger = voiceTrigger_.load();
  // Read once, so that the channels in a pass agree on whether the voice is active.
  const bool voiceActive = InRange(trigger) && channels_[trigger].Active.load() != 0;
  for (uint32_t i = 0; i < channelCount_.load(); ++i) {
    // Taken per channel, not for the whole pass, so that a Play or Stop can get in between. The
    // count is therefore checked again under the lock.
    EngineLockGuard guard(SoundLock);
    if (i >= channelCount_.load()) break;
    FadeChannel(i, voiceActive);
  }
}

namespace {

// One step of a falling volume.
float FallStep(float current, float target, float full, bool defaultFade, int32_t fadeOutTime) {
  // The step depends on the full volume, not on where the fall began: with full 100 and a fade
  // time of 50 it is (100 - 20) / 50 = 1.6 per pass. A sound stopped halfway through its fade-in
  // is therefore gone sooner.
  if (!defaultFade && fadeOutTime <= 0) return target;
  // Below the floor the rest is dropped in one step.
  if (current < kFloorVolume && target < kFloorVolume) return target;
  if (full > kFloorVolume) {
    const float passes = defaultFade ? kDefaultFadePasses : float(fadeOutTime);
    // The maximum lands exactly on the target, which the comparison with 0 in FadeChannel relies
    // on.
    return std::max(current - (full - kFloorVolume) / passes, target);
  }
  return target;
}

// One step of a rising volume.
float RiseStep(float current, float target, float full, bool defaultFade, int32_t fadeInTime,
               float startVolume) {
  if (defaultFade) {
    // First jumps to the floor, then climbs in 150 equal steps: with full 95 each one is (95 - 20)
    // / 150 = 0.5.
    if (current < kFloorVolume && target > kFloorVolume) return kFloorVolume;
    if (full > kFloorVolume) return std::min(current + (full - kFloorVolume) / kDefaultFadePasses, target);
    return target;
  }
  if (fadeInTime <= 0) return target;
  // With current 20, start 60 and target 100 the first pass jumps to 60; a fade time of 50 then
  // adds (100 - 60) / 50 = 0.8 per pass.
  if (startVolume > current && target > startVolume) return startVolume;
  if (full > startVolume) return std::min(current + (full - startVolume) / float(fadeInTime), target);
  return target;
}

}  // namespace

// Runs with SoundLock held. It first sets the volumes, ducked or fading, and then looks for sounds
// that have ended.
void SoundManager::FadeChannel(uint32_t index, bool voiceActive) {
  SoundChannel& ch = channels_[index];
  const float full = FullVolume(index);
  bool linked = false;
  const uint16_t links = voiceLinkCount_.load();
  for (uint16_t k = 0; k < links && k < channelCount_.load(); ++k) {
    if (voiceLinks_[k].load() == index) {
      linked = true;
      break;
    }
  }
  if (voiceActive && linked) {
    const float ducked = duckedVolume_.load();
    for (ChannelPlayer* p : {ch.Current, ch.Previous}) {
      if (p->Instance != nullptr && p->CurrentVolume != ducked) {
        // TargetVolume stays as it was: when the voice ends, the other branch moves the sound from
        // the ducked level back to it.
        p->CurrentVolume = ducked;
        p->Instance->SetVolume(ducked);
      }
    }
    if (ch.Active.load() != 0) {
      for (ChannelPlayer* p : {ch.Current, ch.Previous}) {
        // No fade runs while ducked, so a stopping sound would never reach 0; it is ended at once.
        if (p->Stopping != 0) ReleasePlayer(*p, true);
      }
      // The sound it waited for is gone: it starts now, ducked like the rest.
      if (StartWaitingPlayer(ch, full)) {
        // StartWaitingPlayer has just set the floor volume, which may be louder than the ducked
        // level.
        ch.Current->CurrentVolume = ducked;
        ch.Current->Instance->SetVolume(ducked);
      }
      FreeChannelIfEmpty(ch);
    }
  } else {
    const int32_t fadeIn = ch.FadeInTime.load();
    const int32_t fadeOut = ch.FadeOutTime.load();
    ChannelPlayer& cur = *ch.Current;
    if (cur.CurrentVolume != cur.TargetVolume) {
      cur.CurrentVolume = cur.TargetVolume > cur.CurrentVolume
                              ? RiseStep(cur.CurrentVolume, cur.TargetVolume, full,
                                         cur.DefaultFade != 0, fadeIn, ch.FadeInStartVolume)
                              : FallStep(cur.CurrentVolume, cur.TargetVolume, full,
                                         cur.DefaultFade != 0, fadeOut);
      if (cur.Instance != nullptr) cur.Instance->SetVolume(cur.CurrentVolume);
    }
    ChannelPlayer& prev = *ch.Previous;
    if (prev.CurrentVolume != prev.TargetVolume) {
      // The previous player can only fall, because StartOnChannel gave it the target 0.
      prev.CurrentVolume =
          FallStep(prev.CurrentVolume, prev.TargetVolume, full, prev.DefaultFade != 0, fadeOut);
      if (prev.Instance != nullptr) prev.Instance->SetVolume(prev.CurrentVolume);
    }
  }
  // End detection: the previous player first.
  for (ChannelPlayer* p : {ch.Previous, ch.Current}) {
    if (p->Instance == nullptr) continue;
    // A stopping sound is kept until its volume is exactly 0, even if it could play longer.
    if (p->Instance->IsPlayingOrPending() && (p->Stopping == 0 || p->CurrentVolume != 0.0f)) {
      p->Sounding = 1;
      continue;
    }
    // A sound that waits for its predecessor is not touched. One that was
    // started counts as ended even when no pass saw it play: it was stopped
    // (or was over) before the first pass, and would hold the channel for
    // good. A waiting sound that a newer play has replaced never starts: it
    // goes, so the newest one can start.
    const bool replacedUnstarted = p == ch.Previous && p->Started == 0;
    if (p->Sounding.load() == 0 && p->Started == 0 && !replacedUnstarted) continue;
    // In mode 1, let X play, Y wait and Z be played next: Z takes over the player of X, which is
    // cut off, and Y becomes the previous sound without having started. Releasing Y here is what
    // lets Z start.
    ReleasePlayer(*p, true);
    // The sound that waited for this one starts now.
    if (p != ch.Previous || !StartWaitingPlayer(ch, full)) FreeChannelIfEmpty(ch);
  }
}

// Starts the current player's deferred sound once the previous half is empty.
bool SoundManager::StartWaitingPlayer(SoundChannel& ch, float full) {
  ChannelPlayer& cur = *ch.Current;
  if (ch.FadeMode.load() != 1 || cur.Instance == nullptr || cur.Started != 0 ||
      ch.Previous->Instance != nullptr) {
    return false;
  }
  if (cur.Stopping != 0) {  // stopped while it waited: it never plays
    // Play was never called on it, so there is nothing to stop.
    ReleasePlayer(cur, false);
    return false;
  }
  cur.Stopping = 0;
  cur.Sounding = 0;
  // Uses the full volume of this moment, as the main or channel volume may have changed during the
  // wait.
  cur.TargetVolume = full;
  cur.CurrentVolume = kFloorVolume;
  cur.Instance->SetVolume(kFloorVolume);
  cur.Instance->Play(cur.LoopCount, 0, 0);
  cur.Started = 1;
  return true;
}

}  // namespace zavo
