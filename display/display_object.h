// Display objects and their two layer slots.
//
// An object is one numbered picture of the scene ("layer" in the engine's
// messages). Slot A holds the image as it was last composed, slot B the image
// the script has set up since; the current slot is B when B holds an image,
// else A. Every field here is guarded by SceneLock, except the generation
// bytes, which threads also compare outside the lock and which are therefore
// atomic.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "display/pixel_ops.h"
#include "display/surface.h"
#include "platform/ui.h"
#include "platform/wake.h"
#include "shell/game_clock.h"

namespace zavo {

using platform::Rect;
using platform::WrapAdd;
using platform::WrapSub;

// A byte or counter shared with threads that read it without the lock, which
// still copies with its record (slot moves copy whole slots).
template <typename T>
class SharedValue {
 public:
  constexpr SharedValue(T v = T()) : v_(v) {}
  SharedValue(const SharedValue& o) : v_(o.v_.load(std::memory_order_relaxed)) {}
  SharedValue& operator=(const SharedValue& o) {
    v_.store(o.v_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    return *this;
  }
  SharedValue& operator=(T v) {
    v_.store(v);
    return *this;
  }
  operator T() const { return v_.load(); }
  T load() const { return v_.load(); }
  void store(T v) { v_.store(v); }
  T fetch_add(T d) { return v_.fetch_add(d); }
  T fetch_sub(T d) { return v_.fetch_sub(d); }
  // Raises the value by one (wrapping for bytes). Generations are what
  // effect and animation threads watch, so a bump wakes them.
  void Bump() {
    v_.fetch_add(T(1));
    platform::StateChanged().Notify(platform::ChangeSignal::Generation);
  }

 private:
  std::atomic<T> v_;
};

constexpr size_t kAniPlayFrameCount = 1000;
constexpr size_t kPlayListCount = 10;
constexpr size_t kPlayListNameSize = 100;
constexpr size_t kSlotFileNameSize = 260;
constexpr int16_t kCgIndexLoaded = -1;  // own image, loadable again by its file name
constexpr int16_t kCgIndexMade = -2;    // own image made by the engine (stored whole)

// One entry of a slot's frame list.
struct AniPlayFrame {
  uint32_t DurationMs = 0;
  uint16_t CgIndex = 0;
  uint8_t Skip = 0;
};

// A slot's frame list: kAniPlayFrameCount entries, all zero until the first
// one is written. Most slots never hold an animation, so the table is
// allocated on the first write (or when a filled list is copied in) and reads
// before that see zero frames. Once allocated it stays until the slot goes:
// other threads may still read it, so copies and clears write into it.
class AniFrameTable {
 public:
  AniFrameTable() = default;
  AniFrameTable(const AniFrameTable& o) { CopyFrom(o); }
  AniFrameTable& operator=(const AniFrameTable& o) {
    if (this != &o) CopyFrom(o);
    return *this;
  }
  ~AniFrameTable() { delete[] frames_.load(std::memory_order_relaxed); }

  static constexpr size_t size() { return kAniPlayFrameCount; }
  const AniPlayFrame& operator[](size_t i) const {
    const AniPlayFrame* t = frames_.load(std::memory_order_acquire);
    return t != nullptr ? t[i] : kZero;
  }
  AniPlayFrame& operator[](size_t i) { return Table()[i]; }

  // All entries from or into a plain array of kAniPlayFrameCount frames.
  void CopyTo(AniPlayFrame* out) const;
  void CopyFrom(const AniPlayFrame* in);
  void CopyFrom(const AniFrameTable& o);

 private:
  static constexpr AniPlayFrame kZero{};
  AniPlayFrame* Table();
  std::atomic<AniPlayFrame*> frames_{nullptr};
};

// Parameters of the last transform of a slot: four integers (x, y, width,
// height), the angle in degrees, the interpolation mode of the render and a
// changed mark.
struct TransformValuesT {
  int32_t Values[4] = {};
  double Angle = 0.0;
  uint8_t Mode = 2;
  uint16_t Changed = 0;
};

// Indices of the nine colour values.
enum : int { kLightR = 0, kLightG, kLightB, kValueR, kValueG, kValueB, kSaiR, kSaiG, kSaiB };

// Running speed effects per family (SpeedCounts).
enum SpeedFamily : int {
  SpeedDest = 0,
  SpeedSource,
  SpeedAlpha,
  SpeedColour,
  SpeedSpin,
  SpeedTransform,
  kSpeedFamilyCount
};

// One generation byte per effect family (Generations).
enum GenerationFamily : int {
  GenAlpha = 0,
  GenSource,
  GenDest,  // destination moves and shakes
  GenColour,
  GenAnimation,
  GenReset,  // bumped only by the resets
  GenSpin,
  GenTransform,
  kGenerationCount
};

// End values of the running speed effects; while a family runs, a save
// stores these in place of the current values.
struct SpeedStateT {
  Rect Dest;
  Rect Source;
  uint8_t Alpha = 255;
  int16_t ColourValues[9] = {0, 0, 0, 0, 0, 0, 100, 100, 100};
  double SpinAngle = 0.0;
  int32_t TransValues[4] = {};
  double TransAngle = 0.0;
};

struct LayerSlot {
  uint8_t AniPlayMode = 0;
  uint16_t AniPlayIndex = 0;
  AniFrameTable AniPlayFrames;
  uint16_t AniPlayCount = 0;
  uint8_t AniPlayWrapped = 0;
  uint8_t AniMoveMode = 0;  // 0 stopped, 1 once, 2 loop
  uint32_t AniMoveFrame = 0;
  uint8_t AniMoveRestart = 0;
  int32_t AniMoveSpeedOffset = 0;
  double AniMoveSpeed = 1.0;
  TransformValuesT TransformValues;
  uint32_t PlayListRepeats[kPlayListCount] = {};
  char PlayListNames[kPlayListCount][kPlayListNameSize] = {};
  uint8_t PlayListIndex = 0;
  uint8_t PlayListOrder = 0;
  char FileName[kSlotFileNameSize] = {};
  uint8_t AniFileImage = 0;
  ImageUnit Base;
  // Read or cleared by the renderer for every object in every frame: kept
  // beside the displayed image's pointers, so that an empty slot costs one
  // or two cache lines.
  uint8_t AniFrameWaiting = 0;
  uint8_t SpinFrameWaiting = 0;
  Rect DrawDest;    // renderer scratch
  Rect DrawSource;  // renderer scratch
  ImageUnit Displayed;
  int16_t DisplayedCgIndex = kCgIndexLoaded;
  int16_t BaseCgIndex = kCgIndexLoaded;
  Rect DestRect;
  Rect SourceRect;
  uint8_t ZoomMode = 0;
  uint8_t Alpha = 255;
  double SpinAngle = 0.0;
  int16_t ColourValues[9] = {0, 0, 0, 0, 0, 0, 100, 100, 100};
  uint16_t SpeedCounts[kSpeedFamilyCount] = {};
  SpeedStateT SpeedState;
  uint8_t SpeedEffectCount = 0;
  SharedValue<uint8_t> Generations[kGenerationCount];
  double EffectSpeed = 1.0;
  uint8_t EffectPause = 0;

  // The slot holds an image exactly when its displayed Surface has data.
  bool HasImage() const { return !Displayed.Image.Empty(); }
  bool HasBase() const { return !Base.Image.Empty(); }
  // Light and Value 0, Sai 100.
  bool ColourNeutral() const;
  zavo::ColourValues Colours() const;
};

// The transition state of an object, driven by the effect threads.
struct ObjEffect {
  uint8_t Kind = 0;  // 0 none, 1 fade, 2 mask wipe, 10 program effect
  uint8_t Progress = 255;
  uint16_t MskNumber = 0;
  int32_t MskX = 0;
  int32_t MskY = 0;
  int32_t MskVague = 0;
  SharedValue<uint32_t> RunningCount{0};
  SharedValue<uint8_t> Generation{0};
  SharedValue<uint8_t> SpeedStop{0};
  SharedValue<uint32_t> ProgEFThreadCount{0};
  SharedValue<uint8_t> ProgEFAlphaGeneration{0};
  SharedValue<uint8_t> ProgEFMskGeneration{0};
};

struct DisplayObject {
  DisplayObject() = default;
  ~DisplayObject() = default;
  DisplayObject(const DisplayObject&) = delete;
  DisplayObject& operator=(const DisplayObject&) = delete;

  uint8_t Dirty = 0;
  uint8_t Shown = 0;
  uint8_t TargetShown = 0;
  uint8_t ShownLastFrame = 0;
  uint8_t Drawn = 0;
  uint8_t GroupMember = 0;
  uint8_t AniMoveSkip = 0;
  // Renderer scratch, beside the bytes above that every frame reads.
  uint8_t InDirtyArea = 0;
  Rect ClipSrcB;
  Rect ClipDstB;
  Rect ClipSrcA;
  Rect ClipDstA;
  LayerSlot SlotA;
  LayerSlot SlotB;
  ObjEffect Effect;
  GameClock ProgEFClock;
  uint8_t ProgEFStartPending = 0;
  // The renderer's last move of B's picture into A: the generations B held
  // then, and the fresh ones A took for the picture (MovePictureIntoA).
  uint8_t GenerationsLeftInB[kGenerationCount] = {};
  uint8_t GenerationsTakenInA[kGenerationCount] = {};

  // The slot that effects, properties and saves act on: B when it holds an
  // image, else A.
  LayerSlot& CurrentSlot() { return SlotB.HasImage() ? SlotB : SlotA; }
  // A transition is set: an effect kind, or a speed effect on slot A.
  bool HasTransition() const { return Effect.Kind != 0 || SlotA.SpeedEffectCount != 0; }
  // A slot with an image shows an animation file's picture.
  bool ShowsAniFile() const {
    return (SlotA.HasImage() && SlotA.AniFileImage != 0) || (SlotB.HasImage() && SlotB.AniFileImage != 0);
  }
  // A slot with an image has its animation moving.
  bool AniMoving() const {
    return (SlotA.HasImage() && SlotA.AniMoveMode != 0) || (SlotB.HasImage() && SlotB.AniMoveMode != 0);
  }
};

// The slot's displayed picture becomes `made`, an engine-made picture. The
// old one is freed only when the slot owns it: a CG buffer's picture and the
// base of a turned picture that shares it stay.
void PutMadePicture(LayerSlot& s, Surface made);

// Gives an object the defaults of a new table: nothing shown, no effect,
// both slots empty with neutral values.
void SetObjectDefaults(DisplayObject& o);

// Releases the slot's images (an image borrowed from a CG buffer is only
// forgotten), stops every thread working on it (all generations bumped) and
// clears its frame list, play list and transform values. In every case the
// displayed CG index becomes -1, the file name empty and both units empty.
void ResetLayerSlot(LayerSlot& s);
// As ResetLayerSlot, but the frame list and play list stay and the
// animation generation is not bumped (frame changes of AniPlayThread).
void ResetLayerSlotImage(LayerSlot& s);
// As ResetLayerSlot without releasing anything: the images were handed to
// the other slot.
void ForgetLayerSlot(LayerSlot& s);
// The slot counts no running speed effect: its picture went to the other
// slot, which counts those that go on there.
void ClearSpeedCounts(LayerSlot& s);
// ResetLayerSlot, except that a Surface whose pixels `keep` still uses (as
// its displayed or base image) is only forgotten. Used where one slot's
// image replaces the other's and both may refer to the same pixels.
void ResetLayerSlotKeeping(LayerSlot& s, const LayerSlot& keep);

// Empties both image units of a slot without releasing anything.
void EmptySlotImages(LayerSlot& s);

// The renderer's move of B's picture into A (the frame that first draws it,
// or hides the object before any frame drew it): the picture, its frame
// list and the counts of its running effects replace A's, and B is
// forgotten. A takes fresh generations, different from A's and B's before,
// so every thread of A's old picture ends even where the two slots'
// counters met; B's move on, so no thread of the moved picture ever writes
// into a picture loaded into B afterwards. The threads of the moved picture
// follow it (FollowPictureIntoA). With `ownPicture` the picture is A's own,
// parked in B for the frame: A keeps its generations and its threads.
void MovePictureIntoA(DisplayObject& o, bool ownPicture = false);

// A thread that works on `slot` and remembers `generation` of the family
// `family`: when slot is B and the renderer has since moved B's picture into
// A (and nothing has reset A since), slot becomes A and generation the one A
// took for the picture. False for every other thread, which goes on or ends
// by its own rule.
bool FollowPictureIntoA(DisplayObject& o, LayerSlot*& slot, int family, uint8_t& generation);

}  // namespace zavo
