// Text canvases over a fixed-width fake font: placement and the line rules,
// result codes, the per-glyph reveal, whole-line texts, the text fade, number
// pictures and frame stretching.
#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "display/text_canvas.h"
#include "platform/cp932.h"
#include "platform/glyph_face.h"
#include "shell/system_data.h"

// fontconfig keeps its configuration and language tables for the life of
// the process once initialised (freed only by an FcFini no engine calls).
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace zavo {
namespace {

std::string S(const char* utf8) { return cp932::FromUtf8(utf8); }

struct Canvas {
  platform::FixedGlyphFace face;
  FontStyle style;
  TextCanvas canvas;
  Surface target{};
  Canvas(int w, int h, int glyphW, int glyphH, int pitch) : face(glyphW, glyphH) {
    style.Height = glyphH;
    style.Font = &face;
    canvas.Create(w, h, pitch, true);
    CreateSurface(&target, uint16_t(w), uint16_t(h), true);
  }
  ~Canvas() { ReleaseSurface(&target); }
  int Put(const std::string& token, Rect* out = nullptr, bool rules = true, bool outside = false) {
    const uint8_t white[3] = {255, 255, 255};
    return canvas.PutChar(&target, style, white, outside, token.c_str(), out, rules);
  }
};

struct Pos {
  int x, y;
  bool operator==(const Pos&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Pos& p) { return os << "(" << p.x << "," << p.y << ")"; }

TEST(TextCanvasTest, PlacementAndLineRules) {
  // Glyphs 20 x 20 ("。" is 20 wide, so the hanging margin is 40 pixels).
  // Each row feeds tokens from a start x on a 480-wide canvas with limits 0
  // and 400 and pitch 20; expected is the cursor after each token.
  struct Case {
    const char* what;
    int startX;
    std::vector<const char*> tokens;
    std::vector<Pos> after;
    bool rules = true;
  };
  const std::vector<Case> cases = {
      {"advance cx - 1", 0, {"あ", "い"}, {{19, 0}, {38, 0}}},
      {"wrap then cx", 370, {"あ", "い"}, {{20, 20}, {39, 20}}},  // 389 > 360: wraps; after a wrap, cx
      {"hang 。 」 then wrap", 370, {"。", "」", "。"}, {{389, 0}, {408, 0}, {20, 20}}},
      {"two ! hang, third wraps", 370, {"!", "!", "!"}, {{379, 0}, {388, 0}, {10, 20}}},
      {"≫ always hangs", 370, {"≫", "≫", "≫", "≫"}, {{389, 0}, {408, 0}, {427, 0}, {446, 0}}},
      {"ordinary glyph resets count", 370, {"。", "あ"}, {{389, 0}, {20, 20}}},
      {"rules off: right limit only", 370, {"あ", "い", "う"}, {{389, 0}, {20, 20}, {39, 20}}, false},
      {"\\R breaks the line", 50, {"あ", "\\R", "い"}, {{69, 0}, {0, 20}, {19, 20}}},
      {"\\\\ is a half-width backslash", 0, {"\\\\", "あ"}, {{9, 0}, {28, 0}}},
      {"\\u3042 is one full-width glyph", 0, {"\\u3042", "a"}, {{19, 0}, {28, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Canvas k(480, 200, 20, 20, 20);
    k.canvas.SetLimitLR(0, 400);
    k.canvas.SetPosX(c.startX);
    for (size_t i = 0; i < c.tokens.size(); ++i) {
      EXPECT_EQ(k.Put(S(c.tokens[i]), nullptr, c.rules), 0) << i;
      Pos p{};
      k.canvas.GetPos(p.x, p.y);
      EXPECT_EQ(p, c.after[i]) << "token " << i;
    }
  }
}

TEST(TextCanvasTest, OpeningBracketIndentsTheParagraph) {
  Canvas k(480, 200, 24, 24, 24);
  k.canvas.SetLimitLR(0, 200);
  ASSERT_EQ(k.Put(S("「")), 0);
  EXPECT_EQ(k.canvas.IndentWidth(), 24);
  for (int i = 0; i < 6; ++i) k.Put(S("あ"));  // the sixth passes 200 - 2 x 24 and wraps
  int x = 0, y = 0;
  k.canvas.GetPos(x, y);
  EXPECT_EQ(y, 24);
  EXPECT_EQ(x, 24 + 24);  // indent, then the first glyph after a wrap
  k.Put(S("\\R"));
  k.canvas.GetPos(x, y);
  EXPECT_EQ((Pos{x, y}), (Pos{24, 48}));
  // The same bracket inside a paragraph changes nothing.
  Canvas m(480, 200, 24, 24, 24);
  m.Put(S("あ"));
  m.Put(S("「"));
  EXPECT_EQ(m.canvas.IndentWidth(), 0);
}

TEST(TextCanvasTest, ResultCodes) {
  {  // pitch 20 under a 24-high glyph: drawn 4 pixels above the line top
    Canvas k(100, 100, 24, 24, 20);
    k.canvas.SetPosY(30);
    EXPECT_EQ(k.Put(S("あ")), 1);
    EXPECT_GT(GetSurfaceAlpha(&k.target, 5, 27), 0);  // row 26 + 1 (border)
    EXPECT_EQ(GetSurfaceAlpha(&k.target, 5, 25), 0);
  }
  {  // no alpha plane: 2, the cursor stays
    Canvas k(100, 100, 20, 20, 20);
    CreateSurface(&k.target, 100, 100, false);
    EXPECT_EQ(k.Put(S("あ")), 2);
    int x = -1, y = -1;
    k.canvas.GetPos(x, y);
    EXPECT_EQ((Pos{x, y}), (Pos{0, 0}));
  }
  {  // past the bottom: 3, nothing drawn, the cursor moves
    Canvas k(100, 30, 20, 20, 20);
    k.canvas.SetPosY(20);
    EXPECT_EQ(k.Put(S("あ")), 3);
    int x = 0, y = 0;
    k.canvas.GetPos(x, y);
    EXPECT_EQ(x, 19);
    for (int yy = 0; yy < 30; ++yy) EXPECT_EQ(GetSurfaceAlpha(&k.target, 5, uint32_t(yy)), 0);
    EXPECT_EQ(k.Put(S("あ"), nullptr, true, true), 0);  // drawing outside is allowed
  }
}

TEST(TextCanvasTest, UnicodeEscapeNeverReadsPastTheText) {
  char32_t c = 0;
  EXPECT_EQ(ParseHexEscape("3042", c), 4);
  EXPECT_EQ(c, U'\u3042');
  EXPECT_EQ(ParseHexEscape("30", c), 2);  // ends at the NUL
  EXPECT_EQ(ParseHexEscape("30421", c), 4);  // a fifth digit is not read
  EXPECT_EQ(c, U'\u3042');
}

TEST(TextCanvasTest, ShadowAlphaIsClamped) {
  Canvas k(100, 100, 20, 20, 20);
  k.style.ShadowX = 30;
  k.style.ShadowY = 0;
  k.style.ShadowStrength = 250;  // 250 % of 255 must not wrap around
  k.Put(S("あ"));
  EXPECT_EQ(GetSurfaceAlpha(&k.target, 35, 5), 255);
  k.style.ShadowStrength = 50;
  Canvas m(100, 100, 20, 20, 20);
  m.style.ShadowX = 30;
  m.style.ShadowStrength = 50;
  m.Put(S("あ"));
  EXPECT_EQ(GetSurfaceAlpha(&m.target, 35, 5), 127);
  m.canvas.SetShadow(0);
  m.canvas.Clear(&m.target);
  m.Put(S("あ"));
  EXPECT_EQ(GetSurfaceAlpha(&m.target, 35, 5), 0);
}

TEST(TextCanvasTest, RevealStagesAGlyph) {
  // A 16-wide glyph: s = 8. Stage 1 from 128, stage 2 from 255, stage 3 full.
  Canvas k(100, 40, 16, 16, 16);
  EXPECT_FALSE(k.canvas.RevealStep(&k.target));  // switch off
  k.canvas.SetAuxImage(1);
  k.Put(S("あ"));
  EXPECT_TRUE(k.canvas.RevealPending());
  auto alphaAt = [&](int x) { return int(GetSurfaceAlpha(&k.target, uint32_t(x), 8)); };
  const int mask = 255;
  EXPECT_EQ(alphaAt(1), (120 * mask) >> 8);  // column 1: 128 - 8
  EXPECT_EQ(alphaAt(14), ((128 - 14 * 8) * mask) >> 8);
  EXPECT_TRUE(k.canvas.RevealStep(&k.target));
  EXPECT_EQ(alphaAt(1), (247 * mask) >> 8);
  EXPECT_EQ(alphaAt(14), ((255 - 14 * 8) * mask) >> 8);
  EXPECT_FALSE(k.canvas.RevealStep(&k.target));  // only the oldest was left
  EXPECT_EQ(alphaAt(1), mask);
  EXPECT_FALSE(k.canvas.RevealPending());
}

TEST(TextCanvasTest, ThreeGlyphsRevealInStages) {
  Canvas k(100, 40, 16, 16, 16);
  k.canvas.SetAuxImage(1);
  for (int i = 0; i < 3; ++i) k.Put(S("あ"));
  // Glyphs start at 0, 15 and 30; sample each one's second column.
  EXPECT_EQ(GetSurfaceAlpha(&k.target, 1, 8), 255);                 // full
  EXPECT_EQ(GetSurfaceAlpha(&k.target, 16, 8), (247 * 255) >> 8);   // second stage
  EXPECT_EQ(GetSurfaceAlpha(&k.target, 31, 8), (120 * 255) >> 8);   // first stage
}

TEST(TextCanvasTest, ImageTextLines) {
  Canvas k(60, 20, 20, 20, 20);
  const uint8_t white[3] = {255, 255, 255};
  int32_t w = -1, h = -1;
  EXPECT_EQ(k.canvas.DrawImageText(&k.target, k.style, white, S("A\\u3042B").c_str(), &w, &h), 0);
  EXPECT_EQ(w, 10 + 20 + 10);  // three characters, the middle one full width
  EXPECT_EQ(h, 20);
  EXPECT_EQ(k.canvas.DrawImageText(&k.target, k.style, white, S("あいう").c_str(), &w, &h), 0);  // exactly 60
  EXPECT_EQ(k.canvas.DrawImageText(&k.target, k.style, white, S("あいうa").c_str(), &w, &h), 3);
  EXPECT_EQ(w, 0);
  // A line of 1,500 characters is cut, never overrunning anything.
  Canvas big(30000, 20, 20, 20, 20);
  std::string longText(1500, 'a');
  EXPECT_EQ(big.canvas.DrawImageText(&big.target, big.style, white, longText.c_str(), &w, &h), 0);
  EXPECT_EQ(w, 999 * 10);
}

TEST(TextCanvasTest, TextFadeWithAFakeClock) {
  Surface img{};
  CreateSurface(&img, 2, 1, true);
  FillSurfaceAlpha(&img, 200);
  TextFadeState st;
  EXPECT_TRUE(TextFadeStep(st, 10, &img));  // level 17: factor 255 - 17 = 238
  EXPECT_EQ(GetSurfaceAlpha(&img, 0, 0), (200 * 238) >> 8);
  const uint8_t once = GetSurfaceAlpha(&img, 0, 0);
  EXPECT_TRUE(TextFadeStep(st, 10, &img));  // same millisecond: unchanged
  EXPECT_EQ(GetSurfaceAlpha(&img, 0, 0), once);
  EXPECT_FALSE(TextFadeStep(st, 150, &img));  // the end: untouched
  EXPECT_EQ(GetSurfaceAlpha(&img, 0, 0), once);
  EXPECT_EQ(st.Level, 17);  // carried over to the next fade
  ReleaseSurface(&img);
  // Every cell of a wider picture, whatever its place in the row and its value.
  CreateSurface(&img, 19, 14, true);
  for (uint32_t y = 0; y < 14; ++y) {
    for (uint32_t x = 0; x < 19; ++x) *SurfaceAlphaAddr(&img, x, y) = uint8_t(y * 19 + x);
  }
  EXPECT_TRUE(TextFadeStep(st, 40, &img));  // level 68: factor (17 - 68 - 1) mod 256 = 204
  for (uint32_t y = 0; y < 14; ++y) {
    for (uint32_t x = 0; x < 19; ++x) {
      ASSERT_EQ(GetSurfaceAlpha(&img, x, y), (y * 19 + x) % 256 * 204 >> 8) << "at " << x << ", " << y;
    }
  }
  ReleaseSurface(&img);
}

// A strip whose cell i is filled with colour value i * 10 + 1 (blue byte).
Surface Strip(int cells, int cw, int h) {
  Surface s{};
  CreateSurface(&s, uint16_t(cells * cw), uint16_t(h), true);
  for (int x = 0; x < cells * cw; ++x) {
    for (int y = 0; y < h; ++y) {
      SurfacePixelAddr(&s, uint32_t(x), uint32_t(y))[0] = uint8_t((x / cw) * 10 + 1);
      *SurfaceAlphaAddr(&s, uint32_t(x), uint32_t(y)) = 255;
    }
  }
  return s;
}

std::string Cells(const Surface& d, int cw) {
  std::string out;
  for (uint32_t x = 0; x < d.Width(); x += uint32_t(cw)) {
    if (GetSurfaceAlpha(&d, x, 0) == 0) {
      out += '_';
      continue;
    }
    const int cell = SurfacePixelAddr(&d, x, 0)[0] / 10;
    out += cell == 10 ? '-' : cell == 11 ? '+' : char('0' + cell);
  }
  return out;
}

TEST(NumberPictureTest, Layouts) {
  struct Case {
    int layout, value, digits;
    bool pad;
    const char* cells;  // "" = refused
  };
  const Case cases[] = {
      {0, 42, 5, false, "___42"},
      {0, 42, 5, true, "00042"},
      {1, -42, 5, false, "___-42"},
      {1, -42, 5, true, "-00042"},
      {2, 7, 3, false, "__+7"},
      {2, 0, 3, false, "___0"},
      {0, 100000, 5, false, ""},
      {1, -100000, 5, false, ""},      // a negative magnitude that does not fit is refused too
      {1, INT32_MIN, 9, false, ""},    // has no 32-bit magnitude
      {1, -999999999, 9, false, "-999999999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const int cells = c.layout == 0 ? 10 : c.layout == 1 ? 11 : 12;
    Surface strip = Strip(cells, 4, 2);
    Surface dst{};
    const bool ok = DrawNumber(&dst, strip, uint8_t(c.layout), c.pad, uint8_t(c.digits), c.value);
    EXPECT_EQ(ok, c.cells[0] != '\0');
    if (ok) EXPECT_EQ(Cells(dst, 4), c.cells);
    else EXPECT_TRUE(dst.Empty());
    ReleaseSurface(&dst);
    ReleaseSurface(&strip);
  }
  Surface wide = Strip(12, 20, 1);  // 240 wide in layout 2: cells of 20
  Surface dst{};
  ASSERT_TRUE(DrawNumber(&dst, wide, 2, false, 1, 5));
  EXPECT_EQ(dst.Width(), 40u);
  ReleaseSurface(&dst);
  ReleaseSurface(&wide);
}

TEST(StretchWndFrameTest, Columns) {
  // Source 40 wide: column c holds blue value c + 1, opaque.
  Surface src{};
  CreateSurface(&src, 40, 3, true);
  for (uint32_t x = 0; x < 40; ++x) {
    for (uint32_t y = 0; y < 3; ++y) {
      SurfacePixelAddr(&src, x, y)[0] = uint8_t(x + 1);
      *SurfaceAlphaAddr(&src, x, y) = 255;
    }
  }
  auto column = [](const Surface& d, uint32_t x, uint32_t y) {
    return GetSurfaceAlpha(&d, x, y) == 0 ? -1 : int(SurfacePixelAddr(&d, x, y)[0]) - 1;
  };
  struct Case {
    int dstW, n;
    bool centre;
    int result;
    std::vector<std::pair<int, int>> samples;  // destination column -> source column (-1 transparent)
  };
  const Case cases[] = {
      {60, 10, false, 70, {{0, 0}, {20, 20}, {21, 20}, {30, 20}, {31, 21}, {49, 39}, {50, -1}, {59, -1}}},
      {40, 0, false, 40, {{0, 0}, {39, 39}}},
      {40, -10, false, 30, {{10, 10}, {11, 21}, {29, 39}, {30, -1}}},
      {40, -10, true, 30, {{15, 15}, {16, 26}, {29, 39}, {30, -1}}},
      {49, 10, false, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    Surface dst{};
    CreateSurface(&dst, uint16_t(c.dstW), 5, true);  // two rows more than the source
    int32_t result = -1;
    EXPECT_EQ(StretchWndFrame(&dst, src, 20, c.n, c.centre, result), c.result != 0);
    EXPECT_EQ(result, c.result);
    for (auto [d, s] : c.samples) EXPECT_EQ(column(dst, uint32_t(d), 1), s) << "column " << d;
    EXPECT_EQ(GetSurfaceAlpha(&dst, 0, 4), 0);  // rows below the source stay transparent
    ReleaseSurface(&dst);
  }
  ReleaseSurface(&src);
}

}  // namespace
}  // namespace zavo

namespace zavo {
namespace {

// The installed Japanese fonts through fontconfig: a Windows face name falls
// back to a Japanese font; sizes follow the height rule.
TEST(GameFaceTest, FallbackFaceAndHeightRule) {
  auto face = platform::OpenGameFace(24, 0, 400, cp932::FromUtf8("ＭＳ ゴシック"));
  if (face == nullptr) GTEST_SKIP() << "no font installed";
  const platform::GlyphBox& a = face->Glyph(U'\u3042');
  EXPECT_EQ(a.Extent.Cy, 24);  // a positive height is the cell height
  EXPECT_GE(a.Extent.Cx, 20);
  int lit = 0;
  for (uint8_t c : a.Coverage) lit += c > 128;
  EXPECT_GT(lit, 20);
  auto em = platform::OpenGameFace(-24, 0, 700, cp932::FromUtf8("ＭＳ ゴシック"));
  ASSERT_NE(em, nullptr);
  EXPECT_GE(em->Glyph(U'\u3042').Extent.Cy, 24);  // a negative one is the em size
  EXPECT_EQ(em->Extent(U'\u3042').Cx, em->Extent(U'\u3044').Cx);
  const std::vector<std::string> list = platform::ListFixedPitchJapaneseFaces();
  for (const std::string& n : list) EXPECT_LT(n.size(), 32u);
}

// The mappings of font files in this process, by path.
std::map<std::string, int> FontMappings() {
  std::map<std::string, int> count;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    const size_t slash = line.find('/');
    if (slash == std::string::npos) continue;
    const std::string path = line.substr(slash);
    for (const char* ext : {".ttc", ".ttf", ".otf", ".otc"}) {
      if (path.size() > 4 && path.compare(path.size() - 4, 4, ext) == 0) ++count[path];
    }
  }
  return count;
}

// Faces of one font file, at any size, read it through one mapping (each
// mapping holds its own copy of the pages read), which goes with the last.
TEST(GameFaceTest, FacesOfOneFileShareItsMapping) {
  const std::map<std::string, int> before = FontMappings();
  auto a = platform::OpenGameFace(24, 0, 400, cp932::FromUtf8("ＭＳ ゴシック"));
  if (a == nullptr) GTEST_SKIP() << "no font installed";
  auto b = platform::OpenGameFace(-16, 0, 400, cp932::FromUtf8("ＭＳ ゴシック"));
  auto c = platform::OpenGameFace(32, 12, 400, cp932::FromUtf8("ＭＳ ゴシック"));
  ASSERT_NE(b, nullptr);
  ASSERT_NE(c, nullptr);
  for (auto* f : {&a, &b, &c}) EXPECT_TRUE((*f)->Glyph(U'\u3042').HasCoverage());
  const std::map<std::string, int> open = FontMappings();
  EXPECT_FALSE(open.empty());
  for (const auto& [path, n] : open) EXPECT_EQ(n, 1) << path << " mapped " << n << " times";
  a.reset();
  b.reset();
  c.reset();
  EXPECT_EQ(FontMappings(), before);
}

}  // namespace
}  // namespace zavo
