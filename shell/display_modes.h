// Display modes and window states: the desktop mode, the resolution table
// and the window's styles for window and full-screen states.
#pragma once

#include <cstdint>

namespace zavo {
namespace platform {
struct Window;
}

class DisplayModes {
 public:
  DisplayModes();
  ~DisplayModes();
  DisplayModes(const DisplayModes&) = delete;
  DisplayModes& operator=(const DisplayModes&) = delete;

  // Records the styles and the game size and sizes the window for it.
  void Setup(platform::Window* window, int gameWidth, int gameHeight, uint32_t windowedStyle,
             uint32_t fullScreenStyle);

  uint32_t WindowedStyle = 0;
  uint32_t FullScreenStyle = 0;
  int GameWidth = 0;
  int GameHeight = 0;
};

extern DisplayModes g_DisplayModes;

// Window state shared with the window procedure and the display watcher.
extern int TabletModeFlag;
extern int TabletPollCountdown;
extern uint32_t BlankUntil;

}  // namespace zavo
