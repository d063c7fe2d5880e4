// The debug windows beside the game window: the system information, flag
// and text-log windows, the text-skip search window and the watch window.
//
// Each is a tool window with its own ImGui context, opened and drawn on the
// UI thread. The script thread builds their texts and reports its commands to
// the watch list; what it hands over goes under the window's lock and a
// redraw request, so the UI thread never reads the script's state itself.
#include "shell/debug_windows.h"

#include <cstring>
#include <memory>
#include <optional>

#include "audio/sound_manager.h"
#include "display/renderer.h"
#include "interpreter/interpreter_state.h"
#include "platform/cp932.h"
#include "platform/imgui_debug.h"
#include "platform/msgbox.h"
#include "script/script_context.h"
#include "shell/display_modes.h"
#include "shell/engine_lock.h"
#include "shell/format.h"
#include "shell/message_text.h"
#include "shell/process_state.h"
#include "shell/system_data.h"

namespace zavo {

namespace {

std::string DebugIniPath() {
  return Fmt("%s\\%s\\%s.ini", g_ExecutableFolder, kDebugFolderName, kDebugFolderName);
}

// --- information windows -------------------------------------------------------

struct InfoWindow {
  InfoWindow(const char* prefix, const char* title, int width, int height)
      : Prefix(prefix), TitleUtf8(title), HomeWidth(width), HomeHeight(height) {}
  // Starts this window's four placement keys in the ini file, so changing it loses the saved
  // position.
  const char* Prefix;
  const char* TitleUtf8;
  int HomeWidth, HomeHeight;
  // UI thread.
  std::unique_ptr<platform::ImGuiToolWindow> View;
  platform::Rect Rect;  // x, y, width, height of the last normal placement
  // Recording and saving treat 0 as the normal state; in the others the last normal placement is
  // kept.
  int SizeState = 0;
  // Shared with the script thread.
  std::atomic<bool> Open{false};
  std::atomic<bool> Resend{false};  // the next refresh hands over its text even if unchanged
  // Lets the script thread ask for a redraw by id without touching the view; 0 while the window is
  // closed.
  std::atomic<uint32_t> SdlId{0};
  std::atomic<int> SizeStateShared{0};
  std::mutex Mu;
  std::string TextUtf8;        // guarded by Mu
  bool ScrollPending = false;  // guarded by Mu
};

// Indexed by DebugInfoWindow, so the rows must stay in the order of that enum.
InfoWindow g_Info[kInfoWindowCount] = {
    {"DBW_ALL_", "システム情報", 900, 730},
    {"DBW_FLG_", "フラグ情報", 900, 730},
    {"DBW_TXT_", "テキストログ情報", 900, 730},
    {"DBW_TextSearchSkip_", "テキストスキップサーチ", 400, 200},
};

std::mutex g_SkipMu;
// The script thread compares pages with this converted copy, while the UI thread edits the UTF-8
// one below without a lock.
std::string g_SkipSearchCp932;  // guarded by g_SkipMu
std::string g_SkipSearchUtf8;   // UI thread: the box's text

platform::Rect HomeOf(const InfoWindow& w) {
  platform::Rect work;
  GetWorkArea(work);
  return HomePlacement(work, w.HomeWidth, w.HomeHeight);
}

void SavePlacement(const InfoWindow& w) {
  IniFile ini;
  const std::string path = DebugIniPath();
  // The file also holds the other windows' positions and the watch list, so it is read before four
  // keys are replaced and the whole is written back.
  ini.Load(path);
  const int values[4] = {w.Rect.left, w.Rect.top, w.Rect.right, w.Rect.bottom};
  const char* const names[4] = {"left", "top", "right", "bottom"};
  for (int k = 0; k < 4; ++k) ini.SetString("Debug", std::string(w.Prefix) + names[k], Fmt("%d", values[k]));
  ini.Save(path);
}

void RecordPlacement(InfoWindow& w) {
  // The null check covers callbacks that arrive while no view is stored yet. Any size state but 0
  // is skipped, so its dimensions do not replace the normal ones.
  if (w.View != nullptr && w.SizeState == 0) w.Rect = w.View->Placement();
}

void CloseInfoWindow(InfoWindow& w) {
  if (w.View == nullptr) return;
  // Taken again now: the window manager may have named its frame only after
  // the window's last move was recorded.
  RecordPlacement(w);
  SavePlacement(w);
  // Cleared before the view is destroyed, so the script thread stops preparing text for a window
  // on its way out.
  w.Open = false;
  w.SdlId = 0;
  w.View.reset();
}

// The skip box's text as the search text: one line, at most 497 characters.
void TakeSkipSearch(const std::string& utf8) {
  std::string one;
  for (char c : utf8) {
    if (c != '\r' && c != '\n') one += c;
  }
  // Converted before it is cut, because the limit is counted in code page 932 characters.
  std::string cp = cp932::FromUtf8(one);
  size_t cut = 0, chars = 0;
  while (cut < cp.size() && chars < 497) {
    // A two-byte character is stepped over whole, so the cut cannot split one: 497 full-width
    // characters take 994 bytes. A lead byte at the very end counts as one byte and keeps the cut
    // inside the text.
    cut += cp932::IsLeadByte(uint8_t(cp[cut])) && cut + 1 < cp.size() ? 2 : 1;
    ++chars;
  }
  cp.resize(cut);
  std::lock_guard lk(g_SkipMu);
  g_SkipSearchCp932 = cp;
}

void DrawInfo(InfoWindow& w, DebugInfoWindow which) {
  if (which == InfoSkip) {
    if (platform::DrawSearchPanel(g_SkipSearchUtf8, "クリア",
                                  "※入力した文字列と一致するテキストでスキップを停止します")) {
      SetDebugSkipSearchText(g_SkipSearchUtf8);
    }
    return;
  }
  std::string text;
  bool scroll = false;
  {
    // The text is copied under the lock and drawn after it is released, so a slow frame does not
    // hold up the script thread.
    std::lock_guard lk(w.Mu);
    text = w.TextUtf8;
    scroll = w.ScrollPending;
    // Taken once, so the view scrolls on new text and the reader can then scroll back freely.
    w.ScrollPending = false;
  }
  platform::DrawTextPanel(text, scroll);
}

// --- the watch window ------------------------------------------------------------

struct WatchEdit {
  // An edit names its variable by kind and number, since positions in the list can change before
  // the script thread stores it.
  uint32_t Kind = 0, Number = 0;
  int Index = 0;
  int32_t Value = 0;
  std::string Text;  // string entries, code page 932
};

struct WatchWindowState {
  std::mutex Mu;
  WatchModel Model;               // guarded by Mu
  std::vector<WatchEdit> Edits;   // guarded by Mu
  std::atomic<bool> Open{false};
  std::atomic<uint32_t> SdlId{0};
  // UI thread.
  std::unique_ptr<platform::ImGuiToolWindow> View;
  platform::WatchPanelState Panel;
  // The entry the editor was opened for, kept apart from the panel's selection, which may change
  // while the editor is open.
  int EditIndex = -1;
  // Messages wait until the frame that caused them is drawn.
  std::vector<WatchModel::AddResult> Messages;
};
WatchWindowState g_Watch;

// The watch numbering's banks in the script's own order.
constexpr uint8_t kScriptBank[kWatchKinds] = {1, 0, 2, 4, 3, 5};

std::array<uint32_t, kWatchKinds> WatchBankSizes() {
  std::array<uint32_t, kWatchKinds> sizes{};
  // The watch kinds and the script number the banks differently: kind 0, DG, takes the size of
  // script bank 1, and kind 1, DI, that of bank 0.
  for (uint32_t k = 0; k < kWatchKinds; ++k) sizes[k] = Settings().BankSizes[kScriptBank[k]];
  return sizes;
}

WatchReader ReaderOf(ScriptContext& ctx) {
  // The reader keeps a reference to the context, so use it on the script thread and do not store
  // it past the call it was made for.
  return [&ctx](uint32_t kind, uint32_t number, std::string& value) {
    if (kind >= kWatchKinds) return false;
    const std::string name = WatchName(kind, number);
    // Kinds 0 to 2 are the numeric banks and 3 to 5 the string banks.
    if (kind < 3) {
      const int32_t* cell = ctx.IntCell(kScriptBank[kind], number);
      // A false result tells the model to leave the entry's line as it is.
      if (cell == nullptr) return false;
      value = name + Fmt(" = %d", *cell);
    } else {
      const char* slot = ctx.StrCell(kScriptBank[kind], number);
      if (slot == nullptr) return false;
      // Reads at most one slot's length, so a slot filled to the end is still bounded.
      value = name + " = " + std::string(slot, strnlen(slot, kWatchStringSlotSize));
    }
    return true;
  };
}

// Call on the script thread with the watch lock held. Edits are stored in the order they were
// queued, so the later of two to one variable wins.
void ApplyEditsLocked(ScriptContext& ctx) {
  const WatchReader read = ReaderOf(ctx);
  for (const WatchEdit& e : g_Watch.Edits) {
    if (e.Kind < 3) {
      if (int32_t* cell = ctx.IntCell(kScriptBank[e.Kind], e.Number)) *cell = e.Value;
    } else if (char* slot = ctx.StrCell(kScriptBank[e.Kind], e.Number)) {
      ScriptContext::StoreString(slot, e.Text);
    }
    // The entry may have moved or gone since the edit was queued.
    for (size_t i = 0; i < g_Watch.Model.Entries.size(); ++i) {
      const WatchEntry& entry = g_Watch.Model.Entries[i];
      // Rereading gives the line the stored value, so the user's own edit does not show up as a
      // change in the next report. It also selects the entry.
      if (entry.Kind == e.Kind && entry.Number == e.Number) g_Watch.Model.Reread(int(i), read);
    }
  }
  g_Watch.Edits.clear();
}

// The model into the panel (under Mu); true when what it shows changed.
bool SyncPanelLocked() {
  const WatchModel& m = g_Watch.Model;
  platform::WatchPanelState& p = g_Watch.Panel;
  std::vector<std::string> lines;
  lines.reserve(m.Entries.size());
  for (const WatchEntry& e : m.Entries) {
    // An entry not read yet shows its name alone after the dashes.
    lines.push_back(cp932::ToUtf8(e.Line.empty() ? "--- " + e.Name : e.Line));
  }
  const std::string scene = m.ShownScene < 0 ? "" : Fmt("%d", m.ShownScene);
  const std::string process = m.ShownProcess < 0 ? "" : Fmt("%d", m.ShownProcess);
  // Compared before the panel is overwritten below. The process counts in step mode alone.
  const bool changed = lines != p.Lines || p.Selected != m.Selected || p.StepOnChange != m.StepOnChange ||
                       p.Scene != scene || (m.StepOnChange && p.Process != process);
  p.Lines = std::move(lines);
  p.Selected = m.Selected;
  p.StepOnChange = m.StepOnChange;
  p.Scene = scene;
  // Outside step mode this box holds what the user is typing, so the model must not write over it.
  if (m.StepOnChange) p.Process = process;
  return changed;
}

void ShowWatchMessage(const char* textUtf8) {
  platform::ShowMessageBox(nullptr, Sjis(textUtf8), Sjis("監視ウインドウ"), platform::MsgBoxButtons::Ok, 0,
                           platform::MsgBoxIcon::None);
}

// Added and Selected need no message, as the list itself shows them.
void ShowAddResult(WatchModel::AddResult r) {
  if (r == WatchModel::AddResult::Full) ShowWatchMessage("これ以上登録できません");
  if (r == WatchModel::AddResult::BadNumber) ShowWatchMessage("変数番号が有効ではありません");
}

// Reads an unsigned decimal box; false when it holds no number.
bool BoxNumber(const std::string& text, uint32_t& value) {
  // Nothing but digits passes: an empty box, a sign or a space is refused.
  if (text.empty()) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + uint64_t(c - '0');
    // Checked after each digit, so the 64-bit value cannot overflow however long the text is:
    // 4294967295 passes and 4294967296 fails.
    if (v > 0xFFFFFFFFu) return false;
  }
  value = uint32_t(v);
  return true;
}

// Call with the watch lock held. The edit is only queued, because the variables belong to the
// script thread; false means the index is invalid or a numeric entry was given text that is not a
// number.
bool QueueEditLocked(int index, const std::string& textCp932) {
  const WatchModel& m = g_Watch.Model;
  if (index < 0 || size_t(index) >= m.Entries.size()) return false;
  const WatchEntry& e = m.Entries[size_t(index)];
  WatchEdit edit{e.Kind, e.Number, index, 0, {}};
  if (e.Kind < 3) {
    if (!ParseWatchInt(textCp932, edit.Value)) return false;
  } else {
    edit.Text = textCp932;
  }
  g_Watch.Edits.push_back(std::move(edit));
  platform::StateChanged().Notify();  // a held script thread stores it at once
  return true;
}

// Carries out what the panel reported for one frame, on the UI thread. Each action changes the
// model under the lock.
void HandleWatchActions(const std::vector<platform::WatchAction>& actions) {
  using platform::WatchAction;
  platform::WatchPanelState& p = g_Watch.Panel;
  for (WatchAction a : actions) {
    std::optional<WatchModel::AddResult> message;
    {
      std::lock_guard lk(g_Watch.Mu);
      WatchModel& m = g_Watch.Model;
      switch (a) {
        case WatchAction::Add: {
          uint32_t number = 0;
          // Tested before the box is read, so a full list is reported whatever was typed and the
          // text stays in the box.
          if (m.Entries.size() >= kWatchMax) {
            message = WatchModel::AddResult::Full;
          } else if (BoxNumber(p.Number, number)) {
            message = m.Add(uint32_t(p.Kind), number, WatchBankSizes());
            // The box is emptied whether or not Add accepted the number. Text that is no number
            // stays there without a message.
            p.Number.clear();
          }
          break;
        }
        case WatchAction::Delete: m.Delete(p.Selected); break;
        case WatchAction::DeleteAll: m.DeleteAll(); break;
        case WatchAction::Select: m.Selected = p.Selected; break;
        case WatchAction::EditBegin:
          if (p.Selected >= 0 && size_t(p.Selected) < m.Entries.size()) {
            g_Watch.EditIndex = p.Selected;
            p.EditorOpen = true;
            p.EditorValue.clear();
            p.EditorPrompt = cp932::ToUtf8(m.Entries[size_t(p.Selected)].Name) + " の変数値を変更";
          }
          break;
        case WatchAction::EditOk: {
          const int i = g_Watch.EditIndex;
          // The entry may have been deleted while the editor was open; the editor then closes and
          // stores nothing.
          if (i < 0 || size_t(i) >= m.Entries.size()) {
            p.EditorOpen = false;
          } else if (QueueEditLocked(i, cp932::FromUtf8(p.EditorValue))) {
            p.EditorOpen = false;
          } else {
            // A refused number leaves the editor open with an empty field for another try.
            p.EditorValue.clear();
          }
          break;
        }
        case WatchAction::EditCancel: p.EditorOpen = false; break;
        case WatchAction::ProcessEdited: {
          uint32_t n = 0;
          // An empty box, or a number beyond the int range, monitors no process.
          m.SetMonitoredProcess(BoxNumber(p.Process, n) && n <= 0x7FFFFFFF ? int(n) : -1);
          break;
        }
        case WatchAction::StepToggled:
          m.SetStepOnChange(p.StepOnChange);
          p.Process.clear();
          // The script thread's hold follows the model: turning step mode off has just cleared
          // Hold, so the script may run on.
          StepHold = m.Hold ? 1 : 0;
          break;
        case WatchAction::Step:
          // The model is cleared together with the flag; otherwise the next report would find Hold
          // still set and stop again without a change.
          m.Hold = false;
          StepHold = 0;
          break;
      }
      // Synced after each action, so the next one in the same frame sees its effect, such as the
      // empty selection after a delete.
      SyncPanelLocked();
    }
    if (message) g_Watch.Messages.push_back(*message);
  }
}

void ShowWatchMessages() {
  std::vector<WatchModel::AddResult> messages;
  // The list is emptied before the first box opens, so a frame drawn behind a box does not show
  // the same messages again.
  messages.swap(g_Watch.Messages);
  for (WatchModel::AddResult r : messages) ShowAddResult(r);
}

void CloseWatchWindowNow() {
  if (g_Watch.View == nullptr) return;
  IniFile ini;
  const std::string path = DebugIniPath();
  ini.Load(path);
  {
    std::lock_guard lk(g_Watch.Mu);
    // Saved before the model is replaced below, since that empties the list.
    g_Watch.Model.Save(ini);
    g_Watch.Model = WatchModel{};
    g_Watch.Edits.clear();
    g_Watch.Open = false;
    g_Watch.SdlId = 0;
  }
  // Reports raise this flag from the model under the lock, and the model was just reset, so a late
  // report cannot set it again and leave the script stopped without a window to release it.
  StepHold = 0;
  ini.Save(path);
  g_Watch.View.reset();
}

// One text window's refresh: hands the text over when it changed.
void RefreshInfo(InfoWindow& w, char* built, char* shown, size_t size, const std::string& text) {
  // Taken even when the text has changed, so one opening forces one hand-over.
  const bool resend = w.Resend.exchange(false);
  // The text was built with this buffer's size as its limit, and the builder keeps room for the
  // terminator, so the copy fits.
  std::memcpy(built, text.data(), text.size());
  built[text.size()] = '\0';
  // The last text handed over is kept in shown; an equal one costs neither a conversion nor a
  // redraw.
  if (!resend && std::strcmp(built, shown) == 0) return;
  std::memcpy(shown, built, text.size() + 1);
  (void)size;
  {
    std::lock_guard lk(w.Mu);
    w.TextUtf8 = cp932::ToUtf8(text);
    // Only the text log scrolls to follow new text, and not in size state 1.
    if (&w == &g_Info[InfoTxt] && w.SizeStateShared.load() != 1) w.ScrollPending = true;
  }
  // Requested after the lock is released, so the redraw finds the new text without waiting for
  // this thread.
  platform::RequestToolWindowRedraw(w.SdlId.load());
}

// Stops the script thread after a watched change until the hold is lifted or the program quits.
// Edits made meanwhile are still stored, so values can be changed while the script stands.
void RunWatchHoldLoop(ScriptContext& ctx) {
  for (;;) {
    // Taken before the edits and flags are looked at: a change signalled between that look and the
    // wait has already moved the epoch on, so the wait returns at once instead of missing it.
    const auto epoch = platform::StateChanged().Epoch(platform::ChangeSignal::General);
    {
      // Held for the edits alone and released before the wait, because the UI thread needs it to
      // queue an edit or end the hold.
      std::lock_guard lk(g_Watch.Mu);
      if (!g_Watch.Edits.empty()) {
        ApplyEditsLocked(ctx);
        SyncPanelLocked();
        platform::RequestToolWindowRedraw(g_Watch.SdlId.load());
      }
    }
    if (StepHold.load() == 0 || QuitFlag.load() != 0) return;
    platform::StateChanged().WaitFor(epoch, platform::ChangeSignal::kForever);
  }
}

}  // namespace

// --- opening and closing ---------------------------------------------------------

void OpenDebugInfoWindow(DebugInfoWindow which) {
  InfoWindow& w = g_Info[which];
  // One window of each kind: opening it again brings the existing one forward and keeps its text
  // and position.
  if (w.View != nullptr) {
    w.View->Raise();
    return;
  }
  if (which != InfoSkip && (g_DebugSettings.AllTextBuilt == nullptr || g_DebugSettings.FlgTextBuilt == nullptr ||
                            g_DebugSettings.TxtTextBuilt == nullptr)) {
    return;  // outside debug mode there are no buffers
  }
  IniFile ini;
  ini.Load(DebugIniPath());
  const std::string prefix = w.Prefix;
  platform::Rect saved{ini.GetInt("Debug", prefix + "left", 0), ini.GetInt("Debug", prefix + "top", 0),
                       ini.GetInt("Debug", prefix + "right", 0), ini.GetInt("Debug", prefix + "bottom", 0)};
  // Four zeros mean no saved placement, which is both a missing entry and what the position reset
  // writes.
  const bool none = saved.left == 0 && saved.top == 0 && saved.right == 0 && saved.bottom == 0;
  const platform::Rect place = none ? HomeOf(w) : saved;
  platform::ImGuiToolWindow::Callbacks cb;
  // The callbacks keep a reference to the entry, which is a static one and so outlives the view.
  cb.draw = [&w, which] { DrawInfo(w, which); };
  cb.closeRequested = [&w] { CloseInfoWindow(w); };
  cb.sizeState = [&w](int state) {
    w.SizeState = state;
    w.SizeStateShared = state;
    if (state == 0) RecordPlacement(w);
  };
  cb.placed = [&w] { RecordPlacement(w); };
  w.View = platform::ImGuiToolWindow::Create(w.TitleUtf8, place, true, std::move(cb));
  // Open is still false here, so a failed creation leaves the window simply closed.
  if (w.View == nullptr) return;
  w.SizeState = 0;
  w.SizeStateShared = 0;
  w.Rect = place;
  if (which == InfoSkip) {
    g_SkipSearchUtf8.clear();
    // A search left from an earlier opening must not stop the skip while the new box is empty.
    TakeSkipSearch("");
  } else {
    std::lock_guard lk(w.Mu);
    w.TextUtf8.clear();
    // The shown buffer outlives the window. Without this, a text unchanged since the last closing
    // would count as already shown and the new window would stay blank.
    w.Resend = true;
  }
  w.SdlId = w.View->SdlId();
  // Set after the text and the id are ready, because from here on the script thread may hand over
  // text and ask for redraws.
  w.Open = true;
  w.View->Redraw();
}

bool DebugInfoWindowOpen(DebugInfoWindow which) { return g_Info[which].Open.load(); }

void ResetDebugWindowPositions() {
  static constexpr DebugInfoWindow kOrder[] = {InfoTxt, InfoAll, InfoFlg, InfoSkip};
  for (DebugInfoWindow which : kOrder) {
    InfoWindow& w = g_Info[which];
    if (w.View == nullptr) continue;
    // Recorded here as well, so closing the window saves the home position and not the old one.
    w.Rect = HomeOf(w);
    w.View->Place(w.Rect);
  }
  IniFile ini;
  const std::string path = DebugIniPath();
  ini.Load(path);
  // Covers closed windows too: their zeros send them home at the next opening, while an open one
  // writes its real placement again when it closes.
  for (const InfoWindow& w : g_Info) {
    for (const char* name : {"left", "top", "right", "bottom"}) {
      ini.SetString("Debug", std::string(w.Prefix) + name, "0");
    }
  }
  ini.Save(path);
}

void OpenWatchWindow() {
  if (!DebugMode() || g_Watch.View != nullptr) return;
  IniFile ini;
  ini.Load(DebugIniPath());
  std::vector<WatchModel::AddResult> refused;
  {
    std::lock_guard lk(g_Watch.Mu);
    g_Watch.Model = WatchModel{};
    // The saved list is checked against the current bank sizes; what no longer fits is collected
    // in refused.
    g_Watch.Model.Load(ini, WatchBankSizes(), &refused);
    g_Watch.Panel = platform::WatchPanelState{};
    SyncPanelLocked();
  }
  StepHold = 0;
  platform::ImGuiToolWindow::Callbacks cb;
  cb.draw = [] { HandleWatchActions(platform::DrawWatchPanel(g_Watch.Panel)); };
  cb.closeRequested = [] { CloseWatchWindowNow(); };
  // Runs once the frame is drawn, which is where the boxes queued by the actions appear.
  cb.afterFrame = [] { ShowWatchMessages(); };
  g_Watch.View = platform::ImGuiToolWindow::Create("監視ウインドウ", platform::Rect{-1, -1, 560, 600}, false,
                                                   std::move(cb));
  if (g_Watch.View == nullptr) return;
  g_Watch.SdlId = g_Watch.View->SdlId();
  // Set once the list and id are in place, as the script thread ignores the watch window until
  // then.
  g_Watch.Open = true;
  // Shown after the lock is released, so an open box does not block the script thread.
  for (WatchModel::AddResult r : refused) ShowAddResult(r);
}

bool WatchWindowOpen() { return g_Watch.Open.load(); }

bool SetWatchValue(int index, const std::string& textCp932) {
  // QueueEditLocked expects the lock to be held and does not take it.
  std::lock_guard lk(g_Watch.Mu);
  return QueueEditLocked(index, textCp932);
}

// The function runs with the watch lock held and must not call back into anything that takes it,
// such as SetWatchValue. Afterwards the hold and the panel are brought in line with whatever it
// changed.
void WithWatchModel(const std::function<void(WatchModel&)>& fn) {
  std::lock_guard lk(g_Watch.Mu);
  fn(g_Watch.Model);
  StepHold = g_Watch.Model.Hold ? 1 : 0;
  SyncPanelLocked();
}

void CloseDebugWindows() {
  for (InfoWindow& w : g_Info) CloseInfoWindow(w);
  CloseWatchWindowNow();
}

std::string DebugSkipSearchText() {
  // The text outlives the window, so a closed box must read as no search.
  if (!g_Info[InfoSkip].Open.load()) return {};
  std::lock_guard lk(g_SkipMu);
  return g_SkipSearchCp932;
}

void SetDebugSkipSearchText(const std::string& utf8) {
  // DrawInfo passes the box's own string, so the cleaned text is built apart before that string is
  // overwritten.
  std::string one;
  for (char c : utf8) {
    if (c != '\r' && c != '\n') one += c;
  }
  g_SkipSearchUtf8 = one;
  TakeSkipSearch(one);
}

bool DebugSkipSearchMatches(std::string_view page) {
  if (!g_Info[InfoSkip].Open.load()) return false;
  std::lock_guard lk(g_SkipMu);
  // An empty search is ruled out first, because find reports an empty text as present everywhere
  // and would match each page.
  return !g_SkipSearchCp932.empty() && page.find(g_SkipSearchCp932) != std::string_view::npos;
}

// --- the script thread's side ------------------------------------------------------

DebugSnapshot SnapshotOf(ScriptContext& ctx) {
  DebugSnapshot s;
  const DebugSettings& d = g_DebugSettings;
  s.TextLog = d.TextLog;
  s.TextLogIndex = d.TextLogIndex;
  s.NameLists = &d.NameLists;
  s.DI = ctx.DI;
  s.DG = ctx.DG;
  s.DT = ctx.DT;
  s.SI = ctx.SI;
  s.SG = ctx.SG;
  s.ST = ctx.ST;
  s.Scenario = MainProcSeen.load();
  s.AverageFrameMs = g_Renderer.AverageFrameMs.load();
  // Looked up per object when a text is built, under the scene lock. The name is copied out, so
  // nothing in the result depends on the scene after the lock is released.
  s.Object = [](uint32_t n, DebugObjectInfo& info) {
    EngineLockGuard guard(SceneLock);
    if (!g_Renderer.ValidObject(n) || g_Renderer.Objects == nullptr) return false;
    const DisplayObject& o = g_Renderer.Objects[n];
    // Slot B is preferred when it has an image, then slot A; an object with neither gets no line.
    const LayerSlot* slot = o.SlotB.HasImage() ? &o.SlotB : o.SlotA.HasImage() ? &o.SlotA : nullptr;
    if (slot == nullptr) return false;
    info.Shown = o.Shown != 0;
    info.FileName.assign(slot->FileName, strnlen(slot->FileName, sizeof slot->FileName));
    info.X = slot->DestRect.left;
    info.Y = slot->DestRect.top;
    return true;
  };
  // False for a channel out of range or without a name, which leaves it out of the text.
  s.Channel = [](uint32_t channel, DebugChannelInfo& info) {
    if (channel >= g_SoundManager.ChannelCount()) return false;
    char name[kSoundPathSize] = {};
    if (!g_SoundManager.GetChannelNames(channel, name, nullptr, sizeof name)) return false;
    info.DisplayName.assign(name, strnlen(name, sizeof name));
    info.Playing = g_SoundManager.IsChannelActive(channel);
    info.Marked = g_SoundManager.DebugSoundMarks != nullptr && g_SoundManager.DebugSoundMarks[channel].load() != 0;
    return true;
  };
  return s;
}

void ApplyWatchEdits(ScriptContext& ctx) {
  if (!g_Watch.Open.load()) return;
  std::lock_guard lk(g_Watch.Mu);
  // Entries added since the last look take their values, as no change.
  bool fresh = false;
  for (size_t i = 0; i < g_Watch.Model.Entries.size(); ++i) {
    // An empty line marks an entry that has not been read yet.
    if (!g_Watch.Model.Entries[i].Line.empty()) continue;
    const int selected = g_Watch.Model.Selected;
    g_Watch.Model.Reread(int(i), ReaderOf(ctx));
    // Reread selects what it reads, so the user's selection is put back.
    g_Watch.Model.Selected = selected;
    fresh = true;
  }
  // With nothing new, neither the panel nor the window is touched.
  if (g_Watch.Edits.empty() && !fresh) return;
  ApplyEditsLocked(ctx);
  SyncPanelLocked();
  platform::RequestToolWindowRedraw(g_Watch.SdlId.load());
}

void RefreshDebugWindows(ScriptContext& ctx) {
  // Goes first, so the texts built below already show the values just edited.
  ApplyWatchEdits(ctx);
  DebugSettings& d = g_DebugSettings;
  struct Target {
    DebugInfoWindow which;
    char* built;
    char* shown;
    size_t size;
    std::string (*build)(const DebugSnapshot&, size_t);
  };
  const Target targets[] = {
      {InfoTxt, d.TxtTextBuilt.get(), d.TxtTextShown.get(), kDebugTxtTextSize, &BuildDebugTxtText},
      {InfoAll, d.AllTextBuilt.get(), d.AllTextShown.get(), kDebugAllTextSize, &BuildDebugAllText},
      {InfoFlg, d.FlgTextBuilt.get(), d.FlgTextShown.get(), kDebugFlgTextSize, &BuildDebugFlgText},
  };
  // Taken when the first open window needs it and shared by the rest, so closed windows cost
  // almost nothing.
  std::optional<DebugSnapshot> snapshot;
  for (const Target& t : targets) {
    InfoWindow& w = g_Info[t.which];
    // The buffers are missing outside debug mode, and there is then nothing to fill.
    if (!w.Open.load() || t.built == nullptr || t.shown == nullptr) continue;
    if (!snapshot) snapshot = SnapshotOf(ctx);
    RefreshInfo(w, t.built, t.shown, t.size, t.build(*snapshot, t.size));
  }
}

void ReportToWatchWindow(ScriptContext& ctx, uint16_t process, uint16_t seen) {
  if (!g_Watch.Open.load()) return;
  {
    std::lock_guard lk(g_Watch.Mu);
    // Edits are stored before the comparison, so a value the user just set is not reported as
    // changed by the script and does not cause a hold.
    if (!g_Watch.Edits.empty()) ApplyEditsLocked(ctx);
    g_Watch.Model.Report(process, seen, ReaderOf(ctx));
    if (g_Watch.Model.Hold) StepHold = 1;
    // Waiting commands report many times a second: draw only what changed.
    if (SyncPanelLocked()) platform::RequestToolWindowRedraw(g_Watch.SdlId.load());
  }
  // Outside the block above on purpose: the loop takes the same lock, which is not recursive, and
  // the UI thread needs it free to lift the hold.
  if (StepHold.load() != 0) RunWatchHoldLoop(ctx);
}

}  // namespace zavo
