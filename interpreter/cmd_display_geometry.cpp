// Object geometry: the sixteen commands that move, size and cut an object's
// destination and source rectangles in layer slot B.
#include <string>

#include "display/renderer.h"
#include "interpreter/cmd_display.h"
#include "interpreter/cmd_display_internal.h"
#include "interpreter/traced_binding.h"
#include "script/script_context.h"
#include "shell/engine_lock.h"

namespace zavo {
namespace display_cmd {

namespace {

// The sum is formed unsigned because signed overflow is undefined. Here it wraps: 2147483647 plus
// 1 gives -2147483648.
int32_t Add32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

int32_t Sub32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

void Apply(Rect& r, RectRule rule, const int32_t* v) {
  switch (rule) {
    case RectRule::Pos:
      // The far edges come first because they need the old left and top to keep the size. Moving
      // {10, 20, 110, 70} to 5, 5 gives {5, 5, 105, 55}.
      r.right = Add32(Sub32(r.right, r.left), v[0]);
      r.bottom = Add32(Sub32(r.bottom, r.top), v[1]);
      r.left = v[0];
      r.top = v[1];
      break;
    case RectRule::PosOffset:
      r.left = Add32(r.left, v[0]);
      r.right = Add32(r.right, v[0]);
      r.top = Add32(r.top, v[1]);
      r.bottom = Add32(r.bottom, v[1]);
      break;
    case RectRule::Siz:
      r.right = Add32(r.left, v[0]);
      r.bottom = Add32(r.top, v[1]);
      break;
    case RectRule::SizOffset:
      // The limit is the coordinate 0, not the left or top edge.
      r.right = Add32(r.right, v[0]);
      // With left at 50 and right at 80, an offset of -100 first gives -20 and then 0, so right
      // can end up smaller than left.
      if (r.right <= 0) r.right = 0;
      r.bottom = Add32(r.bottom, v[1]);
      if (r.bottom <= 0) r.bottom = 0;
      break;
    case RectRule::Set:
      r = Rect{v[0], v[1], v[2], v[3]};
      break;
    case RectRule::SetOffset:
      r = Rect{Add32(r.left, v[0]), Add32(r.top, v[1]), Add32(r.right, v[2]),
               Add32(r.bottom, v[3])};
      // Here the limit is the rectangle's own new edge: {0, 0, 10, 10} with offsets 20, 0, 0, 0
      // becomes {20, 0, 20, 10}, a width of zero and never a negative one.
      if (r.right < r.left) r.right = r.left;
      if (r.bottom < r.top) r.bottom = r.top;
      break;
  }
}

}  // namespace

// The target is a bit set, so kBoth applies the same operands to each rectangle separately. Each
// end value is set along with its rectangle; otherwise the two would disagree after the command.
void ApplyRectRule(LayerSlot& s, RectRule rule, int target, const int32_t* v) {
  if ((target & kDest) != 0) {
    Apply(s.DestRect, rule, v);
    s.SpeedState.Dest = s.DestRect;
  }
  if ((target & kSource) != 0) {
    Apply(s.SourceRect, rule, v);
    s.SpeedState.Source = s.SourceRect;
  }
}

}  // namespace display_cmd

namespace {

using namespace display_cmd;

template <RectRule Rule, int Target>
void RectCommand(ScriptContext& ctx) {
  // Set and SetOffset take four edges, the other rules two values. All operands are read before
  // the object number is checked, so a rejected command has still consumed its whole operand list.
  constexpr int kCount = (Rule == RectRule::Set || Rule == RectRule::SetOffset) ? 4 : 2;
  const int32_t objectOperand = ctx.ReadInt();
  int32_t v[4] = {};
  for (int i = 0; i < kCount; ++i) v[i] = ctx.ReadInt();
  uint16_t n = 0;
  if (!CheckObject(ctx, objectOperand, n)) return;
  DisplayObject& o = g_Renderer.Objects[n];
  std::string restart;
  {
    EngineLockGuard scene(SceneLock);
    MarkChange();
    o.Dirty = 1;
    // This comes before the bounds are taken and the rule is applied, because both work on slot B
    // as CommitObjSlots leaves it.
    g_Renderer.CommitObjSlots(n);
    // The area the object covered so far is redrawn too, so a moved or cut
    // picture leaves nothing behind.
    AddSlotBounds(o.SlotB);
    ApplyRectRule(o.SlotB, Rule, Target, v);
    // The name is copied while the lock is held; the thread starts after the block has left
    // SceneLock, when the slot may already be changing again.
    restart = AnimationToRestart(o.SlotB);
  }
  StartAnimationThread(n, restart);
}

// The Pos rules exist for one rectangle at a time, while the Siz and Set rules also have a form
// for both.
constexpr CommandBinding kBindings[] = {
    Bind<0x0d1d, RectCommand<RectRule::Pos, kDest>>(),
    Bind<0x0d1e, RectCommand<RectRule::PosOffset, kDest>>(),
    Bind<0x0d1f, RectCommand<RectRule::Pos, kSource>>(),
    Bind<0x0d20, RectCommand<RectRule::PosOffset, kSource>>(),
    Bind<0x0d21, RectCommand<RectRule::Siz, kDest>>(),
    Bind<0x0d22, RectCommand<RectRule::SizOffset, kDest>>(),
    Bind<0x0d23, RectCommand<RectRule::Siz, kSource>>(),
    Bind<0x0d24, RectCommand<RectRule::SizOffset, kSource>>(),
    Bind<0x0d25, RectCommand<RectRule::Siz, kBoth>>(),
    Bind<0x0d26, RectCommand<RectRule::SizOffset, kBoth>>(),
    Bind<0x0d27, RectCommand<RectRule::Set, kDest>>(),
    Bind<0x0d28, RectCommand<RectRule::SetOffset, kDest>>(),
    Bind<0x0d29, RectCommand<RectRule::Set, kSource>>(),
    Bind<0x0d2a, RectCommand<RectRule::SetOffset, kSource>>(),
    Bind<0x0d2b, RectCommand<RectRule::Set, kBoth>>(),
    Bind<0x0d2c, RectCommand<RectRule::SetOffset, kBoth>>(),
};

}  // namespace

std::span<const CommandBinding> DisplayGeometryCommandBindings() { return kBindings; }

}  // namespace zavo
