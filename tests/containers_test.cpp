// Picture and mask containers, the block form, the loaders and animation
// files: round trips through the packer's encoders, the run-length rules, and
// damaged data refused without reading past it.
#include "display/containers.h"

#include <gtest/gtest.h>
#include <spng.h>

#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "display/animation_file.h"
#include "display/container_writer.h"
#include "display/surface.h"
#include "platform/fs.h"
#include "shell/bytes.h"
#include "shell/gdiplus_session.h"
#include "support/game_folder.h"

namespace zavo {
namespace {

using Bytes = std::vector<uint8_t>;

// The destructor runs even when an ASSERT leaves the test early, so a decoded picture is freed on
// failure too. A test may decode into the same Surface several times and release it once, here.
struct ScopedSurface {
  Surface s;
  ~ScopedSurface() { ReleaseSurface(&s); }
};
struct ScopedMask {
  MskImage m;
  ~ScopedMask() { ReleaseMskImage(&m); }
};

// A picture with runs (the left half of each row is flat) and distinct
// pixels, so that both record kinds and row ends are exercised.
RawPicture MakePicture(uint32_t w, uint32_t h, bool alpha) {
  // Bgr and Alpha are filled top row first and without row padding, so pixel (x, y) is at index y
  // * w + x. Alpha stays empty when it isn't asked for, and ExpectPicture reads that emptiness as
  // "no alpha".
  RawPicture p;
  p.Width = w;
  p.Height = h;
  p.Bgr.resize(static_cast<size_t>(w) * h * 3);
  if (alpha) p.Alpha.resize(static_cast<size_t>(w) * h);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(y) * w + x;
      // Integer division decides the split: width 5 has two flat columns, 0 and 1, and width 1 has
      // none, so its pixels are all of the varying kind.
      const bool flat = x < w / 2;
      p.Bgr[3 * i] = static_cast<uint8_t>(flat ? 10 : x * 7 + y);
      p.Bgr[3 * i + 1] = static_cast<uint8_t>(flat ? 20 : y * 13);
      // Red changes with the row even in the flat half, so the flat pixels of one row differ from
      // those of the next and rows in the wrong order are noticed.
      p.Bgr[3 * i + 2] = static_cast<uint8_t>(flat ? 30 + y : 200 - x);
      if (alpha) p.Alpha[i] = static_cast<uint8_t>(flat ? 255 : (x * 31 + y * 5));
    }
  }
  return p;
}

// Every pixel (and alpha) of the Surface equals the picture's, with the top
// row of the picture at y = 0.
void ExpectPicture(const Surface& s, const RawPicture& p, int tolerance = 0) {
  // These ASSERTs leave this helper but not the calling test. They must come first, because the
  // loop below indexes both pictures with the same width, height and alpha presence.
  ASSERT_EQ(s.Width(), p.Width);
  ASSERT_EQ(s.Height(), p.Height);
  ASSERT_EQ(s.HasAlpha(), !p.Alpha.empty());
  // The largest difference is collected and checked once at the end, so a wrong picture gives one
  // failure instead of one for each byte.
  int worst = 0;
  for (uint32_t y = 0; y < p.Height; ++y) {
    for (uint32_t x = 0; x < p.Width; ++x) {
      const size_t i = static_cast<size_t>(y) * p.Width + x;
      const uint8_t* px = SurfacePixelAddr(&s, x, y);
      for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(px[c] - p.Bgr[3 * i + c]));
      if (!p.Alpha.empty()) worst = std::max(worst, std::abs(GetSurfaceAlpha(&s, x, y) - p.Alpha[i]));
    }
  }
  EXPECT_LE(worst, tolerance);
}

// n must not exceed b.size(). The result is a new vector holding exactly n bytes, and its
// allocation does not contain the rest of b.
Bytes Cut(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + static_cast<long>(n)); }

// ---- Round trips ----

TEST(ContainersTest, RoundTripEveryKindAndWidth) {
  const struct {
    const char* name;
    int kind;  // 0 ZAVOCG00, 1 ZEVAVI01 PNG, 2 ZEVAVI01 BMP
  } kinds[] = {{"cg00", 0}, {"cg01 png", 1}, {"cg01 bmp", 2}};
  for (const auto& k : kinds) {
    // The widths cover each possible row padding: 3, 12, 15, 18 and 21 colour bytes round up to
    // strides of 4, 12, 16, 20 and 24, which is 1, 0, 1, 2 and 3 bytes of padding.
    for (uint32_t w : {1u, 4u, 5u, 6u, 7u}) {
      for (bool alpha : {false, true}) {
        SCOPED_TRACE(std::string(k.name) + " w=" + std::to_string(w) + (alpha ? " alpha" : ""));
        const RawPicture pic = MakePicture(w, 3, alpha);
        ScopedSurface s;
        if (k.kind == 0) {
          const Bytes file = EncodeCG00(pic);
          ASSERT_TRUE(DecodeCG00(&s.s, file.data(), file.size())) << LastPictureError();
          EXPECT_FALSE(s.s.IsGdiplus());
          // The colour part counts 44 bytes before its rows and includes the row padding: width 5
          // gives 44 + 16 * 3 = 92.
          EXPECT_EQ(s.s.ColourPartSize(), 44 + SurfaceStride(w) * 3);
        } else {
          const Bytes file = EncodeCG01(pic, k.kind == 1 ? StreamFormat::Png : StreamFormat::Bmp);
          ASSERT_TRUE(DecodeCG01(&s.s, file.data(), file.size())) << LastPictureError();
          EXPECT_TRUE(s.s.IsGdiplus());
          EXPECT_TRUE(s.s.MagicIsGdiplus());
          // This alpha plane uses the stride of the colour rows although it holds one byte per
          // pixel: width 5 takes 16 * 3 = 48 bytes, not 15. The block form differs and stores w *
          // h alpha bytes.
          EXPECT_EQ(s.s.AlphaSize(), alpha ? SurfaceStride(w) * 3 : 0u);
        }
        ExpectPicture(s.s, pic);
      }
    }
  }
}

TEST(ContainersTest, JpegStreamKeepsOrientation) {
  // Top half red, bottom half blue: a stream upside down would swap them.
  RawPicture pic;
  pic.Width = 16;
  pic.Height = 32;
  pic.Bgr.resize(16 * 32 * 3);
  for (size_t i = 0; i < 16 * 32; ++i) {
    // The first 256 of 512 pixels are the upper 16 of 32 rows. The edge falls between two of
    // JPEG's 8 x 8 blocks, so the colours don't mix inside a block.
    const bool top = i < 16 * 16;
    pic.Bgr[3 * i] = top ? 0 : 255;
    pic.Bgr[3 * i + 2] = top ? 255 : 0;
  }
  const Bytes file = EncodeCG01(pic, StreamFormat::Jpeg, 95);
  ScopedSurface s;
  ASSERT_TRUE(DecodeCG01(&s.s, file.data(), file.size()));
  // JPEG is lossy, so the test uses thresholds instead of exact values. Rows 2 and 29 lie far from
  // the edge at row 16, and byte 2 of a pixel is red while byte 0 is blue.
  EXPECT_GT(SurfacePixelAddr(&s.s, 8, 2)[2], 200);
  EXPECT_LT(SurfacePixelAddr(&s.s, 8, 2)[0], 50);
  EXPECT_GT(SurfacePixelAddr(&s.s, 8, 29)[0], 200);
}

TEST(ContainersTest, InterlacedPngStreamDecodesWhole) {
  // At 13 x 11 all seven Adam7 passes contain pixels, so a decoder that stops after an early pass
  // leaves wrong pixels behind.
  const RawPicture pic = MakePicture(13, 11, false);
  std::vector<uint8_t> rgb(pic.Bgr.size());
  // The encoder takes truecolour input as red, green, blue, while RawPicture holds blue first, so
  // bytes 0 and 2 of each pixel change places.
  for (size_t i = 0; i < rgb.size(); i += 3) rgb[i] = pic.Bgr[i + 2], rgb[i + 1] = pic.Bgr[i + 1], rgb[i + 2] = pic.Bgr[i];
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = 13, ihdr.height = 11, ihdr.bit_depth = 8, ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
  ihdr.interlace_method = SPNG_INTERLACE_ADAM7;
  ASSERT_EQ(spng_set_ihdr(ctx, &ihdr), 0);
  ASSERT_EQ(spng_encode_image(ctx, rgb.data(), rgb.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE), 0);
  size_t len = 0;
  int err = 0;
  // The caller owns this buffer and must release it with free. It outlives the context, which is
  // why the context can go first.
  auto* png = static_cast<uint8_t*>(spng_get_png_buffer(ctx, &len, &err));
  spng_ctx_free(ctx);
  ASSERT_NE(png, nullptr);
  // The PNG buffer is freed before the bitmap is examined, so the bitmap must not point into the
  // stream it was decoded from.
  GdiplusBitmap* b = DecodePictureStream(png, len);
  std::free(png);
  ASSERT_NE(b, nullptr);
  for (uint32_t y = 0; y < 11; ++y) {
    // Rows are compared one by one, 13 * 3 = 39 bytes each, because the bitmap's Stride may
    // include padding that the packed picture lacks. Scan0 is expected to be the top row here.
    EXPECT_EQ(0, std::memcmp(b->Scan0 + b->Stride * y, pic.Bgr.data() + 13 * 3 * y, 13 * 3)) << y;
  }
  FreeGdiplusBitmap(b);
}

TEST(ContainersTest, BlockFormRoundTripAndShortBlocks) {
  const RawPicture pic = MakePicture(5, 4, true);
  const Bytes block = EncodeCG00Block(pic);
  // The 168 bytes are a 40-byte head, the 44 bytes that the colour part counts before its rows,
  // four rows at stride 16, and one alpha byte for each of the 5 * 4 pixels.
  ASSERT_EQ(block.size(), 40 + 44 + 16 * 4 + 20u);
  ScopedSurface s;
  ASSERT_TRUE(AdoptCG00Block(&s.s, block.data(), block.size()));
  ExpectPicture(s.s, pic);
  EXPECT_EQ(s.s.Name, nullptr);

  // The plain Surface's own block is the same bytes.
  ScopedSurface d;
  const Bytes file = EncodeCG00(pic);
  ASSERT_TRUE(DecodeCG00(&d.s, file.data(), file.size()));
  // Decoding the run-length file must rebuild the block exactly, row padding included, since all
  // 168 bytes are compared.
  EXPECT_EQ(0, std::memcmp(d.s.Data, block.data(), block.size()));

  // The lengths are no data, one byte less than the head, head and bitmap info without pixels, and
  // one byte less than the whole. The Surface holds the adopted picture at first, so the first
  // refusal also shows that a failed call drops it.
  for (size_t n : {size_t(0), size_t(39), size_t(80), block.size() - 1}) {
    EXPECT_FALSE(AdoptCG00Block(&s.s, block.data(), n)) << n;
    EXPECT_TRUE(s.s.Empty());
  }
  Bytes wrong = block;
  wrong[7] = '1';
  EXPECT_FALSE(AdoptCG00Block(&s.s, wrong.data(), wrong.size()));
}

// ---- Run-length rules, from hand-made records ----

Bytes CG00Head(uint16_t w, uint16_t h, uint32_t alphaSize) {
  RawPicture p;
  p.Width = w;
  p.Height = h;
  // The fields land at fixed offsets that the damage tests patch: width at 12, height at 14,
  // colour part size at 24, alpha size at 28 and the 40-byte bitmap info at 40. The head is 80
  // bytes long and the records follow directly.
  ByteWriter b;
  b.Bytes("ZAVOCG00", 8);
  b.U16(0);
  b.U16(0);
  b.U16(w);
  b.U16(h);
  b.Zeros(8);
  b.U32(44 + SurfaceStride(w) * h);
  b.U32(alphaSize);
  b.Zeros(8);
  uint8_t info[40];
  WriteBitmapInfo24(info, w, h);
  b.Bytes(info, 40);
  return b.Take();
}

TEST(ContainersTest, ColourRecordsFollowMemoryRowsAndSkipPadding) {
  // Both sizes need at least 10 pixels for the run below. In 4 x 3 the run ends inside the third
  // row and leaves 2 pixels. In 5 x 2 it fills the plane, crosses a padded row end and leaves 0.
  const struct {
    uint16_t width, height;
  } cases[] = {{4, 3}, {5, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    ByteWriter b;
    const Bytes head = CG00Head(c.width, c.height, 0);
    b.Bytes(head.data(), head.size());
    b.U16(0x8000);            // literal of 0 pixels: two bytes
    b.U16(0);                 // run of 0: consumes its pixel, writes nothing
    b.U8(9), b.U8(9), b.U8(9);
    b.U16(10);                // run of 10 from the start of the bottom row
    b.U8(1), b.U8(2), b.U8(3);
    const uint32_t rest = c.width * c.height - 10u;
    // The high bit marks a literal and the low 15 bits are its pixel count, so 2 remaining pixels
    // are written as 0x8002. With 5 x 2 this is another literal of 0, coming after the plane is
    // full.
    b.U16(static_cast<uint16_t>(0x8000 | rest));
    // The third byte counts up from 0, so a literal that starts one pixel too early or too late
    // shows in the check of px[2].
    for (uint32_t i = 0; i < rest; ++i) b.U8(100), b.U8(101), b.U8(static_cast<uint8_t>(i));
    const Bytes data = b.Take();
    ScopedSurface s;
    ASSERT_TRUE(DecodeCG00(&s.s, data.data(), data.size())) << LastPictureError();
    EXPECT_FALSE(s.s.HasAlpha());
    const uint32_t stride = SurfaceStride(c.width);
    for (uint32_t i = 0; i < c.width * c.height; ++i) {
      // This reads ColourBits directly because the order in memory is under test, not the
      // picture's orientation. For width 5, pixel 7 is row 1, column 2, at byte 16 + 6 = 22.
      const uint8_t* px = s.s.ColourBits + (i / c.width) * stride + (i % c.width) * 3;
      EXPECT_EQ(px[0], i < 10 ? 1 : 100) << i;
      EXPECT_EQ(px[2], i < 10 ? 3 : static_cast<uint8_t>(i - 10)) << i;
    }
    for (uint32_t r = 0; r < c.height; ++r) {
      // With width 5 this checks byte 15 of each row, which the records must skip and leave at 0.
      // Width 4 has no padding, so the loop body doesn't run.
      for (uint32_t p = c.width * 3; p < stride; ++p) EXPECT_EQ(s.s.ColourBits[r * stride + p], 0);
    }
  }
}

TEST(ContainersTest, RecordCrossingThePlaneEndIsCutAndAlphaFollows) {
  ByteWriter b;
  const Bytes head = CG00Head(2, 2, 4);
  b.Bytes(head.data(), head.size());
  // The three surplus pixels are dropped without carrying over into the alpha plane. The next
  // record is read directly after this one's three colour bytes.
  b.U16(7);  // 7 pixels into a plane of 4: cut
  b.U8(5), b.U8(6), b.U8(7);
  b.U16(0x8003);  // alpha literal of 3
  b.U8(1), b.U8(2), b.U8(3);
  // Three of the four alpha bytes are already set, so one pixel of this run is written and the
  // other 99 are dropped.
  b.U16(100);  // run crossing the end of the alpha plane
  b.U8(44);
  const Bytes data = b.Take();
  ScopedSurface s;
  ASSERT_TRUE(DecodeCG00(&s.s, data.data(), data.size())) << LastPictureError();
  // Pixel (1, 0) is the last one in memory, because rows are stored bottom-up: the order is (0,
  // 1), (1, 1), (0, 0), (1, 0). Its red value of 7 shows that the run reached the end of the
  // plane.
  EXPECT_EQ(SurfacePixelAddr(&s.s, 1, 0)[2], 7);
  EXPECT_EQ(GetSurfaceAlpha(&s.s, 0, 1), 1);  // memory first = bottom-left
  EXPECT_EQ(GetSurfaceAlpha(&s.s, 1, 1), 2);
  EXPECT_EQ(GetSurfaceAlpha(&s.s, 0, 0), 3);
  EXPECT_EQ(GetSurfaceAlpha(&s.s, 1, 0), 44);
}

TEST(ContainersTest, HeaderFieldsKeepTheirStoredValues) {
  // 300 doesn't fit in one byte, so a reader that drops the high byte of the field would return
  // 44.
  const Bytes file = EncodeCG00(MakePicture(3, 3, false), 300, 7);
  ScopedSurface s;
  ASSERT_TRUE(DecodeCG00(&s.s, file.data(), file.size()));
  EXPECT_EQ(s.s.OffsetX(), 300);
  EXPECT_EQ(s.s.OffsetY(), 7);
}

// ---- Damaged data ----

void Patch32(Bytes& b, size_t at, uint32_t v) { WriteU32LE(b.data() + at, v); }
void Patch16(Bytes& b, size_t at, uint16_t v) { WriteU16LE(b.data() + at, v); }

TEST(ContainersTest, DamagedCG00IsRefused) {
  const Bytes good = EncodeCG00(MakePicture(5, 4, true));
  // The undamaged file has a colour part of 44 + 64 = 108 bytes and 20 alpha bytes. Width and
  // height are stored twice, in the head and in the bitmap info at 44 and 48. The huge size is
  // written to both places, so disagreement between them can't be what refuses it.
  const struct {
    const char* what;
    void (*patch)(Bytes&);
  } cases[] = {
      {"huge size, little data", [](Bytes& b) { Patch16(b, 12, 65535), Patch16(b, 14, 65535),
                                                WriteI32LE(b.data() + 44, 65535),
                                                WriteI32LE(b.data() + 48, 65535); }},
      {"colour part smaller than rows", [](Bytes& b) { Patch32(b, 24, 40 + 16 * 4 - 1); }},
      {"colour part of 4 GiB", [](Bytes& b) { Patch32(b, 24, 0xFFFFFFF0u); }},
      {"alpha size not w*h", [](Bytes& b) { Patch32(b, 28, 19); }},
      {"alpha size of 4 GiB", [](Bytes& b) { Patch32(b, 28, 0xFFFFFFF0u); }},
      {"bitmap info width differs", [](Bytes& b) { WriteI32LE(b.data() + 44, 6); }},
      {"bitmap info height negative", [](Bytes& b) { WriteI32LE(b.data() + 48, -4); }},
      {"bitmap info size too small", [](Bytes& b) { Patch32(b, 40, 12); }},
      {"bitmap info size past the data", [](Bytes& b) { Patch32(b, 40, 0x7FFFFFFF); }},
      {"wrong magic", [](Bytes& b) { b[0] = 'X'; }},
  };
  for (const auto& c : cases) {
    Bytes bad = good;
    c.patch(bad);
    ScopedSurface s;
    // Starting from a filled Surface makes the Empty check meaningful: a refused file must also
    // drop the picture that was there before.
    ASSERT_TRUE(CreateSurface(&s.s, 1, 1, false));
    EXPECT_FALSE(DecodeCG00(&s.s, bad.data(), bad.size())) << c.what;
    EXPECT_TRUE(s.s.Empty()) << c.what;
  }
}

// Every cut of a valid container is refused without reading past the cut
// (the sanitizer build checks the reads).
TEST(ContainersTest, TruncatedContainersAreRefused) {
  const RawPicture pic = MakePicture(7, 5, true);
  const struct {
    const char* what;
    Bytes data;
    bool (*decode)(const Bytes&);
  } cases[] = {
      {"cg00", EncodeCG00(pic),
       [](const Bytes& b) { ScopedSurface s; return DecodeCG00(&s.s, b.data(), b.size()); }},
      {"cg01", EncodeCG01(pic),
       [](const Bytes& b) { ScopedSurface s; return DecodeCG01(&s.s, b.data(), b.size()); }},
      {"msk", EncodeMSK(7, 5, pic.Alpha.data()),
       [](const Bytes& b) { ScopedMask m; return DecodeMSK(&m.m, b.data(), b.size()); }},
  };
  for (const auto& c : cases) {
    // The whole file must decode first; otherwise the refusals below could come from something
    // other than the cut.
    ASSERT_TRUE(c.decode(c.data)) << c.what;
    for (size_t n = 0; n < c.data.size(); ++n) {
      // Heap copies of exactly n bytes, so a read past them is caught.
      const Bytes cut = Cut(c.data, n);
      EXPECT_FALSE(c.decode(cut)) << c.what << " cut at " << n;
    }
  }
}

// A grey PNG of 1 bit per pixel, all black: a few kilobytes for any size.
Bytes OneBitPng(uint32_t width, uint32_t height) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = width;
  ihdr.height = height;
  ihdr.bit_depth = 1;
  ihdr.color_type = SPNG_COLOR_TYPE_GRAYSCALE;
  // Each row is rounded up to whole bytes: 640 pixels take 80 bytes and 16384 take 2048. The cast
  // comes first, so the product with the height is computed in size_t.
  const std::vector<uint8_t> rows(size_t(width + 7) / 8 * height, 0);
  Bytes out;
  // The buffer is requested only after both calls succeed. On failure the result stays empty,
  // which the caller checks before using it.
  if (spng_set_ihdr(ctx, &ihdr) == 0 &&
      spng_encode_image(ctx, rows.data(), rows.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) == 0) {
    size_t len = 0;
    int err = 0;
    void* buf = spng_get_png_buffer(ctx, &len, &err);
    // The bytes are copied into the vector, so the encoder's buffer can be freed at once. free
    // accepts null when no buffer came back.
    if (buf != nullptr && err == 0) out.assign(static_cast<uint8_t*>(buf), static_cast<uint8_t*>(buf) + len);
    std::free(buf);
  }
  spng_ctx_free(ctx);
  return out;
}

TEST(ContainersTest, PngStreamsThatExpandBeyondBoundAreRefusedBeforeDecoding) {
  // 16384x16384 at 1 bit per pixel fits in about 33 KB and once cost 800 MB
  // of decoded picture; as an alpha stream twice that. Both are refused from
  // their header, before anything is allocated.
  const Bytes huge = OneBitPng(16384, 16384);
  ASSERT_FALSE(huge.empty());
  ASSERT_LT(huge.size(), 64u * 1024);
  const Bytes small = OneBitPng(640, 480);
  ScopedSurface s;
  const Bytes asColour = WrapCG01(huge, {});
  EXPECT_FALSE(DecodeCG01(&s.s, asColour.data(), asColour.size()));
  // The exact message matters: it shows that the size bound refused the stream and not some later
  // decoding error.
  EXPECT_EQ(LastPictureError(), "picture stream of 16384x16384 pixels is too large to decode");
  EXPECT_TRUE(s.s.Empty());
  // The colour stream is acceptable here, so the alpha stream must be held to the same bound. The
  // message names its size, not the difference from 640x480.
  const Bytes asAlpha = WrapCG01(small, huge);
  EXPECT_FALSE(DecodeCG01(&s.s, asAlpha.data(), asAlpha.size()));
  EXPECT_EQ(LastPictureError(), "picture stream of 16384x16384 pixels is too large to decode");
  // A small picture of the same kind decodes.
  const Bytes fine = WrapCG01(small, small);
  EXPECT_TRUE(DecodeCG01(&s.s, fine.data(), fine.size())) << LastPictureError();
}

TEST(ContainersTest, DamagedCG01) {
  const RawPicture pic = MakePicture(6, 4, true);
  const Bytes good = EncodeCG01(pic);
  // The head is 16 bytes, with the colour stream's size at 8 and the alpha stream's at 12. The
  // colour stream starts at 16 and the alpha stream at 16 + colourSize.
  const uint32_t colourSize = ReadU32LE(good.data() + 8);

  Bytes past = good;
  // In 32-bit arithmetic 16 + 0xFFFFFFF0 wraps to 0, so a sum of head, colour and alpha sizes
  // would come out as colourSize and seem to fit inside the data.
  Patch32(past, 12, 0xFFFFFFF0u);  // alpha stream of 4 GiB
  ScopedSurface s;
  EXPECT_FALSE(DecodeCG01(&s.s, past.data(), past.size()));
  EXPECT_TRUE(s.s.Empty());

  // An alpha picture of another size is refused.
  Bytes colour, alpha;
  const RawPicture small = MakePicture(6, 3, false);
  // Each stream is valid by itself, 6 x 4 for colour and 6 x 3 for alpha, so the differing heights
  // are the one thing to refuse.
  ASSERT_TRUE(EncodePictureStream(6, 4, pic.Bgr.data(), StreamFormat::Png, 0, colour));
  ASSERT_TRUE(EncodePictureStream(6, 3, small.Bgr.data(), StreamFormat::Png, 0, alpha));
  const Bytes mismatched = WrapCG01(colour, alpha);
  EXPECT_FALSE(DecodeCG01(&s.s, mismatched.data(), mismatched.size()));
  EXPECT_TRUE(s.s.Empty());

  // An undecodable alpha stream is refused.
  Bytes badAlpha = good;
  badAlpha[16 + colourSize + 30] ^= 0xFF;
  EXPECT_FALSE(DecodeCG01(&s.s, badAlpha.data(), badAlpha.size()));

  // An undecodable colour stream gives a picture of no size, and true.
  Bytes badColour = good;
  // Clearing the first 8 bytes removes the signature that identifies the stream's format, while
  // the sizes in the head remain right.
  for (size_t i = 16; i < 16 + 8; ++i) badColour[i] = 0;
  ASSERT_TRUE(DecodeCG01(&s.s, badColour.data(), badColour.size()));
  EXPECT_TRUE(s.s.IsGdiplus());
  EXPECT_EQ(s.s.Width(), 0u);
  EXPECT_EQ(s.s.Height(), 0u);
  // Callers that accept this result must expect a null address, because a picture of no size has
  // no pixel even at (0, 0).
  EXPECT_EQ(SurfacePixelAddr(&s.s, 0, 0), nullptr);
}

// This is the bitwise form of the CRC-32 that PNG uses: it starts from all ones, shifts right and
// inverts the result.
uint32_t Crc32(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    // 0u - (c & 1) is all ones when the low bit is set and 0 otherwise, so the polynomial is
    // applied without a branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

TEST(ContainersTest, StreamsClaimingHugePicturesAreRefused) {
  // A PNG header of 65535 x 65535 on a few bytes of data, and a BMP whose
  // rows reach past its data: no picture, no large allocation.
  Bytes png;
  const RawPicture tiny = MakePicture(1, 1, false);
  ASSERT_TRUE(EncodePictureStream(1, 1, tiny.Bgr.data(), StreamFormat::Png, 0, png));
  // 16000 x 16000 (under the pixel cap) with a valid header checksum: only
  // the bound on what the compressed data can fill refuses it.
  Bytes big = png;
  // PNG stores width at 16 and height at 20 with the high byte first, and 0x3E80 is 16000.
  for (size_t at : {size_t(16), size_t(20)}) big[at] = 0, big[at + 1] = 0, big[at + 2] = 0x3E, big[at + 3] = 0x80;
  // The checksum covers the chunk type and its 13 data bytes, 17 bytes from offset 12. It is
  // stored at 29, high byte first, and must be renewed because the size was changed.
  const uint32_t crc = Crc32(big.data() + 12, 17);
  for (int i = 0; i < 4; ++i) big[29 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
  EXPECT_EQ(DecodePictureStream(big.data(), big.size()), nullptr);

  Bytes bmp;
  ASSERT_TRUE(EncodePictureStream(1, 1, tiny.Bgr.data(), StreamFormat::Bmp, 0, bmp));
  // The width of a BMP is at offset 18, little-endian. A 24-bit row of 60000 pixels needs 180000
  // bytes, while the file holds a single pixel.
  WriteI32LE(bmp.data() + 18, 60000);
  EXPECT_EQ(DecodePictureStream(bmp.data(), bmp.size()), nullptr);
}

TEST(ContainersTest, MaskRoundTripAndMagic) {
  std::vector<uint8_t> values(9 * 4);
  // The 20 zeros fill two rows of 9 and two pixels of the third, so a flat stretch crosses row
  // ends. The values after them run from 140 to 245 without repeating.
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<uint8_t>(i < 20 ? 0 : i * 7);
  const Bytes file = EncodeMSK(9, 4, values.data());
  ScopedMask m;
  ASSERT_TRUE(DecodeMSK(&m.m, file.data(), file.size()));
  ASSERT_EQ(m.m.Width(), 9u);
  ASSERT_EQ(m.m.Height(), 4u);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 9; ++x) EXPECT_EQ(*MskPixelAddr(&m.m, x, y), values[y * 9 + x]);
  }
  EXPECT_EQ(0, std::memcmp(m.m.MaskHeader, file.data(), 14));

  Bytes ninth = file;
  // Index 8 is the byte after the first eight, so the magic check must reach further than eight
  // bytes.
  ninth[8] = '1';
  EXPECT_FALSE(DecodeMSK(&m.m, ninth.data(), ninth.size()));
  EXPECT_TRUE(m.m.Empty());
  Bytes huge = file;
  // Width is at 10 and height at 12. Their product, 4294836225, still fits in 32 bits, so the
  // refusal can't rely on an overflow there.
  Patch16(huge, 10, 65535), Patch16(huge, 12, 65535);
  EXPECT_FALSE(DecodeMSK(&m.m, huge.data(), huge.size()));
}

// ---- Loaders on files ----

class LoaderTest : public ::testing::Test {
 protected:
  // Building the string from iterators keeps zero bytes, which would end a C string. The full path
  // is returned for the loaders.
  std::string Write(const std::string& name, const Bytes& data) {
    const std::string path = dir_ / name;
    test::WriteFile(path, std::string(data.begin(), data.end()));
    return path;
  }
  test::TempDir dir_;
  // The session is global and shared by the tests, while the fixture and its dir_ member are
  // constructed anew for each one.
  GdiplusSession& session_ = g_GdiplusSession;
};

TEST_F(LoaderTest, LooseFilesAreNamedArchiveMembersAreNot) {
  const RawPicture pic = MakePicture(5, 3, true);
  const Bytes cg00 = EncodeCG00(pic);
  const Bytes cg01 = EncodeCG01(pic);
  const std::string loose00 = Write("pic00.cg", cg00);
  const std::string loose01 = Write("pic01.cg", cg01);
  // Filler before and after the members makes the given offset and size matter: neither picture
  // starts at 0, and the second doesn't end with the file.
  Bytes archive(5000, 0xAB);
  archive.insert(archive.end(), cg00.begin(), cg00.end());
  archive.insert(archive.end(), cg01.begin(), cg01.end());
  archive.insert(archive.end(), 10, 0xCD);
  const std::string arc = Write("arc.dat", archive);

  ScopedSurface s;
  ASSERT_TRUE(session_.LoadCGFromFile(&s.s, loose00, 0, 0));
  ExpectPicture(s.s, pic);
  // Pictures keep the file name without its folder, whereas LoadMSKFromFile keeps the whole path.
  EXPECT_STREQ(s.s.Name, "pic00.cg");
  ASSERT_TRUE(session_.LoadCGFromFile(&s.s, loose01, 0, 0));
  ExpectPicture(s.s, pic);
  EXPECT_STREQ(s.s.Name, "pic01.cg");
  ASSERT_TRUE(session_.LoadCGFromFile(&s.s, arc, 5000, static_cast<uint32_t>(cg00.size())));
  ExpectPicture(s.s, pic);
  // The Surface still carried "pic01.cg" from the load before, so a null Name shows that the old
  // name was cleared.
  EXPECT_EQ(s.s.Name, nullptr);
  ASSERT_TRUE(session_.LoadCGFromFile(&s.s, arc, static_cast<uint32_t>(5000 + cg00.size()),
                                      static_cast<uint32_t>(cg01.size())));
  ExpectPicture(s.s, pic);
  EXPECT_EQ(s.s.Name, nullptr);

  // A member whose size reaches past the end of the file is refused.
  EXPECT_FALSE(session_.LoadCGFromFile(&s.s, arc, 5000, static_cast<uint32_t>(archive.size())));
  EXPECT_TRUE(s.s.Empty());
}

TEST_F(LoaderTest, DispatchLeavesTheSurfaceAloneOnOtherFiles) {
  std::vector<uint8_t> values(4, 1);
  const std::string mask = Write("m.msk", EncodeMSK(2, 2, values.data()));
  ScopedSurface s;
  ASSERT_TRUE(CreateSurface(&s.s, 2, 2, false));
  uint8_t* before = s.s.Data;
  EXPECT_FALSE(session_.LoadCGFromFile(&s.s, mask, 0, 0));
  EXPECT_FALSE(session_.LoadCGFromFile(&s.s, dir_ / "missing.cg", 0, 0));
  // The same pointer shows that the old pixels were neither freed nor replaced. A caller can
  // therefore go on using the Surface after an unrecognised or absent file.
  EXPECT_EQ(s.s.Data, before);

  fs::File file;
  ASSERT_TRUE(file.Open(Write("a.cg", EncodeCG00(MakePicture(2, 2, false)))));
  EXPECT_FALSE(session_.LoadCG00FromHandle(&s.s, &file, 0, 0));  // size 0: nothing done
  EXPECT_EQ(s.s.Data, before);
  // The handle loaders need a real size, while LoadCGFromFile takes 0, 0 for a whole loose file.
  // The same handle is used again here after the refused call.
  EXPECT_TRUE(session_.LoadCGFromHandle(&s.s, &file, 0, static_cast<uint32_t>(file.Size())));
  EXPECT_NE(s.s.Data, nullptr);
}

TEST_F(LoaderTest, MasksFromFilesAndMembers) {
  std::vector<uint8_t> values(6);
  for (size_t i = 0; i < 6; ++i) values[i] = static_cast<uint8_t>(i * 40);
  const Bytes msk = EncodeMSK(3, 2, values.data());
  const std::string loose = Write("w.msk", msk);
  Bytes archive(100, 0);
  archive.insert(archive.end(), msk.begin(), msk.end());
  const std::string arc = Write("mask.dat", archive);
  ScopedMask m;
  ASSERT_TRUE(session_.LoadMSKFromFile(&m.m, loose, 0, 0));
  EXPECT_STREQ(m.m.Name, loose.c_str());
  // Pixel (2, 1) is value 1 * 3 + 2 = 5, which is 5 * 40 = 200.
  EXPECT_EQ(*MskPixelAddr(&m.m, 2, 1), 200);
  ASSERT_TRUE(session_.LoadMSKFromFile(&m.m, arc, 100, static_cast<uint32_t>(msk.size())));
  EXPECT_EQ(m.m.Name, nullptr);
  EXPECT_EQ(*MskPixelAddr(&m.m, 1, 0), 40);
  // The mask is the last thing in the archive, so one extra byte reaches past the end of the file.
  EXPECT_FALSE(session_.LoadMSKFromFile(&m.m, arc, 100, static_cast<uint32_t>(msk.size() + 1)));
  EXPECT_TRUE(m.m.Empty());
}

TEST_F(LoaderTest, AddOpaqueAlphaOnceOnGdiplusPicturesOnly) {
  const Bytes file = EncodeCG01(MakePicture(5, 2, false));
  ScopedSurface s;
  ASSERT_TRUE(DecodeCG01(&s.s, file.data(), file.size()));
  EXPECT_FALSE(s.s.HasAlpha());
  session_.AddOpaqueAlpha(&s.s);
  ASSERT_TRUE(s.s.HasAlpha());
  EXPECT_EQ(s.s.AlphaSize(), 16u * 2);
  EXPECT_EQ(GetSurfaceAlpha(&s.s, 4, 1), 255);
  *SurfaceAlphaAddr(&s.s, 0, 0) = 3;
  uint8_t* plane = s.s.AlphaPlane;
  // The 3 written at (0, 0) would turn back to 255 if a second call filled the plane again, and a
  // new plane would have another address.
  session_.AddOpaqueAlpha(&s.s);
  EXPECT_EQ(s.s.AlphaPlane, plane);
  EXPECT_EQ(GetSurfaceAlpha(&s.s, 0, 0), 3);

  ScopedSurface plain;
  ASSERT_TRUE(CreateSurface(&plain.s, 2, 2, false));
  session_.AddOpaqueAlpha(&plain.s);
  EXPECT_FALSE(plain.s.HasAlpha());
}

// ---- Animation files ----

struct AniFixture {
  Bytes data;
  std::vector<RawPicture> pictures;
};

// Three frames of different sizes and kinds, stored in the order 1, 2, 0 so
// that entry order and data order differ.
AniFixture MakeAnimation() {
  AniFixture f;
  for (uint32_t i = 0; i < 3; ++i) f.pictures.push_back(MakePicture(2 + i, 2, i == 1));
  const Bytes frames[3] = {EncodeCG00(f.pictures[0]), EncodeCG01(f.pictures[1]),
                           EncodeCG00(f.pictures[2])};
  // Offsets count from the start of the frame data, not of the file. Frame 1 is at 0, frame 2
  // follows it, and frame 0 comes after both.
  const uint32_t offsets[3] = {static_cast<uint32_t>(frames[1].size() + frames[2].size()), 0,
                               static_cast<uint32_t>(frames[1].size())};
  ByteWriter w;
  // The table size is 3 entries of 12 bytes, each an offset, a size and a display time. It leaves
  // out the 12-byte head being written here.
  w.U32(36);
  w.U32(3);
  w.U32(1);
  for (int i = 0; i < 3; ++i) {
    w.U32(offsets[i]);
    w.U32(static_cast<uint32_t>(frames[i].size()));
    w.U32(50u * (i + 1));
  }
  for (int i : {1, 2, 0}) w.Bytes(frames[i].data(), frames[i].size());
  f.data = w.Take();
  return f;
}

TEST_F(LoaderTest, AnimationFramesAtAnArchiveOffset) {
  const AniFixture ani = MakeAnimation();
  Bytes archive(5000, 0x11);
  archive.insert(archive.end(), ani.data.begin(), ani.data.end());
  const std::string path = Write("ani.dat", archive);

  AniIndex index;
  ASSERT_TRUE(session_.ReadAniIndex(path, 5000, index));
  EXPECT_EQ(index.TableSize, 36u);
  EXPECT_EQ(index.FrameCount, 3u);
  EXPECT_EQ(index.LoopStart, 1u);
  // This is a position in the whole archive: 5000 for the animation's start, 12 for the head and
  // 36 for the table, 5048 in all. AniFramePos adds a frame's offset to it, which is 0 for frame
  // 1.
  EXPECT_EQ(index.FrameDataPos, 5000u + 12 + 36);
  EXPECT_EQ(index.Frames[2].DisplayTime, 150u);
  EXPECT_EQ(AniFramePos(index, 1), 5000u + 12 + 36);

  ScopedSurface s;
  for (uint32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(session_.LoadAniFrame(&s.s, path, 5000, i));
    ExpectPicture(s.s, ani.pictures[i]);
    EXPECT_EQ(s.s.Name, nullptr);
  }
  // Valid indexes are 0 to 2. An index equal to the frame count fails and also drops the last
  // loaded frame.
  EXPECT_FALSE(session_.LoadAniFrame(&s.s, path, 5000, 3));
  EXPECT_TRUE(s.s.Empty());
  uint32_t last = 99;
  ASSERT_TRUE(session_.LoadAniLastFrame(&s.s, path, 5000, &last));
  EXPECT_EQ(last, 2u);
  ExpectPicture(s.s, ani.pictures[2]);
}

TEST_F(LoaderTest, AnimationEdgeFiles) {
  const RawPicture one = MakePicture(3, 3, false);
  const std::string single = Write("one.ani", EncodeAnimation({{EncodeCG00(one), 10}}, 0));
  ScopedSurface s;
  uint32_t last = 99;
  ASSERT_TRUE(session_.LoadAniLastFrame(&s.s, single, 0, &last));
  EXPECT_EQ(last, 0u);
  ExpectPicture(s.s, one);

  const std::string none = Write("none.ani", EncodeAnimation({}, 0));
  last = 99;
  EXPECT_FALSE(session_.LoadAniLastFrame(&s.s, none, 0, &last));
  // The index is set to 0 even though the call fails, so the 99 placed there before must be gone.
  EXPECT_EQ(last, 0u);
  EXPECT_TRUE(s.s.Empty());

  AniIndex index;
  index.LoopStart = 77;
  EXPECT_FALSE(session_.ReadAniIndex(dir_ / "missing.ani", 0, index));
  EXPECT_EQ(index.LoopStart, 77u);  // nothing written
}

TEST(AnimationIndexTest, DamagedIndexesAreRefused) {
  const Bytes good = EncodeAnimation({{EncodeCG00(MakePicture(2, 2, false)), 10},
                                      {EncodeCG00(MakePicture(2, 2, false)), 20}},
                                     0);
  AniIndex index;
  ASSERT_TRUE(ParseAniIndex(good.data(), good.size(), 0, index));
  // The table size must be 12 times the frame count, which is 24 for these two frames. The last
  // case keeps that rule with 12000 bytes for 1000 frames, so the length of the data has to refuse
  // it.
  const struct {
    const char* what;
    uint32_t tableSize, frameCount;
  } cases[] = {
      {"table larger than the frames", 36, 2},
      {"table smaller than the frames", 12, 2},
      {"frame count of 4 G", 24, 0xFFFFFFFFu},
      {"table past the data", 12 * 1000, 1000},
  };
  for (const auto& c : cases) {
    Bytes bad = good;
    Patch32(bad, 0, c.tableSize);
    Patch32(bad, 4, c.frameCount);
    EXPECT_FALSE(ParseAniIndex(bad.data(), bad.size(), 0, index)) << c.what;
  }
  // Head and table take 12 + 24 = 36 bytes, so each of these cuts loses part of the index itself.
  for (size_t n = 0; n < 12 + 24; ++n) {
    const Bytes cut = Cut(good, n);
    EXPECT_FALSE(ParseAniIndex(cut.data(), cut.size(), 0, index)) << n;
  }
}

TEST_F(LoaderTest, AnimationFrameReachingPastTheFileIsRefused) {
  Bytes data = EncodeAnimation({{EncodeCG00(MakePicture(2, 2, false)), 10}}, 0);
  // Offset 12 is the first field of the first table entry. The table size and frame count stay
  // right, so the frame's position is the only damage.
  Patch32(data, 12, 0xFFFFFF00u);  // frame offset far past the end
  const std::string path = Write("bad.ani", data);
  ScopedSurface s;
  EXPECT_FALSE(session_.LoadAniFrame(&s.s, path, 0, 0));
  EXPECT_TRUE(s.s.Empty());
}

// ---- The packer program ----

TEST(PackerToolTest, PacksEveryKindFromAPng) {
  test::TempDir dir;
  const RawPicture pic = MakePicture(7, 5, true);
  Bytes png;
  ASSERT_TRUE(EncodePngFile(pic, png));
  test::WriteFile(dir / "in.png", std::string(png.begin(), png.end()));
  RawPicture grey = MakePicture(7, 5, false);
  // Blue is copied into green and red for all 7 * 5 = 35 pixels, which makes the image grey for
  // the mask packer.
  for (size_t i = 0; i < 35; ++i) grey.Bgr[3 * i + 1] = grey.Bgr[3 * i + 2] = grey.Bgr[3 * i];
  ASSERT_TRUE(EncodePngFile(grey, png));
  test::WriteFile(dir / "grey.png", std::string(png.begin(), png.end()));

  const std::string tool = std::string(ZAVO_TOOLS_DIR) + "/zavo-cgpack";
  // The shell splits args at spaces, so the paths must not contain any. A program ended by a
  // signal gives -1, which no exit status can equal.
  auto run = [&](const std::string& args) {
    const int rc = std::system((tool + " " + args + " 2>/dev/null").c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  };
  // The / operator binds tighter than +, so each dir / name is joined before the command line is
  // put together.
  ASSERT_EQ(run("cg00 " + dir / "in.png" + " " + dir / "a.cg"), 0);
  ASSERT_EQ(run("cg01 " + dir / "in.png" + " " + dir / "b.cg"), 0);
  ASSERT_EQ(run("cg01 --no-alpha --jpeg=90 " + dir / "in.png" + " " + dir / "c.cg"), 0);
  ASSERT_EQ(run("msk " + dir / "grey.png" + " " + dir / "m.msk"), 0);
  ASSERT_EQ(run("ani " + dir / "x.ani" + " --loop 1 " + dir / "in.png:40 " + dir / "in.png:60"), 0);
  ASSERT_EQ(run("unpack " + dir / "a.cg" + " " + dir / "back.png"), 0);
  EXPECT_NE(run("cg00 " + dir / "missing.png" + " " + dir / "d.cg"), 0);
  // The single frame has index 0, so a loop start of 2 lies outside the animation.
  EXPECT_NE(run("ani " + dir / "y.ani" + " --loop 2 " + dir / "in.png"), 0);
  EXPECT_FALSE(fs::Exists(dir / "d.cg"));

  ScopedSurface s;
  GdiplusSession& session = g_GdiplusSession;
  ASSERT_TRUE(session.LoadCGFromFile(&s.s, dir / "a.cg", 0, 0));
  ExpectPicture(s.s, pic);
  ASSERT_TRUE(session.LoadCGFromFile(&s.s, dir / "b.cg", 0, 0));
  ExpectPicture(s.s, pic);
  ASSERT_TRUE(session.LoadCGFromFile(&s.s, dir / "c.cg", 0, 0));
  // This file was packed as JPEG without alpha, so its pixels aren't compared exactly; the size
  // and the absent alpha are.
  EXPECT_FALSE(s.s.HasAlpha());
  EXPECT_EQ(s.s.Width(), 7u);
  ScopedMask m;
  ASSERT_TRUE(session.LoadMSKFromFile(&m.m, dir / "m.msk", 0, 0));
  // Pixel (6, 4) is number 4 * 7 + 6 = 34, the last of the mask. Its blue value is 6 * 7 + 4 = 46.
  EXPECT_EQ(*MskPixelAddr(&m.m, 6, 4), grey.Bgr[3 * 34]);
  AniIndex index;
  ASSERT_TRUE(session.ReadAniIndex(dir / "x.ani", 0, index));
  EXPECT_EQ(index.FrameCount, 2u);
  EXPECT_EQ(index.LoopStart, 1u);
  EXPECT_EQ(index.Frames[1].DisplayTime, 60u);
  ASSERT_TRUE(session.LoadAniFrame(&s.s, dir / "x.ani", 0, 1));
  ExpectPicture(s.s, pic);

  std::vector<uint8_t> back;
  ASSERT_TRUE(fs::ReadWholeFile(dir / "back.png", back));
  RawPicture decoded;
  std::string error;
  ASSERT_TRUE(DecodeImageFile(back.data(), back.size(), decoded, error));
  // PNG and the run-length form are both lossless, so packing and unpacking must return the same
  // bytes, alpha included.
  EXPECT_EQ(decoded.Bgr, pic.Bgr);
  EXPECT_EQ(decoded.Alpha, pic.Alpha);
}

}  // namespace
}  // namespace zavo
