// Where the options of a selection go: a pure function of the selection
// style and the drawn text widths, shared by SEL and the extended
// selections and tested on its own.
#pragma once

#include <cstdint>
#include <vector>

namespace zavo {

struct SelLayoutInput {
  uint8_t Mode = 0;  // 0 and 3 centred on the anchor, 1 and 4 left edge, 2 and 5 right edge
  int32_t AnchorX = 0, AnchorY = 0;
  int32_t FrameW = 0, FrameH = 0;  // frame image 1
  int32_t Spacing = 0;
  int32_t Margin = 0;  // space left and right of the text
  int32_t TextOffsetY = 0;
  int32_t BgX = 0, BgY = 0;  // background offset from the option's position
};

struct SelOptionBox {
  int32_t W = 0;  // width term: 2 x margin - frame width + text width
  int32_t X = 0, Y = 0;
  int32_t BgLeft = 0, BgTop = 0;
  int32_t FrameLeft = 0, FrameTop = 0;
  int32_t TextLeft = 0, TextTop = 0;
};

// Modes 0 to 2 widen the frame to each text; 3 to 5 keep its width.
inline bool SelStretches(uint8_t mode) { return mode % 6 < 3; }

// textWidths: the drawn width of each option's text (0 for a text that did
// not fit). Modes above 5 are laid out as mode 0.
std::vector<SelOptionBox> LayoutSelection(const SelLayoutInput& in, const std::vector<int32_t>& textWidths,
                                          int32_t* widestOut = nullptr);

}  // namespace zavo
