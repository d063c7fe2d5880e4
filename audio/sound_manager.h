// The sound manager: the channel table over the audio kit, the fade thread
// that moves volumes over time, and the voice links that duck channels while
// a voice plays.
//
// All sound of the engine goes through the one global g_SoundManager. Its
// constructor writes the audio kit carried by the executable into a private
// folder made for this run and binds it by name; Init starts the kit, builds
// the channel table and starts the fade thread; Shutdown undoes all of it.
//
// Availability rule: when the kit could not be bound, every channel
// operation does nothing and reports failure.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "audio/audio_kit_binding.h"
#include "platform/wake.h"

namespace zavo {
namespace platform {
struct Window;
}

class CAyame;
struct AyameStream;

// One half of a channel. Fields are written and read under SoundLock, except
// Sounding, which IsSounding reads without it.
struct ChannelPlayer {
  CAyame* Instance = nullptr;      // owned: released by the player
  float CurrentVolume = 0.0f;      // the volume last given to the instance
  float TargetVolume = 0.0f;       // where the fade thread moves CurrentVolume
  platform::Watched<uint8_t> Sounding{0};  // the fade thread has seen it playing
  uint8_t Stopping = 0;            // to fade out and be released
  uint8_t Started = 0;             // CAyame::Play has been asked for
  int32_t LoopCount = 0;           // given to CAyame::Play
  uint8_t DefaultFade = 0;         // default fade steps instead of the channel's times
};

constexpr size_t kSoundPathSize = 260;

struct SoundChannel {
  ChannelPlayer A, B;
  ChannelPlayer* Current = &A;   // holds or will hold the newest sound
  ChannelPlayer* Previous = &B;  // the sound fading out
  // Engine paths relative to the base folder; empty while the channel is free.
  char Path[kSoundPathSize] = {};
  char DisplayName[kSoundPathSize] = {};
  char RememberedPath[kSoundPathSize] = {};
  char RememberedDisplayName[kSoundPathSize] = {};
  uint32_t Offset = 0, Size = 0;  // byte range of the sound in its file; size 0 = whole file
  uint32_t RememberedOffset = 0, RememberedSize = 0;
  float FadeInStartVolume = 20.0f;
  // Settings written without SoundLock by the script and read by the fade thread.
  std::atomic<int32_t> Repeat{0};        // -1 endless, 0 once, n: n + 1 times
  std::atomic<int32_t> FadeInTime{50};   // in fade passes; 0 none
  std::atomic<int32_t> FadeOutTime{50};
  std::atomic<uint8_t> FadeMode{0};      // stored as given; only 1 defers a new sound
  std::atomic<float> CrossFadeInVolume{20.0f};
  platform::Watched<uint8_t> Active{0};  // waits on the channel watch it
};

class SoundManager {
 public:
  // Writes the carried kit into a private folder and binds it; on failure the
  // message "サウンドの初期化に失敗しました" is shown and sound is unavailable.
  SoundManager();
  // Uses a kit bound elsewhere (a test's recording kit); it is never unloaded
  // here, only uninitialised by Shutdown. An unbound kit: unavailable, silent.
  explicit SoundManager(const AudioKit& kit);
  ~SoundManager();
  SoundManager(const SoundManager&) = delete;
  SoundManager& operator=(const SoundManager&) = delete;

  // Starts the kit, builds channelCount channels and starts the fade thread.
  // True when sound output works. Without a device the kit runs silent on its
  // clock when it can (sounds play and end in their time, nothing is heard;
  // the result is still false). executableFolder is the engine path every
  // channel path is relative to.
  bool Init(platform::Window* window, int channelCount, const char* executableFolder);
  // Stops the fade thread (joined), releases every instance, uninitialises
  // the kit. A second call does nothing.
  void Shutdown();

  bool IsAvailable() const { return available_; }
  bool IsKitStarted() const { return !kitNotStarted_; }

  // --- channels ---
  // Plays size bytes from offset of the file at path (relative to the base
  // folder; size 0: the whole file). sameFile: a channel already holding the
  // same path and offset is left as it is and true is returned.
  bool Play(uint32_t channel, const char* displayName, const char* path, uint32_t offset,
            uint32_t size, bool sameFile, bool defaultFade);
  bool PlayWholeFile(uint32_t channel, const char* path, bool sameFile, bool defaultFade);
  // Plays the channel's remembered sound again.
  bool Replay(uint32_t channel, bool defaultFade);
  // Fades both players of the channel out.
  bool Stop(uint32_t channel, bool defaultFade);
  void SetVolume(uint32_t channel, float volume);
  void SetMainVolume(float volume);
  bool SetRepeat(uint32_t channel, int32_t repeat);
  bool SetFadeInTime(uint32_t channel, int32_t passes);   // negative: 50
  bool SetFadeOutTime(uint32_t channel, int32_t passes);  // negative: 50
  bool SetFadeMode(uint32_t channel, uint8_t mode);
  bool SetCrossFadeINVolume(uint32_t channel, int32_t volume);  // clamped to 20..100
  bool IsChannelActive(uint32_t channel) const;
  bool IsSounding(uint32_t channel) const;
  // Copies the display name and the remembered display name (null: not
  // wanted) into buffers of bufferSize bytes.
  bool GetChannelNames(uint32_t channel, char* displayName, char* rememberedName,
                       size_t bufferSize = kSoundPathSize) const;

  // The script's defaults, set when the script context is built: every
  // channel repeat 0, fade-in 0, fade-out 50, fade mode 0, cross-fade-in 20;
  // the music channel repeat -1 and fade-in 50; the voice channel fade mode
  // 1; the voice channel triggers the ducking, to silence.
  void ApplyScriptDefaults(uint16_t bgmChannel, uint16_t voiceChannel);

  // --- voice links ---
  bool SetVoiceChannel(uint16_t channel);
  bool VoiceLinkSet(uint16_t channel);
  void VoiceLinkRelease();
  void VoiceLinkSetVolume(int32_t volume);  // clamped to 0..100
  uint16_t VoiceLinkCount() const { return voiceLinkCount_.load(); }
  float DuckedVolume() const { return duckedVolume_.load(); }

  // --- the fade thread ---
  // One pass over all channels (the fade thread runs one every 10 ms).
  void FadePass();
  // True while a pass can change anything: a channel holds a sound, or a
  // player's volume has not reached its target.
  bool NeedsFadePasses();
  // What the fade thread must do next: nothing until a change, a look now
  // and then at endless sounds playing at their volume, or passes.
  enum class FadeNeed { None, Steady, Passes };
  FadeNeed PassesNeeded();
  // Test hooks, set before Init: no fade thread is started (passes are driven
  // with FadePass), and the thread's sleep.
  bool StartFadeThread = true;
  void (*FadeSleepMs)(uint32_t) = nullptr;

  // --- state for the save, debug and movie sides ---
  uint32_t ChannelCount() const { return channelCount_.load(); }
  // The channel record, or null out of range. Its player fields belong to SoundLock.
  SoundChannel* Channel(uint32_t channel);
  float ChannelVolume(uint32_t channel) const;
  float MainVolume() const { return mainVolume_.load(); }
  // Every new instance is decoded and cached in memory before it plays.
  std::atomic<uint8_t> DecodeToMemory{1};
  // Debug mode: one mark per channel, set by a play command, cleared by a stop.
  std::unique_ptr<std::atomic<uint8_t>[]> DebugSoundMarks;
  // A sound instance over a copy of size bytes in memory (the movie player's
  // sound); null while the kit is not started. The caller releases it before
  // Shutdown.
  CAyame* CreateInstanceFromMemory(const void* data, uint32_t size);
  // The same over a stream the kit pulls while it plays; the kit owns the
  // stream's user data from the call on (it is closed also on failure).
  CAyame* CreateInstanceFromStream(const AyameStream& stream);

 private:
  bool InRange(uint32_t channel) const { return channel < channelCount_.load(); }
  float FullVolume(uint32_t channel) const;
  // Steps 8 to 17 of a play, under SoundLock: swap the halves, create the
  // instance over fullPath and start or defer it.
  bool StartOnChannel(SoundChannel& ch, uint32_t channel, const std::string& fullPath,
                      uint32_t offset, uint32_t size, bool defaultFade);
  bool BuildFullPath(const char* path, std::string& fullPath) const;
  void ReleasePlayer(ChannelPlayer& p, bool stop);
  void FreeChannelIfEmpty(SoundChannel& ch);
  void ApplyVolume(uint32_t channel);
  void FadeChannel(uint32_t index, bool voiceActive);
  bool StartWaitingPlayer(SoundChannel& ch, float full);
  void FadeThreadMain();

  AudioKit kit_;
  bool ownsKit_ = false;
  bool available_ = false;
  bool kitNotStarted_ = true;
  bool initDone_ = false;
  std::string baseFolder_;
  std::atomic<uint32_t> channelCount_{0};
  std::unique_ptr<SoundChannel[]> channels_;
  std::unique_ptr<std::atomic<float>[]> channelVolumes_;
  std::atomic<float> mainVolume_{100.0f};
  // Voice links.
  std::atomic<uint16_t> voiceTrigger_{0};
  std::unique_ptr<std::atomic<uint16_t>[]> voiceLinks_;
  std::atomic<uint16_t> voiceLinkCount_{0};
  std::atomic<float> duckedVolume_{0.0f};
  // The fade thread: run flag 1 run, 0 stop asked, 0xFF ended.
  platform::Watched<uint8_t> fadeRun_{0};
  std::thread fadeThread_;
};

extern SoundManager g_SoundManager;

}  // namespace zavo
