// Surfaces and mask images: layout of the three kinds, bottom-up addressing,
// fills, clones, releases and image-unit sharing.
#include "display/surface.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "shell/bytes.h"

namespace zavo {
namespace {

// Releases the Surface at the end of a test.
struct ScopedSurface {
  Surface s;
  // Also runs when a failed ASSERT returns early, and accepts a Surface that was never created,
  // because releasing an empty one does nothing. Do not copy the struct: both copies would release
  // the same memory.
  ~ScopedSurface() { ReleaseSurface(&s); }
};

// A row takes width * 3 bytes rounded up to a multiple of 4: width 5 needs 15 bytes and gets 16,
// width 4 needs 12 and gets no padding.
TEST(SurfaceTest, StrideIsRowPaddedToFourBytes) {
  const struct {
    uint32_t width, stride;
  } cases[] = {{1, 4}, {2, 8}, {3, 12}, {4, 12}, {5, 16}, {7, 24}, {8, 24}, {0, 0}};
  for (const auto& c : cases) EXPECT_EQ(SurfaceStride(c.width), c.stride) << c.width;
}

TEST(SurfaceTest, PlainLayoutMatchesTheBlockForm) {
  ScopedSurface p;
  ASSERT_TRUE(CreateSurface(&p.s, 5, 3, true));
  Surface& s = p.s;
  const SurfaceHeader h = ReadSurfaceHeader(s.Header);
  EXPECT_EQ(std::string(h.Magic, 8), "ZAVOCG00");
  EXPECT_EQ(h.Width, 5);
  EXPECT_EQ(h.Height, 3);
  // Stride 16 times 3 rows is 48 colour bytes. The other 44 are the 40-byte bitmap header and 4
  // bytes behind the pixels, which is why the alpha plane starts at 84 + 48 and not at 80 + 48.
  EXPECT_EQ(h.ColourPartSize, 44u + 16 * 3);
  EXPECT_EQ(h.AlphaSize, 15u);
  const BitmapInfoHeader bi = ReadBitmapInfoHeader(s.BitmapInfo);
  EXPECT_EQ(bi.Size, 40u);
  EXPECT_EQ(bi.Width, 5);
  EXPECT_EQ(bi.Height, 3);
  EXPECT_EQ(bi.BitCount, 24);
  EXPECT_EQ(bi.SizeImage, 48u);
  EXPECT_EQ(s.BitmapInfo, s.Data + 40);
  EXPECT_EQ(s.ColourBits, s.Data + 80);
  EXPECT_EQ(s.AlphaPlane, s.Data + 84 + 48);
  EXPECT_EQ(s.AlphaPlane, s.BitmapInfo + h.ColourPartSize);

  ScopedSurface noAlpha;
  ASSERT_TRUE(CreateSurface(&noAlpha.s, 5, 3, false));
  EXPECT_EQ(noAlpha.s.AlphaSize(), 0u);
  EXPECT_EQ(noAlpha.s.AlphaPlane, nullptr);
  EXPECT_EQ(GetSurfaceAlpha(&noAlpha.s, 1, 1), 0);
  EXPECT_EQ(SurfaceAlphaAddr(&noAlpha.s, 1, 1), nullptr);
}

enum class Kind { Plain, Gdiplus, Dib };

// The DIB kind takes no alpha argument, so its table row must say alpha = false.
bool Create(Kind kind, Surface* s, uint16_t w, uint16_t h, bool alpha) {
  switch (kind) {
    case Kind::Plain: return CreateSurface(s, w, h, alpha);
    case Kind::Gdiplus: return CreateGdiplusSurface(s, w, h, alpha);
    case Kind::Dib: return CreateDibSurface(nullptr, s, w, h);
  }
  return false;
}

// Picture row y is memory row h - 1 - y in every kind; alpha is one byte per
// pixel (plain) or the first byte of a triple with the colour stride (GDI+).
TEST(SurfaceTest, AddressingIsBottomUpInEveryKind) {
  const struct {
    Kind kind;
    const char* magic;
    bool alpha;
    // Distance in bytes between neighbouring alpha values and between alpha rows. For GDI+ 5 * 3 =
    // 15 is padded to 16, as in the colour rows.
    uint32_t alphaStep, alphaRow;  // for width 5
  } cases[] = {{Kind::Plain, "ZAVOCG00", true, 1, 5},
               {Kind::Gdiplus, "ZEVAVI01", true, 3, 16},
               {Kind::Dib, "ZAVOCG00", false, 0, 0}};
  const uint16_t w = 5, h = 4;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.magic + std::to_string(static_cast<int>(c.kind)));
    ScopedSurface p;
    ASSERT_TRUE(Create(c.kind, &p.s, w, h, c.alpha));
    Surface& s = p.s;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(s.Header), 8), c.magic);
    EXPECT_EQ(s.Width(), w);
    EXPECT_EQ(s.Height(), h);
    EXPECT_EQ(SurfacePixelAddr(&s, 0, 0), s.ColourBits + 16 * (h - 1));
    EXPECT_EQ(SurfacePixelAddr(&s, 0, h - 1), s.ColourBits);
    // Picture row 1 of 4 is memory row 4 - 1 - 1 = 2, and column 4 starts 4 * 3 = 12 bytes into
    // it.
    EXPECT_EQ(SurfacePixelAddr(&s, 4, 1), s.ColourBits + 16 * 2 + 12);
    // Coordinates are unsigned, so -1 arrives as 4294967295; it must be refused and not wrap back
    // into the picture.
    EXPECT_EQ(SurfacePixelAddr(&s, static_cast<uint32_t>(-1), 0), nullptr);
    EXPECT_EQ(SurfacePixelAddr(&s, w, 0), nullptr);
    EXPECT_EQ(SurfacePixelAddr(&s, 0, h), nullptr);
    if (c.alpha) {
      EXPECT_EQ(s.AlphaSize(), c.alphaRow * h);
      // For (3, 1) the offset is 5 * 2 + 3 = 13 in the plain kind and 16 * 2 + 3 * 3 = 41 in the
      // GDI+ kind.
      EXPECT_EQ(SurfaceAlphaAddr(&s, 3, 1), s.AlphaPlane + c.alphaRow * (h - 2) + c.alphaStep * 3);
      EXPECT_EQ(SurfaceAlphaAddr(&s, static_cast<uint32_t>(-1), 0), nullptr);
      *SurfaceAlphaAddr(&s, 3, 1) = 77;
      uint8_t v = 0;
      EXPECT_NE(SurfaceAlphaAt(&s, &v, 3, 1), nullptr);
      EXPECT_EQ(v, 77);
      EXPECT_EQ(GetSurfaceAlpha(&s, 3, 1), 77);
      // Set to 9 so that the 0 below can only come from SurfaceAlphaAt, which clears the output
      // even when it returns null.
      v = 9;
      EXPECT_EQ(SurfaceAlphaAt(&s, &v, 3, h), nullptr);
      EXPECT_EQ(v, 0);
    } else {
      EXPECT_EQ(s.AlphaSize(), 0u);
      EXPECT_EQ(GetSurfaceAlpha(&s, 0, 0), 0);
      EXPECT_FALSE(FillSurfaceAlpha(&s, 1));
    }
  }
}

TEST(SurfaceTest, FillSurfaceRectClipsAndLeavesPadBytes) {
  ScopedSurface p;
  ASSERT_TRUE(CreateSurface(&p.s, 5, 3, true));
  Surface& s = p.s;
  // Marks every byte, so that a fill running over the whole stride would show up in the pad byte.
  std::memset(s.ColourBits, 0xEE, 16 * 3);
  EXPECT_TRUE(FillSurfaceRect(&s, -10, -10, 10000, 10000, 1, 2, 3));
  for (uint32_t y = 0; y < 3; ++y) {
    for (uint32_t x = 0; x < 5; ++x) {
      const uint8_t* px = SurfacePixelAddr(&s, x, y);
      EXPECT_EQ(px[0] + px[1] * 10 + px[2] * 100, 321);
    }
    EXPECT_EQ(s.ColourBits[16 * y + 15], 0xEE) << "pad byte of row " << y;
  }
  // Right and bottom are exclusive: from (1, 1) to (3, 2) only pixels (1, 1) and (2, 1) change.
  EXPECT_TRUE(FillSurfaceRect(&s, 1, 1, 3, 2, 9, 9, 9));
  EXPECT_EQ(SurfacePixelAddr(&s, 1, 1)[0], 9);
  EXPECT_EQ(SurfacePixelAddr(&s, 2, 1)[0], 9);
  EXPECT_EQ(SurfacePixelAddr(&s, 3, 1)[0], 1);
  EXPECT_EQ(SurfacePixelAddr(&s, 1, 0)[0], 1);
  EXPECT_EQ(SurfacePixelAddr(&s, 1, 2)[0], 1);
  // Inverted rectangle: nothing written, still true.
  EXPECT_TRUE(FillSurfaceRect(&s, 4, 2, 1, 0, 7, 7, 7));
  // Swapping the corners into order would have covered columns 1 to 3 of rows 0 and 1 and turned
  // this 9 into 7.
  EXPECT_EQ(SurfacePixelAddr(&s, 2, 1)[0], 9);

  Surface empty;
  EXPECT_FALSE(FillSurfaceRect(&empty, 0, 0, 1, 1, 0, 0, 0));
  EXPECT_FALSE(FillSurfaceAlpha(&empty, 0));
  EXPECT_TRUE(FillSurfaceAlpha(&s, 200));
  EXPECT_EQ(GetSurfaceAlpha(&s, 4, 2), 200);
}

TEST(SurfaceTest, CloneIsDeepAndKeepsAlphaAndName) {
  for (Kind kind : {Kind::Plain, Kind::Gdiplus}) {
    for (bool alpha : {false, true}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(kind)) + (alpha ? " alpha" : ""));
      ScopedSurface src, dst;
      ASSERT_TRUE(Create(kind, &src.s, 3, 2, alpha));
      SetSurfaceName(&src.s, "a.cg");
      FillSurfaceRect(&src.s, 0, 0, 3, 2, 10, 20, 30);
      if (alpha) FillSurfaceAlpha(&src.s, 128);
      ASSERT_TRUE(CreateSurface(&dst.s, 1, 1, false));  // replaced by the clone
      CloneSurface(&dst.s, &src.s);
      ASSERT_FALSE(dst.s.Empty());
      EXPECT_EQ(dst.s.IsGdiplus(), kind == Kind::Gdiplus);
      EXPECT_EQ(dst.s.HasAlpha(), alpha);
      EXPECT_STREQ(dst.s.Name, "a.cg");
      // Name and pixels need memory of their own, since each surface is released separately.
      EXPECT_NE(dst.s.Name, src.s.Name);
      EXPECT_NE(dst.s.ColourBits, src.s.ColourBits);
      EXPECT_EQ(SurfacePixelAddr(&dst.s, 2, 1)[2], 30);
      if (alpha) {
        EXPECT_EQ(GetSurfaceAlpha(&dst.s, 2, 1), 128);
      }
      FillSurfaceRect(&src.s, 0, 0, 3, 2, 0, 0, 0);
      EXPECT_EQ(SurfacePixelAddr(&dst.s, 2, 1)[2], 30);
    }
  }
}

TEST(SurfaceTest, CloneOfEmptySelfOrDibSource) {
  ScopedSurface a, dib, dst;
  ASSERT_TRUE(CreateSurface(&a.s, 2, 2, false));
  FillSurfaceRect(&a.s, 0, 0, 2, 2, 5, 5, 5);
  CloneSurface(&a.s, &a.s);  // onto itself: unchanged, nothing freed
  ASSERT_FALSE(a.s.Empty());
  EXPECT_EQ(SurfacePixelAddr(&a.s, 1, 1)[0], 5);

  ASSERT_TRUE(CreateSurface(&dst.s, 2, 2, false));
  Surface empty;
  CloneSurface(&dst.s, &empty);
  EXPECT_TRUE(dst.s.Empty());
  ASSERT_TRUE(CreateDibSurface(nullptr, &dib.s, 2, 2));
  // A DIB source gives an empty destination, which callers can tell by Empty().
  CloneSurface(&dst.s, &dib.s);
  EXPECT_TRUE(dst.s.Empty());
}

TEST(SurfaceTest, ReleaseIsHarmlessTwiceAndOnEmpty) {
  Surface s;
  ReleaseSurface(&s);
  ASSERT_TRUE(CreateGdiplusSurface(&s, 4, 4, true));
  SetSurfaceName(&s, "x");
  ReleaseSurface(&s);
  // The pointers are reset along with the release; left as they were, the second call below would
  // act on released memory.
  EXPECT_TRUE(s.Empty());
  EXPECT_EQ(s.Name, nullptr);
  EXPECT_EQ(s.AlphaPlane, nullptr);
  EXPECT_EQ(s.Gdiplus, nullptr);
  ReleaseSurface(&s);
  EXPECT_EQ(SurfacePixelAddr(&s, 0, 0), nullptr);
  EXPECT_EQ(s.Width(), 0u);
}

TEST(SurfaceTest, ImageUnitCopySharesPixels) {
  CgBuffer buffer;
  ASSERT_TRUE(CreateSurface(&buffer.Unit.Image, 2, 2, true));
  buffer.Unit.Spare[0] = 42;
  // Copying an ImageUnit copies Spare by value but only the pointers of Image, so both units see
  // the same pixels.
  ImageUnit shown = buffer.Unit;  // a slot showing the buffer's picture
  EXPECT_EQ(shown.Spare[0], 42);
  SurfacePixelAddr(&shown.Image, 1, 0)[1] = 99;
  EXPECT_EQ(SurfacePixelAddr(&buffer.Unit.Image, 1, 0)[1], 99);
  // The buffer owns the memory: the slot forgets its copy, the owner frees.
  shown.Image = Surface{};
  ReleaseSurface(&buffer.Unit.Image);
}

TEST(SurfaceTest, HeaderWritersChangeOnlyTheirFields) {
  ScopedSurface p;
  ASSERT_TRUE(CreateSurface(&p.s, 3, 3, false));
  p.s.SetMargins(-4, 6);
  p.s.SetDrawOffsets(7, -8);
  p.s.SetOffsets(300, 2);
  const SurfaceHeader h = ReadSurfaceHeader(p.s.Header);
  EXPECT_EQ(h.MarginX, -4);
  EXPECT_EQ(h.MarginY, 6);
  EXPECT_EQ(h.DrawOffsetX, 7);
  EXPECT_EQ(h.DrawOffsetY, -8);
  EXPECT_EQ(h.OffsetX, 300);
  EXPECT_EQ(h.OffsetY, 2);
  EXPECT_EQ(h.Width, 3);
  // The colour part size, read straight from byte 24: 44 + 3 rows of 12 is 80, untouched by the
  // three setters.
  EXPECT_EQ(ReadU32LE(p.s.Header + 24), 44u + 12 * 3);
}

TEST(MskImageTest, AddressingAndClampedSampling) {
  MskImage m;
  EXPECT_EQ(SampleMskClamped(&m, 0, 0), 255);
  EXPECT_FALSE(FillMskImage(&m, 1));
  ASSERT_TRUE(CreateMskImage(&m, 3, 4));
  EXPECT_EQ(m.Width(), 3u);
  EXPECT_EQ(m.Height(), 4u);
  EXPECT_EQ(ReadU16LE(m.MaskHeader + 10), 3);
  EXPECT_EQ(ReadU16LE(m.MaskHeader + 12), 4);
  EXPECT_EQ(m.Values, m.Data + 14);
  ASSERT_TRUE(FillMskImage(&m, 10));
  for (int y = 0; y < 4; ++y) {
    // Numbers the pixels in picture order, so each value tells its place: (1, 2) holds 2 * 3 + 1 =
    // 7.
    for (int x = 0; x < 3; ++x) *MskPixelAddr(&m, x, y) = static_cast<uint8_t>(y * 3 + x);
  }
  // Mask rows carry no padding, so with width 3 the top row of 4 lies 3 * 3 bytes after the start.
  EXPECT_EQ(MskPixelAddr(&m, 0, 0), m.Values + 3 * 3);  // top row is the last in memory
  EXPECT_EQ(MskPixelAddr(&m, 0, 3), m.Values);
  EXPECT_EQ(MskPixelAddr(&m, -1, 0), nullptr);
  EXPECT_EQ(MskPixelAddr(&m, 0, -1), nullptr);
  EXPECT_EQ(MskPixelAddr(&m, 3, 0), nullptr);
  // Column -5 clamps to 0 and row 7 to 3, the last one: 3 * 3 + 0 = 9. In the next check column
  // 100 clamps to 2 and row -100 to 0, giving 2.
  EXPECT_EQ(SampleMskClamped(&m, -5, 4 + 3), 9);  // picture pixel (0, h - 1)
  EXPECT_EQ(SampleMskClamped(&m, 100, -100), 2);
  EXPECT_EQ(SampleMskClamped(&m, 1, 2), 7);
  ReleaseMskImage(&m);
  EXPECT_TRUE(m.Empty());
  ReleaseMskImage(&m);
}

}  // namespace
}  // namespace zavo
