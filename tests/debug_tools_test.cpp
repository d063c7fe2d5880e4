// The developer's debug tools: the dump and window texts as golden files from
// small fixtures, the watch list, the dump files, and the windows themselves
// under SDL's dummy driver with a script context behind them.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <chrono>
#include <functional>
#include <thread>

#include "interpreter/interpreter_state.h"
#include "platform/cp932.h"
#include "platform/ini.h"
#include "platform/spawn.h"
#include "platform/ui.h"
#include "script/script_context.h"
#include "shell/config.h"
#include "shell/debug_menu.h"
#include "shell/debug_windows.h"
#include "shell/display_modes.h"
#include "shell/input_state.h"
#include "interpreter/wait_flags.h"
#include "shell/message_text.h"
#include "shell/process_state.h"
#include "shell/system_data.h"
#include "support/game_folder.h"
#include "support/x_server.h"

namespace zavo {
namespace {

const std::string kRule = "\r\n-----------------------------------------------\r\n";
const std::string kEntry = "\r\n\r\n--------------------------------------\r\n";

TextLogEntry Entry(const char* text) {
  TextLogEntry e{};
  std::snprintf(e.data(), e.size(), "%s", text);
  return e;
}

DebugName Name(uint16_t number, const char* utf8) {
  DebugName n;
  n.Number = number;
  std::snprintf(n.Name, sizeof n.Name, "%s", Sjis(utf8).c_str());
  return n;
}

DebugStringSlot Slot(const char* text) {
  DebugStringSlot s{};
  std::snprintf(s.data(), s.size(), "%s", text);
  return s;
}

std::string U(const std::string& cp932) { return cp932::ToUtf8(cp932); }

TEST(DebugTexts, TextLogRingOldestFirstSkippingEmptyEntries) {
  const std::string header = kRule + "■テキストログ情報\r\n" + kRule;
  const std::string none = "\r\n\r\nテキストログ情報がありません。\r\n";
  struct Case {
    std::vector<const char*> ring;
    size_t index;
    std::string window, dump;  // bodies behind the header
  } cases[] = {
      // Wrapped: the newest is at 1, the oldest filled one behind it at 3.
      {{"c", "d", "", "b"}, 1, kEntry + "b" + kEntry + "c" + kEntry + "d",
       kEntry + "b" + kEntry + "c" + kEntry + "d"},
      // Filled only up to the newest: the walk starts past the empty tail.
      {{"a", "b", "", ""}, 1, kEntry + "a" + kEntry + "b", kEntry + "a" + kEntry + "b"},
      // All empty.
      {{"", "", ""}, 2, none, none},
      // The newest entry empty: the dump says so, the window still lists.
      {{"a", ""}, 1, kEntry + "a", none},
      // A ring of one.
      {{"x"}, 0, kEntry + "x", kEntry + "x"},
  };
  for (const Case& c : cases) {
    std::vector<TextLogEntry> ring;
    for (const char* t : c.ring) ring.push_back(Entry(t));
    DebugSnapshot s;
    s.TextLog = ring;
    s.TextLogIndex = c.index;
    EXPECT_EQ(U(BuildDebugTxtText(s)), header + c.window) << c.index;
    EXPECT_EQ(U(BuildTextLogDump(s)), header + "\r\n" + c.dump) << c.index;
  }
}

TEST(DebugTexts, FlagDumpChecksEveryNumberAndSkipsOversizedLists) {
  std::array<std::vector<DebugName>, kDebugNameListCount> lists;
  lists[NameListFlgLocal] = {Name(1, "旗"), Name(9, "範囲外")};  // 9: beyond DI, no line
  lists[NameListDG] = {Name(0, "a"), Name(1, "b"), Name(0, "c")};  // three names, bank of two: left out
  lists[NameListDT] = {};                                            // empty: left out
  lists[NameListSG] = {Name(1, "名前")};
  const std::vector<int32_t> di = {5, -12, 0, 7}, dg = {1, 2}, dt = {3};
  const std::vector<DebugStringSlot> sg = {Slot(""), Slot("taro")};
  DebugSnapshot s;
  s.NameLists = &lists;
  s.DI = di;
  s.DG = dg;
  s.DT = dt;
  s.SG = sg;
  const std::string expected =
      kRule + "■フラグ情報\r\n" + kRule + "\r\n" +
      "\r\n\r\n--- フラグ（個別セーブファイル） -----------------------------\r\n" +
      "       -12   = 旗\r\n" +
      "\r\n\r\n--- グローバル文字列変数(SG) ---------------------------------\r\n" +
      "  名前\r\n      \"taro\"\r\n";
  EXPECT_EQ(U(BuildFlgDataDump(s)), expected);
  EXPECT_EQ(U(BuildDebugFlgText(s)), expected);

  // A window buffer too small for the text: whole pieces only, NUL included.
  for (size_t limit : {size_t(10), expected.size() / 2, size_t(200)}) {
    const std::string cut = BuildDebugFlgText(s, limit);
    EXPECT_LT(cut.size(), limit);
    EXPECT_EQ(BuildFlgDataDump(s).compare(0, cut.size(), cut), 0);
    EXPECT_EQ(cp932::FromUtf8(cp932::ToUtf8(cut)), cut);  // no half character
  }
}

TEST(DebugTexts, SystemDumpListsObjectsAndPlayedChannels) {
  std::array<std::vector<DebugName>, kDebugNameListCount> lists;
  lists[NameListObj] = {Name(0, "背景"), Name(1, "立ち絵"), Name(2, "空"), Name(99, "無し")};
  lists[NameListSe] = {Name(1, "足音"), Name(2, "扉"), Name(50, "範囲外")};
  lists[NameListBgm] = {Name(0, "曲")};
  std::vector<TextLogEntry> ring = {Entry(""), Entry("hello")};
  DebugSnapshot s;
  s.TextLog = ring;
  s.TextLogIndex = 1;
  s.NameLists = &lists;
  s.Scenario = 12;
  s.AverageFrameMs = 16;
  s.Object = [](uint32_t n, DebugObjectInfo& info) {
    if (n > 1) return false;  // 2: no image, 99: no such object
    info.Shown = n == 0;
    info.FileName = n == 0 ? "bg01" : "ch02";
    info.X = int(n) * 10;
    info.Y = -5;
    return true;
  };
  s.Channel = [](uint32_t c, DebugChannelInfo& info) {
    if (c >= 4) return false;
    info.DisplayName = c == 0 ? "" : "se\\step";  // 0: nothing loaded
    info.Playing = c == 1;
    info.Marked = c == 1;
    return true;
  };
  const std::string tail = "□シナリオ番号\r\n　0012\r\n"
                           "\r\n□CG\r\n　背景： bg01 (x0, y-5, 表示=1)\r\n"
                           "\r\n□CG(HIDE)\r\n　立ち絵： ch02 (x10, y-5, 表示=0)\r\n"
                           "\r\n□BGM\r\n"
                           "\r\n□SE\r\n　足音： se\\step (再生中=1)\r\n";
  EXPECT_EQ(U(BuildSysDataDump(s)),
            "\r\n※『テキストログ情報』はテキストクリック待ち時点のデバッグ情報\r\n"
            "　『システム情報』は現在のデバッグ情報\r\n\r\n" +
                kRule + "■テキストログ情報\r\n" + kRule + "\r\nhello\r\n" + kRule + "■システム情報\r\n" +
                kRule + "\r\n" + tail);
  EXPECT_EQ(U(BuildDebugAllText(s)), "\r\nBenchMark = 16\r\n\r\n\r\n" + kRule + "■テキストログ情報\r\n" +
                                         kRule + "\r\nhello\r\n" + kRule + "■リアルタイムシステム情報\r\n" +
                                         kRule + "\r\n" + tail);
  ring[1] = Entry("");
  EXPECT_NE(U(BuildDebugAllText(s)).find(kRule + "\r\nNo DATA\r\n\r\n"), std::string::npos);
}

// --- the watch list ------------------------------------------------------------------

const std::array<uint32_t, kWatchKinds> kSizes = {10, 10, 10, 4, 4, 4};

TEST(WatchList, AddRefusesDuplicatesOverflowAndBadNumbers) {
  WatchModel m;
  using R = WatchModel::AddResult;
  EXPECT_EQ(m.Add(WatchDI, 5, kSizes), R::Added);
  EXPECT_EQ(m.Add(WatchDG, 5, kSizes), R::Added);
  EXPECT_EQ(m.Add(WatchDI, 5, kSizes), R::Selected);  // the same name: selected, not added
  EXPECT_EQ(m.Selected, 0);
  EXPECT_EQ(m.Add(WatchSI, 4, kSizes), R::BadNumber);  // at the bank's size
  EXPECT_EQ(m.Add(6, 0, kSizes), R::BadNumber);        // no such kind
  EXPECT_EQ(m.Entries.size(), 2u);

  WatchModel full;
  const std::array<uint32_t, kWatchKinds> big = {1000, 1000, 1000, 1000, 1000, 1000};
  for (uint32_t i = 0; i < kWatchMax; ++i) ASSERT_EQ(full.Add(WatchDT, i, big), R::Added);
  EXPECT_EQ(full.Add(WatchDT, 500, big), R::Full);
  EXPECT_EQ(full.Add(WatchDT, 0, big), R::Full);  // the full list is checked first
  EXPECT_EQ(full.Entries.size(), kWatchMax);

  EXPECT_EQ(WatchName(WatchST, 4294967295u), "ST[4294967295]");
}

TEST(WatchList, SavedListLoadsInIndexOrderAndSavesCompacted) {
  IniFile ini;
  ini.LoadFromText(
      "[DebugWindow]\r\nHList_7_Flg=4\r\nHList_7_No=2\r\nHList_2_Flg=1\r\nHList_2_No=3\r\n"
      "HList_3_Flg=9\r\nHList_3_No=1\r\nHList_4_Flg=1\r\nHList_4_No=9999\r\nHList_5_Flg=-1\r\nHList_5_No=1\r\n"
      "HList_6_flg=1\r\nHList_6_No=3\r\n[Other]\r\nX=1\r\n");
  WatchModel m;
  std::vector<WatchModel::AddResult> refused;
  m.Load(ini, kSizes, &refused);
  ASSERT_EQ(m.Entries.size(), 2u);  // 3 and 5 refused, 4 skipped, 6 a duplicate of 2
  EXPECT_EQ(m.Entries[0].Name, "DI[3]");
  EXPECT_EQ(m.Entries[1].Name, "SI[2]");
  EXPECT_EQ(refused.size(), 2u);
  m.Save(ini);
  EXPECT_EQ(ini.SectionEntries("DebugWindow"),
            (std::vector<std::pair<std::string, std::string>>{
                {"HList_0_flg", "1"}, {"HList_0_No", "3"}, {"HList_1_flg", "4"}, {"HList_1_No", "2"}}));
  EXPECT_EQ(ini.GetInt("Other", "X", 0), 1);
}

TEST(WatchList, ReportMarksChangesAndHoldsOnlyWhileStepping) {
  int32_t value = 1;
  const WatchReader read = [&](uint32_t, uint32_t, std::string& text) {
    text = "DI[5] = " + std::to_string(value);
    return true;
  };
  WatchModel m;
  m.Add(WatchDI, 5, kSizes);
  m.Report(3, 20, read);
  EXPECT_EQ(m.Entries[0].Line, "--- DI[5] = 1");  // first look: no change
  value = 2;
  m.Report(7, 20, read);
  EXPECT_EQ(m.Entries[0].Line, "007 DI[5] = 2");
  EXPECT_FALSE(m.Hold);

  m.SetStepOnChange(true);
  m.Report(1, 30, read);  // the same value again
  EXPECT_FALSE(m.Hold);
  EXPECT_EQ(m.ShownProcess, 1);
  EXPECT_EQ(m.ShownScene, 30);
  value = 3;
  m.Report(12, 31, read);
  EXPECT_TRUE(m.Hold);
  EXPECT_EQ(m.Entries[0].Line, "012 DI[5] = 3");
  m.SetStepOnChange(false);  // switching stepping off lets the script run on
  EXPECT_FALSE(m.Hold);

  m.SetMonitoredProcess(4);
  m.Report(4, 44, read);
  EXPECT_EQ(m.ShownScene, 44);
  m.Report(5, 55, read);
  EXPECT_EQ(m.ShownScene, 44);  // another process: not shown
}

TEST(WatchList, ValueEditorParsesSignedThirtyTwoBitNumbers) {
  struct {
    const char* text;
    bool ok;
    int32_t value;
  } cases[] = {
      {"42", true, 42},           {"-2147483648", true, INT32_MIN}, {"+7", true, 7},
      {"2147483648", false, 0},   // too large
      {"", false, 0},             {"12a", false, 0}, {" 1", false, 0}, {"-", false, 0},
  };
  for (const auto& c : cases) {
    int32_t v = 0;
    EXPECT_EQ(ParseWatchInt(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST(DebugTexts, HomePlacementCentresInTheWorkArea) {
  EXPECT_EQ(HomePlacement(platform::Rect{0, 30, 1920, 1050}, 900, 730).left, 510);
  EXPECT_EQ(HomePlacement(platform::Rect{0, 30, 1920, 1050}, 900, 730).top, 190);
  // A work area smaller than the window: negative halves truncate toward 0.
  EXPECT_EQ(HomePlacement(platform::Rect{100, 0, 801, 600}, 900, 730).left, 100 - 49);
  EXPECT_EQ(HomePlacement(platform::Rect{100, 0, 801, 600}, 900, 730).top, -65);
}

// --- dump files ---------------------------------------------------------------------

std::vector<std::vector<std::string>> g_spawned;
bool RecordSpawn(const std::vector<std::string>& argv) {
  g_spawned.push_back(argv);
  return true;
}

TEST(DebugDumps, WrittenWholeAsUtf8AndOpenedAsOneArgument) {
  test::TempDir dir;
  g_spawned.clear();
  platform::SetSpawnHook(&RecordSpawn);
  const std::string folder = dir.path() + "/it's \"here\"";
  std::filesystem::create_directory(folder);
  const std::string big(5000, 'x');  // far beyond any 1,000-byte buffer
  ASSERT_TRUE(WriteDebugDump(folder, "TextLog.txt", Sjis("■") + big));
  EXPECT_EQ(test::ReadFile(folder + "/TextLog.txt"), "■" + big);
  ASSERT_EQ(g_spawned.size(), 1u);
  EXPECT_EQ(g_spawned[0], (std::vector<std::string>{"xdg-open", folder + "/TextLog.txt"}));
  // A folder that does not exist: nothing written, nothing opened.
  EXPECT_FALSE(WriteDebugDump(dir.path() + "/missing", "SysData.txt", "x"));
  EXPECT_EQ(g_spawned.size(), 1u);
  platform::SetSpawnHook(nullptr);
}

TEST(DebugDumps, MessageCopyIsNotCutAtAThousandBytes) {
  std::string message;
  for (int i = 0; i < 700; ++i) message += Sjis("あ");  // 1,400 bytes
  const std::string text = BuildClipboardText(message.c_str());
  EXPECT_NE(text.find(message + "\r\n"), std::string::npos);
}

// --- the windows, under SDL's dummy driver, with a script context behind them -------

// Polls until the condition holds, up to 30 s (a busy machine is slow).
bool WaitFor(const std::function<bool()>& condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return condition();
}

class DebugWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::PrepareInProcessGame("dbg", "gameid", "KEYMATERIAL");
    ASSERT_FALSE(dir_.empty());
    const uint32_t sizes[6] = {10, 10, 10, 4, 4, 4};  // DI, DG, DT, SI, SG, ST
    std::memcpy(Settings().BankSizes, sizes, sizeof sizes);
    std::filesystem::create_directory(dir_ + "/" + kDebugFolderName);
    ResetInterpreterState();
    QuitFlag = 0;
    CreateDebugTokens();
    *DebugTokenB = *DebugTokenA;
    DebugSettings& d = g_DebugSettings;
    for (auto* buffer : {&d.AllTextBuilt, &d.AllTextShown, &d.TxtTextBuilt, &d.TxtTextShown}) {
      *buffer = std::make_unique<char[]>(kDebugAllTextSize);
    }
    d.FlgTextBuilt = std::make_unique<char[]>(kDebugFlgTextSize);
    d.FlgTextShown = std::make_unique<char[]>(kDebugFlgTextSize);
    d.TextLog = {Entry("one"), Entry("two"), Entry("")};
    d.TextLogIndex = 1;
    test::WriteScenarioForSettings(1, "DI[5] = 1\nSI[1] = \"x\"\nend:\nGOTO @end\n");
    StartScenarioNo = 1;
    ASSERT_TRUE(platform::UiInit());
    ctx_ = std::make_unique<ScriptContext>();
  }
  void TearDown() override {
    CloseDebugWindows();
    ctx_.reset();
    platform::UiShutdown();
    FreeDebugSettings();
    QuitFlag = 0;
    platform::SetSpawnHook(nullptr);
    std::filesystem::remove_all(dir_);
  }
  IniFile DebugIni() {
    IniFile ini;
    ini.Load(dir_ + "/" + kDebugFolderName + "/" + kDebugFolderName + ".ini");
    return ini;
  }
  void WriteDebugIni(const std::string& text) {
    test::WriteFile(dir_ + "/" + kDebugFolderName + "/" + kDebugFolderName + ".ini", text);
  }
  std::string Line(size_t i) {
    std::string line;
    WithWatchModel([&](WatchModel& m) { line = i < m.Entries.size() ? m.Entries[i].Line : ""; });
    return line;
  }

  std::string dir_;
  std::unique_ptr<ScriptContext> ctx_;
};

TEST_F(DebugWindowsTest, SteppingHoldsTheScriptTakesEditsAndGivesWayToQuit) {
  WriteDebugIni("[DebugWindow]\r\nHList_2_Flg=1\r\nHList_2_No=5\r\nHList_0_Flg=4\r\nHList_0_No=1\r\n");
  OpenWatchWindow();
  ASSERT_TRUE(WatchWindowOpen());
  ApplyWatchEdits(*ctx_);  // the new entries take their values
  EXPECT_EQ(Line(0), "--- SI[1] = ");
  EXPECT_EQ(Line(1), "--- DI[5] = 0");
  WithWatchModel([](WatchModel& m) { m.SetStepOnChange(true); });

  ctx_->ExecuteCommand(0);  // DI[5] = 1
  std::atomic<bool> done{false};
  std::thread script([&] {
    ReportToWatchWindow(*ctx_, 0, 1);
    done = true;
  });
  ASSERT_TRUE(WaitFor([] { return StepHold.load() != 0; }));
  EXPECT_EQ(Line(1), "000 DI[5] = 1");
  // An edit while held reaches the bank through the held script thread.
  EXPECT_FALSE(SetWatchValue(1, "x1"));
  EXPECT_TRUE(SetWatchValue(1, "-7"));
  EXPECT_TRUE(WaitFor([&] { return Line(1) == "--- DI[5] = -7"; }));
  EXPECT_FALSE(done.load());
  WithWatchModel([](WatchModel& m) { m.Hold = false; });  // the step button
  script.join();
  EXPECT_EQ(ctx_->DI[5], -7);

  ctx_->ExecuteCommand(0);  // SI[1] = "x"
  std::thread held([&] { ReportToWatchWindow(*ctx_, 3, 1); });
  ASSERT_TRUE(WaitFor([] { return StepHold.load() != 0; }));
  EXPECT_EQ(Line(0), "003 SI[1] = x");
  QuitFlag = 1;  // the game ends while the script is held
  held.join();

  CloseDebugWindows();
  EXPECT_EQ(StepHold.load(), 0);
  EXPECT_EQ(DebugIni().SectionEntries("DebugWindow"),
            (std::vector<std::pair<std::string, std::string>>{
                {"HList_0_flg", "4"}, {"HList_0_No", "1"}, {"HList_1_flg", "1"}, {"HList_1_No", "5"}}));
}

TEST_F(DebugWindowsTest, InformationWindowsRefreshAndKeepTheirPlacement) {
  OpenDebugInfoWindow(InfoTxt);
  ASSERT_TRUE(DebugInfoWindowOpen(InfoTxt));
  RefreshDebugWindows(*ctx_);
  EXPECT_EQ(std::string(g_DebugSettings.TxtTextShown.get()), BuildDebugTxtText(SnapshotOf(*ctx_)));
  EXPECT_EQ(g_DebugSettings.AllTextShown[0], '\0');  // closed windows are not built

  platform::Rect work;
  GetWorkArea(work);
  const platform::Rect home = HomePlacement(work, 900, 730);
  CloseDebugWindows();
  const IniFile ini = DebugIni();
  EXPECT_EQ(ini.GetInt("Debug", "DBW_TXT_left", -1), home.left);
  EXPECT_EQ(ini.GetInt("Debug", "DBW_TXT_top", -1), home.top);
  EXPECT_EQ(ini.GetInt("Debug", "DBW_TXT_right", -1), 900);
  EXPECT_EQ(ini.GetInt("Debug", "DBW_TXT_bottom", -1), 730);

  // Reopened where it was saved; the position reset writes zeros.
  WriteDebugIni("[Debug]\r\nDBW_TXT_left=40\r\nDBW_TXT_top=50\r\nDBW_TXT_right=300\r\nDBW_TXT_bottom=200\r\n");
  OpenDebugInfoWindow(InfoTxt);
  CloseDebugWindows();
  EXPECT_EQ(DebugIni().GetInt("Debug", "DBW_TXT_right", -1), 300);
  ASSERT_TRUE(DebugMenuCommand(nullptr, 1200));
  for (const char* key : {"DBW_ALL_left", "DBW_TXT_top", "DBW_FLG_right", "DBW_TextSearchSkip_bottom"}) {
    EXPECT_EQ(DebugIni().GetString("Debug", key, "?"), "0") << key;
  }
}

TEST_F(DebugWindowsTest, SkipSearchIsOneLineAndOnlyWhileItsWindowIsOpen) {
  OpenDebugInfoWindow(InfoSkip);
  ASSERT_TRUE(DebugInfoWindowOpen(InfoSkip));
  SetDebugSkipSearchText("森の\r\n奥\n");
  EXPECT_EQ(DebugSkipSearchText(), Sjis("森の奥"));
  EXPECT_TRUE(DebugSkipSearchMatches(Sjis("「森の奥へ」")));
  EXPECT_FALSE(DebugSkipSearchMatches(Sjis("森の\r\n奥")));
  SetDebugSkipSearchText(std::string(600, 'a'));
  EXPECT_EQ(DebugSkipSearchText().size(), 497u);
  CloseDebugWindows();
  EXPECT_FALSE(DebugSkipSearchMatches(std::string(600, 'a')));
}

TEST_F(DebugWindowsTest, MenuCommandsSwitchAutoEnterAndQueueDumpsForTheScriptThread) {
  struct {
    uint32_t id;
    uint8_t mode;
  } steps[] = {{1202, 2}, {1202, 0}, {1201, 1}, {1203, 3}, {1203, 0}};
  for (const auto& s : steps) {
    ASSERT_TRUE(DebugMenuCommand(nullptr, s.id));
    EXPECT_EQ(DebugAutoAdvance.load(), s.mode) << s.id;
  }
  EXPECT_FALSE(DebugMenuCommand(nullptr, 1109));
  // The drawn menu runs the chosen item; dismissing it runs none.
  platform::ScriptPopupMenuAnswers({1203, 0});
  ShowDebugMenu(nullptr);
  EXPECT_EQ(DebugAutoAdvance.load(), 3);
  ShowDebugMenu(nullptr);
  EXPECT_EQ(DebugAutoAdvance.load(), 3);
  DebugAutoAdvance = 0;

  g_spawned.clear();
  platform::SetSpawnHook(&RecordSpawn);
  g_InputState.KeyState[0x41] = 1;
  ASSERT_TRUE(DebugMenuCommand(nullptr, 1102));
  ASSERT_TRUE(DebugMenuCommand(nullptr, 1104));
  EXPECT_TRUE(g_spawned.empty());  // nothing happens on the UI thread
  RunDebugRequests(*ctx_);
  ASSERT_EQ(g_spawned.size(), 2u);
  EXPECT_EQ(test::ReadFile(dir_ + "/" + kDebugFolderName + "/TextLog.txt"),
            U(BuildTextLogDump(SnapshotOf(*ctx_))));
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/" + kDebugFolderName + "/FlgData.txt"));
  EXPECT_EQ(g_InputState.KeyState[0x41].load(), 0);

  FreeDebugTokens();  // outside debug mode the debug commands do nothing
  EXPECT_FALSE(DebugMenuCommand(nullptr, 1202));
}

// The same windows on a display server: drawn, and closed by its close
// request, which saves the watch list.
class DebugWindowsOnScreen : public DebugWindowsTest {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "not under the sanitizers (the display server's libraries keep memory to the end)";
#endif
    const std::string xvfb = test::FindXvfbWith({"xwd", "convert"});
    if (xvfb.empty()) {
      GTEST_SKIP() << "Xvfb, xwd or ImageMagick not installed";
    }
    auto server = std::make_unique<test::XServer>(xvfb);
    ASSERT_TRUE(server->ok()) << "Xvfb did not start";
    if (WantsWindowManager()) {
      manager_ = std::make_unique<test::WindowManager>(server->display());
      if (!manager_->ok()) GTEST_SKIP() << "no window manager (openbox) installed";
    }
    server_ = std::move(server);
    setenv("DISPLAY", server_->display().c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("ZAVO_HEADLESS", "0", 1);
    DebugWindowsTest::SetUp();
  }
  void TearDown() override {
    if (server_ == nullptr) return;
    DebugWindowsTest::TearDown();
    manager_.reset();
    server_.reset();
  }
  virtual bool WantsWindowManager() const { return false; }
  // Runs the UI thread until the condition holds (30 s, for a busy machine
  // and a window manager that takes its time).
  bool PumpUntil(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
      platform::PeekMessage();
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  std::unique_ptr<test::XServer> server_;
  std::unique_ptr<test::WindowManager> manager_;
};

// The SDL window of that title (UTF-8), or null.
SDL_Window* WindowTitled(const char* title) {
  for (uint32_t id = 1; id < 64; ++id) {
    SDL_Window* w = SDL_GetWindowFromID(id);
    if (w != nullptr && std::strcmp(SDL_GetWindowTitle(w), title) == 0) return w;
  }
  return nullptr;
}

// Pixels of the window's surface brighter than ImGui's dark background: text.
int BrightPixels(SDL_Window* window) {
  SDL_Surface* s = SDL_GetWindowSurface(window);
  if (s == nullptr || s->format->BytesPerPixel != 4) return 0;
  int bright = 0;
  for (int y = 0; y < s->h; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(s->pixels) + y * s->pitch);
    for (int x = 0; x < s->w; ++x) {
      uint8_t r, g, b;
      SDL_GetRGB(row[x], s->format, &r, &g, &b);
      if (r > 200 && g > 200 && b > 200) ++bright;
    }
  }
  return bright;
}

TEST_F(DebugWindowsOnScreen, WindowsDrawTheirTextAndTheCloseRequestSavesTheWatchList) {
  WriteDebugIni("[DebugWindow]\r\nHList_5_Flg=1\r\nHList_5_No=5\r\n");
  OpenWatchWindow();
  OpenDebugInfoWindow(InfoFlg);
  ASSERT_TRUE(WatchWindowOpen());
  ASSERT_TRUE(DebugInfoWindowOpen(InfoFlg));
  // The windows are looked up at every look, as the tools have them now.
  auto flags = [] { return WindowTitled("フラグ情報"); };
  auto watch = [] { return WindowTitled("監視ウインドウ"); };
  ASSERT_NE(flags(), nullptr);
  ASSERT_NE(watch(), nullptr);
  const int before = BrightPixels(flags());
  g_DebugSettings.NameLists[NameListDI] = {Name(5, "x")};
  RefreshDebugWindows(*ctx_);  // one more line of text, drawn at the UI thread's next turn
  int after = before;
  EXPECT_TRUE(PumpUntil([&] { return flags() != nullptr && (after = BrightPixels(flags())) > before; }))
      << "text pixels of the flag window: " << before << " before the new line, " << after << " after";
  EXPECT_GT(BrightPixels(watch()), 0);

  SDL_Event close{};
  close.type = SDL_WINDOWEVENT;
  close.window.event = SDL_WINDOWEVENT_CLOSE;
  close.window.windowID = SDL_GetWindowID(watch());
  SDL_PushEvent(&close);
  ASSERT_TRUE(PumpUntil([] { return !WatchWindowOpen(); }));
  EXPECT_EQ(DebugIni().GetString("DebugWindow", "HList_0_No", ""), "5");
  EXPECT_TRUE(DebugInfoWindowOpen(InfoFlg));
}

// The same under a window manager, which frames the windows.
class DebugWindowsManaged : public DebugWindowsOnScreen {
 protected:
  bool WantsWindowManager() const override { return true; }
};

// A window placed by the developer reopens where it was, however often:
// its saved corner is its frame's, where a new window's frame is put.
TEST_F(DebugWindowsManaged, AReopenedWindowComesBackWhereItWas) {
  const char* kTitle = "テキストログ情報";
  // The window, once the window manager has framed it and SDL has heard
  // where its client area went (as the display server has it).
  auto settled = [&](SDL_Window*& window, int& x, int& y) {
    return PumpUntil([&] {
      window = WindowTitled(kTitle);
      int top = 0, left = 0, bottom = 0, right = 0;
      if (window == nullptr || SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right) != 0 || top <= 0) {
        return false;
      }
      int sx = 0, sy = 0;
      SDL_GetWindowPosition(window, &sx, &sy);
      return test::ClientOrigin(window, x, y) && x == sx && y == sy;
    });
  };
  auto close = [&](SDL_Window* window) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_CLOSE;
    e.window.windowID = SDL_GetWindowID(window);
    SDL_PushEvent(&e);
    return PumpUntil([] { return !DebugInfoWindowOpen(InfoTxt); });
  };
  OpenDebugInfoWindow(InfoTxt);
  SDL_Window* window = nullptr;
  int x = 0, y = 0;
  ASSERT_TRUE(settled(window, x, y)) << "not framed, the client area at " << x << "," << y;
  int top = 0, left = 0, bottom = 0, right = 0;
  SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right);
  // The developer moves it: its frame to (150, 120).
  ASSERT_TRUE(test::MoveWindowAsUser(window, 150, 120));
  ASSERT_TRUE(PumpUntil([&] { return settled(window, x, y) && x == 150 + left && y == 120 + top; }))
      << "the client area at " << x << "," << y << ", not " << 150 + left << "," << 120 + top;
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(close(window));
    EXPECT_EQ(DebugIni().GetInt("Debug", "DBW_TXT_left", -1), 150) << round;
    EXPECT_EQ(DebugIni().GetInt("Debug", "DBW_TXT_top", -1), 120) << round;
    OpenDebugInfoWindow(InfoTxt);
    ASSERT_TRUE(settled(window, x, y)) << round << ": not framed, the client area at " << x << "," << y;
    EXPECT_EQ(x, 150 + left) << round;
    EXPECT_EQ(y, 120 + top) << round;
  }
}

}  // namespace
}  // namespace zavo
