// Operations on single 24-bit pixels (blue, green, red): the blend of one
// pixel toward another and the three colour steps Light, Value and Sai.
// The blitters call them for every pixel they draw; their arithmetic
// (truncation, clamping and the byte stores) decides the look of every
// faded, tinted or desaturated picture, so it is kept exact.
#pragma once

#include <cstdint>

namespace zavo {

// The nine colour values of a layer slot or of a screen transition, each
// triple in the order red, green, blue. Neutral: Light 0, Value 0, Sai 100.
struct ColourValues {
  int32_t Light[3] = {0, 0, 0};
  int32_t Value[3] = {0, 0, 0};
  int32_t Sai[3] = {100, 100, 100};

  bool LightNeutral() const { return Light[0] == 0 && Light[1] == 0 && Light[2] == 0; }
  bool ValueNeutral() const { return Value[0] == 0 && Value[1] == 0 && Value[2] == 0; }
  bool SaiNeutral() const { return Sai[0] == 100 && Sai[1] == 100 && Sai[2] == 100; }
  bool Neutral() const { return LightNeutral() && ValueNeutral() && SaiNeutral(); }
};

// Result bytes of BlendPixel.
enum : uint8_t {
  kBlendCopied = 1,   // dst now equals src without blending (equal, or alpha 255)
  kBlendBlended = 2,  // dst moved toward src
};

// Moves dst toward src by alpha a (0..255): each channel becomes
// d + (((s - d) * a) >> 8). Equal pixels report 1 untouched; a = 255 copies
// and reports 1; anything else reports 2 (also a = 0).
inline uint8_t BlendPixel(uint8_t* dst, const uint8_t* src, uint8_t a) {
  if (dst[0] == src[0] && dst[1] == src[1] && dst[2] == src[2]) return kBlendCopied;
  if (a == 255) {
    dst[0] = src[0];
    dst[1] = src[1];
    dst[2] = src[2];
    return kBlendCopied;
  }
  // d + floor((s - d) * a / 256) == (d * (256 - a) + s * a) >> 8, all non-negative.
  const unsigned inv = 256u - a;
  dst[0] = static_cast<uint8_t>((dst[0] * inv + src[0] * a) >> 8);
  dst[1] = static_cast<uint8_t>((dst[1] * inv + src[1] * a) >> 8);
  dst[2] = static_cast<uint8_t>((dst[2] * inv + src[2] * a) >> 8);
  return kBlendBlended;
}

// Light: brighten toward white (positive) or darken toward black (negative):
// c + (((v < 0 ? c : 255 - c) * v) >> 8), stored in 8 bits. 256 gives white,
// -256 black; values beyond that wrap in the byte store. Arguments r, g, b.
void ApplyLight(uint8_t* pixel, int32_t r, int32_t g, int32_t b);
// Value: adds the offsets, each channel clamped to 0..255.
void ApplyValue(uint8_t* pixel, int32_t r, int32_t g, int32_t b);
// Sai: scales each channel's distance from the truncated grey mean by the
// percentage. When the largest result exceeds 255 all three are lowered by
// (largest + 1) mod 256; negatives become 0; results are stored as bytes
// (so a largest result above 511 wraps).
void ApplySai(uint8_t* pixel, int32_t r, int32_t g, int32_t b);
// Sai from src written into dst; copies src when all three are 100.
void ApplySaiTo(const uint8_t* src, uint8_t* dst, int32_t r, int32_t g, int32_t b);

// Converts n pixels of blue, green, red bytes into 32-bit little-endian
// values red << 16 | green << 8 | blue | fill: the window surface's and the
// texture's pixels. Vectorised where the processor allows.
void PixelsTo32(uint8_t* dst, const uint8_t* src, int n, uint32_t fill);

// The colour step in the blitters' order: Sai, then Value, then Light.
void ApplyColourStep(uint8_t* pixel, const ColourValues& cv);
// The same, reading src and writing dst (Sai through ApplySaiTo).
void ApplyColourStepTo(const uint8_t* src, uint8_t* dst, const ColourValues& cv);

}  // namespace zavo
