// Dear ImGui over a window's picture. ImGui always draws with a software
// renderer of ours: straight onto the window surface when the window is
// presented through its surface, or onto a transparent canvas that is laid
// over the picture of the window's renderer. The backend's textures so
// belong to a renderer this layer owns, whatever the presenter does with its
// own, and a window without an accelerated renderer never gets one from here.
#include "platform/imgui_layer.h"

#include <fontconfig/fontconfig.h>
#include <imgui.h>
#include <imgui_freetype.h>
#include <imgui_impl_sdl.h>
#include <imgui_impl_sdlrenderer.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/glyph_face.h"

namespace zavo::platform {

namespace {

constexpr float kFontPixels = 18.0f;

// Copies the overlapping part of two 32-bit pixel images; the rest of the
// destination is cleared.
void CopyOverlap(uint8_t* dst, int dstW, int dstH, int dstPitch, const uint8_t* src, int srcW,
                 int srcH, int srcPitch) {
  const int w = std::min(dstW, srcW), h = std::min(dstH, srcH);
  for (int y = 0; y < dstH; ++y) {
    uint8_t* row = dst + size_t(y) * size_t(dstPitch);
    if (y < h) {
      std::memcpy(row, src + size_t(y) * size_t(srcPitch), size_t(w) * 4);
      std::memset(row + size_t(w) * 4, 0, size_t(dstW - w) * 4);
    } else {
      std::memset(row, 0, size_t(dstW) * 4);
    }
  }
}

}  // namespace

bool FindJapaneseFont(std::string& file, int& faceIndex) {
  std::lock_guard lock(FontconfigMutex());
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(":lang=ja"));
  if (pattern == nullptr) return false;
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (match == nullptr) return false;
  FcChar8* path = nullptr;
  int index = 0;
  const bool ok = FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path != nullptr;
  if (ok) {
    file = reinterpret_cast<const char*>(path);
    if (FcPatternGetInteger(match, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
    faceIndex = index;
  }
  FcPatternDestroy(match);
  return ok;
}

namespace {

// The glyph atlas every layer shares: building some three thousand
// Japanese glyphs takes a while, so it is done once, at the first layer, and
// kept. nullptr when no font can be loaded.
ImFontAtlas* SharedAtlas() {
  static ImFontAtlas* atlas = nullptr;
  if (atlas != nullptr) return atlas;
  std::string fontFile;
  int faceIndex = 0;
  if (!FindJapaneseFont(fontFile, faceIndex)) return nullptr;
  auto* built = IM_NEW(ImFontAtlas);
  built->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
  built->TexDesiredWidth = 4096;  // wide rather than tall
  ImFontConfig config;
  config.FontNo = unsigned(faceIndex);
  // The Japanese set, with the punctuation, arrows and shapes Japanese
  // texts use beside it ("※", "→", "■", "□").
  static ImVector<ImWchar> ranges;
  if (ranges.empty()) {
    static const ImWchar kExtra[] = {0x2000, 0x206F, 0x2190, 0x21FF, 0x2500, 0x26FF, 0};
    ImFontGlyphRangesBuilder ranger;
    ranger.AddRanges(built->GetGlyphRangesJapanese());
    ranger.AddRanges(kExtra);
    ranger.BuildRanges(&ranges);
  }
  const bool ok = built->AddFontFromFileTTF(fontFile.c_str(), kFontPixels, &config, ranges.Data) != nullptr &&
                  built->Build();
  // The glyphs are in the atlas now; the font file's bytes are not needed.
  built->ClearInputData();
  if (!ok) {
    IM_DELETE(built);
    return nullptr;
  }
  atlas = built;
  return atlas;
}

}  // namespace

std::unique_ptr<ImGuiLayer> ImGuiLayer::Create(SDL_Window* window) {
  if (window == nullptr) return nullptr;
  ImFontAtlas* atlas = SharedAtlas();
  if (atlas == nullptr) return nullptr;

  ImGuiContext* previous = ImGui::GetCurrentContext();
  std::unique_ptr<ImGuiLayer> layer(new ImGuiLayer(window));
  layer->context_ = ImGui::CreateContext(atlas);
  ImGui::SetCurrentContext(layer->context_);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // nothing of ImGui's own is written to disk
  io.LogFilename = nullptr;
  // Keyboard alone can answer every dialog; the cursor stays the engine's.
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NoMouseCursorChange;
  ImGui::StyleColorsDark();
  layer->platformBound_ = ImGui_ImplSDL2_InitForSDLRenderer(window);
  ImGui::SetCurrentContext(previous);
  if (!layer->platformBound_) return nullptr;
  return layer;
}

ImGuiLayer::~ImGuiLayer() {
  if (context_ == nullptr) return;
  ImGuiContext* previous = ImGui::GetCurrentContext();
  MakeCurrent();
  Unbind();
  if (platformBound_) ImGui_ImplSDL2_Shutdown();
  ImGui::DestroyContext(context_);
  ImGui::SetCurrentContext(previous == context_ ? nullptr : previous);
}

void ImGuiLayer::MakeCurrent() const { ImGui::SetCurrentContext(context_); }

void ImGuiLayer::Unbind() {
  // The backend's textures go with the renderer they belong to, ours.
  if (software_ != nullptr) {
    ImGui_ImplSDLRenderer_Shutdown();
    SDL_DestroyRenderer(software_);
    software_ = nullptr;
  }
  fontTexture_ = nullptr;
  softwareTarget_ = nullptr;
  if (canvas_ != nullptr) {
    SDL_FreeSurface(canvas_);
    canvas_ = nullptr;
  }
}

SDL_Surface* ImGuiLayer::Target(SDL_Renderer* accelerated) {
  SDL_Surface* target = nullptr;
  if (accelerated == nullptr) {
    target = SDL_GetWindowSurface(window_);
    if (canvas_ != nullptr) Unbind();
  } else {
    int w = 0, h = 0;
    if (SDL_GetRendererOutputSize(accelerated, &w, &h) != 0 || w <= 0 || h <= 0) return nullptr;
    if (canvas_ == nullptr || canvas_->w != w || canvas_->h != h) {
      Unbind();
      canvas_ = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
    }
    target = canvas_;
  }
  if (target == nullptr) return nullptr;
  if (target != softwareTarget_ || software_ == nullptr) {
    if (software_ != nullptr) {
      ImGui_ImplSDLRenderer_Shutdown();
      SDL_DestroyRenderer(software_);
      software_ = nullptr;
      fontTexture_ = nullptr;
    }
    software_ = SDL_CreateSoftwareRenderer(target);
    softwareTarget_ = target;
    if (software_ == nullptr) return nullptr;
    ImGui_ImplSDLRenderer_Init(software_);
  }
  return target;
}

bool ImGuiLayer::ProcessEvent(const SDL_Event& event) {
  MakeCurrent();
  ImGui_ImplSDL2_ProcessEvent(&event);
  const uint32_t id = SDL_GetWindowID(window_);
  if (event.type == SDL_MOUSEMOTION && event.motion.windowID == id) {
    pointerKnown_ = true;
    pointerX_ = float(event.motion.x);
    pointerY_ = float(event.motion.y);
  } else if ((event.type == SDL_MOUSEBUTTONDOWN || event.type == SDL_MOUSEBUTTONUP) &&
             event.button.windowID == id) {
    pointerKnown_ = true;
    pointerX_ = float(event.button.x);
    pointerY_ = float(event.button.y);
  } else if (event.type == SDL_WINDOWEVENT && event.window.windowID == id &&
             event.window.event == SDL_WINDOWEVENT_LEAVE) {
    pointerKnown_ = false;
  }
  const ImGuiIO& io = ImGui::GetIO();
  switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
    case SDL_TEXTINPUT:
      return io.WantCaptureKeyboard;
    case SDL_MOUSEMOTION:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEWHEEL:
      return io.WantCaptureMouse;
    default:
      return false;
  }
}

void ImGuiLayer::CaptureBackdrop() {
  ClearBackdrop();
  SDL_Renderer* accelerated = SDL_GetRenderer(window_);
  if (accelerated == nullptr) {
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (surface == nullptr || surface->format->BytesPerPixel != 4) return;
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
    const auto* pixels = static_cast<const uint8_t*>(surface->pixels);
    backdropPixels_.assign(pixels, pixels + size_t(surface->h) * size_t(surface->pitch));
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    backdropWidth_ = surface->w;
    backdropHeight_ = surface->h;
    backdropPitch_ = surface->pitch;
    backdropFormat_ = surface->format->format;
    return;
  }
  int w = 0, h = 0;
  if (SDL_GetRendererOutputSize(accelerated, &w, &h) != 0 || w <= 0 || h <= 0) return;
  backdropPixels_.resize(size_t(w) * size_t(h) * 4);
  if (SDL_RenderReadPixels(accelerated, nullptr, SDL_PIXELFORMAT_ARGB8888, backdropPixels_.data(),
                           w * 4) != 0) {
    backdropPixels_.clear();
    return;
  }
  backdropWidth_ = w;
  backdropHeight_ = h;
  backdropPitch_ = w * 4;
  backdropFormat_ = SDL_PIXELFORMAT_ARGB8888;
}

void ImGuiLayer::ClearBackdrop() {
  backdropPixels_.clear();
  backdropPixels_.shrink_to_fit();
  backdropWidth_ = backdropHeight_ = backdropPitch_ = 0;
  backdropFormat_ = 0;
}

void ImGuiLayer::BeginFrame() {
  MakeCurrent();
  if (Target(SDL_GetRenderer(window_)) != nullptr) {
    // The shared atlas names the texture of the layer that made one last;
    // this layer's own (on its own renderer) is the one to draw with.
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    if (fontTexture_ != nullptr && atlas->TexID != fontTexture_) atlas->SetTexID(fontTexture_);
    ImGui_ImplSDLRenderer_NewFrame();
    fontTexture_ = atlas->TexID;
  }
  ImGui_ImplSDL2_NewFrame();
  if (pointerKnown_) ImGui::GetIO().MousePos = ImVec2(pointerX_, pointerY_);
  ImGui::NewFrame();
}

void ImGuiLayer::EndFrame() {
  MakeCurrent();
  ImGui::Render();
  SDL_Renderer* accelerated = SDL_GetRenderer(window_);
  Compose(accelerated, Target(accelerated), true);
}

void ImGuiLayer::EndFrameOverRenderer() {
  MakeCurrent();
  ImGui::Render();
  SDL_Renderer* accelerated = SDL_GetRenderer(window_);
  Compose(accelerated, Target(accelerated), true, false);
}

void ImGuiLayer::ShowBackdrop() {
  if (backdropPixels_.empty()) return;
  MakeCurrent();
  SDL_Renderer* accelerated = SDL_GetRenderer(window_);
  Compose(accelerated, Target(accelerated), false);
}

void ImGuiLayer::Compose(SDL_Renderer* accelerated, SDL_Surface* target, bool withUi, bool present) {
  if (target == nullptr) return;
  const bool haveBackdrop = !backdropPixels_.empty();
  if (accelerated == nullptr) {
    if (haveBackdrop) {
      if (SDL_MUSTLOCK(target) && SDL_LockSurface(target) != 0) return;
      if (target->format->format == backdropFormat_) {
        CopyOverlap(static_cast<uint8_t*>(target->pixels), target->w, target->h, target->pitch,
                    backdropPixels_.data(), backdropWidth_, backdropHeight_, backdropPitch_);
      } else {
        std::memset(target->pixels, 0, size_t(target->h) * size_t(target->pitch));
      }
      if (SDL_MUSTLOCK(target)) SDL_UnlockSurface(target);
    }
    if (withUi) {
      ImGui_ImplSDLRenderer_RenderDrawData(ImGui::GetDrawData());
      SDL_RenderFlush(software_);
    }
    SDL_UpdateWindowSurface(window_);
    return;
  }
  // The window's renderer: its picture (or the backdrop), then the canvas,
  // whose colours the software renderer left premultiplied by their alpha.
  SDL_FillRect(target, nullptr, 0);
  if (withUi) {
    ImGui_ImplSDLRenderer_RenderDrawData(ImGui::GetDrawData());
    SDL_RenderFlush(software_);
  }
  if (haveBackdrop) {
    SDL_SetRenderDrawColor(accelerated, 0, 0, 0, 255);
    SDL_RenderClear(accelerated);
    if (SDL_Texture* t = SDL_CreateTexture(accelerated, backdropFormat_, SDL_TEXTUREACCESS_STATIC,
                                           backdropWidth_, backdropHeight_)) {
      SDL_UpdateTexture(t, nullptr, backdropPixels_.data(), backdropPitch_);
      SDL_RenderCopy(accelerated, t, nullptr, nullptr);
      SDL_DestroyTexture(t);
    }
  }
  if (SDL_Texture* ui = SDL_CreateTextureFromSurface(accelerated, target)) {
    const SDL_BlendMode premultiplied = SDL_ComposeCustomBlendMode(
        SDL_BLENDFACTOR_ONE, SDL_BLENDFACTOR_ONE_MINUS_SRC_ALPHA, SDL_BLENDOPERATION_ADD,
        SDL_BLENDFACTOR_ONE, SDL_BLENDFACTOR_ONE_MINUS_SRC_ALPHA, SDL_BLENDOPERATION_ADD);
    if (SDL_SetTextureBlendMode(ui, premultiplied) != 0) SDL_SetTextureBlendMode(ui, SDL_BLENDMODE_BLEND);
    SDL_RenderCopy(accelerated, ui, nullptr, nullptr);
    SDL_DestroyTexture(ui);
  }
  if (present) SDL_RenderPresent(accelerated);
}

bool ImGuiLayerHasGlyph(const ImGuiLayer& layer, uint32_t codePoint) {
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(layer.context());
  const ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  const bool found = !atlas->Fonts.empty() &&
                     atlas->Fonts[0]->FindGlyphNoFallback(ImWchar(codePoint)) != nullptr;
  ImGui::SetCurrentContext(previous);
  return found;
}

}  // namespace zavo::platform
