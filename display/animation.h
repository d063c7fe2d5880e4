// Animation threads of display objects: AniPlayThread steps a slot through
// its frame list of CG buffer pictures, AniMoveThread plays an animation
// file (alone or as one entry of a play list). Both wait at the start gate,
// step on EffectClock and end when the slot's animation generation moves
// on. The message window's click-wait and voice-repeat objects run frame
// lists too: ShowClickOBJ and ShowKoeRepeatOBJ show and hide them.
//
// As with the effects, the starter does the bookkeeping under SceneLock
// (generation, worker and pending counts) and hands the thread its
// parameters by value; each pass is a function of the time it is given.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "display/animation_file.h"
#include "display/display_object.h"

namespace zavo {

// ---- frame lists ----

struct AniPlayRun {
  DisplayObject* Object = nullptr;
  LayerSlot* Slot = nullptr;
  uint8_t SlotState = 0;  // 1 began on B, 0 on A, 2 began on A and B has since got a picture
  uint8_t Generation = 0;
  uint32_t T0 = 0;
  bool Holding = false;
};

enum class AniPass : uint8_t { Run, End };

// SceneLock held: chooses the slot, advances its animation generation,
// counts the thread and starts it. False when no thread could be started.
bool StartAniPlay(DisplayObject& o);
// SceneLock held, once past the gate.
void AniPlayBegin(AniPlayRun& run, uint32_t now);
// One pass at `now` (takes SceneLock when it changes the slot). `wait` is
// how long nothing can happen unless something watched changes.
AniPass AniPlayPass(AniPlayRun& run, uint32_t now, uint32_t& wait);

// ---- animation files ----

struct AniMoveRun {
  DisplayObject* Object = nullptr;
  LayerSlot* Slot = nullptr;
  uint8_t SlotState = 0;
  uint8_t Generation = 0;
  std::string Path;
  uint32_t Offset = 0;
  AniIndex Index;
  bool HasIndex = false;
  uint32_t Next = 0;  // frame to place next
  uint32_t Due = 0;
  uint32_t PauseTotal = 0;
  uint32_t LastClock = 0;
  int32_t Repeats = 0;
  Surface Preloaded;
  uint32_t Random = 1;  // the thread's own generator, seeded with 1
};

// SceneLock held: as StartAniPlay, for a file at path and offset (resolved).
bool StartAniMove(DisplayObject& o, const std::string& path, uint32_t offset);
// The start before the gate (reads the index, preloads the next frame).
void AniMoveSetup(AniMoveRun& run);
void AniMoveBegin(AniMoveRun& run, uint32_t now);
AniPass AniMovePass(AniMoveRun& run, uint32_t now, uint32_t& wait);
// SceneLock held: frees what the thread owns and counts it out.
void AniMoveEnd(AniMoveRun& run);

// The next play-list entry after the current one has played its repeats
// (loop mode). Shuffles exchange names and repeat counts.
uint8_t NextPlayListEntry(LayerSlot& s, uint32_t& random);
// A draw in lo..hi of the threads' generator.
uint32_t AniRandomIn(uint32_t& state, uint32_t lo, uint32_t hi);

// Starts the thread a property command restarts after moving an animated
// picture (the display commands' hook).
void RestartAniMove(uint16_t object, const std::string& path, uint32_t offset);

// Starters the tests replace: null runs a real thread.
using AniPlayStarter = bool (*)(AniPlayRun&& run);
using AniMoveStarter = bool (*)(AniMoveRun&& run);
extern std::atomic<AniPlayStarter> AniPlayThreadStarter;
extern std::atomic<AniMoveStarter> AniMoveThreadStarter;

// ---- the message window's objects ----

// The object shown while the engine waits for a click (SetClickOBJ). Read by
// the input and button hover threads, hence atomic fields.
struct ClickWaitObjectT {
  std::atomic<uint8_t> Placement{0};  // 0 none, 1 at (X, Y), other: after the message text
  std::atomic<uint16_t> ObjectNo{0};
  std::atomic<uint8_t> Visible{0};
  std::atomic<int32_t> X{0}, Y{0};
  void Set(uint8_t placement, uint16_t object, uint8_t visible, int32_t x, int32_t y) {
    Placement = placement;
    ObjectNo = object;
    Visible = visible;
    X = x;
    Y = y;
  }
};
// The object shown beside a voiced message and the button that replays the
// voice (SetKoeRepeatOBJ); -1 = none.
struct VoiceRepeatObjectT {
  std::atomic<int32_t> ObjectNo{-1};
  std::atomic<int32_t> ButtonNo{-1};
  std::atomic<uint8_t> Visible{0};
  bool Configured() const { return ObjectNo.load() != -1 && ButtonNo.load() != -1; }
  void Set(int32_t object, int32_t button, uint8_t visible) {
    ObjectNo = object;
    ButtonNo = button;
    Visible = visible;
  }
};
extern ClickWaitObjectT ClickWaitObject;
extern VoiceRepeatObjectT VoiceRepeatObject;

// Called by the message flow. mode 0 hide, 1 show, 2 hide at the next
// commit (click object) or even while a change is uncommitted (voice
// object; its mode 0 hides it then too, without a frame of its own).
// windowShown: the message window is on screen; caret: the rectangle of the
// last character put (right edge = the x after it).
void ShowClickOBJ(uint8_t mode, bool windowShown, const Rect& caret);
void ShowKoeRepeatOBJ(uint8_t mode, bool windowShown);
// After a load, with SceneLock held: the voice-repeat object takes the
// visibility the loaded game gives it at once, without a frame, when its
// flag and its object agree on it. The page waits never commit, and they
// only hide the mark while its flag says it shows: left to the next
// commit, a mark of the game before the load would stay on the loaded page.
void SettleKoeRepeatOBJ();
// Set by ShowKoeRepeatOBJ so the button hover scan evaluates afresh.
// Null: no buttons.
extern std::atomic<void (*)()> HoverRescanHook;

}  // namespace zavo
