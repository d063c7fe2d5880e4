// Transformed copies: an object's picture rebuilt from its file with a crop,
// a size and a turn (ObjTrans, ObjTransReSize), turned or scaled copies
// between objects and CG buffers (OBJTransCopy and the second forms of
// OBJCopyToCGB and CGBCopyToCGB), and transformed loads of pictures, CG
// buffers and animation frames into objects, whose transform the slot keeps
// for the animation later played on it.
//
// Every transform reads a picture of its own (decoded from the file, or a
// clone of the source) and builds the result apart; the target takes the
// result only when it was made. So a target that is its own source, or a
// slot that shows a CG buffer's pixels, never loses or frees a picture that
// is still read or still in use.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "display/effects.h"
#include "display/renderer.h"
#include "interpreter/cmd_display.h"
#include "interpreter/cmd_display_internal.h"
#include "interpreter/traced_binding.h"
#include "script/script_context.h"
#include "script/script_flags.h"
#include "shell/engine_lock.h"
#include "shell/gdiplus_session.h"
#include "shell/resource_locator.h"
#include "shell/system_data.h"

namespace zavo {
namespace {

using namespace display_cmd;

struct Resolved {
  std::string Path;
  uint32_t Offset = 0;
  uint32_t Size = 0;
};

Resolved ResolveIn(int folder, const char* name) {
  Resolved out;
  ResourceLocator::ResolvePath(FolderArchiveFlags[folder].load() != 0,
                               Settings().ResourceFolders[folder], name, out.Path, out.Offset,
                               out.Size);
  return out;
}

// A turn by a whole number of full circles draws the picture as it is.
bool Turns(int32_t angle) { return angle % 360 != 0; }

// The corners outside a turned GDI+-backed picture become transparent: the
// picture is given an opaque alpha plane before it is turned.
void PrepareForTurn(Surface* s, int32_t angle) {
  if (Turns(angle)) g_GdiplusSession.AddOpaqueAlpha(s);
}

void ReportUnsupportedObject(ScriptContext& ctx, uint16_t object) {
  ctx.ReportError(FormatText(
      "空のオブジェクト又は対応していない形式データを参照しました　『No:%s』",
      std::to_string(object)));
}

void ReportUnsupportedBuffer(ScriptContext& ctx, uint16_t buffer) {
  ctx.ReportError(FormatNumber(
      "ＣＧバッファ「No.%d」空のバッファ又は対応していない形式データを参照しました", buffer));
}

void SetTransformValues(LayerSlot& s, int32_t x, int32_t y, int32_t w, int32_t h, int32_t angle,
                        uint8_t mode) {
  TransformValuesT& t = s.TransformValues;
  t.Values[0] = x;
  t.Values[1] = y;
  t.Values[2] = w;
  t.Values[3] = h;
  t.Angle = double(angle);
  t.Mode = mode;
  for (int i = 0; i < 4; ++i) s.SpeedState.TransValues[i] = t.Values[i];
  s.SpeedState.TransAngle = t.Angle;
}

// The GDI+-backed picture a copy reads from an object: slot B's, else slot
// A's; null when neither slot holds one.
LayerSlot* CopySourceSlot(DisplayObject& o) {
  if (o.SlotB.HasImage() && o.SlotB.Displayed.Image.IsGdiplus()) return &o.SlotB;
  if (o.SlotA.HasImage() && o.SlotA.Displayed.Image.IsGdiplus()) return &o.SlotA;
  return nullptr;
}

// Clones src, prepares the clone for the turn and draws the transform of
// the rectangle (left, top, right, bottom) into made. False, made empty,
// when nothing could be made.
bool MakeCopy(Surface* made, const Surface& src, int32_t w, int32_t h, int32_t left, int32_t top,
              int32_t right, int32_t bottom, int32_t angle, uint8_t mode) {
  Surface source;
  CloneSurface(&source, &src);
  PrepareForTurn(&source, angle);
  const bool ok = g_GdiplusSession.TransformSurface(made, &source, nullptr, nullptr, w, h, left,
                                                    top, WrapSub(right, left), WrapSub(bottom, top),
                                                    double(angle), mode);
  ReleaseSurface(&source);
  if (!ok) ReleaseSurface(made);
  return ok && !made->Empty();
}

// The file part of a picture's stored name ("" when it has none).
std::string StoredFileName(const Surface& s) {
  if (s.Name == nullptr) return {};
  const std::string name(s.Name, strnlen(s.Name, kSurfaceNameSize));
  const size_t cut = name.find_last_of("\\/");
  return cut == std::string::npos ? name : name.substr(cut + 1);
}

// The buffer's picture becomes `made`; slots linked to it follow.
void ReplaceBufferImage(uint16_t buffer, Surface made, const char* name) {
  CgBuffer& b = g_Renderer.CgBuffers[buffer];
  if (!b.Unit.Image.Empty()) PrepareBufferReplace(buffer);
  ReleaseSurface(&b.Unit.Image);
  b.Unit.Image = made;
  CopyName(b.Name, sizeof b.Name, name);
  RelinkBuffer(buffer);
}

void ObjTrans(ScriptContext& ctx) {
  const int32_t objectOperand = ctx.ReadInt();
  const int32_t x = ctx.ReadInt();
  const int32_t y = ctx.ReadInt();
  const int32_t w = std::max(ctx.ReadInt(), 1);
  const int32_t h = std::max(ctx.ReadInt(), 1);
  const int32_t angle = ctx.ReadInt();
  const uint8_t mode = uint8_t(ctx.ReadInt());
  uint16_t n = 0;
  if (!CheckObject(ctx, objectOperand, n)) return;
  std::string restart;
  {
    EngineLockGuard scene(SceneLock);
    DisplayObject& o = g_Renderer.Objects[n];
    const bool aniFile = o.ShowsAniFile();
    const bool playing = o.AniMoving();
    MarkChange();
    o.Dirty = 1;
    g_Renderer.CommitObjSlots(n);
    LayerSlot& b = o.SlotB;
    AddSlotBounds(b);
    // A slot that shows a CG buffer's picture keeps its link until a picture
    // of its own replaces it, so that no reset frees the buffer's pixels.
    if (b.DisplayedCgIndex < 0) b.DisplayedCgIndex = kCgIndexMade;
    SetTransformValues(b, x, y, w, h, angle, mode);
    Surface decoded;
    bool loaded = false;
    if (aniFile) {
      const Resolved f = ResolveIn(FolderAnimation, b.FileName);
      loaded = !f.Path.empty() &&
               g_GdiplusSession.LoadAniFrame(&decoded, f.Path, f.Offset, b.AniMoveFrame);
    } else if (b.FileName[0] != '\0') {
      const Resolved f = ResolveIn(FolderGraphics, b.FileName);
      loaded = !f.Path.empty() &&
               g_GdiplusSession.LoadCGFromFile(&decoded, f.Path, f.Offset, f.Size);
    }
    if (loaded && !decoded.Empty()) {
      PrepareForTurn(&decoded, angle);
      Surface made;
      if (g_GdiplusSession.TransformSurface(&made, &decoded, nullptr, nullptr,
                                            int(decoded.Width()), int(decoded.Height()), x, y, w,
                                            h, double(angle), mode)) {
        PutMadePicture(b, made);
      }
    }
    ReleaseSurface(&decoded);
    if (aniFile && playing) restart = std::string(b.FileName, strnlen(b.FileName, sizeof b.FileName));
  }
  StartAnimationThread(n, restart);
}

void ObjTransReSize(ScriptContext& ctx) {
  const int32_t objectOperand = ctx.ReadInt();
  const int32_t w = std::max(ctx.ReadInt(), 1);
  const int32_t h = std::max(ctx.ReadInt(), 1);
  const int32_t angle = ctx.ReadInt();
  const uint8_t mode = uint8_t(ctx.ReadInt());
  uint16_t n = 0;
  if (!CheckObject(ctx, objectOperand, n)) return;
  EngineLockGuard scene(SceneLock);
  DisplayObject& o = g_Renderer.Objects[n];
  MarkChange();
  o.Dirty = 1;
  g_Renderer.CommitObjSlots(n);
  LayerSlot& b = o.SlotB;
  AddSlotBounds(b);
  if (b.DisplayedCgIndex < 0) b.DisplayedCgIndex = kCgIndexMade;
  SetTransformValues(b, 0, 0, w, h, angle, mode);
  if (b.FileName[0] == '\0') return;
  const Resolved f = ResolveIn(FolderGraphics, b.FileName);
  Surface decoded;
  if (f.Path.empty() || !g_GdiplusSession.LoadCGFromFile(&decoded, f.Path, f.Offset, f.Size) ||
      decoded.Empty()) {
    ReleaseSurface(&decoded);
    return;
  }
  PrepareForTurn(&decoded, angle);
  Surface made;
  const bool ok = g_GdiplusSession.TransformSurface(&made, &decoded, nullptr, nullptr, w, h, 0, 0,
                                                    int(decoded.Width()), int(decoded.Height()),
                                                    double(angle), mode);
  ReleaseSurface(&decoded);
  if (!ok) return;
  PutMadePicture(b, made);
  b.SourceRect = Rect{0, 0, w, h};
  b.DestRect.right = b.DestRect.left + w;
  b.DestRect.bottom = b.DestRect.top + h;
  b.SpeedState.Source = b.SourceRect;
  b.SpeedState.Dest = b.DestRect;
}

void OBJTransCopy(ScriptContext& ctx) {
  const int32_t targetOperand = ctx.ReadInt();
  const int32_t sourceOperand = ctx.ReadInt();
  int32_t v[8];
  for (int32_t& value : v) value = ctx.ReadInt();
  const uint8_t mode = uint8_t(v[7]);
  uint16_t target = 0, source = 0;
  if (!CheckObject(ctx, targetOperand, target) || !CheckObject(ctx, sourceOperand, source)) return;
  EngineLockGuard scene(SceneLock);
  LayerSlot* from = CopySourceSlot(g_Renderer.Objects[source]);
  if (from == nullptr) {
    ReportUnsupportedObject(ctx, source);
    return;
  }
  // Made before the target slot is cleared: the source may be the target.
  Surface made;
  const bool ok = MakeCopy(&made, from->Displayed.Image, v[0], v[1], v[2], v[3], v[4], v[5],
                           v[6], mode);
  char fileName[kSlotFileNameSize];
  CopyName(fileName, sizeof fileName, from->FileName);
  DisplayObject& o = g_Renderer.Objects[target];
  MarkChange();
  o.Dirty = 1;
  o.AniMoveSkip = 0;
  LayerSlot& s = ChooseNewPictureSlot(o);
  if (!ok) return;
  s.Displayed.Image = made;
  s.DisplayedCgIndex = kCgIndexMade;
  CopyName(s.FileName, sizeof s.FileName, fileName);
  s.AniFileImage = 0;
  SetNewPictureDefaults(s);
  SetTransformValues(s, v[2], v[3], WrapSub(v[4], v[2]), WrapSub(v[5], v[3]), v[6], mode);
}

void OBJCopyToCGBTrans(ScriptContext& ctx) {
  const int32_t bufferOperand = ctx.ReadInt();
  const int32_t objectOperand = ctx.ReadInt();
  int32_t v[8];
  for (int32_t& value : v) value = ctx.ReadInt();
  const uint8_t mode = uint8_t(v[7]);
  uint16_t buffer = 0, n = 0;
  if (!CheckCgBuffer(ctx, bufferOperand, buffer) || !CheckObject(ctx, objectOperand, n)) return;
  EngineLockGuard scene(SceneLock);
  LayerSlot* from = CopySourceSlot(g_Renderer.Objects[n]);
  if (from == nullptr) {
    // The buffer's old picture is let go of by the slots that showed it.
    if (!g_Renderer.CgBuffers[buffer].Unit.Image.Empty()) {
      PrepareBufferReplace(buffer);
      RelinkBuffer(buffer);
    }
    ReportUnsupportedObject(ctx, n);
    return;
  }
  // Made before the buffer changes: the object may show this very buffer.
  Surface made;
  const bool ok = MakeCopy(&made, from->Displayed.Image, v[0], v[1], v[2], v[3], v[4], v[5],
                           v[6], mode);
  const std::string name = StoredFileName(from->Displayed.Image);
  if (ok) {
    ReplaceBufferImage(buffer, made, name.c_str());
  } else if (!g_Renderer.CgBuffers[buffer].Unit.Image.Empty()) {
    PrepareBufferReplace(buffer);
    RelinkBuffer(buffer);
  }
  from->AniMoveMode = 0;
  from->AniMoveFrame = 0;
  from->AniMoveRestart = 0;
  from->AniMoveSpeedOffset = 0;
  from->AniMoveSpeed = 1.0;
  SetTransformValues(*from, v[2], v[3], WrapSub(v[4], v[2]), WrapSub(v[5], v[3]), v[6], mode);
}

void CGBCopyToCGBTrans(ScriptContext& ctx) {
  const int32_t targetOperand = ctx.ReadInt();
  const int32_t sourceOperand = ctx.ReadInt();
  int32_t v[8];
  for (int32_t& value : v) value = ctx.ReadInt();
  uint16_t target = 0, source = 0;
  if (!CheckCgBuffer(ctx, targetOperand, target) || !CheckCgBuffer(ctx, sourceOperand, source)) {
    return;
  }
  EngineLockGuard scene(SceneLock);
  const CgBuffer& s = g_Renderer.CgBuffers[source];
  if (s.Unit.Image.Empty() || !s.Unit.Image.IsGdiplus()) {
    ReportUnsupportedBuffer(ctx, source);
    return;
  }
  char name[kSurfaceNameSize];
  CopyName(name, sizeof name, s.Name);
  // Made before the target changes: the target may be the source.
  Surface made;
  if (MakeCopy(&made, s.Unit.Image, v[0], v[1], v[2], v[3], v[4], v[5], v[6], uint8_t(v[7]))) {
    ReplaceBufferImage(target, made, name);
  }
}

// ---- transformed loads ----

// A transform as the loads take it: the area the source part is scaled to,
// the source part, the angle and the interpolation mode.
struct LoadTransform {
  int32_t Width = 0, Height = 0;
  int32_t X = 0, Y = 0, SourceWidth = 0, SourceHeight = 0;
  int32_t Angle = 0;
  uint8_t Mode = 0;
};

// Reads width, height, the source part (two corners, or origin and size)
// and angle and mode.
LoadTransform ReadLoadTransform(ScriptContext& ctx, bool corners) {
  LoadTransform t;
  t.Width = ctx.ReadInt();
  t.Height = ctx.ReadInt();
  t.X = ctx.ReadInt();
  t.Y = ctx.ReadInt();
  t.SourceWidth = ctx.ReadInt();
  t.SourceHeight = ctx.ReadInt();
  if (corners) {
    t.SourceWidth = WrapSub(t.SourceWidth, t.X);
    t.SourceHeight = WrapSub(t.SourceHeight, t.Y);
  }
  t.Angle = ctx.ReadInt();
  t.Mode = uint8_t(ctx.ReadInt());
  return t;
}

// The object-change marks of a load and the slot the new picture goes to,
// already cleared.
LayerSlot& BeginLoad(DisplayObject& o) {
  MarkChange();
  o.Dirty = 1;
  o.AniMoveSkip = 0;
  return ChooseNewPictureSlot(o);
}

// Draws the transform of source (a picture of the caller's own, released
// here) into the empty slot s and gives the slot the values of a new
// picture made at run time. False, the slot left empty, when nothing could
// be drawn.
bool PutTransformed(LayerSlot& s, Surface* source, const LoadTransform& t) {
  PrepareForTurn(source, t.Angle);
  Surface made;
  const bool ok = g_GdiplusSession.TransformSurface(&made, source, nullptr, nullptr, t.Width,
                                                    t.Height, t.X, t.Y, t.SourceWidth,
                                                    t.SourceHeight, double(t.Angle), t.Mode);
  ReleaseSurface(source);
  if (!ok || made.Empty()) {
    ReleaseSurface(&made);
    return false;
  }
  s.Displayed.Image = made;
  s.DisplayedCgIndex = kCgIndexMade;
  SetNewPictureDefaults(s);
  SetTransformValues(s, t.X, t.Y, t.SourceWidth, t.SourceHeight, t.Angle, t.Mode);
  s.TransformValues.Changed = 0;
  s.AniFrameWaiting = 0;
  return true;
}

void ReportUnreadablePicture(ScriptContext& ctx, const char* name) {
  ctx.ReportError(FormatText("画像ファイルが読み込めません　『%s』", name));
}

void ReportUnreadableFrame(ScriptContext& ctx, const char* name, int32_t frame) {
  std::string format = "アニメデータファイルor指定フレームが読み込めません　『%s』(Frame:";
  format += std::to_string(frame) + ")";
  ctx.ReportError(FormatText(format.c_str(), name));
}

constexpr size_t kNameOperandSize = 260;

void LoadOBJTrans(ScriptContext& ctx) {
  const int32_t objectOperand = ctx.ReadInt();
  char name[kNameOperandSize] = {};
  ctx.ReadStr(name);
  const LoadTransform t = ReadLoadTransform(ctx, true);
  uint16_t n = 0;
  if (!CheckObject(ctx, objectOperand, n)) return;
  const Resolved file = ResolveIn(FolderGraphics, name);
  EngineLockGuard scene(SceneLock);
  LayerSlot& s = BeginLoad(g_Renderer.Objects[n]);
  Surface decoded;
  if (file.Path.empty() ||
      !g_GdiplusSession.LoadCGFromFile(&decoded, file.Path, file.Offset, file.Size) ||
      decoded.Empty()) {
    ReleaseSurface(&decoded);
    ReportUnreadablePicture(ctx, name);
    return;
  }
  if (!PutTransformed(s, &decoded, t)) return;
  CopyName(s.FileName, sizeof s.FileName, name);
  s.AniFileImage = 0;
}

void CGBCopyTrans(ScriptContext& ctx) {
  const int32_t objectOperand = ctx.ReadInt();
  const int32_t bufferOperand = ctx.ReadInt();
  const LoadTransform t = ReadLoadTransform(ctx, true);
  uint16_t n = 0, buffer = 0;
  if (!CheckObject(ctx, objectOperand, n) || !CheckCgBuffer(ctx, bufferOperand, buffer)) return;
  EngineLockGuard scene(SceneLock);
  const CgBuffer& b = g_Renderer.CgBuffers[buffer];
  if (b.Unit.Image.Empty() || !b.Unit.Image.IsGdiplus()) {
    ReportUnsupportedBuffer(ctx, buffer);
    return;
  }
  // The transform reads a clone: slots linked to the buffer keep sharing
  // its pixels, which an alpha plane added in place would move.
  Surface source;
  CloneSurface(&source, &b.Unit.Image);
  char name[kSurfaceNameSize];
  CopyName(name, sizeof name, b.Name);
  LayerSlot& s = BeginLoad(g_Renderer.Objects[n]);
  if (!PutTransformed(s, &source, t)) return;
  CopyName(s.FileName, sizeof s.FileName, name);
  s.AniFileImage = 0;
}

// LoadOBJAniFrame, LoadOBJAniFrameTrans and LoadOBJAniFrameTransEx.
void LoadAniFrameInto(ScriptContext& ctx, bool transformed, bool corners) {
  const int32_t objectOperand = ctx.ReadInt();
  char name[kNameOperandSize] = {};
  ctx.ReadStr(name);
  const int32_t frame = ctx.ReadInt();
  LoadTransform t;
  if (transformed) t = ReadLoadTransform(ctx, corners);
  uint16_t n = 0;
  if (!CheckObject(ctx, objectOperand, n)) return;
  const Resolved file = ResolveIn(FolderAnimation, name);
  EngineLockGuard scene(SceneLock);
  LayerSlot& s = BeginLoad(g_Renderer.Objects[n]);
  Surface decoded;
  if (frame < 0 || file.Path.empty() ||
      !g_GdiplusSession.LoadAniFrame(&decoded, file.Path, file.Offset, uint32_t(frame)) ||
      decoded.Empty()) {
    ReleaseSurface(&decoded);
    ReportUnreadableFrame(ctx, name, frame);
    return;
  }
  if (transformed) {
    if (!PutTransformed(s, &decoded, t)) return;
  } else {
    s.Displayed.Image = decoded;
    s.DisplayedCgIndex = kCgIndexMade;
    SetNewPictureDefaults(s);
  }
  s.AniMoveFrame = uint32_t(frame);
  s.AniFileImage = 1;
  CopyName(s.FileName, sizeof s.FileName, name);
}

void LoadOBJAniFrame(ScriptContext& ctx) { LoadAniFrameInto(ctx, false, false); }
void LoadOBJAniFrameTrans(ScriptContext& ctx) { LoadAniFrameInto(ctx, true, true); }
void LoadOBJAniFrameTransEx(ScriptContext& ctx) { LoadAniFrameInto(ctx, true, false); }

void AniMoveTrans(ScriptContext& ctx) {
  const int32_t objectOperand = ctx.ReadInt();
  int32_t v[6];
  for (int32_t& value : v) value = ctx.ReadInt();
  uint16_t n = 0;
  if (!CheckObject(ctx, objectOperand, n)) return;
  // Under SceneLock: the playing thread reads the values for every frame.
  EngineLockGuard scene(SceneLock);
  LayerSlot& s = ActiveSlot(g_Renderer.Objects[n]);
  SetTransformValues(s, v[0], v[1], v[2], v[3], v[4], uint8_t(v[5]));
  s.TransformValues.Changed = 1;
  // A slot showing a CG buffer keeps the link: it must not come to own
  // (and one day free) the buffer's pixels.
  if (s.DisplayedCgIndex < 0) s.DisplayedCgIndex = kCgIndexMade;
}

// ---- transform effects ----

// The operands of the transform effects: duration, window or position and
// size, angle, interpolation mode and timing.
struct TransEffectOperands {
  uint32_t Duration = 0;
  int32_t X = 0, Y = 0, Width = 0, Height = 0, Angle = 0;
  uint8_t Mode = 0, Timing = 0;
};

TransEffectOperands ReadTransEffect(ScriptContext& ctx, bool atLeastOne) {
  TransEffectOperands op;
  op.Duration = uint32_t(ctx.ReadInt());
  op.X = ctx.ReadInt();
  op.Y = ctx.ReadInt();
  op.Width = ctx.ReadInt();
  op.Height = ctx.ReadInt();
  if (atLeastOne) {
    op.Width = std::max(op.Width, 1);
    op.Height = std::max(op.Height, 1);
  }
  op.Angle = ctx.ReadInt();
  op.Mode = uint8_t(ctx.ReadInt());
  op.Timing = uint8_t(ctx.ReadInt());
  return op;
}

enum class TransForm { Window, Size, Values };

// Starts the effect's thread with the targets and the picture file.
void StartTransEffect(ScriptContext& ctx, DisplayObject& o, EffectFamily family,
                      const TransEffectOperands& op, const Resolved* file) {
  EffectThread t;
  t.Family = family;
  t.Object = &o;
  EffectParams& p = t.P;
  p.Process = ctx.CurrentProcess();
  p.Duration = op.Duration;
  p.Timing = op.Timing;
  p.TransValues[0] = op.X;
  p.TransValues[1] = op.Y;
  p.TransValues[2] = op.Width;
  p.TransValues[3] = op.Height;
  p.TransAngle = op.Angle;
  if (file != nullptr) {
    p.TransPath = file->Path;
    p.TransOffset = file->Offset;
    p.TransSize = file->Size;
  }
  o.Effect.SpeedStop = 0;
  StartEffect(std::move(t));
}

// EffectLS_Trans, EffectLS_TransReSize and EffectLS_AniMoveTrans: the
// object's transform moves to the operands over a time; process 0 applies
// it at once while skipping.
template <TransForm Form>
void EffectLSTrans(ScriptContext& ctx) {
  const int32_t objectOperand = ctx.ReadInt();
  const TransEffectOperands op = ReadTransEffect(ctx, Form != TransForm::Values);
  uint16_t n = 0;
  if (!CheckObject(ctx, objectOperand, n)) return;
  EngineLockGuard scene(SceneLock);
  DisplayObject& o = g_Renderer.Objects[n];
  const bool aniFile = o.ShowsAniFile();
  const bool playing = o.AniMoving();
  MarkChange();
  LayerSlot& s = ActiveSlot(o);
  // A slot showing a CG buffer keeps its link until a picture of its own
  // replaces it, so that it never comes to own the buffer's pixels.
  if (s.DisplayedCgIndex < 0) s.DisplayedCgIndex = kCgIndexMade;
  s.TransformValues.Mode = op.Mode;
  const bool window = Form == TransForm::Window;
  const bool fromFrame = window && aniFile && !playing;
  const bool values = Form == TransForm::Values || (window && aniFile && playing);
  if (SkipActive.load() != 0 && ctx.CurrentProcess() == 0) {
    AddSlotBounds(s);
    o.Dirty = 1;
    if (Form == TransForm::Size) {
      SetTransformValues(s, 0, 0, op.Width, op.Height, op.Angle, op.Mode);
    } else {
      SetTransformValues(s, op.X, op.Y, op.Width, op.Height, op.Angle, op.Mode);
    }
    if (values) {
      s.TransformValues.Changed = 1;
      if (Form == TransForm::Values) return;
    }
    if (values || s.FileName[0] == '\0') return;
    // A picture that cannot be decoded leaves the one shown.
    Surface decoded;
    bool loaded = false;
    if (fromFrame) {
      const Resolved f = ResolveIn(FolderAnimation, s.FileName);
      loaded = !f.Path.empty() &&
               g_GdiplusSession.LoadAniFrame(&decoded, f.Path, f.Offset, s.AniMoveFrame);
    } else {
      const Resolved f = ResolveIn(FolderGraphics, s.FileName);
      loaded = !f.Path.empty() &&
               g_GdiplusSession.LoadCGFromFile(&decoded, f.Path, f.Offset, f.Size);
    }
    if (!loaded || decoded.Empty()) {
      ReleaseSurface(&decoded);
      return;
    }
    PrepareForTurn(&decoded, op.Angle);
    Surface made;
    int w = 0, h = 0;
    const int pw = int(decoded.Width()), ph = int(decoded.Height());
    const bool ok =
        Form == TransForm::Size
            ? g_GdiplusSession.TransformSurface(&made, &decoded, &w, &h, op.Width, op.Height, 0, 0,
                                                pw, ph, double(op.Angle), op.Mode)
            : g_GdiplusSession.TransformSurface(&made, &decoded, &w, &h, pw, ph, op.X, op.Y,
                                                op.Width, op.Height, double(op.Angle), op.Mode);
    ReleaseSurface(&decoded);
    if (!ok || made.Empty()) {
      ReleaseSurface(&made);
      return;
    }
    PutMadePicture(s, made);
    if (Form == TransForm::Size) {
      // The rectangles take the size of the picture made (a turn's bounds).
      s.SourceRect = Rect{0, 0, w, h};
      s.DestRect = Rect{op.X, op.Y, op.X + w, op.Y + h};
      s.SpeedState.Source = s.SourceRect;
      s.SpeedState.Dest = s.DestRect;
    }
    return;
  }
  if (values) {
    StartTransEffect(ctx, o, EffectFamily::TransParam, op, nullptr);
    return;
  }
  const Resolved f = ResolveIn(fromFrame ? FolderAnimation : FolderGraphics, s.FileName);
  const EffectFamily family = Form == TransForm::Size ? EffectFamily::TransReSize
                              : fromFrame             ? EffectFamily::TransAniFrame
                                                      : EffectFamily::TransImage;
  StartTransEffect(ctx, o, family, op, &f);
}

constexpr CommandBinding kBindings[] = {
    Bind<0x0d49, LoadOBJAniFrame>(),   Bind<0x0d4a, LoadOBJTrans>(),
    Bind<0x0d4b, CGBCopyTrans>(),      Bind<0x0d4f, LoadOBJAniFrameTrans>(),
    Bind<0x0d50, LoadOBJAniFrameTransEx>(), Bind<0x0d55, AniMoveTrans>(),
    Bind<0x0d4c, OBJCopyToCGBTrans>(), Bind<0x0d4d, CGBCopyToCGBTrans>(),
    Bind<0x0d4e, OBJTransCopy>(),      Bind<0x0d58, ObjTrans>(),
    Bind<0x0d5c, ObjTransReSize>(),
    Bind<0x0f4d, EffectLSTrans<TransForm::Values>>(),
    Bind<0x0f4e, EffectLSTrans<TransForm::Window>>(),
    Bind<0x0f4f, EffectLSTrans<TransForm::Size>>(),
};

}  // namespace

std::span<const CommandBinding> TransformCommandBindings() { return kBindings; }

}  // namespace zavo
