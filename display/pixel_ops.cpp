/*
 * Applies the Light, Value and Sai colour steps to single blue, green, red pixels and widens rows
 * of such pixels to 32 bits. The combined steps work in place on the same three bytes, so each
 * step starts from the byte the step before has stored and their order changes the result.
 * Products and sums are formed in 64 bits or in double, so no 32-bit value can overflow them.
 * Nothing is kept between calls.
 */
#include "display/pixel_ops.h"

#include <cmath>
#include <cstring>

#include "display/blit_kernels.h"

namespace zavo {

namespace {

// Pixel bytes are blue, green, red; the value triples come red, green, blue.
constexpr int kRed = 2, kGreen = 1, kBlue = 0;

inline uint8_t LightChannel(uint8_t c, int32_t v) {
  // The span is the room left in the direction of v. For c = 200, v = 128 gives 55 * 128 >> 8 = 27
  // and so 227, while v = -128 gives 200 * -128 >> 8 = -100 and so 100.
  const int64_t span = v < 0 ? c : 255 - c;
  // Arithmetic shift of the signed product: floor division by 256.
  const int64_t n = c + ((span * v) >> 8);
  return static_cast<uint8_t>(n);
}

inline uint8_t ValueChannel(uint8_t c, int32_t v) {
  const int64_t n = static_cast<int64_t>(c) + v;
  return static_cast<uint8_t>(n < 0 ? 0 : (n > 255 ? 255 : n));
}

// The Sai computation: the distance from the mean goes through a
// single-precision division by 100 and is then scaled in double precision.
void SaiCompute(const uint8_t* src, uint8_t* dst, int32_t r, int32_t g, int32_t b) {
  const int mean = (src[0] + src[1] + src[2]) / 3;
  const int32_t pct[3] = {b, g, r};  // in pixel byte order
  int64_t n[3];
  for (int i = 0; i < 3; ++i) {
    const float d = static_cast<float>(src[i] - mean) / 100.0f;
    double x = static_cast<double>(d) * pct[i] + mean;
    // |x| stays far below 2^63 (at most 2.55 * 2^31 + 255), so the
    // truncating conversion is defined.
    n[i] = static_cast<int64_t>(std::trunc(x));
  }
  int64_t top = n[0];
  if (n[1] > top) top = n[1];
  if (n[2] > top) top = n[2];
  if (top > 255) {
    // This leaves the largest value one below a multiple of 256, so its byte is 255: 300 gives k =
    // 45 and 255, 600 gives k = 89 and 511. The other channels lose the same k.
    const int64_t k = (top + 1) % 256;
    for (auto& v : n) v -= k;
  }
  for (int i = 0; i < 3; ++i) dst[i] = static_cast<uint8_t>(n[i] < 0 ? 0 : n[i]);
}

}  // namespace

void ApplyLight(uint8_t* pixel, int32_t r, int32_t g, int32_t b) {
  if (r == 0 && g == 0 && b == 0) return;
  pixel[kRed] = LightChannel(pixel[kRed], r);
  pixel[kGreen] = LightChannel(pixel[kGreen], g);
  pixel[kBlue] = LightChannel(pixel[kBlue], b);
}

void ApplyValue(uint8_t* pixel, int32_t r, int32_t g, int32_t b) {
  if (r == 0 && g == 0 && b == 0) return;
  pixel[kRed] = ValueChannel(pixel[kRed], r);
  pixel[kGreen] = ValueChannel(pixel[kGreen], g);
  pixel[kBlue] = ValueChannel(pixel[kBlue], b);
}

void ApplySai(uint8_t* pixel, int32_t r, int32_t g, int32_t b) {
  // The early return is more than a shortcut. With mean 100 and channel 101 the single-precision
  // 0.01 lies just below its true value, so 100 percent would truncate to 100 instead of 101.
  if (r == 100 && g == 100 && b == 100) return;
  uint8_t out[3];
  SaiCompute(pixel, out, r, g, b);
  pixel[0] = out[0];
  pixel[1] = out[1];
  pixel[2] = out[2];
}

void ApplySaiTo(const uint8_t* src, uint8_t* dst, int32_t r, int32_t g, int32_t b) {
  if (r == 100 && g == 100 && b == 100) {
    dst[0] = src[0];
    dst[1] = src[1];
    dst[2] = src[2];
    return;
  }
  uint8_t out[3];
  SaiCompute(src, out, r, g, b);
  dst[0] = out[0];
  dst[1] = out[1];
  dst[2] = out[2];
}

void PixelsTo32(uint8_t* dst, const uint8_t* src, int n, uint32_t fill) {
  if (kernels::HaveAvx2()) {
    kernels::PixelsTo32Avx2(dst, src, n, fill);
    return;
  }
  for (int i = 0; i < n; ++i, src += 3, dst += 4) {
    // The copy through memcpy puts no alignment demand on dst.
    const uint32_t v = (uint32_t{src[2]} << 16) | (uint32_t{src[1]} << 8) | src[0] | fill;
    std::memcpy(dst, &v, 4);
  }
}

void ApplyColourStep(uint8_t* pixel, const ColourValues& cv) {
  ApplySai(pixel, cv.Sai[0], cv.Sai[1], cv.Sai[2]);
  ApplyValue(pixel, cv.Value[0], cv.Value[1], cv.Value[2]);
  ApplyLight(pixel, cv.Light[0], cv.Light[1], cv.Light[2]);
}

void ApplyColourStepTo(const uint8_t* src, uint8_t* dst, const ColourValues& cv) {
  // This fills dst even when Sai is neutral, so the next two steps can work on dst in place.
  ApplySaiTo(src, dst, cv.Sai[0], cv.Sai[1], cv.Sai[2]);
  ApplyValue(dst, cv.Value[0], cv.Value[1], cv.Value[2]);
  ApplyLight(dst, cv.Light[0], cv.Light[1], cv.Light[2]);
}

}  // namespace zavo
