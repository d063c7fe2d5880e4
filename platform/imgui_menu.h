// A pop-up menu drawn with Dear ImGui over a window's picture: the window's
// system menu, which the display server does not offer to a game window.
//
// The menu is modal on the UI thread and keeps answering the calls other
// threads send meanwhile. The keyboard alone works it: Up and Down move
// between the enabled items, Enter chooses, Escape closes; a click chooses
// an item, a click outside closes. Without a display it is answered by the
// next scripted choice (none: closed).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zavo::platform {

struct Window;

struct MenuEntry {
  uint32_t Id = 0;    // 0: a separator
  std::string Text;   // UTF-8
  bool Checked = false;
  bool Grayed = false;
};

// Shows the entries with their corner at (x, y) of the client area; returns
// the id of the item chosen, 0 when the menu was closed without a choice.
// UI thread.
uint32_t ShowDrawnMenu(Window* owner, const std::vector<MenuEntry>& entries, int x, int y);

// Test hooks: the answers of menus shown without a display (an id that
// names no enabled item closes the menu), and the number of menus shown.
void SetScriptedMenuChoices(const std::vector<uint32_t>& ids);
uint64_t ShownMenuCount();

}  // namespace zavo::platform
