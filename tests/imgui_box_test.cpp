// Dear ImGui in a real window (an X server of the test's own): the layer
// draws Japanese over the picture without bringing in OpenGL, and a box the
// system cannot show is drawn in the window and answered there.
#include <SDL.h>
#include <imgui.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/cp932.h"
#include "platform/imgui_layer.h"
#include "platform/msgbox.h"
#include "platform/ui.h"
#include "support/game_folder.h"
#include "support/x_server.h"

namespace zavo {
namespace {

using platform::MsgBoxButtons;
using platform::MsgBoxResult;

constexpr uint8_t kBg[3] = {0x20, 0x40, 0x60};

class RealWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string xvfb = test::FindOnPath("Xvfb");
    if (xvfb.empty()) GTEST_SKIP() << "Xvfb not installed";
    server_ = std::make_unique<test::XServer>(xvfb);
    ASSERT_TRUE(server_->ok()) << "Xvfb did not start";
    setenv("DISPLAY", server_->display().c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("ZAVO_HEADLESS", "0", 1);
    ASSERT_TRUE(platform::UiInit());
    ASSERT_FALSE(platform::IsHeadless());
  }
  void TearDown() override {
    platform::SetSystemMessageBoxes(true);
    platform::UiShutdown();
    server_.reset();
  }

  static void FillBackground(SDL_Window* window) {
    SDL_Surface* s = SDL_GetWindowSurface(window);
    ASSERT_NE(s, nullptr);
    SDL_FillRect(s, nullptr, SDL_MapRGB(s->format, kBg[0], kBg[1], kBg[2]));
    SDL_UpdateWindowSurface(window);
  }
  static bool IsBackground(SDL_Window* window, int x, int y) {
    SDL_Surface* s = SDL_GetWindowSurface(window);
    const uint32_t pixel = *reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(s->pixels) +
                                                               y * s->pitch + x * 4);
    uint8_t r, g, b;
    SDL_GetRGB(pixel, s->format, &r, &g, &b);
    return r == kBg[0] && g == kBg[1] && b == kBg[2];
  }

  std::unique_ptr<test::XServer> server_;
};

TEST_F(RealWindowTest, LayerDrawsJapaneseOverTheSurfaceWithoutOpenGl) {
  SDL_Window* window = SDL_CreateWindow("layer", 0, 0, 320, 240, SDL_WINDOW_SHOWN);
  ASSERT_NE(window, nullptr);
  FillBackground(window);
  auto layer = platform::ImGuiLayer::Create(window);
  ASSERT_NE(layer, nullptr);
  for (uint32_t c : {0x3042u, 0x30A2u, 0x65E5u, 0x8D77u, 0x52D5u}) {  // あ ア 日 起 動
    EXPECT_TRUE(platform::ImGuiLayerHasGlyph(*layer, c)) << std::hex << c;
  }
  layer->CaptureBackdrop();
  for (int frame = 0; frame < 3; ++frame) {
    layer->BeginFrame();
    ImGui::SetNextWindowPos(ImVec2(20, 20));
    ImGui::SetNextWindowSize(ImVec2(200, 100));
    ImGui::Begin("テスト");
    ImGui::TextUnformatted("日本語の文字");
    ImGui::End();
    layer->EndFrame();
  }
  EXPECT_FALSE(IsBackground(window, 60, 60)) << "the ImGui window is drawn";
  EXPECT_TRUE(IsBackground(window, 300, 220)) << "the picture around it stays";
  layer->ShowBackdrop();
  EXPECT_TRUE(IsBackground(window, 60, 60)) << "the backdrop comes back";
  EXPECT_FALSE(test::OpenGlLoaded(0));
  layer.reset();
  SDL_DestroyWindow(window);
}

intptr_t PlainProc(platform::Window* w, platform::Msg m, uintptr_t wp, intptr_t lp) {
  return platform::DefWindowProc(w, m, wp, lp);
}

// Plays the player once the box has been drawn: presses and lets go of the
// key, each seen by a frame of its own (or by the box's end).
void Press(SDL_Scancode key, const std::atomic<bool>& done) {
  auto waitFrames = [&](uint64_t after) {
    for (int i = 0; i < 2000 && !done && platform::DrawnMessageBoxFrames() <= after; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };
  for (uint32_t type : {uint32_t(SDL_KEYDOWN), uint32_t(SDL_KEYUP)}) {
    const uint64_t before = platform::DrawnMessageBoxFrames();
    SDL_Event e{};
    e.type = type;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = key;
    e.key.keysym.sym = SDL_GetKeyFromScancode(key);
    SDL_PushEvent(&e);
    waitFrames(before);
  }
}

TEST_F(RealWindowTest, BoxTheSystemCannotShowIsDrawnAndAnswered) {
  platform::RegisterWindowClass("BoxTest", PlainProc);
  platform::Window* window =
      platform::CreateWindow("BoxTest", "Box Test", 0, 0, 0, 400, 300);
  ASSERT_NE(window, nullptr);
  platform::ShowWindow(window, platform::ShowCmd::Show);
  FillBackground(platform::GetSdlWindow(window));
  platform::SetSystemMessageBoxes(false);
  struct Case {
    bool owned;
    MsgBoxButtons buttons;
    int defaultButton;
    SDL_Scancode key;
    MsgBoxResult expected;
  };
  const Case cases[] = {
      {true, MsgBoxButtons::YesNo, 1, SDL_SCANCODE_RETURN, MsgBoxResult::No},    // Enter: the default
      {true, MsgBoxButtons::YesNo, 0, SDL_SCANCODE_RETURN, MsgBoxResult::Yes},
      {true, MsgBoxButtons::YesNo, 0, SDL_SCANCODE_ESCAPE, MsgBoxResult::No},    // Escape: No
      {true, MsgBoxButtons::RetryCancel, 0, SDL_SCANCODE_ESCAPE, MsgBoxResult::Cancel},
      {false, MsgBoxButtons::Ok, 0, SDL_SCANCODE_RETURN, MsgBoxResult::Ok},      // a window of its own
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.expected));
    platform::ClearShownMessageBoxes();
    std::atomic<bool> done{false};
    MsgBoxResult answer = MsgBoxResult::Ok;
    const uint64_t framesBefore = platform::DrawnMessageBoxFrames();
    std::thread asker([&] {
      answer = platform::ShowMessageBox(c.owned ? window : nullptr,
                                        cp932::FromUtf8("ゲームを終了しますか？"),
                                        cp932::FromUtf8("確認"), c.buttons, c.defaultButton);
      done = true;
    });
    std::thread player([&] {
      for (int i = 0; i < 2000 && platform::DrawnMessageBoxFrames() == framesBefore; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      Press(c.key, done);
    });
    // The UI thread draws the box while the asker waits, as for SendMessage.
    for (int i = 0; i < 4000 && !done; ++i) {
      platform::PeekMessage();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    player.join();
    asker.join();
    EXPECT_EQ(answer, c.expected);
    EXPECT_GT(platform::DrawnMessageBoxFrames(), framesBefore);
    ASSERT_EQ(platform::ShownMessageBoxes().size(), 1u);
    EXPECT_EQ(platform::ShownMessageBoxes()[0], "確認: ゲームを終了しますか？");
    // The box is gone from the picture afterwards.
    EXPECT_TRUE(IsBackground(platform::GetSdlWindow(window), 200, 150));
  }
  platform::DestroyWindow(window);
}

}  // namespace
}  // namespace zavo

// Memory the system libraries keep to the end of the process (the desktop
// bus SDL talks to under X, fontconfig's configuration) is not ours to free.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:libfontconfig.so\n";
}
