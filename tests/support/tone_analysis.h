// Test and measuring helper: sine tones and the spectrum of what a
// resampler made of them. A tone's level comes from the energy of its main
// lobe in a Kaiser-windowed transform (so it does not depend on where the
// tone falls between bins); everything else in the spectrum counts as a
// spurious component (images, aliases, distortion), measured against the
// tone's peak. With 32768 points the 16-bit dither's floor lies near -110 dB.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zavo::test {

// A sine of the given frequency and amplitude (full scale 1.0) as 16-bit
// samples with triangular dither, so that rounding leaves noise, not tones.
inline std::vector<int16_t> DitheredTone(double hz, int rate, size_t frames, double amplitude,
                                         uint32_t seed = 1) {
  std::vector<int16_t> out(frames);
  uint32_t state = seed * 2654435761u + 1;
  auto uniform = [&state] {
    state = state * 1664525u + 1013904223u;
    return double(state >> 8) / double(1u << 24);
  };
  const double pi = 3.14159265358979323846;
  for (size_t i = 0; i < frames; ++i) {
    const double v = 32767.0 * amplitude * std::sin(2.0 * pi * hz * double(i) / rate) + uniform() - uniform();
    out[i] = int16_t(std::clamp(std::lround(v), -32768L, 32767L));
  }
  return out;
}

// A run of sounding frames [begin, end).
struct Span {
  size_t begin, end;
};

// The runs of sound among frames [begin, end) of interleaved samples
// (channels per frame), apart by at least minGap frames of exact silence.
inline std::vector<Span> FindSpans(const std::vector<float>& samples, size_t channels, size_t begin, size_t end,
                                   size_t minGap) {
  std::vector<Span> spans;
  size_t zeros = minGap;
  for (size_t f = begin; f < end; ++f) {
    bool sound = false;
    for (size_t c = 0; c < channels; ++c) sound = sound || samples[channels * f + c] != 0.0f;
    if (sound) {
      if (zeros >= minGap) spans.push_back({f, f + 1});
      spans.back().end = f + 1;
      zeros = 0;
    } else {
      ++zeros;
    }
  }
  return spans;
}

struct ToneLevels {
  double gainDb = 0;       // the tone's level against the amplitude it was made with
  double spurDbc = -400;   // the strongest other component against the tone's peak
  double spurHz = 0;
  double strongestDb = 0;  // the strongest component at all, against a tone of that amplitude
};

namespace tone_detail {

inline void Fft(std::vector<std::complex<double>>& a) {
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  const double pi = 3.14159265358979323846;
  for (size_t len = 2; len <= n; len <<= 1) {
    const std::complex<double> w = std::polar(1.0, -2.0 * pi / double(len));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> wk = 1.0;
      for (size_t k = 0; k < len / 2; ++k, wk *= w) {
        const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * wk;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
      }
    }
  }
}

inline double BesselI0(double x) {
  double sum = 1.0, term = 1.0;
  for (int k = 1; k < 60; ++k) {
    term *= (x / (2.0 * k)) * (x / (2.0 * k));
    sum += term;
  }
  return sum;
}

}  // namespace tone_detail

// Measures the tone of frequency hz in count samples (stride apart, e.g. 2
// for the left channel of stereo frames) at the given rate; the middle
// 32768 samples are used (fewer when fewer are given, a power of two).
// amplitude: the tone's amplitude before resampling. others: tones that are
// meant to be there too, not counted as spurious.
inline ToneLevels MeasureTone(const float* samples, size_t count, size_t stride, int rate, double hz,
                              double amplitude, const std::vector<double>& others = {}) {
  size_t n = 32768;
  while (n > count) n >>= 1;
  const size_t start = (count - n) / 2;
  const double beta = 20.0;  // side lobes below -150 dB
  std::vector<std::complex<double>> x(n);
  double sumW = 0.0, sumW2 = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double r = 2.0 * double(i) / double(n - 1) - 1.0;
    const double w = tone_detail::BesselI0(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / tone_detail::BesselI0(beta);
    sumW += w;
    sumW2 += w * w;
    x[i] = double(samples[(start + i) * stride]) * w;
  }
  tone_detail::Fft(x);
  const size_t half = n / 2;
  std::vector<double> power(half);
  for (size_t k = 0; k < half; ++k) power[k] = std::norm(x[k]);
  const long lobe = 12;  // bins on each side of a tone's peak (its main lobe is about 6.5)
  ToneLevels out;
  const double peakFor = (amplitude / 2.0) * sumW;  // a full tone's peak magnitude
  const size_t strongest = size_t(std::max_element(power.begin() + lobe, power.end()) - power.begin());
  out.strongestDb = 10.0 * std::log10(power[strongest] / (peakFor * peakFor) + 1e-300);
  const double binHz = double(rate) / double(n);
  const long centre = std::lround(hz / binHz);
  if (centre + lobe >= long(half)) return out;  // no tone within the band
  long peak = centre;
  for (long k = std::max(lobe, centre - 3); k <= centre + 3; ++k) {
    if (power[size_t(k)] > power[size_t(peak)]) peak = k;
  }
  double lobePower = 0.0;
  for (long k = peak - lobe; k <= peak + lobe; ++k) lobePower += power[size_t(k)];
  out.gainDb = 20.0 * std::log10(2.0 * std::sqrt(lobePower / (double(n) * sumW2)) / amplitude);
  auto another = [&](long k) {
    for (double f : others) {
      if (std::abs(k - std::lround(f / binHz)) <= lobe + 3) return true;
    }
    return false;
  };
  for (long k = lobe; k < long(half); ++k) {
    if (std::abs(k - peak) <= lobe || another(k)) continue;
    const double dbc = 10.0 * std::log10(power[size_t(k)] / power[size_t(peak)] + 1e-300);
    if (dbc > out.spurDbc) {
      out.spurDbc = dbc;
      out.spurHz = double(k) * binHz;
    }
  }
  return out;
}

// The amplitude of frequency hz over count samples (stride apart) at the
// given rate: one bin of a plain transform, exact when the samples span
// whole cycles of it.
inline double ToneAmplitude(const float* samples, size_t count, size_t stride, int rate, double hz) {
  const double pi = 3.14159265358979323846;
  double re = 0.0, im = 0.0;
  for (size_t i = 0; i < count; ++i) {
    const double v = samples[i * stride];
    const double phase = 2.0 * pi * hz * double(i) / rate;
    re += v * std::cos(phase);
    im += v * std::sin(phase);
  }
  return 2.0 * std::sqrt(re * re + im * im) / double(count);
}

}  // namespace zavo::test
