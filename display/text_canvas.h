// Text canvases: running text laid out and drawn one character at a time
// into a layer image, with the Japanese line rules (an opening bracket that
// begins a paragraph sets a hanging indent; punctuation that must not begin a
// line may hang into a margin of two "。" widths at the right), the per-glyph
// reveal of new characters and whole single-line texts (names, choices).
//
// Glyphs come from the platform::GlyphFace that a FontStyle holds in its Font
// field. Advances overlap by one pixel: a glyph of extent cx moves the cursor
// by cx - 1, except the first glyph after a wrap, which moves it by cx.
#pragma once

#include <cstdint>
#include <string>

#include "display/surface.h"
#include "platform/ui.h"

namespace zavo {

struct FontStyle;
namespace platform {
class GlyphFace;
}

using platform::Rect;

// The glyph face of a font record (null when the record has none).
platform::GlyphFace* FaceOf(const FontStyle& style);

// Character classes of the line rules, for a Shift-JIS token (one or two
// bytes, NUL-terminated).
bool IsOpeningBracket(const char* token);
// 0: may begin a line; 1: single-byte and may not; 2: double-byte and may not.
int LineStartProhibitedWidth(const char* token);
bool IsClosingBracket(const char* token);

// One Shift-JIS token to UTF-32 (a lone or broken byte gives U+FFFD).
char32_t TokenToChar(const char* token);
// Parses the hexadecimal digits behind "\U" or "\u": at most four, never past
// the end of the text. Returns the number of digits read (0: none).
int ParseHexEscape(const char* digits, char32_t& out);

// The token of a text at index i (the text ends at its NUL): a double-byte
// character, "\U"/"\u" with four hexadecimal digits, "\R"/"\r", "\\", or
// one byte. Returns its length; token receives it NUL-terminated.
size_t NextTextToken(const char* text, size_t i, char (&token)[8]);

class TextCanvas {
 public:
  TextCanvas();
  ~TextCanvas();
  TextCanvas(const TextCanvas&) = delete;
  TextCanvas& operator=(const TextCanvas&) = delete;

  void Create(int32_t width, int32_t height, int32_t linePitch, bool setPitch);
  // Cursor, limits, paragraph state to their start; clears the target's
  // alpha plane and the fade mask. Returns the mask fill's result when there
  // is a mask, else the target fill's (false without target).
  bool Clear(Surface* target);
  void NewLine();
  void ResetIndent();
  void SetLinePitch(int32_t pitch) { pitch_ = pitch; }
  void SetLimitLR(int32_t left, int32_t right) {
    leftLimit_ = left;
    rightLimit_ = right;
  }
  void SetPosX(int32_t x) { glyph_.left = x; }
  void SetPosY(int32_t y) { glyph_.top = y; }
  void GetPos(int32_t& x, int32_t& y) const {
    x = glyph_.left;
    y = glyph_.top;
  }
  void SetShadow(uint8_t on) { shadow_ = on; }
  uint8_t Shadow() const { return shadow_; }
  void SetAuxImage(uint8_t on);
  uint8_t AuxImage() const { return maskOn_; }
  void ReleaseSurfaces();
  bool Created() const { return created_; }
  int32_t Width() const { return area_.right; }
  int32_t Height() const { return area_.bottom; }
  int32_t LinePitch() const { return pitch_; }

  // Places and draws one token. Results: 0 drawn; 1 drawn, the line pitch is
  // smaller than the glyph; 2 the target is empty or has no alpha plane;
  // 3 the glyph passes the canvas and drawOutside is false (not drawn, the
  // cursor advances). colour is blue, green, red.
  int PutChar(Surface* target, const FontStyle& style, const uint8_t colour[3], bool drawOutside,
              const char* token, Rect* out, bool lineRules);
  int PutWideChar(Surface* target, const FontStyle& style, const uint8_t colour[3], bool drawOutside,
                  char32_t c, Rect* out, bool lineRules);

  // Draws a whole single-line text at the cursor without moving it. 0 drawn
  // (size set), 2 no usable target, 3 does not fit (nothing drawn).
  int DrawImageText(Surface* target, const FontStyle& style, const uint8_t colour[3], const char* text,
                    int32_t* outWidth, int32_t* outHeight);

  // The per-glyph reveal (active while the fade mask switch is on).
  bool RevealPending() const;
  bool RevealStep(Surface* target);

  // The part of the target that drawing has changed since the last call
  // (image pixels; empty when nothing changed), so that a frame recomposes
  // only what a character changed.
  Rect TakeChangedRect();

  // For tests: the glyph rectangle, the hanging indent and the line-end count.
  const Rect& GlyphRect() const { return glyph_; }
  int32_t IndentWidth() const { return indentWidth_; }
  uint8_t LineEndCount() const { return lineEndCount_; }
  const MskImage& FadeMask() const { return mask_; }

 private:
  int Place(Surface* target, const FontStyle& style, const uint8_t colour[3], bool drawOutside, char32_t c,
            Rect* out, bool lineRules, bool wide, const char* token);
  // Blends a coverage box (w x h, rows top first) into the target at (x0, y0).
  void Blend(Surface* target, const FontStyle& style, const uint8_t colour[3], int32_t x0, int32_t y0,
             const uint8_t* coverage, int32_t w, int32_t h, size_t pitch);
  void RevealRect(Surface* target, const Rect& r, int level0, bool gradient);
  void NoteChange(const Rect& r);

  bool created_ = false;
  Rect area_{0, 0, 0, 0};
  Rect glyph_{0, 0, 0, 0};
  int32_t pitch_ = 0;
  int32_t leftLimit_ = 0;
  int32_t rightLimit_ = 0;
  uint32_t paragraphCount_ = 0;
  int32_t indentWidth_ = 0;
  int32_t indentHeight_ = 0;
  uint8_t lineEndCount_ = 0;
  uint8_t maskOn_ = 0;
  Rect changed_{0, 0, 0, 0};
  MskImage mask_;
  Rect reveal_[3] = {};  // newest, middle, oldest
  uint8_t shadow_ = 1;
  std::basic_string<uint8_t> scratch_;  // DrawImageText's coverage of a whole line
};

// One step of the 150 ms fade of the message text, for a clock reading of
// nowMs (the fade's own clock, started at the first step). The kept level
// carries over from one fade to the next. Pure: callers pass the image.
struct TextFadeState {
  uint8_t Level = 0;
};
// Returns false when nowMs >= 150 (the fade has ended, nothing touched);
// true while it runs. The image's alpha is multiplied by the factor of the
// level change; an image without alpha plane is left as it is.
bool TextFadeStep(TextFadeState& state, uint32_t nowMs, Surface* image);

// DrawNumber: a number picture from a digit strip (layouts 0: ten digits;
// 1: digits and minus; 2: digits, minus and plus). False, destination
// unchanged, when the magnitude does not fit in `digits` places.
bool DrawNumber(Surface* dst, const Surface& strip, uint8_t layout, bool pad, uint8_t digits, int32_t value);

// Copies a frame picture into dst, repeating column k N times (N > 0) or
// cutting -N columns behind the cut point (N < 0; in the middle of the band
// in centre mode). Returns dst's width + N; false (nothing drawn) when dst
// is narrower than the source width + N.
bool StretchWndFrame(Surface* dst, const Surface& src, uint16_t k, int32_t n, bool centre, int32_t& result);

}  // namespace zavo
