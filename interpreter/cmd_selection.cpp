// Selections: SEL, which draws its options on the first pass and waits for a
// choice by re-executing, and the extended selection, which the script
// builds, shows, loops over and ends itself. Options live in the option
// groups of the message window's selection layers: background, frame, text
// and pointed-at frame.
#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "display/renderer.h"
#include "display/text_canvas.h"
#include "interpreter/cmd_display.h"
#include "interpreter/commands.h"
#include "interpreter/interpreter.h"
#include "interpreter/interpreter_state.h"
#include "interpreter/message_window.h"
#include "interpreter/selection_layout.h"
#include "interpreter/traced_binding.h"
#include "interpreter/wait_flags.h"
#include "platform/cp932.h"
#include "platform/thread.h"
#include "script/script_context.h"
#include "script/script_flags.h"
#include "shell/message_text.h"
#include "shell/engine_lock.h"
#include "shell/input_state.h"
#include "shell/main_window.h"
#include "shell/system_data.h"

namespace zavo {

namespace {

constexpr uint8_t kNone = 0xFF;
constexpr int kKeyUp = 38, kKeyDown = 40;

// Pointer tracking of the running selection (one for the whole system).
struct SelRunT {
  uint8_t Hovered = kNone;
  uint8_t PrevHovered = kNone;
  int32_t LastX = -1, LastY = -1;
  int32_t* Result = nullptr;
  // A load brought a waiting SEL back: its result variable and the position
  // behind its operands are read again from the code.
  bool OperandsUnread = false;
};
SelRunT g_SelRun;
SelRunT g_SelEXRun;
uint32_t g_SelAfterOperands = 0;

// Per-option geometry of the current selection.
std::vector<SelOptionBox> g_Boxes;

const SelWndStyle& Style(ScriptContext& ctx) { return g_SystemData.SelWnd[ctx.SelWndStyleNo % kStyleCount]; }
const ImageUnit& Frame(ScriptContext& ctx, int which) { return SelFrameCache(ctx.SelWndStyleNo, which); }

DisplayObject* Layer(int32_t option, int32_t k) {
  const int32_t first = SysLayerObject(SysLayer::FirstSel);
  const int64_t n = int64_t(first) + 4 * int64_t(option) + k;
  return first >= 0 && g_Renderer.ValidObject(n) ? &g_Renderer.Objects[n] : nullptr;
}

Scenario* CurrentScenario(ScriptContext& ctx) {
  ProcessFrame* f = ctx.CurrentFrame();
  return f != nullptr ? f->ScenarioPtr : nullptr;
}

uint32_t* ChoiceMask(ScriptContext& ctx) {
  Scenario* s = CurrentScenario(ctx);
  if (s == nullptr || ctx.CurrentChoicePoint >= s->ChoiceMasks.size()) return nullptr;
  return &s->ChoiceMasks[ctx.CurrentChoicePoint];
}

// Options 32 and above have no bit of their own and are not recorded.
bool MaskBit(ScriptContext& ctx, uint32_t option) {
  const uint32_t* m = ChoiceMask(ctx);
  return m != nullptr && option < 32 && (*m >> option & 1u) != 0;
}
void SetMaskBit(ScriptContext& ctx, uint32_t option, bool on) {
  uint32_t* m = ChoiceMask(ctx);
  if (m == nullptr || option >= 32) return;
  if (on) *m |= 1u << option;
  else *m &= ~(1u << option);
}

uint8_t Mode(ScriptContext& ctx) { return ctx.ChoiceMode <= 6 ? ctx.ChoiceMode : 0; }
bool RecordsChoice(ScriptContext& ctx) {
  const uint8_t m = Mode(ctx);
  return m != 1 && m != 3 && m != 5;
}
bool ChosenLook(ScriptContext& ctx, uint32_t option) {
  const uint8_t m = Mode(ctx);
  if (m == 2 || m == 3) return false;
  return m == 4 || m == 5 || MaskBit(ctx, option);
}

void ReadChoicePoint(ScriptContext& ctx) {
  ctx.CurrentChoicePoint = ctx.ReadRaw32();
  if (Mode(ctx) == 6) {
    if (uint32_t* m = ChoiceMask(ctx)) *m = 0xFFFFFFFFu;
  }
}

void StopSkipping() {
  SkipActive = 0;
  SkipRequest = 0;
  SkipLatch = 0;
}

void ResumeSkippingThroughSelections() {
  if (SkipUntilChoice.load() != 0) {
    SkipRequest = 1;
    SkipActive = 1;
  }
}

void MoveRect(Rect& r, int32_t left, int32_t top) {
  const int32_t w = r.Width(), h = r.Height();
  r = Rect{left, top, left + w, top + h};
}

void Place(LayerSlot& s, int32_t left, int32_t top) {
  MoveRect(s.DestRect, left, top);
  s.SpeedState.Dest = s.DestRect;
}

void SetRight(LayerSlot& s, int32_t width) {
  s.DestRect.right = s.DestRect.left + width;
  s.SourceRect.right = s.SourceRect.left + width;
  s.SpeedState.Dest = s.DestRect;
  s.SpeedState.Source = s.SourceRect;
}

void Shown(DisplayObject* o, uint8_t v) { SetLayerShownBytes(o, v); }

// Draws a frame image into an option's frame layer: widened to the option in
// the stretching modes, else a plain copy. SceneLock held.
void DrawFrame(ScriptContext& ctx, DisplayObject* o, const Surface& frame, int32_t w, bool stretch) {
  if (o == nullptr) return;
  LayerSlot& s = o->SlotA;
  if (stretch) {
    int32_t width = 0;
    if (!s.Displayed.Image.Empty() &&
        !StretchWndFrame(&s.Displayed.Image, frame, Style(ctx).StretchColumn, w, true, width)) {
      ctx.ReportError(Sjis("ウインドウの引き延ばし限界値をオーバーしました"));
    }
    SetRight(s, width);
  } else {
    CloneSurface(&s.Displayed.Image, &frame);
    SetRight(s, int32_t(frame.Width()));
  }
  s.DisplayedCgIndex = kCgIndexMade;
  o->Dirty = 1;
}

// Reads the option texts and draws them into the text layers; returns the
// drawn widths (0 for a text that did not fit). With marks, a chosen mark
// follows each text. SceneLock held.
std::vector<int32_t> DrawOptionTexts(ScriptContext& ctx, bool moveSlotsBack, bool marks) {
  const SelWndStyle& st = Style(ctx);
  const FontStyle& font = FontSlotAt(st.Font);
  std::vector<int32_t> widths;
  while (ctx.HasMoreArgs()) {
    char text[kMsgTextBufferSize] = {};
    ctx.ReadStr(text);
    const bool placed = int32_t(widths.size()) < OptionGroupCount();
    if (!placed) ctx.ReportError(Sjis("選択肢の数がバッファサイズをオーバーしました"));
    const int32_t k = int32_t(widths.size());
    if (placed) {
      if (moveSlotsBack) {
        for (int32_t l = 0; l < 4; ++l) {
          if (DisplayObject* o = Layer(k, l); o != nullptr && o->SlotB.HasImage()) {
            ResetLayerSlot(o->SlotA);
            o->SlotA = o->SlotB;
            EmptySlotImages(o->SlotB);
          }
        }
      }
      int32_t w = 0;
      DisplayObject* t = Layer(k, 2);
      Surface* img = t != nullptr ? &t->SlotA.Displayed.Image : nullptr;
      if (ctx.ChoiceCanvas != nullptr) ctx.ChoiceCanvas->Clear(img);
      const int r = ctx.ChoiceCanvas != nullptr
                        ? ctx.ChoiceCanvas->DrawImageText(img, font, st.TextColour, text, &w, nullptr)
                        : 2;
      if (r == 3) ctx.ReportError(Sjis("選択肢の文字が溢れました"));
      widths.push_back(r == 0 ? w : 0);
    }
    if (marks) {
      if (!ctx.HasMoreArgs()) {
        ctx.ReportError(Sjis("選択肢の既読変数が指定されていません"));
        break;
      }
      const int32_t v = ctx.ReadInt();
      if (placed && v >= 0) SetMaskBit(ctx, uint32_t(k), v > 0);
    }
  }
  return widths;
}

// The option's place and width term go into the selection state, which a
// save keeps: a loaded choice is laid out again from them.
void KeepOptionBoxes(ScriptContext& ctx) {
  for (size_t k = 0; k < g_Boxes.size() && k < ctx.OptionArrays[2].size(); ++k) {
    ctx.OptionArrays[0][k] = std::bit_cast<uint32_t>(float(g_Boxes[k].X));
    ctx.OptionArrays[1][k] = std::bit_cast<uint32_t>(float(g_Boxes[k].Y));
    ctx.OptionArrays[2][k] = uint32_t(g_Boxes[k].W);
  }
}

SelLayoutInput LayoutInput(ScriptContext& ctx, uint8_t mode) {
  const SelWndStyle& st = Style(ctx);
  const Surface& f1 = Frame(ctx, 0).Image;
  SelLayoutInput in;
  in.Mode = mode;
  in.AnchorX = st.AnchorX;
  in.AnchorY = st.AnchorY;
  in.FrameW = int32_t(f1.Width());
  in.FrameH = int32_t(f1.Height());
  in.Spacing = st.LayoutValue;
  in.Margin = st.MarginX;
  in.TextOffsetY = st.MarginY;
  in.BgX = st.TextX;
  in.BgY = st.TextY;
  return in;
}

// The option under the pointer, or the keys' step while the mouse rests.
void TrackPointer(ScriptContext& ctx, SelRunT& run, bool extended) {
  if (SystemMenuOpen.load() != 0) return;
  const int32_t n = ctx.OptionCount;
  const int32_t mx = g_MouseState.X, my = g_MouseState.Y;
  if (mx == run.LastX && my == run.LastY) {
    auto pressed = [](int key) {
      const uint8_t r = g_InputState.KeyRepeat[key];
      return r == 2 || r >= 4;
    };
    if (pressed(kKeyUp)) run.Hovered = run.Hovered == kNone || run.Hovered == 0 ? uint8_t(n - 1) : uint8_t(run.Hovered - 1);
    if (pressed(kKeyDown)) run.Hovered = run.Hovered == kNone || run.Hovered + 1 >= n ? 0 : uint8_t(run.Hovered + 1);
    return;
  }
  run.LastX = mx;
  run.LastY = my;
  run.Hovered = kNone;
  const int32_t fw = int32_t(Frame(ctx, 0).Image.Width());
  const bool stretch = SelStretches(Style(ctx).LayoutMode);
  EngineLockGuard scene(SceneLock);
  for (int32_t k = 0; k < n; ++k) {
    Rect r{};
    if (extended) {
      DisplayObject* frame = Layer(k, 1);
      DisplayObject* bg = Layer(k, 0);
      if (frame != nullptr && frame->SlotA.HasImage()) r = frame->SlotA.DestRect;
      else if (bg != nullptr && bg->SlotA.HasImage()) r = bg->SlotA.DestRect;
      r.right = r.left + fw;
    } else if (DisplayObject* frame = Layer(k, 1)) {
      r = frame->SlotA.DestRect;
      r.right = r.left + fw + (stretch && size_t(k) < g_Boxes.size() ? g_Boxes[size_t(k)].W : 0);
    }
    if (mx >= r.left && mx < r.right && my >= r.top && my < r.bottom) run.Hovered = uint8_t(k);
  }
}

void FrameNow() {
  g_Renderer.FrameHold = 1;
  g_Renderer.FramePending = 1;
}

// --- SEL ------------------------------------------------------------------------

// A waiting selection ends on the pointer, a key or a click, each of which
// wakes a sleeping scheduler; a held Up or Down key steps on the command
// cycle's repeat timing, so it keeps the millisecond pacing.
void NoteSelectionIdle() {
  if (g_InputState.KeyState[kVkUp].load() == 0 && g_InputState.KeyState[kVkDown].load() == 0) {
    NoteIdleWait(kNoDeadline);
  }
}

void SelEnd(ScriptContext& ctx) {
  StopSkipping();
  const uint16_t process = ctx.CurrentProcess();
  if (ctx.OptionCount != 0) {
    RepeatCommand(ctx);
    NoteSelectionIdle();
    if (process == 0) MainWaitFlag = 1;
    return;
  }
  if (SelRunningCount.load() > 0) --SelRunningCount;
  SelectionActive = 0;
  ctx.MessageWait = 0;
  if (process == 0) MainWaitFlag = 0;
  ResumeSkippingThroughSelections();
}

void SEL(ScriptContext& ctx) {
  ReadChoicePoint(ctx);
  const uint8_t mode = Style(ctx).LayoutMode;
  const bool stretch = SelStretches(mode);
  if (ctx.OptionCount == 0) {
    if (UncommittedDisplayChange.load() != 0) {
      ctx.ReportError(Sjis("直前の描画変更を処理しないまま選択肢を表示しました"));
      display_cmd::CommitDisplay(ctx);
      g_Renderer.FramePending = 0;
    }
    ++SelRunningCount;
    g_SelRun.Result = ctx.ReadIntVar();
    g_SelRun.OperandsUnread = false;
    {
      EngineLockGuard scene(SceneLock);
      const std::vector<int32_t> widths = DrawOptionTexts(ctx, false, false);
      int32_t widest = 0;
      g_Boxes = LayoutSelection(LayoutInput(ctx, mode), widths, &widest);
      ctx.WidestOption = widest;
      KeepOptionBoxes(ctx);
      const Surface& f1 = Frame(ctx, 0).Image;
      const int32_t fw = int32_t(f1.Width());
      for (size_t k = 0; k < g_Boxes.size(); ++k) {
        const SelOptionBox& b = g_Boxes[k];
        DisplayObject* bg = Layer(int32_t(k), 0);
        if (bg != nullptr && bg->SlotA.HasImage()) {
          SetRight(bg->SlotA, fw + b.W);
          Shown(bg, 1);
          Place(bg->SlotA, b.BgLeft, b.BgTop);
          bg->SlotA.DisplayedCgIndex = kCgIndexMade;
        }
        DisplayObject* frame = Layer(int32_t(k), 1);
        DrawFrame(ctx, frame, f1, b.W, stretch);
        DisplayObject* text = Layer(int32_t(k), 2);
        Shown(frame, 1);
        Shown(text, 1);
        // Drawn here: a save of the open choice keeps the pictures.
        if (text != nullptr) text->SlotA.DisplayedCgIndex = kCgIndexMade;
        if (frame != nullptr) Place(frame->SlotA, b.FrameLeft, b.FrameTop);
        if (text != nullptr) Place(text->SlotA, b.TextLeft, b.TextTop);
      }
      g_SelRun.Hovered = kNone;
      g_SelRun.PrevHovered = kNone;
      g_SelRun.LastX = -1;
      g_SelRun.LastY = -1;
      ctx.OptionCount = uint8_t(g_Boxes.size());
      SelLayersInUse = 4 * int32_t(g_Boxes.size());
      SelectionActive = 0;
      FrameNow();
    }
    g_Renderer.WaitFrameDrawn();
    if (ProcessFrame* f = ctx.CurrentFrame()) g_SelAfterOperands = f->InstructionOffset;
    if (SkipActive.load() == 0 && ctx.CurrentProcess() == 0) InputBlockCountdown = 30;
    if (ctx.OptionCount != 0) ctx.MessageWait = 3;
    SelEnd(ctx);
    return;
  }
  // A waiting pass: the operands behind the choice point are not read again,
  // unless a load brought the choice back.
  if (g_SelRun.OperandsUnread) {
    g_SelRun.Result = ctx.ReadIntVar();
    char text[kMsgTextBufferSize];
    while (ctx.HasMoreArgs()) ctx.ReadStr(text);
    if (ProcessFrame* f = ctx.CurrentFrame()) g_SelAfterOperands = f->InstructionOffset;
    g_SelRun.OperandsUnread = false;
  }
  TrackPointer(ctx, g_SelRun, false);
  SelectionActive = g_SelRun.Hovered != kNone ? 1 : 0;
  if (g_SelRun.Hovered != g_SelRun.PrevHovered) {
    {
      EngineLockGuard scene(SceneLock);
      auto redraw = [&](uint8_t k, int which) {
        if (k == kNone || k >= g_Boxes.size()) return;
        DrawFrame(ctx, Layer(k, 1), Frame(ctx, which).Image, g_Boxes[k].W, stretch);
      };
      redraw(g_SelRun.PrevHovered, 0);
      redraw(g_SelRun.Hovered, 1);
      g_SelRun.PrevHovered = g_SelRun.Hovered;
      FrameNow();
    }
    g_Renderer.WaitFrameDrawn();
  }
  if (g_SelRun.Hovered != kNone && AdvanceRequest.load() != 0) {
    if (g_SelRun.Result != nullptr) *g_SelRun.Result = g_SelRun.Hovered;
    if (RecordsChoice(ctx)) SetMaskBit(ctx, g_SelRun.Hovered, true);
    {
      EngineLockGuard scene(SceneLock);
      for (int32_t k = 0; k < ctx.OptionCount; ++k) {
        for (int32_t l = 0; l < 3; ++l) {
          if (DisplayObject* o = Layer(k, l)) {
            Shown(o, 0);
            o->SlotA.DisplayedCgIndex = kCgIndexLoaded;
          }
        }
      }
      ctx.OptionCount = 0;
      SelLayersInUse = 0;
      FrameNow();
    }
    g_Renderer.WaitFrameDrawn();
    // The operands were read on the first pass: go on behind them.
    if (ProcessFrame* f = ctx.CurrentFrame()) f->InstructionOffset = g_SelAfterOperands;
  }
  SelEnd(ctx);
}

void SelEXflgparm(ScriptContext& ctx) { ctx.ChoiceMode = uint8_t(ctx.ReadInt()); }

// --- extended selections ----------------------------------------------------------

// Places option k's four layers by the fixed-frame layout.
void PlaceExtended(size_t k) {
  if (k >= g_Boxes.size()) return;
  const SelOptionBox& b = g_Boxes[k];
  const int32_t ks = int32_t(k);
  if (DisplayObject* o = Layer(ks, 0)) Place(o->SlotA, b.BgLeft, b.BgTop);
  if (DisplayObject* o = Layer(ks, 1)) Place(o->SlotA, b.FrameLeft, b.FrameTop);
  if (DisplayObject* o = Layer(ks, 2)) Place(o->SlotA, b.TextLeft, b.TextTop);
  if (DisplayObject* o = Layer(ks, 3)) Place(o->SlotA, b.FrameLeft, b.FrameTop);
  for (int32_t l = 0; l < 4; ++l) {
    if (DisplayObject* o = Layer(ks, l)) o->Dirty = 1;
  }
}

void CopyFrames(ScriptContext& ctx, int32_t k, bool setRects) {
  const bool chosen = ChosenLook(ctx, uint32_t(k));
  for (int32_t l : {1, 3}) {
    DisplayObject* o = Layer(k, l);
    if (o == nullptr) continue;
    const Surface& f = Frame(ctx, (chosen ? 2 : 0) + (l == 3 ? 1 : 0)).Image;
    CloneSurface(&o->SlotA.Displayed.Image, &f);
    if (setRects) SetRight(o->SlotA, int32_t(f.Width()));
    o->SlotA.DisplayedCgIndex = kCgIndexMade;
    o->Dirty = 1;
  }
}

// The extended selection keeps its frames unwidened: its own offsets A
// (frame) and T (text) replace those of SEL.
void ExtendedOffsets(const SelLayoutInput& in, int32_t widest) {
  const uint8_t m = in.Mode <= 5 ? in.Mode : 0;
  for (SelOptionBox& b : g_Boxes) {
    const int32_t a = m == 0 || m == 3 ? widest / 2 : m == 1 || m == 4 ? 0 : widest;
    const int32_t t = m == 0 || m == 3 ? (widest - b.W) / 2 : m == 1 || m == 4 ? 0 : widest - b.W;
    b.FrameLeft = b.X + a;
    b.BgLeft = b.X + a + in.BgX;
    b.TextLeft = b.X + t + in.Margin;
  }
}

void BuildExtended(ScriptContext& ctx, bool marks) {
  if (!marks) ReadChoicePoint(ctx);
  else ctx.CurrentChoicePoint = ctx.ReadRaw32();
  ++SelRunningCount;
  {
    EngineLockGuard scene(SceneLock);
    const std::vector<int32_t> widths = DrawOptionTexts(ctx, true, marks);
    const SelLayoutInput in = LayoutInput(ctx, Style(ctx).LayoutMode);
    int32_t widest = 0;
    g_Boxes = LayoutSelection(in, widths, &widest);
    ctx.WidestOption = widest;
    KeepOptionBoxes(ctx);
    ExtendedOffsets(in, widest);
    const int32_t fw = int32_t(Frame(ctx, 0).Image.Width());
    for (size_t k = 0; k < g_Boxes.size(); ++k) {
      const int32_t ks = int32_t(k);
      if (DisplayObject* bg = Layer(ks, 0); bg != nullptr && bg->SlotA.HasImage()) {
        SetRight(bg->SlotA, fw + g_Boxes[k].W);
        Shown(bg, 0);
        bg->SlotA.DisplayedCgIndex = kCgIndexMade;
      }
      CopyFrames(ctx, ks, true);
      for (int32_t l = 1; l < 4; ++l) {
        if (DisplayObject* o = Layer(ks, l)) {
          Shown(o, 0);
          o->SlotA.DisplayedCgIndex = kCgIndexMade;
        }
      }
      PlaceExtended(k);
    }
    ctx.OptionCount = uint8_t(g_Boxes.size());
    SelEXLoopActive = 0;
    ProcessFrame* f = ctx.CurrentFrame();
    ctx.ChoiceSeen = f != nullptr ? f->Seen : 0xFFFF;
    SelLayersInUse = 4 * int32_t(g_Boxes.size());
    if (SkipActive.load() == 0 && ctx.CurrentProcess() == 0) InputBlockCountdown = 30;
    StopSkipping();
    ctx.MessageWait = 3;
    FrameNow();
  }
  g_Renderer.WaitFrameDrawn();
  platform::Sleep(10);
}

void SelEXSet(ScriptContext& ctx) { BuildExtended(ctx, false); }
void SelEXPulsSet(ScriptContext& ctx) { BuildExtended(ctx, true); }

void SelEXPulsReSet(ScriptContext& ctx) {
  {
    EngineLockGuard scene(SceneLock);
    int32_t k = 0;
    while (ctx.HasMoreArgs()) {
      const int32_t v = ctx.ReadInt();
      if (k >= OptionGroupCount()) {
        ctx.ReportError(Sjis("選択肢の数がバッファサイズをオーバーしました"));
        continue;
      }
      for (int32_t l = 0; l < 4; ++l) {
        if (DisplayObject* o = Layer(k, l); o != nullptr && o->SlotB.HasImage()) {
          ResetLayerSlot(o->SlotA);
          o->SlotA = o->SlotB;
          EmptySlotImages(o->SlotB);
          o->Dirty = 1;
        }
      }
      if (v >= 0) SetMaskBit(ctx, uint32_t(k), v > 0);
      CopyFrames(ctx, k, false);
      ++k;
    }
    g_Renderer.FramePending = 0;
    UncommittedDisplayChange = 1;
    g_Renderer.FrameHold = 1;
  }
  platform::Sleep(10);
}

void SelEXLoop(ScriptContext& ctx) {
  int32_t* result = ctx.ReadIntVar();
  SelRunT& run = g_SelEXRun;
  if (SelEXLoopActive.load() == 0) {
    SelEXLoopActive = 1;
    run = SelRunT{};
    SelectionActive = 0;
    {
      EngineLockGuard scene(SceneLock);
      for (size_t k = 0; k < ctx.OptionCount; ++k) {
        for (int32_t l = 0; l < 3; ++l) Shown(Layer(int32_t(k), l), 1);
        Shown(Layer(int32_t(k), 3), 0);
        PlaceExtended(k);
      }
      FrameNow();
    }
    g_Renderer.WaitFrameDrawn();
  }
  if (ctx.OptionCount == 0) return;
  TrackPointer(ctx, run, true);
  auto end = [&] {
    StopSkipping();
    if (SelEXLoopActive.load() != 0) {
      RepeatCommand(ctx);
      NoteSelectionIdle();
    }
  };
  if (MsgWndDisplayState.load() == 1) {
    run.PrevHovered = kNone;
    SelectionActive = 0;
    end();
    return;
  }
  if (run.Hovered != run.PrevHovered) {
    {
      EngineLockGuard scene(SceneLock);
      if (run.PrevHovered != kNone) Shown(Layer(run.PrevHovered, 3), 0);
      if (run.Hovered != kNone) Shown(Layer(run.Hovered, 3), 1);
      run.PrevHovered = run.Hovered;
      FrameNow();
    }
    g_Renderer.WaitFrameDrawn();
  }
  if (run.Hovered != kNone) {
    SelectionActive = 1;
    if (AdvanceRequest.load() != 0) {
      *result = run.Hovered;
      SelEXLoopActive = 0;
      SelectionActive = 0;
      if (RecordsChoice(ctx)) SetMaskBit(ctx, run.Hovered, true);
      {
        EngineLockGuard scene(SceneLock);
        Shown(Layer(run.Hovered, 3), 0);
        FrameNow();
      }
      g_Renderer.WaitFrameDrawn();
      platform::Sleep(10);
    }
  } else {
    SelectionActive = 0;
  }
  end();
}

void SelEXEnd(ScriptContext& ctx) {
  if (ctx.OptionCount == 0) return;
  {
    EngineLockGuard scene(SceneLock);
    for (int32_t k = 0; k < ctx.OptionCount; ++k) {
      for (int32_t l = 0; l < 4; ++l) Shown(Layer(k, l), 0);
    }
    FrameNow();
  }
  g_Renderer.WaitFrameDrawn();
  if (SelRunningCount.load() > 0) --SelRunningCount;
  SelectionActive = 0;
  ctx.OptionCount = 0;
  SelLayersInUse = 0;
  ctx.MessageWait = 0;
  ctx.ChoiceSeen = 0xFFFF;
  ResumeSkippingThroughSelections();
}

void D_SelEXShow(ScriptContext& ctx) {
  const bool show = ctx.ReadInt() != 0;
  EngineLockGuard scene(SceneLock);
  for (int32_t k = 0; k < ctx.OptionCount; ++k) {
    for (int32_t l = 0; l < 4; ++l) {
      if (DisplayObject* o = Layer(k, l)) {
        o->TargetShown = uint8_t(l < 3 && show);
        o->Dirty = 1;
      }
    }
  }
  display_cmd::MarkChange();
}

void GetSelCount(ScriptContext& ctx) { *ctx.ReadIntVar() = ctx.OptionCount; }

int64_t SelObjNo(int32_t option, int32_t layer) {
  return int64_t(SysLayerObject(SysLayer::FirstSel)) + 4 * int64_t(uint16_t(option)) + uint16_t(layer);
}

void GetSelObjNo(ScriptContext& ctx) {
  int32_t* result = ctx.ReadIntVar();
  const int32_t option = ctx.ReadInt(), layer = ctx.ReadInt();
  *result = int32_t(SelObjNo(option, layer));
}

void GetSelObjPos(ScriptContext& ctx) {
  int32_t* x = ctx.ReadIntVar();
  int32_t* y = ctx.ReadIntVar();
  const int32_t option = ctx.ReadInt(), layer = ctx.ReadInt();
  const uint16_t n = uint16_t(SelObjNo(option, layer));
  // An object beyond the table gives 0, 0.
  EngineLockGuard scene(SceneLock);
  if (!g_Renderer.ValidObject(n)) {
    *x = 0;
    *y = 0;
    return;
  }
  const Rect& r = g_Renderer.Objects[n].SlotA.DestRect;
  *x = r.left;
  *y = r.top;
}

void GetSelKidoku(ScriptContext& ctx) {
  int32_t* result = ctx.ReadIntVar();
  const int32_t option = ctx.ReadInt();
  *result = MaskBit(ctx, uint32_t(option) % 32) ? 1 : 0;
}

constexpr CommandBinding kBindings[] = {
    Bind<0x0e02, SEL>(),          Bind<0x0e1b, SelEXflgparm>(), Bind<0x0e1c, SelEXSet>(),
    Bind<0x0e1d, SelEXLoop>(),    Bind<0x0e1e, SelEXEnd>(),     Bind<0x0e1f, D_SelEXShow>(),
    Bind<0x0e20, GetSelCount>(),  Bind<0x0e21, GetSelObjNo>(),  Bind<0x0e22, GetSelObjPos>(),
    Bind<0x0e23, GetSelKidoku>(), Bind<0x0e2a, SelEXPulsSet>(), Bind<0x0e2b, SelEXPulsReSet>(),
};

}  // namespace

std::span<const CommandBinding> SelectionCommandBindings() { return kBindings; }

void RestoreOpenChoice(ScriptContext& ctx) {
  // What the last selection before the load recorded is not this choice's.
  g_SelRun = SelRunT{};
  g_SelRun.OperandsUnread = true;
  g_SelEXRun = SelRunT{};
  g_Boxes.clear();
  if (ctx.OptionCount == 0) return;
  // The layout again from the kept width terms: the text widths follow
  // from them. A waiting SEL takes only the widths; the places are those of
  // the extended selection, which places its options again.
  const SelLayoutInput in = LayoutInput(ctx, Style(ctx).LayoutMode);
  std::vector<int32_t> widths;
  for (size_t k = 0; k < ctx.OptionCount && k < ctx.OptionArrays[2].size(); ++k) {
    widths.push_back(int32_t(ctx.OptionArrays[2][k]) - 2 * in.Margin + in.FrameW);
  }
  int32_t widest = 0;
  g_Boxes = LayoutSelection(in, widths, &widest);
  ExtendedOffsets(in, widest);

  // The frames of an extended selection follow the read marks, which may
  // have changed since the save. SEL keeps the frames it stored: they are
  // widened to their texts, and it never shows the chosen look.
  const Scenario* s = ctx.FindScenario(ctx.ChoiceSeen);
  if (s == nullptr) return;
  const uint32_t mask = ctx.CurrentChoicePoint < s->ChoiceMasks.size() ? s->ChoiceMasks[ctx.CurrentChoicePoint] : 0;
  const uint8_t mode = Mode(ctx);
  for (uint32_t k = 0; k < ctx.OptionCount; ++k) {
    const bool marked = k < 32 && (mask >> k & 1u) != 0;
    const bool chosen = mode != 2 && mode != 3 && (marked || mode == 4 || mode == 5);
    for (int32_t l : {1, 3}) {
      DisplayObject* o = Layer(int32_t(k), l);
      if (o == nullptr) continue;
      CloneSurface(&o->SlotB.Displayed.Image, &Frame(ctx, (chosen ? 2 : 0) + (l == 3 ? 1 : 0)).Image);
      o->SlotB.DisplayedCgIndex = kCgIndexMade;
      o->Dirty = 1;
    }
  }
}

}  // namespace zavo
