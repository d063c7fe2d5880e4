// Dear ImGui over a window's picture. ImGui always draws with a software
// renderer of ours: straight onto the window surface when the window is
// presented through its surface, or onto a transparent canvas that is laid
// over the picture of the window's renderer. The backend's textures so
// belong to a renderer this layer owns, whatever the presenter does with its
// own, and a window without an accelerated renderer never gets one from here.
#include "platform/imgui_layer.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <imgui.h>
#include <imgui_impl_sdl.h>
#include <imgui_impl_sdlrenderer.h>
#include <imgui_internal.h>
#include <malloc.h>

#include <algorithm>
#include <bitset>
#include <cmath>
#include <cstring>
#include <mutex>

#include "platform/glyph_face.h"

namespace zavo::platform {

namespace {

constexpr float kFontPixels = 18.0f;
constexpr int kSmallestOwnSize = 6;  // smaller text is the dialog size's scaled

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

// The glyph atlas every layer shares. It holds the glyphs the dialogs have
// asked for so far (a small base set to begin with), each rasterised once by
// FreeType from the font file, mapped once for every face of it: only the
// parts of the file those glyphs need are read. A glyph asked for that is not in the
// atlas yet makes the next frame's start lay the atlas out again; each layer
// then remakes its own texture. Everything goes with the last layer.
//
// ImGui's own font builder is not used: it copies the whole font file into
// memory (some 20 MB for a CJK collection) for every build.
//
// Text shown smaller than the dialog size gets a font of its own size:
// glyphs scaled down lose their strokes one pixel thick (an underscore,
// the bar of "一") entirely. Each size rasterises every wanted glyph.
struct Raster {
  uint32_t codePoint = 0;
  size_t size = 0;  // index in GlyphAtlas::sizes
  int width = 0, height = 0, left = 0, top = 0;
  float advance = 0;
  size_t bits = 0;  // offset of its rows in GlyphAtlas::bits
};

struct FontSize {
  int pixels = 0;
  FT_Face face = nullptr;
  float ascent = 0, descent = 0;
  ImFontConfig config;          // what the font's ConfigData points to
  std::bitset<0x10000> tried;   // rasterised, or found missing from the font
};

struct GlyphAtlas {
  ImFontAtlas* atlas = nullptr;
  FT_Library library = nullptr;
  std::string file;
  int faceIndex = 0;
  // The dialog size first; atlas->Fonts[i] is sizes[i]'s font. The sizes
  // do not move: each font's ConfigData points into its own.
  std::vector<std::unique_ptr<FontSize>> sizes;
  std::bitset<0x10000> wanted;  // ImWchar is 16 bits wide: the whole BMP
  std::vector<Raster> glyphs;
  std::vector<uint8_t> bits;    // the glyphs' coverage, row after row
  bool pending = false;         // glyphs or sizes not rasterised yet
  uint64_t generation = 0;      // raised at each layout
  int layers = 0;
};

GlyphAtlas& Glyphs() {
  static GlyphAtlas g;
  return g;
}

// ASCII and the ellipsis of clipped text. Everything else comes as the
// dialogs ask for it: rasterising the kana, the Japanese punctuation and the
// full-width forms up front (some 800 glyphs) was most of the CPU time the
// first box took to show.
void WantBaseGlyphs(GlyphAtlas& g) {
  static const uint32_t kBase[][2] = {{0x0020, 0x007E}, {0x2026, 0x2026}};
  for (const auto& r : kBase) {
    for (uint32_t c = r[0]; c <= r[1]; ++c) g.wanted.set(c);
  }
  g.pending = true;
}

void ReleaseGlyphs(GlyphAtlas& g) {
  if (g.atlas != nullptr) IM_DELETE(g.atlas);
  g.atlas = nullptr;
  for (const auto& size : g.sizes) {
    CloseMappedFace(size->face);
  }
  g.sizes.clear();
  if (g.library != nullptr) FT_Done_FreeType(g.library);
  g.library = nullptr;
  g.wanted.reset();
  g.glyphs = {};
  g.bits = {};
  g.pending = false;
  // The atlas's pixels were large blocks that the allocator may keep for
  // itself; a game that shows no dialog for hours should not hold them.
  malloc_trim(0);
}

// The dialog font at `pixels` from the top of its ascent to the bottom of
// its descent, added to the sizes; false when it cannot be opened.
bool OpenSize(GlyphAtlas& g, int pixels) {
  auto size = std::make_unique<FontSize>();
  size->pixels = pixels;
  FT_Size_RequestRec request{};
  request.type = FT_SIZE_REQUEST_TYPE_REAL_DIM;
  request.height = FT_Long(pixels) * 64;
  if (OpenMappedFace(g.library, g.file, g.faceIndex, &size->face) != 0) return false;
  if (FT_Select_Charmap(size->face, FT_ENCODING_UNICODE) != 0 || FT_Request_Size(size->face, &request) != 0) {
    CloseMappedFace(size->face);
    return false;
  }
  const FT_Size_Metrics& m = size->face->size->metrics;
  size->ascent = float((m.ascender + 63) / 64);
  size->descent = float(m.descender / 64);
  size->config.SizePixels = float(pixels);
  g.sizes.push_back(std::move(size));
  g.pending = true;
  return true;
}

// The font fontconfig names for Japanese at the dialog size; false when
// there is none.
bool OpenFont(GlyphAtlas& g) {
  if (!FindJapaneseFont(g.file, g.faceIndex)) return false;
  if (FT_Init_FreeType(&g.library) != 0) {
    g.library = nullptr;
    return false;
  }
  if (!OpenSize(g, int(kFontPixels))) {
    ReleaseGlyphs(g);
    return false;
  }
  return true;
}

void RasteriseWanted(GlyphAtlas& g) {
  for (size_t k = 0; k < g.sizes.size(); ++k) {
    FontSize& size = *g.sizes[k];
    for (uint32_t c = 1; c < g.wanted.size(); ++c) {
      if (!g.wanted.test(c) || size.tried.test(c)) continue;
      size.tried.set(c);
      const FT_UInt index = FT_Get_Char_Index(size.face, c);
      if (index == 0 || FT_Load_Glyph(size.face, index, FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_NORMAL) != 0 ||
          FT_Render_Glyph(size.face->glyph, FT_RENDER_MODE_NORMAL) != 0) {
        continue;  // the font has none: the fallback glyph stands in
      }
      const FT_GlyphSlot slot = size.face->glyph;
      const FT_Bitmap& bm = slot->bitmap;
      if (bm.pixel_mode != FT_PIXEL_MODE_GRAY && bm.width * bm.rows != 0) continue;
      Raster r;
      r.codePoint = c;
      r.size = k;
      r.width = int(bm.width);
      r.height = int(bm.rows);
      r.left = slot->bitmap_left;
      r.top = slot->bitmap_top;
      r.advance = float((slot->advance.x + 63) / 64);
      r.bits = g.bits.size();
      for (int y = 0; y < r.height; ++y) {
        const uint8_t* row = bm.buffer + ptrdiff_t(y) * bm.pitch;
        g.bits.insert(g.bits.end(), row, row + r.width);
      }
      g.glyphs.push_back(r);
    }
  }
  g.pending = false;
}

// Lays the atlas out again from every glyph rasterised so far: ImGui's own
// rectangles (the white pixel, the baked lines) and the glyphs in rows.
void BuildGlyphs(GlyphAtlas& g) {
  RasteriseWanted(g);
  if (g.atlas == nullptr) g.atlas = IM_NEW(ImFontAtlas);
  ImFontAtlas* atlas = g.atlas;
  atlas->Clear();
  atlas->Flags |= ImFontAtlasFlags_NoMouseCursors;  // the cursor is the system's
  for (size_t k = 0; k < g.sizes.size(); ++k) atlas->Fonts.push_back(IM_NEW(ImFont));
  ImFontAtlasBuildInit(atlas);

  const int pad = std::max(atlas->TexGlyphPadding, 1);
  size_t area = 0;
  for (const Raster& r : g.glyphs) area += size_t(r.width + pad) * size_t(r.height + pad);
  int width = 512;
  while (width < 4096 && area > size_t(width) * size_t(width) / 2) width *= 2;
  int x = pad, y = pad, rowHeight = 0;
  auto place = [&](int w, int h, int& px, int& py) {
    if (x + w + pad > width) {
      x = pad;
      y += rowHeight + pad;
      rowHeight = 0;
    }
    px = x;
    py = y;
    x += w + pad;
    rowHeight = std::max(rowHeight, h);
  };
  for (ImFontAtlasCustomRect& r : atlas->CustomRects) {
    int px = 0, py = 0;
    place(r.Width, r.Height, px, py);
    r.X = (unsigned short)px;
    r.Y = (unsigned short)py;
  }
  std::vector<ImVec2> at(g.glyphs.size());
  for (size_t i = 0; i < g.glyphs.size(); ++i) {
    int px = 0, py = 0;
    if (g.glyphs[i].width > 0 && g.glyphs[i].height > 0) place(g.glyphs[i].width, g.glyphs[i].height, px, py);
    at[i] = ImVec2(float(px), float(py));
  }
  atlas->TexWidth = width;
  // A height of a power of two, as the width: the software renderer turns a
  // glyph's texture coordinates back into rows by truncating v x height,
  // which for other heights can land one row short and lose a glyph one
  // pixel high (an underscore) or shift a row of any other.
  int height = 1;
  while (height < y + rowHeight + pad) height *= 2;
  atlas->TexHeight = height;
  atlas->TexUvScale = ImVec2(1.0f / float(atlas->TexWidth), 1.0f / float(atlas->TexHeight));
  const size_t texBytes = size_t(atlas->TexWidth) * size_t(atlas->TexHeight);
  atlas->TexPixelsAlpha8 = static_cast<unsigned char*>(IM_ALLOC(texBytes));
  std::memset(atlas->TexPixelsAlpha8, 0, texBytes);

  for (size_t k = 0; k < g.sizes.size(); ++k) {
    FontSize& size = *g.sizes[k];
    ImFontAtlasBuildSetupFont(atlas, atlas->Fonts[int(k)], &size.config, size.ascent, size.descent);
  }
  for (size_t i = 0; i < g.glyphs.size(); ++i) {
    const Raster& r = g.glyphs[i];
    ImFont* font = atlas->Fonts[int(r.size)];
    const float baseline = std::round(g.sizes[r.size]->ascent);
    const int px = int(at[i].x), py = int(at[i].y);
    for (int row = 0; row < r.height; ++row) {
      std::memcpy(atlas->TexPixelsAlpha8 + size_t(py + row) * size_t(width) + size_t(px),
                  g.bits.data() + r.bits + size_t(row) * size_t(r.width), size_t(r.width));
    }
    const float x0 = float(r.left), y0 = baseline - float(r.top);
    font->AddGlyph(nullptr, ImWchar(r.codePoint), x0, y0, x0 + float(r.width), y0 + float(r.height),
                   at[i].x * atlas->TexUvScale.x, at[i].y * atlas->TexUvScale.y,
                   (at[i].x + float(r.width)) * atlas->TexUvScale.x,
                   (at[i].y + float(r.height)) * atlas->TexUvScale.y, r.advance);
  }
  ImFontAtlasBuildFinish(atlas);  // ImGui's rectangles, the lookup tables
  ++g.generation;
}

}  // namespace

void WantGlyphs(const char* utf8, size_t size) {
  GlyphAtlas& g = Glyphs();
  if (g.layers == 0 || utf8 == nullptr) return;
  const char* end = utf8 + size;
  while (utf8 < end && *utf8 != '\0') {
    unsigned int c = 0;
    utf8 += ImTextCharFromUtf8(&c, utf8, end);
    if (c < g.wanted.size() && !g.wanted.test(c)) {
      g.wanted.set(c);
      g.pending = true;
    }
  }
}

bool GlyphsPending() { return Glyphs().pending; }

ImFont* GlyphFontOfSize(int pixels) {
  GlyphAtlas& g = Glyphs();
  if (g.atlas == nullptr || g.atlas->Fonts.empty()) return nullptr;
  // At most a dozen sizes, each smaller than the dialogs'.
  if (pixels < kSmallestOwnSize || pixels >= int(kFontPixels)) return g.atlas->Fonts[0];
  for (size_t k = 0; k < g.sizes.size(); ++k) {
    if (g.sizes[k]->pixels != pixels) continue;
    return k < size_t(g.atlas->Fonts.Size) ? g.atlas->Fonts[int(k)] : g.atlas->Fonts[0];
  }
  OpenSize(g, pixels);
  return g.atlas->Fonts[0];
}

namespace {

// The clipboard's text on its way into a text field: its glyphs are asked
// for before the field shows it.
const char* ClipboardText(void*) {
  static char* text = nullptr;
  if (text != nullptr) SDL_free(text);
  text = SDL_GetClipboardText();
  if (text != nullptr) WantGlyphs(text, std::strlen(text));
  return text;
}

}  // namespace

std::unique_ptr<ImGuiLayer> ImGuiLayer::Create(SDL_Window* window) {
  if (window == nullptr) return nullptr;
  GlyphAtlas& g = Glyphs();
  if (g.layers == 0) {
    if (g.sizes.empty() && !OpenFont(g)) return nullptr;
    WantBaseGlyphs(g);
    BuildGlyphs(g);
    if (g.glyphs.empty()) {  // a font without Latin is none
      ReleaseGlyphs(g);
      return nullptr;
    }
  }

  ImGuiContext* previous = ImGui::GetCurrentContext();
  std::unique_ptr<ImGuiLayer> layer(new ImGuiLayer(window));
  layer->context_ = ImGui::CreateContext(g.atlas);
  ++g.layers;
  ImGui::SetCurrentContext(layer->context_);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // nothing of ImGui's own is written to disk
  io.LogFilename = nullptr;
  // Keyboard alone can answer every dialog; the cursor stays the engine's.
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NoMouseCursorChange;
  ImGui::StyleColorsDark();
  layer->platformBound_ = ImGui_ImplSDL2_InitForSDLRenderer(window);
  if (layer->platformBound_) io.GetClipboardTextFn = ClipboardText;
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
  GlyphAtlas& g = Glyphs();
  if (--g.layers == 0) ReleaseGlyphs(g);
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
  // Typed text and the input method's composition are shown by a frame soon.
  if (event.type == SDL_TEXTINPUT) WantGlyphs(event.text.text, sizeof event.text.text);
  if (event.type == SDL_TEXTEDITING) WantGlyphs(event.edit.text, sizeof event.edit.text);
  if (event.type == SDL_KEYDOWN) {
    const SDL_Scancode key = event.key.keysym.scancode;
    // A second press before the frame: the first one's release comes first.
    auto held = std::find_if(heldReleases_.begin(), heldReleases_.end(),
                             [&](const SDL_Event& e) { return e.key.keysym.scancode == key; });
    if (held != heldReleases_.end()) {
      ImGui_ImplSDL2_ProcessEvent(&*held);
      heldReleases_.erase(held);
    }
    pressedSinceFrame_.push_back(key);
  }
  if (event.type == SDL_KEYUP && std::find(pressedSinceFrame_.begin(), pressedSinceFrame_.end(),
                                           event.key.keysym.scancode) != pressedSinceFrame_.end()) {
    heldReleases_.push_back(event);
  } else {
    ImGui_ImplSDL2_ProcessEvent(&event);
  }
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
  GlyphAtlas& g = Glyphs();
  // No frame of any layer is open while the atlas is unlocked.
  if (g.pending && !g.atlas->Locked) BuildGlyphs(g);
  if (Target(SDL_GetRenderer(window_)) != nullptr) {
    // The shared atlas names the texture of the layer that made one last;
    // this layer's own (on its own renderer) is the one to draw with.
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    if (fontTexture_ != nullptr && atlas->TexID != fontTexture_) atlas->SetTexID(fontTexture_);
    if (fontTexture_ != nullptr && atlasGeneration_ != g.generation) {
      ImGui_ImplSDLRenderer_DestroyFontsTexture();  // made again by the next call
      fontTexture_ = nullptr;
    }
    ImGui_ImplSDLRenderer_NewFrame();
    fontTexture_ = atlas->TexID;
    atlasGeneration_ = g.generation;
  }
  ImGui_ImplSDL2_NewFrame();
  if (pointerKnown_) ImGui::GetIO().MousePos = ImVec2(pointerX_, pointerY_);
  ImGui::NewFrame();
  pressedSinceFrame_.clear();
}

void ImGuiLayer::ApplyHeldReleases() {
  for (SDL_Event& e : heldReleases_) ImGui_ImplSDL2_ProcessEvent(&e);
  heldReleases_.clear();
}

void ImGuiLayer::EndFrame() {
  MakeCurrent();
  ImGui::Render();
  ApplyHeldReleases();
  SDL_Renderer* accelerated = SDL_GetRenderer(window_);
  Compose(accelerated, Target(accelerated), true);
}

void ImGuiLayer::EndFrameOverRenderer() {
  MakeCurrent();
  ImGui::Render();
  ApplyHeldReleases();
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
  // That renderer leaves its last draw's clip on the canvas, and a fill
  // keeps to the clip: without the reset, what the last frame drew outside
  // it (a modal's dimming, a box's title bar) would stay on the picture.
  SDL_SetClipRect(target, nullptr);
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

size_t GlyphAtlasBytes() {
  const ImFontAtlas* atlas = Glyphs().atlas;
  if (atlas == nullptr) return 0;
  const size_t pixels = size_t(atlas->TexWidth) * size_t(atlas->TexHeight);
  return (atlas->TexPixelsAlpha8 != nullptr ? pixels : 0) + (atlas->TexPixelsRGBA32 != nullptr ? 4 * pixels : 0);
}

}  // namespace zavo::platform
