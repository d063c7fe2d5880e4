// Buttons: records with a state byte and three script targets.
#pragma once

#include <cstdint>
#include <vector>

namespace zavo {

struct ButtonTarget {
  int32_t SeenNo = -1;  // -1 = none
  char Label[260] = {};
};

struct Button {
  uint8_t State = 0;
  ButtonTarget Targets[3];
};

extern std::vector<Button> g_Buttons;
extern std::vector<uint32_t> g_ButtonWords;

// Allocates count buttons with state 0 and no targets, and one zeroed word each.
void AllocateButtons(uint32_t count);

}  // namespace zavo
