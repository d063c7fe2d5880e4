// Selection layout: the origin from the widest option, then each option's
// background, frame and text positions.
#include "interpreter/selection_layout.h"

#include <algorithm>

namespace zavo {

std::vector<SelOptionBox> LayoutSelection(const SelLayoutInput& in, const std::vector<int32_t>& textWidths,
                                          int32_t* widestOut) {
  const uint8_t mode = in.Mode <= 5 ? in.Mode : 0;
  const int32_t fw = in.FrameW, fh = in.FrameH;
  std::vector<SelOptionBox> boxes(textWidths.size());
  // The origin depends on the widest option only, so computing it once at
  // the end gives what recomputing it at every new widest would.
  int32_t widest = -fw;
  for (size_t k = 0; k < textWidths.size(); ++k) {
    boxes[k].W = 2 * in.Margin - fw + textWidths[k];
    widest = std::max(widest, boxes[k].W);
  }
  int32_t x;
  switch (mode) {
    case 0:
    case 3: x = in.AnchorX - (fw + widest) / 2; break;
    case 1:
    case 4: x = in.AnchorX; break;
    default: x = in.AnchorX - fw - widest; break;
  }
  const int32_t y = in.AnchorY - fh / 2;
  const int32_t n = int32_t(textWidths.size());
  const int32_t step = fh + in.Spacing;
  for (int32_t k = 0; k < n; ++k) {
    SelOptionBox& b = boxes[size_t(k)];
    b.X = x;
    b.Y = y - (step * n) / 2 + step * k;
    int32_t a = 0, t = 0;
    switch (mode) {
      case 0: a = (widest - b.W) / 2; break;
      case 2: a = widest - b.W; break;
      case 3: a = widest / 2; break;
      case 5: a = widest; break;
      default: a = 0; break;
    }
    t = mode == 3 ? (widest - b.W) / 2 : mode == 5 ? widest - b.W : a;
    b.BgLeft = b.X + a + in.BgX;
    b.BgTop = b.Y + in.BgY;
    b.FrameLeft = b.X + a;
    b.FrameTop = b.Y;
    b.TextLeft = b.X + t + in.Margin;
    b.TextTop = b.Y + in.TextOffsetY;
  }
  if (widestOut != nullptr) *widestOut = widest;
  return boxes;
}

}  // namespace zavo
