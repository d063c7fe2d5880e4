// Views of the developer's debug tools, drawn with Dear ImGui: tool windows
// (an SDL window of their own beside the game window, each with its own ImGui
// context), the text, search and watch panels drawn in them, and a pop-up
// menu drawn over a window's picture.
//
// Everything here runs on the UI thread, except ImGuiToolWindow::RequestRedraw.
// The models behind the views live above this layer; a view gets plain data
// and reports what the user did.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <SDL.h>

#include "platform/ui.h"

namespace zavo::platform {

class ImGuiLayer;

class ImGuiToolWindow {
 public:
  struct Callbacks {
    std::function<void()> draw;               // the ImGui calls of one frame
    std::function<void()> closeRequested;     // the user closed the window
    std::function<void(int state)> sizeState; // 0 normal, 1 minimised, 2 maximised
    std::function<void()> placed;             // moved or resized
    std::function<void()> afterFrame;         // after the frames (boxes may be shown here)
  };
  // A shown window at placement (x, y, width, height; x == -1 centres it).
  // nullptr when no window or no font can be had.
  static std::unique_ptr<ImGuiToolWindow> Create(const std::string& titleUtf8, const Rect& placement,
                                                 bool resizable, Callbacks callbacks);
  ~ImGuiToolWindow();
  ImGuiToolWindow(const ImGuiToolWindow&) = delete;
  ImGuiToolWindow& operator=(const ImGuiToolWindow&) = delete;

  // Draws frames now (ImGui needs a second one to settle after input).
  void Redraw();
  // Asks the UI thread to draw (any thread); a closed window ignores it.
  void RequestRedraw();
  // x, y of the window's top-left corner on the screen (its frame's, when a
  // window manager frames it), width and height of its client area: what
  // Create and Place take.
  Rect Placement() const;
  void Place(const Rect& placement);
  void Raise();
  uint32_t SdlId() const { return id_; }
  // One event of the display server addressed to this window.
  void Handle(const SDL_Event& event);

 private:
  ImGuiToolWindow() = default;

  SDL_Window* window_ = nullptr;
  uint32_t id_ = 0;
  std::unique_ptr<ImGuiLayer> layer_;
  Callbacks callbacks_;
};

// Asks the UI thread to draw the tool window of that SDL id (any thread); an
// id whose window has closed is ignored.
void RequestToolWindowRedraw(uint32_t sdlId);

// The text panel: read-only text filling the window; scrollToEnd moves the
// view to its last line on this frame.
void DrawTextPanel(const std::string& textUtf8, bool scrollToEnd);

// The text-skip search panel: a Clear button, its note and a multi-line box.
// Returns true when the text was edited or cleared this frame.
bool DrawSearchPanel(std::string& textUtf8, const char* clearLabelUtf8, const char* noteUtf8);

// The watch panel's state, kept by the caller between frames.
struct WatchPanelState {
  std::vector<std::string> Lines;  // UTF-8
  int Selected = -1;
  int Kind = 0;  // the checked kind button
  std::string Number;
  std::string Process;
  std::string Scene;
  bool StepOnChange = false;
  // The value editor, open for one line.
  bool EditorOpen = false;
  std::string EditorPrompt;
  std::string EditorValue;
};
enum class WatchAction {
  Add, Delete, DeleteAll, Select, EditBegin, EditOk, EditCancel, ProcessEdited, StepToggled, Step
};
// Draws the panel; what the user did, in order.
std::vector<WatchAction> DrawWatchPanel(WatchPanelState& state);

// A pop-up menu drawn over the window's picture until an item is chosen or
// the menu is dismissed (Escape, a click outside). Returns the chosen id, 0
// for none. Calls from other threads wait as for SendMessage.
struct MenuItem {
  uint32_t Id = 0;  // 0: a separator
  std::string TextUtf8;
  bool Checked = false;
};
uint32_t ShowPopupMenu(Window* owner, const std::vector<MenuItem>& items);

// Test hook: the next pop-up menus answer these ids without being drawn.
void ScriptPopupMenuAnswers(const std::vector<uint32_t>& ids);

}  // namespace zavo::platform
