// Pictures made at run time: text drawn through a canvas into a new
// transparent picture, and numbers from a strip of digit cells, into an
// object (slot chosen as the loading commands choose it) or a CG buffer.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "display/renderer.h"
#include "display/text_canvas.h"
#include "interpreter/cmd_display.h"
#include "interpreter/cmd_display_internal.h"
#include "interpreter/commands.h"
#include "interpreter/message_window.h"
#include "interpreter/traced_binding.h"
#include "platform/cp932.h"
#include "platform/glyph_face.h"
#include "script/script_context.h"
#include "shell/message_text.h"
#include "shell/engine_lock.h"
#include "shell/system_data.h"

namespace zavo {

namespace {

struct TextParams {
  uint16_t Width = 0, Height = 0;
  uint8_t Wrap = 0;
  uint8_t Colour[3] = {};  // blue, green, red
  char Text[260] = {};
};

void ReadLayout(ScriptContext& ctx, TextParams& p) {
  p.Width = uint16_t(ctx.ReadInt());
  p.Height = MadePictureHeight(p.Width, uint16_t(ctx.ReadInt()));
  p.Wrap = uint8_t(ctx.ReadInt());
}

void ReadColour(ScriptContext& ctx, uint8_t out[3]) {
  const int32_t r = ctx.ReadInt(), g = ctx.ReadInt(), b = ctx.ReadInt();
  out[0] = uint8_t(b);
  out[1] = uint8_t(g);
  out[2] = uint8_t(r);
}

// The command's own font record (TextOBJ, TextCGB): the face lives as long
// as the record.
struct OwnFont {
  FontStyle Style;
  std::unique_ptr<platform::GlyphFace> Face;
};

void ReadOwnFont(ScriptContext& ctx, OwnFont& f) {
  f.Style.Height = ctx.ReadInt();
  f.Style.Width = ctx.ReadInt();
  f.Style.Weight = ctx.ReadInt();
  f.Style.ShadowX = ctx.ReadInt();
  f.Style.ShadowY = ctx.ReadInt();
  f.Style.ShadowStrength = uint8_t(ctx.ReadInt());
  ReadColour(ctx, f.Style.ShadowColour.data());
  char face[260] = {};
  ctx.ReadStr(face);
  f.Face = MakeGameFace(f.Style.Height, f.Style.Width, f.Style.Weight, face);
  f.Style.Font = f.Face.get();
}

// Draws the text into a fresh transparent picture (SceneLock held).
void DrawTextPicture(ScriptContext& ctx, Surface* image, const FontStyle& style, const TextParams& p) {
  if (!CreateSurface(image, p.Width, p.Height, true)) return;
  FillSurfaceAlpha(image, 0);
  TextCanvas canvas;
  canvas.Create(p.Width, p.Height, style.Height, true);
  for (size_t i = 0; p.Text[i] != '\0';) {
    char token[8];
    i += NextTextToken(p.Text, i, token);
    if (canvas.PutChar(image, style, p.Colour, false, token, nullptr, p.Wrap != 0) == 3) {
      ctx.ReportError(Sjis("画像文字の溢れ　『") + p.Text + Sjis("』"));
    }
  }
}

// The target slot of a new picture in an object, prepared as the loading
// commands prepare it (SceneLock held).
LayerSlot& PrepareObjectSlot(DisplayObject& o) {
  display_cmd::MarkChange();
  o.Dirty = 1;
  o.AniMoveSkip = 0;
  LayerSlot& s = display_cmd::ChooseNewPictureSlot(o);
  s.AniFileImage = 0;
  s.DisplayedCgIndex = kCgIndexMade;
  return s;
}

// The animation-file play state and the transform values stay as the
// slot's reset left them; a save stores them as they are.
void FinishObjectSlot(LayerSlot& s) {
  display_cmd::SetMadePictureLook(s);
  display_cmd::SetEndValues(s);
  s.DisplayedCgIndex = kCgIndexMade;
}

void TextToObject(ScriptContext& ctx, uint16_t object, const FontStyle& style, const TextParams& p) {
  EngineLockGuard scene(SceneLock);
  LayerSlot& s = PrepareObjectSlot(g_Renderer.Objects[object]);
  DrawTextPicture(ctx, &s.Displayed.Image, style, p);
  FinishObjectSlot(s);
}

void TextToBuffer(ScriptContext& ctx, uint16_t buffer, const FontStyle& style, const TextParams& p) {
  EngineLockGuard scene(SceneLock);
  CgBuffer& b = g_Renderer.CgBuffers[buffer];
  if (!b.Unit.Image.Empty()) display_cmd::PrepareBufferReplace(buffer);
  DrawTextPicture(ctx, &b.Unit.Image, style, p);
  display_cmd::RelinkBuffer(buffer);
}

void TextOBJ(ScriptContext& ctx) {
  const int32_t object = ctx.ReadInt();
  TextParams p;
  ReadLayout(ctx, p);
  ReadColour(ctx, p.Colour);
  OwnFont font;
  ReadOwnFont(ctx, font);
  ctx.ReadStr(p.Text);
  uint16_t n = 0;
  if (!display_cmd::CheckObject(ctx, object, n)) return;
  TextToObject(ctx, n, font.Style, p);
}

void TextCGB(ScriptContext& ctx) {
  const int32_t buffer = ctx.ReadInt();
  TextParams p;
  ReadLayout(ctx, p);
  ReadColour(ctx, p.Colour);
  OwnFont font;
  ReadOwnFont(ctx, font);
  ctx.ReadStr(p.Text);
  uint16_t n = 0;
  if (!display_cmd::CheckCgBuffer(ctx, buffer, n)) return;
  TextToBuffer(ctx, n, font.Style, p);
}

// The Ex forms: one of the 50 records of the settings (a number beyond them
// draws with the default record).
const FontStyle& ReadSlotFont(ScriptContext& ctx, TextParams& p) {
  const FontStyle& style = FontSlotAt(uint32_t(ctx.ReadInt()) & 0xFFFF);
  ReadColour(ctx, p.Colour);
  char unused[260];
  ctx.ReadStr(unused);
  ctx.ReadStr(p.Text);
  return style;
}

void TextOBJEx(ScriptContext& ctx) {
  const int32_t object = ctx.ReadInt();
  TextParams p;
  ReadLayout(ctx, p);
  const FontStyle& style = ReadSlotFont(ctx, p);
  uint16_t n = 0;
  if (!display_cmd::CheckObject(ctx, object, n)) return;
  TextToObject(ctx, n, style, p);
}

void TextCGBEx(ScriptContext& ctx) {
  const int32_t buffer = ctx.ReadInt();
  TextParams p;
  ReadLayout(ctx, p);
  const FontStyle& style = ReadSlotFont(ctx, p);
  uint16_t n = 0;
  if (!display_cmd::CheckCgBuffer(ctx, buffer, n)) return;
  TextToBuffer(ctx, n, style, p);
}

struct NumParams {
  uint16_t Strip = 0;
  uint8_t Kind = 0, Pad = 0, Digits = 0;
  int32_t Value = 0;
};

bool ReadNumber(ScriptContext& ctx, NumParams& p, int32_t& stripOperand) {
  stripOperand = ctx.ReadInt();
  p.Kind = uint8_t(ctx.ReadInt());
  p.Pad = uint8_t(ctx.ReadInt());
  p.Digits = uint8_t(ctx.ReadInt());
  p.Value = ctx.ReadInt();
  return true;
}

bool StripReady(ScriptContext& ctx, uint16_t strip) {
  if (!g_Renderer.CgBuffers[strip].Unit.Image.Empty()) return true;
  ctx.ReportError(Sjis("ＣＧバッファ「No.") + std::to_string(strip) + Sjis("」空のバッファを参照しました"));
  return false;
}

void NumOBJ(ScriptContext& ctx) {
  const int32_t object = ctx.ReadInt();
  NumParams p;
  int32_t stripOperand = 0;
  ReadNumber(ctx, p, stripOperand);
  uint16_t n = 0, strip = 0;
  if (!display_cmd::CheckObject(ctx, object, n) || !display_cmd::CheckCgBuffer(ctx, stripOperand, strip)) return;
  if (!StripReady(ctx, strip)) return;
  EngineLockGuard scene(SceneLock);
  LayerSlot& s = PrepareObjectSlot(g_Renderer.Objects[n]);
  // A number that does not fit leaves the cleared slot without a picture.
  if (DrawNumber(&s.Displayed.Image, g_Renderer.CgBuffers[strip].Unit.Image, p.Kind, p.Pad != 0, p.Digits, p.Value)) {
    FinishObjectSlot(s);
  }
}

void NumCGB(ScriptContext& ctx) {
  const int32_t target = ctx.ReadInt();
  NumParams p;
  int32_t stripOperand = 0;
  ReadNumber(ctx, p, stripOperand);
  uint16_t n = 0, strip = 0;
  if (!display_cmd::CheckCgBuffer(ctx, target, n) || !display_cmd::CheckCgBuffer(ctx, stripOperand, strip)) return;
  if (!StripReady(ctx, strip)) return;
  EngineLockGuard scene(SceneLock);
  CgBuffer& b = g_Renderer.CgBuffers[n];
  // Drawn aside first: a number that does not fit keeps the old picture,
  // and a strip that is its own target is read before it is replaced.
  Surface made{};
  if (!DrawNumber(&made, g_Renderer.CgBuffers[strip].Unit.Image, p.Kind, p.Pad != 0, p.Digits, p.Value)) return;
  if (!b.Unit.Image.Empty()) display_cmd::PrepareBufferReplace(n);
  ReleaseSurface(&b.Unit.Image);
  b.Unit.Image = made;
  display_cmd::RelinkBuffer(n);
}

constexpr CommandBinding kBindings[] = {
    Bind<0x0d17, TextOBJ>(),   Bind<0x0d18, TextCGB>(), Bind<0x0d19, TextOBJEx>(),
    Bind<0x0d1a, TextCGBEx>(), Bind<0x0d1b, NumOBJ>(),  Bind<0x0d1c, NumCGB>(),
};

}  // namespace

std::span<const CommandBinding> TextObjectCommandBindings() { return kBindings; }

}  // namespace zavo
