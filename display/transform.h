// Surface transforms: scaling and turning a picture into a new GDI+-backed
// picture, resampled by pixman with the filter of the interpolation mode,
// and the pixel-by-pixel spin into a plain picture with an alpha plane in
// 10-bit fixed point.
//
// GDI+-backed pictures are held upside down (their first memory row is the
// picture's bottom row); the drawing operations work in those bitmap
// coordinates, so that geometry matches the row convention of every kind.
#pragma once

#include <cstdint>

#include "display/surface.h"

namespace zavo {

// Interpolation modes of the transforms and pixman's filter for each: 0
// samples the nearest pixel; 1, 2, 4 and every value from 8 up are
// bilinear; 5 is pixman's cubic kernel; 3 and 7 (cubic) and 6 (linear)
// convolve their kernel with a box as wide as the area a result pixel
// covers when the picture shrinks, so that a reduction averages every
// source pixel it covers.
enum : uint8_t {
  kInterpolationNearest = 0,
  kInterpolationDefault = 1,
  kInterpolationLowQuality = 2,
  kInterpolationHighQuality = 3,
  kInterpolationBilinear = 4,
  kInterpolationBicubic = 5,
  kInterpolationHighQualityBilinear = 6,
  kInterpolationHighQualityBicubic = 7,
};

// A rectangle as position and size (the transforms' argument form).
struct TransformRect {
  int x = 0, y = 0, width = 0, height = 0;
};

// Builds in dst the source rectangle of src scaled to w x h and turned by
// angle degrees (clockwise on screen for positive angles) about the centre
// of the rectangle (0, 0, w, h) of a picture W x H, the bounds of the turned
// w x h rectangle: W = floor(|h sin r| + |w cos r| + 0.5), H = floor(|h cos r|
// + |w sin r| + 0.5), r with single-precision pi. Corners of the turned
// picture outside W x H are cut off. The result is GDI+-backed, with an
// alpha plane (cleared, then drawn) only when src is GDI+-backed with one.
// Only pixels whose centre falls inside the turned rectangle are drawn; near
// its edges the samples repeat the source rectangle's edge pixels.
// False without touching dst when src is empty; otherwise dst is released
// first and stays empty on false (also when W or H is 0 or above 65535, or
// the drawn part or the source rectangle is wider or taller than 32767).
// A dst other than src that is already a GDI+-backed W x H picture with the
// alpha bitmap the result has (or none) is drawn over in place instead, and
// left untouched on false: the caller must own it alone.
bool TransformSurface(Surface* dst, const Surface* src, int* outWidth, int* outHeight, int w,
                      int h, const TransformRect& srcRect, double angle, uint8_t mode);
// True when TransformSurface would draw over dst in place.
bool TransformDrawsOver(const Surface* dst, const Surface* src, int w, int h, double angle);

// Tests: turned pictures drawn by pixman itself (true) rather than by our
// own samplers, which give the same bytes.
void UsePixmanForTurns(bool on);

// Draws srcRect of a GDI+-backed src into dstRect of a GDI+-backed dst
// (rectangles in picture coordinates), turned about the centre of dstRect
// when the whole-degree angle is not a multiple of 360; colour, and alpha
// when both have alpha bitmaps. False when either lacks a data block or
// GDI+ state.
bool DrawSurfaceTransformedMasked(Surface* dst, const Surface* src, const TransformRect& dstRect,
                                  const TransformRect& srcRect, double angle, uint8_t mode);
// The same for a plain or DIB-section src (colour only). False when dst
// lacks a data block or GDI+ state, or src a data block.
bool DrawSurfaceTransformed(Surface* dst, const Surface* src, const TransformRect& dstRect,
                            const TransformRect& srcRect, double angle, uint8_t mode);

// The spin's fixed-point sine and cosine (multiples of 1/1024, truncated
// toward 0) and the spun size, as SpinSurface computes them.
struct SpinGeometry {
  int32_t S = 0, C = 0;
  int32_t width = 0, height = 0;
};
SpinGeometry ComputeSpinGeometry(uint32_t w, uint32_t h, int32_t angle);

// Turns src by angle whole degrees (counter-clockwise on screen for positive
// angles) into a new plain picture with an alpha plane, sampling the nearest
// source pixel in 10-bit fixed point. Pixels that receive nothing have alpha
// 0 (and black colour). The margins record how far the turned picture
// reaches beyond the original: (W/2 - w/2) - src margin x, likewise y.
// False, nothing changed, when src is empty or a DIB-section picture (or the
// result would exceed 65535 pixels a side). dst may be src.
bool SpinSurface(const Surface* src, Surface* dst, int32_t angle);

}  // namespace zavo
