// The font selection list opened by scripts through window commands.
#pragma once

namespace zavo {

class FontSelectWindow {
 public:
  FontSelectWindow() = default;
  ~FontSelectWindow() = default;
  FontSelectWindow(const FontSelectWindow&) = delete;
  FontSelectWindow& operator=(const FontSelectWindow&) = delete;
};

extern FontSelectWindow g_FontSelectWindow;

}  // namespace zavo
