// Blitters, pixel colour operations and surface transforms, byte-exact on
// tiny pictures (including row padding).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "display/blit.h"
#include "display/blit_kernels.h"
#include "display/pixel_ops.h"
#include "display/surface.h"
#include "display/transform.h"

namespace zavo {
namespace {

using platform::Rect;
using Px = std::array<uint8_t, 3>;  // blue, green, red

constexpr uint8_t kPad = 0xEE;  // row padding must never change

// A picture that releases itself; every byte of its rows (padding included)
// starts as kPad, then the pixels are set from a list in picture order.
struct Pic {
  Surface s;
  Pic(int w, int h, bool alpha = false, bool gdiplus = false) {
    const bool ok = gdiplus ? CreateGdiplusSurface(&s, w, h, alpha) : CreateSurface(&s, w, h, alpha);
    EXPECT_TRUE(ok);
    std::memset(s.ColourBits, kPad, static_cast<size_t>(s.Stride()) * h);
  }
  ~Pic() { ReleaseSurface(&s); }
  Pic(const Pic&) = delete;
  Pic& operator=(const Pic&) = delete;

  int W() const { return static_cast<int>(s.Width()); }
  int H() const { return static_cast<int>(s.Height()); }
  Px Get(int x, int y) const {
    const uint8_t* p = SurfacePixelAddr(&s, x, y);
    return {p[0], p[1], p[2]};
  }
  void Set(int x, int y, Px v) { std::memcpy(SurfacePixelAddr(&s, x, y), v.data(), 3); }
  void SetAlpha(int x, int y, uint8_t a) {
    uint8_t* p = SurfaceAlphaAddr(&s, x, y);
    if (s.IsGdiplus()) {
      p[0] = p[1] = p[2] = a;
    } else {
      *p = a;
    }
  }
  void Fill(Px v) {
    for (int y = 0; y < H(); ++y)
      for (int x = 0; x < W(); ++x) Set(x, y, v);
  }
  // All pixels as grey levels (the blue byte), rows top first.
  std::vector<int> Blue() const {
    std::vector<int> out;
    for (int y = 0; y < H(); ++y)
      for (int x = 0; x < W(); ++x) out.push_back(Get(x, y)[0]);
    return out;
  }
  bool PaddingIntact() const {
    const size_t used = 3 * static_cast<size_t>(W());
    for (int y = 0; y < H(); ++y) {
      const uint8_t* row = s.ColourBits + static_cast<size_t>(s.Stride()) * y;
      for (size_t i = used; i < s.Stride(); ++i)
        if (row[i] != kPad) return false;
    }
    return true;
  }
};

Px G(uint8_t v) { return {v, v, v}; }

// ---------------------------------------------------------------- pixels

TEST(PixelOps, BlendPixelTable) {
  struct Case {
    Px dst, src;
    uint8_t a;
    Px want;
    uint8_t result;
  };
  const Case cases[] = {
      {G(9), G(9), 0, G(9), 1},                    // equal: untouched, 1
      {G(0), {1, 2, 3}, 255, {1, 2, 3}, 1},        // 255 copies
      {G(40), G(200), 0, G(40), 2},                // 0 blends to nothing, still 2
      {G(0), G(255), 128, G(127), 2},
      {G(255), G(0), 128, G(127), 2},              // floor of a negative step
      {G(0), G(255), 254, G(253), 2},              // 254 never reaches the source
      {{10, 200, 255}, {20, 100, 0}, 64, {12, 175, 191}, 2},
  };
  for (const auto& c : cases) {
    Px d = c.dst;
    EXPECT_EQ(BlendPixel(d.data(), c.src.data(), c.a), c.result);
    EXPECT_EQ(d, c.want) << "alpha " << int(c.a);
  }
}

TEST(PixelOps, ColourStepsTable) {
  using Op = std::function<void(uint8_t*)>;
  struct Case {
    const char* what;
    Px in;
    Op op;
    Px want;
  };
  const Case cases[] = {
      {"light red 256", {10, 20, 30}, [](uint8_t* p) { ApplyLight(p, 256, 0, 0); }, {10, 20, 255}},
      {"light -256", {10, 20, 30}, [](uint8_t* p) { ApplyLight(p, -256, -256, -256); }, G(0)},
      {"light half", {0, 200, 0}, [](uint8_t* p) { ApplyLight(p, 128, -128, 0); }, {0, 100, 127}},
      {"value clamps", {50, 60, 70}, [](uint8_t* p) { ApplyValue(p, -300, 0, 300); }, {255, 60, 0}},
      {"sai grey", {40, 80, 120}, [](uint8_t* p) { ApplySai(p, 0, 0, 0); }, G(80)},
      {"sai double", {40, 80, 120}, [](uint8_t* p) { ApplySai(p, 200, 200, 200); }, {0, 80, 160}},
      {"sai lowers", {0, 100, 250}, [](uint8_t* p) { ApplySai(p, 200, 200, 200); }, {0, 0, 255}},
      // Largest 595: 84 is taken off, green 510 - 84 = 426 wraps in its byte.
      {"sai wrap above 511", {0, 255, 255}, [](uint8_t* p) { ApplySai(p, 500, 400, 100); },
       {0, 170, 255}},
      {"sai neutral", {1, 2, 3}, [](uint8_t* p) { ApplySai(p, 100, 100, 100); }, {1, 2, 3}},
  };
  for (const auto& c : cases) {
    Px p = c.in;
    c.op(p.data());
    EXPECT_EQ(p, c.want) << c.what;
  }
  Px src{40, 80, 120}, dst{0, 0, 0};
  ApplySaiTo(src.data(), dst.data(), 100, 100, 100);
  EXPECT_EQ(dst, src);
  ApplySaiTo(src.data(), dst.data(), 0, 0, 0);
  EXPECT_EQ(dst, G(80));
  EXPECT_EQ(src, (Px{40, 80, 120}));
}

// ---------------------------------------------------------------- point blitters

TEST(BlitAlpha, ResultCodesAndPadding) {
  // 3x1: stride 12 with 3 bytes of padding; 2x2: stride 8 with 2.
  struct Case {
    const char* what;
    bool plane;
    uint8_t alpha;
    bool dstEqual;
    uint8_t result;
  };
  const Case cases[] = {
      {"opaque copy", false, 255, false, kBlitAllSource},
      {"alpha 0", false, 0, false, kBlitNothingDrawn},
      {"half", false, 128, false, kBlitBlended},
      {"plane 255 gives 254", true, 255, false, kBlitBlended},
      {"plane, already equal", true, 255, true, kBlitAllSource},
  };
  for (const auto& c : cases) {
    for (const auto& size : {std::array<int, 2>{3, 1}, std::array<int, 2>{2, 2}}) {
      Pic src(size[0], size[1], c.plane), dst(size[0], size[1]);
      src.Fill({10, 20, 30});
      dst.Fill(c.dstEqual ? Px{10, 20, 30} : G(200));
      if (c.plane) FillSurfaceAlpha(&src.s, 255);
      uint8_t result = 99;
      Rect drawn;
      EXPECT_TRUE(BlitAlpha(&dst.s, 0, 0, &src.s, {0, 0, size[0], size[1]}, c.alpha, &drawn, &result));
      EXPECT_EQ(result, c.result) << c.what;
      EXPECT_EQ(drawn.right, size[0]);
      EXPECT_EQ(drawn.bottom, size[1]);
      EXPECT_TRUE(dst.PaddingIntact()) << c.what;
      if (c.alpha == 0) {
        EXPECT_EQ(dst.Get(0, 0), G(200));
      }
      if (c.result == kBlitAllSource) {
        EXPECT_EQ(dst.Get(size[0] - 1, size[1] - 1), (Px{10, 20, 30}));
      }
    }
  }
}

TEST(BlitAlpha, ClipsAtEveryEdge) {
  // A 2x2 source with pixels 1, 2 / 3, 4 onto a 3x3 destination of 0s.
  struct Case {
    int x, y;
    Rect src;
    Rect drawn;
    uint8_t result;
    std::vector<int> want;  // destination rows top first
  };
  const Case cases[] = {
      {-1, -1, {0, 0, 2, 2}, {0, 0, 1, 1}, 1, {4, 0, 0, 0, 0, 0, 0, 0, 0}},
      {2, 2, {0, 0, 2, 2}, {2, 2, 3, 3}, 1, {0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {-1, 2, {0, 0, 2, 2}, {0, 2, 1, 3}, 1, {0, 0, 0, 0, 0, 0, 2, 0, 0}},
      {2, -1, {0, 0, 2, 2}, {2, 0, 3, 1}, 1, {0, 0, 3, 0, 0, 0, 0, 0, 0}},
      // A source rectangle beyond the picture moves the destination inward.
      {0, 0, {-1, -1, 3, 3}, {1, 1, 3, 3}, 1, {0, 0, 0, 0, 1, 2, 0, 3, 4}},
      {3, 0, {0, 0, 2, 2}, {3, 0, 3, 2}, 3, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {0, -2, {0, 0, 2, 2}, {0, 0, 2, 0}, 3, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {0, 0, {5, 5, 7, 7}, {0, 0, -3, -3}, 3, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    Pic src(2, 2), dst(3, 3);
    src.Set(0, 0, G(1));
    src.Set(1, 0, G(2));
    src.Set(0, 1, G(3));
    src.Set(1, 1, G(4));
    dst.Fill(G(0));
    Rect drawn{-9, -9, -9, -9};
    uint8_t result = 99;
    EXPECT_TRUE(BlitAlpha(&dst.s, c.x, c.y, &src.s, c.src, 255, &drawn, &result));
    EXPECT_EQ(result, c.result) << c.x << "," << c.y;
    EXPECT_EQ(dst.Blue(), c.want) << c.x << "," << c.y;
    EXPECT_EQ((std::array<int, 4>{drawn.left, drawn.top, drawn.right, drawn.bottom}),
              (std::array<int, 4>{c.drawn.left, c.drawn.top, c.drawn.right, c.drawn.bottom}));
    EXPECT_TRUE(dst.PaddingIntact());
  }
}

TEST(BlitAlpha, SourceOffsetsAndGdiplusAlpha) {
  // Stored pixels begin at picture x = 1: picture (0..3) of the 2-wide store.
  Pic src(2, 1), dst(3, 1);
  src.Set(0, 0, G(5));
  src.Set(1, 0, G(6));
  src.s.SetOffsets(1, 0);
  dst.Fill(G(0));
  Rect drawn;
  EXPECT_TRUE(BlitAlpha(&dst.s, 0, 0, &src.s, {0, 0, 3, 1}, 255, &drawn, nullptr));
  EXPECT_EQ(dst.Blue(), (std::vector<int>{0, 5, 6}));
  EXPECT_EQ(drawn.left, 1);

  // GDI+-backed alpha: the first byte of each triple; 128 * 255 >> 8 = 127.
  Pic gsrc(2, 1, true, true), gdst(2, 1);
  gsrc.Fill(G(255));
  gsrc.SetAlpha(0, 0, 0);
  gsrc.SetAlpha(1, 0, 128);
  gdst.Fill(G(0));
  uint8_t result = 0;
  EXPECT_TRUE(BlitAlpha(&gdst.s, 0, 0, &gsrc.s, {0, 0, 2, 1}, 255, nullptr, &result));
  EXPECT_EQ(gdst.Blue(), (std::vector<int>{0, 126}));
  EXPECT_EQ(result, kBlitBlended);
}

TEST(BlitAlpha, WideRowsMatchBlendPixel) {
  // Rows long enough for the block kernel, with runs of 0, 255 and mixed alpha.
  const int w = 77;
  Pic src(w, 2, true), dst(w, 2), ref(w, 2);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < w; ++x) {
      src.Set(x, y, {uint8_t(x * 7), uint8_t(y * 90 + x), uint8_t(255 - x)});
      dst.Set(x, y, {uint8_t(x * 3), uint8_t(200 - x), uint8_t(y * 50)});
      ref.Set(x, y, dst.Get(x, y));
      const uint8_t a = x < 16 ? 0 : x < 32 ? 255 : uint8_t(x * 37 + y);
      src.SetAlpha(x, y, a);
    }
  }
  for (uint8_t alpha : {uint8_t{255}, uint8_t{200}}) {
    EXPECT_TRUE(BlitAlpha(&dst.s, 0, 0, &src.s, {0, 0, w, 2}, alpha, nullptr, nullptr));
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < w; ++x) {
        Px d = ref.Get(x, y);
        Px s = src.Get(x, y);
        const uint8_t ea = uint8_t((GetSurfaceAlpha(&src.s, x, y) * alpha) >> 8);
        if (ea != 0) BlendPixel(d.data(), s.data(), ea);
        ref.Set(x, y, d);
        ASSERT_EQ(dst.Get(x, y), d) << x << "," << y;
      }
    }
  }
}

// Rows w pixels wide blended every way that reaches the row kernels, each
// pixel checked against BlendPixel.
void RowKernelsMatchBlendPixel(int w) {
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<uint8_t>(seed >> 16);
  };
  const int h = 9;
  Pic src(w, h, true), plain(w, h), dst(w, h);
  std::vector<Px> before;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      src.Set(x, y, {next(), next(), next()});
      plain.Set(x, y, src.Get(x, y));
      dst.Set(x, y, {next(), next(), next()});
      before.push_back(dst.Get(x, y));
      const int block = x / 32;
      const uint8_t a = block % 4 == 0 ? 0 : block % 4 == 1 ? uint8_t(y * 31 + 1) : y == 0 ? uint8_t(x) : next();
      src.SetAlpha(x, y, a);
    }
  }
  auto check = [&](const char* what, int alphaArg, const std::function<unsigned(int, int)>& ea) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        Px want = before[static_cast<size_t>(y) * w + x];
        Px s = src.Get(x, y);
        const unsigned a = ea(x, y);
        if (a != 0) BlendPixel(want.data(), s.data(), static_cast<uint8_t>(a));
        ASSERT_EQ(dst.Get(x, y), want) << what << " alpha " << alphaArg << " at " << x << "," << y;
      }
    }
    EXPECT_TRUE(dst.PaddingIntact()) << what;
  };
  auto reset = [&] {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) dst.Set(x, y, before[static_cast<size_t>(y) * w + x]);
  };
  for (int alpha : {255, 254, 200, 128, 1}) {
    reset();
    BlitAlpha(&dst.s, 0, 0, &src.s, {0, 0, w, h}, uint8_t(alpha), nullptr, nullptr);
    check("plane", alpha, [&](int x, int y) { return (GetSurfaceAlpha(&src.s, x, y) * alpha) >> 8; });
    reset();
    const Rect all{0, 0, w, h};
    BlitScaled(&dst.s, all, &src.s, all, uint8_t(alpha), nullptr, nullptr, nullptr);
    check("scaled", alpha, [&](int x, int y) { return (GetSurfaceAlpha(&src.s, x, y) * alpha) >> 8; });
  }
  for (int alpha = 1; alpha < 255; alpha += 7) {
    reset();
    BlitAlpha(&dst.s, 0, 0, &plain.s, {0, 0, w, h}, uint8_t(alpha), nullptr, nullptr);
    check("one alpha", alpha, [&](int, int) { return unsigned(alpha); });
  }
}

TEST(Blitters, RowKernelsMatchBlendPixelEverywhere) {
  // Every alpha value against random colours, in rows whose lengths leave
  // remainders of every size after the kernels' blocks (a sprite 80 wide
  // leaves 16), with blocks that are wholly transparent, of one alpha, or
  // mixed; through the plane (at several alphas), one alpha for all, and the
  // scaled path's precomputed alphas.
  for (const int w : {331, 80, 63, 33, 17, 1}) {
    SCOPED_TRACE(w);
    RowKernelsMatchBlendPixel(w);
  }
}

TEST(BlitColor, ModeChoosesWhereTheStepApplies) {
  ColourValues cv;
  cv.Value[0] = 50;  // red + 50
  struct Case {
    int mode;
    uint8_t red;
  };
  // Mode 0: (100 + 50) blended half onto 0 -> 75. Mode 1: 100 blended -> 50, + 50.
  for (const Case c : {Case{0, 75}, Case{1, 100}}) {
    Pic src(1, 1), dst(1, 1);
    src.Set(0, 0, {0, 0, 100});
    dst.Set(0, 0, {0, 0, 0});
    uint8_t result = 0;
    EXPECT_TRUE(BlitColor(&dst.s, 0, 0, &src.s, {0, 0, 1, 1}, 128, cv, c.mode, nullptr, &result));
    EXPECT_EQ(dst.Get(0, 0)[2], c.red) << "mode " << c.mode;
    EXPECT_EQ(result, kBlitBlended);
  }
}

// ---------------------------------------------------------------- scaled blitters

TEST(BlitScaled, NearestAnchoredBottomLeft) {
  // 3x2 onto 6x3: columns 0,0,1,1,2,2; rows from the bottom 1,1,0.
  Pic src(3, 2), dst(6, 3);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) src.Set(x, y, G(uint8_t(10 * y + x + 1)));
  dst.Fill(G(0));
  Rect drawn;
  uint8_t result = 0;
  EXPECT_TRUE(BlitScaled(&dst.s, {0, 0, 6, 3}, &src.s, {0, 0, 3, 2}, 255, &drawn, &result, nullptr));
  EXPECT_EQ(dst.Blue(), (std::vector<int>{1, 1, 2, 2, 3, 3,        //
                                          11, 11, 12, 12, 13, 13,  //
                                          11, 11, 12, 12, 13, 13}));
  EXPECT_EQ(result, kBlitAllSource);
  EXPECT_EQ(drawn.right, 6);
  EXPECT_TRUE(dst.PaddingIntact());
}

TEST(BlitScaled, ClippingMovesTheOtherRectangle) {
  struct Case {
    const char* what;
    Rect d, s;
    const Rect* clip;
    std::vector<int> want;
    Rect drawn;
  };
  static const Rect kClip{1, 0, 3, 1};
  const Case cases[] = {
      // Source beyond the right edge: destination right moves in by 1 / 0.5.
      {"source beyond", {0, 0, 8, 1}, {0, 0, 4, 1}, nullptr, {1, 1, 2, 2, 3, 3, 0, 0}, {0, 0, 6, 1}},
      // Negative destination: the source's left moves by 2 * 0.5.
      {"negative destination", {-2, 0, 4, 1}, {0, 0, 3, 1}, nullptr, {2, 2, 3, 3, 0, 0, 0, 0},
       {0, 0, 4, 1}},
      {"clip rectangle", {0, 0, 4, 1}, {0, 0, 2, 1}, &kClip, {0, 1, 2, 0, 0, 0, 0, 0}, {0, 0, 4, 1}},
      {"past the destination", {0, 0, 20, 1}, {0, 0, 2, 1}, nullptr, {1, 1, 1, 1, 1, 1, 1, 1},
       {0, 0, 8, 1}},
  };
  for (const auto& c : cases) {
    Pic src(3, 1), dst(8, 1);
    src.Set(0, 0, G(1));
    src.Set(1, 0, G(2));
    src.Set(2, 0, G(3));
    dst.Fill(G(0));
    Rect drawn;
    EXPECT_TRUE(BlitScaled(&dst.s, c.d, &src.s, c.s, 255, &drawn, nullptr, c.clip));
    EXPECT_EQ(dst.Blue(), c.want) << c.what;
    EXPECT_EQ((std::array<int, 4>{drawn.left, drawn.top, drawn.right, drawn.bottom}),
              (std::array<int, 4>{c.drawn.left, c.drawn.top, c.drawn.right, c.drawn.bottom}))
        << c.what;
  }
}

TEST(BlitSmooth, EnlargementInterpolatesBlocks) {
  // 2x2 -> 4x4: each source pixel fills a 2x2 block, mixing toward its right
  // and lower neighbours; missing neighbours repeat the present ones.
  Pic src(2, 2), dst(4, 4);
  src.Set(0, 0, G(0));
  src.Set(1, 0, G(101));
  src.Set(0, 1, G(51));
  src.Set(1, 1, G(200));
  dst.Fill(G(7));
  uint8_t result = 0;
  EXPECT_TRUE(BlitSmooth(&dst.s, {0, 0, 4, 4}, &src.s, {0, 0, 2, 2}, 255, nullptr, &result, nullptr));
  EXPECT_EQ(dst.Blue(), (std::vector<int>{0, 50, 101, 101,    //
                                          25, 87, 150, 150,   //
                                          51, 125, 200, 200,  //
                                          51, 125, 200, 200}));
  EXPECT_EQ(result, kBlitAllSource);
  EXPECT_TRUE(dst.PaddingIntact());
}

// Pseudo-random bytes from a seed, the same on every run.
struct Noise {
  uint32_t seed;
  uint8_t operator()() {
    seed = seed * 1103515245u + 12345u;
    return uint8_t(seed >> 16);
  }
};

// Random colours and, with a plane, alphas: some pixels fully transparent,
// some opaque, the rest between.
void FillNoise(Pic& pic, Noise& next) {
  for (int y = 0; y < pic.H(); ++y) {
    for (int x = 0; x < pic.W(); ++x) {
      pic.Set(x, y, {next(), next(), next()});
      if (pic.s.HasAlpha()) pic.SetAlpha(x, y, (x + y) % 5 == 0 ? 0 : (x * y) % 3 == 0 ? 255 : next());
    }
  }
}

// Every pixel of pic equals want's (rows top first); the first few that
// do not are reported.
void ExpectPixels(const Pic& pic, const std::vector<Px>& want) {
  int wrong = 0;
  for (int y = 0; y < pic.H() && wrong < 5; ++y) {
    for (int x = 0; x < pic.W() && wrong < 5; ++x) {
      if (pic.Get(x, y) != want[size_t(y) * pic.W() + x]) {
        ADD_FAILURE() << "pixel (" << x << ", " << y << ")";
        ++wrong;
      }
    }
  }
}

// BlitSmooth and BlitSmoothColor written plainly from the formula, in
// double precision and without shortcuts: clipping with the inverted ratio
// (source clipping moves the destination, destination clipping the
// source), then every source pixel of the clipped area drawn into its
// block. dst holds the destination's W x H pixels (rows top first); flags
// collects what each drawn pixel did.
struct SmoothCall {
  Rect dst, src;
  unsigned alpha = 255;
  const Rect* clip = nullptr;
  const ColourValues* cv = nullptr;  // null or neutral: BlitSmooth
  int mode = kColourStepSource;
};

std::vector<Px> SmoothFormula(const Pic& src, int W, int H, std::vector<Px> dst, const SmoothCall& call,
                              uint8_t* flags = nullptr) {
  const ColourValues* cv = call.cv != nullptr && !call.cv->Neutral() ? call.cv : nullptr;
  const int64_t sw = src.W(), sh = src.H();
  const double srcW = double(int64_t{call.src.right} - call.src.left);
  const double srcH = double(int64_t{call.src.bottom} - call.src.top);
  const double dstW = double(int64_t{call.dst.right} - call.dst.left);
  const double dstH = double(int64_t{call.dst.bottom} - call.dst.top);
  if (srcW <= 0 || srcH <= 0 || dstW <= 0 || dstH <= 0) return dst;
  const double ex = dstW / srcW, ey = dstH / srcH;
  const int64_t offX = src.s.OffsetX(), offY = src.s.OffsetY();
  const int64_t sl = call.src.left - offX, st = call.src.top - offY;
  const int64_t sr = call.src.right - offX, sb = call.src.bottom - offY;
  int64_t dl = call.dst.left, dt = call.dst.top, dr = call.dst.right, db = call.dst.bottom;
  if (sl < 0) dl += int64_t(std::trunc(double(-sl) * ex));
  if (st < 0) dt += int64_t(std::trunc(double(-st) * ey));
  if (sr > sw) dr -= int64_t(std::trunc(double(sr - sw) * ex));
  if (sb > sh) db -= int64_t(std::trunc(double(sb - sh) * ey));
  int64_t cl = std::max<int64_t>(sl, 0), ct = std::max<int64_t>(st, 0);
  int64_t cr = std::min(sr, sw), cb = std::min(sb, sh);
  if (dl < 0) cl += int64_t(std::trunc(double(-dl) / ex));
  if (dt < 0) ct += int64_t(std::trunc(double(-dt) / ey));
  if (dr > W) cr -= int64_t(std::trunc(double(dr - W) / ex));
  if (db > H) cb -= int64_t(std::trunc(double(db - H) / ey));
  dl = std::max<int64_t>(dl, 0);
  dt = std::max<int64_t>(dt, 0);
  dr = std::min<int64_t>(dr, W);
  db = std::min<int64_t>(db, H);
  if (dr <= dl || db <= dt || cr <= cl || cb <= ct) return dst;

  const bool plane = src.s.HasAlpha();
  auto inside = [](const Rect* r, int64_t x, int64_t y) {
    return r == nullptr || (x >= r->left && x < r->right && y >= r->top && y < r->bottom);
  };
  // One destination pixel of colour col at effective alpha a, the colour
  // step after the blend in mode 1.
  auto draw = [&](int64_t x, int64_t y, Px col, unsigned a) {
    uint8_t f = 4;
    if (a != 0) {
      uint8_t* d = dst[size_t(y * W + x)].data();
      f = BlendPixel(d, col.data(), uint8_t(a));
      if (cv != nullptr && call.mode != kColourStepSource) ApplyColourStep(d, *cv);
    }
    if (flags != nullptr) *flags |= f;
  };
  auto stepped = [&](Px p) {
    if (cv != nullptr && call.mode == kColourStepSource) ApplyColourStep(p.data(), *cv);
    return p;
  };
  double rowAcc = double(dt);
  for (int64_t r = ct; r < cb; ++r, rowAcc += ey) {
    const int64_t Y = int64_t(std::trunc(rowAcc)), bh = int64_t(std::trunc(rowAcc + ey)) - Y;
    double colAcc = double(dl);
    for (int64_t q = cl; q < cr; ++q, colAcc += ex) {
      const int64_t X = int64_t(std::trunc(colAcc)), bw = int64_t(std::trunc(colAcc + ex)) - X;
      if (call.clip != nullptr && !(X >= call.clip->left - bw && X < call.clip->right &&
                                    Y >= call.clip->top - bh && Y < call.clip->bottom)) {
        continue;
      }
      if (bw < 1 && bh < 1) continue;
      auto al = [&](int64_t x, int64_t y) {
        return x < sw && y < sh ? double(GetSurfaceAlpha(&src.s, int(x), int(y))) : 0.0;
      };
      if (bw <= 1 && bh <= 1) {
        if (X >= W || Y >= H || X >= dr || Y >= db || !inside(call.clip, X, Y)) continue;
        if (plane && al(q, r) == 0) continue;
        draw(X, Y, stepped(src.Get(int(q), int(r))), plane ? (unsigned(al(q, r)) * call.alpha) >> 8 : call.alpha);
        continue;
      }
      const bool hasR = q + 1 < sw, hasD = r + 1 < sh;
      if (plane && al(q, r) == 0 && al(q + 1, r) == 0 && al(q, r + 1) == 0 && al(q + 1, r + 1) == 0) continue;
      const Px P = stepped(src.Get(int(q), int(r)));
      const Px R = hasR ? stepped(src.Get(int(q + 1), int(r))) : P;
      const Px D = hasD ? stepped(src.Get(int(q), int(r + 1))) : P;
      const Px DR = hasR && hasD ? stepped(src.Get(int(q + 1), int(r + 1))) : (hasR ? R : (hasD ? D : P));
      const double c[4][4] = {{double(P[0]), double(P[1]), double(P[2]), al(q, r)},
                              {double(R[0]), double(R[1]), double(R[2]), al(q + 1, r)},
                              {double(D[0]), double(D[1]), double(D[2]), al(q, r + 1)},
                              {double(DR[0]), double(DR[1]), double(DR[2]), al(q + 1, r + 1)}};
      for (int64_t k = 0; k < bw; ++k) {
        for (int64_t j = 0; j < bh; ++j) {
          const int64_t x = X + k, y = Y + j;
          if (!inside(call.clip, x, y) || x >= W || y >= H || x >= dr || y >= db) continue;
          double v[4];
          for (int ch = 0; ch < 4; ++ch) {
            const double t = std::trunc(double(k) * (c[1][ch] - c[0][ch]) / double(bw) + c[0][ch]);
            const double b = std::trunc(double(k) * (c[3][ch] - c[2][ch]) / double(bw) + c[2][ch]);
            v[ch] = std::trunc(double(j) * (b - t) / double(bh) + t);
          }
          draw(x, y, Px{uint8_t(v[0]), uint8_t(v[1]), uint8_t(v[2])},
               plane ? (unsigned(v[3]) * call.alpha) >> 8 : call.alpha);
        }
      }
    }
  }
  return dst;
}

// The whole source drawn onto the whole W x H destination.
std::vector<Px> SmoothReference(const Pic& src, int W, int H, std::vector<Px> dst, unsigned alpha = 255,
                                const Rect* clip = nullptr, uint8_t* flags = nullptr) {
  return SmoothFormula(src, W, H, std::move(dst), {{0, 0, W, H}, {0, 0, src.W(), src.H()}, alpha, clip}, flags);
}

TEST(BlitSmooth, UnevenEnlargementMatchesTheFormula) {
  Pic src(3, 3, true), dst(10, 7);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 3; ++x) {
      src.Set(x, y, {uint8_t(40 * x + 7 * y), uint8_t(250 - 60 * y), uint8_t(13 + 90 * x * y % 256)});
      src.SetAlpha(x, y, uint8_t(255 - 50 * x - 30 * y));
    }
  }
  dst.Fill(G(90));
  std::vector<Px> before(70, G(90));
  EXPECT_TRUE(BlitSmooth(&dst.s, {0, 0, 10, 7}, &src.s, {0, 0, 3, 3}, 255, nullptr, nullptr, nullptr));
  const std::vector<Px> want = SmoothReference(src, 10, 7, before);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 10; ++x) EXPECT_EQ(dst.Get(x, y), want[y * 10 + x]) << x << "," << y;
}

TEST(BlitSmooth, EnlargementsMatchTheFormulaAtEveryScale) {
  struct Case {
    int w, h, W, H;
    bool plane;
    unsigned alpha;
  };
  const Case cases[] = {
      {9, 7, 18, 14, true, 255},   // twice
      {9, 7, 27, 21, false, 255},  // three times, no plane
      {8, 6, 12, 9, true, 200},    // one and a half: blocks of 1 and 2
      {7, 5, 19, 5, true, 255},    // wider only
      {5, 7, 5, 30, false, 128},   // taller only
      {6, 4, 41, 37, true, 255},   // uneven blocks of 6 and 7, 9 and 10
      {3, 3, 250, 200, true, 255}, // blocks beyond the tables' sizes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " -> " << c.W << "x" << c.H);
    Pic src(c.w, c.h, c.plane), dst(c.W, c.H);
    Noise next{12345};
    FillNoise(src, next);
    dst.Fill(G(90));
    const std::vector<Px> want = SmoothReference(src, c.W, c.H, std::vector<Px>(size_t(c.W) * c.H, G(90)), c.alpha);
    ASSERT_TRUE(BlitSmooth(&dst.s, {0, 0, c.W, c.H}, &src.s, {0, 0, c.w, c.h}, uint8_t(c.alpha), nullptr,
                           nullptr, nullptr));
    ExpectPixels(dst, want);
    EXPECT_TRUE(dst.PaddingIntact());
  }
}

TEST(BlitSmooth, ReductionAndClip) {
  // 1:2: of each 2x2 block the top-left is skipped and the bottom-right wins.
  Pic src(2, 2), dst(1, 1);
  src.Set(0, 0, G(1));
  src.Set(1, 0, G(2));
  src.Set(0, 1, G(3));
  src.Set(1, 1, G(4));
  dst.Fill(G(0));
  EXPECT_TRUE(BlitSmooth(&dst.s, {0, 0, 1, 1}, &src.s, {0, 0, 2, 2}, 255, nullptr, nullptr, nullptr));
  EXPECT_EQ(dst.Get(0, 0), G(4));

  // 1:1 with a clip rectangle: the one-pixel block left of it stays out.
  Pic line(3, 1), out(3, 1);
  line.Fill(G(9));
  out.Fill(G(0));
  const Rect clip{1, 0, 2, 1};
  EXPECT_TRUE(BlitSmooth(&out.s, {0, 0, 3, 1}, &line.s, {0, 0, 3, 1}, 255, nullptr, nullptr, &clip));
  EXPECT_EQ(out.Blue(), (std::vector<int>{0, 9, 0}));
}

// Turns the AVX2 kernels off for its lifetime (when asked to).
struct PortableKernels {
  explicit PortableKernels(bool on) : on_(on) {
    if (on_) kernels::AllowAvx2(false);
  }
  ~PortableKernels() {
    if (on_) kernels::AllowAvx2(true);
  }
  bool on_;
};

TEST(BlitSmooth, ReductionsFollowTheOnePixelRule) {
  // Reductions draw each source pixel whose block is one pixel on a side,
  // in column order where several fall on one pixel: checked with the wide
  // kernels and without, at several scales (one to five source pixels per
  // destination pixel), with and without an alpha plane and a clip.
  struct Case {
    int w, h, W, H;
    bool plane;
    unsigned alpha;
    Rect clip;  // right 0: none
  };
  const Case cases[] = {
      {64, 8, 32, 4, false, 255, {}},         // exactly half
      {64, 8, 32, 4, false, 128, {}},         // exactly half, blended
      {75, 8, 34, 4, false, 128, {}},         // below half
      {37, 9, 23, 5, false, 128, {}},         // uneven: one or two per pixel
      {50, 6, 49, 6, false, 200, {}},         // nearly 1:1
      {45, 8, 40, 8, false, 100, {}},         // weighed below one half
      {60, 5, 17, 3, false, 77, {}},          // three or four per pixel
      {90, 5, 20, 3, false, 255, {}},         // four or five per pixel
      {40, 30, 40, 30, false, 128, {}},       // 1:1
      {40, 3, 25, 7, false, 128, {}},         // narrower but taller
      {30, 20, 28, 6, false, 128, {}},        // three or four rows on one, in order
      {61, 9, 41, 6, false, 128, {5, 1, 33, 5}},
      {37, 9, 23, 5, true, 255, {}},
      {60, 5, 17, 3, true, 128, {2, 0, 15, 3}},
  };
  for (const Case& c : cases) {
    for (bool portable : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " -> " << c.W << "x" << c.H
                                      << (c.plane ? " plane" : "") << " alpha " << c.alpha
                                      << (portable ? " portable" : " wide"));
      PortableKernels narrow(portable);
      Pic src(c.w, c.h, c.plane), dst(c.W, c.H);
      Noise next{777};
      FillNoise(src, next);
      std::vector<Px> before;
      for (int i = 0; i < c.W * c.H; ++i) before.push_back({next(), next(), next()});
      for (int y = 0; y < c.H; ++y)
        for (int x = 0; x < c.W; ++x) dst.Set(x, y, before[size_t(y) * c.W + x]);
      const Rect* clip = c.clip.right != 0 ? &c.clip : nullptr;
      uint8_t wantFlags = 0;
      const std::vector<Px> want = SmoothReference(src, c.W, c.H, before, c.alpha, clip, &wantFlags);
      uint8_t result = 99;
      ASSERT_TRUE(BlitSmooth(&dst.s, {0, 0, c.W, c.H}, &src.s, {0, 0, c.w, c.h}, uint8_t(c.alpha), nullptr,
                             &result, clip));
      ExpectPixels(dst, want);
      EXPECT_TRUE(dst.PaddingIntact());
      EXPECT_EQ(result, wantFlags == 1 ? kBlitAllSource : wantFlags == 4 ? kBlitNothingDrawn : kBlitBlended);
    }
  }
}

TEST(BlitSmooth, ZoomsMatchTheFormulaByteForByte) {
  // Enlargements and shrinks through every path (the wide kernels and the
  // portable ones) against the formula written plainly: factors just above
  // and below 1, uneven and large blocks, odd widths, one-pixel pictures and
  // edges, source offsets, rectangles reaching past both pictures, clips,
  // alpha planes of both kinds, the colour step before and after the blend.
  struct Case {
    int w, h;      // source picture
    Rect src;      // source rectangle (picture coordinates)
    int W, H;      // destination picture
    Rect dst;      // destination rectangle
    Rect clip;     // right 0: none
    uint16_t offX, offY;
  };
  const Case cases[] = {
      {40, 30, {0, 0, 40, 30}, 64, 48, {0, 0, 60, 45}, {}, 0, 0},          // 1.5 times
      {100, 7, {0, 0, 100, 7}, 104, 9, {0, 0, 101, 8}, {}, 0, 0},          // just above 1
      {33, 20, {0, 0, 33, 20}, 70, 20, {0, 0, 67, 20}, {}, 0, 0},          // wider only, rows 1:1
      {20, 21, {0, 0, 20, 21}, 20, 60, {0, 0, 20, 59}, {}, 0, 0},          // taller only
      {17, 5, {0, 0, 17, 5}, 61, 13, {0, 0, 53, 11}, {}, 0, 0},            // odd sizes, uneven blocks
      {3, 3, {0, 0, 3, 3}, 260, 210, {0, 0, 250, 200}, {}, 0, 0},          // blocks of 83 and 84
      {2, 2, {0, 0, 2, 2}, 300, 280, {0, 0, 300, 270}, {}, 0, 0},          // blocks of 150 and 135
      {1, 1, {0, 0, 1, 1}, 9, 7, {1, 1, 8, 6}, {}, 0, 0},                  // one pixel, no neighbours
      {1, 6, {0, 0, 1, 6}, 11, 20, {0, 0, 11, 19}, {}, 0, 0},              // one column
      {7, 1, {0, 0, 7, 1}, 30, 4, {0, 0, 29, 4}, {}, 0, 0},                // one row
      {40, 30, {3, 2, 21, 17}, 64, 48, {5, 4, 59, 46}, {}, 0, 0},          // part of the source, 3 times
      {40, 30, {-4, -3, 45, 32}, 64, 48, {-13, -7, 90, 70}, {}, 0, 0},     // past both pictures
      {40, 30, {0, 0, 40, 30}, 64, 48, {-21, 5, 50, 80}, {}, 0, 0},        // clipped left and bottom
      {40, 30, {0, 0, 44, 33}, 64, 48, {0, 0, 70, 50}, {}, 3, 2},          // offsets
      {40, 30, {0, 0, 40, 30}, 64, 48, {0, 0, 61, 47}, {5, 3, 41, 29}, 0, 0},   // clip inside
      {40, 30, {0, 0, 40, 30}, 64, 48, {2, 1, 63, 47}, {0, 0, 1, 48}, 0, 0},    // clip of one column
      {40, 30, {0, 0, 40, 30}, 64, 48, {2, 1, 63, 47}, {3, 46, 60, 47}, 0, 0},  // clip of one row
      {31, 17, {0, 0, 31, 17}, 40, 20, {1, 1, 30, 16}, {}, 0, 0},          // just below 1
      {40, 30, {0, 0, 40, 30}, 64, 48, {3, 2, 38, 56}, {}, 0, 0},          // narrower, taller
      {40, 30, {0, 0, 40, 30}, 64, 48, {4, 9, 38, 35}, {0, 0, 30, 30}, 0, 0},   // 0.85, clipped
      {40, 30, {0, 0, 40, 30}, 64, 48, {0, 0, 40, 30}, {}, 0, 0},          // 1:1
  };
  ColourValues colour;
  colour.Light[0] = 90;
  colour.Value[2] = -40;
  colour.Sai[1] = 130;
  struct Variant {
    bool plane, gdiplus;
    unsigned alpha;
    int mode;  // -1: no colour step
  };
  const Variant variants[] = {
      {false, false, 255, -1}, {false, false, 128, -1}, {true, false, 255, -1}, {true, false, 77, -1},
      {true, true, 200, -1},   {false, false, 0, -1},   {true, false, 255, kColourStepSource},
      {false, false, 200, kColourStepDestination},
  };
  for (const Case& c : cases) {
    for (const Variant& v : variants) {
      // With the result byte the first rows go pixel by pixel until it is
      // decided; without, every row takes the row kernels.
      for (int run = 0; run < 4; ++run) {
        const bool portable = run % 2 == 1, withResult = run < 2;
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " {" << c.src.left << "," << c.src.top << ","
                                        << c.src.right << "," << c.src.bottom << "} -> {" << c.dst.left << ","
                                        << c.dst.top << "," << c.dst.right << "," << c.dst.bottom << "}"
                                        << (v.plane ? (v.gdiplus ? " GDI+ plane" : " plane") : "") << " alpha "
                                        << v.alpha << " mode " << v.mode << (portable ? " portable" : " wide")
                                        << (withResult ? "" : " no result"));
        PortableKernels narrow(portable);
        Pic src(c.w, c.h, v.plane, v.gdiplus), dst(c.W, c.H);
        src.s.SetOffsets(c.offX, c.offY);
        Noise next{uint32_t(c.w * 131 + c.W)};
        FillNoise(src, next);
        if (v.gdiplus) {
          // Only the first byte of each three of the alpha image counts.
          for (int y = 0; y < c.h; ++y) {
            for (int x = 0; x < c.w; ++x) {
              uint8_t* a = SurfaceAlphaAddr(&src.s, x, y);
              a[1] = next();
              a[2] = next();
            }
          }
        }
        std::vector<Px> before;
        for (int i = 0; i < c.W * c.H; ++i) before.push_back({next(), next(), next()});
        for (int y = 0; y < c.H; ++y)
          for (int x = 0; x < c.W; ++x) dst.Set(x, y, before[size_t(y) * c.W + x]);
        const Rect* clip = c.clip.right != 0 ? &c.clip : nullptr;
        SmoothCall call{c.dst, c.src, v.alpha, clip};
        if (v.mode >= 0) {
          call.cv = &colour;
          call.mode = v.mode;
        }
        uint8_t wantFlags = 0;
        const std::vector<Px> want = SmoothFormula(src, c.W, c.H, before, call, &wantFlags);
        uint8_t result = 99;
        uint8_t* resultArg = withResult ? &result : nullptr;
        if (v.mode >= 0) {
          ASSERT_TRUE(BlitSmoothColor(&dst.s, c.dst, &src.s, c.src, uint8_t(v.alpha), colour, v.mode, nullptr,
                                      resultArg, clip));
        } else {
          ASSERT_TRUE(BlitSmooth(&dst.s, c.dst, &src.s, c.src, uint8_t(v.alpha), nullptr, resultArg, clip));
        }
        ExpectPixels(dst, want);
        EXPECT_TRUE(dst.PaddingIntact());
        if (withResult && wantFlags != 0) {
          EXPECT_EQ(result, wantFlags == 1 ? kBlitAllSource : wantFlags == 4 ? kBlitNothingDrawn : kBlitBlended);
        }
      }
    }
  }
}

TEST(BlitSmooth, RepeatedShrinksMatchTheFormula) {
  // One shrink drawn again and again at one size, as a zooming object is
  // frame after frame, from pictures that differ only in what the plan of
  // the draw before must not carry over: a plane or none, its layout (GDI+:
  // the first byte of each three), the alpha; with the result byte the
  // first rows go pixel by pixel through the planned passes.
  struct Draw {
    bool plane, gdiplus;
    unsigned alpha;
    bool result;
  };
  const Draw draws[] = {{true, false, 77, true},   {true, false, 77, true},  {true, true, 77, true},
                        {true, true, 77, false},   {true, false, 77, true},  {false, false, 77, true},
                        {false, false, 200, true}, {true, false, 200, true}, {true, true, 200, true}};
  const int w = 40, h = 30, W = 48, H = 36;
  const SmoothCall call{{2, 1, 36, 27}, {0, 0, w, h}};
  for (size_t i = 0; i < std::size(draws); ++i) {
    const Draw& d = draws[i];
    SCOPED_TRACE(testing::Message() << "draw " << i);
    Pic src(w, h, d.plane, d.gdiplus), dst(W, H);
    Noise next{uint32_t(17 + i)};
    FillNoise(src, next);
    if (d.gdiplus) {
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          uint8_t* a = SurfaceAlphaAddr(&src.s, x, y);
          a[1] = next();
          a[2] = next();
        }
      }
    }
    std::vector<Px> before;
    for (int k = 0; k < W * H; ++k) before.push_back({next(), next(), next()});
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) dst.Set(x, y, before[size_t(y) * W + x]);
    SmoothCall c = call;
    c.alpha = d.alpha;
    const std::vector<Px> want = SmoothFormula(src, W, H, before, c);
    uint8_t result = 0;
    ASSERT_TRUE(BlitSmooth(&dst.s, c.dst, &src.s, c.src, uint8_t(d.alpha), nullptr, d.result ? &result : nullptr,
                           nullptr));
    ExpectPixels(dst, want);
  }
}

TEST(BlitScaled, ZoomsWithAPlaneMatchTheFormula) {
  // A picture with an alpha plane (own, or GDI+ with only the first byte of
  // each three counting) enlarged and shrunk, with the wide kernels and
  // without, against the nearest formula written plainly: rows from the
  // bottom, columns from the left, each step a repeated addition.
  struct Case {
    int w, h, W, H;
    bool gdiplus;
    unsigned alpha;
  };
  const Case cases[] = {
      {40, 30, 60, 45, false, 255},  // 1.5 times
      {40, 30, 35, 26, false, 200},  // below 1
      {37, 9, 91, 17, true, 255},    // uneven, GDI+
      {64, 12, 21, 5, true, 128},    // three per pixel
  };
  for (const Case& c : cases) {
    for (int run = 0; run < 4; ++run) {
      const bool portable = run % 2 == 1, withResult = run < 2;
      SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " -> " << c.W << "x" << c.H << " alpha " << c.alpha
                                      << (portable ? " portable" : " wide") << (withResult ? "" : " no result"));
      PortableKernels narrow(portable);
      Pic src(c.w, c.h, true, c.gdiplus), dst(c.W, c.H);
      Noise next{uint32_t(c.w + 7 * c.W)};
      FillNoise(src, next);
      for (int y = 0; y < c.h && c.gdiplus; ++y) {
        for (int x = 0; x < c.w; ++x) {
          uint8_t* a = SurfaceAlphaAddr(&src.s, x, y);
          a[1] = next();
          a[2] = next();
        }
      }
      std::vector<Px> want;
      for (int i = 0; i < c.W * c.H; ++i) want.push_back({next(), next(), next()});
      for (int y = 0; y < c.H; ++y)
        for (int x = 0; x < c.W; ++x) dst.Set(x, y, want[size_t(y) * c.W + x]);
      const double sx = double(c.w) / c.W, sy = double(c.h) / c.H;
      double Y = 0;
      for (int j = 0; j < c.H; ++j, Y += sy) {
        double X = 0;
        for (int k = 0; k < c.W; ++k, X += sx) {
          const int u = int(X), v = c.h - 1 - int(Y);
          const unsigned a = (GetSurfaceAlpha(&src.s, u, v) * c.alpha) >> 8;
          const Px p = src.Get(u, v);
          if (a != 0) BlendPixel(want[size_t(c.H - 1 - j) * c.W + k].data(), p.data(), uint8_t(a));
        }
      }
      uint8_t result = 0;
      ASSERT_TRUE(BlitScaled(&dst.s, {0, 0, c.W, c.H}, &src.s, {0, 0, c.w, c.h}, uint8_t(c.alpha), nullptr,
                             withResult ? &result : nullptr, nullptr));
      ExpectPixels(dst, want);
      EXPECT_TRUE(dst.PaddingIntact());
    }
  }
}

// ---------------------------------------------------------------- mask wipes

struct MaskFixture {
  MskImage m;
  // 2x2 mask: top row 255s, bottom row (0, 254). A 2x1 source at row 0 reads
  // the bottom row (the mask row one below the pixel's).
  MaskFixture() {
    CreateMskImage(&m, 2, 2);
    *MskPixelAddr(&m, 0, 0) = 255;
    *MskPixelAddr(&m, 1, 0) = 255;
    *MskPixelAddr(&m, 0, 1) = 0;
    *MskPixelAddr(&m, 1, 1) = 254;
  }
  ~MaskFixture() { ReleaseMskImage(&m); }
};

TEST(BlitMsk, ProgressVagueAndResults) {
  MaskFixture mask;
  struct Case {
    int32_t vague;
    int progress;
    std::vector<int> want;
    uint8_t result;
  };
  const Case cases[] = {
      {0, 128, {199, 0}, kBlitBlended},  // value 1 is a faint blend, 255 a copy
      {-10, 128, {199, 0}, kBlitBlended},  // a negative vagueness counts as 0
      {0, 0, {200, 200}, kBlitNothingDrawn},
      {0, 255, {0, 0}, kBlitAllSource},
      {100, 128, {200, 0}, kBlitBlended},  // f = 11: value -1274 and 1519
  };
  for (const auto& c : cases) {
    Pic src(2, 1), dst(2, 1);
    src.Fill(G(0));
    dst.Fill(G(200));
    uint8_t result = 99;
    EXPECT_TRUE(BlitMsk(&dst.s, 0, 0, &src.s, {0, 0, 2, 1}, &mask.m, 0, 0, c.vague, c.progress, &result));
    EXPECT_EQ(dst.Blue(), c.want) << c.vague << "/" << c.progress;
    EXPECT_EQ(result, c.result) << c.vague << "/" << c.progress;
  }
  Pic src(2, 1), dst(2, 1);
  MskImage empty;
  EXPECT_FALSE(BlitMsk(&dst.s, 0, 0, &src.s, {0, 0, 2, 1}, &empty, 0, 0, 0, 128, nullptr));
  uint8_t result = 0;
  EXPECT_TRUE(BlitMsk(&dst.s, 5, 0, &src.s, {0, 0, 2, 1}, &mask.m, 0, 0, 0, 128, &result));
  EXPECT_EQ(result, kBlitEmptyArea);
}

TEST(BlitMskColor, ColoursWeightedByTheEdge) {
  MskImage m;
  CreateMskImage(&m, 1, 1);
  FillMskImage(&m, 127);  // progress 128, vague 0: value 128, weight 127
  struct Case {
    ColourValues cv;
    int mode;
    int want;
  };
  ColourValues light;
  light.Light[0] = light.Light[1] = light.Light[2] = 255;  // 255 / 128 = 1 -> Light 127
  ColourValues sai;
  sai.Sai[0] = sai.Sai[1] = sai.Sai[2] = 150;  // 50 / 128 = 0: no effect
  const Case cases[] = {
      {light, 0, 63},   // source tinted to 126, blended half
      {light, 1, 126},  // blend leaves 0, then the destination is tinted
      {sai, 0, 50},     // as without colours: 100 blended half
  };
  for (const auto& c : cases) {
    Pic src(1, 1), dst(1, 1);
    src.Fill(G(c.cv.SaiNeutral() ? 0 : 100));
    dst.Fill(G(0));
    EXPECT_TRUE(BlitMskColor(&dst.s, 0, 0, &src.s, {0, 0, 1, 1}, &m, 0, 0, 0, 128, c.cv, c.mode, nullptr));
    EXPECT_EQ(dst.Get(0, 0), G(uint8_t(c.want))) << "mode " << c.mode;
  }
  ReleaseMskImage(&m);
}

TEST(Blitters, ColourStepsOfWholeRowsMatchThePixelSteps) {
  // The colour step of every blitter that takes one, with the wide kernels
  // and without: Sai below, at and above 100 per channel (sums past 255 and
  // below 0), percentages at the ends of the wide kernel's range and past
  // them, Value and Light at and past their ends, on pictures with and
  // without a plane, the step before and after the blend, in rows whose
  // length leaves a remainder. BlitColor is checked against ApplyColourStepTo
  // and BlendPixel pixel by pixel; the scaled and mask blitters, whose
  // formulas the tests above check, against their pixel-by-pixel forms.
  auto values = [](std::array<int32_t, 3> sai, std::array<int32_t, 3> value, std::array<int32_t, 3> light) {
    ColourValues cv;
    for (int i = 0; i < 3; ++i) {
      cv.Sai[i] = sai[size_t(i)];
      cv.Value[i] = value[size_t(i)];
      cv.Light[i] = light[size_t(i)];
    }
    return cv;
  };
  const ColourValues sets[] = {
      values({0, 0, 0}, {0, 0, 0}, {0, 0, 0}),
      values({200, 150, 100}, {-300, 0, 300}, {0, 0, 0}),
      values({100, 120, 100}, {0, 0, -40}, {90, 0, 0}),
      values({-50, 300, 100}, {1, 2, 3}, {-256, 256, 128}),
      values({99, 101, 100}, {0, 0, 0}, {-1, 0, 1}),
      values({1 << 24, -(1 << 24), 7}, {256, -256, 0}, {1 << 22, -(1 << 22), 3}),
      values({(1 << 24) + 1, 100, 100}, {0, 0, 0}, {(1 << 22) + 1, 0, 0}),
      values({100, 100, 100}, {5, -5, 0}, {300, -300, 40}),
  };
  const int w = 203, h = 7;
  for (bool plane : {false, true}) {
    Pic src(w, h, plane);
    Noise next{plane ? 99u : 7u};
    FillNoise(src, next);
    // A transparent run in each row, beside a pixel that is drawn: whole
    // groups of pixels that take no step.
    for (int y = 0; y < h && plane; ++y) {
      for (int x = 37; x < 70; ++x) *SurfaceAlphaAddr(&src.s, x, y) = x == 52 ? 9 : 0;
    }
    MskImage mask;
    CreateMskImage(&mask, w, h);
    for (int i = 0; i < w * h; ++i) mask.Values[i] = next();
    std::vector<Px> before;
    for (int i = 0; i < w * h; ++i) before.push_back({next(), next(), next()});
    auto fresh = [&](Pic& dst) {
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) dst.Set(x, y, before[size_t(y) * w + x]);
    };
    for (size_t set = 0; set < std::size(sets); ++set) {
      const ColourValues& cv = sets[set];
      for (int mode : {kColourStepSource, kColourStepDestination}) {
        for (unsigned alpha : {255u, 77u}) {
          SCOPED_TRACE(testing::Message() << "values " << set << (plane ? " plane" : "") << " mode " << mode
                                          << " alpha " << alpha);
          std::vector<Px> want = before;
          for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
              const unsigned a = plane ? (GetSurfaceAlpha(&src.s, x, y) * alpha) >> 8 : alpha;
              if (a == 0) continue;
              uint8_t* d = want[size_t(y) * w + x].data();
              Px s = src.Get(x, y);
              if (mode == kColourStepSource) ApplyColourStepTo(s.data(), s.data(), cv);
              BlendPixel(d, s.data(), uint8_t(a));
              if (mode == kColourStepDestination) ApplyColourStep(d, cv);
            }
          }
          const Rect all{0, 0, w, h};
          std::vector<Px> scaled[2], wiped[2];
          uint8_t results[2][3];
          for (bool portable : {false, true}) {
            PortableKernels narrow(portable);
            Pic dst(w, h);
            fresh(dst);
            ASSERT_TRUE(BlitColor(&dst.s, 0, 0, &src.s, all, uint8_t(alpha), cv, mode, nullptr, &results[portable][0]));
            ExpectPixels(dst, want);
            EXPECT_TRUE(dst.PaddingIntact());
            fresh(dst);
            ASSERT_TRUE(BlitScaledColor(&dst.s, {0, 0, w - 37, h}, &src.s, all, uint8_t(alpha), cv, mode, nullptr,
                                        &results[portable][1], nullptr));
            for (int y = 0; y < h; ++y)
              for (int x = 0; x < w; ++x) scaled[portable].push_back(dst.Get(x, y));
            fresh(dst);
            ASSERT_TRUE(BlitMskColor(&dst.s, 0, 0, &src.s, all, &mask, 3, 1, 30, 128, cv, mode,
                                     &results[portable][2]));
            for (int y = 0; y < h; ++y)
              for (int x = 0; x < w; ++x) wiped[portable].push_back(dst.Get(x, y));
            EXPECT_TRUE(dst.PaddingIntact());
          }
          EXPECT_TRUE(scaled[0] == scaled[1]) << "scaled";
          EXPECT_TRUE(wiped[0] == wiped[1]) << "mask";
          EXPECT_EQ(std::vector<uint8_t>(results[0], results[0] + 3), std::vector<uint8_t>(results[1], results[1] + 3));
        }
      }
    }
    ReleaseMskImage(&mask);
  }
}

// ---------------------------------------------------------------- copies and empties

TEST(CopySurface, ClipsSourceAndDestination) {
  Pic src(2, 2), dst(3, 2);
  src.Set(0, 0, G(1));
  src.Set(1, 0, G(2));
  src.Set(0, 1, G(3));
  src.Set(1, 1, G(4));
  dst.Fill(G(0));
  // A source rectangle far outside the source reads nothing outside it.
  EXPECT_TRUE(CopySurfaceRect(&dst.s, 0, 0, &src.s, {-1, 0, 100, 100}));
  EXPECT_EQ(dst.Blue(), (std::vector<int>{0, 1, 2, 0, 3, 4}));
  // x = -1 drops the first column (the thumbnail's use).
  dst.Fill(G(0));
  EXPECT_TRUE(CopySurfaceRect(&dst.s, -1, 0, &src.s, {0, 0, 2, 2}));
  EXPECT_EQ(dst.Blue(), (std::vector<int>{2, 0, 0, 4, 0, 0}));
  EXPECT_TRUE(dst.PaddingIntact());

  Pic a(3, 2), b(3, 2), small(2, 2), withAlpha(3, 2, true);
  a.Fill(G(5));
  EXPECT_TRUE(CopySurfacePixels(&b.s, &a.s));
  EXPECT_EQ(b.Blue(), a.Blue());
  EXPECT_FALSE(CopySurfacePixels(&b.s, &small.s));
  EXPECT_FALSE(CopySurfacePixels(&withAlpha.s, &a.s));
}

TEST(Blitters, EmptySurfacesDrawNothing) {
  Pic pic(2, 2);
  Surface empty;
  MskImage mask;
  CreateMskImage(&mask, 1, 1);
  const Rect r{0, 0, 2, 2};
  const ColourValues cv;
  using Call = std::function<bool(Surface*, const Surface*)>;
  const Call calls[] = {
      [&](Surface* d, const Surface* s) { return CopySurfaceRect(d, 0, 0, s, r); },
      [&](Surface* d, const Surface* s) { return BlitAlpha(d, 0, 0, s, r, 255, nullptr, nullptr); },
      [&](Surface* d, const Surface* s) { return BlitColor(d, 0, 0, s, r, 255, cv, 0, nullptr, nullptr); },
      [&](Surface* d, const Surface* s) { return BlitScaled(d, r, s, r, 255, nullptr, nullptr, nullptr); },
      [&](Surface* d, const Surface* s) {
        return BlitScaledColor(d, r, s, r, 255, cv, 0, nullptr, nullptr, nullptr);
      },
      [&](Surface* d, const Surface* s) { return BlitSmooth(d, r, s, r, 255, nullptr, nullptr, nullptr); },
      [&](Surface* d, const Surface* s) {
        return BlitSmoothColor(d, r, s, r, 255, cv, 0, nullptr, nullptr, nullptr);
      },
      [&](Surface* d, const Surface* s) { return BlitMsk(d, 0, 0, s, r, &mask, 0, 0, 0, 0, nullptr); },
      [&](Surface* d, const Surface* s) {
        return BlitMskColor(d, 0, 0, s, r, &mask, 0, 0, 0, 0, cv, 0, nullptr);
      },
      [&](Surface* d, const Surface* s) { return CopySurfacePixels(d, s); },
  };
  for (size_t i = 0; i < std::size(calls); ++i) {
    EXPECT_FALSE(calls[i](&empty, &pic.s)) << i;
    EXPECT_FALSE(calls[i](&pic.s, &empty)) << i;
  }
  ReleaseMskImage(&mask);
}

// ---------------------------------------------------------------- transforms

TEST(TransformSurface, SizesForAnglesAndScales) {
  struct Case {
    int w, h;
    double angle;
    int wantW, wantH;
  };
  const Case cases[] = {
      {100, 50, 0, 100, 50},  {100, 50, 90, 50, 100}, {100, 50, 45, 106, 106},
      {100, 50, 180, 100, 50}, {10, 20, 30, 19, 22},   {8, 4, 0, 8, 4},
      {8, 4, -90, 4, 8},
  };
  Pic src(4, 2);
  src.Fill(G(1));
  for (const auto& c : cases) {
    Surface out;
    int w = 0, h = 0;
    ASSERT_TRUE(TransformSurface(&out, &src.s, &w, &h, c.w, c.h, {0, 0, 4, 2}, c.angle, 1));
    EXPECT_EQ(w, c.wantW) << c.angle;
    EXPECT_EQ(h, c.wantH) << c.angle;
    EXPECT_EQ(int(out.Width()), c.wantW);
    EXPECT_EQ(int(out.Height()), c.wantH);
    EXPECT_TRUE(out.IsGdiplus());
    EXPECT_TRUE(out.MagicIsGdiplus());
    EXPECT_FALSE(out.HasAlpha());  // a plain source gives no alpha
    ReleaseSurface(&out);
  }
}

TEST(TransformSurface, GeometryOfScaleAndTurn) {
  // Nearest sampling: twice the size repeats each pixel.
  Pic src(2, 2, true);
  src.Set(0, 0, G(1));
  src.Set(1, 0, G(2));
  src.Set(0, 1, G(3));
  src.Set(1, 1, G(4));
  FillSurfaceAlpha(&src.s, 255);
  Surface out;
  ASSERT_TRUE(TransformSurface(&out, &src.s, nullptr, nullptr, 4, 4, {0, 0, 2, 2}, 0.0, 0));
  std::vector<int> got;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) got.push_back(SurfacePixelAddr(&out, x, y)[0]);
  EXPECT_EQ(got, (std::vector<int>{1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4}));
  EXPECT_FALSE(out.HasAlpha());

  // A positive angle turns clockwise on screen: top-left goes to top-right.
  struct Turn {
    double angle;
    std::vector<int> want;
  };
  for (const auto& t : {Turn{90, {3, 1, 4, 2}}, Turn{180, {4, 3, 2, 1}}, Turn{-90, {2, 4, 1, 3}}}) {
    ASSERT_TRUE(TransformSurface(&out, &src.s, nullptr, nullptr, 2, 2, {0, 0, 2, 2}, t.angle, 0));
    got.clear();
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x) got.push_back(SurfacePixelAddr(&out, x, y)[0]);
    EXPECT_EQ(got, t.want) << t.angle;
  }
  ReleaseSurface(&out);
}

TEST(TransformSurface, AlphaModesAndEmptySource) {
  // A GDI+-backed source with alpha keeps it; the cut corners stay transparent.
  Pic src(8, 8, true, true);
  src.Fill(G(50));
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) src.SetAlpha(x, y, 255);
  Surface out;
  ASSERT_TRUE(TransformSurface(&out, &src.s, nullptr, nullptr, 8, 8, {0, 0, 8, 8}, 45.0, 1));
  ASSERT_TRUE(out.HasAlpha());
  EXPECT_EQ(GetSurfaceAlpha(&out, 0, 0), 0);
  EXPECT_EQ(GetSurfaceAlpha(&out, 4, 4), 255);

  // Mode 9 keeps the drawing's initial mode, the same as mode 1.
  Pic grad(3, 1);
  grad.Set(0, 0, G(0));
  grad.Set(1, 0, G(90));
  grad.Set(2, 0, G(250));
  Surface a, b;
  ASSERT_TRUE(TransformSurface(&a, &grad.s, nullptr, nullptr, 7, 1, {0, 0, 3, 1}, 0.0, 9));
  ASSERT_TRUE(TransformSurface(&b, &grad.s, nullptr, nullptr, 7, 1, {0, 0, 3, 1}, 0.0, 1));
  EXPECT_EQ(std::memcmp(a.ColourBits, b.ColourBits, a.Stride()), 0);
  ReleaseSurface(&a);
  ReleaseSurface(&b);

  // An empty source leaves the destination as it was.
  Surface empty;
  const uint8_t* before = out.Data;
  EXPECT_FALSE(TransformSurface(&out, &empty, nullptr, nullptr, 8, 8, {0, 0, 8, 8}, 0.0, 1));
  EXPECT_EQ(out.Data, before);
  // A size that cannot be made leaves it empty.
  EXPECT_FALSE(TransformSurface(&out, &src.s, nullptr, nullptr, 70000, 8, {0, 0, 8, 8}, 0.0, 1));
  EXPECT_TRUE(out.Empty());
}

// Every byte of a picture's colour and alpha bitmaps (or alpha plane).
std::vector<uint8_t> AllBytes(const Surface& s) {
  std::vector<uint8_t> out(s.ColourBits, s.ColourBits + size_t(s.Stride()) * s.Height());
  if (s.Gdiplus != nullptr && s.Gdiplus->Alpha != nullptr && s.Gdiplus->Alpha->Scan0 != nullptr) {
    const GdiplusBitmap& a = *s.Gdiplus->Alpha;
    out.insert(out.end(), a.Scan0, a.Scan0 + size_t(a.Stride) * a.Height);
  }
  return out;
}

TEST(TransformSurface, TurnedModesDrawAsPixmanDoes) {
  // Our own samplers of turned pictures (bilinear, and the convolutions of
  // the cubic and high-quality modes) against pixman's, byte for byte, on
  // random pictures: turned, stretched, shrunk and cut by windows, with the
  // wide kernels and the portable loops (pixman's drawing is converted by
  // the portable ones).
  struct Case {
    int w, h;  // the picture
    int W, H;  // the size drawn
    TransformRect window;
    double angle;
    uint8_t mode;
    bool gdiplus;
  };
  const Case cases[] = {
      {40, 70, 40, 70, {3, 3, 34, 64}, 30.0, 1, true},
      {40, 70, 40, 70, {3, 3, 34, 64}, 30.0, 2, true},
      {33, 21, 50, 29, {0, 0, 33, 21}, -17.25, 4, true},
      {64, 48, 23, 17, {5, 2, 50, 40}, 145.0, 2, true},    // shrunk and turned
      {20, 30, 45, 61, {2, 1, 15, 27}, 263.5, 6, true},    // high-quality bilinear, enlarged
      {31, 9, 31, 9, {0, 0, 31, 9}, 90.0, 1, false},       // a plain picture: no alpha
      {17, 17, 17, 17, {0, 0, 17, 17}, 1.0, 1, true},      // barely turned
      {12, 5, 30, 20, {2, 2, 7, 1}, 40.0, 1, true},        // a window one row high
      {12, 5, 20, 30, {4, 1, 1, 3}, -65.0, 2, true},       // and one column wide
      {40, 70, 40, 70, {3, 3, 34, 64}, 30.0, 7, true},     // cubic
      {33, 21, 50, 29, {0, 0, 33, 21}, -17.25, 5, true},
      {64, 48, 23, 17, {5, 2, 50, 40}, 145.0, 7, true},    // cubic over the area covered
      {64, 48, 30, 61, {5, 2, 50, 40}, 200.5, 3, true},    // shrunk one way only
      {64, 48, 23, 17, {5, 2, 50, 40}, 145.0, 6, true},    // bilinear over the area covered
      {31, 9, 31, 9, {0, 0, 31, 9}, 90.0, 7, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " -> " << c.W << "x" << c.H << " at " << c.angle
                                    << " mode " << int(c.mode));
    Pic src(c.w, c.h, c.gdiplus, c.gdiplus);
    Noise next{4242};
    FillNoise(src, next);
    auto draw = [&](bool pixman, bool portable) {
      UsePixmanForTurns(pixman);
      PortableKernels narrow(portable);
      Surface out;
      EXPECT_TRUE(TransformSurface(&out, &src.s, nullptr, nullptr, c.W, c.H, c.window, c.angle, c.mode));
      UsePixmanForTurns(false);
      std::vector<uint8_t> bytes = AllBytes(out);
      ReleaseSurface(&out);
      return bytes;
    };
    const std::vector<uint8_t> want = draw(true, true);
    EXPECT_TRUE(draw(false, false) == want) << "wide";
    EXPECT_TRUE(draw(false, true) == want) << "portable";
  }
}

TEST(TransformSurface, DrawingOverTheLastPictureGivesANewOnesBytes) {
  // A result of the same size already in dst is drawn over in place, after
  // being scribbled on: every byte must come out as in a new picture, for
  // our sampler, pixman's filters, pictures with and without alpha and
  // with nothing drawn at all.
  struct Case {
    double first, angle;  // both give the same size
    uint8_t mode;
    bool gdiplus;
    TransformRect window;
  };
  const Case cases[] = {
      {30.0, -30.0, 1, true, {2, 3, 30, 40}},  {30.0, 210.0, 7, true, {0, 0, 36, 45}},
      {0.0, 180.0, 0, true, {0, 0, 36, 45}},   {45.0, 135.0, 2, false, {1, 1, 20, 20}},
      {20.0, -20.0, 1, true, {50, 60, 5, 5}},  // the window misses the picture: nothing drawn
  };
  Pic src(36, 45, true, true), plain(36, 45);
  Noise next{99};
  FillNoise(src, next);
  FillNoise(plain, next);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << " then " << c.angle << " mode " << int(c.mode));
    const Surface* from = c.gdiplus ? &src.s : &plain.s;
    Surface want, out;
    ASSERT_TRUE(TransformSurface(&want, from, nullptr, nullptr, 33, 41, c.window, c.angle, c.mode));
    ASSERT_TRUE(TransformSurface(&out, from, nullptr, nullptr, 33, 41, c.window, c.first, c.mode));
    EXPECT_TRUE(TransformDrawsOver(&out, from, 33, 41, c.angle));
    std::memset(out.ColourBits, 0x5A, size_t(out.Stride()) * out.Height());
    if (out.HasAlpha()) std::memset(out.AlphaPlane, 0xA5, size_t(out.Stride()) * out.Height());
    out.SetMargins(7, 7);
    const uint8_t* before = out.Data;
    ASSERT_TRUE(TransformSurface(&out, from, nullptr, nullptr, 33, 41, c.window, c.angle, c.mode));
    EXPECT_EQ(out.Data, before);
    EXPECT_EQ(out.MarginX(), 0);
    EXPECT_TRUE(AllBytes(out) == AllBytes(want));
    ReleaseSurface(&want);
    ReleaseSurface(&out);
  }

  // A picture of another size, or the source itself, is replaced; one that
  // cannot be drawn over is left as it was.
  Surface out;
  ASSERT_TRUE(TransformSurface(&out, &src.s, nullptr, nullptr, 33, 41, {0, 0, 36, 45}, 0.0, 1));
  EXPECT_FALSE(TransformDrawsOver(&out, &src.s, 33, 40, 0.0));
  EXPECT_FALSE(TransformDrawsOver(&out, &plain.s, 33, 41, 0.0));  // no alpha wanted
  EXPECT_FALSE(TransformDrawsOver(&src.s, &src.s, 36, 45, 0.0));
  const std::vector<uint8_t> kept = AllBytes(out);
  EXPECT_FALSE(TransformSurface(&out, &src.s, nullptr, nullptr, 33, 41, {0, 0, INT32_MAX, 45}, 0.0, 1));
  ASSERT_FALSE(out.Empty());
  EXPECT_TRUE(AllBytes(out) == kept);
  ReleaseSurface(&out);
}

// One row of grey levels drawn by TransformSurface at angle 0.
std::vector<int> TransformRow(const std::vector<int>& grey, int w, TransformRect window, uint8_t mode) {
  Pic src(int(grey.size()), 1);
  for (size_t x = 0; x < grey.size(); ++x) src.Set(int(x), 0, G(uint8_t(grey[x])));
  Surface out;
  std::vector<int> got;
  if (!TransformSurface(&out, &src.s, nullptr, nullptr, w, 1, window, 0.0, mode)) return got;
  for (int x = 0; x < w; ++x) got.push_back(SurfacePixelAddr(&out, x, 0)[0]);
  ReleaseSurface(&out);
  return got;
}

TEST(TransformSurface, EachModeSamplesWithItsFilter) {
  // Enlarged four times: nearest repeats; the bilinear modes ramp linearly
  // between the two pixel centres; the cubic ones ramp too, but not on the
  // straight line.
  const std::vector<int> two = {0, 240};
  EXPECT_EQ(TransformRow(two, 8, {0, 0, 2, 1}, kInterpolationNearest),
            (std::vector<int>{0, 0, 0, 0, 240, 240, 240, 240}));
  const std::vector<int> line = {0, 0, 30, 90, 150, 210, 240, 240};
  for (uint8_t mode : {1, 2, 4, 6, 9}) {
    const std::vector<int> got = TransformRow(two, 8, {0, 0, 2, 1}, mode);
    ASSERT_EQ(got.size(), line.size()) << int(mode);
    for (size_t x = 0; x < line.size(); ++x) EXPECT_NEAR(got[x], line[x], 1) << int(mode) << " at " << x;
  }
  for (uint8_t mode : {3, 5, 7}) {
    const std::vector<int> got = TransformRow(two, 8, {0, 0, 2, 1}, mode);
    ASSERT_EQ(got.size(), line.size()) << int(mode);
    EXPECT_TRUE(std::is_sorted(got.begin() + 2, got.end() - 2)) << int(mode);
    EXPECT_NEAR(got.front(), 0, 12) << int(mode);  // a cubic may overshoot a step a little
    EXPECT_NEAR(got.back(), 240, 12) << int(mode);
    EXPECT_GT(std::abs(got[3] - line[3]) + std::abs(got[4] - line[4]), 2) << int(mode);
  }

  // Shrunk eight times: the high-quality modes average every pixel a result
  // pixel covers, so the bright first column shows; the others sample two
  // pixels in the middle of the eight.
  std::vector<int> sparse(16, 0);
  sparse[0] = 255;
  for (uint8_t mode : {0, 1, 2, 4, 5, 9}) {
    EXPECT_EQ(TransformRow(sparse, 2, {0, 0, 16, 1}, mode)[0], 0) << int(mode);
  }
  for (uint8_t mode : {3, 6, 7}) {
    const int first = TransformRow(sparse, 2, {0, 0, 16, 1}, mode)[0];
    EXPECT_GT(first, 10) << int(mode);
    EXPECT_LT(first, 80) << int(mode);
  }

  // A window of the picture is sampled alone: near its edges the window's
  // own edge pixels repeat, whatever lies beside it in the picture.
  const std::vector<int> framed = {255, 0, 0, 0, 0, 255};
  for (uint8_t mode : {1, 3, 5, 6, 7}) {
    EXPECT_EQ(TransformRow(framed, 16, {1, 0, 4, 1}, mode), std::vector<int>(16, 0)) << int(mode);
  }
}

TEST(TransformSurface, ATurnedPictureIsWholeInsideAndTransparentOutside) {
  // A flat picture turned by 45 degrees: every pixel whose centre falls in
  // the turned picture has its colour and full alpha (the edges are not
  // blended with what lies outside), every other one stays transparent,
  // and together they cover the picture's area.
  Pic src(20, 10, true, true);
  src.Fill({10, 200, 30});
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x) src.SetAlpha(x, y, 255);
  for (uint8_t mode : {0, 1, 5, 7}) {
    Surface out;
    ASSERT_TRUE(TransformSurface(&out, &src.s, nullptr, nullptr, 20, 10, {0, 0, 20, 10}, 45.0, mode));
    int drawn = 0;
    for (uint32_t y = 0; y < out.Height(); ++y) {
      for (uint32_t x = 0; x < out.Width(); ++x) {
        const uint8_t* p = SurfacePixelAddr(&out, x, y);
        const Px colour{p[0], p[1], p[2]};
        const uint8_t* a = SurfaceAlphaAddr(&out, x, y);
        if (a[0] == 0) {
          EXPECT_EQ(colour, G(0)) << int(mode) << " at " << x << ", " << y;
          continue;
        }
        ++drawn;
        EXPECT_EQ(colour, (Px{10, 200, 30})) << int(mode) << " at " << x << ", " << y;
        EXPECT_EQ(a[0], 255);
        EXPECT_EQ(a[1], 255);
        EXPECT_EQ(a[2], 255);
      }
    }
    EXPECT_NEAR(drawn, 200, 20) << int(mode);
    ReleaseSurface(&out);
  }
}

TEST(TransformSurface, ThePixelsDrawnAreThoseWhoseCentresFallInTheTurnedArea) {
  // An opaque picture stretched to the area and turned: as many pixels
  // carry alpha as there are pixel centres inside the turned area (even
  // sides: the count is the same whichever way the rows and the turn run).
  struct Case {
    int aw, ah;
    double angle;
  };
  const Case cases[] = {{40, 70, 30.0},  {40, 70, 17.3},   {64, 36, 61.7}, {20, 10, 45.0},
                        {50, 12, 120.5}, {36, 64, 200.25}, {10, 90, 301.0}, {90, 90, 89.0}};
  Pic src(30, 20, true, true);
  src.Fill({90, 60, 30});
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) src.SetAlpha(x, y, 255);
  for (const Case& c : cases) {
    for (uint8_t mode : {1, 7}) {
      SCOPED_TRACE(testing::Message() << c.aw << "x" << c.ah << " at " << c.angle << " mode " << int(mode));
      Surface out;
      int W = 0, H = 0;
      ASSERT_TRUE(TransformSurface(&out, &src.s, &W, &H, c.aw, c.ah, {0, 0, 30, 20}, c.angle, mode));
      const double r = c.angle * 3.14159265358979323846 / 180.0;
      const double cs = std::cos(r), sn = std::sin(r);
      const double cx = c.aw / 2, cy = H - c.ah + c.ah / 2;
      int want = 0, drawn = 0;
      for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
          const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
          const double qx = cx + cs * dx - sn * dy, qy = cy + sn * dx + cs * dy;
          want += qx >= 0 && qx < c.aw && qy >= H - c.ah && qy < H;
          drawn += SurfaceAlphaAddr(&out, uint32_t(x), uint32_t(y))[0] != 0;
        }
      }
      EXPECT_EQ(drawn, want);
      ReleaseSurface(&out);
    }
  }
}

TEST(SpinSurface, FixedPointFactors) {
  struct Case {
    int32_t angle;
    int32_t S, C;
  };
  const Case cases[] = {{0, 0, 1024},   {90, 1024, 0},  {180, 0, -1024}, {270, -1024, 0},
                        {45, 724, 724}, {30, 512, 886}, {-30, -512, 886}, {1, 17, 1023}};
  for (const auto& c : cases) {
    const SpinGeometry g = ComputeSpinGeometry(10, 10, c.angle);
    EXPECT_EQ(g.S, c.S) << c.angle;
    EXPECT_EQ(g.C, c.C) << c.angle;
  }
}

TEST(SpinSurface, SizesMarginsAndPixels) {
  {
    Pic src(100, 50);
    src.Fill(G(1));
    Surface out;
    ASSERT_TRUE(SpinSurface(&src.s, &out, 90));
    EXPECT_EQ(out.Width(), 50u);
    EXPECT_EQ(out.Height(), 100u);
    EXPECT_EQ(out.MarginX(), -25);
    EXPECT_EQ(out.MarginY(), 25);
    EXPECT_FALSE(out.IsGdiplus());
    ReleaseSurface(&out);
  }
  // 3x3 by 0 reproduces the picture; by 90 it turns counter-clockwise.
  Pic src(3, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) src.Set(x, y, G(uint8_t(1 + x + 3 * y)));
  src.s.SetMargins(1, 2);
  struct Case {
    int32_t angle;
    std::vector<int> want;
  };
  Surface out;
  for (const auto& c : {Case{0, {1, 2, 3, 4, 5, 6, 7, 8, 9}}, Case{90, {3, 6, 9, 2, 5, 8, 1, 4, 7}}}) {
    ASSERT_TRUE(SpinSurface(&src.s, &out, c.angle));
    std::vector<int> got;
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 3; ++x) {
        got.push_back(SurfacePixelAddr(&out, x, y)[0]);
        EXPECT_EQ(GetSurfaceAlpha(&out, x, y), 255);
      }
    EXPECT_EQ(got, c.want) << c.angle;
    EXPECT_EQ(out.MarginX(), -1);
    EXPECT_EQ(out.MarginY(), -2);
  }
  // 45 degrees: the corners receive nothing.
  ASSERT_TRUE(SpinSurface(&src.s, &out, 45));
  EXPECT_EQ(GetSurfaceAlpha(&out, 0, 0), 0);
  EXPECT_EQ(GetSurfaceAlpha(&out, out.Width() / 2, out.Height() / 2), 255);

  // The spin of a picture with alpha carries it; dst may be the source.
  Pic withAlpha(2, 2, true);
  withAlpha.Fill(G(3));
  FillSurfaceAlpha(&withAlpha.s, 77);
  ASSERT_TRUE(SpinSurface(&withAlpha.s, &withAlpha.s, 0));
  EXPECT_EQ(GetSurfaceAlpha(&withAlpha.s, 1, 1), 77);

  Surface empty, dib;
  EXPECT_FALSE(SpinSurface(&empty, &out, 10));
  ASSERT_TRUE(CreateDibSurface(nullptr, &dib, 2, 2));
  EXPECT_FALSE(SpinSurface(&dib, &out, 10));
  EXPECT_FALSE(out.Empty());  // unchanged on refusal
  ReleaseSurface(&dib);
  ReleaseSurface(&out);
}

// The spin's one-pixel rule, pixel by pixel as written: each result pixel
// (i, j) looks up source pixel ((C u - S v) >> 10 + w/2 - offset x,
// (S u + C v) >> 10 + h/2 - offset y), u = i - W/2, v = j - H/2.
struct SpinPixels {
  std::vector<uint8_t> colour, alpha;  // picture order, top row first
};
SpinPixels SpinByTheRule(const Surface& src, int32_t angle) {
  const SurfaceHeader head = ReadSurfaceHeader(src.Header);
  const SpinGeometry g = ComputeSpinGeometry(head.Width, head.Height, angle);
  const int32_t limW = std::min<int32_t>(head.Width, int32_t(src.Width()));
  const int32_t limH = std::min<int32_t>(head.Height, int32_t(src.Height()));
  SpinPixels out;
  out.colour.assign(size_t(g.width) * g.height * 3, 0);
  out.alpha.assign(size_t(g.width) * g.height, 0);
  for (int32_t j = 0; j < g.height; ++j) {
    for (int32_t i = 0; i < g.width; ++i) {
      const int32_t u = i - g.width / 2, v = j - g.height / 2;
      const int32_t sx = ((g.C * u - g.S * v) >> 10) + head.Width / 2 - head.OffsetX;
      const int32_t sy = ((g.S * u + g.C * v) >> 10) + head.Height / 2 - head.OffsetY;
      if (sx < 0 || sx >= limW || sy < 0 || sy >= limH) continue;
      const size_t k = size_t(j) * g.width + i;
      std::memcpy(&out.colour[3 * k], SurfacePixelAddr(&src, sx, sy), 3);
      out.alpha[k] = src.HasAlpha() ? GetSurfaceAlpha(&src, sx, sy) : 255;
    }
  }
  return out;
}

TEST(SpinSurface, EveryPixelFollowsTheOnePixelRule) {
  struct Case {
    int w, h;
    bool alpha, gdiplus;
    uint16_t offsetX, offsetY;
    int headerW, headerH;  // 0: the bitmap's size
  };
  const Case cases[] = {
      {37, 23, false, false, 0, 0, 0, 0},   // odd sizes, no alpha: 255 inside
      {24, 40, true, false, 0, 0, 0, 0},    // alpha plane, even sizes
      {31, 18, true, true, 0, 0, 0, 0},     // alpha bitmap
      {20, 20, true, false, 3, 5, 0, 0},    // stored pixels start inside the picture
      {16, 12, false, false, 0, 0, 22, 9},  // header wider than the bitmap, shorter
      {1, 9, true, false, 0, 0, 0, 0},      // one column
  };
  std::vector<int32_t> angles = {0, 1, -1, 30, 45, 89, 90, 91, 135, 180, 181, 270, 359, 360, -45, -200, 725};
  for (int32_t a = 2; a < 360; a += 11) angles.push_back(a);
  for (const Case& c : cases) {
    Pic src(c.w, c.h, c.alpha, c.gdiplus);
    for (int y = 0; y < c.h; ++y) {
      for (int x = 0; x < c.w; ++x) {
        src.Set(x, y, {uint8_t(x * 7 + 1), uint8_t(y * 5 + 2), uint8_t(x * y + 3)});
        if (c.alpha) src.SetAlpha(x, y, uint8_t(x * 31 + y * 17 + 1));
      }
    }
    SurfaceHeader head = ReadSurfaceHeader(src.s.Header);
    head.OffsetX = c.offsetX;
    head.OffsetY = c.offsetY;
    if (c.headerW != 0) head.Width = uint16_t(c.headerW);
    if (c.headerH != 0) head.Height = uint16_t(c.headerH);
    WriteSurfaceHeader(src.s.Header, head);
    for (int32_t angle : angles) {
      for (bool portable : {false, true}) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " at " << angle << (portable ? " portable" : ""));
        const SpinPixels want = SpinByTheRule(src.s, angle);
        Surface out;
        {
          PortableKernels narrow(portable);
          ASSERT_TRUE(SpinSurface(&src.s, &out, angle));
        }
        const int W = int(out.Width()), H = int(out.Height());
        ASSERT_EQ(size_t(W) * H, want.alpha.size());
        int wrong = 0;
        for (int y = 0; y < H && wrong < 5; ++y) {
          for (int x = 0; x < W && wrong < 5; ++x) {
            const size_t k = size_t(y) * W + x;
            const uint8_t* p = SurfacePixelAddr(&out, x, y);
            if (std::memcmp(p, &want.colour[3 * k], 3) != 0 || GetSurfaceAlpha(&out, x, y) != want.alpha[k]) {
              ADD_FAILURE() << "pixel (" << x << ", " << y << ")";
              ++wrong;
            }
          }
        }
        ReleaseSurface(&out);
      }
    }
  }
}

}  // namespace
}  // namespace zavo
