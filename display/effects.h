// Effect threads: the hand-over of an effect from its command to the thread
// that runs it, the start gate, and the step of each effect family.
//
// A command fills an EffectParams and calls StartEffect with SceneLock held;
// everything the command relies on when it returns (generation advanced,
// counted as pending and as a worker, stop flag cleared) is done there,
// before the thread exists, and the thread gets its parameters by value. The
// thread waits at the start gate until a commit opens it, then steps on
// EffectClock. Begin, Step and Finish are plain functions over an injected
// time, so tests drive them without threads; RunEffectThread is the thin
// loop that sleeps until the next step or until what it watches changes.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "display/display_object.h"
#include "platform/wake.h"

namespace zavo {

// One step of a shake: reach (X, Y) from the previous offset over DurationMs.
struct ShakeStep {
  uint32_t DurationMs = 0;
  int32_t X = 0;
  int32_t Y = 0;
};

// The parameters of one effect, as its command gives them.
struct EffectParams {
  uint16_t Process = 0;
  uint8_t Kind = 0;
  uint8_t ShakeFill = 0;  // 1 tiled picture around a shaken screen, 0 background colour
  uint32_t Duration = 0;
  int16_t Colour[9] = {0, 0, 0, 0, 0, 0, 100, 100, 100};
  uint16_t MskNumber = 0;
  int32_t MskFrom[2] = {};
  int32_t MskPos[2] = {};
  int32_t MskVague = 0;
  Rect ZoomFrom;
  Rect ZoomTo;
  uint8_t Timing = 0;  // 0 linear, 1 ease-in, 2 ease-out, other linear
  std::vector<ShakeStep> ShakeSteps;
  uint8_t ProgEFAlpha = 0;
  uint8_t TargetAlpha = 0;
  Rect DestTarget;
  Rect SrcTarget;
  int32_t SpinTarget = 0;
  int32_t SpinCentre[2] = {};  // position spins: the point turned about
  // Transform effects: the target window (x, y, width, height) or, for the
  // size form, the target position and output size; the target angle; and
  // the picture file the rendering threads draw from.
  int32_t TransValues[4] = {};
  int32_t TransAngle = 0;
  std::string TransPath;
  uint32_t TransOffset = 0;
  uint32_t TransSize = 0;
};

enum class EffectFamily : uint8_t {
  AllAlpha,
  AllAlphaC,
  AllColor,
  AllAlphaMskMove,
  AllMskMove,
  AllZoom,
  ObjAlpha,
  ObjAlphaMskMove,
  ObjMskMove,
  Shake,
  ObjShake,
  // Speed effects: a property of the object's current slot moves to a target.
  SpeedAlpha,
  SpeedColour,
  SpeedRectDest,
  SpeedRectSrc,
  SpeedPosDest,
  SpeedPosSrc,
  SpeedSpin,
  // The top-left corner of a rectangle carried around a centre.
  SpeedPosSpinDest,
  SpeedPosSpinSrc,
  // Transform effects: the window form drawn from a picture file or from
  // a stopped animation's frame, the values only (a playing animation
  // draws them), and the size form.
  TransImage,
  TransAniFrame,
  TransParam,
  TransReSize,
  // Program effects: no gate; the script steps the object's transition.
  ProgAlphaFade,
  ProgMskMove,
};

// The running state of a speed effect: start values S, targets T, the run
// length R over which they move, the base time s and the reference speed k.
struct SpeedRun {
  int Count = 0;  // components
  double S[9] = {};
  double T[9] = {};
  uint32_t R = 0;
  double X = 0.0;  // effect time gained or lost through speed changes
  uint32_t Base = 0, Start = 0;
  double K = 1.0;
  uint32_t Paused = 0, LastNow = 0;  // destination position moves keep their own time
  bool StartedOnB = false;
  bool Overtaken = false;
};

// The velocity of one moving coordinate, accumulated one whole millisecond
// at a time as the move rule asks.
struct MoveState {
  double Velocity = 0.0;
  uint32_t Counted = 0;  // milliseconds already added to Velocity
  bool Begun = false;
};

// The state of one effect thread.
struct EffectThread {
  EffectFamily Family = EffectFamily::AllAlpha;
  EffectParams P;
  DisplayObject* Object = nullptr;  // null: the whole screen
  LayerSlot* Slot = nullptr;        // object shakes: the slot moved
  SharedValue<uint8_t>* Gen = nullptr;
  uint8_t Generation = 0;
  uint32_t StartMs = 0;
  uint8_t StartProgress = 0;
  MoveState Move[9];
  // Shakes: the step under way, when it began and where it began.
  size_t ShakeIndex = 0;
  uint32_t ShakeStepStart = 0;
  int32_t ShakeFrom[2] = {};
  int32_t ShakeAt[2] = {};
  Rect ShakeRect;  // object shakes: the rectangle from before the shake
  // Object shakes: the reset generation of the slot's picture; a slot reset
  // since holds another picture, which keeps its own rectangle.
  uint8_t PictureGeneration = 0;
  SpeedRun Speed;
  // Position spins: the rectangle at the start and the progress written.
  Rect SpinFrom;
  int32_t SpinAt = 0;
  // Transform effects: the unchanged picture every render starts from
  // (loaded after the start, released at the end), the time before which
  // nothing new is rendered, the animation frame drawn, and whether the end
  // settles in the slot's own interpolation mode.
  Surface TransImage;
  uint32_t RenderHoldUntil = 0;
  uint32_t AniFrame = 0;
  bool SettleRender = false;
};

enum class StepResult : uint8_t { Run, Complete, Leave };

// ---- shared state ----

// Set while a whole-screen effect steps: animations and input hold.
extern platform::Watched<uint8_t> ScreenTransitionRunning;
// Set while the current message was shown at once: process 0's effects
// jump to their end. The message flow owns it.
extern std::atomic<uint8_t> MessageShownAtOnce;

// Starts threads for StartEffect. Null: a real detached thread running
// RunEffectThread. Tests install a starter that keeps the thread's state.
using EffectStarter = bool (*)(EffectThread&& t);
extern std::atomic<EffectStarter> EffectThreadStarter;

// ---- the hand-over (SceneLock held) ----

// Prepares t for its target (generation to watch), advances that generation,
// counts the thread as pending and as a worker, clears its process's stop
// flag and starts it. When no thread can be started the counts are given
// back and false returned; nothing waits.
bool StartEffect(EffectThread t);

// SceneLock held: writes a speed effect's target into slot s of o at once
// (process 0 while skipping).
void ApplySpeedTarget(DisplayObject& o, LayerSlot& s, EffectFamily family, const EffectParams& p);

// ---- the life of a thread ----

// Waits until the gate opens (true), or until the generation moves on or
// the engine quits (false: the thread was counted back out).
bool EffectWaitGate(EffectThread& t);
// Under SceneLock: counted as running, start time taken, starting state
// written.
void EffectBegin(EffectThread& t, uint32_t startMs);
// Without SceneLock, after the begin: a transform effect that renders
// decodes its picture (left empty when the file cannot be read).
void EffectLoadPicture(EffectThread& t);
// Under SceneLock: one step at `nowMs`, EffectClock's scaled value (a speed
// change rescales at the fraction; everything else takes whole ms).
StepResult EffectStep(EffectThread& t, double nowMs);
// Under SceneLock: the final state when complete, then the counts.
void EffectFinish(EffectThread& t, bool complete);
// The thread body: gate, begin, steps with their sleeps, finish.
void RunEffectThread(EffectThread& t);

// EffectClock in whole milliseconds, as a wrapping 32-bit count.
uint32_t EffectNowMs();

// ---- the formulas ----

// trunc(elapsed * (255 / duration)) + start, capped at 255, in double
// precision; a duration of 0 is complete at once.
uint8_t EffectProgress(uint32_t elapsed, uint32_t duration, uint8_t start);
// The zoom's progress: min(elapsed * 255 / duration, 255) in 64 bits.
uint8_t ZoomProgress(uint32_t elapsed, uint32_t duration);
// The starting progress over the target's current progress.
inline uint8_t StartingProgress(uint8_t current) {
  return current == 255 ? 0 : static_cast<uint8_t>(255 - current);
}
// One coordinate from a to b over d ms at elapsed t by the timing curve.
int32_t MoveCoord(MoveState& m, int32_t a, int32_t b, uint32_t d, uint8_t timing, uint32_t t);
// A non-integer value (an angle) from a to b over d ms at elapsed t by the
// timing curve, untruncated and clamped at b.
double MoveValue(MoveState& m, double a, double b, uint32_t d, uint8_t timing, uint32_t t);
// The rectangle r turned p whole degrees about (cx, cy): its top-left
// corner moves along the circle (counter-clockwise on screen for p > 0),
// its size stays. The angle in radians is taken in single precision, the
// moves in double precision truncated toward zero.
Rect SpinPlacement(const Rect& r, int32_t p, int32_t cx, int32_t cy);
// The colour-flash rule: values move toward targets and back with p.
void ColourFlash(int16_t values[9], const int16_t targets[9], int p);
// The shake step list of ShakeEx: swings of 2 * swing every period,
// capped at kMaxShakeSteps steps.
constexpr size_t kMaxShakeSteps = 100000;
std::vector<ShakeStep> ShakeExSteps(int32_t xSwing, uint32_t xPeriod, int32_t ySwing,
                                    uint32_t yPeriod, uint32_t total);

// Moves every effect, animation and program-effect generation on, so each
// thread ends at its next step, and waits until none runs, at most limitMs
// or until the game quits. The caller holds no SceneLock (the threads take it
// to finish).
void StopEveryEffect(uint32_t limitMs);

}  // namespace zavo
