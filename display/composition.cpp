// Frame composition: the frame gate, the dirty pass, the background and the
// drawing of the display objects group by group, with the object
// transitions blended between the display buffer (before) and the work
// buffer (after).
#include <algorithm>
#include <climits>

#include "display/blit.h"
#include "display/renderer.h"
#include "interpreter/cmd_display.h"
#include "platform/thread.h"
#include "shell/config.h"
#include "shell/engine_lock.h"
#include "shell/game_clock.h"
#include "shell/process_state.h"

namespace zavo {

namespace {

int32_t Clamp32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

int64_t Width64(const Rect& r) { return int64_t(r.right) - r.left; }
int64_t Height64(const Rect& r) { return int64_t(r.bottom) - r.top; }

// The source rectangle whose edges move by as much as `clipped` moved the
// edges of `dest`.
Rect FollowClip(const Rect& source, const Rect& dest, const Rect& clipped) {
  return Rect{Clamp32(int64_t(source.left) + clipped.left - dest.left),
              Clamp32(int64_t(source.top) + clipped.top - dest.top),
              Clamp32(int64_t(source.right) + clipped.right - dest.right),
              Clamp32(int64_t(source.bottom) + clipped.bottom - dest.bottom)};
}

// An empty mask: the mask blitters draw nothing with it.
const MskImage kNoMask{};

// Asks for what the walks over the objects read of every object. Inlined
// by force: the compiler takes a function of prefetches alone for one
// without effect and drops the calls.
[[gnu::always_inline]] inline void Prefetch(const DisplayObject& o) {
  __builtin_prefetch(&o.Dirty);
  __builtin_prefetch(&o.ClipDstA);
  __builtin_prefetch(&o.SlotA.AniFrameWaiting);
  __builtin_prefetch(&o.SlotA.Displayed);
  __builtin_prefetch(&o.SlotB.AniFrameWaiting);
  __builtin_prefetch(&o.SlotB.Displayed);
}

}  // namespace

bool Renderer::RenderFrame(uint32_t maxWaitMs) {
  // 1. Gate: a frame is composed only when one is requested and the frame
  // interval has passed on the frame clock (or the frame was made due).
  // Otherwise sleep until that can change.
  platform::ChangeSignal& changed = platform::StateChanged();
  const auto epoch = changed.Epoch(platform::ChangeSignal::General | platform::ChangeSignal::Frame);
  if (Disabled.load() != 0 || FramePending.load() == 0) {
    if (Disabled.load() != 0 && FramePending.load() != 0 && FrameHold.load() != 0) ReleaseHeldRequest();
    changed.WaitFor(epoch, maxWaitMs);
    return false;
  }
  if (frameDueNow_.load() == 0) {
    const uint32_t elapsed = FrameClock.ElapsedMs();
    const uint32_t interval = FrameInterval.load();
    if (elapsed <= interval) {
      changed.WaitFor(epoch, std::min(maxWaitMs, RealMsForClockMs(interval - elapsed + 1)));
      return false;
    }
  }
  FrameClock.Reset();
  frameDueNow_.StoreQuietly(0);  // only this thread waits on it
  // Effect threads that a commit let through the start gate first take
  // their starting state, so that the frame after a commit shows every new
  // effect. While the gate is shut they wait for the next commit, which may
  // come only after this frame (its asker waits for it first): the frame
  // goes without them. They leave the gate under SceneLock; the test is
  // made there.
  bool presented = false;
  {
    EngineLockGuard scene(SceneLock);
    while (EffectPendingCount.load() != 0 && EffectStartGate.load() != 0 && QuitFlag.load() == 0) {
      SceneLock.Leave();
      platform::SleepUntil(platform::ChangeSignal::General, [] {
        return EffectPendingCount.load() == 0 || EffectStartGate.load() == 0 || QuitFlag.load() != 0;
      });
      SceneLock.Enter();
    }
    EngineLockGuard paint(PaintLock);
    presented = FramePending.load() != 0;
    if (presented) {
      // 2. Start.
      FrameChanged = 0;
      const int n = static_cast<int>(std::clamp<int64_t>(int64_t(HighestShown) + 1, 0, ObjectCount));
      const uint32_t t0 = MainClock.ElapsedMs();
      // The transition mode is read once: the whole frame follows one mode.
      const uint8_t sea = ScreenEffectActive.load();
      frameSea_ = sea;
      // The snapshot and the spare buffer are written in full before a
      // transition reads them: between transitions their pages go back.
      if (sea != 0) {
        transitionBuffersHeld_ = true;
      } else if (transitionBuffersHeld_) {
        DiscardSurfacePixels(&Snapshot.Image);
        DiscardSurfacePixels(&SpareBuffer->Image);
        transitionBuffersHeld_ = false;
      }
      const bool reuse = sea != 0 && SceneComposed.load() != 0 && ReuseComposedScene.load() != 0;

      // 3. Drawing rectangles; 4. the dirty pass.
      ComputeDrawRects(n);
      if (!reuse) DirtyPass(n);

      // 5. The request is taken. Its waiters wake once the locks are left,
      // which most of them take next.
      FrameHoldAux.StoreQuietly(0);
      FrameHold.StoreQuietly(0);
      FramePending.StoreQuietly(0);
      const Rect clip = RectIntersect(DirtyRect, ScreenRect);

      // 6. Background.
      const uint8_t* bg = BackgroundColor;
      if (sea == 0) {
        if (!BackgroundCovered(n, clip)) {
          FillSurfaceRect(&DisplayBuffer->Image, clip.left, clip.top, clip.right, clip.bottom,
                          bg[0], bg[1], bg[2]);
        }
      } else {
        if (!reuse) {
          FillSurfaceRect(&WorkBuffer->Image, clip.left, clip.top, clip.right, clip.bottom, bg[0],
                          bg[1], bg[2]);
        }
        if (sea != 2) CopySurfacePixels(&DisplayBuffer->Image, &Snapshot.Image);
      }

      // 7, 8. Objects.
      AccumulateUpdate = 0;
      if (!reuse) ComposeObjects(n);

      // 15. Screen transition, presentation and the closing steps.
      if (sea != 0) BlendScreenTransition();
      Present();
      ClearDirtyRect();
      LastFrameMs = MainClock.ElapsedMs() - t0;
      UpdateFrameStats();
      SkipFrameStats = 0;
    }
  }
  // No yield after the frame: the thread's next call sleeps until the next
  // request, and a yield costs every frame a switch for nothing.
  if (presented) platform::StateChanged().Notify(platform::ChangeSignal::Frame);
  return presented;
}

void Renderer::ReleaseHeldRequest() {
  // Switched off, the renderer takes no frame; the hold of a requested frame
  // would stop the effect steps, the script's input and event steps and
  // every wait on them for as long. It goes as a taken frame would clear
  // it; the request stays for the first frame once rendering is on again,
  // which shows whatever the effects reached meanwhile.
  EngineLockGuard scene(SceneLock);
  if (Disabled.load() == 0 || FramePending.load() == 0) return;
  FrameHoldAux = 0;
  FrameHold = 0;
}

void Renderer::ComputeDrawRects(int n) {
  // The first walk over the objects of a frame: what it reads of each
  // object is asked for a few objects ahead, since on a busy machine the
  // table (a few kilobytes an object) has left the caches between frames,
  // and one wait for memory after another would add up to most of the
  // frame. The later walks find it cached.
  constexpr int kAhead = 6;
  for (int i = 0; i < std::min(kAhead, n); ++i) Prefetch(Objects[i]);
  int32_t highest = 0;
  for (int i = 0; i < n; ++i) {
    if (i + kAhead < n) Prefetch(Objects[i + kAhead]);
    DisplayObject& o = Objects[i];
    if (o.Shown != 0 || o.ShownLastFrame != 0) highest = i;
    for (LayerSlot* s : {&o.SlotA, &o.SlotB}) {
      // Cleared only where set: most objects are empty, and their memory
      // stays clean.
      if (s->AniFrameWaiting != 0) s->AniFrameWaiting = 0;
      if (s->SpinFrameWaiting != 0) s->SpinFrameWaiting = 0;
      if (!s->HasImage()) continue;
      const Surface& img = s->Displayed.Image;
      if (s->HasBase()) {
        // A turned picture is larger than its base: widen the rectangles by
        // its margins, scaled like the picture, so it stays centred.
        const int64_t dw = Width64(s->DestRect), sw = Width64(s->SourceRect);
        const int64_t dh = Height64(s->DestRect), sh = Height64(s->SourceRect);
        const int64_t mx = sw != 0 ? (dw / sw) * img.MarginX() : img.MarginX();
        const int64_t my = sh != 0 ? (dh / sh) * img.MarginY() : img.MarginY();
        s->DrawDest = Rect{Clamp32(s->DestRect.left - mx), Clamp32(s->DestRect.top - my),
                           Clamp32(s->DestRect.right + mx), Clamp32(s->DestRect.bottom + my)};
        s->DrawSource = Rect{s->SourceRect.left, s->SourceRect.top,
                             Clamp32(s->SourceRect.right + 2 * mx),
                             Clamp32(s->SourceRect.bottom + 2 * my)};
      } else {
        s->DrawDest = s->DestRect;
        s->DrawSource = s->SourceRect;
      }
      const bool unscaled = Width64(s->DestRect) == Width64(s->SourceRect) &&
                            Height64(s->DestRect) == Height64(s->SourceRect) && s->SpinAngle == 0.0;
      if (unscaled && (img.OffsetX() != 0 || img.OffsetY() != 0)) {
        // The stored pixels lie at the offsets inside the picture: the
        // rectangles reach past them by the offsets, so that a picture
        // shown whole draws all of its stored pixels (where its bounds say).
        s->DrawDest.right = Clamp32(int64_t(s->DrawDest.right) + img.OffsetX());
        s->DrawDest.bottom = Clamp32(int64_t(s->DrawDest.bottom) + img.OffsetY());
        s->DrawSource.right = Clamp32(int64_t(s->DrawSource.right) + img.OffsetX());
        s->DrawSource.bottom = Clamp32(int64_t(s->DrawSource.bottom) + img.OffsetY());
      }
      if (img.IsGdiplus()) {
        s->DrawDest = Rect{Clamp32(int64_t(s->DrawDest.left) - img.DrawOffsetX()),
                           Clamp32(int64_t(s->DrawDest.top) - img.DrawOffsetY()),
                           Clamp32(int64_t(s->DrawDest.right) - img.DrawOffsetX()),
                           Clamp32(int64_t(s->DrawDest.bottom) - img.DrawOffsetY())};
      }
    }
  }
  HighestShown = highest;
}

// True when the first object drawn into the dirty area is a steady opaque
// picture that is copied over the whole of clip straight into the display
// buffer: the background fill under it would be overwritten byte for byte
// before anything reads it. Every other case is left to the fill.
bool Renderer::BackgroundCovered(int n, const Rect& clip) const {
  if (RectEmpty(clip)) return false;
  for (int i = 0; i < n; ++i) {
    const DisplayObject& o = Objects[i];
    if (o.Shown == 0 && o.Drawn == 0) continue;
    const bool meets = [&] {
      for (const LayerSlot* s : {&o.SlotB, &o.SlotA}) {
        Rect bounds;
        if (s->HasImage() && (GetLayerSlotBounds(bounds, *s), RectsMeet(bounds, DirtyRect))) {
          return true;
        }
      }
      return false;
    }();
    if (!meets) continue;
    // The first object that meets the dirty area decides: it must be drawn
    // alone through the copy row, into the display buffer, with no
    // transition that would read what lies under it.
    const LayerSlot& a = o.SlotA;
    const Surface& img = a.Displayed.Image;
    const bool groupFollows = i + 1 < ObjectCount && Objects[i + 1].GroupMember != 0;
    if (o.Shown == 0 || o.GroupMember != 0 || groupFollows || o.SlotB.HasImage() ||
        o.HasTransition() || !a.HasImage() || img.HasAlpha() || !a.ColourNeutral() ||
        a.Alpha != 255 || img.OffsetX() != 0 || img.OffsetY() != 0) {
      return false;
    }
    Rect bounds;
    if (GetLayerSlotBounds(bounds, a)) return false;  // scaled or turned
    const Rect clipDst = RectIntersect(DirtyRect, a.DrawDest);
    const Rect clipSrc = FollowClip(a.DrawSource, a.DrawDest, clipDst);
    const Rect copied =
        CopySurfaceRectArea(&DisplayBuffer->Image, clipDst.left, clipDst.top, &img, clipSrc);
    return copied.left <= clip.left && copied.top <= clip.top && copied.right >= clip.right &&
           copied.bottom >= clip.bottom;
  }
  return false;
}

void Renderer::DirtyPass(int n) {
  const bool sea = frameSea_ != 0;
  auto addBounds = [this](const LayerSlot& s) {
    if (!s.HasImage()) return;
    Rect bounds;
    GetLayerSlotBounds(bounds, s);
    AddDirtyRect(bounds);
  };
  for (int i = 0; i < n; ++i) {
    DisplayObject& o = Objects[i];
    if (o.Dirty == 0 && !sea) continue;
    const bool followedByMember = i + 1 < ObjectCount && Objects[i + 1].GroupMember != 0;
    if (o.Shown != 0 || o.Drawn != 0 || followedByMember) {
      addBounds(o.SlotB);
      addBounds(o.SlotA);
    }
    o.Dirty = 0;
    while (i + 1 < ObjectCount && Objects[i + 1].GroupMember != 0) {
      ++i;
      addBounds(Objects[i].SlotB);
      addBounds(Objects[i].SlotA);
      Objects[i].Dirty = 0;
    }
  }
  // Scaled and turned objects are recomposed whole in every frame.
  for (int i = 0; i < n; ++i) {
    DisplayObject& o = Objects[i];
    if (o.Shown == 0 && o.Drawn == 0) continue;
    for (const LayerSlot* s : {&o.SlotB, &o.SlotA}) {
      if (!s->HasImage()) continue;
      Rect bounds;
      if (GetLayerSlotBounds(bounds, *s)) AddDirtyRect(bounds);
    }
  }
}

void Renderer::ComposeObjects(int n) {
  SceneComposed = 1;
  DrawnRect = Rect{};
  GroupDrawn = 0;
  int i = 0;
  while (i < n) i = ComposeGroup(i, n);
}

Rect Renderer::DrawLayerSlot(ImageUnit& target, LayerSlot& s, bool scaled, const Rect& clipDst,
                             const Rect& clipSrc) {
  Rect drawn{};
  if (!s.HasImage() || RectEmpty(clipDst)) return drawn;
  Surface* dst = &target.Image;
  const Surface* src = &s.Displayed.Image;
  const bool neutral = s.ColourNeutral();
  if (!scaled) {
    const bool offsets = src->OffsetX() != 0 || src->OffsetY() != 0;
    if (!src->HasAlpha() && neutral && s.Alpha == 255 && !offsets) {
      if (CopySurfaceRect(dst, clipDst.left, clipDst.top, src, clipSrc)) drawn = clipDst;
    } else if (neutral) {
      // A picture with offsets takes the blend's placement even when opaque
      // (at alpha 255 without a plane the blend copies).
      BlitAlpha(dst, clipDst.left, clipDst.top, src, clipSrc, s.Alpha, &drawn, nullptr);
    } else {
      BlitColor(dst, clipDst.left, clipDst.top, src, clipSrc, s.Alpha, s.Colours(),
                kColourStepSource, &drawn, nullptr);
    }
    return drawn;
  }
  if (s.ZoomMode == 0) {
    if (neutral) {
      BlitScaled(dst, s.DrawDest, src, s.DrawSource, s.Alpha, &drawn, nullptr, &clipDst);
    } else {
      BlitScaledColor(dst, s.DrawDest, src, s.DrawSource, s.Alpha, s.Colours(), kColourStepSource,
                      &drawn, nullptr, &clipDst);
    }
  } else if (neutral) {
    BlitSmooth(dst, s.DrawDest, src, s.DrawSource, s.Alpha, &drawn, nullptr, &clipDst);
  } else {
    BlitSmoothColor(dst, s.DrawDest, src, s.DrawSource, s.Alpha, s.Colours(), kColourStepSource,
                    &drawn, nullptr, &clipDst);
  }
  // Only pixels inside the clip rectangle were touched.
  return RectIntersect(drawn, clipDst);
}

// One group: the object at `leader` and, outside screen transitions, the
// following objects marked as group members. Returns where the next group
// starts.
int Renderer::ComposeGroup(int leader, int n) {
  (void)n;
  const bool sea = frameSea_ != 0;
  int last = leader;
  if (!sea) {
    while (last + 1 < ObjectCount && Objects[last + 1].GroupMember != 0) ++last;
  }

  // 9. Which members meet the dirty rectangle, and their clipped rectangles.
  bool visible = false;
  bool anyNeedsDrawing = false;
  for (int m = leader; m <= last; ++m) {
    DisplayObject& o = Objects[m];
    if (o.Shown != 0 || (o.Drawn != 0 && o.HasTransition())) anyNeedsDrawing = true;
    // Slots outside the dirty rectangle keep no clip from an earlier frame.
    // Written only where something is left, as most objects are empty.
    if (o.InDirtyArea != 0) o.InDirtyArea = 0;
    for (Rect* r : {&o.ClipDstA, &o.ClipSrcA, &o.ClipDstB, &o.ClipSrcB}) {
      if ((r->left | r->top | r->right | r->bottom) != 0) *r = Rect{};
    }
    scaledA_[m] = scaledB_[m] = 0;
    if (o.Shown == 0 && o.Drawn == 0) continue;
    struct SlotClip {
      LayerSlot& slot;
      Rect& dst;
      Rect& src;
      uint8_t& scaled;
    };
    SlotClip slots[2] = {{o.SlotB, o.ClipDstB, o.ClipSrcB, scaledB_[m]},
                         {o.SlotA, o.ClipDstA, o.ClipSrcA, scaledA_[m]}};
    for (SlotClip& sc : slots) {
      if (!sc.slot.HasImage()) continue;
      Rect bounds;
      const bool scaled = GetLayerSlotBounds(bounds, sc.slot);
      sc.scaled = scaled ? 1 : 0;
      if (!RectsMeet(bounds, DirtyRect)) continue;
      o.InDirtyArea = 1;
      visible = true;
      sc.dst = RectIntersect(DirtyRect, sc.slot.DrawDest);
      if (!scaled) sc.src = FollowClip(sc.slot.DrawSource, sc.slot.DrawDest, sc.dst);
    }
  }
  if (!visible) return last + 1;
  BeforeRect = AfterRect = Rect{};

  if (!anyNeedsDrawing) {
    // 10. Hide path: a pending B image becomes the object's image.
    for (int m = leader; m <= last; ++m) {
      DisplayObject& o = Objects[m];
      if (o.Drawn == 0) continue;
      o.Drawn = 0;
      o.ShownLastFrame = 0;
      if (o.SlotB.HasImage()) MovePictureIntoA(o);
      if (sea) DrawnRect = RectUnion(DrawnRect, o.ClipDstA);
    }
    DisplayObject& l = Objects[leader];
    if (l.Effect.RunningCount.load() == 0) l.ShownLastFrame = l.Shown;
    return leader + 1;
  }

  if (sea || leader == last) {
    if (!ComposeSingle(leader)) return leader + 1;
  } else {
    ComposeGroupMembers(leader, last);
  }

  // 14. End of the group.
  int current = leader;
  if (!sea && current + 1 < ObjectCount && Objects[current + 1].GroupMember != 0) current = last;
  DisplayObject& c = Objects[current];
  if (c.Effect.RunningCount.load() == 0) c.ShownLastFrame = c.Shown;
  return current + 1;
}

// 11. A single object (or any object during a screen transition). Returns
// false when the object was drawn straight into the display buffer and is
// finished.
bool Renderer::ComposeSingle(int index) {
  const bool sea = frameSea_ != 0;
  DisplayObject& o = Objects[index];
  LayerSlot& a = o.SlotA;
  LayerSlot& b = o.SlotB;
  ImageUnit& work = *WorkBuffer;
  ImageUnit& display = *DisplayBuffer;

  o.Drawn = 1;
  bool moved = false;
  if (!b.HasImage() && o.HasTransition() && o.Shown != 0 && o.ShownLastFrame == 0) {
    // Shown for the first time with a transition: the image is the after
    // picture, over nothing.
    b = a;
    a.Displayed = ImageUnit{};
    o.ClipDstB = o.ClipDstA;
    o.ClipSrcB = o.ClipSrcA;
    scaledB_[index] = scaledA_[index];
    moved = true;
  }

  bool aDrawn = false;
  if (b.HasImage() && o.Shown != 0) {
    GroupDrawn = 1;
    if (!sea) {
      AfterRect = a.HasImage() ? RectUnion(o.ClipDstB, o.ClipDstA) : o.ClipDstB;
      CopySurfaceRect(&work.Image, AfterRect.left, AfterRect.top, &display.Image, AfterRect);
    }
    if (a.HasImage() && a.SpeedEffectCount != 0 && o.Effect.Kind == 0) {
      BeforeRect = DrawLayerSlot(work, a, scaledA_[index] != 0, o.ClipDstA, o.ClipSrcA);
      DrawnRect = RectUnion(DrawnRect, BeforeRect);
      aDrawn = true;
    }
    AfterRect = DrawLayerSlot(work, b, scaledB_[index] != 0, o.ClipDstB, o.ClipSrcB);
    DrawnRect = RectUnion(DrawnRect, AfterRect);
  } else if (sea && a.HasImage() && o.Shown != 0) {
    AfterRect = DrawLayerSlot(work, a, scaledA_[index] != 0, o.ClipDstA, o.ClipSrcA);
    DrawnRect = RectUnion(DrawnRect, AfterRect);
  }

  if (!sea && a.HasImage() && !aDrawn) {
    if (o.Shown == 0) {
      // Fading out: the screen without the object is the after picture.
      AfterRect = o.ClipDstA;
      CopySurfaceRect(&work.Image, AfterRect.left, AfterRect.top, &display.Image, AfterRect);
      GroupDrawn = 1;
    }
    BeforeRect = DrawLayerSlot(display, a, scaledA_[index] != 0, o.ClipDstA, o.ClipSrcA);
    DrawnRect = RectUnion(DrawnRect, BeforeRect);
  }

  if (!sea && GroupDrawn == 0) return false;

  if ((b.HasImage() && o.Effect.Kind == 0 && a.SpeedEffectCount == 0) || moved) {
    MovePictureIntoA(o, moved);
    scaledA_[index] = scaledB_[index];
  }
  if (!sea) BlendObjectTransition(index, index);
  return true;
}

// 12. A group of several members, blended as one through the leader's
// transition.
void Renderer::ComposeGroupMembers(int leader, int last) {
  ImageUnit& work = *WorkBuffer;
  ImageUnit& display = *DisplayBuffer;
  GroupDrawn = 1;
  CopySurfacePixels(&work.Image, &display.Image);
  const bool leaderTransition = Objects[leader].HasTransition();

  for (int m = leader; m <= last; ++m) {
    DisplayObject& o = Objects[m];
    if (o.InDirtyArea == 0) continue;
    LayerSlot& a = o.SlotA;
    LayerSlot& b = o.SlotB;
    o.Drawn = 1;
    if (a.HasImage() && !b.HasImage() && leaderTransition && o.Shown != 0) {
      b = a;
      if (o.ShownLastFrame != 0) {
        // Before and after both show the picture: the after slot gets its
        // own copies, except of pictures borrowed from a CG buffer, which
        // neither slot ever frees.
        if (a.DisplayedCgIndex < 0) {
          b.Displayed.Image = Surface{};
          CloneSurface(&b.Displayed.Image, &a.Displayed.Image);
        }
        if (a.HasBase() && a.BaseCgIndex < 0) {
          b.Base.Image = Surface{};
          CloneSurface(&b.Base.Image, &a.Base.Image);
        }
      } else {
        // Shown for the first time: the picture stays in B, the after
        // picture, until the leader's transition ends.
        a.Displayed = ImageUnit{};
      }
      o.ClipDstB = o.ClipDstA;
      o.ClipSrcB = o.ClipSrcA;
      scaledB_[m] = scaledA_[m];
    }
    if (b.HasImage() && o.Shown != 0) {
      if (a.HasImage() && a.SpeedEffectCount != 0 && o.Effect.Kind == 0) {
        DrawnRect = RectUnion(DrawnRect, DrawLayerSlot(work, a, scaledA_[m] != 0, o.ClipDstA, o.ClipSrcA));
      }
      const Rect r = DrawLayerSlot(work, b, scaledB_[m] != 0, o.ClipDstB, o.ClipSrcB);
      DrawnRect = RectUnion(DrawnRect, r);
      AfterRect = RectUnion(AfterRect, r);
    }
  }
  for (int m = leader; m <= last; ++m) {
    DisplayObject& o = Objects[m];
    if (o.InDirtyArea == 0 || !o.SlotA.HasImage()) continue;
    const Rect r = DrawLayerSlot(display, o.SlotA, scaledA_[m] != 0, o.ClipDstA, o.ClipSrcA);
    DrawnRect = RectUnion(DrawnRect, r);
    BeforeRect = RectUnion(BeforeRect, r);
  }
  for (int m = leader; m <= last; ++m) {
    DisplayObject& o = Objects[m];
    if (o.InDirtyArea == 0) continue;
    // B becomes the object's picture once the leader has no transition. An
    // empty B never replaces A: that would only discard the picture of a
    // member shown for the first time.
    if (o.SlotB.HasImage() && !leaderTransition) {
      MovePictureIntoA(o);
      scaledA_[m] = scaledB_[m];
    }
  }
  BlendObjectTransition(leader, last);
}

// 13. Blends the after picture (work buffer) over the before picture
// (display buffer) by the leader's transition.
void Renderer::BlendObjectTransition(int leader, int last) {
  if (GroupDrawn != 1) return;
  GroupDrawn = 0;
  if (!RectEmpty(BeforeRect)) AfterRect = RectUnion(AfterRect, BeforeRect);
  DisplayObject& l = Objects[leader];
  ObjEffect& e = l.Effect;
  Surface* display = &DisplayBuffer->Image;
  const Surface* work = &WorkBuffer->Image;
  const Rect& area = AfterRect;
  auto endGroup = [&] {
    for (int m = leader + 1; m <= last; ++m) Objects[m].GroupMember = 0;
  };
  switch (e.Kind) {
    case 0:
      CopySurfaceRect(display, area.left, area.top, work, area);
      for (int m = leader; m <= last; ++m) Objects[m].ShownLastFrame = Objects[m].Shown;
      endGroup();
      break;
    case 1:
    case 2: {
      if (e.Kind == 1) {
        BlitAlpha(display, area.left, area.top, work, area, e.Progress, nullptr, &BlitResult);
      } else {
        // A mask number beyond the table (a damaged save) wipes with no mask.
        const MskImage* mask = MaskAt(e.MskNumber);
        BlitMsk(display, area.left, area.top, work, area, mask != nullptr ? mask : &kNoMask, e.MskX,
                e.MskY, e.MskVague, e.Progress, &BlitResult);
      }
      if (BlitResult == kBlitAllSource || BlitResult == kBlitEmptyArea) {
        e.Progress = 255;
        endGroup();
      }
      AccumulateUpdate = 1;
      break;
    }
    case 10: {
      const MskImage* mask = MaskAt(e.MskNumber);
      if (mask != nullptr && !mask->Empty()) {
        BlitMsk(display, area.left, area.top, work, area, mask, e.MskX, e.MskY, e.MskVague,
                e.Progress, nullptr);
      } else {
        BlitAlpha(display, area.left, area.top, work, area, e.Progress, nullptr, nullptr);
      }
      AccumulateUpdate = 1;
      break;
    }
    default:
      break;
  }
}

}  // namespace zavo
