// Row kernels of the blitters and the presenters, in the wider instruction
// sets that the processor may offer; the portable forms live with their
// callers. Every kernel gives the same bytes as the portable form.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zavo::kernels {

// True when the AVX2 kernels below may be called (the processor has AVX2
// and the build did not turn the wide kernels off).
bool HaveAvx2();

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
// Blends n pixels with per-pixel alphas a (0..255; 0 leaves the pixel, 255
// copies it).
void BlendRowAlphasAvx2(uint8_t* d, const uint8_t* s, const uint8_t* a, int n);
// Alphas of mask values: clamp(m * f + k, 0, 255) for n values (f 1..128).
void MaskAlphasAvx2(uint8_t* out, const uint8_t* m, int n, int f, int k);

// Nearest-neighbour columns of one row: group g of `group` (1..5) output
// pixels (3 * group bytes at out + 3 * group * g) takes the source bytes at
// row + 3 * base[g] through the 16-byte shuffle masks[16 g..]; a group whose
// base is -1, or whose 16-byte read would pass `avail` bytes of row, copies
// its pixels from row + 3 * cols[i] one by one. n output pixels; out has
// room for 16 bytes past them.
void GatherColumnsAvx2(uint8_t* out, const uint8_t* row, size_t avail, const int32_t* base,
                       const uint8_t* masks, const int32_t* cols, int n, int group);

// n pixels of blue, green, red bytes to 32-bit little-endian values
// red << 16 | green << 8 | blue | fill.
void PixelsTo32Avx2(uint8_t* dst, const uint8_t* src, int n, uint32_t fill);

}  // namespace zavo::kernels
