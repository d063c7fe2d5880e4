// Row kernels of the blitters and the presenters, in the wider instruction
// sets that the processor may offer; the portable forms live with their
// callers. Every kernel gives the same bytes as the portable form.
#pragma once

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
// n pixels of blue, green, red bytes to 32-bit red << 16 | green << 8 | blue | fill.
void PixelsTo32Avx2(uint32_t* dst, const uint8_t* src, int n, uint32_t fill);

}  // namespace zavo::kernels
