// Object copy and move: CopyOBJ, MoveOBJ, ChengeOBJ and BakToOBJ.
//
// Every copy holds SceneLock from its first change to its last, so no effect
// step and no frame sees a half-copied record. A copied record never leaves
// two slots owning one picture: owned pictures are cloned or handed over;
// pictures of a CG buffer are shared again as links, which no slot frees.
//
// What belongs to the threads that work on an object number stays with the
// number: the slots' generation bytes and running speed-effect counts, the
// transition's thread counters and the program-effect clock. Threads keep
// counting on the number they were started for.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "display/renderer.h"
#include "interpreter/cmd_display.h"
#include "interpreter/cmd_display_internal.h"
#include "interpreter/traced_binding.h"
#include "script/script_context.h"
#include "shell/engine_lock.h"

namespace zavo {
namespace display_cmd {

namespace {

// Copies a slot record over another, keeping the destination's thread
// bookkeeping. Image units are copied as they are (callers fix ownership).
void CopySlotRecord(LayerSlot& dst, const LayerSlot& src) {
  SharedValue<uint8_t> generations[kGenerationCount];
  for (int g = 0; g < kGenerationCount; ++g) generations[g] = dst.Generations[g];
  uint16_t speedCounts[kSpeedFamilyCount];
  for (int f = 0; f < kSpeedFamilyCount; ++f) speedCounts[f] = dst.SpeedCounts[f];
  const uint8_t speedEffects = dst.SpeedEffectCount;
  const Rect drawDest = dst.DrawDest, drawSource = dst.DrawSource;
  dst = src;
  for (int g = 0; g < kGenerationCount; ++g) dst.Generations[g] = generations[g];
  for (int f = 0; f < kSpeedFamilyCount; ++f) dst.SpeedCounts[f] = speedCounts[f];
  dst.SpeedEffectCount = speedEffects;
  dst.DrawDest = drawDest;
  dst.DrawSource = drawSource;
}

// The record of an object that copies carry, without the per-number parts.
struct ObjectRecord {
  uint8_t Dirty = 0, Shown = 0, TargetShown = 0, ShownLastFrame = 0, Drawn = 0;
  uint8_t GroupMember = 0, AniMoveSkip = 0, ProgEFStartPending = 0;
  uint8_t EffectKind = 0, EffectProgress = 255;
  uint16_t EffectMsk = 0;
  int32_t EffectMskX = 0, EffectMskY = 0, EffectMskVague = 0;
};

ObjectRecord TakeRecord(const DisplayObject& o) {
  ObjectRecord r;
  r.Dirty = o.Dirty;
  r.Shown = o.Shown;
  r.TargetShown = o.TargetShown;
  r.ShownLastFrame = o.ShownLastFrame;
  r.Drawn = o.Drawn;
  r.GroupMember = o.GroupMember;
  r.AniMoveSkip = o.AniMoveSkip;
  r.ProgEFStartPending = o.ProgEFStartPending;
  r.EffectKind = o.Effect.Kind;
  r.EffectProgress = o.Effect.Progress;
  r.EffectMsk = o.Effect.MskNumber;
  r.EffectMskX = o.Effect.MskX;
  r.EffectMskY = o.Effect.MskY;
  r.EffectMskVague = o.Effect.MskVague;
  return r;
}

void PutRecord(DisplayObject& o, const ObjectRecord& r) {
  o.Dirty = r.Dirty;
  o.Shown = r.Shown;
  o.TargetShown = r.TargetShown;
  o.ShownLastFrame = r.ShownLastFrame;
  o.Drawn = r.Drawn;
  o.GroupMember = r.GroupMember;
  o.AniMoveSkip = r.AniMoveSkip;
  o.ProgEFStartPending = r.ProgEFStartPending;
  o.Effect.Kind = r.EffectKind;
  o.Effect.Progress = r.EffectProgress;
  o.Effect.MskNumber = r.EffectMsk;
  o.Effect.MskX = r.EffectMskX;
  o.Effect.MskY = r.EffectMskY;
  o.Effect.MskVague = r.EffectMskVague;
}

// An image of the source for a copy: the CG buffer's picture is linked
// again, a picture of the slot's own is cloned.
void CopyImage(ImageUnit& dst, const ImageUnit& src, int16_t cgIndex) {
  dst = ImageUnit{};
  if (src.Image.Empty()) return;
  if (cgIndex >= 0) {
    dst.Image = src.Image;
  } else {
    CloneSurface(&dst.Image, &src.Image);
  }
}

void CopySlotImages(LayerSlot& dst, const LayerSlot& src) {
  CopyImage(dst.Displayed, src.Displayed, src.DisplayedCgIndex);
  CopyImage(dst.Base, src.Base, src.BaseCgIndex);
}

}  // namespace

void CopySlotAToB(DisplayObject& o) {
  ResetSlotOf(o, o.SlotB);
  CopySlotRecord(o.SlotB, o.SlotA);
  EmptySlotImages(o.SlotB);
  CopySlotImages(o.SlotB, o.SlotA);
}

}  // namespace display_cmd

namespace {

using namespace display_cmd;

// Animation restart after a record was replaced: slot B, then slot A. Names
// are taken under SceneLock, the threads started after it was left.
std::vector<std::string> RecordRestarts(const DisplayObject& o) {
  std::vector<std::string> names;
  if (!o.ShowsAniFile() || !o.AniMoving()) return names;
  for (const LayerSlot* s : {&o.SlotB, &o.SlotA}) {
    if (s->HasImage() && s->AniMoveMode != 0 && s->FileName[0] != '\0') {
      names.emplace_back(s->FileName, strnlen(s->FileName, sizeof s->FileName));
    }
  }
  return names;
}

void StartAll(uint16_t n, const std::vector<std::string>& names) {
  for (const std::string& name : names) StartAnimationThread(n, name);
}

// Reads and checks the two object numbers; false when the command ends.
bool ReadPair(ScriptContext& ctx, uint16_t& first, uint16_t& second) {
  const int32_t a = ctx.ReadInt();
  const int32_t b = ctx.ReadInt();
  if (!CheckObject(ctx, a, first) || !CheckObject(ctx, b, second)) return false;
  return first != second;
}

// Steps common to CopyOBJ and MoveOBJ: the destination's old area is
// redrawn and its slots freed, then it takes the source's record.
void ReplaceWithRecordOf(DisplayObject& dst, const DisplayObject& src) {
  MarkChange();
  AddSlotBounds(dst.SlotA);
  AddSlotBounds(dst.SlotB);
  ResetBothSlots(dst);
  PutRecord(dst, TakeRecord(src));
  CopySlotRecord(dst.SlotA, src.SlotA);
  CopySlotRecord(dst.SlotB, src.SlotB);
}

void CopyOBJ(ScriptContext& ctx) {
  uint16_t d = 0, s = 0;
  if (!ReadPair(ctx, d, s)) return;
  std::vector<std::string> restarts;
  {
    EngineLockGuard scene(SceneLock);
    DisplayObject& dst = g_Renderer.Objects[d];
    const DisplayObject& src = g_Renderer.Objects[s];
    ReplaceWithRecordOf(dst, src);
    EmptySlotImages(dst.SlotA);
    EmptySlotImages(dst.SlotB);
    CopySlotImages(dst.SlotA, src.SlotA);
    CopySlotImages(dst.SlotB, src.SlotB);
    dst.Effect.Kind = 0;
    dst.Dirty = 1;
    restarts = RecordRestarts(dst);
  }
  StartAll(d, restarts);
}

void MoveOBJ(ScriptContext& ctx) {
  uint16_t d = 0, s = 0;
  if (!ReadPair(ctx, d, s)) return;
  std::vector<std::string> restarts;
  {
    EngineLockGuard scene(SceneLock);
    DisplayObject& dst = g_Renderer.Objects[d];
    DisplayObject& src = g_Renderer.Objects[s];
    ReplaceWithRecordOf(dst, src);
    // The pictures now belong to the destination.
    for (LayerSlot* slot : {&src.SlotA, &src.SlotB}) {
      EmptySlotImages(*slot);
      slot->FileName[0] = '\0';
    }
    src.Shown = 0;
    src.ShownLastFrame = 0;
    src.Drawn = 0;
    src.TargetShown = 0;
    dst.Dirty = 1;
    restarts = RecordRestarts(dst);
  }
  StartAll(d, restarts);
}

void ChengeOBJ(ScriptContext& ctx) {
  uint16_t a = 0, b = 0;
  if (!ReadPair(ctx, a, b)) return;
  std::vector<std::string> restartsA, restartsB;
  {
    EngineLockGuard scene(SceneLock);
    DisplayObject& x = g_Renderer.Objects[a];
    DisplayObject& y = g_Renderer.Objects[b];
    MarkChange();
    const ObjectRecord rx = TakeRecord(x);
    auto slots = std::make_unique<LayerSlot[]>(2);
    CopySlotRecord(slots[0], x.SlotA);
    CopySlotRecord(slots[1], x.SlotB);
    PutRecord(x, TakeRecord(y));
    CopySlotRecord(x.SlotA, y.SlotA);
    CopySlotRecord(x.SlotB, y.SlotB);
    PutRecord(y, rx);
    CopySlotRecord(y.SlotA, slots[0]);
    CopySlotRecord(y.SlotB, slots[1]);
    x.Dirty = 1;
    y.Dirty = 1;
    restartsA = RecordRestarts(x);
    restartsB = RecordRestarts(y);
  }
  StartAll(a, restartsA);
  StartAll(b, restartsB);
}

void BakToOBJ(ScriptContext& ctx) {
  const int32_t objectOperand = ctx.ReadInt();
  const uint8_t onlyIfEmpty = static_cast<uint8_t>(ctx.ReadInt() & 0xFF);
  uint16_t n = 0;
  if (!CheckObject(ctx, objectOperand, n)) return;
  std::string restart;
  {
    EngineLockGuard scene(SceneLock);
    DisplayObject& o = g_Renderer.Objects[n];
    if (!o.SlotA.HasImage() || (onlyIfEmpty != 0 && o.SlotB.HasImage())) return;
    MarkChange();
    o.Dirty = 1;
    // Slot B's former picture may cover more than slot A's: redraw its area.
    AddSlotBounds(o.SlotB);
    CopySlotAToB(o);
    restart = AnimationToRestart(o.SlotB);
  }
  StartAnimationThread(n, restart);
}

constexpr CommandBinding kBindings[] = {
    Bind<0x0d33, CopyOBJ>(),
    Bind<0x0d34, MoveOBJ>(),
    Bind<0x0d35, ChengeOBJ>(),
    Bind<0x0d36, BakToOBJ>(),
};

}  // namespace

std::span<const CommandBinding> DisplayCopyCommandBindings() { return kBindings; }

}  // namespace zavo
