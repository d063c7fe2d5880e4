// Effect threads: hand-over, start gate, the formulas and the steps of the
// whole-screen transitions, object transitions and shakes.
//
// Every step runs under SceneLock and recomputes its state from the elapsed
// time, so a step that could not write (a frame held by the script) simply
// catches up at the next one.
#include "display/effects.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "display/renderer.h"
#include "interpreter/interpreter_state.h"
#include "interpreter/wait_flags.h"
#include "platform/thread.h"
#include "platform/wake.h"
#include "script/script_flags.h"
#include "shell/config.h"
#include "shell/engine_lock.h"
#include "shell/game_clock.h"
#include "shell/gdiplus_session.h"
#include "shell/process_state.h"

namespace zavo {

extern platform::Watched<uint8_t> EffectStartGate;
extern std::atomic<uint32_t> EffectStartTimeMs;

platform::Watched<uint8_t> ScreenTransitionRunning{0};
std::atomic<uint8_t> MessageShownAtOnce{0};
std::atomic<EffectStarter> EffectThreadStarter{nullptr};

namespace {

constexpr int16_t kNeutral[9] = {0, 0, 0, 0, 0, 0, 100, 100, 100};

int32_t SaturateToInt32(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int32_t>(v);
}

bool IsScreen(const EffectThread& t) { return t.Object == nullptr; }

bool IsScreenTransition(const EffectThread& t) {
  return t.Family <= EffectFamily::AllZoom;
}

bool IsShake(const EffectThread& t) {
  return t.Family == EffectFamily::Shake || t.Family == EffectFamily::ObjShake;
}

SharedValue<uint32_t>& TargetRunningCount(EffectThread& t) {
  return IsScreen(t) ? g_Renderer.ScreenEffect.RunningCount : t.Object->Effect.RunningCount;
}

bool SameRect(const Rect& a, const Rect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

bool FrameHeldByScript() {
  return g_Renderer.FrameHold.load() != 0 && g_Renderer.FrameHoldAux.load() == 0;
}

void RequestFrame() {
  g_Renderer.FramePending = 1;
  g_Renderer.FrameChanged = 0;
}

// Process 0 jumps to its end while skipping or after a message shown at
// once; any process when its stop flag is set.
bool EndsEarly(const EffectThread& t) {
  const uint16_t proc = t.P.Process % kProcessCount;
  if (proc == 0 && (SkipActive.load() != 0 || MessageShownAtOnce.load() != 0)) return true;
  return EffectStopFlags[proc].load() != 0;
}

bool ThreadStarter(EffectThread&& t) {
  return platform::StartThread("effect", platform::ThreadPriority::Normal,
                               [t = std::move(t)]() mutable { RunEffectThread(t); });
}

// ---- shakes: following the path ----

// A new segment of the path starts where the last one arrived.
void ShakeSegment(EffectThread& t) {
  t.ShakeFrom[0] = t.ShakeAt[0];
  t.ShakeFrom[1] = t.ShakeAt[1];
}

// The offset at `now`; advances over every target reached.
void ShakeFollow(EffectThread& t, uint32_t now) {
  while (t.ShakeIndex < t.P.ShakeSteps.size()) {
    const ShakeStep& s = t.P.ShakeSteps[t.ShakeIndex];
    const uint32_t elapsed = now - t.ShakeStepStart;
    int32_t at[2];
    const int32_t target[2] = {s.X, s.Y};
    for (int k = 0; k < 2; ++k) {
      if (s.DurationMs == 0) {
        // A step without time is reached at once.
        at[k] = target[k];
        continue;
      }
      const double v = (double(target[k]) - t.ShakeFrom[k]) / s.DurationMs;
      double c = std::trunc(elapsed * v) + t.ShakeFrom[k];
      if ((v > 0 && c > target[k]) || (v < 0 && c < target[k])) c = target[k];
      at[k] = SaturateToInt32(c);
    }
    t.ShakeAt[0] = at[0];
    t.ShakeAt[1] = at[1];
    if (at[0] != target[0] || at[1] != target[1]) return;
    ++t.ShakeIndex;
    t.ShakeStepStart += elapsed;
    ShakeSegment(t);
  }
}

// The strips of the client area that a picture moved by the shake offset
// leaves uncovered, and the moved picture clipped to its place.
void UpdateShakeMargins(Renderer& r) {
  const ViewRectT view = ViewRect;
  const Rect s{view.x, view.y, view.x + view.width, view.y + view.height};
  int wx = 0, wy = 0;
  if (r.GameWidth > 0) wx = SaturateToInt32(double(r.ShakeX.load()) / r.GameWidth * view.width);
  if (r.GameHeight > 0) wy = SaturateToInt32(double(r.ShakeY.load()) / r.GameHeight * view.height);
  r.ShakeMarginRegion = UncoveredStrips(s, wx, wy);
  r.ShakeMarginRegion2.clear();
  if (wx != 0 || wy != 0) r.ShakeMarginRegion2.push_back(MovedWithin(s, wx, wy));
}

// An offset beyond the game's size moves the picture wholly out of view; it
// stops there, so that every painting can add it to window coordinates.
int32_t ShakeOffset(int32_t v, int32_t gameSide) { return std::clamp(v, -gameSide, gameSide); }

// Stores the screen's shake offset and asks for a frame of the whole game
// area (the presenters draw it at the offset and fill the border).
void SetScreenShake(Renderer& r, int32_t x, int32_t y) {
  {
    EngineLockGuard paint(PaintLock);
    r.ShakeX = x;
    r.ShakeY = y;
    UpdateShakeMargins(r);
  }
  r.AddDirtyRect(r.ScreenRect);
  r.FrameChanged = 1;
}

Rect Moved(const Rect& r, int32_t dx, int32_t dy) {
  return Rect{SaturateToInt32(double(r.left) + dx), SaturateToInt32(double(r.top) + dy),
              SaturateToInt32(double(r.right) + dx), SaturateToInt32(double(r.bottom) + dy)};
}

void AddSlotBounds(LayerSlot& s) {
  Rect b;
  g_Renderer.GetLayerSlotBounds(b, s);
  g_Renderer.AddDirtyRect(b);
}

// Turns the slot's picture to `angle` degrees, always from the unturned
// picture (kept as the base while the slot is turned).
void SpinSlot(LayerSlot& s, int32_t angle) {
  if (!s.HasImage()) return;
  const bool sameImage = s.Base.Image.Data == s.Displayed.Image.Data;
  if (angle != 0) {
    if (!s.HasBase()) {
      s.Base = s.Displayed;
      s.BaseCgIndex = s.DisplayedCgIndex;
    } else if (s.DisplayedCgIndex < 0 && !sameImage) {
      ReleaseSurface(&s.Displayed.Image);
    }
    s.Displayed = ImageUnit{};
    s.DisplayedCgIndex = kCgIndexMade;
    g_GdiplusSession.SpinSurface(&s.Base.Image, &s.Displayed.Image, angle);
  } else if (s.HasBase()) {
    if (s.DisplayedCgIndex < 0 && !sameImage) ReleaseSurface(&s.Displayed.Image);
    s.Displayed = s.Base;
    s.DisplayedCgIndex = s.BaseCgIndex;
    s.Base = ImageUnit{};
    s.BaseCgIndex = kCgIndexLoaded;
  }
  s.SpinAngle = angle;
}


// ---- speed effects: the value of each family ----

bool IsSpeed(const EffectThread& t) {
  return t.Family >= EffectFamily::SpeedAlpha && t.Family <= EffectFamily::TransReSize;
}

bool IsPosSpin(EffectFamily f) {
  return f == EffectFamily::SpeedPosSpinDest || f == EffectFamily::SpeedPosSpinSrc;
}

bool IsTransform(EffectFamily f) {
  return f >= EffectFamily::TransImage && f <= EffectFamily::TransReSize;
}

// The transform effects that draw the slot's picture themselves.
bool Renders(EffectFamily f) { return IsTransform(f) && f != EffectFamily::TransParam; }

// A turn by whole circles draws the picture as it is.
bool Turns(double angle) { return SaturateToInt32(std::trunc(angle)) % 360 != 0; }

bool IsProgram(const EffectThread& t) {
  return t.Family == EffectFamily::ProgAlphaFade || t.Family == EffectFamily::ProgMskMove;
}

int SpeedGeneration(EffectFamily f) {
  switch (f) {
    case EffectFamily::SpeedAlpha:
      return GenAlpha;
    case EffectFamily::SpeedColour:
      return GenColour;
    case EffectFamily::SpeedRectSrc:
    case EffectFamily::SpeedPosSrc:
    case EffectFamily::SpeedPosSpinSrc:
      return GenSource;
    case EffectFamily::SpeedSpin:
      return GenSpin;
    case EffectFamily::TransImage:
    case EffectFamily::TransAniFrame:
    case EffectFamily::TransParam:
    case EffectFamily::TransReSize:
      return GenTransform;
    default:
      return GenDest;  // destination moves and object shakes
  }
}

int SpeedCountEntry(EffectFamily f) {
  switch (f) {
    case EffectFamily::SpeedAlpha:
      return SpeedAlpha;
    case EffectFamily::SpeedColour:
      return SpeedColour;
    case EffectFamily::SpeedRectSrc:
    case EffectFamily::SpeedPosSrc:
    case EffectFamily::SpeedPosSpinSrc:
      return SpeedSource;
    case EffectFamily::SpeedSpin:
      return SpeedSpin;
    case EffectFamily::TransImage:
    case EffectFamily::TransAniFrame:
    case EffectFamily::TransParam:
    case EffectFamily::TransReSize:
      return SpeedTransform;
    default:
      return SpeedDest;
  }
}

// A thread on slot B goes on in A when the renderer has moved B's picture
// there, and, as at a write step, when B was emptied otherwise while the
// thread's generation still stood. Motions and object shakes thus run to
// their end however long their picture waits in B to be drawn.
void FollowMovedPicture(EffectThread& t) {
  if (t.Object == nullptr || t.Slot != &t.Object->SlotB) return;
  DisplayObject& o = *t.Object;
  const int g = SpeedGeneration(t.Family);
  if (!FollowPictureIntoA(o, t.Slot, g, t.Generation)) {
    if (t.Gen->load() != t.Generation || o.SlotB.HasImage()) return;
    t.Slot = &o.SlotA;
    t.Generation = o.SlotA.Generations[g].load();
  }
  t.Gen = &t.Slot->Generations[g];
  t.PictureGeneration = t.Slot->Generations[GenReset].load();
}

bool MovesDest(EffectFamily f) {
  return f == EffectFamily::SpeedRectDest || f == EffectFamily::SpeedPosDest ||
         f == EffectFamily::SpeedPosSpinDest;
}

// Components that move without truncation (angles).
bool Continuous(EffectFamily f, int c) {
  return (f == EffectFamily::SpeedSpin && c == 0) || (IsTransform(f) && c == 4);
}

// The slot's current value of the family, as components. Position spins
// step a progress that only the thread knows (`spinAt`).
int ReadSpeedValue(const LayerSlot& s, EffectFamily f, double* v, int32_t spinAt = 0) {
  switch (f) {
    case EffectFamily::SpeedPosSpinDest:
    case EffectFamily::SpeedPosSpinSrc:
      v[0] = spinAt;
      return 1;
    case EffectFamily::TransImage:
    case EffectFamily::TransAniFrame:
    case EffectFamily::TransParam:
    case EffectFamily::TransReSize: {
      const TransformValuesT& tv = s.TransformValues;
      for (int i = 0; i < 4; ++i) v[i] = tv.Values[i];
      if (f == EffectFamily::TransReSize) {
        // The size form moves the picture's position on the screen.
        v[0] = s.DestRect.left;
        v[1] = s.DestRect.top;
      }
      v[4] = tv.Angle;
      return 5;
    }
    case EffectFamily::SpeedAlpha:
      v[0] = s.Alpha;
      return 1;
    case EffectFamily::SpeedColour:
      for (int i = 0; i < 9; ++i) v[i] = s.ColourValues[i];
      return 9;
    case EffectFamily::SpeedSpin:
      v[0] = s.SpinAngle;
      return 1;
    default: {
      const bool dest = f == EffectFamily::SpeedRectDest || f == EffectFamily::SpeedPosDest;
      const Rect& r = dest ? s.DestRect : s.SourceRect;
      v[0] = r.left;
      v[1] = r.top;
      v[2] = r.right;
      v[3] = r.bottom;
      return (f == EffectFamily::SpeedPosDest || f == EffectFamily::SpeedPosSrc) ? 2 : 4;
    }
  }
}

// The family's target as components, from the parameters.
void SpeedTarget(const EffectParams& p, EffectFamily f, double* v) {
  switch (f) {
    case EffectFamily::SpeedAlpha:
      v[0] = p.TargetAlpha;
      break;
    case EffectFamily::SpeedColour:
      for (int i = 0; i < 9; ++i) v[i] = p.Colour[i];
      break;
    case EffectFamily::SpeedSpin:
    case EffectFamily::SpeedPosSpinDest:
    case EffectFamily::SpeedPosSpinSrc:
      v[0] = p.SpinTarget;
      break;
    case EffectFamily::TransImage:
    case EffectFamily::TransAniFrame:
    case EffectFamily::TransParam:
    case EffectFamily::TransReSize:
      for (int i = 0; i < 4; ++i) v[i] = p.TransValues[i];
      v[4] = p.TransAngle;
      break;
    default: {
      const bool dest = f == EffectFamily::SpeedRectDest || f == EffectFamily::SpeedPosDest;
      const Rect& r = dest ? p.DestTarget : p.SrcTarget;
      v[0] = r.left;
      v[1] = r.top;
      v[2] = r.right;
      v[3] = r.bottom;
      break;
    }
  }
}

// Writes components into the slot (the caller marks the frame). Position
// spins place `spinFrom` about the centre of p; transform effects write
// their values only (the renders are the thread's).
void WriteSpeedValue(LayerSlot& s, EffectFamily f, const double* v, const EffectParams& p,
                     const Rect& spinFrom) {
  switch (f) {
    case EffectFamily::SpeedPosSpinDest:
    case EffectFamily::SpeedPosSpinSrc: {
      Rect& r = f == EffectFamily::SpeedPosSpinDest ? s.DestRect : s.SourceRect;
      r = SpinPlacement(spinFrom, SaturateToInt32(v[0]), p.SpinCentre[0], p.SpinCentre[1]);
      break;
    }
    case EffectFamily::TransImage:
    case EffectFamily::TransAniFrame:
    case EffectFamily::TransParam:
      for (int i = 0; i < 4; ++i) s.TransformValues.Values[i] = SaturateToInt32(v[i]);
      s.TransformValues.Angle = v[4];
      break;
    case EffectFamily::TransReSize: {
      // The whole picture at w x h, placed at (x, y).
      const int32_t x = SaturateToInt32(v[0]), y = SaturateToInt32(v[1]);
      const int32_t w = SaturateToInt32(v[2]), h = SaturateToInt32(v[3]);
      TransformValuesT& tv = s.TransformValues;
      tv.Values[0] = tv.Values[1] = 0;
      tv.Values[2] = w;
      tv.Values[3] = h;
      tv.Angle = v[4];
      s.SourceRect = Rect{0, 0, w, h};
      s.DestRect = Moved(Rect{0, 0, w, h}, x, y);
      break;
    }
    case EffectFamily::SpeedAlpha:
      s.Alpha = static_cast<uint8_t>(std::clamp(v[0], 0.0, 255.0));
      break;
    case EffectFamily::SpeedColour:
      for (int i = 0; i < 9; ++i) s.ColourValues[i] = static_cast<int16_t>(v[i]);
      break;
    case EffectFamily::SpeedSpin:
      // The picture turns by whole degrees; the angle keeps its fraction.
      SpinSlot(s, SaturateToInt32(std::trunc(v[0])));
      s.SpinAngle = v[0];
      break;
    case EffectFamily::SpeedPosDest:
    case EffectFamily::SpeedPosSrc: {
      Rect& r = f == EffectFamily::SpeedPosDest ? s.DestRect : s.SourceRect;
      r = Moved(r, SaturateToInt32(v[0] - r.left), SaturateToInt32(v[1] - r.top));
      break;
    }
    default: {
      Rect& r = f == EffectFamily::SpeedRectDest ? s.DestRect : s.SourceRect;
      r = Rect{SaturateToInt32(v[0]), SaturateToInt32(v[1]), SaturateToInt32(v[2]),
               SaturateToInt32(v[3])};
      break;
    }
  }
}

// The end value a save stores while the effect runs.
void StoreSpeedState(LayerSlot& s, EffectFamily f, const double* target, const EffectParams& p,
                     const Rect& spinFrom) {
  switch (f) {
    case EffectFamily::SpeedPosSpinDest:
    case EffectFamily::SpeedPosSpinSrc: {
      const Rect end =
          SpinPlacement(spinFrom, SaturateToInt32(target[0]), p.SpinCentre[0], p.SpinCentre[1]);
      (f == EffectFamily::SpeedPosSpinDest ? s.SpeedState.Dest : s.SpeedState.Source) = end;
      break;
    }
    case EffectFamily::TransImage:
    case EffectFamily::TransAniFrame:
    case EffectFamily::TransParam:
    case EffectFamily::TransReSize:
      for (int i = 0; i < 4; ++i) s.SpeedState.TransValues[i] = SaturateToInt32(target[i]);
      if (f == EffectFamily::TransReSize) {
        // The size form's values are the whole picture at its new size.
        s.SpeedState.TransValues[0] = s.SpeedState.TransValues[1] = 0;
      }
      s.SpeedState.TransAngle = target[4];
      break;
    case EffectFamily::SpeedAlpha:
      s.SpeedState.Alpha = static_cast<uint8_t>(target[0]);
      break;
    case EffectFamily::SpeedColour:
      for (int i = 0; i < 9; ++i) s.SpeedState.ColourValues[i] = static_cast<int16_t>(target[i]);
      break;
    case EffectFamily::SpeedSpin:
      s.SpeedState.SpinAngle = target[0];
      break;
    case EffectFamily::SpeedPosDest:
      s.SpeedState.Dest = Moved(s.DestRect, SaturateToInt32(target[0] - s.DestRect.left),
                                SaturateToInt32(target[1] - s.DestRect.top));
      break;
    case EffectFamily::SpeedPosSrc:
      s.SpeedState.Source = Moved(s.SourceRect, SaturateToInt32(target[0] - s.SourceRect.left),
                                  SaturateToInt32(target[1] - s.SourceRect.top));
      break;
    case EffectFamily::SpeedRectDest:
      s.SpeedState.Dest = Rect{SaturateToInt32(target[0]), SaturateToInt32(target[1]),
                               SaturateToInt32(target[2]), SaturateToInt32(target[3])};
      break;
    default:
      s.SpeedState.Source = Rect{SaturateToInt32(target[0]), SaturateToInt32(target[1]),
                                 SaturateToInt32(target[2]), SaturateToInt32(target[3])};
      break;
  }
}

// The start of a run: start values from the slot, curves from their start.
void SpeedRestart(EffectThread& t) {
  SpeedRun& sp = t.Speed;
  ReadSpeedValue(*t.Slot, t.Family, sp.S, t.SpinAt);
  for (MoveState& m : t.Move) m = MoveState{};
}

// The run length left after a change of EffectSpeed at time `now`
// (fractional ms): the effect time used so far, each interval weighted by
// the speed then in force, is taken from the duration.
void SpeedRescale(EffectThread& t, double now, double speed) {
  SpeedRun& sp = t.Speed;
  const double since = now - sp.Base;
  sp.X += since * sp.K - since;
  const double left = (double(t.P.Duration) - ((now - sp.Start) + sp.X)) / speed;
  // No time left: the rest of the move happens at once.
  sp.R = left > 0.0 ? static_cast<uint32_t>(static_cast<uint64_t>(std::trunc(left))) : 0u;
  sp.Base = static_cast<uint32_t>(static_cast<uint64_t>(now));
  sp.K = speed;
  SpeedRestart(t);
}

}  // namespace

// ---- formulas ----

uint32_t EffectNowMs() {
  const double v = EffectClock.ElapsedScaledMs();
  if (!(v > 0.0)) return 0;
  return static_cast<uint32_t>(static_cast<uint64_t>(v));
}

uint8_t EffectProgress(uint32_t elapsed, uint32_t duration, uint8_t start) {
  if (duration == 0) return 255;
  const double v = std::trunc(elapsed * (255.0 / duration)) + start;
  return v >= 255.0 ? 255 : static_cast<uint8_t>(v);
}

uint8_t ZoomProgress(uint32_t elapsed, uint32_t duration) {
  if (duration == 0) return 255;
  const uint64_t v = uint64_t(elapsed) * 255u / duration;
  return v >= 255 ? 255 : static_cast<uint8_t>(v);
}

namespace {

// The velocity at elapsed t (d > 0): linear, or accumulated one whole
// millisecond at a time for ease-in (from 0 up) and ease-out (from 2 delta/d
// down).
double MoveVelocity(MoveState& m, double delta, uint32_t d, uint8_t timing, uint32_t t) {
  const double step = delta / (double(d) * double(d));
  if (!m.Begun) {
    m.Begun = true;
    m.Counted = 0;
    m.Velocity = timing == 1 ? 0.0 : timing == 2 ? 2.0 * delta / d : delta / d;
  }
  if (timing == 1 || timing == 2) {
    const uint32_t upTo = std::min(t, d);
    for (; m.Counted < upTo; ++m.Counted) m.Velocity += timing == 1 ? step : -step;
  }
  return m.Velocity;
}

}  // namespace

int32_t MoveCoord(MoveState& m, int32_t a, int32_t b, uint32_t d, uint8_t timing, uint32_t t) {
  if (d == 0) return b;  // no time to move: already there
  const double v = MoveVelocity(m, double(b) - double(a), d, timing, t);
  double c = double(a) + std::trunc(double(t) * v);
  if ((v > 0 && c > b) || (v < 0 && c < b)) c = b;
  return SaturateToInt32(c);
}

double MoveValue(MoveState& m, double a, double b, uint32_t d, uint8_t timing, uint32_t t) {
  if (d == 0) return b;
  const double v = MoveVelocity(m, b - a, d, timing, t);
  double c = a + double(t) * v;
  if ((v > 0 && c > b) || (v < 0 && c < b)) c = b;
  return c;
}

Rect SpinPlacement(const Rect& r, int32_t p, int32_t cx, int32_t cy) {
  constexpr float kPi = 3.14159265358979f;
  const float theta = -float(p) * kPi / 180.0f;
  const double c = std::cos(double(theta)), s = std::sin(double(theta));
  const double x = double(r.left) - cx, y = double(r.top) - cy;
  const int32_t dx = SaturateToInt32(std::trunc(x * c - y * s + cx - r.left));
  const int32_t dy = SaturateToInt32(std::trunc(x * s + y * c + cy - r.top));
  return Moved(r, dx, dy);
}

void ColourFlash(int16_t values[9], const int16_t targets[9], int p) {
  for (int i = 0; i < 9; ++i) {
    const double T = targets[i];
    const bool sai = i >= kSaiR;
    if (T == (sai ? 100.0 : 0.0)) continue;
    const int old = values[i];
    double next;
    if (p >= 255) {
      // The end of the duration: back at neutral whatever the last step
      // wrote. The fall's formula would leave a target of 255 at -1 when
      // the step before it found the channel still at neutral.
      next = sai ? 100 : 0;
    } else if (p < 128) {
      next = sai ? std::trunc((T - 100) / 255 * (2 * p) + 100) : std::trunc(T / 255 * (2 * p));
    } else {
      const double fall = 2.0 * p - 254;
      if (!sai) {
        next = std::trunc(T - fall * T / 255);
        if ((old > 0 && next < 0) || (old < 0 && next > 0)) next = 0;
      } else {
        next = std::trunc((T - 100) - fall * (T - 100) / 255 + 100);
        if ((old > 100 && next < 100) || (old < 100 && next > 100)) next = 100;
      }
    }
    values[i] = static_cast<int16_t>(std::clamp(next, -32768.0, 32767.0));
  }
}

namespace {

// One swing of an axis: half the amplitude first, then from one side to the
// other. The amplitude is twice the swing in 32 bits, so a swing of 2^30
// gives -2^31, whose 32-bit negation is itself.
void Swing(int32_t amplitude, int32_t& offset, int& state) {
  if (state == 0) {
    offset = amplitude / 2;
    state = 2;
  } else if (state == 1) {
    offset = amplitude;
    state = 2;
  } else {
    offset = static_cast<int32_t>(0u - uint32_t(amplitude));
    state = 1;
  }
}

}  // namespace

std::vector<ShakeStep> ShakeExSteps(int32_t xSwing, uint32_t xPeriod, int32_t ySwing,
                                    uint32_t yPeriod, uint32_t total) {
  std::vector<ShakeStep> steps;
  const int32_t ax = static_cast<int32_t>(uint32_t(xSwing) * 2u);
  const int32_t ay = static_cast<int32_t>(uint32_t(ySwing) * 2u);
  int32_t x = 0, y = 0;
  int xState = 0, yState = 0;
  uint32_t xCount = 0, yCount = 0, stepTime = 0;
  // One pass per millisecond in the rule; the passes between two swings
  // change nothing, so they are taken in one leap.
  uint32_t left = total;
  const uint32_t xDue = std::max<uint32_t>(xPeriod, 1), yDue = std::max<uint32_t>(yPeriod, 1);
  while (left > 0 && (ax != 0 || ay != 0) && steps.size() < kMaxShakeSteps) {
    uint32_t leap = left;
    if (ax != 0) leap = std::min(leap, xDue - xCount);
    if (ay != 0) leap = std::min(leap, yDue - yCount);
    xCount += leap;
    yCount += leap;
    stepTime += leap;
    left -= leap;
    bool changed = false;
    if (ax != 0 && xCount >= xPeriod) {
      Swing(ax, x, xState);
      xCount = 0;
      changed = true;
    }
    if (ay != 0 && yCount >= yPeriod) {
      Swing(ay, y, yState);
      yCount = 0;
      changed = true;
    }
    if (changed) {
      steps.push_back({stepTime, x, y});
      stepTime = 0;
    }
  }
  return steps;
}

void ApplySpeedTarget(DisplayObject& o, LayerSlot& s, EffectFamily family, const EffectParams& p) {
  double target[9];
  SpeedTarget(p, family, target);
  if (MovesDest(family)) AddSlotBounds(s);
  const bool dest = family == EffectFamily::SpeedPosSpinDest;
  WriteSpeedValue(s, family, target, p, dest ? s.DestRect : s.SourceRect);
  o.Dirty = 1;
}

// ---- the hand-over ----

bool StartEffect(EffectThread t) {
  Renderer& r = g_Renderer;
  switch (t.Family) {
    case EffectFamily::Shake:
      t.Gen = &r.ScreenEffect.ShakeGeneration;
      break;
    case EffectFamily::ObjShake:
      t.Slot = &t.Object->CurrentSlot();
      t.Gen = &t.Slot->Generations[GenDest];
      t.PictureGeneration = t.Slot->Generations[GenReset].load();
      ++t.Slot->SpeedEffectCount;
      break;
    case EffectFamily::ProgAlphaFade:
    case EffectFamily::ProgMskMove: {
      ObjEffect& e = t.Object->Effect;
      t.Gen = t.Family == EffectFamily::ProgAlphaFade ? &e.ProgEFAlphaGeneration
                                                      : &e.ProgEFMskGeneration;
      t.Gen->Bump();
      t.Generation = t.Gen->load();
      e.ProgEFThreadCount.fetch_add(1);
      WorkerThreadCount.fetch_add(1);
      EffectStopFlags[t.P.Process % kProcessCount] = 0;
      // No gate: the thread starts from the time the command stored.
      t.StartMs = EffectStartTimeMs.load();
      t.StartProgress = e.Progress;
      t.ShakeFrom[0] = e.MskX;
      t.ShakeFrom[1] = e.MskY;
      const EffectStarter starter = EffectThreadStarter.load();
      ObjEffect* target = &e;
      const bool started = starter != nullptr ? starter(std::move(t)) : ThreadStarter(std::move(t));
      if (!started) {
        target->ProgEFThreadCount.fetch_sub(1);
        WorkerThreadCount.fetch_sub(1);
      }
      return started;
    }
    default:
      if (IsSpeed(t)) {
        t.Slot = &t.Object->CurrentSlot();
        t.Speed.StartedOnB = t.Slot == &t.Object->SlotB;
        t.Gen = &t.Slot->Generations[SpeedGeneration(t.Family)];
        t.Speed.K = t.Slot->EffectSpeed;
        ++t.Slot->SpeedEffectCount;
        break;
      }
      t.Gen = IsScreen(t) ? &r.ScreenEffect.Generation : &t.Object->Effect.Generation;
      break;
  }
  t.Gen->Bump();
  t.Generation = t.Gen->load();
  WorkerThreadCount.fetch_add(1);
  EffectPendingCount.fetch_add(1);
  EffectStartGate = 0;
  EffectStopFlags[t.P.Process % kProcessCount] = 0;
  LayerSlot* slot = t.Slot;
  const EffectStarter starter = EffectThreadStarter.load();
  const bool started = starter != nullptr ? starter(std::move(t)) : ThreadStarter(std::move(t));
  if (!started) {
    if (slot != nullptr && slot->SpeedEffectCount != 0) --slot->SpeedEffectCount;
    EffectPendingCount.fetch_sub(1);
    WorkerThreadCount.fetch_sub(1);
  }
  return started;
}

bool EffectWaitGate(EffectThread& t) {
  platform::ChangeSignal& signal = platform::StateChanged();
  for (;;) {
    const auto epoch = signal.Epoch(platform::ChangeSignal::General | platform::ChangeSignal::Generation);
    if (EffectStartGate.load() != 0) return true;
    if (t.Gen->load() != t.Generation || QuitFlag.load() != 0) break;
    signal.WaitFor(epoch, platform::ChangeSignal::kForever);
  }
  EngineLockGuard scene(SceneLock);
  if (t.Slot != nullptr && t.Slot->SpeedEffectCount != 0) --t.Slot->SpeedEffectCount;
  EffectPendingCount.fetch_sub(1);
  WorkerThreadCount.fetch_sub(1);
  return false;
}

void EffectBegin(EffectThread& t, uint32_t startMs) {
  Renderer& r = g_Renderer;
  ScreenEffectT& fx = r.ScreenEffect;
  const EffectParams& p = t.P;
  EffectPendingCount.fetch_sub(1);
  EffectRunningTotal.fetch_add(1);
  EffectProcCounts[p.Process % kProcessCount].fetch_add(1);
  TargetRunningCount(t).fetch_add(1);
  t.StartMs = startMs;
  for (MoveState& m : t.Move) m = MoveState{};
  if (IsScreenTransition(t)) {
    ScreenTransitionDone = 0;
    t.StartProgress = StartingProgress(fx.Progress);
    switch (t.Family) {
      case EffectFamily::AllAlpha:
        fx.Mode = p.Kind;
        std::copy_n(p.Colour, 9, fx.ColourValues);
        fx.MskNumber = p.MskNumber;
        fx.MskX = p.MskPos[0];
        fx.MskY = p.MskPos[1];
        fx.MskVague = p.MskVague;
        fx.Progress = t.StartProgress;
        break;
      case EffectFamily::AllAlphaC:
      case EffectFamily::AllColor:
        for (int i = 0; i < 9; ++i) fx.ColourTargets[i] = static_cast<uint16_t>(p.Colour[i]);
        fx.Mode = 1;
        // The flash shows the old picture until its peak; a progress left
        // at 255 by an earlier effect would end it before its first step.
        if (t.Family == EffectFamily::AllColor) fx.Progress = t.StartProgress < 128 ? 1 : 255;
        if (t.Family == EffectFamily::AllAlphaC) {
          fx.MskNumber = p.MskNumber;
          fx.MskX = p.MskPos[0];
          fx.MskY = p.MskPos[1];
          fx.MskVague = p.MskVague;
          fx.Progress = t.StartProgress;
        }
        break;
      case EffectFamily::AllAlphaMskMove:
      case EffectFamily::AllMskMove:
        fx.Mode = p.Kind;
        std::copy_n(p.Colour, 9, fx.ColourValues);
        fx.MskNumber = p.MskNumber;
        fx.MskX = p.MskFrom[0];
        fx.MskY = p.MskFrom[1];
        fx.MskVague = p.MskVague;
        fx.Progress = t.Family == EffectFamily::AllMskMove ? 127 : t.StartProgress;
        break;
      case EffectFamily::AllZoom:
        fx.Mode = p.Kind;
        std::copy_n(p.Colour, 9, fx.ColourValues);
        fx.MskNumber = p.MskNumber;
        fx.MskX = p.MskPos[0];
        fx.MskY = p.MskPos[1];
        fx.MskVague = p.MskVague;
        fx.ZoomRect = p.ZoomFrom;
        fx.Progress = 0;
        break;
      default:
        break;
    }
    ScreenTransitionRunning = 1;
    return;
  }
  if (t.Family == EffectFamily::Shake) {
    t.ShakeIndex = 0;
    t.ShakeStepStart = startMs;
    t.ShakeAt[0] = t.ShakeAt[1] = 0;
    ShakeSegment(t);
    if (p.ShakeFill != 0) r.ApplyBackgroundBrush(true);
    return;
  }
  if (IsSpeed(t)) {
    SpeedRun& sp = t.Speed;
    FollowMovedPicture(t);
    if (!sp.StartedOnB && t.Object->SlotB.HasImage()) sp.Overtaken = true;
    sp.Base = sp.Start = startMs;
    sp.LastNow = startMs;
    if (IsPosSpin(t.Family)) {
      // The rectangle at the start is turned for the whole effect.
      t.SpinFrom = t.Family == EffectFamily::SpeedPosSpinDest ? t.Slot->DestRect : t.Slot->SourceRect;
      t.SpinAt = 0;
    }
    t.AniFrame = t.Slot->AniMoveFrame;
    t.RenderHoldUntil = 0;
    sp.Count = ReadSpeedValue(*t.Slot, t.Family, sp.S, t.SpinAt);
    SpeedTarget(p, t.Family, sp.T);
    sp.R = p.Duration;
    // A destination position move keeps its own time: a speed set before it
    // applies from its start.
    if (t.Family == EffectFamily::SpeedPosDest && sp.K > 0.0 && sp.K != 1.0) {
      const double r = std::trunc(p.Duration / sp.K);
      sp.R = r >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(r);
    }
    StoreSpeedState(*t.Slot, t.Family, sp.T, p, t.SpinFrom);
    ++t.Slot->SpeedCounts[SpeedCountEntry(t.Family)];
    return;
  }
  if (t.Family == EffectFamily::ObjShake) {
    FollowMovedPicture(t);
    t.ShakeRect = t.Slot->DestRect;
    ++t.Slot->SpeedCounts[SpeedDest];
    t.Slot->SpeedState.Dest = t.Slot->DestRect;
    t.ShakeIndex = 0;
    t.ShakeStepStart = startMs;
    t.ShakeAt[0] = t.ShakeAt[1] = 0;
    ShakeSegment(t);
    return;
  }
  ObjEffect& e = t.Object->Effect;
  t.StartProgress = StartingProgress(e.Progress);
  e.MskNumber = p.MskNumber;
  e.MskVague = p.MskVague;
  e.Kind = p.Kind;
  if (t.Family == EffectFamily::ObjAlpha) {
    e.MskX = p.MskPos[0];
    e.MskY = p.MskPos[1];
    e.Progress = t.StartProgress;
  } else {
    e.MskX = p.MskFrom[0];
    e.MskY = p.MskFrom[1];
    e.Progress = t.Family == EffectFamily::ObjMskMove ? 127 : t.StartProgress;
  }
}

void EffectLoadPicture(EffectThread& t) {
  if (!Renders(t.Family) || t.P.TransPath.empty()) return;
  Surface loaded;
  const bool ok =
      t.Family == EffectFamily::TransAniFrame
          ? g_GdiplusSession.LoadAniFrame(&loaded, t.P.TransPath, t.P.TransOffset, t.AniFrame)
          : g_GdiplusSession.LoadCGFromFile(&loaded, t.P.TransPath, t.P.TransOffset, t.P.TransSize);
  if (!ok || loaded.Empty()) {
    ReleaseSurface(&loaded);
    return;
  }
  t.TransImage = loaded;
}

namespace {

// Draws the slot's picture anew from the thread's unchanged picture with
// the slot's transform values, in interpolation `mode`: the window stretched
// to the picture's size, or (size form) the whole picture at the output
// size, whose rectangles then follow the size made. False when there is no
// picture or nothing could be made (the picture shown stays).
bool RenderTransform(EffectThread& t, LayerSlot& s, uint8_t mode) {
  if (t.TransImage.Empty()) return false;
  const TransformValuesT& v = s.TransformValues;
  if (Turns(v.Angle)) g_GdiplusSession.AddOpaqueAlpha(&t.TransImage);
  const int pw = int(t.TransImage.Width()), ph = int(t.TransImage.Height());
  const bool resize = t.Family == EffectFamily::TransReSize;
  // The slot's own picture of an earlier step is drawn over when it has the
  // size made: a step then maps and clears no new memory.
  const int w0 = resize ? v.Values[2] : pw, h0 = resize ? v.Values[3] : ph;
  const bool over = s.DisplayedCgIndex == kCgIndexMade && s.Displayed.Image.Data != s.Base.Image.Data &&
                    TransformDrawsOver(&s.Displayed.Image, &t.TransImage, w0, h0, v.Angle);
  Surface made;
  if (over) made = s.Displayed.Image;
  int w = 0, h = 0;
  const bool ok =
      resize ? g_GdiplusSession.TransformSurface(&made, &t.TransImage, &w, &h, v.Values[2],
                                                 v.Values[3], 0, 0, pw, ph, v.Angle, mode)
             : g_GdiplusSession.TransformSurface(&made, &t.TransImage, &w, &h, pw, ph,
                                                 v.Values[0], v.Values[1], v.Values[2],
                                                 v.Values[3], v.Angle, mode);
  if (!ok || made.Empty()) {
    // A picture drawn over in place is left as it was on failure.
    if (!over) ReleaseSurface(&made);
    return false;
  }
  if (over) {
    s.Displayed.Image = made;
  } else {
    PutMadePicture(s, made);
  }
  if (resize) {
    s.SourceRect = Rect{0, 0, w, h};
    s.DestRect = Moved(Rect{0, 0, w, h}, s.DestRect.left, s.DestRect.top);
  }
  return true;
}

// Writes the values of a transform effect at a step or at its forced end
// and draws them (rendering forms) in `mode`; the values-only form asks the
// playing animation to draw its next frame with them.
void WriteTransform(EffectThread& t, LayerSlot& s, const double* v, uint8_t mode) {
  if (Renders(t.Family)) AddSlotBounds(s);
  WriteSpeedValue(s, t.Family, v, t.P, t.SpinFrom);
  if (t.Family == EffectFamily::TransParam) {
    s.TransformValues.Changed = 1;
    return;
  }
  if (RenderTransform(t, s, mode)) t.Object->Dirty = 1;
}

// A render waits until the renderer has drawn the previous one. Only the
// objects up to the highest shown are drawn (and their marks cleared): an
// object above them would wait for ever.
bool AwaitsFrame(const EffectThread& t) {
  if (t.Object->Dirty == 0) return false;
  const int64_t index = t.Object - g_Renderer.Objects.get();
  return index <= int64_t{g_Renderer.HighestShown};
}

StepResult SpeedStep(EffectThread& t, uint32_t now, double fraction, bool early, bool held) {
  Renderer& r = g_Renderer;
  SpeedRun& sp = t.Speed;
  LayerSlot& s = *t.Slot;
  double current[9];
  ReadSpeedValue(s, t.Family, current, t.SpinAt);
  if (std::equal(current, current + sp.Count, sp.T) || t.Object->Effect.SpeedStop != 0) {
    // The natural end of a transform draws once more in the slot's own mode.
    t.SettleRender = true;
    return StepResult::Leave;
  }
  const bool ownTime = t.Family == EffectFamily::SpeedPosDest;
  // A paused effect stands still, also while skipping or asked to stop. A
  // pace of 0 or below cannot spread the rest of the move: it holds as a
  // pause does, but stopping and skipping still end the effect.
  const bool paused = s.EffectPause != 0;
  const bool stalled = !(s.EffectSpeed > 0.0);
  if (paused || stalled) {
    if (ownTime) sp.Paused += now - sp.LastNow;
    sp.LastNow = now;
    if (paused || !early) return StepResult::Run;
  }
  sp.LastNow = now;
  const uint32_t time = ownTime ? now - sp.Paused : now;
  // The rescale takes the clock with its fraction; a destination position
  // move keeps its own time in whole milliseconds.
  if (!stalled && s.EffectSpeed != sp.K) {
    SpeedRescale(t, ownTime ? double(time) : double(time) + fraction, s.EffectSpeed);
  }
  if (early) return StepResult::Complete;
  const uint32_t e = time - sp.Base;
  const uint8_t timing =
      (t.Family == EffectFamily::SpeedAlpha || t.Family == EffectFamily::SpeedColour) ? 0
                                                                                      : t.P.Timing;
  double next[9];
  for (int c = 0; c < sp.Count; ++c) {
    next[c] = Continuous(t.Family, c)
                  ? MoveValue(t.Move[c], sp.S[c], sp.T[c], sp.R, timing, e)
                  : MoveCoord(t.Move[c], SaturateToInt32(sp.S[c]), SaturateToInt32(sp.T[c]),
                              sp.R, timing, e);
  }
  if (std::equal(next, next + sp.Count, current)) return StepResult::Run;
  // A render waits 18 ms after the previous one and until the renderer has
  // drawn it, so it happens at most once per frame.
  if (Renders(t.Family) && (now < t.RenderHoldUntil || AwaitsFrame(t))) {
    return StepResult::Run;
  }
  // A turned picture is made again at most once per composed frame.
  if (t.Family == EffectFamily::SpeedSpin && s.SpinFrameWaiting != 0) return StepResult::Run;
  if (held) return StepResult::Run;
  // Slot following: B emptied under a thread on B moves it to A; an
  // overtaken thread on A ends when B is emptied.
  if (!t.Object->SlotB.HasImage()) {
    if (sp.Overtaken) return StepResult::Leave;
    if (t.Slot == &t.Object->SlotB) {
      t.Slot = &t.Object->SlotA;
      t.Gen = &t.Slot->Generations[SpeedGeneration(t.Family)];
      t.Generation = t.Gen->load();
    }
  } else if (t.Slot == &t.Object->SlotA) {
    sp.Overtaken = true;
  }
  if (IsTransform(t.Family)) {
    WriteTransform(t, *t.Slot, next, 1);
    if (Renders(t.Family)) {
      t.RenderHoldUntil = now + 18;
      if (t.Object->Dirty != 0) r.FrameChanged = 1;
    }
    return StepResult::Run;
  }
  if (MovesDest(t.Family)) AddSlotBounds(*t.Slot);
  WriteSpeedValue(*t.Slot, t.Family, next, t.P, t.SpinFrom);
  if (IsPosSpin(t.Family)) t.SpinAt = SaturateToInt32(next[0]);
  if (t.Family == EffectFamily::SpeedSpin) t.Slot->SpinFrameWaiting = 1;
  t.Object->Dirty = 1;
  r.FrameChanged = 1;
  return StepResult::Run;
}

}  // namespace

namespace {

// Program effects: the progress (fade) or the mask position (move) of the
// object's transition moves from its value at the command to the target.
StepResult ProgramStep(EffectThread& t, uint32_t now, bool early, bool held) {
  ObjEffect& e = t.Object->Effect;
  const EffectParams& p = t.P;
  const bool fade = t.Family == EffectFamily::ProgAlphaFade;
  const bool reached = fade ? e.Progress == p.ProgEFAlpha
                            : (e.MskX == p.MskPos[0] && e.MskY == p.MskPos[1]);
  if (reached) return StepResult::Leave;
  if (early) return StepResult::Complete;
  const uint32_t elapsed = now - t.StartMs;
  if (fade) {
    const int32_t start = t.StartProgress, target = p.ProgEFAlpha;
    int32_t v = target;
    if (p.Duration != 0) {
      const double rate = double(target - start) / p.Duration;
      double c = std::trunc(elapsed * rate) + start;
      if ((rate > 0 && c > target) || (rate <= 0 && c < target)) c = target;
      v = int32_t(c);
    }
    if (v == e.Progress || held) return StepResult::Run;
    e.Progress = static_cast<uint8_t>(v);
  } else {
    const int32_t x = MoveCoord(t.Move[0], t.ShakeFrom[0], p.MskPos[0], p.Duration, p.Timing, elapsed);
    const int32_t y = MoveCoord(t.Move[1], t.ShakeFrom[1], p.MskPos[1], p.Duration, p.Timing, elapsed);
    if ((x == e.MskX && y == e.MskY) || held) return StepResult::Run;
    e.MskX = x;
    e.MskY = y;
  }
  t.Object->Dirty = 1;
  g_Renderer.FrameChanged = 1;
  return StepResult::Run;
}

}  // namespace

StepResult EffectStep(EffectThread& t, double nowMs) {
  Renderer& r = g_Renderer;
  // Whole milliseconds as a wrapping 32-bit count, as EffectNowMs gives them.
  const uint32_t now = nowMs > 0.0 ? static_cast<uint32_t>(static_cast<uint64_t>(nowMs)) : 0u;
  const double fraction = nowMs > 0.0 ? nowMs - std::floor(nowMs) : 0.0;
  ScreenEffectT& fx = r.ScreenEffect;
  const EffectParams& p = t.P;
  FollowMovedPicture(t);
  if (t.Gen->load() != t.Generation) return StepResult::Leave;
  const uint32_t elapsed = now - t.StartMs;
  const bool early = EndsEarly(t);
  const bool held = FrameHeldByScript();

  if (IsSpeed(t)) return SpeedStep(t, now, fraction, early, held);
  if (IsProgram(t)) return ProgramStep(t, now, early, held);

  if (IsShake(t)) {
    const bool stopped = t.Family == EffectFamily::ObjShake && t.Object->Effect.SpeedStop != 0;
    // The path ends at the step after the one that reached its last
    // target, so that target is shown before the picture goes back.
    const bool done = t.ShakeIndex >= t.P.ShakeSteps.size();
    if (early || stopped || done) return StepResult::Complete;
    ShakeFollow(t, now);
    if (t.Family == EffectFamily::Shake) {
      const int32_t x = ShakeOffset(t.ShakeAt[0], r.GameWidth), y = ShakeOffset(t.ShakeAt[1], r.GameHeight);
      if (r.ShakeX.load() != x || r.ShakeY.load() != y) SetScreenShake(r, x, y);
    } else {
      const Rect moved = Moved(t.ShakeRect, t.ShakeAt[0], t.ShakeAt[1]);
      if (!held && !SameRect(moved, t.Slot->DestRect)) {
        AddSlotBounds(*t.Slot);
        t.Slot->DestRect = moved;
        t.Object->Dirty = 1;
        r.FrameChanged = 1;
      }
    }
    return StepResult::Run;
  }

  if (!IsScreen(t)) {
    ObjEffect& e = t.Object->Effect;
    if (e.Progress == 255) return StepResult::Complete;
    if (early) {
      e.MskX = p.MskPos[0];
      e.MskY = p.MskPos[1];
      e.Progress = 255;
      return StepResult::Complete;
    }
    if (t.Family == EffectFamily::ObjMskMove) {
      const int32_t x = MoveCoord(t.Move[0], p.MskFrom[0], p.MskPos[0], p.Duration, p.Timing, elapsed);
      const int32_t y = MoveCoord(t.Move[1], p.MskFrom[1], p.MskPos[1], p.Duration, p.Timing, elapsed);
      if ((x != e.MskX || y != e.MskY) && !held) {
        e.MskX = x;
        e.MskY = y;
        t.Object->Dirty = 1;
        r.FrameChanged = 1;
      }
      return (e.MskX == p.MskPos[0] && e.MskY == p.MskPos[1]) ? StepResult::Complete
                                                              : StepResult::Run;
    }
    const uint8_t progress = EffectProgress(elapsed, p.Duration, t.StartProgress);
    if (progress != e.Progress && !held) {
      if (t.Family == EffectFamily::ObjAlphaMskMove) {
        e.MskX = MoveCoord(t.Move[0], p.MskFrom[0], p.MskPos[0], p.Duration, p.Timing, elapsed);
        e.MskY = MoveCoord(t.Move[1], p.MskFrom[1], p.MskPos[1], p.Duration, p.Timing, elapsed);
      }
      e.Progress = progress;
      t.Object->Dirty = 1;
      r.FrameChanged = 1;
    }
    return e.Progress == 255 ? StepResult::Complete : StepResult::Run;
  }

  // The whole screen.
  const bool colourDone = t.Family != EffectFamily::AllColor ||
                          std::equal(fx.ColourValues, fx.ColourValues + 9, kNeutral);
  const bool moving = t.Family == EffectFamily::AllMskMove;
  if (!moving && fx.Progress == 255 && colourDone) return StepResult::Complete;
  // A colour flash ends by its own time. Its colour is neutral at its start,
  // and a blend over a scene that has not changed then finds every pixel
  // already the new picture's, which is no end of the flash.
  const bool flash = (t.Family == EffectFamily::AllColor || t.Family == EffectFamily::AllAlphaC) &&
                     !std::equal(p.Colour, p.Colour + 9, kNeutral);
  if (early || (ScreenTransitionDone.load() != 0 && !flash)) {
    if (moving) {
      fx.MskX = p.MskPos[0];
      fx.MskY = p.MskPos[1];
    }
    fx.Progress = 255;
    return StepResult::Complete;
  }
  if (held) return StepResult::Run;
  bool changed = false;
  switch (t.Family) {
    case EffectFamily::AllAlpha:
    case EffectFamily::AllAlphaC:
    case EffectFamily::AllAlphaMskMove: {
      const uint8_t progress = EffectProgress(elapsed, p.Duration, t.StartProgress);
      if (t.Family == EffectFamily::AllAlphaC) {
        int16_t before[9];
        std::copy_n(fx.ColourValues, 9, before);
        ColourFlash(fx.ColourValues, p.Colour, progress);
        changed = !std::equal(before, before + 9, fx.ColourValues);
      }
      if (progress != fx.Progress) {
        if (t.Family == EffectFamily::AllAlphaMskMove) {
          fx.MskX = MoveCoord(t.Move[0], p.MskFrom[0], p.MskPos[0], p.Duration, p.Timing, elapsed);
          fx.MskY = MoveCoord(t.Move[1], p.MskFrom[1], p.MskPos[1], p.Duration, p.Timing, elapsed);
        }
        fx.Progress = progress;
        changed = true;
      }
      break;
    }
    case EffectFamily::AllColor: {
      const uint8_t pr = EffectProgress(elapsed, p.Duration, t.StartProgress);
      int16_t before[9];
      std::copy_n(fx.ColourValues, 9, before);
      ColourFlash(fx.ColourValues, p.Colour, pr);
      const uint8_t shown = pr < 128 ? 1 : 255;
      changed = !std::equal(before, before + 9, fx.ColourValues) || shown != fx.Progress;
      fx.Progress = shown;
      break;
    }
    case EffectFamily::AllMskMove: {
      const int32_t x = MoveCoord(t.Move[0], p.MskFrom[0], p.MskPos[0], p.Duration, p.Timing, elapsed);
      const int32_t y = MoveCoord(t.Move[1], p.MskFrom[1], p.MskPos[1], p.Duration, p.Timing, elapsed);
      changed = x != fx.MskX || y != fx.MskY;
      fx.MskX = x;
      fx.MskY = y;
      if (changed) r.FrameChanged = 1;
      return (x == p.MskPos[0] && y == p.MskPos[1]) ? StepResult::Complete : StepResult::Run;
    }
    case EffectFamily::AllZoom: {
      const uint8_t progress = ZoomProgress(elapsed, p.Duration);
      if (progress != fx.Progress) {
        const int32_t* from = &p.ZoomFrom.left;
        const int32_t* to = &p.ZoomTo.left;
        int32_t* edge = &fx.ZoomRect.left;
        for (int k = 0; k < 4; ++k) {
          edge[k] = MoveCoord(t.Move[k], from[k], to[k], p.Duration, p.Timing, elapsed);
        }
        fx.Progress = progress;
        changed = true;
      }
      break;
    }
    default:
      break;
  }
  if (changed) r.FrameChanged = 1;
  const bool done = fx.Progress == 255 &&
                    (t.Family != EffectFamily::AllColor ||
                     std::equal(fx.ColourValues, fx.ColourValues + 9, kNeutral));
  return done ? StepResult::Complete : StepResult::Run;
}

void EffectFinish(EffectThread& t, bool complete) {
  Renderer& r = g_Renderer;
  const uint16_t proc = t.P.Process % kProcessCount;
  // A frame since the last step may have moved the picture, and the counts
  // with it.
  FollowMovedPicture(t);
  if (IsProgram(t)) {
    ObjEffect& e = t.Object->Effect;
    if (complete && t.Gen->load() == t.Generation) {
      if (t.Family == EffectFamily::ProgAlphaFade) {
        e.Progress = t.P.ProgEFAlpha;
      } else {
        e.MskX = t.P.MskPos[0];
        e.MskY = t.P.MskPos[1];
      }
      t.Object->Dirty = 1;
      RequestFrame();
    }
    if (e.ProgEFThreadCount.load() != 0) e.ProgEFThreadCount.fetch_sub(1);
    WorkerThreadCount.fetch_sub(1);
    return;
  }
  if (t.Family == EffectFamily::Shake) {
    r.ApplyBackgroundBrush(false);
    SetScreenShake(r, 0, 0);
    r.FrameChanged = 0;
    RequestFrame();
  } else if (IsSpeed(t)) {
    LayerSlot& s = *t.Slot;
    const bool current = s.Generations[SpeedGeneration(t.Family)].load() == t.Generation;
    if (complete && current && IsTransform(t.Family)) {
      // Forced completion of a transform: the targets, drawn in the slot's
      // own mode; the result shows with the next frame something requests.
      WriteTransform(t, s, t.Speed.T, s.TransformValues.Mode);
      if (Renders(t.Family)) {
        t.Object->Dirty = 1;
        r.FrameChanged = 0;
      }
    } else if (complete && current) {
      // Forced completion: the target at once, and a frame for it.
      if (MovesDest(t.Family)) AddSlotBounds(s);
      WriteSpeedValue(s, t.Family, t.Speed.T, t.P, t.SpinFrom);
      t.Object->Dirty = 1;
      RequestFrame();
    } else if (t.SettleRender && current && Renders(t.Family) && !t.TransImage.Empty() &&
               QuitFlag.load() == 0) {
      // Reached or stopped: the picture settles where the values stand, in
      // the slot's own interpolation mode.
      AddSlotBounds(s);
      if (RenderTransform(t, s, s.TransformValues.Mode)) {
        t.Object->Dirty = 1;
        r.FrameChanged = 1;
      }
    }
    ReleaseSurface(&t.TransImage);
    uint16_t& count = s.SpeedCounts[SpeedCountEntry(t.Family)];
    if (count != 0) --count;
    if (s.SpeedEffectCount != 0) --s.SpeedEffectCount;
  } else if (t.Family == EffectFamily::ObjShake) {
    LayerSlot& s = *t.Slot;
    if (s.SpeedCounts[SpeedDest] != 0) --s.SpeedCounts[SpeedDest];
    // The shaken picture gets its place back, also when a newer motion
    // replaced the shake; a picture loaded into the slot since keeps its own.
    if (s.Generations[GenReset].load() == t.PictureGeneration) {
      AddSlotBounds(s);
      s.DestRect = t.ShakeRect;
      t.Object->Dirty = 1;
      RequestFrame();
    }
    if (s.SpeedEffectCount != 0) --s.SpeedEffectCount;
  } else if (complete) {
    if (IsScreen(t)) {
      ScreenEffectT& fx = r.ScreenEffect;
      r.ScreenEffectActive = 0;
      fx.Mode = 0;
      fx.Progress = 255;
      std::copy_n(kNeutral, 9, fx.ColourValues);
      r.AddDirtyRect(r.ScreenRect);
    } else {
      ObjEffect& e = t.Object->Effect;
      e.Kind = 0;
      if (t.Family == EffectFamily::ObjMskMove) e.Progress = 255;
      t.Object->Dirty = 1;
    }
    RequestFrame();
  }
  if (IsScreenTransition(t)) ScreenTransitionRunning = 0;
  EffectRunningTotal.fetch_sub(1);
  TargetRunningCount(t).fetch_sub(1);
  if (EffectProcCounts[proc].fetch_sub(1) == 1) EffectStopFlags[proc] = 0;
  WorkerThreadCount.fetch_sub(1);
}

void RunEffectThread(EffectThread& t) {
  if (!IsProgram(t)) {
    if (!EffectWaitGate(t)) return;
    {
      EngineLockGuard scene(SceneLock);
      EffectBegin(t, EffectStartTimeMs.load());
    }
    EffectLoadPicture(t);
  }
  const bool shake = IsShake(t) || IsProgram(t);
  // The values-only transform steps every 20 ms: the animation draws.
  const uint32_t sleep = t.Family == EffectFamily::TransParam
                             ? 20u
                             : std::max<uint32_t>(EffectStepSleep.load(), 1);
  platform::ChangeSignal& signal = platform::StateChanged();
  // A step looks at its generation and at the frame hold besides the flags.
  const platform::ChangeSignal::Topics topics =
      platform::ChangeSignal::General | platform::ChangeSignal::Frame | platform::ChangeSignal::Generation;
  bool complete = false;
  while (QuitFlag.load() == 0) {
    const auto epoch = signal.Epoch(topics);
    StepResult result;
    {
      EngineLockGuard scene(SceneLock);
      result = EffectStep(t, EffectClock.ElapsedScaledMs());
    }
    if (result != StepResult::Run) {
      complete = result == StepResult::Complete;
      break;
    }
    // Shakes step every millisecond, the transitions every step sleep; a
    // supersede or the quit wakes the thread at once.
    signal.WaitFor(epoch, shake ? 1 : sleep);
  }
  if (t.Family == EffectFamily::ObjShake) {
    // The shaken rectangle goes back only into a frame the script does not
    // hold; a reset or load moves the generation on and is never waited for.
    for (;;) {
      const auto epoch = signal.Epoch(topics);
      {
        EngineLockGuard scene(SceneLock);
        const bool held = g_Renderer.FrameHold.load() != 0 || g_Renderer.FrameHoldAux.load() != 0;
        FollowMovedPicture(t);
        if (!held || t.Gen->load() != t.Generation || QuitFlag.load() != 0) {
          EffectFinish(t, complete);
          return;
        }
      }
      signal.WaitFor(epoch, 1);
    }
  }
  EngineLockGuard scene(SceneLock);
  EffectFinish(t, complete && QuitFlag.load() == 0);
}

void StopEveryEffect(uint32_t limitMs) {
  Renderer& r = g_Renderer;
  for (int32_t i = 0; i < r.ObjectCount; ++i) {
    DisplayObject& o = r.Objects[i];
    // The reset generation stays: the slots keep their pictures, which
    // stopped shakes put back in their places.
    for (LayerSlot* s : {&o.SlotA, &o.SlotB}) {
      for (int g = 0; g < kGenerationCount; ++g) {
        if (g != GenReset) s->Generations[g].Bump();
      }
    }
    o.Effect.Generation.Bump();
    o.Effect.ProgEFAlphaGeneration.Bump();
    o.Effect.ProgEFMskGeneration.Bump();
  }
  r.ScreenEffect.Generation.Bump();
  r.ScreenEffect.ShakeGeneration.Bump();
  platform::ChangeSignal& signal = platform::StateChanged();
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const auto epoch = signal.Epoch(platform::ChangeSignal::General);
    if (EffectRunningTotal.load() == 0 || QuitFlag.load() != 0) return;
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    if (waited >= limitMs) return;
    signal.WaitFor(epoch, uint32_t(limitMs - waited));
  }
}

}  // namespace zavo
