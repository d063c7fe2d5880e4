// The AVX2 row kernels. The blend works on 16-bit lanes: d * 256 + (s - d) * a
// lies in 0..65280, so the wrapped 16-bit arithmetic gives it exactly and
// the result byte is its high byte. Bytes are widened with in-lane unpacks
// (or shuffles) and narrowed with the in-lane pack, which restores their
// order without crossing the 128-bit lanes.
#include "display/blit_kernels.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

#include "display/avx2_inline.h"

namespace zavo::kernels {

namespace {

std::atomic<bool> g_Avx2Allowed{true};

// The scalar blend of bytes [from, to) with the alphas of their pixels.
inline void BlendBytes(uint8_t* d, const uint8_t* s, unsigned a, int from, int to) {
  for (int k = from; k < to; ++k) d[k] = static_cast<uint8_t>((d[k] * (256 - a) + s[k] * a) >> 8);
}

// Value then Light on one byte of channel ch (pixel byte order).
[[maybe_unused]] inline uint8_t ColourByte(unsigned c, int ch, const ColourRowConsts& k) {
  const int v = std::clamp(int(c) + k.ByteValue[ch], 0, 255);
  const int l = k.ByteLight[ch];
  const int span = l < 0 ? v : 255 - v;
  return static_cast<uint8_t>(v + ((span * l) >> 8));
}

}  // namespace

void MakeColourRowConsts(ColourRowConsts& k, const int16_t value[3], const int16_t light[3]) {
  // Pixel bytes are blue, green, red; the triples come red, green, blue.
  k.Narrow = true;
  for (int ch = 0; ch < 3; ++ch) {
    k.ByteValue[ch] = value[2 - ch];
    k.ByteLight[ch] = light[2 - ch];
    if (light[ch] < -16383 || light[ch] > 16383) k.Narrow = false;
  }
  for (int block = 0; block < 3; ++block) {
    for (int half = 0; half < 2; ++half) {
      for (int i = 0; i < 16; ++i) {
        // unpacklo takes bytes 0..7 of each 128-bit lane, unpackhi 8..15.
        const int byte = 32 * block + (i < 8 ? 0 : 16) + 8 * half + (i & 7);
        const int ch = byte % 3;
        k.Value[block][half][i] = k.ByteValue[ch];
        k.Light[block][half][i] = k.ByteLight[ch];
        k.Light2[block][half][i] = static_cast<int16_t>(2 * k.ByteLight[ch]);
        k.Span[block][half][i] = k.ByteLight[ch] < 0 ? 0 : 255;
      }
    }
  }
}

uint16_t ExactMagic16(int b) {
  if (b < 2 || b > 127) return 0;
  const int m = (65536 + b - 1) / b;
  return 255 * b * (m * b - 65536) < 65536 ? static_cast<uint16_t>(m) : 0;
}

#if ZAVO_AVX2

bool HaveAvx2() {
  static const bool have = __builtin_cpu_supports("avx2");
  return have && g_Avx2Allowed.load(std::memory_order_relaxed);
}

namespace {

// Shuffle masks that put the alpha of each byte's pixel into the 16-bit
// lanes of the low (unpacklo order) and high (unpackhi order) halves of
// 32 colour bytes. Block k of a 96-byte step covers bytes 32k..32k+31; the
// source vector holds alphas 0..15 or 16..31 per lane (see BlendRowVarAvx2).
struct AlphaMasks {
  alignas(32) uint8_t lo[3][32];
  alignas(32) uint8_t hi[3][32];
};

constexpr AlphaMasks MakeAlphaMasks() {
  AlphaMasks m{};
  for (int k = 0; k < 3; ++k) {
    for (int lane = 0; lane < 2; ++lane) {
      const int base = 32 * k + 16 * lane;  // first colour byte of the lane
      // The pixel of the lane's first byte decides which 16 alphas its
      // source lane holds: 0..15 below pixel 16, else 16..31.
      const int first = base / 3 < 16 && (base + 15) / 3 < 16 ? 0 : 16;
      for (int j = 0; j < 8; ++j) {
        m.lo[k][16 * lane + 2 * j] = static_cast<uint8_t>((base + j) / 3 - first);
        m.lo[k][16 * lane + 2 * j + 1] = 0x80;
        m.hi[k][16 * lane + 2 * j] = static_cast<uint8_t>((base + 8 + j) / 3 - first);
        m.hi[k][16 * lane + 2 * j + 1] = 0x80;
      }
    }
  }
  return m;
}

constexpr AlphaMasks kAlphaMasks = MakeAlphaMasks();

// 32 colour bytes of d mixed toward s with the 16-bit weights al (bytes in
// unpacklo order) and ah (unpackhi order).
ZAVO_AVX2_FN __m256i Mix32(__m256i d, __m256i s, __m256i al, __m256i ah) {
  const __m256i z = _mm256_setzero_si256();
  const __m256i dl = _mm256_unpacklo_epi8(d, z), dh = _mm256_unpackhi_epi8(d, z);
  const __m256i sl = _mm256_unpacklo_epi8(s, z), sh = _mm256_unpackhi_epi8(s, z);
  const __m256i rl = _mm256_add_epi16(_mm256_unpacklo_epi8(z, d),
                                      _mm256_mullo_epi16(_mm256_sub_epi16(sl, dl), al));
  const __m256i rh = _mm256_add_epi16(_mm256_unpackhi_epi8(z, d),
                                      _mm256_mullo_epi16(_mm256_sub_epi16(sh, dh), ah));
  return _mm256_packus_epi16(_mm256_srli_epi16(rl, 8), _mm256_srli_epi16(rh, 8));
}

ZAVO_AVX2_FN __m256i Load32(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
ZAVO_AVX2_FN void Store32(uint8_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// 16-bit weights with 255 taken as 256 (a copy) when Full.
template <bool Full>
ZAVO_AVX2_FN __m256i Weights(__m256i w) {
  if constexpr (Full) w = _mm256_sub_epi16(w, _mm256_cmpeq_epi16(w, _mm256_set1_epi16(255)));
  return w;
}

// Blends the 32 pixels (96 bytes) at d and s with their 32 alphas A (0..254;
// with Full 0..255, 255 copying).
template <bool Full = false>
ZAVO_AVX2_FN void Blend32(uint8_t* d, const uint8_t* s, __m256i A) {
  if (_mm256_testz_si256(A, A)) return;
  const __m256i first = _mm256_broadcastb_epi8(_mm256_castsi256_si128(A));
  if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(A, first)) == -1) {
    // One alpha for the whole block (the inside of an opaque picture).
    if (Full && (_mm256_extract_epi8(A, 0) & 0xff) == 0xff) {
      for (int k = 0; k < 3; ++k) Store32(d + 32 * k, Load32(s + 32 * k));
      return;
    }
    const __m256i a = _mm256_unpacklo_epi8(first, _mm256_setzero_si256());
    for (int k = 0; k < 3; ++k) {
      Store32(d + 32 * k, Mix32(Load32(d + 32 * k), Load32(s + 32 * k), a, a));
    }
    return;
  }
  const __m256i alo = _mm256_permute2x128_si256(A, A, 0x00);  // alphas 0..15 in both lanes
  const __m256i ahi = _mm256_permute2x128_si256(A, A, 0x11);  // alphas 16..31 in both lanes
  const __m256i src[3] = {alo, A, ahi};
  for (int k = 0; k < 3; ++k) {
    const __m256i ml = _mm256_load_si256(reinterpret_cast<const __m256i*>(kAlphaMasks.lo[k]));
    const __m256i mh = _mm256_load_si256(reinterpret_cast<const __m256i*>(kAlphaMasks.hi[k]));
    Store32(d + 32 * k,
            Mix32(Load32(d + 32 * k), Load32(s + 32 * k), Weights<Full>(_mm256_shuffle_epi8(src[k], ml)),
                  Weights<Full>(_mm256_shuffle_epi8(src[k], mh))));
  }
}

// Value then Light on 16 bytes widened to 16-bit lanes (0..255), with the
// constants of one half of one block.
template <bool kNarrow>
ZAVO_AVX2_FN __m256i Colour16(__m256i c, const ColourRowConsts& k, int block, int half) {
  const __m256i v = _mm256_load_si256(reinterpret_cast<const __m256i*>(k.Value[block][half]));
  const __m256i x = _mm256_load_si256(reinterpret_cast<const __m256i*>(k.Span[block][half]));
  c = _mm256_min_epi16(_mm256_max_epi16(_mm256_adds_epi16(c, v), _mm256_setzero_si256()),
                       _mm256_set1_epi16(255));
  const __m256i span = _mm256_xor_si256(c, x);
  __m256i shifted;
  if constexpr (kNarrow) {
    const __m256i l2 =
        _mm256_load_si256(reinterpret_cast<const __m256i*>(k.Light2[block][half]));
    shifted = _mm256_mulhi_epi16(_mm256_slli_epi16(span, 7), l2);
  } else {
    // (span * light) >> 8 is bits 8..23 of the 32-bit product, which fits
    // 16 bits for any 16-bit light.
    const __m256i l = _mm256_load_si256(reinterpret_cast<const __m256i*>(k.Light[block][half]));
    const __m256i lo = _mm256_mullo_epi16(span, l), hi = _mm256_mulhi_epi16(span, l);
    shifted = _mm256_or_si256(_mm256_srli_epi16(lo, 8), _mm256_slli_epi16(hi, 8));
  }
  return _mm256_and_si256(_mm256_add_epi16(c, shifted), _mm256_set1_epi16(0xff));
}

// 32 bytes (block `block` of a 96-byte step) through the colour step.
template <bool kNarrow>
ZAVO_AVX2_FN __m256i Colour32(__m256i v, const ColourRowConsts& k, int block) {
  const __m256i z = _mm256_setzero_si256();
  return _mm256_packus_epi16(Colour16<kNarrow>(_mm256_unpacklo_epi8(v, z), k, block, 0),
                             Colour16<kNarrow>(_mm256_unpackhi_epi8(v, z), k, block, 1));
}

// Mix32 followed by the colour step, before the bytes are packed.
template <bool kNarrow>
ZAVO_AVX2_FN __m256i MixColour32(__m256i d, __m256i s, __m256i a, const ColourRowConsts& k,
                                 int block) {
  const __m256i z = _mm256_setzero_si256();
  const __m256i dl = _mm256_unpacklo_epi8(d, z), dh = _mm256_unpackhi_epi8(d, z);
  const __m256i sl = _mm256_unpacklo_epi8(s, z), sh = _mm256_unpackhi_epi8(s, z);
  const __m256i rl = _mm256_add_epi16(_mm256_unpacklo_epi8(z, d),
                                      _mm256_mullo_epi16(_mm256_sub_epi16(sl, dl), a));
  const __m256i rh = _mm256_add_epi16(_mm256_unpackhi_epi8(z, d),
                                      _mm256_mullo_epi16(_mm256_sub_epi16(sh, dh), a));
  return _mm256_packus_epi16(Colour16<kNarrow>(_mm256_srli_epi16(rl, 8), k, block, 0),
                             Colour16<kNarrow>(_mm256_srli_epi16(rh, 8), k, block, 1));
}

// The whole 96-byte steps of BlendColourRowAvx2; returns the bytes done.
template <bool kNarrow>
ZAVO_AVX2_FN int BlendColourSteps(uint8_t* d, const uint8_t* s, __m256i av, int bytes,
                                  const ColourRowConsts& k, bool sourceFirst) {
  int i = 0;
  for (; i + 96 <= bytes; i += 96) {
    for (int block = 0; block < 3; ++block) {
      uint8_t* dp = d + i + 32 * block;
      const __m256i sv = Load32(s + i + 32 * block);
      if (sourceFirst) {
        Store32(dp, Mix32(Load32(dp), Colour32<kNarrow>(sv, k, block), av, av));
      } else {
        Store32(dp, MixColour32<kNarrow>(Load32(dp), sv, av, k, block));
      }
    }
  }
  return i;
}

}  // namespace

__attribute__((target("avx2"))) void BlendColourRowAvx2(uint8_t* d, const uint8_t* s, unsigned a,
                                                        int n, const ColourRowConsts& k,
                                                        bool sourceFirst) {
  const int bytes = 3 * n;
  const __m256i av = _mm256_set1_epi16(static_cast<short>(a));
  int i = k.Narrow ? BlendColourSteps<true>(d, s, av, bytes, k, sourceFirst)
                   : BlendColourSteps<false>(d, s, av, bytes, k, sourceFirst);
  for (; i < bytes; ++i) {
    const int ch = i % 3;
    if (sourceFirst) {
      d[i] = static_cast<uint8_t>((d[i] * (256 - a) + ColourByte(s[i], ch, k) * a) >> 8);
    } else {
      d[i] = ColourByte((d[i] * (256 - a) + s[i] * a) >> 8, ch, k);
    }
  }
}

__attribute__((target("avx2"))) void BlendRowAlphasAvx2(uint8_t* d, const uint8_t* s,
                                                        const uint8_t* a, int n) {
  int i = 0;
  for (; i + 32 <= n; i += 32) Blend32<true>(d + 3 * i, s + 3 * i, Load32(a + i));
  for (; i < n; ++i) {
    if (a[i] != 0) BlendBytes(d, s, a[i] == 255 ? 256u : a[i], 3 * i, 3 * i + 3);
  }
}

__attribute__((target("avx2"))) void MaskAlphasAvx2(uint8_t* out, const uint8_t* m, int n, int f,
                                                    int k) {
  const int kk = std::clamp(k, -32768, 32767);
  const __m256i fv = _mm256_set1_epi16(static_cast<short>(f));
  const __m256i kv = _mm256_set1_epi16(static_cast<short>(kk));
  const __m256i z = _mm256_setzero_si256();
  int i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i v = Load32(m + i);
    const __m256i lo = _mm256_adds_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(v, z), fv), kv);
    const __m256i hi = _mm256_adds_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(v, z), fv), kv);
    Store32(out + i, _mm256_packus_epi16(lo, hi));
  }
  for (; i < n; ++i) out[i] = static_cast<uint8_t>(std::clamp(m[i] * f + kk, 0, 255));
}

namespace {

// Shuffles that take channel c of 8 pixels (24 bytes) from their first 16
// bytes (lo) and their last 8 (hi) into the low 8 bytes.
struct ChannelMasks {
  alignas(16) int8_t lo[3][16];
  alignas(16) int8_t hi[3][16];
};

constexpr ChannelMasks MakeChannelMasks() {
  ChannelMasks m{};
  for (int c = 0; c < 3; ++c) {
    for (int i = 0; i < 16; ++i) {
      const int at = 3 * i + c;
      m.lo[c][i] = static_cast<int8_t>(i < 8 && at < 16 ? at : -1);
      m.hi[c][i] = static_cast<int8_t>(i < 8 && at >= 16 ? at - 16 : -1);
    }
  }
  return m;
}

constexpr ChannelMasks kChannelMasks = MakeChannelMasks();

// d as double * p + mean truncated toward zero, for 4 lanes.
ZAVO_AVX2_FN __m128i SaiHalf(__m128 d, __m128i p, __m128i mean) {
  return _mm256_cvttpd_epi32(
      _mm256_add_pd(_mm256_mul_pd(_mm256_cvtps_pd(d), _mm256_cvtepi32_pd(p)), _mm256_cvtepi32_pd(mean)));
}

// n truncated toward zero of ((c - mean) as float / 100) as double * p +
// mean, for 8 lanes.
ZAVO_AVX2_FN __m256i SaiLanes(__m256i c, __m256i mean, __m256i p) {
  const __m256 d = _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(c, mean)), _mm256_set1_ps(100.0f));
  const __m128i lo = SaiHalf(_mm256_castps256_ps128(d), _mm256_castsi256_si128(p), _mm256_castsi256_si128(mean));
  const __m128i hi =
      SaiHalf(_mm256_extractf128_ps(d, 1), _mm256_extracti128_si256(p, 1), _mm256_extracti128_si256(mean, 1));
  return _mm256_set_m128i(hi, lo);
}

// The three channels of 8 pixels (24 bytes) widened to 32-bit lanes.
ZAVO_AVX2_FN void LoadChannels(const uint8_t* in, __m256i c[3]) {
  const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  const __m128i v1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 16));
#pragma GCC unroll 3
  for (int ch = 0; ch < 3; ++ch) {
    const __m128i lo = _mm_shuffle_epi8(v0, _mm_load_si128(reinterpret_cast<const __m128i*>(kChannelMasks.lo[ch])));
    const __m128i hi = _mm_shuffle_epi8(v1, _mm_load_si128(reinterpret_cast<const __m128i*>(kChannelMasks.hi[ch])));
    c[ch] = _mm256_cvtepu8_epi32(_mm_or_si128(lo, hi));
  }
}

// The three channels (0..255 per lane) back into 8 pixels.
ZAVO_AVX2_FN void StoreChannels(uint8_t* o, const __m256i c[3]) {
  const __m256i interleave = _mm256_setr_epi8(0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, -1, -1, -1, -1,  //
                                              0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, -1, -1, -1, -1);
  // Per lane b0..3 g0..3 r0..3, then interleaved: 12 bytes per lane.
  const __m256i bytes =
      _mm256_packus_epi16(_mm256_packus_epi32(c[0], c[1]), _mm256_packus_epi32(c[2], _mm256_setzero_si256()));
  const __m256i px = _mm256_shuffle_epi8(bytes, interleave);
  const __m128i a = _mm256_castsi256_si128(px), b = _mm256_extracti128_si256(px, 1);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(o), a);
  const int32_t a8 = _mm_extract_epi32(a, 2);
  std::memcpy(o + 8, &a8, 4);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 12), b);
  const int32_t b8 = _mm_extract_epi32(b, 2);
  std::memcpy(o + 20, &b8, 4);
}

// The truncated mean of the three channels (sum * 43691 >> 17 is sum / 3
// for sums up to 765).
ZAVO_AVX2_FN __m256i MeanLanes(const __m256i c[3]) {
  const __m256i sum = _mm256_add_epi32(_mm256_add_epi32(c[0], c[1]), c[2]);
  return _mm256_srli_epi32(_mm256_mullo_epi32(sum, _mm256_set1_epi32(43691)), 17);
}

// The Sai results n around the mean into channel bytes: a largest result
// above 255 takes (it + 1) mod 256 off all three; negatives become 0, the
// rest keep their low byte.
ZAVO_AVX2_FN void SaiFinish(__m256i c[3], const __m256i n[3]) {
  const __m256i k255 = _mm256_set1_epi32(255), z = _mm256_setzero_si256();
  const __m256i top = _mm256_max_epi32(n[0], _mm256_max_epi32(n[1], n[2]));
  const __m256i wrap = _mm256_and_si256(_mm256_add_epi32(top, _mm256_set1_epi32(1)), k255);
  const __m256i off = _mm256_and_si256(_mm256_cmpgt_epi32(top, k255), wrap);
#pragma GCC unroll 3
  for (int ch = 0; ch < 3; ++ch) c[ch] = _mm256_and_si256(_mm256_max_epi32(_mm256_sub_epi32(n[ch], off), z), k255);
}

// Value (the clamped sum), then Light (toward white by 255 - c, toward
// black by c; the low byte), per lane.
// Channels flagged in skip (bit ch: value and light 0 in every lane) are
// left as they are.
ZAVO_AVX2_FN void ValueLightLanes(__m256i c[3], const __m256i value[3], const __m256i light[3], unsigned skip = 0) {
  const __m256i k255 = _mm256_set1_epi32(255), z = _mm256_setzero_si256();
#pragma GCC unroll 3
  for (int ch = 0; ch < 3; ++ch) {
    if ((skip >> ch) & 1) continue;
    const __m256i v = _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(c[ch], value[ch]), z), k255);
    const __m256i l = light[ch];
    const __m256i span = _mm256_blendv_epi8(_mm256_sub_epi32(k255, v), v, _mm256_srai_epi32(l, 31));
    c[ch] = _mm256_and_si256(_mm256_add_epi32(v, _mm256_srai_epi32(_mm256_mullo_epi32(span, l), 8)), k255);
  }
}

}  // namespace

__attribute__((target("avx2"))) int ColourStepRowAvx2(uint8_t* out, const uint8_t* in, int n,
                                                      const ColourStepEntry& e, const uint8_t* alphas) {
  // Percentages of 100 for all three leave Sai out.
  const bool sai = e.Sai[0] != 100 || e.Sai[1] != 100 || e.Sai[2] != 100;
  __m256i value[3], light[3], p[3];
  unsigned skip = 0;
#pragma GCC unroll 3
  for (int ch = 0; ch < 3; ++ch) {
    value[ch] = _mm256_set1_epi32(e.Value[ch]);
    light[ch] = _mm256_set1_epi32(e.Light[ch]);
    p[ch] = _mm256_set1_epi32(e.Sai[ch]);
    if (e.Value[ch] == 0 && e.Light[ch] == 0) skip |= 1u << ch;
  }
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    if (alphas != nullptr) {
      uint64_t group;
      std::memcpy(&group, alphas + i, 8);
      if (group == 0) continue;
    }
    __m256i c[3];
    LoadChannels(in + 3 * i, c);
    if (sai) {
      const __m256i mean = MeanLanes(c);
      __m256i r[3];
#pragma GCC unroll 3
      for (int ch = 0; ch < 3; ++ch) r[ch] = SaiLanes(c[ch], mean, p[ch]);
      SaiFinish(c, r);
    }
    ValueLightLanes(c, value, light, skip);
    StoreChannels(out + 3 * i, c);
  }
  return i;
}

__attribute__((target("avx2"))) int WipeColourStepRowAvx2(uint8_t* out, const uint8_t* in, const uint8_t* alphas,
                                                          int n, const WipeColourStep& q) {
  const bool sai = q.Sai[0] != 0 || q.Sai[1] != 0 || q.Sai[2] != 0;
  const __m256i k255 = _mm256_set1_epi32(255), k100 = _mm256_set1_epi32(100);
  const __m256i lowest = _mm256_set1_epi32(-256), highest = _mm256_set1_epi32(256);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i a = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(alphas + i)));
    // Closeness to the edge: the alpha up to 127, 255 - it above.
    const __m256i w = _mm256_min_epi32(a, _mm256_sub_epi32(k255, a));
    if (_mm256_testz_si256(w, w)) continue;
    __m256i c[3];
    LoadChannels(in + 3 * i, c);
    if (sai) {
      __m256i p[3];
      __m256i neutral = _mm256_set1_epi32(-1);
#pragma GCC unroll 3
      for (int ch = 0; ch < 3; ++ch) {
        p[ch] = _mm256_add_epi32(_mm256_mullo_epi32(w, _mm256_set1_epi32(q.Sai[ch])), k100);
        neutral = _mm256_and_si256(neutral, _mm256_cmpeq_epi32(p[ch], k100));
      }
      // Pixels whose three percentages are all 100 skip Sai.
      if (_mm256_movemask_epi8(neutral) != -1) {
        const __m256i mean = MeanLanes(c);
        __m256i r[3], kept[3] = {c[0], c[1], c[2]};
#pragma GCC unroll 3
        for (int ch = 0; ch < 3; ++ch) r[ch] = SaiLanes(c[ch], mean, p[ch]);
        SaiFinish(c, r);
#pragma GCC unroll 3
        for (int ch = 0; ch < 3; ++ch) c[ch] = _mm256_blendv_epi8(c[ch], kept[ch], neutral);
      }
    }
    __m256i value[3], light[3];
#pragma GCC unroll 3
    for (int ch = 0; ch < 3; ++ch) {
      value[ch] = _mm256_min_epi32(_mm256_max_epi32(_mm256_mullo_epi32(w, _mm256_set1_epi32(q.Value[ch])), lowest),
                                   highest);
      light[ch] = _mm256_mullo_epi32(w, _mm256_set1_epi32(q.Light[ch]));
    }
    ValueLightLanes(c, value, light);
    StoreChannels(out + 3 * i, c);
  }
  return i;
}

__attribute__((target("avx2"))) void BlendRowConstAvx2(uint8_t* d, const uint8_t* s, unsigned a,
                                                       int n) {
  const int bytes = 3 * n;
  const __m256i av = _mm256_set1_epi16(static_cast<short>(a));
  int i = 0;
  for (; i + 32 <= bytes; i += 32) Store32(d + i, Mix32(Load32(d + i), Load32(s + i), av, av));
  BlendBytes(d, s, a, i, bytes);
}

__attribute__((target("avx2"))) void BlendRowVarAvx2(uint8_t* d, const uint8_t* s,
                                                     const uint8_t* ea, const uint8_t* plane,
                                                     unsigned alpha, int n) {
  int i = 0;
  if (plane == nullptr) {
    for (; i + 32 <= n; i += 32) Blend32(d + 3 * i, s + 3 * i, Load32(ea + i));
  } else if (alpha == 255) {
    // (p * 255) >> 8 is p - 1 for every p above 0.
    const __m256i one = _mm256_set1_epi8(1);
    for (; i + 32 <= n; i += 32) {
      Blend32(d + 3 * i, s + 3 * i, _mm256_subs_epu8(Load32(plane + i), one));
    }
  } else {
    const __m256i av = _mm256_set1_epi16(static_cast<short>(alpha));
    for (; i + 32 <= n; i += 32) {
      const __m256i p = Load32(plane + i);
      const __m256i z = _mm256_setzero_si256();
      const __m256i lo = _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(p, z), av), 8);
      const __m256i hi = _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(p, z), av), 8);
      Blend32(d + 3 * i, s + 3 * i, _mm256_packus_epi16(lo, hi));
    }
  }
  if (i == n) return;
  // The last pixels, fewer than 32 (a sprite's row often leaves 16): one
  // block over copies padded with alpha 0, which keeps a byte as it is, so
  // that nothing past the row is read or written.
  const int m = n - i;
  alignas(32) uint8_t a[32] = {};
  uint8_t dt[96] = {}, st[96] = {};
  for (int k = 0; k < m; ++k) {
    a[k] = static_cast<uint8_t>(plane != nullptr ? (plane[i + k] * alpha) >> 8 : ea[i + k]);
  }
  std::memcpy(dt, d + 3 * i, 3 * size_t(m));
  std::memcpy(st, s + 3 * i, 3 * size_t(m));
  Blend32(dt, st, _mm256_load_si256(reinterpret_cast<const __m256i*>(a)));
  std::memcpy(d + 3 * i, dt, 3 * size_t(m));
}

__attribute__((target("avx2"))) void GatherColumnsAvx2(uint8_t* out, const uint8_t* row,
                                                       size_t avail, const int32_t* base,
                                                       const uint8_t* count, const uint8_t* masks,
                                                       const int32_t* cols, int n, int step, int width) {
  for (int g = 0, i = 0; i < n; i += count[g], ++g) {
    const int32_t b = base[g];
    if (b >= 0 && size_t(b) + 16 <= avail) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + b));
      const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(masks + 16 * size_t(g)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + size_t(width) * size_t(i)), _mm_shuffle_epi8(v, m));
      continue;
    }
    for (int k = i; k < i + count[g] && k < n; ++k) {
      std::memcpy(out + size_t(width) * size_t(k), row + size_t(step) * size_t(cols[k]), size_t(width));
    }
  }
}

namespace {

// One pass of a reduction on 16 bytes widened to 16 bits: d + floor((s - d)
// * w / 256), with the multiplier m = 64 w, as the high half of (4 (s - d))
// * m. Holes have m = 0 and keep d.
ZAVO_AVX2_FN __m256i ReducePass(__m256i d, __m256i s, __m256i m) {
  return _mm256_add_epi16(d, _mm256_mulhi_epi16(_mm256_slli_epi16(_mm256_sub_epi16(s, d), 2), m));
}

// The windows of a group in one source row (narrow and wide: a and b; split:
// a and b for bytes 0..7 and 16..23, c and e for 8..15 and 24..31).
struct ReduceWindows {
  __m256i a, b, c, e;
};

template <int kLayout>
ZAVO_AVX2_FN ReduceWindows LoadWindows(const uint8_t* row, const int32_t* windows, int g) {
  ReduceWindows r;
  if constexpr (kLayout == ReducePlan::Narrow) {
    const int32_t* w4 = windows + 4 * g;
    r.a = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(row + w4[1]),
                              reinterpret_cast<const __m128i*>(row + w4[0]));
    r.b = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(row + w4[3]),
                              reinterpret_cast<const __m128i*>(row + w4[2]));
  } else if constexpr (kLayout == ReducePlan::Split) {
    const int32_t* w4 = windows + 4 * g;
    const uint8_t *w0 = row + w4[0], *w1 = row + w4[1], *w2 = row + w4[2], *w3 = row + w4[3];
    r.a = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(w1), reinterpret_cast<const __m128i*>(w0));
    r.b = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(w1 + 16),
                              reinterpret_cast<const __m128i*>(w0 + 16));
    r.c = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(w3), reinterpret_cast<const __m128i*>(w2));
    r.e = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(w3 + 16),
                              reinterpret_cast<const __m128i*>(w2 + 16));
  } else {
    const uint8_t* w0 = row + windows[2 * g];
    const uint8_t* w1 = row + windows[2 * g + 1];
    r.a = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(w1), reinterpret_cast<const __m128i*>(w0));
    r.b = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(w1 + 16),
                              reinterpret_cast<const __m128i*>(w0 + 16));
  }
  return r;
}

// A group's windows in one source row (with kPlane, also in the row's
// effective alphas laid out as its colours), and its destination bytes
// widened to 16 bits.
template <bool kPlane>
struct ReduceRow {
  ReduceWindows colour, plane;
  __m256i lo, hi;
};

template <int kLayout, bool kPlane>
ZAVO_AVX2_FN ReduceRow<kPlane> LoadReduceRow(const uint8_t* d, const uint8_t* row, const uint8_t* plane,
                                             const int32_t* windows, int g) {
  const __m256i z = _mm256_setzero_si256();
  const __m256i v = Load32(d);
  ReduceRow<kPlane> r;
  r.colour = LoadWindows<kLayout>(row, windows, g);
  if constexpr (kPlane) r.plane = LoadWindows<kLayout>(plane, windows, g);
  r.lo = _mm256_unpacklo_epi8(v, z);
  r.hi = _mm256_unpackhi_epi8(v, z);
  return r;
}

// A first pass without holes, all bytes weighed alike: with kHigh (w
// 128..256, m = 256 w - 65536) s plus the high half of (s - d) * m, which
// is floor((s - d) * w / 256) - (s - d); else (w below 128, m = 256 w) d
// plus floor((s - d) * w / 256) itself.
template <bool kHigh>
ZAVO_AVX2_FN __m256i FirstPass(__m256i d, __m256i s, __m256i m) {
  return _mm256_add_epi16(kHigh ? s : d, _mm256_mulhi_epi16(_mm256_sub_epi16(s, d), m));
}

// A pass's masks, loaded once for both rows of a pair.
struct ReduceMasks {
  __m256i m0, m1, m2, m3;  // m2, m3: split only
};

template <int kLayout>
ZAVO_AVX2_FN ReduceMasks LoadReduceMasks(const uint8_t* m) {
  ReduceMasks k{Load32(m), Load32(m + 32), {}, {}};
  if constexpr (kLayout == ReducePlan::Split) {
    k.m2 = Load32(m + 64);
    k.m3 = Load32(m + 96);
  }
  return k;
}

// The bytes a pass picks from the windows, widened to 16-bit lanes (the
// narrow and split masks widen them straight away).
template <int kLayout>
ZAVO_AVX2_FN void Pick(const ReduceWindows& w, const ReduceMasks& k, __m256i& sl, __m256i& sh) {
  if constexpr (kLayout == ReducePlan::Narrow) {
    sl = _mm256_shuffle_epi8(w.a, k.m0);
    sh = _mm256_shuffle_epi8(w.b, k.m1);
  } else if constexpr (kLayout == ReducePlan::Split) {
    sl = _mm256_or_si256(_mm256_shuffle_epi8(w.a, k.m0), _mm256_shuffle_epi8(w.b, k.m1));
    sh = _mm256_or_si256(_mm256_shuffle_epi8(w.c, k.m2), _mm256_shuffle_epi8(w.e, k.m3));
  } else {
    const __m256i z = _mm256_setzero_si256();
    const __m256i s = _mm256_or_si256(_mm256_shuffle_epi8(w.a, k.m0), _mm256_shuffle_epi8(w.b, k.m1));
    sl = _mm256_unpacklo_epi8(s, z);
    sh = _mm256_unpackhi_epi8(s, z);
  }
}

// One pass over a group; kFirst 1 or 2 weighs it as FirstPass<kFirst ==
// 2>. With kPlane the multipliers (64 where a byte is picked, 0 for a hole)
// are scaled by each picked byte's alpha.
template <int kLayout, int kFirst, bool kPlane>
ZAVO_AVX2_FN void ReduceGroupPass(ReduceRow<kPlane>& r, const ReduceMasks& k, __m256i wl, __m256i wh) {
  __m256i sl, sh;
  Pick<kLayout>(r.colour, k, sl, sh);
  if constexpr (kPlane) {
    __m256i al, ah;
    Pick<kLayout>(r.plane, k, al, ah);
    wl = _mm256_mullo_epi16(al, wl);
    wh = _mm256_mullo_epi16(ah, wh);
  }
  if constexpr (kFirst != 0) {
    r.lo = FirstPass<kFirst == 2>(r.lo, sl, wl);
    r.hi = FirstPass<kFirst == 2>(r.hi, sh, wh);
  } else {
    r.lo = ReducePass(r.lo, sl, wl);
    r.hi = ReducePass(r.hi, sh, wh);
  }
}

// One group of ReduceRowsAvx2 with its layout, pass count and rows known;
// kFirst 1 or 2 takes the first pass as FirstPass<kFirst == 2> with the
// multiplier first.
template <int kLayout, int kPasses, int kRows, int kFirst, bool kPlane>
ZAVO_AVX2_FN void ReduceGroup(ReducePlan plan, int g, uint8_t* d0, const uint8_t* row0, const uint8_t* plane0,
                              uint8_t* d1, const uint8_t* row1, const uint8_t* plane1, __m256i first) {
  constexpr int kMasks = kLayout == ReducePlan::Split ? 128 : 64;
  ReduceRow<kPlane> r0 = LoadReduceRow<kLayout, kPlane>(d0, row0, plane0, plan.windows, g), r1;
  if constexpr (kRows == 2) r1 = LoadReduceRow<kLayout, kPlane>(d1, row1, plane1, plan.windows, g);
  const uint8_t* masks = plan.masks + kMasks * kPasses * size_t(g);
  const int16_t* weights = plan.weights + 32 * kPasses * size_t(g);
  for (int p = 0; p < kPasses; ++p) {
    const ReduceMasks m = LoadReduceMasks<kLayout>(masks + kMasks * p);
    if (kFirst != 0 && p == 0) {
      ReduceGroupPass<kLayout, kFirst, kPlane>(r0, m, first, first);
      if constexpr (kRows == 2) ReduceGroupPass<kLayout, kFirst, kPlane>(r1, m, first, first);
      continue;
    }
    const uint8_t* w = reinterpret_cast<const uint8_t*>(weights + 32 * p);
    const __m256i wl = Load32(w), wh = Load32(w + 32);
    ReduceGroupPass<kLayout, 0, kPlane>(r0, m, wl, wh);
    if constexpr (kRows == 2) ReduceGroupPass<kLayout, 0, kPlane>(r1, m, wl, wh);
  }
  Store32(d0, _mm256_packus_epi16(r0.lo, r0.hi));
  if constexpr (kRows == 2) Store32(d1, _mm256_packus_epi16(r1.lo, r1.hi));
}

// The rows of one call: destinations, source rows and their alphas.
struct ReduceTargets {
  uint8_t* d0;
  const uint8_t *row0, *plane0;
  uint8_t* d1;
  const uint8_t *row1, *plane1;
};

// The groups of a row but the last take the first pass as kFirst says; the
// last, which may reach past the row's pixels (holes there), as the others.
// The plan is taken by value: the stores through byte pointers could
// otherwise alias it and have it read again after each group.
template <int kLayout, int kPasses, int kRows, int kFirst, bool kPlane>
ZAVO_AVX2_FN void ReduceRows(ReducePlan plan, ReduceTargets t, __m256i first) {
  const int last = plan.groups - 1;
  for (int g = 0; g < last; ++g, t.d0 += 32, t.d1 += 32) {
    ReduceGroup<kLayout, kPasses, kRows, kFirst, kPlane>(plan, g, t.d0, t.row0, t.plane0, t.d1, t.row1, t.plane1,
                                                         first);
  }
  ReduceGroup<kLayout, kPasses, kRows, 0, kPlane>(plan, last, t.d0, t.row0, t.plane0, t.d1, t.row1, t.plane1, first);
}

template <int kLayout, int kRows, int kFirst, bool kPlane>
ZAVO_AVX2_FN void ReduceRows(ReducePlan plan, ReduceTargets t, __m256i first) {
  switch (plan.passes) {
    case 1: ReduceRows<kLayout, 1, kRows, kFirst, kPlane>(plan, t, first); break;
    case 2: ReduceRows<kLayout, 2, kRows, kFirst, kPlane>(plan, t, first); break;
    case 3: ReduceRows<kLayout, 3, kRows, kFirst, kPlane>(plan, t, first); break;
    case 4: ReduceRows<kLayout, 4, kRows, kFirst, kPlane>(plan, t, first); break;
    default: break;
  }
}

template <int kLayout, int kRows>
ZAVO_AVX2_FN void ReduceRows(ReducePlan plan, ReduceTargets t) {
  const __m256i z = _mm256_setzero_si256();
  if (t.plane0 != nullptr) {
    ReduceRows<kLayout, kRows, 0, true>(plan, t, z);
  } else if (plan.first < 0) {
    ReduceRows<kLayout, kRows, 0, false>(plan, t, z);
  } else if (plan.first < 128) {
    const __m256i m = _mm256_set1_epi16(static_cast<int16_t>(256 * plan.first));
    ReduceRows<kLayout, kRows, 1, false>(plan, t, m);
  } else {
    const __m256i m = _mm256_set1_epi16(static_cast<int16_t>(256 * plan.first - 65536));
    ReduceRows<kLayout, kRows, 2, false>(plan, t, m);
  }
}

}  // namespace

__attribute__((target("avx2"))) void ReduceRowsAvx2(const ReducePlan& plan, uint8_t* d0, const uint8_t* row0,
                                                    uint8_t* d1, const uint8_t* row1, const uint8_t* alphas0,
                                                    const uint8_t* alphas1) {
  if (plan.groups <= 0) return;
  const bool two = d1 != nullptr;
  const ReduceTargets t{d0, row0, alphas0, d1, row1, alphas1};
  switch (plan.layout) {
    case ReducePlan::Narrow:
      two ? ReduceRows<ReducePlan::Narrow, 2>(plan, t) : ReduceRows<ReducePlan::Narrow, 1>(plan, t);
      break;
    case ReducePlan::Split:
      two ? ReduceRows<ReducePlan::Split, 2>(plan, t) : ReduceRows<ReducePlan::Split, 1>(plan, t);
      break;
    default:
      two ? ReduceRows<ReducePlan::Wide, 2>(plan, t) : ReduceRows<ReducePlan::Wide, 1>(plan, t);
      break;
  }
}

__attribute__((target("avx2"))) void ReduceSpanNarrowAvx2(uint8_t* mask, int16_t* w, const int32_t q[4], int phase,
                                                          int32_t base, int16_t weight) {
  // Byte k's pixel and channel for each phase.
  static constexpr uint8_t kPixel[3][16] = {{0, 0, 0, 1, 1, 1, 2, 2, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80},
                                            {0, 0, 1, 1, 1, 2, 2, 2, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80},
                                            {0, 1, 1, 1, 2, 2, 2, 3, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}};
  static constexpr uint8_t kChannel[3][16] = {{0, 1, 2, 0, 1, 2, 0, 1}, {1, 2, 0, 1, 2, 0, 1, 2}, {2, 0, 1, 2, 0, 1, 2, 0}};
  const __m128i cols = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
  const __m128i hole = _mm_cmpgt_epi32(_mm_setzero_si128(), cols);
  // 3 q - base per pixel (0..13 where present), 0x80 for a hole; its low
  // byte per pixel, then per byte with the channel added (a hole stays at
  // 0x80..0x82, which picks nothing).
  __m128i off = _mm_sub_epi32(_mm_add_epi32(cols, _mm_add_epi32(cols, cols)), _mm_set1_epi32(base));
  off = _mm_or_si128(_mm_andnot_si128(hole, off), _mm_and_si128(hole, _mm_set1_epi32(0x80)));
  off = _mm_shuffle_epi8(off, _mm_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1));
  off = _mm_add_epi8(_mm_shuffle_epi8(off, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kPixel[phase]))),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(kChannel[phase])));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(mask), _mm_unpacklo_epi8(off, _mm_set1_epi8(char(0x80))));
  const __m128i present = _mm_cmpgt_epi8(off, _mm_set1_epi8(-1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(w),
                   _mm_and_si128(_mm_unpacklo_epi8(present, present), _mm_set1_epi16(weight)));
}

namespace {

// floor(n / b) in 16-bit lanes, for n below 32768 and (floor(n / b) + 1) b
// too: the high half of n m (m = floor(65536 / b), 65535 for b = 1) is the
// quotient or one less, so one more is taken unless its product passes n.
ZAVO_AVX2_FN __m256i Divide16(__m256i n, __m256i m, __m256i b) {
  const __m256i q = _mm256_add_epi16(_mm256_mulhi_epu16(n, m), _mm256_set1_epi16(1));
  return _mm256_add_epi16(q, _mm256_cmpgt_epi16(_mm256_mullo_epi16(q, b), n));
}

}  // namespace

namespace {

// floor((t + u) / 2) of bytes: the rounded-up mean less the bit it rounded
// up by.
ZAVO_AVX2_FN __m256i HalfSum(__m256i t, __m256i u) {
  return _mm256_sub_epi8(_mm256_avg_epu8(t, u), _mm256_and_si256(_mm256_xor_si256(t, u), _mm256_set1_epi8(1)));
}

template <int kKind>
ZAVO_AVX2_FN void EnlargeRow(EnlargePlan p, uint8_t* out, const uint8_t* row) {
  for (int g = 0; g < p.groups; ++g) {
    const int32_t* w = p.windows + 4 * g;
    const __m256i pw = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(row + w[1]),
                                           reinterpret_cast<const __m128i*>(row + w[0]));
    const __m256i rw = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(row + w[3]),
                                           reinterpret_cast<const __m128i*>(row + w[2]));
    const uint8_t* m = p.masks + 64 * size_t(g);
    const __m256i pv = _mm256_shuffle_epi8(pw, Load32(m));
    const __m256i rv = _mm256_shuffle_epi8(rw, Load32(m + 32));
    if constexpr (kKind == EnlargePlan::Halves) {
      Store32(out + 32 * size_t(g), HalfSum(pv, rv));
      continue;
    }
    const uint8_t* k = reinterpret_cast<const uint8_t*>(p.weights + 64 * size_t(g));
    const uint8_t* mg = reinterpret_cast<const uint8_t*>(p.magic + 32 * size_t(g));
    const __m256i lo = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(pv, rv), Load32(k));
    const __m256i hi = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(pv, rv), Load32(k + 32));
    __m256i qlo, qhi;
    if constexpr (kKind == EnlargePlan::Exact) {
      qlo = _mm256_mulhi_epu16(lo, Load32(mg));
      qhi = _mm256_mulhi_epu16(hi, Load32(mg + 32));
    } else {
      const uint8_t* sz = reinterpret_cast<const uint8_t*>(p.sizes + 32 * size_t(g));
      qlo = Divide16(lo, Load32(mg), Load32(sz));
      qhi = Divide16(hi, Load32(mg + 32), Load32(sz + 32));
    }
    Store32(out + 32 * size_t(g), _mm256_packus_epi16(qlo, qhi));
  }
}

}  // namespace

__attribute__((target("avx2"))) void EnlargeRowAvx2(const EnlargePlan& plan, uint8_t* out, const uint8_t* row) {
  // The plan by value: the stores through out could otherwise alias it.
  switch (plan.kind) {
    case EnlargePlan::Halves: EnlargeRow<EnlargePlan::Halves>(plan, out, row); break;
    case EnlargePlan::Exact: EnlargeRow<EnlargePlan::Exact>(plan, out, row); break;
    default: EnlargeRow<EnlargePlan::Corrected>(plan, out, row); break;
  }
}

__attribute__((target("avx2"))) void MixRowsAvx2(uint8_t* out, const uint8_t* top, const uint8_t* bottom, int n,
                                                 int j, int b) {
  // maddubs pairs each top byte (weight b - j) with its bottom byte (j).
  const __m256i w = _mm256_set1_epi16(static_cast<int16_t>((j << 8) | (b - j)));
  const uint16_t exact = ExactMagic16(b);
  const __m256i m = _mm256_set1_epi16(static_cast<int16_t>(exact != 0 ? exact : std::min(65536 / b, 65535)));
  const __m256i bv = _mm256_set1_epi16(static_cast<int16_t>(b));
  for (int i = 0; i < n; i += 32) {
    const __m256i t = Load32(top + i), u = Load32(bottom + i);
    if (b == 2) {
      Store32(out + i, HalfSum(t, u));
      continue;
    }
    const __m256i lo = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(t, u), w);
    const __m256i hi = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(t, u), w);
    if (exact != 0) {
      Store32(out + i, _mm256_packus_epi16(_mm256_mulhi_epu16(lo, m), _mm256_mulhi_epu16(hi, m)));
    } else {
      Store32(out + i, _mm256_packus_epi16(Divide16(lo, m, bv), Divide16(hi, m, bv)));
    }
  }
}

namespace {

// 32 bytes of a mixed row as 16-bit lanes (unpacklo order, unpackhi
// order): the top bytes themselves (kMix 0), floor(((b - j) t + j u) / b)
// with the pair weights w, the multiplier m and the divisor bv (kMix 1: m
// exact; 2: with the correction), or floor((t + u) / 2) (kMix 3).
template <int kMix>
ZAVO_AVX2_FN void Mixed16(const uint8_t* top, const uint8_t* bottom, __m256i w, __m256i m, __m256i bv, __m256i& lo,
                          __m256i& hi) {
  const __m256i t = Load32(top);
  if constexpr (kMix == 0 || kMix == 3) {
    const __m256i v = kMix == 0 ? t : HalfSum(t, Load32(bottom));
    lo = _mm256_unpacklo_epi8(v, _mm256_setzero_si256());
    hi = _mm256_unpackhi_epi8(v, _mm256_setzero_si256());
  } else {
    const __m256i u = Load32(bottom);
    lo = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(t, u), w);
    hi = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(t, u), w);
    if constexpr (kMix == 1) {
      lo = _mm256_mulhi_epu16(lo, m);
      hi = _mm256_mulhi_epu16(hi, m);
    } else {
      lo = Divide16(lo, m, bv);
      hi = Divide16(hi, m, bv);
    }
  }
}

template <int kMix>
ZAVO_AVX2_FN void MixBlendRow(uint8_t* d, const uint8_t* top, const uint8_t* bottom, int n, int j, int b,
                              unsigned a) {
  const int bytes = 3 * n;
  const __m256i w = _mm256_set1_epi16(static_cast<int16_t>((j << 8) | (b - j)));
  const uint16_t exact = kMix == 1 ? ExactMagic16(b) : 0;
  const __m256i m = _mm256_set1_epi16(static_cast<int16_t>(exact != 0 ? exact : std::min(65536 / b, 65535)));
  const __m256i bv = _mm256_set1_epi16(static_cast<int16_t>(b));
  // Weight 256 for alpha 255: a copy. d + floor((s - d) w / 256) is d plus
  // the high half of 4 (s - d) times 64 w, as the reduction passes take it.
  const unsigned weight = a == 255 ? 256 : a;
  const __m256i av = _mm256_set1_epi16(static_cast<int16_t>(64 * weight));
  const __m256i z = _mm256_setzero_si256();
  int i = 0;
  for (; i + 32 <= bytes; i += 32) {
    __m256i sl, sh;
    Mixed16<kMix>(top + i, bottom + i, w, m, bv, sl, sh);
    const __m256i v = Load32(d + i);
    const __m256i dl = _mm256_unpacklo_epi8(v, z), dh = _mm256_unpackhi_epi8(v, z);
    Store32(d + i, _mm256_packus_epi16(ReducePass(dl, sl, av), ReducePass(dh, sh, av)));
  }
  for (; i < bytes; ++i) {
    const unsigned s = kMix == 0 ? top[i] : unsigned((b - j) * top[i] + j * bottom[i]) / unsigned(b);
    d[i] = static_cast<uint8_t>((d[i] * (256 - weight) + s * weight) >> 8);
  }
}

}  // namespace

__attribute__((target("avx2"))) void MixBlendRowAvx2(uint8_t* d, const uint8_t* top, const uint8_t* bottom, int n,
                                                     int j, int b, unsigned a) {
  if (bottom == nullptr) {
    MixBlendRow<0>(d, top, bottom, n, j, b, a);
  } else if (b == 2) {
    MixBlendRow<3>(d, top, bottom, n, j, b, a);
  } else if (ExactMagic16(b) != 0) {
    MixBlendRow<1>(d, top, bottom, n, j, b, a);
  } else {
    MixBlendRow<2>(d, top, bottom, n, j, b, a);
  }
}

namespace {

// The bytes of a mixed row (as Mixed16, packed back).
template <int kMix>
ZAVO_AVX2_FN __m256i Mixed8(const uint8_t* top, const uint8_t* bottom, __m256i w, __m256i m, __m256i bv) {
  if constexpr (kMix == 0) return Load32(top);
  if constexpr (kMix == 3) return HalfSum(Load32(top), Load32(bottom));
  __m256i lo, hi;
  Mixed16<kMix>(top, bottom, w, m, bv, lo, hi);
  return _mm256_packus_epi16(lo, hi);
}

template <int kMix>
ZAVO_AVX2_FN void MixBlendAlphasRow(uint8_t* d, const uint8_t* top, const uint8_t* bottom, const uint8_t* atop,
                                    const uint8_t* abottom, int n, int j, int b, unsigned alpha) {
  const __m256i w = _mm256_set1_epi16(static_cast<int16_t>((j << 8) | (b - j)));
  const uint16_t exact = kMix == 1 ? ExactMagic16(b) : 0;
  const __m256i m = _mm256_set1_epi16(static_cast<int16_t>(exact != 0 ? exact : std::min(65536 / b, 65535)));
  const __m256i bv = _mm256_set1_epi16(static_cast<int16_t>(b));
  const __m256i av = _mm256_set1_epi16(static_cast<int16_t>(alpha));
  const __m256i z = _mm256_setzero_si256();
  int i = 0;
  for (; i + 32 <= n; i += 32) {
    // The 32 pixels' effective alphas (at most 254; (a * 255) >> 8 is a - 1
    // for every a above 0).
    const __m256i a = Mixed8<kMix>(atop + i, abottom + i, w, m, bv);
    const __m256i e =
        alpha == 255
            ? _mm256_subs_epu8(a, _mm256_set1_epi8(1))
            : _mm256_packus_epi16(_mm256_srli_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(a, z), av), 8),
                                  _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(a, z), av), 8));
    if (_mm256_testz_si256(e, e)) continue;
    uint8_t* dp = d + 3 * size_t(i);
    const uint8_t* tp = top + 3 * size_t(i);
    const uint8_t* bp = bottom + 3 * size_t(i);
    // Each byte's weight, 64 times its pixel's alpha, in 16-bit lanes; one
    // for all when the 32 alphas are alike (the inside of a picture).
    const __m256i first = _mm256_broadcastb_epi8(_mm256_castsi256_si128(e));
    const bool alike = _mm256_movemask_epi8(_mm256_cmpeq_epi8(e, first)) == -1;
    const __m256i one = _mm256_slli_epi16(_mm256_unpacklo_epi8(first, z), 6);
    const __m256i src[3] = {_mm256_permute2x128_si256(e, e, 0x00), e, _mm256_permute2x128_si256(e, e, 0x11)};
    for (int k = 0; k < 3; ++k) {
      __m256i wl = one, wh = one;
      if (!alike) {
        const __m256i ml = _mm256_load_si256(reinterpret_cast<const __m256i*>(kAlphaMasks.lo[k]));
        const __m256i mh = _mm256_load_si256(reinterpret_cast<const __m256i*>(kAlphaMasks.hi[k]));
        wl = _mm256_slli_epi16(_mm256_shuffle_epi8(src[k], ml), 6);
        wh = _mm256_slli_epi16(_mm256_shuffle_epi8(src[k], mh), 6);
      }
      __m256i sl, sh;
      Mixed16<kMix>(tp + 32 * k, bp + 32 * k, w, m, bv, sl, sh);
      const __m256i v = Load32(dp + 32 * k);
      const __m256i dl = _mm256_unpacklo_epi8(v, z), dh = _mm256_unpackhi_epi8(v, z);
      Store32(dp + 32 * k, _mm256_packus_epi16(ReducePass(dl, sl, wl), ReducePass(dh, sh, wh)));
    }
  }
  for (; i < n; ++i) {
    auto mix = [&](const uint8_t* t, const uint8_t* u, int k) {
      return kMix == 0 ? unsigned{t[k]} : unsigned((b - j) * t[k] + j * u[k]) / unsigned(b);
    };
    const unsigned e = (mix(atop, abottom, i) * alpha) >> 8;
    for (int c = 0; c < 3; ++c) {
      const int k = 3 * i + c;
      d[k] = static_cast<uint8_t>((d[k] * (256 - e) + mix(top, bottom, k) * e) >> 8);
    }
  }
}

}  // namespace

__attribute__((target("avx2"))) void MixBlendAlphasRowAvx2(uint8_t* d, const uint8_t* top, const uint8_t* bottom,
                                                           const uint8_t* atop, const uint8_t* abottom, int n, int j,
                                                           int b, unsigned alpha) {
  if (j == 0) {
    MixBlendAlphasRow<0>(d, top, top, atop, atop, n, j, b, alpha);
  } else if (b == 2) {
    MixBlendAlphasRow<3>(d, top, bottom, atop, abottom, n, j, b, alpha);
  } else if (ExactMagic16(b) != 0) {
    MixBlendAlphasRow<1>(d, top, bottom, atop, abottom, n, j, b, alpha);
  } else {
    MixBlendAlphasRow<2>(d, top, bottom, atop, abottom, n, j, b, alpha);
  }
}

__attribute__((target("avx2"))) int ColourAlphaTo32Avx2(uint32_t* dst, const uint8_t* c, const uint8_t* a,
                                                        int n) {
  const __m256i mask = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  //
                                        0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  int i = 0;
  // 28 bytes read for 8 pixels, as PixelsTo32Avx2.
  for (; 3 * i + 28 <= 3 * n; i += 8) {
    const __m256i v = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(c + 3 * i + 12),
                                          reinterpret_cast<const __m128i*>(c + 3 * i));
    const __m256i al = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(a + 3 * i + 12),
                                           reinterpret_cast<const __m128i*>(a + 3 * i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i),
                        _mm256_or_si256(_mm256_shuffle_epi8(v, mask),
                                        _mm256_slli_epi32(_mm256_shuffle_epi8(al, mask), 24)));
  }
  return i;
}

__attribute__((target("avx2"))) int Split32Avx2(const uint32_t* q, uint8_t* c, uint8_t* a, int alphaStep,
                                                int n) {
  const __m256i colour = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                                          0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m256i alpha3 = _mm256_setr_epi8(3, 3, 3, 7, 7, 7, 11, 11, 11, 15, 15, 15, -1, -1, -1, -1,  //
                                          3, 3, 3, 7, 7, 7, 11, 11, 11, 15, 15, 15, -1, -1, -1, -1);
  if (a != nullptr && alphaStep != 3) return 0;
  int i = 0;
  for (; 3 * i + 28 <= 3 * n; i += 8) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + i));
    Store24(c + 3 * i, _mm256_shuffle_epi8(v, colour));
    if (a != nullptr) Store24(a + 3 * i, _mm256_shuffle_epi8(v, alpha3));
  }
  return i;
}

__attribute__((target("avx2"))) int SpinRowAvx2(uint8_t* colour, uint8_t* alpha, const SpinSource& src,
                                                int32_t ax, int32_t ay, int32_t C, int32_t S, int n) {
  // Offsets are gathered as 32-bit values.
  if (src.colourBytes > 0x7FFFFFFFu || src.alphaBytes > 0x7FFFFFFFu) return 0;
  const __m256i step = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i stepX = _mm256_mullo_epi32(step, _mm256_set1_epi32(C));
  const __m256i stepY = _mm256_mullo_epi32(step, _mm256_set1_epi32(S));
  const __m256i baseX = _mm256_set1_epi32(src.baseX);
  const __m256i lastRow = _mm256_set1_epi32(src.h - 1 - src.baseY);
  const __m256i stride = _mm256_set1_epi32(int32_t(src.stride));
  const __m256i aStride = _mm256_set1_epi32(int32_t(src.alphaStride));
  const __m256i aStep = _mm256_set1_epi32(int32_t(src.alphaStep));
  const __m256i colourLimit = _mm256_set1_epi32(int32_t(src.colourBytes) - 4);
  const __m256i alphaLimit = _mm256_set1_epi32(int32_t(src.alphaBytes) - 4);
  const __m256i three = _mm256_set1_epi32(3);
  const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                                        0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m256i firstBytes = _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                              0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const int* cbase = reinterpret_cast<const int*>(src.colour);
  const int* abase = reinterpret_cast<const int*>(src.alpha);
  const uintptr_t ahead = reinterpret_cast<uintptr_t>(src.colour) + uintptr_t(src.ahead);
  int i = 0;
  // The 28-byte write of 8 pixels stays inside the n pixels.
  for (; 3 * i + 28 <= 3 * n; i += 8) {
    const __m256i xs = _mm256_add_epi32(_mm256_set1_epi32(ax + i * C), stepX);
    const __m256i ys = _mm256_add_epi32(_mm256_set1_epi32(ay + i * S), stepY);
    const __m256i sx = _mm256_add_epi32(_mm256_srai_epi32(xs, 10), baseX);
    // Stored row h - 1 - sy, sy = (ys >> 10) + baseY.
    const __m256i row = _mm256_sub_epi32(lastRow, _mm256_srai_epi32(ys, 10));
    const __m256i co = _mm256_add_epi32(_mm256_mullo_epi32(row, stride), _mm256_mullo_epi32(sx, three));
    __m256i beyond = _mm256_cmpgt_epi32(co, colourLimit);
    __m256i ao = _mm256_setzero_si256();
    if (abase != nullptr) {
      ao = _mm256_add_epi32(_mm256_mullo_epi32(row, aStride), _mm256_mullo_epi32(sx, aStep));
      beyond = _mm256_or_si256(beyond, _mm256_cmpgt_epi32(ao, alphaLimit));
    }
    if (!_mm256_testz_si256(beyond, beyond)) break;
    // A prefetch is only a hint: the address may lie outside the picture.
    _mm_prefetch(reinterpret_cast<const char*>(ahead + uintptr_t(int64_t(_mm256_cvtsi256_si32(co)))), _MM_HINT_T0);
    const __m256i c = _mm256_i32gather_epi32(cbase, co, 1);
    Store24(colour + 3 * i, _mm256_shuffle_epi8(c, pack));
    __m256i a = _mm256_set1_epi8(-1);
    if (abase != nullptr) a = _mm256_shuffle_epi8(_mm256_i32gather_epi32(abase, ao, 1), firstBytes);
    const int lo = _mm256_cvtsi256_si32(a), hi = _mm_cvtsi128_si32(_mm256_extracti128_si256(a, 1));
    std::memcpy(alpha + i, &lo, 4);
    std::memcpy(alpha + i + 4, &hi, 4);
  }
  return i;
}

__attribute__((target("avx2"))) int SpreadAlphasAvx2(uint8_t* out, const uint8_t* in, int n, unsigned alpha) {
  const __m128i m0 = _mm_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5);
  const __m128i m1 = _mm_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10);
  const __m128i m2 = _mm_setr_epi8(10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15);
  const __m256i av = _mm256_set1_epi16(static_cast<int16_t>(alpha));
  int i = 0;
  // 32 at a time: 96 bytes, each 32-byte store from the alphas of its two
  // halves put in its lanes (0..15 twice, 0..31, 16..31 twice).
  const __m256i w0 = _mm256_setr_m128i(m0, m1), w1 = _mm256_setr_m128i(m2, m0),
                w2 = _mm256_setr_m128i(m1, m2);
  for (; i + 32 <= n; i += 32) {
    const __m256i in32 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    __m256i v;
    if (alpha == 255) {
      v = _mm256_subs_epu8(in32, _mm256_set1_epi8(1));
    } else {
      const __m256i z = _mm256_setzero_si256();
      const __m256i lo = _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(in32, z), av), 8);
      const __m256i hi = _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(in32, z), av), 8);
      v = _mm256_packus_epi16(lo, hi);
    }
    uint8_t* o = out + 3 * size_t(i);
    Store32(o, _mm256_shuffle_epi8(_mm256_permute4x64_epi64(v, 0x44), w0));
    Store32(o + 32, _mm256_shuffle_epi8(v, w1));
    Store32(o + 64, _mm256_shuffle_epi8(_mm256_permute4x64_epi64(v, 0xee), w2));
  }
  for (; i + 16 <= n; i += 16) {
    const __m128i in16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    __m128i v;
    if (alpha == 255) {
      // (p * 255) >> 8 is p - 1 for every p above 0.
      v = _mm_subs_epu8(in16, _mm_set1_epi8(1));
    } else {
      const __m256i e = _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_cvtepu8_epi16(in16), av), 8);
      v = _mm_packus_epi16(_mm256_castsi256_si128(e), _mm256_extracti128_si256(e, 1));
    }
    uint8_t* o = out + 3 * size_t(i);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_shuffle_epi8(v, m0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), _mm_shuffle_epi8(v, m1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 32), _mm_shuffle_epi8(v, m2));
  }
  return i;
}

__attribute__((target("avx2"))) void PixelsTo32Avx2(uint8_t* dst, const uint8_t* src, int n,
                                                    uint32_t fill) {
  const __m256i mask = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  //
                                        0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m256i f = _mm256_set1_epi32(static_cast<int>(fill));
  int i = 0;
  // Each step reads 28 bytes for 8 pixels (24 bytes): it stops while the
  // read stays inside the n pixels.
  for (; 3 * i + 28 <= 3 * n; i += 8) {
    const __m256i v = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(src + 3 * i + 12),
                                          reinterpret_cast<const __m128i*>(src + 3 * i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 4 * i),
                        _mm256_or_si256(_mm256_shuffle_epi8(v, mask), f));
  }
  for (; i < n; ++i) {
    const uint8_t* p = src + 3 * i;
    const uint32_t v = (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0] | fill;
    std::memcpy(dst + 4 * i, &v, 4);
  }
}

#else

bool HaveAvx2() { return false; }
void BlendRowConstAvx2(uint8_t*, const uint8_t*, unsigned, int) {}
void BlendRowVarAvx2(uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, unsigned, int) {}
void PixelsTo32Avx2(uint8_t*, const uint8_t*, int, uint32_t) {}
int SpreadAlphasAvx2(uint8_t*, const uint8_t*, int, unsigned) { return 0; }
int ColourAlphaTo32Avx2(uint32_t*, const uint8_t*, const uint8_t*, int) { return 0; }
int Split32Avx2(const uint32_t*, uint8_t*, uint8_t*, int, int) { return 0; }
int SpinRowAvx2(uint8_t*, uint8_t*, const SpinSource&, int32_t, int32_t, int32_t, int32_t, int) { return 0; }
void ReduceRowsAvx2(const ReducePlan&, uint8_t*, const uint8_t*, uint8_t*, const uint8_t*, const uint8_t*,
                    const uint8_t*) {}
void ReduceSpanNarrowAvx2(uint8_t*, int16_t*, const int32_t*, int, int32_t, int16_t) {}
void BlendColourRowAvx2(uint8_t*, const uint8_t*, unsigned, int, const ColourRowConsts&, bool) {}
void BlendRowAlphasAvx2(uint8_t*, const uint8_t*, const uint8_t*, int) {}
void MaskAlphasAvx2(uint8_t*, const uint8_t*, int, int, int) {}
int ColourStepRowAvx2(uint8_t*, const uint8_t*, int, const ColourStepEntry&, const uint8_t*) { return 0; }
int WipeColourStepRowAvx2(uint8_t*, const uint8_t*, const uint8_t*, int, const WipeColourStep&) { return 0; }
void GatherColumnsAvx2(uint8_t*, const uint8_t*, size_t, const int32_t*, const uint8_t*,
                       const uint8_t*, const int32_t*, int, int, int) {}
void EnlargeRowAvx2(const EnlargePlan&, uint8_t*, const uint8_t*) {}
void MixRowsAvx2(uint8_t*, const uint8_t*, const uint8_t*, int, int, int) {}
void MixBlendRowAvx2(uint8_t*, const uint8_t*, const uint8_t*, int, int, int, unsigned) {}
void MixBlendAlphasRowAvx2(uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, int, int, int,
                           unsigned) {}

#endif

void AllowAvx2(bool allowed) { g_Avx2Allowed.store(allowed, std::memory_order_relaxed); }

}  // namespace zavo::kernels
