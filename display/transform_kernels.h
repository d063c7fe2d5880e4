// Row kernels of the turned drawings, in AVX2; call them only when
// kernels::HaveAvx2() (display/blit_kernels.h) is true.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zavo::kernels {

// A picture of 32-bit pixels laid out in row pairs for the bilinear
// sampler: pair (x, y) holds the bytes of pixel (x, y) and of pixel (x,
// y + 1) alternately, each top byte beside its bottom one, every byte with
// its top bit flipped (as a signed byte it is the value less 128).
// PairRowsAvx2 makes n pairs of one such row from the rows top and bottom.
void PairRowsAvx2(uint64_t* q, const uint32_t* top, const uint32_t* bottom, int n);

// A w x h picture in row pairs, stride pairs a row, pairs pointing at pair
// (0, 0). ahead: the pairs from where a pixel of the drawing reads to where
// the pixel a few rows below it reads, which the sampler prefetches (the
// source lines a turned drawing first reads along each row are spread over
// the picture, too far apart for the hardware to foresee).
struct PairedPicture {
  const uint64_t* pairs;
  int w, h;
  size_t stride;
  ptrdiff_t ahead;
};

// n pixels of the picture in row pairs sampled bilinearly from x, y (16.16
// fixed point, less half a pixel), one pixel moving by ux, uy: each byte is
// the sum of its four neighbours' bytes times 7-bit weights, (128 - fx or fx) * (128 - fy or fy) with fx = (x >>
// 9) & 127, shifted down by 14; neighbours beyond the edges repeat the edge
// pixels. Pairs must exist for columns -1 to w and rows -1 to h - 1 (their
// pixels framed by copies of the edge ones), so that the four neighbours
// of a pixel are one 16-byte read. The first pixels go straight into a
// bitmap row: three colour bytes each at colour, and the alpha three times
// at alpha (unless null), without writing past the n pixels; the others
// (all of them when colour is null), as 32-bit pixels, into out from the
// same index. Returns how many went into the bitmaps.
int BilinearPairsRowAvx2(uint8_t* colour, uint8_t* alpha, uint32_t* out, const PairedPicture& p, int32_t x,
                         int32_t y, int32_t ux, int32_t uy, int n);

// n pixels of a w x h picture of 32-bit pixels (stride pixels a row)
// sampled through a separable convolution of 4 x 4 taps with 16 filter
// phases each way, as pixman does with its pad repeat: pixel k's centre is
// x + k ux, y + k uy (16.16 fixed point, wrapping as 32-bit values), put on
// the middle of its phase (px, py); its taps start at column ((x' - 1 -
// 0x18000) >> 16) and the row likewise, columns and rows beyond the edges
// repeating the edge ones. Each byte is the sum of its taps' bytes times
// their weights f (the products of the column and row weights rounded to
// 16 bits of fraction, as pixman rounds them), rounded to 16 bits fewer and
// clamped to 0..255. A weight is split into 2 h + l (h = f >> 1, l = f &
// 1) so that both parts are multiplied in 16 bits; taps + 48 (py * 16 + px)
// holds them as the kernel reads them (see MakeCubicTaps).
struct CubicTaps {
  const int32_t* taps;
  int w, h;
  size_t stride;
  // Columns and rows beyond each edge of the picture, up to frame of them,
  // hold copies of the edge pixels and may be read.
  int frame;
};
void CubicRowAvx2(uint32_t* out, const uint32_t* pic, const CubicTaps& c, int32_t x, int32_t y, int32_t ux,
                  int32_t uy, int n);
// The weights f[(py * 16 + px) * 16 + 4 i + j] (tap row i, column j) laid
// out for CubicRowAvx2 into taps (256 * 48 values); false when an h does not
// fit 16 bits.
bool MakeCubicTaps(const int32_t* f, int32_t* taps);

}  // namespace zavo::kernels
