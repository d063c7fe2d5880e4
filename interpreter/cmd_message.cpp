// The message text flow (speaker name, typed text, page ends and pauses),
// the text settings and the message window style commands.
//
// MSGWNDTEXT, R and PAUSE never block: each pass draws at most one
// character (or, in the at-once mode, the rest of the text), requests a
// frame, waits until the render thread has taken it and moves its process
// back to its own opcode. Every drawing goes to both canvases of a pair: the
// displayed one into the layer, the alternate one (the other shadow form)
// into the renderer's alternate image.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <cstring>
#include <vector>

#include "audio/sound_manager.h"
#include "display/renderer.h"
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
#include "platform/ui.h"
#include "script/script_context.h"
#include "script/script_flags.h"
#include "script/system_event.h"
#include "shell/debug_windows.h"
#include "shell/message_text.h"
#include "shell/display_modes.h"
#include "shell/engine_lock.h"
#include "shell/game_clock.h"
#include "shell/process_state.h"
#include "shell/system_data.h"

namespace zavo {

namespace {

// Copies text into a fixed buffer, cut to fit.
template <size_t N>
void CopyCut(char (&dst)[N], const char* src) {
  const size_t n = strnlen(src, N - 1);
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}
template <size_t N>
void AppendCut(char (&dst)[N], const char* src) {
  const size_t have = strnlen(dst, N - 1);
  const size_t n = strnlen(src, N - 1 - have);
  std::memcpy(dst + have, src, n);
  dst[have + n] = '\0';
}

// --- the running text ----------------------------------------------------

struct MsgWndTextRunT {
  uint16_t Seen = 0xFFFF;
  uint32_t Position = 0xFFFFFFFFu;  // opcode offset in the scenario data
  uint32_t AfterOperands = 0;
  int LastResult = 0;
  size_t Index = 0;
  char Text[kMsgTextBufferSize] = {};
  uint8_t InstantText = 0;
  uint8_t FirstPass = 0;
};
MsgWndTextRunT g_Run;
uint8_t g_RFirstPass = 0, g_PauseFirstPass = 0;

// The text clock counts on MainClock: a character is due when TextSpeed
// milliseconds have passed since the last one. Sharing MainClock's
// milliseconds lets a pass that finds none due tell the scheduler when the
// next one is, to the millisecond, so that it sleeps until then.
bool g_TextClockRunning = false;
uint32_t g_LastCharMs = 0;

// Milliseconds until the next character is due; 0 when it is due now.
uint32_t NextCharInMs(ScriptContext& ctx) {
  const uint32_t since = MainClock.ElapsedMs() - g_LastCharMs;
  return since >= ctx.TextSpeed ? 0 : ctx.TextSpeed - since;
}

bool TextClockDue(ScriptContext& ctx) { return g_TextClockRunning && NextCharInMs(ctx) == 0; }

const MsgWndStyle& CurrentStyle(ScriptContext& ctx) { return g_SystemData.MsgWnd[ctx.MsgWndStyleNo % kStyleCount]; }

Surface* TextImage() {
  DisplayObject* o = SysLayerObj(SysLayer::Text);
  return o != nullptr ? &o->SlotA.Displayed.Image : nullptr;
}

void ClearMessageCanvases(ScriptContext& ctx) {
  if (ctx.ShownTextCanvas != nullptr) ctx.ShownTextCanvas->Clear(TextImage());
  if (ctx.AltTextCanvas != nullptr) ctx.AltTextCanvas->Clear(&g_Renderer.MessageImage.Image);
}

void RevealStepBoth(ScriptContext& ctx) {
  if (ctx.ShownTextCanvas != nullptr) ctx.ShownTextCanvas->RevealStep(TextImage());
  if (ctx.AltTextCanvas != nullptr) ctx.AltTextCanvas->RevealStep(&g_Renderer.MessageImage.Image);
}

bool ShownRevealPending(ScriptContext& ctx) {
  return ctx.ShownTextCanvas != nullptr && ctx.ShownTextCanvas->RevealPending();
}

// Looks the speaker up in the table of the settings.
void ApplySpeaker(ScriptContext& ctx, const char* name) {
  const SystemSettings& s = Settings();
  ctx.NameState = 1;
  for (size_t i = 0; i < kSpeakerNameCount && s.SpeakerNames[i][0] != '\0'; ++i) {
    if (strncmp(s.SpeakerNames[i], name, sizeof s.SpeakerNames[i]) == 0 &&
        strnlen(name, kMsgTextBufferSize) < sizeof s.SpeakerNames[i]) {
      ctx.NameState = 2;
      std::memcpy(ctx.ReturnColour, s.NameColours[i], 3);
      if (ctx.TextColourOn == 0) std::memcpy(ctx.CurrentTextColour, s.NameColours[i], 3);
      break;
    }
  }
}

// Draws the speaker name into the name box (SceneLock held). Returns the
// DrawImageText result of the displayed canvas; the slot is the name text
// object's active one, used for all three name layers. A frame that cannot
// be widened enough sets overStretched: the caller reports it once the lock
// is free, since the error box waits for the player and the render thread
// must not wait with it.
int DrawNameBox(ScriptContext& ctx, const char* name, bool& overStretched) {
  DisplayObject* text = SysLayerObj(SysLayer::NameText);
  if (text == nullptr) return 2;
  const bool useB = text->SlotB.HasImage();
  auto slot = [&](DisplayObject* o) -> LayerSlot& { return useB ? o->SlotB : o->SlotA; };
  LayerSlot& ts = slot(text);
  const MsgWndStyle& st = CurrentStyle(ctx);
  const FontStyle& font = FontSlotAt(st.NameFont);
  if (ctx.ShownNameCanvas != nullptr) ctx.ShownNameCanvas->Clear(&ts.Displayed.Image);
  if (ctx.AltNameCanvas != nullptr) ctx.AltNameCanvas->Clear(&g_Renderer.NameImage.Image);
  text->Dirty = 1;
  g_Renderer.FrameHold = 1;
  int32_t w = 0, h = 0;
  const int result = ctx.ShownNameCanvas != nullptr
                         ? ctx.ShownNameCanvas->DrawImageText(&ts.Displayed.Image, font, ctx.FourthTextColour, name, &w, &h)
                         : 2;
  if (result == 3) return 3;
  if (ctx.AltNameCanvas != nullptr) {
    ctx.AltNameCanvas->DrawImageText(&g_Renderer.NameImage.Image, font, ctx.FourthTextColour, name, nullptr, nullptr);
  }
  if (st.NameNoCentring != 0) w = 0;
  LayerSlot* pick = nullptr;
  if (DisplayObject* bg = SysLayerObj(SysLayer::NameBg)) {
    pick = &slot(bg);
    if (pick->HasImage()) {
      pick->DestRect.right = pick->DestRect.left + st.NameFrameWidth + w;
      pick->SourceRect.right = pick->SourceRect.left + st.NameFrameWidth + w;
      bg->Dirty = 1;
    }
  }
  if (DisplayObject* frame = SysLayerObj(SysLayer::NameFrame)) {
    LayerSlot& fs = slot(frame);
    const ImageUnit& cache = NameFrameCache(ctx.MsgWndStyleNo);
    if (!fs.HasImage() && !cache.Image.Empty()) {
      const int32_t cw = int32_t(cache.Image.Width()), ch = int32_t(cache.Image.Height());
      if (st.NameBoxWidth > 0 && ch > 0 && CreateSurface(&fs.Displayed.Image, st.NameBoxWidth, uint16_t(ch), true)) {
        FillSurfaceAlpha(&fs.Displayed.Image, 0);
        fs.SourceRect = Rect{0, 0, cw, ch};
        fs.DestRect = Rect{st.NameFrameX, st.NameFrameY, st.NameFrameX + cw, st.NameFrameY + ch};
        fs.DisplayedCgIndex = kCgIndexMade;
      }
    }
    if (fs.HasImage()) {
      int32_t W = 0;
      if (!StretchWndFrame(&fs.Displayed.Image, cache.Image, st.NameStretchColumn, w, false, W)) {
        overStretched = true;
      }
      fs.DestRect.right = fs.DestRect.left + W;
      fs.SourceRect.right = fs.SourceRect.left + W;
    }
    frame->Dirty = 1;
  }
  g_Renderer.FrameHold = 1;
  return 0;
}

// The name box's errors, reported with SceneLock free.
void ReportNameBoxErrors(ScriptContext& ctx, int result, bool overStretched) {
  if (overStretched) ctx.ReportError(Sjis("ウインドウの引き延ばし限界値をオーバーしました"));
  if (result == 3) ctx.ReportError(Sjis("メッセージウインドウキャラ名の文字が溢れました"));
}

// --- MSGWNDNAME ------------------------------------------------------------

void MSGWNDNAME(ScriptContext& ctx) {
  ProcessFrame* f = ctx.CurrentFrame();
  if (ctx.BakLogONOFF != 0 && !ctx.BakLog.Entries.empty() && f != nullptr && f->ScenarioPtr != nullptr) {
    BakLogEntry& e = ctx.BakLog.Entries[ctx.BakLog.WriteIndex % ctx.BakLog.Entries.size()];
    e.Seen = f->Seen;
    e.NamePos = int32_t(CommandStart() + 2 - f->ScenarioPtr->CodeStart());
  }
  char name[kMsgTextBufferSize] = {};
  ctx.ReadMsgText(name, sizeof name);
  ApplySpeaker(ctx, name);
  std::memcpy(ctx.FourthTextColour, ctx.CurrentTextColour, 3);
  int result;
  bool overStretched = false;
  {
    EngineLockGuard scene(SceneLock);
    CopyCut(CurrentSpeakerName, name);
    result = DrawNameBox(ctx, name, overStretched);
  }
  ReportNameBoxErrors(ctx, result, overStretched);
}

// --- MSGWNDTEXT ------------------------------------------------------------

void AtOnceDecision(ScriptContext& ctx) {
  if ((g_Run.InstantText != 0 && ctx.CurrentProcess() == 0) || ctx.TextSpeed == 0 || AdvanceRequest.load() != 0 ||
      ctx.TextAllShow != 0 || ctx.CurrentMessageRead != 0 || MsgWndDisplayState.load() != 2 ||
      AdvanceKeyRepeating() || DebugAutoAdvance.load() == 2 || DebugAutoAdvance.load() == 3) {
    ctx.RevealAll = 1;
    RevealFlushRequest = 1;
    // A held advance key runs on through the page end as well.
    if (AdvanceKeyRepeating()) HeldAdvance = 1;
  }
}

void FinishText(ScriptContext& ctx) {
  g_TextClockRunning = false;
  if (g_Run.LastResult == 1) ctx.ReportError(Sjis("メッセージウインドウの改行幅指定にエラーがあります"));
  if (g_Run.LastResult == 3) ctx.ReportError(Sjis("メッセージウインドウの文字が溢れました"));
  const uint32_t after = g_Run.AfterOperands;
  g_Run.Seen = 0xFFFF;
  g_Run.Position = 0xFFFFFFFFu;
  if (SkipActive.load() == 0) {
    AdvanceRequest = 0;
    PendingSystemEvent = 0;
  }
  g_Run.FirstPass = 0;
  if (ProcessFrame* f = ctx.CurrentFrame()) f->InstructionOffset = after;
  AutoModeState = 1;
  ClickFlag = 0;
}

void TypingPass(ScriptContext& ctx) {
  const size_t len = strnlen(g_Run.Text, sizeof g_Run.Text);
  if ((g_Run.Index >= len && (ctx.RevealAll != 0 || !ShownRevealPending(ctx))) || g_Run.LastResult != 0) {
    FinishText(ctx);
    return;
  }
  const uint8_t* colour = ctx.ColourLockOn != 0 && ctx.TextColourOn != 1 ? ctx.ColourLock : ctx.CurrentTextColour;
  const MsgWndStyle& st = CurrentStyle(ctx);
  const FontStyle& font = FontSlotAt(ctx.MsgFontNo);
  // A pass with nothing to draw leaves SceneLock alone: between two
  // characters the render thread may still be composing the last one.
  bool draws = TextClockDue(ctx) || ctx.RevealAll != 0;
  if (!draws) {
    AtOnceDecision(ctx);
    draws = ctx.RevealAll != 0 && g_Run.Index < len;
  }
  bool stepped = false;
  if (draws) {
    EngineLockGuard scene(SceneLock);
    do {
      if (TextClockDue(ctx) || ctx.RevealAll != 0) {
        stepped = true;
        g_LastCharMs = MainClock.ElapsedMs();
        if (g_Run.Index >= len) {
          if (ctx.RevealAll == 0) {
            RevealStepBoth(ctx);
            RequestTextFrame(ctx);
          }
        } else {
          char token[8];
          g_Run.Index += NextTextToken(g_Run.Text, g_Run.Index, token);
          AppendCut(CurrentMessageText, token);
          Rect glyph{};
          g_Run.LastResult = ctx.ShownTextCanvas != nullptr
                                 ? ctx.ShownTextCanvas->PutChar(TextImage(), font, colour, false, token, &glyph, true)
                                 : 2;
          if (ctx.AltTextCanvas != nullptr) {
            ctx.AltTextCanvas->PutChar(&g_Renderer.MessageImage.Image, font, colour, false, token, nullptr, true);
          }
          if (g_Run.LastResult != 2) {
            ctx.TextCursorRect[0] = glyph.left + st.TextX;
            ctx.TextCursorRect[1] = glyph.top + st.TextY;
            ctx.TextCursorRect[2] = glyph.right + st.TextX;
            ctx.TextCursorRect[3] = glyph.bottom + st.TextY;
          }
          if (ctx.RevealAll == 0) RequestTextFrame(ctx);
        }
      }
      AtOnceDecision(ctx);
    } while (ctx.RevealAll != 0 && g_Run.Index < len && g_Run.LastResult == 0);
  }
  if (stepped) g_Renderer.AnnounceFrameRequest();
  if (ctx.RevealAll == 0) g_Renderer.WaitFrameDrawn();
  RepeatCommand(ctx);
  // Nothing was due: the next character ends the wait, or a watched change
  // that shows the rest at once; never a step of the frame handshake.
  if (!stepped && ctx.RevealAll == 0) NoteIdleWait(g_TextClockRunning ? NextCharInMs(ctx) : kNoDeadline, false);
}

void MSGWNDTEXT(ScriptContext& ctx) {
  const uint16_t process = ctx.CurrentProcess();
  ProcessFrame* f = ctx.CurrentFrame();
  if (f == nullptr || f->ScenarioPtr == nullptr) return;
  // 1. Instant text.
  if (ctx.NewPagePending != 0 || ctx.PauseContinue != 0) {
    g_Run.InstantText = SkipActive.load() != 0 ? 1 : 0;
  } else if (SkipActive.load() != 0) {
    g_Run.InstantText = 1;
  }
  if (g_Run.FirstPass == 0) {
    g_Run.FirstPass = 1;
    ClickFlag = 0;
  }
  if (ClickFlag.load() != 0) g_Run.InstantText = 1;
  // 2. The previous page fades out.
  if (ctx.NewPagePending != 0 && g_Run.InstantText == 0 && process == 0 && ctx.TextChangeFade != 0) {
    bool running;
    {
      EngineLockGuard scene(SceneLock);
      running = MsgWndTextFadeStep();
      if (running) {
        const int32_t obj = SysLayerObject(SysLayer::Text);
        if (obj >= 0) g_Renderer.Objects[obj].Dirty = 1;
        g_Renderer.FrameHold = 1;
        g_Renderer.FramePending = 1;
        RepeatCommand(ctx);
      } else {
        ClearMessageCanvases(ctx);
      }
    }
    if (running) {
      g_Renderer.WaitFrameDrawn();
      return;
    }
  }
  // 3. A text already under way goes on at its character.
  const uint32_t start = CommandStart();
  if (g_Run.Position == start && g_Run.Seen == f->Seen && ctx.TextRestart == 0) {
    TypingPass(ctx);
    return;
  }
  // 4.-6. First pass.
  ctx.TextRestart = 0;
  const uint32_t codeStart = f->ScenarioPtr->CodeStart();
  if (ctx.BakLogONOFF != 0 && ctx.NewPagePending != 0 && !ctx.BakLog.Entries.empty()) {
    BakLogRing& ring = ctx.BakLog;
    const size_t size = ring.Entries.size();
    BakLogEntry& e = ring.Entries[ring.WriteIndex % size];
    e.Seen = f->Seen;
    e.TextPos = int32_t(start + 2 - codeStart);
    ring.WriteIndex = uint32_t((ring.WriteIndex + 1) % size);
    BakLogEntry& next = ring.Entries[ring.WriteIndex];
    next.VoiceChar = 0xFFFF;
    next.VoiceFile.clear();
    next.NamePos = -1;
    next.TextPos = -1;
    if (ring.Count + 1 < size) ++ring.Count;
  }
  g_Run.Seen = f->Seen;
  g_Run.Position = start;
  // 7. Uncommitted display changes are committed here, without a frame wait.
  if (UncommittedDisplayChange.load() != 0) {
    ctx.ReportError(Sjis("直前の描画変更を処理しないままテキストを表示しました"));
    display_cmd::CommitDisplay(ctx);
    g_Renderer.FramePending = 0;
    g_Renderer.MakeNextFrameDue();
  }
  // 8. Operands.
  ctx.ReadRaw16();
  CurrentMessageLine = int32_t(ctx.ReadRaw32());
  if (DebugMode() && process == 0) {
    f->LineNumber = CurrentMessageLine;
    ctx.SetDebugTitle(f->Seen, f->LineNumber);
  }
  // 9. The already-read look-ahead: R's opcode and marker (04 0E 11 11)
  // lying wholly inside the code, with its block number behind.
  ctx.CurrentMessageRead = 0;
  const Scenario* sc = f->ScenarioPtr;
  if (g_Run.InstantText == 0 && process == 0 && ctx.TxtKidokuSpeed != 0) {
    const uint8_t* d = sc->Data.data();
    // The code ends at the key area when that follows it, else at the end
    // of the file.
    const size_t keyArea = sc->Header.KeyAreaOffset;
    const size_t end = keyArea > sc->CodeStart() && keyArea <= sc->Data.size() ? keyArea : sc->Data.size();
    for (size_t p = size_t(f->InstructionOffset); p + 8 <= end; ++p) {
      if (d[p] == 0x04 && d[p + 1] == 0x0E && d[p + 2] == 0x11 && d[p + 3] == 0x11) {
        const uint32_t block = uint32_t(d[p + 4]) | uint32_t(d[p + 5]) << 8 | uint32_t(d[p + 6]) << 16 |
                               uint32_t(d[p + 7]) << 24;
        if (sc->IsTextRead(block)) ctx.CurrentMessageRead = 1;
        break;
      }
    }
  }
  // 10. The text.
  std::memset(g_Run.Text, 0, sizeof g_Run.Text);
  ctx.ReadMsgText(g_Run.Text, sizeof g_Run.Text);
  ctx.PauseContinue = 0;
  // 11. Page start.
  if (ctx.NewPagePending != 0) {
    {
      EngineLockGuard scene(SceneLock);
      ctx.RevealAll = 0;
      RevealFlushRequest = 0;
      ctx.TextAllShow = 0;
      CurrentMessageText[0] = '\0';
      ClearMessageCanvases(ctx);
      ctx.NewPagePending = 0;
      for (TextCanvas* c : {ctx.ShownTextCanvas, ctx.AltTextCanvas}) {
        if (c != nullptr) c->SetAuxImage(ctx.TextPutFade);
      }
      DisplayObject* nameObjs[3] = {SysLayerObj(SysLayer::NameText), SysLayerObj(SysLayer::NameFrame),
                                    SysLayerObj(SysLayer::NameBg)};
      const bool bgHasImage =
          nameObjs[2] != nullptr && (nameObjs[2]->SlotA.HasImage() || nameObjs[2]->SlotB.HasImage());
      if (ctx.NameState != 0) {
        MsgWndNameShown = 1;
        if (MsgWndDisplayState.load() == 2) {
          SetLayerShownBytes(nameObjs[0], 1);
          SetLayerShownBytes(nameObjs[1], 1);
          if (bgHasImage) SetLayerShownBytes(nameObjs[2], 1);
        }
      } else {
        CurrentSpeakerName[0] = '\0';
        MsgWndNameShown = 0;
        for (DisplayObject* o : nameObjs) SetLayerShownBytes(o, 0);
      }
      g_Renderer.FrameHold = 1;
      g_Renderer.MakeNextFrameDue();
      g_Renderer.FramePending = 1;
    }
    g_Renderer.WaitFrameDrawn();
    if (DebugMode()) ctx.TextLogAddEntry(g_Run.Text);
    CopyCut(ctx.PageText, g_Run.Text);
  } else {
    if (DebugMode()) TextLogAppendLine(g_Run.Text);
    AppendCut(ctx.PageText, g_Run.Text);
  }
  // The developer's search text stops skipping at the page that holds it,
  // and that page is typed.
  if (DebugMode() && (SkipActive.load() != 0 || SkipRequest.load() != 0) &&
      DebugSkipSearchMatches(std::string_view(ctx.PageText, strnlen(ctx.PageText, sizeof ctx.PageText)))) {
    SkipLatch = 0;
    SkipRequest = 0;
    SkipActive = 0;
    SkipUntilChoice = 0;
    g_Run.InstantText = 0;
  }
  // 12. The text clock (its first character is due at once). It runs for
  // every process, so a text of a sub-process types at the text speed too.
  if (ctx.TextSpeed != 0) {
    g_TextClockRunning = true;
    g_LastCharMs = MainClock.ElapsedMs() - ctx.TextSpeed;
  }
  g_Run.AfterOperands = f->InstructionOffset;
  g_Run.Index = 0;
  g_Run.LastResult = 0;
  TypingPass(ctx);
}

// --- page ends and pauses ------------------------------------------------------

// The reveal flush that begins every pass of R, PAUSE and NoWaitR: true when
// the pass ends with it.
bool RevealFlush(ScriptContext& ctx) {
  if (ctx.RevealAll == 0 || (RevealFlushRequest.load() == 0 && !ShownRevealPending(ctx))) return false;
  RevealFlushRequest = 0;
  {
    EngineLockGuard scene(SceneLock);
    RevealStepBoth(ctx);
    RequestTextFrame(ctx);
  }
  g_Renderer.AnnounceFrameRequest();
  g_Renderer.WaitFrameDrawn();
  RepeatCommand(ctx);
  return true;
}

// Read-only skipping stops at a page not read yet. The frame is at R's
// marker, its block number behind.
void StopSkippingAtUnreadPage(ScriptContext& ctx) {
  if (SkipActive.load() == 0 || SkipReadOnly.load() == 0) return;
  const ProcessFrame* f = ctx.CurrentFrame();
  if (f == nullptr || f->ScenarioPtr == nullptr) return;
  const std::vector<uint8_t>& d = f->ScenarioPtr->Data;
  const size_t at = size_t(f->InstructionOffset) + 2;
  // A block number cut off by the end of the file counts as unread.
  const bool read = at + 4 <= d.size() && f->ScenarioPtr->IsTextRead(uint32_t(d[at]) | uint32_t(d[at + 1]) << 8 |
                                                                      uint32_t(d[at + 2]) << 16 |
                                                                      uint32_t(d[at + 3]) << 24);
  if (read) return;
  SkipActive = 0;
  SkipRequest = 0;
  SkipUntilChoice = 0;
  SkipLatch = 0;
}

void ClearAdvanceUnlessSkipping() {
  if (SkipActive.load() == 0) {
    AdvanceRequest = 0;
    KeyAdvance = 0;
    MouseAdvance = 0;
  }
}

// R's advance, shared with NoWaitR. The frame is at the marker.
void EndPage(ScriptContext& ctx) {
  ctx.ReadRaw16();
  const uint32_t block = ctx.ReadRaw32();
  HeldAdvance = 0;
  if (ProcessFrame* f = ctx.CurrentFrame(); f != nullptr && f->ScenarioPtr != nullptr) {
    // A block number beyond the scenario's read flags marks nothing.
    f->ScenarioPtr->MarkTextRead(block);
  }
  if (ctx.KoeStopR != 0) g_SoundManager.Stop(Settings().VoiceChannel, false);
  ShowClickObject(ctx, 0);
  AutoModeState = 0;
  ctx.NewPagePending = 1;
  ctx.NameState = 0;
  std::memcpy(ctx.ReturnColour, ctx.DefaultTextColour, 3);
  if (ctx.TextColourOn == 0) std::memcpy(ctx.CurrentTextColour, ctx.DefaultTextColour, 3);
  ClearAdvanceUnlessSkipping();
  ctx.MessageWait = 0;
  ClickFlag = 0;
  if (ctx.CurrentProcess() == 0) MainWaitFlag = 0;
  ctx.RepeatVoiceChar = 0;
  ctx.RepeatVoiceFile[0] = '\0';
  ShowKoeRepeatObject(0);
  if (DebugMode()) {
    LastVoiceNo = -1;
    LastVoiceFile[0] = '\0';
    if (g_SoundManager.DebugSoundMarks) {
      for (uint32_t i = 0; i < g_SoundManager.ChannelCount(); ++i) g_SoundManager.DebugSoundMarks[i] = 0;
    }
  }
  // The pointer reports its place again, as after any mouse input.
  platform::InjectStillMouseMove();
}

void R(ScriptContext& ctx) {
  if (RevealFlush(ctx)) return;
  const uint16_t process = ctx.CurrentProcess();
  if (process == 0) MainWaitOnceFlag = 1;
  if (g_RFirstPass == 0) {
    g_RFirstPass = 1;
    ClickFlag = 0;
  }
  StopSkippingAtUnreadPage(ctx);
  if (AutoModeRunning.load() != 0 && AutoModeState.load() == 0) AutoModeState = 1;
  const ClickWaitInput in = ReadClickWaitInput();
  if (RKeepsWaiting(in)) {
    ShowClickObject(ctx, 1);
    ShowKoeRepeatObject(ctx.RepeatVoiceFile[0] != '\0' ? 1 : 0);
    ctx.MessageWait = 1;
    if (process == 0) MainWaitFlag = 1;
    RepeatCommand(ctx);
    // Every input that ends the wait wakes a sleeping scheduler; the window
    // coming back from the task bar does not.
    if (!in.Minimised) NoteIdleWait(kNoDeadline);
    return;
  }
  g_RFirstPass = 0;
  EndPage(ctx);
}

void NoWaitR(ScriptContext& ctx) {
  if (RevealFlush(ctx)) return;
  if (ctx.CurrentProcess() == 0) MainWaitOnceFlag = 1;
  ClickFlag = 0;  // a click from before the command never counts
  StopSkippingAtUnreadPage(ctx);
  EndPage(ctx);
}

void D(ScriptContext& ctx) {
  for (TextCanvas* c : {ctx.ShownTextCanvas, ctx.AltTextCanvas}) {
    if (c != nullptr) c->NewLine();
  }
}

void PAUSE(ScriptContext& ctx) {
  if (RevealFlush(ctx)) return;
  const uint16_t process = ctx.CurrentProcess();
  if (g_PauseFirstPass == 0) {
    g_PauseFirstPass = 1;
    ClickFlag = 0;
  }
  if (AutoModeRunning.load() != 0 && AutoModeState.load() == 0) AutoModeState = 1;
  if (PauseKeepsWaiting(ReadClickWaitInput())) {
    ShowClickObject(ctx, 1);
    ctx.MessageWait = 2;
    if (process == 0) MainWaitFlag = 1;
    RepeatCommand(ctx);
    NoteIdleWait(kNoDeadline);
    return;
  }
  AutoModeState = 0;
  ctx.PauseContinue = 1;
  ShowClickObject(ctx, 0);
  ctx.MessageWait = 0;
  ClickFlag = 0;
  ClearAdvanceUnlessSkipping();
  ctx.RevealAll = 0;
  g_PauseFirstPass = 0;
  ctx.TextAllShow = 0;
  if (process == 0) MainWaitFlag = 0;
}

// --- text settings ------------------------------------------------------------

void SetInsStrNo(ScriptContext& ctx) {
  const int32_t slot = ctx.ReadInt();
  uint8_t bank = 0;
  uint32_t index = 0;
  const int kind = ctx.ReadVarRef(bank, index);
  // Slots outside the 26 are refused like a wrong operand.
  if (kind != 2 || slot < 0 || slot >= int32_t(kInsStrSlotCount)) {
    ctx.ReportError(Sjis("「SetInsStrNo()」でエラー"));
    return;
  }
  ctx.InsStrSlots[size_t(slot)] = InsStrSlot{uint8_t(bank - 3), index};
}

void SetFontNo(ScriptContext& ctx) {
  // Numbers outside the 50 records draw with the default record.
  ctx.MsgFontNo = uint16_t(ctx.ReadInt());
}

void SetFontTypeFace(ScriptContext& ctx) {
  char face[260] = {};
  ctx.ReadStr(face);
  std::memcpy(ctx.FontFace, face, sizeof face);
  ctx.FontFace[sizeof ctx.FontFace - 1] = '\0';
  CreateGameFonts(ctx.FontFace);
}

void SetLinePitch(ScriptContext& ctx, int32_t pitch) {
  for (TextCanvas* c : {ctx.ShownTextCanvas, ctx.AltTextCanvas}) {
    if (c != nullptr) c->SetLinePitch(pitch);
  }
}

void SetKaigyouToFont(ScriptContext& ctx) {
  SetLinePitch(ctx, uint16_t(FontSlotAt(uint32_t(ctx.ReadInt()) & 0xFFFF).Height));
}

void SetKaigyouToPixel(ScriptContext& ctx) { SetLinePitch(ctx, uint16_t(ctx.ReadInt())); }

void SetTextSpeed(ScriptContext& ctx) { ctx.TextSpeed = uint32_t(ctx.ReadInt()); }

void ReadColour(ScriptContext& ctx, uint8_t out[3], bool* inRange = nullptr) {
  const int32_t r = ctx.ReadInt(), g = ctx.ReadInt(), b = ctx.ReadInt();
  out[0] = uint8_t(b);
  out[1] = uint8_t(g);
  out[2] = uint8_t(r);
  if (inRange != nullptr) *inRange = uint32_t(r) <= 255 && uint32_t(g) <= 255 && uint32_t(b) <= 255;
}

void TxtDefaultColor(ScriptContext& ctx) { ReadColour(ctx, ctx.DefaultTextColour); }

void TxtColorLock(ScriptContext& ctx) {
  uint8_t c[3];
  bool ok = false;
  ReadColour(ctx, c, &ok);
  ctx.ColourLockOn = ok ? 1 : 0;
  if (ok) std::memcpy(ctx.ColourLock, c, 3);
}

void TxtColorON(ScriptContext& ctx) {
  ReadColour(ctx, ctx.CurrentTextColour);
  ctx.TextColourOn = 1;
}

void TxtColorOFF(ScriptContext& ctx) {
  ctx.TextColourOn = 0;
  std::memcpy(ctx.CurrentTextColour, ctx.ReturnColour, 3);
}

void SetTxtChengeFade(ScriptContext& ctx) { ctx.TextChangeFade = (ctx.ReadInt() & 0xFF) != 0 ? 1 : 0; }
void SetTxtPutFade(ScriptContext& ctx) { ctx.TextPutFade = (ctx.ReadInt() & 0xFF) != 0 ? 1 : 0; }
void TxtKidokuSpeedCmd(ScriptContext& ctx) { ctx.TxtKidokuSpeed = uint8_t(ctx.ReadInt()); }
void CheckMsgWait(ScriptContext& ctx) { *ctx.ReadIntVar() = ctx.MessageWait; }
void Click(ScriptContext&) { ClickFlag = 1; }

// --- message window style --------------------------------------------------------

void ReportLayerRange(ScriptContext& ctx, int32_t n) {
  ctx.ReportError(Sjis("指定レイヤー番号「") + std::to_string(n) + Sjis("」が範囲外です"));
}

void SetMsgWndMode(ScriptContext& ctx) {
  const uint8_t v = uint8_t(ctx.ReadInt());
  MsgWndModeOn = v == 0 ? 0 : v == 2 ? 2 : 1;
  {
    EngineLockGuard scene(SceneLock);
    display_cmd::MarkChange();
  }
  RefreshMsgWndLayers();
}

void MsgWndShow(ScriptContext& ctx) {
  const uint8_t v = uint8_t(ctx.ReadInt());
  if (MsgWndModeOn.load() != 0) MsgWndDisplayState = v == 0 ? 0 : v == 1 ? 1 : 2;
  else MsgWndDisplayState = 2;
  {
    EngineLockGuard scene(SceneLock);
    display_cmd::MarkChange();
  }
  RefreshMsgWndLayers(true);
}

void MsgWndObjShow(ScriptContext& ctx) {
  MsgWndObjShown = (ctx.ReadInt() & 0xFF) != 0 ? 1 : 0;
  {
    EngineLockGuard scene(SceneLock);
    display_cmd::MarkChange();
  }
  RefreshMsgWndLayers();
}

void SelectMsgWnd(ScriptContext& ctx) {
  const MsgWndStyle& old = CurrentStyle(ctx);
  const uint16_t oldW = old.TextWidth, oldH = old.TextHeight;
  uint16_t style = 0;
  // Numbers 20 to 255 lie outside the styles: no change.
  if (!ValidStyleNumber(ctx.ReadInt(), style)) return;
  ctx.MsgWndStyleNo = style;
  int nameResult = 0;
  bool overStretched = false;
  {
    EngineLockGuard scene(SceneLock);
    display_cmd::MarkChange();
    BuildMsgWndLayers(ctx, false);
    const MsgWndStyle& st = CurrentStyle(ctx);
    if (st.TextWidth == oldW && st.TextHeight == oldH) {
      const bool named = CurrentSpeakerName[0] != '\0';
      if (named) {
        ApplySpeaker(ctx, CurrentSpeakerName);
        nameResult = DrawNameBox(ctx, CurrentSpeakerName, overStretched);
      }
      DisplayObject* objs[3] = {SysLayerObj(SysLayer::NameText), SysLayerObj(SysLayer::NameFrame),
                                SysLayerObj(SysLayer::NameBg)};
      const bool bg = objs[2] != nullptr && (objs[2]->SlotA.HasImage() || objs[2]->SlotB.HasImage());
      const uint8_t show = named && MsgWndDisplayState.load() == 2 ? 1 : 0;
      MsgWndNameShown = show;
      SetLayerShownBytes(objs[0], show);
      SetLayerShownBytes(objs[1], show);
      if (bg || show == 0) SetLayerShownBytes(objs[2], show);
    } else {
      CreateWindowCanvases(ctx, false);
    }
  }
  ReportNameBoxErrors(ctx, nameResult, overStretched);
}

void SelectSelWnd(ScriptContext& ctx) {
  uint16_t style = 0;
  if (!ValidStyleNumber(ctx.ReadInt(), style)) return;
  ctx.SelWndStyleNo = style;
  EngineLockGuard scene(SceneLock);
  display_cmd::MarkChange();
  BuildSelLayers(ctx, false);
}

void FillBackground(DisplayObject* o, const uint8_t bgr[3], uint8_t alpha) {
  if (o == nullptr || !o->SlotA.HasImage()) return;
  const Rect& r = o->SlotA.SourceRect;
  FillSurfaceRect(&o->SlotA.Displayed.Image, r.left, r.top, r.right, r.bottom, bgr[0], bgr[1], bgr[2]);
  o->SlotA.Alpha = alpha;
  o->SlotA.SpeedState.Alpha = alpha;
  o->Dirty = 1;
}

void MsgWndBgColor(ScriptContext& ctx) {
  ReadColour(ctx, ctx.BgColour);
  ctx.BgAlpha = uint8_t(ctx.ReadInt());
  EngineLockGuard scene(SceneLock);
  const MsgWndStyle& st = CurrentStyle(ctx);
  if (st.TextBgSwitch != 0) FillBackground(SysLayerObj(SysLayer::TextBg), ctx.BgColour, ctx.BgAlpha);
  if (st.NameBgSwitch != 0) FillBackground(SysLayerObj(SysLayer::NameBg), ctx.BgColour, ctx.BgAlpha);
  if (g_SystemData.SelWnd[ctx.SelWndStyleNo % kStyleCount].BgSwitch != 0) {
    const int32_t first = SysLayerObject(SysLayer::FirstSel);
    for (int32_t g = 0; first >= 0 && g < OptionGroupCount(); ++g) {
      if (g_Renderer.ValidObject(int64_t(first) + 4 * g)) {
        FillBackground(&g_Renderer.Objects[first + 4 * g], ctx.BgColour, ctx.BgAlpha);
      }
    }
  }
  display_cmd::MarkChange();
}

}  // namespace

void ClearMessageWindowTexts(ScriptContext& ctx) {
  CurrentSpeakerName[0] = '\0';
  CurrentMessageText[0] = '\0';
  ctx.NameState = 0;
  for (SysLayer l : {SysLayer::NameText, SysLayer::NameFrame}) {
    if (DisplayObject* o = SysLayerObj(l)) {
      o->TargetShown = 0;
      o->Dirty = 1;
    }
  }
  if (DisplayObject* o = SysLayerObj(SysLayer::NameBg); o != nullptr && o->SlotA.HasImage()) {
    o->TargetShown = 0;
    o->Dirty = 1;
  }
  if (DisplayObject* o = SysLayerObj(SysLayer::Text)) {
    // Slot B becomes a copy of slot A, which the canvas then clears.
    display_cmd::ResetSlotOf(*o, o->SlotB);
    Surface copy{};
    CloneSurface(&copy, &o->SlotA.Displayed.Image);
    EmptySlotImages(o->SlotB);
    const LayerSlot& a = o->SlotA;
    LayerSlot& b = o->SlotB;
    b.DestRect = a.DestRect;
    b.SourceRect = a.SourceRect;
    b.Alpha = a.Alpha;
    std::copy(std::begin(a.ColourValues), std::end(a.ColourValues), std::begin(b.ColourValues));
    b.SpeedState = a.SpeedState;
    b.Displayed.Image = copy;
    b.DisplayedCgIndex = kCgIndexMade;
    if (ctx.ShownTextCanvas != nullptr) ctx.ShownTextCanvas->Clear(&b.Displayed.Image);
    if (ctx.AltTextCanvas != nullptr) ctx.AltTextCanvas->Clear(&g_Renderer.MessageImage.Image);
    o->Dirty = 1;
  }
  RevealFlushRequest = 0;
}

namespace {

void MsgTxtClear(ScriptContext& ctx) {
  EngineLockGuard scene(SceneLock);
  ctx.TextLogAddEntry(nullptr);
  MsgWndNameShown = 0;
  ClearMessageWindowTexts(ctx);
  display_cmd::MarkChange();
}

void SetClickOBJ(ScriptContext& ctx) {
  const int32_t object = ctx.ReadInt();
  const int32_t kind = ctx.ReadInt();
  const int32_t x = ctx.ReadInt(), y = ctx.ReadInt();
  const uint16_t n = uint16_t(object);
  // An object outside the table is reported and leaves the click-wait
  // object as it was.
  if (!g_Renderer.ValidObject(n)) {
    ReportLayerRange(ctx, n);
    return;
  }
  ClickWaitObject.ObjectNo = n;
  ClickWaitObject.Placement = uint8_t(kind);
  ClickWaitObject.X = x;
  ClickWaitObject.Y = y;
  EngineLockGuard scene(SceneLock);
  DisplayObject& o = g_Renderer.Objects[n];
  auto prime = [&](LayerSlot& s) {
    if (s.AniPlayCount == 0 || !g_Renderer.ValidCgBuffer(s.AniPlayFrames[0].CgIndex)) return;
    const CgBuffer& buf = g_Renderer.CgBuffers[s.AniPlayFrames[0].CgIndex];
    if (buf.Unit.Image.Empty()) return;
    s.Displayed = buf.Unit;
    s.DisplayedCgIndex = int16_t(s.AniPlayFrames[0].CgIndex);
    const int32_t w = int32_t(buf.Unit.Image.Width()), h = int32_t(buf.Unit.Image.Height());
    s.SourceRect = Rect{0, 0, w, h};
    s.DestRect = Rect{0, 0, w, h};
  };
  if (!o.SlotA.HasImage()) prime(o.SlotB);
  if (!o.SlotB.HasImage()) prime(o.SlotA);
}

void TxtShadow(ScriptContext& ctx) {
  const uint8_t v = uint8_t(ctx.ReadInt());
  if (ctx.ShownTextCanvas == nullptr || v == ctx.ShownTextCanvas->Shadow()) return;
  {
    EngineLockGuard scene(SceneLock);
    Renderer& r = g_Renderer;
    auto swapInto = [&](SysLayer layer, ImageUnit& alt) {
      DisplayObject* o = SysLayerObj(layer);
      if (o == nullptr || alt.Image.Empty()) return;
      LayerSlot& s = o->SlotB.HasImage() ? o->SlotB : o->SlotA;
      std::swap(s.Displayed, alt);
      o->Dirty = 1;
    };
    swapInto(SysLayer::NameText, r.NameImage);
    swapInto(SysLayer::Text, r.MessageImage);
    r.FrameHold = 1;
    r.MakeNextFrameDue();
    r.FramePending = 1;
  }
  g_Renderer.WaitFrameDrawn();
  std::swap(ctx.ShownTextCanvas, ctx.AltTextCanvas);
  std::swap(ctx.ShownNameCanvas, ctx.AltNameCanvas);
}

void MsgWndFrameReColor(ScriptContext& ctx) {
  uint8_t c[3];
  ReadColour(ctx, c);
  const uint8_t alpha = uint8_t(ctx.ReadInt());
  EngineLockGuard scene(SceneLock);
  display_cmd::MarkChange();
  for (SysLayer l : {SysLayer::TextFrame, SysLayer::NameFrame}) {
    const int32_t n = SysLayerObject(l);
    if (n < 0) continue;
    g_Renderer.CommitObjSlots(uint16_t(n));
    DisplayObject& o = g_Renderer.Objects[n];
    if (!o.SlotB.HasImage()) continue;
    const Rect& r = o.SlotB.SourceRect;
    FillSurfaceRect(&o.SlotB.Displayed.Image, r.left, r.top, r.right, r.bottom, c[0], c[1], c[2]);
    o.SlotB.Alpha = alpha;
    o.SlotB.SpeedState.Alpha = alpha;
    o.SlotB.DisplayedCgIndex = kCgIndexMade;
    o.Dirty = 1;
  }
}

void SetKoeRepeatOBJ(ScriptContext& ctx) {
  const int32_t object = ctx.ReadInt();
  const int32_t button = ctx.ReadInt();
  // -1 is "none"; another object number outside the table is reported and
  // the object stays as it was. The button number is looked up (and
  // bounded) by the button side.
  if (object != -1 && !g_Renderer.ValidObject(object)) {
    ReportLayerRange(ctx, object);
    return;
  }
  VoiceRepeatObject.ObjectNo = object;
  VoiceRepeatObject.ButtonNo = button;
}

void CheckMsgWndShow(ScriptContext& ctx) { *ctx.ReadIntVar() = MsgWndDisplayState.load(); }

constexpr CommandBinding kBindings[] = {
    Bind<0x0e00, MSGWNDNAME>(),
    Bind<0x0e01, MSGWNDTEXT>(),
    Bind<0x0e03, SetInsStrNo>(),
    Bind<0x0e04, R>(),
    Bind<0x0e05, D>(),
    Bind<0x0e06, PAUSE>(),
    Bind<0x0e07, SetMsgWndMode>(),
    Bind<0x0e08, MsgWndShow>(),
    Bind<0x0e09, MsgWndObjShow>(),
    Bind<0x0e0a, SelectMsgWnd>(),
    Bind<0x0e0b, SelectSelWnd>(),
    Bind<0x0e0c, SetFontNo>(),
    Bind<0x0e0d, SetFontTypeFace>(),
    Bind<0x0e0e, SetKaigyouToFont>(),
    Bind<0x0e0f, SetKaigyouToPixel>(),
    Bind<0x0e10, SetTextSpeed>(),
    Bind<0x0e11, TxtDefaultColor>(),
    Bind<0x0e12, TxtColorLock>(),
    Bind<0x0e13, TxtColorON>(),
    Bind<0x0e14, TxtColorOFF>(),
    Bind<0x0e15, MsgWndBgColor>(),
    Bind<0x0e16, MsgTxtClear>(),
    Bind<0x0e17, SetTxtChengeFade>(),
    Bind<0x0e18, SetTxtPutFade>(),
    Bind<0x0e19, SetClickOBJ>(),
    Bind<0x0e1a, TxtShadow>(),
    Bind<0x0e24, MsgWndFrameReColor>(),
    Bind<0x0e25, TxtKidokuSpeedCmd>(),
    Bind<0x0e26, SetKoeRepeatOBJ>(),
    Bind<0x0e27, CheckMsgWait>(),
    Bind<0x0e28, Click>(),
    Bind<0x0e29, CheckMsgWndShow>(),
    Bind<0x0e2c, NoWaitR>(),
};

}  // namespace

std::span<const CommandBinding> MessageCommandBindings() { return kBindings; }

void ResetMessageFlow() {
  g_TextClockRunning = false;
  g_Run = MsgWndTextRunT{};
  g_RFirstPass = 0;
  g_PauseFirstPass = 0;
}

}  // namespace zavo
