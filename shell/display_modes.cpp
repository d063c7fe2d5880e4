#include "shell/display_modes.h"

#include "platform/ui.h"

namespace zavo {

int TabletModeFlag = 0;
int TabletPollCountdown = 0;
uint32_t BlankUntil = 0;

DisplayModes::DisplayModes() = default;
DisplayModes::~DisplayModes() = default;

void DisplayModes::Setup(platform::Window* window, int gameWidth, int gameHeight,
                         uint32_t windowedStyle, uint32_t fullScreenStyle) {
  WindowedStyle = windowedStyle;
  FullScreenStyle = fullScreenStyle;
  GameWidth = gameWidth;
  GameHeight = gameHeight;
  platform::SetWindowStyle(window, windowedStyle);
  // The client area takes the game size; the window is centred by the display server.
  platform::SetWindowPos(window, -1, -1, gameWidth, gameHeight);
}

}  // namespace zavo
