// How the main window closes: the close decision, a thread that cannot be
// started, a thread that never ends, and the clipboard copy that other
// threads ask the UI thread for.
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <SDL.h>
#include <gtest/gtest.h>

#include "platform/cp932.h"
#include "platform/msgbox.h"
#include "platform/thread.h"
#include "platform/ui.h"
#include "script/script_flags.h"
#include "script/system_event.h"
#include "shell/entry.h"
#include "shell/main_window.h"
#include "shell/process_state.h"
#include "shell/system_data.h"

namespace zavo {
namespace {

using platform::Msg;

// A fresh UI and main window per case: the quit path ends both for good.
class ShutdownTest : public ::testing::Test {
 protected:
  void SetUp() override { Open(); }
  void TearDown() override { Shut(); }
  void Open() {
    ASSERT_TRUE(platform::UiInit());
    platform::RegisterWindowClass("Zavo", MainWndProc);
    window_ = platform::CreateWindow("Zavo", "Test", 0, 0, 0, 320, 240);
    ASSERT_NE(window_, nullptr);
    g_MainWindow = window_;
    QuitFlag.store(0);
    StartOk.store(1);
    SecondaryInstance.store(0);
    ExitState.store(0);
    GameEndMode.store(0);
    PendingSystemEvent.store(0);
    MainDispWaitFlag.store(0);
    Settings().CloseEventMode = 0;
    platform::ClearShownMessageBoxes();
  }
  void Shut() {
    g_MainWindow = nullptr;
    platform::UiShutdown();
    QuitFlag.store(0);
  }
  // True when a quit message waits in the queue.
  bool QuitQueued() {
    platform::Message m;
    while (platform::PeekMessage()) {
      if (!platform::GetMessage(m)) return true;
    }
    return false;
  }

  platform::Window* window_ = nullptr;
};

TEST_F(ShutdownTest, CloseDecisionTable) {
  struct Case {
    const char* name;
    uint8_t secondary, startOk, pending, exitState, closeEventMode, mainDispWait, gameEndMode;
    bool windowStays;     // handed to the script; otherwise destroyed
    bool quitPath;        // QuitFlag set on the way
    uint8_t pendingAfter;
    uint8_t gameEndModeAfter;
  };
  const Case cases[] = {
      {"secondary copy: destroyed at once", 1, 1, 0, 0, 0, 0, 0, false, false, 0, 0},
      {"failed start: quit path", 0, 0, 0, 0, 0, 0, 0, false, true, 0, 0},
      {"exit question pending: quit path", 0, 1, kEventExitQuestion, 0, 0, 0, 0, false, true,
       kEventExitQuestion, 0},
      {"game end pending: quit path", 0, 1, kEventGameEnd, 0, 0, 0, 0, false, true, kEventGameEnd, 0},
      {"forced exit: quit path", 0, 1, 0, 3, 0, 0, 0, false, true, 0, 0},
      {"script's own exit: quit path", 0, 1, 0, 1, 1, 0, 0, false, true, 0, 0},
      {"close event mode 1: the exit question", 0, 1, 0, 0, 1, 0, 0, true, false, kEventExitQuestion, 1},
      {"else the game end event", 0, 1, 0, 0, 0, 0, 0, true, false, kEventGameEnd, 1},
      {"no game end event while the display waits", 0, 1, 0, 0, 0, 1, 0, true, false, 0, 1},
      {"an earlier end mode is kept", 0, 1, 0, 0, 1, 0, 2, true, false, kEventExitQuestion, 2},
      {"another system event is replaced", 0, 1, kEventRestore, 0, 1, 0, 0, true, false,
       kEventExitQuestion, 1},
  };
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!first) {
      Shut();
      Open();
    }
    first = false;
    SecondaryInstance.store(c.secondary);
    StartOk.store(c.startOk);
    PendingSystemEvent.store(c.pending);
    ExitState.store(c.exitState);
    Settings().CloseEventMode = c.closeEventMode;
    MainDispWaitFlag.store(c.mainDispWait);
    GameEndMode.store(c.gameEndMode);

    MainWndProc(window_, Msg::Close, 0, 0);

    EXPECT_EQ(platform::IsWindow(window_), c.windowStays);
    EXPECT_EQ(QuitFlag.load() != 0, c.quitPath);
    EXPECT_EQ(PendingSystemEvent.load(), c.pendingAfter);
    EXPECT_EQ(GameEndMode.load(), c.gameEndModeAfter);
    EXPECT_EQ(QuitQueued(), !c.windowStays);  // a destroyed window ends the message loop
  }
}

// A thread that cannot be started: the start-up message, the window closes
// through the quit path, and no later thread is started into it.
TEST_F(ShutdownTest, FailedThreadStartShowsTheMessageAndClosesTheWindow) {
  platform::FailNextThreadStarts(1);
  EXPECT_FALSE(StartEngineThreads(window_));
  platform::FailNextThreadStarts(0);
  const auto shown = platform::ShownMessageBoxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find("プログラムの起動に失敗しました"), std::string::npos) << shown[0];
  EXPECT_EQ(StartOk.load(), 0);
  EXPECT_FALSE(platform::IsWindow(window_));
  EXPECT_NE(QuitFlag.load(), 0);
  EXPECT_TRUE(QuitQueued());
  // Nothing was left running: the join has nothing to wait for.
  EXPECT_TRUE(platform::JoinAllThreads(0));
}

// A thread that never ends: the quit path gives up on it in bounded time and
// frees nothing it may use (the window stays), yet the message loop ends.
TEST_F(ShutdownTest, QuitPathIsBoundedByAThreadThatNeverEnds) {
  std::promise<void> never;  // set only after the join gave up
  std::shared_future<void> blocked = never.get_future().share();
  ASSERT_TRUE(platform::StartThread("stuck", platform::ThreadPriority::Normal, [blocked] { blocked.wait(); }));
  ExitState.store(3);
  MainWndProc(window_, Msg::Close, 0, 0);
  EXPECT_TRUE(platform::ThreadsAbandoned());
  EXPECT_TRUE(platform::IsWindow(window_));
  EXPECT_TRUE(QuitQueued());
  never.set_value();  // the other tests of this program need an empty registry
  EXPECT_TRUE(platform::JoinAllThreads(platform::kJoinForever));
}

// The clipboard belongs to the UI thread: a copy asked for from another
// thread waits for it, and fails at once once quitting has begun.
TEST_F(ShutdownTest, ClipboardIsSetOnTheUiThread) {
  std::atomic<int> result{-1};
  std::thread script([&] { result = platform::SetClipboardText("ゲーム位置") ? 1 : 0; });
  for (int i = 0; i < 5000 && platform::WaitingSenderCount() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(platform::WaitingSenderCount(), 1u) << "the copy waits for the UI thread";
  EXPECT_EQ(result.load(), -1);
  while (result.load() == -1) platform::PeekMessage();
  script.join();
  EXPECT_EQ(result.load(), 1);
  char* text = SDL_GetClipboardText();
  EXPECT_STREQ(text, "ゲーム位置");
  SDL_free(text);

  platform::BeginQuit();
  std::thread late([&] { result = platform::SetClipboardText("late") ? 1 : 0; });
  late.join();
  EXPECT_EQ(result.load(), 0);
}

}  // namespace
}  // namespace zavo
