// What the AVX2 kernel files share: whether the wide kernels are built
// (ZAVO_AVX2), the attribute of their inline helpers, and those helpers.
#pragma once

#include <cstdint>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(ZAVO_NO_CLONES)
#include <immintrin.h>
#define ZAVO_AVX2 1
#endif

#if ZAVO_AVX2

#define ZAVO_AVX2_FN __attribute__((target("avx2"), always_inline)) inline

namespace zavo::kernels {

// The low 12 bytes of each lane of v to 24 bytes at to, in two 16-byte
// stores: 28 bytes written.
ZAVO_AVX2_FN void Store24(uint8_t* to, __m256i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm256_castsi256_si128(v));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 12), _mm256_extracti128_si256(v, 1));
}

}  // namespace zavo::kernels

#endif
