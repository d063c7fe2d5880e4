// The demo game played in a real window under an X server of the test's own:
// a slot saved from the demo's save and load menu is loaded again and the
// game goes on from the restored page; and a choice saved while it was open
// is loaded from the same menu and chosen. The demo's pictures and scenes
// are copied into a folder of the test's own, so its saves stay there.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <chrono>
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

  // Clicks where no option lies, as a reader does to turn the pages, until
  // done holds: a second or two for each page to be typed and looked at.
  bool ClickOnUntil(const std::function<bool()>& done, int seconds = 90) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      if (WaitFor(done, 2)) return true;
      if (!engine_->Running()) return false;
      test::ClickIn(server_->display(), kTitle, 700, 560);
    }
    return false;
  }

  bool Click(int x, int y) { return test::ClickIn(server_->display(), kTitle, x, y); }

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

  bool SlotSaved() { return std::filesystem::exists(game_ / "save/slot1.sav"); }

  // From the story's menu (n options, the save and load menu at k) to a
  // load of slot 1.
  void LoadSlot1(int n, int k) {
    ASSERT_TRUE(Click(400, OptionMiddle(n, k)));
    ASSERT_TRUE(WaitFor([&] { return OptionsShown(3); })) << "the save and load menu";
    ASSERT_TRUE(Click(400, OptionMiddle(3, 1)));  // load
    ASSERT_TRUE(WaitFor([&] { return OptionsShown(4); })) << "the slots";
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
  ASSERT_TRUE(ClickOnUntil([&] { return OptionsShown(3); })) << engine_->Stderr();
  ASSERT_TRUE(Click(400, OptionMiddle(3, 2)));
  ASSERT_TRUE(ClickOnUntil([&] { return OptionsShown(6); })) << engine_->Stderr();
  // The save and load menu: save, slot 1.
  ASSERT_TRUE(Click(400, OptionMiddle(6, 3)));
  ASSERT_TRUE(WaitFor([&] { return OptionsShown(3); }));
  ASSERT_TRUE(Click(400, OptionMiddle(3, 0)));
  ASSERT_TRUE(WaitFor([&] { return OptionsShown(4); }));
  ASSERT_TRUE(Click(400, OptionMiddle(4, 0)));
  ASSERT_TRUE(WaitFor([&] { return SlotSaved() && OptionsShown(3); })) << "no slot 1";
  // Load it from the menu that is still open.
  ASSERT_TRUE(Click(400, OptionMiddle(3, 1)));
  ASSERT_TRUE(WaitFor([&] { return OptionsShown(4); }));
  ASSERT_TRUE(Click(400, OptionMiddle(4, 0)));
  // The restored page: the message window without a choice.
  ASSERT_TRUE(WaitFor([&] { return MessageWindowShown() && !OptionsShown(4) && !OptionsShown(6); }))
      << engine_->Stderr();
  // A click turns it; the menu's choice appears and "おわり" ends the story,
  // which puts the message window away.
  ASSERT_TRUE(Click(400, 520));
  ASSERT_TRUE(WaitFor([&] { return OptionsShown(6); }, 20)) << "the restored page does not turn";
  ASSERT_TRUE(Click(400, OptionMiddle(6, 5)));
  EXPECT_TRUE(WaitFor([&] { return !MessageWindowShown() && !OptionsShown(6); }, 20))
      << "the choice after the load was not taken";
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
  ASSERT_TRUE(ClickOnUntil([&] { return OptionsShown(3); })) << engine_->Stderr();
  ASSERT_TRUE(test::PressKeyIn(server_->display(), kTitle, XK_s));
  ASSERT_TRUE(WaitFor([&] { return SlotSaved() && OptionsShown(3); })) << "no quick save";
  // The first option: the first background stays.
  ASSERT_TRUE(Click(400, OptionMiddle(3, 0)));
  ASSERT_TRUE(ClickOnUntil([&] { return OptionsShown(2); })) << engine_->Stderr();
  LoadSlot1(2, 0);
  // The open choice comes back over the first background; its third option
  // takes the other branch.
  ASSERT_TRUE(WaitFor([&] { return OptionsShown(3) && MessageWindowShown(); })) << engine_->Stderr();
  double rgb[3] = {};
  auto warm = [&] {
    return test::WindowRegionMean(server_->display(), kTitle, platform::Rect{10, 10, 110, 60}, rgb) &&
           rgb[0] > rgb[2];
  };
  EXPECT_FALSE(warm());
  ASSERT_TRUE(Click(400, OptionMiddle(3, 2)));
  EXPECT_TRUE(WaitFor(warm, 20)) << "the restored choice did not take its branch: " << rgb[0] << " " << rgb[2];
}

}  // namespace
}  // namespace zavo
