// Fades, mask wipes, whole-screen transitions, shakes and the commands that
// control running effects. A command only checks its numbers, fills an
// EffectParams and hands it to StartEffect under SceneLock; the thread
// begins at the next commit.
#include <algorithm>
#include <cstring>
#include <string>

#include "display/effects.h"
#include "display/renderer.h"
#include "interpreter/cmd_display.h"
#include "interpreter/cmd_display_internal.h"
#include "interpreter/commands.h"
#include "interpreter/interpreter_state.h"
#include "interpreter/traced_binding.h"
#include "interpreter/wait_flags.h"
#include "platform/cp932.h"
#include "script/script_context.h"
#include "script/script_flags.h"
#include "shell/engine_lock.h"
#include "shell/gdiplus_session.h"
#include "shell/message_text.h"
#include "shell/resource_locator.h"
#include "shell/system_data.h"

namespace zavo {

namespace {

using namespace display_cmd;

// The transitions run for process 0 only and never while skipping.
bool TransitionAllowed(ScriptContext& ctx) {
  return ctx.CurrentProcess() == 0 && SkipActive.load() == 0;
}

// Each value is cut to 16 bits: 40000 arrives as -25536.
void ReadNine(ScriptContext& ctx, int16_t* nine) {
  for (int i = 0; i < 9; ++i) nine[i] = static_cast<int16_t>(ctx.ReadInt());
}

// Parameters come by value, so a caller can move its only set in or pass a copy for each of
// several objects. A null object stands for an effect on the whole screen. Callers hold SceneLock.
void Start(EffectFamily family, EffectParams p, DisplayObject* object) {
  EffectThread t;
  t.Family = family;
  t.P = std::move(p);
  t.Object = object;
  StartEffect(std::move(t));
}

// ---- object transitions ----

enum class ObjForm { Alpha, AlphaMsk, AlphaMskMove, MskMove };

// The plain and the still-mask form share one family; Kind, set in ReadObjTransition, tells them
// apart.
EffectFamily FamilyOf(ObjForm form) {
  switch (form) {
    case ObjForm::AlphaMskMove:
      return EffectFamily::ObjAlphaMskMove;
    case ObjForm::MskMove:
      return EffectFamily::ObjMskMove;
    default:
      return EffectFamily::ObjAlpha;
  }
}

// Reads the operands behind the object numbers (the mask operand apart).
void ReadObjTransition(ScriptContext& ctx, ObjForm form, EffectParams& p, int32_t& maskOperand) {
  // In the masked forms the mask number stands before the duration. It is only stored here and
  // gets checked by MaskOk once the remaining operands are read.
  if (form != ObjForm::Alpha) maskOperand = ctx.ReadInt();
  p.Duration = static_cast<uint32_t>(ctx.ReadInt());
  // Kind is 1 without a mask and 2 with one, for the still and the moving forms alike.
  p.Kind = form == ObjForm::Alpha ? 1 : 2;
  if (form == ObjForm::AlphaMsk) {
    p.MskPos[0] = ctx.ReadInt();
    p.MskPos[1] = ctx.ReadInt();
    p.MskVague = ctx.ReadInt();
  } else if (form != ObjForm::Alpha) {
    // A moving mask has its start point first, then its end point. MskPos is therefore the end
    // here, while for a still mask it is the only position.
    p.MskFrom[0] = ctx.ReadInt();
    p.MskFrom[1] = ctx.ReadInt();
    p.MskPos[0] = ctx.ReadInt();
    p.MskPos[1] = ctx.ReadInt();
    p.MskVague = ctx.ReadInt();
    p.Timing = static_cast<uint8_t>(ctx.ReadInt());
  }
}

// The plain form passes without a look at the operand, and MskNumber keeps its default. For the
// others CheckMask receives MskNumber to fill in.
bool MaskOk(ScriptContext& ctx, ObjForm form, int32_t operand, EffectParams& p) {
  return form == ObjForm::Alpha || CheckMask(ctx, operand, p.MskNumber);
}

// Object and mask are checked before TransitionAllowed, so wrong numbers are caught even while
// skipping or in another process. The dirty state of the object is not tested, unlike in EFAObj.
template <ObjForm Form>
void EFObj(ScriptContext& ctx) {
  const int32_t objectOperand = ctx.ReadInt();
  EffectParams p;
  int32_t maskOperand = 0;
  ReadObjTransition(ctx, Form, p, maskOperand);
  uint16_t n = 0;
  if (!CheckObject(ctx, objectOperand, n) || !MaskOk(ctx, Form, maskOperand, p)) return;
  if (!TransitionAllowed(ctx)) return;
  p.Process = ctx.CurrentProcess();
  EngineLockGuard scene(SceneLock);
  MarkChange();
  Start(FamilyOf(Form), std::move(p), &g_Renderer.Objects[n]);
}

// Starts one separate effect for each dirty object, all with the same numbers. A bad mask or a
// refused transition returns before the start gate or any object is touched.
template <ObjForm Form>
void EFAObj(ScriptContext& ctx) {
  EffectParams p;
  int32_t maskOperand = 0;
  ReadObjTransition(ctx, Form, p, maskOperand);
  if (!MaskOk(ctx, Form, maskOperand, p) || !TransitionAllowed(ctx)) return;
  p.Process = ctx.CurrentProcess();
  EngineLockGuard scene(SceneLock);
  MarkChange();
  EffectStartGate = 0;
  for (int32_t i = 0; i < g_Renderer.ObjectCount; ++i) {
    DisplayObject& o = g_Renderer.Objects[i];
    // The parameters are copied and not moved, because the next dirty object needs them too.
    if (o.Dirty != 0) Start(FamilyOf(Form), p, &o);
  }
}

// Runs a single effect for a whole range of objects. The lowest object leads and receives the
// effect; the rest are marked as members of its group.
template <ObjForm Form>
void EFGObj(ScriptContext& ctx) {
  const int32_t firstOperand = ctx.ReadInt();
  const int32_t lastOperand = ctx.ReadInt();
  EffectParams p;
  int32_t maskOperand = 0;
  ReadObjTransition(ctx, Form, p, maskOperand);
  uint16_t first = 0, last = 0;
  if (!CheckObject(ctx, firstOperand, first) || !CheckObject(ctx, lastOperand, last) ||
      !MaskOk(ctx, Form, maskOperand, p) || !TransitionAllowed(ctx)) {
    return;
  }
  p.Process = ctx.CurrentProcess();
  // The two ends may come in either order: 12 and 8 give the range 8 to 12, led by object 8.
  const uint16_t lo = std::min(first, last), hi = std::max(first, last);
  EngineLockGuard scene(SceneLock);
  MarkChange();
  DisplayObject* objects = g_Renderer.Objects.get();
  // The counter is wider than the object numbers. A 16-bit one would wrap from 65535 to 0 and
  // never pass a hi of 65535.
  for (uint32_t i = lo; i <= hi; ++i) {
    // A change in any member makes the leader dirty, since the effect is started on the leader
    // alone.
    if (objects[i].Dirty != 0) objects[lo].Dirty = 1;
  }
  // The leader may still carry a member mark from an earlier group, so it is cleared before the
  // others are set.
  objects[lo].GroupMember = 0;
  for (uint32_t i = lo + 1u; i <= hi; ++i) objects[i].GroupMember = 1;
  Start(FamilyOf(Form), std::move(p), &objects[lo]);
}

// ---- whole-screen transitions ----

enum class AllForm { Alpha, AlphaC, Color, AlphaMsk, AlphaMskC, AlphaMskMove, MskMove,
                     AlphaMskCMove, MskCMove, Zoom, ZoomBak };

// Form fixes which operands are read, in which order, and which family runs. Mode does not
// influence the reading; it is only passed on in PendingTransitionMode. Each case must read
// exactly the operands of its form, because the checks come after the switch.
template <AllForm Form, uint8_t Mode>
void EFAll(ScriptContext& ctx) {
  EffectParams p;
  EffectFamily family = EffectFamily::AllAlpha;
  int32_t maskOperand = -1;
  bool hasMask = false;
  switch (Form) {
    case AllForm::Alpha:
      p.Duration = uint32_t(ctx.ReadInt());
      p.Kind = 1;
      break;
    case AllForm::AlphaC:
    case AllForm::Color:
      // The unmasked colour forms have their nine values directly behind the duration. AlphaC and
      // Color differ only in the family they choose.
      p.Duration = uint32_t(ctx.ReadInt());
      ReadNine(ctx, p.Colour);
      p.Kind = 1;
      family = Form == AllForm::AlphaC ? EffectFamily::AllAlphaC : EffectFamily::AllColor;
      break;
    case AllForm::AlphaMsk:
    case AllForm::AlphaMskC:
      // Both still-mask forms stay in the AllAlpha family set at the top; Kind 2 or 3 tells
      // whether colours belong to them.
      hasMask = true;
      maskOperand = ctx.ReadInt();
      p.Duration = uint32_t(ctx.ReadInt());
      p.MskPos[0] = ctx.ReadInt();
      p.MskPos[1] = ctx.ReadInt();
      p.MskVague = ctx.ReadInt();
      p.Kind = 2;
      // With a mask the nine colour values come last, behind the mask's position and MskVague.
      if (Form == AllForm::AlphaMskC) {
        ReadNine(ctx, p.Colour);
        p.Kind = 3;
      }
      break;
    case AllForm::AlphaMskMove:
    case AllForm::MskMove:
    case AllForm::AlphaMskCMove:
    case AllForm::MskCMove:
      hasMask = true;
      maskOperand = ctx.ReadInt();
      p.Duration = uint32_t(ctx.ReadInt());
      p.MskFrom[0] = ctx.ReadInt();
      p.MskFrom[1] = ctx.ReadInt();
      p.MskPos[0] = ctx.ReadInt();
      p.MskPos[1] = ctx.ReadInt();
      p.MskVague = ctx.ReadInt();
      p.Timing = uint8_t(ctx.ReadInt());
      p.Kind = 2;
      if (Form == AllForm::AlphaMskCMove || Form == AllForm::MskCMove) {
        ReadNine(ctx, p.Colour);
        p.Kind = 3;
      }
      // The family depends on the kind of movement and not on colour: MskMove and MskCMove share
      // one, the two AlphaMsk forms the other. Colour shows only in Kind 3.
      family = (Form == AllForm::MskMove || Form == AllForm::MskCMove)
                   ? EffectFamily::AllMskMove
                   : EffectFamily::AllAlphaMskMove;
      break;
    case AllForm::Zoom:
    case AllForm::ZoomBak: {
      p.Duration = uint32_t(ctx.ReadInt());
      // The operands are edges. 700, 100, 300, 400 are sorted into left 300, top 100, right 700,
      // bottom 400 before use.
      Rect r;
      r.left = ctx.ReadInt();
      r.top = ctx.ReadInt();
      r.right = ctx.ReadInt();
      r.bottom = ctx.ReadInt();
      p.Timing = uint8_t(ctx.ReadInt());
      // A rectangle turned inside out would draw the zoom mirrored.
      if (r.right < r.left) std::swap(r.left, r.right);
      if (r.bottom < r.top) std::swap(r.top, r.bottom);
      const Rect screen = g_Renderer.ScreenRect;
      // Zoom goes from the given rectangle to the full screen with Kind 4, ZoomBak from the full
      // screen to the rectangle with Kind 5. The family is the same for both.
      p.ZoomFrom = Form == AllForm::Zoom ? r : screen;
      p.ZoomTo = Form == AllForm::Zoom ? screen : r;
      p.Kind = Form == AllForm::Zoom ? 4 : 5;
      family = EffectFamily::AllZoom;
      break;
    }
  }
  // hasMask keeps the forms without a mask operand away from the check, where the initial -1 would
  // otherwise be taken for a mask number.
  if (hasMask && !CheckMask(ctx, maskOperand, p.MskNumber)) return;
  if (!TransitionAllowed(ctx)) return;
  p.Process = ctx.CurrentProcess();
  EngineLockGuard scene(SceneLock);
  MarkChange();
  // Set only after the checks have passed, so a refused or skipped command leaves the previous
  // mode in place.
  ctx.PendingTransitionMode = Mode;
  Start(family, std::move(p), nullptr);
}

// ---- shakes ----

std::vector<ShakeStep> ReadShakeList(ScriptContext& ctx) {
  std::vector<ShakeStep> steps;
  // The list has no count of its own: triples of duration, x and y follow until the arguments run
  // out.
  while (ctx.HasMoreArgs()) {
    ShakeStep s;
    s.DurationMs = uint32_t(ctx.ReadInt());
    s.X = ctx.ReadInt();
    s.Y = ctx.ReadInt();
    // Steps beyond the limit are still read but dropped, so the loop reaches the end of the
    // command's arguments.
    if (steps.size() < kMaxShakeSteps) steps.push_back(s);
  }
  return steps;
}

void StartShake(ScriptContext& ctx, std::vector<ShakeStep> steps, uint8_t fill) {
  EffectParams p;
  p.ShakeSteps = std::move(steps);
  p.ShakeFill = fill;
  p.Process = ctx.CurrentProcess();
  EngineLockGuard scene(SceneLock);
  MarkChange();
  Start(EffectFamily::Shake, std::move(p), nullptr);
}

// Skipping suppresses the shake for process 0 only; other processes still shake. The list is read
// first so that a suppressed command is consumed as well.
template <uint8_t Fill>
void ShakeList(ScriptContext& ctx) {
  std::vector<ShakeStep> steps = ReadShakeList(ctx);
  if (SkipActive.load() != 0 && ctx.CurrentProcess() == 0) return;
  StartShake(ctx, std::move(steps), Fill);
}

// Stricter than ShakeList: TransitionAllowed also refuses every process other than 0. ShakeExSteps
// turns the five numbers into a step list, so both commands end in the same StartShake.
template <uint8_t Fill>
void ShakeExCommand(ScriptContext& ctx) {
  int32_t ops[5];
  for (int32_t& v : ops) v = ctx.ReadInt();
  if (!TransitionAllowed(ctx)) return;
  StartShake(ctx, ShakeExSteps(ops[0], uint32_t(ops[1]), ops[2], uint32_t(ops[3]), uint32_t(ops[4])),
             Fill);
}

void StartObjShake(ScriptContext& ctx, uint16_t n, std::vector<ShakeStep> steps) {
  EffectParams p;
  p.ShakeSteps = std::move(steps);
  p.Process = ctx.CurrentProcess();
  EngineLockGuard scene(SceneLock);
  DisplayObject& o = g_Renderer.Objects[n];
  MarkChange();
  // Clears a stop request that StopEffectLS may have left on the object, which would otherwise
  // still be set when the new shake begins.
  o.Effect.SpeedStop = 0;
  Start(EffectFamily::ObjShake, std::move(p), &o);
}

void ObjShake(ScriptContext& ctx) {
  const int32_t objectOperand = ctx.ReadInt();
  std::vector<ShakeStep> steps = ReadShakeList(ctx);
  uint16_t n = 0;
  if (!CheckObject(ctx, objectOperand, n)) return;
  if (SkipActive.load() != 0 && ctx.CurrentProcess() == 0) return;
  StartObjShake(ctx, n, std::move(steps));
}

// Follows the stricter rule of ShakeExCommand, so only process 0 gets this shake, while ObjShake
// also serves the others.
void ObjShakeEx(ScriptContext& ctx) {
  const int32_t objectOperand = ctx.ReadInt();
  int32_t ops[5];
  for (int32_t& v : ops) v = ctx.ReadInt();
  uint16_t n = 0;
  if (!CheckObject(ctx, objectOperand, n) || !TransitionAllowed(ctx)) return;
  StartObjShake(ctx, n,
                ShakeExSteps(ops[0], uint32_t(ops[1]), ops[2], uint32_t(ops[3]), uint32_t(ops[4])));
}

// ---- masks ----

bool CheckMaskTable(ScriptContext& ctx, const char* command, int32_t operand, uint16_t& number) {
  // Only the low 16 bits count: -1 becomes 65535, and it is this number that is compared and shown
  // in the error.
  number = static_cast<uint16_t>(static_cast<uint32_t>(operand) & 0xFFFFu);
  if (number < g_Renderer.MskCount) return true;
  // "%s：　…" with the command's name in place of "%s".
  const std::string message = std::string(command) + "：　指定エフェクトマスク番号『%d』が範囲外です";
  ctx.ReportError(FormatNumber(message.c_str(), number));
  return false;
}

void LoadMSK(ScriptContext& ctx) {
  const int32_t operand = ctx.ReadInt();
  char name[kSurfaceNameSize] = {};
  ctx.ReadStr(name);
  uint16_t n = 0;
  if (!CheckMaskTable(ctx, "LoadMSK", operand, n)) return;
  // The result is carried out of the locked block so that the error is reported after SceneLock
  // has been released.
  bool failed = false;
  {
    EngineLockGuard scene(SceneLock);
    MskSlot& slot = g_Renderer.MskSlots[n];
    // A mask already held under this name is kept and nothing is loaded. The comparison is exact,
    // so another letter case counts as another file.
    if (std::strcmp(slot.Name, name) == 0) return;
    CopyName(slot.Name, sizeof slot.Name, name);
    ReleaseMskImage(&slot.Image);
    std::string path;
    uint32_t offset = 0, size = 0;
    // The locator refuses names that would leave the mask folder.
    failed = !ResourceLocator::ResolvePath(FolderArchiveFlags[FolderMask].load() != 0,
                                           Settings().ResourceFolders[FolderMask], name, path,
                                           offset, size) ||
             !g_GdiplusSession.LoadMSKFromFile(&slot.Image, path, offset, size);
  }
  if (failed) ctx.ReportError(FormatText("マスクファイルが読み込めません　『%s』", name));
}

void ReleaseMSK(ScriptContext& ctx) {
  const int32_t operand = ctx.ReadInt();
  uint16_t n = 0;
  if (!CheckMaskTable(ctx, "ReleaseMSK", operand, n)) return;
  EngineLockGuard scene(SceneLock);
  MskSlot& slot = g_Renderer.MskSlots[n];
  // The name is cleared together with the image. If it stayed, LoadMSK would take the mask for
  // loaded and return without reading the file.
  ReleaseMskImage(&slot.Image);
  slot.Name[0] = '\0';
}

// ---- effect control ----

void StopEffectLS(ScriptContext& ctx) {
  uint16_t n = 0;
  if (!CheckObject(ctx, ctx.ReadInt(), n)) return;
  // The flag is set before the notification, so a thread woken by it finds the request already
  // there.
  g_Renderer.Objects[n].Effect.SpeedStop = 1;
  platform::StateChanged().Notify();
}

void EffectEnd(ScriptContext&) {
  // Raises every stop flag first and wakes the waiting threads once afterwards.
  for (std::atomic<uint8_t>& flag : EffectStopFlags) flag = 1;
  platform::StateChanged().Notify();
}

// Only the low byte decides: 1 and 255 switch the mode on, while 0 and 256 switch it off.
void AllEFMode(ScriptContext& ctx) { AllEFModeFlag = (ctx.ReadInt() & 0xFF) != 0 ? 1 : 0; }

// Gives a number of effects and not just yes or no, counted for the calling process. The remainder
// keeps the index inside the table of counts.
void IsEffect(ScriptContext& ctx) {
  int32_t* result = ctx.ReadIntVar();
  *result = int32_t(EffectProcCounts[ctx.CurrentProcess() % kProcessCount].load());
}

void IsEffectALL(ScriptContext& ctx) {
  int32_t* result = ctx.ReadIntVar();
  *result = int32_t(EffectRunningTotal.load());
}

// Every whole-screen form is listed twice, with Mode 1 and Mode 2, and each screen shake with Fill
// 1 and 0. The numbers are the command codes found in scripts, so a handler cannot move to another
// code without breaking them.
constexpr CommandBinding kBindings[] = {
    Bind<0x0f00, EFObj<ObjForm::Alpha>>(),
    Bind<0x0f1f, EFObj<ObjForm::AlphaMsk>>(),
    Bind<0x0f24, EFObj<ObjForm::AlphaMskMove>>(),
    Bind<0x0f25, EFObj<ObjForm::MskMove>>(),
    Bind<0x0f32, EFAObj<ObjForm::Alpha>>(),
    Bind<0x0f33, EFAObj<ObjForm::AlphaMsk>>(),
    Bind<0x0f34, EFAObj<ObjForm::AlphaMskMove>>(),
    Bind<0x0f35, EFAObj<ObjForm::MskMove>>(),
    Bind<0x0f36, EFGObj<ObjForm::Alpha>>(),
    Bind<0x0f37, EFGObj<ObjForm::AlphaMsk>>(),
    Bind<0x0f38, EFGObj<ObjForm::AlphaMskMove>>(),
    Bind<0x0f39, EFGObj<ObjForm::MskMove>>(),
    Bind<0x0f01, EFAll<AllForm::Alpha, 1>>(),
    Bind<0x0f02, EFAll<AllForm::Alpha, 2>>(),
    Bind<0x0f03, EFAll<AllForm::AlphaC, 1>>(),
    Bind<0x0f04, EFAll<AllForm::AlphaC, 2>>(),
    Bind<0x0f05, EFAll<AllForm::Color, 1>>(),
    Bind<0x0f06, EFAll<AllForm::Color, 2>>(),
    Bind<0x0f20, EFAll<AllForm::AlphaMsk, 1>>(),
    Bind<0x0f21, EFAll<AllForm::AlphaMsk, 2>>(),
    Bind<0x0f22, EFAll<AllForm::AlphaMskC, 1>>(),
    Bind<0x0f23, EFAll<AllForm::AlphaMskC, 2>>(),
    Bind<0x0f26, EFAll<AllForm::AlphaMskMove, 1>>(),
    Bind<0x0f27, EFAll<AllForm::AlphaMskMove, 2>>(),
    Bind<0x0f28, EFAll<AllForm::MskMove, 1>>(),
    Bind<0x0f29, EFAll<AllForm::MskMove, 2>>(),
    Bind<0x0f2a, EFAll<AllForm::AlphaMskCMove, 1>>(),
    Bind<0x0f2b, EFAll<AllForm::AlphaMskCMove, 2>>(),
    Bind<0x0f2c, EFAll<AllForm::MskCMove, 1>>(),
    Bind<0x0f2d, EFAll<AllForm::MskCMove, 2>>(),
    Bind<0x0f2e, EFAll<AllForm::Zoom, 1>>(),
    Bind<0x0f2f, EFAll<AllForm::Zoom, 2>>(),
    Bind<0x0f30, EFAll<AllForm::ZoomBak, 1>>(),
    Bind<0x0f31, EFAll<AllForm::ZoomBak, 2>>(),
    Bind<0x0f3a, ShakeList<1>>(),
    Bind<0x0f3b, ShakeList<0>>(),
    Bind<0x0f3c, ShakeExCommand<1>>(),
    Bind<0x0f3d, ShakeExCommand<0>>(),
    Bind<0x0f14, ObjShake>(),
    Bind<0x0f15, ObjShakeEx>(),
    Bind<0x0f1d, LoadMSK>(),
    Bind<0x0f1e, ReleaseMSK>(),
    Bind<0x0f1b, StopEffectLS>(),
    Bind<0x0f1c, EffectEnd>(),
    Bind<0x0f48, AllEFMode>(),
    Bind<0x0f49, IsEffect>(),
    Bind<0x0f4a, IsEffectALL>(),
};

}  // namespace

std::span<const CommandBinding> EffectCommandBindings() { return kBindings; }

}  // namespace zavo
