// The system commands: SetDisplay, SetColorBG, ObjStock, GameEnd,
// SetGameEndCall, GetGameEndMode and the two resets.
//
// A reset first moves every effect generation on and waits, holding only
// InputLock, for the effect threads to end. An object shake that ends waits
// for a frame the script does not hold (FrameHold), and only the script that
// is running the reset could release it; the shake therefore also ends when
// its generation moves on, so the reset never waits on it.
#include "interpreter/cmd_system.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "audio/sound_manager.h"
#include "display/effects.h"
#include "display/button.h"
#include "display/display_object.h"
#include "display/renderer.h"
#include "display/surface.h"
#include "display/text_canvas.h"
#include "interpreter/cmd_display.h"
#include "interpreter/cmd_display_internal.h"
#include "interpreter/commands.h"
#include "interpreter/interpreter.h"
#include "interpreter/interpreter_state.h"
#include "interpreter/message_window.h"
#include "interpreter/traced_binding.h"
#include "interpreter/wait_flags.h"
#include "platform/cp932.h"
#include "platform/msgbox.h"
#include "platform/thread.h"
#include "platform/wake.h"
#include "script/script_context.h"
#include "script/script_flags.h"
#include "shell/config.h"
#include "shell/direct3d_presenter.h"
#include "shell/display_modes.h"
#include "shell/engine_lock.h"
#include "shell/input_state.h"
#include "shell/main_window.h"
#include "shell/message_text.h"
#include "shell/process_state.h"
#include "shell/system_data.h"
#include "shell/system_menu.h"

namespace zavo {

namespace {

// Script handlers here read their operands from the context in script order and test OperandsOk
// before they change anything, so a failed read leaves the game as it was. SetDisplay gathers the
// window and screen state into one record, lets ComputeDisplayLayout decide on it without side
// effects, and then applies the result. The resets run from process 0 only, and take InputLock
// outside SceneLock. The binding table at the end of the anonymous namespace ties each handler to
// its command number.
constexpr uint32_t kGameEndPauseMs = 100;
// A reset waits this long at most for the effect threads; one that has not
// ended by then has seen its generation move on and touches nothing more of
// what the reset clears.
constexpr uint32_t kEffectStopLimitMs = 5000;

// The first SetDisplay lays the window out.
std::atomic<uint8_t> g_DisplayLaidOut{0};

// Does nothing while there is no main window, so callers such as GameEnd need no test of their
// own.
void SendWindowCommand(uint32_t command) {
  if (g_MainWindow != nullptr) platform::SendMessage(g_MainWindow, platform::Msg::Command, command, 0);
}

// Shared by GameEnd after a refusal and by both branches of SetGameEndCall, so that an advance or
// skip asked for earlier does not carry over into the script lines that follow.
void ClearAdvanceAndSkipFlags() {
  AdvanceRequest = 0;
  KeyAdvance = 0;
  MouseAdvance = 0;
  SkipRequest = 0;
  SkipActive = 0;
  SkipUntilChoice = 0;
  SkipLatch = 0;
}

void ClearKeys() {
  // Slot 0 is left alone; the loop starts at 1.
  for (int k = 1; k < kKeySlots; ++k) {
    g_InputState.KeyState[k] = 0;
    g_InputState.KeyRepeat[k] = 0;
  }
}

// --- SetDisplay -----------------------------------------------------------------

void MeasureAndFit() {
  // The client area is measured before PaintLock is taken, so the lock covers just the shared
  // rectangles. ClientRect must be set before FitToClient, which reads it to work out ViewRect.
  const platform::Rect client = platform::GetClientRect(g_MainWindow);
  EngineLockGuard guard(PaintLock);
  ClientRect = client;
  g_Renderer.FitToClient(ClientRect, ViewRect);
}

// Takes one snapshot of the shared state, so the layout is computed from values that cannot change
// halfway. The Direct3D path of SetDisplay also edits this copy before using it.
DisplayLayoutInput ReadLayoutInput(int32_t operand) {
  DisplayLayoutInput in;
  in.Operand = operand;
  in.AlwaysFullScreen = Settings().NoTitleBarThread == 1;
  in.FullScreenState = g_DisplayModes.State.load();
  in.LaidOutBefore = g_DisplayLaidOut.load() != 0;
  in.MinimisedOrMaximised = WindowSizeState.load() != 0;
  GetWorkArea(in.WorkArea);
  in.GameWidth = g_DisplayModes.GameWidth;
  in.GameHeight = g_DisplayModes.GameHeight;
  platform::Rect monitor, work;
  if (NewScreenWidth.load() != 0) {
    // The display watcher recorded a turned display: its size stands.
    in.ScreenWidth = NewScreenWidth.load();
    in.ScreenHeight = NewScreenHeight.load();
  } else if (platform::GetDisplayArea(g_MainWindow, monitor, work)) {
    in.ScreenWidth = monitor.Width();
    in.ScreenHeight = monitor.Height();
  } else {
    // In a work area the right and bottom fields hold width and height, which is why they can
    // stand in for the screen size when the display cannot be queried.
    in.ScreenWidth = in.WorkArea.right;
    in.ScreenHeight = in.WorkArea.bottom;
  }
  platform::GetWindowFrame(g_MainWindow, in.FrameLeft, in.FrameTop, in.FrameRight, in.FrameBottom);
  return in;
}

void ApplyLayout(const DisplayLayout& out) {
  if (!out.Layout) return;
  // Right and bottom are the client's width and height here, so the test refuses an empty area. A
  // covering layout is not positioned by this function, only measured below.
  if (!out.Covering && out.Client.right > 0 && out.Client.bottom > 0) {
    platform::SetWindowPos(g_MainWindow, out.Client.left, out.Client.top, out.Client.right,
                           out.Client.bottom);
    platform::ShowWindow(g_MainWindow, platform::ShowCmd::Show);
  }
  // Comes after the move, because the fit depends on the client size the window ends up with.
  MeasureAndFit();
}

void SetDisplay(ScriptContext& ctx) {
  const int32_t operand = ctx.ReadInt();
  if (!OperandsOk() || g_MainWindow == nullptr) return;
  DisplayLayoutInput in = ReadLayoutInput(operand);
  // Without Direct3D mode the window itself changes between the two layouts. With it, the window
  // is laid out once in window mode and the presenter does the stretching.
  if (Direct3DMode.load() == 0) {
    const DisplayLayout out = ComputeDisplayLayout(in);
    if (out.ModeChanged) {
      WorkAreaChangeCount.fetch_add(1);
      DisplayChangePending = 1;
    }
    g_DisplayModes.SetFullScreenNoResize(out.FullScreen);
    ApplyLayout(out);
    g_DisplayLaidOut = 1;
    return;
  }
  // Only the low byte of the operand counts: 1 asks for full screen, while 256 leaves a low byte
  // of 0 and asks for window mode.
  const bool full = in.AlwaysFullScreen || (operand & 0xFF) != 0;
  const bool first = g_DisplayLaidOut.load() == 0;
  if (first) {
    g_DisplayModes.SetFullScreenNoResize(in.AlwaysFullScreen);
    // These four values force a window-mode layout whatever the script asked for: operand 0 gives
    // FullScreen false, state 0 then gives ModeChanged false, and LaidOutBefore false still makes
    // ComputeDisplayLayout return a layout. The requested mode, kept in full, is applied by
    // SetStretchScreen further down.
    in.Operand = 0;
    in.AlwaysFullScreen = false;
    in.LaidOutBefore = false;
    in.FullScreenState = 0;
    ApplyLayout(ComputeDisplayLayout(in));
  }
  if (g_Direct3DPresenter.TitleBarShown.load() != 0) SendWindowCommand(WndCmdHideTitleBar);
  if (!first) BeginBlankPresent();
  g_Direct3DPresenter.SetStretchScreen(full, TabletModeFlag.load() != 0);
  // Reads StretchScreen back after the call, so the menu entry follows the state the presenter
  // reached and not the one requested.
  g_SystemMenu.Gray(SysMenuFullScreen, g_Direct3DPresenter.StretchScreen.load() != 0);
  ApplyTopmost();
  EndBlankPresent();
  if (!full) MeasureAndFit();
  g_DisplayLaidOut = 1;
}

// --- colour and ranges ------------------------------------------------------------

void SetColorBG(ScriptContext& ctx) {
  const int32_t red = ctx.ReadInt();
  const int32_t green = ctx.ReadInt();
  const int32_t blue = ctx.ReadInt();
  if (!OperandsOk()) return;
  EngineLockGuard scene(SceneLock);
  display_cmd::MarkChange();
  // Each component keeps its low byte only: 256 becomes 0 and -1 becomes 255.
  g_Renderer.SetColorBG(uint8_t(red), uint8_t(green), uint8_t(blue));
}

void ObjStock(ScriptContext& ctx) {
  int32_t v[6];
  for (int32_t& x : v) x = ctx.ReadInt();
  if (!OperandsOk()) return;
  bool ok = false;
  {
    // The inner scope releases SceneLock before an error is reported.
    EngineLockGuard scene(SceneLock);
    ok = g_Renderer.ObjStock(v[0], v[1], v[2], v[3], v[4], v[5]);
  }
  if (!ok) ctx.ReportError(Sjis("「MenuObjStock()」でエラー"));
}

// --- the end of the game ------------------------------------------------------------

void GameEnd(ScriptContext& ctx) {
  const int32_t ask = ctx.ReadInt();
  if (!OperandsOk()) return;
  if (ask == 0) {
    // No question is asked for operand 0; QuitByte alone carries the request to end.
    ctx.QuitByte = 1;
    return;
  }
  const SystemSettings& s = Settings();
  // The length is bounded by the array, so a title that fills it without a terminator is not read
  // past its end.
  const std::string title(s.Title, strnlen(s.Title, sizeof s.Title));
  const std::string text = s.Language == 0 ? title + Sjis(" を終了しますか？")
                                           : "Would you like to exit \"" + title + "\"?";
  // The window and the cursor are brought up before the question. The cursor is hidden again only
  // when the player does not choose Yes.
  if (g_MainWindow != nullptr) platform::ShowWindow(g_MainWindow, platform::ShowCmd::Show);
  SendWindowCommand(WndCmdShowCursor);
  const platform::MsgBoxResult answer =
      platform::ShowMessageBox(g_MainWindow, text, title, platform::MsgBoxButtons::YesNo, 1);
  if (answer == platform::MsgBoxResult::Yes) {
    ctx.QuitByte = 1;
    return;
  }
  SendWindowCommand(WndCmdHideCursor);
  // The pause ends early when QuitFlag is set. Keys and flags are cleared after it, so input
  // recorded during the pause is dropped too; clearing first would let it through.
  platform::SleepUntil(platform::ChangeSignal::General, [] { return QuitFlag.load() != 0; }, kGameEndPauseMs);
  ClearKeys();
  ClearAdvanceAndSkipFlags();
}

// The count never falls below 0: an unmatched lowering leaves it there, so
// the next raise holds the exit requests again.
void SetGameEndCall(ScriptContext& ctx) {
  const int32_t on = ctx.ReadInt();
  if (!OperandsOk()) return;
  if (on != 0) {
    // Holds nest: after two raises, two lowerings are needed to bring the count back to 0.
    ExitSuppressCount.fetch_add(1);
    ClearAdvanceAndSkipFlags();
    SelectionActive = 0;
    SelEXLoopActive = 0;
    return;
  }
  uint32_t count = ExitSuppressCount.load();
  // A failed exchange reloads count, so the next pass works from the current value and stops at 0.
  // A plain subtraction from 0 would wrap the unsigned count to its maximum and hold exit requests
  // almost for good.
  while (count > 0 && !ExitSuppressCount.compare_exchange_weak(count, count - 1)) {
  }
  ClearKeys();
  ClearAdvanceAndSkipFlags();
}

void GetGameEndMode(ScriptContext& ctx) {
  int32_t* result = ctx.ReadIntVar();
  // The pointer is written through only once the operand read is known to have succeeded.
  if (OperandsOk()) *result = GameEndMode.load();
}

// --- the resets ---------------------------------------------------------------------

void FreeProcesses(ScriptContext& ctx) {
  // Process 0 is skipped because it is the one running the reset. The loop ends as soon as the
  // live count reaches 0, so the count must match the slots that hold a Frame.
  for (uint16_t p = 1; p < kProcessCount && ctx.LiveSubProcessCount != 0; ++p) {
    ProcessSlot& slot = ctx.Processes[p];
    if (!slot.Frame) continue;
    ctx.FreeProcess(p);
    slot.LockOwner = -1;
    --ctx.LiveSubProcessCount;
  }
  ProcessSlot& main = ctx.Processes[0];
  // The main process loses its stack but keeps its Frame, whose two clocks are stopped.
  if (main.StackTop) {
    main.StackTop.reset();
    if (main.Frame) {
      main.Frame->WaitClock.Stop();
      main.Frame->CountClock.Stop();
    }
  }
}

bool IsMessageWindowLayer(int32_t n) {
  for (SysLayer l : {SysLayer::TextBg, SysLayer::TextFrame, SysLayer::Text, SysLayer::NameBg,
                     SysLayer::NameFrame, SysLayer::NameText}) {
    if (SysLayerObject(l) == n) return true;
  }
  // Each option group owns four consecutive objects: with first at 40 and 3 groups, objects 40 to
  // 51 match. A negative first means no such layers, and the 64-bit sum cannot overflow.
  const int32_t first = SysLayerObject(SysLayer::FirstSel);
  return first >= 0 && n >= first && int64_t(n) < int64_t(first) + 4 * int64_t(OptionGroupCount());
}

void ClearPictures() {
  Renderer& r = g_Renderer;
  for (int32_t i = 0; i < r.ObjectCount; ++i) {
    DisplayObject& o = r.Objects[i];
    // Layers of the message window keep their pictures and only have their target visibility
    // cleared; the other objects have both slots reset.
    if (IsMessageWindowLayer(i)) {
      o.TargetShown = 0;
      continue;
    }
    if (o.Shown != 0) {
      o.Dirty = 1;
      // The bounds are added before the reset, while the slots still describe the picture that is
      // going away.
      display_cmd::AddSlotBounds(o.SlotA);
      display_cmd::AddSlotBounds(o.SlotB);
      o.TargetShown = 0;
    }
    display_cmd::ResetBothSlots(o);
  }
}

void HideOptions(ScriptContext& ctx) {
  if (ctx.OptionCount != 0) {
    const int32_t first = SysLayerObject(SysLayer::FirstSel);
    // Two options cover 8 objects, four each. The loop stops at the first number that is not a
    // valid object, and does not run when the layer is unassigned.
    for (int32_t k = 0; first >= 0 && k < 4 * int32_t(ctx.OptionCount); ++k) {
      const int64_t n = int64_t(first) + k;
      if (!g_Renderer.ValidObject(n)) break;
      DisplayObject& o = g_Renderer.Objects[n];
      o.Dirty = 1;
      o.Shown = 0;
      o.TargetShown = 0;
      o.ShownLastFrame = 0;
    }
  }
  // These are cleared even when no options are open. OptionCount is zeroed only here because the
  // loop above needs it.
  SelRunningCount = 0;
  SelectionActive = 0;
  ctx.OptionCount = 0;
  SelLayersInUse = 0;
}

void SystemResetCommand(ScriptContext& ctx, bool withDisplay) {
  // The reset frees every sub process, so one that ran it would be freeing its own slot.
  if (ctx.CurrentProcess() != 0) {
    ctx.ReportError(Sjis("システムリセットをサブプロセスから実行することはできません"));
    return;
  }
  RunSystemReset(ctx, withDisplay);
}

void SystemReset(ScriptContext& ctx) { SystemResetCommand(ctx, true); }
void SystemResetEx(ScriptContext& ctx) { SystemResetCommand(ctx, false); }

constexpr CommandBinding kBindings[] = {
    Bind<0x0a00, SetDisplay>(),     Bind<0x0a01, GameEnd>(),       Bind<0x0a02, SetGameEndCall>(),
    Bind<0x0a03, SystemReset>(),    Bind<0x0a04, SystemResetEx>(), Bind<0x0a0c, ObjStock>(),
    Bind<0x0a0d, SetColorBG>(),     Bind<0x0a81, GetGameEndMode>(),
};

}  // namespace

std::span<const CommandBinding> SystemCommandBindings() { return kBindings; }

DisplayLayout ComputeDisplayLayout(const DisplayLayoutInput& in) {
  DisplayLayout out;
  out.FullScreen = in.AlwaysFullScreen || (in.Operand & 0xFF) != 0;
  // State 2 means the mode was never switched, so only a move to full screen counts as a change:
  // operand 0 gives false, operand 1 gives true. From state 1, operand 0 gives true.
  out.ModeChanged = in.FullScreenState == 2 ? out.FullScreen
                                            : out.FullScreen != (in.FullScreenState == 1);
  // A repeated call in the same mode leaves the window where the player put it.
  if (in.LaidOutBefore && !out.ModeChanged) return out;
  out.Layout = true;
  if (out.FullScreen || in.MinimisedOrMaximised) {
    out.Covering = true;
    out.Client = platform::Rect{0, 0, in.ScreenWidth, in.ScreenHeight};
    return out;
  }
  // Window mode centres the game size on the screen's usable part; a game
  // larger than that gets the largest client area inside it that keeps the
  // game's aspect ratio.
  const platform::Rect screen{in.WorkArea.left, in.WorkArea.top,
                              std::min(in.ScreenWidth, in.WorkArea.right),
                              std::min(in.ScreenHeight, in.WorkArea.bottom)};
  out.Client = CentredClient(in.GameWidth, in.GameHeight, screen, in.FrameLeft, in.FrameTop,
                             in.FrameRight, in.FrameBottom);
  // A client size other than the game size means the game did not fit and has to be scaled down.
  if ((out.Client.right != in.GameWidth || out.Client.bottom != in.GameHeight) &&
      in.GameWidth > 0 && in.GameHeight > 0) {
    const int fw = in.FrameLeft + in.FrameRight, fh = in.FrameTop + in.FrameBottom;
    // For a 1280x720 game on a usable 976x768 with frame totals of 16 and 39, sx is 960/1280 =
    // 0.75 and sy is 729/720, about 1.01. The smaller wins, giving 960x540. The clamp to 0 covers
    // a frame larger than the screen.
    const double sx = double(screen.right - fw) / in.GameWidth;
    const double sy = double(screen.bottom - fh) / in.GameHeight;
    const double scale = std::max(0.0, std::min(sx, sy));
    const int w = int(in.GameWidth * scale), h = int(in.GameHeight * scale);
    out.Client = CentredClient(w, h, screen, in.FrameLeft, in.FrameTop, in.FrameRight,
                               in.FrameBottom);
  }
  return out;
}

void RunSystemReset(ScriptContext& ctx, bool withDisplay) {
  InputLock.Enter();
  // Runs before anything is cleared, since effect threads work on the objects reset below, and
  // before SceneLock is taken.
  StopEveryEffect(kEffectStopLimitMs);
  FreeProcesses(ctx);
  {
    EngineLockGuard scene(SceneLock);
    display_cmd::MarkChange();
    std::fill(ctx.DI.begin(), ctx.DI.end(), 0);
    for (StringSlot& s : ctx.SI) s.fill('\0');

    g_ButtonTable.ChainCount = 0;
    g_ButtonTable.Registered = 0;
    g_ButtonTable.SelRunning = 0;
    for (Button& b : g_ButtonTable.Buttons) b.Kind = ButtonFree;
    SetDefaultKeyActions(true);
    ButtonStack().clear();
    ctx.ButtonStackDepth = 0;
    g_KeyInputStack.clear();

    for (BakLogEntry& e : ctx.BakLog.Entries) {
      // Each entry is emptied as well as the index and count, and shrink_to_fit asks for the voice
      // name's memory to be given back.
      e.VoiceChar = 0xFFFF;
      e.VoiceFile.clear();
      e.VoiceFile.shrink_to_fit();
      e.NamePos = -1;
      e.TextPos = -1;
    }
    ctx.BakLog.WriteIndex = 0;
    ctx.BakLog.Count = 0;

    // Needed in both resets. ClearPictures would only lower the target visibility of option
    // layers, while this also clears Shown.
    HideOptions(ctx);
    if (withDisplay) {
      ClearPictures();
      ClearMessageWindowTexts(ctx);
    }
  }
  InputLock.Leave();

  MsgWndNameShown = 0;
  MsgWndDisplayState = 0;
  ctx.TextRestart = 1;
  AutoModeState = 0;
  ctx.NewPagePending = 1;
  ctx.NameState = 0;
  std::memcpy(ctx.ReturnColour, ctx.DefaultTextColour, 3);
  // A text colour that is switched on survives the reset; otherwise the current colour returns to
  // the default.
  if (ctx.TextColourOn == 0) std::memcpy(ctx.CurrentTextColour, ctx.DefaultTextColour, 3);
  ctx.MessageWait = 0;

  ShowClickObject(ctx, 2);
  ctx.RepeatVoiceChar = 0;
  ctx.RepeatVoiceFile[0] = '\0';
  ShowKoeRepeatObject(2);
  if (DebugMode()) {
    LastVoiceNo = -1;
    LastVoiceFile[0] = '\0';
  }
  SkipLockCount = 0;
  for (uint32_t c = 0; c < g_SoundManager.ChannelCount(); ++c) g_SoundManager.Stop(c, true);
}

// The next SetDisplay then lays the window out even if the mode has not changed.
void ResetSystemCommandState() { g_DisplayLaidOut = 0; }

}  // namespace zavo
