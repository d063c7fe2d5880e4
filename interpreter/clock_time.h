// Setting a game clock's scaled time, for the count commands that move a
// count clock to a given time.
#pragma once

#include "shell/game_clock.h"

namespace zavo {

// The clock's scaled value becomes ms; whether it runs, its rate and its
// whole-millisecond value are unchanged, and it goes on counting from ms.
void SetScaledElapsed(GameClock& clock, double ms);

}  // namespace zavo
