// Mouse capture, cursor visibility, cursor position and cursor pictures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zavo::platform {

struct Window;

void CaptureMouse(Window* window, bool capture);
// One step of the cursor's display count: shown while the count is >= 0.
int ShowCursor(bool show);
// Moves the cursor to a client point of the window. UI thread.
void WarpMouse(Window* window, int x, int y);

// A cursor picture: ARGB pixels, rows top-down, and the hot spot.
struct CursorImage {
  int Width = 0, Height = 0;
  int HotX = 0, HotY = 0;
  std::vector<uint32_t> Argb;
};

// Reads a cursor file (.cur, or an animated .ani, of which the first frame
// is taken). The data is untrusted: anything malformed is refused (false)
// with a reason. Pictures up to 256 x 256 in 1, 4, 8, 24 or 32 bits.
bool ParseCursorFile(const uint8_t* data, size_t size, CursorImage& out, std::string* reason = nullptr);

// Shows the picture as the window's cursor (null: the standard arrow) and
// frees the one it replaces. UI thread.
void SetWindowCursor(const CursorImage* image);

}  // namespace zavo::platform
