// Text canvases: placement with the line rules, glyph blending with the
// drop shadow, the per-glyph reveal, whole-line texts and the text fade.
#include "display/text_canvas.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <unordered_map>

#include "platform/cp932.h"
#include "platform/glyph_face.h"
#include "shell/system_data.h"

namespace zavo {

platform::GlyphFace* FaceOf(const FontStyle& style) { return static_cast<platform::GlyphFace*>(style.Font); }

namespace {

// Cursor positions saturate: fonts and pitches of any size, and limits set
// anywhere, only ever put a glyph off the canvas.
int32_t Sat(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

}  // namespace

// ---------------------------------------------------------------------------
// Character classes

namespace {

// Packs a token into one comparable number: a pair becomes lead << 8 | trail, so the bytes 81 75
// give 0x8175, while a single byte stays at or below 0xFF. LineStartProhibitedWidth relies on that
// split. An empty token gives 0, and a lead byte without a trail byte gives the lead byte alone.
uint16_t TokenCode(const char* t) {
  const auto* b = reinterpret_cast<const uint8_t*>(t);
  if (b[0] == 0) return 0;
  if (cp932::IsLeadByte(b[0]) && b[1] != 0) return uint16_t(b[0] << 8 | b[1]);
  return b[0];
}

bool InList(uint16_t code, std::initializer_list<uint16_t> list) {
  return std::find(list.begin(), list.end(), code) != list.end();
}

}  // namespace

// The codes 0x8168 and 0x8166 stand in this list and in the one of IsClosingBracket, so a token
// can pass both tests.
bool IsOpeningBracket(const char* token) {
  return InList(TokenCode(token), {0x8175, 0x8177, 0x8169, 0x8179, 0x816F, 0x816D, 0x8171, 0x8173, 0x8168,
                                   0x8166, 0x8183, 0x81E1, 0xA2, 0x28, 0x5B, 0x3C, 0x7B, 0x22, 0x27});
}

// Only double-byte codes are listed. A single-byte ")" still counts in LineStartProhibitedWidth,
// but it does not get the extra hanging room that Place grants to closing brackets.
bool IsClosingBracket(const char* token) {
  return InList(TokenCode(token),
                {0x8176, 0x8178, 0x816A, 0x817A, 0x8170, 0x816E, 0x8172, 0x8174, 0x8168, 0x8166});
}

// Place adds the result to lineEndCount_, so it serves as a width in half-width units and not only
// as a yes or no.
int LineStartProhibitedWidth(const char* token) {
  const uint16_t c = TokenCode(token);
  if (c > 0xFF) {
    if (IsClosingBracket(token)) return 2;
    if (InList(c, {0x8142, 0x8141, 0x8149, 0x8148, 0x8146, 0x8147, 0x8781, 0x8160, 0x815B, 0x8163, 0x8164,
                   0x8145, 0x8144, 0x8143, 0x81F4, 0x8184, 0x81E2, 0x829F, 0x82A1, 0x82A3, 0x82A5, 0x82A7,
                   0x82C1, 0x82E1, 0x82E3, 0x82E5, 0x82EC, 0x8340, 0x8342, 0x8344, 0x8346, 0x8362, 0x8348,
                   0x8383, 0x8385, 0x8387, 0x838E, 0x8395, 0x8396})) {
      return 2;
    }
    return 0;
  }
  if (InList(c, {0xDE, 0xDF, 0xA1, 0xA4, 0x21, 0x3F, 0x3A, 0x3B, 0xA3, 0x29, 0x5D, 0x3E, 0x7D, 0x27, 0xB0,
                 0xA5, 0x2E, 0x2C, 0xAF, 0x22}) ||
      (c >= 0xA7 && c <= 0xAE)) {
    return 1;
  }
  return 0;
}

// ASCII maps to itself, and the half-width katakana bytes A1 to DF run in the same order as U+FF61
// to U+FF9F: 0xB1 gives 0xFF61 + 0x10 = U+FF71. Only double-byte characters go through the
// converter.
char32_t TokenToChar(const char* token) {
  const auto* b = reinterpret_cast<const uint8_t*>(token);
  if (b[0] < 0x80) return b[0];
  if (b[0] >= 0xA1 && b[0] <= 0xDF) return char32_t(0xFF61 + (b[0] - 0xA1));
  if (!cp932::IsLeadByte(b[0]) || b[1] == 0) return 0xFFFD;
  // A page converts the same few hundred characters again and again.
  thread_local std::unordered_map<uint16_t, char32_t> cache;
  const uint16_t code = uint16_t(b[0] << 8 | b[1]);
  if (auto it = cache.find(code); it != cache.end()) return it->second;
  const std::u16string u = cp932::ToUtf16(std::string_view(token, 2));
  // A conversion that does not yield exactly one UTF-16 unit becomes U+FFFD. That result is cached
  // as well, so a failing code is not converted again on this thread.
  const char32_t c = u.size() == 1 ? char32_t(u[0]) : char32_t(0xFFFD);
  cache.emplace(code, c);
  return c;
}

// "3042" gives 0x3042 and returns 4; "4G" leaves 4 in out and returns 1. The count is the only
// sign that an escape was incomplete.
int ParseHexEscape(const char* digits, char32_t& out) {
  out = 0;
  int n = 0;
  for (; n < 4 && digits[n] != '\0'; ++n) {
    const char d = digits[n];
    int v;
    if (d >= '0' && d <= '9') v = d - '0';
    else if (d >= 'a' && d <= 'f') v = d - 'a' + 10;
    else if (d >= 'A' && d <= 'F') v = d - 'A' + 10;
    else break;
    out = out * 16 + char32_t(v);
  }
  return n;
}

size_t NextTextToken(const char* text, size_t i, char (&token)[8]) {
  const auto* b = reinterpret_cast<const uint8_t*>(text);
  // One byte is the fallback, also for a backslash with no known escape behind it. At the end of
  // the text the result is still 1, with an empty token, so a caller has to test for the NUL
  // before advancing.
  size_t n = 1;
  // This test precedes the backslash test because a Shift-JIS trail byte can be 0x5C, the
  // backslash code. Taking both bytes at once keeps such a character from being split and its
  // second half read as an escape.
  if (cp932::IsLeadByte(b[i]) && b[i + 1] != 0) {
    n = 2;
  } else if (b[i] == '\\') {
    const char e = text[i + 1];
    if (e == 'R' || e == 'r' || e == '\\') {
      n = 2;
    } else if (e == 'U' || e == 'u') {
      // Only four hexadecimal digits make the escape; the test stops at
      // the first byte that is not one, so it never passes the NUL.
      size_t digits = 0;
      while (digits < 4 && std::isxdigit(static_cast<unsigned char>(text[i + 2 + digits]))) ++digits;
      if (digits == 4) n = 6;
    }
  }
  std::memcpy(token, text + i, n);
  token[n] = '\0';
  return n;
}

// ---------------------------------------------------------------------------
// Canvas

TextCanvas::TextCanvas() = default;

TextCanvas::~TextCanvas() { ReleaseSurfaces(); }

// The mask switch survives ReleaseSurfaces, so a canvas created again gets a new mask when the
// switch is 1. Without setPitch the earlier line pitch stays in force. Clear then resets the
// cursor and limits and empties the mask; it has no target here, so the caller's picture is left
// alone.
void TextCanvas::Create(int32_t width, int32_t height, int32_t linePitch, bool setPitch) {
  ReleaseSurfaces();
  area_ = {0, 0, std::max(width, 0), std::max(height, 0)};
  created_ = true;
  if (maskOn_ == 1) CreateMskImage(&mask_, uint16_t(area_.right), uint16_t(area_.bottom));
  if (setPitch) pitch_ = linePitch;
  Clear(nullptr);
}

// The limits return to the full canvas width, so SetLimitLR has to come after Clear or Create to
// have an effect. Pitch, shadow switch, mask switch and the reveal queue keep their values.
bool TextCanvas::Clear(Surface* target) {
  glyph_.left = 0;
  glyph_.top = 0;
  leftLimit_ = 0;
  rightLimit_ = area_.right;
  paragraphCount_ = 0;
  indentWidth_ = 0;
  indentHeight_ = 0;
  lineEndCount_ = 0;
  const bool targetFilled = target != nullptr && FillSurfaceAlpha(target, 0);
  if (target != nullptr) NoteChange({0, 0, int32_t(target->Width()), int32_t(target->Height())});
  if (!mask_.Empty()) return FillMskImage(&mask_, 0);
  return targetFilled;
}

// The paragraph goes on: the count and the hanging indent stay, so an opening bracket on the new
// line sets no new indent until ResetIndent. With left limit 10, indent 24, top 60 and pitch 30,
// the cursor goes to (34, 90).
void TextCanvas::NewLine() {
  glyph_.left = Sat(int64_t(leftLimit_) + indentWidth_);
  glyph_.top = Sat(int64_t(glyph_.top) + pitch_);
}

// With the count at 0 the next glyph is again the first of a paragraph and may set an indent. The
// cursor does not move.
void TextCanvas::ResetIndent() {
  paragraphCount_ = 0;
  indentWidth_ = 0;
  indentHeight_ = 0;
  lineEndCount_ = 0;
}

// Before Create the call is ignored and the switch is not even stored, so it has to follow Create.
// A mask made here starts at zero, which means no coverage yet.
void TextCanvas::SetAuxImage(uint8_t on) {
  if (on == maskOn_ || !created_) return;
  maskOn_ = on;
  if (on == 0) {
    ReleaseMskImage(&mask_);
  } else if (CreateMskImage(&mask_, uint16_t(area_.right), uint16_t(area_.bottom))) {
    FillMskImage(&mask_, 0);
  }
}

void TextCanvas::ReleaseSurfaces() {
  ReleaseMskImage(&mask_);
  created_ = false;
}

namespace {

// The sizes and strides of a target picture and of its alpha cells (the
// fade mask when the canvas has one); drawing is clipped to both.
struct PixelTarget {
  Surface* s;
  const MskImage* mask;
  int32_t w, h, mw, mh;
  uint32_t stride, alphaStride, alphaStep;

  // An absent or empty mask becomes null and lends the picture's own size to mw and mh, so callers
  // can clip with a plain minimum in both cases.
  PixelTarget(Surface* target, const MskImage* m)
      : s(target), mask(m != nullptr && !m->Empty() ? m : nullptr) {
    w = int32_t(s->Width());
    h = int32_t(s->Height());
    stride = s->Stride();
    alphaStride = s->AlphaRowStride();
    alphaStep = s->AlphaStep();
    mw = mask != nullptr ? int32_t(mask->Width()) : w;
    mh = mask != nullptr ? int32_t(mask->Height()) : h;
  }
};

bool Usable(const Surface* target) { return target != nullptr && !target->Empty() && target->HasAlpha(); }

}  // namespace

// Colours go straight into the picture, but coverage goes into the fade mask when that is on, and
// RevealRect later carries it to the alpha plane. Without a mask the alpha plane takes it
// directly. A shadow pointing down, or right on the same row, lands on pixels not visited yet, so
// the glyph's own pixels are drawn over it afterwards.
void TextCanvas::Blend(Surface* target, const FontStyle& style, const uint8_t colour[3], int32_t x0, int32_t y0,
                       const uint8_t* coverage, int32_t w, int32_t h, size_t pitch) {
  const PixelTarget t(target, maskOn_ == 1 ? &mask_ : nullptr);
  const bool shadow = shadow_ != 0 && style.ShadowStrength != 0 && (style.ShadowX != 0 || style.ShadowY != 0);
  const int32_t width = std::min(t.w, t.mw), height = std::min(t.h, t.mh);
  const size_t cellStep = t.mask != nullptr ? 1 : t.alphaStep;
  // Row bases of picture row y (rows are stored bottom first); null outside.
  auto colourRow = [&](int32_t y) -> uint8_t* {
    return y >= 0 && y < height ? t.s->ColourBits + size_t(t.stride) * size_t(t.h - 1 - y) : nullptr;
  };
  auto cellRow = [&](int32_t y) -> uint8_t* {
    if (y < 0 || y >= height) return nullptr;
    // Mask and picture are each flipped by their own height, so row 0 is the top of both even when
    // the heights differ.
    return t.mask != nullptr ? t.mask->Values + size_t(t.mw) * size_t(t.mh - 1 - y)
                             : t.s->AlphaPlane + size_t(t.alphaStride) * size_t(t.h - 1 - y);
  };
  const uint8_t s0 = style.ShadowColour[0], s1 = style.ShadowColour[1], s2 = style.ShadowColour[2];
  const int32_t x1 = Sat(int64_t(x0) + w), y1 = Sat(int64_t(y0) + h);
  // The box is noted before clipping, so the changed rectangle can reach beyond the picture.
  NoteChange({x0, y0, x1, y1});
  if (shadow) {
    NoteChange({Sat(int64_t(x0) + style.ShadowX), Sat(int64_t(y0) + style.ShadowY),
                Sat(int64_t(x1) + style.ShadowX), Sat(int64_t(y1) + style.ShadowY)});
  }
  for (int32_t r = 0; r < h; ++r) {
    const uint8_t* row = coverage + size_t(r) * pitch;
    const int32_t y = Sat(int64_t(y0) + r);
    uint8_t* gc = colourRow(y);
    uint8_t* ga = cellRow(y);
    uint8_t* sc = shadow ? colourRow(Sat(int64_t(y) + style.ShadowY)) : nullptr;
    uint8_t* sa = shadow ? cellRow(Sat(int64_t(y) + style.ShadowY)) : nullptr;
    // The glyph row and the shadow row are clipped separately: a glyph row above the picture can
    // still cast a visible shadow. sc and sa share the same row limits, so testing sc covers both.
    if (gc == nullptr && sc == nullptr) continue;
    for (int32_t c = 0; c < w; ++c) {
      const int a = row[c];
      // Empty coverage is skipped so that a box overlapping its neighbour does not wipe the
      // neighbour's pixels.
      if (a == 0) continue;
      if (sc != nullptr) {
        const int64_t sx = int64_t(x0) + c + style.ShadowX;
        if (sx >= 0 && sx < width) {
          uint8_t* p = sc + size_t(3) * size_t(sx);
          // The shadow colour replaces the pixel without mixing; its softness lies in the cell
          // alone. Strength 50 at coverage 200 stores 100.
          p[0] = s0;
          p[1] = s1;
          p[2] = s2;
          // Strengths above 100 would overflow the cell.
          sa[size_t(sx) * cellStep] = uint8_t(std::min(255, style.ShadowStrength * a / 100));
        }
      }
      const int64_t x = int64_t(x0) + c;
      if (gc == nullptr || x < 0 || x >= width) continue;
      uint8_t* p = gc + size_t(3) * size_t(x);
      uint8_t* cell = ga + size_t(x) * cellStep;
      // Over a cell more opaque than the new coverage the colour is mixed in and the cell stays:
      // 55 towards 255 at coverage 128 gives 55 + (200 * 128 >> 8) = 155. Otherwise the colour is
      // taken whole and the cell rises to the coverage. Full coverage is kept out of the mix
      // because the shift divides by 256 and would fall short of the text colour.
      if (*cell > a && a != 255) {
        for (int k = 0; k < 3; ++k) p[k] = uint8_t(p[k] + ((int(colour[k]) - int(p[k])) * a >> 8));
      } else {
        p[0] = colour[0];
        p[1] = colour[1];
        p[2] = colour[2];
        if (*cell < a) *cell = uint8_t(a);
      }
    }
  }
}

// Expects a token as NextTextToken cuts it. The digit count of "\U" is not tested here, since
// NextTextToken forms that token only with four digits. Escaped characters take the wide path,
// which has no bracket indent and no hanging punctuation.
int TextCanvas::PutChar(Surface* target, const FontStyle& style, const uint8_t colour[3], bool drawOutside,
                        const char* token, Rect* out, bool lineRules) {
  if (token[0] == '\\') {
    const char e = token[1];
    if (e == 'U' || e == 'u') {
      char32_t c = 0;
      ParseHexEscape(token + 2, c);
      return PutWideChar(target, style, colour, drawOutside, c, out, lineRules);
    }
    if (e == 'R' || e == 'r') {
      // A line break checks neither target nor font and leaves out unwritten.
      NewLine();
      return 0;
    }
    if (e == '\\') return PutWideChar(target, style, colour, drawOutside, U'\\', out, lineRules);
  }
  return Place(target, style, colour, drawOutside, TokenToChar(token), out, lineRules, false, token);
}

int TextCanvas::PutWideChar(Surface* target, const FontStyle& style, const uint8_t colour[3], bool drawOutside,
                            char32_t c, Rect* out, bool lineRules) {
  return Place(target, style, colour, drawOutside, c, out, lineRules, true, nullptr);
}

// Measures the glyph, decides on a wrap, draws, then advances. Between calls glyph_.left and
// glyph_.top are the cursor. token is null when wide is set, so each use of it must stay behind a
// test of wide.
int TextCanvas::Place(Surface* target, const FontStyle& style, const uint8_t colour[3], bool drawOutside,
                      char32_t ch, Rect* out, bool lineRules, bool wide, const char* token) {
  platform::GlyphFace* face = FaceOf(style);
  if (!Usable(target) || face == nullptr) {
    if (out != nullptr) *out = glyph_;
    return 2;
  }
  const platform::GlyphBox& box = face->Glyph(ch);
  // Later lines of the paragraph start below the character after the bracket: a bracket 24 wide
  // makes them begin at leftLimit_ + 24.
  if (!wide && lineRules && paragraphCount_ == 0 && IsOpeningBracket(token)) {
    indentWidth_ = box.Extent.Cx;
    indentHeight_ = box.Extent.Cy;
  }
  const int32_t cx = box.Extent.Cx, cy = box.Extent.Cy;
  // These are references, so assigning x or y below moves the cursor itself.
  int32_t& x = glyph_.left;
  int32_t& y = glyph_.top;
  glyph_.right = Sat(int64_t(x) + cx - 1);
  glyph_.bottom = Sat(int64_t(y) + cy);
  const int64_t p = face->IdeographicStopWidth();
  bool wrap = false;
  // Plain wrapping uses the bare right limit and returns to the left limit without the hanging
  // indent.
  if (!lineRules) {
    if (glyph_.right > rightLimit_) {
      x = leftLimit_;
      wrap = true;
    }
  } else if (wide) {
    // Wide characters keep a margin of one stop width and do not hang: with limit 600 and p = 24
    // they wrap once the right edge passes 576, while tokens enter their margin past 552.
    if (glyph_.right > rightLimit_ - p) {
      x = Sat(int64_t(leftLimit_) + indentWidth_);
      lineEndCount_ = 0;
      wrap = true;
    }
  } else if (glyph_.right > rightLimit_ - 2 * p) {
    const int prohibited = LineStartProhibitedWidth(token);
    // Counts the punctuation standing in the margin. A full stop makes 2 and hangs; a closing
    // bracket after it makes 4 and hangs too; another one makes 6 and wraps. A comma after the
    // full stop also makes 4 but wraps, not being a bracket. Ordinary characters set 0 and wrap.
    lineEndCount_ = prohibited == 0 ? 0 : uint8_t(lineEndCount_ + prohibited);
    const uint16_t code = TokenCode(token);
    const bool hang = ((lineEndCount_ == 3 || lineEndCount_ == 4) && IsClosingBracket(token)) ||
                      code == 0x8184 || code == 0x81E2 || lineEndCount_ == 1 || lineEndCount_ == 2;
    if (!hang) {
      x = Sat(int64_t(leftLimit_) + indentWidth_);
      lineEndCount_ = 0;
      wrap = true;
    }
  }
  // glyph_.bottom was computed from the old line, so it has to move by the pitch together with y.
  if (wrap) {
    glyph_.right = Sat(int64_t(x) + cx);
    y = Sat(int64_t(y) + pitch_);
    glyph_.bottom = Sat(int64_t(glyph_.bottom) + pitch_);
  }
  int result = pitch_ < cy ? 1 : 0;
  // Result 3 replaces a 1 set above. The cursor and the paragraph count still advance below, so
  // the following glyphs are placed as if this one had been drawn.
  if ((glyph_.right > area_.right || glyph_.bottom > area_.bottom) && !drawOutside) {
    result = 3;
  } else {
    // The glyph stands on the bottom of its line: top 60, pitch 30 and height 24 give y0 = 66.
    const int32_t y0 = Sat(int64_t(y) + pitch_ - cy);
    // A box too large for any picture has no coverage: nothing of it shows.
    if (box.HasCoverage()) Blend(target, style, colour, x, y0, box.Coverage.data(), cx, cy, size_t(cx));
    // With the mask on, the step below moves this rectangle out of slot 0, which frees the slot
    // for the next glyph and also brings the earlier glyphs one stage further.
    reveal_[0] = {x, y0, Sat(int64_t(x) + cx), Sat(int64_t(y0) + cy)};
    RevealStep(target);
  }
  x = glyph_.right;
  ++paragraphCount_;
  // out receives the cursor after the advance, with left equal to right, and not the box of the
  // glyph.
  if (out != nullptr) *out = {x, y, x, glyph_.bottom};
  return result;
}

// ---------------------------------------------------------------------------
// Whole-line texts

int TextCanvas::DrawImageText(Surface* target, const FontStyle& style, const uint8_t colour[3], const char* text,
                              int32_t* outWidth, int32_t* outHeight) {
  // The sizes are zeroed first, so each failing return reports 0 by 0.
  if (outWidth != nullptr) *outWidth = 0;
  if (outHeight != nullptr) *outHeight = 0;
  platform::GlyphFace* face = FaceOf(style);
  if (!Usable(target) || face == nullptr) return 2;
  // Convert, with "\U"/"\u" and four hexadecimal digits as one character;
  // a text longer than 999 characters is cut there.
  constexpr size_t kMaxChars = 999;
  std::u32string chars;
  const std::u16string wide = cp932::ToUtf16(text);
  for (size_t i = 0; i < wide.size() && chars.size() < kMaxChars; ++i) {
    // An escape takes six units, i to i + 5. One that is cut short or has a wrong digit falls
    // through, and its backslash is drawn like any character. "\R" and a doubled backslash have no
    // special meaning here.
    if (wide[i] == u'\\' && i + 5 < wide.size() && (wide[i + 1] == u'U' || wide[i + 1] == u'u')) {
      char digits[5] = {};
      bool ok = true;
      for (int k = 0; k < 4; ++k) {
        const char16_t d = wide[i + 2 + size_t(k)];
        // The range test has to come first, because isxdigit is undefined for values outside
        // unsigned char.
        ok = ok && d < 0x80 && std::isxdigit(int(d));
        digits[k] = char(d);
      }
      char32_t c = 0;
      if (ok && ParseHexEscape(digits, c) == 4) {
        chars.push_back(c);
        i += 5;
        continue;
      }
    }
    chars.push_back(wide[i]);
  }
  const platform::GlyphExtent whole = face->Extent(chars);
  const int32_t w = whole.Cx, h = whole.Cy;
  // Only right and bottom change, also when the text does not fit; left and top, the cursor, stay
  // where they are.
  glyph_.right = Sat(int64_t(glyph_.left) + w);
  glyph_.bottom = Sat(int64_t(glyph_.top) + h);
  if (glyph_.right > area_.right || glyph_.bottom > area_.bottom) return 3;
  // Wider or taller than any picture: it cannot be shown whole either.
  if (!platform::FitsGlyphBox(w, h)) return 3;
  // Each character at the pen, the pen moving by cx - 1.
  scratch_.assign(size_t(std::max(w, 0)) * size_t(std::max(h, 0)), 0);
  // Two glyphs 24 wide start at 0 and 23 and share one column. A glyph without coverage still
  // moves the pen, so the characters behind it keep their places.
  int32_t pen = 0;
  for (char32_t c : chars) {
    const platform::GlyphBox& box = face->Glyph(c);
    if (!box.HasCoverage()) {
      pen += box.Extent.Cx - 1;
      continue;
    }
    for (int32_t r = 0; r < std::min(h, box.Extent.Cy); ++r) {
      for (int32_t col = 0; col < box.Extent.Cx; ++col) {
        const int32_t x = pen + col;
        if (x < 0 || x >= w) continue;
        uint8_t& d = scratch_[size_t(r) * size_t(w) + size_t(x)];
        // The shared column keeps the stronger coverage; adding the two could overflow the byte.
        d = std::max(d, box.Coverage[size_t(r) * size_t(box.Extent.Cx) + size_t(col)]);
      }
    }
    pen += box.Extent.Cx - 1;
  }
  // The line is drawn in one piece with its top at the cursor; unlike in Place, the line pitch
  // plays no part.
  Blend(target, style, colour, glyph_.left, glyph_.top, scratch_.data(), w, h, size_t(w));
  if (outWidth != nullptr) *outWidth = w;
  if (outHeight != nullptr) *outHeight = h;
  return 0;
}

// ---------------------------------------------------------------------------
// Reveal

namespace {
bool RectIsEmpty(const Rect& r) { return r.right <= r.left || r.bottom <= r.top; }
}  // namespace

// Place fills slot 0 even while the mask is off, so the switch is tested first; otherwise the
// reveal would seem pending with nothing to advance it.
bool TextCanvas::RevealPending() const {
  if (maskOn_ == 0) return false;
  return !RectIsEmpty(reveal_[0]) || !RectIsEmpty(reveal_[1]) || !RectIsEmpty(reveal_[2]);
}

// Writes the mask's coverage into the alpha plane, weakened from left to right with gradient set,
// or copied as it is without it; level0 then has no effect.
void TextCanvas::RevealRect(Surface* target, const Rect& r, int level0, bool gradient) {
  if (!Usable(target) || mask_.Empty()) return;
  NoteChange(r);
  const PixelTarget t(target, &mask_);
  // A glyph 24 wide has step 128 / 24 = 5, so a start of 128 falls to 13 at its last column and a
  // start of 255 to 140. Above 128 pixels the step is 0 and the level stays even.
  const int64_t step = gradient ? 128 / std::max<int64_t>(int64_t(r.right) - r.left, 1) : 0;
  const int32_t left = std::max(r.left, 0), right = std::min({r.right, t.w, t.mw});
  const int32_t top = std::max(r.top, 0), bottom = std::min({r.bottom, t.h, t.mh});
  for (int32_t y = top; y < bottom; ++y) {
    const uint8_t* m = t.mask->Values + size_t(t.mw) * size_t(t.mh - 1 - y);
    uint8_t* a = t.s->AlphaPlane + size_t(t.alphaStride) * size_t(t.h - 1 - y);
    // Columns clipped at the left still use up their share of the slope: with r.left at -4 and
    // step 5 the first visible column starts 20 lower.
    int64_t level = level0 - step * (int64_t(left) - r.left);
    for (int32_t x = left; x < right; ++x, level -= step) {
      a[size_t(x) * t.alphaStep] = gradient ? uint8_t(std::max<int64_t>(level, 0) * m[x] >> 8) : m[x];
    }
  }
}

// Keeps one bounding box of all changes. Empty rectangles are dropped, since merging one at the
// origin would stretch the box to the corner.
void TextCanvas::NoteChange(const Rect& r) {
  if (RectIsEmpty(r)) return;
  if (RectIsEmpty(changed_)) {
    changed_ = r;
    return;
  }
  changed_ = {std::min(changed_.left, r.left), std::min(changed_.top, r.top), std::max(changed_.right, r.right),
              std::max(changed_.bottom, r.bottom)};
}

// Reading empties the record, so a change is handed out once and a second reader would miss it.
Rect TextCanvas::TakeChangedRect() {
  const Rect r = changed_;
  changed_ = {};
  return r;
}

// A glyph passes three stages: a slope from 128, a slope from 255, then the plain copy. The slots
// are served oldest first so that a rectangle moves one stage per call; in the reverse order it
// would run through all of them at once. With the mask on, false means that nothing is left
// pending.
bool TextCanvas::RevealStep(Surface* target) {
  if (maskOn_ == 0) return false;
  bool result = false;
  if (!RectIsEmpty(reveal_[2])) {
    RevealRect(target, reveal_[2], 0, false);
    reveal_[2] = {};
  }
  if (!RectIsEmpty(reveal_[1])) {
    RevealRect(target, reveal_[1], 255, true);
    reveal_[2] = reveal_[1];
    reveal_[1] = {};
    result = true;
  }
  if (!RectIsEmpty(reveal_[0])) {
    RevealRect(target, reveal_[0], 128, true);
    reveal_[1] = reveal_[0];
    reveal_[0] = {};
    result = true;
  }
  return result;
}

// ---------------------------------------------------------------------------
// Text fade

bool TextFadeStep(TextFadeState& state, uint32_t nowMs, Surface* image) {
  if (nowMs >= 150) return false;
  // The largest reading, 149, gives 253, so the level fits into a byte.
  const uint8_t n = uint8_t(double(nowMs) * 1.7);
  // Several calls can fall on the same level; leaving early keeps them from dimming the image
  // again.
  if (n == state.Level) return true;
  // The byte wraps, so for a rising level the factor is 255 minus the rise: from 0 to 17, reached
  // at 10 ms, it is 238, and a cell of 255 becomes 237.
  const uint8_t f = uint8_t(state.Level - n - 1);
  state.Level = n;
  if (image == nullptr || image->Empty() || !image->HasAlpha()) return true;
  const uint32_t w = image->Width(), h = image->Height(), step = image->AlphaStep();
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t* a = image->AlphaRow(y);
    uint32_t x = 0;
    if (step == 1) {
      // Eight cells at a time, each in a 16-bit lane of its own: a product
      // of two bytes fills its lane without carrying into the next.
      constexpr uint64_t kLow = 0x00FF00FF00FF00FFull;
      for (; x + 8 <= w; x += 8) {
        uint64_t v;
        std::memcpy(&v, a + x, 8);
        // Even bytes are multiplied in place and shifted back down. Odd bytes are shifted down
        // first, and their product's high byte already lies where it belongs. Each cell gets the
        // same value as in the loop below.
        v = ((v & kLow) * f >> 8 & kLow) | ((v >> 8 & kLow) * f & ~kLow);
        std::memcpy(a + x, &v, 8);
      }
    }
    // Handles the last cells of a row, up to seven, or the whole row when the alpha cells are not
    // adjacent.
    for (; x < w; ++x) a[size_t(x) * step] = uint8_t(a[size_t(x) * step] * f >> 8);
  }
  return true;
}

// ---------------------------------------------------------------------------
// Number pictures

namespace {

void CopyCell(Surface* dst, const Surface& strip, int32_t cell, int32_t cellWidth, int32_t dstCell) {
  const int32_t h = int32_t(strip.Height());
  const int32_t sw = int32_t(strip.Width());
  for (int32_t r = 0; r < h; ++r) {
    for (int32_t c = 0; c < cellWidth; ++c) {
      int32_t sx = cell * cellWidth + c, sy = r;
      // Strips that are not GDI+ surfaces have their offsets subtracted here, and pixels that then
      // fall outside the strip are skipped.
      if (!strip.IsGdiplus()) {
        sx -= strip.OffsetX();
        sy -= strip.OffsetY();
      }
      if (sx < 0 || sy < 0 || sx >= sw || sy >= h) continue;
      const uint8_t* sp = SurfacePixelAddr(&strip, uint32_t(sx), uint32_t(sy));
      uint8_t* dp = SurfacePixelAddr(dst, uint32_t(dstCell * cellWidth + c), uint32_t(r));
      if (sp == nullptr || dp == nullptr) continue;
      uint8_t alpha = 255;
      if (strip.HasAlpha()) {
        alpha = GetSurfaceAlpha(&strip, uint32_t(sx), uint32_t(sy));
        // Transparent pixels are left out, so the destination keeps the zero alpha that DrawNumber
        // gave it.
        if (alpha == 0) continue;
      }
      std::memcpy(dp, sp, 3);
      if (uint8_t* da = SurfaceAlphaAddr(dst, uint32_t(dstCell * cellWidth + c), uint32_t(r)); da != nullptr) {
        *da = alpha;
      }
    }
  }
}

}  // namespace

bool DrawNumber(Surface* dst, const Surface& strip, uint8_t layout, bool pad, uint8_t digits, int32_t value) {
  if (strip.Empty()) return false;
  const int32_t cells = layout == 0 ? 10 : layout == 1 ? 11 : layout == 2 ? 12 : 1;
  const int32_t cw = int32_t(strip.Width()) / cells;
  const int32_t h = int32_t(strip.Height());
  const int n = std::clamp<int>(digits, 1, 9);
  int64_t limit = 1;
  for (int i = 0; i < n; ++i) limit *= 10;
  // The magnitude in 64 bits, so INT32_MIN has one; a magnitude that does
  // not fit is refused for negative values as for positive ones.
  const int64_t magnitude = value < 0 ? -int64_t(value) : int64_t(value);
  // Three digits give a limit of 1000, so 999 passes and 1000 does not. Refusing before the
  // surface is created is what leaves dst unchanged.
  if (magnitude >= limit) return false;
  const bool signCell = layout == 1 || layout == 2;
  const int32_t total = n + (signCell ? 1 : 0);
  if (cw <= 0 || total * cw > 0xFFFF || h > 0xFFFF) return false;
  const bool ok = strip.IsGdiplus() ? CreateGdiplusSurface(dst, uint16_t(total * cw), uint16_t(h), true)
                                    : CreateSurface(dst, uint16_t(total * cw), uint16_t(h), true);
  if (!ok) return false;
  FillSurfaceAlpha(dst, 0);
  int64_t rest = magnitude;
  int64_t place = limit / 10;
  int32_t cursor = 0;
  bool drawn = false;
  for (; place >= 1; place /= 10) {
    const int d = int(rest / place);
    rest %= place;
    // Leading zeros leave their cells empty, which aligns the number to the right: 42 in four
    // places starts at cell 2. The last place is exempt, so that 0 still shows one digit.
    if (!drawn && !pad && d == 0 && place != 1) {
      ++cursor;
      continue;
    }
    // Runs once, just before the first digit drawn. The sign cell is used up even when it stays
    // blank, for zero or for a positive value in layout 1, so the digits stand in the same columns
    // whatever the sign.
    if (!drawn && signCell) {
      // Layouts other than 0 to 2 have one cell only: no sign cell.
      if (value < 0) CopyCell(dst, strip, 10, cw, cursor);
      else if (value > 0 && layout == 2) CopyCell(dst, strip, 11, cw, cursor);
      ++cursor;
    }
    drawn = true;
    // With a one-cell strip only the digit 0 has a picture; other digits leave their cell
    // transparent.
    if (d < cells) CopyCell(dst, strip, d, cw, cursor);
    ++cursor;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Frame stretching

bool StretchWndFrame(Surface* dst, const Surface& src, uint16_t k, int32_t n, bool centre, int32_t& result) {
  result = 0;
  const int32_t dw = int32_t(dst->Width()), dh = int32_t(dst->Height());
  const int32_t sw = int32_t(src.Width()), sh = int32_t(src.Height());
  if (dw < sw + n) return false;
  // Used only for n < 0. With k = 20 and n = -6 the cut point is 14, which drops source columns 15
  // to 20; in centre mode it is 17, which drops 18 to 23.
  const int32_t cut = centre ? k + n / 2 : k + n;
  for (int32_t r = 0; r < dh; ++r) {
    int32_t s = 0;
    for (int32_t d = 0; d < dw; ++d) {
      // Rows below the source's last row have no source pixels.
      if (s < sw && r < sh) {
        uint8_t a = 0;
        SurfaceAlphaAt(&src, &a, uint32_t(s), uint32_t(r));
        const uint8_t* sp = SurfacePixelAddr(&src, uint32_t(s), uint32_t(r));
        auto put = [&](int32_t col) {
          if (uint8_t* dp = SurfacePixelAddr(dst, uint32_t(col), uint32_t(r)); dp != nullptr && sp != nullptr) {
            std::memcpy(dp, sp, 3);
          }
          if (uint8_t* da = SurfaceAlphaAddr(dst, uint32_t(col), uint32_t(r)); da != nullptr) *da = a;
        };
        put(d);
        ++s;
        // Column k is written n more times and d skips the copies, while s has moved by one. With
        // k = 20 and n = 5, source column 20 fills 20 to 25 and column 21 lands on 26.
        if (d == k && n >= 1) {
          for (int32_t i = 1; i <= n && d + i < dw; ++i) put(d + i);
          d += n;
        }
        // s already points behind the cut column, so the jump drops exactly -n source columns.
        // Destination columns left over at the right get alpha 0 in the branch below.
        if (d == cut && n < 0) s += -n;
      } else if (uint8_t* da = SurfaceAlphaAddr(dst, uint32_t(d), uint32_t(r)); da != nullptr) {
        *da = 0;
      }
    }
  }
  result = dw + n;
  return true;
}

}  // namespace zavo
