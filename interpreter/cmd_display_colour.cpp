// Object colour, alpha, zoom mode, recolouring and spin.
#include <string>

#include "display/renderer.h"
#include "interpreter/cmd_display.h"
#include "interpreter/cmd_display_internal.h"
#include "interpreter/traced_binding.h"
#include "script/script_context.h"
#include "shell/engine_lock.h"
#include "shell/gdiplus_session.h"

namespace zavo {
namespace display_cmd {

// Changes how an object's slot B looks: zoom mode, alpha, colour values, a solid fill or a turn.
// Each command reads its operands, checks the object number, and under SceneLock marks the change
// and runs CommitObjSlots before touching slot B. Plain properties share PropertyCommand, which
// also restarts a playing animation; the fill and the turn replace pixels themselves and restart
// none. Alpha, colours and spin angle are stored in both the slot and its SpeedState, so the two
// agree. In the colour mask, bit k selects values 3k to 3k+2: mask 5 changes 0-2 and 6-8.
void ApplyColours(LayerSlot& s, int parts, const int16_t* nine) {
  for (int k = 0; k < 3; ++k) {
    if ((parts & (1 << k)) == 0) continue;
    for (int c = 0; c < 3; ++c) {
      s.ColourValues[3 * k + c] = nine[3 * k + c];
      s.SpeedState.ColourValues[3 * k + c] = nine[3 * k + c];
    }
  }
}

void ApplyAlpha(LayerSlot& s, uint8_t alpha) {
  s.Alpha = alpha;
  s.SpeedState.Alpha = alpha;
}

}  // namespace display_cmd

namespace {

using namespace display_cmd;

// Keeps the low 16 bits as a signed value: 65535 becomes -1 and 40000 becomes -25536.
int16_t Low16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v & 0xFFFF)); }

// The single-object property command around one write into slot B.
template <typename Write>
void PropertyCommand(ScriptContext& ctx, int32_t objectOperand, Write write) {
  uint16_t n = 0;
  if (!CheckObject(ctx, objectOperand, n)) return;
  DisplayObject& o = g_Renderer.Objects[n];
  std::string restart;
  {
    EngineLockGuard scene(SceneLock);
    MarkChange();
    o.Dirty = 1;
    g_Renderer.CommitObjSlots(n);
    write(o.SlotB);
    // The name is taken while the lock still guards the slot, but the thread is started only after
    // the block, because StartAnimationThread must be called with no lock held.
    restart = AnimationToRestart(o.SlotB);
  }
  StartAnimationThread(n, restart);
}

void ObjZoomMode(ScriptContext& ctx) {
  const int32_t objectOperand = ctx.ReadInt();
  const uint8_t mode = static_cast<uint8_t>(ctx.ReadInt() & 0xFF);
  PropertyCommand(ctx, objectOperand, [&](LayerSlot& s) { s.ZoomMode = mode; });
}

void ObjAlpha(ScriptContext& ctx) {
  const int32_t objectOperand = ctx.ReadInt();
  // Only the low byte counts, so 300 becomes 44 rather than being clamped to 255.
  const uint8_t alpha = static_cast<uint8_t>(ctx.ReadInt() & 0xFF);
  PropertyCommand(ctx, objectOperand, [&](LayerSlot& s) { ApplyAlpha(s, alpha); });
}

template <int Parts>
void ColourCommand(ScriptContext& ctx) {
  const int32_t objectOperand = ctx.ReadInt();
  int16_t nine[9] = {};
  for (int k = 0; k < 3; ++k) {
    if ((Parts & (1 << k)) == 0) continue;
    // Operands are read only for the selected groups, three each, so the mask also fixes how many
    // the script must supply. Groups left at zero here are skipped by ApplyColours.
    for (int c = 0; c < 3; ++c) nine[3 * k + c] = Low16(ctx.ReadInt());
  }
  PropertyCommand(ctx, objectOperand, [&](LayerSlot& s) { ApplyColours(s, Parts, nine); });
}

void ObjReColor(ScriptContext& ctx) {
  const int32_t objectOperand = ctx.ReadInt();
  uint8_t rgb[3];
  for (uint8_t& c : rgb) c = static_cast<uint8_t>(ctx.ReadInt() & 0xFF);
  uint16_t n = 0;
  if (!CheckObject(ctx, objectOperand, n)) return;
  EngineLockGuard scene(SceneLock);
  MarkChange();
  g_Renderer.CommitObjSlots(n);
  DisplayObject& o = g_Renderer.Objects[n];
  LayerSlot& s = o.SlotB;
  if (!s.HasImage()) return;
  if (s.DisplayedCgIndex >= 0 ||
      (s.HasBase() && s.Base.Image.Data == s.Displayed.Image.Data)) {
    // The picture is a CG buffer's (or also the slot's unturned picture):
    // the fill goes into a copy of the slot's own, leaving the original intact.
    Surface copy;
    CloneSurface(&copy, &s.Displayed.Image);
    // Without a copy the command ends here, since filling would alter the shared pixels.
    if (copy.Empty()) return;
    // The old surface is not released: the CG buffer or the slot's base still refers to it.
    s.Displayed.Image = copy;
  }
  const Rect& r = s.SourceRect;
  FillSurfaceRect(&s.Displayed.Image, r.left, r.top, r.right, r.bottom, rgb[2], rgb[1], rgb[0]);
  s.DisplayedCgIndex = kCgIndexMade;
  o.Dirty = 1;
}

void ObjSpin(ScriptContext& ctx) {
  const int32_t objectOperand = ctx.ReadInt();
  const int32_t angle = ctx.ReadInt();
  uint16_t n = 0;
  if (!CheckObject(ctx, objectOperand, n)) return;
  EngineLockGuard scene(SceneLock);
  MarkChange();
  DisplayObject& o = g_Renderer.Objects[n];
  o.Dirty = 1;
  g_Renderer.CommitObjSlots(n);
  LayerSlot& s = o.SlotB;
  // A slot whose turn was refused keeps its base picture, so angle 0 can
  // still bring it back.
  if (!s.HasImage() && !s.HasBase()) {
    ctx.ReportError(
        FormatNumber("画像の設定されていないレイヤー「%d」に対して回転処理を実行しました", n));
    return;
  }
  AddSlotBounds(s);
  // Taken before either picture is reassigned. When both share pixels, releasing the displayed one
  // would destroy the base as well.
  const bool sameImage = s.Base.Image.Data == s.Displayed.Image.Data;
  if (angle != 0) {
    if (!s.HasBase()) {
      // The first turn moves the unturned picture and its CG index into the base. Later turns
      // start from there, so angle 30 followed by 45 shows 45, not 75.
      s.Base = s.Displayed;
      s.BaseCgIndex = s.DisplayedCgIndex;
      s.Displayed = ImageUnit{};
    } else if (s.DisplayedCgIndex < 0 && !sameImage) {
      // Only an earlier turned picture of the slot's own is released; one with a CG index of 0 or
      // more belongs to a buffer.
      ReleaseSurface(&s.Displayed.Image);
    }
    s.Displayed = ImageUnit{};
    s.DisplayedCgIndex = kCgIndexMade;
    // Every turn starts from the unturned picture.
    g_GdiplusSession.SpinSurface(&s.Base.Image, &s.Displayed.Image, angle);
  } else if (s.HasBase()) {
    if (s.DisplayedCgIndex < 0 && !sameImage) ReleaseSurface(&s.Displayed.Image);
    s.Displayed = s.Base;
    s.DisplayedCgIndex = s.BaseCgIndex;
    // Emptying the base leaves one holder of the picture and lets the next turn save it afresh.
    s.Base = ImageUnit{};
    s.BaseCgIndex = kCgIndexLoaded;
  }
  s.SpinAngle = angle;
  s.SpeedState.SpinAngle = angle;
}

constexpr CommandBinding kBindings[] = {
    Bind<0x0d2d, ObjZoomMode>(),
    Bind<0x0d2e, ObjAlpha>(),
    Bind<0x0d2f, ColourCommand<kAllColours>>(),
    Bind<0x0d30, ColourCommand<kValue>>(),
    Bind<0x0d31, ColourCommand<kLight>>(),
    Bind<0x0d32, ColourCommand<kSai>>(),
    Bind<0x0d53, ObjReColor>(),
    Bind<0x0d46, ObjSpin>(),
};

}  // namespace

// The span refers to a table with static storage, so it stays valid after the return.
std::span<const CommandBinding> DisplayColourCommandBindings() { return kBindings; }

}  // namespace zavo
