// Dear ImGui over a window's picture: dialogs, menus, debug windows and the
// boxes the system cannot show itself.
//
// One layer is one ImGui context for one SDL window. It draws with the
// window's own renderer when the window has one (accelerated presentation),
// otherwise with SDL's software renderer on the window surface, so a window
// that is presented without OpenGL never loads it. Glyphs are the Japanese
// font fontconfig names, built by FreeType. ImGui keeps its current context
// in one global: a layer is used on the UI thread only.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct ImFont;
struct ImGuiContext;

namespace zavo::platform {

class ImGuiLayer {
 public:
  // Makes the context and its Japanese font. nullptr when the window is gone
  // or no font can be loaded.
  static std::unique_ptr<ImGuiLayer> Create(SDL_Window* window);
  ~ImGuiLayer();
  ImGuiLayer(const ImGuiLayer&) = delete;
  ImGuiLayer& operator=(const ImGuiLayer&) = delete;

  // Feeds one event of the display server. True when ImGui wants it for
  // itself (the pointer is over one of its windows, or one has the keyboard).
  bool ProcessEvent(const SDL_Event& event);

  // Keeps a copy of what the window shows now; EndFrame draws over that copy
  // instead of over whatever the window holds, so windows that move or fade
  // leave no trails. ClearBackdrop forgets it.
  void CaptureBackdrop();
  void ClearBackdrop();

  // Starts a frame: between BeginFrame and EndFrame the ImGui:: calls build
  // the windows. EndFrame draws them over the picture and shows the result.
  void BeginFrame();
  void EndFrame();
  // Shows the backdrop alone (the dialogs gone), when one was captured.
  void ShowBackdrop();
  // Ends the frame drawing it over what the window's accelerated renderer
  // holds now, without presenting: its owner presents. Without such a
  // renderer, as EndFrame.
  void EndFrameOverRenderer();

  SDL_Window* window() const { return window_; }
  ImGuiContext* context() const { return context_; }

 private:
  explicit ImGuiLayer(SDL_Window* window) : window_(window) {}
  void MakeCurrent() const;
  // The surface ImGui draws on this frame: the window surface, or for a
  // window with a renderer a transparent canvas later laid over the
  // renderer's picture. Rebinds the backend to a software renderer on it
  // when it changed. nullptr when there is none.
  SDL_Surface* Target(SDL_Renderer* accelerated);
  void Unbind();
  void Compose(SDL_Renderer* accelerated, SDL_Surface* target, bool withUi, bool present = true);

  SDL_Window* window_ = nullptr;
  ImGuiContext* context_ = nullptr;
  // Where the window's last pointer event put the pointer; ImGui takes it
  // from there, not from a separate query of the pointer, which can lag
  // behind the events (SDL keeps the global pointer from the device's own
  // reports) and can miss a press that came without a motion.
  bool pointerKnown_ = false;
  float pointerX_ = 0, pointerY_ = 0;
  // ImGui sees a key as pressed only when a frame finds it down: a key let
  // go before the frame after its press has its release held until that
  // frame has ended, so a quick tap still counts.
  std::vector<SDL_Scancode> pressedSinceFrame_;
  std::vector<SDL_Event> heldReleases_;
  void ApplyHeldReleases();
  bool platformBound_ = false;
  // Our software renderer and the surface it draws on (the window surface
  // or canvas_); the backend's textures belong to it.
  SDL_Renderer* software_ = nullptr;
  SDL_Surface* softwareTarget_ = nullptr;
  SDL_Surface* canvas_ = nullptr;
  void* fontTexture_ = nullptr;  // the backend's glyph texture, on software_
  uint64_t atlasGeneration_ = 0;  // the atlas build fontTexture_ shows
  // The captured picture, as 32-bit pixels in backdropFormat_.
  std::vector<uint8_t> backdropPixels_;
  int backdropWidth_ = 0, backdropHeight_ = 0, backdropPitch_ = 0;
  uint32_t backdropFormat_ = 0;
};

// Asks for the glyphs of a UTF-8 text that a layer is to show (any of
// them: the atlas is shared). Missing ones are built at the start of the
// next frame of any layer, so a text asked for before BeginFrame shows at
// once; one asked for within a frame shows from the next. Nothing while no
// layer lives. UI thread.
void WantGlyphs(const char* utf8, size_t size);
inline void WantGlyphs(const std::string& utf8) { WantGlyphs(utf8.data(), utf8.size()); }
// True when glyphs were asked for that the next frame builds: a frame drawn
// now may show some text with a stand-in glyph.
bool GlyphsPending();

// The shared font for text `pixels` high (from the top of the ascent to the
// bottom of the descent). From 6 pixels to below the dialogs' size such
// text has glyphs built at its own size, from the next frame of any layer
// on; until then, and for other sizes, the dialogs' font, to be scaled by
// the ratio of the sizes. Valid for the current frame; UI thread.
ImFont* GlyphFontOfSize(int pixels);

// The font file and face index fontconfig chooses for Japanese text; false
// when it names none.
bool FindJapaneseFont(std::string& file, int& faceIndex);

// Test hooks: true when the layer's font has a glyph of its own for the
// code point (no fallback glyph); the bytes the shared atlas's pixels take
// (0 while no layer lives).
bool ImGuiLayerHasGlyph(const ImGuiLayer& layer, uint32_t codePoint);
size_t GlyphAtlasBytes();

}  // namespace zavo::platform
