// Back-log commands: a script draws recorded pages into one display object
// (the speaker name and the page text re-read from the scenario code at the
// positions the message commands recorded), replays their voices, counts and
// tests entries, empties the ring and switches recording.
//
// StartBakLog returns holding SceneLock and EndBakLog gives it back, so the
// screen stands still while a page is drawn; the drawing commands of the same
// thread take the recursive lock again without waiting. The page takes
// InputLock before SceneLock and holds both: the commands inside it that take
// InputLock (keys, buttons, process requests, a reset) take it again too,
// rather than after SceneLock, against the lock order, while the input or
// button hover thread holds it and waits for SceneLock. Only the script
// thread uses the ring, the back-log canvas and the page's font.
//
// Recorded positions are untrusted (a save carries them): a position is used
// only inside the code of a loaded scenario, and the page scan stops at the
// end of that code.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "display/renderer.h"
#include "display/text_canvas.h"
#include "interpreter/cmd_display.h"
#include "interpreter/cmd_display_internal.h"
#include "interpreter/commands.h"
#include "interpreter/interpreter.h"
#include "interpreter/message_window.h"
#include "interpreter/traced_binding.h"
#include "platform/glyph_face.h"
#include "script/script_context.h"
#include "shell/bytes.h"
#include "shell/engine_lock.h"
#include "shell/message_text.h"
#include "shell/system_data.h"

namespace zavo {

namespace {

constexpr uint16_t kOpMsgWndText = 0x0e01;
constexpr uint16_t kOpPageEnd = 0x0e04;  // R
constexpr uint16_t kMessageMarker = 0x1111;

// The page's text style: the font record of the last StartBakLog, its face
// (alive while a page is drawn) and the text colour (blue, green, red).
struct PageStyle {
  FontStyle Font;
  std::unique_ptr<platform::GlyphFace> Face;
  uint8_t Colour[3] = {};
};
PageStyle g_Page;

bool Drawing(const ScriptContext& ctx) { return ctx.InBakLogPage() && ctx.BakLogCanvas != nullptr; }

// The refusal of the commands that need a page being drawn.
bool PageOpen(ScriptContext& ctx, const char* command) {
  if (Drawing(ctx)) return true;
  ctx.ReportError(Sjis("バックログ描画中以外で「") + command + Sjis("」命令の使用は出来ません"));
  return false;
}

// Entry n counted back from the newest completed page: n = 0 is the entry
// just before the open one. Null for numbers outside the ring.
const BakLogEntry* EntryAt(const ScriptContext& ctx, int64_t n) {
  const size_t size = ctx.BakLog.Entries.size();
  if (n < 0 || uint64_t(n) >= size) return nullptr;
  const size_t open = ctx.BakLog.WriteIndex % size;
  return &ctx.BakLog.Entries[(open + size - 1 - size_t(n)) % size];
}

// The entry number of the drawing and voice commands (low 16 bits), with
// the range report.
const BakLogEntry* EntryOperand(ScriptContext& ctx, uint32_t n) {
  const BakLogEntry* e = EntryAt(ctx, n);
  if (e == nullptr) ctx.ReportError(Sjis("バックログ表示指定番号が範囲外の値です"));
  return e;
}

uint16_t ReadEntryNumber(ScriptContext& ctx) { return uint16_t(uint32_t(ctx.ReadInt()) & 0xFFFF); }

// The scenario of an entry and the data offset of a recorded code position
// less `back` bytes. An entry whose scenario is not loaded, or a position
// outside that scenario's code, is reported; null then.
const Scenario* Locate(ScriptContext& ctx, const BakLogEntry& e, int32_t position, uint32_t back,
                       uint32_t& offset) {
  const Scenario* sc = ctx.FindScenario(e.Seen);
  if (sc != nullptr && sc->HasData() && position >= int32_t(back)) {
    const uint64_t at = uint64_t(sc->CodeStart()) + uint32_t(position) - back;
    if (at < sc->CodeEnd()) {
      offset = uint32_t(at);
      return sc;
    }
  }
  char seen[16];
  std::snprintf(seen, sizeof seen, "seen%04d", int(e.Seen));
  ctx.ReportError(Sjis("バックログ表示エラー　テキストデータが見つかりません　『") + seen + Sjis("』"));
  return nullptr;
}

Surface* PageImage(const ScriptContext& ctx) {
  DisplayObject& o = g_Renderer.Objects[ctx.BakLogLayer];
  return &(ctx.BakLogSlot == 0 ? o.SlotA : o.SlotB).Displayed.Image;
}

// Draws a text token by token at the canvas cursor; every token that does
// not draw cleanly reports the whole text, and drawing goes on.
void DrawText(ScriptContext& ctx, const char* text, bool lineRules) {
  Surface* image = PageImage(ctx);
  for (size_t i = 0; text[i] != '\0';) {
    char token[8];
    i += NextTextToken(text, i, token);
    if (ctx.BakLogCanvas->PutChar(image, g_Page.Font, g_Page.Colour, true, token, nullptr, lineRules) != 0) {
      ctx.ReportError(Sjis("バックログ表示エラー　『") + text + Sjis("』"));
    }
  }
}

// --- the page ---------------------------------------------------------------

void StartBakLog(ScriptContext& ctx) {
  const int32_t layer = ctx.ReadInt();
  const uint16_t width = uint16_t(ctx.ReadInt());
  const uint16_t height = MadePictureHeight(width, uint16_t(ctx.ReadInt()));
  const int32_t r = ctx.ReadInt(), g = ctx.ReadInt(), b = ctx.ReadInt();
  g_Page.Colour[0] = uint8_t(b);
  g_Page.Colour[1] = uint8_t(g);
  g_Page.Colour[2] = uint8_t(r);
  FontStyle& font = g_Page.Font;
  font.Height = ctx.ReadInt();
  font.Width = ctx.ReadInt();
  font.Weight = ctx.ReadInt();
  font.ShadowX = ctx.ReadInt();
  font.ShadowY = ctx.ReadInt();
  font.ShadowStrength = uint8_t(ctx.ReadInt());
  const int32_t sr = ctx.ReadInt(), sg = ctx.ReadInt(), sb = ctx.ReadInt();
  font.ShadowColour = {uint8_t(sb), uint8_t(sg), uint8_t(sr)};
  if (!OperandsOk()) return;
  if (!g_Renderer.ValidObject(layer)) {
    ctx.ReportError(FormatNumber("指定レイヤー番号「%d」が範囲外です", layer));
    return;
  }
  if (ctx.InBakLogPage()) {
    ctx.ReportError(FormatNumber("StartBakLog:　バックログ描画中に重複してバックログ描画命令を指定しました　[ObjNo:%d]",
                                 ctx.BakLogLayer));
    return;
  }
  if (ctx.BakLogCanvas == nullptr) ctx.BakLogCanvas = new TextCanvas();
  ctx.BakLogLayer = layer;
  g_Page.Face = MakeGameFace(font.Height, font.Width, font.Weight, ctx.FontFace);
  font.Font = g_Page.Face.get();
  InputLock.Enter();  // both left by EndBakLog
  SceneLock.Enter();
  display_cmd::MarkChange();
  DisplayObject& o = g_Renderer.Objects[layer];
  o.Dirty = 1;
  const bool slotA = o.Shown != o.ShownLastFrame && !o.SlotB.HasImage() && o.SlotA.HasImage();
  LayerSlot& s = slotA ? o.SlotA : o.SlotB;
  ctx.BakLogSlot = slotA ? 0 : 1;
  display_cmd::AddSlotBounds(s);
  display_cmd::ResetSlotOf(o, s);
  // A transparent picture made at run time, as the text pictures are made.
  s.DisplayedCgIndex = kCgIndexMade;
  s.AniPlayMode = 0;
  s.AniPlayCount = 0;
  s.AniPlayWrapped = 0;
  s.Alpha = 255;
  for (int i = 0; i < 9; ++i) s.ColourValues[i] = i < 6 ? 0 : 100;
  s.ZoomMode = 0;
  s.EffectSpeed = 1.0;
  s.EffectPause = 0;
  if (CreateSurface(&s.Displayed.Image, width, height, true)) FillSurfaceAlpha(&s.Displayed.Image, 0);
  const int32_t w = int32_t(s.Displayed.Image.Width()), h = int32_t(s.Displayed.Image.Height());
  s.SourceRect = Rect{0, 0, w, h};
  s.DestRect = Rect{0, 0, w, h};
  ctx.BakLogCanvas->Create(width, height, font.Height, true);
}

void BakLogName(ScriptContext& ctx) {
  const uint16_t n = ReadEntryNumber(ctx);
  if (!OperandsOk() || !PageOpen(ctx, "BakLogName")) return;
  const BakLogEntry* e = EntryOperand(ctx, n);
  if (e == nullptr || e->NamePos < 0 || e->TextPos < 0) return;
  uint32_t position = 0;
  const Scenario* sc = Locate(ctx, *e, e->NamePos, 0, position);
  if (sc == nullptr) return;
  char name[kMsgTextBufferSize];
  ctx.ExpandMsgText(sc, position, name, sizeof name);
  ctx.BakLogCanvas->ResetIndent();
  if (name[0] != '\0') DrawText(ctx, name, false);
}

// Draws every message text of the page, from its first MSGWNDTEXT to the
// page end R, found by opcode and marker one byte at a time; a text's
// literal is skipped whole, so its bytes never end the page.
void BakLogText(ScriptContext& ctx) {
  const uint16_t n = ReadEntryNumber(ctx);
  if (!OperandsOk() || !PageOpen(ctx, "BakLogText")) return;
  const BakLogEntry* e = EntryOperand(ctx, n);
  if (e == nullptr || e->TextPos < 0) return;
  uint32_t p = 0;
  const Scenario* sc = Locate(ctx, *e, e->TextPos, 2, p);
  if (sc == nullptr) return;
  ctx.BakLogCanvas->ResetIndent();
  const uint8_t* data = sc->Data.data();
  const uint32_t end = sc->CodeEnd();
  while (uint64_t(p) + 4 <= end) {
    const uint16_t op = ReadU16LE(data + p), marker = ReadU16LE(data + p + 2);
    if (op == kOpPageEnd && marker == kMessageMarker) return;
    if (op != kOpMsgWndText || marker != kMessageMarker) {
      ++p;
      continue;
    }
    uint32_t literal = p + 8;  // opcode, marker, line number
    if (literal >= end) return;
    char text[kMsgTextBufferSize];
    ctx.ExpandMsgText(sc, literal, text, sizeof text);
    if (text[0] != '\0') DrawText(ctx, text, true);
    p = literal;
  }
}

void BakLogKoe(ScriptContext& ctx) {
  const uint16_t n = ReadEntryNumber(ctx);
  if (!OperandsOk()) return;
  const BakLogEntry* e = EntryOperand(ctx, n);
  if (e == nullptr || e->VoiceChar == 0xFFFF || e->TextPos < 0) return;
  if (ctx.BakLogCanvas != nullptr) ctx.BakLogCanvas->ResetIndent();
  PlayCharacterVoice(ctx, e->VoiceChar, e->VoiceFile.c_str(), "BakLogKoe:　音声の再生に失敗しました");
}

// --- the canvas cursor ------------------------------------------------------

void BakLogTxtPosX(ScriptContext& ctx) {
  const int32_t x = ctx.ReadInt();
  if (PageOpen(ctx, "BakLogTxtPosX")) ctx.BakLogCanvas->SetPosX(x);
}

void BakLogTxtPosY(ScriptContext& ctx) {
  const int32_t y = ctx.ReadInt();
  if (PageOpen(ctx, "BakLogTxtPosY")) ctx.BakLogCanvas->SetPosY(y);
}

void BakLogTxtLimitLR(ScriptContext& ctx) {
  const int32_t left = ctx.ReadInt();
  const int32_t right = ctx.ReadInt();
  if (PageOpen(ctx, "BakLogTxtLimitLR")) ctx.BakLogCanvas->SetLimitLR(left, right);
}

void BakLogNextLine(ScriptContext& ctx) {
  if (PageOpen(ctx, "BakLogNextLine")) ctx.BakLogCanvas->NewLine();
}

void BakLogGetTxtPos(ScriptContext& ctx) {
  int32_t* x = ctx.ReadIntVar();
  int32_t* y = ctx.ReadIntVar();
  if (PageOpen(ctx, "BakLogGetTxtPos")) ctx.BakLogCanvas->GetPos(*x, *y);
}

// --- counts and tests -------------------------------------------------------

void BakLogKazu(ScriptContext& ctx) { *ctx.ReadIntVar() = int32_t(ctx.BakLog.Count); }

template <bool (*Test)(const BakLogEntry&)>
void CheckCommand(ScriptContext& ctx) {
  const int32_t n = ctx.ReadInt();
  int32_t* result = ctx.ReadIntVar();
  const BakLogEntry* e = EntryAt(ctx, n);
  *result = e != nullptr && e->TextPos >= 0 && Test(*e) ? 1 : 0;
}

bool AnyEntry(const BakLogEntry&) { return true; }
bool HasName(const BakLogEntry& e) { return e.NamePos >= 0; }
bool HasVoice(const BakLogEntry& e) { return e.VoiceChar != 0xFFFF; }

void BakLogReset(ScriptContext& ctx) {
  if (ctx.InBakLogPage()) {
    ctx.ReportError(Sjis("バックログ描画中にバックログ初期化命令を使用しました"));
    return;
  }
  ctx.EmptyBakLog();
}

// --- settings ---------------------------------------------------------------

void SetKaigyouToFont(ScriptContext& ctx) {
  const uint16_t pitch = uint16_t(FontSlotAt(uint32_t(ctx.ReadInt()) & 0xFFFF).Height);
  if (ctx.BakLogCanvas != nullptr) ctx.BakLogCanvas->SetLinePitch(pitch);
}

void SetKaigyouToPixel(ScriptContext& ctx) {
  const uint16_t pitch = uint16_t(ctx.ReadInt());
  if (ctx.BakLogCanvas != nullptr) ctx.BakLogCanvas->SetLinePitch(pitch);
}

void D_BakLogShadow(ScriptContext& ctx) {
  const uint8_t on = uint8_t(ctx.ReadInt());
  if (ctx.BakLogCanvas != nullptr) ctx.BakLogCanvas->SetShadow(on);
}

void BakLogONOFF(ScriptContext& ctx) { ctx.BakLogONOFF = uint8_t(ctx.ReadInt()); }

constexpr CommandBinding kBindings[] = {
    Bind<0x0700, StartBakLog>(),
    Bind<0x0701, EndBakLogPage>(),
    Bind<0x0702, BakLogName>(),
    Bind<0x0703, BakLogText>(),
    Bind<0x0704, BakLogKoe>(),
    Bind<0x0705, BakLogTxtPosX>(),
    Bind<0x0706, BakLogTxtPosY>(),
    Bind<0x0707, BakLogTxtLimitLR>(),
    Bind<0x0708, BakLogNextLine>(),
    Bind<0x0709, BakLogGetTxtPos>(),
    Bind<0x070a, BakLogKazu>(),
    Bind<0x070b, CheckCommand<AnyEntry>>(),
    Bind<0x070c, CheckCommand<HasName>>(),
    Bind<0x070d, CheckCommand<HasVoice>>(),
    Bind<0x070e, BakLogReset>(),
    Bind<0x070f, SetKaigyouToFont>(),
    Bind<0x0710, SetKaigyouToPixel>(),
    Bind<0x0711, D_BakLogShadow>(),
    Bind<0x0712, BakLogONOFF>(),
};

}  // namespace

void EndBakLogPage(ScriptContext& ctx) {
  if (!ctx.InBakLogPage()) return;
  SceneLock.Leave();
  InputLock.Leave();
  if (ctx.BakLogCanvas != nullptr) ctx.BakLogCanvas->ReleaseSurfaces();
  g_Page.Font.Font = nullptr;
  g_Page.Face.reset();
  ctx.BakLogLayer = -1;
}

std::span<const CommandBinding> BakLogCommandBindings() { return kBindings; }

}  // namespace zavo
