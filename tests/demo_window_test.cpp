// The demo game played in a real window under an X server of the test's own:
// a slot saved from the demo's save and load menu is loaded again and the
// game goes on from the restored page; a choice saved while it was open is
// loaded from the same menu and chosen; and the whole demo is played through
// as a person plays it, each step judged by what the window shows. The
// demo's pictures and scenes are copied into a folder of the test's own, so
// its saves stay there.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/ui.h"
#include "support/game_folder.h"
#include "support/x_server.h"

namespace zavo {
namespace {

constexpr const char* kTitle = "Zavo デモ";
const std::string kDemoFolder = std::string(ZAVO_TOOLS_DIR) + "/demo/game";

// The demo's choices: frames 48 high, 12 apart, centred on x 400 around
// y 220; the first frame's top border of a choice of n options lies at
// 196 - 30n + 2.
int OptionTop(int n, int k) { return 196 - 30 * n + 60 * k; }
int OptionMiddle(int n, int k) { return OptionTop(n, k) + 24; }

class DemoWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string whyNot;
    const std::string xvfb = test::XvfbForEngineWindow({"xwd", "convert", "xwininfo"}, whyNot);
    if (xvfb.empty()) GTEST_SKIP() << whyNot;
    if (!std::filesystem::exists(kDemoFolder + "/system.dat")) GTEST_SKIP() << "the demo game is not built";
    server_ = std::make_unique<test::XServer>(xvfb);
    ASSERT_TRUE(server_->ok()) << "Xvfb did not start";
    for (const auto& entry : std::filesystem::directory_iterator(kDemoFolder)) {
      if (entry.path().filename() == "zavo") continue;  // the engine gets its own link
      std::filesystem::copy(entry.path(), game_ / entry.path().filename().string(),
                            std::filesystem::copy_options::recursive);
    }
    std::filesystem::create_directory(game_ / "save");
    test::WriteFile(game_ / "save/dx.dat", std::string(1, char(1)));
  }

  void Start() {
    engine_ = std::make_unique<test::EngineProcess>(game_.path(), std::vector<std::string>{},
                                                    test::EngineOnDisplay(server_->display(), runtime_.path()));
  }

  // Polls the window until done holds or seconds have passed.
  bool WaitFor(const std::function<bool()>& done, int seconds = 30) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline && engine_->Running()) {
      platform::Rect client;
      if (test::FindWindow(server_->display(), kTitle, client)) {
        // A start-up question drawn in a window of its own: Enter takes its
        // default answer.
        if (client.Width() != 800) {
          test::PressKeyIn(server_->display(), kTitle, XK_Return);
        } else if (done()) {
          return true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // Does act again and again, as a person does who sees nothing happen,
  // until done holds: a second or two for each try to show.
  bool RepeatUntil(const std::function<void()>& act, const std::function<bool()>& done, int seconds = 90) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      if (WaitFor(done, 2)) return true;
      if (!engine_->Running()) return false;
      act();
    }
    return false;
  }

  // Clicks where no option lies, as a reader does to turn the pages, until
  // done holds: a second or two for each page to be typed and looked at.
  bool ClickOnUntil(const std::function<bool()>& done, int seconds = 90) {
    return RepeatUntil([&] { test::ClickIn(server_->display(), kTitle, 700, 560); }, done, seconds);
  }

  bool Click(int x, int y, unsigned button = 1) { return test::ClickIn(server_->display(), kTitle, x, y, button); }

  double Brightness(const platform::Rect& area) {
    double rgb[3] = {};
    if (!test::WindowRegionMean(server_->display(), kTitle, area, rgb)) return -1;
    return (rgb[0] + rgb[1] + rgb[2]) / 3;
  }

  // A light line of the window over what lies just above it.
  bool LightLine(int top, int left, int right) {
    return Brightness(platform::Rect{left, top, right, top + 3}) -
               Brightness(platform::Rect{left, top - 7, right, top - 3}) >
           0.25;
  }
  // The top border of the first frame of a choice of n options.
  bool OptionsShown(int n) { return LightLine(OptionTop(n, 0) + 1, 380, 420); }
  // The bottom edge of the message window's frame.
  bool MessageWindowShown() { return LightLine(585, 300, 500); }
  // Just inside the rounded top-left corner of the first frame of a choice
  // of n options (the frame sized to its text: its border found on its
  // middle row), the picture as it is above the frame: nothing dark behind
  // the rounding. The two brightnesses go to corner and above.
  bool CornerClear(int n, double& corner, double& above) {
    test::WindowPicture p;
    if (!test::GrabWindow(server_->display(), kTitle, p)) return false;
    int border = 100;
    while (border < 400 && !(p.At(border, OptionMiddle(n, 0))[0] > 180 && p.At(border, OptionMiddle(n, 0))[2] > 180)) {
      ++border;
    }
    const int top = OptionTop(n, 0);
    corner = Brightness(platform::Rect{border - 2, top, border + 1, top + 3});
    above = Brightness(platform::Rect{border - 2, top - 6, border + 1, top - 3});
    return border < 400 && corner > 0.8 * above;
  }

  bool SlotSaved() { return std::filesystem::exists(game_ / "save/slot1.sav"); }

  // What the window shows, for a failure's message: the choices whose
  // frames are there and the message window.
  std::string Showing() {
    std::string shown;
    for (int n = 2; n <= 6; ++n) shown += OptionsShown(n) ? " " + std::to_string(n) : "";
    return "choices of" + (shown.empty() ? std::string(" no size") : shown) + " options shown, the message window " +
           (MessageWindowShown() ? "up" : "down") + (SlotSaved() ? ", slot 1 saved" : "") + "\n";
  }

  // From the story's menu (n options, the save and load menu at k) to a
  // load of slot 1.
  void LoadSlot1(int n, int k) {
    ASSERT_TRUE(Click(400, OptionMiddle(n, k)));
    ASSERT_TRUE(WaitFor([&] { return OptionsShown(3); })) << "no save and load menu: " << Showing();
    ASSERT_TRUE(Click(400, OptionMiddle(3, 1)));  // load
    ASSERT_TRUE(WaitFor([&] { return OptionsShown(4); })) << "no slots: " << Showing();
    ASSERT_TRUE(Click(400, OptionMiddle(4, 0)));  // slot 1
  }

  std::unique_ptr<test::XServer> server_;
  test::TempDir game_, runtime_;
  std::unique_ptr<test::EngineProcess> engine_;
};

// Save at the menu's page through the save and load menu, load the slot from
// the same menu, and play on: the restored page turns at a click and its
// choice is taken.
TEST_F(DemoWindowTest, ASlotSavedFromTheMenuLoadsAndPlaysOn) {
  Start();
  // The story up to its choice, the third option, and on to the menu of scenes.
  ASSERT_TRUE(ClickOnUntil([&] { return OptionsShown(3); })) << Showing() << engine_->Stderr();
  double corner = 0, above = 0;
  EXPECT_TRUE(CornerClear(3, corner, above)) << "dark behind the frame's corner: " << corner << " under " << above;
  ASSERT_TRUE(Click(400, OptionMiddle(3, 2)));
  ASSERT_TRUE(ClickOnUntil([&] { return OptionsShown(6); })) << Showing() << engine_->Stderr();
  // The save and load menu: save, slot 1.
  ASSERT_TRUE(Click(400, OptionMiddle(6, 3)));
  ASSERT_TRUE(WaitFor([&] { return OptionsShown(3); })) << "no save and load menu: " << Showing();
  ASSERT_TRUE(Click(400, OptionMiddle(3, 0)));
  ASSERT_TRUE(WaitFor([&] { return OptionsShown(4); })) << "no slots: " << Showing();
  ASSERT_TRUE(Click(400, OptionMiddle(4, 0)));
  ASSERT_TRUE(WaitFor([&] { return SlotSaved() && OptionsShown(3); })) << "no slot 1: " << Showing();
  // Load it from the menu that is still open.
  ASSERT_TRUE(Click(400, OptionMiddle(3, 1)));
  ASSERT_TRUE(WaitFor([&] { return OptionsShown(4); })) << "no slots: " << Showing();
  ASSERT_TRUE(Click(400, OptionMiddle(4, 0)));
  // The restored page: the message window without a choice.
  ASSERT_TRUE(WaitFor([&] { return MessageWindowShown() && !OptionsShown(4) && !OptionsShown(6); }))
      << "not the restored page: " << Showing() << engine_->Stderr();
  // The game goes on from the menu's call: the question is typed again (a
  // click while it is typed shows it whole), and a click turns the page;
  // the menu's choice appears and "おわり" ends the story, which puts the
  // message window away.
  ASSERT_TRUE(ClickOnUntil([&] { return OptionsShown(6); }, 30)) << "the restored page does not turn: " << Showing();
  ASSERT_TRUE(Click(400, OptionMiddle(6, 5)));
  EXPECT_TRUE(WaitFor([&] { return !MessageWindowShown() && !OptionsShown(6); }, 20))
      << "the choice after the load was not taken: " << Showing();
}

// A story of the test's own in the demo's place: a quick-save key (S) saves
// slot 1 while a choice is open; the demo's save and load menu, whose own
// choices run last, loads it. The restored choice is then chosen: its third
// option brings the second background.
constexpr const char* kStory = R"(*start:
LoadOBJ 0, "bg01.cg"
ShowOBJ 0, 1
MsgWndShow 2
Disp
SetKeyInputCallLabel 83, 0, "quick"
"はじめのページ。"
R
SEL DI[0], "森へ", "川へ", "家へ"
if DI[0] == 2 {
  LoadOBJ 0, "bg02.cg"
  Disp
}
menu:
"どれを見る？"
R
SEL DI[1], "セーブとロード", "おわり"
if DI[1] == 0 {
  FarCall 300
  MsgWndShow 2
  Disp
  GOTO @menu
}
MsgWndShow 0
Disp
loop:
Wait 100
GOTO @loop
quick:
Call @qsave
Disp
return
qsave:
LocalSaveCreate 160, 120
LocalSave "slot1.sav"
return
)";

TEST_F(DemoWindowTest, AChoiceSavedOpenIsChosenAfterALoadFromTheMenu) {
  test::WriteScenario(game_.path(), 0, kStory);
  Start();
  ASSERT_TRUE(ClickOnUntil([&] { return OptionsShown(3); })) << Showing() << engine_->Stderr();
  ASSERT_TRUE(test::PressKeyIn(server_->display(), kTitle, XK_s));
  ASSERT_TRUE(WaitFor([&] { return SlotSaved() && OptionsShown(3); })) << "no quick save: " << Showing();
  // The first option: the first background stays.
  ASSERT_TRUE(Click(400, OptionMiddle(3, 0)));
  ASSERT_TRUE(ClickOnUntil([&] { return OptionsShown(2); })) << Showing() << engine_->Stderr();
  LoadSlot1(2, 0);
  // The open choice comes back over the first background; its third option
  // takes the other branch.
  ASSERT_TRUE(WaitFor([&] { return OptionsShown(3) && MessageWindowShown(); }))
      << "the saved choice did not come back: " << Showing() << engine_->Stderr();
  double rgb[3] = {};
  auto warm = [&] {
    return test::WindowRegionMean(server_->display(), kTitle, platform::Rect{10, 10, 110, 60}, rgb) &&
           rgb[0] > rgb[2];
  };
  EXPECT_FALSE(warm());
  ASSERT_TRUE(Click(400, OptionMiddle(3, 2)));
  EXPECT_TRUE(WaitFor(warm, 20)) << "the restored choice did not take its branch: " << rgb[0] << " " << rgb[2];
}


// ---- The play-through ----

// Kinds of pixel (red, green, blue) the play-through looks for. The letters
// of the message window, of its speaker's name and of picture texts:
bool MessageText(const uint8_t* p) { return std::min({p[0], p[1], p[2]}) > 180; }
bool Black(const uint8_t* p) { return std::max({p[0], p[1], p[2]}) < 40; }
// The title's and the end's letters (255, 236, 200) against a blue sky.
bool Warm(const uint8_t* p) { return p[0] > 200 && p[1] > 180 && p[0] > p[2] + 25; }
// The opening's greyed figure: its body's grey (about 100) with equal channels.
bool Grey(const uint8_t* p) {
  return p[0] > 70 && p[0] < 150 && std::abs(p[0] - p[1]) < 10 && std::abs(p[1] - p[2]) < 10;
}
// The character's body (#c04050), the effects scene's turning bar (#60e0c0)
// and the back-log's help line (200, 220, 255).
bool CharacterRed(const uint8_t* p) { return p[0] > 150 && p[1] < 110 && p[2] < 130; }
bool TurningBar(const uint8_t* p) { return p[1] > 180 && p[0] < 150 && p[2] > 140 && p[1] > p[0] + 60; }
bool HelpLine(const uint8_t* p) { return p[2] > 230 && p[1] > 200 && p[0] > 160 && p[0] < 235; }
bool BoxPaper(const uint8_t* p) { return std::min({p[0], p[1], p[2]}) > 235; }  // the name box's ground
bool BoxInk(const uint8_t* p) { return std::max({p[0], p[1], p[2]}) < 110; }  // and its letters

using Kind = bool (*)(const uint8_t*);

int Count(const test::WindowPicture& p, const platform::Rect& r, Kind kind) {
  int n = 0;
  for (int y = std::max(r.top, 0); y < std::min(r.bottom, p.height); ++y) {
    for (int x = std::max(r.left, 0); x < std::min(r.right, p.width); ++x) n += kind(p.At(x, y)) ? 1 : 0;
  }
  return n;
}

// How many pixels of r differ between two pictures of the window by more
// than a little in a channel.
int Changed(const test::WindowPicture& a, const test::WindowPicture& b, const platform::Rect& r) {
  int n = 0;
  for (int y = r.top; y < r.bottom; ++y) {
    for (int x = r.left; x < r.right; ++x) {
      const uint8_t *p = a.At(x, y), *q = b.At(x, y);
      n += std::abs(p[0] - q[0]) > 24 || std::abs(p[1] - q[1]) > 24 || std::abs(p[2] - q[2]) > 24 ? 1 : 0;
    }
  }
  return n;
}

// How many pixels of each column of r are of the kind.
std::vector<int> Columns(const test::WindowPicture& p, const platform::Rect& r, Kind kind) {
  std::vector<int> columns;
  for (int x = r.left; x < r.right; ++x) columns.push_back(Count(p, {x, r.top, x + 1, r.bottom}, kind));
  return columns;
}

// The last column of r that holds a pixel of the kind, -1 when none does.
int RightEnd(const test::WindowPicture& p, const platform::Rect& r, Kind kind) {
  const std::vector<int> columns = Columns(p, r, kind);
  for (size_t i = columns.size(); i-- > 0;) {
    if (columns[i] != 0) return r.left + int(i);
  }
  return -1;
}

// The message text: lines 24 pixels apart from y 446, x from 60.
int LineEnd(const test::WindowPicture& p, int line) {
  return RightEnd(p, {40, 446 + 24 * line, 760, 470 + 24 * line}, MessageText);
}
bool NameShown(const test::WindowPicture& p) { return Count(p, {40, 372, 344, 408}, MessageText) > 30; }
// The menu's question, "どれを見る？", alone on its page.
bool MenuQuestion(const test::WindowPicture& p) {
  return LineEnd(p, 0) > 150 && LineEnd(p, 0) < 260 && LineEnd(p, 1) < 0 && !NameShown(p);
}
// The back-log's help line at the bottom of its frame.
bool BackLogOpen(const test::WindowPicture& p) { return Count(p, {60, 540, 780, 572}, HelpLine) > 150; }
constexpr platform::Rect kBackLogRows{50, 40, 770, 530};
constexpr platform::Rect kNameBox{252, 222, 548, 254};  // inside the name-entry box's border
constexpr platform::Rect kGreyFigureBody{640, 280, 720, 370};
constexpr platform::Rect kStoryCharacterBody{330, 270, 470, 400};  // above the message window
constexpr platform::Rect kThumbnail1{55, 350, 215, 470};  // slot 1's picture in the save menu

class PlayThrough : public DemoWindowTest {
 protected:
  // Waits up to seconds until the window's picture (shot_) satisfies done.
  bool See(const std::function<bool(const test::WindowPicture&)>& done, int seconds = 60) {
    return WaitFor(
        [&] { return test::GrabWindow(server_->display(), kTitle, shot_) && shot_.width == 800 && done(shot_); },
        seconds);
  }
  bool Type(const std::vector<test::KeyStroke>& keys) { return test::TypeIn(server_->display(), kTitle, keys); }
  // What was seen last, for a failure's message.
  std::string Lines() const {
    return "lines end at " + std::to_string(LineEnd(shot_, 0)) + ", " + std::to_string(LineEnd(shot_, 1)) + ", " +
           std::to_string(LineEnd(shot_, 2)) + "\n" + engine_->Stderr();
  }

  test::WindowPicture shot_;
};

// The demo from its title to its end, played with the mouse and the
// keyboard through the X server as a person plays it: every step waits for
// what the window shows and judges it by its pixels.
TEST_F(PlayThrough, TheDemoFromTheTitleToTheExit) {
  Start();
  // The title over the sky; a click goes on before its five seconds are up.
  ASSERT_TRUE(See([](auto& p) { return Count(p, {290, 230, 550, 302}, Warm) > 400; }))
      << "no title\n" << engine_->Stderr();
  ASSERT_TRUE(Click(700, 560));

  // The first page: the speaker's line fills its first line and wraps; its
  // last two glyphs, "。」", hang past the end of the first line. The
  // opening's small grey figure stands at the right.
  ASSERT_TRUE(See([](auto& p) {
    return NameShown(p) && LineEnd(p, 0) > 640 && LineEnd(p, 1) > LineEnd(p, 0) + 30 && LineEnd(p, 1) < 740;
  })) << "the first page's closing bracket does not hang past the line above: "
      << Lines();
  EXPECT_GT(Count(shot_, kGreyFigureBody, Grey), 2000) << "no grey figure in the opening";

  // On through the second page to the choice; the second option's branch
  // is a page of two lines without a speaker.
  ASSERT_TRUE(ClickOnUntil([&] { return OptionsShown(3); })) << Showing() << engine_->Stderr();
  ASSERT_TRUE(Click(400, OptionMiddle(3, 1)));
  ASSERT_TRUE(See([&](auto& p) {
    return !OptionsShown(3) && !NameShown(p) && LineEnd(p, 1) > 100 && LineEnd(p, 2) < 0;
  })) << "not the branch of the second option: "
      << Lines();

  // To the menu of scenes; the grey figure has stayed with the story.
  ASSERT_TRUE(ClickOnUntil([&] { return OptionsShown(6); })) << Showing() << engine_->Stderr();
  ASSERT_TRUE(See([](auto& p) { return Count(p, kGreyFigureBody, Grey) < 50; }, 5))
      << "the opening's grey figure is still there: " << Count(shot_, kGreyFigureBody, Grey) << " grey pixels";

  // Save to slot 1: the slot then shows a picture of the game.
  ASSERT_TRUE(Click(400, OptionMiddle(6, 3)));
  ASSERT_TRUE(WaitFor([&] { return OptionsShown(3); })) << "no save and load menu: " << Showing();
  ASSERT_TRUE(test::GrabWindow(server_->display(), kTitle, shot_));
  const int emptyRed = Count(shot_, kThumbnail1, CharacterRed);
  ASSERT_TRUE(Click(400, OptionMiddle(3, 0)));
  ASSERT_TRUE(WaitFor([&] { return OptionsShown(4); })) << "no slots: " << Showing();
  ASSERT_TRUE(Click(400, OptionMiddle(4, 0)));
  ASSERT_TRUE(See([&](auto& p) {
    return SlotSaved() && OptionsShown(3) && Count(p, kThumbnail1, CharacterRed) > emptyRed + 100;
  })) << "slot 1 shows no picture of the game";
  ASSERT_TRUE(Click(400, OptionMiddle(3, 2)));  // back
  ASSERT_TRUE(ClickOnUntil([&] { return OptionsShown(6); })) << Showing() << engine_->Stderr();

  // The back-log scene: its pages up to the last, where the wheel opens
  // the back-log; Up goes to older pages, the right button closes it.
  ASSERT_TRUE(Click(400, OptionMiddle(6, 1)));
  auto fourthPage = [&] {
    return test::GrabWindow(server_->display(), kTitle, shot_) && !NameShown(shot_) && LineEnd(shot_, 0) > 500 &&
           LineEnd(shot_, 0) < 600 && LineEnd(shot_, 1) > 250 && LineEnd(shot_, 1) < 340;
  };
  // The last page's first line ends with a small "ッ" hanging in the margin
  // (the second page's, as full, does not reach as far).
  auto lastPage = [&] {
    return test::GrabWindow(server_->display(), kTitle, shot_) && !NameShown(shot_) && LineEnd(shot_, 0) > 690 &&
           LineEnd(shot_, 1) > 300 && LineEnd(shot_, 1) < 345 && MessageWindowShown();
  };
  // (A click that crossed the fourth page's last glyph has turned it.)
  ASSERT_TRUE(ClickOnUntil([&] { return fourthPage() || lastPage(); })) << Lines();
  ASSERT_TRUE(ClickOnUntil(lastPage)) << Lines();
  // The page takes the wheel once it is typed; a player turns it again when
  // nothing happens.
  ASSERT_TRUE(RepeatUntil([&] { test::TurnWheelIn(server_->display(), kTitle, 400, 300, 1); },
                          [&] { return test::GrabWindow(server_->display(), kTitle, shot_) && BackLogOpen(shot_); }))
      << "the wheel did not open the back-log\n" << engine_->Stderr();
  const test::WindowPicture newest = shot_;
  ASSERT_TRUE(Type({{XK_Up}}));
  ASSERT_TRUE(See([&](auto& p) { return BackLogOpen(p) && Changed(p, newest, kBackLogRows) > 500; }))
      << "Up did not go to older pages";
  ASSERT_TRUE(Click(400, 300, 3));
  ASSERT_TRUE(WaitFor(lastPage)) << "the right button did not close the back-log: " << Lines();
  // A click leaves the scene (one made while the back-log was still closing
  // is forgotten with it); the menu's question starts a page of its own.
  // Run on after the last page, it would lengthen that page's second line.
  ASSERT_TRUE(ClickOnUntil([&] {
    return test::GrabWindow(server_->display(), kTitle, shot_) && (MenuQuestion(shot_) || LineEnd(shot_, 1) > 400);
  })) << Lines();
  ASSERT_TRUE(MenuQuestion(shot_)) << "the menu's question ran on after the back-log's last page: " << Lines();

  // The name entry: the default name deleted, a name typed, the caret moved
  // to the start and a name pasted there from another program; Enter leaves
  // the box, a click goes on, and the greeting holds the name.
  ASSERT_TRUE(ClickOnUntil([&] { return OptionsShown(6); })) << Showing() << engine_->Stderr();
  ASSERT_TRUE(Click(400, OptionMiddle(6, 2)));
  auto inkColumns = [](const test::WindowPicture& p) {
    const std::vector<int> c = Columns(p, kNameBox, BoxInk);
    return int(std::count_if(c.begin(), c.end(), [](int n) { return n > 0; }));
  };
  ASSERT_TRUE(See([&](auto& p) { return Count(p, kNameBox, BoxPaper) > 6000 && inkColumns(p) > 25; }))
      << "no name box with the default name\n" << engine_->Stderr();
  ASSERT_TRUE(Type({{XK_BackSpace}, {XK_BackSpace}, {XK_BackSpace}}));
  ASSERT_TRUE(See([&](auto& p) { return Count(p, kNameBox, BoxPaper) > 6000 && inkColumns(p) <= 3; }))
      << "the default name is not gone: " << inkColumns(shot_) << " columns of ink";
  const unsigned shift = 1, ctrl = 4;  // X's ShiftMask and ControlMask
  ASSERT_TRUE(Type({{XK_s, shift}, {XK_o}, {XK_r}, {XK_a}}));
  ASSERT_TRUE(See([&](auto& p) { return inkColumns(p) > 20; })) << "nothing typed shows in the box";
  const std::vector<int> typed = Columns(shot_, kNameBox, BoxInk);
  const int typedColumns = inkColumns(shot_);
  test::ClipboardOwner clipboard(server_->display(), "青井");
  ASSERT_TRUE(clipboard.ok());
  ASSERT_TRUE(Type({{XK_Home}, {XK_v, ctrl}}));
  ASSERT_TRUE(See([&](auto& p) { return inkColumns(p) > typedColumns + 15; })) << "nothing pasted";
  // Pasted at the start, the new name pushed the typed one right: the
  // first columns changed.
  const std::vector<int> pasted = Columns(shot_, kNameBox, BoxInk);
  int firstColumns = 0, changed = 0;
  for (size_t i = 0; i < typed.size() && firstColumns < 24; ++i) {
    if (typed[i] == 0 && firstColumns == 0) continue;
    ++firstColumns;
    changed += std::abs(pasted[i] - typed[i]);
  }
  EXPECT_GT(changed, 40) << "the paste did not go where Home put the caret";
  ASSERT_TRUE(Type({{XK_Return}}));
  ASSERT_TRUE(Click(700, 560));
  // "「青井Soraさん、よろしくね」" ends at x 368: twelve glyphs 23 pixels
  // apart and "Sora" from x 60. The default name would end it at 344,
  // "Sora" alone at 322, and the name after the default at 437.
  ASSERT_TRUE(See([](auto& p) {
    return NameShown(p) && std::abs(LineEnd(p, 0) - 368) <= 8 && LineEnd(p, 1) < 0;
  })) << "the greeting does not hold the name: " << Lines();
  // Decline the web page and go back to the menu.
  ASSERT_TRUE(ClickOnUntil([&] { return OptionsShown(2); })) << Showing() << engine_->Stderr();
  ASSERT_TRUE(Click(400, OptionMiddle(2, 1)));
  ASSERT_TRUE(ClickOnUntil([&] { return OptionsShown(6); })) << Showing() << engine_->Stderr();

  // Load slot 1 from the menu: the page it was saved at, which then turns.
  LoadSlot1(6, 3);
  ASSERT_TRUE(See([&](auto& p) {
    return MessageWindowShown() && !OptionsShown(4) && !OptionsShown(6) && MenuQuestion(p);
  })) << "not the saved page: " << Lines();
  ASSERT_TRUE(ClickOnUntil([&] { return OptionsShown(6); }, 30)) << "the restored page does not turn: " << Showing();

  // The effects scene. Late in it the character, resized by a transform
  // effect, stands at the right over the sky beside a turning bar: the
  // corner of its picture beside its head is the sky, not black.
  ASSERT_TRUE(Click(400, OptionMiddle(6, 0)));
  ASSERT_TRUE(See([](auto& p) {
    return Count(p, {40, 40, 136, 136}, TurningBar) > 40 && Count(p, {580, 360, 700, 520}, CharacterRed) > 5000;
  }, 120)) << "the effects scene did not reach its animations\n" << engine_->Stderr();
  EXPECT_LT(Count(shot_, {522, 202, 552, 226}, Black), 20) << "the resized character is an opaque box";
  ASSERT_TRUE(See([&](auto& p) { return MessageWindowShown() && MenuQuestion(p); }, 120))
      << "the effects scene did not come back: " << Lines();
  // The menu has its character back, where the story left it.
  EXPECT_TRUE(See([](auto& p) { return Count(p, kStoryCharacterBody, CharacterRed) > 10000; }, 10))
      << "the menu came back without its character: " << Count(shot_, kStoryCharacterBody, CharacterRed);

  // The end: it says how to leave.
  ASSERT_TRUE(ClickOnUntil([&] { return OptionsShown(6); })) << Showing() << engine_->Stderr();
  ASSERT_TRUE(Click(400, OptionMiddle(6, 5)));
  ASSERT_TRUE(See([&](auto& p) {
    return !MessageWindowShown() && Count(p, {318, 200, 518, 272}, Warm) > 400 &&
           Count(p, {170, 320, 650, 356}, MessageText) > 400;
  })) << "the end screen does not say how to leave";

  // Closing the window asks whether to end: No keeps the end screen, and
  // the next close asks again; Yes ends the game, and nothing of it stays.
  const test::WindowPicture end = shot_;
  const platform::Rect whole{0, 0, 800, 600};
  test::ButtonRow buttons;
  auto asked = [&](const test::WindowPicture& p) { return (buttons = test::BoxButtons(p)).middles.size() == 2; };
  ASSERT_TRUE(test::RequestWindowClose(server_->display(), kTitle));
  ASSERT_TRUE(See(asked)) << "no exit question\n" << engine_->Stderr();
  // The buttons' lowest row of face lies a few pixels above their lower edge.
  ASSERT_TRUE(Click(buttons.middles[1], buttons.y - 8));  // いいえ(N)
  ASSERT_TRUE(See([&](auto& p) { return Changed(p, end, whole) == 0; }))
      << "No did not give the end screen back: " << Changed(shot_, end, whole) << " pixels differ";
  // A player looks at the screen again before closing it again. (The engine
  // pauses 100 ms after No with the close still its pending event; a close
  // within that pause counts as the second of one request and ends the game
  // without asking.)
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ASSERT_TRUE(test::RequestWindowClose(server_->display(), kTitle));
  ASSERT_TRUE(See(asked)) << "no exit question the second time\n" << engine_->Stderr();
  ASSERT_TRUE(Click(buttons.middles[0], buttons.y - 8));  // はい(Y)
  int code = -1;
  ASSERT_TRUE(engine_->WaitExit(60000, &code)) << "Yes did not end the game";
  EXPECT_EQ(code, 0) << engine_->Stderr();
  const auto gone = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (engine_->GroupAlive() && std::chrono::steady_clock::now() < gone) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_FALSE(engine_->GroupAlive()) << "a process of the game stayed behind";
}

// The start-up question answered with Return, the key then kept down for a
// while as a resting finger does: the key went down before the game window
// had the keyboard, so neither it nor the server's repeats of it act in the
// game. The title stays after the key is let go; quick presses then play on.
TEST_F(PlayThrough, ReturnHeldFromTheStartUpQuestionLeavesTheTitle) {
  // Accelerated drawing off: the engine asks at start-up whether to go on so.
  test::WriteFile(game_ / "save/dx.dat", std::string(1, '\0'));
  // A desktop's repeat: the first after half a second, then 33 a second.
  ASSERT_TRUE(test::SetKeyRepeat(server_->display(), 500, 30));
  Start();
  auto title = [](const test::WindowPicture& p) { return Count(p, {290, 230, 550, 302}, Warm) > 400; };
  // Polls (without answering boxes, as WaitFor does) until done holds.
  auto poll = [&](const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline && engine_->Running()) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  };
  platform::Rect client;
  ASSERT_TRUE(poll([&] { return test::FindWindow(server_->display(), kTitle, client) && client.Width() != 800; }))
      << "no start-up question\n" << engine_->Stderr();
  const auto down = std::chrono::steady_clock::now();
  test::HeldKey held(server_->display(), kTitle, XK_Return);
  ASSERT_TRUE(held.ok());
  ASSERT_TRUE(poll([&] { return test::GrabWindow(server_->display(), kTitle, shot_) && shot_.width == 800 && title(shot_); }))
      << "no title while Return was held\n" << engine_->Stderr();
  // The finger rests two and a half seconds, and a second at least once the
  // title is up, the server repeating the key all the while.
  std::this_thread::sleep_until(std::max(down + std::chrono::milliseconds(2500),
                                         std::chrono::steady_clock::now() + std::chrono::seconds(1)));
  held.Release();
  ASSERT_TRUE(See(title, 10)) << "the title went while Return was held: " << Lines();

  // Return pressed and let go as a reader does: on to the first page (a
  // press at a time, the movie played or cut short on the way), then to the
  // choice.
  auto pressReturn = [&] { test::PressKeyIn(server_->display(), kTitle, XK_Return); };
  ASSERT_TRUE(RepeatUntil(pressReturn, [&] {
    return test::GrabWindow(server_->display(), kTitle, shot_) && NameShown(shot_) && LineEnd(shot_, 1) > 0;
  })) << "Return did not reach the first page: "
      << Lines();
  ASSERT_TRUE(RepeatUntil(pressReturn, [&] { return OptionsShown(3); })) << Showing() << engine_->Stderr();
}

}  // namespace
}  // namespace zavo
