// The audio kit as the engine binds it: written out of the engine, loaded by
// name, and played through SDL's disk audio driver, whose output file the
// tests measure.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_kit_binding.h"
#include "audio/audio_kit_image.h"
#include "platform/fs.h"
#include "support/disk_audio.h"
#include "support/game_folder.h"
#include "support/tone_analysis.h"
#include "support/wav.h"

namespace zavo {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kDeviceRate = 48000;  // the disk driver gives the rate the kit asks for

void PutLe16(std::string& s, uint32_t v) {
  s += char(v & 0xFF);
  s += char((v >> 8) & 0xFF);
}
void PutLe32(std::string& s, uint32_t v) {
  PutLe16(s, v & 0xFFFF);
  PutLe16(s, v >> 16);
}

// A WAV file of any format: the format chunk's fields, the chunks that come
// between it and the data, and the data bytes.
std::string MakeWaveFile(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t blockAlign,
                         uint16_t bits, const std::string& between, const std::string& data) {
  std::string s = "RIFF";
  PutLe32(s, uint32_t(4 + 24 + between.size() + 8 + data.size()));
  s += "WAVEfmt ";
  PutLe32(s, 16);
  PutLe16(s, tag);
  PutLe16(s, channels);
  PutLe32(s, rate);
  PutLe32(s, rate * blockAlign);
  PutLe16(s, blockAlign);
  PutLe16(s, bits);
  s += between;
  s += "data";
  PutLe32(s, uint32_t(data.size()));
  return s + data;
}

// A sine of the given amplitude (full scale 1.0) from frame `from` to `to`.
void AddTone(std::vector<int16_t>& samples, int rate, size_t from, size_t to, double amplitude) {
  for (size_t i = from; i < to && i < samples.size(); ++i) {
    samples[i] = int16_t(std::lrint(32767.0 * amplitude * std::sin(2.0 * kPi * 440.0 * double(i) / rate)));
  }
}

bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

using test::Span;

// Runs of sound in the stereo output, separated by at least minGap silent frames.
std::vector<Span> FindSpans(const std::vector<float>& stereo, size_t begin, size_t end, size_t minGap) {
  return test::FindSpans(stereo, 2, begin, end, minGap);
}

double RmsDb(const std::vector<float>& stereo, const Span& s, double reference) {
  // The middle half, away from the edges of the sound.
  const size_t len = s.end - s.begin;
  double sum = 0.0;
  size_t n = 0;
  for (size_t f = s.begin + len / 4; f < s.end - len / 4; ++f, ++n) sum += double(stereo[2 * f]) * stereo[2 * f];
  return 20.0 * std::log10(std::sqrt(sum / double(n)) / reference);
}

// The kit bound from the engine's own image, with its output going to a file.
class AudioKitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(BindAudioKit(kit_, &error)) << error;
  }
  void TearDown() override {
    UnbindAudioKit(kit_);
    disk_.reset();
  }

  void StartDiskOutput() {
    disk_.emplace(dir_ / "out.raw");
    ASSERT_TRUE(kit_.Initialize(nullptr, nullptr, nullptr)) << kit_.GetLastError();
    AyameDeviceCaps caps{};
    ASSERT_TRUE(kit_.GetDirectSoundCaps(&caps));
    ASSERT_EQ(caps.sampleRate, uint32_t(kDeviceRate));
  }

  // Ends the kit and returns everything the device put out (stereo floats).
  std::vector<float> StopDiskOutput() {
    kit_.Uninitialize();
    return disk_->Samples();
  }

  // Plays one sound to its end and lets the device put out at least
  // gapFrames of silence after it. The sound is decoded first, so a decoder
  // held up on a busy machine cannot break it in two, and the gap is counted
  // in the output's growth, so a slow device does not shorten it.
  void PlayToEnd(CAyame* sound, int32_t loops, uint32_t loopStart, uint32_t start, size_t gapFrames) {
    sound->DecodeToMemory();
    EXPECT_TRUE(WaitUntil([&] { return sound->IsIdle(); }));
    sound->Play(loops, loopStart, start);
    EXPECT_TRUE(sound->IsPlayingOrPending());
    EXPECT_TRUE(WaitUntil([&] { return !sound->IsPlayingOrPending(); }));
    EXPECT_EQ(sound->Release(), 0u);
    EXPECT_TRUE(disk_->WaitForMore(int64_t(gapFrames) + test::DiskAudio::kUnwritten));
  }

  test::TempDir dir_;
  std::optional<test::DiskAudio> disk_;
  AudioKit kit_;
};

TEST_F(AudioKitTest, VolumeIsAnAttenuationOfSquaredHundredthsOfADecibel) {
  // One archive holding the tone between other bytes: played in place.
  const int rate = 44100;  // resampled to the device's 48000
  std::vector<int16_t> tone(rate * 15 / 100);
  AddTone(tone, rate, 0, tone.size(), 0.5);
  const std::string wav = test::MonoWav(rate, tone);
  const std::string archive = std::string(37, 'x') + wav + std::string(50, 'y');
  test::WriteFile(dir_ / "a.dat", archive);

  struct Case {
    float volume;
    double expectedDb;
  };
  const Case cases[] = {{100, 0}, {80, -4}, {50, -25}, {20, -64}, {0, -100}, {150, 0}, {-10, -100}};
  StartDiskOutput();
  for (const Case& c : cases) {
    CAyame* sound = kit_.CreateInstanceFromFile((dir_ / "a.dat").c_str(), 37, uint32_t(wav.size()), 1);
    ASSERT_NE(sound, nullptr) << kit_.GetLastError();
    sound->DecodeToMemory();
    sound->CacheInMemory();
    sound->SetVolume(c.volume);
    PlayToEnd(sound, 0, 0, 0, 2048);
  }
  const std::vector<float> out = StopDiskOutput();
  const std::vector<Span> spans = FindSpans(out, 0, out.size() / 2, 1024);
  ASSERT_EQ(spans.size(), std::size(cases));
  for (size_t i = 0; i < spans.size(); ++i) {
    SCOPED_TRACE(cases[i].volume);
    // Played once: the tone's length at the device rate.
    EXPECT_NEAR(double(spans[i].end - spans[i].begin), tone.size() * double(kDeviceRate) / rate, 40);
    EXPECT_NEAR(RmsDb(out, spans[i], 0.5 / std::sqrt(2.0)), cases[i].expectedDb, 0.3);
  }
}

TEST_F(AudioKitTest, ResamplingKeepsTheTopOfTheBandAndRejectsItsImages) {
  // Tones near the top of a 44.1 kHz sound's band, resampled to 48 kHz:
  // each keeps its level within 0.1 dB, and nothing else (the images that
  // fold back below 24 kHz) comes within 90 dB of it.
  const int rate = 44100;
  const double tones[] = {10000, 19000, 20000};
  std::vector<int16_t> samples;
  for (double hz : tones) {
    samples.insert(samples.end(), rate / 5, 0);
    const std::vector<int16_t> t = test::DitheredTone(hz, rate, size_t(rate) / 2, 0.5, uint32_t(hz));
    samples.insert(samples.end(), t.begin(), t.end());
  }
  samples.insert(samples.end(), rate / 5, 0);
  test::WriteFile(dir_ / "tones.wav", test::MonoWav(rate, samples));
  StartDiskOutput();
  CAyame* sound = kit_.CreateInstanceFromFile((dir_ / "tones.wav").c_str(), 0, 0, 1);
  ASSERT_NE(sound, nullptr) << kit_.GetLastError();
  sound->DecodeToMemory();
  sound->CacheInMemory();
  PlayToEnd(sound, 0, 0, 0, 2048);
  const std::vector<float> out = StopDiskOutput();
  const std::vector<Span> spans = FindSpans(out, 0, out.size() / 2, kDeviceRate / 20);
  ASSERT_EQ(spans.size(), std::size(tones));
  for (size_t i = 0; i < spans.size(); ++i) {
    SCOPED_TRACE(tones[i]);
    const size_t len = spans[i].end - spans[i].begin;
    const size_t from = spans[i].begin + len / 8;
    const test::ToneLevels t =
        test::MeasureTone(&out[2 * from], len - len / 4, 2, kDeviceRate, tones[i], 0.5);
    EXPECT_NEAR(t.gainDb, 0.0, 0.1);
    EXPECT_LT(t.spurDbc, -90.0) << "at " << t.spurHz << " Hz";
  }
}

// A voice over music, each near full scale: their sum goes out below full
// scale, smoothly turned down instead of clipped. Where both sound, each
// tone keeps its level less one gain reduction common to both, and nothing
// else (no harmonics, no mixing products) comes within 80 dB of them.
TEST_F(AudioKitTest, LoudSoundsTogetherStayBelowFullScaleWithoutDistortion) {
  const double music = 500, voice = 1300;  // whole cycles in 10 ms windows
  const size_t frames = 3 * size_t(kDeviceRate);
  test::WriteFile(dir_ / "music.wav", test::MonoWav(kDeviceRate, test::DitheredTone(music, kDeviceRate, frames, 0.9, 1)));
  test::WriteFile(dir_ / "voice.wav", test::MonoWav(kDeviceRate, test::DitheredTone(voice, kDeviceRate, frames, 0.9, 2)));
  StartDiskOutput();
  std::vector<CAyame*> sounds;
  for (const char* name : {"music.wav", "voice.wav"}) {
    sounds.push_back(kit_.CreateInstanceFromFile((dir_ / name).c_str(), 0, 0, 1));
    ASSERT_NE(sounds.back(), nullptr) << kit_.GetLastError();
    sounds.back()->DecodeToMemory();
    EXPECT_TRUE(WaitUntil([&] { return sounds.back()->IsIdle(); }));
  }
  for (CAyame* s : sounds) s->Play(0, 0, 0);
  for (CAyame* s : sounds) {
    EXPECT_TRUE(WaitUntil([&] { return !s->IsPlayingOrPending(); }));
    s->Release();
  }
  const std::vector<float> out = StopDiskOutput();
  float peak = 0.0f;
  for (float v : out) peak = std::max(peak, std::fabs(v));
  EXPECT_LT(peak, 1.0f);
  // Where both play, found in the output: 10 ms windows holding both tones.
  const size_t window = kDeviceRate / 100;
  size_t first = 0, last = 0;
  for (size_t w = 0; (w + 1) * window <= out.size() / 2; ++w) {
    const float* at = &out[2 * w * window];
    if (test::ToneAmplitude(at, window, 2, kDeviceRate, music) > 0.3 &&
        test::ToneAmplitude(at, window, 2, kDeviceRate, voice) > 0.3) {
      if (first == 0) first = w;
      last = w;
    }
  }
  ASSERT_GT(last - first, size_t(150)) << "the two sounds were not heard together for 1.5 s";
  // Away from where the limiter takes hold and lets go.
  const size_t from = (first + 30) * window, to = (last - 30) * window;
  const test::ToneLevels m = test::MeasureTone(&out[2 * from], to - from, 2, kDeviceRate, music, 0.9, {voice});
  const test::ToneLevels v = test::MeasureTone(&out[2 * from], to - from, 2, kDeviceRate, voice, 0.9, {music});
  EXPECT_NEAR(m.gainDb, v.gainDb, 0.05);
  EXPECT_NEAR(m.gainDb, 20.0 * std::log10(1.0 / 1.8), 0.5);  // the sum peaks at 1.8
  EXPECT_LT(m.spurDbc, -80.0) << "at " << m.spurHz << " Hz";
  EXPECT_LT(v.spurDbc, -80.0) << "at " << v.spurHz << " Hz";
}

TEST_F(AudioKitTest, LoopsRepeatFromTheLoopStartTheGivenNumberOfTimes) {
  // Two bursts A and B, each followed by silence, at the device's own rate.
  const int rate = kDeviceRate;
  const uint32_t part = 1920;  // 40 ms
  std::vector<int16_t> samples(4 * part);
  AddTone(samples, rate, 0, part, 0.3);
  AddTone(samples, rate, 2 * part, 3 * part, 0.3);
  test::WriteFile(dir_ / "ab.wav", test::MonoWav(rate, samples));

  struct Case {
    int32_t loops;
    uint32_t loopStart, start;
    size_t bursts;
  };
  const Case cases[] = {
      {0, 0, 0, 2},         // A B
      {2, 0, 0, 6},         // (A B) three times
      {1, 2 * part, 0, 3},  // A B, then from B once more
      {0, 0, 2 * part, 1},  // from B only
  };
  StartDiskOutput();
  for (const Case& c : cases) {
    CAyame* sound = kit_.CreateInstanceFromFile((dir_ / "ab.wav").c_str(), 0, 0, 1);
    ASSERT_NE(sound, nullptr) << kit_.GetLastError();
    PlayToEnd(sound, c.loops, c.loopStart, c.start, 12000);
  }
  const std::vector<float> out = StopDiskOutput();
  // Sounds are apart by 12000 silent frames or more; bursts within one by 1920.
  const std::vector<Span> sounds = FindSpans(out, 0, out.size() / 2, 8000);
  ASSERT_EQ(sounds.size(), std::size(cases));
  for (size_t i = 0; i < sounds.size(); ++i) {
    SCOPED_TRACE(i);
    const std::vector<Span> bursts = FindSpans(out, sounds[i].begin, sounds[i].end, 256);
    EXPECT_EQ(bursts.size(), cases[i].bursts);
    for (const Span& b : bursts) EXPECT_NEAR(double(b.end - b.begin), part, 40);
  }
}

TEST_F(AudioKitTest, EndlessLoopPlaysUntilStoppedAndReferencesAreCounted) {
  std::vector<int16_t> samples(4800);
  AddTone(samples, kDeviceRate, 0, samples.size(), 0.3);
  test::WriteFile(dir_ / "t.wav", test::MonoWav(kDeviceRate, samples));
  StartDiskOutput();
  CAyame* sound = kit_.CreateInstanceFromFile((dir_ / "t.wav").c_str(), 0, 0, 1);
  ASSERT_NE(sound, nullptr);
  EXPECT_EQ(sound->GetLength(), 4800u);
  sound->Play(-1, 0, 0);
  // Three times the sound's length and it still plays.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(sound->IsPlayingOrPending());
  sound->Stop();
  EXPECT_TRUE(WaitUntil([&] { return !sound->IsPlayingOrPending(); }));
  EXPECT_EQ(sound->AddRef(), 2u);
  EXPECT_EQ(sound->Release(), 1u);
  // Still held: it plays again.
  sound->Play(0, 0, 0);
  EXPECT_TRUE(WaitUntil([&] { return !sound->IsPlayingOrPending(); }));
  EXPECT_EQ(sound->Release(), 0u);
  StopDiskOutput();
}

TEST_F(AudioKitTest, UnreadableSoundsAndRangesOutsideTheFileAreRefused) {
  std::vector<int16_t> samples(480);
  const std::string wav = test::MonoWav(kDeviceRate, samples);
  test::WriteFile(dir_ / "ok.wav", wav);
  test::WriteFile(dir_ / "junk.wav", std::string(4000, '\x55'));
  test::WriteFile(dir_ / "cut.wav", wav.substr(0, 30));
  std::string badChunk = wav;
  badChunk[16] = '\xFF';  // the fmt chunk claims more bytes than the file has
  badChunk[17] = '\xFF';
  test::WriteFile(dir_ / "bad.wav", badChunk);
  struct Case {
    std::string file;
    uint32_t offset, size;
  };
  const Case cases[] = {
      {"missing.wav", 0, 0},
      {"ok.wav", uint32_t(wav.size()) + 1, 0},  // offset past the end
      {"ok.wav", 0, uint32_t(wav.size()) + 1},  // size past the end
      {"ok.wav", 100, 0xFFFFFFF0u},             // offset + size wraps
      {"junk.wav", 0, 0},
      {"cut.wav", 0, 0},
      {"bad.wav", 0, 0},
      {"", 0, 0},  // the folder itself
  };
  StartDiskOutput();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " " + std::to_string(c.offset) + " " + std::to_string(c.size));
    EXPECT_EQ(kit_.CreateInstanceFromFile((dir_ / c.file).c_str(), c.offset, c.size, 1), nullptr);
    EXPECT_STRNE(kit_.GetLastError(), "");
  }
  EXPECT_EQ(kit_.CreateInstanceFromUrl("http://example.invalid/a.ogg", 1), nullptr);
  CAyame* viaUrl = kit_.CreateInstanceFromUrl(("file://" + (dir_ / "ok.wav")).c_str(), 1);
  ASSERT_NE(viaUrl, nullptr);
  viaUrl->Release();
  StopDiskOutput();
}

// WAV headers are walked here before the sound library sees the file; what
// does not hold together is refused with the reason.
TEST_F(AudioKitTest, WaveHeadersAreCheckedBeforeTheSoundLibraryReadsThem) {
  const std::string pcm(960, '\0');
  std::string list = "LIST";
  PutLe32(list, 5);
  list += "INFOx";
  list += '\0';  // pad byte of the odd-sized chunk
  std::string huge = "LIST";
  PutLe32(huge, 0x61746164);  // a size past the end (the bytes of "data")
  struct Case {
    std::string bytes;
    bool plays;
  };
  const std::string ok = MakeWaveFile(1, 1, 48000, 2, 16, "", pcm);
  std::string dataFirst = ok;
  dataFirst.replace(12, 4, "junk");  // the format chunk is not one any more
  const Case cases[] = {
      {ok, true},
      {MakeWaveFile(1, 1, 48000, 2, 16, list, pcm), true},      // an odd chunk and its pad byte
      {ok.substr(0, ok.size() - 100), true},                     // cut short: plays what it has
      {MakeWaveFile(1, 0, 48000, 2, 16, "", pcm), false},        // no channels
      {MakeWaveFile(1, 213, 8000, 16, 0, "", pcm), false},       // 213 channels, 0 bits
      {MakeWaveFile(1, 1, 0, 2, 16, "", pcm), false},            // rate 0
      {MakeWaveFile(1, 1, 48000, 0, 16, "", pcm), false},        // block size 0
      {MakeWaveFile(1, 2, 48000, 2, 16, "", pcm), false},        // a block smaller than a frame
      {MakeWaveFile(3, 1, 48000, 4, 24, "", pcm), false},        // float of 24 bits
      {MakeWaveFile(1, 1, 48000, 2, 16, huge, pcm), false},      // a chunk past the end
      {dataFirst, false},                                        // data before any format
      {ok.substr(0, 44), true},                                  // no sound data: an empty sound
  };
  StartDiskOutput();
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const std::string file = dir_ / ("w" + std::to_string(i) + ".wav");
    test::WriteFile(file, cases[i].bytes);
    CAyame* sound = kit_.CreateInstanceFromFile(file.c_str(), 0, 0, 1);
    EXPECT_EQ(sound != nullptr, cases[i].plays) << kit_.GetLastError();
    if (sound == nullptr) {
      EXPECT_NE(std::string(kit_.GetLastError()).find("WAV"), std::string::npos) << kit_.GetLastError();
      continue;
    }
    sound->Play(0, 0, 0);
    EXPECT_TRUE(WaitUntil([&] { return !sound->IsPlayingOrPending(); }));
    sound->Release();
  }
  StopDiskOutput();
}

// Files found by fuzzing: the sound library once never returned from
// opening the WAV files, and leaked on every refusal of the Ogg file (the
// sanitizer build reports a leak at exit).
TEST_F(AudioKitTest, DamagedFilesAreRefusedOrPlayedWithoutHangingOrLeaking) {
  StartDiskOutput();
  for (const char* name : {"hang-1.wav", "hang-2.wav", "hang-3.wav", "leak-1.ogg"}) {
    SCOPED_TRACE(name);
    const std::string file = std::string(ZAVO_SOURCE_DIR) + "/tests/data/sound/" + name;
    for (int i = 0; i < 20; ++i) {
      CAyame* sound = kit_.CreateInstanceFromFile(file.c_str(), 0, 0, 1);
      if (sound == nullptr) {
        EXPECT_STRNE(kit_.GetLastError(), "");
        continue;
      }
      sound->DecodeToMemory();
      sound->Play(0, 0, 0);
      EXPECT_TRUE(WaitUntil([&] { return !sound->IsPlayingOrPending() && sound->IsIdle(); }));
      sound->Release();
    }
  }
  StopDiskOutput();
}

TEST_F(AudioKitTest, FloatSamplesThatAreNotNumbersAreSilence) {
  std::string data;
  const float nan = std::nanf("");
  for (int i = 0; i < 4800; ++i) data.append(reinterpret_cast<const char*>(&nan), sizeof nan);
  test::WriteFile(dir_ / "nan.wav", MakeWaveFile(3, 1, kDeviceRate, 4, 32, "", data));
  StartDiskOutput();
  CAyame* sound = kit_.CreateInstanceFromFile((dir_ / "nan.wav").c_str(), 0, 0, 1);
  ASSERT_NE(sound, nullptr) << kit_.GetLastError();
  PlayToEnd(sound, 0, 0, 0, 1024);
  const std::vector<float> out = StopDiskOutput();
  ASSERT_FALSE(out.empty());
  float peak = 0.0f;
  for (float v : out) peak = std::max(peak, std::fabs(v));
  EXPECT_EQ(peak, 0.0f);
}

// Several threads create, play and release sounds at once: each create reaps
// the instances other threads let go, while their workers are still ending.
TEST_F(AudioKitTest, CreateAndReleaseFromSeveralThreads) {
  std::vector<int16_t> samples(96);
  AddTone(samples, kDeviceRate, 0, samples.size(), 0.3);
  const std::string wav = test::MonoWav(kDeviceRate, samples);
  test::WriteFile(dir_ / "t.wav", wav);
  StartDiskOutput();
  constexpr int kThreads = 6, kRounds = 150;
  std::atomic<int> created{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        CAyame* sound = (i + t) % 2 == 0
                            ? kit_.CreateInstanceFromMemory(wav.data(), uint32_t(wav.size()), 1)
                            : kit_.CreateInstanceFromFile((dir_ / "t.wav").c_str(), 0, 0, 1);
        if (sound == nullptr) continue;
        created.fetch_add(1);
        switch (i % 3) {
          case 0:
            break;  // released untouched
          case 1:
            sound->SetVolume(50.0f);
            sound->Play(0, 0, 0);
            break;  // released while it plays
          case 2:
            sound->Play(1, 0, 0);
            sound->AddRef();
            sound->Stop();
            sound->Release();
            break;
        }
        sound->Release();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(created.load(), kThreads * kRounds);
  StopDiskOutput();
}

TEST_F(AudioKitTest, NoDeviceMeansInitialisationFailsAndNoSoundIsMade) {
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  EXPECT_FALSE(kit_.Initialize(nullptr, nullptr, nullptr));
  EXPECT_STRNE(kit_.GetLastError(), "");
  test::WriteFile(dir_ / "ok.wav", test::MonoWav(kDeviceRate, std::vector<int16_t>(480)));
  EXPECT_EQ(kit_.CreateInstanceFromFile((dir_ / "ok.wav").c_str(), 0, 0, 1), nullptr);
}

// Without a device the kit can still run on its clock: sounds play their
// length, loops included, at the speed asked, and endless loops go on until stopped.
TEST_F(AudioKitTest, WithoutADeviceSoundsPlayOnTheClock) {
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  ASSERT_FALSE(kit_.Initialize(nullptr, nullptr, nullptr));
  ASSERT_NE(kit_.InitializeSilent, nullptr);
  ASSERT_TRUE(kit_.InitializeSilent());
  AyameDeviceCaps caps{};
  EXPECT_FALSE(kit_.GetDirectSoundCaps(&caps));  // there is no device to describe
  test::WriteFile(dir_ / "short.wav", test::MonoWav(24000, std::vector<int16_t>(2400)));  // 0.1 s
  CAyame* once = kit_.CreateInstanceFromFile((dir_ / "short.wav").c_str(), 0, 0, 1);
  CAyame* endless = kit_.CreateInstanceFromFile((dir_ / "short.wav").c_str(), 0, 0, 1);
  ASSERT_NE(once, nullptr);
  ASSERT_NE(endless, nullptr);
  endless->Play(-1, 0, 0);
  const auto start = std::chrono::steady_clock::now();
  once->SetFrequencyRatio(2.0f);  // twice as fast: three turns take 0.15 s
  once->Play(2, 0, 0);
  EXPECT_TRUE(once->IsPlayingOrPending());
  EXPECT_TRUE(WaitUntil([&] { return !once->IsPlayingOrPending(); }));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
  EXPECT_TRUE(endless->IsPlayingOrPending());
  endless->Stop();
  EXPECT_TRUE(WaitUntil([&] { return !endless->IsPlayingOrPending(); }));
  EXPECT_EQ(once->Release(), 0u);
  EXPECT_EQ(endless->Release(), 0u);
  kit_.Uninitialize();
}

// Formats other than PCM WAV, made by the system's converters when present.
TEST_F(AudioKitTest, CompressedFormatsPlayAtTheirLevel) {
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg not installed";
  const int rate = 44100;
  std::vector<int16_t> tone(rate / 4);
  AddTone(tone, rate, 0, tone.size(), 0.5);
  test::WriteFile(dir_ / "src.wav", test::MonoWav(rate, tone));
  struct Case {
    const char* name;
    const char* codec;
  };
  const Case cases[] = {
      {"ima.wav", "-c:a adpcm_ima_wav"},
      {"ms.wav", "-c:a adpcm_ms"},
      {"t.ogg", "-c:a libvorbis"},
      {"t.mp3", "-c:a libmp3lame"},
      {"mpeg.wav", "-c:a libmp3lame"},  // MPEG layer III inside a WAV file (format tag 0x55)
      {"mp2.wav", "-c:a mp2"},          // MPEG layer II inside a WAV file (0x50)
  };
  for (const Case& c : cases) {
    const std::string cmd = "ffmpeg -loglevel error -y -i " + (dir_ / "src.wav") + " " + c.codec +
                            " " + (dir_ / c.name);
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  StartDiskOutput();
  for (const Case& c : cases) {
    CAyame* sound = kit_.CreateInstanceFromFile((dir_ / c.name).c_str(), 0, 0, 1);
    ASSERT_NE(sound, nullptr) << c.name << ": " << kit_.GetLastError();
    // Decoded in full first, so no decoding pause can split the sound.
    sound->DecodeToMemory();
    EXPECT_TRUE(WaitUntil([&] { return sound->IsIdle(); }));
    EXPECT_FALSE(sound->IsLoadFailed());
    PlayToEnd(sound, 0, 0, 0, 2048);
  }
  const std::vector<float> out = StopDiskOutput();
  const std::vector<Span> spans = FindSpans(out, 0, out.size() / 2, 1024);
  ASSERT_EQ(spans.size(), std::size(cases));
  for (size_t i = 0; i < spans.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_NEAR(RmsDb(out, spans[i], 0.5 / std::sqrt(2.0)), 0.0, 1.0);
  }
}

TEST(AudioKitBinding, WritesItsOwnFileInAPrivateFolderAndRemovesItAtUnbind) {
  AudioKit kit;
  std::string error;
  ASSERT_TRUE(BindAudioKit(kit, &error)) << error;
  // Each entry is bound to its own export: each answers as only it would.
  EXPECT_EQ(kit.GetVersion(), 0x01000000u);
  EXPECT_FALSE(kit.DirectSoundEnumerate(nullptr, nullptr));
  AyameDeviceCaps caps{};
  EXPECT_FALSE(kit.GetDirectSoundCaps(&caps));  // not initialised yet
  EXPECT_EQ(kit.CreateInstanceFromMemory("x", 1, 1), nullptr);
  EXPECT_STREQ(kit.GetLastError(), "the kit is not initialised");
  EXPECT_EQ(kit.CreateInstanceFromUrl("http://example.invalid/a.ogg", 1), nullptr);
  EXPECT_STREQ(kit.GetLastError(), "only local files can be played");
  EXPECT_EQ(kit.CreateInstanceFromFile("/nonexistent", 0, 0, 1), nullptr);
  EXPECT_STREQ(kit.GetLastError(), "the kit is not initialised");
  kit.Uninitialize();  // harmless before Initialize
  EXPECT_EQ(kit.folder.rfind(fs::RuntimeFolder() + "/", 0), 0u);
  struct stat st{};
  ASSERT_EQ(::stat(kit.folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(test::ReadFile(kit.file),
            std::string(reinterpret_cast<const char*>(AudioKitImage()), AudioKitImageSize()));

  AudioKit again = kit;
  EXPECT_FALSE(BindAudioKit(again, &error));  // already bound

  const std::string file = kit.file, folder = kit.folder;
  UnbindAudioKit(kit);
  EXPECT_FALSE(kit.IsBound());
  EXPECT_NE(::access(file.c_str(), F_OK), 0);
  EXPECT_NE(::access(folder.c_str(), F_OK), 0);
}

TEST(AudioKitBinding, FoldersLeftByKilledRunsAreRemovedAtBind) {
  // A process that has ended: its pid names no live process (until reused).
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const std::string base = fs::RuntimeFolder();
  const std::string dead = base + "/kit-" + std::to_string(child) + "-aB3xYz";
  const std::string live = base + "/kit-" + std::to_string(::getppid()) + "-aB3xYz";
  const std::string other = base + "/kit-" + std::to_string(child) + "-notours";  // not a kit name
  for (const std::string& folder : {dead, live, other}) {
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0) << folder;
    test::WriteFile(folder + "/Ayame.dll", "x");
  }
  AudioKit kit;
  std::string error;
  ASSERT_TRUE(BindAudioKit(kit, &error)) << error;
  EXPECT_NE(kit.folder.find("/kit-" + std::to_string(::getpid()) + "-"), std::string::npos);
  EXPECT_NE(::access(dead.c_str(), F_OK), 0);
  EXPECT_EQ(::access((live + "/Ayame.dll").c_str(), F_OK), 0);
  EXPECT_EQ(::access((other + "/Ayame.dll").c_str(), F_OK), 0);
  UnbindAudioKit(kit);
  for (const std::string& folder : {live, other}) {
    ::unlink((folder + "/Ayame.dll").c_str());
    ::rmdir(folder.c_str());
  }
}

TEST(AudioKitBinding, AMissingExportBindsNothing) {
  SetAudioKitExtraExportForTest("Ayame_NotThere");
  AudioKit kit;
  std::string error;
  EXPECT_FALSE(BindAudioKit(kit, &error));
  SetAudioKitExtraExportForTest(nullptr);
  EXPECT_NE(error.find("Ayame_NotThere"), std::string::npos) << error;
  EXPECT_FALSE(kit.IsBound());
  EXPECT_EQ(kit.Initialize, nullptr);
  EXPECT_EQ(kit.CreateInstanceFromFile, nullptr);
  EXPECT_TRUE(kit.file.empty());
}

}  // namespace
}  // namespace zavo
