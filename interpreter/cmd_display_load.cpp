// Loading pictures into display objects and CG buffers, links and copies
// between them, and their release.
//
// A slot linked to a CG buffer shows the buffer's own pixels and never frees
// them. Whenever a buffer's image is replaced or released, every slot that
// refers to it (as its displayed image, or as the base image of a turned
// picture) is brought to the buffer's new state in the same hold of
// SceneLock, so no slot is left pointing at freed pixels.
#include <cstring>
#include <string>

#include "display/renderer.h"
#include "interpreter/cmd_display.h"
#include "interpreter/cmd_display_internal.h"
#include "interpreter/traced_binding.h"
#include "script/script_context.h"
#include "shell/engine_lock.h"
#include "shell/gdiplus_session.h"
#include "shell/resource_locator.h"
#include "shell/system_data.h"

namespace zavo {
namespace display_cmd {

void SetMadePictureLook(LayerSlot& s) {
  // The size is read from the displayed image, so the picture must be in the slot before this is
  // called.
  const int32_t w = static_cast<int32_t>(s.Displayed.Image.Width());
  const int32_t h = static_cast<int32_t>(s.Displayed.Image.Height());
  s.SourceRect = Rect{0, 0, w, h};
  s.DestRect = Rect{0, 0, w, h};
  s.AniPlayMode = 0;
  s.AniPlayCount = 0;
  s.AniPlayWrapped = 0;
  s.Alpha = 255;
  // Both loops rely on the order of the colour indices: kLightR to kValueB must be one unbroken
  // run, and so must kSaiR to kSaiB. Neutral is 0 for the first run and 100 for the second.
  for (int i = kLightR; i <= kValueB; ++i) s.ColourValues[i] = 0;
  for (int i = kSaiR; i <= kSaiB; ++i) s.ColourValues[i] = 100;
  s.ZoomMode = 0;
  s.EffectSpeed = 1.0;
  s.EffectPause = 0;
}

// Has to run after the slot's current values are final, because it copies them as they stand. The
// memcpy requires SpeedState.ColourValues to have the same element type and length as the slot's
// array.
void SetEndValues(LayerSlot& s) {
  s.SpeedState.Dest = s.DestRect;
  s.SpeedState.Source = s.SourceRect;
  s.SpeedState.Alpha = s.Alpha;
  std::memcpy(s.SpeedState.ColourValues, s.ColourValues, sizeof s.ColourValues);
  s.SpeedState.SpinAngle = s.SpinAngle;
  for (int i = 0; i < 4; ++i) s.SpeedState.TransValues[i] = s.TransformValues.Values[i];
  s.SpeedState.TransAngle = s.TransformValues.Angle;
}

void SetNewPictureDefaults(LayerSlot& s) {
  SetMadePictureLook(s);
  s.AniMoveMode = 0;
  s.AniMoveFrame = 0;
  s.AniMoveRestart = 0;
  s.AniMoveSpeedOffset = 0;
  s.AniMoveSpeed = 1.0;
  s.TransformValues = TransformValuesT{};
  // An 800 by 600 picture gets 800 and 600 here. SetEndValues comes last so that the end values
  // include these sizes.
  s.TransformValues.Values[2] = static_cast<int32_t>(s.Displayed.Image.Width());
  s.TransformValues.Values[3] = static_cast<int32_t>(s.Displayed.Image.Height());
  s.TransformValues.Mode = 2;
  SetEndValues(s);
}

void AddSlotBounds(const LayerSlot& s) {
  if (!s.HasImage()) return;
  Rect bounds;
  g_Renderer.GetLayerSlotBounds(bounds, s);
  g_Renderer.AddDirtyRect(bounds);
}

void ResetSlotOf(DisplayObject& o, LayerSlot& s) {
  // The other slot is found by comparing addresses, so s must be a reference to one of o's own
  // slots; a copy of slot A would be taken for slot B.
  ResetLayerSlotKeeping(s, &s == &o.SlotA ? o.SlotB : o.SlotA);
}

void ResetBothSlots(DisplayObject& o) {
  // Slot A goes first and spares pixels that slot B still uses. Slot B can then be reset plainly,
  // because nothing in slot A refers to them any more.
  ResetLayerSlotKeeping(o.SlotA, o.SlotB);
  ResetLayerSlot(o.SlotB);
}

namespace {

// Slot A while the last commit changed the object's visibility, the frame
// showing it is not drawn yet and only slot A holds a picture; else slot B.
LayerSlot& NewPictureSlot(DisplayObject& o) {
  return o.Shown != o.ShownLastFrame && !o.SlotB.HasImage() && o.SlotA.HasImage() ? o.SlotA : o.SlotB;
}

}  // namespace

LayerSlot& ChooseNewPictureSlot(DisplayObject& o) {
  LayerSlot& s = NewPictureSlot(o);
  // The old picture's area is recorded before the reset, which would leave no image to take bounds
  // from.
  AddSlotBounds(s);
  // An object that was absent from the last frame has no picture in slot A worth keeping on
  // screen, so slot A is emptied too. Pixels shared with slot B survive until slot B is reset
  // next.
  if (&s == &o.SlotB && o.ShownLastFrame == 0) ResetLayerSlotKeeping(o.SlotA, o.SlotB);
  ResetSlotOf(o, s);
  return s;
}

LayerSlot& ChooseNewPictureSlotOnly(DisplayObject& o) {
  LayerSlot& s = NewPictureSlot(o);
  AddSlotBounds(s);
  ResetSlotOf(o, s);
  return s;
}

void CopyName(char* dst, size_t dstSize, const char* src) {
  if (dstSize == 0) return;
  // One byte is reserved for the NUL: with a size of 4, "abcdef" is stored as "abc". A size of 0
  // writes nothing, and memmove allows the two names to overlap.
  const size_t length = strnlen(src, dstSize - 1);
  std::memmove(dst, src, length);
  dst[length] = '\0';
}

namespace {

// A slot can depend on a buffer in two ways: it shows the buffer's picture directly, or it shows a
// turned copy and keeps the buffer's picture as its base.
bool RefersTo(const LayerSlot& s, uint16_t buffer) {
  return (s.HasImage() && s.DisplayedCgIndex == int16_t(buffer)) ||
         (s.HasBase() && s.BaseCgIndex == int16_t(buffer));
}

}  // namespace

// Must be called while the old pixels still exist, and be followed by RelinkBuffer in the same
// hold of SceneLock. In between, a slot that showed a turned picture has an empty image but
// already carries the buffer's number.
void PrepareBufferReplace(uint16_t buffer) {
  Renderer& r = g_Renderer;
  for (int32_t i = 0; i < r.ObjectCount; ++i) {
    DisplayObject& o = r.Objects[i];
    for (LayerSlot* s : {&o.SlotA, &o.SlotB}) {
      if (!RefersTo(*s, buffer)) continue;
      MarkChange();
      o.Dirty = 1;
      AddSlotBounds(*s);
      if (!s->HasBase()) continue;
      // When both units point at the same pixels, releasing one would free what the other unit or
      // the buffer still uses, so neither branch below releases anything then.
      const bool sameImage = s->Base.Image.Data == s->Displayed.Image.Data;
      if (s->BaseCgIndex == int16_t(buffer)) {
        // The slot showed the buffer's picture turned: the turned copy is
        // its own and goes; the slot shows the buffer's new picture.
        if (s->DisplayedCgIndex < 0 && !sameImage) ReleaseSurface(&s->Displayed.Image);
        s->Displayed = ImageUnit{};
        s->DisplayedCgIndex = int16_t(buffer);
      } else if (s->BaseCgIndex < 0 && !sameImage) {
        ReleaseSurface(&s->Base.Image);
      }
      s->Base = ImageUnit{};
      s->BaseCgIndex = kCgIndexLoaded;
      // The turn belonged to the old picture. Current and end angle are both cleared, so the new
      // picture starts upright.
      s->SpinAngle = 0.0;
      s->SpeedState.SpinAngle = 0.0;
    }
  }
}

void RelinkBuffer(uint16_t buffer) {
  Renderer& r = g_Renderer;
  const Surface& image = r.CgBuffers[buffer].Unit.Image;
  for (int32_t i = 0; i < r.ObjectCount; ++i) {
    DisplayObject& o = r.Objects[i];
    for (LayerSlot* s : {&o.SlotA, &o.SlotB}) {
      // Only the number is compared, not HasImage, because PrepareBufferReplace leaves slots that
      // have the number but no image yet.
      if (s->DisplayedCgIndex != int16_t(buffer)) continue;
      if (!image.Empty()) {
        // This shares the buffer's pixels and does not clone them. The slot's rectangles, alpha
        // and colours stay as they were.
        s->Displayed.Image = image;
      } else {
        // The buffer ended without a picture: the slot forgets the link.
        s->Displayed = ImageUnit{};
        ResetSlotOf(o, *s);
      }
    }
  }
}

void ReleaseBuffer(uint16_t buffer) {
  Renderer& r = g_Renderer;
  CgBuffer& b = r.CgBuffers[buffer];
  // An empty buffer has no pixels that a slot could show, so the search through the objects is
  // skipped; the name is cleared in either case.
  if (!b.Unit.Image.Empty()) {
    for (int32_t i = 0; i < r.ObjectCount; ++i) {
      DisplayObject& o = r.Objects[i];
      for (LayerSlot* s : {&o.SlotA, &o.SlotB}) {
        if (!RefersTo(*s, buffer)) continue;
        // Only a shown object needs a redraw and a new target state. A hidden one just loses the
        // slot.
        if (o.Shown != 0) {
          MarkChange();
          o.Dirty = 1;
          AddSlotBounds(*s);
          o.TargetShown = 0;
        }
        ResetSlotOf(o, *s);
      }
    }
  }
  // The pixels go last, after every slot that referred to them has given its bounds and been
  // reset.
  ReleaseSurface(&b.Unit.Image);
  b.Name[0] = '\0';
}

void ReleaseObject(DisplayObject& o, bool frameBytes) {
  if (o.Shown != 0) {
    // AllReleaseOBJ passes false because it marks the change once for its whole pass.
    if (frameBytes) MarkChange();
    o.Dirty = 1;
    AddSlotBounds(o.SlotB);
    AddSlotBounds(o.SlotA);
    o.TargetShown = 0;
    // Shown is cleared directly and does not wait for a commit, because the pictures are freed a
    // few steps below. The bounds of both slots are taken before that.
    o.Shown = 0;
    o.ShownLastFrame = 0;
    o.Drawn = 0;
  }
  o.AniMoveSkip = 0;
  ResetBothSlots(o);
}

}  // namespace display_cmd

namespace {

using namespace display_cmd;

constexpr size_t kNameOperandSize = 260;

struct Resolved {
  // The load commands treat an empty path as a failed load and do not try to open it.
  std::string Path;
  uint32_t Offset = 0;
  uint32_t Size = 0;
};

Resolved ResolveGraphics(const char* name) {
  Resolved out;
  ResourceLocator::ResolvePath(FolderArchiveFlags[FolderGraphics].load() != 0,
                               Settings().ResourceFolders[FolderGraphics], name, out.Path,
                               out.Offset, out.Size);
  return out;
}

void ReportUnreadable(ScriptContext& ctx, const char* name) {
  ctx.ReportError(FormatText("画像ファイルが読み込めません　『%s』", name));
}

void ReportEmptyBuffer(ScriptContext& ctx, uint16_t buffer) {
  ctx.ReportError(FormatNumber("ＣＧバッファ「No.%d」空のバッファを参照しました", buffer));
}

void LoadOBJ(ScriptContext& ctx) {
  const int32_t objectOperand = ctx.ReadInt();
  char name[kNameOperandSize] = {};
  ctx.ReadStr(name);
  uint16_t n = 0;
  if (!CheckObject(ctx, objectOperand, n)) return;
  // The path is looked up before SceneLock is taken, so the scene is held only for the load
  // itself.
  const Resolved file = ResolveGraphics(name);
  EngineLockGuard scene(SceneLock);
  DisplayObject& o = g_Renderer.Objects[n];
  MarkChange();
  o.Dirty = 1;
  o.AniMoveSkip = 0;
  // The slot is cleared before the file is read. If loading fails, the new slot therefore stays
  // empty and the former picture does not come back.
  LayerSlot& s = ChooseNewPictureSlot(o);
  if (file.Path.empty() ||
      !g_GdiplusSession.LoadCGFromFile(&s.Displayed.Image, file.Path, file.Offset, file.Size) ||
      s.Displayed.Image.Empty()) {
    ReleaseSurface(&s.Displayed.Image);
    ReportUnreadable(ctx, name);
    return;
  }
  CopyName(s.FileName, sizeof s.FileName, name);
  s.AniFileImage = 0;
  s.DisplayedCgIndex = kCgIndexLoaded;
  // Comes after the load because the default rectangles and transform values are taken from the
  // loaded picture's size.
  SetNewPictureDefaults(s);
}

void LoadCGB(ScriptContext& ctx) {
  const int32_t bufferOperand = ctx.ReadInt();
  char name[kNameOperandSize] = {};
  ctx.ReadStr(name);
  const Resolved file = ResolveGraphics(name);
  uint16_t n = 0;
  if (!CheckCgBuffer(ctx, bufferOperand, n)) return;
  EngineLockGuard scene(SceneLock);
  CgBuffer& b = g_Renderer.CgBuffers[n];
  // The order is fixed: detach the slots while the old pixels exist, release them, load, then
  // relink. All of it happens in one hold of the lock.
  if (!b.Unit.Image.Empty()) PrepareBufferReplace(n);
  ReleaseSurface(&b.Unit.Image);
  const bool loaded =
      !file.Path.empty() &&
      g_GdiplusSession.LoadCGFromFile(&b.Unit.Image, file.Path, file.Offset, file.Size) &&
      !b.Unit.Image.Empty();
  if (loaded) {
    CopyName(b.Name, sizeof b.Name, name);
  } else {
    ReleaseSurface(&b.Unit.Image);
  }
  // Also needed after a failed load: the buffer is then empty, and the slots linked to it must
  // drop the link.
  RelinkBuffer(n);
  if (!loaded) ReportUnreadable(ctx, name);
}

// CGBLink and CGBCopy.
void PutBufferIntoObject(ScriptContext& ctx, bool link) {
  const int32_t objectOperand = ctx.ReadInt();
  const int32_t bufferOperand = ctx.ReadInt();
  uint16_t n = 0, buffer = 0;
  if (!CheckObject(ctx, objectOperand, n) || !CheckCgBuffer(ctx, bufferOperand, buffer)) return;
  EngineLockGuard scene(SceneLock);
  CgBuffer& b = g_Renderer.CgBuffers[buffer];
  // Tested before the object is touched, so an empty buffer leaves its present picture alone.
  if (b.Unit.Image.Empty()) {
    ReportEmptyBuffer(ctx, buffer);
    return;
  }
  DisplayObject& o = g_Renderer.Objects[n];
  MarkChange();
  o.Dirty = 1;
  o.AniMoveSkip = 0;
  LayerSlot& s = ChooseNewPictureSlot(o);
  s.AniFileImage = 0;
  if (link) {
    s.Displayed.Image = b.Unit.Image;
    // The stored number marks the pixels as the buffer's and lets PrepareBufferReplace,
    // RelinkBuffer and ReleaseBuffer find this slot later.
    s.DisplayedCgIndex = int16_t(buffer);
  } else {
    CloneSurface(&s.Displayed.Image, &b.Unit.Image);
    // A buffer with a name passes it on and the clone counts as loaded from a file; without a name
    // it counts as made at run time.
    if (b.Name[0] != '\0') {
      s.DisplayedCgIndex = kCgIndexLoaded;
      CopyName(s.FileName, sizeof s.FileName, b.Name);
    } else {
      s.DisplayedCgIndex = kCgIndexMade;
    }
  }
  SetNewPictureDefaults(s);
}

void CGBLink(ScriptContext& ctx) { PutBufferIntoObject(ctx, true); }
void CGBCopy(ScriptContext& ctx) { PutBufferIntoObject(ctx, false); }

void OBJCopyToCGB(ScriptContext& ctx) {
  const int32_t bufferOperand = ctx.ReadInt();
  const int32_t objectOperand = ctx.ReadInt();
  uint16_t buffer = 0, n = 0;
  if (!CheckCgBuffer(ctx, bufferOperand, buffer) || !CheckObject(ctx, objectOperand, n)) return;
  EngineLockGuard scene(SceneLock);
  CgBuffer& b = g_Renderer.CgBuffers[buffer];
  DisplayObject& o = g_Renderer.Objects[n];
  // Slot B is preferred and slot A used only when B is empty. The pointer is null when the object
  // holds no picture.
  const LayerSlot* source = o.SlotB.HasImage() ? &o.SlotB : o.SlotA.HasImage() ? &o.SlotA : nullptr;
  // The picture is copied before the buffer changes: the object may show
  // this very buffer, turned or not.
  Surface copy;
  char name[kSurfaceNameSize] = {};
  if (source != nullptr) {
    CloneSurface(&copy, &source->Displayed.Image);
    CopyName(name, sizeof name, source->FileName);
  }
  if (!b.Unit.Image.Empty()) PrepareBufferReplace(buffer);
  if (source != nullptr) {
    ReleaseSurface(&b.Unit.Image);
    // The buffer takes over the cloned pixels, so copy must not be released afterwards.
    b.Unit.Image = copy;
    CopyName(b.Name, sizeof b.Name, name);
  }
  // Runs even when the object had no picture. The buffer then keeps its image, and slots detached
  // by PrepareBufferReplace get it back.
  RelinkBuffer(buffer);
}

void CGBCopyToCGB(ScriptContext& ctx) {
  const int32_t targetOperand = ctx.ReadInt();
  const int32_t sourceOperand = ctx.ReadInt();
  uint16_t target = 0, source = 0;
  if (!CheckCgBuffer(ctx, targetOperand, target) || !CheckCgBuffer(ctx, sourceOperand, source)) {
    return;
  }
  EngineLockGuard scene(SceneLock);
  CgBuffer& s = g_Renderer.CgBuffers[source];
  // The source is checked before the target changes, so an error leaves the target buffer as it
  // was.
  if (s.Unit.Image.Empty()) {
    ReportEmptyBuffer(ctx, source);
    return;
  }
  // A buffer copied onto itself already holds the picture and the name.
  if (target == source) return;
  CgBuffer& t = g_Renderer.CgBuffers[target];
  if (!t.Unit.Image.Empty()) PrepareBufferReplace(target);
  CloneSurface(&t.Unit.Image, &s.Unit.Image);
  CopyName(t.Name, sizeof t.Name, s.Name);
  RelinkBuffer(target);
}

void ReleaseCGB(ScriptContext& ctx) {
  const int32_t bufferOperand = ctx.ReadInt();
  uint16_t n = 0;
  if (!CheckCgBuffer(ctx, bufferOperand, n)) return;
  EngineLockGuard scene(SceneLock);
  ReleaseBuffer(n);
}

void ReleaseCGBRange(ScriptContext& ctx) {
  const int32_t firstOperand = ctx.ReadInt();
  const int32_t secondOperand = ctx.ReadInt();
  uint16_t a = 0, b = 0;
  if (!CheckCgBuffer(ctx, firstOperand, a) || !CheckCgBuffer(ctx, secondOperand, b)) return;
  // The two numbers may come in either order, and the higher one is not released: 8 and 3 release
  // buffers 3 to 7, and two equal numbers release none.
  const uint16_t low = a < b ? a : b;
  const uint16_t high = a < b ? b : a;
  EngineLockGuard scene(SceneLock);
  for (uint32_t n = low; n < high; ++n) ReleaseBuffer(uint16_t(n));
}

void ReleaseOBJ(ScriptContext& ctx) {
  const int32_t objectOperand = ctx.ReadInt();
  uint16_t n = 0;
  if (!CheckObject(ctx, objectOperand, n)) return;
  EngineLockGuard scene(SceneLock);
  ReleaseObject(g_Renderer.Objects[n], true);
}

void AllReleaseOBJ(ScriptContext& ctx) {
  const int32_t mask = ctx.ReadInt();
  EngineLockGuard scene(SceneLock);
  MarkChange();
  for (int32_t i = 0; i < g_Renderer.ObjectCount; ++i) {
    if (InSelectedRange(i, mask)) ReleaseObject(g_Renderer.Objects[i], false);
  }
}

void AllHideReleaseOBJ(ScriptContext& ctx) {
  const int32_t mask = ctx.ReadInt();
  EngineLockGuard scene(SceneLock);
  for (int32_t i = 0; i < g_Renderer.ObjectCount; ++i) {
    DisplayObject& o = g_Renderer.Objects[i];
    // Shown objects are passed over, so nothing on screen changes and neither MarkChange nor a
    // redraw area is needed.
    if (!InSelectedRange(i, mask) || o.Shown != 0) continue;
    // Cancels a ShowOBJ that has not been committed yet; otherwise the next commit would be asked
    // to show an object without pictures.
    o.TargetShown = 0;
    o.ShownLastFrame = 0;
    o.Drawn = 0;
    o.AniMoveSkip = 0;
    ResetBothSlots(o);
  }
}

constexpr CommandBinding kBindings[] = {
    Bind<0x0d08, LoadOBJ>(),       Bind<0x0d03, LoadCGB>(),
    Bind<0x0d09, CGBLink>(),       Bind<0x0d0a, CGBCopy>(),
    Bind<0x0d04, OBJCopyToCGB>(),  Bind<0x0d05, CGBCopyToCGB>(),
    Bind<0x0d06, ReleaseCGB>(),    Bind<0x0d07, ReleaseCGBRange>(),
    Bind<0x0d0b, ReleaseOBJ>(),    Bind<0x0d54, AllReleaseOBJ>(),
    Bind<0x0d61, AllHideReleaseOBJ>(),
};

}  // namespace

// The span refers to a constexpr array at namespace scope, so it stays valid for the whole run.
std::span<const CommandBinding> DisplayLoadCommandBindings() { return kBindings; }

}  // namespace zavo
