// The AVX2 samplers of turned pictures. Bilinear sampling reads each
// pixel's four neighbours at once from the picture laid out in row pairs
// and weighs them with byte multiplies: a byte less 128 times a weight pair
// summing to 128 gives the weighted sum less 128 * 128, exactly, in 16 bits.
// Cubic sampling splits each tap's weight so that both parts multiply in
// 16 bits and sums exactly what pixman's separable convolution sums.
#include "display/transform_kernels.h"

#include <algorithm>
#include <cstring>

#include "display/avx2_inline.h"

namespace zavo::kernels {

#if ZAVO_AVX2

namespace {

struct PairConsts {
  __m256i columns;
};

ZAVO_AVX2_FN PairConsts MakePairConsts() {
  PairConsts k;
  // A read's eight sums, four of the left column then four of the right,
  // to (left, right) pairs.
  k.columns = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15,  //
                               0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
  return k;
}

// Two pixels sampled, the one whose neighbours are at a in the low lane and
// the one at b in the high, with their byte weights wy (128 - fy, fy) and
// 16-bit weights wx (128 - fx, fx), each in its lane: four 32-bit bytes a
// lane, less 128 (the flipped bytes took 128 * 128 * 128 off each sum, a
// whole 128 after the shift). A read holds two pairs, left and right, each
// byte of the top pixel beside the same byte of the bottom one.
ZAVO_AVX2_FN __m256i SampleTwo(const uint64_t* a, const uint64_t* b, __m256i wy, __m256i wx,
                               const PairConsts& k) {
  const __m256i v =
      _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a))),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)), 1);
  const __m256i down = _mm256_shuffle_epi8(_mm256_maddubs_epi16(wy, v), k.columns);
  return _mm256_srai_epi32(_mm256_madd_epi16(down, wx), 14);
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
    for (int c = 0; c < 32; c += 8) {
      v |= uint64_t(t >> c & 255) << 2 * c | uint64_t(b >> c & 255) << (2 * c + 8);
    }
    q[i] = v;
  }
}

__attribute__((target("avx2"))) int BilinearPairsRowAvx2(uint8_t* colour, uint8_t* alpha, uint32_t* out,
                                                         const PairedPicture& p, int32_t x, int32_t y,
                                                         int32_t ux, int32_t uy, int n) {
  const int w = p.w, h = p.h;
  const size_t stride = p.stride;
  const PairConsts k = MakePairConsts();
  const __m256i step = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i maxX = _mm256_set1_epi32(w - 1), maxY = _mm256_set1_epi32(h - 1);
  const __m256i minusOne = _mm256_set1_epi32(-1);
  const __m256i low7 = _mm256_set1_epi32(127), full = _mm256_set1_epi32(128);
  const __m256i bytesFull = _mm256_set1_epi32(0x00800080), byteSteps = _mm256_set1_epi32(0x00FF00FF);
  const __m256i wordSteps = _mm256_set1_epi32(0xFFFF);
  const __m256i rowStep = _mm256_set1_epi32(static_cast<int32_t>(stride));
  // Offsets count from the pair of column -1, row -1, so none is negative.
  const uint64_t* const origin = p.pairs - stride - 1;
  // Where a later row reads: a prefetch is only a hint, so the address may
  // lie outside the picture.
  const uintptr_t ahead = reinterpret_cast<uintptr_t>(origin) + uintptr_t(p.ahead) * sizeof(uint64_t);
  const __m256i toOrigin = _mm256_set1_epi32(static_cast<int32_t>(stride + 1));
  const __m256i flip = _mm256_set1_epi8(int8_t(0x80));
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
    alignas(32) uint32_t at[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(at),
                       _mm256_add_epi32(_mm256_mullo_epi32(yi, rowStep), _mm256_add_epi32(xi, toOrigin)));
    for (int j = 0; j < 8; j += 4) {
      _mm_prefetch(reinterpret_cast<const char*>(ahead + at[j] * sizeof(uint64_t)), _MM_HINT_T0);
    }
    // Pixels j and j + 4 in each; packed in-lane, pixels 0..3 end in the
    // low lane and 4..7 in the high.
    const __m256i p0 =
        SampleTwo(origin + at[0], origin + at[4], _mm256_shuffle_epi32(wy, 0x00), _mm256_shuffle_epi32(wx, 0x00), k);
    const __m256i p1 =
        SampleTwo(origin + at[1], origin + at[5], _mm256_shuffle_epi32(wy, 0x55), _mm256_shuffle_epi32(wx, 0x55), k);
    const __m256i p2 =
        SampleTwo(origin + at[2], origin + at[6], _mm256_shuffle_epi32(wy, 0xAA), _mm256_shuffle_epi32(wx, 0xAA), k);
    const __m256i p3 =
        SampleTwo(origin + at[3], origin + at[7], _mm256_shuffle_epi32(wy, 0xFF), _mm256_shuffle_epi32(wx, 0xFF), k);
    const __m256i v =
        _mm256_xor_si256(_mm256_packs_epi16(_mm256_packs_epi32(p0, p1), _mm256_packs_epi32(p2, p3)), flip);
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

namespace {

struct CubicConsts {
  __m256i bytes, zero, round;
};

ZAVO_AVX2_FN __m256i Load8(const int32_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// One pixel's weighted sums: rows r0..r3 hold its four taps each. The low
// lane holds tap rows 0 and 2 summed, the high lane rows 1 and 3, four
// 32-bit channels each.
ZAVO_AVX2_FN __m256i CubicSums(const uint32_t* r0, const uint32_t* r1, const uint32_t* r2, const uint32_t* r3,
                               const int32_t* t, const CubicConsts& k) {
  // Each row's bytes as (tap 0, tap 1) then (tap 2, tap 3) pairs of every
  // channel: rows 0 | 1 in a, 2 | 3 in b.
  const __m256i a = _mm256_shuffle_epi8(
      _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(r1), reinterpret_cast<const __m128i*>(r0)),
      k.bytes);
  const __m256i b = _mm256_shuffle_epi8(
      _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(r3), reinterpret_cast<const __m128i*>(r2)),
      k.bytes);
  // The h halves of the weights, in 16 bits.
  __m256i h = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi8(a, k.zero), Load8(t)),
                               _mm256_madd_epi16(_mm256_unpackhi_epi8(a, k.zero), Load8(t + 8)));
  h = _mm256_add_epi32(h,
                       _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi8(b, k.zero), Load8(t + 16)),
                                        _mm256_madd_epi16(_mm256_unpackhi_epi8(b, k.zero), Load8(t + 24))));
  // The l bits, 0 or 1, with byte multiplies: (taps 0, 1) then (taps 2, 3)
  // of each channel, folded to four sums a lane.
  __m256i l =
      _mm256_add_epi16(_mm256_maddubs_epi16(a, Load8(t + 32)), _mm256_maddubs_epi16(b, Load8(t + 40)));
  l = _mm256_add_epi16(l, _mm256_srli_si256(l, 8));
  return _mm256_add_epi32(_mm256_slli_epi32(h, 1), _mm256_unpacklo_epi16(l, k.zero));
}

// One pixel's sums: its taps from pic + at when all lie inside the
// picture, else clamped into it from column x1, row y1.
ZAVO_AVX2_FN __m256i CubicPixel(const uint32_t* pic, const CubicTaps& c, bool inside, int32_t at, int32_t x1,
                                int32_t y1, const int32_t* t, const CubicConsts& k) {
  if (inside) {
    const uint32_t* r = pic + ptrdiff_t(at);
    return CubicSums(r, r + c.stride, r + 2 * c.stride, r + 3 * c.stride, t, k);
  }
  alignas(16) uint32_t edge[4][4];
  for (int i = 0; i < 4; ++i) {
    const uint32_t* row = pic + c.stride * size_t(std::clamp(y1 + i, 0, c.h - 1));
    for (int j = 0; j < 4; ++j) edge[i][j] = row[std::clamp(x1 + j, 0, c.w - 1)];
  }
  return CubicSums(edge[0], edge[1], edge[2], edge[3], t, k);
}

}  // namespace

__attribute__((target("avx2"))) void CubicRowAvx2(uint32_t* out, const uint32_t* pic, const CubicTaps& c,
                                                  int32_t x, int32_t y, int32_t ux, int32_t uy, int n) {
  CubicConsts k;
  k.bytes = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15,  //
                             0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
  k.zero = _mm256_setzero_si256();
  k.round = _mm256_set1_epi32(0x8000);
  const __m256i step = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i phaseBits = _mm256_set1_epi32(~0xFFF), phaseMiddle = _mm256_set1_epi32(0x800);
  const __m256i toFirst = _mm256_set1_epi32(1 + 0x18000), phaseMask = _mm256_set1_epi32(15);
  // Taps from column x1 and row y1 lie inside the framed picture when
  // -frame <= x1 < w - 3 + frame, and the rows likewise.
  const __m256i endX = _mm256_set1_epi32(c.w - 3 + c.frame), endY = _mm256_set1_epi32(c.h - 3 + c.frame);
  const __m256i beforeFrame = _mm256_set1_epi32(-1 - c.frame);
  const __m256i rowStep = _mm256_set1_epi32(static_cast<int32_t>(c.stride));
  const __m256i tapStep = _mm256_set1_epi32(48);
  __m256i xs = _mm256_add_epi32(_mm256_set1_epi32(x), _mm256_mullo_epi32(step, _mm256_set1_epi32(ux)));
  __m256i ys = _mm256_add_epi32(_mm256_set1_epi32(y), _mm256_mullo_epi32(step, _mm256_set1_epi32(uy)));
  const __m256i eightX = _mm256_set1_epi32(int32_t(8u * uint32_t(ux)));
  const __m256i eightY = _mm256_set1_epi32(int32_t(8u * uint32_t(uy)));
  for (int k0 = 0; k0 < n; k0 += 8, xs = _mm256_add_epi32(xs, eightX), ys = _mm256_add_epi32(ys, eightY)) {
    // Each pixel on the middle of its phase; its first tap column and row,
    // its weights, and whether all its taps lie inside the picture. Pixels
    // past n are sampled too (the edge path keeps their reads inside) and
    // left out of out.
    const __m256i sx = _mm256_add_epi32(_mm256_and_si256(xs, phaseBits), phaseMiddle);
    const __m256i sy = _mm256_add_epi32(_mm256_and_si256(ys, phaseBits), phaseMiddle);
    const __m256i x1 = _mm256_srai_epi32(_mm256_sub_epi32(sx, toFirst), 16);
    const __m256i y1 = _mm256_srai_epi32(_mm256_sub_epi32(sy, toFirst), 16);
    const __m256i phase =
        _mm256_add_epi32(_mm256_slli_epi32(_mm256_and_si256(_mm256_srli_epi32(sy, 12), phaseMask), 4),
                         _mm256_and_si256(_mm256_srli_epi32(sx, 12), phaseMask));
    const __m256i inside =
        _mm256_and_si256(_mm256_and_si256(_mm256_cmpgt_epi32(x1, beforeFrame), _mm256_cmpgt_epi32(endX, x1)),
                         _mm256_and_si256(_mm256_cmpgt_epi32(y1, beforeFrame), _mm256_cmpgt_epi32(endY, y1)));
    alignas(32) int32_t at[8], taps[8], columns[8], rows[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(at), _mm256_add_epi32(_mm256_mullo_epi32(y1, rowStep), x1));
    _mm256_store_si256(reinterpret_cast<__m256i*>(taps), _mm256_mullo_epi32(phase, tapStep));
    _mm256_store_si256(reinterpret_cast<__m256i*>(columns), x1);
    _mm256_store_si256(reinterpret_cast<__m256i*>(rows), y1);
    const int interior = _mm256_movemask_ps(_mm256_castsi256_ps(inside));
    // Pixels j and j + 4 side by side, each with its two lanes added, then
    // rounded, clamped and packed: pixels 0..3 in the low lane, 4..7 in the
    // high one.
    __m256i two[4];
    for (int j = 0; j < 4; ++j) {
      const __m256i a =
          CubicPixel(pic, c, (interior >> j & 1) != 0, at[j], columns[j], rows[j], c.taps + taps[j], k);
      const __m256i b = CubicPixel(pic, c, (interior >> (j + 4) & 1) != 0, at[j + 4], columns[j + 4], rows[j + 4],
                                   c.taps + taps[j + 4], k);
      const __m256i sum =
          _mm256_add_epi32(_mm256_permute2x128_si256(a, b, 0x20), _mm256_permute2x128_si256(a, b, 0x31));
      two[j] = _mm256_srai_epi32(_mm256_add_epi32(sum, k.round), 16);
    }
    const __m256i v =
        _mm256_packus_epi16(_mm256_packs_epi32(two[0], two[1]), _mm256_packs_epi32(two[2], two[3]));
    if (k0 + 8 <= n) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k0), v);
    } else {
      alignas(32) uint32_t last[8];
      _mm256_store_si256(reinterpret_cast<__m256i*>(last), v);
      std::memcpy(out + k0, last, 4 * size_t(n - k0));
    }
  }
}

#else

void PairRowsAvx2(uint64_t*, const uint32_t*, const uint32_t*, int) {}
int BilinearPairsRowAvx2(uint8_t*, uint8_t*, uint32_t*, const PairedPicture&, int32_t, int32_t, int32_t, int32_t,
                         int) {
  return 0;
}

void CubicRowAvx2(uint32_t*, const uint32_t*, const CubicTaps&, int32_t, int32_t, int32_t, int32_t, int) {}

#endif

bool MakeCubicTaps(const int32_t* f, int32_t* taps) {
  for (int phase = 0; phase < 256; ++phase, f += 16, taps += 48) {
    auto h = [&](int i, int j) { return f[4 * i + j] >> 1; };
    auto l = [&](int i, int j) { return f[4 * i + j] & 1; };
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 4; ++j) {
        if (h(i, j) < -32768 || h(i, j) > 32767) return false;
      }
    }
    auto pair = [](int32_t a, int32_t b) {
      return int32_t(uint32_t(a) & 0xFFFF) | int32_t(uint32_t(b) << 16);
    };
    // Rows 0 | 1 then 2 | 3, one to a lane: their (0, 1) then (2, 3) tap
    // pairs four times, then the l bits as bytes.
    for (int half = 0; half < 2; ++half) {
      for (int lane = 0; lane < 2; ++lane) {
        const int i = 2 * half + lane;
        for (int q = 0; q < 4; ++q) {
          taps[16 * half + 4 * lane + q] = pair(h(i, 0), h(i, 1));
          taps[16 * half + 8 + 4 * lane + q] = pair(h(i, 2), h(i, 3));
        }
        uint8_t bits[16];
        for (int q = 0; q < 4; ++q) {
          bits[2 * q] = uint8_t(l(i, 0));
          bits[2 * q + 1] = uint8_t(l(i, 1));
          bits[8 + 2 * q] = uint8_t(l(i, 2));
          bits[8 + 2 * q + 1] = uint8_t(l(i, 3));
        }
        std::memcpy(&taps[32 + 8 * half + 4 * lane], bits, 16);
      }
    }
  }
  return true;
}

}  // namespace zavo::kernels
