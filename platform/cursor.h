// Mouse capture and cursor visibility.
#pragma once

namespace zavo::platform {

struct Window;

void CaptureMouse(Window* window, bool capture);
// One step of the cursor's display count: shown while the count is >= 0.
int ShowCursor(bool show);

}  // namespace zavo::platform
