// The debug menu's commands. Those that only touch the UI, the sound
// channels or the debug windows run at once on the UI thread; those that read
// the script's text log, variables or message (the dumps and the copies) are
// queued for the script thread, which owns that state while commands run.
#include "shell/debug_menu.h"

#include <atomic>
#include <cstring>

#include "audio/sound_manager.h"
#include "interpreter/interpreter_state.h"
#include "interpreter/wait_flags.h"
#include "platform/cp932.h"
#include "platform/fs.h"
#include "platform/msgbox.h"
#include "platform/spawn.h"
#include "script/script_context.h"
#include "shell/config.h"
#include "shell/debug_windows.h"
#include "shell/engine_lock.h"
#include "shell/format.h"
#include "shell/input_state.h"
#include "shell/message_text.h"
#include "shell/process_state.h"
#include "shell/system_data.h"

namespace zavo {

namespace {

// Each request owns one bit, so asking twice before the script thread gets to it still yields one
// dump or copy.
enum DebugRequest : uint32_t {
  RequestTextLogDump = 1u << 0,
  RequestSysDump = 1u << 1,
  RequestFlgDump = 1u << 2,
  RequestCopyTextLog = 1u << 3,
  RequestCopyMessage = 1u << 4,
};
// DebugMenuCommand sets bits here on the UI thread and RunDebugRequests takes them all at once on
// the script thread; being atomic, it needs no lock.
std::atomic<uint32_t> g_Requests{0};

struct ItemText {
  uint32_t id;
  const char* text;
};
// The order here is the order in the menu. The dump commands 1102 to 1104 have no entry, though
// DebugMenuCommand accepts them.
constexpr ItemText kItems[] = {
    {1201, "自動エンター送り(通常)"},
    {1202, "自動エンター送り(高速テキスト)"},
    {1203, "自動エンター送り(高速テキスト＆演出スキップ)"},
    {1200, "DEBUG_デバッグウインドウ位置リセット"},
    {1108, "DEBUG_テキストスキップサーチ"},
    {1100, "DEBUG_ＳＥリピート"},
    {1101, "DEBUG_テキストクリップボードコピー"},
    {1106, "DEBUG_テキストログ表示"},
    {1105, "DEBUG_全体情報表示"},
    {1107, "DEBUG_フラグ表示"},
    {1001, "SYSTEM_テキストクリップボードコピー"},
    {1000, "SYSTEM_監視ウインドウ"},
    {1004, "緊急用強制終了"},
};

std::string DebugFolder() { return Fmt("%s\\%s", g_ExecutableFolder, kDebugFolderName); }

void Box(const std::string& textCp932, const std::string& captionCp932) {
  platform::ShowMessageBox(g_MainWindow, textCp932, captionCp932, platform::MsgBoxButtons::Ok, 0,
                           platform::MsgBoxIcon::None);
}

// Sound-effect replay: every listed channel the script has played.
void ReplaySoundEffects() {
  const std::vector<DebugName>& list = g_DebugSettings.NameLists[NameListSe];
  bool any = false;
  for (const DebugName& entry : list) {
    const uint32_t channel = entry.Number;
    // The channel number comes from a name list, so it is checked against the channel count before
    // it indexes the marks; a zero mark means there is nothing to replay.
    if (channel >= g_SoundManager.ChannelCount() || g_SoundManager.DebugSoundMarks == nullptr ||
        g_SoundManager.DebugSoundMarks[channel].load() == 0) {
      continue;
    }
    g_SoundManager.Replay(channel, true);
    char name[kSoundPathSize] = {};
    g_SoundManager.GetChannelNames(channel, name, nullptr, sizeof name);
    // strnlen bounds the read in case the name fills the buffer without a terminator.
    std::string shown(name, strnlen(name, sizeof name));
    // Drops everything up to the first backslash, so se\door.ogg is shown as door.ogg; a name
    // without one stays whole.
    if (size_t slash = shown.find('\\'); slash != std::string::npos) shown.erase(0, slash + 1);
    Box(std::string(entry.Name, strnlen(entry.Name, sizeof entry.Name)) + ":  " + shown, Sjis("ＳＥリピート"));
    any = true;
  }
  if (!any) Box(Sjis("ＳＥリピート情報がありません"), "");
}

// Asks in the configured language, language 0 being Japanese, and ends through the window's normal
// close message instead of stopping the process here.
void EmergencyExit(platform::Window* window) {
  const SystemSettings& s = Settings();
  const std::string title(s.Title, strnlen(s.Title, sizeof s.Title));
  const std::string text = s.Language == 0 ? title + Sjis(" を終了しますか？")
                                           : "Would you like to exit \"" + title + "\"?";
  const platform::MsgBoxResult answer = platform::ShowMessageBox(
      window, text, title, platform::MsgBoxButtons::YesNo, 1, platform::MsgBoxIcon::Question);
  if (answer == platform::MsgBoxResult::Yes) {
    // Set before the message is posted, so the state is already in place when the close is
    // handled.
    ExitState.store(3);
    platform::PostMessage(window, platform::Msg::Close, 0, 0);
  }
}

// The input a dump's opening would leave behind is forgotten.
void ClearInputAfterDump() {
  // The whole reset happens under the input lock, so other holders of that lock see either the old
  // key state or the cleared one, not a mix.
  EngineLockGuard guard(InputLock);
  for (int k = 0; k < kKeySlots; ++k) {
    g_InputState.KeyState[k] = 0;
    g_InputState.KeyRepeat[k] = 0;
  }
  g_MouseState.LastMouseButton = 0;
}

// Runs on the script thread, from RunDebugRequests, because it reads the text log in place.
void CopyTextLog() {
  const DebugSettings& d = g_DebugSettings;
  std::string entry;
  // An index outside the log leaves the entry empty, which ends in the message that there is no
  // text.
  if (d.TextLogIndex < d.TextLog.size()) {
    const TextLogEntry& e = d.TextLog[d.TextLogIndex];
    entry.assign(e.data(), strnlen(e.data(), e.size()));
  }
  // An empty entry is sent to the clipboard as well; if the clipboard refuses the text, no box
  // appears at all.
  if (!platform::SetClipboardText(cp932::ToUtf8(entry))) return;
  if (!entry.empty()) Box(entry, Sjis("テキスト情報をクリップボードへコピー"));
  else Box(Sjis("テキスト情報がありません。"), "");
}

// Requests go first, so a dump shows the variables as they were before RefreshDebugWindows stores
// any queued watch edits.
void DebugRefreshHook(ScriptContext& ctx) {
  RunDebugRequests(ctx);
  RefreshDebugWindows(ctx);
}

}  // namespace

std::vector<platform::MenuItem> DebugMenuItems() {
  std::vector<platform::MenuItem> items;
  // Read once, so at most one of the three auto-enter items gets a check mark even if the mode
  // changes meanwhile.
  const uint8_t mode = DebugAutoAdvance.load();
  for (const ItemText& item : kItems) {
    // The mode is the id less 1200: mode 2 checks item 1202, and mode 0 checks none.
    const bool checked = item.id >= 1201 && item.id <= 1203 && mode == item.id - 1200;
    items.push_back(platform::MenuItem{item.id, item.text, checked});
  }
  items.push_back(platform::MenuItem{0, "", false});
  return items;
}

bool DebugMenuCommand(platform::Window* window, uint32_t id) {
  if (!DebugMode()) return false;
  switch (id) {
    case 1201:
    case 1202:
    case 1203: {
      const uint8_t mode = uint8_t(id - 1200);
      // Choosing the active mode again turns it off: with mode 2 set, id 1202 stores 0, while id
      // 1203 stores 3.
      DebugAutoAdvance = DebugAutoAdvance.load() == mode ? 0 : mode;
      return true;
    }
    case 1200: ResetDebugWindowPositions(); return true;
    case 1105: OpenDebugInfoWindow(InfoAll); return true;
    case 1106: OpenDebugInfoWindow(InfoTxt); return true;
    case 1107: OpenDebugInfoWindow(InfoFlg); return true;
    case 1108: OpenDebugInfoWindow(InfoSkip); return true;
    case 1000: OpenWatchWindow(); return true;
    case 1100: ReplaySoundEffects(); return true;
    case 1004: EmergencyExit(window); return true;
    case 1001:
      g_InputState.KeyState[0x10] = 0;  // Shift
      g_InputState.KeyState[0x24] = 0;  // Home
      // The bit is added to those already pending, so a dump requested just before is kept.
      g_Requests.fetch_or(RequestCopyMessage);
      return true;
    case 1101: g_Requests.fetch_or(RequestCopyTextLog); return true;
    case 1102: g_Requests.fetch_or(RequestTextLogDump); return true;
    case 1103: g_Requests.fetch_or(RequestSysDump); return true;
    case 1104: g_Requests.fetch_or(RequestFlgDump); return true;
    default: return false;
  }
}

void ShowDebugMenu(platform::Window* window) {
  if (!DebugMode()) return;
  const uint32_t id = platform::ShowPopupMenu(window, DebugMenuItems());
  // Id 0 is also the separator's id and stands for no choice, so it runs nothing.
  if (id != 0) DebugMenuCommand(window, id);
}

bool WriteDebugDump(const std::string& folder, const char* fileName, const std::string& textCp932) {
  const std::string path = folder + "\\" + fileName;
  // The size passed on must be that of the converted text, since UTF-8 and code page 932 lengths
  // differ.
  const std::string utf8 = cp932::ToUtf8(textCp932);
  if (!fs::WriteFileAtomic(path, utf8.data(), utf8.size())) return false;
  // The opener is a host program, so the engine's backslash path is resolved to a host path first.
  // The result reports the write alone, not whether the opener started.
  platform::SpawnDetached({"xdg-open", fs::ResolveHostPath(path)});
  return true;
}

void RunDebugRequests(ScriptContext& ctx) {
  // Reading and clearing are one step, so a request that arrives while these run stays set for the
  // next call instead of being lost.
  const uint32_t requests = g_Requests.exchange(0);
  if (requests == 0) return;
  if (requests & RequestCopyMessage) CopyMessageToClipboard(nullptr);
  if (requests & RequestCopyTextLog) CopyTextLog();
  // Ties each request bit to its file name and builder; a further dump needs a bit and a row here.
  const struct {
    uint32_t bit;
    const char* file;
    std::string (*build)(const DebugSnapshot&);
  } kDumps[] = {{RequestTextLogDump, "TextLog.txt", &BuildTextLogDump},
                {RequestSysDump, "SysData.txt", &BuildSysDataDump},
                {RequestFlgDump, "FlgData.txt", &BuildFlgDataDump}};
  for (const auto& dump : kDumps) {
    if ((requests & dump.bit) == 0) continue;
    // Each dump takes its own snapshot. Input is cleared after a successful write alone, since a
    // failed one opens nothing.
    if (WriteDebugDump(DebugFolder(), dump.file, dump.build(SnapshotOf(ctx)))) ClearInputAfterDump();
  }
}

// Until this has run, nothing here connects the script thread to the queued requests, the text
// windows or the watch list.
void InstallDebugHooks() {
  DebugWindowRefreshHook = &DebugRefreshHook;
  WatchReportHook = &ReportToWatchWindow;
}

}  // namespace zavo
