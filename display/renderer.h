// The renderer: the one global display state. It owns the screen buffers,
// the tables of display objects, CG buffers and masks, the dirty rectangle,
// the frame-request bytes, the whole-screen transition record, the
// background colour and the frame statistics; it composes frames and hands
// them to the presenter.
//
// Frame requests. FramePending: a frame is requested; only RenderFrame
// clears it. FrameHold: the script has changed objects and not committed
// them. FrameHoldAux: the hold is the frame pacer's own, so effect threads
// may step. FrameChanged: an effect step changed something since the last
// frame. All four are read without a lock by some thread, so they are
// atomic; writers of several of them hold SceneLock. While rendering is
// switched off (Disabled) the renderer composes nothing and leaves a
// request pending, but lets its hold go, as a taken frame would.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "display/display_object.h"
#include "display/presentation.h"
#include "display/surface.h"
#include "platform/ui.h"
#include "platform/wake.h"
#include "shell/game_clock.h"

namespace zavo {

// The whole-screen effect and transition state.
struct ScreenEffectT {
  uint8_t Mode = 0;  // 0 copy, 1 fade, 2 mask wipe, 3 mask wipe with colours, 4 zoom in, 5 zoom out
  Rect ZoomRect;
  uint8_t Progress = 255;
  int16_t ColourValues[9] = {0, 0, 0, 0, 0, 0, 100, 100, 100};
  uint16_t MskNumber = 0;
  int32_t MskX = 0;
  int32_t MskY = 0;
  int32_t MskVague = 0;
  uint16_t ColourTargets[9] = {};
  SharedValue<uint32_t> RunningCount{0};
  SharedValue<uint8_t> Generation{0};       // whole-screen effect threads
  SharedValue<uint8_t> ShakeGeneration{0};  // ShakeThread

  bool ColourNeutral() const;
  zavo::ColourValues Colours() const;
};

// The window's background brush: a solid colour or a pattern of the display
// buffer. Set false until one is made.
struct BorderBrushT {
  bool Set = false;
  bool Pattern = false;
  uint8_t Blue = 0, Green = 0, Red = 0;
};

class Renderer {
 public:
  Renderer();
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // Called once on the UI thread after the window exists, before the worker
  // threads start: allocates the tables with the counts of the settings and
  // the screen buffers of the game size, and composes the first frame.
  void Setup(platform::Window* window, int width, int height);

  // Composes and presents at most one frame (see composition.cpp). When no
  // frame is due it sleeps until one can be (a request, the frame interval)
  // or for maxWaitMs, whichever comes first, and returns false.
  bool RenderFrame(uint32_t maxWaitMs = 1);
  // Waits until FramePending is clear, as long as FrameToCome says a frame
  // will clear it.
  void WaitFrameDrawn();
  // True while a frame is requested that the render thread will take: not
  // while rendering is switched off or the program is ending, nor for a
  // thread that holds SceneLock (a back-log page being drawn), since the
  // render thread needs that lock to compose.
  bool FrameToCome() const;

  // Adds r to the dirty rectangle when it is not empty and meets the screen;
  // stored unclipped. Callers hold SceneLock.
  void AddDirtyRect(const Rect& r);
  void ClearDirtyRect();
  // Screen rectangle that drawing the slot can touch; true when the slot is
  // drawn through the scaled path. An empty slot gives {0, 0, 0, 0}, false.
  bool GetLayerSlotBounds(Rect& out, const LayerSlot& s) const;

  // Placement of the game screen in the client area, keeping its aspect
  // (never above 1:1 without acceleration); true when bars lie above and
  // below it. A client area without size gives a view without size.
  bool FitToClient(const platform::Rect& client, ViewRectT& view) const;
  // Mapping between game and client coordinates through a view. An empty
  // view maps every game point to the view's corner and every client point
  // to the game origin.
  void ScreenPointToClient(const ViewRectT& view, int& x, int& y) const;
  void ScreenRectToClient(const ViewRectT& view, Rect& r) const;
  void ClientPointToScreen(const ViewRectT& view, int& x, int& y) const;

  // Stores the background colour and makes a solid brush of it the window's
  // background when the window exists.
  void SetColorBG(uint8_t red, uint8_t green, uint8_t blue);
  // Replaces the background brush: solid colour, or a pattern of the
  // display buffer.
  void ApplyBackgroundBrush(bool pattern);

  // Stores the three object ranges when first1 <= last1 < first2 <= last2 <
  // first3 <= last3 < ObjectCount; otherwise keeps the old ones, false.
  bool ObjStock(int32_t first1, int32_t last1, int32_t first2, int32_t last2, int32_t first3,
                int32_t last3);

  // The visibility part of a commit (SceneLock held): TargetShown becomes
  // Shown (the old value kept in ShownLastFrame), pending program-effect
  // clocks restart, and HighestShown is recomputed.
  void CommitVisibility();

  // Moves an A image into an empty B (the property commands write B).
  // Numbers outside the table change nothing.
  void CommitObjSlots(uint16_t objectNumber);

  // Range checks of numbers taken from scripts and saves.
  bool ValidObject(int64_t n) const { return n >= 0 && n < ObjectCount; }
  bool ValidCgBuffer(int64_t n) const { return n >= 0 && n < CgBufferCount; }
  bool ValidMsk(int64_t n) const { return n >= 0 && n < MskCount; }
  // The mask of that number, or null when the number is outside the table.
  const MskImage* MaskAt(uint32_t n) const;

  // Makes the next requested frame due at once, whatever the frame clock.
  void MakeNextFrameDue() { frameDueNow_.store(1); }
  // Holds the frame and requests it due at once (SceneLock held): one
  // wake-up for the three bytes. The quiet form wakes nobody yet: its caller
  // announces the request once it has left SceneLock, so that the render
  // thread does not wake only to wait for the lock.
  void RequestDueFrame();
  void RequestDueFrameQuietly();
  void AnnounceFrameRequest();

  // ---- state (SceneLock guards everything not atomic) ----
  platform::Window* Window = nullptr;
  uint8_t GroupDrawn = 0;
  Rect DrawnRect;
  Rect BeforeRect, AfterRect;
  uint8_t BlitResult = 0;
  Rect DirtyRect;
  Rect UpdateRect;
  uint8_t AccumulateUpdate = 0;
  std::atomic<uint8_t> PaintSkip{0};
  std::unique_ptr<ImageUnit> DisplayBuffer, WorkBuffer, SpareBuffer;
  ImageUnit Snapshot;
  int32_t GameWidth = 0, GameHeight = 0;
  Rect ScreenRect;
  std::atomic<int32_t> ShakeX{0}, ShakeY{0};
  int32_t ObjectCount = 0, MskCount = 0, CgBufferCount = 0;
  int32_t HighestShown = 0;
  // The frame handshake wakes only the threads that watch frames.
  using FrameByte = platform::Watched<uint8_t, platform::ChangeSignal::Frame>;
  FrameByte FrameHold{0}, FrameHoldAux{0}, FramePending{0};
  platform::Watched<uint8_t> FrameChanged{0};
  // 0 none; 1 a screen transition over the frozen old screen (restored from
  // Snapshot every frame); 2 over the running display buffer.
  std::atomic<uint8_t> ScreenEffectActive{0};
  ScreenEffectT ScreenEffect;
  // While a screen transition runs, a frame whose SceneComposed is set
  // skips object composition and re-blends the kept work buffer.
  std::atomic<uint8_t> ReuseComposedScene{0};
  std::atomic<uint8_t> SceneComposed{0};
  platform::Watched<uint32_t> DispFpsInterval{0};
  GameClock FrameClock;
  platform::Watched<uint8_t> Disabled{0};
  std::unique_ptr<CgBuffer[]> CgBuffers;
  std::unique_ptr<DisplayObject[]> Objects;
  std::unique_ptr<MskSlot[]> MskSlots;
  ImageUnit MessageImage, NameImage;
  std::vector<Rect> ShakeMarginRegion, ShakeMarginRegion2;
  BorderBrushT BorderBrush;
  uint8_t BackgroundColor[3] = {};  // blue, green, red
  int32_t ObjStockRanges[6] = {};
  std::atomic<uint32_t> LastFrameMs{0}, AverageFrameMs{0};
  std::atomic<uint8_t> SkipFrameStats{0};

 private:
  // Composition steps (composition.cpp) and the transition and
  // presentation steps (transition.cpp).
  void ComputeDrawRects(int n);
  void DirtyPass(int n);
  bool BackgroundCovered(int n, const Rect& clip) const;
  void ComposeObjects(int n);
  int ComposeGroup(int leader, int n);
  bool ComposeSingle(int index);
  void ComposeGroupMembers(int leader, int last);
  Rect DrawLayerSlot(ImageUnit& target, LayerSlot& s, bool scaled, const Rect& clipDst,
                     const Rect& clipSrc);
  void BlendObjectTransition(int leader, int last);
  void BlendScreenTransition();
  void Present();
  void UpdateFrameStats();
  void ReleaseHeldRequest();

  void ReleaseEverything();

  FrameByte frameDueNow_{0};
  // ScreenEffectActive as the current frame read it.
  uint8_t frameSea_ = 0;
  // A screen transition wrote the snapshot or the spare buffer since their
  // pages were last given back.
  bool transitionBuffersHeld_ = false;
  // Per object: slot A and slot B were found drawn through the scaled path
  // in this frame (composition scratch).
  std::vector<uint8_t> scaledA_, scaledB_;
  // The two frame-time accumulators (count, sum).
  uint32_t statCount_[2] = {100, 0};
  uint32_t statSum_[2] = {300, 0};
};

extern Renderer g_Renderer;
extern platform::Rect ClientRect;
extern ViewRectT ViewRect;  // written under PaintLock
// A copy of ViewRect taken under PaintLock, for threads that do not place
// the picture themselves (the input thread, the window procedure).
ViewRectT CurrentViewRect();

// Effect bookkeeping the renderer reads and writes. Effect threads started
// but not past their start gate: the renderer waits for them before a frame
// while the gate is open (a commit let them through).
extern platform::Watched<uint32_t> EffectPendingCount;
// Set by the renderer when a whole-screen wipe or fade has finished.
extern std::atomic<uint8_t> ScreenTransitionDone;

// Rectangle helpers (right and bottom excluded).
bool RectEmpty(const Rect& r);
Rect RectIntersect(const Rect& a, const Rect& b);
// Union; an empty operand gives the other.
Rect RectUnion(const Rect& a, const Rect& b);
bool RectsMeet(const Rect& a, const Rect& b);

// The pacer's step, for one reading of EffectClock (whole ms): turns effect
// changes into a frame request at most every max(DispFpsInterval, frame
// interval) / 2 ms and lets a stale repaint state go. `last` is the pacer's
// memory between steps.
void FramePacerStep(Renderer& r, uint32_t& last, uint32_t now);
// EffectClock milliseconds from `now` until the pacer's step can change
// anything, or ChangeSignal::kForever while only a change of state can give
// it work.
uint32_t FramePacerIdleMs(const Renderer& r, uint32_t last, uint32_t now);

}  // namespace zavo
