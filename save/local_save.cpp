// The save writer, the slot copy and the header readers. The writer takes
// the live state into a SaveState under InputLock and SceneLock (the sound
// channels under SoundLock as well), turns it into bytes while the locks
// still keep the pictures it points at, and writes the file after letting
// the locks go.
#include "save/local_save.h"

#include <pixman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "audio/sound_manager.h"
#include "display/containers.h"
#include "display/text_canvas.h"
#include "display/renderer.h"
#include "display/transform.h"
#include "interpreter/cmd_display.h"
#include "interpreter/cmd_display_internal.h"
#include "interpreter/interpreter_state.h"
#include "platform/fs.h"
#include "save/save_path.h"
#include "script/script_context.h"
#include "shell/bytes.h"
#include "shell/engine_lock.h"
#include "shell/input_state.h"
#include "shell/main_window.h"
#include "shell/message_text.h"
#include "shell/system_data.h"

namespace zavo {

// Saves in two steps and reads single fields back. LocalSaveCreate captures the live state,
// serialises it and writes a buffer file whose path it keeps in ctx.TemporaryFile; LocalSave then
// copies that buffer into a slot, changing nothing but the time. It must therefore follow a
// successful LocalSaveCreate, and it leaves the buffer in place, so one capture can fill several
// slots. The readers check the identity in a slot's header before they give out a field or put the
// thumbnail on a layer. SaveStampTime holds the time of the last slot written by LocalSave.
SaveTime SaveStampTime;

namespace L = save_layout;

namespace {

// A save file is never larger than this; a bigger file is not ours.
constexpr size_t kMaxSaveFileSize = size_t(1) << 30;
// The largest thumbnail written, far beyond any real save screen's (4096 x
// 4096), so that its block always fits the size words and the readers'
// picture limit, and a senseless request cannot take gigabytes and seconds.
constexpr uint32_t kMaxThumbnailPixels = uint32_t(1) << 24;

// Reading stops at srcSize even when the source has no terminator, and writing leaves room for
// one. With N = 8, four unterminated characters and srcSize 4 give those four and four zeros; a
// ten-character source is cut to seven.
template <size_t N>
void CopyText(char (&dst)[N], const char* src, size_t srcSize) {
  const size_t n = strnlen(src, std::min(srcSize, N - 1));
  std::memcpy(dst, src, n);
  std::memset(dst + n, 0, N - n);
}

// Times are read from the running clocks, so they hold up to this moment. The scenario pointer is
// left out because MakeFrame finds it again from Seen.
void CaptureFrame(ProcessFrame& f, SavedFrame& out) {
  out.Seen = f.Seen;
  out.InstructionOffset = f.InstructionOffset;
  out.LineNumber = f.LineNumber;
  out.IfFalse = f.IfFalse;
  out.WaitRunning = f.WaitRunning;
  out.CountRunning = f.CountRunning;
  out.DispWaitRequested = f.DispWaitRequested;
  out.WaitElapsedMs = f.WaitClock.ElapsedMs();
  out.CountElapsedScaledMs = f.CountClock.ElapsedScaledMs();
  out.CountRate = f.CountClock.Rate();
  out.OrgData = f.OrgData;
}

void CaptureStack(const ProcessSlot& slot, std::vector<SavedStackNode>& out) {
  out.clear();
  // Walks from the top down, the order RestoreStack expects.
  for (CallStackNode* n = slot.StackTop.get(); n != nullptr; n = n->Previous.get()) {
    SavedStackNode& node = out.emplace_back();
    node.SystemCall = n->SystemCall;
    // A node without a frame is still stored, with the SavedFrame left at its initial values, so
    // the number of nodes is kept.
    if (n->Frame) CaptureFrame(*n->Frame, node.Frame);
  }
}

// The actions are atomics and are loaded one by one, but the other tables are plain arrays. The
// caller has to hold InputLock for the copy to be consistent.
KeyTablesCopy CurrentKeyTables() {
  KeyTablesCopy k;
  for (int i = 0; i < kKeySlots; ++i) {
    k.Action[i] = g_InputState.KeyAction[i].load();
    k.Owner[i] = g_InterruptKeyTargets.Owner[i];
    k.Seen[i] = g_InterruptKeyTargets.Seen[i];
  }
  std::memcpy(k.Label, g_InterruptKeyTargets.Label, sizeof k.Label);
  return k;
}

// A copy with vectors of its own, so Capture can resize it without touching the live table.
ButtonSet CurrentButtons() {
  const ButtonTableT& t = g_ButtonTable;
  ButtonSet s;
  s.Stopped = t.Stopped.load();
  s.Registered = t.Registered;
  s.ChainCount = t.ChainCount;
  s.Buttons = t.Buttons;
  s.Chain = t.Chain;
  s.Hovered = t.Hovered.load();
  s.Previous = t.Previous.load();
  s.SelRunning = t.SelRunning.load();
  return s;
}

// Pictures made only for the file (turned images); released after writing.
struct Scratch {
  std::vector<Surface> Images;
  ~Scratch() {
    for (Surface& s : Images) ReleaseSurface(&s);
  }
  // The pointer is good until the next call, which may move the vector's elements.
  Surface* New() { return &Images.emplace_back(); }
};

// Saves the slot in use, taking the SpeedState values for anything in motion. RestoreObject starts
// no such effect again, so a load shows the object where the effect was heading. Pictures are
// described by reference, and the caller must keep them until they are serialised.
void CaptureObject(DisplayObject& o, SavedObject& out, Scratch& scratch) {
  LayerSlot& s = o.CurrentSlot();
  SavedObjectRecord& r = out.Record;
  r.Shown = o.Shown;
  r.GroupMember = o.GroupMember;
  r.AniMoveSkip = o.AniMoveSkip;
  r.AniPlayMode = s.AniPlayMode;
  r.AniPlayIndex = s.AniPlayIndex;
  s.AniPlayFrames.CopyTo(r.AniPlayFrames);
  r.AniPlayCount = s.AniPlayCount;
  r.AniPlayWrapped = s.AniPlayWrapped;
  CopyText(r.FileName, s.FileName, sizeof s.FileName);
  r.AniFileImage = s.AniFileImage;
  // Signed indexes stored as unsigned words: -1 becomes 0xFFFF and -2 becomes 0xFFFE.
  r.DisplayedCode = uint16_t(s.DisplayedCgIndex);
  r.BaseCode = uint16_t(s.BaseCgIndex);
  // The entries are looked up by the Speed constants, so they must stand in the order of those.
  // Each family is judged alone: with just SpeedAlpha running, Alpha comes from SpeedState while
  // the rectangle still comes from DestRect.
  const bool moving[kSpeedFamilyCount] = {s.SpeedCounts[SpeedDest] != 0, s.SpeedCounts[SpeedSource] != 0,
                                          s.SpeedCounts[SpeedAlpha] != 0, s.SpeedCounts[SpeedColour] != 0,
                                          s.SpeedCounts[SpeedSpin] != 0, s.SpeedCounts[SpeedTransform] != 0};
  const Rect& dest = moving[SpeedDest] ? s.SpeedState.Dest : s.DestRect;
  const Rect& source = moving[SpeedSource] ? s.SpeedState.Source : s.SourceRect;
  // Fixes the order left, top, right, bottom in the record; RestoreObject reads it back by
  // position.
  const int32_t d[4] = {dest.left, dest.top, dest.right, dest.bottom};
  const int32_t src[4] = {source.left, source.top, source.right, source.bottom};
  std::memcpy(r.Dest, d, sizeof d);
  std::memcpy(r.Source, src, sizeof src);
  r.ZoomMode = s.ZoomMode;
  r.SpinAngle = moving[SpeedSpin] ? s.SpeedState.SpinAngle : s.SpinAngle;
  r.Alpha = moving[SpeedAlpha] ? s.SpeedState.Alpha : s.Alpha;
  std::memcpy(r.ColourValues, moving[SpeedColour] ? s.SpeedState.ColourValues : s.ColourValues,
              sizeof r.ColourValues);
  r.AniMoveMode = s.AniMoveMode;
  r.AniMoveFrame = s.AniMoveFrame;
  r.AniMoveRestart = s.AniMoveRestart;
  std::memcpy(r.PlayListRepeats, s.PlayListRepeats, sizeof r.PlayListRepeats);
  for (size_t i = 0; i < kPlayListCount; ++i) CopyText(r.PlayListNames[i], s.PlayListNames[i], kPlayListNameSize);
  r.PlayListIndex = s.PlayListIndex;
  r.PlayListOrder = s.PlayListOrder;
  r.AniMoveSpeedOffset = s.AniMoveSpeedOffset;
  r.AniMoveSpeed = s.AniMoveSpeed;
  r.EffectSpeed = s.EffectSpeed;
  r.EffectPause = s.EffectPause;
  std::memcpy(r.TransValues, moving[SpeedTransform] ? s.SpeedState.TransValues : s.TransformValues.Values,
              sizeof r.TransValues);
  r.TransAngle = moving[SpeedTransform] ? s.SpeedState.TransAngle : s.TransformValues.Angle;
  r.TransMode = s.TransformValues.Mode;

  const Surface* displayed = &s.Displayed.Image;
  const Surface* base = &s.Base.Image;
  if (moving[SpeedSpin]) {
    // The picture as the running spin will leave it.
    if (r.SpinAngle != 0.0) {
      // Without a base the displayed picture is still the unturned one, so it becomes the base
      // together with its code.
      if (!s.HasBase()) {
        r.BaseCode = r.DisplayedCode;
        base = displayed;
      }
      Surface* turned = scratch.New();
      // The turned picture exists nowhere but in scratch, so its code becomes 0xFFFE and its
      // pixels go into the file. If turning fails, the displayed picture and its code stay. The
      // angle loses its fraction here: 45.7 turns by 45.
      if (!base->Empty() && SpinSurface(base, turned, int32_t(r.SpinAngle))) {
        displayed = turned;
        r.DisplayedCode = 0xFFFE;
      }
    } else if (s.HasBase()) {
      // A spin that ends at angle 0 ends as the base picture itself. It is saved as the displayed
      // one, and no base remains.
      displayed = base;
      r.DisplayedCode = r.BaseCode;
      r.BaseCode = 0xFFFF;
    }
  }
  // A code that promises a picture the slot does not hold stores none.
  if (r.DisplayedCode == 0xFFFE && displayed->Empty()) r.DisplayedCode = 0xFFFF;
  if (r.BaseCode == 0xFFFE && base->Empty()) r.BaseCode = 0xFFFF;
  // Pixels are stored for code 0xFFFE alone; a buffer index or a file name is enough to find the
  // other pictures again.
  if (r.DisplayedCode == 0xFFFE) out.Displayed = DescribeSurface(*displayed);
  // The base is left out at angle 0, where RestoreObject does not ask for it.
  if (r.SpinAngle != 0.0 && r.BaseCode == 0xFFFE) out.Base = DescribeSurface(*base);
}

void CaptureChannels(SaveState& st) {
  const uint32_t count = Settings().SoundChannelCount;
  // The file gets one record per channel in the settings. A channel that does not exist keeps its
  // blank record, which a load treats as not playing.
  st.Channels.assign(count, SavedChannelRecord{});
  // Taken last, inside InputLock and SceneLock.
  EngineLockGuard sound(SoundLock);
  for (uint32_t i = 0; i < count; ++i) {
    SoundChannel* ch = g_SoundManager.Channel(i);
    if (ch == nullptr) continue;
    SavedChannelRecord& c = st.Channels[i];
    const bool a = ch->A.Instance != nullptr && ch->A.Stopping == 0;
    const bool b = ch->B.Instance != nullptr && ch->B.Stopping == 0;
    // Active alone is not enough: at least one of the two instances must exist and not be
    // stopping. A channel on its way out is saved as 0, so a load does not start it again.
    c.Playing = ch->Active.load() != 0 && (a || b) ? 1 : 0;
    CopyText(c.Path, ch->Path, sizeof ch->Path);
    CopyText(c.DisplayName, ch->DisplayName, sizeof ch->DisplayName);
    c.Offset = ch->Offset;
    c.Size = ch->Size;
    c.Repeat = ch->Repeat.load();
    c.FadeIn = ch->FadeInTime.load();
    c.FadeOut = ch->FadeOutTime.load();
    c.FadeMode = ch->FadeMode.load();
    c.CrossFadeIn = int32_t(ch->CrossFadeInVolume.load());
  }
}

// A picture as x8r8g8b8 pixels, top row first: the resampler's form.
struct Pixels32 {
  uint32_t w = 0, h = 0;
  // Rows follow each other without gaps, so pixel (x, y) is at y * w + x and a row takes 4 * w
  // bytes.
  std::vector<uint32_t> px;
};

// The picture's pixels, halved (each pixel the mean of four) when asked.
void ToPixels32(const Surface& s, bool halve, Pixels32& out) {
  const uint32_t f = halve ? 2 : 1;
  // An odd last column or row falls away when halving: a width of 801 gives 400.
  out.w = s.Width() / f;
  out.h = s.Height() / f;
  out.px.resize(size_t(out.w) * out.h);
  for (uint32_t y = 0; y < out.h; ++y) {
    const uint8_t* a = s.ColourRow(f * y);
    uint8_t* o = reinterpret_cast<uint8_t*>(out.px.data() + size_t(y) * out.w);
    if (!halve) {
      // Three bytes per pixel in, four out; the fourth is unused by the format and set to zero.
      for (uint32_t x = 0; x < out.w; ++x, a += 3, o += 4) {
        o[0] = a[0];
        o[1] = a[1];
        o[2] = a[2];
        o[3] = 0;
      }
      continue;
    }
    // The lower of the two source rows; a walks the upper one in step with it.
    const uint8_t* c = s.ColourRow(2 * y + 1);
    for (uint32_t x = 0; x < out.w; ++x, a += 6, c += 6, o += 4) {
      // The added 2 rounds to the nearest value: 10, 11, 11 and 11 sum to 43 and give 45 >> 2 =
      // 11, where plain cutting would give 10. Neighbouring pixels lie 3 bytes apart, so each
      // colour is averaged by itself.
      for (int k = 0; k < 3; ++k) o[k] = uint8_t((a[k] + a[k + 3] + c[k] + c[k + 3] + 2) >> 2);
      o[3] = 0;
    }
  }
}

// Halves in place: output pixel i never lies behind input pixel 2i.
void HalvePixels32(Pixels32& p) {
  const uint32_t w = p.w / 2, h = p.h / 2;
  uint8_t* bytes = reinterpret_cast<uint8_t*>(p.px.data());
  for (uint32_t y = 0; y < h; ++y) {
    // Input rows are measured with the old width and output rows with the new one, which is why
    // p.w must not change before the loop is done.
    const uint8_t* a = bytes + 4 * size_t(2 * y) * p.w;
    const uint8_t* c = a + 4 * size_t(p.w);
    uint8_t* o = bytes + 4 * size_t(y) * w;
    for (uint32_t i = 0; i < 4 * w; ++i) {
      // Maps an output byte to the same colour of the left input pixel. Byte 6 is pixel 1, colour
      // 2, and k = 1 * 8 + 2 = 10, which is colour 2 of input pixel 2; k + 4 is its right
      // neighbour.
      const uint32_t k = i / 4 * 8 + i % 4;
      o[i] = uint8_t((a[k] + a[k + 4] + c[k] + c[k + 4] + 2) >> 2);
    }
  }
  p.w = w;
  p.h = h;
  // Shrinking keeps the front of the vector, where the halved rows now lie.
  p.px.resize(size_t(w) * h);
}

// Scales src to dw x dh with pixman's separable bicubic filter, averaging
// over the area each pixel covers when shrinking, and writes the w x h part
// from (x0, 0) into out (top row first). Edge pixels repeat outwards.
bool ScaleBicubic(Pixels32& src, uint32_t dw, uint32_t dh, uint32_t x0, uint32_t w, uint32_t h,
                  std::vector<uint32_t>& out) {
  out.assign(size_t(w) * h, 0);
  // Both images work directly on the two vectors' memory, with row lengths in bytes. Neither
  // vector may be resized until the images are released.
  pixman_image_t* from = pixman_image_create_bits(PIXMAN_x8r8g8b8, int(src.w), int(src.h), src.px.data(),
                                                  int(4 * src.w));
  pixman_image_t* to = pixman_image_create_bits(PIXMAN_x8r8g8b8, int(w), int(h), out.data(), int(4 * w));
  bool ok = from != nullptr && to != nullptr;
  if (ok) {
    // Source pixels per result pixel, the direction in which pixman's transform maps. 200 pixels
    // scaled to 161 give about 1.24, so a factor above 1 means shrinking.
    const double sx = double(src.w) / dw, sy = double(src.h) / dh;
    pixman_transform_t t;
    pixman_transform_init_scale(&t, pixman_double_to_fixed(sx), pixman_double_to_fixed(sy));
    int count = 0;
    // The box kernel does the averaging when an axis shrinks; the impulse kernel leaves an
    // enlarged axis to the cubic filter alone. The two last arguments are bits, so each axis gets
    // 16 subpixel positions.
    pixman_fixed_t* params = pixman_filter_create_separable_convolution(
        &count, pixman_double_to_fixed(sx), pixman_double_to_fixed(sy), PIXMAN_KERNEL_CUBIC,
        PIXMAN_KERNEL_CUBIC, sx > 1.0 ? PIXMAN_KERNEL_BOX : PIXMAN_KERNEL_IMPULSE,
        sy > 1.0 ? PIXMAN_KERNEL_BOX : PIXMAN_KERNEL_IMPULSE, 4, 4);
    ok = params != nullptr && pixman_image_set_transform(from, &t) &&
         pixman_image_set_filter(from, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params, count);
    // pixman keeps its own copy of the parameters, so they can be freed at once. Freeing null
    // after a failed creation does nothing.
    std::free(params);
    if (ok) {
      pixman_image_set_repeat(from, PIXMAN_REPEAT_PAD);
      // x0 counts in result pixels, so the cut is made after scaling.
      pixman_image_composite32(PIXMAN_OP_SRC, from, nullptr, to, int(x0), 0, 0, 0, 0, 0, int(w), int(h));
    }
  }
  // Reached on success and failure alike. Either image may be missing, and releasing them leaves
  // the vectors' memory alone.
  if (from != nullptr) pixman_image_unref(from);
  if (to != nullptr) pixman_image_unref(to);
  return ok;
}

// The screen scaled to w x h with a bicubic filter: scaled to (w + 1) x
// (h + 1) and placed one pixel to the left, so that the first column and
// the last row fall away. The filter's cost grows with the square of the
// reduction, so the screen is halved first (a box filter, exact for halves)
// while at least the thumbnail's size remains.
void CaptureThumbnail(Surface* thumb, uint16_t w, uint16_t h) {
  const ImageUnit* screen = g_Renderer.DisplayBuffer.get();
  // A zero size or a missing screen leaves the thumbnail empty and does not fail the save.
  if (w == 0 || h == 0 || screen == nullptr || screen->Image.Empty()) return;
  if (!CreateSurface(thumb, w, h, false)) return;
  const Surface& s = screen->Image;
  // For 160 x 120 the scaled picture is 161 x 121. Columns 1 to 160 and rows 0 to 119 of it are
  // kept.
  const uint32_t dw = w + 1u, dh = h + 1u;
  // Tests the size after one more halving. For that thumbnail an 800 x 600 screen goes to 400 x
  // 300 and 200 x 150, then stops because 100 is less than 161.
  auto halves = [&](uint32_t sw, uint32_t sh) { return sw / 2 >= dw && sh / 2 >= dh; };
  Pixels32 src;
  // The first halving is done during conversion, which spares a full-size 32-bit copy of the
  // screen.
  ToPixels32(s, halves(s.Width(), s.Height()), src);
  while (halves(src.w, src.h)) HalvePixels32(src);
  std::vector<uint32_t> scaled;
  if (!ScaleBicubic(src, dw, dh, 1, w, h, scaled)) return;
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t* o = thumb->ColourRow(y);
    const uint32_t* in = scaled.data() + size_t(y) * w;
    for (uint32_t x = 0; x < w; ++x) {
      // Back to three bytes per pixel, lowest byte first, the order in which ToPixels32 stored
      // them.
      o[3 * x] = uint8_t(in[x]);
      o[3 * x + 1] = uint8_t(in[x] >> 8);
      o[3 * x + 2] = uint8_t(in[x] >> 16);
    }
  }
}

// Fills the whole SaveState and needs InputLock and SceneLock held by the caller. The picture
// entries refer to live pixels, to scratch and to thumb, so these must all stay until
// SerializeSave has run.
void Capture(ScriptContext& ctx, SaveState& st, Scratch& scratch, Surface* thumb, uint16_t w,
             uint16_t h) {
  const SystemSettings& set = Settings();
  st.DataStamp = set.DataStamp;
  LocalSaveIdentity(st.Identity);
  // Speaker and message are stored twice: here for the header, where the slot readers find them
  // without parsing the rest, and below as part of the state to restore.
  CopyText(st.HeaderName, CurrentSpeakerName, sizeof CurrentSpeakerName);
  CopyText(st.HeaderText, CurrentMessageText, sizeof CurrentMessageText);
  CaptureThumbnail(thumb, w, h);
  st.Thumbnail = DescribeSurface(*thumb);

  st.DI = ctx.DI;
  st.SI = ctx.SI;
  std::memcpy(st.ObjStock, g_Renderer.ObjStockRanges, sizeof st.ObjStock);
  st.ActOnRelease = ActOnRelease.load();
  st.MouseCaptured = MouseCaptured.load();
  st.MouseOn = MouseOn.load();
  st.SkipForbidden = SkipForbidden.load();
  st.MsgWndDisplayState = MsgWndDisplayState.load();
  st.MsgWndObjShown = MsgWndObjShown.load();
  st.MsgWndNameShown = MsgWndNameShown.load();
  st.SkipLockCount = SkipLockCount.load();
  st.Keys = CurrentKeyTables();
  // Turned round so that the newest entry comes first; ApplyInput turns it back.
  st.KeyStack.assign(g_KeyInputStack.rbegin(), g_KeyInputStack.rend());
  st.SelLayersInUse = SelLayersInUse.load();

  st.MsgWndStyleNo = ctx.MsgWndStyleNo;
  st.SelWndStyleNo = ctx.SelWndStyleNo;
  st.OptionCount = ctx.OptionCount;
  st.ChoicePoint = ctx.CurrentChoicePoint;
  st.ChoiceMode = ctx.ChoiceMode;
  st.Options = ctx.OptionArrays;
  st.WidestOption = ctx.WidestOption;
  st.ChoiceSeen = ctx.ChoiceSeen;
  st.FontIndex = ctx.FontIndex;
  st.FontSize = ctx.FontSize;
  CopyText(st.FontFace, ctx.FontFace, sizeof ctx.FontFace);
  st.PageByte = ctx.PageByte;
  std::memcpy(st.BgColour, ctx.BgColour, 3);
  st.BgAlpha = ctx.BgAlpha;
  st.TextColourOn = ctx.TextColourOn;
  std::memcpy(st.DefaultTextColour, ctx.DefaultTextColour, 3);
  std::memcpy(st.ReturnColour, ctx.ReturnColour, 3);
  std::memcpy(st.CurrentTextColour, ctx.CurrentTextColour, 3);
  st.ColourLockOn = ctx.ColourLockOn;
  std::memcpy(st.ColourLock, ctx.ColourLock, 3);
  st.InsKeySelect = ctx.InsKeySelect;
  std::memcpy(st.TextRect, ctx.TextCursorRect, sizeof st.TextRect);
  CopyText(st.SpeakerName, CurrentSpeakerName, sizeof CurrentSpeakerName);
  CopyText(st.MessageText, CurrentMessageText, sizeof CurrentMessageText);
  CopyText(st.CursorFile, ctx.CursorFile, sizeof ctx.CursorFile);
  st.InsStr = ctx.InsStrSlots;

  std::memcpy(st.RendererBg, g_Renderer.BackgroundColor, 3);
  const BakLogRing& ring = ctx.BakLog;
  st.BakLogWriteIndex = ring.WriteIndex;
  st.BakLogOn = ctx.BakLogONOFF;
  // The count is capped at the array's size before it is used as a length. Entries are then copied
  // by index, so WriteIndex must be saved with them to tell where the ring goes on.
  const uint32_t entries = std::min<uint32_t>(ring.Count, uint32_t(ring.Entries.size()));
  st.BakLog.resize(entries);
  for (uint32_t i = 0; i < entries; ++i) {
    const BakLogEntry& e = ring.Entries[i];
    st.BakLog[i] = SavedBakLogEntry{e.Seen, e.NamePos, e.TextPos, e.VoiceChar, e.VoiceFile};
  }
  st.MessageWait = ctx.MessageWait;
  st.ClickObject = ClickWaitObject.ObjectNo.load();
  st.ClickPlacement = ClickWaitObject.Placement.load();
  st.ClickX = ClickWaitObject.X.load();
  st.ClickY = ClickWaitObject.Y.load();
  st.ClickVisible = ClickWaitObject.Visible.load();
  st.RepeatObject = VoiceRepeatObject.ObjectNo.load();
  st.RepeatButton = VoiceRepeatObject.ButtonNo.load();
  st.LastVoiceChar = ctx.RepeatVoiceChar;
  CopyText(st.LastVoiceFile, ctx.RepeatVoiceFile, sizeof ctx.RepeatVoiceFile);
  st.RepeatVisible = VoiceRepeatObject.Visible.load();
  st.AllCountRunning = ctx.AllCountState;
  st.AllCountMs = ctx.AllCountClock.ElapsedScaledMs();
  st.AllCountRate = ctx.AllCountClock.Rate();

  const std::vector<ButtonSet>& stack = ButtonStack();
  st.ButtonStack.assign(stack.rbegin(), stack.rend());
  st.Buttons = CurrentButtons();
  // The file holds exactly the settings' count of buttons per set.
  st.Buttons.Buttons.resize(Settings().ButtonCount);
  st.Buttons.Chain.resize(Settings().ButtonCount, 0);
  for (ButtonSet& b : st.ButtonStack) {
    b.Buttons.resize(Settings().ButtonCount);
    b.Chain.resize(Settings().ButtonCount, 0);
  }
  const size_t options = ctx.OptionArrays[0].size();
  // All three arrays get the first one's length, so the file needs a single size for them.
  for (auto& a : st.Options) a.resize(options, 0);

  const Renderer& r = g_Renderer;
  // The settings' count decides how many entries the file holds. Entries past the live buffers,
  // and those of empty ones, keep the blank record.
  st.CgBuffers.assign(set.CgBufferCount, SavedCgBuffer{});
  for (uint32_t i = 0; i < set.CgBufferCount && int32_t(i) < r.CgBufferCount; ++i) {
    const CgBuffer& b = r.CgBuffers[i];
    SavedCgBuffer& out = st.CgBuffers[i];
    if (b.Unit.Image.Empty()) continue;
    // A name is enough when the picture can be loaded again from the graphics folder. If the name
    // is empty or leads out of that folder, the pixels are stored instead.
    if (b.Name[0] != '\0' && NameStaysInFolder(b.Name)) {
      out.Code = 1;
      CopyText(out.Name, b.Name, sizeof b.Name);
    } else {
      out.Code = 2;
      out.Image = DescribeSurface(b.Unit.Image);
    }
  }
  st.Masks.assign(set.MskCount, std::array<char, 260>{});
  for (uint32_t i = 0; i < set.MskCount && int32_t(i) < r.MskCount; ++i) {
    const MskSlot& m = r.MskSlots[i];
    // At most 259 characters go into the zeroed 260, so a terminator remains. A slot without a
    // picture is saved with an empty name even when one is set.
    if (!m.Image.Empty()) std::memcpy(st.Masks[i].data(), m.Name, strnlen(m.Name, 259));
  }
  st.Objects.assign(set.ObjectCount, SavedObject{});
  for (uint32_t i = 0; i < set.ObjectCount && int32_t(i) < r.ObjectCount; ++i) {
    CaptureObject(g_Renderer.Objects[i], st.Objects[i], scratch);
  }
  // Saved so that LocalLoad can tell whether the two text pictures below have to change places
  // with the shown ones.
  st.TextShadow = ctx.ShownTextCanvas != nullptr ? ctx.ShownTextCanvas->Shadow() : 0;
  st.NameImage = DescribeSurface(r.NameImage.Image);
  st.MessageImage = DescribeSurface(r.MessageImage.Image);
  CaptureChannels(st);

  for (size_t p = 0; p < kProcessCount; ++p) {
    const ProcessSlot& slot = ctx.Processes[p];
    SavedProcess& sp = st.Processes[p];
    sp.LockOwner = slot.LockOwner;
    CaptureStack(slot, sp.Stack);
    // Process 0 is saved through its stack alone; the other slots need a frame to count as
    // present.
    if (p != 0 && slot.Frame) {
      sp.HasFrame = 1;
      CaptureFrame(*slot.Frame, sp.Frame);
    } else if (p != 0) {
      sp.Stack.clear();  // a stack without a frame is never run
    }
  }
}

// The fixed-size head of a save file, after the identity check.
bool ReadHeader(const std::string& path, uint8_t (&head)[L::kHeaderSize], fs::File& file) {
  // A file shorter than the header fails here. On success the file stays open in the caller's
  // variable, so the caller can read on behind the header.
  if (!file.Open(path) || file.ReadAt(0, head, sizeof head) != sizeof head) return false;
  return LocalSaveIdentityMatches(head + L::kIdentity);
}

// offset and N choose the field, and the field must lie inside the header. The text is cut at N -
// 1 and padded with zeros; on failure out keeps what it held.
template <size_t N>
bool ReadHeaderText(const std::string& path, size_t offset, char (&out)[N]) {
  uint8_t head[L::kHeaderSize];
  fs::File file;
  if (!ReadHeader(path, head, file)) return false;
  const char* field = reinterpret_cast<const char*>(head + offset);
  const size_t n = strnlen(field, N - 1);
  std::memcpy(out, field, n);
  std::memset(out + n, 0, N - n);
  return true;
}

// Reads the thumbnail and makes it the picture of the layer, as a new
// picture is loaded into an object.
bool ThumbnailToLayer(fs::File& file, uint16_t layer) {
  if (!g_Renderer.ValidObject(layer)) return false;
  uint8_t word[4];
  if (file.ReadAt(L::kHeaderSize, word, 4) != 4) return false;
  const uint32_t size = ReadU32LE(word);
  const int64_t fileSize = file.Size();
  // The length comes from the file, so it is checked against what is left before memory is taken
  // for it. With 100 bytes behind the length word, 100 passes and 101 does not. The subtraction
  // cannot go below zero, because the word itself has just been read.
  if (size == 0 || fileSize < 0 || uint64_t(size) > uint64_t(fileSize) - (L::kHeaderSize + 4)) return false;
  std::vector<uint8_t> block(size);
  if (file.ReadAt(L::kHeaderSize + 4, block.data(), size) != size) return false;
  // Reading and checking are finished before SceneLock is taken, so the disk is not waited for
  // under the lock and a damaged block leaves the layer untouched.
  if (!PlainBlockValid(block.data(), block.size())) return false;
  EngineLockGuard scene(SceneLock);
  DisplayObject& o = g_Renderer.Objects[layer];
  display_cmd::MarkChange();
  o.Dirty = 1;
  LayerSlot& s = display_cmd::ChooseNewPictureSlot(o);
  if (!AdoptCG00Block(&s.Displayed.Image, block.data(), block.size())) return false;
  // The picture has no file of its own to be loaded from again, so the name goes and the index
  // below marks it as made.
  s.FileName[0] = '\0';
  s.AniFileImage = 0;
  s.AniPlayMode = 0;
  s.AniPlayCount = 0;
  s.AniPlayWrapped = 0;
  display_cmd::SetNewPictureDefaults(s);
  s.EffectSpeed = 1.0;
  s.EffectPause = 0;
  s.DisplayedCgIndex = kCgIndexMade;
  return true;
}

}  // namespace

// True does not prove that there is a buffer: a refusal reports an error and returns true, with
// TemporaryFile empty, so the next LocalSave fails. False can also come with a buffer written,
// when the main process had no stack.
bool LocalSaveCreate(ScriptContext& ctx, const std::string& path, uint16_t thumbWidth,
                     uint16_t thumbHeight) {
  // The earlier buffer goes first, also when this save is refused or fails,
  // so that a following LocalSave fails rather than store an older state.
  if (ctx.TemporaryFile[0] != '\0') {
    fs::DeleteFileSoon(ctx.TemporaryFile);
    ctx.TemporaryFile[0] = '\0';
  }
  // A back-log page half drawn is no state to keep: refused as while a
  // child window is open.
  if (OpenChildWindowCount.load() != 0 || ctx.InBakLogPage()) {
    ctx.ReportError(Sjis("現在セーブ不可能処理状態です"));
    return true;
  }
  // The path must fit into TemporaryFile with its terminator. A thumbnail of 4096 x 4096 is
  // exactly 16,777,216 pixels and still passes.
  if (path.empty() || path.size() >= sizeof ctx.TemporaryFile ||
      uint32_t(thumbWidth) * thumbHeight > kMaxThumbnailPixels) {
    return false;
  }
  std::vector<uint8_t> bytes;
  bool stackOk = false;
  {
    // The guards are declared last and so end first; state and scratch are freed after the locks
    // have gone. bytes and stackOk stand outside because they are needed later.
    auto state = std::make_unique<SaveState>();
    Scratch scratch;
    Surface thumb;
    // The same order of locks as in LocalLoad.
    EngineLockGuard input(InputLock);
    EngineLockGuard scene(SceneLock);
    Capture(ctx, *state, scratch, &thumb, thumbWidth, thumbHeight);
    stackOk = !state->Processes[0].Stack.empty();
    // Must happen inside the block: the state points at pixels that may change or vanish once the
    // locks are free.
    bytes = SerializeSave(*state, RunningShape(ctx));
    // Surface is released by hand, and not before serialising, since the state's thumbnail refers
    // to it.
    ReleaseSurface(&thumb);
  }
  // The buffer is scratch: it only has to be whole while this run copies it.
  if (!fs::WriteFileAtomic(path, bytes.data(), bytes.size(), fs::Flush::None)) return false;
  // Remembered after the write has succeeded, so a name here stands for a whole buffer. The extra
  // byte is the terminator, and the length was checked above.
  std::memcpy(ctx.TemporaryFile, path.c_str(), path.size() + 1);
  return stackOk;
}

// Works from the buffer file alone and takes no locks, so the slot shows the game as it was at
// LocalSaveCreate, not as it is now.
bool LocalSave(ScriptContext& ctx, const std::string& path) {
  if (ctx.TemporaryFile[0] == '\0') return false;
  std::vector<uint8_t> data;
  // A buffer shorter than the header has no room for the time field written below.
  if (!fs::ReadWholeFile(ctx.TemporaryFile, data, kMaxSaveFileSize) || data.size() < L::kHeaderSize) {
    return false;
  }
  const SaveTime now = LocalTimeNow();
  WriteSaveTime(data.data() + L::kTime, now);
  // A slot is the old file or the whole new one whatever becomes of the
  // process; waiting for the disk here would cost the script a frame or two.
  if (!fs::WriteFileAtomic(path, data.data(), data.size(), fs::Flush::Start)) return false;
  // Set after the write, so a failed save leaves the time of the one before.
  SaveStampTime = now;
  return true;
}

// Reads the whole file, replaces one field and writes it all back. The identity check comes first,
// so a file of another kind is not rewritten.
bool SetSaveComment(const std::string& path, const char* comment) {
  std::vector<uint8_t> data;
  if (!fs::ReadWholeFile(path, data, kMaxSaveFileSize) || data.size() < L::kHeaderSize ||
      !LocalSaveIdentityMatches(data.data() + L::kIdentity)) {
    return false;
  }
  // The field starts as zeros, so a short comment leaves nothing of a longer earlier one. Text
  // past kCommentSize - 1 bytes is cut.
  char field[L::kCommentSize] = {};
  std::memcpy(field, comment, strnlen(comment, L::kCommentSize - 1));
  std::memcpy(data.data() + L::kComment, field, sizeof field);
  return fs::WriteFileAtomic(path, data.data(), data.size());
}

bool GetSaveComment(const std::string& path, char (&comment)[L::kCommentSize]) {
  return ReadHeaderText(path, L::kComment, comment);
}

bool GetSaveTextName(const std::string& path, char (&name)[L::kNameSize]) {
  return ReadHeaderText(path, L::kName, name);
}

bool GetSaveText(const std::string& path, char (&text)[L::kTextSize]) {
  return ReadHeaderText(path, L::kText, text);
}

// time is written after the header has passed its check and keeps its value on failure.
bool GetSaveTime(const std::string& path, SaveTime& time) {
  uint8_t head[L::kHeaderSize];
  fs::File file;
  if (!ReadHeader(path, head, file)) return false;
  ReadSaveTime(head + L::kTime, time);
  return true;
}

bool GetSaveCG(const std::string& path, uint16_t layer) {
  uint8_t head[L::kHeaderSize];
  fs::File file;
  // ReadHeader must come first: it opens the file that ThumbnailToLayer goes on reading.
  return ReadHeader(path, head, file) && ThumbnailToLayer(file, layer);
}

// Opens the file once for all three parts. When just the thumbnail fails, the result is false
// although comment and time have already been filled in.
bool GetSaveHeadAll(const std::string& path, char (&comment)[L::kCommentSize], SaveTime& time,
                    uint16_t layer) {
  uint8_t head[L::kHeaderSize];
  fs::File file;
  if (!ReadHeader(path, head, file)) return false;
  const char* field = reinterpret_cast<const char*>(head + L::kComment);
  const size_t n = strnlen(field, L::kCommentSize - 1);
  std::memcpy(comment, field, n);
  std::memset(comment + n, 0, L::kCommentSize - n);
  ReadSaveTime(head + L::kTime, time);
  return ThumbnailToLayer(file, layer);
}

}  // namespace zavo
