#include "display/transform.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace zavo {

namespace {

constexpr float kPi = 3.1415927f;

// Read access to a 24-bit row image in "band" coordinates: row 0 is either
// memory row 0 (bitmap coordinates) or the picture's top row.
struct Bitmap24 {
  const uint8_t* bits = nullptr;
  size_t stride = 0;
  int w = 0, h = 0;
  bool pictureRows = false;  // true: row y is memory row h - 1 - y

  const uint8_t* Row(int y) const {
    const int mem = pictureRows ? h - 1 - y : y;
    return bits + stride * static_cast<size_t>(mem);
  }
};

struct Target24 {
  uint8_t* bits = nullptr;
  size_t stride = 0;
  int w = 0, h = 0;
  uint8_t* Pixel(int x, int y) const { return bits + stride * static_cast<size_t>(y) + 3 * static_cast<size_t>(x); }
};

enum class Filter { Nearest, Bilinear, Bicubic };

struct FilterChoice {
  Filter filter;
  bool widen;  // widen the kernel when shrinking
};

FilterChoice ChooseFilter(uint8_t mode) {
  switch (mode) {
    case kInterpolationNearest: return {Filter::Nearest, false};
    case kInterpolationHighQuality: return {Filter::Bicubic, true};
    case kInterpolationBicubic: return {Filter::Bicubic, false};
    case kInterpolationHighQualityBilinear: return {Filter::Bilinear, true};
    case kInterpolationHighQualityBicubic: return {Filter::Bicubic, true};
    default: return {Filter::Bilinear, false};  // 1, 2, 4 and the drawing surface's default
  }
}

double KernelWeight(Filter f, double t) {
  t = std::fabs(t);
  if (f == Filter::Bilinear) return t < 1.0 ? 1.0 - t : 0.0;
  // Cubic convolution, a = -0.5.
  constexpr double a = -0.5;
  if (t < 1.0) return ((a + 2.0) * t - (a + 3.0)) * t * t + 1.0;
  if (t < 2.0) return (((t - 5.0) * t + 8.0) * t - 4.0) * a;
  return 0.0;
}

// Taps and weights of one axis for a sample at continuous position p (pixel
// centres at i + 0.5), within [lo, hi) with edge pixels repeated.
void AxisTaps(Filter f, double p, double scale, int lo, int hi, std::vector<int>& idx,
              std::vector<double>& wts) {
  idx.clear();
  wts.clear();
  const double radius = (f == Filter::Bilinear ? 1.0 : 2.0) * scale;
  const double centre = p - 0.5;
  const int first = static_cast<int>(std::floor(centre - radius)) + 1;
  const int last = static_cast<int>(std::floor(centre + radius));
  double sum = 0.0;
  for (int i = first; i <= last; ++i) {
    const double wgt = KernelWeight(f, (i - centre) / scale);
    if (wgt == 0.0) continue;
    idx.push_back(std::clamp(i, lo, hi - 1));
    wts.push_back(wgt);
    sum += wgt;
  }
  if (idx.empty() || sum == 0.0) {
    idx.assign(1, std::clamp(static_cast<int>(std::floor(p)), lo, hi - 1));
    wts.assign(1, 1.0);
    return;
  }
  for (double& w : wts) w /= sum;
}

struct Band {
  double x, y, w, h;  // h (and w) may be negative: the band is mirrored
};

// Draws the source band of src into the destination band of dst, turned by
// -angle degrees about (cx, cy) when turn is set (all in the two images'
// own row coordinates). Pixels whose centre falls outside the turned band
// are left alone.
void DrawBand(const Target24& dst, const Bitmap24& src, const Band& db, const Band& sb, bool turn,
              double angle, double cx, double cy, uint8_t mode) {
  if (db.w == 0 || db.h == 0 || sb.w <= 0 || sb.h <= 0) return;
  // Source pixels that may be sampled: the band within the image.
  const int sx0 = std::max(0, static_cast<int>(std::floor(sb.x)));
  const int sy0 = std::max(0, static_cast<int>(std::floor(sb.y)));
  const int sx1 = std::min(src.w, static_cast<int>(std::ceil(sb.x + sb.w)));
  const int sy1 = std::min(src.h, static_cast<int>(std::ceil(sb.y + sb.h)));
  if (sx1 <= sx0 || sy1 <= sy0) return;

  // Inverse of the drawing's turn (GDI+ rotation by -angle in y-down rows).
  const double rad = angle * 3.14159265358979323846 / 180.0;
  const double cs = turn ? std::cos(rad) : 1.0;
  const double sn = turn ? std::sin(rad) : 0.0;
  auto toBand = [&](double px, double py, double& bx, double& by) {
    const double dx = px - cx, dy = py - cy;
    bx = cx + dx * cs - dy * sn;
    by = cy + dx * sn + dy * cs;
  };
  auto fromBand = [&](double bx, double by, double& px, double& py) {
    const double dx = bx - cx, dy = by - cy;
    px = cx + dx * cs + dy * sn;
    py = cy - dx * sn + dy * cs;
  };

  // Destination pixels the turned band can reach.
  double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
  const double corners[4][2] = {
      {db.x, db.y}, {db.x + db.w, db.y}, {db.x, db.y + db.h}, {db.x + db.w, db.y + db.h}};
  for (const auto& c : corners) {
    double px, py;
    fromBand(c[0], c[1], px, py);
    minX = std::min(minX, px);
    maxX = std::max(maxX, px);
    minY = std::min(minY, py);
    maxY = std::max(maxY, py);
  }
  const int x0 = static_cast<int>(std::max(0.0, std::floor(minX)));
  const int y0 = static_cast<int>(std::max(0.0, std::floor(minY)));
  const int x1 = static_cast<int>(std::min(static_cast<double>(dst.w), std::ceil(maxX)));
  const int y1 = static_cast<int>(std::min(static_cast<double>(dst.h), std::ceil(maxY)));
  if (x1 <= x0 || y1 <= y0) return;

  const FilterChoice fc = ChooseFilter(mode);
  const double rx = sb.w / std::fabs(db.w);  // source pixels per destination pixel
  const double ry = sb.h / std::fabs(db.h);
  // A widened kernel covers every source pixel of a reduction; its width is
  // bounded so that a huge reduction cannot make one pixel arbitrarily slow.
  const double kx = fc.widen ? std::clamp(rx, 1.0, 64.0) : 1.0;
  const double ky = fc.widen ? std::clamp(ry, 1.0, 64.0) : 1.0;

  std::vector<int> ix, iy;
  std::vector<double> wx, wy;
  for (int y = y0; y < y1; ++y) {
    uint8_t* out = dst.Pixel(0, y);
    for (int x = x0; x < x1; ++x) {
      double bx, by;
      toBand(x + 0.5, y + 0.5, bx, by);
      const double u = (bx - db.x) / db.w;
      const double v = (by - db.y) / db.h;
      if (!(u >= 0.0 && u < 1.0 && v >= 0.0 && v < 1.0)) continue;
      const double fx = sb.x + u * sb.w;
      const double fy = sb.y + v * sb.h;
      uint8_t* o = out + 3 * static_cast<size_t>(x);
      if (fc.filter == Filter::Nearest) {
        const int qx = std::clamp(static_cast<int>(std::floor(fx)), sx0, sx1 - 1);
        const int qy = std::clamp(static_cast<int>(std::floor(fy)), sy0, sy1 - 1);
        std::memcpy(o, src.Row(qy) + 3 * static_cast<size_t>(qx), 3);
        continue;
      }
      AxisTaps(fc.filter, fx, kx, sx0, sx1, ix, wx);
      AxisTaps(fc.filter, fy, ky, sy0, sy1, iy, wy);
      double acc[3] = {0, 0, 0};
      for (size_t j = 0; j < iy.size(); ++j) {
        const uint8_t* row = src.Row(iy[j]);
        double racc[3] = {0, 0, 0};
        for (size_t i = 0; i < ix.size(); ++i) {
          const uint8_t* p = row + 3 * static_cast<size_t>(ix[i]);
          racc[0] += wx[i] * p[0];
          racc[1] += wx[i] * p[1];
          racc[2] += wx[i] * p[2];
        }
        acc[0] += wy[j] * racc[0];
        acc[1] += wy[j] * racc[1];
        acc[2] += wy[j] * racc[2];
      }
      for (int c = 0; c < 3; ++c) {
        o[c] = static_cast<uint8_t>(std::clamp(std::lround(acc[c]), 0L, 255L));
      }
    }
  }
}

Target24 TargetOf(const GdiplusBitmap* b) {
  Target24 t;
  t.bits = b->Scan0;
  t.stride = b->Stride;
  t.w = static_cast<int>(b->Width);
  t.h = static_cast<int>(b->Height);
  return t;
}

Bitmap24 BitmapOf(const GdiplusBitmap* b) {
  Bitmap24 s;
  s.bits = b->Scan0;
  s.stride = b->Stride;
  s.w = static_cast<int>(b->Width);
  s.h = static_cast<int>(b->Height);
  return s;
}

bool HasBitmap(const GdiplusBitmap* b) { return b != nullptr && b->Scan0 != nullptr; }

// The turn applies when the angle cut to whole degrees is not a multiple of
// 360 (the angle itself is used whole).
bool Turns(double angle) {
  if (!std::isfinite(angle)) return false;
  return std::fmod(std::trunc(angle), 360.0) != 0.0;
}

}  // namespace

bool DrawSurfaceTransformedMasked(Surface* dst, const Surface* src, const TransformRect& d,
                                  const TransformRect& s, double angle, uint8_t mode) {
  if (dst == nullptr || src == nullptr || dst->Empty() || src->Empty()) return false;
  if (dst->Gdiplus == nullptr || src->Gdiplus == nullptr) return false;
  if (!HasBitmap(dst->Gdiplus->Colour) || !HasBitmap(src->Gdiplus->Colour)) return false;
  const double hd = dst->Gdiplus->Colour->Height;
  const double hs = src->Gdiplus->Colour->Height;
  // Bitmap rows run upward through the picture: picture band (x, y, w, h) is
  // rows (hs - y - h) .. (hs - y) of the bitmap.
  const Band sb{double(s.x), hs - s.y - s.height, double(s.width), double(s.height)};
  const Band db{double(d.x), hd - d.y - d.height, double(d.width), double(d.height)};
  const double cx = d.x + d.width / 2;
  const double cy = hd - d.y - d.height + d.height / 2;
  const bool turn = Turns(angle);
  DrawBand(TargetOf(dst->Gdiplus->Colour), BitmapOf(src->Gdiplus->Colour), db, sb, turn, angle, cx,
           cy, mode);
  if (HasBitmap(dst->Gdiplus->Alpha) && HasBitmap(src->Gdiplus->Alpha)) {
    DrawBand(TargetOf(dst->Gdiplus->Alpha), BitmapOf(src->Gdiplus->Alpha), db, sb, turn, angle, cx,
             cy, mode);
  }
  SetSurfaceName(dst, nullptr);
  return true;
}

bool DrawSurfaceTransformed(Surface* dst, const Surface* src, const TransformRect& d,
                            const TransformRect& s, double angle, uint8_t mode) {
  if (dst == nullptr || src == nullptr || dst->Empty() || src->Empty()) return false;
  if (dst->Gdiplus == nullptr || !HasBitmap(dst->Gdiplus->Colour)) return false;
  if (src->ColourBits == nullptr) return false;
  const double hd = dst->Gdiplus->Colour->Height;
  // The source is read right side up (picture rows) and drawn with a
  // negative height into the upside-down destination.
  Bitmap24 sv;
  sv.bits = src->ColourBits;
  sv.stride = src->Stride();
  sv.w = static_cast<int>(src->Width());
  sv.h = static_cast<int>(src->Height());
  sv.pictureRows = true;
  const Band sb{double(s.x), double(s.y), double(s.width), double(s.height)};
  const Band db{double(d.x), hd - d.y, double(d.width), -double(d.height)};
  const double cx = d.x + d.width / 2;
  const double cy = hd - d.y - d.height + d.height / 2;
  DrawBand(TargetOf(dst->Gdiplus->Colour), sv, db, sb, Turns(angle), angle, cx, cy, mode);
  SetSurfaceName(dst, nullptr);
  return true;
}

bool TransformSurface(Surface* dst, const Surface* src, int* outWidth, int* outHeight, int w,
                      int h, const TransformRect& srcRect, double angle, uint8_t mode) {
  if (dst == nullptr || src == nullptr || src->Empty()) return false;
  const double r = angle * static_cast<double>(kPi) / 180.0;
  const double wd = std::floor(std::fabs(h * std::sin(r)) + std::fabs(w * std::cos(r)) + 0.5);
  const double hd = std::floor(std::fabs(h * std::cos(r)) + std::fabs(w * std::sin(r)) + 0.5);
  // The new picture is drawn before dst is released, so dst may be src.
  Surface made;
  bool ok = std::isfinite(wd) && std::isfinite(hd) && wd >= 1 && hd >= 1 && wd <= 65535 &&
            hd <= 65535;
  if (ok) {
    const bool alpha = src->HasAlpha() && src->Gdiplus != nullptr;
    ok = CreateGdiplusSurface(&made, static_cast<uint16_t>(wd), static_cast<uint16_t>(hd), alpha);
    if (ok && alpha) FillSurfaceAlpha(&made, 0);
  }
  if (ok) {
    const TransformRect area{0, 0, w, h};
    ok = src->Gdiplus != nullptr
             ? DrawSurfaceTransformedMasked(&made, src, area, srcRect, angle, mode)
             : DrawSurfaceTransformed(&made, src, area, srcRect, angle, mode);
  }
  ReleaseSurface(dst);
  if (!ok) {
    ReleaseSurface(&made);
    return false;
  }
  made.SetOffsets(0, 0);
  made.SetMargins(0, 0);
  made.SetDrawOffsets(0, 0);
  SetSurfaceName(&made, nullptr);
  *dst = made;
  if (outWidth != nullptr) *outWidth = static_cast<int>(wd);
  if (outHeight != nullptr) *outHeight = static_cast<int>(hd);
  return true;
}

SpinGeometry ComputeSpinGeometry(uint32_t w, uint32_t h, int32_t angle) {
  const float r = static_cast<float>(angle) * kPi / 180.0f;
  const float s = static_cast<float>(std::sin(static_cast<double>(r)));
  const float c = static_cast<float>(std::cos(static_cast<double>(r)));
  const float fw = static_cast<float>(w), fh = static_cast<float>(h);
  SpinGeometry g;
  g.height = static_cast<int32_t>(static_cast<double>(std::fabs(fh * c) + std::fabs(fw * s)) + 0.5);
  g.width = static_cast<int32_t>(static_cast<double>(std::fabs(fh * s) + std::fabs(fw * c)) + 0.5);
  g.S = static_cast<int32_t>(s * 1024.0f);
  g.C = static_cast<int32_t>(c * 1024.0f);
  return g;
}

bool SpinSurface(const Surface* src, Surface* dst, int32_t angle) {
  if (src == nullptr || dst == nullptr || src->Empty() || src->IsDib()) return false;
  if (src->ColourBits == nullptr) return false;
  const SurfaceHeader head = ReadSurfaceHeader(src->Header);
  const int32_t w = head.Width, h = head.Height;
  const SpinGeometry g = ComputeSpinGeometry(head.Width, head.Height, angle);
  if (g.width < 1 || g.height < 1 || g.width > 65535 || g.height > 65535) return false;

  Surface made;
  if (!CreateSurface(&made, static_cast<uint16_t>(g.width), static_cast<uint16_t>(g.height), true)) {
    return false;
  }
  FillSurfaceAlpha(&made, 0);

  const int32_t cx = w / 2, cy = h / 2;
  const int32_t ncx = g.width / 2, ncy = g.height / 2;
  // Sampled positions must lie in the header's size and in the bitmap.
  const int32_t limW = std::min<int32_t>(w, static_cast<int32_t>(src->Width()));
  const int32_t limH = std::min<int32_t>(h, static_cast<int32_t>(src->Height()));
  const int32_t baseX = cx - head.OffsetX, baseY = cy - head.OffsetY;
  const bool srcAlpha = src->HasAlpha();
  const uint32_t srcStride = src->Stride();
  const uint32_t srcH = src->Height();
  const uint32_t outStride = made.Stride();
  const uint32_t outW = made.Width();
  const uint32_t outH = made.Height();

  for (int32_t j = 0; j < g.height; ++j) {
    const int32_t v = j - ncy;
    const int32_t u0 = -ncx;
    // One addition per coordinate per pixel: C*u - S*v and S*u + C*v.
    int32_t ax = g.C * u0 - g.S * v;
    int32_t ay = g.S * u0 + g.C * v;
    uint8_t* orow = made.ColourBits + static_cast<size_t>(outStride) * (outH - 1 - j);
    uint8_t* arow = made.AlphaPlane + static_cast<size_t>(outW) * (outH - 1 - j);
    for (int32_t i = 0; i < g.width; ++i, ax += g.C, ay += g.S) {
      const int32_t sx = (ax >> 10) + baseX;
      const int32_t sy = (ay >> 10) + baseY;
      if (sx < 0 || sx >= limW || sy < 0 || sy >= limH) continue;
      const uint8_t* p = src->ColourBits + static_cast<size_t>(srcStride) * (srcH - 1 - sy) +
                         3 * static_cast<size_t>(sx);
      std::memcpy(orow + 3 * static_cast<size_t>(i), p, 3);
      arow[i] = srcAlpha ? GetSurfaceAlpha(src, static_cast<uint32_t>(sx), static_cast<uint32_t>(sy))
                         : 255;
    }
  }
  made.SetMargins((ncx - cx) - head.MarginX, (ncy - cy) - head.MarginY);
  made.SetOffsets(0, 0);
  // The new picture is complete before dst is released, so dst may be src.
  ReleaseSurface(dst);
  *dst = made;
  return true;
}

}  // namespace zavo
