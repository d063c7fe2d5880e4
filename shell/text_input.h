// Text input boxes opened by scripts through window commands.
#pragma once

namespace zavo {

class TextInputWindows {
 public:
  TextInputWindows() = default;
  ~TextInputWindows() = default;
  TextInputWindows(const TextInputWindows&) = delete;
  TextInputWindows& operator=(const TextInputWindows&) = delete;
};

extern TextInputWindows g_TextInputWindows;

}  // namespace zavo
