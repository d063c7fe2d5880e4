/*
 * Sets up and frees the renderer's buffers and tables, and holds its bookkeeping: frame requests,
 * the dirty rectangle, coordinate mapping, commits of object changes and the running frame-time
 * average. Setup sizes everything from the settings under SceneLock and ends by composing a first
 * frame. After that, commits move pending object state into the state to be drawn and add to the
 * dirty rectangle, while the request methods mark a frame as wanted and wake the threads that wait
 * on it. Table counts match what was really allocated, and range checks rely on that.
 */
#include "display/renderer.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <new>

#include "interpreter/interpreter_state.h"
#include "platform/thread.h"
#include "shell/config.h"
#include "shell/engine_lock.h"
#include "shell/process_state.h"
#include "shell/system_data.h"

namespace zavo {

platform::Rect ClientRect;
ViewRectT ViewRect;

ViewRectT CurrentViewRect() {
  // The lock keeps the four members of one placement together while they are copied.
  EngineLockGuard guard(PaintLock);
  return ViewRect;
}

platform::Watched<uint32_t> EffectPendingCount{0};
std::atomic<uint8_t> ScreenTransitionDone{0};

namespace {

// Object, CG buffer and mask numbers are 16-bit wherever scripts and saves
// give them, so larger tables could never be reached; the cap also keeps a
// damaged settings file from asking for gigabytes.
constexpr uint32_t kMaxTableCount = 65536;

int32_t ClampToInt(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Truncation toward zero of a double, kept inside the int range.
int TruncToInt(double v) {
  // Only NaN differs from itself. Converting NaN or an out-of-range double to int is undefined, so
  // these cases are settled before the cast.
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int>(v);
}

template <typename T>
std::unique_ptr<T[]> AllocTable(uint32_t& count) {
  // The count is passed by reference, so the caller learns the real size: capped, or 0 when the
  // allocation fails. A failed table thus behaves like an empty one, and the range checks reject
  // every number for it.
  count = std::min(count, kMaxTableCount);
  if (count == 0) return nullptr;
  std::unique_ptr<T[]> table(new (std::nothrow) T[count]);
  if (!table) count = 0;
  return table;
}

}  // namespace

// ---- rectangles ----

bool RectEmpty(const Rect& r) { return r.right <= r.left || r.bottom <= r.top; }

Rect RectIntersect(const Rect& a, const Rect& b) {
  Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
         std::min(a.bottom, b.bottom)};
  // Every empty result becomes {0, 0, 0, 0}, so callers never see inverted edges.
  return RectEmpty(r) ? Rect{} : r;
}

Rect RectUnion(const Rect& a, const Rect& b) {
  if (RectEmpty(a)) return RectEmpty(b) ? Rect{} : b;
  if (RectEmpty(b)) return a;
  return Rect{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
              std::max(a.bottom, b.bottom)};
}

bool RectsMeet(const Rect& a, const Rect& b) { return !RectEmpty(RectIntersect(a, b)); }

// ---- the screen effect record ----

bool ScreenEffectT::ColourNeutral() const {
  // The loop relies on the Light and Value entries lying next to each other in the enumeration;
  // both are neutral at 0, Sai at 100.
  for (int i = kLightR; i <= kValueB; ++i) {
    if (ColourValues[i] != 0) return false;
  }
  return ColourValues[kSaiR] == 100 && ColourValues[kSaiG] == 100 && ColourValues[kSaiB] == 100;
}

zavo::ColourValues ScreenEffectT::Colours() const {
  zavo::ColourValues cv;
  for (int i = 0; i < 3; ++i) {
    cv.Light[i] = ColourValues[kLightR + i];
    cv.Value[i] = ColourValues[kValueR + i];
    cv.Sai[i] = ColourValues[kSaiR + i];
  }
  return cv;
}

// ---- construction, set-up and tear-down ----

Renderer::Renderer()
    : DisplayBuffer(std::make_unique<ImageUnit>()),
      WorkBuffer(std::make_unique<ImageUnit>()),
      SpareBuffer(std::make_unique<ImageUnit>()) {
  FrameClock.Start(1);
}

Renderer::~Renderer() {
  FrameClock.Stop();
  ReleaseEverything();
}

void Renderer::ReleaseEverything() {
  for (int32_t i = 0; i < ObjectCount; ++i) {
    DisplayObject& o = Objects[i];
    // A slot may share its pixels with the other slot; each is freed once.
    ResetLayerSlotKeeping(o.SlotA, o.SlotB);
    ResetLayerSlot(o.SlotB);
  }
  for (int32_t i = 0; i < CgBufferCount; ++i) ReleaseSurface(&CgBuffers[i].Unit.Image);
  for (int32_t i = 0; i < MskCount; ++i) ReleaseMskImage(&MskSlots[i].Image);
  for (ImageUnit* u : {DisplayBuffer.get(), WorkBuffer.get(), SpareBuffer.get(), &Snapshot,
                       &MessageImage, &NameImage}) {
    if (u != nullptr) ReleaseSurface(&u->Image);
  }
  Objects.reset();
  CgBuffers.reset();
  MskSlots.reset();
  // The counts drive the loops above, so they are cleared last. A second call, as when the
  // destructor follows Setup, then finds no table entries to visit.
  ObjectCount = CgBufferCount = MskCount = 0;
}

void Renderer::Setup(platform::Window* window, int width, int height) {
  EngineLockGuard scene(SceneLock);
  ReleaseEverything();
  Window = window;
  const SystemSettings& settings = Settings();

  uint32_t cgCount = settings.CgBufferCount;
  CgBuffers = AllocTable<CgBuffer>(cgCount);
  CgBufferCount = static_cast<int32_t>(cgCount);

  uint32_t objectCount = settings.ObjectCount;
  Objects = AllocTable<DisplayObject>(objectCount);
  ObjectCount = static_cast<int32_t>(objectCount);
  for (int32_t i = 0; i < ObjectCount; ++i) SetObjectDefaults(Objects[i]);
  scaledA_.assign(size_t(ObjectCount), 0);
  scaledB_.assign(size_t(ObjectCount), 0);
  const int32_t b1 = ClampToInt(settings.FirstSystemLayer);
  const int32_t b2 = ClampToInt(settings.SecondRangeBoundary);
  const int32_t ranges[6] = {0, b1, b1, b2, b2, ObjectCount};
  std::copy(std::begin(ranges), std::end(ranges), ObjStockRanges);

  uint32_t mskCount = settings.MskCount;
  MskSlots = AllocTable<MskSlot>(mskCount);
  MskCount = static_cast<int32_t>(mskCount);

  ScreenEffect.RunningCount = 0;
  ScreenEffect.Progress = 255;
  for (int i = kLightR; i <= kValueB; ++i) ScreenEffect.ColourValues[i] = 0;
  for (int i = kSaiR; i <= kSaiB; ++i) ScreenEffect.ColourValues[i] = 100;

  // Surface sizes are passed as 16-bit values below, so a larger size would be cut off there.
  width = std::clamp(width, 0, 65535);
  height = std::clamp(height, 0, 65535);
  GameWidth = width;
  GameHeight = height;
  ScreenRect = Rect{0, 0, width, height};
  ShakeX = 0;
  ShakeY = 0;
  const auto w = static_cast<uint16_t>(width);
  const auto h = static_cast<uint16_t>(height);
  for (ImageUnit* u : {DisplayBuffer.get(), WorkBuffer.get(), SpareBuffer.get(), &Snapshot}) {
    CreateDibSurface(nullptr, &u->Image, w, h);
  }
  // New buffers are black: only another background colour is filled in, so
  // that the pages of a buffer not drawn yet (the snapshot until the first
  // effect) are neither written nor resident.
  if (BackgroundColor[0] != 0 || BackgroundColor[1] != 0 || BackgroundColor[2] != 0) {
    for (ImageUnit* u : {DisplayBuffer.get(), WorkBuffer.get(), &Snapshot}) {
      FillSurfaceRect(&u->Image, 0, 0, width, height, BackgroundColor[0], BackgroundColor[1],
                      BackgroundColor[2]);
    }
  }
  // BackgroundColor is stored blue first while the parameters come red first, hence the reversed
  // indices. The colour stays the same; the call is made for the brush, which needs the Window set
  // above.
  SetColorBG(BackgroundColor[2], BackgroundColor[1], BackgroundColor[0]);
  ReuseComposedScene = 1;
  DispFpsInterval = 16;
  FramePending = 1;
  // The first frame is composed now, whatever the frame clock says.
  MakeNextFrameDue();
  RenderFrame();
}

// ---- frame requests ----

void Renderer::RequestDueFrame() {
  RequestDueFrameQuietly();
  AnnounceFrameRequest();
}

void Renderer::RequestDueFrameQuietly() {
  // The hold and the due mark are stored before the request itself, and nobody is woken until
  // AnnounceFrameRequest.
  FrameHold.StoreQuietly(1);
  frameDueNow_.StoreQuietly(1);
  FramePending.StoreQuietly(1);
}

void Renderer::AnnounceFrameRequest() { platform::StateChanged().Notify(platform::ChangeSignal::Frame); }

bool Renderer::FrameToCome() const {
  return FramePending.load() != 0 && QuitFlag.load() == 0 && Disabled.load() == 0 &&
         !SceneLock.HeldByCurrentThread();
}

// A return does not prove that a frame was drawn. The wait also ends when rendering is switched
// off or the program is ending, and it returns at once for a thread that holds SceneLock.
void Renderer::WaitFrameDrawn() {
  platform::SleepUntil(platform::ChangeSignal::General | platform::ChangeSignal::Frame,
                       [this] { return !FrameToCome(); });
}

// ---- dirty rectangle and bounds ----

void Renderer::AddDirtyRect(const Rect& r) {
  if (RectEmpty(r) || !RectsMeet(r, ScreenRect)) return;
  // A single bounding rectangle is kept, so distant changes also cover all that lies between them:
  // {0, 0, 10, 10} and {700, 500, 710, 510} give {0, 0, 710, 510}.
  DirtyRect = RectEmpty(DirtyRect) ? r : RectUnion(DirtyRect, r);
}

void Renderer::ClearDirtyRect() { DirtyRect = Rect{}; }

bool Renderer::GetLayerSlotBounds(Rect& out, const LayerSlot& s) const {
  if (!s.HasImage()) {
    out = Rect{};
    return false;
  }
  const Surface& img = s.Displayed.Image;
  const int64_t dw = int64_t(s.DestRect.right) - s.DestRect.left;
  const int64_t dh = int64_t(s.DestRect.bottom) - s.DestRect.top;
  const int64_t sw = int64_t(s.SourceRect.right) - s.SourceRect.left;
  const int64_t sh = int64_t(s.SourceRect.bottom) - s.SourceRect.top;
  int64_t l, t, r, b;
  bool scaled;
  // An unscaled, unturned slot takes only its position from DestRect; the extent comes from the
  // image's own offset and size. Otherwise DestRect itself is the extent.
  if (dw == sw && dh == sh && s.SpinAngle == 0.0) {
    l = int64_t(s.DestRect.left) + img.OffsetX();
    t = int64_t(s.DestRect.top) + img.OffsetY();
    r = l + img.Width();
    b = t + img.Height();
    scaled = false;
  } else {
    l = s.DestRect.left;
    t = s.DestRect.top;
    r = s.DestRect.right;
    b = s.DestRect.bottom;
    scaled = true;
  }
  // A source side of zero cannot be divided by, so the margin is then used unscaled.
  const int64_t mx = sw != 0 ? (dw / sw) * img.MarginX() : img.MarginX();
  const int64_t my = sh != 0 ? (dh / sh) * img.MarginY() : img.MarginY();
  l -= mx;
  r += mx;
  t -= my;
  b += my;
  if (img.IsGdiplus()) {
    l -= img.DrawOffsetX();
    r += img.DrawOffsetX();
    t -= img.DrawOffsetY();
    b += img.DrawOffsetY();
  }
  // One more pixel is added on each side, so 0..100 becomes -1..101. The sums were made in 64 bits
  // and are clamped only here.
  out = Rect{ClampToInt(l - 1), ClampToInt(t - 1), ClampToInt(r + 1), ClampToInt(b + 1)};
  return scaled;
}

// ---- placement and coordinate mapping ----

bool Renderer::FitToClient(const platform::Rect& client, ViewRectT& view) const {
  if (GameWidth <= 0 || GameHeight <= 0) {
    view = ViewRectT{};
    return false;
  }
  const double gw = GameWidth, gh = GameHeight;
  if (Direct3DMode.load() != 0) {
    // The client area is taken to start at (0, 0), so right and bottom serve as its size. The full
    // height is tried first; if the picture is then too wide, the full width is used. An 800 x 600
    // game in a 600 x 600 client would need width 800, so it becomes 600 x 450 at y = 75.
    const int width = TruncToInt(gw / gh * client.bottom);
    if (width <= client.right) {
      view = {(client.right - width) / 2, 0, width, client.bottom};
      return false;
    }
    const int height = TruncToInt(gh / gw * client.right);
    view = {0, (client.bottom - height) / 2, client.right, height};
    return true;
  }
  // Without acceleration the picture is never scaled above 1:1.
  const int cw = std::min(GameWidth, client.right);
  // The box to fit into is capped at the game size, but centring uses the whole client area: an
  // 800 x 600 game in a 1000 x 700 client stays 800 x 600 at (100, 50).
  const int ch = std::min(GameHeight, client.bottom);
  const int width = TruncToInt(gw / gh * ch);
  if (width <= cw) {
    view = {(client.right - width) / 2, (client.bottom - ch) / 2, width, ch};
    return false;
  }
  const int height = TruncToInt(gh / gw * cw);
  view = {(client.right - cw) / 2, (client.bottom - height) / 2, cw, height};
  return true;
}

void Renderer::ScreenPointToClient(const ViewRectT& view, int& x, int& y) const {
  // A game without size maps everything to the view's corner.
  const int dx = GameWidth != 0 ? TruncToInt(double(x) / GameWidth * view.width) : 0;
  const int dy = GameHeight != 0 ? TruncToInt(double(y) / GameHeight * view.height) : 0;
  // The offset is added after truncation. With a game width of 800 and a view at x = 100 of width
  // 400, x = 400 gives 200 + 100 = 300.
  x = ClampToInt(int64_t(dx) + view.x);
  y = ClampToInt(int64_t(dy) + view.y);
}

void Renderer::ScreenRectToClient(const ViewRectT& view, Rect& r) const {
  // Each corner is mapped on its own, so rectangles that share an edge in the game still share it
  // in the client area.
  ScreenPointToClient(view, r.left, r.top);
  ScreenPointToClient(view, r.right, r.bottom);
}

// Points beside the picture are not clamped. With the game 800 wide and a view at x = 100 of width
// 400, client x = 50 gives 2 * -50 = -100, so callers must expect values outside the game.
void Renderer::ClientPointToScreen(const ViewRectT& view, int& x, int& y) const {
  // A minimised window has a view without size: every point is the origin.
  x = view.width != 0 ? TruncToInt(double(GameWidth) / view.width * (double(x) - view.x)) : 0;
  y = view.height != 0 ? TruncToInt(double(GameHeight) / view.height * (double(y) - view.y)) : 0;
}

// ---- background ----

void Renderer::SetColorBG(uint8_t red, uint8_t green, uint8_t blue) {
  BackgroundColor[0] = blue;
  BackgroundColor[1] = green;
  BackgroundColor[2] = red;
  // Without a window only the colour bytes are kept; Setup calls this again once Window is set.
  if (Window != nullptr) BorderBrush = BorderBrushT{true, false, blue, green, red};
}

void Renderer::ApplyBackgroundBrush(bool pattern) {
  BorderBrush = BorderBrushT{true, pattern, BackgroundColor[0], BackgroundColor[1],
                             BackgroundColor[2]};
}

// ---- object ranges, commits and slots ----

bool Renderer::ObjStock(int32_t first1, int32_t last1, int32_t first2, int32_t last2,
                        int32_t first3, int32_t last3) {
  // Each range holds at least one number, and ranges may leave gaps but not share a number. All
  // six values are checked before any is stored, so a refusal leaves the old ranges whole.
  if (!(first1 <= last1 && last1 < first2 && first2 <= last2 && last2 < first3 &&
        first3 <= last3 && last3 < ObjectCount)) {
    return false;
  }
  const int32_t v[6] = {first1, last1, first2, last2, first3, last3};
  std::copy(std::begin(v), std::end(v), ObjStockRanges);
  return true;
}

void Renderer::CommitVisibility() {
  EngineLockGuard scene(SceneLock);
  HighestShown = 0;
  for (int32_t i = 0; i < ObjectCount; ++i) {
    DisplayObject& o = Objects[i];
    // ShownLastFrame is written only when the visibility changes; an object whose target equals
    // its state keeps the older value.
    if (o.TargetShown != o.Shown) {
      o.ShownLastFrame = o.Shown;
      o.Shown = o.TargetShown;
    }
    if (o.ProgEFStartPending != 0) {
      o.ProgEFClock.Reset();
      o.ProgEFClock.Start(1);
      // Clearing the mark keeps later commits from restarting a clock that is already running.
      o.ProgEFStartPending = 0;
    }
    // An object that was just hidden still counts, so the range up to HighestShown includes it.
    // The value is 0 both when only object 0 counts and when none does.
    if (o.Shown != 0 || o.ShownLastFrame != 0) HighestShown = i;
  }
}

void Renderer::CommitObjSlots(uint16_t objectNumber) {
  EngineLockGuard scene(SceneLock);
  if (!ValidObject(objectNumber)) return;
  DisplayObject& o = Objects[objectNumber];
  // An image already in B is never replaced here; the A image then stays where it is.
  if (!o.SlotA.HasImage() || o.SlotB.HasImage()) return;
  Rect bounds;
  GetLayerSlotBounds(bounds, o.SlotA);
  AddDirtyRect(bounds);
  ResetLayerSlot(o.SlotB);
  // From here on both slots refer to the same image until A is forgotten. A is forgotten rather
  // than reset because B now holds that image.
  o.SlotB = o.SlotA;
  // The effects running on A end with the forget: B does not count them.
  ClearSpeedCounts(o.SlotB);
  ForgetLayerSlot(o.SlotA);
}

const MskImage* Renderer::MaskAt(uint32_t n) const {
  if (!ValidMsk(n)) return nullptr;
  return &MskSlots[n].Image;
}

// ---- frame-time statistics ----

void Renderer::UpdateFrameStats() {
  // Frames during running effects leave both accumulators untouched, so the average describes
  // frames without effects.
  if (EffectRunningTotal.load() != 0 || SkipFrameStats.load() != 0) return;
  const uint32_t last = LastFrameMs.load();
  for (int k = 0; k < 2; ++k) {
    statSum_[k] += last;
    // The two accumulators run half a round apart because the first starts with 100 samples. It
    // feeds the average on counted calls 1 to 100, the second on calls 101 to 200, so one takes
    // over while the other gathers its first 100 samples.
    if (statCount_[k] < 200) {
      ++statCount_[k];
      if (statCount_[k] > 100) {
        // Half of the old average is kept, which smooths jumps: a mean of 16 against an average of
        // 10 gives 13. All divisions truncate.
        AverageFrameMs = (statSum_[k] / statCount_[k] + AverageFrameMs.load()) / 2;
      }
    } else {
      // The call that finds 200 samples only empties the accumulator, and the time just added goes
      // with it.
      statCount_[k] = 0;
      statSum_[k] = 0;
    }
  }
}

}  // namespace zavo
