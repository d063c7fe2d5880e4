// The font selection list's model: preselection by the current face, the
// chosen name in the script's string slot, and a close that forgets it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "shell/font_select.h"

namespace zavo {
namespace {

TEST(FontSelectTest, PreselectsCopiesAndForgetsTheTarget) {
  const std::vector<std::string> faces = {"Mono B", "Mono A", "Gothic Mono"};
  FontSelectWindow w;
  char slot[250] = "old";
  w.Open({10, 10, 200, 120}, "mono", 9, false, slot, &faces);  // first entry beginning with it, any case
  FontSelectWindow::View v = w.Snapshot();
  ASSERT_TRUE(v.Open);
  EXPECT_EQ(v.Entries, (std::vector<std::string>{"Gothic Mono", "Mono A", "Mono B"}));  // sorted
  EXPECT_EQ(v.Selected, 1);
  EXPECT_STREQ(slot, "Mono A");
  w.Select(2);
  EXPECT_STREQ(slot, "Mono B");
  w.Select(7);  // outside the list: nothing
  EXPECT_STREQ(slot, "Mono B");
  // A face not in the list selects nothing and copies nothing; a second
  // open replaces the first list.
  char other[250] = "kept";
  w.Open({0, 0, 10, 10}, "Mincho", 9, false, other, &faces);
  EXPECT_EQ(w.Snapshot().Selected, -1);
  EXPECT_STREQ(other, "kept");
  w.Close();
  EXPECT_FALSE(w.IsOpen());
  w.Select(0);  // the slot may be gone: nothing is written after the close
  EXPECT_STREQ(other, "kept");
  // No face at all: an empty list; the target keeps its name.
  const std::vector<std::string> none;
  w.Open({0, 0, 10, 10}, "Mono A", 9, false, other, &none);
  EXPECT_TRUE(w.Snapshot().Entries.empty());
  EXPECT_STREQ(other, "kept");
}

}  // namespace
}  // namespace zavo
