#include "display/button.h"

namespace zavo {

std::vector<Button> g_Buttons;
std::vector<uint32_t> g_ButtonWords;

void AllocateButtons(uint32_t count) {
  g_Buttons.assign(count, Button{});
  g_ButtonWords.assign(count, 0);
}

}  // namespace zavo
