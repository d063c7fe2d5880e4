// The sound manager over a recording kit: the channel rules of a play, the
// setters' clamps, and the fade passes (driven one by one, no thread).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_kit_binding.h"
#include "audio/sound_manager.h"
#include "audiokit/ayame_api.h"
#include "platform/msgbox.h"
#include "platform/wake.h"
#include "shell/process_state.h"
#include "support/disk_audio.h"
#include "support/game_folder.h"
#include "support/tone_analysis.h"
#include "support/wav.h"

namespace zavo {
namespace {

// An instance that records what the engine asks of it. It plays from Play
// until Stop or until the test ends it; Release only marks it.
class FakeSound : public CAyame {
 public:
  std::string path;
  uint32_t offset = 0, size = 0;
  bool playing = false;
  bool released = false;
  int plays = 0;
  int32_t loops = 0;
  float volume = -1.0f;
  std::vector<std::string> calls;

  bool IsIdle() override { return !playing; }
  bool IsReady() override { return true; }
  bool IsLoadFailed() override { return false; }
  bool IsPlaying() override { return playing; }
  bool IsPlayingOrPending() override { return playing; }
  bool IsPaused() override { return false; }
  void CacheInMemory() override { calls.push_back("Cache"); }
  void DecodeToMemory() override { calls.push_back("Decode"); }
  bool SetNext(CAyame*) override { return false; }
  void Play(int32_t loopCount, uint32_t, uint32_t) override {
    calls.push_back("Play");
    playing = true;
    loops = loopCount;
    ++plays;
  }
  void Stop() override {
    calls.push_back("Stop");
    playing = false;
  }
  void Pause(bool) override {}
  void SetVolume(float v) override { volume = v; }
  void SetPan(float) override {}
  void SetFrequencyRatio(float) override {}
  uint32_t Release() override {
    calls.push_back("Release");
    released = true;
    return 0;
  }
  uint32_t AddRef() override { return 1; }
  uint64_t GetPosition() override { return 0; }
  uint64_t GetLength() override { return 0; }
};

struct FakeKitState {
  std::vector<std::unique_ptr<FakeSound>> sounds;
  bool initializeResult = true;
  bool refuse = false;  // CreateInstanceFromFile gives null
  int uninitialized = 0;
};
FakeKitState* g_fake = nullptr;

bool FakeInitialize(void*, void**, const char*) { return g_fake->initializeResult; }
void FakeUninitialize() { ++g_fake->uninitialized; }
const char* FakeLastError() { return "none"; }
CAyame* FakeCreate(const char* path, uint32_t offset, uint32_t size, uint32_t flags) {
  if (g_fake->refuse || flags != 1) return nullptr;
  auto s = std::make_unique<FakeSound>();
  s->path = path;
  s->offset = offset;
  s->size = size;
  g_fake->sounds.push_back(std::move(s));
  return g_fake->sounds.back().get();
}
CAyame* FakeCreateFromMemory(const void*, uint32_t size, uint32_t) {
  auto s = std::make_unique<FakeSound>();
  s->size = size;
  g_fake->sounds.push_back(std::move(s));
  return g_fake->sounds.back().get();
}

AudioKit FakeKit() {
  AudioKit kit;
  kit.module = reinterpret_cast<void*>(1);
  kit.Initialize = FakeInitialize;
  kit.Uninitialize = FakeUninitialize;
  kit.CreateInstanceFromFile = FakeCreate;
  kit.CreateInstanceFromMemory = FakeCreateFromMemory;
  kit.GetLastError = FakeLastError;
  return kit;
}

class SoundManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fake = &fake_;
    test::WriteFile(dir_ / "a.wav", "a");
    test::WriteFile(dir_ / "b.wav", "b");
    test::WriteFile(dir_ / "pack.dat", std::string(100, 'p'));
    Start();
  }
  void TearDown() override {
    sm_->Shutdown();
    g_fake = nullptr;
  }
  void Start(int channels = 4) {
    sm_ = std::make_unique<SoundManager>(FakeKit());
    sm_->StartFadeThread = false;
    sm_->Init(nullptr, channels, dir_.path().c_str());
  }
  bool Play(uint32_t ch, const char* file, bool sameFile = false) {
    return sm_->Play(ch, nullptr, file, 0, 0, sameFile, false);
  }
  SoundChannel& Ch(uint32_t ch) { return *sm_->Channel(ch); }
  FakeSound& Last() { return *fake_.sounds.back(); }
  void Passes(int n) {
    for (int i = 0; i < n; ++i) sm_->FadePass();
  }

  test::TempDir dir_;
  FakeKitState fake_;
  std::unique_ptr<SoundManager> sm_;
};

TEST_F(SoundManagerTest, APlayStartsAtTheFloorAndReleasesItsPlayerAtTheEnd) {
  sm_->SetRepeat(0, 2);
  ASSERT_TRUE(Play(0, "a.wav"));
  FakeSound& s = Last();
  EXPECT_EQ(s.path, dir_ / "a.wav");
  EXPECT_EQ(s.calls, (std::vector<std::string>{"Decode", "Cache", "Play"}));
  EXPECT_EQ(s.loops, 2);
  EXPECT_FLOAT_EQ(s.volume, 20.0f);
  EXPECT_TRUE(sm_->IsChannelActive(0));
  // Fade-in time 0: full volume after one pass, and the sound is seen playing.
  sm_->SetFadeInTime(0, 0);
  Passes(1);
  EXPECT_FLOAT_EQ(s.volume, 100.0f);
  EXPECT_TRUE(sm_->IsSounding(0));
  // Its end releases it and frees the channel; the remembered names stay.
  s.playing = false;
  Passes(1);
  EXPECT_TRUE(s.released);
  EXPECT_FALSE(sm_->IsChannelActive(0));
  EXPECT_FALSE(sm_->IsSounding(0));
  char name[260], remembered[260];
  ASSERT_TRUE(sm_->GetChannelNames(0, name, remembered));
  EXPECT_STREQ(name, "");
  EXPECT_STREQ(remembered, "a.wav");
}

TEST_F(SoundManagerTest, SameFileIsKeptWhileItSoundsAndPlayedAgainAfterItsEnd) {
  ASSERT_TRUE(Play(0, "a.wav", true));
  Passes(1);
  EXPECT_TRUE(Play(0, "a.wav", true));
  EXPECT_EQ(fake_.sounds.size(), 1u);
  fake_.sounds[0]->playing = false;
  Passes(1);
  EXPECT_TRUE(Play(0, "a.wav", true));
  EXPECT_EQ(fake_.sounds.size(), 2u);
  // Without the byte the same file starts over.
  EXPECT_TRUE(Play(0, "a.wav", false));
  EXPECT_EQ(fake_.sounds.size(), 3u);
}

TEST_F(SoundManagerTest, RangesMissingFilesAndRefusedSounds) {
  // A byte range is handed to the kit; size 0 plays the whole file.
  ASSERT_TRUE(sm_->Play(1, "disp", "pack.dat", 10, 20, false, false));
  EXPECT_EQ(Last().offset, 10u);
  EXPECT_EQ(Last().size, 20u);
  ASSERT_TRUE(sm_->Play(2, "disp", "pack.dat", 10, 0, false, false));
  EXPECT_EQ(Last().offset, 0u);
  EXPECT_EQ(Last().size, 0u);
  // A missing file leaves the channel as it was, its sound included.
  ASSERT_TRUE(Play(0, "a.wav"));
  FakeSound& a = Last();
  EXPECT_FALSE(Play(0, "missing.wav"));
  EXPECT_FALSE(a.released);
  EXPECT_STREQ(Ch(0).Path, "a.wav");
  EXPECT_FALSE(Play(4, "a.wav"));  // out of range
  EXPECT_FALSE(Play(0, std::string(300, 'x').c_str()));
  // A sound the kit refuses empties the channel's names, not the remembered ones.
  fake_.refuse = true;
  EXPECT_FALSE(Play(3, "b.wav"));
  EXPECT_STREQ(Ch(3).Path, "");
  EXPECT_STREQ(Ch(3).RememberedPath, "b.wav");
  EXPECT_FALSE(sm_->IsChannelActive(3));
}

TEST_F(SoundManagerTest, ASoundStoppedOrOverBeforeTheFirstPassStillFreesItsChannel) {
  sm_->SetFadeOutTime(0, 0);
  ASSERT_TRUE(Play(0, "a.wav"));
  ASSERT_TRUE(sm_->Stop(0, false));
  ASSERT_TRUE(Play(1, "b.wav"));
  Last().playing = false;  // shorter than a pass
  Passes(2);
  EXPECT_TRUE(fake_.sounds[0]->released);
  EXPECT_TRUE(fake_.sounds[1]->released);
  EXPECT_FALSE(sm_->IsChannelActive(0));
  EXPECT_FALSE(sm_->IsChannelActive(1));
}

TEST_F(SoundManagerTest, FadeModesCrossFadeOrWait) {
  struct Case {
    uint8_t mode;
    bool newStartsAtOnce;
  };
  // Modes other than 0 and 1 cross-fade as mode 0 does.
  for (const Case c : {Case{0, true}, Case{1, false}, Case{7, true}}) {
    SCOPED_TRACE(int(c.mode));
    Start();
    sm_->SetFadeMode(0, c.mode);
    sm_->SetFadeOutTime(0, 4);
    sm_->SetFadeInTime(0, 4);
    sm_->SetCrossFadeINVolume(0, 60);
    ASSERT_TRUE(Play(0, "a.wav"));
    FakeSound& old = Last();
    Passes(10);
    ASSERT_FLOAT_EQ(old.volume, 100.0f);
    ASSERT_TRUE(Play(0, "b.wav"));
    FakeSound& neu = Last();
    EXPECT_EQ(neu.plays, c.newStartsAtOnce ? 1 : 0);
    EXPECT_FLOAT_EQ(neu.volume, 20.0f);
    Passes(1);
    // The old one falls by (100 - 20) / 4 a pass.
    EXPECT_FLOAT_EQ(old.volume, 80.0f);
    if (c.newStartsAtOnce) {
      EXPECT_FLOAT_EQ(neu.volume, 60.0f);  // jumps to the cross-fade-in volume
    }
    Passes(4);  // 20 after four passes, then 0, then released
    EXPECT_TRUE(old.released);
    EXPECT_EQ(neu.plays, 1);
    if (!c.newStartsAtOnce) {
      EXPECT_FLOAT_EQ(neu.volume, 20.0f);  // started at the floor by the pass that released the old one
    }
    EXPECT_TRUE(sm_->IsChannelActive(0));
    sm_->Shutdown();
  }
}

TEST_F(SoundManagerTest, AThirdPlayInModeOneReplacesTheWaitingSound) {
  sm_->SetFadeMode(0, 1);
  sm_->SetFadeOutTime(0, 0);
  ASSERT_TRUE(Play(0, "a.wav"));
  FakeSound& first = Last();
  Passes(1);
  ASSERT_TRUE(Play(0, "b.wav"));
  FakeSound& waiting = Last();
  ASSERT_TRUE(Play(0, "a.wav"));
  FakeSound& newest = Last();
  EXPECT_TRUE(first.released);  // its half was taken by the newest sound
  Passes(1);
  EXPECT_TRUE(waiting.released);
  EXPECT_EQ(waiting.plays, 0);
  EXPECT_EQ(newest.plays, 1);
  EXPECT_TRUE(sm_->IsChannelActive(0));
}

TEST_F(SoundManagerTest, VolumeChangesKeepStoppingPlayersStopping) {
  sm_->SetFadeOutTime(0, 8);
  sm_->SetFadeInTime(0, 0);
  ASSERT_TRUE(Play(0, "a.wav"));
  FakeSound& a = Last();
  Passes(1);
  ASSERT_TRUE(sm_->Stop(0, false));
  Passes(2);
  sm_->SetVolume(0, 90.0f);
  sm_->SetMainVolume(100.0f);
  EXPECT_LT(a.volume, 90.0f);
  Passes(20);
  EXPECT_TRUE(a.released);
  EXPECT_FALSE(sm_->IsChannelActive(0));
  // A playing sound takes the new level at once: master / 100 * channel.
  ASSERT_TRUE(Play(1, "b.wav"));
  sm_->SetVolume(1, 80.0f);
  sm_->SetMainVolume(50.0f);
  EXPECT_FLOAT_EQ(Last().volume, 40.0f);
  sm_->SetVolume(1, 250.0f);
  EXPECT_FLOAT_EQ(sm_->ChannelVolume(1), 100.0f);
}

TEST_F(SoundManagerTest, SettersClampAndRefuseChannelsOutOfRange) {
  ASSERT_TRUE(sm_->SetCrossFadeINVolume(0, 1));
  EXPECT_FLOAT_EQ(Ch(0).CrossFadeInVolume.load(), 20.0f);
  ASSERT_TRUE(sm_->SetCrossFadeINVolume(0, 150));
  EXPECT_FLOAT_EQ(Ch(0).CrossFadeInVolume.load(), 100.0f);
  ASSERT_TRUE(sm_->SetFadeInTime(0, -1));
  EXPECT_EQ(Ch(0).FadeInTime.load(), 50);
  ASSERT_TRUE(sm_->SetFadeOutTime(0, -7));
  EXPECT_EQ(Ch(0).FadeOutTime.load(), 50);
  ASSERT_TRUE(sm_->SetFadeMode(0, 9));
  EXPECT_EQ(Ch(0).FadeMode.load(), 9);  // stored as given
  sm_->VoiceLinkSetVolume(-5);
  EXPECT_FLOAT_EQ(sm_->DuckedVolume(), 0.0f);
  sm_->VoiceLinkSetVolume(250);
  EXPECT_FLOAT_EQ(sm_->DuckedVolume(), 100.0f);
  EXPECT_FALSE(sm_->Stop(4, false));
  EXPECT_FALSE(sm_->SetRepeat(4, 1));
  EXPECT_FALSE(sm_->SetFadeMode(65535, 1));
  EXPECT_FALSE(sm_->SetVoiceChannel(4));
  // The link list holds the channel count, duplicates allowed.
  EXPECT_FALSE(sm_->VoiceLinkSet(4));
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(sm_->VoiceLinkSet(1));
  EXPECT_FALSE(sm_->VoiceLinkSet(2));
  EXPECT_EQ(sm_->VoiceLinkCount(), 4);
  sm_->VoiceLinkRelease();
  EXPECT_EQ(sm_->VoiceLinkCount(), 0);
}

TEST_F(SoundManagerTest, ScriptDefaults) {
  sm_->ApplyScriptDefaults(1, 2);
  for (uint32_t ch = 0; ch < 4; ++ch) {
    SCOPED_TRACE(ch);
    EXPECT_EQ(Ch(ch).Repeat.load(), ch == 1 ? -1 : 0);
    EXPECT_EQ(Ch(ch).FadeInTime.load(), ch == 1 ? 50 : 0);
    EXPECT_EQ(Ch(ch).FadeOutTime.load(), 50);
    EXPECT_EQ(Ch(ch).FadeMode.load(), ch == 2 ? 1 : 0);
    EXPECT_FLOAT_EQ(Ch(ch).CrossFadeInVolume.load(), 20.0f);
  }
}

TEST_F(SoundManagerTest, FadeStepsCountPasses) {
  struct Case {
    bool defaultFade;
    int32_t fadeIn;
    float channelVolume;
    int passesToFull;  // passes until the target is reached
  };
  const Case cases[] = {
      {false, 0, 100.0f, 1},    // no fade-in: at once
      {false, 10, 100.0f, 10},  // (100 - 20) / 10 a pass
      {true, 0, 100.0f, 150},   // the default fade: 150 passes
      {false, 10, 15.0f, 1},    // full volume at or below the floor: no steps
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.passesToFull);
    Start();
    sm_->SetFadeInTime(0, c.fadeIn);
    sm_->SetVolume(0, c.channelVolume);
    ASSERT_TRUE(sm_->Play(0, nullptr, "a.wav", 0, 0, false, c.defaultFade));
    FakeSound& s = Last();
    Passes(c.passesToFull - 1);
    if (c.passesToFull > 1) {
      EXPECT_LT(s.volume, c.channelVolume);
    }
    Passes(1);
    EXPECT_NEAR(s.volume, c.channelVolume, 0.01);
    sm_->Shutdown();
  }
}

TEST_F(SoundManagerTest, LinkedChannelsAreDuckedWhileTheVoiceSounds) {
  sm_->ApplyScriptDefaults(0, 2);  // voice channel 2, fade mode 1, ducked volume 0
  sm_->VoiceLinkSet(0);
  sm_->VoiceLinkSetVolume(30);
  sm_->SetFadeInTime(0, 7);
  ASSERT_TRUE(Play(0, "a.wav"));
  FakeSound& music = Last();
  Passes(10);
  ASSERT_FLOAT_EQ(music.volume, 100.0f);
  ASSERT_TRUE(Play(1, "b.wav"));  // not linked
  FakeSound& effect = Last();
  ASSERT_TRUE(Play(2, "b.wav"));
  FakeSound& voice = Last();
  Passes(1);
  EXPECT_FLOAT_EQ(music.volume, 30.0f);
  EXPECT_FLOAT_EQ(effect.volume, 100.0f);
  Passes(5);
  EXPECT_FLOAT_EQ(music.volume, 30.0f);
  // A stopping player on a ducked channel is released at once.
  ASSERT_TRUE(Play(0, "b.wav"));
  Passes(1);
  EXPECT_TRUE(music.released);
  FakeSound& music2 = Last();
  EXPECT_FLOAT_EQ(music2.volume, 30.0f);
  // The voice ends: the music rises back by its fade-in, from the ducked level.
  voice.playing = false;
  Passes(1);
  EXPECT_FALSE(sm_->IsChannelActive(2));
  Passes(1);
  EXPECT_NEAR(music2.volume, 30.0f + 80.0f / 7.0f, 1e-3);
  Passes(7);
  EXPECT_FLOAT_EQ(music2.volume, 100.0f);
}

TEST_F(SoundManagerTest, AWaitingSoundOnADuckedChannelStartsWhenItsPredecessorGoes) {
  struct Case {
    bool stopWhileWaiting;
    int newPlays;
    bool activeAfter;
  };
  for (const Case c : {Case{false, 1, true}, Case{true, 0, false}}) {
    SCOPED_TRACE(c.stopWhileWaiting);
    Start();
    sm_->ApplyScriptDefaults(3, 2);
    sm_->VoiceLinkSet(0);
    sm_->VoiceLinkSetVolume(30);
    sm_->SetFadeMode(0, 1);
    ASSERT_TRUE(Play(0, "a.wav"));
    FakeSound& old = Last();
    Passes(2);
    ASSERT_TRUE(Play(2, "b.wav"));  // the voice ducks channel 0
    Passes(1);
    ASSERT_TRUE(Play(0, "b.wav"));  // waits for the old sound
    FakeSound& neu = Last();
    EXPECT_EQ(neu.plays, 0);
    if (c.stopWhileWaiting) sm_->Stop(0, false);
    Passes(1);
    EXPECT_TRUE(old.released);
    EXPECT_EQ(neu.plays, c.newPlays);
    if (c.newPlays != 0) {
      EXPECT_FLOAT_EQ(neu.volume, 30.0f);  // ducked like the rest of the channel
    }
    EXPECT_EQ(neu.released, !c.activeAfter);
    EXPECT_EQ(sm_->IsChannelActive(0), c.activeAfter);
    // Once it ends, the channel frees: a wait on it returns.
    neu.playing = false;
    Passes(2);
    EXPECT_FALSE(sm_->IsChannelActive(0));
    sm_->Shutdown();
  }
}

TEST_F(SoundManagerTest, KitNotStartedKeepsTheBookkeepingSilent) {
  sm_->Shutdown();
  fake_.initializeResult = false;
  sm_ = std::make_unique<SoundManager>(FakeKit());
  sm_->StartFadeThread = false;
  EXPECT_FALSE(sm_->Init(nullptr, 2, dir_.path().c_str()));
  EXPECT_TRUE(sm_->SetRepeat(0, -1));
  EXPECT_FALSE(Play(0, "a.wav"));
  EXPECT_TRUE(fake_.sounds.empty());
  EXPECT_TRUE(sm_->IsChannelActive(0));  // endless: waits on it see it active
  EXPECT_FALSE(sm_->Stop(0, false));
  EXPECT_FALSE(sm_->IsChannelActive(0));
  EXPECT_EQ(sm_->CreateInstanceFromMemory("x", 1), nullptr);
}

TEST_F(SoundManagerTest, ShutdownTwiceReleasesOnce) {
  ASSERT_TRUE(Play(0, "a.wav"));
  sm_->Shutdown();
  EXPECT_TRUE(Last().released);
  EXPECT_EQ(fake_.uninitialized, 1);
  sm_->Shutdown();
  EXPECT_EQ(fake_.uninitialized, 1);
  EXPECT_EQ(sm_->ChannelCount(), 0u);
  EXPECT_FALSE(Play(0, "a.wav"));
}

TEST(SoundManagerBinding, AKitWithoutAnExportLeavesEverySoundCallFailing) {
  platform::ClearShownMessageBoxes();
  SetAudioKitExtraExportForTest("Ayame_NotThere");
  SoundManager sm;
  SetAudioKitExtraExportForTest(nullptr);
  EXPECT_FALSE(sm.IsAvailable());
  const std::vector<std::string> boxes = platform::ShownMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find("サウンドの初期化に失敗しました"), std::string::npos);
  EXPECT_FALSE(sm.Init(nullptr, 4, "."));
  EXPECT_FALSE(sm.SetRepeat(0, 1));
  EXPECT_FALSE(sm.Play(0, nullptr, "a.wav", 0, 0, false, false));
  EXPECT_FALSE(sm.IsChannelActive(0));
}

// --- the real kit, its output written by SDL's disk audio driver ---------------

constexpr int kRate = 48000;  // the disk driver gives the rate the kit asks for
constexpr size_t kWindow = 480;  // 10 ms, so 400 Hz and 1000 Hz fall on exact bins

std::string ToneWav(double frequency, double seconds) {
  std::vector<int16_t> samples(size_t(seconds * kRate));
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = int16_t(std::lrint(0.3 * 32767.0 * std::sin(2.0 * M_PI * frequency * double(i) / kRate)));
  }
  return test::MonoWav(kRate, samples);
}

// Amplitude of one frequency in the left channel over a window.
double Amplitude(const std::vector<float>& stereo, size_t window, double frequency) {
  return test::ToneAmplitude(&stereo[2 * window * kWindow], kWindow, 2, kRate, frequency);
}

// The fade passes are driven here, one each time the device has put out
// 1024 more frames, so the fades keep their length in the output however
// the machine runs; where the second sound may begin and where the first
// one is gone are read from the output's length at those moments.
TEST(SoundManagerOutput, ACrossFadeCrosses) {
  test::TempDir dir;
  test::WriteFile(dir / "a.wav", ToneWav(400.0, 4.0));
  test::WriteFile(dir / "b.wav", ToneWav(1000.0, 4.0));
  test::DiskAudio disk(dir / "out.raw");
  AudioKit kit;
  std::string error;
  ASSERT_TRUE(BindAudioKit(kit, &error)) << error;
  int64_t asked = 0, gone = 0;
  {
    SoundManager sm(kit);
    sm.StartFadeThread = false;
    ASSERT_TRUE(sm.Init(nullptr, 1, dir.path().c_str()));
    auto passes = [&](int n) {
      for (int i = 0; i < n; ++i) {
        sm.FadePass();
        ASSERT_TRUE(disk.WaitForMore(1024));
      }
    };
    sm.SetFadeInTime(0, 20);
    sm.SetFadeOutTime(0, 20);
    ASSERT_TRUE(sm.Play(0, nullptr, "a.wav", 0, 0, false, false));
    // The test's own reference to the first sound tells when the kit has let it go.
    CAyame* first = sm.Channel(0)->Current->Instance;
    ASSERT_NE(first, nullptr);
    first->AddRef();
    passes(25);
    asked = disk.Frames();
    ASSERT_TRUE(sm.Play(0, nullptr, "b.wav", 0, 0, false, false));
    passes(25);  // the first one faded out and released, the second one at full volume
    EXPECT_EQ(sm.Channel(0)->Previous->Instance, nullptr);
    for (int i = 0; i < 2000 && first->IsPlayingOrPending(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(first->IsPlayingOrPending());
    first->Release();
    gone = disk.Frames() + test::DiskAudio::kUnwritten;
    passes(10);
    ASSERT_TRUE(disk.WaitForMore(kRate / 4));
    sm.Shutdown();
  }
  UnbindAudioKit(kit);
  const std::vector<float> out = disk.Samples();
  const size_t end = out.size() / 2;
  ASSERT_GT(end, size_t(gone) + kRate / 4);
  // Volume steps spread a little of a tone over other frequencies.
  const double present = 0.3 * std::pow(10.0, -30.0 / 20.0);
  const double absent = 0.3 * std::pow(10.0, -45.0 / 20.0);
  // Only the first sound before the second one was asked for.
  size_t windowsA = 0;
  for (size_t w = 0; (w + 1) * kWindow <= size_t(asked); ++w) {
    if (Amplitude(out, w, 400.0) > present) ++windowsA;
    EXPECT_LT(Amplitude(out, w, 1000.0), absent) << w;
  }
  EXPECT_GT(windowsA, 10u);
  // Both at once somewhere, and only the second one once the first is gone.
  bool both = false;
  for (size_t w = size_t(asked) / kWindow; (w + 1) * kWindow <= size_t(gone); ++w) {
    both |= Amplitude(out, w, 400.0) > present && Amplitude(out, w, 1000.0) > present;
  }
  EXPECT_TRUE(both);
  for (size_t w = (size_t(gone) + kWindow - 1) / kWindow; (w + 1) * kWindow <= end; ++w) {
    EXPECT_LT(Amplitude(out, w, 400.0), absent) << w;
    EXPECT_GT(Amplitude(out, w, 1000.0), 0.25) << w;
  }
}

// Sleeps on the watched state until done() holds, as the script's waits do;
// false only after a guard against hangs.
template <typename Pred>
bool WaitWatched(Pred done) {
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  platform::ChangeSignal& changed = platform::StateChanged();
  for (;;) {
    const auto epoch = changed.Epoch(platform::ChangeSignal::General);
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= guard) return false;
    changed.WaitFor(epoch, 1000);
  }
}

TEST(SoundManagerOutput, WithoutADeviceSoundsKeepTheirTime) {
  test::TempDir dir;
  test::WriteFile(dir / "voice.wav", ToneWav(400.0, 0.3));
  test::WriteFile(dir / "loop.wav", ToneWav(400.0, 0.05));
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);  // taken for no device
  AudioKit kit;
  std::string error;
  ASSERT_TRUE(BindAudioKit(kit, &error)) << error;
  {
    SoundManager sm(kit);
    EXPECT_FALSE(sm.Init(nullptr, 2, dir.path().c_str()));  // no sound output
    sm.SetRepeat(1, -1);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(sm.PlayWholeFile(0, "voice.wav", false, false));
    ASSERT_TRUE(sm.PlayWholeFile(1, "loop.wav", false, false));
    EXPECT_TRUE(sm.IsChannelActive(0));
    // A wait on the voice ends, once it has played for its length.
    EXPECT_TRUE(WaitWatched([&] { return !sm.IsChannelActive(0); }));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    // The endless loop sounds on past its own length until it is stopped.
    EXPECT_TRUE(sm.IsChannelActive(1));
    EXPECT_TRUE(sm.IsSounding(1));
    EXPECT_TRUE(sm.Stop(1, false));
    EXPECT_TRUE(WaitWatched([&] { return !sm.IsChannelActive(1); }));
    sm.Shutdown();
  }
  UnbindAudioKit(kit);
}

// The fade thread's pause at its stop is kept, except when the game is
// quitting: then nothing waits for it.
std::vector<uint32_t> g_stopSleeps;
void RecordSleep(uint32_t ms) {
  if (ms != 10) g_stopSleeps.push_back(ms);
  std::this_thread::yield();
}

TEST_F(SoundManagerTest, TheStopPauseIsSkippedWhenQuitting) {
  sm_->Shutdown();
  for (const uint8_t quitting : {0, 1}) {
    SCOPED_TRACE(int(quitting));
    g_stopSleeps.clear();
    QuitFlag = quitting;
    sm_ = std::make_unique<SoundManager>(FakeKit());
    sm_->FadeSleepMs = RecordSleep;
    ASSERT_TRUE(sm_->Init(nullptr, 2, dir_.path().c_str()));
    sm_->Shutdown();
    EXPECT_EQ(g_stopSleeps, quitting ? std::vector<uint32_t>{} : std::vector<uint32_t>{500});
  }
  QuitFlag = 0;
}

}  // namespace
}  // namespace zavo
