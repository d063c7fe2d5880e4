// Group property commands: one property change for every object of the
// object ranges that a mask selects.
#include <string>

#include "display/renderer.h"
#include "interpreter/cmd_display.h"
#include "interpreter/cmd_display_internal.h"
#include "interpreter/traced_binding.h"
#include "script/script_context.h"
#include "shell/engine_lock.h"

namespace zavo {
namespace {

using namespace display_cmd;

// Keeps the low 16 bits and reads them as signed: 65535 becomes -1 and 40000 becomes -25536.
int16_t Low16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v & 0xFFFF)); }

// The pass over every selected object under SceneLock; the lock is left
// only while an animation restart starts its thread.
template <typename Write>
void GroupPass(int32_t mask, Write write) {
  // The lock is entered and left by hand because the loop must release it midway. An early return
  // added to the loop would have to leave it first.
  SceneLock.Enter();
  MarkChange();
  for (int32_t i = 0; i < g_Renderer.ObjectCount; ++i) {
    if (!InSelectedRange(i, mask)) continue;
    DisplayObject& o = g_Renderer.Objects[i];
    o.Dirty = 1;
    g_Renderer.CommitObjSlots(static_cast<uint16_t>(i));
    // The old area must be recorded before write changes the slot. Selected objects without a
    // picture are written too; AddSlotBounds simply adds nothing for them.
    AddSlotBounds(o.SlotB);
    write(o.SlotB);
    const std::string restart = AnimationToRestart(o.SlotB);
    if (!restart.empty()) {
      // Other threads may change the scene in this gap. Nothing read from the slot is used after
      // it except the copied name, and the next turn fetches its object anew.
      SceneLock.Leave();
      StartAnimationThread(static_cast<uint16_t>(i), restart);
      SceneLock.Enter();
    }
  }
  SceneLock.Leave();
}

template <RectRule Rule, int Target>
void GroupRect(ScriptContext& ctx) {
  // The group commands have no plain Set, so only SetOffset reads four operands.
  constexpr int kCount = Rule == RectRule::SetOffset ? 4 : 2;
  const int32_t mask = ctx.ReadInt();
  int32_t v[4] = {};
  for (int i = 0; i < kCount; ++i) v[i] = ctx.ReadInt();
  GroupPass(mask, [&](LayerSlot& s) { ApplyRectRule(s, Rule, Target, v); });
}

void AllObjAlpha(ScriptContext& ctx) {
  const int32_t mask = ctx.ReadInt();
  const uint8_t alpha = static_cast<uint8_t>(ctx.ReadInt() & 0xFF);
  GroupPass(mask, [&](LayerSlot& s) { ApplyAlpha(s, alpha); });
}

template <int Parts>
void GroupColour(ScriptContext& ctx) {
  const int32_t mask = ctx.ReadInt();
  int16_t nine[9] = {};
  for (int k = 0; k < 3; ++k) {
    // Each bit of Parts stands for one triple, and the script supplies operands for the chosen
    // triples only. With kValue, which is 2, just k = 1 passes and three operands go to nine[3] to
    // nine[5]; kAllColours reads nine.
    if ((Parts & (1 << k)) == 0) continue;
    for (int c = 0; c < 3; ++c) nine[3 * k + c] = Low16(ctx.ReadInt());
  }
  GroupPass(mask, [&](LayerSlot& s) { ApplyColours(s, Parts, nine); });
}

void AllBakToOBJ(ScriptContext& ctx) {
  const int32_t mask = ctx.ReadInt();
  const uint8_t onlyIfEmpty = static_cast<uint8_t>(ctx.ReadInt() & 0xFF);
  // A guard can hold the lock for the whole pass, since no animation thread is started from this
  // loop.
  EngineLockGuard scene(SceneLock);
  MarkChange();
  for (int32_t i = 0; i < g_Renderer.ObjectCount; ++i) {
    if (!InSelectedRange(i, mask)) continue;
    DisplayObject& o = g_Renderer.Objects[i];
    // Objects without a picture in slot A are skipped, so slot B is never replaced by an empty
    // one. With the flag set, a picture already in slot B is kept as well.
    if (!o.SlotA.HasImage() || (onlyIfEmpty != 0 && o.SlotB.HasImage())) continue;
    o.Dirty = 1;
    // Slot B's old area has to be added before CopySlotAToB resets the slot and its bounds are
    // lost.
    AddSlotBounds(o.SlotB);
    CopySlotAToB(o);
  }
}

constexpr CommandBinding kBindings[] = {
    Bind<0x0d38, GroupRect<RectRule::PosOffset, kDest>>(),
    Bind<0x0d39, GroupRect<RectRule::PosOffset, kSource>>(),
    Bind<0x0d3a, GroupRect<RectRule::SizOffset, kDest>>(),
    Bind<0x0d3b, GroupRect<RectRule::SizOffset, kSource>>(),
    Bind<0x0d3c, GroupRect<RectRule::SizOffset, kBoth>>(),
    Bind<0x0d3d, GroupRect<RectRule::SetOffset, kDest>>(),
    Bind<0x0d3e, GroupRect<RectRule::SetOffset, kSource>>(),
    Bind<0x0d3f, GroupRect<RectRule::SetOffset, kBoth>>(),
    Bind<0x0d40, AllObjAlpha>(),
    Bind<0x0d41, GroupColour<kAllColours>>(),
    Bind<0x0d42, GroupColour<kValue>>(),
    Bind<0x0d43, GroupColour<kLight>>(),
    Bind<0x0d44, GroupColour<kSai>>(),
    Bind<0x0d45, AllBakToOBJ>(),
};

}  // namespace

std::span<const CommandBinding> DisplayGroupCommandBindings() { return kBindings; }

}  // namespace zavo
