#include "display/blit.h"

#include "display/blit_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace zavo {

using platform::Rect;

namespace {

// Pixels handled per chunk by the row kernels (stack buffers).
constexpr int kChunk = 256;

// The m mask values of a chunk that begins at mask column `first` of a row
// mw values wide. Past the mask's edges its edge values continue: a chunk
// reaching over them is filled into buf in three runs (left of the mask,
// inside, right of it).
const uint8_t* MaskChunk(const uint8_t* row, int64_t mw, int64_t first, int m, uint8_t* buf) {
  if (first >= 0 && first + m <= mw) return row + first;
  const int64_t left = std::clamp<int64_t>(-first, 0, m), right = std::clamp<int64_t>(mw - first, left, m);
  std::memset(buf, row[0], size_t(left));
  if (right > left) std::memcpy(buf + left, row + first + left, size_t(right - left));
  std::memset(buf + right, row[mw - 1], size_t(m - right));
  return buf;
}

// Truncation toward zero of a double, saturated to a range no caller can
// overflow with (NaN gives 0).
int64_t Trunc(double v) {
  if (!(v == v)) return 0;
  constexpr double kLimit = 4.0e18;
  if (v > kLimit) return static_cast<int64_t>(kLimit);
  if (v < -kLimit) return -static_cast<int64_t>(kLimit);
  return static_cast<int64_t>(v);
}

int SaturateInt(int64_t v) {
  if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

int32_t SaturateI32(int64_t v) { return SaturateInt(v); }

struct Box {  // left, top, right, bottom in 64 bits
  int64_t l = 0, t = 0, r = 0, b = 0;
  bool Empty() const { return r <= l || b <= t; }
};

Rect ToRect(const Box& b) {
  return Rect{SaturateInt(b.l), SaturateInt(b.t), SaturateInt(b.r), SaturateInt(b.b)};
}

// Read-only view of a source Surface in stored-pixel coordinates.
struct SrcView {
  const uint8_t* bits = nullptr;
  size_t stride = 0;
  int64_t w = 0, h = 0;
  const uint8_t* alpha = nullptr;  // null: no alpha plane
  size_t alphaStride = 0;
  size_t alphaStep = 1;

  explicit SrcView(const Surface* s) {
    w = s->Width();
    h = s->Height();
    stride = SurfaceStride(static_cast<uint32_t>(w));
    bits = s->ColourBits;
    if (s->HasAlpha()) {
      alpha = s->AlphaPlane;
      alphaStride = s->AlphaRowStride();
      alphaStep = s->AlphaStep();
    }
  }
  const uint8_t* Row(int64_t y) const { return bits + stride * static_cast<size_t>(h - 1 - y); }
  const uint8_t* Pixel(int64_t x, int64_t y) const { return Row(y) + 3 * static_cast<size_t>(x); }
  const uint8_t* AlphaRow(int64_t y) const {
    return alpha + alphaStride * static_cast<size_t>(h - 1 - y);
  }
  uint8_t AlphaAt(int64_t x, int64_t y) const { return AlphaRow(y)[alphaStep * static_cast<size_t>(x)]; }
  // Bytes from row y's alpha to the end of the plane.
  size_t AlphaRowBytes(int64_t y) const { return alphaStride * static_cast<size_t>(y + 1); }
};

struct DstView {
  uint8_t* bits = nullptr;
  size_t stride = 0;
  int64_t w = 0, h = 0;

  explicit DstView(Surface* s) {
    w = s->Width();
    h = s->Height();
    stride = SurfaceStride(static_cast<uint32_t>(w));
    bits = s->ColourBits;
  }
  uint8_t* Row(int64_t y) const { return bits + stride * static_cast<size_t>(h - 1 - y); }
  uint8_t* Pixel(int64_t x, int64_t y) const { return Row(y) + 3 * static_cast<size_t>(x); }
};

bool Usable(const Surface* s) { return s != nullptr && !s->Empty() && s->ColourBits != nullptr; }

// The final result byte from the OR of the per-pixel flags.
uint8_t FinalResult(uint8_t flags) {
  if (flags == 1) return kBlitAllSource;
  if (flags == 4) return kBlitNothingDrawn;
  return kBlitBlended;
}

// True once more pixels cannot change the final result (always 2).
bool FlagsDecided(uint8_t flags) { return (flags & 2) != 0 || (flags & 5) == 5; }

// ---- Row kernels (no colour step). They give the same bytes as calling
// BlendPixel per pixel: d + (((s - d) * a) >> 8) equals
// (d * (256 - a) + s * a) >> 8, which stays within 16 bits, and alpha 255
// taken as 256 makes it a copy. Written with the compiler's generic vector
// types (16 pixels = three 16-byte vectors per step) so that they vectorise
// at every optimisation level; where the processor has AVX2 the kernels of
// blit_avx2.cpp run instead. ----

typedef uint8_t U8x16 __attribute__((vector_size(16)));
typedef uint16_t U16x16 __attribute__((vector_size(32)));

inline U8x16 Load16(const uint8_t* p) {
  U8x16 v;
  std::memcpy(&v, p, 16);
  return v;
}
inline void Store16(uint8_t* p, U8x16 v) { std::memcpy(p, &v, 16); }

// Mixes 16 bytes with 16 weights (0..256): (d * 256 + (s - d) * a) >> 8.
// The sum is taken modulo 2^16; its true value lies in 0..65280, so the
// wrapped arithmetic gives it exactly with one multiplication.
__attribute__((always_inline)) inline U8x16 Mix(U8x16 d, U8x16 s, const U16x16& a) {
  const U16x16 d16 = __builtin_convertvector(d, U16x16);
  const U16x16 s16 = __builtin_convertvector(s, U16x16);
  const U16x16 r = ((d16 << 8) + (s16 - d16) * a) >> 8;
  return __builtin_convertvector(r, U8x16);
}

#if defined(__clang__)
#define ZAVO_SHUFFLE16(v, ...) __builtin_shufflevector(v, v, __VA_ARGS__)
#else
#define ZAVO_SHUFFLE16(v, ...) __builtin_shuffle(v, U8x16{__VA_ARGS__})
#endif


// Blends 16 pixels (48 bytes) with their 16 alphas (0..254: an effective
// alpha never reaches 255, so none is taken as 256).
__attribute__((always_inline)) inline void Blend16(uint8_t* d, const uint8_t* s, U8x16 a8) {
  // Spread each pixel's alpha over its three bytes.
  const U8x16 e0 = ZAVO_SHUFFLE16(a8, 0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5);
  const U8x16 e1 = ZAVO_SHUFFLE16(a8, 5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10);
  const U8x16 e2 = ZAVO_SHUFFLE16(a8, 10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15);
  Store16(d, Mix(Load16(d), Load16(s), __builtin_convertvector(e0, U16x16)));
  Store16(d + 16, Mix(Load16(d + 16), Load16(s + 16), __builtin_convertvector(e1, U16x16)));
  Store16(d + 32, Mix(Load16(d + 32), Load16(s + 32), __builtin_convertvector(e2, U16x16)));
}

// Blends n pixels with one alpha for all (1..254).
void BlendRowConst(uint8_t* d, const uint8_t* s, unsigned a, int n) {
  if (kernels::HaveAvx2()) {
    kernels::BlendRowConstAvx2(d, s, a, n);
    return;
  }
  const int bytes = 3 * n;
  const U16x16 av = U16x16{} + static_cast<uint16_t>(a);
  int i = 0;
  for (; i + 16 <= bytes; i += 16) Store16(d + i, Mix(Load16(d + i), Load16(s + i), av));
  for (; i < bytes; ++i) d[i] = static_cast<uint8_t>((d[i] * (256 - a) + s[i] * a) >> 8);  // a < 255
}

// Blends the 16 pixels at i with their alphas a8 (0..254). Wholly
// transparent blocks are skipped; a block with one alpha for all (the inside
// of an opaque picture, whose 255 becomes 254 at full alpha) needs no
// spreading.
__attribute__((always_inline)) inline void BlendBlock(uint8_t* d, const uint8_t* s, U8x16 a8) {
  uint64_t lo, hi;
  std::memcpy(&lo, &a8, 8);
  std::memcpy(&hi, reinterpret_cast<const char*>(&a8) + 8, 8);
  if ((lo | hi) == 0) return;
  if (lo == hi && lo == (lo & 0xff) * 0x0101010101010101ull) {
    const U16x16 a = U16x16{} + static_cast<uint16_t>(lo & 0xff);
    for (int k = 0; k < 3; ++k) Store16(d + 16 * k, Mix(Load16(d + 16 * k), Load16(s + 16 * k), a));
    return;
  }
  Blend16(d, s, a8);
}

// Blends n pixels with alphas (plane * alpha) >> 8 taken from an alpha plane
// of one byte per pixel; or, with plane null, with the alphas in ea, which
// are such products too. None of them reaches 255 (255 * 255 >> 8 is 254).
void BlendRowVar(uint8_t* d, const uint8_t* s, const uint8_t* ea, const uint8_t* plane,
                 unsigned alpha, int n) {
  if (kernels::HaveAvx2()) {
    kernels::BlendRowVarAvx2(d, s, ea, plane, alpha, n);
    return;
  }
  int i = 0;
  if (plane == nullptr) {
    for (; i + 16 <= n; i += 16) BlendBlock(d + 3 * i, s + 3 * i, Load16(ea + i));
  } else if (alpha == 255) {
    // (p * 255) >> 8 is p - 1 for every p above 0.
    for (; i + 16 <= n; i += 16) {
      const U8x16 p = Load16(plane + i);
      BlendBlock(d + 3 * i, s + 3 * i, p + (U8x16)(p != 0));  // true is all ones
    }
  } else {
    const U16x16 av = U16x16{} + static_cast<uint16_t>(alpha);
    for (; i + 16 <= n; i += 16) {
      const U16x16 p = __builtin_convertvector(Load16(plane + i), U16x16);
      BlendBlock(d + 3 * i, s + 3 * i, __builtin_convertvector((p * av) >> 8, U8x16));
    }
  }
  for (; i < n; ++i) {
    unsigned a = plane != nullptr ? (plane[i] * alpha) >> 8 : ea[i];
    a += (a == 255);
    for (int c = 0; c < 3; ++c) {
      const int k = 3 * i + c;
      d[k] = static_cast<uint8_t>((d[k] * (256 - a) + s[k] * a) >> 8);
    }
  }
}

// True when some of the n alphas lie strictly between 0 and 255.
bool AnyPartAlpha(const uint8_t* a, int n) {
  int i = 0;
  U8x16 part{};
  // a + 1 wraps 255 to 0; those from 2 up were partial.
  for (; i + 16 <= n; i += 16) part |= (U8x16)(Load16(a + i) + 1 > 1);
  uint64_t lo, hi;
  std::memcpy(&lo, &part, 8);
  std::memcpy(&hi, reinterpret_cast<const char*>(&part) + 8, 8);
  bool any = (lo | hi) != 0;
  for (; i < n && !any; ++i) any = a[i] != 0 && a[i] != 255;
  return any;
}

// ORs the per-pixel flags of a row into flags (before the row is blended).
// ea null: every pixel has alpha ca.
uint8_t RowFlags(const uint8_t* d, const uint8_t* s, const uint8_t* ea, unsigned ca, int n,
                 uint8_t flags) {
  if (ea == nullptr) {
    if (ca == 0) return flags | 4;
    if (ca == 255) return flags | 1;
    // One alpha below 255 for all: equal pixels report 1, any other 2.
    return flags | (std::memcmp(d, s, 3 * static_cast<size_t>(n)) == 0 ? 1 : 3);
  }
  for (int i = 0; i < n && !FlagsDecided(flags); ++i) {
    const unsigned a = ea != nullptr ? ea[i] : ca;
    const uint8_t* dp = d + 3 * i;
    const uint8_t* sp = s + 3 * i;
    if (a == 0) {
      flags |= 4;
    } else if (a == 255 || (dp[0] == sp[0] && dp[1] == sp[1] && dp[2] == sp[2])) {
      flags |= 1;
    } else {
      flags |= 2;
    }
  }
  return flags;
}

// Effective alphas of n source pixels: (plane * alpha) >> 8.
void EffectiveAlphas(uint8_t* __restrict out, const uint8_t* __restrict plane, size_t step,
                     unsigned alpha, int n) {
  if (step == 1) {
    int i = 0;
    const U16x16 av = U16x16{} + static_cast<uint16_t>(alpha);
    for (; i + 16 <= n; i += 16) {
      Store16(out + i, __builtin_convertvector((__builtin_convertvector(Load16(plane + i), U16x16) * av) >> 8, U8x16));
    }
    for (; i < n; ++i) out[i] = static_cast<uint8_t>((plane[i] * alpha) >> 8);
  } else {
    for (int i = 0; i < n; ++i) out[i] = static_cast<uint8_t>((plane[step * i] * alpha) >> 8);
  }
}

// Draws n source pixels (contiguous bytes s) with alphas ea (or ca for all)
// onto d, without a colour step. Returns the updated flags when wanted.
uint8_t DrawRun(uint8_t* d, const uint8_t* s, const uint8_t* ea, unsigned ca, int n, bool wantFlags,
                uint8_t flags) {
  if (wantFlags && !FlagsDecided(flags)) flags = RowFlags(d, s, ea, ca, n, flags);
  if (ea == nullptr) {
    if (ca == 255) {
      std::memmove(d, s, 3 * static_cast<size_t>(n));
    } else if (ca != 0) {
      BlendRowConst(d, s, ca, n);
    }
  } else {
    BlendRowVar(d, s, ea, nullptr, 0, n);
  }
  return flags;
}

// One pixel without a colour step; returns its flag.
__attribute__((always_inline)) inline uint8_t DrawPlain(uint8_t* d, const uint8_t* s, unsigned a) {
  return a == 0 ? uint8_t{4} : BlendPixel(d, s, static_cast<uint8_t>(a));
}

// One pixel with the colour step (or none); returns its flag.
inline uint8_t DrawPixel(uint8_t* d, const uint8_t* s, unsigned a, const ColourValues* cv,
                         int mode) {
  if (a == 0) return 4;
  if (cv == nullptr) return BlendPixel(d, s, static_cast<uint8_t>(a));
  if (mode == kColourStepSource) {
    uint8_t t[3];
    ApplyColourStepTo(s, t, *cv);
    return BlendPixel(d, t, static_cast<uint8_t>(a));
  }
  const uint8_t f = BlendPixel(d, s, static_cast<uint8_t>(a));
  ApplyColourStep(d, *cv);
  return f;
}

// The colour step of cv laid out for the row kernels, when they can take
// it: AVX2, Sai neutral and every value within 16 bits.
bool ColourKernelFits(const ColourValues& cv, kernels::ColourRowConsts& k) {
  if (!kernels::HaveAvx2() || !cv.SaiNeutral()) return false;
  int16_t value[3], light[3];
  for (int i = 0; i < 3; ++i) {
    if (cv.Value[i] < -32768 || cv.Value[i] > 32767 || cv.Light[i] < -32768 ||
        cv.Light[i] > 32767) {
      return false;
    }
    value[i] = static_cast<int16_t>(cv.Value[i]);
    light[i] = static_cast<int16_t>(cv.Light[i]);
  }
  kernels::MakeColourRowConsts(k, value, light);
  return true;
}

// cv laid out for ColourStepRowAvx2 when its values fit (and AVX2 is
// there); false otherwise.
bool MakeColourStepEntry(const ColourValues& cv, kernels::ColourStepEntry& e) {
  if (!kernels::HaveAvx2()) return false;
  for (int i = 0; i < 3; ++i) {
    // Pixel bytes are blue, green, red; the triples come red, green, blue.
    const int ch = 2 - i;
    if (std::abs(int64_t{cv.Sai[i]}) > (int64_t{1} << 24) || std::abs(int64_t{cv.Light[i]}) > (int64_t{1} << 22)) {
      return false;
    }
    e.Sai[ch] = cv.Sai[i];
    e.Value[ch] = std::clamp<int32_t>(cv.Value[i], -256, 256);
    e.Light[ch] = cv.Light[i];
  }
  return true;
}

// Draws n (up to kChunk) source pixels with the alphas ea or ca for all,
// each with the colour step cv (laid out as e) before or after its blend as
// the mode says: as DrawPixel of each. Returns the flags (when wanted).
// AVX2 only.
uint8_t DrawSteppedRun(uint8_t* d, const uint8_t* s, const uint8_t* ea, unsigned ca, int n, bool want,
                       uint8_t flags, int mode, const kernels::ColourStepEntry& e, const ColourValues& cv) {
  // Pixels of alpha 0 are not drawn: their step is left out (and their
  // bytes in t, which the blend weighs by 0, are zeros).
  uint8_t t[3 * kChunk] = {};
  auto step = [&](uint8_t* out, const uint8_t* in) {
    for (int i = kernels::ColourStepRowAvx2(out, in, n, e, ea); i < n; ++i) {
      if (ea == nullptr || ea[i] != 0) ApplyColourStepTo(in + 3 * i, out + 3 * i, cv);
    }
  };
  if (mode == kColourStepSource) {
    step(t, s);
    return DrawRun(d, t, ea, ca, n, want, flags);
  }
  flags = DrawRun(d, s, ea, ca, n, want, flags);
  // After the blend: only the pixels drawn take the step.
  if (ea == nullptr) {
    if (ca != 0) step(d, d);
    return flags;
  }
  step(t, d);
  for (int i = 0; i < n; ++i) {
    if (ea[i] != 0) std::memcpy(d + 3 * i, t + 3 * i, 3);
  }
  return flags;
}

// ---- Point placement ----

struct PointArea {
  int64_t x = 0, y = 0;  // destination of c's top-left pixel
  Box c;                 // source area in stored-pixel coordinates
};

// Clips srcRect (shifted by minus the offsets) to the source, moving the
// destination point along, then the area to the destination. Returns false
// when nothing remains. drawn receives the placed rectangle either way.
bool ClipPoint(int64_t x, int64_t y, const Rect& sr, int64_t offX, int64_t offY, int64_t sw,
               int64_t sh, int64_t dw, int64_t dh, PointArea& out, Rect* drawn) {
  Box c;
  c.l = std::max<int64_t>(int64_t{sr.left} - offX, 0);
  c.t = std::max<int64_t>(int64_t{sr.top} - offY, 0);
  c.r = std::min<int64_t>(int64_t{sr.right} - offX, sw);
  c.b = std::min<int64_t>(int64_t{sr.bottom} - offY, sh);
  if (offX - sr.left > 0) x += offX - sr.left;
  if (offY - sr.top > 0) y += offY - sr.top;
  if (x + (c.r - c.l) > dw) c.r = dw - x + c.l;
  if (y + (c.b - c.t) > dh) c.b = dh - y + c.t;
  if (x < 0) {
    c.l -= x;
    x = 0;
  }
  if (y < 0) {
    c.t -= y;
    y = 0;
  }
  if (drawn != nullptr) {
    *drawn = ToRect(Box{x, y, x + c.r - c.l, y + c.b - c.t});
  }
  out.x = x;
  out.y = y;
  out.c = c;
  return !c.Empty();
}

bool PointBlit(Surface* dst, int x, int y, const Surface* src, const Rect& sr, uint8_t alpha,
               const ColourValues* cv, int mode, Rect* drawn, uint8_t* result) {
  if (!Usable(dst) || !Usable(src)) return false;
  if (cv != nullptr && cv->Neutral()) cv = nullptr;
  const SrcView sv(src);
  const DstView dv(dst);
  PointArea pa;
  if (!ClipPoint(x, y, sr, src->OffsetX(), src->OffsetY(), sv.w, sv.h, dv.w, dv.h, pa, drawn)) {
    if (result != nullptr) *result = kBlitEmptyArea;
    return true;
  }
  const Box& c = pa.c;
  const int n = static_cast<int>(c.r - c.l);
  const bool want = result != nullptr;
  uint8_t flags = 0;
  if (sv.alpha == nullptr && alpha == 0) {
    if (result != nullptr) *result = kBlitNothingDrawn;
    return true;
  }
  // One alpha for every pixel with a colour step without Sai: the blend and
  // the step in one pass over each row.
  kernels::ColourRowConsts consts;
  if (cv != nullptr && sv.alpha == nullptr && ColourKernelFits(*cv, consts)) {
    const unsigned weight = alpha == 255 ? 256u : alpha;
    for (int64_t v = c.t; v < c.b; ++v) {
      uint8_t* drow = dv.Pixel(pa.x, pa.y + (v - c.t));
      const uint8_t* srow = sv.Pixel(c.l, v);
      if (want && !FlagsDecided(flags)) flags = RowFlags(drow, srow, nullptr, alpha, n, flags);
      kernels::BlendColourRowAvx2(drow, srow, weight, n, consts, mode == kColourStepSource);
    }
    if (result != nullptr) *result = FinalResult(flags);
    return true;
  }
  // Other colour steps go through the row kernel a chunk at a time.
  kernels::ColourStepEntry step;
  const bool stepRows = cv != nullptr && MakeColourStepEntry(*cv, step);
  uint8_t ea[kChunk];
  for (int64_t v = c.t; v < c.b; ++v) {
    uint8_t* drow = dv.Pixel(pa.x, pa.y + (v - c.t));
    const uint8_t* srow = sv.Pixel(c.l, v);
    const uint8_t* arow =
        sv.alpha != nullptr ? sv.AlphaRow(v) + sv.alphaStep * static_cast<size_t>(c.l) : nullptr;
    if (cv == nullptr && arow != nullptr && sv.alphaStep == 1 && !(want && !FlagsDecided(flags))) {
      // The common case: one alpha byte per pixel, nothing else to work out.
      BlendRowVar(drow, srow, nullptr, arow, alpha, n);
      continue;
    }
    for (int i = 0; i < n; i += kChunk) {
      const int m = std::min(kChunk, n - i);
      const uint8_t* eap = nullptr;
      if (arow != nullptr) {
        EffectiveAlphas(ea, arow + sv.alphaStep * static_cast<size_t>(i), sv.alphaStep, alpha, m);
        eap = ea;
      }
      uint8_t* dp = drow + 3 * static_cast<size_t>(i);
      const uint8_t* sp = srow + 3 * static_cast<size_t>(i);
      if (cv == nullptr) {
        flags = DrawRun(dp, sp, eap, alpha, m, want, flags);
      } else if (stepRows) {
        flags = DrawSteppedRun(dp, sp, eap, alpha, m, want, flags, mode, step, *cv);
      } else {
        for (int k = 0; k < m; ++k) {
          flags |= DrawPixel(dp + 3 * k, sp + 3 * k, eap != nullptr ? eap[k] : alpha, cv, mode);
        }
      }
    }
  }
  if (result != nullptr) *result = FinalResult(flags);
  return true;
}

// ---- Scaled placement (shared by nearest and smooth sampling) ----

struct ScaledArea {
  Box d;  // destination area, inside the destination
  Box c;  // source area, stored-pixel coordinates
};

// inverse: false for nearest sampling (ratio = source per destination pixel,
// edges moved by amount / ratio and amount * ratio); true for smooth
// sampling (ratio = destination per source pixel, the operations swapped).
bool ClipScaled(const Rect& dr, const Rect& sr, int64_t offX, int64_t offY, int64_t sw,
                int64_t sh, int64_t dw, int64_t dh, double rx, double ry, bool inverse,
                ScaledArea& out, Rect* drawn) {
  auto toDst = [inverse](int64_t amount, double ratio) {
    return Trunc(inverse ? amount * ratio : amount / ratio);
  };
  auto toSrc = [inverse](int64_t amount, double ratio) {
    return Trunc(inverse ? amount / ratio : amount * ratio);
  };
  const Box s{int64_t{sr.left} - offX, int64_t{sr.top} - offY, int64_t{sr.right} - offX,
              int64_t{sr.bottom} - offY};
  Box d{dr.left, dr.top, dr.right, dr.bottom};
  if (s.l < 0) d.l += toDst(-s.l, rx);
  if (s.t < 0) d.t += toDst(-s.t, ry);
  if (s.r > sw) d.r -= toDst(s.r - sw, rx);
  if (s.b > sh) d.b -= toDst(s.b - sh, ry);
  Box c{std::max<int64_t>(s.l, 0), std::max<int64_t>(s.t, 0), std::min(s.r, sw),
        std::min(s.b, sh)};
  if (d.l < 0) c.l += toSrc(-d.l, rx);
  if (d.t < 0) c.t += toSrc(-d.t, ry);
  if (d.r > dw) c.r -= toSrc(d.r - dw, rx);
  if (d.b > dh) c.b -= toSrc(d.b - dh, ry);
  d = Box{std::max<int64_t>(d.l, 0), std::max<int64_t>(d.t, 0), std::min(d.r, dw),
          std::min(d.b, dh)};
  if (drawn != nullptr) *drawn = ToRect(d);
  out.d = d;
  out.c = c;
  return !d.Empty() && !c.Empty();
}

// The destination rectangle when the rectangles have no size to scale by.
void DrawnWithoutScale(const Rect& dr, int64_t dw, int64_t dh, Rect* drawn) {
  if (drawn == nullptr) return;
  *drawn = ToRect(Box{std::max<int64_t>(dr.left, 0), std::max<int64_t>(dr.top, 0),
                      std::min<int64_t>(dr.right, dw), std::min<int64_t>(dr.bottom, dh)});
}

// One row's pixels at a list of source columns (the same for every row),
// gathered by 16-byte shuffles: each group of output pixels whose source
// bytes lie within 16 bytes takes one shuffle. A pixel is `width` bytes
// taken `step` bytes apart in the row (colours: 3 and 3; alpha plane
// bytes: 1 and 1, or 1 and 3 in a GDI+ alpha image). AVX2 only.
struct ColumnGather {
  int n = 0, step = 3, width = 3;
  std::vector<int32_t> bases;  // byte offset of each group's window in the row
  std::vector<uint8_t> counts, masks;

  // False (nothing planned) without AVX2 or columns.
  bool Plan(const int32_t* cols, int count, int pixelStep = 3, int pixelWidth = 3) {
    bases.clear();
    counts.clear();
    masks.clear();
    if (!kernels::HaveAvx2() || count <= 0) return false;
    n = count;
    step = pixelStep;
    width = pixelWidth;
    for (int first = 0; first < n;) {
      int64_t lo = cols[first], hi = cols[first];
      int k = 1;
      for (; k < 16 / width && first + k < n; ++k) {
        const int64_t c = cols[first + k];
        if (step * (std::max(hi, c) - std::min(lo, c)) + width - 1 > 15) break;
        lo = std::min(lo, c);
        hi = std::max(hi, c);
      }
      bases.push_back(static_cast<int32_t>(std::min<int64_t>(step * lo, std::numeric_limits<int32_t>::max())));
      if (lo < 0 || step * lo > std::numeric_limits<int32_t>::max()) bases.back() = -1;
      counts.push_back(static_cast<uint8_t>(k));
      const size_t m = masks.size();
      masks.resize(m + 16, uint8_t{0x80});
      for (int i = 0; i < k; ++i) {
        for (int c = 0; c < width; ++c) {
          masks[m + size_t(width * i + c)] = static_cast<uint8_t>(step * (cols[first + i] - lo) + c);
        }
      }
      first += k;
    }
    return true;
  }
  // The pixels of the planned columns into out (room for 16 bytes past
  // them); avail: bytes of row up to the end of its buffer.
  void Run(uint8_t* out, const uint8_t* row, size_t avail, const int32_t* cols) const {
    kernels::GatherColumnsAvx2(out, row, avail, bases.data(), counts.data(), masks.data(), cols, n, step, width);
  }
};

bool ScaledBlit(Surface* dst, const Rect& dr, const Surface* src, const Rect& sr, uint8_t alpha,
                const ColourValues* cv, int mode, Rect* drawn, uint8_t* result, const Rect* clip) {
  if (!Usable(dst) || !Usable(src)) return false;
  if (cv != nullptr && cv->Neutral()) cv = nullptr;
  const SrcView sv(src);
  const DstView dv(dst);
  const int64_t srcW = int64_t{sr.right} - sr.left, srcH = int64_t{sr.bottom} - sr.top;
  const int64_t dstW = int64_t{dr.right} - dr.left, dstH = int64_t{dr.bottom} - dr.top;
  if (srcW <= 0 || srcH <= 0 || dstW <= 0 || dstH <= 0) {
    DrawnWithoutScale(dr, dv.w, dv.h, drawn);
    return true;
  }
  const double sx = static_cast<double>(srcW) / static_cast<double>(dstW);
  const double sy = static_cast<double>(srcH) / static_cast<double>(dstH);
  ScaledArea a;
  if (!ClipScaled(dr, sr, src->OffsetX(), src->OffsetY(), sv.w, sv.h, dv.w, dv.h, sx, sy, false,
                  a, drawn)) {
    return true;
  }
  const Box& d = a.d;
  const Box& c = a.c;
  const int width = static_cast<int>(d.r - d.l);

  // Source column of every destination column, by repeated addition; the
  // columns that fall outside the stored pixels (rounding at clipped edges)
  // are not drawn. They form one contiguous run since the columns only grow.
  std::vector<int32_t> cols(width);
  int k0 = width, k1 = 0;
  double X = 0.0;
  for (int k = 0; k < width; ++k) {
    const int64_t col = c.l + Trunc(X);
    cols[k] = static_cast<int32_t>(std::clamp<int64_t>(col, -1, sv.w));
    if (col >= 0 && col < sv.w) {
      k0 = std::min(k0, k);
      k1 = k + 1;
    }
    X += sx;
  }
  if (clip != nullptr) {
    k0 = static_cast<int>(std::clamp<int64_t>(int64_t{clip->left} - d.l, k0, width));
    k1 = static_cast<int>(std::clamp<int64_t>(int64_t{clip->right} - d.l, 0, k1));
  }

  // The columns are the same in every row: they are gathered by byte
  // shuffles, a whole row at a time.
  const int span = std::max(k1 - k0, 0);
  ColumnGather gather, alphaGather;
  const bool shuffled = span > 0 && gather.Plan(cols.data() + k0, span);
  std::vector<uint8_t> rowBuf(shuffled ? 3 * size_t(span) + 16 : 0);
  // With a plane its bytes are gathered alike, a whole row at a time.
  const bool alphaShuffled =
      span > 0 && sv.alpha != nullptr && alphaGather.Plan(cols.data() + k0, span, static_cast<int>(sv.alphaStep), 1);
  std::vector<uint8_t> planeBuf(alphaShuffled ? size_t(span) + 16 : 0);

  const bool want = result != nullptr;
  kernels::ColourStepEntry step;
  const bool stepRows = cv != nullptr && MakeColourStepEntry(*cv, step);
  uint8_t flags = 0;
  uint8_t sbuf[3 * kChunk];
  uint8_t ea[kChunk];
  double Y = 0.0;
  int64_t gathered = -1;
  for (int64_t y = d.b - 1; y >= d.t; --y, Y += sy) {
    if (k1 <= k0) break;
    if (clip != nullptr && (y < clip->top || y >= clip->bottom)) continue;
    const int64_t row = c.b - 1 - Trunc(Y);
    if (row < 0 || row >= sv.h) continue;
    const uint8_t* srow = sv.Row(row);
    const uint8_t* arow = sv.alpha != nullptr ? sv.AlphaRow(row) : nullptr;
    uint8_t* drow = dv.Pixel(d.l, y);
    // Rows of an enlargement that sample the source row before them reuse
    // its gathered pixels.
    if (row != gathered) {
      if (shuffled) gather.Run(rowBuf.data(), srow, sv.stride * static_cast<size_t>(row + 1), cols.data() + k0);
      if (alphaShuffled) alphaGather.Run(planeBuf.data(), arow, sv.AlphaRowBytes(row), cols.data() + k0);
      gathered = row;
    }
    for (int k = k0; k < k1; k += kChunk) {
      const int m = std::min(kChunk, k1 - k);
      const uint8_t* spix = sbuf;
      if (shuffled) {
        spix = rowBuf.data() + 3 * static_cast<size_t>(k - k0);
      } else {
        for (int i = 0; i < m; ++i) {
          const uint8_t* p = srow + 3 * static_cast<size_t>(cols[k + i]);
          sbuf[3 * i] = p[0];
          sbuf[3 * i + 1] = p[1];
          sbuf[3 * i + 2] = p[2];
        }
      }
      uint8_t* dp = drow + 3 * static_cast<size_t>(k);
      if (alphaShuffled && cv == nullptr && !(want && !FlagsDecided(flags))) {
        BlendRowVar(dp, spix, nullptr, planeBuf.data() + (k - k0), alpha, m);
        continue;
      }
      const uint8_t* eap = nullptr;
      if (arow != nullptr) {
        for (int i = 0; i < m; ++i) {
          ea[i] = static_cast<uint8_t>(
              (arow[sv.alphaStep * static_cast<size_t>(cols[k + i])] * unsigned{alpha}) >> 8);
        }
        eap = ea;
      }
      if (cv == nullptr) {
        flags = DrawRun(dp, spix, eap, alpha, m, want, flags);
      } else if (stepRows) {
        flags = DrawSteppedRun(dp, spix, eap, alpha, m, want, flags, mode, step, *cv);
      } else {
        for (int i = 0; i < m; ++i) {
          flags |= DrawPixel(dp + 3 * i, spix + 3 * i, eap != nullptr ? eap[i] : alpha, cv, mode);
        }
      }
    }
  }
  if (result != nullptr) *result = FinalResult(flags);
  return true;
}

bool InClip(const Rect* clip, int64_t x, int64_t y) {
  return clip == nullptr || (x >= clip->left && x < clip->right && y >= clip->top && y < clip->bottom);
}

// floor(base + i * delta / den) for i = 0, 1, 2, ... (den > 0), stepped
// exactly with a quotient and a remainder.
struct Lerp {
  int64_t q, r, dq, dr;  // set by Init (left uninitialised: made per block)
  // inv = 1.0 / den, made once per denominator.
  void Init(int64_t base, int64_t delta, int64_t den, double inv) {
    q = base;
    r = 0;
    if (delta >= 0 && delta < den) {
      dq = 0;
    } else if (delta < 0 && delta >= -den) {
      dq = -1;
    } else {
      // An estimate from the reciprocal, corrected to the floor quotient.
      dq = static_cast<int64_t>(static_cast<double>(delta) * inv);
      if (dq * den > delta) {
        --dq;
      } else if ((dq + 1) * den <= delta) {
        ++dq;
      }
    }
    dr = delta - dq * den;
  }
  void Next(int64_t den) {
    q += dq;
    r += dr;
    if (r >= den) {
      r -= den;
      ++q;
    }
  }
};

// Blocks of the smooth enlargement up to this size take their steps from
// tables: row k of the table for n holds floor(k * delta / n) for delta
// from -255 to 255. Made once per size and thread.
constexpr int64_t kSmoothTableMax = 64;
constexpr int64_t kSmoothDeltas = 511;
const int16_t* SmoothSteps(int n) {
  thread_local std::vector<int16_t> tables[kSmoothTableMax + 1];
  std::vector<int16_t>& t = tables[n];
  if (t.empty()) {
    t.resize(static_cast<size_t>(kSmoothDeltas * n));
    for (int k = 0; k < n; ++k) {
      for (int delta = -255; delta <= 255; ++delta) {
        const int num = k * delta;
        // Floor division: C++ truncates toward zero.
        int q = num / n;
        if (num % n != 0 && num < 0) --q;
        t[static_cast<size_t>(kSmoothDeltas * k + delta + 255)] = static_cast<int16_t>(q);
      }
    }
  }
  return t.data();
}

// Blends n pixels with alphas a (0 leaves the pixel, 255 copies it).
void BlendRowAlphas(uint8_t* d, const uint8_t* s, const uint8_t* a, int n) {
  if (kernels::HaveAvx2()) {
    kernels::BlendRowAlphasAvx2(d, s, a, n);
    return;
  }
  for (int i = 0; i < n; ++i) {
    if (a[i] != 0) DrawPlain(d + 3 * i, s + 3 * i, a[i]);
  }
}

// A smooth reduction, where no source pixel covers more than one
// destination pixel, draws each source row as passes over its destination
// row. Several source pixels of a row may fall on one destination pixel;
// pass k holds the k-th of them for every destination pixel (a hole where
// there is none), so each destination pixel still receives its source
// pixels in column order, and the passes can run as whole rows.
struct ReductionPass {
  int64_t x0 = 0;                // destination column of the first entry
  std::vector<int32_t> cols;     // source column of each entry; holes repeat a neighbour's
  std::vector<uint8_t> present;  // 0 for a hole
  std::vector<uint8_t> alphas;   // without an alpha plane: the alpha, 0 for a hole
  bool full = true;              // no holes
  ColumnGather gather;           // planned when first used
  ColumnGather alphaGather;      // with an alpha plane, its bytes
  bool gatherPlanned = false;
};

// The passes of one kind of row (all blocks, or only the wide ones), and,
// without an alpha plane, the same passes laid out for an AVX2 row kernel
// when each 16 bytes of the destination row find their source bytes within
// a 32-byte window (wide), each 8 bytes within 16 (narrow) or within 32
// (split).
struct Reduction {
  int64_t x0 = 0;               // first destination pixel
  int64_t n = 0;                // destination pixels from x0
  int np = 0;                   // passes
  std::vector<int32_t> cols;    // cols[p * n + i]: source column of pass p at pixel i, -1 for a hole
  std::vector<ReductionPass> passes;  // made from cols when first used
  uint8_t alpha = 0;
  bool plane = false;           // the fused kernel weighs by the plane bytes
  bool fused = false;
  kernels::ReducePlan::Layout layout = kernels::ReducePlan::Wide;
  int first = -1;                // the weight of a first pass without holes, else -1
  int groups = 0;
  std::vector<int32_t> windows;  // per group: two (four but wide) byte offsets in the source row
  std::vector<uint8_t> masks;    // per group and pass: 64 (128 split)
  std::vector<int16_t> weights;  // per group and pass: 32
  size_t srcEnd = 0;             // bytes of the source row the windows reach
  size_t dstEnd = 0;             // bytes from the first destination pixel the kernel touches
};

// The row-by-row passes of a reduction.
void MakeReductionPasses(Reduction& red) {
  red.passes.resize(size_t(red.np));
  for (int k = 0; k < red.np; ++k) {
    const int32_t* c = &red.cols[size_t(k * red.n)];
    int64_t i0 = 0, i1 = red.n;
    while (c[i0] < 0) ++i0;
    while (c[i1 - 1] < 0) --i1;
    ReductionPass& p = red.passes[size_t(k)];
    p.x0 = red.x0 + i0;
    p.cols.assign(c + i0, c + i1);
    p.present.resize(p.cols.size());
    p.alphas.resize(p.cols.size());
    for (size_t i = 0; i < p.cols.size(); ++i) {
      p.present[i] = p.cols[i] >= 0;
      p.alphas[i] = p.present[i] != 0 ? red.alpha : 0;
      // Holes take the column before them (the first entry is never a
      // hole), which keeps the gather's groups close together.
      if (p.cols[i] < 0) {
        p.cols[i] = p.cols[i - 1];
        p.full = false;
      }
    }
  }
}

// Lays the passes out for ReduceRowsAvx2 (see blit_kernels.h): false when
// some bytes find their sources too far apart for the layout.
bool PlanFusedReduction(Reduction& red, kernels::ReducePlan::Layout layout) {
  const bool narrow = layout == kernels::ReducePlan::Narrow, split = layout == kernels::ReducePlan::Split;
  const int np = red.np;
  const int64_t n = red.n, bytes = 3 * n;
  const int32_t* cols = red.cols.data();
  // The columns of a pixel grow with the pass: its first and last present
  // pass bound the source bytes it reads.
  std::vector<int32_t> firstCol(size_t(n), -1), lastCol(size_t(n), -1);
  for (int p = 0; p < np; ++p) {
    const int32_t* c = cols + p * n;
    int32_t* f = firstCol.data();
    int32_t* l = lastCol.data();
    for (int64_t i = 0; i < n; ++i) {
      f[i] = f[i] < 0 ? c[i] : f[i];
      l[i] = c[i] < 0 ? l[i] : c[i];
    }
  }
  // Groups of 32 bytes (not whole pixels: masks and weights go by byte),
  // so that no group reads what the one before it wrote. A group's bytes
  // come in spans of 8 (16 wide), each with its own window of `reach`
  // source bytes.
  const int groups = static_cast<int>((bytes + 31) / 32);
  const int span = narrow || split ? 8 : 16, reach = narrow ? 16 : 32, perGroup = 32 / span;
  const size_t maskBytes = split ? 128 : 64;
  red.windows.assign(size_t(perGroup) * groups, 0);
  red.masks.assign(maskBytes * size_t(groups) * np, 0x80);
  red.weights.assign(32 * size_t(groups) * np, 0);
  // With a plane each picked byte's weight is scaled by its plane byte.
  const int16_t weight = static_cast<int16_t>(red.plane ? 64 : 64 * (red.alpha == 255 ? 256 : red.alpha));
  size_t srcEnd = 0;
  for (int64_t b0 = 0; b0 < bytes; b0 += span) {
    const int64_t b1 = std::min(b0 + span, bytes);
    const int64_t i0 = b0 / 3, i1 = (b1 - 1) / 3;
    int64_t lo = std::numeric_limits<int64_t>::max(), hi = -1;
    for (int64_t i = i0; i <= i1; ++i) {
      if (firstCol[size_t(i)] < 0) continue;
      lo = std::min(lo, 3 * int64_t{firstCol[size_t(i)]} + (i == i0 ? b0 - 3 * i : 0));
      hi = std::max(hi, 3 * int64_t{lastCol[size_t(i)]} + (i == i1 ? b1 - 1 - 3 * i : 2));
    }
    if (hi < 0) continue;  // no source: the window stays at 0
    if (hi - lo >= reach || hi > std::numeric_limits<int32_t>::max() - reach) return false;
    // The window ends as near the last byte used as it can, so that only
    // the last row of a buffer can reach past its end.
    const int64_t base = std::max<int64_t>(0, hi + 1 - reach);
    srcEnd = std::max(srcEnd, size_t(base + reach));
    const size_t g = size_t(b0 / 32);
    const int at = static_cast<int>(b0 % 32);  // 0, 8, 16, 24 or 0, 16
    const int lane = at >> 4, half = (at >> 3) & 1;
    // Narrow and split windows come in the order of the kernel's loads:
    // bytes 0..7, 16..23, 8..15, 24..31 of the group.
    red.windows[perGroup * g + size_t(perGroup == 4 ? 2 * half + lane : lane)] = static_cast<int32_t>(base);
    for (int p = 0; p < np; ++p) {
      uint8_t* m = &red.masks[maskBytes * (g * np + p)];
      // unpacklo takes bytes 0..7 of each lane, unpackhi 8..15.
      int16_t* w = &red.weights[32 * (g * np + p) + 8 * lane];
      // Byte k of the span is channel (phase + k) % 3 of pixel i0 + (phase
      // + k) / 3; holes pick nothing and weigh 0. No branch per byte: the
      // holes of a pass come in no pattern a predictor learns.
      const int32_t* pc = cols + p * n + i0;
      const int phase = static_cast<int>(b0 - 3 * i0);
      const int len = static_cast<int>(b1 - b0);
      if (narrow && len == 8) {
        const int32_t q[4] = {pc[0], pc[1], pc[2], i0 + 3 < n ? pc[3] : -1};
        kernels::ReduceSpanNarrowAvx2(m + 32 * half + 16 * lane, w + 16 * half, q, phase,
                                      static_cast<int32_t>(base), weight);
        continue;
      }
      for (int k = 0; k < len; ++k) {
        const int64_t q = pc[(phase + k) / 3];
        const int c = (phase + k) % 3;
        const uint8_t off = q < 0 ? 0x80 : static_cast<uint8_t>(3 * q + c - base);
        const int16_t wk = q < 0 ? 0 : weight;
        if (narrow) {
          m[32 * half + 16 * lane + 2 * k] = off;  // the low byte of its 16-bit lane
          w[16 * half + k] = wk;
        } else if (split) {
          m[64 * half + 16 * lane + 2 * k] = off < 16 ? off : 0x80;
          m[64 * half + 32 + 16 * lane + 2 * k] = off >= 16 && off < 32 ? static_cast<uint8_t>(off - 16) : 0x80;
          w[16 * half + k] = wk;
        } else {
          // Picked from the first 16 bytes of the window or from the next.
          m[at + k] = off < 16 ? off : 0x80;
          m[32 + at + k] = off >= 16 && off < 32 ? static_cast<uint8_t>(off - 16) : 0x80;
          w[16 * (k >> 3) + (k & 7)] = wk;
        }
      }
    }
  }
  red.first = !red.plane && std::find(cols, cols + n, -1) == cols + n ? (red.alpha == 255 ? 256 : red.alpha) : -1;
  red.fused = true;
  red.layout = layout;
  red.groups = groups;
  red.srcEnd = srcEnd;
  red.dstEnd = 32 * size_t(groups);
  return true;
}

// Plans the passes of the source columns q0..q1-1 whose block (at
// blockX[q - q0], blockW[q - q0] wide) is at least minWidth wide and lands
// in [xlo, xhi), drawn with alpha.
Reduction PlanReduction(const std::vector<int64_t>& blockX, const std::vector<int64_t>& blockW,
                        int64_t q0, int64_t q1, int64_t xlo, int64_t xhi, int64_t minWidth,
                        uint8_t alpha, bool plane) {
  Reduction red;
  red.alpha = alpha;
  // The columns only move right: those of one destination pixel follow
  // each other. First the span and the most columns on one pixel.
  auto kept = [&](int64_t q) {
    const int64_t X = blockX[size_t(q - q0)];
    return X >= xlo && X < xhi && blockW[size_t(q - q0)] >= minWidth;
  };
  int64_t first = -1, last = -1;
  int run = 0;
  for (int64_t q = q0; q < q1; ++q) {
    if (!kept(q)) continue;
    const int64_t X = blockX[size_t(q - q0)];
    run = X == last ? run + 1 : 1;
    red.np = std::max(red.np, run);
    if (first < 0) first = X;
    last = X;
  }
  if (red.np == 0) return red;
  red.x0 = first;
  red.n = last - first + 1;
  red.cols.assign(size_t(red.np) * size_t(red.n), -1);
  last = -1;
  for (int64_t q = q0; q < q1; ++q) {
    if (!kept(q)) continue;
    const int64_t X = blockX[size_t(q - q0)];
    run = X == last ? run + 1 : 0;
    last = X;
    red.cols[size_t(run * red.n + X - red.x0)] = static_cast<int32_t>(q);
  }
  red.plane = plane;
  if (red.np <= 4 && kernels::HaveAvx2()) {
    for (auto layout : {kernels::ReducePlan::Narrow, kernels::ReducePlan::Wide, kernels::ReducePlan::Split}) {
      if (PlanFusedReduction(red, layout)) break;
    }
  }
  return red;
}

// The reductions (all blocks, then only the wide ones) of the last
// reducing draw on this thread: a picture drawn at one size frame after
// frame plans its passes once.
struct ReductionPair {
  std::vector<int64_t> blockX, blockW;
  int64_t q0 = 0, xlo = 0, xhi = 0;
  size_t alphaStep = 0;  // of the plane, which the passes' gathers are planned for
  uint8_t alpha = 0;
  bool plane = false, wide = false, made = false;
  Reduction all, wideOnly;
};

ReductionPair& CachedReductions(std::vector<int64_t> blockX, std::vector<int64_t> blockW, int64_t q0, int64_t xlo,
                                int64_t xhi, uint8_t alpha, bool plane, size_t alphaStep) {
  thread_local ReductionPair cache;
  const bool wide = kernels::HaveAvx2();
  if (!cache.made || cache.q0 != q0 || cache.xlo != xlo || cache.xhi != xhi || cache.alpha != alpha ||
      cache.plane != plane || cache.alphaStep != alphaStep || cache.wide != wide || cache.blockX != blockX ||
      cache.blockW != blockW) {
    const int64_t q1 = q0 + int64_t(blockX.size());
    cache.all = PlanReduction(blockX, blockW, q0, q1, xlo, xhi, 0, alpha, plane);
    cache.wideOnly = PlanReduction(blockX, blockW, q0, q1, xlo, xhi, 1, alpha, plane);
    cache.blockX = std::move(blockX);
    cache.blockW = std::move(blockW);
    cache.q0 = q0;
    cache.xlo = xlo;
    cache.xhi = xhi;
    cache.alpha = alpha;
    cache.plane = plane;
    cache.alphaStep = alphaStep;
    cache.wide = wide;
    cache.made = true;
  }
  return cache;
}

kernels::ReducePlan KernelPlan(const Reduction& red) {
  return {red.windows.data(), red.masks.data(), red.weights.data(), red.groups, red.np, red.first, red.layout};
}

// True when the fused kernel may draw source row r onto destination row y:
// once the result is decided, and when its reads and writes stay inside
// both buffers.
bool FusedRowFits(const Reduction& red, const DstView& dv, const SrcView& sv, int64_t y, int64_t r, bool want,
                  uint8_t flags) {
  return red.fused && (!want || FlagsDecided(flags)) && red.srcEnd <= sv.stride * static_cast<size_t>(r + 1) &&
         3 * size_t(red.x0) + red.dstEnd <= dv.stride * static_cast<size_t>(y + 1);
}

// The effective alphas of source row r, each three times (out[3 q + c] is
// that of column q), as the fused reduction reads them.
void SpreadAlphaRow(uint8_t* out, const SrcView& sv, int64_t r, unsigned alpha) {
  const uint8_t* a = sv.AlphaRow(r);
  int64_t q = 0;
  if (sv.alphaStep == 1) q = kernels::SpreadAlphasAvx2(out, a, static_cast<int>(sv.w), alpha);
  for (; q < sv.w; ++q) std::memset(out + 3 * q, (a[sv.alphaStep * size_t(q)] * alpha) >> 8, 3);
}

// The flags of a pass drawn with the alphas a: pixels whose `present` byte
// is 0 (a hole, or a plane value of 0) report nothing.
uint8_t ReducedFlags(const uint8_t* d, const uint8_t* s, const uint8_t* a, const uint8_t* present, int n,
                     uint8_t flags) {
  for (int i = 0; i < n && !FlagsDecided(flags); ++i) {
    if (present[i] == 0) continue;
    const uint8_t* dp = d + 3 * i;
    const uint8_t* sp = s + 3 * i;
    flags |= a[i] == 0 ? 4 : (a[i] == 255 || (dp[0] == sp[0] && dp[1] == sp[1] && dp[2] == sp[2])) ? 1 : 2;
  }
  return flags;
}

// Draws source row r onto destination row y through the passes, with the
// same flags as drawing each pixel alone (the rows the fused kernel may not
// draw).
uint8_t DrawReducedRow(const DstView& dv, const SrcView& sv, int64_t y, int64_t r,
                       Reduction& red, unsigned alpha, bool want, uint8_t flags,
                       std::vector<uint8_t>& sbuf, std::vector<uint8_t>& ea) {
  if (red.np == 0) return flags;
  const uint8_t* srow = sv.Row(r);
  const uint8_t* arow = sv.alpha != nullptr ? sv.AlphaRow(r) : nullptr;
  if (red.passes.empty()) MakeReductionPasses(red);
  for (ReductionPass& p : red.passes) {
    const int n = static_cast<int>(p.cols.size());
    if (!p.gatherPlanned) {
      p.gather.Plan(p.cols.data(), n);
      if (arow != nullptr) p.alphaGather.Plan(p.cols.data(), n, static_cast<int>(sv.alphaStep), 1);
      p.gatherPlanned = true;
    }
    if (sbuf.size() < 4 * size_t(n) + 32) sbuf.resize(4 * size_t(n) + 32);
    if (ea.size() < size_t(n)) ea.resize(size_t(n));
    uint8_t* s = sbuf.data();
    if (!p.gather.bases.empty()) {
      p.gather.Run(s, srow, sv.stride * static_cast<size_t>(r + 1), p.cols.data());
    } else {
      for (int i = 0; i < n; ++i) std::memcpy(s + 3 * i, srow + 3 * size_t(p.cols[size_t(i)]), 3);
    }
    uint8_t* d = dv.Row(y) + 3 * static_cast<size_t>(p.x0);
    if (arow == nullptr && p.full) {
      flags = DrawRun(d, s, nullptr, alpha, n, want, flags);
      continue;
    }
    if (arow == nullptr) {
      // Holes take alpha 0 and no flag.
      const uint8_t* alphas = p.alphas.data();
      if (want && !FlagsDecided(flags)) flags = ReducedFlags(d, s, alphas, p.present.data(), n, flags);
      BlendRowAlphas(d, s, alphas, n);
      continue;
    }
    // The plane's bytes of the pass (0 for holes) weigh the blend as a
    // plane does; pixels whose plane value is 0 report nothing.
    uint8_t* planeBytes = s + 3 * size_t(n) + 16;
    if (!p.alphaGather.bases.empty()) {
      p.alphaGather.Run(planeBytes, arow, sv.AlphaRowBytes(r), p.cols.data());
    } else {
      for (int i = 0; i < n; ++i) planeBytes[i] = arow[sv.alphaStep * size_t(p.cols[size_t(i)])];
    }
    if (!p.full) {
      for (int i = 0; i < n; ++i) planeBytes[i] = p.present[size_t(i)] != 0 ? planeBytes[i] : 0;
    }
    if (want && !FlagsDecided(flags)) {
      for (int i = 0; i < n; ++i) ea[size_t(i)] = static_cast<uint8_t>((planeBytes[i] * alpha) >> 8);
      flags = ReducedFlags(d, s, ea.data(), planeBytes, n, flags);
    }
    BlendRowVar(d, s, nullptr, planeBytes, alpha, n);
  }
  return flags;
}

// ---- Smooth enlargement ----
//
// Where every block of a smooth blit is at least one pixel on each side, the
// blocks tile the destination and the formula separates. The values across
// source row r, top[k] = P + floor(k (R - P) / bw), are the tops of the
// blocks of row r and the bottoms of the blocks of row r - 1: each source
// row is interpolated across once (its across row), and each destination
// row mixes the across rows of r and r + 1 by its own j and bh. Both steps
// take floor(n / b) of n = (b - k) t + k u (P + floor(k (R - P) / b) is
// that quotient; the formula's truncations are these floors, as every
// value lies in 0..255).

// floor(n / b) for n up to 255 b: a multiplication by ceil(2^32 / b), exact
// while n (ceil(2^32 / b) b - 2^32) < 2^32, which holds for every b up to
// 4104; larger blocks divide.
struct Quotient {
  uint64_t m = 0;  // 0: divide
  uint64_t b = 1;
  explicit Quotient(uint64_t size = 1) : b(size) {
    if (size <= 4104) m = ((uint64_t{1} << 32) + size - 1) / size;
  }
  uint64_t operator()(uint64_t n) const { return m != 0 ? (n * m) >> 32 : n / b; }
};

// The destination pixels of one axis of an enlargement, from `first`: the
// source column (row) of each, its place in its block and the block's size.
struct EnlargeAxis {
  int64_t first = 0;
  std::vector<int32_t> src, at, size;
  int Count() const { return static_cast<int>(src.size()); }
};

// Blocks of sizes 1 to 2^30 (false otherwise) at origin[i], size[i] for
// source index from + i, tiling the axis; the pixels in [lo, hi) are kept.
// larger is set when a block is larger than one pixel.
bool MakeEnlargeAxis(const std::vector<int64_t>& origin, const std::vector<int64_t>& size, int64_t from,
                     int64_t lo, int64_t hi, EnlargeAxis& a, bool& larger) {
  a.src.resize(size_t(std::max<int64_t>(hi - lo, 0)));
  a.at.resize(a.src.size());
  a.size.resize(a.src.size());
  size_t n = 0;
  for (size_t i = 0; i < origin.size(); ++i) {
    const int64_t X = origin[i], b = size[i];
    if (b < 1 || b > (int64_t{1} << 30)) return false;
    larger = larger || b > 1;
    const int64_t k0 = std::max<int64_t>(0, lo - X), k1 = std::min<int64_t>(b, hi - X);
    if (k0 < k1 && n == 0) a.first = X + k0;
    for (int64_t k = k0; k < k1; ++k, ++n) {
      a.src[n] = static_cast<int32_t>(from + int64_t(i));
      a.at[n] = static_cast<int32_t>(k);
      a.size[n] = static_cast<int32_t>(b);
    }
  }
  a.src.resize(n);
  a.at.resize(n);
  a.size.resize(n);
  return true;
}

// What an across row takes per destination pixel: the offsets of P and R
// in the source row (R -1: none, read as 0), k and the block's size; with
// three channels each offset is that of the pixel's first byte.
struct AcrossPlan {
  int channels = 3;
  std::vector<int32_t> p, r, k, b;
  // The same laid out for EnlargeRowAvx2 (every block below 128 pixels).
  bool wide = false;
  kernels::EnlargePlan::Kind kind = kernels::EnlargePlan::Corrected;
  std::vector<int32_t> windows;
  std::vector<uint8_t> masks;
  std::vector<int8_t> weights;
  std::vector<uint16_t> magic;
  std::vector<int16_t> sizes;
  int groups = 0;
  size_t srcEnd = 0;  // bytes of the source row the windows reach
};

// Lays the plan out for EnlargeRowAvx2 as the kind: each 16 output bytes
// find their P bytes within 16 bytes of the row (each pixel's source column
// is at most one past its left neighbour's) and their R bytes within
// another 16. False when they do not (halves: P and R together).
template <int kCh>
bool PlanAcrossWide(AcrossPlan& a, kernels::EnlargePlan::Kind kind) {
  const bool halves = kind == kernels::EnlargePlan::Halves, exact = kind == kernels::EnlargePlan::Exact;
  const size_t n = a.p.size(), lanes = n * kCh;
  const size_t groups = (lanes + 31) / 32;
  a.kind = kind;
  a.groups = static_cast<int>(groups);
  a.windows.assign(4 * groups, 0);
  a.masks.resize(64 * groups);
  // The last group's bytes past the row pick nothing and weigh nothing.
  std::memset(a.masks.data() + 64 * (groups - 1), 0x80, 64);
  if (!halves) {
    a.weights.resize(64 * groups);
    a.magic.resize(32 * groups);
    a.sizes.resize(32 * groups);
    std::memset(a.weights.data() + 64 * (groups - 1), 0, 64);
    std::fill_n(a.magic.data() + 32 * (groups - 1), 32, exact ? 0 : 65535);
    std::fill_n(a.sizes.data() + 32 * (groups - 1), 32, 1);
  }
  a.srcEnd = 0;
  // The multiplier of the last block size seen (a block of one, exact:
  // twice P, halved).
  int32_t lastB = 0;
  uint16_t lastM = 0;
  for (size_t l0 = 0; l0 < lanes; l0 += 16) {
    const size_t g = l0 / 32, half = (l0 / 16) & 1, l1 = std::min(l0 + 16, lanes);
    int32_t po[16], ro[16];
    int32_t hiP = -1, loP = std::numeric_limits<int32_t>::max(), hiR = -1, loR = loP;
    for (size_t l = l0; l < l1; ++l) {
      const size_t i = l / kCh;
      const int32_t c = static_cast<int32_t>(l % kCh);
      const int32_t pp = a.p[i] + c;
      // Halves: a byte at k = 0 is its P byte, halved with itself.
      const int32_t rr = halves && a.k[i] == 0 ? pp : (a.r[i] < 0 ? -1 : a.r[i] + c);
      po[l - l0] = pp;
      ro[l - l0] = rr;
      hiP = std::max(hiP, pp);
      loP = std::min(loP, pp);
      if (rr >= 0) {
        hiR = std::max(hiR, rr);
        loR = std::min(loR, rr);
      }
    }
    if (hiP - loP > 15 || (hiR >= 0 && hiR - loR > 15)) return false;
    const int32_t baseP = std::max(0, hiP - 15), baseR = std::max(0, hiR - 15);
    a.windows[4 * g + half] = baseP;
    a.windows[4 * g + 2 + half] = baseR;
    a.srcEnd = std::max({a.srcEnd, size_t(baseP) + 16, size_t(baseR) + 16});
    uint8_t* mp = &a.masks[64 * g + 16 * half];
    for (size_t t = 0; t < 16; ++t) {
      mp[t] = l0 + t < l1 ? static_cast<uint8_t>(po[t] - baseP) : 0x80;
      mp[32 + t] = l0 + t < l1 && ro[t] >= 0 ? static_cast<uint8_t>(ro[t] - baseR) : 0x80;
    }
    if (halves) continue;
    for (size_t l = l0; l < l1; ++l) {
      // unpacklo takes bytes 0..7 of each 16, unpackhi bytes 8..15.
      const size_t t = l - l0, e = 32 * g + (t >= 8 ? 16 : 0) + 8 * half + (t & 7);
      const int32_t b = a.b[l / kCh], k = a.k[l / kCh];
      if (b != lastB) {
        lastB = b;
        lastM = exact ? (b == 1 ? 32768 : kernels::ExactMagic16(b)) : static_cast<uint16_t>(std::min(65536 / b, 65535));
      }
      a.weights[2 * e] = static_cast<int8_t>(exact && b == 1 ? 2 : b - k);
      a.weights[2 * e + 1] = static_cast<int8_t>(k);
      a.magic[e] = lastM;
      a.sizes[e] = static_cast<int16_t>(b);
    }
  }
  a.wide = true;
  return true;
}

AcrossPlan PlanAcross(const EnlargeAxis& cols, int64_t sw, int channels) {
  AcrossPlan a;
  a.channels = channels;
  const size_t n = size_t(cols.Count());
  a.p.resize(n);
  a.r.resize(n);
  a.k.assign(cols.at.begin(), cols.at.end());
  a.b.assign(cols.size.begin(), cols.size.end());
  int32_t most = 0;
  for (size_t i = 0; i < n; ++i) {
    const int32_t q = cols.src[i];
    // Past the picture's edge R repeats P's colour, and its alpha is 0.
    a.p[i] = channels * q;
    a.r[i] = q + 1 < sw ? channels * (q + 1) : (channels == 3 ? a.p[i] : -1);
    most = std::max(most, a.b[i]);
  }
  if (n == 0 || most >= 128 || !kernels::HaveAvx2()) return a;
  // Blocks of one or two pixels take P or the floor of the mean of P and R,
  // without multiplications.
  using Kind = kernels::EnlargePlan::Kind;
  bool exact = true;
  for (size_t i = 0; i < n && exact; ++i) {
    if (i == 0 || a.b[i] != a.b[i - 1]) exact = a.b[i] == 1 || kernels::ExactMagic16(a.b[i]) != 0;
  }
  const Kind kind = exact ? Kind::Exact : Kind::Corrected;
  if (channels == 3) {
    if (!(most <= 2 && PlanAcrossWide<3>(a, Kind::Halves))) PlanAcrossWide<3>(a, kind);
  } else {
    if (!(most <= 2 && PlanAcrossWide<1>(a, Kind::Halves))) PlanAcrossWide<1>(a, kind);
  }
  return a;
}

// The plan of the last enlargement of each kind drawn on this thread: a
// picture drawn at one size frame after frame plans its columns once.
const AcrossPlan& CachedAcrossPlan(const EnlargeAxis& cols, int64_t sw, int channels) {
  struct Entry {
    int64_t sw = -1;
    bool wide = false;
    std::vector<int32_t> src, at, size;
    AcrossPlan plan;
  };
  thread_local Entry cache[2];
  Entry& e = cache[channels == 3 ? 0 : 1];
  const bool wide = kernels::HaveAvx2();
  if (e.sw != sw || e.wide != wide || e.src != cols.src || e.at != cols.at || e.size != cols.size) {
    e.plan = PlanAcross(cols, sw, channels);
    e.sw = sw;
    e.wide = wide;
    e.src = cols.src;
    e.at = cols.at;
    e.size = cols.size;
  }
  return e.plan;
}

// The across row of one source row into out (room for the plan's groups),
// from row (avail bytes up to the end of its buffer).
void AcrossRow(const AcrossPlan& a, uint8_t* out, const uint8_t* row, size_t avail) {
  if (a.wide && a.srcEnd <= avail) {
    kernels::EnlargeRowAvx2({a.windows.data(), a.masks.data(), a.weights.data(), a.magic.data(), a.sizes.data(),
                             a.groups, a.kind},
                            out, row);
    return;
  }
  const int ch = a.channels;
  // Blocks come in two sizes (but at clipped edges): a quotient each.
  Quotient div[2];
  for (size_t i = 0; i < a.p.size(); ++i) {
    const uint8_t* p = row + a.p[i];
    uint8_t* o = out + ch * i;
    const uint64_t k = uint64_t(a.k[i]), b = uint64_t(a.b[i]);
    if (k == 0) {
      for (int c = 0; c < ch; ++c) o[c] = p[c];
      continue;
    }
    if (div[0].b != b) std::swap(div[0], div[1]);
    if (div[0].b != b) div[0] = Quotient(b);
    for (int c = 0; c < ch; ++c) {
      const uint64_t r = a.r[i] < 0 ? 0 : row[a.r[i] + c];
      o[c] = static_cast<uint8_t>(div[0]((b - k) * p[c] + k * r));
    }
  }
}

// n bytes floor(((b - j) t + j u) / b) of top and bottom (null: 0s), 0 < j
// < b; out, top and bottom have room for n rounded up to 32.
void MixRows(uint8_t* out, const uint8_t* top, const uint8_t* bottom, int n, int64_t j, int64_t b) {
  if (b < 128 && bottom != nullptr && kernels::HaveAvx2()) {
    kernels::MixRowsAvx2(out, top, bottom, n, static_cast<int>(j), static_cast<int>(b));
    return;
  }
  const Quotient div{uint64_t(b)};
  const uint64_t wt = uint64_t(b - j), wb = uint64_t(j);
  for (int i = 0; i < n; ++i) {
    out[i] = static_cast<uint8_t>(div(wt * top[i] + (bottom != nullptr ? wb * bottom[i] : 0)));
  }
}

// Draws the enlargement of the pixels cols x rows; returns the flags (when
// wanted, until decided).
uint8_t DrawEnlargement(const DstView& dv, const SrcView& sv, const EnlargeAxis& cols, const EnlargeAxis& rows,
                        unsigned alpha, const ColourValues* cv, int mode, bool want) {
  const int n = cols.Count();
  if (n == 0 || rows.Count() == 0) return 0;
  const bool plane = sv.alpha != nullptr;
  const bool colourFirst = cv != nullptr && mode == kColourStepSource;
  const ColourValues* after = colourFirst ? nullptr : cv;
  const AcrossPlan& colourPlan = CachedAcrossPlan(cols, sv.w, 3);
  const AcrossPlan* alphaPlan = plane ? &CachedAcrossPlan(cols, sv.w, 1) : nullptr;
  // Source columns read: the first pixel's to one past the last's.
  const int64_t q0 = cols.src.front(), q1 = std::min<int64_t>(cols.src.back() + 2, sv.w);
  const size_t rowBytes = 32 * size_t((3 * n + 31) / 32 + 1);
  // Across rows of two source rows (slot by row parity), the mixed rows,
  // the effective alphas, the alpha plane's row and the colour-stepped
  // source row, all padded; kept by the thread from call to call.
  struct Rows {
    std::vector<uint8_t> across[2], acrossA[2], mixed, mixedA, ea, zeros, alphaRow, stepped;
  };
  thread_local Rows buffers;
  auto room = [](std::vector<uint8_t>& v, size_t bytes) {
    if (v.size() < bytes) v.resize(bytes);
    return v.data();
  };
  uint8_t* across[2] = {room(buffers.across[0], rowBytes), room(buffers.across[1], rowBytes)};
  uint8_t* acrossA[2] = {plane ? room(buffers.acrossA[0], rowBytes) : nullptr,
                         plane ? room(buffers.acrossA[1], rowBytes) : nullptr};
  uint8_t* mixed = room(buffers.mixed, rowBytes);
  uint8_t* mixedA = plane ? room(buffers.mixedA, rowBytes) : nullptr;
  uint8_t* ea = plane ? room(buffers.ea, rowBytes) : nullptr;
  uint8_t* zeros = nullptr;
  if (plane) {
    zeros = room(buffers.zeros, rowBytes);
    std::memset(zeros, 0, rowBytes);
  }
  const size_t alphaBytes = size_t(sv.w) + 32, steppedBytes = 3 * size_t(sv.w) + 32;
  uint8_t* alphaRow = plane && sv.alphaStep != 1 ? room(buffers.alphaRow, alphaBytes) : nullptr;
  uint8_t* stepped = colourFirst ? room(buffers.stepped, steppedBytes) : nullptr;
  int64_t acrossOf[2] = {-1, -1};
  auto acrossRow = [&](int64_t r) -> int {
    const int s = static_cast<int>(r & 1);
    if (acrossOf[s] == r) return s;
    acrossOf[s] = r;
    const uint8_t* row = sv.Row(r);
    size_t avail = sv.stride * static_cast<size_t>(r + 1);
    if (colourFirst) {
      for (int64_t q = q0; q < q1; ++q) ApplyColourStepTo(row + 3 * q, stepped + 3 * q, *cv);
      row = stepped;
      avail = steppedBytes;
    }
    AcrossRow(colourPlan, across[s], row, avail);
    if (plane) {
      // A GDI+ alpha image's first byte of each three is the plane's.
      const uint8_t* arow = sv.AlphaRow(r);
      if (sv.alphaStep == 1) {
        AcrossRow(*alphaPlan, acrossA[s], arow, sv.AlphaRowBytes(r));
      } else {
        for (int64_t q = q0; q < q1; ++q) alphaRow[size_t(q)] = arow[sv.alphaStep * size_t(q)];
        AcrossRow(*alphaPlan, acrossA[s], alphaRow, alphaBytes);
      }
    }
    return s;
  };
  const bool wideBlend = !plane && after == nullptr && alpha != 0 && kernels::HaveAvx2();
  uint8_t flags = 0;
  for (int iy = 0; iy < rows.Count(); ++iy) {
    const int64_t y = rows.first + iy, r = rows.src[size_t(iy)];
    const int64_t j = rows.at[size_t(iy)], bh = rows.size[size_t(iy)];
    uint8_t* d = dv.Pixel(cols.first, y);
    const int top = acrossRow(r);
    // Below the picture's last row the colours repeat and the alphas are 0.
    const bool hasD = r + 1 < sv.h;
    const bool mixes = j != 0 && hasD;
    const int bottom = mixes ? acrossRow(r + 1) : top;
    const bool decided = !want || FlagsDecided(flags);
    if (wideBlend && decided && (!mixes || bh < 128) && (mixes || alpha != 255)) {
      // The mix and the blend in one pass.
      kernels::MixBlendRowAvx2(d, across[top], mixes ? across[bottom] : nullptr, n,
                               static_cast<int>(j), static_cast<int>(bh), alpha);
      continue;
    }
    if (plane && after == nullptr && decided && (j == 0 || bh < 128) && kernels::HaveAvx2()) {
      // Below the picture's last row the colours repeat (mixed with
      // themselves) and the alphas mix with 0s.
      kernels::MixBlendAlphasRowAvx2(d, across[top], across[bottom], acrossA[top], hasD ? acrossA[bottom] : zeros,
                                     n, static_cast<int>(j), static_cast<int>(bh), alpha);
      continue;
    }
    const uint8_t* colour = across[top];
    if (mixes) {
      MixRows(mixed, colour, across[bottom], 3 * n, j, bh);
      colour = mixed;
    }
    const uint8_t* a = plane ? acrossA[top] : nullptr;
    if (plane && j != 0) {
      MixRows(mixedA, a, hasD ? acrossA[bottom] : nullptr, n, j, bh);
      a = mixedA;
    }
    if (after == nullptr && decided) {
      if (plane) {
        BlendRowVar(d, colour, nullptr, a, alpha, n);
      } else {
        DrawRun(d, colour, nullptr, alpha, n, false, flags);
      }
      continue;
    }
    // Pixel by pixel: the flags, or the colour step after the blend. The
    // formula skips, with a plane, blocks whose four corners have alpha 0
    // (a 1 x 1 block: its one pixel), which then report nothing.
    if (plane) {
      for (int i = 0; i < n; ++i) ea[i] = static_cast<uint8_t>((a[i] * alpha) >> 8);
    }
    auto skipped = [&](int i) {
      if (!plane) return false;
      const int64_t q = cols.src[size_t(i)];
      if (cols.size[size_t(i)] == 1 && bh == 1) return sv.AlphaAt(q, r) == 0;
      auto at = [&](int64_t x, int64_t yy) { return x < sv.w && yy < sv.h ? sv.AlphaAt(x, yy) : 0; };
      return at(q, r) == 0 && at(q + 1, r) == 0 && at(q, r + 1) == 0 && at(q + 1, r + 1) == 0;
    };
    if (after == nullptr) {
      if (!plane) {
        flags = RowFlags(d, colour, nullptr, alpha, n, flags);
      } else {
        for (int i = 0; i < n && !FlagsDecided(flags); ++i) {
          if (skipped(i)) continue;
          const uint8_t* dp = d + 3 * i;
          const uint8_t* cp = colour + 3 * i;
          flags |= ea[i] == 0 ? 4 : (dp[0] == cp[0] && dp[1] == cp[1] && dp[2] == cp[2]) ? 1 : 2;
        }
      }
      DrawRun(d, colour, ea, alpha, n, false, flags);
      continue;
    }
    for (int i = 0; i < n; ++i) {
      const uint8_t f = DrawPixel(d + 3 * i, colour + 3 * i, plane ? ea[i] : alpha, after, mode);
      if (want && !skipped(i)) flags |= f;
    }
  }
  return flags;
}

bool SmoothBlit(Surface* dst, const Rect& dr, const Surface* src, const Rect& sr, uint8_t alpha,
                const ColourValues* cv, int mode, Rect* drawn, uint8_t* result, const Rect* clip) {
  if (!Usable(dst) || !Usable(src)) return false;
  if (cv != nullptr && cv->Neutral()) cv = nullptr;
  const SrcView sv(src);
  const DstView dv(dst);
  const int64_t srcW = int64_t{sr.right} - sr.left, srcH = int64_t{sr.bottom} - sr.top;
  const int64_t dstW = int64_t{dr.right} - dr.left, dstH = int64_t{dr.bottom} - dr.top;
  if (srcW <= 0 || srcH <= 0 || dstW <= 0 || dstH <= 0) {
    DrawnWithoutScale(dr, dv.w, dv.h, drawn);
    return true;
  }
  const double ex = static_cast<double>(dstW) / static_cast<double>(srcW);
  const double ey = static_cast<double>(dstH) / static_cast<double>(srcH);
  ScaledArea a;
  if (!ClipScaled(dr, sr, src->OffsetX(), src->OffsetY(), sv.w, sv.h, dv.w, dv.h, ex, ey, true, a,
                  drawn)) {
    return true;
  }
  const Box& d = a.d;
  const Box& c = a.c;
  const bool hasPlane = sv.alpha != nullptr;
  const bool colourFirst = cv != nullptr && mode == kColourStepSource;
  const ColourValues* after = colourFirst ? nullptr : cv;
  uint8_t flags = 0;
  std::vector<Lerp> down;  // per block column: b, g, r, alpha
  // The columns' blocks are the same in every row: made once.
  std::vector<int64_t> blockX(static_cast<size_t>(c.r - c.l)), blockW(blockX.size());
  double colAcc = static_cast<double>(d.l);
  for (size_t i = 0; i < blockX.size(); ++i, colAcc += ex) {
    blockX[i] = Trunc(colAcc);
    blockW[i] = Trunc(colAcc + ex) - blockX[i];
  }
  // Enlargements, every block at least one pixel on each side, go by rows
  // (see above).
  {
    std::vector<int64_t> blockY(static_cast<size_t>(c.b - c.t)), blockH(blockY.size());
    double acc = static_cast<double>(d.t);
    for (size_t i = 0; i < blockY.size(); ++i, acc += ey) {
      blockY[i] = Trunc(acc);
      blockH[i] = Trunc(acc + ey) - blockY[i];
    }
    const int64_t xlo = clip != nullptr ? std::max<int64_t>(clip->left, 0) : 0;
    const int64_t xhi = clip != nullptr ? std::min<int64_t>(clip->right, d.r) : d.r;
    const int64_t ylo = clip != nullptr ? std::max<int64_t>(clip->top, 0) : 0;
    const int64_t yhi = clip != nullptr ? std::min<int64_t>(clip->bottom, d.b) : d.b;
    EnlargeAxis cols, rows;
    bool larger = false;
    if (MakeEnlargeAxis(blockX, blockW, c.l, xlo, xhi, cols, larger) &&
        MakeEnlargeAxis(blockY, blockH, c.t, ylo, yhi, rows, larger) && larger) {
      flags = DrawEnlargement(dv, sv, cols, rows, alpha, cv, mode, result != nullptr);
      if (result != nullptr) *result = FinalResult(flags);
      return true;
    }
  }
  const int16_t* steps[kSmoothTableMax + 1] = {};
  auto stepsFor = [&steps](int64_t n) {
    if (steps[n] == nullptr) steps[n] = SmoothSteps(static_cast<int>(n));
    return steps[n];
  };
  // Without a colour step, rows whose blocks are all one pixel or less are
  // drawn in passes: all blocks of a row one pixel high, only the one pixel
  // wide blocks of a row of none.
  const bool reduce = cv == nullptr && !blockW.empty() &&
                      *std::max_element(blockW.begin(), blockW.end()) <= 1;
  Reduction unplanned;
  Reduction* all = &unplanned;
  Reduction* wideOnly = &unplanned;
  std::vector<uint8_t> reduceBuf, reduceAlphas;
  if (reduce) {
    const int64_t xlo = std::max<int64_t>(0, clip != nullptr ? clip->left : 0);
    const int64_t xhi = std::min({dv.w, d.r, clip != nullptr ? int64_t{clip->right} : dv.w});
    const int64_t q0 = std::max<int64_t>(c.l, 0), q1 = std::min(c.r, sv.w);
    const size_t skip = size_t(q0 - c.l);
    std::vector<int64_t> bx(blockX.begin() + skip, blockX.begin() + skip + size_t(std::max<int64_t>(q1 - q0, 0)));
    std::vector<int64_t> bw(blockW.begin() + skip, blockW.begin() + skip + bx.size());
    ReductionPair& pair = CachedReductions(std::move(bx), std::move(bw), q0, xlo, xhi, alpha, hasPlane, sv.alphaStep);
    all = &pair.all;
    wideOnly = &pair.wideOnly;
  }
  Reduction& passesAll = *all;
  Reduction& passesWide = *wideOnly;

  // A reduced row the fused kernel may draw waits for the next one: two
  // rows through the same plan onto different destination rows are drawn
  // together, sharing the loads of the masks and weights.
  // With an alpha plane the kernel reads each row's effective alphas laid
  // out as its colours, in one of two buffers (one for a waiting row).
  const Reduction* waiting = nullptr;
  int64_t waitingY = 0, waitingR = 0;
  std::vector<uint8_t> planeRows[2];
  int waitingSlot = 0;
  auto planeRow = [&](int64_t r, int slot) -> const uint8_t* {
    if (!hasPlane) return nullptr;
    std::vector<uint8_t>& b = planeRows[slot];
    const size_t bytes = std::max(passesAll.srcEnd, passesWide.srcEnd) + 3 * size_t(sv.w) + 32;
    if (b.size() < bytes) b.resize(bytes);
    SpreadAlphaRow(b.data(), sv, r, alpha);
    return b.data();
  };
  auto drawRow = [&](const Reduction& red, int64_t y, int64_t r) {
    kernels::ReduceRowsAvx2(KernelPlan(red), dv.Row(y) + 3 * static_cast<size_t>(red.x0), sv.Row(r), nullptr,
                            nullptr, planeRow(r, 1 - waitingSlot));
  };
  auto drawWaiting = [&] {
    if (waiting != nullptr) {
      kernels::ReduceRowsAvx2(KernelPlan(*waiting), dv.Row(waitingY) + 3 * static_cast<size_t>(waiting->x0),
                              sv.Row(waitingR), nullptr, nullptr, hasPlane ? planeRows[waitingSlot].data() : nullptr);
    }
    waiting = nullptr;
  };
  double rowAcc = static_cast<double>(d.t);
  for (int64_t r = c.t; r < c.b; ++r, rowAcc += ey) {
    const int64_t Y = Trunc(rowAcc);
    const int64_t bh = Trunc(rowAcc + ey) - Y;
    if (reduce && bh <= 1) {
      if (r < 0 || r >= sv.h || Y < 0 || Y >= dv.h || Y >= d.b) continue;
      if (clip != nullptr && (Y < clip->top || Y >= clip->bottom)) continue;
      Reduction& red = bh == 1 ? passesAll : passesWide;
      if (red.np > 0 && FusedRowFits(red, dv, sv, Y, r, result != nullptr, flags)) {
        if (waiting == &red && waitingY != Y) {
          kernels::ReduceRowsAvx2(KernelPlan(red), dv.Row(waitingY) + 3 * static_cast<size_t>(red.x0),
                                  sv.Row(waitingR), dv.Row(Y) + 3 * static_cast<size_t>(red.x0), sv.Row(r),
                                  hasPlane ? planeRows[waitingSlot].data() : nullptr, planeRow(r, 1 - waitingSlot));
          waiting = nullptr;
          continue;
        }
        // A row through the other plan is drawn alone at once, so that the
        // waiting row may still find its partner after it; rows onto one
        // destination row keep their order.
        if (waiting != nullptr && waitingY != Y) {
          drawRow(red, Y, r);
          continue;
        }
        drawWaiting();
        waiting = &red;
        waitingY = Y;
        waitingR = r;
        planeRow(r, waitingSlot);
        continue;
      }
      drawWaiting();
      flags = DrawReducedRow(dv, sv, Y, r, red, alpha, result != nullptr, flags, reduceBuf, reduceAlphas);
      continue;
    }
    drawWaiting();
    for (int64_t q = c.l; q < c.r; ++q) {
      const int64_t X = blockX[static_cast<size_t>(q - c.l)];
      const int64_t bw = blockW[static_cast<size_t>(q - c.l)];
      if (clip != nullptr && !(X >= clip->left - bw && X < clip->right && Y >= clip->top - bh &&
                               Y < clip->bottom)) {
        continue;
      }
      if (bw < 1 && bh < 1) continue;
      // Source pixels outside the stored picture (rounding at clipped
      // edges) have nothing to give.
      if (q < 0 || q >= sv.w || r < 0 || r >= sv.h) continue;

      if (bw <= 1 && bh <= 1) {
        // Reduction or 1:1: one destination pixel. The clip rectangle is
        // honoured here too (a one-pixel block left of or above it would
        // otherwise be drawn outside it).
        if (X < 0 || X >= dv.w || Y < 0 || Y >= dv.h || X >= d.r || Y >= d.b) continue;
        if (!InClip(clip, X, Y)) continue;
        unsigned ea = alpha;
        if (hasPlane) {
          const unsigned plane = sv.AlphaAt(q, r);
          if (plane == 0) continue;
          ea = (plane * alpha) >> 8;
        }
        flags |= cv == nullptr ? DrawPlain(dv.Pixel(X, Y), sv.Pixel(q, r), ea)
                               : DrawPixel(dv.Pixel(X, Y), sv.Pixel(q, r), ea, cv, mode);
        continue;
      }

      // Enlargement: interpolate between the pixel and its right, lower and
      // lower-right neighbours; missing neighbours take the colour of one
      // present and alpha 0.
      const bool hasR = q + 1 < sv.w;
      const bool hasD = r + 1 < sv.h;
      uint8_t P[3], R[3], D[3], DR[3];
      std::memcpy(P, sv.Pixel(q, r), 3);
      std::memcpy(R, hasR ? sv.Pixel(q + 1, r) : P, 3);
      std::memcpy(D, hasD ? sv.Pixel(q, r + 1) : P, 3);
      if (hasR && hasD) {
        std::memcpy(DR, sv.Pixel(q + 1, r + 1), 3);
      } else {
        std::memcpy(DR, hasR ? R : (hasD ? D : P), 3);
      }
      double aP = 0, aR = 0, aD = 0, aDR = 0;
      if (hasPlane) {
        aP = sv.AlphaAt(q, r);
        aR = hasR ? sv.AlphaAt(q + 1, r) : 0;
        aD = hasD ? sv.AlphaAt(q, r + 1) : 0;
        aDR = hasR && hasD ? sv.AlphaAt(q + 1, r + 1) : 0;
        if (aP == 0 && aR == 0 && aD == 0 && aDR == 0) continue;
      }
      if (colourFirst) {
        ApplyColourStep(P, *cv);
        ApplyColourStep(R, *cv);
        ApplyColourStep(D, *cv);
        ApplyColourStep(DR, *cv);
      }
      // Only the block's columns and rows that can be drawn are computed.
      const int64_t k1 = std::min({bw, d.r - X, dv.w - X});
      const int64_t j1 = std::min({bh, d.b - Y, dv.h - Y});
      if (k1 <= 0 || j1 <= 0) continue;
      // top[k] = trunc(k * (R - P) / bw + P) per channel and alpha, bottom
      // likewise from D to DR; then each row j gets trunc(j * (bottom[k] -
      // top[k]) / bh + top[k]). All values lie in 0..255, where these
      // truncations equal exact floor divisions: small blocks look them up
      // in tables of floor(k * delta / n), larger ones step them in integers
      // (quotient and remainder) instead of dividing per pixel.
      const int64_t cP[4] = {P[0], P[1], P[2], static_cast<int64_t>(aP)};
      const int64_t cR[4] = {R[0], R[1], R[2], static_cast<int64_t>(aR)};
      const int64_t cD[4] = {D[0], D[1], D[2], static_cast<int64_t>(aD)};
      const int64_t cDR[4] = {DR[0], DR[1], DR[2], static_cast<int64_t>(aDR)};
      const int channels = hasPlane ? 4 : 3;
      if (bw <= kSmoothTableMax && bh <= kSmoothTableMax) {
        const int16_t* across = stepsFor(bw);
        const int16_t* downTable = stepsFor(bh);
        int16_t top[4][kSmoothTableMax], bottom[4][kSmoothTableMax];
        for (int ch = 0; ch < channels; ++ch) {
          for (int64_t k = 0; k < k1; ++k) {
            const int16_t* t = across + kSmoothDeltas * k + 255;
            top[ch][k] = static_cast<int16_t>(cP[ch] + t[cR[ch] - cP[ch]]);
            bottom[ch][k] = static_cast<int16_t>(cD[ch] + t[cDR[ch] - cD[ch]]);
          }
        }
        for (int64_t j = 0; j < j1; ++j) {
          const int64_t y = Y + j;
          if (clip != nullptr && (y < clip->top || y >= clip->bottom)) continue;
          const int16_t* t = downTable + kSmoothDeltas * j + 255;
          uint8_t* dp = dv.Row(y) + 3 * static_cast<size_t>(X);
          for (int64_t k = 0; k < k1; ++k, dp += 3) {
            const int64_t x = X + k;
            if (clip != nullptr && (x < clip->left || x >= clip->right)) continue;
            const uint8_t px[3] = {static_cast<uint8_t>(top[0][k] + t[bottom[0][k] - top[0][k]]),
                                   static_cast<uint8_t>(top[1][k] + t[bottom[1][k] - top[1][k]]),
                                   static_cast<uint8_t>(top[2][k] + t[bottom[2][k] - top[2][k]])};
            const unsigned ea =
                hasPlane ? (static_cast<unsigned>(top[3][k] + t[bottom[3][k] - top[3][k]]) * alpha) >> 8
                         : unsigned{alpha};
            flags |= after == nullptr ? DrawPlain(dp, px, ea) : DrawPixel(dp, px, ea, after, mode);
          }
        }
        continue;
      }
      const double invW = 1.0 / static_cast<double>(bw), invH = 1.0 / static_cast<double>(bh);
      Lerp along[8];
      for (int ch = 0; ch < channels; ++ch) {
        along[ch].Init(cP[ch], cR[ch] - cP[ch], bw, invW);
        along[4 + ch].Init(cD[ch], cDR[ch] - cD[ch], bw, invW);
      }
      if (down.size() < 4 * static_cast<size_t>(k1)) down.resize(4 * static_cast<size_t>(k1));
      for (int64_t k = 0; k < k1; ++k) {
        for (int ch = 0; ch < channels; ++ch) {
          down[4 * k + ch].Init(along[ch].q, along[4 + ch].q - along[ch].q, bh, invH);
          along[ch].Next(bw);
          along[4 + ch].Next(bw);
        }
      }
      for (int64_t j = 0; j < j1; ++j) {
        const int64_t y = Y + j;
        const bool rowIn = clip == nullptr || (y >= clip->top && y < clip->bottom);
        uint8_t* drow = dv.Row(y);
        for (int64_t k = 0; k < k1; ++k) {
          Lerp* l = &down[4 * k];
          const int64_t x = X + k;
          if (rowIn && (clip == nullptr || (x >= clip->left && x < clip->right))) {
            const uint8_t px[3] = {static_cast<uint8_t>(l[0].q), static_cast<uint8_t>(l[1].q),
                                   static_cast<uint8_t>(l[2].q)};
            const unsigned ea =
                hasPlane ? (static_cast<unsigned>(l[3].q) * alpha) >> 8 : unsigned{alpha};
            uint8_t* dp = drow + 3 * static_cast<size_t>(x);
            flags |= after == nullptr ? DrawPlain(dp, px, ea) : DrawPixel(dp, px, ea, after, mode);
          }
          for (int ch = 0; ch < channels; ++ch) l[ch].Next(bh);
        }
      }
    }
  }
  drawWaiting();
  if (result != nullptr) *result = FinalResult(flags);
  return true;
}

// ---- Mask wipes ----

// The wipe value of every mask value m for this progress and vagueness:
// trunc((2 * progress - 255 + m) * f - g), f = vague / 10 + 1,
// g = (255 * f - 255) * 0.5.
void WipeValues(int32_t vague, int progress, int64_t out[256]) {
  const uint32_t v = vague < 0 ? 0u : static_cast<uint32_t>(vague);
  const double f = static_cast<double>(v / 10u + 1u);
  const double g = (255.0 * f - 255.0) * 0.5;
  for (int m = 0; m < 256; ++m) {
    const double base = static_cast<double>(2 * int64_t{progress} - 255 + m);
    out[m] = Trunc(base * f - g);
  }
}

bool MskBlit(Surface* dst, int x, int y, const Surface* src, const Rect& sr, const MskImage* mask,
             int maskX, int maskY, int32_t vague, int progress, const ColourValues* cv, int mode,
             uint8_t* result) {
  if (!Usable(dst) || !Usable(src)) return false;
  if (mask == nullptr || mask->Empty() || mask->Values == nullptr) return false;
  const SrcView sv(src);
  const DstView dv(dst);
  PointArea pa;
  if (!ClipPoint(x, y, sr, src->OffsetX(), src->OffsetY(), sv.w, sv.h, dv.w, dv.h, pa, nullptr)) {
    if (result != nullptr) *result = kBlitEmptyArea;
    return true;
  }
  int64_t values[256];
  WipeValues(vague, progress, values);

  // Per wipe value: the alpha of the blend (0: not drawn) and, for the
  // coloured wipe, the colour values weighted by closeness to the edge.
  uint8_t alphaOf[256];
  std::vector<ColourValues> colourOf;
  if (cv != nullptr) colourOf.resize(256);
  for (int m = 0; m < 256; ++m) {
    const int64_t v = values[m];
    if (cv == nullptr) {
      alphaOf[m] = static_cast<uint8_t>(v > 255 ? 255 : (v > 0 ? v : 0));
      continue;
    }
    if (v < 1) {
      alphaOf[m] = 0;
      continue;
    }
    const int64_t value = v >= 256 ? 255 : v;
    alphaOf[m] = static_cast<uint8_t>(value);
    const int64_t w = value < 128 ? value : 255 - value;
    ColourValues& e = colourOf[m];
    for (int ch = 0; ch < 3; ++ch) {
      e.Light[ch] = SaturateI32(w * (int64_t{cv->Light[ch]} / 128));
      e.Value[ch] = SaturateI32(w * (int64_t{cv->Value[ch]} / 128));
      e.Sai[ch] = SaturateI32(w * ((int64_t{cv->Sai[ch]} - 100) / 128) + 100);
    }
  }

  // A mask without size reads 255 everywhere, as an empty one would.
  static const uint8_t kFullRow[1] = {255};
  int64_t mw = mask->Width(), mh = mask->Height();
  const uint8_t* mvals = mask->Values;
  if (mw == 0 || mh == 0) {
    mw = mh = 1;
    mvals = kFullRow;
  }
  auto maskRow = [&](int64_t my) {
    my = std::clamp<int64_t>(my, 0, mh - 1);
    return mvals + static_cast<size_t>(mw) * static_cast<size_t>(mh - 1 - my);
  };
  const Box& c = pa.c;
  uint8_t flags = 0;
  // Without a source alpha plane, the alphas are a clamped straight line of
  // the mask value, m * f + k (checked against the table). Without a colour
  // step they are made and blended a chunk of a row at a time.
  const int64_t f = static_cast<int64_t>((vague < 0 ? 0u : static_cast<uint32_t>(vague)) / 10u + 1u);
  bool linear = sv.alpha == nullptr && kernels::HaveAvx2() && f <= 128;
  int k = 0;
  if (linear) {
    const double kd = (2.0 * progress - 255.0) * static_cast<double>(f) -
                      (255.0 * static_cast<double>(f) - 255.0) * 0.5;
    k = static_cast<int>(std::clamp<int64_t>(Trunc(std::floor(kd)), -32768, 32767));
    for (int m = 0; m < 256 && linear; ++m) {
      linear = std::clamp<int64_t>(m * f + k, 0, 255) == alphaOf[m];
    }
  }
  if (linear && cv == nullptr) {
    const bool want = result != nullptr;
    const int n = static_cast<int>(c.r - c.l);
    uint8_t mbuf[kChunk];
    uint8_t ea[kChunk];
    for (int64_t v = c.t; v < c.b; ++v) {
      const uint8_t* mrow = maskRow(v + 1 - maskY);
      uint8_t* drow = dv.Pixel(pa.x, pa.y + (v - c.t));
      const uint8_t* srow = sv.Pixel(c.l, v);
      for (int i = 0; i < n; i += kChunk) {
        const int m = std::min(kChunk, n - i);
        const int64_t first = c.l + i - maskX;
        const uint8_t* mp = MaskChunk(mrow, mw, first, m, mbuf);
        kernels::MaskAlphasAvx2(ea, mp, m, static_cast<int>(f), k);
        uint8_t* dp = drow + 3 * static_cast<size_t>(i);
        const uint8_t* sp = srow + 3 * static_cast<size_t>(i);
        if (want && !FlagsDecided(flags)) flags = RowFlags(dp, sp, ea, 0, m, flags);
        kernels::BlendRowAlphasAvx2(dp, sp, ea, m);
      }
    }
    if (result != nullptr) *result = FinalResult(flags);
    return true;
  }
  // Coloured wipes with the wide kernels: per chunk of a row the mask
  // values and their alphas, the chunk blended at once, and the colour step
  // taken only in chunks where some values are not neutral (near the wipe's
  // edge): eight pixels at a time where the weighed values fit the kernel,
  // otherwise pixel by pixel.
  if (cv != nullptr && kernels::HaveAvx2()) {
    uint8_t stepped[256];
    bool anyStepped = false;
    for (int m = 0; m < 256; ++m) {
      stepped[m] = alphaOf[m] != 0 && !colourOf[size_t(m)].Neutral();
      anyStepped = anyStepped || stepped[m] != 0;
    }
    // The weighed values per unit of closeness to the edge, in pixel byte
    // order, when every product for a closeness up to 127 fits the kernel.
    kernels::WipeColourStep q;
    bool wide = true;
    for (int i = 0; i < 3; ++i) {
      const int ch = 2 - i;
      const int64_t light = int64_t{cv->Light[i]} / 128, value = int64_t{cv->Value[i]} / 128,
                    sai = (int64_t{cv->Sai[i]} - 100) / 128;
      wide = wide && std::abs(light) * 127 <= (int64_t{1} << 22) && std::abs(sai) * 127 + 100 <= (int64_t{1} << 24);
      q.Light[ch] = static_cast<int32_t>(std::clamp<int64_t>(light, -(1 << 22), 1 << 22));
      q.Value[ch] = static_cast<int32_t>(std::clamp<int64_t>(value, -256, 256));
      q.Sai[ch] = static_cast<int32_t>(std::clamp<int64_t>(sai, -(1 << 24), 1 << 24));
    }
    const bool want = result != nullptr;
    const int n = static_cast<int>(c.r - c.l);
    uint8_t edge[kChunk], weighed[kChunk], ea[kChunk], t[3 * kChunk];
    // The pixels from `from` on taken through their own values one by one.
    auto stepRest = [&](uint8_t* out, const uint8_t* in, const uint8_t* mp, int from, int m) {
      for (int j = from; j < m; ++j) {
        if (stepped[mp[j]] != 0) ApplyColourStepTo(in + 3 * j, out + 3 * j, colourOf[mp[j]]);
      }
    };
    for (int64_t v = c.t; v < c.b; ++v) {
      const uint8_t* mrow = maskRow(v + 1 - maskY);
      const uint8_t* arow = sv.alpha != nullptr ? sv.AlphaRow(v) : nullptr;
      uint8_t* drow = dv.Pixel(pa.x, pa.y + (v - c.t));
      const uint8_t* srow = sv.Pixel(c.l, v);
      for (int i = 0; i < n; i += kChunk) {
        const int m = std::min(kChunk, n - i);
        const int64_t first = c.l + i - maskX;
        const uint8_t* mp = MaskChunk(mrow, mw, first, m, edge);
        uint8_t any = 0;
        if (arow != nullptr) {
          const uint8_t* ap = arow + sv.alphaStep * static_cast<size_t>(c.l + i);
          for (int j = 0; j < m; ++j) weighed[j] = static_cast<uint8_t>((mp[j] * ap[sv.alphaStep * size_t(j)]) >> 8);
          mp = weighed;
        }
        if (linear) {
          kernels::MaskAlphasAvx2(ea, mp, m, static_cast<int>(f), k);
          // Alphas 0 and 255 are neutral: 255 is at the edge's far side.
          any = anyStepped && AnyPartAlpha(ea, m);
        } else {
          for (int j = 0; j < m; ++j) {
            ea[j] = alphaOf[mp[j]];
            any |= stepped[mp[j]];
          }
        }
        uint8_t* dp = drow + 3 * static_cast<size_t>(i);
        const uint8_t* sp = srow + 3 * static_cast<size_t>(i);
        if (any != 0 && mode == kColourStepSource) {
          std::memcpy(t, sp, 3 * static_cast<size_t>(m));
          const int from = wide ? kernels::WipeColourStepRowAvx2(t, sp, ea, m, q) : 0;
          stepRest(t, sp, mp, from, m);
          sp = t;
        }
        if (want && !FlagsDecided(flags)) flags = RowFlags(dp, sp, ea, 0, m, flags);
        kernels::BlendRowAlphasAvx2(dp, sp, ea, m);
        if (any != 0 && mode != kColourStepSource) {
          const int from = wide ? kernels::WipeColourStepRowAvx2(dp, dp, ea, m, q) : 0;
          stepRest(dp, dp, mp, from, m);
        }
      }
    }
    if (result != nullptr) *result = FinalResult(flags);
    return true;
  }
  for (int64_t v = c.t; v < c.b; ++v) {
    const uint8_t* mrow = maskRow(v + 1 - maskY);
    uint8_t* drow = dv.Pixel(pa.x, pa.y + (v - c.t));
    for (int64_t u = c.l; u < c.r; ++u) {
      unsigned m = mrow[std::clamp<int64_t>(u - maskX, 0, mw - 1)];
      if (sv.alpha != nullptr) m = (m * sv.AlphaAt(u, v)) >> 8;
      const unsigned a = alphaOf[m];
      uint8_t* dp = drow + 3 * static_cast<size_t>(u - c.l);
      if (cv == nullptr) {
        flags |= DrawPixel(dp, sv.Pixel(u, v), a, nullptr, mode);
      } else {
        flags |= DrawPixel(dp, sv.Pixel(u, v), a, &colourOf[m], mode);
      }
    }
  }
  if (result != nullptr) *result = FinalResult(flags);
  return true;
}

}  // namespace

bool CopySurfaceRect(Surface* dst, int x, int y, const Surface* src, const Rect& srcRect) {
  if (!Usable(dst) || !Usable(src)) return false;
  const SrcView sv(src);
  const DstView dv(dst);
  PointArea pa;
  // No offsets: the rectangle is in stored pixels. Clipping it to the source
  // keeps every row copy inside the source's memory.
  if (!ClipPoint(x, y, srcRect, 0, 0, sv.w, sv.h, dv.w, dv.h, pa, nullptr)) return true;
  const Box& c = pa.c;
  const size_t bytes = 3 * static_cast<size_t>(c.r - c.l);
  const int64_t rows = c.b - c.t;
  // Within one picture, copy in the order that reads each row before it is
  // overwritten.
  const bool upward = dst->ColourBits == src->ColourBits && pa.y > c.t;
  for (int64_t i = 0; i < rows; ++i) {
    const int64_t j = upward ? rows - 1 - i : i;
    std::memmove(dv.Pixel(pa.x, pa.y + j), sv.Pixel(c.l, c.t + j), bytes);
  }
  return true;
}

Rect CopySurfaceRectArea(const Surface* dst, int x, int y, const Surface* src, const Rect& srcRect) {
  if (!Usable(dst) || !Usable(src)) return Rect{};
  PointArea pa;
  Rect area;
  if (!ClipPoint(x, y, srcRect, 0, 0, src->Width(), src->Height(), dst->Width(), dst->Height(), pa,
                 &area)) {
    return Rect{};
  }
  return area;
}

bool BlitAlpha(Surface* dst, int x, int y, const Surface* src, const Rect& srcRect, uint8_t alpha,
               Rect* drawn, uint8_t* result) {
  return PointBlit(dst, x, y, src, srcRect, alpha, nullptr, 0, drawn, result);
}

bool BlitColor(Surface* dst, int x, int y, const Surface* src, const Rect& srcRect, uint8_t alpha,
               const ColourValues& colours, int mode, Rect* drawn, uint8_t* result) {
  return PointBlit(dst, x, y, src, srcRect, alpha, &colours, mode, drawn, result);
}

bool BlitScaled(Surface* dst, const Rect& dstRect, const Surface* src, const Rect& srcRect,
                uint8_t alpha, Rect* drawn, uint8_t* result, const Rect* clip) {
  return ScaledBlit(dst, dstRect, src, srcRect, alpha, nullptr, 0, drawn, result, clip);
}

bool BlitScaledColor(Surface* dst, const Rect& dstRect, const Surface* src, const Rect& srcRect,
                     uint8_t alpha, const ColourValues& colours, int mode, Rect* drawn,
                     uint8_t* result, const Rect* clip) {
  return ScaledBlit(dst, dstRect, src, srcRect, alpha, &colours, mode, drawn, result, clip);
}

bool BlitSmooth(Surface* dst, const Rect& dstRect, const Surface* src, const Rect& srcRect,
                uint8_t alpha, Rect* drawn, uint8_t* result, const Rect* clip) {
  return SmoothBlit(dst, dstRect, src, srcRect, alpha, nullptr, 0, drawn, result, clip);
}

bool BlitSmoothColor(Surface* dst, const Rect& dstRect, const Surface* src, const Rect& srcRect,
                     uint8_t alpha, const ColourValues& colours, int mode, Rect* drawn,
                     uint8_t* result, const Rect* clip) {
  return SmoothBlit(dst, dstRect, src, srcRect, alpha, &colours, mode, drawn, result, clip);
}

bool BlitMsk(Surface* dst, int x, int y, const Surface* src, const Rect& srcRect,
             const MskImage* mask, int maskX, int maskY, int32_t vague, int progress,
             uint8_t* result) {
  return MskBlit(dst, x, y, src, srcRect, mask, maskX, maskY, vague, progress, nullptr, 0, result);
}

bool BlitMskColor(Surface* dst, int x, int y, const Surface* src, const Rect& srcRect,
                  const MskImage* mask, int maskX, int maskY, int32_t vague, int progress,
                  const ColourValues& colours, int mode, uint8_t* result) {
  return MskBlit(dst, x, y, src, srcRect, mask, maskX, maskY, vague, progress, &colours, mode,
                 result);
}

bool CopySurfacePixels(Surface* dst, const Surface* src) {
  if (!Usable(dst) || !Usable(src)) return false;
  if (dst->AlphaSize() != 0 || src->AlphaSize() != 0) return false;
  // Only equal-sized buffers: a smaller source would be read past its end.
  if (dst->Width() != src->Width() || dst->Height() != src->Height()) return false;
  if (dst->ColourBits == src->ColourBits) return true;
  std::memcpy(dst->ColourBits, src->ColourBits,
              static_cast<size_t>(dst->Stride()) * dst->Height());
  return true;
}

}  // namespace zavo
