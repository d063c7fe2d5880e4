// Display commit and visibility: Disp, DispWait, DISPLock, ShowOBJ and
// AllShowOBJ, the commit itself and the helpers that every display command
// shares (range checks, frame marks, object ranges, animation restart).
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "display/blit.h"
#include "display/renderer.h"
#include "interpreter/cmd_display.h"
#include "interpreter/interpreter.h"
#include "interpreter/interpreter_state.h"
#include "interpreter/traced_binding.h"
#include "interpreter/wait_flags.h"
#include "platform/cp932.h"
#include "script/script_context.h"
#include "script/system_event.h"
#include "shell/engine_lock.h"
#include "shell/game_clock.h"
#include "shell/resource_locator.h"
#include "shell/system_data.h"

namespace zavo {

// CommitDisplay stores EffectStartTimeMs before it sets this gate to 1. Keep that order, so that
// whoever sees the gate open finds the start time of the same commit.
platform::Watched<uint8_t> EffectStartGate{0};
std::atomic<uint32_t> EffectStartTimeMs{0};
std::atomic<uint8_t> AllEFModeFlag{0};
// While this is null, StartAnimationThread returns without starting anything.
std::atomic<AniMoveStartHook> AniMoveRestartHook{nullptr};

namespace display_cmd {

namespace {

// Only the low 16 bits of the operand count: 65536 becomes 0 and passes when the table has
// entries, while -1 becomes 65535. The number is written even when the check fails, so callers may
// index with it only after a true result.
bool CheckNumber(ScriptContext& ctx, int32_t operand, int32_t tableSize, const char* message,
                 uint16_t& number) {
  number = static_cast<uint16_t>(static_cast<uint32_t>(operand) & 0xFFFFu);
  if (number < tableSize) return true;
  ctx.ReportError(FormatNumber(message, number));
  return false;
}

}  // namespace

bool CheckObject(ScriptContext& ctx, int32_t operand, uint16_t& number) {
  return CheckNumber(ctx, operand, g_Renderer.ObjectCount, "指定レイヤー番号「%d」が範囲外です",
                     number);
}

bool CheckCgBuffer(ScriptContext& ctx, int32_t operand, uint16_t& number) {
  return CheckNumber(ctx, operand, g_Renderer.CgBufferCount,
                     "指定ＣＧバッファ番号「%d」が範囲外です", number);
}

bool CheckMask(ScriptContext& ctx, int32_t operand, uint16_t& number) {
  return CheckNumber(ctx, operand, g_Renderer.MskCount,
                     "指定エフェクトマスク番号『%d』が範囲外です", number);
}

// Withdraws a pending frame and holds further ones, so that a half-finished series of changes
// stays off the screen until CommitDisplay sets FramePending again. The counter needs no stronger
// memory order because it only counts marks.
void MarkChange() {
  g_Renderer.FrameHold = 1;
  g_Renderer.FramePending = 0;
  UncommittedDisplayChange = 1;
  DisplayChangeMarks.fetch_add(1, std::memory_order_relaxed);
}

// Bit k of the mask selects the k-th pair of ObjStockRanges, whose end is exclusive. Mask 5 tests
// the first and third pair; mask 0, or one with only higher bits, selects nothing.
bool InSelectedRange(int32_t index, int32_t mask) {
  const uint32_t bits = static_cast<uint32_t>(mask) & 0xFFFFu;
  const int32_t* r = g_Renderer.ObjStockRanges;
  for (int k = 0; k < 3; ++k) {
    if ((bits & (1u << k)) != 0 && r[2 * k] <= index && index < r[2 * k + 1]) return true;
  }
  return false;
}

// Slot A is returned only when it alone holds a picture. With both slots empty the result is slot
// B, so a caller must still test HasImage.
LayerSlot& ActiveSlot(DisplayObject& o) {
  return (!o.SlotB.HasImage() && o.SlotA.HasImage()) ? o.SlotA : o.SlotB;
}

void CommitDisplay(ScriptContext& ctx) {
  EngineLockGuard scene(SceneLock);
  Renderer& r = g_Renderer;
  r.CommitVisibility();
  const uint8_t mode = ctx.PendingTransitionMode;
  // Modes 0 and 2 start without a snapshot. For the others the old screen is copied here, before
  // SceneComposed is cleared for the new scene.
  if (mode != 0 && mode != 2 && r.DisplayBuffer != nullptr && r.WorkBuffer != nullptr) {
    // A transition of an earlier commit still runs: its composition in the
    // work buffer is what the screen shows, so the snapshot starts from it.
    if (r.ScreenEffectActive.load() != 0) {
      CopySurfacePixels(&r.DisplayBuffer->Image, &r.WorkBuffer->Image);
    }
    CopySurfacePixels(&r.Snapshot.Image, &r.DisplayBuffer->Image);
  }
  UncommittedDisplayChange = 0;
  r.ScreenEffectActive = mode;
  r.SceneComposed = 0;
  // The requested mode serves one commit; the next one runs with mode 0 unless a new mode is set
  // before it.
  ctx.PendingTransitionMode = 0;
  const double now = EffectClock.ElapsedScaledMs();
  // The detour through 64 bits makes a large clock value wrap instead of overflowing the
  // conversion: 1234.9 gives 1234 and 4294967300.5 gives 4.
  EffectStartTimeMs = now > 0 ? static_cast<uint32_t>(static_cast<uint64_t>(std::trunc(now))) : 0;
  EffectStartGate = 1;
  r.FrameHold = 1;
  r.FramePending = 1;
}

bool PlaysAnimation(const LayerSlot& slot) {
  return slot.HasImage() && slot.AniFileImage != 0 && slot.AniMoveMode != 0;
}

// The length is bounded by the field, so a name that fills it without a NUL is still read
// correctly. An empty result means there is nothing to restart.
std::string AnimationToRestart(const LayerSlot& slot) {
  if (!PlaysAnimation(slot)) return std::string();
  return std::string(slot.FileName, strnlen(slot.FileName, sizeof slot.FileName));
}

void StartAnimationThread(uint16_t object, const std::string& name) {
  if (name.empty()) return;
  const AniMoveStartHook start = AniMoveRestartHook.load();
  if (start == nullptr) return;  // no animation thread in this build
  std::string path;
  uint32_t offset = 0, size = 0;
  ResourceLocator::ResolvePath(FolderArchiveFlags[FolderAnimation].load() != 0,
                               Settings().ResourceFolders[FolderAnimation], name, path, offset,
                               size);
  // The thread takes path and offset with its start: nothing to wait for.
  start(object, path, offset);
}

}  // namespace display_cmd

namespace {

using namespace display_cmd;

// CommitDisplay has left SceneLock when it returns, so the wait for the frame does not hold the
// scene.
void Disp(ScriptContext& ctx) {
  CommitDisplay(ctx);
  g_Renderer.WaitFrameDrawn();
}

// Runs repeatedly through RepeatCommand until the effects are over. DispWaitRequested in the
// process frame makes sure that the repeats do not commit again; the last pass clears it for the
// next DispWait.
void DispWait(ScriptContext& ctx) {
  Renderer& r = g_Renderer;
  const uint16_t process = ctx.CurrentProcess();
  if (AllEFModeFlag.load() == 1 && r.ScreenEffectActive.load() != 0) {
    // The frame pacer requests frames only while the hold is clear.
    r.FrameHold = 0;
    RepeatCommand(ctx);
    if (process == 0) MainWaitFlag = 1;
    return;
  }
  ProcessFrame* frame = ctx.CurrentFrame();
  if (frame != nullptr && frame->DispWaitRequested == 0) {
    frame->DispWaitRequested = 1;
    CommitDisplay(ctx);
    r.WaitFrameDrawn();
  }
  // The remainder keeps the index inside the table of effect counts. While this process's count is
  // not zero, the command repeats rather than blocking here.
  if (EffectProcCounts[process % kProcessCount].load() != 0) {
    RepeatCommand(ctx);
    if (process == 0) {
      MainDispWaitFlag = 1;
      MainWaitFlag = 1;
    }
    NoteIdleWait(kNoDeadline);  // the effect counts are watched
    return;
  }
  r.WaitFrameDrawn();
  if (frame != nullptr) frame->DispWaitRequested = 0;
  MainDispWaitFlag = 0;
  if (process == 0) MainWaitFlag = 0;
}

void DISPLock(ScriptContext& ctx) {
  const int32_t value = ctx.ReadInt();
  // Only the low byte decides, so 256 counts as 0 and clears Disabled.
  g_Renderer.Disabled = (value & 0xFF) != 0 ? 1 : 0;
}

void ShowOBJ(ScriptContext& ctx) {
  const int32_t objectOperand = ctx.ReadInt();
  const int32_t show = ctx.ReadInt();
  uint16_t n = 0;
  if (!CheckObject(ctx, objectOperand, n)) return;
  EngineLockGuard scene(SceneLock);
  DisplayObject& o = g_Renderer.Objects[n];
  // An object without a picture is left before MarkChange, so the command then neither holds
  // frames nor records a change.
  if (!o.SlotA.HasImage() && !o.SlotB.HasImage()) return;
  MarkChange();
  o.Dirty = 1;
  // Only the wanted state is set here; the visible state is left to the commit.
  o.TargetShown = show != 0 ? 1 : 0;
}

void AllShowOBJ(ScriptContext& ctx) {
  const int32_t mask = ctx.ReadInt();
  const int32_t show = ctx.ReadInt();
  EngineLockGuard scene(SceneLock);
  // The change is marked once for the whole pass, even when the mask selects no object with a
  // picture.
  MarkChange();
  for (int32_t i = 0; i < g_Renderer.ObjectCount; ++i) {
    if (!InSelectedRange(i, mask)) continue;
    DisplayObject& o = g_Renderer.Objects[i];
    if (!o.SlotA.HasImage() && !o.SlotB.HasImage()) continue;
    o.Dirty = 1;
    o.TargetShown = show != 0 ? 1 : 0;
  }
}

constexpr CommandBinding kBindings[] = {
    Bind<0x0d00, Disp>(),
    Bind<0x0d01, DispWait>(),
    Bind<0x0d57, DISPLock>(),
    Bind<0x0d02, ShowOBJ>(),
    Bind<0x0d37, AllShowOBJ>(),
};

}  // namespace

std::span<const CommandBinding> DisplayCommitCommandBindings() { return kBindings; }

}  // namespace zavo
