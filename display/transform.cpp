#include "display/transform.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <pixman.h>

#include "display/blit_kernels.h"
#include "display/transform_kernels.h"

namespace zavo {

namespace {

constexpr float kPi = 3.1415927f;

// The largest picture side pixman's 16.16 fixed-point coordinates address.
constexpr int kMaxPixmanSide = 32767;

// A 24-bit image in bitmap coordinates (row 0 = memory row 0), with the
// alpha of each pixel in a second image of alphaStep bytes per pixel (1 for
// a plane, 3 for an alpha bitmap) or none.
struct Image24 {
  uint8_t* bits = nullptr;
  size_t stride = 0;
  int w = 0, h = 0;
  uint8_t* alpha = nullptr;
  size_t alphaStride = 0;
  int alphaStep = 0;
};

struct Band {
  int x, y, w, h;  // in bitmap coordinates
};

// The filter that matches each interpolation mode: nearest, bilinear
// (modes 1, 2, 4 and the drawing's default), pixman's cubic kernel (5), and
// for the high-quality modes the same kernels widened over the area a
// destination pixel covers when the picture shrinks (3 and 7 cubic, 6
// linear). rx and ry: source pixels per destination pixel. The separable
// convolutions' parameters (pixman's layout, freed with std::free), or null
// for the plain filters.
pixman_fixed_t* ConvolutionParams(uint8_t mode, double rx, double ry, int* count) {
  pixman_kernel_t reconstruct;
  bool widen = false;
  switch (mode) {
    case kInterpolationNearest:
      return nullptr;
    case kInterpolationBicubic:
      reconstruct = PIXMAN_KERNEL_CUBIC;
      break;
    case kInterpolationHighQuality:
    case kInterpolationHighQualityBicubic:
      reconstruct = PIXMAN_KERNEL_CUBIC;
      widen = true;
      break;
    case kInterpolationHighQualityBilinear:
      if (rx <= 1.0 && ry <= 1.0) return nullptr;
      reconstruct = PIXMAN_KERNEL_LINEAR;
      widen = true;
      break;
    default:
      return nullptr;
  }
  const bool wideX = widen && rx > 1.0, wideY = widen && ry > 1.0;
  return pixman_filter_create_separable_convolution(
      count, pixman_double_to_fixed(wideX ? rx : 1.0), pixman_double_to_fixed(wideY ? ry : 1.0),
      reconstruct, reconstruct, wideX ? PIXMAN_KERNEL_BOX : PIXMAN_KERNEL_IMPULSE,
      wideY ? PIXMAN_KERNEL_BOX : PIXMAN_KERNEL_IMPULSE, 4, 4);
}

bool SetFilter(pixman_image_t* image, uint8_t mode, double rx, double ry) {
  if (mode == kInterpolationNearest) return pixman_image_set_filter(image, PIXMAN_FILTER_NEAREST, nullptr, 0);
  int count = 0;
  pixman_fixed_t* params = ConvolutionParams(mode, rx, ry, &count);
  if (params == nullptr) return pixman_image_set_filter(image, PIXMAN_FILTER_BILINEAR, nullptr, 0);
  const bool ok = pixman_image_set_filter(image, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params, count);
  std::free(params);
  return ok;
}

// True when SetFilter picks plain bilinear sampling for the mode, which
// our own sampler draws as pixman would.
bool PlainBilinear(uint8_t mode, double rx, double ry) {
  switch (mode) {
    case kInterpolationNearest:
    case kInterpolationBicubic:
    case kInterpolationHighQuality:
    case kInterpolationHighQualityBicubic:
      return false;
    case kInterpolationHighQualityBilinear:
      return rx <= 1.0 && ry <= 1.0;
    default:
      return true;
  }
}

std::atomic<bool> g_PixmanTurns{false};

// n pixels of the w x h picture (stride pixels a row) sampled bilinearly
// as pixman does with 7-bit weights: from x, y (16.16 fixed point, already
// less half a pixel), moving by ux, uy per pixel, edges repeated. The
// portable form of BilinearPairsRowAvx2.
void BilinearRow(uint32_t* out, const uint32_t* pic, int w, int h, size_t stride, int32_t x, int32_t y,
                 int32_t ux, int32_t uy, int n) {
  for (int i = 0; i < n; ++i) {
    // Positions wrap as pixman's 32-bit ones do.
    const int32_t px = int32_t(uint32_t(x) + uint32_t(i) * uint32_t(ux));
    const int32_t py = int32_t(uint32_t(y) + uint32_t(i) * uint32_t(uy));
    const int32_t xi = px >> 16, yi = py >> 16;
    const uint32_t fx = uint32_t(px >> 9) & 127, fy = uint32_t(py >> 9) & 127;
    const int32_t xa = std::clamp(xi, 0, w - 1), xb = std::clamp(xi + 1, 0, w - 1);
    const uint32_t* ra = pic + stride * size_t(std::clamp(yi, 0, h - 1));
    const uint32_t* rb = pic + stride * size_t(std::clamp(yi + 1, 0, h - 1));
    uint32_t v = 0;
    for (int c = 0; c < 32; c += 8) {
      const uint32_t top = ((ra[xa] >> c) & 255) * (128 - fx) + ((ra[xb] >> c) & 255) * fx;
      const uint32_t bottom = ((rb[xa] >> c) & 255) * (128 - fx) + ((rb[xb] >> c) & 255) * fx;
      v |= ((top * (128 - fy) + bottom * fy) >> 14) << c;
    }
    out[i] = v;
  }
}

// The 4 x 4 taps' weights of the separable convolution params for each
// pair of phases, laid out for CubicRowAvx2: the products of the column
// and row weights rounded to 16 bits, as pixman rounds them. Empty for
// other filters.
std::vector<int32_t> CubicTaps(const pixman_fixed_t* params) {
  if (pixman_fixed_to_int(params[0]) != 4 || pixman_fixed_to_int(params[1]) != 4 ||
      pixman_fixed_to_int(params[2]) != 4 || pixman_fixed_to_int(params[3]) != 4) {
    return {};
  }
  const pixman_fixed_t* xs = params + 4;
  const pixman_fixed_t* ys = xs + 16 * 4;
  std::vector<int32_t> f(16 * 16 * 16);
  for (int py = 0; py < 16; ++py) {
    for (int px = 0; px < 16; ++px) {
      for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
          f[size_t((py * 16 + px) * 16 + 4 * i + j)] =
              int32_t((int64_t(xs[4 * px + j]) * ys[4 * py + i] + 0x8000) >> 16);
        }
      }
    }
  }
  std::vector<int32_t> taps(16 * 16 * 48);
  if (!kernels::MakeCubicTaps(f.data(), taps.data())) return {};
  return taps;
}

// One row of 24-bit pixels (and their alpha, alphaStep bytes apart, or
// none: opaque) as a8r8g8b8.
void ConvertRow(const uint8_t* p, const uint8_t* a, size_t alphaStep, uint32_t* o, int n) {
  int i = 0;
  if (kernels::HaveAvx2() && a == nullptr) {
    kernels::PixelsTo32Avx2(reinterpret_cast<uint8_t*>(o), p, n, 0xFF000000u);
    return;
  }
  if (kernels::HaveAvx2() && alphaStep == 3) {
    i = kernels::ColourAlphaTo32Avx2(o, p, a, n);
    p += 3 * size_t(i);
  }
  // Four bytes are read per pixel but the last, which may end the buffer.
  for (; i + 1 < n; ++i, p += 3) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    o[i] = (v & 0xFFFFFFu) | (a != nullptr ? uint32_t(a[alphaStep * size_t(i)]) << 24 : 0xFF000000u);
  }
  if (i < n) {
    o[i] = uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0] |
           (a != nullptr ? uint32_t(a[alphaStep * size_t(i)]) << 24 : 0xFF000000u);
  }
}

// One row of a8r8g8b8 into 24-bit colour and, when given, alpha of
// alphaStep bytes (3: all three bytes of an alpha bitmap's pixel).
void SplitRow(const uint32_t* q, uint8_t* c, uint8_t* a, int alphaStep, int n) {
  if (kernels::HaveAvx2()) {
    const int done = kernels::Split32Avx2(q, c, a, alphaStep, n);
    q += done;
    c += 3 * size_t(done);
    if (a != nullptr) a += size_t(alphaStep) * done;
    n -= done;
  }
  // Four bytes are written per pixel, the fourth overwritten by the next
  // pixel, but for the last.
  for (int i = 0; i + 1 < n; ++i, c += 3) std::memcpy(c, &q[i], 4);
  if (n > 0) {
    c[0] = uint8_t(q[n - 1]);
    c[1] = uint8_t(q[n - 1] >> 8);
    c[2] = uint8_t(q[n - 1] >> 16);
  }
  if (a == nullptr) return;
  if (alphaStep == 1) {
    for (int i = 0; i < n; ++i) a[i] = uint8_t(q[i] >> 24);
    return;
  }
  for (int i = 0; i + 1 < n; ++i, a += 3) {
    const uint32_t v = (q[i] >> 24) * 0x010101u;
    std::memcpy(a, &v, 4);
  }
  if (n > 0) a[0] = a[1] = a[2] = uint8_t(q[n - 1] >> 24);
}

// Draws the source band of src into the destination band of dst, turned by
// -angle degrees about (cx, cy) when turn is set (all in bitmap
// coordinates). Only pixels whose centre falls inside the turned band are
// drawn; samples near the band's edges repeat its edge pixels. Colour and
// alpha are interpolated apart, as two pictures would be; alpha is drawn
// when both images have it. False, nothing drawn, when the geometry is
// beyond pixman's reach or memory runs out. The runs drawn, one per row in
// row order, are added to drawn when given.
bool DrawBand(const Image24& dst, const Image24& src, const Band& db, const Band& sb, bool turn,
              double angle, double cx, double cy, uint8_t mode, std::vector<pixman_box32_t>* drawn) {
  if (db.w <= 0 || db.h <= 0 || sb.w <= 0 || sb.h <= 0) return true;
  // Source pixels that may be sampled: the band within the image.
  const int sx0 = std::max(0, sb.x), sy0 = std::max(0, sb.y);
  const int sx1 = std::min(src.w, sb.x + sb.w), sy1 = std::min(src.h, sb.y + sb.h);
  if (sx1 <= sx0 || sy1 <= sy0) return true;

  // The drawing's turn by -angle in y-down rows, and its inverse, which
  // takes a destination position into the band.
  const double rad = angle * 3.14159265358979323846 / 180.0;
  const double cs = turn ? std::cos(rad) : 1.0;
  const double sn = turn ? std::sin(rad) : 0.0;
  const double kx = double(sb.w) / db.w, ky = double(sb.h) / db.h;  // source pixels per destination pixel
  // Destination position (px, py) -> band fraction u = ux*px + uy*py + u0,
  // v likewise, and source position = sb + (u * sb.w, v * sb.h).
  const double ux = cs / db.w, uy = -sn / db.w, u0 = (cx - cs * cx + sn * cy - db.x) / db.w;
  const double vx = sn / db.h, vy = cs / db.h, v0 = (cy - sn * cx - cs * cy - db.y) / db.h;

  // Destination pixels the turned band can reach.
  double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
  const double corners[4][2] = {
      {double(db.x), double(db.y)}, {double(db.x + db.w), double(db.y)},
      {double(db.x), double(db.y + db.h)}, {double(db.x + db.w), double(db.y + db.h)}};
  for (const auto& c : corners) {
    const double dx = c[0] - cx, dy = c[1] - cy;
    const double px = cx + dx * cs + dy * sn, py = cy - dx * sn + dy * cs;
    minX = std::min(minX, px);
    maxX = std::max(maxX, px);
    minY = std::min(minY, py);
    maxY = std::max(maxY, py);
  }
  const int x0 = static_cast<int>(std::max(0.0, std::floor(minX)));
  const int y0 = static_cast<int>(std::max(0.0, std::floor(minY)));
  const int x1 = static_cast<int>(std::min(double(dst.w), std::ceil(maxX)));
  const int y1 = static_cast<int>(std::min(double(dst.h), std::ceil(maxY)));
  if (x1 <= x0 || y1 <= y0) return true;

  // Per row, the run of pixels whose centre lies in the band: the band is
  // convex, so each row holds one run; its ends are solved for, then
  // settled against the test itself.
  auto inside = [&](int x, int y) {
    const double px = x + 0.5, py = y + 0.5;
    const double u = ux * px + uy * py + u0, v = vx * px + vy * py + v0;
    return u >= 0.0 && u < 1.0 && v >= 0.0 && v < 1.0;
  };
  std::vector<pixman_box32_t> runs;
  runs.reserve(static_cast<size_t>(y1 - y0));
  const double perUx = ux != 0.0 ? 1.0 / ux : 0.0, perVx = vx != 0.0 ? 1.0 / vx : 0.0;
  for (int y = y0; y < y1; ++y) {
    const double py = y + 0.5;
    double lo = x0 + 0.5, hi = x1 - 0.5;  // range of pixel centres
    auto clip = [&](double a, double per, double b) {  // 0 <= a * px + b < 1, per = 1 / a
      if (a == 0.0) {
        if (!(b >= 0.0 && b < 1.0)) hi = lo - 1.0;
        return;
      }
      double from = -b * per, to = (1.0 - b) * per;
      if (from > to) std::swap(from, to);
      lo = std::max(lo, from);
      hi = std::min(hi, to);
    };
    clip(ux, perUx, uy * py + u0);
    clip(vx, perVx, vy * py + v0);
    if (hi < lo - 1.0) continue;
    // Ends that fall well between two pixel centres (or are the picture's
    // own) are taken as solved; the others are settled by the test.
    auto clear = [](double end) {
      const double f = end - std::floor(end);
      return f > 1e-6 && f < 1.0 - 1e-6;
    };
    if ((lo == x0 + 0.5 || clear(lo - 0.5)) && (hi == x1 - 0.5 || clear(hi - 0.5))) {
      const int a = std::clamp(static_cast<int>(std::ceil(lo - 0.5)), x0, x1);
      const int b = std::clamp(static_cast<int>(std::floor(hi - 0.5)) + 1, a, x1);
      if (a < b) runs.push_back({a - x0, y - y0, b - x0, y - y0 + 1});
      continue;
    }
    int a = std::clamp(static_cast<int>(std::floor(lo - 0.5)), x0, x1);
    int b = std::clamp(static_cast<int>(std::floor(hi - 0.5)) + 1, a, x1);
    while (a < b && !inside(a, y)) ++a;
    while (a > x0 && inside(a - 1, y)) --a;
    while (b > a && !inside(b - 1, y)) --b;
    while (b < x1 && b > a && inside(b, y)) ++b;
    if (a == b) {
      // The estimate may have missed a run of one or two pixels.
      for (int x = std::max(x0, a - 2); x < std::min(x1, a + 2) && a == b; ++x) {
        if (inside(x, y)) {
          a = x;
          b = x + 1;
          while (b < x1 && inside(b, y)) ++b;
        }
      }
      if (a == b) continue;
    }
    runs.push_back({a - x0, y - y0, b - x0, y - y0 + 1});
  }
  if (runs.empty()) return true;

  const int sw = sx1 - sx0, sh = sy1 - sy0;
  if (sw > kMaxPixmanSide || sh > kMaxPixmanSide || x1 > kMaxPixmanSide || y1 > kMaxPixmanSide) return false;
  const bool alpha = dst.alpha != nullptr && src.alpha != nullptr;
  if (drawn != nullptr) {
    drawn->reserve(drawn->size() + runs.size());
    for (const pixman_box32_t& r : runs) drawn->push_back({x0 + r.x1, y0 + r.y1, x0 + r.x2, y0 + r.y2});
  }

  // The source band as a8r8g8b8, colour and alpha as they are (not
  // premultiplied: with the source operator pixman interpolates each
  // channel alone). Row j of it, framed by copies of its edge pixels, which
  // the samplers read with it.
  auto convert = [&](int j, uint32_t* row) {
    const uint8_t* p = src.bits + src.stride * size_t(sy0 + j) + 3 * size_t(sx0);
    const uint8_t* a = alpha ? src.alpha + src.alphaStride * size_t(sy0 + j) + size_t(src.alphaStep) * sx0
                             : nullptr;
    ConvertRow(p, a, size_t(src.alphaStep), row, sw);
    row[-1] = row[0];
    row[sw] = row[sw - 1];
  };
  const size_t fromStride = size_t(sw) + 2;

  // Destination pixel centre -> source position relative to the copy.
  pixman_f_transform ft;
  ft.m[0][0] = sb.w * ux;
  ft.m[0][1] = sb.w * uy;
  ft.m[0][2] = sb.w * u0 + sb.x - sx0;
  ft.m[1][0] = sb.h * vx;
  ft.m[1][1] = sb.h * vy;
  ft.m[1][2] = sb.h * v0 + sb.y - sy0;
  ft.m[2][0] = 0.0;
  ft.m[2][1] = 0.0;
  ft.m[2][2] = 1.0;
  pixman_transform_t t;
  if (!pixman_transform_from_pixman_f_transform(&t, &ft)) return false;

  // Each run drawn by our own sampler: from its first pixel's centre mapped
  // as pixman maps it (the integer parts exactly, the halves rounded once),
  // less `less`, moving by the matrix's first column.
  const bool turned = turn && (t.matrix[0][1] != 0 || t.matrix[1][0] != 0) &&
                      !g_PixmanTurns.load(std::memory_order_relaxed);
  // sample(colour, alpha, row, x, y, ux, uy, n) draws a run: its first
  // pixels straight into the bitmaps, as many as it returns, the others
  // into row from the same index, as a8r8g8b8, to be split here.
  auto drawRuns = [&](int64_t less, auto sample) {
    const int64_t m00 = t.matrix[0][0], m01 = t.matrix[0][1], m10 = t.matrix[1][0], m11 = t.matrix[1][1];
    const int64_t halfX = (m00 * 0x8000 + m01 * 0x8000 + 0x8000) >> 16;
    const int64_t halfY = (m10 * 0x8000 + m11 * 0x8000 + 0x8000) >> 16;
    std::vector<uint32_t> row(size_t(x1 - x0));
    for (const pixman_box32_t& r : runs) {
      const int64_t X = x0 + r.x1, Y = y0 + r.y1;
      const int64_t px = m00 * X + m01 * Y + t.matrix[0][2] + halfX - less;
      const int64_t py = m10 * X + m11 * Y + t.matrix[1][2] + halfY - less;
      const size_t y = size_t(Y), x = size_t(X);
      uint8_t* c = dst.bits + dst.stride * y + 3 * x;
      uint8_t* a = alpha ? dst.alpha + dst.alphaStride * y + size_t(dst.alphaStep) * x : nullptr;
      const int n = r.x2 - r.x1;
      const int done = sample(c, a, row.data(), int32_t(px), int32_t(py), int32_t(m00), int32_t(m10), n);
      SplitRow(row.data() + done, c + 3 * size_t(done), a != nullptr ? a + size_t(dst.alphaStep) * done : nullptr,
               dst.alphaStep, n - done);
    }
    return true;
  };
  // pixman's own bilinear paths are quick for a picture only scaled; a
  // turned one falls to its generic loop, where our sampler takes over.
  // The wide one reads the band in row pairs (rows -1 to sh - 1, each
  // framed), made from two converted rows at a time.
  if (turned && PlainBilinear(mode, kx, ky) && kernels::HaveAvx2()) {
    std::unique_ptr<uint64_t[]> paired(new (std::nothrow) uint64_t[fromStride * (size_t(sh) + 1)]);
    std::unique_ptr<uint32_t[]> two(new (std::nothrow) uint32_t[2 * fromStride]);
    if (!paired || !two) return false;
    uint32_t* rows[2] = {two.get() + 1, two.get() + fromStride + 1};
    convert(0, rows[0]);
    for (int j = -1; j < sh; ++j) {
      // rows[0] holds row max(j, 0); the row below, min(j + 1, sh - 1).
      const bool inside = j >= 0 && j + 1 < sh;
      if (inside) convert(j + 1, rows[1]);
      const uint32_t* below = inside ? rows[1] : rows[0];
      kernels::PairRowsAvx2(paired.get() + size_t(j + 1) * fromStride, rows[0] - 1, below - 1, int(fromStride));
      if (inside) std::swap(rows[0], rows[1]);
    }
    // The sampler prefetches what the same column reads four rows later.
    constexpr int kAheadRows = 4;
    const ptrdiff_t aheadRows = (kAheadRows * int64_t(t.matrix[1][1]) + 0x8000) >> 16;
    const ptrdiff_t aheadColumns = (kAheadRows * int64_t(t.matrix[0][1]) + 0x8000) >> 16;
    const kernels::PairedPicture pairs{paired.get() + fromStride + 1, sw, sh, fromStride,
                                       aheadRows * ptrdiff_t(fromStride) + aheadColumns};
    // The wide sampler writes alpha bitmaps of three bytes a pixel.
    const bool direct = dst.alphaStep == 3 || !alpha;
    return drawRuns(0x8000, [&](uint8_t* c, uint8_t* a, uint32_t* out, int32_t px, int32_t py, int32_t ux,
                                int32_t uy, int n) {
      return kernels::BilinearPairsRowAvx2(direct ? c : nullptr, a, out, pairs, px, py, ux, uy, n);
    });
  }
  // So does a turn through a separable convolution; the wide sampler gives
  // its bytes for 4 x 4 taps (the cubic modes when not shrinking). It reads
  // the band framed by two copies of its edge pixels on every side, so the
  // taps of the pixels drawn lie inside it except at the band's corners.
  std::vector<int32_t> taps;
  if (turned && kernels::HaveAvx2()) {
    int count = 0;
    pixman_fixed_t* params = ConvolutionParams(mode, kx, ky, &count);
    if (params != nullptr) taps = CubicTaps(params);
    std::free(params);
  }
  if (!taps.empty()) {
    constexpr int kFrame = 2;
    const size_t stride = size_t(sw) + 2 * kFrame;
    std::unique_ptr<uint32_t[]> padded(new (std::nothrow) uint32_t[stride * (size_t(sh) + 2 * kFrame)]);
    if (!padded) return false;
    uint32_t* const pic = padded.get() + kFrame * stride + kFrame;
    for (int j = 0; j < sh; ++j) {
      uint32_t* row = pic + size_t(j) * stride;
      convert(j, row);
      row[-2] = row[0];
      row[sw + 1] = row[sw - 1];
    }
    for (int i = 1; i <= kFrame; ++i) {
      std::memcpy(pic - kFrame - i * ptrdiff_t(stride), pic - kFrame, 4 * stride);
      std::memcpy(pic - kFrame + (sh - 1 + i) * ptrdiff_t(stride), pic - kFrame + (sh - 1) * ptrdiff_t(stride),
                  4 * stride);
    }
    const kernels::CubicTaps c{taps.data(), sw, sh, stride, kFrame};
    return drawRuns(0, [&](uint8_t*, uint8_t*, uint32_t* out, int32_t px, int32_t py, int32_t ux, int32_t uy,
                           int n) {
      kernels::CubicRowAvx2(out, pic, c, px, py, ux, uy, n);
      return 0;
    });
  }
  // The portable bilinear sampler and pixman read the framed rows.
  std::unique_ptr<uint32_t[]> framed(new (std::nothrow) uint32_t[fromStride * sh]);
  if (!framed) return false;
  uint32_t* const from = framed.get() + 1;
  for (int j = 0; j < sh; ++j) convert(j, from + size_t(j) * fromStride);
  if (turned && PlainBilinear(mode, kx, ky)) {
    return drawRuns(0x8000, [&](uint8_t*, uint8_t*, uint32_t* out, int32_t px, int32_t py, int32_t ux,
                                int32_t uy, int n) {
      BilinearRow(out, from, sw, sh, fromStride, px, py, ux, uy, n);
      return 0;
    });
  }
  pixman_image_t* in = pixman_image_create_bits(PIXMAN_a8r8g8b8, sw, sh, from, int(4 * fromStride));
  bool ok = in != nullptr && pixman_image_set_transform(in, &t) && SetFilter(in, mode, kx, ky);
  if (ok) pixman_image_set_repeat(in, PIXMAN_REPEAT_PAD);

  // The rows are drawn in strips through a buffer that stays in the cache:
  // each strip's runs are composited as one box, then split into the
  // colour and alpha bitmaps.
  constexpr int kStripRows = 16;
  const int stripW = x1 - x0;
  std::unique_ptr<uint32_t[]> strip(new (std::nothrow) uint32_t[size_t(stripW) * kStripRows]);
  pixman_image_t* out = strip ? pixman_image_create_bits(PIXMAN_a8r8g8b8, stripW, kStripRows, strip.get(),
                                                         4 * stripW)
                              : nullptr;
  ok = ok && out != nullptr;
  for (size_t first = 0; ok && first < runs.size();) {
    const int top = runs[first].y1;
    size_t last = first;
    int left = runs[first].x1, right = runs[first].x2;
    while (last + 1 < runs.size() && runs[last + 1].y1 < top + kStripRows) {
      ++last;
      left = std::min(left, runs[last].x1);
      right = std::max(right, runs[last].x2);
    }
    const int rows = runs[last].y1 + 1 - top;
    // Strip pixel (x, y) is destination pixel (x0 + x, y0 + top + y).
    pixman_image_composite32(PIXMAN_OP_SRC, in, nullptr, out, x0 + left, y0 + top, 0, 0, left, 0,
                             right - left, rows);
    for (size_t k = first; k <= last; ++k) {
      const pixman_box32_t& r = runs[k];
      const size_t y = size_t(y0 + r.y1), x = size_t(x0 + r.x1);
      const uint32_t* q = strip.get() + size_t(r.y1 - top) * stripW + r.x1;
      SplitRow(q, dst.bits + dst.stride * y + 3 * x,
               alpha ? dst.alpha + dst.alphaStride * y + size_t(dst.alphaStep) * x : nullptr,
               dst.alphaStep, r.x2 - r.x1);
    }
    first = last + 1;
  }
  if (in != nullptr) pixman_image_unref(in);
  if (out != nullptr) pixman_image_unref(out);
  return ok;
}

bool HasBitmap(const GdiplusBitmap* b) { return b != nullptr && b->Scan0 != nullptr; }

// A GDI+-backed picture's colour bitmap, and its alpha bitmap when it has one.
Image24 ImageOf(const Surface* s) {
  Image24 m;
  const GdiplusBitmap* c = s->Gdiplus->Colour;
  m.bits = c->Scan0;
  m.stride = c->Stride;
  m.w = static_cast<int>(c->Width);
  m.h = static_cast<int>(c->Height);
  const GdiplusBitmap* a = s->Gdiplus->Alpha;
  if (HasBitmap(a) && a->Width == c->Width && a->Height == c->Height) {
    m.alpha = a->Scan0;
    m.alphaStride = a->Stride;
    m.alphaStep = 3;
  }
  return m;
}

// The turn applies when the angle cut to whole degrees is not a multiple of
// 360 (the angle itself is used whole).
bool Turns(double angle) {
  if (!std::isfinite(angle)) return false;
  return std::fmod(std::trunc(angle), 360.0) != 0.0;
}

// Both drawings in bitmap coordinates: bitmap rows run upward through the
// picture, so picture band (x, y, w, h) is rows (H - y - h) .. (H - y).
bool DrawPicture(const Image24& dst, const Image24& src, const TransformRect& d,
                 const TransformRect& s, double angle, uint8_t mode,
                 std::vector<pixman_box32_t>* drawn = nullptr) {
  // A script can give any 32-bit rectangle: bands whose ends do not fit
  // well inside an int are beyond pixman's reach as well.
  auto fits = [](int64_t v) { return v >= -(int64_t(1) << 30) && v <= (int64_t(1) << 30); };
  const int64_t sy = int64_t(src.h) - s.y - s.height, dy = int64_t(dst.h) - d.y - d.height;
  for (int64_t v : {int64_t(s.x), sy, int64_t(s.width), int64_t(s.height), int64_t(d.x), dy,
                    int64_t(d.width), int64_t(d.height), s.x + int64_t(s.width), sy + s.height,
                    d.x + int64_t(d.width), dy + d.height}) {
    if (!fits(v)) return false;
  }
  const Band sb{s.x, int(sy), s.width, s.height};
  const Band db{d.x, int(dy), d.width, d.height};
  const double cx = d.x + d.width / 2;
  const double cy = dst.h - d.y - d.height + d.height / 2;
  return DrawBand(dst, src, db, sb, Turns(angle), angle, cx, cy, mode, drawn);
}

// The two drawings of the public forms below, adding the runs drawn to
// drawn when given.
bool DrawMasked(Surface* dst, const Surface* src, const TransformRect& d, const TransformRect& s,
                double angle, uint8_t mode, std::vector<pixman_box32_t>* drawn) {
  if (dst == nullptr || src == nullptr || dst->Empty() || src->Empty()) return false;
  if (dst->Gdiplus == nullptr || src->Gdiplus == nullptr) return false;
  if (!HasBitmap(dst->Gdiplus->Colour) || !HasBitmap(src->Gdiplus->Colour)) return false;
  return DrawPicture(ImageOf(dst), ImageOf(src), d, s, angle, mode, drawn);
}

bool DrawPlain(Surface* dst, const Surface* src, const TransformRect& d, const TransformRect& s,
               double angle, uint8_t mode, std::vector<pixman_box32_t>* drawn) {
  if (dst == nullptr || src == nullptr || dst->Empty() || src->Empty()) return false;
  if (dst->Gdiplus == nullptr || !HasBitmap(dst->Gdiplus->Colour)) return false;
  if (src->ColourBits == nullptr) return false;
  // The source's rows are bottom first, as a bitmap's: it is drawn right
  // side up into the upside-down destination. No alpha is drawn.
  Image24 from;
  from.bits = src->ColourBits;
  from.stride = src->Stride();
  from.w = static_cast<int>(src->Width());
  from.h = static_cast<int>(src->Height());
  Image24 to = ImageOf(dst);
  to.alpha = nullptr;
  return DrawPicture(to, from, d, s, angle, mode, drawn);
}

// True when s is a GDI+-backed picture laid out as CreateGdiplusSurface
// makes one of w x h, with or without an alpha bitmap.
bool LaidOutAsMade(const Surface* s, uint32_t w, uint32_t h, bool alpha) {
  if (s->Empty() || s->Gdiplus == nullptr || s->Dib != nullptr || !s->MagicIsGdiplus()) return false;
  const size_t bytes = size_t(SurfaceStride(w)) * h;
  auto fits = [&](const GdiplusBitmap* b, const uint8_t* bits) {
    return HasBitmap(b) && b->Width == w && b->Height == h && b->Scan0 == bits;
  };
  if (s->Width() != w || s->Height() != h || s->ColourPartSize() != bytes ||
      !fits(s->Gdiplus->Colour, s->ColourBits)) {
    return false;
  }
  if (!alpha) return s->Gdiplus->Alpha == nullptr && s->AlphaPlane == nullptr && s->AlphaSize() == 0;
  return s->AlphaSize() == bytes && fits(s->Gdiplus->Alpha, s->AlphaPlane);
}

// Clears the bytes of the bitmap (rows of 3-byte pixels and padding)
// outside the runs, one per row in row order: what a new picture holds.
void ClearOutside(uint8_t* bits, size_t stride, int h, const std::vector<pixman_box32_t>& runs) {
  size_t k = 0;
  for (int y = 0; y < h; ++y) {
    uint8_t* row = bits + stride * size_t(y);
    if (k < runs.size() && runs[k].y1 == y) {
      std::memset(row, 0, 3 * size_t(runs[k].x1));
      std::memset(row + 3 * size_t(runs[k].x2), 0, stride - 3 * size_t(runs[k].x2));
      ++k;
    } else {
      std::memset(row, 0, stride);
    }
  }
}

// The size of the picture TransformSurface makes; false when it has none.
bool TransformedSize(int w, int h, double angle, double* wd, double* hd) {
  const double r = angle * static_cast<double>(kPi) / 180.0;
  *wd = std::floor(std::fabs(h * std::sin(r)) + std::fabs(w * std::cos(r)) + 0.5);
  *hd = std::floor(std::fabs(h * std::cos(r)) + std::fabs(w * std::sin(r)) + 0.5);
  return std::isfinite(*wd) && std::isfinite(*hd) && *wd >= 1 && *hd >= 1 && *wd <= 65535 && *hd <= 65535;
}

bool DrawsOver(const Surface* dst, const Surface* src, double wd, double hd) {
  return dst->Data != src->Data &&
         LaidOutAsMade(dst, uint32_t(wd), uint32_t(hd), src->HasAlpha() && src->Gdiplus != nullptr);
}

}  // namespace

bool DrawSurfaceTransformedMasked(Surface* dst, const Surface* src, const TransformRect& d,
                                  const TransformRect& s, double angle, uint8_t mode) {
  if (!DrawMasked(dst, src, d, s, angle, mode, nullptr)) return false;
  SetSurfaceName(dst, nullptr);
  return true;
}

bool DrawSurfaceTransformed(Surface* dst, const Surface* src, const TransformRect& d,
                            const TransformRect& s, double angle, uint8_t mode) {
  if (!DrawPlain(dst, src, d, s, angle, mode, nullptr)) return false;
  SetSurfaceName(dst, nullptr);
  return true;
}

bool TransformDrawsOver(const Surface* dst, const Surface* src, int w, int h, double angle) {
  double wd = 0, hd = 0;
  return dst != nullptr && src != nullptr && !src->Empty() && TransformedSize(w, h, angle, &wd, &hd) &&
         DrawsOver(dst, src, wd, hd);
}

bool TransformSurface(Surface* dst, const Surface* src, int* outWidth, int* outHeight, int w,
                      int h, const TransformRect& srcRect, double angle, uint8_t mode) {
  if (dst == nullptr || src == nullptr || src->Empty()) return false;
  double wd = 0, hd = 0;
  bool ok = TransformedSize(w, h, angle, &wd, &hd);
  const bool alpha = src->HasAlpha() && src->Gdiplus != nullptr;
  const TransformRect area{0, 0, w, h};
  if (ok && DrawsOver(dst, src, wd, hd)) {
    // The picture already there is drawn over, which spares a new one's
    // memory being mapped and cleared again on every step of an effect.
    std::vector<pixman_box32_t> drawn;
    ok = src->Gdiplus != nullptr ? DrawMasked(dst, src, area, srcRect, angle, mode, &drawn)
                                 : DrawPlain(dst, src, area, srcRect, angle, mode, &drawn);
    if (!ok) return false;
    const Image24 to = ImageOf(dst);
    ClearOutside(to.bits, to.stride, to.h, drawn);
    if (alpha) {
      // Alpha is drawn only from an alpha bitmap of the source's size.
      if (ImageOf(src).alpha == nullptr) drawn.clear();
      ClearOutside(to.alpha, to.alphaStride, to.h, drawn);
    }
  } else {
    // The new picture is drawn before dst is released, so dst may be src.
    Surface made;
    // A new picture's colour and alpha start at 0 (transparent).
    if (ok) ok = CreateGdiplusSurface(&made, static_cast<uint16_t>(wd), static_cast<uint16_t>(hd), alpha);
    if (ok) {
      ok = src->Gdiplus != nullptr ? DrawMasked(&made, src, area, srcRect, angle, mode, nullptr)
                                   : DrawPlain(&made, src, area, srcRect, angle, mode, nullptr);
    }
    ReleaseSurface(dst);
    if (!ok) {
      ReleaseSurface(&made);
      return false;
    }
    *dst = made;
  }
  dst->SetOffsets(0, 0);
  dst->SetMargins(0, 0);
  dst->SetDrawOffsets(0, 0);
  SetSurfaceName(dst, nullptr);
  if (outWidth != nullptr) *outWidth = static_cast<int>(wd);
  if (outHeight != nullptr) *outHeight = static_cast<int>(hd);
  return true;
}

void UsePixmanForTurns(bool on) { g_PixmanTurns.store(on, std::memory_order_relaxed); }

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

  // A new picture's colour and alpha start at 0: pixels that receive
  // nothing stay transparent.
  Surface made;
  if (!CreateSurface(&made, static_cast<uint16_t>(g.width), static_cast<uint16_t>(g.height), true)) {
    return false;
  }

  const int32_t cx = w / 2, cy = h / 2;
  const int32_t ncx = g.width / 2, ncy = g.height / 2;
  // Sampled positions must lie in the header's size and in the bitmap.
  const int32_t limW = std::min<int32_t>(w, static_cast<int32_t>(src->Width()));
  const int32_t limH = std::min<int32_t>(h, static_cast<int32_t>(src->Height()));
  const int32_t baseX = cx - head.OffsetX, baseY = cy - head.OffsetY;
  const bool srcAlpha = src->HasAlpha();
  const size_t srcStride = src->Stride();
  const size_t alphaStride = srcAlpha ? src->AlphaRowStride() : 0;
  const size_t alphaStep = srcAlpha ? src->AlphaStep() : 0;
  const int32_t srcH = static_cast<int32_t>(src->Height());
  const size_t outStride = made.Stride();
  const size_t outW = made.Width();
  const int32_t outH = static_cast<int32_t>(made.Height());
  const int32_t S = g.S, C = g.C;
  const bool wide = kernels::HaveAvx2();
  // The kernel prefetches what the same column samples four rows later:
  // (-4 S, 4 C) / 1024 further in the source, whose rows are stored bottom
  // first.
  const ptrdiff_t aheadRows = -((4 * C + 512) >> 10), aheadColumns = -((4 * S + 512) >> 10);
  const kernels::SpinSource spinSource{src->ColourBits, srcStride, srcStride * size_t(srcH),
                                       srcAlpha ? src->AlphaPlane : nullptr, alphaStride, alphaStep,
                                       alphaStride * size_t(srcH), srcH, baseX, baseY,
                                       aheadRows * ptrdiff_t(srcStride) + 3 * aheadColumns};

  for (int32_t j = 0; j < g.height; ++j) {
    // One addition per coordinate per pixel: C*u - S*v and S*u + C*v.
    const int32_t ax0 = C * -ncx - S * (j - ncy);
    const int32_t ay0 = S * -ncx + C * (j - ncy);
    auto hits = [&](int32_t i) {
      const int32_t sx = ((ax0 + C * i) >> 10) + baseX;
      const int32_t sy = ((ay0 + S * i) >> 10) + baseY;
      return sx >= 0 && sx < limW && sy >= 0 && sy < limH;
    };
    // Both source coordinates move one way along the row, so the pixels
    // that hit the source form one run; its ends are estimated, then
    // settled against the test itself.
    int32_t first = 0, end = g.width;
    auto limit = [&](int32_t a0, int32_t step, int32_t base, int32_t lim) {
      // ((a0 + step * i) >> 10) + base in [0, lim) <=> step * i in [lo, hi).
      if (step == 0) {
        const int32_t q = (a0 >> 10) + base;
        if (q < 0 || q >= lim) end = first;
        return;
      }
      const double lo = double(-base) * 1024.0 - a0, hi = double(lim - base) * 1024.0 - a0;
      double from = lo / step, to = hi / step;
      if (step < 0) std::swap(from, to);
      first = std::max(first, static_cast<int32_t>(std::max(-1.0, std::floor(from))));
      end = std::min(end, static_cast<int32_t>(std::min(double(g.width), std::ceil(to) + 1)));
    };
    limit(ax0, C, baseX, limW);
    limit(ay0, S, baseY, limH);
    first = std::clamp<int32_t>(first, 0, g.width);
    end = std::clamp<int32_t>(end, first, g.width);
    while (first < end && !hits(first)) ++first;
    while (first > 0 && hits(first - 1)) --first;
    while (end > first && !hits(end - 1)) --end;
    while (end < g.width && end > first && hits(end)) ++end;

    uint8_t* orow = made.ColourBits + outStride * size_t(outH - 1 - j);
    uint8_t* arow = made.AlphaPlane + outW * size_t(outH - 1 - j);
    int32_t ax = ax0 + C * first, ay = ay0 + S * first;
    int32_t i = first;
    if (wide) {
      const int done = kernels::SpinRowAvx2(orow + 3 * size_t(first), arow + first, spinSource, ax, ay, C, S,
                                            end - first);
      i += done;
      ax += C * done;
      ay += S * done;
    }
    for (; i < end; ++i, ax += C, ay += S) {
      const int32_t sx = (ax >> 10) + baseX;
      const int32_t sy = (ay >> 10) + baseY;
      const size_t row = size_t(srcH - 1 - sy);
      std::memcpy(orow + 3 * size_t(i), src->ColourBits + srcStride * row + 3 * size_t(sx), 3);
      arow[i] = srcAlpha ? src->AlphaPlane[alphaStride * row + alphaStep * size_t(sx)] : 255;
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
