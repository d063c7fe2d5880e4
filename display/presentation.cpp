#include "display/presentation.h"

namespace zavo {

platform::Watched<uint8_t> RepaintState{0};

namespace {
std::atomic<FramePresenter*> g_presenter{nullptr};
}

void SetFramePresenter(FramePresenter* presenter) { g_presenter.store(presenter); }

FramePresenter* GetFramePresenter() { return g_presenter.load(); }

void PresentFrame(const FrameToPresent& frame) {
  if (FramePresenter* p = g_presenter.load()) p->PresentFrame(frame);
}

}  // namespace zavo
