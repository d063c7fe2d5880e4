// The audio kit's resampling, measured with a stepped sine sweep: tones at
// 44.1, 96 and 22.05 kHz are played through the kit into SDL's disk driver
// (48 kHz), and each tone's level (pass band) and the strongest other
// component (images and aliases: stop band) are read from its spectrum.
// With sox installed, the same tones resampled by sox's rate effect are
// measured beside them. Runs in real time: about half a minute.
// Usage: resample_quality [--no-sox]
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_kit_binding.h"
#include "tests/support/tone_analysis.h"
#include "tests/support/wav.h"

namespace {

using namespace zavo;

constexpr int kDeviceRate = 48000;
constexpr double kAmplitude = 0.5;  // -6 dB of full scale

struct Sweep {
  int rate;
  std::vector<double> tones;
};

std::vector<float> ReadFloats(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<float> out(bytes.size() / sizeof(float));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
  return out;
}

int64_t FileSize(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : 0;
}

// Each tone 0.9 s, after 0.3 s of exact silence (so the tones can be told
// apart in the output).
std::vector<int16_t> SweepSamples(const Sweep& s) {
  std::vector<int16_t> all;
  const size_t gap = size_t(s.rate) * 3 / 10, tone = size_t(s.rate) * 9 / 10;
  for (double hz : s.tones) {
    all.insert(all.end(), gap, 0);
    const std::vector<int16_t> t = test::DitheredTone(hz, s.rate, tone, kAmplitude, uint32_t(hz));
    all.insert(all.end(), t.begin(), t.end());
  }
  all.insert(all.end(), gap, 0);
  return all;
}

// Plays the file through the kit and returns the device's stereo output.
bool PlayThroughKit(const std::string& wav, const std::string& out, std::vector<float>* stereo) {
  ::setenv("SDL_AUDIODRIVER", "disk", 1);
  ::setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
  AudioKit kit;
  std::string error;
  if (!BindAudioKit(kit, &error) || !kit.Initialize(nullptr, nullptr, nullptr)) {
    std::fprintf(stderr, "the kit cannot play: %s\n", kit.IsBound() ? kit.GetLastError() : error.c_str());
    UnbindAudioKit(kit);
    return false;
  }
  CAyame* sound = kit.CreateInstanceFromFile(wav.c_str(), 0, 0, 1);
  if (sound == nullptr) {
    std::fprintf(stderr, "the kit refused the sweep: %s\n", kit.GetLastError());
    UnbindAudioKit(kit);
    return false;
  }
  sound->DecodeToMemory();
  sound->CacheInMemory();
  sound->Play(0, 0, 0);
  while (sound->IsPlayingOrPending()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  sound->Release();
  // Let the filter's tail and the driver's buffer reach the file.
  const int64_t target = FileSize(out) + int64_t(kDeviceRate) / 2 * 2 * int64_t(sizeof(float));
  while (FileSize(out) < target) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  UnbindAudioKit(kit);
  *stereo = ReadFloats(out);
  return true;
}

bool ResampleWithSox(const std::string& wav, const std::string& out, std::vector<float>* mono) {
  const std::string command = "sox -D '" + wav + "' -t f32 -r 48000 '" + out + "' rate -h 2>/dev/null";
  if (std::system(command.c_str()) != 0) return false;
  *mono = ReadFloats(out);
  return true;
}

void Report(const char* who, const Sweep& s, const std::vector<float>& x, size_t stride) {
  const auto spans = test::FindSpans(x, stride, 0, x.size() / stride, size_t(kDeviceRate) / 10);
  if (spans.size() != s.tones.size()) {
    std::printf("  %s: %zu sounding runs found for %zu tones\n", who, spans.size(), s.tones.size());
    return;
  }
  // The pass band: to 20 kHz, or to 90 % of a lower source's Nyquist frequency.
  const double top = std::min(20000.0, 0.45 * s.rate);
  double lo = 1e9, hi = -1e9, worst = -400;
  for (size_t i = 0; i < spans.size(); ++i) {
    const double hz = s.tones[i];
    // The middle of the run, away from the filter's start and end.
    const size_t len = spans[i].end - spans[i].begin;
    const size_t from = spans[i].begin + len / 8, count = len - len / 4;
    const test::ToneLevels t = test::MeasureTone(&x[from * stride], count, stride, kDeviceRate, hz, kAmplitude);
    if (hz < kDeviceRate / 2.0 && hz < s.rate / 2.0) {
      std::printf("  %-6s %8.0f Hz  level %+8.4f dB   strongest other %7.1f dBc at %7.0f Hz\n", who, hz,
                  t.gainDb, t.spurDbc, t.spurHz);
      if (hz <= top) {
        lo = std::min(lo, t.gainDb);
        hi = std::max(hi, t.gainDb);
        worst = std::max(worst, t.spurDbc);
      }
    } else {
      std::printf("  %-6s %8.0f Hz  (above 24 kHz) strongest output %7.1f dB of the tone\n", who, hz,
                  t.strongestDb);
      worst = std::max(worst, t.strongestDb);
    }
  }
  std::printf("  %-6s to %.0f Hz: flat within %.4f dB (%+.4f .. %+.4f); rejection %.1f dB\n", who, top, hi - lo,
              lo, hi, -worst);
}

}  // namespace

int main(int argc, char** argv) {
  const bool sox = !(argc > 1 && std::strcmp(argv[1], "--no-sox") == 0) &&
                   std::system("command -v sox >/dev/null 2>&1") == 0;
  const std::string dir = (std::filesystem::temp_directory_path() /
                           ("zavo_resample_" + std::to_string(getpid()))).string();
  std::filesystem::create_directories(dir);
  const Sweep sweeps[] = {
      {44100, {100, 1000, 5000, 10000, 15000, 18000, 19000, 20000, 21000, 21500}},
      {96000, {1000, 10000, 20000, 26000, 30000, 40000}},
      {22050, {1000, 5000, 9000, 10000}},
  };
  int status = 0;
  for (const Sweep& s : sweeps) {
    std::printf("%d Hz -> %d Hz, tones at %.0f dB of full scale\n", s.rate, kDeviceRate,
                20 * std::log10(kAmplitude));
    const std::string wav = dir + "/sweep.wav";
    {
      std::ofstream f(wav, std::ios::binary);
      f << test::MonoWav(s.rate, SweepSamples(s));
    }
    std::vector<float> out;
    if (PlayThroughKit(wav, dir + "/kit.raw", &out)) {
      Report("kit", s, out, 2);
    } else {
      status = 1;
    }
    if (sox && ResampleWithSox(wav, dir + "/sox.f32", &out)) Report("sox", s, out, 1);
    std::filesystem::remove(dir + "/kit.raw");
  }
  std::filesystem::remove_all(dir);
  return status;
}
