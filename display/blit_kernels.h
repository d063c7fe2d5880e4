// Row kernels of the blitters and the presenters, in the wider instruction
// sets that the processor may offer; the portable forms live with their
// callers. Every kernel gives the same bytes as the portable form.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zavo::kernels {

// True when the AVX2 kernels below may be called (the processor has AVX2,
// the build did not turn the wide kernels off and they were not turned off
// by AllowAvx2).
bool HaveAvx2();
// Turns the AVX2 kernels off (false) or back on: tests run the portable
// forms on a machine that has AVX2 and compare them with the wide ones.
void AllowAvx2(bool allowed);

// Blends n pixels with one alpha a (1..254): d = (d * (256 - a) + s * a) >> 8.
void BlendRowConstAvx2(uint8_t* d, const uint8_t* s, unsigned a, int n);
// Blends n pixels with the alphas (plane * alpha) >> 8 of a one-byte-per-pixel
// alpha plane, or, with plane null, with the alphas in ea (such products too,
// so never 255).
void BlendRowVarAvx2(uint8_t* d, const uint8_t* s, const uint8_t* ea, const uint8_t* plane,
                     unsigned alpha, int n);
// The colour step Value then Light (Sai neutral) laid out for the kernels:
// per 16-bit lane of the unpacked bytes of a 96-byte (32-pixel) step, the
// value offset, the light value and the mask that turns c into the light's
// span (c for a negative light, 255 - c otherwise).
struct ColourRowConsts {
  alignas(32) int16_t Value[3][2][16];
  alignas(32) int16_t Light[3][2][16];
  alignas(32) int16_t Span[3][2][16];
  // Twice the light, when every light lies within +-16383 (Narrow): then
  // (span * light) >> 8 is the high half of (span << 7) * (light << 1).
  alignas(32) int16_t Light2[3][2][16];
  bool Narrow;
  int16_t ByteValue[3];  // per pixel byte (blue, green, red)
  int16_t ByteLight[3];
};
// value and light in red, green, blue order.
void MakeColourRowConsts(ColourRowConsts& k, const int16_t value[3], const int16_t light[3]);
// n pixels of d blended toward s with weight a (1..256; 256 copies), each
// channel then taken through c = clamp(c + value, 0, 255) and
// c + (((light < 0 ? c : 255 - c) * light) >> 8) stored in 8 bits; with
// sourceFirst the colour step is applied to the source pixels before the
// blend instead.
void BlendColourRowAvx2(uint8_t* d, const uint8_t* s, unsigned a, int n, const ColourRowConsts& k,
                        bool sourceFirst);
// The nine colour values of one colour step for ColourStepRowAvx2, per
// channel in pixel byte order (blue, green, red): Sai percentages within
// +-2^24, Value clamped to -256..256 (which gives the same clamped sums)
// and Light within +-2^22, so that every step fits 32-bit lanes.
struct ColourStepEntry {
  int32_t Sai[3], Value[3], Light[3];
};
// The colour step (Sai, Value, Light) of n pixels from in to out (the same
// or apart), byte for byte as ApplyColourStepTo. Does whole groups of 8
// pixels and returns how many pixels it did. With alphas, groups of 8
// pixels whose alphas are all 0 are left out (out keeps what it held).
int ColourStepRowAvx2(uint8_t* out, const uint8_t* in, int n, const ColourStepEntry& e,
                      const uint8_t* alphas = nullptr);
// The colour step of a coloured mask wipe, per channel in pixel byte order:
// a pixel of alpha a at w = min(a, 255 - a) from the wipe's edge takes
// Sai w * Sai + 100, Value w * Value and Light w * Light, with Value within
// -256..256, w * Light within +-2^22 and w * Sai + 100 within +-2^24 for w
// up to 127.
struct WipeColourStep {
  int32_t Sai[3], Value[3], Light[3];
};
// The wipe's colour step of n pixels with alphas from in to out (the same
// or apart), byte for byte as ApplyColourStepTo with each pixel's values.
// Does whole groups of 8 pixels and returns how many pixels it did; groups
// whose alphas are all 0 or 255, which the step leaves as they are, are
// left out (out keeps what it held).
int WipeColourStepRowAvx2(uint8_t* out, const uint8_t* in, const uint8_t* alphas, int n, const WipeColourStep& q);
// Blends n pixels with per-pixel alphas a (0..255; 0 leaves the pixel, 255
// copies it).
void BlendRowAlphasAvx2(uint8_t* d, const uint8_t* s, const uint8_t* a, int n);
// Alphas of mask values: clamp(m * f + k, 0, 255) for n values (f 1..128).
void MaskAlphasAvx2(uint8_t* out, const uint8_t* m, int n, int f, int k);

// Nearest-neighbour columns of one row, in groups of output pixels of
// `width` bytes, source pixel c at byte step * c of the row: group g covers
// count[g] (1..16 / width) pixels (width * count[g] bytes, following the
// groups before it) and takes the source bytes at row + base[g] through the
// 16-byte shuffle masks[16 g..]; a group whose base is -1, or whose 16-byte
// read would pass `avail` bytes of row, copies its pixels from row + step *
// cols[i] one by one. n output pixels; out has room for 16 bytes past them.
void GatherColumnsAvx2(uint8_t* out, const uint8_t* row, size_t avail, const int32_t* base,
                       const uint8_t* count, const uint8_t* masks, const int32_t* cols, int n, int step,
                       int width);

// One row of a spin: output pixel k (k < n) takes the source pixel at
// column sx = ((ax + k * C) >> 10) + baseX and row sy = ((ay + k * S) >> 10)
// + baseY (rows stored bottom first, h of them), 3 colour bytes and its
// alpha (255 without alpha). Every sampled position lies in the picture.
// Pixels are drawn in groups of eight while each group's 4-byte reads stay
// inside the buffers (colourBytes, alphaBytes) and its 28-byte write inside
// the row (n pixels); returns how many were drawn.
struct SpinSource {
  const uint8_t* colour;
  size_t stride, colourBytes;
  const uint8_t* alpha;  // null: none
  size_t alphaStride, alphaStep, alphaBytes;
  int32_t h, baseX, baseY;
  // Colour bytes from a pixel's sample to the sample of the pixel a few rows
  // below it, which is prefetched.
  ptrdiff_t ahead;
};
int SpinRowAvx2(uint8_t* colour, uint8_t* alpha, const SpinSource& src, int32_t ax, int32_t ay, int32_t C,
                int32_t S, int n);

// n pixels of colour (blue, green, red bytes) and alpha (three equal bytes
// per pixel) to 32-bit values alpha << 24 | red << 16 | green << 8 | blue;
// and back (alpha written as three bytes per pixel; not at all when a is
// null; nothing done for another alphaStep). Both draw the pixels they can without
// touching bytes past the n pixels and return how many (the rest are left
// to the caller).
int ColourAlphaTo32Avx2(uint32_t* dst, const uint8_t* c, const uint8_t* a, int n);
int Split32Avx2(const uint32_t* q, uint8_t* c, uint8_t* a, int alphaStep, int n);

// The effective alphas (in[i] * alpha) >> 8 of n plane bytes, each three
// times: out[3 i + c]. Does the bytes it can without reading past the n
// and returns how many.
int SpreadAlphasAvx2(uint8_t* out, const uint8_t* in, int n, unsigned alpha);

// n pixels of blue, green, red bytes to 32-bit little-endian values
// red << 16 | green << 8 | blue | fill.
void PixelsTo32Avx2(uint8_t* dst, const uint8_t* src, int n, uint32_t fill);

// A destination row of a smooth reduction, laid out in groups of 32 bytes
// (group g at d + 32 g). Wide: group g takes its source bytes from two
// 32-byte windows of the row, at byte offsets windows[2 g] (for the group's
// first 16 bytes) and windows[2 g + 1] (the next 16); a pass's 64 bytes of
// masks pick a source byte for each of its bytes (32 picking from the first
// 16 bytes of each window, 32 from the second 16). Narrow, for reductions
// whose every 8 bytes of a group find their source bytes within 16 bytes of
// the row: group g reads the windows at windows[4 g..4 g + 3] (for its
// bytes 0..7, 16..23, 8..15 and 24..31), and a pass's masks widen the
// picked bytes straight into 16-bit lanes (32 bytes for bytes 0..7 and
// 16..23, 32 for bytes 8..15 and 24..31: a low byte picking, a high byte
// 0x80). Split, for reductions whose every 8 bytes find theirs within 32
// bytes: windows as narrow but of 32 bytes, and 128 bytes of masks a pass,
// laid out as narrow ones, for bytes 0..7 and 16..23 picking from the first
// 16 bytes of their windows, then from the second 16, then the same for
// bytes 8..15 and 24..31. Each of the passes in turn blends the picked
// bytes in, d + floor((s - d) * w / 256) with w 0..256, given by 16-bit
// multipliers 64 w (32 per group and pass, unpacklo order then unpackhi
// order; 0 for a hole). first: -1, or the weight w of every byte of the first pass when
// that pass has no holes (the last group's bytes past the row aside).
struct ReducePlan {
  const int32_t* windows;
  const uint8_t* masks;
  const int16_t* weights;
  int groups, passes;  // passes: 1..4
  int first;
  enum Layout { Wide, Narrow, Split } layout;
};
// One source row onto one destination row (d1 and row1 null), or two at
// once through the same plan (row1 onto d1 beside row0 onto d0). With an
// alpha plane, alphas0 (and alphas1) hold each source pixel's effective
// alpha laid out as its colour bytes (three times, read through the same
// windows and masks); the plan's weights are then 64 (0 for a hole) and its
// first -1, and each picked byte weighs 64 times its alpha.
void ReduceRowsAvx2(const ReducePlan& plan, uint8_t* d0, const uint8_t* row0, uint8_t* d1, const uint8_t* row1,
                    const uint8_t* alphas0 = nullptr, const uint8_t* alphas1 = nullptr);
// The masks (16 bytes) and multipliers (8) of one pass over 8 bytes of a
// narrow group of ReduceRowsAvx2: byte k is channel (phase + k) % 3 of pixel
// (phase + k) / 3, whose source column is q[pixel] (-1: a hole, which picks
// nothing and weighs 0), and picks byte 3 q + channel - base of its window.
void ReduceSpanNarrowAvx2(uint8_t* mask, int16_t* w, const int32_t q[4], int phase, int32_t base, int16_t weight);

// A row of a smooth enlargement interpolated across, in groups of 32 output
// bytes: output byte i is floor(((b - k) p + k r) / b) of the source bytes p
// and r it takes, its place k in its block and the block's size b (1..127).
// Group g picks its p bytes from 16-byte windows of the row at byte offsets
// windows[4 g] (for its first 16 bytes) and windows[4 g + 1] (the next 16),
// its r bytes from windows[4 g + 2] and windows[4 g + 3], through 32 bytes
// of masks each (the p masks first; 0x80 picks 0). The quotient, by kind:
// Halves, for blocks of one or two pixels: floor((p + r) / 2), the r masks
// of bytes at k = 0 picking their p bytes again. Otherwise per group
// weights holds the pairs (b - k, k), magic multipliers and sizes b, in
// unpacklo order (bytes 0..7 and 16..23) then unpackhi order (8..15 and
// 24..31): Exact, the high half of the pair's sum times ExactMagic16(b)
// (for b = 1: 32768, the weights (2, 0)); Corrected, floor(65536 / b)
// (65535 for b = 1) and the quotient corrected by b. out has room for the
// groups' 32 bytes each.
struct EnlargePlan {
  const int32_t* windows;
  const uint8_t* masks;    // 64 a group
  const int8_t* weights;   // 64 a group
  const uint16_t* magic;   // 32 a group
  const int16_t* sizes;    // 32 a group
  int groups;
  enum Kind { Halves, Exact, Corrected } kind;
};
// m = ceil(65536 / b) when the high half of n m is floor(n / b) for every n
// up to 255 b, which holds when 255 b (m b - 65536) < 65536; else 0 (and
// for b outside 2..127).
uint16_t ExactMagic16(int b);
void EnlargeRowAvx2(const EnlargePlan& plan, uint8_t* out, const uint8_t* row);
// n bytes floor(((b - j) t + j u) / b) of the bytes t of top and u of
// bottom (0 < j < b < 128), in whole steps of 32 bytes: the three rows have
// room for n rounded up to 32.
void MixRowsAvx2(uint8_t* out, const uint8_t* top, const uint8_t* bottom, int n, int j, int b);
// n pixels of d blended with one alpha a (1..255; 255 copies) toward the
// bytes of top, or, with bottom, toward floor(((b - j) t + j u) / b) of the
// bytes t of top and u of bottom (0 < j < b < 128). top and bottom are read
// in whole steps of 32 bytes (room for 3 n rounded up to 32); d is written
// within its n pixels only.
void MixBlendRowAvx2(uint8_t* d, const uint8_t* top, const uint8_t* bottom, int n, int j, int b, unsigned a);
// The same with an alpha per pixel: the n alphas of atop (with j above 0,
// mixed with those of abottom alike) weighed as (a * alpha) >> 8. j 0
// reads neither bottom row; atop and abottom have room for n rounded up to
// 32.
void MixBlendAlphasRowAvx2(uint8_t* d, const uint8_t* top, const uint8_t* bottom, const uint8_t* atop,
                           const uint8_t* abottom, int n, int j, int b, unsigned alpha);

}  // namespace zavo::kernels
