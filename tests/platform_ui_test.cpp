// The UI thread's message queue, key table, message boxes without a display,
// instance locks and the bring-forward request.
#include <SDL.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/instance.h"
#include "platform/msgbox.h"
#include "platform/ui.h"
#include "support/thread_state.h"
#include "support/x_server.h"

// After the test headers: Xlib defines None and other plain names.
#include <SDL_syswm.h>
#include <X11/Xlib.h>

extern char** environ;

namespace zavo::platform {
namespace {

using namespace std::chrono_literals;

// ---------------------------------------------------------------------------
// Child-process helpers: the test program runs itself with ZAVO_UI_TEST_CHILD
// set, and the environment below does the child's part before any test runs;
// the child answers on descriptor 3.

class ChildHelper : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* role = std::getenv("ZAVO_UI_TEST_CHILD");
    if (role == nullptr) return;
    if (std::strcmp(role, "lock") == 0) {
      // Takes the lock, reports it, and holds it until stdin closes.
      bool existed = true;
      const int h = CreateNamedLock(std::getenv("ZAVO_UI_TEST_LOCK"), &existed);
      const char report = h >= 0 && !existed ? 'L' : 'E';
      (void)!write(3, &report, 1);
      char c;
      while (read(0, &c, 1) > 0) {
      }
      _exit(0);
    }
    if (std::strcmp(role, "msgbox") == 0) {
      // Answers taken from ZAVO_MSGBOX_ANSWERS, one character per box.
      std::string out;
      out += char('0' + int(ShowMessageBox(nullptr, "a", "c", MsgBoxButtons::YesNo)));
      out += char('0' + int(ShowMessageBox(nullptr, "b", "c", MsgBoxButtons::RetryCancel, 1)));
      out += char('0' + int(ShowMessageBox(nullptr, "d", "c", MsgBoxButtons::OkCancel, 1)));
      (void)!write(3, out.data(), out.size());
      _exit(0);
    }
    if (std::strcmp(role, "gone-window") == 0) {
      // A window made and destroyed, then an event sent to it and the
      // answer waited for; 'G' once that is over.
      auto plain = [](Window* w, Msg m, uintptr_t wParam, intptr_t lParam) {
        return DefWindowProc(w, m, wParam, lParam);
      };
      SDL_SysWMinfo info;
      SDL_VERSION(&info.version);
      if (!UiInit() || !RegisterWindowClass("Test", plain)) _exit(2);
      Window* window = CreateWindow("Test", "title", StylePopup, 0, 0, 320, 240);
      if (window == nullptr || !SDL_GetWindowWMInfo(GetSdlWindow(window), &info)) _exit(3);
      Display* display = info.info.x11.display;
      const ::Window gone = info.info.x11.window;
      DestroyWindow(window);
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = gone;
      event.xclient.format = 32;
      XSendEvent(display, gone, False, NoEventMask, &event);
      XSync(display, False);
      (void)!write(3, "G", 1);
      _exit(0);
    }
    _exit(99);
  }
};
const auto* const g_childHelper = ::testing::AddGlobalTestEnvironment(new ChildHelper);

struct Child {
  pid_t pid = -1;
  int toChild = -1;    // its stdin
  int fromChild = -1;  // its descriptor 3 (stdout carries the test's own report)
};

Child SpawnSelf(const std::vector<std::string>& extraEnv) {
  int in[2], out[2];
  EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 3);
  std::vector<std::string> env = extraEnv;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "ZAVO_MSGBOX_ANSWERS=", 20) != 0) env.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char self[] = "/proc/self/exe";
  // A filter that matches a test, so the environments are set up.
  char filter[] = "--gtest_filter=VirtualKeyTest.*";
  char* argv[] = {self, filter, nullptr};
  Child child;
  EXPECT_EQ(posix_spawn(&child.pid, "/proc/self/exe", &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  child.toChild = in[1];
  child.fromChild = out[0];
  return child;
}

std::string ReadAllFrom(int fd) {
  std::string text;
  char buf[64];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, size_t(n));
  return text;
}

int Reap(Child& child) {
  if (child.toChild >= 0) close(child.toChild);
  if (child.fromChild >= 0) close(child.fromChild);
  child.toChild = child.fromChild = -1;
  int status = 0;
  waitpid(child.pid, &status, 0);
  return status;
}

// ---------------------------------------------------------------------------
// A window whose procedure records what reaches it.

struct Seen {
  Msg msg;
  uintptr_t wParam;
  intptr_t lParam;
  bool onUiThread;
};
std::mutex g_seenMutex;
std::vector<Seen> g_seen;

intptr_t RecordingProc(Window* window, Msg msg, uintptr_t wParam, intptr_t lParam) {
  {
    std::lock_guard lk(g_seenMutex);
    g_seen.push_back({msg, wParam, lParam, IsUiThread()});
  }
  if (msg == Msg::User) return intptr_t(wParam) * 2;
  return DefWindowProc(window, msg, wParam, lParam);
}

std::vector<Seen> SeenOf(Msg msg) {
  std::lock_guard lk(g_seenMutex);
  std::vector<Seen> out;
  for (const Seen& s : g_seen) {
    if (s.msg == msg) out.push_back(s);
  }
  return out;
}

class UiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(UiInit());
    ASSERT_TRUE(RegisterWindowClass("Test", RecordingProc));
    window_ = CreateWindow("Test", "title", StyleCaption, 0, 0, 320, 240);
    ASSERT_NE(window_, nullptr);
    Drain();
    std::lock_guard lk(g_seenMutex);
    g_seen.clear();
  }
  void TearDown() override {
    if (IsWindow(window_)) DestroyWindow(window_);
    UiShutdown();
  }
  // Dispatches what is queued now (the window's own start-up events included).
  void Drain() {
    Message m;
    while (PeekMessage()) {
      if (!GetMessage(m)) break;
      TranslateMessage(m);
      DispatchMessage(m);
    }
  }
  // Pumps until done() holds; the cap only keeps a broken build from hanging.
  template <typename F>
  void PumpUntil(F done) {
    const auto cap = std::chrono::steady_clock::now() + 20s;
    while (!done() && std::chrono::steady_clock::now() < cap) {
      Drain();
      std::this_thread::sleep_for(1ms);
    }
  }
  // Waits without pumping, so sent items stay queued.
  template <typename F>
  static void WaitUntil(F done) {
    const auto cap = std::chrono::steady_clock::now() + 20s;
    while (!done() && std::chrono::steady_clock::now() < cap) std::this_thread::sleep_for(1ms);
  }
  Window* window_ = nullptr;
};

TEST_F(UiTest, SendFromWorkerRunsOnUiThreadAndPostOnlyQueues) {
  std::atomic<bool> sendDone{false};
  intptr_t result = 0;
  bool delivered = false;
  std::thread sender([&] {
    result = SendMessage(window_, Msg::User, 21, 0, &delivered);
    sendDone = true;
  });
  WaitUntil([&] { return WaitingSenderCount() == 1; });
  EXPECT_FALSE(sendDone.load());  // waits for the UI thread
  PumpUntil([&] { return sendDone.load(); });
  sender.join();
  EXPECT_TRUE(delivered);
  EXPECT_EQ(result, 42);
  auto user = SeenOf(Msg::User);
  ASSERT_EQ(user.size(), 1u);
  EXPECT_TRUE(user[0].onUiThread);

  std::thread poster([&] { EXPECT_TRUE(PostMessage(window_, Msg::Command, 7, 8)); });
  poster.join();
  EXPECT_TRUE(SeenOf(Msg::Command).empty());  // only queued
  Drain();
  auto command = SeenOf(Msg::Command);
  ASSERT_EQ(command.size(), 1u);
  EXPECT_EQ(command[0].wParam, 7u);
  EXPECT_EQ(command[0].lParam, 8);
  EXPECT_TRUE(command[0].onUiThread);

  // From the UI thread itself a send is a direct call.
  delivered = false;
  EXPECT_EQ(SendMessage(window_, Msg::User, 5, 0, &delivered), 10);
  EXPECT_TRUE(delivered);
}

// The message loop's wait ends for a message posted or sent from another
// thread while it sleeps, with no display event to wake it: each message
// goes only once the UI thread sleeps in the wait, and when the wait ends
// the message is there. A wait that the message does not end is ended by a
// display event after a generous time, and fails.
TEST_F(UiTest, WaitMessageWakesForPostsAndSends) {
  const pid_t ui = test::ThisThreadId();
  std::atomic<bool> woken{false};
  auto rescue = [&](const char* what) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (!woken.load() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
    if (woken.load()) return;
    ADD_FAILURE() << "the wait did not end for the " << what;
    SDL_Event e{};
    e.type = SDL_USEREVENT;
    SDL_PushEvent(&e);
  };

  Drain();
  std::thread poster([&] {
    EXPECT_TRUE(test::WaitUntilAsleep(ui)) << "the UI thread never slept";
    EXPECT_TRUE(PostMessage(window_, Msg::Command, 3, 0));
    rescue("post");
  });
  WaitMessage();
  woken = true;
  EXPECT_TRUE(PeekMessage()) << "the wait ended without the post";
  poster.join();
  Drain();
  ASSERT_EQ(SeenOf(Msg::Command).size(), 1u);

  woken = false;
  std::thread sender([&] {
    EXPECT_TRUE(test::WaitUntilAsleep(ui)) << "the UI thread never slept";
    SendMessage(window_, Msg::User, 1, 0);
  });
  std::thread watch([&] { rescue("send"); });
  WaitMessage();
  woken = true;
  PeekMessage();  // runs the sent call
  EXPECT_EQ(SeenOf(Msg::User).size(), 1u) << "the wait ended without the send";
  watch.join();
  // A send the wait ended without is run here, so the sender ends.
  while (SeenOf(Msg::User).empty()) {
    WaitMessage();
    PeekMessage();
  }
  sender.join();
}

TEST_F(UiTest, BeginQuitReleasesWaitingSendersAndRefusesNewOnes) {
  bool delivered = true;
  intptr_t result = -1;
  std::thread waiting([&] { result = SendMessage(window_, Msg::User, 1, 0, &delivered); });
  WaitUntil([] { return WaitingSenderCount() == 1; });
  ASSERT_EQ(WaitingSenderCount(), 1u);
  BeginQuit();
  waiting.join();
  EXPECT_FALSE(delivered);
  EXPECT_EQ(result, 0);

  bool lateDelivered = true;
  std::thread late([&] { EXPECT_EQ(SendMessage(window_, Msg::User, 2, 0, &lateDelivered), 0); });
  late.join();
  EXPECT_FALSE(lateDelivered);
  Drain();
  EXPECT_TRUE(SeenOf(Msg::User).empty());
  EXPECT_TRUE(QuitBegun());
}

TEST_F(UiTest, InjectedCloseDestroysWindowAndQuitEndsTheLoop) {
  InjectMessage(window_, Msg::Close, 0, 0);
  Message m;
  ASSERT_TRUE(GetMessage(m));
  EXPECT_EQ(m.msg, Msg::Close);
  DispatchMessage(m);  // DefWindowProc destroys the window
  EXPECT_FALSE(IsWindow(window_));
  EXPECT_EQ(SeenOf(Msg::Destroy).size(), 1u);

  // Messages for a destroyed window are dropped; Quit ends GetMessage.
  EXPECT_FALSE(PostMessage(window_, Msg::Command, 1, 0));
  PostQuitMessage(3);
  ASSERT_FALSE(GetMessage(m));
  EXPECT_EQ(m.msg, Msg::Quit);
  EXPECT_EQ(m.wParam, 3u);
}

TEST_F(UiTest, DestroyDropsQueuedMessagesAndFailsQueuedSends) {
  ASSERT_TRUE(PostMessage(window_, Msg::Command, 1, 0));
  bool delivered = true;
  std::thread sender([&] { SendMessage(window_, Msg::User, 1, 0, &delivered); });
  WaitUntil([] { return WaitingSenderCount() == 1; });
  DestroyWindow(window_);
  sender.join();
  EXPECT_FALSE(delivered);
  PostQuitMessage(0);
  Message m;
  EXPECT_FALSE(GetMessage(m));  // the Command went with the window
  EXPECT_TRUE(SeenOf(Msg::Command).empty());
  EXPECT_TRUE(SeenOf(Msg::User).empty());
}

TEST_F(UiTest, DisplayEventsBecomeMessages) {
  const uint32_t id = SDL_GetWindowID(GetSdlWindow(window_));
  ASSERT_NE(id, 0u);
  auto push = [&](SDL_Event ev) { ASSERT_EQ(SDL_PushEvent(&ev), 1); };

  SDL_Event key{};
  key.type = SDL_KEYDOWN;
  key.key.windowID = id;
  key.key.keysym.sym = SDLK_a;
  key.key.repeat = 1;
  push(key);
  key.key.keysym.sym = SDLK_F4;
  key.key.keysym.mod = KMOD_LALT;
  key.key.repeat = 0;
  push(key);
  SDL_Event click{};
  click.type = SDL_MOUSEBUTTONDOWN;
  click.button.windowID = id;
  click.button.button = SDL_BUTTON_LEFT;
  click.button.clicks = 2;
  click.button.x = -5;
  click.button.y = 17;
  push(click);
  SDL_Event wheel{};
  wheel.type = SDL_MOUSEWHEEL;
  wheel.wheel.windowID = id;
  wheel.wheel.y = -1;
  wheel.wheel.mouseX = 10;
  wheel.wheel.mouseY = 20;
  push(wheel);
  SDL_Event close{};
  close.type = SDL_WINDOWEVENT;
  close.window.windowID = id;
  close.window.event = SDL_WINDOWEVENT_CLOSE;
  push(close);

  Message m;
  std::vector<Message> got;
  while (PeekMessage() && GetMessage(m)) got.push_back(m);
  auto find = [&](Msg msg) -> const Message* {
    for (const Message& x : got) {
      if (x.msg == msg) return &x;
    }
    return nullptr;
  };
  const Message* down = find(Msg::KeyDown);
  ASSERT_NE(down, nullptr);
  EXPECT_EQ(down->wParam, 0x41u);
  EXPECT_NE(down->lParam & (intptr_t(1) << 30), 0);  // a repeat
  EXPECT_TRUE(IsKeyDown(0x41));
  const Message* sys = find(Msg::SysKeyDown);
  ASSERT_NE(sys, nullptr);
  EXPECT_EQ(sys->wParam, 0x73u);
  EXPECT_EQ(sys->lParam & (intptr_t(1) << 30), 0);
  // A double click is a press followed by the double-click message.
  const Message* press = find(Msg::LButtonDown);
  const Message* dbl = find(Msg::LButtonDblClk);
  ASSERT_NE(press, nullptr);
  ASSERT_NE(dbl, nullptr);
  EXPECT_LT(press, dbl);
  EXPECT_EQ(PointX(press->lParam), -5);
  EXPECT_EQ(PointY(press->lParam), 17);
  const Message* w = find(Msg::MouseWheel);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(int16_t(uint16_t(w->wParam >> 16)), -120);
  EXPECT_EQ(PointX(w->lParam), 10);
  EXPECT_EQ(PointY(w->lParam), 20);
  EXPECT_NE(find(Msg::Close), nullptr);
}

// The still mouse input reaches the window under the pointer at its place,
// from any thread, and nothing while the pointer is over no window of ours.
// The pointer needs a real display: an X server of the test's own.
TEST(StillMouseInputTest, ReportsThePointerWhereItIsToTheWindowUnderIt) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the display libraries are not instrumented";
#endif
  const std::string xvfb = test::FindXvfbWith({});
  if (xvfb.empty()) GTEST_SKIP() << "Xvfb not installed";
  test::XServer server(xvfb);
  ASSERT_TRUE(server.ok()) << "Xvfb did not start";
  // The display is this test's alone: the next tests of this process run headless again.
  struct DisplayEnvironment {
    explicit DisplayEnvironment(const std::string& display) {
      ::setenv("DISPLAY", display.c_str(), 1);
      ::setenv("SDL_VIDEODRIVER", "x11", 1);
    }
    ~DisplayEnvironment() {
      ::unsetenv("DISPLAY");
      ::setenv("SDL_VIDEODRIVER", "dummy", 1);
    }
  } environment(server.display());
  ASSERT_TRUE(UiInit());
  ASSERT_TRUE(RegisterWindowClass("Test", RecordingProc));
  Window* window = CreateWindow("Test", "title", StylePopup, 0, 0, 320, 240);
  ASSERT_NE(window, nullptr);
  ShowWindow(window, ShowCmd::Show);
  Display* x = XOpenDisplay(server.display().c_str());
  ASSERT_NE(x, nullptr);
  auto pumpFor = [](std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    Message m;
    while (std::chrono::steady_clock::now() < end) {
      while (PeekMessage() && GetMessage(m)) DispatchMessage(m);
      std::this_thread::sleep_for(5ms);
    }
  };
  auto clearSeen = [] {
    std::lock_guard lk(g_seenMutex);
    g_seen.clear();
  };

  XWarpPointer(x, 0, DefaultRootWindow(x), 0, 0, 0, 0, 400, 300);  // outside the window
  XFlush(x);
  pumpFor(300ms);
  clearSeen();
  std::thread([] { InjectStillMouseMove(); }).join();
  pumpFor(100ms);
  EXPECT_TRUE(SeenOf(Msg::MouseMove).empty());

  XWarpPointer(x, 0, DefaultRootWindow(x), 0, 0, 0, 0, 30, 40);
  XFlush(x);
  pumpFor(300ms);
  ASSERT_FALSE(SeenOf(Msg::MouseMove).empty()) << "the window did not see the pointer come in";
  clearSeen();
  std::thread([] { InjectStillMouseMove(); }).join();
  pumpFor(100ms);
  const std::vector<Seen> moves = SeenOf(Msg::MouseMove);
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(PointX(moves[0].lParam), 30);
  EXPECT_EQ(PointY(moves[0].lParam), 40);
  EXPECT_TRUE(moves[0].onUiThread);

  XCloseDisplay(x);
  DestroyWindow(window);
  UiShutdown();
}

// A request that names a window which has gone (SDL may still wake a wait
// through a window destroyed a moment before) does not end the program, as
// the display library's own error handler would: a child asks so and says
// it lived on.
TEST(XErrorTest, ARequestForAWindowThatHasGoneDoesNotEndTheProgram) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the display libraries are not instrumented";
#endif
  const std::string xvfb = test::FindXvfbWith({});
  if (xvfb.empty()) GTEST_SKIP() << "Xvfb not installed";
  test::XServer server(xvfb);
  ASSERT_TRUE(server.ok()) << "Xvfb did not start";
  Child child = SpawnSelf({"ZAVO_UI_TEST_CHILD=gone-window", "DISPLAY=" + server.display(),
                           "SDL_VIDEODRIVER=x11"});
  const std::string report = ReadAllFrom(child.fromChild);
  const int status = Reap(child);
  EXPECT_EQ(report, "G");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

TEST(VirtualKeyTest, SdlKeysMapToGameKeyCodes) {
  const struct {
    int sdl;
    int vk;
  } cases[] = {
      {SDLK_a, 0x41},       {SDLK_z, 0x5A},        {SDLK_0, 0x30},        {SDLK_9, 0x39},
      {SDLK_F1, 0x70},      {SDLK_F12, 0x7B},      {SDLK_F13, 0x7C},      {SDLK_F24, 0x87},
      {SDLK_RETURN, 0x0D},  {SDLK_KP_ENTER, 0x0D}, {SDLK_ESCAPE, 0x1B},   {SDLK_SPACE, 0x20},
      {SDLK_BACKSPACE, 0x08}, {SDLK_TAB, 0x09},    {SDLK_LEFT, 0x25},     {SDLK_UP, 0x26},
      {SDLK_RIGHT, 0x27},   {SDLK_DOWN, 0x28},     {SDLK_PAGEUP, 0x21},   {SDLK_HOME, 0x24},
      {SDLK_KP_0, 0x60},    {SDLK_KP_9, 0x69},     {SDLK_KP_MULTIPLY, 0x6A}, {SDLK_KP_DIVIDE, 0x6F},
      {SDLK_LSHIFT, 0x10},  {SDLK_RSHIFT, 0x10},   {SDLK_RCTRL, 0x11},    {SDLK_LALT, 0x12},
      {SDLK_NUMLOCKCLEAR, 0x90}, {SDLK_SCROLLLOCK, 0x91}, {SDLK_DELETE, 0x2E},
      {SDLK_SEMICOLON, 0},  {SDLK_UNKNOWN, 0},     {SDLK_VOLUMEUP, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VirtualKeyFromSdl(c.sdl), c.vk) << SDL_GetKeyName(c.sdl);
  }
  EXPECT_FALSE(IsKeyDown(146));
  EXPECT_FALSE(IsKeyDown(-1));
}

// ---------------------------------------------------------------------------
// Message boxes without a display (ctest runs with SDL's dummy driver).

TEST(MessageBoxTest, HeadlessAnswersDefaultOrScriptedButton) {
  ASSERT_TRUE(IsHeadless());
  ClearShownMessageBoxes();
  SetScriptedAnswers({});
  EXPECT_EQ(ShowMessageBox(nullptr, "x", "c", MsgBoxButtons::YesNo, 1), MsgBoxResult::No);
  EXPECT_EQ(ShowMessageBox(nullptr, "x", "c", MsgBoxButtons::OkCancel), MsgBoxResult::Ok);
  EXPECT_EQ(ShowMessageBox(nullptr, "x", "c", MsgBoxButtons::Ok, 7), MsgBoxResult::Ok);

  // Scripted answers in order; one the box lacks gives its default.
  SetScriptedAnswers({MsgBoxResult::No, MsgBoxResult::Retry, MsgBoxResult::Cancel});
  EXPECT_EQ(ShowMessageBox(nullptr, "x", "c", MsgBoxButtons::YesNo), MsgBoxResult::No);
  EXPECT_EQ(ShowMessageBox(nullptr, "x", "c", MsgBoxButtons::YesNoCancel, 1), MsgBoxResult::No);
  EXPECT_EQ(ShowMessageBox(nullptr, "x", "c", MsgBoxButtons::RetryCancel), MsgBoxResult::Cancel);
  EXPECT_EQ(ShowMessageBox(nullptr, "x", "c", MsgBoxButtons::RetryCancel), MsgBoxResult::Retry);

  // Recorded as one UTF-8 line; the text comes in as code page 932.
  ClearShownMessageBoxes();
  ShowMessageBox(nullptr, "\x93\xfa\x96\x7b\r\nline", "\x83\x5e\x83\x43\x83\x67\x83\x8b",
                 MsgBoxButtons::Ok);
  EXPECT_EQ(ShownMessageBoxes(), std::vector<std::string>{"タイトル: 日本  line"});
}

TEST(MessageBoxTest, EnvironmentAnswersAreTakenInOrder) {
  Child child = SpawnSelf({"ZAVO_UI_TEST_CHILD=msgbox", "SDL_VIDEODRIVER=dummy", "ZAVO_MSGBOX_ANSWERS=no, RETRY,yes,bogus"});
  const std::string answers = ReadAllFrom(child.fromChild);
  const int status = Reap(child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // No, Retry, then "yes" is no button of an OK/Cancel box: its default Cancel.
  EXPECT_EQ(answers, "742");
}

// ---------------------------------------------------------------------------
// Instance locks and the bring-forward request.

TEST(InstanceTest, LockHeldByAnotherLiveProcessExisted) {
  const std::string name = "title:\x83\x65\x83\x58\x83\x67/../" + std::to_string(getpid());
  Child child = SpawnSelf({"ZAVO_UI_TEST_CHILD=lock", "ZAVO_UI_TEST_LOCK=" + name});
  char report = 0;
  ASSERT_EQ(read(child.fromChild, &report, 1), 1);
  ASSERT_EQ(report, 'L');

  bool existed = false;
  const int opened = CreateNamedLock(name, &existed);
  ASSERT_GE(opened, 0);
  EXPECT_TRUE(existed);
  CloseNamedLock(opened);

  Reap(child);  // the holder ends; its lock file stays behind
  const int held = CreateNamedLock(name, &existed);
  ASSERT_GE(held, 0);
  EXPECT_FALSE(existed);
  // Within one process a second open also sees it held.
  const int again = CreateNamedLock(name, &existed);
  EXPECT_TRUE(existed);
  CloseNamedLock(again);
  CloseNamedLock(held);
  CloseNamedLock(held);  // a second close is ignored
}

TEST_F(UiTest, BringForwardRequestReachesTheUiThread) {
  const std::string title = "\x83\x65\x83\x58\x83\x67 " + std::to_string(getpid());
  EXPECT_FALSE(BringAnnouncedWindowForward(title));  // nobody announced

  AnnounceWindow(title, window_);
  ASSERT_TRUE(BringAnnouncedWindowForward(title));
  Message m;
  ASSERT_TRUE(PeekMessage());
  bool found = false;
  while (PeekMessage() && GetMessage(m)) {
    if (m.msg == MsgBringForward && m.window == window_) found = true;
    DispatchMessage(m);
  }
  EXPECT_TRUE(found);
  EXPECT_TRUE(SeenOf(MsgBringForward).empty());  // handled by the platform

  WithdrawWindow();
  EXPECT_FALSE(BringAnnouncedWindowForward(title));
}

// The Compose table's cache: a folder the player set or keeps stands; else
// the player's cache folder gets one, made on the way.
TEST(ComposeCacheTest, ThePlayersSettingStandsElseTheCacheFolderHoldsIt) {
  const std::string saved[3] = {std::getenv("HOME") ? std::getenv("HOME") : "",
                                std::getenv("XDG_CACHE_HOME") ? std::getenv("XDG_CACHE_HOME") : "",
                                std::getenv("XCOMPOSECACHE") ? std::getenv("XCOMPOSECACHE") : ""};
  const std::string home = ::testing::TempDir() + "compose_home";
  struct Case {
    const char* what;
    const char* xcomposecache;  // null: unset
    bool keepsOwn;              // ~/.compose-cache exists
    const char* xdg;            // null: unset
    std::string want;           // the folder set, empty: none
  } cases[] = {
      {"the player's setting", "/somewhere", false, nullptr, ""},
      {"the player's own cache", nullptr, true, nullptr, ""},
      {"XDG_CACHE_HOME", nullptr, false, "XDG", home + "/xdg/zavo/compose"},
      {"~/.cache", nullptr, false, nullptr, home + "/.cache/zavo/compose"},
      {"a relative XDG_CACHE_HOME", nullptr, false, "relative", home + "/.cache/zavo/compose"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    if (c.keepsOwn) std::filesystem::create_directories(home + "/.compose-cache");
    setenv("HOME", home.c_str(), 1);
    if (c.xcomposecache != nullptr) {
      setenv("XCOMPOSECACHE", c.xcomposecache, 1);
    } else {
      unsetenv("XCOMPOSECACHE");
    }
    if (c.xdg == nullptr) {
      unsetenv("XDG_CACHE_HOME");
    } else {
      setenv("XDG_CACHE_HOME", std::strcmp(c.xdg, "XDG") == 0 ? (home + "/xdg").c_str() : c.xdg, 1);
    }
    EXPECT_EQ(CacheComposeTable(), c.want);
    const char* now = std::getenv("XCOMPOSECACHE");
    if (c.xcomposecache != nullptr) {
      EXPECT_STREQ(now, c.xcomposecache);
    } else if (c.want.empty()) {
      EXPECT_EQ(now, nullptr);
    } else {
      EXPECT_STREQ(now, c.want.c_str());
      EXPECT_TRUE(std::filesystem::is_directory(c.want));
    }
  }
  std::filesystem::remove_all(home);
  const char* names[3] = {"HOME", "XDG_CACHE_HOME", "XCOMPOSECACHE"};
  for (int i = 0; i < 3; ++i) {
    if (saved[i].empty()) {
      unsetenv(names[i]);
    } else {
      setenv(names[i], saved[i].c_str(), 1);
    }
  }
}

}  // namespace
}  // namespace zavo::platform
