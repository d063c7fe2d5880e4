// The last two steps of a composed frame: the whole-screen transition that
// blends the new scene (work buffer) over the old screen (display buffer),
// and the hand-over of the changed area to the presenter.
#include <utility>

#include "display/blit.h"
#include "display/renderer.h"

namespace zavo {

namespace {

const MskImage kNoMask{};

int TruncClamped(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int>(v);
}

bool SameRect(const Rect& a, const Rect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

}  // namespace

void Renderer::BlendScreenTransition() {
  ScreenEffectT& fx = ScreenEffect;
  Surface* display = &DisplayBuffer->Image;
  Surface* work = &WorkBuffer->Image;
  const bool neutral = fx.ColourNeutral();
  const ColourValues cv = fx.Colours();
  const MskImage* mask = MaskAt(fx.MskNumber);
  if (mask == nullptr) mask = &kNoMask;  // a number beyond the table wipes with no mask
  const Rect& area = DrawnRect;
  auto finishedBy = [this](bool condition) {
    if (condition && (BlitResult == kBlitAllSource || BlitResult == kBlitEmptyArea)) {
      ScreenTransitionDone = 1;
    }
  };
  // 1:1 fade of `from` onto `to` over `r`, with the colour values when set.
  auto fade = [&](Surface* to, const Surface* from, const Rect& r, uint8_t alpha) {
    if (neutral) {
      BlitAlpha(to, r.left, r.top, from, r, alpha, nullptr, &BlitResult);
    } else {
      BlitColor(to, r.left, r.top, from, r, alpha, cv, kColourStepDestination, nullptr,
                &BlitResult);
    }
  };
  // `from` (the whole screen) scaled into the zoom rectangle of `to`.
  auto zoom = [&](Surface* to, const Surface* from, uint8_t alpha) {
    if (SameRect(fx.ZoomRect, ScreenRect)) {
      fade(to, from, ScreenRect, alpha);
    } else if (neutral) {
      BlitScaled(to, fx.ZoomRect, from, ScreenRect, alpha, nullptr, &BlitResult, nullptr);
    } else {
      BlitScaledColor(to, fx.ZoomRect, from, ScreenRect, alpha, cv, kColourStepDestination, nullptr,
                      &BlitResult, nullptr);
    }
  };

  switch (fx.Mode) {
    case 0:
      CopySurfaceRect(display, area.left, area.top, work, area);
      break;
    case 1:
      fade(display, work, area, fx.Progress);
      finishedBy(neutral);
      break;
    case 2:
      BlitMsk(display, area.left, area.top, work, area, mask, fx.MskX, fx.MskY, fx.MskVague,
              fx.Progress, &BlitResult);
      finishedBy(true);
      break;
    case 3:
      BlitMskColor(display, area.left, area.top, work, area, mask, fx.MskX, fx.MskY, fx.MskVague,
                   fx.Progress, cv, kColourStepDestination, &BlitResult);
      finishedBy(true);
      break;
    case 4:
      zoom(display, work, fx.Progress);
      break;
    case 5:
      // The old screen shrinks away over the new one: compose into the spare
      // buffer, which then becomes the display buffer.
      CopySurfacePixels(&SpareBuffer->Image, work);
      zoom(&SpareBuffer->Image, display, static_cast<uint8_t>(255 - fx.Progress));
      std::swap(DisplayBuffer->Image, SpareBuffer->Image);
      break;
    default:
      return;
  }
  AccumulateUpdate = 1;
}

void Renderer::Present() {
  // 1. The window's next paint request repaints nothing.
  PaintSkip = 1;

  // 2. The area: while transitions blend, the presented area accumulates.
  const ViewRectT view = ViewRect;
  const bool scaled = !(view.width == GameWidth && view.height == GameHeight);
  Rect* taken;
  if (AccumulateUpdate != 0) {
    UpdateRect = RectEmpty(UpdateRect) ? DirtyRect : RectUnion(UpdateRect, DirtyRect);
    taken = &UpdateRect;
  } else {
    DirtyRect = RectIntersect(DirtyRect, ScreenRect);
    UpdateRect = Rect{};
    taken = &DirtyRect;
  }
  if (scaled) {
    // Scaling smears each pixel into its neighbours: one more pixel around.
    if (taken->left > 0) --taken->left;
    if (taken->top > 0) --taken->top;
    if (taken->right < GameWidth) ++taken->right;
    if (taken->bottom < GameHeight) ++taken->bottom;
  }
  FrameToPresent frame;
  frame.Area = AccumulateUpdate != 0 ? RectIntersect(UpdateRect, ScreenRect) : DirtyRect;
  frame.ClientArea = frame.Area;
  ScreenRectToClient(view, frame.ClientArea);

  // 3. Nothing at the client origin: nothing to present.
  const Rect& c = frame.ClientArea;
  if (c.left == 0 && c.top == 0 && c.right == 0 && c.bottom == 0) return;

  // 5. Shake offset in client pixels.
  const int sx = ShakeX.load(), sy = ShakeY.load();
  if (!scaled) {
    frame.ShakeX = sx;
    frame.ShakeY = sy;
  } else if (sx != 0 || sy != 0) {
    frame.ShakeX = GameWidth != 0 ? TruncClamped(double(sx) / GameWidth * view.width) : 0;
    frame.ShakeY = GameHeight != 0 ? TruncClamped(double(sy) / GameHeight * view.height) : 0;
  }
  frame.Display = &DisplayBuffer->Image;
  frame.View = view;
  frame.Scaled = scaled;
  frame.GameWidth = GameWidth;
  frame.GameHeight = GameHeight;
  PresentFrame(frame);
}

}  // namespace zavo
