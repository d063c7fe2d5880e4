// The blitters: every picture that reaches the screen buffers goes through
// one of them. 1:1 copies and blends at a point, scaled blends into a
// destination rectangle (nearest or smooth sampling) and mask wipes driven
// by an 8-bit mask. All work in picture coordinates (y down; right and
// bottom excluded), clip to both Surfaces, honour the source's offsets and
// alpha plane, and can report whether the drawn area now equals the source.
#pragma once

#include <cstdint>

#include "display/pixel_ops.h"
#include "display/surface.h"
#include "platform/ui.h"

namespace zavo {

// Result byte of the blending blitters (written only when asked for).
enum : uint8_t {
  kBlitNothingDrawn = 0,  // every pixel had effective alpha 0
  kBlitAllSource = 1,     // every drawn pixel now equals the source
  kBlitBlended = 2,       // anything else
  kBlitEmptyArea = 3,     // the clipped area was empty (point blitters only)
};

// Colour-step modes: 0 applies the step to a copy of the source pixel before
// the blend (objects); any other value applies it to the destination pixel
// after the blend (whole-screen transitions).
enum : int {
  kColourStepSource = 0,
  kColourStepDestination = 1,
};

// All blitters return false and touch nothing when the destination or the
// source is empty (the mask blitters also when the mask is empty); else true.

// Plain row copies of srcRect to (x, y): no offsets, no alpha, no blending.
// The source rectangle is clipped to the source (keeping the mapping), then
// the area to the destination.
bool CopySurfaceRect(Surface* dst, int x, int y, const Surface* src, const platform::Rect& srcRect);
// The destination rectangle that CopySurfaceRect with these arguments
// writes (empty when it writes nothing).
platform::Rect CopySurfaceRectArea(const Surface* dst, int x, int y, const Surface* src,
                                   const platform::Rect& srcRect);

// 1:1 blend of srcRect (picture coordinates of the source, offsets applied)
// to (x, y) with the effective alpha (plane * alpha) >> 8, or alpha without a
// plane. drawn receives the placed rectangle; result as above (3 when the
// clipped area is empty).
bool BlitAlpha(Surface* dst, int x, int y, const Surface* src, const platform::Rect& srcRect,
               uint8_t alpha, platform::Rect* drawn, uint8_t* result);
// BlitAlpha with the colour step of the nine values.
bool BlitColor(Surface* dst, int x, int y, const Surface* src, const platform::Rect& srcRect,
               uint8_t alpha, const ColourValues& colours, int mode, platform::Rect* drawn,
               uint8_t* result);

// srcRect scaled onto dstRect with nearest sampling, anchored at the
// bottom-left corner of both. clip (optional) limits the drawn pixels. No
// result is written when nothing remains after clipping.
bool BlitScaled(Surface* dst, const platform::Rect& dstRect, const Surface* src,
                const platform::Rect& srcRect, uint8_t alpha, platform::Rect* drawn,
                uint8_t* result, const platform::Rect* clip);
bool BlitScaledColor(Surface* dst, const platform::Rect& dstRect, const Surface* src,
                     const platform::Rect& srcRect, uint8_t alpha, const ColourValues& colours,
                     int mode, platform::Rect* drawn, uint8_t* result, const platform::Rect* clip);

// srcRect scaled onto dstRect with smooth sampling: each source pixel fills
// its destination block, interpolated bilinearly toward its right and lower
// neighbours when the block is larger than one pixel.
bool BlitSmooth(Surface* dst, const platform::Rect& dstRect, const Surface* src,
                const platform::Rect& srcRect, uint8_t alpha, platform::Rect* drawn,
                uint8_t* result, const platform::Rect* clip);
bool BlitSmoothColor(Surface* dst, const platform::Rect& dstRect, const Surface* src,
                     const platform::Rect& srcRect, uint8_t alpha, const ColourValues& colours,
                     int mode, platform::Rect* drawn, uint8_t* result, const platform::Rect* clip);

// Mask wipe: 1:1 as BlitAlpha, the alpha of each pixel coming from the mask
// value at (u - maskX, v + 1 - maskY) (clamped into the mask), the progress
// (0 shows nothing, 255 everything) and the vagueness (softness of the edge;
// negative values count as 0).
bool BlitMsk(Surface* dst, int x, int y, const Surface* src, const platform::Rect& srcRect,
             const MskImage* mask, int maskX, int maskY, int32_t vague, int progress,
             uint8_t* result);
// BlitMsk with the colour values weighted by closeness to the wipe edge.
bool BlitMskColor(Surface* dst, int x, int y, const Surface* src, const platform::Rect& srcRect,
                  const MskImage* mask, int maskX, int maskY, int32_t vague, int progress,
                  const ColourValues& colours, int mode, uint8_t* result);

// Copies the whole colour plane of src over dst. False when either is empty,
// either has an alpha plane, or their sizes differ.
bool CopySurfacePixels(Surface* dst, const Surface* src);

}  // namespace zavo
