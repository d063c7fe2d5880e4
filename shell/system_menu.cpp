/*
 * Holds the items and marks of the window's system menu and carries out what the player picks.
 * OpenSystemMenu refreshes the marks, shows a copy of the entries and sends the chosen id to the
 * window as a system command; RunSystemMenuCommand takes an id and changes the setting behind it
 * together with its mark. The settings themselves are shared globals such as Direct3DMode, and the
 * marks follow them, except that the DirectX switch reads its direction from its own mark. Both
 * entry points build the menu on first use.
 */
#include "shell/system_menu.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstring>

#include "display/renderer.h"
#include "platform/cp932.h"
#include "platform/msgbox.h"
#include "shell/config.h"
#include "shell/debug_menu.h"
#include "shell/direct3d_presenter.h"
#include "shell/display_modes.h"
#include "shell/engine_lock.h"
#include "shell/game_clock.h"
#include "shell/main_window.h"
#include "shell/message_text.h"
#include "shell/process_state.h"
#include "shell/system_data.h"

namespace zavo {

SystemMenu g_SystemMenu;

namespace {

constexpr int kVkF10 = 0x79;
constexpr int kVkApps = 0x5D;

void SetProcessPriority(bool high) { setpriority(PRIO_PROCESS, 0, high ? -5 : 0); }

std::string Title() {
  const SystemSettings& s = Settings();
  return std::string(s.Title, strnlen(s.Title, sizeof s.Title));
}

// The menu exists from the first use on, with the start marks of the
// presentation chosen at start-up.
void EnsureBuilt() {
  // Items, Build and SetStartMarks each lock for themselves. Once built, the menu keeps its
  // current marks.
  if (!g_SystemMenu.Items().empty()) return;
  g_SystemMenu.Build();
  g_SystemMenu.SetStartMarks(Direct3DMode.load());
}

void SettingsSaveFailed() {
  platform::ShowMessageBox(nullptr,
                           Sjis(LangText("設定の保存に失敗しました", "Failed to save changes in settings.")),
                           Title(), platform::MsgBoxButtons::Ok);
}

const Surface* DisplaySurface() {
  return g_Renderer.DisplayBuffer ? &g_Renderer.DisplayBuffer->Image : nullptr;
}

// The DirectX item is worded as not using DirectX, so its check is the reverse of the
// presentation: checked means the presenter is off. Full screen and optimisation depend on the
// presenter and are grayed.
void MarkGdi() {
  g_SystemMenu.Check(SysMenuDirectX, true);
  g_SystemMenu.Gray(SysMenuFullScreen, true);
  g_SystemMenu.Gray(SysMenuOptimize, true);
  g_SystemMenu.Check(SysMenuOptimize, false);
}

void MarkAccelerated() {
  g_SystemMenu.Check(SysMenuDirectX, false);
  g_SystemMenu.Gray(SysMenuFullScreen, false);
  g_SystemMenu.Gray(SysMenuOptimize, false);
  g_SystemMenu.Check(SysMenuOptimize, false);
}

void ApplyWindowStyle(platform::Window* window, uint32_t style) {
  platform::SetWindowStyle(window, style);
  g_DisplayModes.SetWindowStyles(style, kStyleFullScreen);
  platform::ShowWindow(window, platform::ShowCmd::Restore);
  WindowSizeReset(window);
}

// Accelerated presentation on or off, at once. Off releases the presenter
// here, so the window's surface is free for the next paint.
void SwitchDirectX(platform::Window* window) {
  if (g_DisplayModes.State.load() == 1 ||
      (Direct3DMode.load() != 0 && g_Direct3DPresenter.StretchScreen.load() != 0)) {
    return;
  }
  // The mark says the presenter is off, so a checked item asks to turn it on: checked gives 1,
  // unchecked gives 0.
  const uint8_t mode = g_SystemMenu.Checked(SysMenuDirectX) ? 1 : 0;
  const std::string path = DirectXSettingFilePath();
  // With TabletModeFlag set nothing is switched in place. The new mode is saved first, and only a
  // successful save sets Direct3DMode and closes the window; after a no or a failed save the game
  // goes on unchanged.
  if (TabletModeFlag.load() != 0) {
    const auto answer = platform::ShowMessageBox(
        nullptr,
        Sjis(LangText("設定を変更するためにはゲームを終了させる必要があります、終了してもよろしいですか？",
                      "Restart required for changes in setting to be saved. Exit game now?")),
        Title(), platform::MsgBoxButtons::YesNo, 1);
    if (answer != platform::MsgBoxResult::Yes) return;
    if (path.empty() || !SaveDirectXONOFF(path, mode)) {
      SettingsSaveFailed();
      return;
    }
    Direct3DMode = mode;
    GameEndMode = 2;
    platform::SendMessage(window, platform::Msg::Close, 0, 0);
    return;
  }
  // Set before PaintLock is taken and cleared on both ways out, after a completed switch and after
  // a failed Create. Any return added below must clear it too.
  g_Renderer.Disabled = 1;
  {
    EngineLockGuard paint(PaintLock);
    if (mode == 1) {
      MarkAccelerated();
      ApplyWindowStyle(window, kStyleWindowedD3D);
      if (g_Direct3DPresenter.Create(window, g_DisplayModes.GameWidth, g_DisplayModes.GameHeight,
                                     kStyleWindowedD3D, Direct3DMode.load())) {
        if (const Surface* display = DisplaySurface()) g_Direct3DPresenter.UploadFrame(*display);
        Direct3DMode = 1;
      } else {
        // A complete fall back: presenter released, mode 0, and the marks and style of the
        // unaccelerated window. The return skips SaveDirectXONOFF, so the saved setting keeps its
        // earlier value.
        g_Direct3DPresenter.Release();
        platform::ShowMessageBox(
            nullptr,
            Sjis(LangText("DirectXの必要機能が使用できない環境です。（DirectXによる画像処理をOFFにして実行します）",
                          "Functions requiring DirectX cannot be launched. (Please set DirectX image "
                          "processing to OFF.)")),
            Title(), platform::MsgBoxButtons::Ok);
        Direct3DMode = 0;
        SizeResetPending = 0;
        MarkGdi();
        ApplyWindowStyle(window, kStyleWindowedGdi);
        g_Renderer.Disabled = 0;
        return;
      }
    } else {
      MarkGdi();
      Direct3DMode = 0;
      g_Direct3DPresenter.Release();
      ApplyWindowStyle(window, kStyleWindowedGdi);
    }
    SizeResetPending = 0;
  }
  if (path.empty() || !SaveDirectXONOFF(path, Direct3DMode.load())) SettingsSaveFailed();
  g_Renderer.PaintSkip = 0;
  platform::SendMessage(window, platform::Msg::Paint, 0, 0);
  g_Renderer.Disabled = 0;
}

// Toggles between modes 1 and 2; mode 0 has no presenter to tune. The item is worded as
// optimisation off, so mode 2 is the checked state: 1 becomes 2 and the check appears, 2 becomes 1
// and it goes.
void SwitchOptimize() {
  if (Direct3DMode.load() == 0) return;
  EngineLockGuard paint(PaintLock);
  const uint8_t mode = Direct3DMode.load() == 2 ? 1 : 2;
  Direct3DMode = mode;
  g_SystemMenu.Check(SysMenuOptimize, mode == 2);
  g_Direct3DPresenter.SetOptimizeMode(mode);
  if (const Surface* display = DisplaySurface()) g_Direct3DPresenter.UploadFrame(*display);
}

}  // namespace

// --- the model ------------------------------------------------------------------

void SystemMenu::Build() {
  // Replaces the whole list, so earlier marks and appended items are lost and SetStartMarks has to
  // follow. The empty entries have Id 0 and act as separators.
  std::lock_guard lk(mu_);
  items_ = {
      {SysMenuWindowSizeReset, "ウインドウサイズを標準に戻す", "Window Size Reset"},
      {SysMenuFullScreen, "フルスクリーン表示にする", "Full Screen"},
      {},
      {SysMenuDirectX, "DirectXを使用しない", "DirectX OFF"},
      {SysMenuOptimize, "描画の最適化を解除する", "Drawing Optimization OFF"},
      {SysMenuPriority, "CPU使用率の優先を解除する", "CPU Use rate Priority OFF"},
      {SysMenuTimer, "Windowsタイマに切り替える", "Windows Timer ON"},
      {},
      {1304, "ゲーム倍速 [標準速度]", "Game Double speed [Noraml speed]", true},
      {1305, "ゲーム倍速 [Lv1]", "Game Double speed [Lv1]"},
      {1306, "ゲーム倍速 [Lv2]", "Game Double speed [Lv2]"},
      {1307, "ゲーム倍速 [Lv3]", "Game Double speed [Lv3]"},
      {1308, "ゲーム倍速 [Lv4]", "Game Double speed [Lv4]"},
      {1309, "ゲーム倍速 [Lv5]", "Game Double speed [Lv5]"},
      {},
  };
}

void SystemMenu::SetStartMarks(uint8_t direct3dMode) {
  if (direct3dMode == 0) {
    MarkGdi();
  } else {
    MarkAccelerated();
    Check(SysMenuOptimize, direct3dMode == 2);
  }
}

// Priority is inverted because its item is worded as turning the priority off: HighPriorityOption
// 0 shows a check. The timer item names the state itself, so 1 shows one.
void SystemMenu::SyncSettingMarks() {
  Check(SysMenuPriority, HighPriorityOption.load() == 0);
  Check(SysMenuTimer, WindowsTimerMode.load() == 1);
  CheckSpeed(GameSpeedLevel.load());
}

void SystemMenu::Append(const SystemMenuItem& item) {
  std::lock_guard lk(mu_);
  items_.push_back(item);
}

// Callers hold mu_ and use the pointer only while they do, since Append and Build can move the
// items. Id 0 never matches, or a lookup could hit a separator.
SystemMenuItem* SystemMenu::Find(uint32_t id) {
  for (SystemMenuItem& i : items_) {
    if (i.Id == id && id != 0) return &i;
  }
  return nullptr;
}

const SystemMenuItem* SystemMenu::Find(uint32_t id) const {
  return const_cast<SystemMenu*>(this)->Find(id);
}

bool SystemMenu::Checked(uint32_t id) const {
  std::lock_guard lk(mu_);
  const SystemMenuItem* i = Find(id);
  return i != nullptr && i->Checked;
}

bool SystemMenu::Grayed(uint32_t id) const {
  std::lock_guard lk(mu_);
  const SystemMenuItem* i = Find(id);
  return i != nullptr && i->Grayed;
}

void SystemMenu::Check(uint32_t id, bool on) {
  std::lock_guard lk(mu_);
  if (SystemMenuItem* i = Find(id)) i->Checked = on;
}

void SystemMenu::Gray(uint32_t id, bool on) {
  std::lock_guard lk(mu_);
  if (SystemMenuItem* i = Find(id)) i->Grayed = on;
}

void SystemMenu::CheckSpeed(int32_t level) {
  std::lock_guard lk(mu_);
  for (uint32_t id = SysMenuSpeedNormal; id <= SysMenuSpeedLast; ++id) {
    // Level 2 checks 1306, as 1306 - 1304 = 2. The 64-bit difference compares correctly with a
    // negative level; a level outside 0 to 5 leaves all six unchecked.
    if (SystemMenuItem* i = Find(id)) i->Checked = int64_t(id) - SysMenuSpeedNormal == level;
  }
}

std::vector<SystemMenuItem> SystemMenu::Items() const {
  std::lock_guard lk(mu_);
  return items_;
}

std::vector<platform::MenuEntry> SystemMenu::Entries(bool english) const {
  std::lock_guard lk(mu_);
  std::vector<platform::MenuEntry> out;
  for (const SystemMenuItem& i : items_) {
    out.push_back(platform::MenuEntry{i.Id, english ? i.English : i.Japanese, i.Checked, i.Grayed});
  }
  return out;
}

// --- the commands -----------------------------------------------------------------

bool RunSystemMenuCommand(platform::Window* window, uint32_t id) {
  EnsureBuilt();
  switch (id) {
    case SysMenuWindowSizeReset:
      WindowSizeReset(window);
      return true;
    case SysMenuFullScreen:
      // Without accelerated presentation the item is grayed: nothing to do.
      if (Direct3DMode.load() == 0 || g_Direct3DPresenter.StretchScreen.load() != 0) return true;
      // Grayed before the attempt, and restored only if StretchScreen is still 0 afterwards, which
      // means full screen was not entered.
      g_SystemMenu.Gray(SysMenuFullScreen, true);
      EnterStretchScreen();
      if (g_Direct3DPresenter.StretchScreen.load() == 0) g_SystemMenu.Gray(SysMenuFullScreen, false);
      return true;
    case SysMenuDirectX:
      SwitchDirectX(window);
      return true;
    case SysMenuOptimize:
      SwitchOptimize();
      return true;
    case SysMenuPriority: {
      // With the option at 0, on is true: the option becomes 1, the check goes away and a nice
      // value of -5 is requested. The next run reverses all three.
      const bool on = HighPriorityOption.load() == 0;
      HighPriorityOption = on ? 1 : 0;
      g_SystemMenu.Check(SysMenuPriority, !on);
      SetProcessPriority(on);
      return true;
    }
    case SysMenuTimer: {
      const uint8_t on = WindowsTimerMode.load() != 0 ? 0 : 1;
      WindowsTimerMode = on;
      g_SystemMenu.Check(SysMenuTimer, on == 1);
      return true;
    }
    default:
      // 1307 gives level 3. Ids outside this range and the cases above return false.
      if (id >= SysMenuSpeedNormal && id <= SysMenuSpeedLast) {
        GameSpeedLevel = int32_t(id - SysMenuSpeedNormal);
        g_SystemMenu.CheckSpeed(GameSpeedLevel.load());
        return true;
      }
      return false;
  }
}

void OpenSystemMenu(platform::Window* window, int x, int y) {
  if (SystemMenuOpen.load() != 0) return;
  EnsureBuilt();
  // The settings behind the marks may have been loaded since.
  g_SystemMenu.SyncSettingMarks();
  if (g_Direct3DPresenter.StretchScreen.load() != 0) g_SystemMenu.Gray(SysMenuFullScreen, true);
  platform::SendMessage(window, kMsgInitMenuPopup, 0, 0);
  std::vector<platform::MenuEntry> entries = g_SystemMenu.Entries(Settings().Language != 0);
  // In debug mode the debug items follow the player's, with their current marks.
  if (DebugMode()) {
    for (const platform::MenuItem& d : DebugMenuItems()) entries.push_back({d.Id, d.TextUtf8, d.Checked, false});
  }
  const uint32_t id = platform::ShowDrawnMenu(window, entries, x, y);
  platform::SendMessage(window, kMsgUninitMenuPopup, 0, platform::MakePointParam(-1, -1));
  // Id 0 means nothing was chosen. The command is sent after the uninit message, so the menu's
  // closing is announced before the command runs.
  if (id != 0) platform::SendMessage(window, platform::Msg::SysCommand, id, 0);
}

platform::Rect CentredClient(int clientWidth, int clientHeight, const platform::Rect& area,
                             int frameLeft, int frameTop, int frameRight, int frameBottom) {
  // area.right and area.bottom are a width and a height here. An 800 x 600 client with frame 8,
  // 31, 8, 8 in the area 0, 0, 1920, 1080 has an outer size of 816 x 639 and its corner at 552,
  // 220, which gives 560, 251, 800, 600. A 1920 x 1080 client is held to that outer size and
  // shrinks to 1904 x 1041.
  const int fw = frameLeft + frameRight, fh = frameTop + frameBottom;
  const int ow = std::min(clientWidth + fw, area.right);
  const int oh = std::min(clientHeight + fh, area.bottom);
  const int x = (area.right - ow) / 2 + area.left;
  const int y = (area.bottom - oh) / 2 + area.top;
  return platform::Rect{x + frameLeft, y + frameTop, ow - fw, oh - fh};
}

bool IsSystemMenuKey(uintptr_t virtualKey, bool shiftDown) {
  return virtualKey == kVkApps || (virtualKey == kVkF10 && shiftDown);
}

}  // namespace zavo
