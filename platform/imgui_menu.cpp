/*
 * Runs a modal popup menu with ImGui over a window's picture and returns the Id of the entry
 * picked, or 0 when it ends without one. ShowDrawnMenu keeps its own event loop: keys move a
 * highlight, ImGui handles the pointer, and frames are drawn only for a short while after an
 * event. Releases and window events are kept aside and queued again once the menu is gone. Without
 * a window to draw on, the answer comes from a mutex-guarded queue of scripted ids.
 */
#include "platform/imgui_menu.h"

#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/imgui_layer.h"
#include "platform/signals.h"
#include "platform/ui.h"

namespace zavo::platform {

namespace {

constexpr int kMenuIdleMs = 20;

std::mutex g_scriptedMu;
std::deque<uint32_t> g_scripted;
std::atomic<uint64_t> g_shown{0};

// Id 0 marks a separator, which leaves 0 free to mean "nothing chosen".
bool Selectable(const MenuEntry& e) { return e.Id != 0 && !e.Grayed; }

// The next enabled entry from `from` in direction `step`, or `from` when
// there is none.
int NextSelectable(const std::vector<MenuEntry>& entries, int from, int step) {
  const int n = int(entries.size());
  for (int i = from + step; i >= 0 && i < n; i += step) {
    if (Selectable(entries[size_t(i)])) return i;
  }
  // No wrap-around: with entries 0, 5 (grayed), 7, a start of -1 going down gives index 2, and
  // going down again stays at 2. With nothing selectable, -1 comes back as -1.
  return from;
}

// Uses up one queued id per call, even when it matches no selectable entry; that case and an empty
// queue both give 0.
uint32_t Scripted(const std::vector<MenuEntry>& entries) {
  uint32_t id = 0;
  {
    std::lock_guard lk(g_scriptedMu);
    if (!g_scripted.empty()) {
      id = g_scripted.front();
      g_scripted.pop_front();
    }
  }
  for (const MenuEntry& e : entries) {
    if (e.Id == id && Selectable(e)) return id;
  }
  return 0;
}

}  // namespace

uint32_t ShowDrawnMenu(Window* owner, const std::vector<MenuEntry>& entries, int x, int y) {
  // Counted before the early returns, so scripted and failed menus count too.
  g_shown.fetch_add(1);
  SDL_Window* sdl = GetSdlWindow(owner);
  if (IsHeadless() || sdl == nullptr) return Scripted(entries);
  std::unique_ptr<ImGuiLayer> layer = ImGuiLayer::Create(sdl);
  if (layer == nullptr) return 0;
  const uint32_t windowId = SDL_GetWindowID(sdl);
  const int cursorShown = SDL_ShowCursor(SDL_QUERY);
  SDL_ShowCursor(SDL_ENABLE);
  // Needs the living layer made above, and comes before the first BeginFrame so the labels show at
  // once.
  for (const MenuEntry& e : entries) WantGlyphs(e.Text);
  layer->CaptureBackdrop();

  int cursor = NextSelectable(entries, -1, 1);
  uint32_t chosen = 0;
  bool closed = false;
  // Pushed back only after the loop; pushed back inside it, they would be polled again at once
  // without end.
  std::vector<SDL_Event> deferred;
  int settle = 3;  // frames ImGui needs to lay out and show a change
  // ImGui finds the hovered window among those of earlier frames, so in the first frame even a
  // press on the menu would seem to be outside it.
  bool appearing = true;
  while (chosen == 0 && !closed) {
    RunSentMessages();
    if (TerminationRequested() || QuitBegun()) break;
    SDL_Event event;
    // Polls while frames are still due; once settled, sleeps at most kMenuIdleMs so sent messages
    // and a quit are still noticed.
    bool got = settle > 0 ? SDL_PollEvent(&event) != 0 : SDL_WaitEventTimeout(&event, kMenuIdleMs) != 0;
    while (got) {
      if (event.type == SDL_QUIT || event.type == SDL_KEYUP || event.type == SDL_MOUSEBUTTONUP) {
        // Releases still reach the window, so no key stays down for it.
        deferred.push_back(event);
      } else if (event.type == SDL_WINDOWEVENT) {
        if (event.window.windowID == windowId && event.window.event == SDL_WINDOWEVENT_CLOSE) closed = true;
        deferred.push_back(event);
      } else if (event.type == SDL_KEYDOWN) {
        switch (event.key.keysym.sym) {
          case SDLK_UP: cursor = NextSelectable(entries, cursor, -1); break;
          case SDLK_DOWN: cursor = NextSelectable(entries, cursor, 1); break;
          case SDLK_RETURN:
          case SDLK_KP_ENTER:
            // The cursor is -1 when no entry can be selected.
            if (cursor >= 0 && Selectable(entries[size_t(cursor)])) chosen = entries[size_t(cursor)].Id;
            break;
          case SDLK_ESCAPE: closed = true; break;
          default: break;
        }
      }
      layer->ProcessEvent(event);
      settle = 3;
      got = SDL_PollEvent(&event) != 0;
    }
    // A quit that woke the wait ends the menu before another frame is drawn.
    if (TerminationRequested() || QuitBegun()) break;
    if (chosen != 0 || closed || settle == 0) continue;
    --settle;

    layer->BeginFrame();
    ImGui::SetNextWindowPos(ImVec2(float(x), float(y)), ImGuiCond_Always);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                                   ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                                   ImGuiWindowFlags_NoNav;
    ImGui::Begin("###zavo-menu", nullptr, flags);
    const float markWidth = ImGui::GetFontSize() * 1.2f;
    for (size_t i = 0; i < entries.size(); ++i) {
      const MenuEntry& e = entries[i];
      if (e.Id == 0) {
        ImGui::Separator();
        continue;
      }
      // The index keeps entries with equal text apart for ImGui.
      ImGui::PushID(int(i));
      if (e.Grayed) ImGui::BeginDisabled();
      if (e.Checked) {
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const float size = ImGui::GetFontSize() * 0.8f;
        ImGui::RenderCheckMark(ImGui::GetWindowDrawList(), ImVec2(at.x, at.y + size * 0.1f),
                               ImGui::GetColorU32(e.Grayed ? ImGuiCol_TextDisabled : ImGuiCol_Text), size);
      }
      ImGui::SetCursorPosX(ImGui::GetCursorPosX() + markWidth);
      // Only records the choice; the frame is still completed before the loop ends.
      if (ImGui::Selectable(e.Text.c_str(), int(i) == cursor)) chosen = e.Id;
      // The pointer takes the highlight only when it moves: one resting
      // over the menu leaves the keys in charge.
      const ImVec2 moved = ImGui::GetIO().MouseDelta;
      if (ImGui::IsItemHovered() && Selectable(e) && (moved.x != 0 || moved.y != 0)) cursor = int(i);
      if (e.Grayed) ImGui::EndDisabled();
      ImGui::PopID();
    }
    // A press outside the menu closes it, as it does a system menu.
    if (!appearing && ImGui::IsMouseClicked(ImGuiMouseButton_Left) &&
        !ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem)) {
      closed = true;
    }
    ImGui::End();
    appearing = false;
    layer->EndFrame();
  }
  layer->ShowBackdrop();
  layer.reset();
  SDL_ShowCursor(cursorShown);
  for (SDL_Event& e : deferred) SDL_PushEvent(&e);
  PostMessage(owner, Msg::Paint, 0, 0);
  return chosen;
}

// Replaces any ids still queued rather than adding to them.
void SetScriptedMenuChoices(const std::vector<uint32_t>& ids) {
  std::lock_guard lk(g_scriptedMu);
  g_scripted.assign(ids.begin(), ids.end());
}

uint64_t ShownMenuCount() { return g_shown.load(); }

}  // namespace zavo::platform
