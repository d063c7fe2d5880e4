// Cell animations (frame lists of CG buffer pictures) and animation files,
// alone or as play lists. The commands set up the slot and start the
// animation threads of the display side; every command reads all its
// operands before it checks them.
#include <algorithm>
#include <cstring>
#include <string>

#include "display/animation.h"
#include "display/effects.h"
#include "display/renderer.h"
#include "interpreter/cmd_display.h"
#include "interpreter/cmd_display_internal.h"
#include "interpreter/commands.h"
#include "interpreter/interpreter.h"
#include "interpreter/interpreter_state.h"
#include "interpreter/traced_binding.h"
#include "interpreter/wait_flags.h"
#include "script/script_context.h"
#include "script/script_flags.h"
#include "shell/engine_lock.h"
#include "shell/gdiplus_session.h"
#include "shell/message_text.h"
#include "shell/random.h"
#include "shell/resource_locator.h"
#include "shell/system_data.h"

namespace zavo {

namespace {

using namespace display_cmd;

// Size of the stack buffer a file name operand is read into. It is larger than a play list entry,
// so ListPlay cuts names down when it copies them into its list.
constexpr size_t kFileOperandSize = 260;

// The slot of the cell commands: B when it holds a picture, else A when A
// does, else B.
LayerSlot& CellSlot(DisplayObject& o) {
  // With no picture in either slot the result is B, which is where InitAni and SetAniPlay put the
  // first cell of an object that shows nothing yet.
  if (o.SlotB.HasImage()) return o.SlotB;
  return o.SlotA.HasImage() ? o.SlotA : o.SlotB;
}

// The slot of the file commands: B when it holds a picture, else A.
LayerSlot& FileSlot(DisplayObject& o) { return o.SlotB.HasImage() ? o.SlotB : o.SlotA; }

// Succeeds when the operand names a CG buffer that holds a picture, and hands the number back in
// buffer. An empty buffer is reported here and refused, so a cell cannot be registered on a buffer
// with nothing in it.
bool CheckFilledBuffer(ScriptContext& ctx, int32_t operand, uint16_t& buffer) {
  if (!CheckCgBuffer(ctx, operand, buffer)) return false;
  if (!g_Renderer.CgBuffers[buffer].Unit.Image.Empty()) return true;
  ctx.ReportError(FormatNumber("ＣＧバッファ「No.%d」空のバッファを参照しました", buffer));
  return false;
}

// Makes the slot show a CG buffer by taking over the buffer's whole Unit. The index stored beside
// it is what InitAni later tests: a negative one marks a picture of the slot's own, which has to
// be released before it is replaced.
void ShowBuffer(LayerSlot& s, uint16_t buffer) {
  s.DisplayedCgIndex = int16_t(buffer);
  s.Displayed = g_Renderer.CgBuffers[buffer].Unit;
}

// Has to run after Displayed is set, because both rectangles take their size from the picture now
// shown. A 640 by 480 picture gives 0, 0, 640, 480 for source and destination alike, so it is
// drawn unscaled at the origin.
void FullRect(LayerSlot& s) {
  const int w = int(s.Displayed.Image.Width()), h = int(s.Displayed.Image.Height());
  s.DestRect = Rect{0, 0, w, h};
  s.SourceRect = Rect{0, 0, w, h};
}

// ---- cell animation ----

void AppendCell(ScriptContext& ctx, bool atIndex) {
  // The index operand exists in the Ex form alone and sits between the object and the buffer, so
  // the order of these reads is the operand order of both commands.
  const int32_t objectOperand = ctx.ReadInt();
  // Keeps the low 16 bits, so -1 becomes 65535 and is turned away by the limit test below instead
  // of indexing before the list.
  const int32_t index = atIndex ? (ctx.ReadInt() & 0xFFFF) : -1;
  const int32_t bufferOperand = ctx.ReadInt();
  const uint32_t duration = uint32_t(ctx.ReadInt());
  const uint8_t skip = uint8_t(ctx.ReadInt());
  uint16_t n = 0, buffer = 0;
  if (!CheckObject(ctx, objectOperand, n) || !CheckFilledBuffer(ctx, bufferOperand, buffer)) return;
  EngineLockGuard scene(SceneLock);
  LayerSlot& s = CellSlot(g_Renderer.Objects[n]);
  // Without an index the new cell goes behind the last one: with 3 cells registered, entry is 3.
  const uint32_t entry = atIndex ? uint32_t(index) : s.AniPlayCount;
  // The list holds 1,000 cells: more would write past it.
  if (entry >= kAniPlayFrameCount || s.AniPlayCount >= kAniPlayFrameCount) {
    ctx.ReportError(FormatNumber("アニメーションパターンの登録数が上限を超えました「%d」", entry));
    return;
  }
  // The cell stores the buffer's number, not its picture. The picture is looked up when the cell
  // is shown, which is why InitAni and SetAniPlay check the number again with ValidCgBuffer.
  s.AniPlayFrames[entry] = AniPlayFrame{duration, buffer, skip};
  ++s.AniPlayCount;
}

void SetAniPat(ScriptContext& ctx) { AppendCell(ctx, false); }
void SetAniPatEx(ScriptContext& ctx) { AppendCell(ctx, true); }

// Empties the list by setting its count to 0; the old entries stay in memory until new cells
// overwrite them from entry 0. Mode 0 ends the cell animation as well, while the picture now shown
// stays in the slot.
void ReleaseAniPat(ScriptContext& ctx) {
  uint16_t n = 0;
  if (!CheckObject(ctx, ctx.ReadInt(), n)) return;
  EngineLockGuard scene(SceneLock);
  LayerSlot& s = CellSlot(g_Renderer.Objects[n]);
  s.AniPlayMode = 0;
  s.AniPlayCount = 0;
  s.AniPlayIndex = 0;
  s.AniPlayWrapped = 0;
}

// Rewinds the cell animation to its first cell and shows that cell at once. The play mode is left
// alone, so this neither starts nor stops the playing.
void InitAni(ScriptContext& ctx) {
  uint16_t n = 0;
  if (!CheckObject(ctx, ctx.ReadInt(), n)) return;
  EngineLockGuard scene(SceneLock);
  DisplayObject& o = g_Renderer.Objects[n];
  // Has to be taken before ShowBuffer, which gives the slot a picture and would make the answer
  // true in every case.
  const bool hadImage = o.SlotA.HasImage() || o.SlotB.HasImage();
  LayerSlot& s = CellSlot(o);
  s.AniPlayIndex = 0;
  s.AniPlayWrapped = 0;
  if (s.AniPlayCount == 0) return;  // an empty list shows nothing
  const uint16_t buffer = s.AniPlayFrames[0].CgIndex;
  // Position and wrap state are already reset here, so a first cell with an invalid buffer number
  // still rewinds the list but leaves the picture unchanged.
  if (!g_Renderer.ValidCgBuffer(buffer)) return;
  MarkChange();
  o.Dirty = 1;
  // A picture of the slot's own is released before the cell replaces it.
  if (s.HasImage() && s.DisplayedCgIndex < 0 && !s.HasBase()) ReleaseSurface(&s.Displayed.Image);
  ShowBuffer(s, buffer);
  // The rectangles are set for an object that showed nothing before. A slot that already had a
  // picture keeps its rectangles, and so its place and scale on the screen.
  if (&s == &o.SlotB && !hadImage) FullRect(s);
}

// Sets the play mode of the cell animation and starts its thread when the mode goes from 0 to
// another value. An object without a picture is first given the first cell of slot B's list.
void SetAniPlay(ScriptContext& ctx) {
  const int32_t objectOperand = ctx.ReadInt();
  const uint8_t mode = uint8_t(ctx.ReadInt());
  uint16_t n = 0;
  if (!CheckObject(ctx, objectOperand, n)) return;
  EngineLockGuard scene(SceneLock);
  DisplayObject& o = g_Renderer.Objects[n];
  MarkChange();
  o.Dirty = 1;
  if (!o.SlotA.HasImage() && !o.SlotB.HasImage()) {
    LayerSlot& b = o.SlotB;
    const uint16_t buffer = b.AniPlayFrames[0].CgIndex;
    // With nothing to show, the command ends before the mode is stored, so the animation stays as
    // it was.
    if (b.AniPlayCount == 0 || !g_Renderer.ValidCgBuffer(buffer)) return;
    ShowBuffer(b, buffer);
    FullRect(b);
  }
  // If the block above ran, B now holds a picture and is chosen here; otherwise this picks the
  // slot that was already showing one.
  LayerSlot& s = o.SlotB.HasImage() ? o.SlotB : o.SlotA;
  // The thread is started on the change from 0 alone. Going from one nonzero mode to another just
  // stores the new mode, so a second StartAniPlay is not issued for an animation that is already
  // playing. A file animation on the slot is ended first, so that the two do not both drive one
  // picture.
  if (s.AniPlayMode == 0 && mode != 0) {
    s.AniMoveMode = 0;
    s.AniPlayMode = mode;
    StartAniPlay(o);
  } else {
    s.AniPlayMode = mode;
  }
}

// ---- animation files ----

struct AniFile {
  std::string Path;
  uint32_t Offset = 0, Size = 0;
};

// Finds an animation by name in the animation folder or, when that folder's archive flag is set,
// in its archive. Callers take an empty Path as not found; Offset tells the loader where the
// animation begins in the file.
AniFile ResolveAnimation(const char* name) {
  AniFile f;
  ResourceLocator::ResolvePath(FolderArchiveFlags[FolderAnimation].load() != 0,
                               Settings().ResourceFolders[FolderAnimation], name, f.Path, f.Offset,
                               f.Size);
  return f;
}

// Ends a file animation by clearing its mode, the field the wait and check commands read. The last
// frame stays on show, and its index now marks it as a made picture instead of one loaded from a
// file. The file name is kept.
void StopSlot(LayerSlot& s) {
  s.DisplayedCgIndex = kCgIndexMade;
  s.AniMoveMode = 0;
}

// Loads frame 0 of a file into the new-picture slot of o and sets it up as
// a fresh animation. False (reported) when frame 0 cannot be decoded.
bool LoadFirstFrame(ScriptContext& ctx, DisplayObject& o, const char* name, uint8_t mode,
                    LayerSlot*& target) {
  // The slot is chosen and handed back through target before the load is tried, so target is set
  // on failure too. Callers must go by the return value.
  const AniFile f = ResolveAnimation(name);
  LayerSlot& s = ChooseNewPictureSlot(o);
  target = &s;
  if (f.Path.empty() ||
      !g_GdiplusSession.LoadAniFrame(&s.Displayed.Image, f.Path, f.Offset, 0)) {
    ReleaseSurface(&s.Displayed.Image);
    ctx.ReportError(FormatText("アニメーションファイルが読み込めません　『%s』", name));
    return false;
  }
  // The defaults go in first and the animation's own fields are set over them. The play list is
  // cleared as well, so a single file does not go on with the list of an earlier animation;
  // ListPlay therefore fills its list after this call.
  SetNewPictureDefaults(s);
  s.AniFileImage = 1;
  CopyName(s.FileName, sizeof s.FileName, name);
  s.DisplayedCgIndex = kCgIndexLoaded;
  s.AniMoveMode = mode;
  s.AniFrameWaiting = 0;
  s.PlayListIndex = 0;
  s.PlayListOrder = 0;
  std::memset(s.PlayListRepeats, 0, sizeof s.PlayListRepeats);
  std::memset(s.PlayListNames, 0, sizeof s.PlayListNames);
  return true;
}

void TransformFirstFrame(LayerSlot* s, const int32_t v[5], uint8_t interpolation);

// Starts the animation file on an object (mode 0 stops it); with a
// transform, frame 0 and every later frame are drawn through it.
void PlayAnimationFile(ScriptContext& ctx, int32_t objectOperand, const char* name, uint8_t mode,
                       const int32_t* transform, uint8_t interpolation) {
  uint16_t n = 0;
  if (!CheckObject(ctx, objectOperand, n)) return;
  EngineLockGuard scene(SceneLock);
  DisplayObject& o = g_Renderer.Objects[n];
  MarkChange();
  o.Dirty = 1;
  // Each new play or stop clears the object's skip setting, so a script has to give
  // AniMoveSkipONOFF after the play command for it to last.
  o.AniMoveSkip = 0;
  // The stop case comes before the name is used, so a script may pass any name together with mode
  // 0.
  if (mode == 0) {
    StopSlot(FileSlot(o));
    return;
  }
  LayerSlot* s = nullptr;
  if (!LoadFirstFrame(ctx, o, name, mode, s)) return;
  // The transform is stored before the thread is started below, so the thread finds the values in
  // place for its first frame. The scene lock is held over both steps.
  if (transform != nullptr) TransformFirstFrame(s, transform, interpolation);
  const AniFile f = ResolveAnimation(name);
  StartAniMove(o, f.Path, f.Offset);
}

void AniMovePlay(ScriptContext& ctx) {
  const int32_t objectOperand = ctx.ReadInt();
  char name[kFileOperandSize] = {};
  ctx.ReadStr(name);
  const uint8_t mode = uint8_t(ctx.ReadInt());
  PlayAnimationFile(ctx, objectOperand, name, mode, nullptr, 0);
}

// Draws frame 0 just loaded into s through the transform v (source x, y,
// width, height, angle) and gives the slot the transform values every later
// frame is drawn with. The identity of frame 0, or a plain frame, is shown
// as decoded.
void TransformFirstFrame(LayerSlot* s, const int32_t v[5], uint8_t interpolation) {
  Surface& shown = s->Displayed.Image;
  const int32_t w = int32_t(shown.Width()), h = int32_t(shown.Height());
  // For a frame of 640 by 360, the operands 0, 0, 640, 360 are the identity and skip the drawing;
  // 0, 0, 320, 180 are not, and the frame is drawn anew.
  const bool identity = v[0] == 0 && v[1] == 0 && v[2] == w && v[3] == h;
  if (!identity && shown.IsGdiplus()) {
    // frame takes over the decoded surface while the result is drawn into made. Exactly one of the
    // two ends up in the slot: made on success, with frame released, or frame itself on failure.
    Surface frame = shown;
    // Whole turns count as no rotation: 360 and -720 leave the remainder 0, while 90 and -90 do
    // not and have the alpha added before the drawing.
    if (v[4] % 360 != 0) g_GdiplusSession.AddOpaqueAlpha(&frame);
    Surface made;
    if (g_GdiplusSession.TransformSurface(&made, &frame, nullptr, nullptr, w, h, v[0], v[1], v[2],
                                          v[3], double(v[4]), interpolation)) {
      ReleaseSurface(&frame);
      shown = made;
    } else {
      shown = frame;  // nothing drawn: the frame stays as decoded
    }
  }
  // Replaces the loaded mark that LoadFirstFrame set. The values below are stored even when frame
  // 0 was shown as decoded, since later frames are drawn with them.
  s->DisplayedCgIndex = kCgIndexMade;
  TransformValuesT& t = s->TransformValues;
  for (int i = 0; i < 4; ++i) t.Values[i] = v[i];
  t.Angle = double(v[4]);
  t.Mode = interpolation;
  t.Changed = 0;
  // The speed state gets the same values and rectangles as the slot, so that both start from one
  // position.
  for (int i = 0; i < 4; ++i) s->SpeedState.TransValues[i] = v[i];
  s->SpeedState.TransAngle = t.Angle;
  // Read from the surface now in the slot, after the drawing, so the rectangles fit the result and
  // not the decoded frame.
  const Rect whole{0, 0, int32_t(shown.Width()), int32_t(shown.Height())};
  s->DestRect = s->SourceRect = whole;
  s->SpeedState.Dest = s->SpeedState.Source = whole;
}

// AniMovePlay with a transform that frame 0 and every later frame are drawn
// through. The identity of frame 0, or a plain frame, is shown as decoded.
void AniMovePlayTrans(ScriptContext& ctx) {
  const int32_t objectOperand = ctx.ReadInt();
  char name[kFileOperandSize] = {};
  ctx.ReadStr(name);
  const uint8_t mode = uint8_t(ctx.ReadInt());
  int32_t v[5];
  for (int32_t& value : v) value = ctx.ReadInt();
  const uint8_t interpolation = uint8_t(ctx.ReadInt());
  PlayAnimationFile(ctx, objectOperand, name, mode, v, interpolation);
}

void AniMoveStop(ScriptContext& ctx) {
  uint16_t n = 0;
  if (!CheckObject(ctx, ctx.ReadInt(), n)) return;
  EngineLockGuard scene(SceneLock);
  LayerSlot& s = FileSlot(g_Renderer.Objects[n]);
  // An animation that is already stopped is left untouched, its file name included.
  if (s.AniMoveMode == 0) return;
  // Clearing the name sets this apart from a stop by mode 0, which keeps the name that
  // D_AniMovePlayControl resolves to play the file again.
  s.FileName[0] = '\0';
  StopSlot(s);
}

// Body of the four wait commands. SkipEnds lets skipping end the wait and InputEnds lets an
// advance press end it; with both false, the wait lasts until the slot's mode becomes 0. An
// animation whose mode never returns to 0 keeps such a wait going.
template <bool SkipEnds, bool InputEnds>
void AniMoveWaitCommon(ScriptContext& ctx) {
  uint16_t n = 0;
  if (!CheckObject(ctx, ctx.ReadInt(), n)) return;
  const LayerSlot& s = FileSlot(g_Renderer.Objects[n]);
  const bool waits = s.AniMoveMode != 0 && !(SkipEnds && SkipActive.load() != 0) &&
                     !(InputEnds && AdvanceRequest.load() != 0);
  if (waits) {
    // The wait does not block here: it asks for the command to be repeated, and the object and
    // flags are looked at afresh each time. Process 0 alone sets and clears MainWaitFlag, so waits
    // in other processes do not disturb it.
    RepeatCommand(ctx);
    if (ctx.CurrentProcess() == 0) MainWaitFlag = 1;
    return;
  }
  if (ctx.CurrentProcess() == 0) MainWaitFlag = 0;
}

void AniMoveSpeedPuls(ScriptContext& ctx) {
  const int32_t objectOperand = ctx.ReadInt();
  const int32_t offset = ctx.ReadInt();
  uint16_t n = 0;
  if (!CheckObject(ctx, objectOperand, n)) return;
  EngineLockGuard scene(SceneLock);
  // Stored beside the speed factor of AniMoveSpeedXX, not in place of it, so the two settings do
  // not overwrite each other.
  FileSlot(g_Renderer.Objects[n]).AniMoveSpeedOffset = offset;
}

void AniMoveSpeedXX(ScriptContext& ctx) {
  const int32_t objectOperand = ctx.ReadInt();
  // The operand is in thousandths: 500 is stored as 0.5 and 2000 as 2.0, while 0 is stored as 1.0,
  // the same as 1000.
  const int32_t speed = ctx.ReadInt();
  uint16_t n = 0;
  if (!CheckObject(ctx, objectOperand, n)) return;
  EngineLockGuard scene(SceneLock);
  // 0 is normal speed. A negative factor is kept as given: the thread then
  // shows every frame for its shortest time, 1 ms.
  FileSlot(g_Renderer.Objects[n]).AniMoveSpeed = speed == 0 ? 1.0 : speed / 1000.0;
}

void AniMoveLoop(ScriptContext& ctx) {
  const int32_t objectOperand = ctx.ReadInt();
  const uint8_t mode = uint8_t(ctx.ReadInt());
  uint16_t n = 0;
  if (!CheckObject(ctx, objectOperand, n)) return;
  // Mode 0 is refused, so this command cannot stop an animation; that is left to AniMoveStop or a
  // play with mode 0. An accepted mode is just stored, and no thread is started here.
  if (mode != 1 && mode != 2) {
    ctx.ReportError(Sjis("AniMoveLoop で指定されたLoop設定値が範囲外です"));
    return;
  }
  EngineLockGuard scene(SceneLock);
  FileSlot(g_Renderer.Objects[n]).AniMoveMode = mode;
}

// Writes the slot's mode to the script variable, or 3 when mode 2 has its restart flag set to 1.
// An object without a picture gives 0. When the object check fails, the variable keeps its old
// value.
void AniMovePlayCheck(ScriptContext& ctx) {
  const int32_t objectOperand = ctx.ReadInt();
  int32_t* result = ctx.ReadIntVar();
  uint16_t n = 0;
  if (!CheckObject(ctx, objectOperand, n)) return;
  DisplayObject& o = g_Renderer.Objects[n];
  if (!o.SlotA.HasImage() && !o.SlotB.HasImage()) {
    *result = 0;
    return;
  }
  const LayerSlot& s = FileSlot(o);
  *result = (s.AniMoveMode == 2 && s.AniMoveRestart == 1) ? 3 : s.AniMoveMode;
}

void AniMoveSkipONOFF(ScriptContext& ctx) {
  const int32_t objectOperand = ctx.ReadInt();
  const uint8_t setting = uint8_t(ctx.ReadInt());
  uint16_t n = 0;
  if (!CheckObject(ctx, objectOperand, n)) return;
  if (setting > 1) {
    ctx.ReportError(Sjis("AniMoveSkipONOFF で指定された設定値が範囲外です"));
    return;
  }
  EngineLockGuard scene(SceneLock);
  // Kept on the object and not on a slot, so it holds whichever slot shows the animation.
  g_Renderer.Objects[n].AniMoveSkip = setting;
}

// Stops or restarts the animation file an object already shows, without the script naming it
// again. A nonzero keep leaves the frame position as it is, and 0 goes back to frame 0. Objects
// that show no animation file are passed over silently.
void D_AniMovePlayControl(ScriptContext& ctx) {
  const int32_t objectOperand = ctx.ReadInt();
  const uint8_t keep = uint8_t(ctx.ReadInt());
  const uint8_t mode = uint8_t(ctx.ReadInt());
  uint16_t n = 0;
  if (!CheckObject(ctx, objectOperand, n)) return;
  EngineLockGuard scene(SceneLock);
  DisplayObject& o = g_Renderer.Objects[n];
  if (!o.ShowsAniFile()) return;
  MarkChange();
  o.Dirty = 1;
  // From here on the code works on slot B alone, so the commit has to come before B is read.
  g_Renderer.CommitObjSlots(n);
  LayerSlot& b = o.SlotB;
  AddSlotBounds(b);
  const AniFile f = ResolveAnimation(b.FileName);
  if (mode == 0) {
    b.DisplayedCgIndex = kCgIndexMade;
    b.AniMoveMode = 0;
    // A stop that keeps its position is done here, with the current frame left on show. Otherwise
    // frame 0 is decoded again and drawn through the stored transform.
    if (keep != 0) return;
    b.AniMoveFrame = 0;
    Surface frame;
    if (f.Path.empty() || !g_GdiplusSession.LoadAniFrame(&frame, f.Path, f.Offset, 0)) return;
    const TransformValuesT& t = b.TransformValues;
    if (static_cast<int64_t>(t.Angle) % 360 != 0) g_GdiplusSession.AddOpaqueAlpha(&frame);
    Surface drawn;
    if (g_GdiplusSession.TransformSurface(&drawn, &frame, nullptr, nullptr, int(frame.Width()),
                                          int(frame.Height()), t.Values[0], t.Values[1],
                                          t.Values[2], t.Values[3], t.Angle, t.Mode)) {
      // The old picture is released once the new one exists. If the load or the drawing fails, the
      // slot keeps the picture it had.
      ReleaseSurface(&b.Displayed.Image);
      b.Displayed.Image = drawn;
    }
    ReleaseSurface(&frame);
    return;
  }
  if (keep == 0) b.AniMoveFrame = 0;
  // Mode 1 stays 1, and every other nonzero value becomes 2.
  b.AniMoveMode = mode == 1 ? 1 : 2;
  if (!f.Path.empty()) StartAniMove(o, f.Path, f.Offset);
}

// ---- play lists ----

// A draw in lo..hi from the script thread's generator, by the same rule as
// the playing thread's draws.
uint32_t ScriptRandomIn(uint32_t lo, uint32_t hi) {
  // Draws over a range one wider at each end and throws the two end values away. For lo 1 and hi
  // 3, m runs from 1 to 5; 1 and 5 are drawn again, and 2, 3, 4 are returned as 1, 2, 3. hi must
  // not be below lo.
  for (;;) {
    const uint32_t k = uint32_t(Random()) % 16;
    // A random shift of 0 to 15 bits mixes two draws, the second filling the low bits that the
    // shift leaves free.
    const uint32_t v = (uint32_t(Random()) << k) | (uint32_t(Random()) & ((1u << k) - 1u));
    const uint32_t m = v % (hi - lo + 3) + lo;
    if (m == lo || m == hi + 2) continue;
    return m - 1;
  }
}

// AniMoveListPlay, and with `transformed` AniMoveListPlayTrans, whose
// frames are all drawn through the transform of its operands.
void ListPlay(ScriptContext& ctx, bool transformed) {
  const int32_t objectOperand = ctx.ReadInt();
  const uint8_t mode = uint8_t(ctx.ReadInt());
  int32_t v[5] = {};
  uint8_t interpolation = 0;
  if (transformed) {
    for (int32_t& value : v) value = ctx.ReadInt();
    interpolation = uint8_t(ctx.ReadInt());
  }
  const uint8_t order = uint8_t(ctx.ReadInt());
  // Zeroed, so entries behind the last given file stay empty names with a repeat of 0.
  char names[kPlayListCount][kPlayListNameSize] = {};
  int32_t repeats[kPlayListCount] = {};
  size_t count = 0;
  bool overflow = false;
  // The list has no count operand: pairs of repeat and name are read until the command has no more
  // operands.
  while (ctx.HasMoreArgs()) {
    const int32_t repeat = ctx.ReadInt();
    char name[kFileOperandSize] = {};
    ctx.ReadStr(name);
    if (count >= kPlayListCount) {
      overflow = true;
      // Pairs beyond the list's size are still read, so that all operands of the command are used
      // up; just their values are dropped.
      continue;
    }
    repeats[count] = repeat;
    // A name of 100 characters or more is cut to fit its entry.
    CopyName(names[count], kPlayListNameSize, name);
    ++count;
  }
  // Too many files are reported, but the command goes on and plays those that fit.
  if (overflow) {
    ctx.ReportError(FormatText("連結アニメーションファイルの登録数がオーバーしました　『%s』", names[0]));
  }
  uint16_t n = 0;
  if (!CheckObject(ctx, objectOperand, n)) return;
  EngineLockGuard scene(SceneLock);
  DisplayObject& o = g_Renderer.Objects[n];
  MarkChange();
  o.Dirty = 1;
  o.AniMoveSkip = 0;
  if (mode == 0) {
    StopSlot(FileSlot(o));
    return;
  }
  LayerSlot* s = nullptr;
  if (!LoadFirstFrame(ctx, o, names[0], mode, s)) return;
  if (transformed) TransformFirstFrame(s, v, interpolation);
  // These have to follow LoadFirstFrame, which clears the list and its order.
  s->PlayListOrder = order;
  std::memcpy(s->PlayListNames, names, sizeof names);
  for (size_t i = 0; i < kPlayListCount; ++i) s->PlayListRepeats[i] = uint32_t(repeats[i]);
  // Orders 4 and 5 shuffle the list once before it plays. Entry 0 keeps its place because its
  // first frame is already loaded and its file is started below. With 4 files, entries 1 to 3 are
  // mixed; with 2, the single entry behind the first has nothing to trade with.
  if ((order == 4 || order == 5) && count >= 2) {
    const uint32_t last = uint32_t(count - 1);
    for (uint32_t i = 1; i <= last; ++i) {
      const uint32_t j = ScriptRandomIn(1, last);
      // swap_ranges needs two ranges that do not overlap, so an entry is not swapped with itself.
      if (i == j) continue;
      std::swap_ranges(s->PlayListNames[i], s->PlayListNames[i] + kPlayListNameSize,
                       s->PlayListNames[j]);
      // The repeat count moves with its name, or a file would play with the count of another.
      std::swap(s->PlayListRepeats[i], s->PlayListRepeats[j]);
    }
  }
  const AniFile f = ResolveAnimation(names[0]);
  StartAniMove(o, f.Path, f.Offset);
}

void AniMoveListPlay(ScriptContext& ctx) { ListPlay(ctx, false); }
void AniMoveListPlayTrans(ScriptContext& ctx) { ListPlay(ctx, true); }

// Ties command numbers to their functions. The four waits 0x0d13 to 0x0d16 share one template and
// differ in what may end them: skipping, nothing, skipping or input, and input alone.
constexpr CommandBinding kBindings[] = {
    Bind<0x0d0c, SetAniPat>(),
    Bind<0x0d0d, SetAniPatEx>(),
    Bind<0x0d0e, ReleaseAniPat>(),
    Bind<0x0d0f, InitAni>(),
    Bind<0x0d10, SetAniPlay>(),
    Bind<0x0d11, AniMovePlay>(),
    Bind<0x0d12, AniMoveStop>(),
    Bind<0x0d13, AniMoveWaitCommon<true, false>>(),
    Bind<0x0d14, AniMoveWaitCommon<false, false>>(),
    Bind<0x0d15, AniMoveWaitCommon<true, true>>(),
    Bind<0x0d16, AniMoveWaitCommon<false, true>>(),
    Bind<0x0d47, AniMoveSpeedPuls>(),
    Bind<0x0d48, AniMoveSpeedXX>(),
    Bind<0x0d52, AniMoveLoop>(),
    Bind<0x0d56, AniMovePlayTrans>(),
    Bind<0x0d5d, AniMovePlayCheck>(),
    Bind<0x0d5f, AniMoveSkipONOFF>(),
    Bind<0x0d62, D_AniMovePlayControl>(),
    Bind<0x0d63, AniMoveListPlay>(),
    Bind<0x0d64, AniMoveListPlayTrans>(),
};

}  // namespace

// The span points into a constant array with static lifetime, so callers may keep it.
std::span<const CommandBinding> AnimationCommandBindings() { return kBindings; }

}  // namespace zavo
