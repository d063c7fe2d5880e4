// The AVX2 samplers of turned pictures. Bilinear sampling reads each
// pixel's four neighbours at once from the picture laid out in row pairs
// and weighs them with byte multiplies: a byte less 128 times a weight pair
// summing to 128 gives the weighted sum less 128 * 128, exactly, in 16 bits.
#include "display/transform_kernels.h"

#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(ZAVO_NO_CLONES)
#include <immintrin.h>
#define ZAVO_AVX2 1
#endif

namespace zavo::kernels {

#if ZAVO_AVX2

namespace {

#define ZAVO_AVX2_FN __attribute__((target("avx2"), always_inline)) inline

struct PairConsts {
  __m256i columns, bias;
};

ZAVO_AVX2_FN PairConsts MakePairConsts() {
  PairConsts k;
  // A read's eight sums, four of the left column then four of the right,
  // to (left, right) pairs.
  k.columns = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15,  //
                               0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
  // What the flipped bytes took off each sum: 128 * 128 * 128.
  k.bias = _mm256_set1_epi32(1 << 21);
  return k;
}

// Two pixels sampled, the one whose neighbours are at a in the low lane and
// the one at b in the high, with their byte weights wy (128 - fy, fy) and
// 16-bit weights wx (128 - fx, fx), each in its lane: four 32-bit bytes a
// lane. A read holds two pairs, left and right, each byte of the top pixel
// beside the same byte of the bottom one.
ZAVO_AVX2_FN __m256i SampleTwo(const uint64_t* a, const uint64_t* b, __m256i wy, __m256i wx,
                               const PairConsts& k) {
  const __m256i v =
      _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a))),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)), 1);
  const __m256i down = _mm256_shuffle_epi8(_mm256_maddubs_epi16(wy, v), k.columns);
  return _mm256_srli_epi32(_mm256_add_epi32(_mm256_madd_epi16(down, wx), k.bias), 14);
}

// The low 12 bytes of each lane of v to 24 bytes at to, in two 16-byte
// stores: 28 bytes written.
ZAVO_AVX2_FN void Store24(uint8_t* to, __m256i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm256_castsi256_si128(v));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 12), _mm256_extracti128_si256(v, 1));
}

}  // namespace

__attribute__((target("avx2"))) void PairRowsAvx2(uint64_t* q, const uint32_t* top, const uint32_t* bottom,
                                                  int n) {
  const __m256i flip = _mm256_set1_epi32(int32_t(0x80808080u));
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i a = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(top + i)), flip);
    const __m256i b =
        _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(bottom + i)), flip);
    // Pairs 0, 1 | 4, 5 and 2, 3 | 6, 7, put back in order.
    const __m256i lo = _mm256_unpacklo_epi8(a, b), hi = _mm256_unpackhi_epi8(a, b);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(q + i), _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(q + i + 4), _mm256_permute2x128_si256(lo, hi, 0x31));
  }
  for (; i < n; ++i) {
    const uint32_t t = top[i] ^ 0x80808080u, b = bottom[i] ^ 0x80808080u;
    uint64_t v = 0;
    for (int c = 0; c < 32; c += 8) v |= uint64_t(t >> c & 255) << 2 * c | uint64_t(b >> c & 255) << (2 * c + 8);
    q[i] = v;
  }
}

__attribute__((target("avx2"))) int BilinearPairsRowAvx2(uint8_t* colour, uint8_t* alpha, uint32_t* out,
                                                         const uint64_t* q, int w, int h, size_t stride,
                                                         int32_t x, int32_t y, int32_t ux, int32_t uy, int n) {
  const PairConsts k = MakePairConsts();
  const __m256i step = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i maxX = _mm256_set1_epi32(w - 1), maxY = _mm256_set1_epi32(h - 1);
  const __m256i minusOne = _mm256_set1_epi32(-1);
  const __m256i low7 = _mm256_set1_epi32(127), full = _mm256_set1_epi32(128);
  const __m256i bytesFull = _mm256_set1_epi32(0x00800080), byteSteps = _mm256_set1_epi32(0x00FF00FF);
  const __m256i wordSteps = _mm256_set1_epi32(0xFFFF);
  const __m256i rowStep = _mm256_set1_epi32(static_cast<int32_t>(stride));
  // A pixel's three colour bytes, and its alpha three times, packed to the
  // low 12 bytes of each lane.
  const __m256i colourBytes = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                                               0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m256i alphaBytes = _mm256_setr_epi8(3, 3, 3, 7, 7, 7, 11, 11, 11, 15, 15, 15, -1, -1, -1, -1,  //
                                              3, 3, 3, 7, 7, 7, 11, 11, 11, 15, 15, 15, -1, -1, -1, -1);
  // Positions wrap as 32-bit values; the offsets of the pairs fit 31 bits
  // (the caller's sides are limited).
  __m256i xs = _mm256_add_epi32(_mm256_set1_epi32(x), _mm256_mullo_epi32(step, _mm256_set1_epi32(ux)));
  __m256i ys = _mm256_add_epi32(_mm256_set1_epi32(y), _mm256_mullo_epi32(step, _mm256_set1_epi32(uy)));
  const __m256i eightX = _mm256_set1_epi32(int32_t(8u * uint32_t(ux)));
  const __m256i eightY = _mm256_set1_epi32(int32_t(8u * uint32_t(uy)));
  // Groups of eight go straight into the bitmaps while their 28-byte
  // writes stay inside the run; the rest into out.
  int done = 0;
  for (int i = 0; i < n; i += 8, xs = _mm256_add_epi32(xs, eightX), ys = _mm256_add_epi32(ys, eightY)) {
    // Column -1 and row -1 hold copies of the first ones, column w and
    // row h of the last: a position beyond them reads those.
    const __m256i xi = _mm256_max_epi32(minusOne, _mm256_min_epi32(_mm256_srai_epi32(xs, 16), maxX));
    const __m256i yi = _mm256_max_epi32(minusOne, _mm256_min_epi32(_mm256_srai_epi32(ys, 16), maxY));
    const __m256i fx = _mm256_and_si256(_mm256_srai_epi32(xs, 9), low7);
    const __m256i fy = _mm256_and_si256(_mm256_srai_epi32(ys, 9), low7);
    // Byte weights (128 - fy, fy) four times a pixel: twice the 16-bit
    // 128 + 255 fy; 16-bit ones (128 - fx, fx) twice: 128 + 65535 fx.
    const __m256i wy = _mm256_add_epi32(_mm256_mullo_epi32(fy, byteSteps), bytesFull);
    const __m256i wx = _mm256_add_epi32(_mm256_mullo_epi32(fx, wordSteps), full);
    alignas(32) int32_t at[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(at), _mm256_add_epi32(_mm256_mullo_epi32(yi, rowStep), xi));
    // Pixels j and j + 4 in each; packed in-lane, pixels 0..3 end in the
    // low lane and 4..7 in the high.
    const __m256i p0 =
        SampleTwo(q + at[0], q + at[4], _mm256_shuffle_epi32(wy, 0x00), _mm256_shuffle_epi32(wx, 0x00), k);
    const __m256i p1 =
        SampleTwo(q + at[1], q + at[5], _mm256_shuffle_epi32(wy, 0x55), _mm256_shuffle_epi32(wx, 0x55), k);
    const __m256i p2 =
        SampleTwo(q + at[2], q + at[6], _mm256_shuffle_epi32(wy, 0xAA), _mm256_shuffle_epi32(wx, 0xAA), k);
    const __m256i p3 =
        SampleTwo(q + at[3], q + at[7], _mm256_shuffle_epi32(wy, 0xFF), _mm256_shuffle_epi32(wx, 0xFF), k);
    const __m256i v = _mm256_packus_epi16(_mm256_packus_epi32(p0, p1), _mm256_packus_epi32(p2, p3));
    if (colour != nullptr && i == done && 3 * i + 28 <= 3 * n) {
      Store24(colour + 3 * i, _mm256_shuffle_epi8(v, colourBytes));
      if (alpha != nullptr) Store24(alpha + 3 * i, _mm256_shuffle_epi8(v, alphaBytes));
      done = i + 8;
    } else if (i + 8 <= n) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), v);
    } else {
      // The last few: their neighbours' reads are clamped like the others'.
      alignas(32) uint32_t last[8];
      _mm256_store_si256(reinterpret_cast<__m256i*>(last), v);
      std::memcpy(out + i, last, 4 * size_t(n - i));
    }
  }
  return done;
}

#else

void PairRowsAvx2(uint64_t*, const uint32_t*, const uint32_t*, int) {}
int BilinearPairsRowAvx2(uint8_t*, uint8_t*, uint32_t*, const uint64_t*, int, int, size_t, int32_t, int32_t,
                         int32_t, int32_t, int) {
  return 0;
}

#endif

}  // namespace zavo::kernels
