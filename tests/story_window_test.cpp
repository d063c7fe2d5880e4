// A story played in a real window under an X server of the test's own: two
// pages of Japanese text in a real font, the first advanced with Enter, the
// second with a click; then a choice of three picked with the mouse, whose
// branch shows a picture of its own colour.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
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

// Polls the game's window, looked up anew each time, until `done` holds
// (30 s at most, for a busy machine), answering a start-up question drawn
// in a window of its own with its default (Enter).
bool WaitForWindow(test::EngineProcess& engine, const std::string& display,
                   const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end && engine.Running()) {
    platform::Rect client;
    if (test::FindWindow(display, kTitle, client)) {
      if (client.Width() != 320) {
        test::PressKeyIn(display, kTitle, XK_Return);
      } else if (done()) {
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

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

  auto waitFor = [&](const std::function<bool()>& done) { return WaitForWindow(engine, display, done); };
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

// Two characters slide in: one from off the left edge, the other drawn on
// screen first, then moved off the right edge and committed. When the script
// sees no effect left, it shows a green bar along the bottom.
constexpr const char* kSlideInScenario = R"(*start:
LoadOBJ 0, "red80.cg"
ObjPosDest 0, -200, 70
ShowOBJ 0, 1
LoadOBJ 1, "blue80.cg"
ObjPosDest 1, 200, 70
ShowOBJ 1, 1
Disp
ObjPosDest 1, 400, 70
Disp
EFSObjPosDest 0, 800, 40, 70, 0
EFSObjPosDest 1, 800, 200, 70, 2
Disp
moving:
Wait 10
IsEffect DI[0]
if DI[0] != 0 {
  GOTO @moving
}
LoadOBJ 2, "done.cg"
ObjPosDest 2, 0, 220
ShowOBJ 2, 1
Disp
loop:
Wait 100
GOTO @loop
)";

// Motions whose paths start outside the screen run to their targets, as the
// window shows once the script has seen them end.
TEST(StoryWindowTest, CharactersSlideInFromOffScreen) {
  std::string whyNot;
  const std::string xvfb = test::XvfbForEngineWindow({"xwd", "convert", "xwininfo"}, whyNot);
  if (xvfb.empty()) GTEST_SKIP() << whyNot;
  test::XServer server(xvfb);
  ASSERT_TRUE(server.ok()) << "Xvfb did not start";
  test::TempDir game, runtime;
  WriteStoryGame(game, kSlideInScenario);
  test::WriteFile(game / "red80.cg", test::SolidPictureFile(80, 80, 255, 0, 0));
  test::WriteFile(game / "blue80.cg", test::SolidPictureFile(80, 80, 0, 0, 255));
  test::WriteFile(game / "done.cg", test::SolidPictureFile(320, 20, 0, 255, 0));
  test::EngineProcess engine(game.path(), {}, test::EngineOnDisplay(server.display(), runtime.path()));
  const std::string& display = server.display();

  struct Area {
    const char* what;
    platform::Rect rect;
    double rgb[3];
  } areas[] = {
      {"the left character's place", {40, 70, 120, 150}, {1, 0, 0}},
      {"the right character's place", {200, 70, 280, 150}, {0, 0, 1}},
      {"left of the left character", {0, 70, 40, 150}, {0, 0, 0}},
      {"between the characters", {120, 70, 200, 150}, {0, 0, 0}},
      {"right of the right character", {280, 70, 320, 150}, {0, 0, 0}},
  };
  double rgb[3] = {};
  auto shows = [&](const platform::Rect& rect, const double (&want)[3]) {
    rgb[0] = rgb[1] = rgb[2] = -1;
    if (!test::WindowRegionMean(display, kTitle, rect, rgb)) return false;
    for (int i = 0; i < 3; ++i) {
      if (std::fabs(rgb[i] - want[i]) > 0.02) return false;
    }
    return true;
  };
  const platform::Rect bar{0, 220, 320, 240};
  const double green[3] = {0, 1, 0};
  ASSERT_TRUE(WaitForWindow(engine, display, [&] { return shows(bar, green); }))
      << "the script never saw the motions end; bottom bar: " << rgb[0] << " " << rgb[1] << " " << rgb[2]
      << "\n" << engine.Stderr();
  for (const Area& a : areas) {
    EXPECT_TRUE(shows(a.rect, a.rgb)) << a.what << ": " << rgb[0] << " " << rgb[1] << " " << rgb[2];
  }
}

// A title of two object buttons, each lit up step by step while the pointer
// is over it (a hover script in process 1, still running when the click
// comes); a click on one jumps to a page of its colour, which goes back to
// the title after a moment.
constexpr const char* kTitleScenario = R"(*start:
title:
LoadOBJ 10, "button.cg"
ObjPosDest 10, 40, 100
LoadOBJ 11, "button.cg"
ObjPosDest 11, 200, 100
ShowOBJ 10, 1
ShowOBJ 11, 1
SetButtonOBJ 0, 1, 10, 0, 0, "first", 0, "lit0", 0, "unlit0", 0
SetButtonOBJ 1, 1, 11, 0, 0, "second", 0, "lit1", 0, "unlit1", 0
Disp
loop:
Wait 100
GOTO @loop
*first:
ReleaseButtonAll
ShowOBJ 10, 0
ShowOBJ 11, 0
LoadOBJ 5, "red.cg"
ShowOBJ 5, 1
Disp
Wait 300
ShowOBJ 5, 0
GOTO @title
*second:
ReleaseButtonAll
ShowOBJ 10, 0
ShowOBJ 11, 0
LoadOBJ 5, "green.cg"
ShowOBJ 5, 1
Disp
Wait 300
ShowOBJ 5, 0
GOTO @title
*lit0:
DI[10] = 0
while DI[10] < 60 {
  DI[10] = DI[10] + 6
  ObjLight 10, DI[10], DI[10], DI[10]
  Disp
  Wait 30
}
ReleaseProc
*unlit0:
ObjLight 10, 0, 0, 0
Disp
ReleaseProc
*lit1:
DI[11] = 0
while DI[11] < 60 {
  DI[11] = DI[11] + 6
  ObjLight 11, DI[11], DI[11], DI[11]
  Disp
  Wait 30
}
ReleaseProc
*unlit1:
ObjLight 11, 0, 0, 0
Disp
ReleaseProc
)";

// Every click on a title button is taken, as soon as the title shows: the
// player moves to one button and clicks, again and again.
TEST(StoryWindowTest, EveryClickOnATitleButtonIsTaken) {
  std::string whyNot;
  const std::string xvfb = test::XvfbForEngineWindow({}, whyNot);
  if (xvfb.empty()) GTEST_SKIP() << whyNot;
  test::XServer server(xvfb);
  ASSERT_TRUE(server.ok()) << "Xvfb did not start";
  test::TempDir game, runtime;
  WriteStoryGame(game, kTitleScenario);
  test::WriteFile(game / "button.cg", test::SolidPictureFile(80, 40, 0, 0, 255));
  test::EngineProcess engine(game.path(), {}, test::EngineOnDisplay(server.display(), runtime.path()));
  test::XConnection connection(server.display());
  _XDisplay* display = connection.get();
  ASSERT_NE(display, nullptr);

  // What the window shows: 'r' or 'g' for a page, 't' for the title (both
  // buttons blue, lit or not, over black), 0 for anything else.
  auto shows = [&]() -> char {
    const unsigned long window = test::FindWindowNamed(display, kTitle);
    uint8_t middle[3], first[3], second[3];
    if (window == 0 || !test::WindowPixel(display, window, 160, 60, middle) ||
        !test::WindowPixel(display, window, 80, 120, first) || !test::WindowPixel(display, window, 240, 120, second)) {
      return 0;
    }
    if (middle[0] > 240 && middle[1] < 16 && middle[2] < 16) return 'r';
    if (middle[1] > 240 && middle[0] < 16 && middle[2] < 16) return 'g';
    const bool blue = first[2] > 240 && first[0] < 80 && second[2] > 240 && second[0] < 80;
    return middle[0] < 16 && middle[1] < 16 && middle[2] < 16 && blue ? 't' : 0;
  };
  auto waitFor = [&](char want, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end && engine.Running()) {
      if (shows() == want) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  };
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(waitFor('t', 20000)) << "no title before click " << i << "\n" << engine.Stderr();
    const bool first = i % 2 == 0;
    ASSERT_TRUE(test::ClickIn(server.display(), kTitle, first ? 80 : 240, 120));
    EXPECT_TRUE(waitFor(first ? 'r' : 'g', 5000))
        << "click " << i << " on the " << (first ? "first" : "second") << " button not taken";
  }
}

// Pages of a grey picture (two shades in turn), each advanced by Return or
// a click; F1 jumps to the count, which shows how many pages were advanced:
// red none, green one, blue more.
constexpr const char* kCountScenario = R"(*start:
SetKeyInputJumpLabel 112, 0, "count"
LoadOBJ 0, "grey.cg"
ShowOBJ 0, 1
Disp
page:
StopInput
DI[0] = DI[0] + 1
LoadOBJ 0, "grey2.cg"
Disp
StopInput
DI[0] = DI[0] + 1
LoadOBJ 0, "grey.cg"
Disp
GOTO @page
*count:
if DI[0] == 0 {
  LoadOBJ 0, "red.cg"
} else if DI[0] == 1 {
  LoadOBJ 0, "green.cg"
} else {
  LoadOBJ 0, "blue.cg"
}
Disp
loop:
Wait 100
GOTO @loop
)";

// A Return held down: the key that answered the start-up question does not
// also act in the game, however long it stays down once the game window has
// the keyboard; on a page, a held Return advances once, and again only once
// the game's own hold-off has passed: the display server's repeats of the
// key are no presses. The server here repeats a held key fast and soon.
TEST(StoryWindowTest, HeldReturnAdvancesByTheGamesOwnRepeat) {
  std::string whyNot;
  const std::string xvfb = test::XvfbForEngineWindow({}, whyNot);
  if (xvfb.empty()) GTEST_SKIP() << whyNot;
  const struct {
    const char* what;
    bool fromQuestion;  // held from the start-up question on, else pressed on the first page
    int holdMs;         // how long it stays down once the first page shows
    char counted;       // 'r' no page advanced, 'g' one, 'b' more
  } cases[] = {
      {"held from the start-up question", true, 1500, 'r'},  // past the hold-off: still the box's key
      {"held briefly on a page", false, 400, 'g'},           // the server repeats it 17 times meanwhile
      {"held on a page past the hold-off", false, 2500, 'b'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::XServer server(xvfb);
    ASSERT_TRUE(server.ok()) << "Xvfb did not start";
    ASSERT_TRUE(test::SetKeyRepeat(server.display(), 50, 20));
    test::TempDir game, runtime;
    WriteStoryGame(game, kCountScenario);
    test::WriteFile(game / "grey.cg", test::SolidPictureFile(320, 240, 128, 128, 128));
    test::WriteFile(game / "grey2.cg", test::SolidPictureFile(320, 240, 112, 112, 112));
    // Accelerated drawing off: the engine asks first whether to start so.
    if (c.fromQuestion) test::WriteFile(game / "dx.dat", std::string(1, '\0'));
    test::EngineProcess engine(game.path(), {}, test::EngineOnDisplay(server.display(), runtime.path()));
    test::XConnection connection(server.display());
    _XDisplay* display = connection.get();
    ASSERT_NE(display, nullptr);

    // What shows: 'q' the question's window, 'p' a page, 'r', 'g' or 'b'
    // the count, 0 nothing yet (or anything else).
    std::string seen;
    auto shows = [&]() -> char {
      const unsigned long window = test::FindWindowNamed(display, kTitle);
      int w = 0, h = 0;
      uint8_t rgb[3];
      if (window == 0 || !test::WindowSize(display, window, w, h)) return 0;
      if (w != 320 || h != 240) return 'q';
      if (!test::WindowPixel(display, window, 160, 120, rgb)) return 0;
      char what = 0;
      if (rgb[0] == rgb[1] && rgb[1] == rgb[2] && (rgb[0] == 128 || rgb[0] == 112)) what = 'p';
      if (rgb[0] > 240 && rgb[1] < 16 && rgb[2] < 16) what = 'r';
      if (rgb[1] > 240 && rgb[0] < 16 && rgb[2] < 16) what = 'g';
      if (rgb[2] > 240 && rgb[0] < 16 && rgb[1] < 16) what = 'b';
      if (what != 0 && (seen.empty() || seen.back() != what)) seen += what;
      return what;
    };
    auto waitFor = [&](const std::string& wanted) -> char {
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (std::chrono::steady_clock::now() < end && engine.Running()) {
        const char now = shows();
        if (now != 0 && wanted.find(now) != std::string::npos) return now;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      return 0;
    };

    std::unique_ptr<test::HeldKey> held;
    if (c.fromQuestion) {
      ASSERT_EQ(waitFor("q"), 'q') << "no start-up question; seen: " << seen << "\n" << engine.Stderr();
      // The box answers when the key goes down; the finger stays on it.
      held = std::make_unique<test::HeldKey>(server.display(), kTitle, XK_Return);
      ASSERT_TRUE(held->ok());
    }
    ASSERT_EQ(waitFor("p"), 'p') << "no first page; seen: " << seen << "\n" << engine.Stderr();
    if (!c.fromQuestion) {
      held = std::make_unique<test::HeldKey>(server.display(), kTitle, XK_Return);
      ASSERT_TRUE(held->ok());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(c.holdMs));
    held->Release();
    ASSERT_TRUE(test::PressKeyIn(server.display(), kTitle, XK_F1));
    const char counted = waitFor("rgb");
    EXPECT_EQ(counted, c.counted) << "pages advanced: 'r' none, 'g' one, 'b' more; seen: " << seen << "\n"
                                  << engine.Stderr();
  }
}

}  // namespace
}  // namespace zavo
