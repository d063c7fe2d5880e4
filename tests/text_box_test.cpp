// Text input boxes and the font list: what a box copies back into its
// variable, re-opening and closing, the commands' requests and range errors,
// the input method's events and the keys and presses a box takes headless,
// and the real engine in a real X window, where a player edits a box.
#include <SDL.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "interpreter/command_table.h"
#include "interpreter/commands.h"
#include "interpreter/interpreter.h"
#include "interpreter/interpreter_state.h"
#include "platform/cp932.h"
#include "platform/imgui_text_box.h"
#include "platform/ui.h"
#include "script/script_context.h"
#include "shell/font_select.h"
#include "shell/main_window.h"
#include "shell/process_state.h"
#include "shell/system_data.h"
#include "shell/text_input.h"
#include "support/game_folder.h"
#include "support/script_errors.h"
#include "support/x_server.h"

namespace zavo {
namespace {

std::string Sj(const char* utf8) { return cp932::FromUtf8(utf8); }

TEST(TextBoxCopyBack, BytesReachingTheVariable) {
  const std::string a250(250, 'a');
  const std::string a248kana = std::string(248, 'a') + Sj("あ");  // 250 bytes, the last character split by 249
  struct Case {
    std::string text;
    bool rich;
    uint32_t limit;
    size_t expected;
  } cases[] = {
      {"abc", false, 0, 3},                 // a plain box has no limit of its own
      {"abcdefghijkl", true, 10, 10},       // the rich box's byte limit
      {Sj("あいう"), true, 3, 2},           // never half a character
      {Sj("あいう"), true, 4, 4},
      {Sj("ｱｲｳ"), true, 2, 2},              // half-width kana are one byte each
      {a250, false, 0, 249},                // the slot's size less its terminator
      {a250, true, 1000, 249},
      {a248kana, false, 0, 248},
      {"", true, 10, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TextBoxCopyLength(c.text, c.rich, c.limit), c.expected) << cp932::ToUtf8(c.text);
  }
}

TEST(TextBoxCopyBack, EditsTabsAndControlBounds) {
  TextInputWindows w;
  w.Reserve(2);
  char slot[250] = {};
  std::strcpy(slot, Sj("名前").c_str());
  RichTextBoxRequest r;
  r.Box = 1;
  r.Target = slot;
  r.Limit = 5;
  w.OpenRichTextBox(r);
  EXPECT_EQ(w.Text(1), Sj("名前")) << "the box starts with the variable's text";
  EXPECT_EQ(std::string(slot), Sj("名前")) << "4 bytes fit the limit of 5";
  const std::string c130(130, 'x'), c131(131, 'x');
  struct Step {
    std::string typed;
    std::string holds;  // the box's text afterwards
    std::string slot;   // the variable afterwards
  } steps[] = {
      {Sj("名前は"), Sj("名前は"), Sj("名前")},      // 6 bytes: a cut at 5 would split は
      {Sj("名前\tは"), Sj("名前は"), Sj("名前")},    // a tab undoes the change
      {"ab", "ab", "ab"},
      {c131, "ab", "ab"},                            // a rich box takes 130 characters
      {c130, c130, "xxxxx"},
      {std::string(300, 'y'), c130, "xxxxx"},        // no box holds more than 259 bytes
  };
  for (const Step& s : steps) {
    EXPECT_EQ(w.Edit(1, s.typed), s.holds) << s.typed.size();
    EXPECT_EQ(std::string(slot), s.slot) << s.typed.size();
  }
  EXPECT_EQ(w.Edit(0, "z"), "") << "a box that is not open takes nothing";
}

TEST(TextBoxLifecycle, ReopeningClosesFirstAndClosedBoxesWriteNothing) {
  TextInputWindows w;
  w.Reserve(3);
  char first[250] = "one", second[250] = "two";
  TextBoxRequest r;
  r.Box = 0;
  r.Target = first;
  w.OpenTextBox(r);
  w.Edit(0, "one!");
  const uint64_t revision = w.Snapshot().at(0).Revision;
  r.Target = second;
  w.OpenTextBox(r);  // the same box on another variable
  EXPECT_EQ(w.OpenCount(), 1);
  ASSERT_EQ(w.Snapshot().size(), 1u);
  EXPECT_NE(w.Snapshot()[0].Revision, revision) << "the view starts the box afresh";
  EXPECT_EQ(w.Text(0), "two");
  w.Edit(0, "two!");
  EXPECT_STREQ(first, "one!") << "the first variable is no longer written";
  EXPECT_STREQ(second, "two!");

  r.Box = 2;
  r.Target = first;
  w.OpenTextBox(r);
  EXPECT_EQ(w.OpenCount(), 2);
  w.CloseTextBox(1);  // not open: nothing changes
  w.CloseTextBox(7);  // outside the table: nothing either
  EXPECT_EQ(w.OpenCount(), 2);
  w.CloseTextBox(0);
  EXPECT_EQ(w.OpenCount(), 1);
  EXPECT_EQ(w.Edit(0, "late"), "");
  EXPECT_STREQ(second, "two!");
  w.CloseAll();
  EXPECT_EQ(w.Edit(2, "late"), "");
  EXPECT_STREQ(first, "one!");
  r.Box = 3;  // beyond the reserved boxes: ignored
  w.OpenTextBox(r);
  EXPECT_EQ(w.OpenCount(), 0);
}

// ---- the commands, against a window that records what it is sent ----

std::vector<std::string>& g_errors = test::ScriptErrors();

struct Sent {
  uint32_t id;
  intptr_t param;
  RichTextBoxRequest rich;
  TextBoxRequest plain;
  FontBoxRequest font;
};
std::vector<Sent> g_sent;

intptr_t RecordingProc(platform::Window*, platform::Msg msg, uintptr_t wParam, intptr_t lParam) {
  if (msg != platform::Msg::Command) return 0;
  Sent s{uint32_t(wParam), lParam, {}, {}, {}};
  if (lParam != 0 && wParam == WndCmdSetTextBoxEx) s.rich = *reinterpret_cast<const RichTextBoxRequest*>(lParam);
  if (lParam != 0 && wParam == WndCmdSetTextBox) s.plain = *reinterpret_cast<const TextBoxRequest*>(lParam);
  if (lParam != 0 && wParam == WndCmdSetFontBox) s.font = *reinterpret_cast<const FontBoxRequest*>(lParam);
  g_sent.push_back(s);
  return 1;
}

class TextBoxCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::PrepareInProcessGame("textbox", "gameid", "KEYMATERIAL");
    ASSERT_FALSE(dir_.empty());
    SystemSettings& s = Settings();
    const uint32_t banks[6] = {8, 8, 8, 8, 8, 8};
    std::memcpy(s.BankSizes, banks, sizeof banks);
    s.TextBoxCount = 2;
    StartScenarioNo = 1;
    ScriptTeardownPauseMs = 0;
    ResetInterpreterState();
    g_errors.clear();
    g_sent.clear();
    SetScriptErrorHook(test::CollectScriptError);
    ASSERT_TRUE(platform::UiInit());
    platform::RegisterWindowClass("TextBoxRecorder", RecordingProc);
    window_ = platform::CreateWindow("TextBoxRecorder", "recorder", 0, 0, 0, 64, 64);
    ASSERT_NE(window_, nullptr);
    g_MainWindow = window_;
  }
  void TearDown() override {
    ctx_.reset();
    g_MainWindow = nullptr;
    platform::DestroyWindow(window_);
    platform::UiShutdown();
    SetScriptErrorHook(nullptr);
    std::filesystem::remove_all(dir_);
  }
  ScriptContext& Load(const std::string& source) {
    test::WriteScenarioForSettings(1, source);
    ctx_ = std::make_unique<ScriptContext>();
    return *ctx_;
  }
  void Run(int commands) {
    for (int i = 0; i < commands; ++i) ctx_->ExecuteCommand(0);
  }
  std::vector<uint32_t> Ids() const {
    std::vector<uint32_t> ids;
    for (const Sent& s : g_sent) ids.push_back(s.id);
    return ids;
  }

  std::string dir_;
  platform::Window* window_ = nullptr;
  std::unique_ptr<ScriptContext> ctx_;
};

TEST_F(TextBoxCommandsTest, RequestsCarryTheOperands) {
  ScriptContext& ctx = Load(
      "SetTextBoxEx 1, 10, 20, 110, 40, 240, 1, 0x1FF, 2, 3, 4, 5, 0x106, \"ＭＳ 明朝\", SI[3], 12\n"
      "SetTextBox 0, 1, 2, 3, 4, 9, 0, SI[2]\n"
      "SetFontBox 5, 6, 70, 80, 0x10009, 0x101, SI[1]\n"
      "ReleaseTextBox 1\n"
      "ReleaseFontBox\n");
  Run(5);
  EXPECT_TRUE(g_errors.empty());
  const std::vector<uint32_t> expected = {WndCmdSetTextBoxEx,  WndCmdShowCursor,     WndCmdSetTextBox,
                                          WndCmdShowCursor,    WndCmdSetFontBox,     WndCmdShowCursor,
                                          WndCmdReleaseTextBox, WndCmdHideCursor,    WndCmdReleaseFontBox,
                                          WndCmdHideCursor};
  ASSERT_EQ(Ids(), expected);
  const RichTextBoxRequest& rich = g_sent[0].rich;
  EXPECT_EQ(rich.Box, 1);
  EXPECT_EQ(rich.Rect.left, 10);
  EXPECT_EQ(rich.Rect.bottom, 40);
  EXPECT_EQ(rich.Height, 240);
  EXPECT_EQ(rich.TextColour, 0x0302FFu) << "each colour operand's low byte, red lowest";
  EXPECT_EQ(rich.BackColour, 0x060504u);
  EXPECT_EQ(std::string(rich.Face), Sj("ＭＳ 明朝"));
  EXPECT_EQ(rich.Target, ctx.StrCell(BankSI, 3));
  EXPECT_EQ(rich.Limit, 12u);
  EXPECT_EQ(g_sent[2].plain.Target, ctx.StrCell(BankSI, 2));
  EXPECT_EQ(g_sent[2].plain.FontSize, 9);
  const FontBoxRequest& font = g_sent[4].font;
  EXPECT_EQ(font.PointSize, 9) << "16 bits of the size";
  EXPECT_EQ(font.Bold, 1) << "8 bits of the weight";
  EXPECT_EQ(std::string(font.Face), std::string(ctx.FontFace)) << "the game's current face";
  EXPECT_EQ(font.Target, ctx.StrCell(BankSI, 1));
  EXPECT_EQ(g_sent[6].param, 1) << "the box number goes as the parameter";
}

TEST_F(TextBoxCommandsTest, BoxNumbersOutsideTheCountAreRefused) {
  Load("SetTextBox 2, 0, 0, 10, 10, 9, 0, SI[0]\n"
       "SetTextBoxEx -1, 0, 0, 10, 10, 9, 0, 0, 0, 0, 0, 0, 0, \"\", SI[0], 5\n"
       "ReleaseTextBox 2\n"
       "ReleaseTextBox 1\n");  // in range though not open: still sent
  Run(4);
  ASSERT_EQ(g_errors.size(), 3u);
  for (const std::string& e : g_errors) EXPECT_EQ(e, "テキストボックス番号が範囲外です");
  EXPECT_EQ(Ids(), (std::vector<uint32_t>{WndCmdReleaseTextBox, WndCmdHideCursor}));
}

TEST_F(TextBoxCommandsTest, TeardownClosesTheBoxesBeforeTheBanksGo) {
  ScriptContext& ctx = Load("Wait 1\n");
  ASSERT_EQ(g_TextInputWindows.Capacity(), 2) << "the set-up reserves the game's boxes";
  TextBoxRequest r;
  r.Box = 1;
  r.Target = ctx.StrCell(BankSI, 0);
  g_TextInputWindows.OpenTextBox(r);
  const std::vector<std::string> faces = {"Mono"};
  g_FontSelectWindow.Open({0, 0, 10, 10}, "", 9, false, ctx.StrCell(BankSI, 1), &faces);
  ctx_.reset();
  EXPECT_EQ(g_TextInputWindows.OpenCount(), 0);
  EXPECT_FALSE(g_FontSelectWindow.IsOpen());
  EXPECT_EQ(g_TextInputWindows.Edit(1, "late"), "") << "nothing is written into the freed bank";
}

// ---- the view, headless: the input method's events reach the box ----

class TextBoxViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::UiInit());
    platform::RegisterWindowClass("ZavoTextBoxView", MainWndProc);
    window_ = platform::CreateWindow("ZavoTextBoxView", "view", 0, 0, 0, 320, 240);
    ASSERT_NE(window_, nullptr);
    g_MainWindow = window_;
    g_TextInputWindows.Reserve(2);
    OpenChildWindowCount = 0;
    ImeUserCount = 0;
  }
  void TearDown() override {
    CloseTextBoxes();
    g_MainWindow = nullptr;
    platform::DestroyWindow(window_);
    platform::UiShutdown();
  }
  intptr_t Command(uint32_t id, intptr_t param) {
    return platform::SendMessage(window_, platform::Msg::Command, id, param);
  }
  // Box 0 along the top of the window, on slot.
  static TextBoxRequest PlainBox(char* slot) {
    TextBoxRequest r;
    r.Rect = {10, 10, 300, 40};
    r.FontSize = 12;
    r.Target = slot;
    return r;
  }
  static void Push(SDL_Event e) {
    SDL_PushEvent(&e);
    platform::PeekMessage();
  }
  static void Text(const char* utf8) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    std::strncpy(e.text.text, utf8, sizeof e.text.text - 1);
    Push(e);
  }
  static void Key(SDL_Keycode key, SDL_Scancode code) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = key;
    e.key.keysym.scancode = code;
    SDL_PushEvent(&e);
    e.type = SDL_KEYUP;
    Push(e);  // press and release in one pump
  }

  platform::Window* window_ = nullptr;
};

TEST_F(TextBoxViewTest, InputMethodTextReachesTheVariableInCodePage932) {
  char slot[250] = {};
  std::strcpy(slot, Sj("名").c_str());
  TextBoxRequest r = PlainBox(slot);
  Command(WndCmdSetTextBox, reinterpret_cast<intptr_t>(&r));
  if (!platform::BoxOverlayActive()) GTEST_SKIP() << "no Japanese font for the drawn boxes";
  EXPECT_EQ(platform::BoxOverlayFocusedField(), 0) << "a new box takes the keyboard";

  SDL_Event edit{};
  edit.type = SDL_TEXTEDITING;
  std::strcpy(edit.edit.text, "やまだ");
  Push(edit);
  EXPECT_EQ(platform::BoxOverlayPreedit(), "やまだ") << "the composition is shown";
  EXPECT_EQ(std::string(slot), Sj("名")) << "and not yet typed";
  Text("山田");
  EXPECT_EQ(platform::BoxOverlayPreedit(), "");
  EXPECT_EQ(std::string(slot), Sj("名山田"));
  Text("\xF0\x9F\x98\x80");  // a character code page 932 has not: refused
  EXPECT_EQ(std::string(slot), Sj("名山田"));
  Key(SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE);
  EXPECT_EQ(std::string(slot), Sj("名山"));
  // Enter leaves the box: what follows is the game's.
  Key(SDLK_RETURN, SDL_SCANCODE_RETURN);
  EXPECT_EQ(platform::BoxOverlayFocusedField(), -1);
  Text("q");
  EXPECT_EQ(std::string(slot), Sj("名山"));

  // A second box keeps the first; closing the first leaves the second
  // with the input method on.
  char other[250] = "x";
  r.Box = 1;
  r.Rect = {10, 60, 300, 90};
  r.Target = other;
  Command(WndCmdSetTextBox, reinterpret_cast<intptr_t>(&r));
  EXPECT_EQ(platform::BoxOverlayFocusedField(), 1);
  Command(WndCmdReleaseTextBox, 0);
  EXPECT_TRUE(platform::BoxOverlayActive());
  EXPECT_EQ(ImeUserCount.load(), 1u);
  Text("y");
  EXPECT_STREQ(other, "xy");
  EXPECT_EQ(std::string(slot), Sj("名山")) << "the closed box's variable is left alone";
  Command(WndCmdReleaseTextBox, 1);
  EXPECT_FALSE(platform::BoxOverlayActive());
  Text("z");
  EXPECT_STREQ(other, "xy");

  // One count per open box: a box opened twice is released once, and
  // releasing a box that is not open leaves the others' counts.
  EXPECT_EQ(OpenChildWindowCount.load(), 0u);
  r.Box = 0;
  Command(WndCmdSetTextBox, reinterpret_cast<intptr_t>(&r));
  Command(WndCmdSetTextBox, reinterpret_cast<intptr_t>(&r));
  Command(WndCmdReleaseTextBox, 1);
  EXPECT_EQ(OpenChildWindowCount.load(), 1u);
  EXPECT_EQ(ImeUserCount.load(), 1u);
  Command(WndCmdReleaseTextBox, 0);
  EXPECT_EQ(OpenChildWindowCount.load(), 0u);
  EXPECT_EQ(ImeUserCount.load(), 0u);

  // Closed elsewhere (the script's teardown): the drawn box goes with the
  // next event and writes nothing.
  r.Box = 0;
  Command(WndCmdSetTextBox, reinterpret_cast<intptr_t>(&r));
  ASSERT_TRUE(platform::BoxOverlayActive());
  CloseTextBoxes();
  Text("w");
  EXPECT_STREQ(other, "xy");
  EXPECT_FALSE(platform::BoxOverlayActive());
}

// Each event is the first the UI thread finds when it wakes from its wait
// for the display server, as every key and click of a player at rest is.
TEST_F(TextBoxViewTest, KeysAndPressesTheBoxTakesNeverReachTheGame) {
  char slot[250] = "abc";
  TextBoxRequest r = PlainBox(slot);
  Command(WndCmdSetTextBox, reinterpret_cast<intptr_t>(&r));
  if (!platform::BoxOverlayActive()) GTEST_SKIP() << "no Japanese font for the drawn boxes";
  const uint32_t windowId = SDL_GetWindowID(platform::GetSdlWindow(window_));
  auto wake = [](SDL_Event e) {
    platform::Message m;
    while (platform::PeekMessage()) platform::GetMessage(m);  // nothing left that ends the wait at once
    SDL_PushEvent(&e);
    platform::WaitMessage();
  };
  auto key = [&](SDL_Keycode sym, SDL_Scancode code, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.windowID = windowId;
    e.key.keysym.sym = sym;
    e.key.keysym.scancode = code;
    wake(e);
  };
  auto button = [&](int x, int y, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.windowID = windowId;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.x = x;
    e.button.y = y;
    wake(e);
  };
  constexpr int kBack = 0x08, kReturn = 0x0D, kLeftButton = 1;

  key(SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE, true);
  EXPECT_STREQ(slot, "ab") << "the box edits";
  EXPECT_FALSE(platform::IsKeyDown(kBack)) << "the game saw a key the box took";
  key(SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE, false);
  // Enter leaves the box and is not the game's: the page stays.
  key(SDLK_RETURN, SDL_SCANCODE_RETURN, true);
  EXPECT_EQ(platform::BoxOverlayFocusedField(), -1);
  EXPECT_FALSE(platform::IsKeyDown(kReturn)) << "Enter in the box reached the game";
  key(SDLK_RETURN, SDL_SCANCODE_RETURN, false);
  // A press in the box gives it the keyboard again, at the press's own
  // position, and is not the game's click.
  button(250, 25, true);
  EXPECT_FALSE(platform::IsKeyDown(kLeftButton)) << "a press in the box reached the game";
  EXPECT_EQ(platform::BoxOverlayFocusedField(), 0) << "a press in the box did not give it the keyboard";
  button(250, 25, false);
  Text("X");
  EXPECT_STREQ(slot, "abX");
  // A press outside is the game's, and the box lets go of the keyboard.
  button(150, 120, true);
  EXPECT_TRUE(platform::IsKeyDown(kLeftButton));
  EXPECT_EQ(platform::BoxOverlayFocusedField(), -1);
  button(150, 120, false);
  Text("q");
  EXPECT_STREQ(slot, "abX");
}

TEST_F(TextBoxViewTest, FontListPicksIntoTheVariable) {
  char slot[250] = "none";
  FontBoxRequest r;
  r.Rect = {10, 10, 200, 120};
  r.PointSize = 9;
  r.Target = slot;
  Command(WndCmdSetFontBox, reinterpret_cast<intptr_t>(&r));
  EXPECT_TRUE(g_FontSelectWindow.IsOpen());
  const FontSelectWindow::View v = g_FontSelectWindow.Snapshot();
  if (v.Entries.size() >= 2 && platform::BoxOverlayActive()) {
    // A press on the list, then Down twice: the first entry, then the second.
    SDL_Event press{};
    press.type = SDL_MOUSEBUTTONDOWN;
    press.button.windowID = SDL_GetWindowID(platform::GetSdlWindow(window_));
    press.button.button = SDL_BUTTON_LEFT;
    press.button.x = 50;
    press.button.y = 115;
    Push(press);
    press.type = SDL_MOUSEBUTTONUP;
    Push(press);
    const int selected = g_FontSelectWindow.Snapshot().Selected;
    for (int i = 0; i < 2; ++i) Key(SDLK_DOWN, SDL_SCANCODE_DOWN);
    const size_t expected = selected < 0 ? 1 : std::min<size_t>(size_t(selected) + 2, v.Entries.size() - 1);
    EXPECT_EQ(std::string(slot), v.Entries[expected]);
  }
  Command(WndCmdSetFontBox, reinterpret_cast<intptr_t>(&r));  // opened again: still one count
  EXPECT_EQ(OpenChildWindowCount.load(), 1u);
  Command(WndCmdReleaseFontBox, 0);
  EXPECT_EQ(OpenChildWindowCount.load(), 0u);
  EXPECT_FALSE(g_FontSelectWindow.IsOpen());
  EXPECT_FALSE(platform::BoxOverlayActive());
}

// ---- the real engine in a real X window ----

class TextBoxOnScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the engine runs too slowly under the sanitizers";
#endif
    const std::string xvfb = test::FindXvfbWith({"xwd", "convert", "xwininfo"});
    if (xvfb.empty()) {
      GTEST_SKIP() << "Xvfb, xwd, xwininfo or ImageMagick not installed";
    }
    server_ = std::make_unique<test::XServer>(xvfb);
    ASSERT_TRUE(server_->ok()) << "Xvfb did not start";
  }
  const std::string& display() const { return server_->display(); }

  std::unique_ptr<test::XServer> server_;
};

// Keys typed into a box reach the string bank.
TEST_F(TextBoxOnScreenTest, TypedKeysReachTheStringVariable) {
  const char* kTitle = "Text Box Test";
  const std::string description = std::string("Title = ") + kTitle +
                                  "\nGameId = textbox\nGameWidth = 320\nGameHeight = 240\n"
                                  "DirectXFileName = dx.dat\nKeyMaterial = TextBoxKey\nTextBoxCount = 2\n";
  // The box waits for "zavo"; then the screen turns white.
  const char* kScenario =
      "*start:\n"
      "SetTextBox 0, 20, 20, 300, 50, 12, 0, SI[0]\n"
      "typing:\n"
      "strcmp DI[0], SI[0], \"zavo\"\n"
      "if DI[0] != 0 {\n"
      "  Wait 20\n"
      "  GOTO @typing\n"
      "}\n"
      "ReleaseTextBox 0\n"
      "LoadOBJ 0, \"white.cg\"\n"
      "ShowOBJ 0, 1\n"
      "Disp\n"
      "done:\n"
      "Wait 100\n"
      "GOTO @done\n";
  for (uint8_t mode : {uint8_t(0), uint8_t(1)}) {
    SCOPED_TRACE("Direct3DMode " + std::to_string(mode));
    test::TempDir game, runtime;
    test::WriteSystemDat(game.path(), description);
    test::WriteScenario(game.path(), 0, kScenario);
    test::WriteFile(game / "white.cg", test::SolidPictureFile(320, 240, 255, 255, 255));
    test::WriteFile(game / "dx.dat", std::string(1, char(mode)));
    test::EngineProcess engine(game.path(), {}, test::EngineOnDisplay(display(), runtime.path()));
    // Polls the game's window, looked up anew each time, until done holds
    // (30 s, for a busy machine). The start-up question of mode 0, in a
    // window of its own, comes first: Enter takes its default answer.
    platform::Rect client;
    double brightness = -1;
    auto waitFor = [&](const std::function<bool()>& done) {
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (std::chrono::steady_clock::now() < end && engine.Running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!test::FindWindow(display(), kTitle, client)) continue;
        if (client.Width() != 320) {
          test::PressKeyIn(display(), kTitle, XK_Return);
          continue;
        }
        brightness = test::WindowBrightness(display(), kTitle);
        if (done()) return true;
      }
      return false;
    };
    // The white box over the black screen.
    ASSERT_TRUE(waitFor([&] { return brightness > 0.05 && brightness < 0.5; }))
        << "the box is not drawn: window brightness " << brightness << "\n" << engine.Stderr();
    for (unsigned long key : {XK_z, XK_a, XK_v, XK_o}) {
      ASSERT_TRUE(test::PressKeyIn(display(), kTitle, key));
    }
    EXPECT_TRUE(waitFor([&] { return brightness > 0.95; }))
        << "the typed name did not reach SI[0]: window brightness " << brightness << "\n" << engine.Stderr();
  }
}

// The name box edits like a text field, and what it takes is not the game's.
TEST_F(TextBoxOnScreenTest, NameBoxEditsLikeATextField) {
  const std::string& display = this->display();
  const char* kTitle = "Name Box Test";
  const std::string description = std::string("Title = ") + kTitle +
                                  "\nGameId = namebox\nGameWidth = 320\nGameHeight = 240\n"
                                  "DirectXFileName = dx.dat\nKeyMaterial = NameBoxKey\nTextBoxCount = 1\n";
  using K = test::KeyStroke;
  const unsigned shift = 1, ctrl = 4;  // X's ShiftMask and ControlMask
  // What the player does, and what the variable holds afterwards. Each
  // stage's text, once the variable holds it, shows a colour of its own.
  // The script turns the page (and closes the box) at the game's first
  // advance, so a stage reached is also a page not turned.
  struct Stage {
    bool leaveAndReturn;  // first Enter in the box, then a click in it
    std::vector<K> keys;
    const char* holds;  // UTF-8; the scenario compares in code page 932
    const char* what;
  } stages[] = {
      {false, {{XK_BackSpace}}, "名無", "BackSpace takes the last character, two bytes"},
      {false, {{XK_BackSpace}, {XK_BackSpace}}, "", "the default is gone"},
      {false, {{XK_a}, {XK_b}, {XK_d}}, "abd", "typing"},
      {false, {{XK_Left}, {XK_c}}, "abcd", "the caret moved left, inserted in the middle"},
      {false, {{XK_Home}, {XK_Delete}, {XK_End}, {XK_e}}, "bcde", "Home, Delete, End"},
      {false, {{XK_Left, shift}, {XK_Left, shift}, {XK_x, shift}}, "bcX", "a selection replaced"},
      {false, {{XK_v, ctrl}}, "bcX山田", "pasted from another program"},
      {false, {{XK_a, ctrl}, {XK_x, ctrl}}, "", "all selected and cut"},
      {false, {{XK_v, ctrl}, {XK_Home}, {XK_v, ctrl}}, "bcX山田bcX山田", "the cut text pasted twice"},
      {true, {{XK_End}, {XK_exclam, shift}}, "bcX山田bcX山田!", "Enter or a click in the box turned the page"},
  };
  std::string scenario =
      "*start:\n"
      "SI[0] = \"名無し\"\n"
      "SetTextBox 0, 20, 20, 300, 50, 12, 0, SI[0]\n"
      "SubProcLabel 1, 0, \"watch\"\n"
      "R\n"
      "ReleaseTextBox 0\n"
      "LoadOBJ 1, \"turned.cg\"\n"
      "ShowOBJ 1, 1\n"
      "Disp\n"
      "idle:\n"
      "Wait 100\n"
      "GOTO @idle\n"
      "watch:\n";
  auto stageColour = [](size_t k) { return uint8_t(60 + 16 * k); };
  for (size_t k = 1; k <= std::size(stages); ++k) {
    const std::string label = "stage" + std::to_string(k);
    scenario += label + ":\n"
                "strcmp DI[0], SI[0], \"" + stages[k - 1].holds + "\"\n"
                "if DI[0] != 0 {\n"
                "  Wait 10\n"
                "  GOTO @" + label + "\n"
                "}\n"
                "LoadOBJ 0, \"" + label + ".cg\"\n"
                "ShowOBJ 0, 1\n"
                "Disp\n";
  }
  scenario += "watched:\nWait 100\nGOTO @watched\n";

  test::TempDir game, runtime;
  test::WriteSystemDat(game.path(), description);
  test::WriteScenario(game.path(), 0, scenario);
  for (size_t k = 1; k <= std::size(stages); ++k) {
    test::WriteFile(game / ("stage" + std::to_string(k) + ".cg"), test::SolidPictureFile(320, 240, 0, 0, stageColour(k)));
  }
  test::WriteFile(game / "turned.cg", test::SolidPictureFile(320, 240, 255, 0, 0));
  test::WriteFile(game / "dx.dat", std::string(1, char(1)));
  test::EngineProcess engine(game.path(), {}, test::EngineOnDisplay(display, runtime.path()));

  const platform::Rect below{20, 100, 300, 220};  // clear of the box
  double rgb[3] = {};
  auto shows = [&](double r, double b) {
    return test::WindowRegionMean(display, kTitle, below, rgb) && std::abs(rgb[0] - r) < 0.03 &&
           std::abs(rgb[2] - b) < 0.03;
  };
  // Polls the screen until done holds (30 s, for a busy machine).
  auto poll = [&](const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end && engine.Running()) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  };
  // Until it shows red r and blue b below the box.
  auto waitFor = [&](double r, double b) { return poll([&] { return shows(r, b); }); };
  // The box over the black screen, before anything is typed.
  double brightness = -1;
  ASSERT_TRUE(poll([&] {
    brightness = test::WindowBrightness(display, kTitle);
    return brightness > 0.05 && brightness < 0.5;
  })) << "the box is not drawn: window brightness " << brightness << "\n" << engine.Stderr();

  test::ClipboardOwner clipboard(display, "山田");
  ASSERT_TRUE(clipboard.ok());
  for (size_t k = 1; k <= std::size(stages); ++k) {
    const Stage& s = stages[k - 1];
    if (s.leaveAndReturn) {
      ASSERT_TRUE(test::TypeIn(display, kTitle, {{XK_Return}}));
      ASSERT_TRUE(test::ClickIn(display, kTitle, 200, 35));
    }
    ASSERT_TRUE(test::TypeIn(display, kTitle, s.keys));
    ASSERT_TRUE(waitFor(0, stageColour(k) / 255.0))
        << s.what << ": the variable does not hold " << s.holds << " (red " << rgb[0] << ", blue " << rgb[2]
        << ")\n" << engine.Stderr();
  }
  // A click outside the box is the game's: the page turns.
  ASSERT_TRUE(test::ClickIn(display, kTitle, 160, 160));
  EXPECT_TRUE(waitFor(1, 0)) << "a click outside the box did not turn the page (red " << rgb[0] << ", blue "
                             << rgb[2] << ")\n" << engine.Stderr();
}

}  // namespace
}  // namespace zavo
