// Motion effects: a property of an object's current slot (alpha, colours,
// a rectangle, its position, the spin angle) moves to a target over a
// time, in any process; process 0 applies the target at once while
// skipping. Also the pace and pause of a slot's motions.
#include <algorithm>

#include "display/effects.h"
#include "display/renderer.h"
#include "interpreter/cmd_display.h"
#include "interpreter/commands.h"
#include "interpreter/interpreter_state.h"
#include "interpreter/traced_binding.h"
#include "script/script_context.h"
#include "script/script_flags.h"
#include "shell/engine_lock.h"

namespace zavo {

namespace {

using namespace display_cmd;

// Gives one code path to a whole set of motion commands, each a template instance chosen by this
// value. A command reads all its operands first, then Prepare combines them with the slot's
// present rectangle into an effect family and an absolute target. StartMotion either writes that
// target at once or hands it to an effect thread. The single-object and many-object commands share
// these steps and run them under the scene lock, so the rectangle a target is computed from
// belongs to the same locked step.
enum class Motion { Alpha, Colour, RectDest, RectSrc, RectDestOffset, RectSrcOffset, PosDest, PosSrc,
                    PosDestOffset, PosSrcOffset, Spin, PosSpinDest, PosSpinSrc };

// V holds the values in script order, and their meaning depends on the motion; entries the motion
// does not read stay 0.
struct MotionOperands {
  uint32_t Duration = 0;
  int32_t V[9] = {};
  uint8_t Timing = 0;
};

// The script order is duration, values, then timing. The count must match the motion exactly, or
// the next read would start at the wrong operand.
MotionOperands ReadMotion(ScriptContext& ctx, Motion m) {
  MotionOperands op;
  op.Duration = uint32_t(ctx.ReadInt());
  int values = 0;
  // Alpha and colour carry no timing operand, so their Timing stays 0.
  bool timing = true;
  switch (m) {
    case Motion::Alpha:
      values = 1;
      timing = false;
      break;
    case Motion::Colour:
      values = 9;
      timing = false;
      break;
    case Motion::Spin:
      values = 1;
      break;
    case Motion::PosSpinDest:
    case Motion::PosSpinSrc:
      values = 3;  // angle, centre x, centre y
      break;
    case Motion::PosDest:
    case Motion::PosSrc:
    case Motion::PosDestOffset:
    case Motion::PosSrcOffset:
      values = 2;
      break;
    // The four rectangle motions: left, top, right and bottom, or an offset for each of them.
    default:
      values = 4;
      break;
  }
  for (int i = 0; i < values; ++i) op.V[i] = ctx.ReadInt();
  if (timing) op.Timing = uint8_t(ctx.ReadInt());
  return op;
}

// False stands for the source rectangle only because Prepare has already returned for alpha,
// colour and the spin motions.
bool DestFamily(Motion m) {
  return m == Motion::RectDest || m == Motion::RectDestOffset || m == Motion::PosDest ||
         m == Motion::PosDestOffset;
}

// The family and the target of a motion, from the slot as it stands.
EffectFamily Prepare(Motion m, const MotionOperands& op, const LayerSlot& s, EffectParams& p) {
  p.Duration = op.Duration;
  p.Timing = op.Timing;
  switch (m) {
    case Motion::Alpha:
      // Only the low byte counts: 255 stays 255, 256 becomes 0.
      p.TargetAlpha = uint8_t(op.V[0]);
      return EffectFamily::SpeedAlpha;
    case Motion::Colour:
      for (int i = 0; i < 9; ++i) p.Colour[i] = int16_t(op.V[i]);
      return EffectFamily::SpeedColour;
    case Motion::Spin:
      p.SpinTarget = op.V[0];
      return EffectFamily::SpeedSpin;
    case Motion::PosSpinDest:
    case Motion::PosSpinSrc:
      p.SpinTarget = op.V[0];
      p.SpinCentre[0] = op.V[1];
      p.SpinCentre[1] = op.V[2];
      return m == Motion::PosSpinDest ? EffectFamily::SpeedPosSpinDest
                                      : EffectFamily::SpeedPosSpinSrc;
    default:
      break;
  }
  const bool dest = DestFamily(m);
  const Rect& cur = dest ? s.DestRect : s.SourceRect;
  Rect target;
  switch (m) {
    case Motion::RectDest:
    case Motion::RectSrc:
      target = Rect{op.V[0], op.V[1], op.V[2], op.V[3]};
      break;
    case Motion::RectDestOffset:
    case Motion::RectSrcOffset:
      // Each edge has its own offset, so the size may change: 0, 0, 10, 0 widens the rectangle by
      // 10.
      target = Rect{WrapAdd(cur.left, op.V[0]), WrapAdd(cur.top, op.V[1]), WrapAdd(cur.right, op.V[2]),
                    WrapAdd(cur.bottom, op.V[3])};
      break;
    case Motion::PosDest:
    case Motion::PosSrc:
      // The operands give the left and top edge, and the current size supplies the rest: a 100 by
      // 50 rectangle sent to 20, 30 gets the target 20, 30, 120, 80.
      target = Rect{op.V[0], op.V[1], WrapAdd(op.V[0], cur.Width()), WrapAdd(op.V[1], cur.Height())};
      break;
    default:
      // Two offsets serve four edges, x for left and right, y for top and bottom, which keeps the
      // size.
      target = Rect{WrapAdd(cur.left, op.V[0]), WrapAdd(cur.top, op.V[1]), WrapAdd(cur.right, op.V[0]),
                    WrapAdd(cur.bottom, op.V[1])};
      break;
  }
  (dest ? p.DestTarget : p.SrcTarget) = target;
  // A target of the same size is a position move.
  const bool sameSize = target.Width() == cur.Width() && target.Height() == cur.Height();
  // The sizes decide here, not the command: a rectangle motion with offsets 10, 5, 10, 5 also ends
  // up in the position family.
  if (dest) return sameSize ? EffectFamily::SpeedPosDest : EffectFamily::SpeedRectDest;
  return sameSize ? EffectFamily::SpeedPosSrc : EffectFamily::SpeedRectSrc;
}

// The caller must hold the scene lock, since the target is derived from the current slot and may
// be written straight into it.
void StartMotion(ScriptContext& ctx, DisplayObject& o, Motion m, const MotionOperands& op) {
  EffectParams p;
  p.Process = ctx.CurrentProcess();
  LayerSlot& s = o.CurrentSlot();
  const EffectFamily family = Prepare(m, op, s, p);
  // Both conditions are needed: other processes start a timed effect even while skipping is
  // active.
  if (SkipActive.load() != 0 && ctx.CurrentProcess() == 0) {
    ApplySpeedTarget(o, s, family, p);
    return;
  }
  // Cleared before the effect starts, so that it does not begin with a value left by an earlier
  // one.
  o.Effect.SpeedStop = 0;
  EffectThread t;
  t.Family = family;
  t.P = std::move(p);
  t.Object = &o;
  StartEffect(std::move(t));
}

// The operands are consumed before the object number is checked, so a rejected number still leaves
// the script past the whole command.
template <Motion M>
void EFSObj(ScriptContext& ctx) {
  const int32_t objectOperand = ctx.ReadInt();
  const MotionOperands op = ReadMotion(ctx, M);
  uint16_t n = 0;
  if (!CheckObject(ctx, objectOperand, n)) return;
  EngineLockGuard scene(SceneLock);
  MarkChange();
  StartMotion(ctx, g_Renderer.Objects[n], M, op);
}

// The operands are read once, but Prepare runs for each selected object, so an offset moves every
// one of them from its own rectangle.
template <Motion M>
void EFASObj(ScriptContext& ctx) {
  const int32_t mask = ctx.ReadInt();
  const MotionOperands op = ReadMotion(ctx, M);
  EngineLockGuard scene(SceneLock);
  MarkChange();
  // Skipping applies every value at once: no thread waits for the gate.
  if (!(SkipActive.load() != 0 && ctx.CurrentProcess() == 0)) EffectStartGate = 0;
  for (int32_t i = 0; i < g_Renderer.ObjectCount; ++i) {
    if (!InSelectedRange(i, mask)) continue;
    DisplayObject& o = g_Renderer.Objects[i];
    // An object counts as present if it is shown, is due to be shown, was shown in the last frame
    // or has an image in either slot.
    const bool present = o.Shown != 0 || o.TargetShown != 0 || o.ShownLastFrame != 0 ||
                         o.SlotA.HasImage() || o.SlotB.HasImage();
    if (!present) {
      // Nothing on screen: the value is set on slot B at once, and the
      // object's dirty byte stays as it was.
      const uint8_t dirty = o.Dirty;
      EffectParams p;
      ApplySpeedTarget(o, o.SlotB, Prepare(M, op, o.SlotB, p), p);
      o.Dirty = dirty;
      continue;
    }
    o.Dirty = 1;
    StartMotion(ctx, o, M, op);
  }
}

void EFSObjXspeed(ScriptContext& ctx) {
  const int32_t objectOperand = ctx.ReadInt();
  // The operand is in thousandths: 1500 stores a pace of 1.5, 1000 stores 1.0. Both slots get the
  // same value.
  const int32_t speed = ctx.ReadInt();
  uint16_t n = 0;
  if (!CheckObject(ctx, objectOperand, n)) return;
  DisplayObject& o = g_Renderer.Objects[n];
  // A pace of 0 or below holds the motions (see the threads), so stopping
  // and skipping still end them.
  o.SlotA.EffectSpeed = o.SlotB.EffectSpeed = speed / 1000.0;
}

void EFSObjPouse(ScriptContext& ctx) {
  const int32_t objectOperand = ctx.ReadInt();
  const uint8_t pause = uint8_t(ctx.ReadInt());
  uint16_t n = 0;
  if (!CheckObject(ctx, objectOperand, n)) return;
  DisplayObject& o = g_Renderer.Objects[n];
  o.SlotA.EffectPause = o.SlotB.EffectPause = pause;
  // Notified after both slots are written, so a waiter that wakes finds the new pause value.
  platform::StateChanged().Notify();
}

// Every motion has a single-object command; the many-object form is bound only for colour and the
// four offset motions.
constexpr CommandBinding kBindings[] = {
    Bind<0x0f07, EFSObj<Motion::Alpha>>(),
    Bind<0x0f08, EFSObj<Motion::Colour>>(),
    Bind<0x0f09, EFSObj<Motion::RectDest>>(),
    Bind<0x0f0a, EFSObj<Motion::RectSrc>>(),
    Bind<0x0f0b, EFSObj<Motion::RectDestOffset>>(),
    Bind<0x0f0c, EFSObj<Motion::RectSrcOffset>>(),
    Bind<0x0f0d, EFSObj<Motion::PosDest>>(),
    Bind<0x0f0e, EFSObj<Motion::PosSrc>>(),
    Bind<0x0f0f, EFSObj<Motion::PosDestOffset>>(),
    Bind<0x0f10, EFSObj<Motion::PosSrcOffset>>(),
    Bind<0x0f11, EFSObj<Motion::Spin>>(),
    Bind<0x0f12, EFSObj<Motion::PosSpinDest>>(),
    Bind<0x0f13, EFSObj<Motion::PosSpinSrc>>(),
    Bind<0x0f16, EFASObj<Motion::Colour>>(),
    Bind<0x0f17, EFASObj<Motion::RectDestOffset>>(),
    Bind<0x0f18, EFASObj<Motion::RectSrcOffset>>(),
    Bind<0x0f19, EFASObj<Motion::PosDestOffset>>(),
    Bind<0x0f1a, EFASObj<Motion::PosSrcOffset>>(),
    Bind<0x0f4b, EFSObjXspeed>(),
    Bind<0x0f4c, EFSObjPouse>(),
};

}  // namespace

std::span<const CommandBinding> MotionCommandBindings() { return kBindings; }

}  // namespace zavo
