// A story played in a real window under an X server of the test's own: two
// pages of Japanese text in a real font, the first advanced with Enter, the
// second with a click; then a choice of three picked with the mouse, whose
// branch shows a picture of its own colour.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui.h"
#include "support/game_folder.h"
#include "support/x_server.h"

namespace zavo {
namespace {

constexpr const char* kTitle = "Story Window Test";

// A game of 320 x 240: the message text at (10, 170), 300 x 60; the choice
// laid out from its left edge at x 40, options 24 high around y 120.
constexpr const char* kDescription =
    "Title = Story Window Test\nGameId = storywin\nGameWidth = 320\nGameHeight = 240\n"
    "DirectXFileName = dx.dat\nKeyMaterial = StoryWinKey\nFontFace = Noto Sans CJK JP\n"
    "Fonts[0].Height = 16\nFonts[0].Weight = 400\nDefaultFont = 0\nTextColour = 255 255 255\n"
    "TextSpeed = 0\n"
    "[MsgWnd 0]\nTextX = 10\nTextY = 170\nTextWidth = 300\nTextHeight = 60\n"
    "[SelWnd 0]\nLayoutMode = 1\nFont = 0\nTextColour = 255 255 255\nOptionMargin = 4\nOptionTextY = 4\n"
    "TextWidth = 160\nTextHeight = 18\nOptionWidth = 200\nOptionHeight = 24\nBlankFrameWidth = 24\n"
    "Spacing = 0\nAnchorX = 40\nAnchorY = 120\n";

constexpr const char* kScenario = R"(*start:
MsgWndShow 2
Disp
"あいうえお"
R
"かきくけこさしすせそたちつてと"
R
SEL DI[0], "赤", "緑", "青"
if DI[0] == 0 {
  LoadOBJ 0, "red.cg"
} else if DI[0] == 1 {
  LoadOBJ 0, "green.cg"
} else {
  LoadOBJ 0, "blue.cg"
}
ShowOBJ 0, 1
MsgWndShow 0
Disp
loop:
Wait 100
GOTO @loop
)";

double Brightness(const double rgb[3]) { return (rgb[0] + rgb[1] + rgb[2]) / 3; }

// The story's game folder: its settings, a scenario, the red, green and blue
// pictures, and accelerated presentation (no start-up question).
void WriteStoryGame(const test::TempDir& game, const char* scenario) {
  test::WriteSystemDat(game.path(), kDescription);
  test::WriteScenario(game.path(), 0, scenario);
  test::WriteFile(game / "red.cg", test::SolidPictureFile(320, 240, 255, 0, 0));
  test::WriteFile(game / "green.cg", test::SolidPictureFile(320, 240, 0, 255, 0));
  test::WriteFile(game / "blue.cg", test::SolidPictureFile(320, 240, 0, 0, 255));
  test::WriteFile(game / "dx.dat", std::string(1, char(1)));
}

TEST(StoryWindowTest, PagesAdvanceByKeyAndClickAndTheChosenBranchShows) {
#if defined(__SANITIZE_ADDRESS__)
  // The engine under X keeps memory of the desktop bus's to the end, which
  // the leak check counts against its exit status.
  GTEST_SKIP() << "not under the address sanitizer";
#endif
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "not under the thread sanitizer";
#endif
  const std::string xvfb = test::FindXvfbWith({"xwd", "convert", "xwininfo"});
  if (xvfb.empty()) {
    GTEST_SKIP() << "Xvfb, xwd, xwininfo or ImageMagick not installed";
  }
  test::XServer server(xvfb);
  ASSERT_TRUE(server.ok()) << "Xvfb did not start";
  test::TempDir game, runtime;
  WriteStoryGame(game, kScenario);
  test::EngineProcess engine(game.path(), {}, test::EngineOnDisplay(server.display(), runtime.path()));
  const std::string& display = server.display();
  const platform::Rect textArea{10, 170, 310, 230};
  const platform::Rect optionArea{40, 72, 240, 144};
  const platform::Rect middle{100, 20, 220, 60};

  // Polls the window, looked up anew each time, until `done` holds (30 s,
  // for a busy machine).
  auto waitFor = [&](const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end && engine.Running()) {
      platform::Rect client;
      if (test::FindWindow(display, kTitle, client)) {
        // A start-up question drawn in a window of its own: Enter takes its
        // default answer.
        if (client.Width() != 320) {
          test::PressKeyIn(display, kTitle, XK_Return);
        } else if (done()) {
          return true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  };
  double rgb[3] = {};
  auto mean = [&](const platform::Rect& area) {
    rgb[0] = rgb[1] = rgb[2] = -1;
    return test::WindowRegionMean(display, kTitle, area, rgb) ? Brightness(rgb) : -1.0;
  };

  // The first page: white text in the text area, nothing where the options go.
  double firstPage = 0;
  ASSERT_TRUE(waitFor([&] { return (firstPage = mean(textArea)) > 0.005; }))
      << "no text in the text area (brightness " << firstPage << ")\n" << engine.Stderr();
  EXPECT_EQ(mean(optionArea), 0.0);
  // Enter ends it; the second, longer page lights more of the text area.
  ASSERT_TRUE(test::PressKeyIn(display, kTitle, XK_Return));
  double secondPage = 0;
  ASSERT_TRUE(waitFor([&] { return (secondPage = mean(textArea)) > firstPage * 1.5; }))
      << "the second page is not longer: text area brightness " << firstPage << " then " << secondPage;
  EXPECT_EQ(mean(optionArea), 0.0) << "the choice came before the second page was advanced";
  // A click in the text area ends it; the three options appear.
  ASSERT_TRUE(test::ClickIn(display, kTitle, 200, 200));
  double options = 0;
  ASSERT_TRUE(waitFor([&] { return (options = mean(optionArea)) > 0.005; }))
      << "no options after the click (brightness " << options << ")\n" << engine.Stderr();
  // The mouse on the second option (frame rows 96 to 119) and a click: the
  // green branch.
  ASSERT_TRUE(test::ClickIn(display, kTitle, 60, 108));
  const bool green = waitFor([&] { return mean(middle) > 0 && rgb[1] > 0.95 && rgb[0] < 0.05 && rgb[2] < 0.05; });
  EXPECT_TRUE(green) << "middle of the screen: " << rgb[0] << " " << rgb[1] << " " << rgb[2];
}

// A scene whose picture turns from red to green and back at every advance.
// The script waits for the player at PAUSE, which puts up the click-wait
// mark (a white square in the top left corner) once its wait has begun and
// takes it down when the wait ends: a player clicks when the mark is up.
constexpr const char* kClickScenario = R"(*start:
LoadOBJ 0, "red.cg"
ShowOBJ 0, 1
LoadOBJ 1, "mark.cg"
SetClickOBJ 1, 1, 0, 0
MsgWndShow 2
Disp
loop:
PAUSE
LoadOBJ 0, "green.cg"
Disp
PAUSE
LoadOBJ 0, "red.cg"
Disp
GOTO @loop
)";

// Clicks as short as a touchpad's tap: the press and the release may both
// come before the input thread looks, and each must still advance the game.
TEST(StoryWindowTest, ShortClicksAllCount) {
  std::string whyNot;
  const std::string xvfb = test::XvfbForEngineWindow({}, whyNot);
  if (xvfb.empty()) GTEST_SKIP() << whyNot;
  test::XServer server(xvfb);
  ASSERT_TRUE(server.ok()) << "Xvfb did not start";
  test::TempDir game, runtime;
  WriteStoryGame(game, kClickScenario);
  test::WriteFile(game / "mark.cg", test::SolidPictureFile(40, 40, 255, 255, 255));
  test::EngineProcess engine(game.path(), {}, test::EngineOnDisplay(server.display(), runtime.path()));
  test::XConnection connection(server.display());
  _XDisplay* display = connection.get();
  ASSERT_NE(display, nullptr);

  // What the window shows now: the colour in its middle ('r', 'g', '?' for
  // anything else, '-' when there is no window to read) and whether the
  // click-wait mark is up. The window is looked up at every look: the one
  // seen before may be gone.
  struct Seen {
    char middle = '-';
    bool mark = false;
  };
  auto look = [&] {
    Seen seen;
    const unsigned long window = test::FindWindowNamed(display, kTitle);
    uint8_t rgb[3], corner[3];
    if (window == 0 || !test::WindowPixel(display, window, 160, 120, rgb) ||
        !test::WindowPixel(display, window, 20, 20, corner)) {
      return seen;
    }
    seen.middle = rgb[0] > 240 && rgb[1] < 16 && rgb[2] < 16   ? 'r'
                  : rgb[1] > 240 && rgb[0] < 16 && rgb[2] < 16 ? 'g'
                                                               : '?';
    seen.mark = corner[0] > 240 && corner[1] > 240 && corner[2] > 240;
    return seen;
  };
  auto describe = [](const Seen& s) {
    return std::string("the middle ") + (s.middle == '-' ? "unreadable (no window)" : std::string(1, s.middle)) +
           ", the mark " + (s.mark ? "up" : "down");
  };
  // Polls until the middle shows `want` with the mark up: the script waits
  // for the next click. Generous for a busy machine; a lost click waits it
  // out.
  Seen seen;
  auto waitFor = [&](char want) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end && engine.Running()) {
      seen = look();
      if (seen.middle == want && seen.mark) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  };
  ASSERT_TRUE(waitFor('r')) << "the first red picture with the mark: " << describe(seen) << "\n"
                            << engine.Stderr();
  // The pointer over the window, as a player's hand would have it.
  test::WarpPointer(display, test::FindWindowNamed(display, kTitle), 160, 120);

  char shown = 'r';
  for (const int holdMs : {0, 1, 5, 10}) {
    int counted = 0;
    std::string lost;
    for (int i = 0; i < 10; ++i) {
      const char next = shown == 'r' ? 'g' : 'r';
      test::SendLeftClick(display, test::FindWindowNamed(display, kTitle), 160, 120, holdMs);
      // A lost click leaves the picture as it was.
      if (waitFor(next)) {
        ++counted;
        shown = next;
      } else {
        lost += "\n  click " + std::to_string(i + 1) + ": waited for " + next + ", saw " + describe(seen);
        // The script waits for the click the lost one should have been.
        ASSERT_TRUE(waitFor(shown)) << "after a lost click: " << describe(seen) << "\n" << engine.Stderr();
      }
    }
    RecordProperty("clicks_counted_at_" + std::to_string(holdMs) + "_ms", counted);
    EXPECT_EQ(counted, 10) << "clicks held " << holdMs << " ms" << lost;
  }
}

}  // namespace
}  // namespace zavo
