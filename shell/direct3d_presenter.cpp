#include "shell/direct3d_presenter.h"

namespace zavo {

int Direct3DPresenter::Create(platform::Window*, int, int, uint32_t, int mode) {
  Mode = mode;
  return 1;
}

}  // namespace zavo
