/*
 * Keeps the two layer slots of a display object consistent while pictures are loaded, replaced,
 * moved from B to A and dropped. The resets all run through ResetSlot, which decides which pixels
 * to free and bumps the generation bytes that tell threads to stop. MovePictureIntoA builds on it
 * and records the generations on both sides of the move, which FollowPictureIntoA later compares
 * so that a thread can go on in A. The move must compute fresh generations, reset A, copy B and
 * forget B in that order.
 */
#include "display/display_object.h"

#include <algorithm>
#include <cstring>

namespace zavo {

bool LayerSlot::ColourNeutral() const {
  for (int i = kLightR; i <= kValueB; ++i) {
    if (ColourValues[i] != 0) return false;
  }
  return ColourValues[kSaiR] == 100 && ColourValues[kSaiG] == 100 && ColourValues[kSaiB] == 100;
}

void PutMadePicture(LayerSlot& s, Surface made) {
  const bool linked = s.DisplayedCgIndex >= 0;
  // A base with the same Data pointer still needs the pixels, so they must survive this
  // replacement.
  const bool sharedWithBase = s.HasBase() && s.Base.Image.Data == s.Displayed.Image.Data;
  if (!linked && !sharedWithBase) ReleaseSurface(&s.Displayed.Image);
  s.Displayed = ImageUnit{};
  s.Displayed.Image = made;
  s.DisplayedCgIndex = kCgIndexMade;
}

zavo::ColourValues LayerSlot::Colours() const {
  zavo::ColourValues cv;
  for (int i = 0; i < 3; ++i) {
    cv.Light[i] = ColourValues[kLightR + i];
    cv.Value[i] = ColourValues[kValueR + i];
    cv.Sai[i] = ColourValues[kSaiR + i];
  }
  return cv;
}

// Allocates zeroed entries on first use. The release store pairs with the acquire loads, so a
// reader that sees the pointer also sees the zeros. Check and store are separate steps, so first
// writers must be serialized by the caller.
AniPlayFrame* AniFrameTable::Table() {
  AniPlayFrame* t = frames_.load(std::memory_order_acquire);
  if (t == nullptr) {
    t = new AniPlayFrame[kAniPlayFrameCount]();
    frames_.store(t, std::memory_order_release);
  }
  return t;
}

void AniFrameTable::CopyTo(AniPlayFrame* out) const {
  const AniPlayFrame* t = frames_.load(std::memory_order_acquire);
  if (t != nullptr) {
    std::copy(t, t + kAniPlayFrameCount, out);
  } else {
    std::fill(out, out + kAniPlayFrameCount, AniPlayFrame{});
  }
}

void AniFrameTable::CopyFrom(const AniPlayFrame* in) {
  const bool allZero = std::all_of(in, in + kAniPlayFrameCount, [](const AniPlayFrame& f) {
    return f.DurationMs == 0 && f.CgIndex == 0 && f.Skip == 0;
  });
  AniPlayFrame* t = frames_.load(std::memory_order_acquire);
  // All-zero input equals an unallocated table, so nothing is allocated; an existing table is
  // overwritten with the zeros.
  if (t == nullptr && allZero) return;
  std::copy(in, in + kAniPlayFrameCount, Table());
}

void AniFrameTable::CopyFrom(const AniFrameTable& o) {
  const AniPlayFrame* from = o.frames_.load(std::memory_order_acquire);
  AniPlayFrame* t = frames_.load(std::memory_order_acquire);
  if (from != nullptr) {
    std::copy(from, from + kAniPlayFrameCount, Table());
  } else if (t != nullptr) {
    std::fill(t, t + kAniPlayFrameCount, AniPlayFrame{});
  }
}

void EmptySlotImages(LayerSlot& s) {
  s.Base = ImageUnit{};
  s.Displayed = ImageUnit{};
}

namespace {

enum class SlotReset { Release, KeepFrameList, Forget };

bool Uses(const LayerSlot* keep, const Surface& image) {
  if (keep == nullptr || image.Empty()) return false;
  return keep->Displayed.Image.Data == image.Data || keep->Base.Image.Data == image.Data;
}

void ClearTransform(LayerSlot& s) {
  s.TransformValues = TransformValuesT{};
  s.AniFrameWaiting = 0;
}

// Without a displayed image, no generation is bumped and no list is cleared; only the index, file
// name and units are reset.
void ResetSlot(LayerSlot& s, SlotReset how, const LayerSlot* keep) {
  if (s.HasImage()) {
    const bool release = how != SlotReset::Forget;
    const bool sameImage = s.Base.Image.Data == s.Displayed.Image.Data;
    // Pixels shared by both units are left to the displayed image's test below, which prevents a
    // double release. The index is tested before it is overwritten with -1.
    if (s.HasBase() && release && s.BaseCgIndex < 0 && !sameImage && !Uses(keep, s.Base.Image)) {
      ReleaseSurface(&s.Base.Image);
    }
    s.BaseCgIndex = kCgIndexLoaded;
    s.SpinAngle = 0.0;
    if (release && s.DisplayedCgIndex < 0 && !Uses(keep, s.Displayed.Image)) {
      ReleaseSurface(&s.Displayed.Image);
    }
    if (how == SlotReset::KeepFrameList) {
      // GenReset is left out here as well as GenAnimation.
      for (int g : {GenAlpha, GenSource, GenDest, GenColour, GenSpin, GenTransform}) {
        s.Generations[g].Bump();
      }
    } else {
      for (auto& g : s.Generations) g.Bump();
    }
    s.SpeedEffectCount = 0;
    if (how != SlotReset::KeepFrameList) {
      s.AniPlayMode = 0;
      s.AniPlayIndex = 0;
      s.AniPlayCount = 0;
      s.AniMoveRestart = 0;
      s.PlayListIndex = 0;
      std::memset(s.PlayListRepeats, 0, sizeof s.PlayListRepeats);
      std::memset(s.PlayListNames, 0, sizeof s.PlayListNames);
    }
    ClearTransform(s);
  }
  s.DisplayedCgIndex = kCgIndexLoaded;
  std::memset(s.FileName, 0, sizeof s.FileName);
  EmptySlotImages(s);
}

// Overwrites both units without releasing them and leaves the generations alone, so owned pixels
// must be released beforehand.
void SetSlotDefaults(LayerSlot& s) {
  EmptySlotImages(s);
  std::memset(s.FileName, 0, sizeof s.FileName);
  s.AniFileImage = 0;
  s.AniPlayMode = 0;
  s.AniPlayCount = 0;
  s.AniPlayWrapped = 0;
  s.DisplayedCgIndex = kCgIndexLoaded;
  s.BaseCgIndex = kCgIndexLoaded;
  s.Alpha = 255;
  for (int i = kLightR; i <= kValueB; ++i) s.ColourValues[i] = 0;
  for (int i = kSaiR; i <= kSaiB; ++i) s.ColourValues[i] = 100;
  s.ZoomMode = 0;
  s.SpinAngle = 0.0;
  s.AniMoveSpeedOffset = 0;
  s.AniMoveSpeed = 1.0;
  ClearTransform(s);
  s.EffectSpeed = 1.0;
  s.EffectPause = 0;
  s.SpeedEffectCount = 0;
  for (int i = SpeedDest; i <= SpeedColour; ++i) s.SpeedCounts[i] = 0;
}

}  // namespace

void ResetLayerSlot(LayerSlot& s) { ResetSlot(s, SlotReset::Release, nullptr); }
void ResetLayerSlotImage(LayerSlot& s) { ResetSlot(s, SlotReset::KeepFrameList, nullptr); }
void ForgetLayerSlot(LayerSlot& s) { ResetSlot(s, SlotReset::Forget, nullptr); }
void ClearSpeedCounts(LayerSlot& s) {
  s.SpeedEffectCount = 0;
  std::fill(std::begin(s.SpeedCounts), std::end(s.SpeedCounts), uint16_t(0));
}
void ResetLayerSlotKeeping(LayerSlot& s, const LayerSlot& keep) {
  ResetSlot(s, SlotReset::Release, &keep);
}

void MovePictureIntoA(DisplayObject& o, bool ownPicture) {
  LayerSlot& a = o.SlotA;
  LayerSlot& b = o.SlotB;
  uint8_t fresh[kGenerationCount];
  for (int g = 0; g < kGenerationCount; ++g) {
    // Taken before the reset and the copy change A's bytes. With A at 7 and B at 8, 8 collides
    // with B and A gets 9; with A at 255 and B at 0, the sum wraps to 0 and becomes 1.
    fresh[g] = uint8_t(a.Generations[g].load() + 1);
    if (fresh[g] == b.Generations[g].load()) ++fresh[g];
  }
  ResetLayerSlotKeeping(a, b);
  // Both slots now refer to the same pixels, so B may only be forgotten, never released.
  a = b;
  if (!ownPicture) {
    for (int g = 0; g < kGenerationCount; ++g) {
      o.GenerationsLeftInB[g] = b.Generations[g].load();
      o.GenerationsTakenInA[g] = fresh[g];
      a.Generations[g].store(fresh[g]);
    }
  }
  // A counts the running effects now: they follow the picture there.
  ClearSpeedCounts(b);
  // B must still hold its image here, or its generations would not be bumped and its threads would
  // not notice the move.
  ForgetLayerSlot(b);
}

bool FollowPictureIntoA(DisplayObject& o, LayerSlot*& slot, int family, uint8_t& generation) {
  if (slot != &o.SlotB || o.SlotB.Generations[family].load() == generation) return false;
  // The first test ties the thread to the picture that was moved, the second fails once A has been
  // reset since. If B held 8 and A took 9, a thread remembering 8 continues in A with 9, while one
  // remembering 7 is refused.
  if (o.GenerationsLeftInB[family] != generation ||
      o.SlotA.Generations[family].load() != o.GenerationsTakenInA[family]) {
    return false;
  }
  slot = &o.SlotA;
  generation = o.GenerationsTakenInA[family];
  return true;
}

void SetObjectDefaults(DisplayObject& o) {
  o.Dirty = 0;
  o.Shown = 0;
  o.TargetShown = 0;
  o.ShownLastFrame = 0;
  o.Drawn = 0;
  o.GroupMember = 0;
  o.AniMoveSkip = 0;
  o.Effect.Kind = 0;
  o.Effect.Progress = 255;
  o.Effect.RunningCount = 0;
  o.ProgEFStartPending = 0;
  std::memset(o.GenerationsLeftInB, 0, sizeof o.GenerationsLeftInB);
  std::memset(o.GenerationsTakenInA, 0, sizeof o.GenerationsTakenInA);
  SetSlotDefaults(o.SlotA);
  SetSlotDefaults(o.SlotB);
}

}  // namespace zavo
