// Debug commands: a message box for the scenario writer that also puts the
// script position on the clipboard (debug mode only), and the system mode
// number of the game's configuration.
#include "interpreter/commands.h"
#include "interpreter/interpreter.h"
#include "interpreter/traced_binding.h"
#include "platform/msgbox.h"
#include "platform/ui.h"
#include "script/script_context.h"
#include "script/script_flags.h"
#include "shell/main_window.h"
#include "shell/process_state.h"
#include "shell/system_data.h"

namespace zavo {

namespace {

void SendWindowCommand(uint32_t command) {
  if (g_MainWindow != nullptr) {
    platform::SendMessage(g_MainWindow, platform::Msg::Command, command, 0);
  }
}

// Outside debug mode the text is read and nothing else happens. In debug
// mode the position goes to the clipboard and the script thread waits for
// the box; the key or click that closes it is forgotten and skipping ends.
void DebugMessage(ScriptContext& ctx) {
  char text[kMsgTextBufferSize * 4];
  ctx.ReadStr(text);
  // A text that ran off the scenario's data shows nothing: the box would
  // stand for a command that was never read.
  if (!OperandsOk() || !DebugMode()) return;
  CopyMessageToClipboard(nullptr);
  if (g_MainWindow != nullptr) platform::ShowWindow(g_MainWindow, platform::ShowCmd::Show);
  SendWindowCommand(WndCmdShowCursor);
  platform::ShowMessageBox(g_MainWindow, text, "DebugMessage", platform::MsgBoxButtons::Ok);
  SendWindowCommand(WndCmdHideCursor);
  ClearInputAfterError();
}

void GetSysModeNo(ScriptContext& ctx) {
  int32_t* result = ctx.ReadIntVar();
  *result = int32_t(Settings().SysModeNo);
}

constexpr CommandBinding kBindings[] = {
    Bind<0x0002, DebugMessage>(),
    Bind<0x0004, GetSysModeNo>(),
};

}  // namespace

std::span<const CommandBinding> DebugCommandBindings() { return kBindings; }

}  // namespace zavo
