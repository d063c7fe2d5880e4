// Local saves from scripts: capturing the game into the buffer file, copying
// it to slots, loading a slot, and the header reads that save and load
// screens show. The file work is the save side's; these read operands,
// build the path in the save folder and report.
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
#include "platform/cp932.h"
#include "platform/fs.h"
#include "platform/glyph_face.h"
#include "save/local_save.h"
#include "save/save_path.h"
#include "script/script_context.h"
#include "shell/engine_lock.h"
#include "shell/message_text.h"
#include "shell/system_data.h"

namespace zavo {

namespace {

constexpr size_t kFileOperandSize = 260;
constexpr const char* kBufferName = "Save.$$$";

// Reads the file operand and builds its path; false (path empty) when the
// name would leave the save folder.
bool ReadPath(ScriptContext& ctx, std::string& path) {
  char file[kFileOperandSize] = {};
  ctx.ReadStr(file);
  return SaveFilePath(file, path);
}

struct TimeVars {
  int32_t* v[6];
  void Read(ScriptContext& ctx) {
    for (int32_t*& p : v) p = ctx.ReadIntVar();
  }
  void Store(const SaveTime& t) {
    const uint16_t f[6] = {t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second};
    for (int i = 0; i < 6; ++i) *v[i] = f[i];
  }
};

// A load would replace the objects and the ring a back-log page is drawn
// from: inside a page it is refused as while a child window is open (the
// save's writer refuses by itself).
bool RefusedInBakLogPage(ScriptContext& ctx) {
  if (!ctx.InBakLogPage()) return false;
  ctx.ReportError(Sjis("現在ロード不可能処理状態です"));
  return true;
}

void LocalSaveCreateCmd(ScriptContext& ctx) {
  const uint16_t w = uint16_t(ctx.ReadInt());
  const uint16_t h = uint16_t(ctx.ReadInt());
  if (!OperandsOk()) return;
  // Without a save folder the path stays empty and the save fails, after
  // the earlier buffer went and a refusal was reported.
  std::string path;
  SaveFilePath(kBufferName, path);
  if (!LocalSaveCreate(ctx, path, w, h)) ctx.ReportError(Sjis("ローカルデータのセーブ情報構築に失敗しました"));
}

void LocalSaveCmd(ScriptContext& ctx) {
  std::string path;
  const bool named = ReadPath(ctx, path);
  if (!OperandsOk()) return;
  if (!named || !LocalSave(ctx, path)) ctx.ReportError(Sjis("ローカルデータのセーブに失敗しました"));
}

void LocalSaveExCmd(ScriptContext& ctx) {
  std::string path;
  const bool named = ReadPath(ctx, path);
  TimeVars vars;
  vars.Read(ctx);
  if (!OperandsOk()) return;
  if (!named || !LocalSave(ctx, path)) {
    ctx.ReportError(Sjis("ローカルデータのセーブに失敗しました"));
    return;
  }
  vars.Store(SaveStampTime);
}

void LocalLoadCmd(ScriptContext& ctx) {
  std::string path;
  const bool named = ReadPath(ctx, path);
  if (!OperandsOk()) return;
  if (RefusedInBakLogPage(ctx)) return;
  if (!named || !LocalLoad(ctx, path)) ctx.ReportError(Sjis("ローカルデータのロードに失敗しました"));
}

void SetSaveCommentCmd(ScriptContext& ctx) {
  std::string path;
  const bool named = ReadPath(ctx, path);
  char comment[save_layout::kCommentSize] = {};
  ctx.ReadStr(comment);
  if (!OperandsOk()) return;
  if (!named || !SetSaveComment(path, comment)) {
    ctx.ReportError(Sjis("ローカルセーブデータのコメント設定に失敗しました"));
  }
}

// The 260-byte comment is cut to the string variable's 249 bytes.
void GetSaveCommentCmd(ScriptContext& ctx) {
  std::string path;
  const bool named = ReadPath(ctx, path);
  char* var = ctx.ReadStrVar();
  if (!OperandsOk()) return;
  char comment[save_layout::kCommentSize] = {};
  if (!named || !GetSaveComment(path, comment)) {
    ctx.ReportError(Sjis("ローカルセーブデータのコメント読み込みに失敗しました"));
    return;
  }
  ScriptContext::StoreString(var, comment);
}

void GetSaveTimeCmd(ScriptContext& ctx) {
  std::string path;
  const bool named = ReadPath(ctx, path);
  TimeVars vars;
  vars.Read(ctx);
  if (!OperandsOk()) return;
  SaveTime t;
  if (!named || !GetSaveTime(path, t)) {
    ctx.ReportError(Sjis("ローカルセーブデータのセーブ時間読み込みに失敗しました"));
    return;
  }
  vars.Store(t);
}

void GetSaveCGCmd(ScriptContext& ctx) {
  std::string path;
  const bool named = ReadPath(ctx, path);
  const uint16_t layer = uint16_t(ctx.ReadInt());
  if (!OperandsOk()) return;
  if (!named || !GetSaveCG(path, layer)) {
    ctx.ReportError(Sjis("ローカルセーブデータのサムネイル読み込みに失敗しました"));
  }
}

void GetSaveBuffCGCmd(ScriptContext& ctx) {
  const uint16_t layer = uint16_t(ctx.ReadInt());
  if (!OperandsOk()) return;
  std::string path;
  if (!SaveFilePath(kBufferName, path) || !GetSaveCG(path, layer)) {
    ctx.ReportError(Sjis("ローカルセーブデータバッファのサムネイル読み込みに失敗しました"));
  }
}

void GetSaveHeadAllCmd(ScriptContext& ctx) {
  std::string path;
  const bool named = ReadPath(ctx, path);
  char* commentVar = ctx.ReadStrVar();
  TimeVars vars;
  vars.Read(ctx);
  const uint16_t layer = uint16_t(ctx.ReadInt());
  if (!OperandsOk()) return;
  char comment[save_layout::kCommentSize] = {};
  SaveTime t;
  if (!named || !GetSaveHeadAll(path, comment, t, layer)) {
    ctx.ReportError(Sjis("ローカルセーブデータのセーブ情報読み込みに失敗しました"));
    return;
  }
  ScriptContext::StoreString(commentVar, comment);
  vars.Store(t);
}

// True when a file or folder of that name exists in the save folder.
void SaveFileChkCmd(ScriptContext& ctx) {
  std::string path;
  const bool named = ReadPath(ctx, path);
  int32_t* result = ctx.ReadIntVar();
  if (!OperandsOk()) return;
  *result = named && fs::Exists(path) ? 1 : 0;
}

// A text with every "\R" and "\r" removed, walked as code page 932 so that a
// trail byte equal to '\' is not taken for markup.
void RemoveLineBreaks(const char* in, char (&out)[save_layout::kTextSize]) {
  size_t o = 0;
  for (size_t i = 0; in[i] != '\0' && o + 1 < sizeof out;) {
    const uint8_t b = uint8_t(in[i]);
    if (cp932::IsLeadByte(b) && in[i + 1] != '\0') {
      if (o + 2 >= sizeof out) break;
      out[o++] = in[i++];
      out[o++] = in[i++];
      continue;
    }
    if (b == '\\' && (in[i + 1] == 'R' || in[i + 1] == 'r')) {
      i += 2;
      continue;
    }
    out[o++] = in[i++];
  }
  out[o] = '\0';
}

// GetSaveTextNameOBJ and GetSaveTextOBJ: TextOBJ with the text from a save
// file's header.
void SaveTextToObject(ScriptContext& ctx, bool name) {
  std::string path;
  const bool named = ReadPath(ctx, path);
  const int32_t layer = ctx.ReadInt();
  const uint16_t width = uint16_t(ctx.ReadInt());
  const uint16_t height = MadePictureHeight(width, uint16_t(ctx.ReadInt()));
  const uint8_t wrap = uint8_t(ctx.ReadInt());
  uint8_t colour[3];
  {
    const int32_t r = ctx.ReadInt(), g = ctx.ReadInt(), b = ctx.ReadInt();
    colour[0] = uint8_t(b);
    colour[1] = uint8_t(g);
    colour[2] = uint8_t(r);
  }
  FontStyle style;
  style.Height = ctx.ReadInt();
  style.Width = ctx.ReadInt();
  style.Weight = ctx.ReadInt();
  style.ShadowX = ctx.ReadInt();
  style.ShadowY = ctx.ReadInt();
  style.ShadowStrength = uint8_t(ctx.ReadInt());
  {
    const int32_t r = ctx.ReadInt(), g = ctx.ReadInt(), b = ctx.ReadInt();
    style.ShadowColour = {uint8_t(b), uint8_t(g), uint8_t(r)};
  }
  char face[kFileOperandSize] = {};
  ctx.ReadStr(face);
  if (!OperandsOk()) return;

  char stored[save_layout::kTextSize] = {};
  bool read = false;
  if (named) {
    if (name) {
      char field[save_layout::kNameSize] = {};
      read = GetSaveTextName(path, field);
      std::memcpy(stored, field, sizeof field);
    } else {
      read = GetSaveText(path, stored);
    }
  }
  if (!read) {
    ctx.ReportError(Sjis("ローカルセーブデータのテキスト読み込みに失敗しました"));
    return;
  }
  char text[save_layout::kTextSize];
  RemoveLineBreaks(stored, text);
  std::unique_ptr<platform::GlyphFace> font = MakeGameFace(style.Height, style.Width, style.Weight, face);
  style.Font = font.get();
  if (!g_Renderer.ValidObject(layer)) {
    ctx.ReportError(FormatNumber("指定レイヤー番号「%d」が範囲外です", layer));
    return;
  }
  EngineLockGuard scene(SceneLock);
  DisplayObject& o = g_Renderer.Objects[layer];
  display_cmd::MarkChange();
  o.Dirty = 1;
  LayerSlot& s = display_cmd::ChooseNewPictureSlotOnly(o);
  s.AniFileImage = 0;
  if (CreateSurface(&s.Displayed.Image, width, height, true)) {
    FillSurfaceAlpha(&s.Displayed.Image, 0);
    TextCanvas canvas;
    canvas.Create(width, height, style.Height, true);
    for (size_t i = 0; text[i] != '\0';) {
      char token[8];
      i += NextTextToken(text, i, token);
      if (canvas.PutChar(&s.Displayed.Image, style, colour, false, token, nullptr, wrap != 0) == 3) break;
    }
  }
  // Drawn as TextOBJ draws, but the end values stay as they were.
  display_cmd::SetMadePictureLook(s);
  s.DisplayedCgIndex = kCgIndexMade;
}

void GetSaveTextNameOBJ(ScriptContext& ctx) { SaveTextToObject(ctx, true); }
void GetSaveTextOBJ(ScriptContext& ctx) { SaveTextToObject(ctx, false); }

constexpr CommandBinding kBindings[] = {
    Bind<0x0602, LocalSaveCreateCmd>(),   Bind<0x0603, LocalSaveCmd>(),
    Bind<0x0604, LocalLoadCmd>(),         Bind<0x0605, SetSaveCommentCmd>(),
    Bind<0x0606, GetSaveCommentCmd>(),    Bind<0x0607, GetSaveTimeCmd>(),
    Bind<0x0608, GetSaveCGCmd>(),         Bind<0x0609, GetSaveHeadAllCmd>(),
    Bind<0x060a, SaveFileChkCmd>(),       Bind<0x060b, GetSaveBuffCGCmd>(),
    Bind<0x060c, LocalSaveExCmd>(),       Bind<0x060d, GetSaveTextNameOBJ>(),
    Bind<0x060e, GetSaveTextOBJ>(),
};

}  // namespace

std::span<const CommandBinding> LocalSaveCommandBindings() { return kBindings; }

}  // namespace zavo
