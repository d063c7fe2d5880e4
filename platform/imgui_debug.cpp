// Tool windows, debug panels and the pop-up menu, drawn with Dear ImGui.
//
// A tool window takes its own events through the UI's raw event observer and
// draws a frame for each batch of them; other threads ask for a frame with an
// SDL user event carrying the window's id, so a window closed meanwhile
// simply never sees it.
#include "platform/imgui_debug.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "platform/imgui_layer.h"
#include "platform/signals.h"

namespace zavo::platform {

namespace {

// UI thread only.
std::map<uint32_t, ImGuiToolWindow*>& Registry() {
  static std::map<uint32_t, ImGuiToolWindow*> registry;
  return registry;
}

// Redraws asked for and not yet drawn: one event per window at a time.
std::mutex g_pendingMu;
std::set<uint32_t> g_pendingRedraws;

uint32_t RedrawEventType() {
  static const uint32_t type = SDL_RegisterEvents(1);
  return type;
}

uint32_t EventWindowId(const SDL_Event& e) {
  switch (e.type) {
    case SDL_WINDOWEVENT: return e.window.windowID;
    case SDL_KEYDOWN:
    case SDL_KEYUP: return e.key.windowID;
    case SDL_TEXTINPUT: return e.text.windowID;
    case SDL_TEXTEDITING: return e.edit.windowID;
    case SDL_MOUSEMOTION: return e.motion.windowID;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: return e.button.windowID;
    case SDL_MOUSEWHEEL: return e.wheel.windowID;
    default: return e.type == RedrawEventType() ? e.user.windowID : 0;
  }
}

// True means the event is done with: a registered window took it, or it was a redraw for one that
// has gone. On false, ShowPopupMenuHere goes on to feed the event to its menu.
bool ToolWindowEvent(const SDL_Event& event) {
  const uint32_t id = EventWindowId(event);
  if (id == 0) return false;
  if (event.type == RedrawEventType()) {
    std::lock_guard lk(g_pendingMu);
    // Erased before the window draws, so that a request made during the drawing queues a fresh
    // event instead of being taken for this one.
    g_pendingRedraws.erase(id);
  }
  auto it = Registry().find(id);
  if (it == Registry().end()) return event.type == RedrawEventType();
  it->second->Handle(event);
  return true;
}

std::mutex g_menuMu;
std::deque<uint32_t> g_menuAnswers;

}  // namespace

std::unique_ptr<ImGuiToolWindow> ImGuiToolWindow::Create(const std::string& titleUtf8,
                                                         const Rect& placement, bool resizable,
                                                         Callbacks callbacks) {
  // A left of -1 centres both axes and top is ignored; right and bottom hold the width and height.
  // So {-1, 50, 400, 300} gives a centred window of 400 x 300.
  const int x = placement.left == -1 ? int(SDL_WINDOWPOS_CENTERED) : placement.left;
  const int y = placement.left == -1 ? int(SDL_WINDOWPOS_CENTERED) : placement.top;
  uint32_t flags = SDL_WINDOW_SHOWN;
  if (resizable) flags |= SDL_WINDOW_RESIZABLE;
  SDL_Window* sdl = SDL_CreateWindow(titleUtf8.c_str(), x, y, std::max(placement.right, 1),
                                     std::max(placement.bottom, 1), flags);
  if (sdl == nullptr) return nullptr;
  std::unique_ptr<ImGuiLayer> layer = ImGuiLayer::Create(sdl);
  if (layer == nullptr) {
    SDL_DestroyWindow(sdl);
    return nullptr;
  }
  std::unique_ptr<ImGuiToolWindow> w(new ImGuiToolWindow());
  w->window_ = sdl;
  w->id_ = SDL_GetWindowID(sdl);
  w->layer_ = std::move(layer);
  w->callbacks_ = std::move(callbacks);
  Registry()[w->id_] = w.get();
  SetRawEventObserver(&ToolWindowEvent);
  RedrawEventType();
  // Runs draw and afterFrame before Create returns, so the callbacks must not count on the caller
  // already holding the window pointer.
  w->Redraw();
  return w;
}

// The registry holds bare pointers, so the entry goes first and no later event can find this
// object. The layer must go before the SDL window, because its software renderer may draw on that
// window's surface.
ImGuiToolWindow::~ImGuiToolWindow() {
  Registry().erase(id_);
  layer_.reset();
  if (window_ != nullptr) SDL_DestroyWindow(window_);
}

void ImGuiToolWindow::Redraw() {
  int needed = 0;
  // Glyphs first asked for by the second frame are built for a third.
  for (int frame = 0; frame < 2 || (frame < 3 && GlyphsPending()); ++frame) {
    layer_->BeginFrame();
    const ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("##tool", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus);
    if (callbacks_.draw) callbacks_.draw();
    // The width the rows need whole: items that fill the window end at its
    // edge, a row of labels may reach past it.
    const ImGuiWindow* w = ImGui::GetCurrentWindow();
    // Taking 0.01 off before rounding up absorbs float noise: a right end of 392.004 plus a
    // padding of 8 gives 399.994 and so 400, where 401 would widen the window for nothing.
    needed = int(std::ceil(w->DC.CursorMaxPos.x - w->Pos.x + w->WindowPadding.x - 0.01f));
    ImGui::End();
    layer_->EndFrame();
  }
  // A window too narrow for its labels widens and is kept at least that wide.
  int width = 0, height = 0;
  SDL_GetWindowSize(window_, &width, &height);
  if (needed > width) {
    SDL_SetWindowMinimumSize(window_, needed, 1);
    SDL_SetWindowSize(window_, needed, height);
  }
  if (callbacks_.afterFrame) callbacks_.afterFrame();
}

void ImGuiToolWindow::RequestRedraw() { RequestToolWindowRedraw(id_); }

void RequestToolWindowRedraw(uint32_t sdlId) {
  // EventWindowId uses 0 for no window, so ToolWindowEvent would turn such an event away before
  // erasing its entry.
  if (sdlId == 0) return;
  {
    std::lock_guard lk(g_pendingMu);
    // An id already in the set has an event on its way, whose frame will show the new state too.
    // The lock ends before the push, so it is not held while SDL's queue is entered.
    if (!g_pendingRedraws.insert(sdlId).second) return;
  }
  SDL_Event e{};
  e.type = RedrawEventType();
  e.user.windowID = sdlId;
  SDL_PushEvent(&e);
}

namespace {

// The frame a window manager puts around the window, left and top (0 without one).
void FrameCorner(SDL_Window* window, int& left, int& top) {
  int bottom = 0, right = 0;
  if (SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right) != 0) left = top = 0;
}

}  // namespace

// A window made at (x, y) gets its frame's corner there, while SDL moves and
// reports the client area: the placement's corner is the frame's, so that a
// window made at a placement it reported comes back where it was.
Rect ImGuiToolWindow::Placement() const {
  Rect r;
  int left = 0, top = 0;
  FrameCorner(window_, left, top);
  SDL_GetWindowPosition(window_, &r.left, &r.top);
  // A client area at (105, 130) in a frame 5 wide at the left and 30 high at the top is reported
  // as (100, 100); Place adds the 5 and 30 again.
  r.left -= left;
  r.top -= top;
  SDL_GetWindowSize(window_, &r.right, &r.bottom);
  return r;
}

void ImGuiToolWindow::Place(const Rect& p) {
  // Restoring comes first, as it brings back the size and position from before minimising or
  // maximising and could override those set here. Unlike in Create, a left of -1 is a plain
  // coordinate.
  SDL_RestoreWindow(window_);
  SDL_SetWindowSize(window_, std::max(p.right, 1), std::max(p.bottom, 1));
  int left = 0, top = 0;
  FrameCorner(window_, left, top);
  SDL_SetWindowPosition(window_, p.left + left, p.top + top);
}

void ImGuiToolWindow::Raise() {
  SDL_RestoreWindow(window_);
  SDL_RaiseWindow(window_);
}

void ImGuiToolWindow::Handle(const SDL_Event& event) {
  if (event.type == SDL_WINDOWEVENT) {
    switch (event.window.event) {
      case SDL_WINDOWEVENT_CLOSE:
        // The owner may destroy this window in the callback: nothing after it.
        if (callbacks_.closeRequested) callbacks_.closeRequested();
        return;
      case SDL_WINDOWEVENT_MINIMIZED:
        if (callbacks_.sizeState) callbacks_.sizeState(1);
        return;
      case SDL_WINDOWEVENT_MAXIMIZED:
        if (callbacks_.sizeState) callbacks_.sizeState(2);
        break;
      case SDL_WINDOWEVENT_RESTORED:
        if (callbacks_.sizeState) callbacks_.sizeState(0);
        break;
      case SDL_WINDOWEVENT_MOVED:
      case SDL_WINDOWEVENT_SIZE_CHANGED:
        // SIZE_CHANGED also reports sizes set by the program, so this callback runs for Place and
        // for the widening in Redraw, not just for what the user does.
        if (callbacks_.placed) callbacks_.placed();
        break;
      default: break;
    }
  }
  // A click gives the window the keyboard, as a window manager would.
  if (event.type == SDL_MOUSEBUTTONDOWN && (SDL_GetWindowFlags(window_) & SDL_WINDOW_INPUT_FOCUS) == 0) {
    SDL_SetWindowInputFocus(window_);
  }
  if (event.type != RedrawEventType()) layer_->ProcessEvent(event);
  // A moving pointer sends a stream of events: the last one waiting draws.
  if (event.type == SDL_MOUSEMOTION &&
      ((SDL_GetWindowFlags(window_) & SDL_WINDOW_MOUSE_FOCUS) == 0 ||
       SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_MOUSEMOTION, SDL_MOUSEMOTION) > 0)) {
    return;
  }
  Redraw();
}

// --- panels -----------------------------------------------------------------

void DrawTextPanel(const std::string& textUtf8, bool scrollToEnd) {
  ImGui::BeginChild("##text", ImVec2(0, 0), true, ImGuiWindowFlags_AlwaysVerticalScrollbar |
                                                      ImGuiWindowFlags_HorizontalScrollbar);
  // Glyphs not in the atlas yet are built when the next frame begins, in time for Redraw's second
  // one.
  WantGlyphs(textUtf8);
  ImGui::TextUnformatted(textUtf8.data(), textUtf8.data() + textUtf8.size());
  if (scrollToEnd) ImGui::SetScrollHereY(1.0f);
  ImGui::EndChild();
}

namespace {

int ResizeCallback(ImGuiInputTextCallbackData* data) {
  if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
    // ImGui edits the string's own storage. Resizing keeps size() equal to the text's length but
    // may move that storage, so Buf has to be pointed at it again.
    auto* text = static_cast<std::string*>(data->UserData);
    text->resize(size_t(data->BufTextLen));
    data->Buf = text->data();
  }
  return 0;
}

bool InputString(const char* label, std::string& text, ImGuiInputTextFlags flags, bool multiline,
                 ImVec2 size = ImVec2(0, 0)) {
  // The buffer size passed below counts the string's terminating zero: a capacity of 15 offers
  // ImGui 16 bytes, 15 of them for text. Longer text makes ImGui ask ResizeCallback for room.
  flags |= ImGuiInputTextFlags_CallbackResize;
  text.reserve(text.size() + 1);
  if (multiline) {
    return ImGui::InputTextMultiline(label, text.data(), text.capacity() + 1, size, flags,
                                     ResizeCallback, &text);
  }
  return ImGui::InputText(label, text.data(), text.capacity() + 1, flags, ResizeCallback, &text);
}

}  // namespace

bool DrawSearchPanel(std::string& textUtf8, const char* clearLabelUtf8, const char* noteUtf8) {
  bool changed = false;
  for (const char* t : {clearLabelUtf8, noteUtf8, textUtf8.c_str()}) WantGlyphs(t, std::strlen(t));
  if (ImGui::Button(clearLabelUtf8)) {
    textUtf8.clear();
    changed = true;
    ImGui::SetKeyboardFocusHere();
  }
  ImGui::SameLine();
  ImGui::TextUnformatted(noteUtf8);
  if (InputString("##search", textUtf8, 0, true, ImVec2(-1, -1))) changed = true;
  return changed;
}

// The widgets write the selection, kind, texts and step mark straight into s. Deleting lines,
// adding one or ending an edit is merely reported, for the caller to carry out.
std::vector<WatchAction> DrawWatchPanel(WatchPanelState& s) {
  static const char* const kKinds[] = {"グローバル数値変数", "ローカル数値変数", "テンポラリ数値変数",
                                       "グローバル文字変数", "ローカル文字変数", "テンポラリ文字変数"};
  static const char kLabels[] =
      "全削除監視変数追加変数番号プロセス監視＆変数ポイントステップ実行プロセスＮｏシーンＮｏステップ送り"
      "監視ウインドウOKキャンセル";
  // The labels below are literals that ask for no glyphs themselves. A character beyond ASCII that
  // is missing both here and in kKinds shows as the fallback glyph unless some other text has
  // asked for it.
  WantGlyphs(kLabels, sizeof kLabels);
  for (const char* kind : kKinds) WantGlyphs(kind, std::strlen(kind));
  for (const std::string* t : {&s.Number, &s.Process, &s.Scene, &s.EditorPrompt, &s.EditorValue}) WantGlyphs(*t);
  for (const std::string& line : s.Lines) WantGlyphs(line);
  std::vector<WatchAction> actions;
  if (ImGui::BeginListBox("##list", ImVec2(-1, ImGui::GetTextLineHeightWithSpacing() * 12))) {
    for (size_t i = 0; i < s.Lines.size(); ++i) {
      // Two lines with the same text would otherwise share one ImGui id and be mixed up when
      // clicked.
      ImGui::PushID(int(i));
      const bool selected = int(i) == s.Selected;
      if (ImGui::Selectable(s.Lines[i].c_str(), selected, ImGuiSelectableFlags_AllowDoubleClick)) {
        s.Selected = int(i);
        actions.push_back(WatchAction::Select);
        // A double click reports Select first, then EditBegin, so the line is settled before its
        // editor is asked for.
        if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) actions.push_back(WatchAction::EditBegin);
      }
      if (selected && ImGui::IsWindowAppearing()) ImGui::SetScrollHereY();
      ImGui::PopID();
    }
    ImGui::EndListBox();
  }
  if (ImGui::Button("全削除")) actions.push_back(WatchAction::DeleteAll);
  ImGui::SameLine();
  if (ImGui::Button("削除")) actions.push_back(WatchAction::Delete);

  ImGui::Separator();
  ImGui::TextUnformatted("監視変数追加");
  for (int k = 0; k < 6; ++k) {
    if (k % 3 != 0) ImGui::SameLine();
    ImGui::RadioButton(kKinds[k], &s.Kind, k);
  }
  ImGui::TextUnformatted("変数番号");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(120);
  // The decimal filter also lets through the point and + - * /, so the text need not be a valid
  // number, and it may be empty.
  InputString("##number", s.Number, ImGuiInputTextFlags_CharsDecimal, false);
  ImGui::SameLine();
  if (ImGui::Button("追加")) actions.push_back(WatchAction::Add);

  ImGui::Separator();
  ImGui::TextUnformatted("プロセス監視＆変数ポイントステップ実行");
  ImGui::TextUnformatted("プロセスＮｏ");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(80);
  ImGui::BeginDisabled(s.StepOnChange);
  // Reported at each change of the text, so half-typed numbers reach the caller too.
  if (InputString("##process", s.Process, ImGuiInputTextFlags_CharsDecimal, false)) {
    actions.push_back(WatchAction::ProcessEdited);
  }
  ImGui::EndDisabled();
  ImGui::SameLine();
  ImGui::TextUnformatted("シーンＮｏ");
  ImGui::SameLine();
  ImGui::Text("%8s", s.Scene.c_str());
  if (ImGui::Checkbox("変数ポイントステップ実行", &s.StepOnChange)) actions.push_back(WatchAction::StepToggled);
  ImGui::SameLine();
  if (ImGui::Button("ステップ送り")) actions.push_back(WatchAction::Step);

  // Brings ImGui's popup in line with the caller's EditorOpen, once per opening. ImGui makes the
  // id from ### onwards, so that part must be the same in all three calls, while the title before
  // it may change.
  if (s.EditorOpen && !ImGui::IsPopupOpen("監視ウインドウ###editor")) ImGui::OpenPopup("監視ウインドウ###editor");
  if (ImGui::BeginPopupModal("監視ウインドウ###editor", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
    ImGui::TextUnformatted(s.EditorPrompt.c_str());
    if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
    const bool enter = InputString("##value", s.EditorValue, ImGuiInputTextFlags_EnterReturnsTrue, false);
    if (ImGui::Button("OK", ImVec2(96, 0)) || enter) actions.push_back(WatchAction::EditOk);
    ImGui::SameLine();
    if (ImGui::Button("キャンセル", ImVec2(96, 0)) || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) {
      actions.push_back(WatchAction::EditCancel);
    }
    // OK and Cancel only report. The popup stays until the caller clears EditorOpen, so the caller
    // can keep it up for a value it refuses.
    if (!s.EditorOpen) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  }
  return actions;
}

// --- the pop-up menu --------------------------------------------------------------

void ScriptPopupMenuAnswers(const std::vector<uint32_t>& ids) {
  std::lock_guard lk(g_menuMu);
  // Replaces any answers left over. With {3, 0} the next menu answers 3 and the one after it 0;
  // later menus take the normal way.
  g_menuAnswers.assign(ids.begin(), ids.end());
}

namespace {

// Holds the UI thread in an event loop of its own and draws the menu through a temporary layer.
// While chosen is empty the loop goes on; a 0 in it ends the loop with nothing picked.
uint32_t ShowPopupMenuHere(Window* owner, const std::vector<MenuItem>& items) {
  SDL_Window* sdl = GetSdlWindow(owner);
  if (sdl == nullptr) return 0;
  std::unique_ptr<ImGuiLayer> layer = ImGuiLayer::Create(sdl);
  if (layer == nullptr) return 0;
  const int cursorShown = SDL_ShowCursor(SDL_QUERY);
  SDL_ShowCursor(SDL_ENABLE);
  // Must follow the layer's creation, as WantGlyphs does nothing while no layer exists. Asked for
  // here, the glyphs are ready in the first frame.
  for (const MenuItem& item : items) WantGlyphs(item.TextUtf8);
  // Taken before the first frame, or the saved picture would hold the menu itself.
  layer->CaptureBackdrop();
  int mx = 0, my = 0;
  SDL_GetMouseState(&mx, &my);
  std::optional<uint32_t> chosen;
  std::vector<SDL_Event> deferred;
  bool opened = false;
  // Frames still to draw: 3 after any event, one fewer after each frame. At 0 the loop stops
  // drawing and waits for events, up to 20 ms at a time.
  int settle = 3;
  while (!chosen) {
    RunSentMessages();
    if (TerminationRequested() || QuitBegun()) break;
    SDL_Event event;
    bool got = settle > 0 ? SDL_PollEvent(&event) != 0 : SDL_WaitEventTimeout(&event, 20) != 0;
    while (got) {
      const uint32_t id = EventWindowId(event);
      // A tool window that draws here switches ImGui's current context; the layer's own calls
      // below switch it back to the menu's.
      if (id != 0 && id != SDL_GetWindowID(sdl) && ToolWindowEvent(event)) {
        // A tool window's own event.
      } else if (event.type == SDL_QUIT || event.type == SDL_KEYUP || event.type == SDL_MOUSEBUTTONUP ||
                 event.type == SDL_WINDOWEVENT) {
        // Kept for the owner as well, which may need them, for instance the release of the button
        // that opened the menu. Presses, motion and typed text for the menu go no further.
        deferred.push_back(event);
        layer->ProcessEvent(event);
      } else {
        layer->ProcessEvent(event);
      }
      settle = 3;
      got = SDL_PollEvent(&event) != 0;
    }
    if (settle == 0) continue;
    --settle;
    layer->BeginFrame();
    // Opened once, since opening it again in each frame would bring the menu back after a click
    // outside had dismissed it.
    if (!opened) {
      ImGui::SetNextWindowPos(ImVec2(float(mx), float(my)));
      ImGui::OpenPopup("##menu");
      opened = true;
    }
    if (ImGui::BeginPopup("##menu")) {
      for (const MenuItem& item : items) {
        if (item.Id == 0) {
          ImGui::Separator();
        } else if (ImGui::MenuItem(item.TextUtf8.c_str(), nullptr, item.Checked)) {
          chosen = item.Id;
        }
      }
      if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) chosen = 0;
      ImGui::EndPopup();
    } else {
      chosen = 0;  // dismissed by a click outside
    }
    layer->EndFrame();
  }
  layer->ShowBackdrop();
  layer.reset();
  SDL_ShowCursor(cursorShown);
  // Put back after the loop has ended, as the loop would otherwise read the same events again and
  // again.
  for (SDL_Event& e : deferred) SDL_PushEvent(&e);
  PostMessage(owner, Msg::Paint, 0, 0);
  return chosen.value_or(0);
}

}  // namespace

uint32_t ShowPopupMenu(Window* owner, const std::vector<MenuItem>& items) {
  {
    // Scripted answers come first, so they work headless too and need no owner window. The lock
    // ends with this block and is not held while a real menu waits for the user.
    std::lock_guard lk(g_menuMu);
    if (!g_menuAnswers.empty()) {
      const uint32_t id = g_menuAnswers.front();
      g_menuAnswers.pop_front();
      return id;
    }
  }
  if (IsHeadless()) return 0;
  intptr_t result = 0;
  // A call that could not be run gives 0, the same answer as a dismissed menu.
  if (!RunOnUiThread([&]() -> intptr_t { return intptr_t(ShowPopupMenuHere(owner, items)); }, &result)) {
    return 0;
  }
  return uint32_t(result);
}

}  // namespace zavo::platform
