// The font selection list opened by scripts through window commands: the
// fixed-pitch Japanese faces of the system, the entry that begins with the
// game's current face preselected. The chosen name is written into the
// script's string variable when the selection changes; Close forgets the
// variable, so the list is closed before the banks it writes are freed.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ui.h"

namespace zavo {

class FontSelectWindow {
 public:
  FontSelectWindow() = default;
  ~FontSelectWindow() { Close(); }
  FontSelectWindow(const FontSelectWindow&) = delete;
  FontSelectWindow& operator=(const FontSelectWindow&) = delete;

  // Opens the list at rect (closing an earlier one). faces: the entries in
  // code page 932 (null: the system's fixed-pitch Japanese faces); target:
  // a 250-byte string slot.
  void Open(const platform::Rect& rect, const std::string& currentFace, int pointSize, bool bold,
            char* target, const std::vector<std::string>* faces = nullptr);
  void Close();
  bool IsOpen() const;
  // The player picks entry i (copied into the target); out of range: nothing.
  void Select(int index);

  // What the view draws.
  struct View {
    bool Open = false;
    platform::Rect Rect;
    int PointSize = 9;
    bool Bold = false;
    std::vector<std::string> Entries;  // code page 932
    int Selected = -1;
    uint64_t Revision = 0;  // raised by every open
  };
  View Snapshot() const;
  // Changes with every open and close.
  uint64_t Generation() const;

 private:
  mutable std::mutex mutex_;
  View view_;
  char* target_ = nullptr;
  uint64_t revision_ = 0;
};

extern FontSelectWindow g_FontSelectWindow;

// Closes the list (the script context's teardown).
void CloseFontList();

}  // namespace zavo
