// The accelerated presenter of the finished frame.
#pragma once

#include <cstdint>

#include "shell/engine_lock.h"

namespace zavo {
namespace platform {
struct Window;
}

class Direct3DPresenter {
 public:
  Direct3DPresenter() = default;
  ~Direct3DPresenter() = default;
  Direct3DPresenter(const Direct3DPresenter&) = delete;
  Direct3DPresenter& operator=(const Direct3DPresenter&) = delete;

  // Non-zero when accelerated presentation is ready.
  int Create(platform::Window* window, int gameWidth, int gameHeight, uint32_t windowStyle,
             int mode);

  EngineLock PresenterLock;
  int Mode = 0;
};

extern Direct3DPresenter g_Direct3DPresenter;

}  // namespace zavo
