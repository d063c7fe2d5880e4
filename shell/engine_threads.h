// The seven threads the entry point starts, in their start order.
#pragma once

namespace zavo {

void DisplayWatchThread();   // window state, re-layout, restore event (10 ms)
void RenderThread();         // composes and presents frames
void InputThread();          // key actions, interrupt keys, mouse sampling (1 ms)
void ButtonHoverThread();    // button hover states (1 ms)
void FramePacerThread();     // turns effect steps into frame requests (1 ms, not counted)
void TitleBarHoverThread();  // the stretched-screen title bar (10 ms)
void ScriptThread();         // the script scheduler; started last

}  // namespace zavo
