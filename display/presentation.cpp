/*
 * Holds the one installed presenter in an atomic pointer, forwards frames to it, and works out
 * which parts of a view a shake leaves uncovered.
 */
#include "display/presentation.h"

#include <algorithm>

namespace zavo {

platform::Watched<uint8_t> RepaintState{0};

namespace {
std::atomic<FramePresenter*> g_presenter{nullptr};
}

void SetFramePresenter(FramePresenter* presenter) { g_presenter.store(presenter); }

FramePresenter* GetFramePresenter() { return g_presenter.load(); }

void PresentFrame(const FrameToPresent& frame) {
  // The pointer is loaded once, so the null test and the call see the same presenter.
  if (FramePresenter* p = g_presenter.load()) p->PresentFrame(frame);
}

platform::Rect MovedWithin(const platform::Rect& view, int dx, int dy) {
  auto within = [](int64_t v, int lo, int hi) { return int(std::clamp<int64_t>(v, lo, std::max(lo, hi))); };
  // All four edges are clamped into the view: 0..800 moved by 10 becomes 10..800, and moved by 900
  // it becomes the empty 800..800.
  return platform::Rect{within(int64_t(view.left) + dx, view.left, view.right),
                        within(int64_t(view.top) + dy, view.top, view.bottom),
                        within(int64_t(view.right) + dx, view.left, view.right),
                        within(int64_t(view.bottom) + dy, view.top, view.bottom)};
}

std::vector<platform::Rect> UncoveredStrips(const platform::Rect& view, int dx, int dy) {
  std::vector<platform::Rect> strips;
  if (dx == 0 && dy == 0) return strips;
  const platform::Rect moved = MovedWithin(view, dx, dy);
  auto add = [&](platform::Rect m) {
    if (m.right > m.left && m.bottom > m.top) strips.push_back(m);
  };
  if (moved.right <= moved.left || moved.bottom <= moved.top) {
    add(view);
    return strips;
  }
  // The strips do not overlap. An 800 x 600 view moved by (10, -5) leaves {0, 595, 800, 600} and
  // {0, 0, 10, 595}; the other two are empty and dropped.
  add({view.left, view.top, view.right, moved.top});
  add({view.left, moved.bottom, view.right, view.bottom});
  add({view.left, moved.top, moved.left, moved.bottom});
  add({moved.right, moved.top, view.right, moved.bottom});
  return strips;
}

}  // namespace zavo
