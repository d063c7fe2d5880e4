// The text fields and the list over the game window. One ImGui layer lives
// while anything is open. ImGui of this version reads key states once a
// frame, so each input event the overlay keeps is followed by a frame of its
// own (built, not drawn): a press and release that arrive together are both
// seen, and an edit reaches the owner at once.
#include "platform/imgui_text_box.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <atomic>
#include <bitset>
#include <cmath>
#include <cstring>
#include <memory>

#include "platform/imgui_layer.h"

namespace zavo::platform {

namespace {

constexpr float kAtlasPixels = 18.0f;  // the size the layer's glyphs are built at
constexpr size_t kFieldBuffer = 1024;  // 259 code page 932 bytes take at most 777 in UTF-8

struct Field {
  TextFieldDesc Desc;
  char Buffer[kFieldBuffer] = {};
  int Cursor = 0;
  bool PlaceCaret = false;
};

struct Overlay {
  Window* window = nullptr;
  SDL_Window* sdl = nullptr;
  uint32_t sdlId = 0;
  BoxOverlaySource* source = nullptr;
  uint64_t generation = 0;
  std::unique_ptr<ImGuiLayer> layer;
  std::vector<std::unique_ptr<Field>> fields;
  FontListDesc list;
  bool scrollToSelection = false;
  bool listFocused = false;  // the last press was on the list: Up and Down move in it
  std::string preedit;
  int focusRequest = -1;
  bool releaseFocus = false;
  int activeField = -1;
  bool changed = false;
  bool building = false;
  bool textInputWasActive = false;
  SDL_Rect imeRect{-1, -1, 0, 0};
  bool pressTaken[8] = {};
  std::bitset<SDL_NUM_SCANCODES> keysTaken;
};

Overlay& State() {
  static Overlay overlay;
  return overlay;
}

std::atomic<bool> g_active{false};

ImU32 Rgb(uint32_t colour) { return ImU32(colour & 0xFFFFFF) | 0xFF000000u; }

bool Inside(const Rect& r, int x, int y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

// A box's area as the overlay lays it out: each edge within 16 bits of the
// window's origin. No window shows more of a box reaching further, and SDL's
// rasteriser fails on coordinates near 2^31.
Rect DrawableArea(const Rect& r) {
  auto edge = [](int v) { return std::clamp(v, -32768, 32767); };
  return Rect{edge(r.left), edge(r.top), edge(r.right), edge(r.bottom)};
}

bool OverAny(const Overlay& o, int x, int y) {
  for (const auto& f : o.fields) {
    if (Inside(f->Desc.Area, x, y)) return true;
  }
  return o.list.Open && Inside(o.list.Area, x, y);
}

// The glyphs' size in whole pixels: the requested one, but below the atlas
// size only as far as the box's height needs (small glyphs lose their
// shapes).
float GlyphPixels(float requested, float boxHeight) {
  float px = std::clamp(requested, 6.0f, 96.0f);
  if (px < kAtlasPixels) px = std::clamp(boxHeight - 2.0f, px, kAtlasPixels);
  return std::round(px);
}

// Makes the current window's text px high: glyphs of that size when the
// atlas has them (they are built for sizes below its own), else the atlas
// size's scaled.
void UseGlyphPixels(float px) {
  ImFont* font = GlyphFontOfSize(int(px));
  if (font == nullptr) font = ImGui::GetFont();
  ImGui::PushFont(font);
  ImGui::SetWindowFontScale(px / font->FontSize);
}

void CopyToBuffer(Field& f, const std::string& text) {
  const size_t n = std::min(text.size(), kFieldBuffer - 1);
  std::memcpy(f.Buffer, text.data(), n);
  f.Buffer[n] = '\0';
}

int FieldCallback(ImGuiInputTextCallbackData* d) {
  Overlay& o = State();
  auto* f = static_cast<Field*>(d->UserData);
  if (d->EventFlag == ImGuiInputTextFlags_CallbackAlways) {
    if (f->PlaceCaret) {
      d->CursorPos = f->Desc.CaretAtStart ? 0 : d->BufTextLen;
      d->SelectionStart = d->SelectionEnd = d->CursorPos;
      f->PlaceCaret = false;
    }
    f->Cursor = d->CursorPos;
    return 0;
  }
  if (d->EventFlag != ImGuiInputTextFlags_CallbackEdit) return 0;
  const std::string typed(d->Buf, size_t(d->BufTextLen));
  std::string kept = f->Desc.Text;
  // A box without horizontal scrolling holds what fits its width: a change
  // that makes the text wider than the box (and than before) is refused.
  const float room = float(f->Desc.Area.Width()) - 2.0f * ImGui::GetStyle().FramePadding.x;
  const bool tooWide = f->Desc.FitWidth && ImGui::CalcTextSize(typed.c_str()).x > room &&
                       ImGui::CalcTextSize(typed.c_str()).x > ImGui::CalcTextSize(kept.c_str()).x;
  if (!tooWide && o.source != nullptr) kept = o.source->Edit(f->Desc.Id, typed);
  if (kept != typed) {
    d->DeleteChars(0, d->BufTextLen);
    d->InsertChars(0, kept.c_str());
    d->CursorPos = std::min(f->Cursor, d->BufTextLen);
    d->SelectionStart = d->SelectionEnd = d->CursorPos;
  }
  f->Desc.Text = kept;
  o.changed = true;
  return 0;
}

void BuildField(Overlay& o, Field& f) {
  const TextFieldDesc& s = f.Desc;
  const float w = float(std::max(s.Area.Width(), 1)), h = float(std::max(s.Area.Height(), 1));
  const float textHeight = GlyphPixels(s.PixelHeight, h);
  ImGui::SetNextWindowPos(ImVec2(float(s.Area.left), float(s.Area.top)));
  ImGui::SetNextWindowSize(ImVec2(w, h));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1, 1));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(2.0f, std::max(0.0f, (h - textHeight) / 2)));
  // An edit box's look: the script's colours, else black on white.
  const ImU32 back = s.Colours ? Rgb(s.BackColour) : IM_COL32(255, 255, 255, 255);
  const ImU32 text = s.Colours ? Rgb(s.TextColour) : IM_COL32(0, 0, 0, 255);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, back);
  ImGui::PushStyleColor(ImGuiCol_FrameBg, back);
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, back);
  ImGui::PushStyleColor(ImGuiCol_FrameBgActive, back);
  ImGui::PushStyleColor(ImGuiCol_Text, text);
  char name[32];
  std::snprintf(name, sizeof name, "##zavo-text-%d", s.Id);
  ImGui::Begin(name, nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoScrollWithMouse);
  UseGlyphPixels(textHeight);
  ImGui::SetNextItemWidth(-FLT_MIN);
  if (o.focusRequest == s.Id) {
    ImGui::SetKeyboardFocusHere();
    f.PlaceCaret = true;
    o.focusRequest = -1;
  }
  ImGui::InputText("##text", f.Buffer, sizeof f.Buffer,
                   ImGuiInputTextFlags_CallbackEdit | ImGuiInputTextFlags_CallbackAlways, FieldCallback, &f);
  if (ImGui::IsItemActive()) {
    o.activeField = s.Id;
    // The caret, where ImGui tells an input method to put its window.
    const ImVec2 caret = ImGui::GetCurrentContext()->PlatformImePos;
    const SDL_Rect ime{int(caret.x), int(caret.y), 1, int(textHeight)};
    if (caret.x != FLT_MAX && std::memcmp(&ime, &o.imeRect, sizeof ime) != 0) {
      o.imeRect = ime;
      SDL_SetTextInputRect(&o.imeRect);
    }
    if (!o.preedit.empty() && caret.x != FLT_MAX) {
      // The composition in progress, underlined at the caret, within the box.
      ImDrawList* dl = ImGui::GetWindowDrawList();
      const ImVec2 size = ImGui::CalcTextSize(o.preedit.c_str());
      const ImVec2 at(caret.x + 1.0f, caret.y);
      dl->PushClipRect(ImVec2(float(s.Area.left), float(s.Area.top)),
                       ImVec2(float(s.Area.right), float(s.Area.bottom)), false);
      dl->AddRectFilled(at, ImVec2(at.x + size.x, at.y + size.y), back);
      dl->AddText(at, text, o.preedit.c_str());
      dl->AddLine(ImVec2(at.x, at.y + size.y - 1), ImVec2(at.x + size.x, at.y + size.y - 1), text);
      dl->PopClipRect();
    }
  }
  ImGui::PopFont();
  ImGui::End();
  ImGui::PopStyleColor(5);
  ImGui::PopStyleVar(6);
}

void BuildList(Overlay& o) {
  FontListDesc& l = o.list;
  ImGui::SetNextWindowPos(ImVec2(float(l.Area.left), float(l.Area.top)));
  ImGui::SetNextWindowSize(ImVec2(float(std::max(l.Area.Width(), 1)), float(std::max(l.Area.Height(), 1))));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1, 1));
  ImGui::Begin("##zavo-font-list", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
  UseGlyphPixels(GlyphPixels(l.PixelHeight, 1e6f));
  if (ImGui::BeginListBox("##faces", ImVec2(-FLT_MIN, -FLT_MIN))) {
    for (int i = 0; i < int(l.Entries.size()); ++i) {
      ImGui::PushID(i);
      if (ImGui::Selectable(l.Entries[size_t(i)].c_str(), i == l.Selected)) {
        l.Selected = i;
        if (o.source != nullptr) o.source->Select(i);
        o.changed = true;
      }
      if (i == l.Selected && o.scrollToSelection) ImGui::SetScrollHereY();
      ImGui::PopID();
    }
    o.scrollToSelection = false;
    ImGui::EndListBox();
  }
  ImGui::PopFont();
  ImGui::End();
  ImGui::PopStyleVar(3);
}

// Asks for the glyphs of what the next frame shows, before it starts.
void WantShownGlyphs(const Overlay& o) {
  for (const auto& f : o.fields) WantGlyphs(f->Buffer, sizeof f->Buffer);
  WantGlyphs(o.preedit);
  if (o.list.Open) {
    for (const std::string& e : o.list.Entries) WantGlyphs(e);
  }
}

void Build(Overlay& o) {
  o.activeField = -1;
  if (o.releaseFocus) {
    ImGui::ClearActiveID();
    o.releaseFocus = false;
  }
  for (auto& f : o.fields) BuildField(o, *f);
  if (o.list.Open) BuildList(o);
  if (o.activeField < 0) o.preedit.clear();
}

// One frame for input, not drawn.
void Step(Overlay& o) {
  if (o.layer == nullptr || o.building) return;
  o.building = true;
  WantShownGlyphs(o);
  o.layer->BeginFrame();
  Build(o);
  ImGui::Render();
  o.building = false;
}

void RepaintIfChanged(Overlay& o) {
  if (!o.changed || o.source == nullptr) return;
  o.changed = false;
  o.source->Repaint();
}

// Describes the overlay again when something opened or closed since;
// false when nothing is left open.
bool InSync(Overlay& o) {
  if (o.source != nullptr && o.source->Generation() != o.generation) UpdateBoxOverlay(o.window, o.source);
  return g_active.load() && o.layer != nullptr;
}

}  // namespace

void UpdateBoxOverlay(Window* window, BoxOverlaySource* source) {
  Overlay& o = State();
  std::vector<TextFieldDesc> descs;
  FontListDesc list;
  if (source != nullptr) {
    o.generation = source->Generation();
    source->Describe(descs, list);
    for (TextFieldDesc& d : descs) d.Area = DrawableArea(d.Area);
    list.Area = DrawableArea(list.Area);
  }
  SDL_Window* sdl = GetSdlWindow(window);
  if ((descs.empty() && !list.Open) || sdl == nullptr) {
    const bool was = o.layer != nullptr;
    EndBoxOverlay();
    if (was && source != nullptr) source->Repaint();
    return;
  }
  if (o.layer == nullptr || o.sdl != sdl) {
    EndBoxOverlay();
    o.layer = ImGuiLayer::Create(sdl);
    if (o.layer == nullptr) return;  // no view: the boxes still edit their variables
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(o.layer->context());
    ImGui::GetIO().ConfigInputTextCursorBlink = false;  // nothing to redraw while nothing happens
    ImGui::GetIO().ConfigFlags &= ~ImGuiConfigFlags_NavEnableKeyboard;
    ImGui::SetCurrentContext(previous);
    o.window = window;
    o.sdl = sdl;
    o.sdlId = SDL_GetWindowID(sdl);
    o.textInputWasActive = SDL_IsTextInputActive() == SDL_TRUE;
    SDL_SetHint(SDL_HINT_IME_SHOW_UI, "1");
    SDL_StartTextInput();
  }
  o.source = source;
  // Fields opened (again) since the last update start from the owner's text
  // and take the keyboard, the newest last.
  std::vector<std::unique_ptr<Field>> fields;
  for (const TextFieldDesc& s : descs) {
    std::unique_ptr<Field> f;
    for (auto& old : o.fields) {
      if (old != nullptr && old->Desc.Id == s.Id && old->Desc.Revision == s.Revision) f = std::move(old);
    }
    if (f == nullptr) {
      f = std::make_unique<Field>();
      f->Desc = s;
      CopyToBuffer(*f, s.Text);
      o.focusRequest = s.Id;
    }
    fields.push_back(std::move(f));
  }
  o.fields = std::move(fields);
  if (!list.Open || list.Revision != o.list.Revision || !o.list.Open) {
    o.list = std::move(list);
    o.scrollToSelection = o.list.Open;
  }
  g_active.store(true);
  Step(o);
  Step(o);  // the focus asked for takes a frame to land
  o.changed = true;
  RepaintIfChanged(o);
}

void EndBoxOverlay(SDL_Window* window) {
  Overlay& o = State();
  if (window != nullptr && window != o.sdl) return;
  g_active.store(false);
  if (o.layer != nullptr && !o.textInputWasActive) SDL_StopTextInput();
  o.layer.reset();
  o.fields.clear();
  o.list = FontListDesc{};
  o.listFocused = false;
  o.preedit.clear();
  o.window = nullptr;
  o.sdl = nullptr;
  o.sdlId = 0;
  o.activeField = -1;
  o.focusRequest = -1;
  o.imeRect = SDL_Rect{-1, -1, 0, 0};
  std::fill(std::begin(o.pressTaken), std::end(o.pressTaken), false);
  o.keysTaken.reset();
}

bool BoxOverlayActive() { return g_active.load(); }

void DrawBoxOverlay(SDL_Window* window, SDL_Renderer* renderer) {
  if (!g_active.load()) return;
  Overlay& o = State();
  if (o.layer == nullptr || window != o.sdl || o.building || !InSync(o)) return;
  o.building = true;
  WantShownGlyphs(o);
  o.layer->BeginFrame();
  Build(o);
  if (renderer != nullptr) {
    o.layer->EndFrameOverRenderer();
  } else {
    o.layer->EndFrame();
  }
  o.building = false;
  o.changed = false;
}

void PresentBoxOverlayAlone(SDL_Window* window) {
  SDL_Renderer* renderer = window != nullptr ? SDL_GetRenderer(window) : nullptr;
  if (renderer == nullptr) return;
  SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
  SDL_RenderClear(renderer);
  DrawBoxOverlay(window, renderer);
  SDL_RenderPresent(renderer);
}

bool BoxOverlayTakesEvent(const SDL_Event& ev) {
  if (!g_active.load()) return false;
  Overlay& o = State();
  if (o.layer == nullptr || o.building || !InSync(o)) return false;
  bool taken = false;
  switch (ev.type) {
    case SDL_MOUSEBUTTONDOWN: {
      if (ev.button.windowID != o.sdlId) return false;
      taken = OverAny(o, ev.button.x, ev.button.y);
      o.listFocused = o.list.Open && Inside(o.list.Area, ev.button.x, ev.button.y);
      o.layer->ProcessEvent(ev);
      Step(o);
      if (ev.button.button < 8) o.pressTaken[ev.button.button] = taken;
      o.changed = true;
      break;
    }
    case SDL_MOUSEBUTTONUP: {
      if (ev.button.windowID != o.sdlId) return false;
      o.layer->ProcessEvent(ev);
      Step(o);
      if (ev.button.button < 8) {
        taken = o.pressTaken[ev.button.button];
        o.pressTaken[ev.button.button] = false;
      }
      break;
    }
    case SDL_MOUSEMOTION:
      if (ev.motion.windowID == o.sdlId) o.layer->ProcessEvent(ev);
      return false;
    case SDL_MOUSEWHEEL:
      if (ev.wheel.windowID != o.sdlId || !o.list.Open) return false;
      {
        int x = 0, y = 0;
        SDL_GetMouseState(&x, &y);
        if (!Inside(o.list.Area, x, y)) return false;
      }
      o.layer->ProcessEvent(ev);
      Step(o);
      o.changed = true;
      taken = true;
      break;
    case SDL_KEYDOWN: {
      if (o.activeField < 0 && o.listFocused && o.list.Open && !o.list.Entries.empty() &&
          (ev.key.keysym.sym == SDLK_UP || ev.key.keysym.sym == SDLK_DOWN)) {
        const int last = int(o.list.Entries.size()) - 1;
        const int at = o.list.Selected < 0 ? 0
                       : std::clamp(o.list.Selected + (ev.key.keysym.sym == SDLK_UP ? -1 : 1), 0, last);
        o.list.Selected = at;
        if (o.source != nullptr) o.source->Select(at);
        o.scrollToSelection = true;
        if (size_t(ev.key.keysym.scancode) < o.keysTaken.size()) o.keysTaken.set(size_t(ev.key.keysym.scancode));
        o.changed = true;
        taken = true;
        break;
      }
      if (o.activeField < 0) return false;
      const SDL_Keycode key = ev.key.keysym.sym;
      if (o.preedit.empty() && (key == SDLK_RETURN || key == SDLK_KP_ENTER || key == SDLK_ESCAPE)) {
        // Enter or Escape leaves the box; the next press reaches the game.
        o.releaseFocus = true;
      } else {
        if (ev.key.repeat != 0) {
          // ImGui repeats a held key by its own clock, between frames that
          // are not drawn here: each repeat is a release and a press.
          SDL_Event up = ev;
          up.type = SDL_KEYUP;
          o.layer->ProcessEvent(up);
          Step(o);
        }
        o.layer->ProcessEvent(ev);
      }
      if (size_t(ev.key.keysym.scancode) < o.keysTaken.size()) o.keysTaken.set(size_t(ev.key.keysym.scancode));
      Step(o);
      o.changed = true;
      taken = true;
      break;
    }
    case SDL_KEYUP: {
      o.layer->ProcessEvent(ev);
      const size_t code = size_t(ev.key.keysym.scancode);
      if (code < o.keysTaken.size() && o.keysTaken.test(code)) {
        o.keysTaken.reset(code);
        Step(o);
        taken = true;
      }
      break;
    }
    case SDL_TEXTINPUT:
      if (o.activeField < 0) return false;
      o.preedit.clear();
      o.layer->ProcessEvent(ev);
      Step(o);
      o.changed = true;
      taken = true;
      break;
    case SDL_TEXTEDITING:
      if (o.activeField < 0) return false;
      o.preedit = ev.edit.text;
      o.changed = true;
      taken = true;
      break;
    case SDL_WINDOWEVENT:
      if (ev.window.windowID == o.sdlId) o.layer->ProcessEvent(ev);
      return false;
    default:
      return false;
  }
  RepaintIfChanged(o);
  return taken;
}

std::string BoxOverlayPreedit() { return State().preedit; }

int BoxOverlayFocusedField() { return g_active.load() ? State().activeField : -1; }

void FocusBoxOverlayField(int id) {
  Overlay& o = State();
  if (!g_active.load() || o.layer == nullptr) return;
  o.focusRequest = id;
  Step(o);
  Step(o);
  o.changed = true;
  RepaintIfChanged(o);
}

}  // namespace zavo::platform
