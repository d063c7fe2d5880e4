// LocalLoad: the whole file is read and checked first (ParseSave); only a
// file that passes starts the teardown, which cannot be undone. Whatever
// asks the UI thread for something (the cursor, the mouse, the window
// background) is done after InputLock and SceneLock are let go, since the
// UI thread may be waiting for them.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "audio/sound_manager.h"
#include "display/effects.h"
#include "display/animation.h"
#include "display/renderer.h"
#include "display/text_canvas.h"
#include "interpreter/cmd_display.h"
#include "interpreter/cmd_display_internal.h"
#include "interpreter/commands.h"
#include "interpreter/interpreter_state.h"
#include "interpreter/message_window.h"
#include "interpreter/wait_flags.h"
#include "platform/cursor.h"
#include "platform/fs.h"
#include "platform/ui.h"
#include "platform/wake.h"
#include "save/local_save.h"
#include "script/script_context.h"
#include "script/script_flags.h"
#include "shell/bytes.h"
#include "shell/engine_lock.h"
#include "shell/gdiplus_session.h"
#include "shell/input_state.h"
#include "shell/main_window.h"
#include "shell/message_text.h"
#include "shell/process_state.h"
#include "shell/resource_locator.h"
#include "shell/system_data.h"

namespace zavo {

namespace {

// Puts a saved game in place of the running one. LocalLoad parses the bytes into a SaveState,
// stops effects and frees processes under InputLock, then takes SceneLock as well, clears the
// display and hands the SaveState to the Apply and Restore helpers. Buffers come before objects,
// because an object may link to a buffer's picture, and objects come before processes and the open
// choice. Helpers that need the UI thread leave a note in AfterLocks, which is worked off once the
// guards have ended. A picture or sound that fails after the teardown does not stop the load; it
// turns the shared ok flag false.
constexpr size_t kMaxSaveFileSize = size_t(1) << 30;
constexpr size_t kMaxCursorFileSize = 1 << 20;
// How long the load waits for effect threads to see their generations move.
constexpr uint32_t kEffectStopLimitMs = 2000;
// Compared with a little-endian read, so in the scenario data the two bytes stand as 04 0E.
constexpr uint16_t kOpcodeR = 0x0E04;

// Takes at most N - 1 characters and fills the rest with zeros, so dst ends in a terminator and
// nothing of a longer earlier text remains. With N = 4 and "abcdef", n is 3 and dst holds "abc"
// and a zero.
template <size_t N>
void CopyText(char (&dst)[N], const char* src) {
  const size_t n = strnlen(src, N - 1);
  std::memcpy(dst, src, n);
  std::memset(dst + n, 0, N - n);
}

// Without a main window the command is dropped silently. LoadCursor passes the address of a local
// variable in lParam, so it counts on the command being finished when this returns.
void SendCommand(uint32_t id, intptr_t lParam = 0) {
  if (g_MainWindow != nullptr) platform::SendMessage(g_MainWindow, platform::Msg::Command, id, lParam);
}

// What the load asks of the UI thread once the locks are free.
struct AfterLocks {
  // Sent in the order in which ApplyInput pushed them.
  std::vector<uint32_t> WindowCommands;
  // Set when the saved name differs from the current one; an unchanged cursor is not loaded again.
  bool CursorChanged = false;
  bool FontChanged = false;
  bool BackgroundChanged = false;
};


// Slots from 1 up go through FreeProcess when they hold a frame or a stack. Slot 0, the main
// process, stays in use and merely loses its stack.
void FreeProcesses(ScriptContext& ctx) {
  for (uint16_t p = 1; p < kProcessCount; ++p) {
    if (ctx.Processes[p].Frame || ctx.Processes[p].StackTop) ctx.FreeProcess(p);
  }
  // RestoreProcesses counts up from here, so the count has to start at zero.
  ctx.LiveSubProcessCount = 0;
  ctx.Processes[0].StackTop.reset();
}

Scenario* ScenarioOf(ScriptContext& ctx, uint16_t seen) { return ctx.FindScenario(seen); }

// Builds a frame whose clocks are set to their saved times but not started; the callers start
// them, since that depends on the slot's LockOwner. baseWaitMs is added to both clocks: with a
// saved wait of 300 ms and a base of 200 the wait clock stands at 500.
std::unique_ptr<ProcessFrame> MakeFrame(ScriptContext& ctx, const SavedFrame& s, uint32_t baseWaitMs) {
  auto f = std::make_unique<ProcessFrame>();
  f->Seen = s.Seen;
  // The file holds the scenario's number, not a pointer, so the scenario is looked up again.
  // OpcodeAt allows for a null result.
  f->ScenarioPtr = ScenarioOf(ctx, s.Seen);
  f->InstructionOffset = s.InstructionOffset;
  f->LineNumber = s.LineNumber;
  f->IfFalse = s.IfFalse;
  f->WaitRunning = s.WaitRunning;
  f->CountRunning = s.CountRunning;
  f->DispWaitRequested = s.DispWaitRequested;
  f->OrgData = s.OrgData;
  f->WaitElapsedMs = s.WaitElapsedMs;
  f->CountElapsedScaledMs = s.CountElapsedScaledMs;
  f->CountRate = s.CountRate;
  // Both clocks begin at zero and keep that value when the saved frame was not waiting or
  // counting.
  f->WaitClock.Reset();
  f->CountClock.Reset();
  if (s.WaitRunning != 0) f->WaitClock.SetElapsedMs(s.WaitElapsedMs + baseWaitMs);
  if (s.CountRunning != 0) {
    f->CountClock.SetScaledElapsed(s.CountElapsedScaledMs + baseWaitMs);
    f->CountClock.SetRate(s.CountRate);
  }
  return f;
}

// Rebuilds a call stack (top first in the file) beneath the slot's frame.
void RestoreStack(ScriptContext& ctx, ProcessSlot& slot, const std::vector<SavedStackNode>& stack,
                  uint32_t baseWaitMs, bool startClocks) {
  // The file lists the top first, but a node has to own the ones beneath it, so the loop runs from
  // the last entry to the first. With three entries, index 2 gets depth 1, index 1 depth 2 and
  // index 0 depth 3, which becomes StackTop. An empty list leaves StackTop null.
  std::unique_ptr<CallStackNode> below;
  for (size_t i = stack.size(); i-- > 0;) {
    auto node = std::make_unique<CallStackNode>();
    node->Frame = MakeFrame(ctx, stack[i].Frame, baseWaitMs);
    node->SystemCall = stack[i].SystemCall;
    node->Depth = below ? below->Depth + 1 : 1;
    // Just the count clock is started for a frame on the stack; its wait clock stays set but
    // stopped.
    if (startClocks && node->Frame->CountRunning == 1) node->Frame->CountClock.StartScaled();
    // The depth above is read from below, so this move has to come after it.
    node->Previous = std::move(below);
    below = std::move(node);
  }
  slot.StackTop = std::move(below);
}

// Expects the slots as FreeProcesses left them: no frames, no stacks, a count of zero. LockOwner
// is restored even for a slot without a frame, while its stack is then ignored.
void RestoreProcesses(ScriptContext& ctx, const SaveState& st) {
  for (uint16_t p = 1; p < kProcessCount; ++p) {
    const SavedProcess& sp = st.Processes[p];
    ProcessSlot& slot = ctx.Processes[p];
    slot.LockOwner = sp.LockOwner;
    if (sp.HasFrame != 1) continue;
    // Clocks run again when LockOwner is -1. With any other owner they keep their saved times and
    // stand still.
    const bool free = sp.LockOwner == -1;
    slot.Frame = MakeFrame(ctx, sp.Frame, 0);
    if (free && slot.Frame->WaitRunning == 1) slot.Frame->WaitClock.Start(1);
    if (free && slot.Frame->CountRunning == 1) slot.Frame->CountClock.StartScaled();
    // The wait time of the slot's own frame is handed down as the base for the frames beneath it.
    // If it was 200 ms, a stacked frame saved with a running wait of 300 resumes at 500.
    RestoreStack(ctx, slot, sp.Stack, sp.Frame.WaitElapsedMs, free);
    ++ctx.LiveSubProcessCount;
  }
  const SavedProcess& main = st.Processes[0];
  ProcessSlot& slot0 = ctx.Processes[0];
  slot0.LockOwner = main.LockOwner;
  // Slot 0 is saved as a stack without a frame of its own, so there is no base time to add.
  RestoreStack(ctx, slot0, main.Stack, 0, main.LockOwner == -1);
}

// One folder index picks both the archive flag and the folder name, so the two cannot disagree. An
// empty path counts as not found even when ResolvePath reports success.
bool ResolveIn(int folder, const char* name, std::string& path, uint32_t& offset, uint32_t& size) {
  return ResourceLocator::ResolvePath(FolderArchiveFlags[folder].load() != 0, Settings().ResourceFolders[folder],
                                      name, path, offset, size) &&
         !path.empty();
}

// A slot's picture from an image code: a stored picture, a CG buffer's
// picture (shared, as a link), or the file loaded again by name.
bool RestoreImage(LayerSlot& s, ImageUnit& unit, uint16_t code, const SavedImageRef& stored,
                  uint8_t& aniMoveMode, uint32_t aniMoveFrame) {
  // 0xFFFE means that the pixels are in the save file itself.
  if (code == 0xFFFE) return MakeSurface(&unit.Image, stored);
  // A code other than 0xFFFE and 0xFFFF is the index of a CG buffer. The buffers must therefore
  // hold the saved pictures by now, and an index past the end or an empty buffer is a failure.
  if (code != 0xFFFF) {
    if (code >= g_Renderer.CgBufferCount) return false;
    unit.Image = g_Renderer.CgBuffers[code].Unit.Image;
    return !unit.Image.Empty();
  }
  // 0xFFFF without a name means that the slot had no picture, which is a success with nothing to
  // do.
  if (s.FileName[0] == '\0') return true;
  std::string path;
  uint32_t offset = 0, size = 0;
  if (s.AniFileImage != 0) {
    if (!ResolveIn(FolderAnimation, s.FileName, path, offset, size)) return false;
    // Mode 1 is loaded as the single frame saved in aniMoveFrame. The mode is cleared through the
    // reference before the load, so even a failing load leaves no animation marked as moving.
    if (aniMoveMode == 1) {
      aniMoveMode = 0;
      return g_GdiplusSession.LoadAniFrame(&unit.Image, path, offset, aniMoveFrame);
    }
    // The loader reports the frame number here, and it is not needed. For a looping animation this
    // still frame is a start: RestoreObject sets it moving again.
    uint32_t last = 0;
    return g_GdiplusSession.LoadAniLastFrame(&unit.Image, path, offset, &last);
  }
  return ResolveIn(FolderGraphics, s.FileName, path, offset, size) &&
         g_GdiplusSession.LoadCGFromFile(&unit.Image, path, offset, size);
}

// The saved picture goes into slot B, while slot A still holds what was on screen before the load.
// Shown is left alone and the saved value goes into TargetShown, so the object passes from A to B.
// Slot B must have been cleared, and the CG buffers filled, before this runs.
bool RestoreObject(DisplayObject& o, const SavedObject& so) {
  const SavedObjectRecord& r = so.Record;
  const uint8_t shownBefore = o.Shown;
  o.TargetShown = r.Shown;
  o.Drawn = 1;
  o.GroupMember = r.GroupMember;
  o.AniMoveSkip = r.AniMoveSkip;
  LayerSlot& b = o.SlotB;
  b.AniPlayMode = r.AniPlayMode;
  b.AniPlayIndex = r.AniPlayIndex;
  b.AniPlayFrames.CopyFrom(r.AniPlayFrames);
  b.AniPlayCount = r.AniPlayCount;
  b.AniPlayWrapped = r.AniPlayWrapped;
  b.ZoomMode = r.ZoomMode;
  b.DestRect = Rect{r.Dest[0], r.Dest[1], r.Dest[2], r.Dest[3]};
  b.SourceRect = Rect{r.Source[0], r.Source[1], r.Source[2], r.Source[3]};
  b.Alpha = r.Alpha;
  std::memcpy(b.ColourValues, r.ColourValues, sizeof b.ColourValues);
  // Running effects are not resumed. CaptureObject has saved the SpeedState values for a family in
  // motion, so the object stands there at once.
  std::fill(std::begin(b.SpeedCounts), std::end(b.SpeedCounts), uint16_t(0));
  b.SpeedEffectCount = 0;
  // SpeedState is brought level with the slot's own values, so it holds nothing from before the
  // load.
  b.SpeedState.Dest = b.DestRect;
  b.SpeedState.Source = b.SourceRect;
  b.SpeedState.Alpha = b.Alpha;
  std::memcpy(b.SpeedState.ColourValues, b.ColourValues, sizeof b.ColourValues);
  b.SpeedState.SpinAngle = r.SpinAngle;
  std::memcpy(b.SpeedState.TransValues, r.TransValues, sizeof r.TransValues);
  b.SpeedState.TransAngle = r.TransAngle;
  b.AniMoveMode = r.AniMoveMode;
  b.AniMoveFrame = r.AniMoveFrame;
  b.AniMoveRestart = r.AniMoveRestart;
  b.PlayListIndex = r.PlayListIndex;
  b.PlayListOrder = r.PlayListOrder;
  std::memcpy(b.PlayListRepeats, r.PlayListRepeats, sizeof b.PlayListRepeats);
  std::memcpy(b.PlayListNames, r.PlayListNames, sizeof b.PlayListNames);
  std::memcpy(b.TransformValues.Values, r.TransValues, sizeof r.TransValues);
  b.TransformValues.Angle = r.TransAngle;
  b.TransformValues.Mode = r.TransMode;
  b.TransformValues.Changed = 0;
  b.AniFrameWaiting = 0;
  b.AniMoveSpeedOffset = r.AniMoveSpeedOffset;
  b.AniMoveSpeed = r.AniMoveSpeed;
  b.EffectSpeed = r.EffectSpeed;
  b.EffectPause = r.EffectPause;
  CopyText(b.FileName, r.FileName);
  // The codes are the slot's signed indexes seen as unsigned: 0xFFFF becomes -1 and 0xFFFE becomes
  // -2. CaptureObject casts the other way.
  b.DisplayedCgIndex = int16_t(r.DisplayedCode);
  b.BaseCgIndex = int16_t(r.BaseCode);
  b.SpinAngle = r.SpinAngle;
  b.AniFileImage = r.AniFileImage;

  LayerSlot& a = o.SlotA;
  // Slot A keeps its picture but loses its playing and moving state, so animation after the load
  // is driven by slot B alone.
  a.AniPlayMode = 0;
  a.AniPlayIndex = 0;
  a.AniPlayCount = 0;
  a.AniPlayWrapped = 0;
  a.AniMoveMode = 0;
  a.AniMoveRestart = 0;
  a.PlayListIndex = 0;
  a.PlayListOrder = 0;
  std::fill(std::begin(a.PlayListRepeats), std::end(a.PlayListRepeats), 0u);
  for (auto& name : a.PlayListNames) name[0] = '\0';

  bool ok = RestoreImage(b, b.Displayed, r.DisplayedCode, so.Displayed, b.AniMoveMode, b.AniMoveFrame);
  // The unturned base picture matters just for a turned object. noMove is 0, which keeps the base
  // load out of the single-frame branch and leaves the slot's AniMoveMode untouched. RestoreImage
  // stands before "&& ok" so that it runs even after an earlier failure.
  if (b.SpinAngle != 0.0) {
    uint8_t noMove = 0;
    ok = RestoreImage(b, b.Base, r.BaseCode, so.Base, noMove, 0) && ok;
  }
  // The old picture left in slot A must not show through.
  if ((shownBefore == 0 || o.TargetShown == 0) && a.HasImage()) a.Alpha = 0;
  if (b.AniPlayMode != 0) StartAniPlay(o);
  // A once-played animation file was placed at its frame above (its mode is
  // 0 by now); a looping one plays on.
  if (b.AniMoveMode == 2 && b.AniFileImage != 0) {
    // The path is resolved again because RestoreImage keeps the one it found to itself.
    std::string path;
    uint32_t offset = 0, size = 0;
    if (ResolveIn(FolderAnimation, b.FileName, path, offset, size)) {
      StartAniMove(o, path, offset);
    } else {
      ok = false;
    }
  }
  // An object hidden both before and after the load needs no redraw.
  if (o.Shown != 0 || o.TargetShown != 0) o.Dirty = 1;
  return ok;
}

// Runs under InputLock. Window commands are collected here rather than sent, since sending them
// now could wait on a UI thread that wants the lock.
void ApplyInput(const SaveState& st, AfterLocks& after) {
  ActOnRelease = st.ActOnRelease;
  MouseCaptured = st.MouseCaptured;
  // Commands arise just from a change of MouseOn. With 0 now, 1 saved and no saved capture, the
  // list becomes release, then show; with equal values nothing is sent, even when MouseCaptured
  // differs.
  if (st.MouseOn != 0 && MouseOn.load() == 0) {
    MouseOn = 1;
    if (st.MouseCaptured == 0) after.WindowCommands.push_back(WndCmdReleaseMouse);
    after.WindowCommands.push_back(WndCmdShowCursor);
  } else if (st.MouseOn == 0 && MouseOn.load() != 0) {
    MouseOn = 0;
    if (st.MouseCaptured == 1) after.WindowCommands.push_back(WndCmdCaptureMouse);
    after.WindowCommands.push_back(WndCmdHideCursor);
  }
  if (st.SkipForbidden == 0) {
    SkipForbidden = 0;
  } else {
    // The countdown is for a skip that was under way, so SkipActive has to be tested before it is
    // cleared below.
    if (SkipActive.load() != 0) InputBlockCountdown = 30;
    SkipLatch = 0;
    SkipActive = 0;
    SkipRequest = 0;
    SkipUntilChoice = 0;
    SkipForbidden = 1;
  }
  MsgWndDisplayState = st.MsgWndDisplayState;
  MsgWndObjShown = st.MsgWndObjShown;
  MsgWndNameShown = st.MsgWndNameShown;
  SkipLockCount = st.SkipLockCount;
  for (int i = 0; i < kKeySlots; ++i) {
    g_InputState.KeyAction[i] = st.Keys.Action[i];
    g_InterruptKeyTargets.Owner[i] = st.Keys.Owner[i];
    g_InterruptKeyTargets.Seen[i] = st.Keys.Seen[i];
  }
  std::memcpy(g_InterruptKeyTargets.Label, st.Keys.Label, sizeof st.Keys.Label);
  // Saved with the newest entry first and turned round here. A live stack of 1, 2, 3 is saved as
  // 3, 2, 1 and comes back as 1, 2, 3.
  g_KeyInputStack.assign(st.KeyStack.rbegin(), st.KeyStack.rend());
  SelLayersInUse = st.SelLayersInUse;
}

void ApplyMessageState(ScriptContext& ctx, const SaveState& st, AfterLocks& after) {
  ctx.MsgWndStyleNo = st.MsgWndStyleNo;
  ctx.SelWndStyleNo = st.SelWndStyleNo;
  ctx.OptionCount = st.OptionCount;
  ctx.CurrentChoicePoint = st.ChoicePoint;
  ctx.ChoiceMode = st.ChoiceMode;
  for (size_t i = 0; i < 3; ++i) {
    // The live arrays keep their length. A shorter saved array fills the front, and a longer one
    // is cut.
    const size_t n = std::min(st.Options[i].size(), ctx.OptionArrays[i].size());
    std::copy_n(st.Options[i].begin(), n, ctx.OptionArrays[i].begin());
  }
  ctx.WidestOption = st.WidestOption;
  ctx.ChoiceSeen = st.ChoiceSeen;
  ctx.FontIndex = st.FontIndex;
  ctx.FontSize = st.FontSize;
  // The comparison has to come before the copy, or a change could not be seen. The cursor name and
  // the background colour below follow the same pattern.
  if (std::strcmp(ctx.FontFace, st.FontFace) != 0) {
    CopyText(ctx.FontFace, st.FontFace);
    after.FontChanged = true;
  }
  ctx.PageByte = st.PageByte;
  std::memcpy(ctx.BgColour, st.BgColour, 3);
  ctx.BgAlpha = st.BgAlpha;
  ctx.TextColourOn = st.TextColourOn;
  std::memcpy(ctx.DefaultTextColour, st.DefaultTextColour, 3);
  std::memcpy(ctx.ReturnColour, st.ReturnColour, 3);
  std::memcpy(ctx.CurrentTextColour, st.CurrentTextColour, 3);
  ctx.ColourLockOn = st.ColourLockOn;
  std::memcpy(ctx.ColourLock, st.ColourLock, 3);
  ctx.InsKeySelect = st.InsKeySelect;
  std::memcpy(ctx.TextCursorRect, st.TextRect, sizeof st.TextRect);
  CopyText(CurrentSpeakerName, st.SpeakerName);
  CopyText(CurrentMessageText, st.MessageText);
  if (std::strcmp(ctx.CursorFile, st.CursorFile) != 0) {
    CopyText(ctx.CursorFile, st.CursorFile);
    after.CursorChanged = true;
  }
  ctx.InsStrSlots = st.InsStr;
  if (std::memcmp(g_Renderer.BackgroundColor, st.RendererBg, 3) != 0) {
    std::memcpy(g_Renderer.BackgroundColor, st.RendererBg, 3);
    after.BackgroundChanged = true;
  }
  BakLogRing& ring = ctx.BakLog;
  // Every entry is blanked first, so places past the saved count hold no lines of the game before
  // the load.
  for (BakLogEntry& e : ring.Entries) e = BakLogEntry{};
  for (size_t i = 0; i < st.BakLog.size(); ++i) {
    const SavedBakLogEntry& e = st.BakLog[i];
    // Entries return to the index they had, not sorted by age; together with WriteIndex this gives
    // the same ring as at the save.
    ring.Entries[i] = BakLogEntry{e.Seen, e.NamePos, e.TextPos, e.VoiceChar, e.VoiceFile};
  }
  ring.WriteIndex = st.BakLogWriteIndex;
  ring.Count = uint32_t(st.BakLog.size());
  ctx.BakLogONOFF = st.BakLogOn;
  ctx.MessageWait = st.MessageWait;
  ClickWaitObject.Set(st.ClickPlacement, st.ClickObject, st.ClickVisible, st.ClickX, st.ClickY);
  VoiceRepeatObject.Set(st.RepeatObject, st.RepeatButton, st.RepeatVisible);
  ctx.RepeatVoiceChar = st.LastVoiceChar;
  CopyText(ctx.RepeatVoiceFile, st.LastVoiceFile);
  ctx.AllCountState = st.AllCountRunning;
  // The clock is stopped and reset before it takes the saved time. It runs on when the saved state
  // is 1; with another value it stands at that time.
  ctx.AllCountClock.Stop();
  ctx.AllCountClock.Reset();
  ctx.AllCountClock.SetScaledElapsed(st.AllCountMs);
  ctx.AllCountClock.SetRate(st.AllCountRate);
  if (st.AllCountRunning == 1) ctx.AllCountClock.StartScaled();
}

void ApplyButtons(ScriptContext& ctx, const SaveState& st) {
  ButtonStack().assign(st.ButtonStack.rbegin(), st.ButtonStack.rend());
  // The depth is derived from the restored stack and must agree with its size.
  ctx.ButtonStackDepth = uint32_t(ButtonStack().size());
  ButtonTableT& t = g_ButtonTable;
  t.Stopped = st.Buttons.Stopped;
  t.Registered = st.Buttons.Registered;
  t.ChainCount = st.Buttons.ChainCount;
  t.Buttons = st.Buttons.Buttons;
  t.Chain = st.Buttons.Chain;
  t.Previous = st.Buttons.Previous;
  t.SelRunning = st.Buttons.SelRunning;
  // Set to -1 instead of the saved set's value, so no button begins as hovered after a load.
  t.Hovered = -1;
}

// CG buffers and masks: every entry becomes what the file holds; what was
// there before is released first.
bool ApplyBuffersAndMasks(const SaveState& st) {
  bool ok = true;
  Renderer& r = g_Renderer;
  // Bounded by both counts: live buffers past the saved ones stay as they are, and saved ones past
  // the live count are skipped.
  for (size_t i = 0; i < st.CgBuffers.size() && int32_t(i) < r.CgBufferCount; ++i) {
    const SavedCgBuffer& sb = st.CgBuffers[i];
    CgBuffer& b = r.CgBuffers[i];
    // Slot A of an object may have been linked to this picture; LocalLoad has given such slots a
    // copy of their own before calling this.
    ReleaseSurface(&b.Unit.Image);
    b.Name[0] = '\0';
    if (sb.Code == 1) {
      std::string path;
      uint32_t offset = 0, size = 0;
      const bool loaded = ResolveIn(FolderGraphics, sb.Name, path, offset, size) &&
                          g_GdiplusSession.LoadCGFromFile(&b.Unit.Image, path, offset, size);
      // The name is stored once the picture is there. A failed load leaves the buffer empty and
      // nameless, and the loop goes on with the next one.
      if (loaded) CopyText(b.Name, sb.Name);
      ok = ok && loaded;
    } else if (sb.Code == 2) {
      ok = MakeSurface(&b.Unit.Image, sb.Image) && ok;
    }
  }
  for (size_t i = 0; i < st.Masks.size() && int32_t(i) < r.MskCount; ++i) {
    MskSlot& m = r.MskSlots[i];
    ReleaseMskImage(&m.Image);
    m.Name[0] = '\0';
    const char* name = st.Masks[i].data();
    // An empty name is a mask slot that held nothing, not a failure.
    if (name[0] == '\0') continue;
    std::string path;
    uint32_t offset = 0, size = 0;
    const bool loaded = ResolveIn(FolderMask, name, path, offset, size) &&
                        g_GdiplusSession.LoadMSKFromFile(&m.Image, path, offset, size);
    if (loaded) CopyText(m.Name, name);
    ok = ok && loaded;
  }
  return ok;
}

// Only endlessly looping sounds come back; every other one fades out.
bool ApplyChannels(const SaveState& st) {
  bool ok = true;
  for (uint32_t i = 0; i < st.Channels.size() && i < g_SoundManager.ChannelCount(); ++i) {
    const SavedChannelRecord& c = st.Channels[i];
    // The channel's saved settings go in before Play or Stop, so that either one finds the saved
    // fade times and not the earlier ones.
    g_SoundManager.SetRepeat(i, c.Repeat);
    g_SoundManager.SetFadeInTime(i, c.FadeIn);
    g_SoundManager.SetFadeOutTime(i, c.FadeOut);
    g_SoundManager.SetFadeMode(i, c.FadeMode);
    g_SoundManager.SetCrossFadeINVolume(i, c.CrossFadeIn);
    // A channel playing with Repeat 3 takes the Stop branch; one with -1 is started again. Play
    // stands before "&& ok", so a failed channel does not keep later ones from being tried.
    if (c.Playing == 1 && c.Repeat == -1) {
      ok = g_SoundManager.Play(i, c.DisplayName, c.Path, c.Offset, c.Size, false, true) && ok;
    } else {
      g_SoundManager.Stop(i, true);
    }
  }
  return ok;
}

// ctx.Cursor is null unless the file was read, parsed and sent. It then points into ctx's own
// CursorFile array, so changing that array changes the name seen through it.
void LoadCursor(ScriptContext& ctx) {
  ctx.Cursor = nullptr;
  if (ctx.CursorFile[0] == '\0') {
    SendCommand(WndCmdSetCursor, 0);
    return;
  }
  std::vector<uint8_t> data;
  platform::CursorImage image;
  const std::string path = std::string(g_ExecutableFolder) + "\\" + ctx.CursorFile;
  const bool loaded = fs::ReadWholeFile(path, data, kMaxCursorFileSize) &&
                      platform::ParseCursorFile(data.data(), data.size(), image);
  // A file that cannot be read or parsed sends zero, just as an empty name does. The image lives
  // on this stack frame and is valid no longer than the call.
  SendCommand(WndCmdSetCursor, loaded ? reinterpret_cast<intptr_t>(&image) : 0);
  if (loaded) ctx.Cursor = ctx.CursorFile;
}

// Gives 0 when there is no frame, no scenario or no full opcode at the offset. LocalLoad then
// treats the position as one that is not at kOpcodeR.
uint16_t OpcodeAt(const ProcessFrame* f) {
  if (f == nullptr || f->ScenarioPtr == nullptr) return 0;
  const Scenario& s = *f->ScenarioPtr;
  // The sum is made in 64 bits because 0xFFFFFFFF + 2 would wrap to 1 in 32 bits. With 10 bytes of
  // data, offset 8 is the last that can be read.
  if (uint64_t(f->InstructionOffset) + 2 > s.Data.size()) return 0;
  return ReadU16LE(s.Data.data() + f->InstructionOffset);
}

}  // namespace

// A refusal while a child window is open reports an error and still returns true, with the game
// unchanged. False means either that the file was rejected and nothing changed, or that the load
// went through with some picture or sound missing.
bool LocalLoad(ScriptContext& ctx, const std::string& path) {
  if (OpenChildWindowCount.load() != 0) {
    ctx.ReportError(Sjis("現在ロード不可能処理状態です"));
    return true;
  }
  std::vector<uint8_t> data;
  if (!fs::ReadWholeFile(path, data, kMaxSaveFileSize)) return false;
  auto st = std::make_unique<SaveState>();
  // The last return that leaves the running game as it was.
  if (!ParseSave(data.data(), data.size(), RunningShape(ctx), *st)) return false;

  bool ok = true;
  AfterLocks after;
  {
    EngineLockGuard input(InputLock);
    InsCallLock = 1;
    HoverLock = 1;
    LoadInputLock = 1;
    // Done while SceneLock is still free: an effect thread that wanted that lock could not move on
    // if this thread held it while waiting.
    StopEveryEffect(kEffectStopLimitMs);
    FreeProcesses(ctx);

    // InputLock first, then SceneLock, the same order as in LocalSaveCreate. Taking them the other
    // way round in one place could deadlock the two.
    EngineLockGuard scene(SceneLock);
    Renderer& r = g_Renderer;
    r.FrameHold = 1;
    r.FramePending = 0;
    UncommittedDisplayChange = 1;
    // Works on the ranges of the game before the load, so it has to run before they are
    // overwritten below. The end is exclusive: 10 and 20 cover objects 10 to 19.
    for (int32_t i = std::max(0, r.ObjStockRanges[2]); i < r.ObjStockRanges[3] && i < r.ObjectCount; ++i) {
      DisplayObject& o = r.Objects[i];
      if (o.SlotA.HasImage() && o.Shown == 0) o.SlotA.Alpha = 0;
    }
    g_ButtonTable.ChainCount = 0;
    g_ButtonTable.SelRunning = 0;
    g_ButtonTable.Registered = 0;
    for (Button& b : g_ButtonTable.Buttons) b.Kind = ButtonFree;
    ButtonStack().clear();
    g_KeyInputStack.clear();
    // An open choice: its option layers go (four per option).
    const int32_t firstSel = SysLayerObject(SysLayer::FirstSel);
    for (int64_t i = 0; firstSel >= 0 && i < ctx.OptionCount; ++i) {
      for (int64_t k = 0; k < 4; ++k) {
        // With firstSel 100, option 2 owns layers 108 to 111. A negative firstSel keeps the loop
        // from running at all.
        const int64_t n = firstSel + 4 * i + k;
        if (!r.ValidObject(n)) continue;
        DisplayObject& o = r.Objects[n];
        o.Dirty = 1;
        o.Shown = o.TargetShown = o.ShownLastFrame = 0;
      }
    }
    // Cleared after the loop, which needs the old count to find the layers.
    ctx.OptionCount = 0;
    SelRunningCount = 0;
    SelEXLoopActive = 0;
    SelectionActive = 0;
    SelLayersInUse = 0;
    // Slot A keeps its own copy of a CG buffer's picture: the buffers are
    // about to be replaced.
    for (int32_t i = 0; i < r.ObjectCount; ++i) {
      DisplayObject& o = r.Objects[i];
      LayerSlot& a = o.SlotA;
      if (a.HasImage() && a.DisplayedCgIndex >= 0 && a.DisplayedCgIndex < r.CgBufferCount) {
        const CgBuffer& b = r.CgBuffers[a.DisplayedCgIndex];
        Surface own;
        CloneSurface(&own, &b.Unit.Image);
        // The clone replaces the link, so releasing the buffer later does not touch what slot A
        // shows.
        a.Displayed.Image = own;
        // The index must stop naming a buffer that will soon hold another picture. A named
        // buffer's copy is marked as loaded under that name, a nameless one as made.
        if (b.Name[0] != '\0') {
          a.DisplayedCgIndex = kCgIndexLoaded;
          CopyText(a.FileName, b.Name);
        } else {
          a.DisplayedCgIndex = kCgIndexMade;
          a.FileName[0] = '\0';
        }
      }
      // Slot A is passed along as the slot to keep, and slot B is made ready for RestoreObject to
      // fill.
      ResetLayerSlotKeeping(o.SlotB, o.SlotA);
    }
    ReleaseSurface(&r.NameImage.Image);
    ReleaseSurface(&r.MessageImage.Image);

    // The loops follow the live arrays, so the parsed ones must be at least as long.
    for (size_t i = 0; i < ctx.DI.size(); ++i) ctx.DI[i] = st->DI[i];
    for (size_t i = 0; i < ctx.SI.size(); ++i) ctx.SI[i] = st->SI[i];
    std::memcpy(r.ObjStockRanges, st->ObjStock, sizeof st->ObjStock);
    ApplyInput(*st, after);
    ApplyMessageState(ctx, *st, after);
    ApplyButtons(ctx, *st);
    // Has to come before the objects, whose codes may name one of these buffers.
    ok = ApplyBuffersAndMasks(*st) && ok;
    for (size_t i = 0; i < st->Objects.size() && int32_t(i) < r.ObjectCount; ++i) {
      ok = RestoreObject(r.Objects[i], st->Objects[i]) && ok;
      // An option layer saved without its picture (a choice taken before
      // the save lets go of it) would keep the picture of before the load,
      // made transparent, and every later choice would be drawn into it
      // unseen: it gets the blank picture of its selection style instead.
      if (!r.Objects[i].SlotB.HasImage()) RemakeOptionLayer(ctx, int32_t(i));
    }
    ok = MakeSurface(&r.NameImage.Image, st->NameImage) && ok;
    ok = MakeSurface(&r.MessageImage.Image, st->MessageImage) && ok;
    // The text pictures were saved for the other shadow setting: the shown
    // ones and the renderer's change places.
    const TextCanvas* shown = ctx.ShownTextCanvas;
    // Needs both the objects and the two renderer pictures restored above. Without a text canvas
    // there is no setting to compare, and nothing is swapped.
    if (shown != nullptr && st->TextShadow != shown->Shadow()) {
      if (DisplayObject* o = SysLayerObj(SysLayer::NameText)) std::swap(o->SlotB.Displayed.Image, r.NameImage.Image);
      if (DisplayObject* o = SysLayerObj(SysLayer::Text)) std::swap(o->SlotB.Displayed.Image, r.MessageImage.Image);
    }
    RestoreProcesses(ctx, *st);
    RestoreOpenChoice(ctx);
    SettleKoeRepeatOBJ();

    // An object hidden in the save ends with its picture in slot A.
    for (int32_t i = 0; i < r.ObjectCount; ++i) {
      DisplayObject& o = r.Objects[i];
      if (o.SlotB.HasImage() && o.Shown == 0 && o.TargetShown == 0) {
        // Slot A is cleared, takes over all of slot B, and then B's pictures are emptied, so just
        // one slot is left holding the picture.
        ResetLayerSlotKeeping(o.SlotA, o.SlotB);
        o.SlotA = o.SlotB;
        EmptySlotImages(o.SlotB);
      }
    }
    // The whole screen is marked, since objects outside the changed ones may have to be drawn over
    // the old content.
    r.AddDirtyRect(r.ScreenRect);
  }

  for (uint32_t id : after.WindowCommands) SendCommand(id);
  if (after.CursorChanged) LoadCursor(ctx);
  if (after.BackgroundChanged) {
    const uint8_t* c = st->RendererBg;
    // The stored bytes are passed in reverse: 10, 20, 30 becomes SetColorBG(30, 20, 10).
    g_Renderer.SetColorBG(c[2], c[1], c[0]);
  }
  if (after.FontChanged) CreateGameFonts(ctx.FontFace);
  // Sounds are started with InputLock and SceneLock free.
  ok = ApplyChannels(*st) && ok;

  SelEXLoopActive = 0;
  const CallStackNode* top = ctx.Processes[0].StackTop.get();
  // Unless the main process stopped at kOpcodeR, it goes on with a new page and the default return
  // colour. An empty stack gives opcode 0 and takes this branch too. At kOpcodeR the saved colours
  // and page byte stay in force.
  if (OpcodeAt(top != nullptr ? top->Frame.get() : nullptr) != kOpcodeR) {
    std::memcpy(ctx.ReturnColour, ctx.DefaultTextColour, 3);
    AutoModeState = 0;
    ctx.NewPagePending = 1;
    ctx.PageState = 1;
    ctx.PageByte = 0;
    // With TextColourOn set, the saved current colour is kept instead.
    if (ctx.TextColourOn == 0) std::memcpy(ctx.CurrentTextColour, ctx.DefaultTextColour, 3);
  }
  const Rect caret{ctx.TextCursorRect[0], ctx.TextCursorRect[1], ctx.TextCursorRect[2], ctx.TextCursorRect[3]};
  // The click object is asked for at the restored text position and is visible when the message
  // window's state is 2.
  ShowClickOBJ(2, MsgWndDisplayState.load() == 2, caret);
  ClearInputAfterError();  // the same forgetting as after a script error
  ctx.TextRestart = 1;
  return ok;
}

}  // namespace zavo
