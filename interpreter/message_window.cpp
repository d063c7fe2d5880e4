// The message window's system layers, window state, click-wait and
// voice-repeat objects, game fonts and text canvases.
#include "interpreter/message_window.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "display/button.h"
#include "display/renderer.h"
#include "display/text_canvas.h"
#include "interpreter/cmd_display.h"
#include "interpreter/cmd_display_internal.h"
#include "interpreter/interpreter_state.h"
#include "interpreter/wait_flags.h"
#include "platform/cp932.h"
#include "platform/glyph_face.h"
#include "script/script_context.h"
#include "script/script_flags.h"
#include "shell/engine_lock.h"
#include "shell/game_clock.h"
#include "shell/gdiplus_session.h"
#include "shell/display_modes.h"
#include "shell/input_state.h"
#include "shell/resource_locator.h"
#include "shell/system_data.h"

namespace zavo {

std::atomic<uint8_t> RevealFlushRequest{0};
// Counts as an advance for RKeepsWaiting only; PauseKeepsWaiting does not look at it.
std::atomic<uint8_t> HeldAdvance{0};

// Covers the window flags that ResetInterpreterState also resets, plus the two request bytes
// defined above, which that function does not touch.
void ResetMessageWindowState() {
  MsgWndModeOn = 1;
  MsgWndDisplayState = 0;
  MsgWndObjShown = 1;
  MsgWndNameShown = 0;
  RevealFlushRequest = 0;
  HeldAdvance = 0;
  ClickWaitObject.Set(0, 0, 0, 0, 0);
  VoiceRepeatObject.Set(-1, -1, 0);
}

// ---------------------------------------------------------------------------
// Click waits

ClickWaitInput ReadClickWaitInput() {
  // Each flag is loaded once into a plain record, so one decision never sees the same flag with
  // two values. The loads are separate, so the record as a whole is not one atomic moment.
  // RKeepsWaiting and PauseKeepsWaiting work on the record alone and touch no global state.
  ClickWaitInput in;
  in.Skipping = SkipActive.load() != 0;
  in.Advance = AdvanceRequest.load() != 0;
  in.Click = ClickFlag.load() != 0;
  // Only state 3 of the auto mode counts as an advance; every other value leaves the wait
  // standing.
  in.AutoAdvance = AutoModeState.load() == 3;
  in.HeldAdvance = HeldAdvance.load() != 0;
  in.DebugAuto = DebugAutoAdvance.load();
  in.DisplayState = MsgWndDisplayState.load();
  in.WndMode = MsgWndModeOn.load();
  in.ButtonsRegistered = g_ButtonTable.Registered.load() != 0;
  in.ButtonHovered = ButtonHovered.load() != 0;
  in.HoverInChain = ButtonChainHover.load() != 0;
  in.MouseAdvance = MouseAdvance.load() != 0;
  in.Minimised = WindowSizeState.load() == 2;
  return in;
}

namespace {

// A hovered button holds the wait in two cases: MouseAdvance is set, or the hover lies in the
// button chain and there is no skipping, auto advance or click. Example: with HoverInChain and
// only Advance set, the result is true and the wait goes on; add Click and it is false, unless
// MouseAdvance is set.
bool HeldByButton(const ClickWaitInput& in) {
  return in.ButtonHovered &&
         ((!in.Skipping && !in.AutoAdvance && in.HoverInChain && !in.Click) || in.MouseAdvance);
}

}  // namespace

// The wait goes on when nothing advances it, when a registered button holds it, or when the window
// is minimised, which overrides even skipping.
bool RKeepsWaiting(const ClickWaitInput& in) {
  const bool advance = in.Skipping || in.Advance || in.Click || in.AutoAdvance || in.HeldAdvance;
  // DebugAuto ends the wait by itself, except while the message window is not shown (state other
  // than 2) and hiding is allowed. Example: DebugAuto 1 with WndMode 1 keeps waiting at
  // DisplayState 1 and goes on at DisplayState 2.
  const bool noAdvance = !advance && (in.DebugAuto == 0 || (in.DisplayState != 2 && in.WndMode == 1));
  return noAdvance || (in.ButtonsRegistered && HeldByButton(in)) || in.Minimised;
}

// Looser than RKeepsWaiting: DebugAuto ends the pause whatever the window state, a minimised
// window does not hold it, and HeldAdvance does not end it. A hovered button holds it without the
// test for registered buttons.
bool PauseKeepsWaiting(const ClickWaitInput& in) {
  const bool noAdvance = !in.Skipping && !in.Advance && !in.Click && !in.AutoAdvance && in.DebugAuto == 0;
  return noAdvance || HeldByButton(in);
}

// True while the advance input is held and its repeat time has reached 0.
bool AdvanceKeyRepeating() { return AdvanceHeld.load() != 0 && AdvanceRepeatTime.load() == 0; }

// ---------------------------------------------------------------------------
// System layers

int32_t SysLayerObject(SysLayer layer) {
  const SystemSettings& s = Settings();
  // Indexed by the SysLayer value, so the entries must stay in the order of that enum; the index
  // is not checked.
  const uint16_t numbers[] = {s.MsgBgLayer,  s.MsgFrameLayer,  s.MsgTextLayer,     s.NameBgLayer,
                              s.NameFrameLayer, s.NameTextLayer, s.FirstChoiceLayer, s.ChoiceLayerEnd};
  // The settings count layers from the start of the object range at ObjStockRanges[2]: with a
  // start of 1000 and FirstChoiceLayer 20, the first option layer is object 1020. The sum is
  // formed in 64 bits so that it cannot overflow before the check.
  const int64_t n = int64_t(g_Renderer.ObjStockRanges[2]) + numbers[int(layer)];
  // SelEnd is a bound one past the last option layer, not a layer to draw, so it may lie outside
  // the objects and is returned all the same. For the other layers -1 means there is no such
  // object.
  return g_Renderer.ValidObject(n) || layer == SysLayer::SelEnd ? int32_t(n) : -1;
}

DisplayObject* SysLayerObj(SysLayer layer) {
  const int32_t n = SysLayerObject(layer);
  // Checked again because SysLayerObject can return a SelEnd number that has no object behind it.
  return n >= 0 && g_Renderer.ValidObject(n) ? &g_Renderer.Objects[n] : nullptr;
}

int32_t OptionGroupCount() {
  const SystemSettings& s = Settings();
  // Four layers make one option group. With FirstChoiceLayer 20 and ChoiceLayerEnd 42 the 22
  // layers give 5 groups, and the last two layers belong to none.
  return s.ChoiceLayerEnd > s.FirstChoiceLayer ? (s.ChoiceLayerEnd - s.FirstChoiceLayer) / 4 : 0;
}

// Only the low byte of the operand counts: 259 becomes style 3 and -1 becomes 255. The style is
// written even when the result is false, so callers must test the result before they use it.
bool ValidStyleNumber(int32_t operand, uint16_t& style) {
  style = uint16_t(operand & 0xFF);
  return style < kStyleCount;
}

namespace {

// Frame pictures kept per style, so that a rebuild need not load them again. The style records in
// g_SystemData hold plain pointers into these arrays; ReleaseStyleCaches empties the images and
// clears those pointers together.
ImageUnit g_MsgFrames[kStyleCount];
ImageUnit g_NameFrames[kStyleCount];
ImageUnit g_SelFrames[kStyleCount][4];

using display_cmd::ResetBothSlots;
using display_cmd::ResetSlotOf;
using display_cmd::SetNewPictureDefaults;

// A new picture made by the engine in slot s: rectangles of its size at
// (x, y), generated (a save stores its pixels).
bool MakeLayerImage(LayerSlot& s, int32_t w, int32_t h, bool alpha, int32_t x, int32_t y) {
  // CreateSurface takes 16-bit sizes; without this check a width of 65537 would be cut to 1.
  if (w <= 0 || h <= 0 || w > 0xFFFF || h > 0xFFFF) return false;
  if (!CreateSurface(&s.Displayed.Image, uint16_t(w), uint16_t(h), alpha)) return false;
  // Starts fully transparent, so nothing shows until something is drawn into it.
  if (alpha) FillSurfaceAlpha(&s.Displayed.Image, 0);
  SetNewPictureDefaults(s);
  s.SourceRect = Rect{0, 0, w, h};
  s.DestRect = Rect{x, y, x + w, y + h};
  // The SpeedState copies must agree with the slot's own rectangles. A 600 x 120 picture at (40,
  // 500) gets the target 40, 500, 640, 620 in both places.
  s.SpeedState.Dest = s.DestRect;
  s.SpeedState.Source = s.SourceRect;
  s.DisplayedCgIndex = kCgIndexMade;
  return true;
}

bool MakeAltImage(ImageUnit& unit, int32_t w, int32_t h) {
  // Released before the size check, so a style without a usable size leaves the image empty
  // instead of keeping the old one.
  ReleaseSurface(&unit.Image);
  if (w <= 0 || h <= 0 || w > 0xFFFF || h > 0xFFFF) return false;
  if (!CreateSurface(&unit.Image, uint16_t(w), uint16_t(h), true)) return false;
  FillSurfaceAlpha(&unit.Image, 0);
  return true;
}

// Loads a style's frame picture into its cache when the cache holds no
// pixels; a missing or unreadable picture leaves a blank image of the given
// size (none for 0 x 0).
void FillCache(ScriptContext* ctx, ImageUnit& cache, const char* name, int32_t w, int32_t h,
               const char* failMessageUtf8) {
  // A filled cache is kept whatever the name now says; a changed picture name takes effect only
  // after ReleaseStyleCaches.
  if (!cache.Image.Empty()) return;
  // An empty name means the style has no picture: no load is tried and no error is reported, but
  // the blank image below is still made.
  if (name[0] != '\0') {
    std::string path;
    uint32_t offset = 0, size = 0;
    ResourceLocator::ResolvePath(FolderArchiveFlags[FolderGraphics].load() != 0,
                                 Settings().ResourceFolders[FolderGraphics], name, path, offset, size);
    if (!path.empty() && g_GdiplusSession.LoadCGFromFile(&cache.Image, path, offset, size) &&
        !cache.Image.Empty()) {
      return;
    }
    // Drops whatever a failed load left behind before the blank image is created in the same
    // place.
    ReleaseSurface(&cache.Image);
    // Callers pass a null context to keep a failed load quiet. The message is UTF-8 in the source
    // and is converted to CP932 for the report.
    if (ctx != nullptr && failMessageUtf8 != nullptr) ctx->ReportError(cp932::FromUtf8(failMessageUtf8));
  }
  if (w > 0 && h > 0 && w <= 0xFFFF && h <= 0xFFFF && CreateSurface(&cache.Image, uint16_t(w), uint16_t(h), true)) {
    FillSurfaceAlpha(&cache.Image, 0);
  }
}

// Does not mark the object dirty; both callers see to that themselves.
void Hide(DisplayObject& o) {
  o.Shown = 0;
  o.TargetShown = 0;
  o.ShownLastFrame = 0;
}

}  // namespace

// Sets the present, the wanted and the last frame's shown state alike, so no difference is left
// between them that would look like a change of visibility.
void SetLayerShownBytes(DisplayObject* o, uint8_t v) {
  if (o == nullptr) return;
  o->Shown = v;
  o->TargetShown = v;
  o->ShownLastFrame = v;
  o->Dirty = 1;
  if (v != 0) {
    // The object number comes from the pointer's distance to the array start, so o must point into
    // g_Renderer.Objects. HighestShown is only raised here; hiding an object does not lower it.
    const int32_t n = int32_t(o - g_Renderer.Objects.get());
    g_Renderer.HighestShown = std::max(g_Renderer.HighestShown, n);
  }
}

// Style numbers wrap at kStyleCount, so these accessors stay inside the arrays for any number.
ImageUnit& MsgFrameCache(uint16_t style) { return g_MsgFrames[style % kStyleCount]; }
ImageUnit& NameFrameCache(uint16_t style) { return g_NameFrames[style % kStyleCount]; }
ImageUnit& SelFrameCache(uint16_t style, int which) { return g_SelFrames[style % kStyleCount][which & 3]; }

// After this the next build of the layers loads the pictures again and sets the pointers anew, as
// FillCache fills only empty images.
void ReleaseStyleCaches() {
  for (size_t i = 0; i < kStyleCount; ++i) {
    ReleaseSurface(&g_MsgFrames[i].Image);
    ReleaseSurface(&g_NameFrames[i].Image);
    for (ImageUnit& u : g_SelFrames[i]) ReleaseSurface(&u.Image);
    g_SystemData.MsgWnd[i].FrameImage = nullptr;
    g_SystemData.MsgWnd[i].NameFrameImage = nullptr;
    for (auto& p : g_SystemData.SelWnd[i].FrameImages) p = nullptr;
  }
}

// Rebuilds the window's layers for the current style. With setup they go into slot A, hidden, and
// failed loads are reported; without it they go into slot B, the shown bytes stay as they are and
// failures are quiet.
void BuildMsgWndLayers(ScriptContext& ctx, bool setup) {
  const uint16_t no = ctx.MsgWndStyleNo % kStyleCount;
  MsgWndStyle& st = g_SystemData.MsgWnd[no];
  Renderer& r = g_Renderer;
  ImageUnit& frame = MsgFrameCache(no);
  ImageUnit& nameFrame = NameFrameCache(no);
  st.FrameImage = &frame;
  st.NameFrameImage = &nameFrame;
  // The text frame has no fallback size, so without a picture its cache stays empty and the layer
  // gets no image. The name frame falls back to a blank image of the style's size.
  FillCache(setup ? &ctx : nullptr, frame, st.FramePicture, 0, 0, "メッセージウインドウ枠画像の読み込みに失敗しました");
  FillCache(setup ? &ctx : nullptr, nameFrame, st.NameFramePicture, st.NameFrameWidth, st.NameFrameHeight,
            "メッセージウインドウ名前枠画像の読み込みに失敗しました");
  auto slotOf = [&](DisplayObject& o) -> LayerSlot& { return setup ? o.SlotA : o.SlotB; };
  // Prepares one layer and returns it, or null when the settings name no valid object, in which
  // case the caller skips the layer. With both set the two slots are emptied, otherwise only the
  // one about to be filled.
  auto begin = [&](SysLayer layer, bool both) -> DisplayObject* {
    DisplayObject* o = SysLayerObj(layer);
    if (o == nullptr) return nullptr;
    o->Dirty = 1;
    if (setup) Hide(*o);
    if (both) ResetBothSlots(*o);
    else ResetSlotOf(*o, slotOf(*o));
    return o;
  };
  // Text frame.
  if (DisplayObject* o = begin(SysLayer::TextFrame, true)) {
    LayerSlot& s = slotOf(*o);
    if (!frame.Image.Empty()) {
      // The layer gets a clone, so the cached picture remains for later builds.
      CloneSurface(&s.Displayed.Image, &frame.Image);
      const int32_t w = int32_t(frame.Image.Width()), h = int32_t(frame.Image.Height());
      SetNewPictureDefaults(s);
      s.DestRect = Rect{st.FrameX, st.FrameY, st.FrameX + w, st.FrameY + h};
      s.SpeedState.Dest = s.DestRect;
      s.DisplayedCgIndex = kCgIndexMade;
    }
  }
  // Text background.
  if (DisplayObject* o = begin(SysLayer::TextBg, true); o != nullptr && st.TextBgSwitch != 0) {
    LayerSlot& s = slotOf(*o);
    if (MakeLayerImage(s, st.BgWidth, st.BgHeight, false, st.BgX, st.BgY)) {
      FillSurfaceRect(&s.Displayed.Image, 0, 0, st.BgWidth, st.BgHeight, ctx.BgColour[0], ctx.BgColour[1],
                      ctx.BgColour[2]);
      // The background surface is made without an alpha channel; its transparency comes from the
      // layer's alpha, kept equal in SpeedState.
      s.Alpha = ctx.BgAlpha;
      s.SpeedState.Alpha = ctx.BgAlpha;
    }
  }
  // Message text and its alternate image.
  if (DisplayObject* o = begin(SysLayer::Text, false)) {
    // Only the slot being built is reset, so without setup the text in slot A is left alone while
    // slot B gets the new blank picture.
    MakeLayerImage(slotOf(*o), st.TextWidth, st.TextHeight, true, st.TextX, st.TextY);
  }
  // The alternate image belongs to no slot and is replaced at once, with or without setup.
  MakeAltImage(r.MessageImage, st.TextWidth, st.TextHeight);
  // Name frame: the picture's width for the widest name, filled by MSGWNDNAME.
  if (DisplayObject* o = begin(SysLayer::NameFrame, false)) {
    const int32_t h = nameFrame.Image.Empty() ? st.NameFrameHeight : int32_t(nameFrame.Image.Height());
    LayerSlot& s = slotOf(*o);
    // The surface is as wide as the name box, but the rectangles cover only the frame picture.
    // With a box of 300 and a picture of 200 x 40 at (50, 400), the surface is 300 x 40, the
    // source 0, 0, 200, 40 and the target 50, 400, 250, 440.
    if (MakeLayerImage(s, st.NameBoxWidth, h, true, st.NameFrameX, st.NameFrameY)) {
      const int32_t cw = int32_t(nameFrame.Image.Width()), ch = int32_t(nameFrame.Image.Height());
      s.SourceRect = Rect{0, 0, cw, ch};
      s.DestRect = Rect{st.NameFrameX, st.NameFrameY, st.NameFrameX + cw, st.NameFrameY + ch};
      s.SpeedState.Dest = s.DestRect;
      s.SpeedState.Source = s.SourceRect;
    }
  }
  // Name background.
  if (DisplayObject* o = begin(SysLayer::NameBg, true); o != nullptr && st.NameBgSwitch != 0) {
    LayerSlot& s = slotOf(*o);
    // Takes its height from the style's NameFrameHeight, not from the loaded frame picture as the
    // name frame does.
    if (MakeLayerImage(s, st.NameBoxWidth, st.NameFrameHeight, false, st.NameBgX, st.NameBgY)) {
      FillSurfaceRect(&s.Displayed.Image, 0, 0, st.NameBoxWidth, st.NameFrameHeight, ctx.BgColour[0],
                      ctx.BgColour[1], ctx.BgColour[2]);
      s.Alpha = ctx.BgAlpha;
      s.SpeedState.Alpha = ctx.BgAlpha;
    }
  }
  // Name text and its alternate image.
  if (DisplayObject* o = begin(SysLayer::NameText, false)) {
    MakeLayerImage(slotOf(*o), st.NameTextWidth, st.NameTextHeight, true, st.NameTextX, st.NameTextY);
  }
  MakeAltImage(r.NameImage, st.NameTextWidth, st.NameTextHeight);
}

namespace {

// Fills the four frame caches of the current selection style that hold no
// pixels; a failed load is reported only at the context's start.
SelWndStyle& FillSelFrameCaches(ScriptContext& ctx, bool setup) {
  const uint16_t no = ctx.SelWndStyleNo % kStyleCount;
  SelWndStyle& st = g_SystemData.SelWnd[no];
  static const char* const kFail[4] = {"選択肢枠画像の読み込みに失敗しました", "選択肢選択中枠画像の読み込みに失敗しました",
                                       "選択肢枠画像(既読)の読み込みに失敗しました",
                                       "選択肢選択中枠画像(既読)の読み込みに失敗しました"};
  // The order fixes the cache index: 0 normal, 1 hovered, 2 chosen before, 3 chosen before and
  // hovered. The failure messages above follow the same order.
  const char* names[4] = {st.FramePicture, st.HoverFramePicture, st.ChosenFramePicture,
                          st.ChosenHoverFramePicture};
  for (int i = 0; i < 4; ++i) {
    ImageUnit& cache = SelFrameCache(no, i);
    st.FrameImages[i] = &cache;
    // With a missing picture the cache becomes a blank image of the style's frame width and option
    // height, so MakeOptionLayer still finds a size to work with.
    FillCache(setup ? &ctx : nullptr, cache, names[i], st.FrameWidth, st.OptionHeight, kFail[i]);
  }
  return st;
}

// Layer k of an option group (0 background, 1 frame, 2 text, 3 second
// frame) gets a fresh slot A with the blank picture that the selections
// draw into.
void MakeOptionLayer(ScriptContext& ctx, const SelWndStyle& st, DisplayObject& o, int32_t k) {
  const uint16_t no = ctx.SelWndStyleNo % kStyleCount;
  ResetSlotOf(o, o.SlotA);
  o.Dirty = 1;
  LayerSlot& s = o.SlotA;
  switch (k) {
    case 0:
      if (st.BgSwitch != 0 && MakeLayerImage(s, st.OptionWidth, st.OptionHeight, false, 0, 0)) {
        FillSurfaceRect(&s.Displayed.Image, 0, 0, st.OptionWidth, st.OptionHeight, ctx.BgColour[0],
                        ctx.BgColour[1], ctx.BgColour[2]);
        s.Alpha = ctx.BgAlpha;
        s.SpeedState.Alpha = ctx.BgAlpha;
      }
      break;
    case 1:
    case 3: {
      // Only the size of the cached picture is used here: layer 1 takes the normal frame, layer 3
      // the hovered one. The surface is as wide as the option, while source and target are cut to
      // the picture's own size.
      const ImageUnit& f = SelFrameCache(no, k == 1 ? 0 : 1);
      if (!f.Image.Empty() && MakeLayerImage(s, st.OptionWidth, int32_t(f.Image.Height()), true, 0, 0)) {
        s.SourceRect = Rect{0, 0, int32_t(f.Image.Width()), int32_t(f.Image.Height())};
        s.DestRect = s.SourceRect;
      }
      break;
    }
    default:
      MakeLayerImage(s, st.TextWidth, st.TextHeight, true, 0, 0);
      break;
  }
}

}  // namespace

// Always builds in slot A; setup only decides whether failed picture loads are reported. Every
// option layer is hidden and blank afterwards, so a selection must lay out its options again.
void BuildSelLayers(ScriptContext& ctx, bool setup) {
  const SelWndStyle& st = FillSelFrameCaches(ctx, setup);
  const int32_t first = SysLayerObject(SysLayer::FirstSel);
  for (int32_t g = 0; g < OptionGroupCount(); ++g) {
    for (int32_t k = 0; k < 4; ++k) {
      // Layer k of group g: with the first layer at 1020, layer 3 of group 2 is object 1020 + 8 +
      // 3 = 1031. Numbers without an object are passed over, so a short object range yields fewer
      // usable layers.
      const int64_t n = int64_t(first) + 4 * g + k;
      if (first < 0 || !g_Renderer.ValidObject(n)) continue;
      DisplayObject& o = g_Renderer.Objects[n];
      Hide(o);
      MakeOptionLayer(ctx, st, o, k);
    }
  }
  if (ctx.ChoiceCanvas != nullptr) ctx.ChoiceCanvas->Create(st.TextWidth, st.TextHeight, 0, false);
  // The pictures of the options laid out before are gone, so their count must not outlive them.
  ctx.OptionCount = 0;
}

// Rebuilds one option layer and leaves its shown bytes alone, unlike BuildSelLayers. Returns
// false, with nothing changed, for an object outside the option groups.
bool RemakeOptionLayer(ScriptContext& ctx, int32_t object) {
  const int32_t first = SysLayerObject(SysLayer::FirstSel);
  const int64_t k = int64_t(object) - first;
  if (first < 0 || k < 0 || k >= 4 * int64_t(OptionGroupCount()) || !g_Renderer.ValidObject(object)) return false;
  // The place within its group selects the kind of layer: with the first layer at 1020, object
  // 1026 has k = 6 and is a text layer (6 % 4 = 2).
  MakeOptionLayer(ctx, FillSelFrameCaches(ctx, false), g_Renderer.Objects[object], int32_t(k % 4));
  return true;
}

// Brings the wanted shown state of every system layer that has an image into line with the window
// state. SceneLock is held throughout, because the objects are both read and changed.
void RefreshMsgWndLayers(bool voiceRepeatRule) {
  EngineLockGuard scene(SceneLock);
  Renderer& r = g_Renderer;
  // Cut to the objects that exist, as the configured range may reach further.
  const int32_t first = r.ObjStockRanges[2], end = std::min(r.ObjStockRanges[3], r.ObjectCount);
  const int32_t sel0 = SysLayerObject(SysLayer::FirstSel), sel1 = SysLayerObject(SysLayer::SelEnd);
  const int32_t nb = SysLayerObject(SysLayer::NameBg), nf = SysLayerObject(SysLayer::NameFrame),
                nt = SysLayerObject(SysLayer::NameText);
  const uint8_t state = MsgWndDisplayState.load();
  for (int32_t n = std::max(first, 0); n < end; ++n) {
    DisplayObject& o = r.Objects[n];
    if (!o.SlotA.HasImage() && !o.SlotB.HasImage()) continue;
    bool hidden;
    if (n >= sel0 && n < sel1) {
      const int32_t k = n - sel0;
      // With no option in use all option layers go off; the second frame of a group (k % 4 == 3)
      // is never turned on here.
      hidden = SelLayersInUse.load() == 0 || k > SelLayersInUse.load() || k % 4 == 3;
    } else if (n == nb || n == nf || n == nt) {
      // The three name layers need a displayed speaker name as well as the window's own layers
      // switched on.
      hidden = MsgWndObjShown.load() == 0 || MsgWndNameShown.load() == 0;
    } else {
      hidden = MsgWndObjShown.load() == 0;
    }
    if (voiceRepeatRule && n == VoiceRepeatObject.ObjectNo.load() && VoiceRepeatObject.Visible.load() == 0) hidden = true;
    // Any state but 2 turns every layer off. An object is marked dirty only when its wanted state
    // really changes, so a repeated call causes no redraw.
    if (state != 2 || hidden) {
      if (o.TargetShown != 0) {
        o.TargetShown = 0;
        o.Dirty = 1;
      }
    } else if (o.TargetShown == 0 && !(n == ClickWaitObject.ObjectNo.load() && ClickWaitObject.Placement.load() != 0)) {
      // Not reached for the click-wait object while its Placement is non-zero: this function may
      // turn that object off but does not turn it on.
      o.TargetShown = 1;
      o.Dirty = 1;
    }
  }
}

// An invalid number, such as the -1 of SysLayerObject, marks nothing, but the frame is requested
// all the same.
void RequestFrameNow(int32_t object) {
  Renderer& r = g_Renderer;
  if (r.ValidObject(object)) r.Objects[object].Dirty = 1;
  r.RequestDueFrame();
}

// Asks for a frame after text was drawn. When the text layer is shown one to one, only the changed
// part of the canvas is redrawn; otherwise the whole layer is marked dirty.
void RequestTextFrame(ScriptContext& ctx) {
  // The changed area is taken before any early return, so it does not pile up into the next
  // request.
  const Rect changed = ctx.ShownTextCanvas != nullptr ? ctx.ShownTextCanvas->TakeChangedRect() : Rect{};
  if (ctx.AltTextCanvas != nullptr) ctx.AltTextCanvas->TakeChangedRect();  // not on screen
  Renderer& r = g_Renderer;
  const int32_t n = SysLayerObject(SysLayer::Text);
  if (!r.ValidObject(n)) {
    r.RequestDueFrameQuietly();
    return;
  }
  const DisplayObject& o = r.Objects[n];
  const LayerSlot& a = o.SlotA;
  const Surface& img = a.Displayed.Image;
  const Rect& d = a.DestRect;
  const Rect& s = a.SourceRect;
  // The layer counts as grouped when it is a group member itself or the object after it is one.
  const bool grouped = o.GroupMember != 0 || (n + 1 < r.ObjectCount && r.Objects[n + 1].GroupMember != 0);
  // A canvas rectangle can be moved to the screen by a plain shift only if there is no second slot
  // image, base, rotation, offset or margin and the source and target sizes are equal.
  const bool plain = !o.SlotB.HasImage() && !a.HasBase() && a.SpinAngle == 0.0 && img.OffsetX() == 0 &&
                     img.OffsetY() == 0 && img.MarginX() == 0 && img.MarginY() == 0 &&
                     int64_t(d.right) - d.left == int64_t(s.right) - s.left &&
                     int64_t(d.bottom) - d.top == int64_t(s.bottom) - s.top && !grouped;
  if (!plain) {
    r.Objects[n].Dirty = 1;
    r.RequestDueFrameQuietly();
    return;
  }
  if (changed.right > changed.left && changed.bottom > changed.top) {
    // Shift from the canvas to the screen. With the source at (0, 0) and the target at (40, 500),
    // a change of 10, 20, 110, 44 becomes 50, 520, 150, 544, then is cut to the target.
    const int64_t dx = int64_t(d.left) - s.left, dy = int64_t(d.top) - s.top;
    auto clamp = [](int64_t v, int32_t lo, int32_t hi) { return int32_t(std::clamp<int64_t>(v, lo, hi)); };
    r.AddDirtyRect(Rect{clamp(changed.left + dx, d.left, d.right), clamp(changed.top + dy, d.top, d.bottom),
                        clamp(changed.right + dx, d.left, d.right), clamp(changed.bottom + dy, d.top, d.bottom)});
  }
  r.RequestDueFrameQuietly();
}

void ShowClickObject(ScriptContext& ctx, int mode) {
  const Rect caret{ctx.TextCursorRect[0], ctx.TextCursorRect[1], ctx.TextCursorRect[2],
                   ctx.TextCursorRect[3]};
  ShowClickOBJ(uint8_t(mode), MsgWndDisplayState.load() == 2, caret);
}

void ShowKoeRepeatObject(int mode) {
  ShowKoeRepeatOBJ(uint8_t(mode), MsgWndDisplayState.load() == 2);
}

// Runs one step of the text fade and returns false once it is over. The clock and the state are
// shared by all calls, so there is one fade at a time: the first call starts the clock, and the
// first call after the end starts a new fade.
bool MsgWndTextFadeStep() {
  static GameClock* clock = new GameClock();  // lives to process exit
  static TextFadeState state;
  if (!clock->IsRunning()) {
    clock->Reset();
    clock->Start(1);
  }
  const uint32_t t = clock->ElapsedMs();
  // A call at 150 ms or later draws nothing more; it stops the clock, which is what lets the next
  // call begin again.
  if (t >= 150) {
    clock->Stop();
    return false;
  }
  DisplayObject* o = SysLayerObj(SysLayer::Text);
  return TextFadeStep(state, t, o != nullptr ? &o->SlotA.Displayed.Image : nullptr);
}

// ---------------------------------------------------------------------------
// Fonts and canvases

namespace {

std::atomic<GameFaceFactory> g_FaceFactory{&platform::OpenGameFace};
// These own the faces; the Font members of the settings are plain pointers to them. Both are
// changed together under g_FaceMutex.
std::unique_ptr<platform::GlyphFace> g_Faces[kFontCount];
std::mutex g_FaceMutex;

}  // namespace

// A null factory brings back the platform's own one. Faces already made stay until their slot is
// replaced.
void SetGameFaceFactory(GameFaceFactory factory) {
  g_FaceFactory = factory != nullptr ? factory : &platform::OpenGameFace;
}

std::unique_ptr<platform::GlyphFace> MakeGameFace(int32_t height, int32_t width, int32_t weight,
                                                  const std::string& faceCp932) {
  return g_FaceFactory.load()(height, width, weight, faceCp932);
}

void ReplaceGameFont(FontStyle& slot, const char* faceCp932) {
  std::lock_guard<std::mutex> lock(g_FaceMutex);
  // The slot must be an element of Settings().Fonts, as its index is found from its address. A
  // slot before the array gives a negative distance, which turns into a huge size_t and is refused
  // below.
  const size_t i = size_t(&slot - Settings().Fonts);
  if (i >= kFontCount) return;
  std::unique_ptr<platform::GlyphFace> face = g_FaceFactory.load()(slot.Height, slot.Width, slot.Weight, faceCp932);
  // The slot is pointed at the new face before the old one is destroyed by the move, so it never
  // holds a pointer to a freed face.
  slot.Font = face.get();
  g_Faces[i] = std::move(face);
}

void CreateGameFonts(const char* faceCp932) {
  for (FontStyle& f : Settings().Fonts) {
    // Slots with height 0 are unused and keep what they have. The lock is taken per slot inside
    // ReplaceGameFont; holding it here would deadlock, as std::mutex is not recursive.
    if (f.Height != 0) ReplaceGameFont(f, faceCp932);
  }
}

void ReleaseGameFonts() {
  std::lock_guard<std::mutex> lock(g_FaceMutex);
  for (size_t i = 0; i < kFontCount; ++i) {
    // The pointer goes first, for the same reason as in ReplaceGameFont.
    Settings().Fonts[i].Font = nullptr;
    g_Faces[i].reset();
  }
}

FontStyle& FontSlotAt(uint32_t number) {
  SystemSettings& s = Settings();
  if (number < kFontCount) return s.Fonts[number];
  // A number out of range gives the default font, and slot 0 when that setting is out of range
  // too, so the result is always a real slot.
  return s.Fonts[s.DefaultFont < kFontCount ? s.DefaultFont : 0];
}

void CreateWindowCanvases(ScriptContext& ctx, bool setPitch) {
  const MsgWndStyle& m = g_SystemData.MsgWnd[ctx.MsgWndStyleNo % kStyleCount];
  // Both canvases of a pair get the same size, that of the style's text area; canvases the context
  // does not have are skipped.
  for (TextCanvas* c : {ctx.MsgTextCanvasA, ctx.MsgTextCanvasB}) {
    if (c != nullptr) c->Create(m.TextWidth, m.TextHeight, ctx.FontSize, setPitch);
  }
  for (TextCanvas* c : {ctx.NameCanvasA, ctx.NameCanvasB}) {
    if (c != nullptr) c->Create(m.NameTextWidth, m.NameTextHeight, ctx.FontSize, setPitch);
  }
}

void CreateTextCanvases(ScriptContext& ctx) {
  const SelWndStyle& sel = g_SystemData.SelWnd[ctx.SelWndStyleNo % kStyleCount];
  CreateWindowCanvases(ctx, true);
  if (ctx.ChoiceCanvas != nullptr) ctx.ChoiceCanvas->Create(sel.TextWidth, sel.TextHeight, ctx.FontSize, true);
  // The B canvases get shadow 0, set after Create; the A canvases are left with their own setting.
  if (ctx.MsgTextCanvasB != nullptr) ctx.MsgTextCanvasB->SetShadow(0);
  if (ctx.NameCanvasB != nullptr) ctx.NameCanvasB->SetShadow(0);
}

}  // namespace zavo
