// The script error box and the clipboard copy of the current position.
#include "platform/cp932.h"
#include "platform/msgbox.h"
#include "platform/ui.h"
#include "script/script_context.h"
#include "script/script_flags.h"
#include "script/script_internal.h"
#include "shell/main_window.h"
#include "shell/process_state.h"
#include "shell/system_data.h"

namespace zavo {

using script_detail::CopyBounded;
using script_detail::Fmt;

char CurrentSpeakerName[256] = {};
char CurrentMessageText[512] = {};
int32_t CurrentMessageLine = -1;
int32_t LastVoiceNo = -1;
char LastVoiceFile[260] = {};
char LastErrorText[260] = {};

namespace {

std::atomic<ScriptErrorHook> g_ErrorHook{nullptr};


void SendWindowCommand(uint32_t command) {
  if (g_MainWindow != nullptr) {
    platform::SendMessage(g_MainWindow, platform::Msg::Command, command, 0);
  }
}

// Shows the box until it is closed with anything but Retry. Cancel is the
// default button, so a box that cannot be shown (or is answered by Enter)
// lets the script go on. onRetry runs before each repeated showing.
template <typename OnRetry>
void ShowErrorBox(const std::string& text, OnRetry onRetry) {
  for (;;) {
    const platform::MsgBoxResult answer = platform::ShowMessageBox(
        g_MainWindow, text, Settings().Title, platform::MsgBoxButtons::RetryCancel, 1);
    if (answer != platform::MsgBoxResult::Retry) return;
    onRetry();
  }
}

}  // namespace

std::string BuildClipboardText(const char* messageCp932) {
  std::string text = CurrentTrace().Location;
  text += "\r\n";
  if (messageCp932 != nullptr) {
    text += messageCp932;
    text += "\r\n";
  }
  if (LastVoiceNo != -1) {
    text += Fmt("VoiceNo:%02d   VoiceFile:\"", int(LastVoiceNo));
    text += std::string(LastVoiceFile, strnlen(LastVoiceFile, sizeof LastVoiceFile));
    text += "\"\r\n";
  } else {
    text += "VoiceNo:   VoiceFile:\r\n";
  }
  const std::string speaker(CurrentSpeakerName, strnlen(CurrentSpeakerName, sizeof CurrentSpeakerName));
  const std::string message(CurrentMessageText, strnlen(CurrentMessageText, sizeof CurrentMessageText));
  if (!speaker.empty()) text += Sjis("【") + speaker + Sjis("】");
  text += message;
  text += "\r\n";
  return text;
}

bool CopyMessageToClipboard(const char* messageCp932) {
  return platform::SetClipboardText(cp932::ToUtf8(BuildClipboardText(messageCp932)));
}

void SetScriptErrorHook(ScriptErrorHook hook) { g_ErrorHook = hook; }

void ScriptContext::ReportError(std::string_view messageCp932) {
  const std::string message(messageCp932.substr(0, std::min(messageCp932.size(),
                                                            messageCp932.find('\0'))));
  if (ScriptErrorHook hook = g_ErrorHook.load(); hook != nullptr) {
    hook(message);
    ClearInputAfterError();
    return;
  }
  if (g_MainWindow != nullptr) platform::ShowWindow(g_MainWindow, platform::ShowCmd::Show);
  SendWindowCommand(WndCmdShowCursor);
  if (!DebugMode()) {
    ShowErrorBox(message, [] {});
  } else {
    CopyBounded(LastErrorText, sizeof LastErrorText, message);
    WriteDebugLog(1, CurrentProcess());
    CopyMessageToClipboard(message.c_str());
    ShowErrorBox(std::string(CurrentTrace().Location) + "\r\n" + message,
                 [&] { CopyMessageToClipboard(message.c_str()); });
  }
  SendWindowCommand(WndCmdHideCursor);
  // Escape held while the box was dismissed: end the program at once,
  // without the script's exit question.
  if (platform::IsKeyDown(0x1B)) {
    ExitState = 3;
    if (g_MainWindow != nullptr) platform::PostMessage(g_MainWindow, platform::Msg::Close, 0, 0);
  }
  ClearInputAfterError();
}

}  // namespace zavo
