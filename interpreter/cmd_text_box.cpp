// Text and font boxes: input boxes and the font list drawn over the game,
// each writing what the player types or picks into a string variable. The
// commands only pack their operands; the main window opens and closes the
// boxes on its own thread while the script thread waits.
#include <cstring>

#include "interpreter/commands.h"
#include "interpreter/interpreter.h"
#include "interpreter/traced_binding.h"
#include "platform/ui.h"
#include "script/script_context.h"
#include "shell/main_window.h"
#include "shell/message_text.h"
#include "shell/process_state.h"
#include "shell/system_data.h"
#include "shell/text_input.h"

namespace zavo {

namespace {

// Each command reads its operands into a request record on its own stack and sends the record's
// address to the main window as a command parameter. The records are not kept after the handler
// returns, so the send has to be synchronous: a posted message would leave the window with a
// dangling pointer. Opening a box also shows the cursor and releasing one hides it. Without a main
// window nothing is sent.
void SendWindowCommand(uint32_t command, intptr_t param) {
  if (g_MainWindow != nullptr) platform::SendMessage(g_MainWindow, platform::Msg::Command, command, param);
}

bool BoxInRange(ScriptContext& ctx, int32_t box) {
  // The sign is tested first, because a negative number cast to unsigned would become a huge one.
  if (box >= 0 && uint32_t(box) < Settings().TextBoxCount) return true;
  ctx.ReportError(Sjis("テキストボックス番号が範囲外です"));
  return false;
}

uint32_t Colour(int32_t red, int32_t green, int32_t blue) {
  // Red goes in the lowest byte, then green, then blue: 255, 128, 0 gives 0x000080FF. Each
  // component keeps only its low 8 bits.
  return uint32_t(uint8_t(red)) | uint32_t(uint8_t(green)) << 8 | uint32_t(uint8_t(blue)) << 16;
}

void SetTextBox(ScriptContext& ctx) {
  TextBoxRequest r;
  r.Box = ctx.ReadInt();
  r.Rect.left = ctx.ReadInt();
  r.Rect.top = ctx.ReadInt();
  r.Rect.right = ctx.ReadInt();
  r.Rect.bottom = ctx.ReadInt();
  r.FontSize = ctx.ReadInt();
  r.Bold = ctx.ReadInt();
  r.Target = ctx.ReadStrVar();
  if (!OperandsOk() || !BoxInRange(ctx, r.Box)) return;
  SendWindowCommand(WndCmdSetTextBox, reinterpret_cast<intptr_t>(&r));
  SendWindowCommand(WndCmdShowCursor, 0);
}

void SetTextBoxEx(ScriptContext& ctx) {
  RichTextBoxRequest r;
  r.Box = ctx.ReadInt();
  r.Rect.left = ctx.ReadInt();
  r.Rect.top = ctx.ReadInt();
  r.Rect.right = ctx.ReadInt();
  r.Rect.bottom = ctx.ReadInt();
  r.Height = ctx.ReadInt();
  r.Bold = ctx.ReadInt();
  // Separate declarations fix the reading order. Calls placed directly in the arguments of Colour
  // could be evaluated in any order and swap the components.
  const int32_t tr = ctx.ReadInt(), tg = ctx.ReadInt(), tb = ctx.ReadInt();
  const int32_t br = ctx.ReadInt(), bg = ctx.ReadInt(), bb = ctx.ReadInt();
  r.TextColour = Colour(tr, tg, tb);
  r.BackColour = Colour(br, bg, bb);
  ctx.ReadStr(r.Face);
  r.Target = ctx.ReadStrVar();
  r.Limit = uint32_t(ctx.ReadInt());
  if (!OperandsOk() || !BoxInRange(ctx, r.Box)) return;
  SendWindowCommand(WndCmdSetTextBoxEx, reinterpret_cast<intptr_t>(&r));
  SendWindowCommand(WndCmdShowCursor, 0);
}

void ReleaseTextBox(ScriptContext& ctx) {
  const int32_t box = ctx.ReadInt();
  if (!OperandsOk() || !BoxInRange(ctx, box)) return;
  // The box number itself is the parameter here, not the address of a record.
  SendWindowCommand(WndCmdReleaseTextBox, box);
  SendWindowCommand(WndCmdHideCursor, 0);
}

void SetFontBox(ScriptContext& ctx) {
  FontBoxRequest r;
  r.Rect.left = ctx.ReadInt();
  r.Rect.top = ctx.ReadInt();
  r.Rect.right = ctx.ReadInt();
  r.Rect.bottom = ctx.ReadInt();
  r.PointSize = int16_t(ctx.ReadInt());
  r.Bold = uint8_t(ctx.ReadInt());
  r.Target = ctx.ReadStrVar();
  if (!OperandsOk()) return;
  // The face comes from the script's current font, not from an operand. Equal sizes keep the copy
  // within both arrays, and the last byte is then forced to a terminator in case the source fills
  // its array.
  static_assert(sizeof r.Face == sizeof ctx.FontFace);
  std::memcpy(r.Face, ctx.FontFace, sizeof r.Face);
  r.Face[sizeof r.Face - 1] = '\0';
  SendWindowCommand(WndCmdSetFontBox, reinterpret_cast<intptr_t>(&r));
  SendWindowCommand(WndCmdShowCursor, 0);
}

void ReleaseFontBox(ScriptContext&) {
  SendWindowCommand(WndCmdReleaseFontBox, 0);
  SendWindowCommand(WndCmdHideCursor, 0);
}

constexpr CommandBinding kBindings[] = {
    Bind<0x0a2b, SetTextBox>(),
    Bind<0x0a2c, SetTextBoxEx>(),
    Bind<0x0a2d, ReleaseTextBox>(),
    Bind<0x0a2e, SetFontBox>(),
    Bind<0x0a2f, ReleaseFontBox>(),
};

}  // namespace

std::span<const CommandBinding> TextBoxCommandBindings() { return kBindings; }

}  // namespace zavo
