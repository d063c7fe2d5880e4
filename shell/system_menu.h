// The window's system menu: the player's settings outside the game (window
// size, full screen, accelerated presentation on or off, drawing
// optimisation, CPU priority, clock mode and game speed).
//
// The model (items, check marks, grayed items) is separate from its view,
// which platform/imgui_menu draws over the game; the commands run on the UI
// thread as system commands of the main window.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/imgui_menu.h"
#include "platform/ui.h"

namespace zavo {

enum SystemMenuId : uint32_t {
  SysMenuWindowSizeReset = 1003,
  SysMenuDirectX = 1006,
  SysMenuFullScreen = 1007,
  SysMenuOptimize = 1009,
  SysMenuPriority = 1301,
  SysMenuSpeedNormal = 1304,  // 1304 to 1309: game speed levels 0 to 5
  SysMenuSpeedLast = 1309,
  SysMenuTimer = 1310,
};

struct SystemMenuItem {
  uint32_t Id = 0;  // 0: a separator
  std::string Japanese, English;  // code page 932
  bool Checked = false;
  bool Grayed = false;
};

class SystemMenu {
 public:
  // The player items, in their order, with the start check of 1304.
  void Build();
  // The marks of the presentation items for a Direct3DMode.
  void SetStartMarks(uint8_t direct3dMode);
  // The marks of the settings the game-wide data file carries (priority,
  // timer, speed), read from the settings themselves.
  void SyncSettingMarks();
  // Appends an item (the debug menu's).
  void Append(const SystemMenuItem& item);

  bool Checked(uint32_t id) const;
  bool Grayed(uint32_t id) const;
  void Check(uint32_t id, bool on);
  void Gray(uint32_t id, bool on);
  // Checks the item of one speed level and unchecks the other five.
  void CheckSpeed(int32_t level);

  std::vector<SystemMenuItem> Items() const;
  // The entries the view draws, in the language of the settings (UTF-8).
  std::vector<platform::MenuEntry> Entries(bool english) const;

 private:
  SystemMenuItem* Find(uint32_t id);
  const SystemMenuItem* Find(uint32_t id) const;
  mutable std::mutex mu_;
  std::vector<SystemMenuItem> items_;
};

extern SystemMenu g_SystemMenu;

// Carries out a menu command on the UI thread; false for an id that is not
// one of the menu's.
bool RunSystemMenuCommand(platform::Window* window, uint32_t id);

// Opens the menu over the window at (x, y) of the client area and sends the
// chosen item to the window as a system command. UI thread.
void OpenSystemMenu(platform::Window* window, int x, int y);

// The client area of a window of the given client size centred on an area
// (left, top, width, height), its outer size held to the area's; halves
// truncated toward zero (the size reset, and SetDisplay's window layout).
platform::Rect CentredClient(int clientWidth, int clientHeight, const platform::Rect& area,
                             int frameLeft, int frameTop, int frameRight, int frameBottom);

// The keys that open the menu: the context-menu key, and Shift+F10.
bool IsSystemMenuKey(uintptr_t virtualKey, bool shiftDown);

}  // namespace zavo
