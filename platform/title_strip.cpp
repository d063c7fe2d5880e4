#include "platform/title_strip.h"

#include <SDL.h>
#include <imgui.h>

#include <atomic>

#include "platform/imgui_layer.h"
#include "platform/ui.h"
#include "platform/window_manager.h"

namespace zavo::platform {

namespace {

std::atomic<int> g_live{0};

// The ImGui layer that draws a strip; one at a time, made with the strip.
std::unique_ptr<ImGuiLayer>& StripLayer() {
  static std::unique_ptr<ImGuiLayer> layer;
  return layer;
}

}  // namespace

StripHit HitTestStrip(int width, int height, int x, int y) {
  if (x < 0 || y < 0 || x >= width || y >= height) return StripHit::None;
  const int fromRight = width - 1 - x;
  if (fromRight < kStripBoxWidth) return StripHit::Close;
  if (fromRight < 2 * kStripBoxWidth) return StripHit::Restore;
  if (fromRight < 3 * kStripBoxWidth) return StripHit::Minimize;
  return StripHit::Caption;
}

std::unique_ptr<TitleStrip> TitleStrip::Create(Window* owner, const std::string& titleUtf8, int height,
                                               Handlers handlers) {
  SDL_Window* sdl = GetSdlWindow(owner);
  if (sdl == nullptr || height <= 0) return nullptr;
  int x = 0, y = 0, w = 0, h = 0;
  SDL_GetWindowPosition(sdl, &x, &y);
  SDL_GetWindowSize(sdl, &w, &h);
  if (w <= 0) return nullptr;
  std::unique_ptr<TitleStrip> strip(new TitleStrip);
  SDL_Window* keyboard = SDL_GetKeyboardFocus();
  // A pop-up window: above the full-screen owner, no frame, no taskbar entry.
  strip->window_ = SDL_CreateWindow(titleUtf8.c_str(), x, y, w, height,
                                    SDL_WINDOW_BORDERLESS | SDL_WINDOW_ALWAYS_ON_TOP |
                                        SDL_WINDOW_SKIP_TASKBAR | SDL_WINDOW_POPUP_MENU);
  if (strip->window_ == nullptr) return nullptr;
  // Without a window manager SDL gives every window it shows the keyboard,
  // to go nowhere once that window is gone; the strip takes no keys, so the
  // keyboard goes back to the window that had it (or to the owner).
  if (!WindowManagerRunning(sdl)) SDL_SetWindowInputFocus(keyboard != nullptr ? keyboard : sdl);
  g_live.fetch_add(1);
  strip->windowId_ = SDL_GetWindowID(strip->window_);
  strip->title_ = titleUtf8;
  strip->width_ = w;
  strip->height_ = height;
  strip->handlers_ = std::move(handlers);
  StripLayer() = ImGuiLayer::Create(strip->window_);
  SDL_AddEventWatch(&TitleStrip::Watch, strip.get());
  strip->Redraw();
  return strip;
}

TitleStrip::~TitleStrip() {
  if (window_ == nullptr) return;
  SDL_DelEventWatch(&TitleStrip::Watch, this);
  StripLayer().reset();
  SDL_DestroyWindow(window_);
  g_live.fetch_sub(1);
}

void TitleStrip::Redraw() {
  ImGuiLayer* layer = StripLayer().get();
  if (layer == nullptr) return;
  WantGlyphs(title_);
  layer->BeginFrame();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(float(width_), float(height_)));
  ImGui::Begin("###zavo-title", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoNav);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImU32 ink = ImGui::GetColorU32(ImGuiCol_Text);
  const float h = float(height_);
  const float textY = (h - ImGui::GetFontSize()) * 0.5f;
  draw->AddText(ImVec2(8, textY), ink, title_.c_str());
  // The three boxes: a bar, two overlapping frames, a cross.
  for (int i = 0; i < 3; ++i) {
    const float left = float(width_ - (3 - i) * kStripBoxWidth);
    const float cx = left + kStripBoxWidth * 0.5f, cy = h * 0.5f, r = h * 0.2f;
    draw->AddRect(ImVec2(left + 1, 1), ImVec2(left + kStripBoxWidth - 1, h - 1),
                  ImGui::GetColorU32(ImGuiCol_Border));
    if (i == 0) {
      draw->AddLine(ImVec2(cx - r, cy + r), ImVec2(cx + r, cy + r), ink, 2.0f);
    } else if (i == 1) {
      draw->AddRect(ImVec2(cx - r + 3, cy - r - 3), ImVec2(cx + r + 3, cy + r - 3), ink);
      draw->AddRect(ImVec2(cx - r, cy - r), ImVec2(cx + r, cy + r), ink);
    } else {
      draw->AddLine(ImVec2(cx - r, cy - r), ImVec2(cx + r, cy + r), ink, 2.0f);
      draw->AddLine(ImVec2(cx - r, cy + r), ImVec2(cx + r, cy - r), ink, 2.0f);
    }
  }
  ImGui::End();
  layer->EndFrame();
}

// A press acts when let go over the same part, as caption buttons do; a
// double click on the caption acts at its second press.
int TitleStrip::Watch(void* self, SDL_Event* event) {
  auto* strip = static_cast<TitleStrip*>(self);
  switch (event->type) {
    case SDL_MOUSEMOTION:
      if (event->motion.windowID == strip->windowId_ && strip->handlers_.Motion) {
        strip->handlers_.Motion(event->motion.x, event->motion.y);
      }
      break;
    case SDL_MOUSEBUTTONDOWN:
      if (event->button.windowID != strip->windowId_ || event->button.button != SDL_BUTTON_LEFT) break;
      strip->pressed_ = HitTestStrip(strip->width_, strip->height_, event->button.x, event->button.y);
      if (strip->pressed_ == StripHit::Caption && event->button.clicks >= 2 && strip->handlers_.Hit) {
        strip->handlers_.Hit(StripHit::Caption, true);
      }
      break;
    case SDL_MOUSEBUTTONUP: {
      if (event->button.windowID != strip->windowId_ || event->button.button != SDL_BUTTON_LEFT) break;
      const StripHit hit = HitTestStrip(strip->width_, strip->height_, event->button.x, event->button.y);
      if (hit == strip->pressed_ && hit != StripHit::None && hit != StripHit::Caption &&
          strip->handlers_.Hit) {
        strip->handlers_.Hit(hit, false);
      }
      strip->pressed_ = StripHit::None;
      break;
    }
    case SDL_WINDOWEVENT:
      if (event->window.windowID == strip->windowId_ &&
          (event->window.event == SDL_WINDOWEVENT_EXPOSED || event->window.event == SDL_WINDOWEVENT_SHOWN) &&
          strip->handlers_.Exposed) {
        strip->handlers_.Exposed();
      }
      break;
    default:
      break;
  }
  return 0;
}

int LiveTitleStrips() { return g_live.load(); }

}  // namespace zavo::platform
