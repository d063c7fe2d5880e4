// The AVX2 row kernels. The blend works on 16-bit lanes: d * 256 + (s - d) * a
// lies in 0..65280, so the wrapped 16-bit arithmetic gives it exactly and
// the result byte is its high byte. Bytes are widened with in-lane unpacks
// (or shuffles) and narrowed with the in-lane pack, which restores their
// order without crossing the 128-bit lanes.
#include "display/blit_kernels.h"

#include <array>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(ZAVO_NO_CLONES)
#include <immintrin.h>
#define ZAVO_AVX2 1
#endif

namespace zavo::kernels {

namespace {

// The scalar blend of bytes [from, to) with the alphas of their pixels.
inline void BlendBytes(uint8_t* d, const uint8_t* s, unsigned a, int from, int to) {
  for (int k = from; k < to; ++k) d[k] = static_cast<uint8_t>((d[k] * (256 - a) + s[k] * a) >> 8);
}

}  // namespace

#if ZAVO_AVX2

bool HaveAvx2() {
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
}

namespace {

#define ZAVO_AVX2_FN __attribute__((target("avx2"), always_inline)) inline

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

// Blends the 32 pixels (96 bytes) at d and s with their 32 alphas A (0..254).
ZAVO_AVX2_FN void Blend32(uint8_t* d, const uint8_t* s, __m256i A) {
  if (_mm256_testz_si256(A, A)) return;
  const __m256i first = _mm256_broadcastb_epi8(_mm256_castsi256_si128(A));
  if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(A, first)) == -1) {
    // One alpha for the whole block (the inside of an opaque picture).
    const __m256i a = _mm256_unpacklo_epi8(first, _mm256_setzero_si256());
    for (int k = 0; k < 3; ++k) Store32(d + 32 * k, Mix32(Load32(d + 32 * k), Load32(s + 32 * k), a, a));
    return;
  }
  const __m256i alo = _mm256_permute2x128_si256(A, A, 0x00);  // alphas 0..15 in both lanes
  const __m256i ahi = _mm256_permute2x128_si256(A, A, 0x11);  // alphas 16..31 in both lanes
  const __m256i src[3] = {alo, A, ahi};
  for (int k = 0; k < 3; ++k) {
    const __m256i ml = _mm256_load_si256(reinterpret_cast<const __m256i*>(kAlphaMasks.lo[k]));
    const __m256i mh = _mm256_load_si256(reinterpret_cast<const __m256i*>(kAlphaMasks.hi[k]));
    Store32(d + 32 * k, Mix32(Load32(d + 32 * k), Load32(s + 32 * k), _mm256_shuffle_epi8(src[k], ml),
                              _mm256_shuffle_epi8(src[k], mh)));
  }
}

}  // namespace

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
    for (; i + 32 <= n; i += 32) Blend32(d + 3 * i, s + 3 * i, _mm256_subs_epu8(Load32(plane + i), one));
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
  for (; i < n; ++i) {
    const unsigned a = plane != nullptr ? (plane[i] * alpha) >> 8 : ea[i];
    BlendBytes(d, s, a, 3 * i, 3 * i + 3);
  }
}

__attribute__((target("avx2"))) void PixelsTo32Avx2(uint32_t* dst, const uint8_t* src, int n,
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
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i),
                        _mm256_or_si256(_mm256_shuffle_epi8(v, mask), f));
  }
  for (; i < n; ++i) {
    const uint8_t* p = src + 3 * i;
    dst[i] = (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0] | fill;
  }
}

#else

bool HaveAvx2() { return false; }
void BlendRowConstAvx2(uint8_t*, const uint8_t*, unsigned, int) {}
void BlendRowVarAvx2(uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, unsigned, int) {}
void PixelsTo32Avx2(uint32_t*, const uint8_t*, int, uint32_t) {}

#endif

}  // namespace zavo::kernels
