// The selection layout in every mode: origin from the widest option, frame,
// background and text positions.
#include <gtest/gtest.h>

#include <vector>

#include "interpreter/selection_layout.h"

namespace zavo {
namespace {

TEST(SelectionLayoutTest, Modes) {
  // Anchor (100, 50), frame 10 x 20, spacing 4, margin 5, text 3 below the
  // top, background offset (-2, -1); texts 20, 40 and 30 wide, so the width
  // terms are 20, 40, 30 and the widest 40. Tops: 50 - 10 - 72 / 2 + 24k.
  struct Case {
    uint8_t mode;
    std::vector<int> frameLeft, textLeft;
  };
  const Case cases[] = {
      {0, {85, 75, 80}, {90, 80, 85}},  // centred: frames centred under the widest
      {1, {100, 100, 100}, {105, 105, 105}},
      {2, {70, 50, 60}, {75, 55, 65}},  // right edges at 100 + 10
      {3, {95, 95, 95}, {90, 80, 85}},
      {4, {100, 100, 100}, {105, 105, 105}},
      {5, {90, 90, 90}, {75, 55, 65}},
      {9, {85, 75, 80}, {90, 80, 85}},  // unknown modes as mode 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.mode));
    SelLayoutInput in;
    in.Mode = c.mode;
    in.AnchorX = 100;
    in.AnchorY = 50;
    in.FrameW = 10;
    in.FrameH = 20;
    in.Spacing = 4;
    in.Margin = 5;
    in.TextOffsetY = 3;
    in.BgX = -2;
    in.BgY = -1;
    int32_t widest = 0;
    const std::vector<SelOptionBox> boxes = LayoutSelection(in, {20, 40, 30}, &widest);
    EXPECT_EQ(widest, 40);
    ASSERT_EQ(boxes.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
      EXPECT_EQ(boxes[k].FrameLeft, c.frameLeft[k]) << k;
      EXPECT_EQ(boxes[k].TextLeft, c.textLeft[k]) << k;
      EXPECT_EQ(boxes[k].BgLeft, boxes[k].FrameLeft - 2) << k;
      EXPECT_EQ(boxes[k].FrameTop, 4 + 24 * int(k)) << k;
      EXPECT_EQ(boxes[k].TextTop, 7 + 24 * int(k)) << k;
      EXPECT_EQ(boxes[k].BgTop, 3 + 24 * int(k)) << k;
    }
  }
}

}  // namespace
}  // namespace zavo
