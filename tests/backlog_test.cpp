// The back-log in process 0 of a real context over the global renderer, with
// a fixed-width fake font: pages recorded by the message commands across a
// ring wrap, pages drawn from tricky and damaged scenario code, the checks
// and counts, the refusals outside a page, and the voice replay.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/sound_manager.h"
#include "display/button.h"
#include "display/renderer.h"
#include "interpreter/command_table.h"
#include "interpreter/commands.h"
#include "interpreter/interpreter.h"
#include "interpreter/interpreter_state.h"
#include "interpreter/message_window.h"
#include "interpreter/wait_flags.h"
#include "platform/cp932.h"
#include "platform/glyph_face.h"
#include "platform/thread.h"
#include "script/script_context.h"
#include "script/script_flags.h"
#include "shell/config.h"
#include "shell/engine_lock.h"
#include "shell/input_state.h"
#include "shell/input_thread.h"
#include "shell/key_material.h"
#include "shell/process_state.h"
#include "shell/system_data.h"
#include "support/game_folder.h"
#include "support/render_loop.h"
#include "support/scenario_builder.h"
#include "support/script_errors.h"
#include "support/wav.h"

namespace zavo {
namespace {

constexpr int W = 64, H = 40;
constexpr int kGlyph = 10;
constexpr int kAdvance = kGlyph - 1;        // the fake face's advance on one line
constexpr int kHalfAdvance = kGlyph / 2 - 1;  // the same for a single-byte character
constexpr const char* kKey = "KEYMATERIAL";
// The page: object 20, 200 x 100, white, font height 10; its cursor goes to
// DI[60], DI[61] after the commands under test.
constexpr const char* kStart = "StartBakLog 20, 200, 100, 255, 255, 255, 10, 0, 400, 0, 0, 0, 0, 0, 0\n";
constexpr const char* kEnd = "BakLogGetTxtPos DI[60], DI[61]\nEndBakLog\n";

std::vector<std::string>& g_errors = test::ScriptErrors();

std::unique_ptr<platform::GlyphFace> FakeFace(int32_t height, int32_t, int32_t, const std::string&) {
  return std::make_unique<platform::FixedGlyphFace>(kGlyph, height);
}

class BakLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::PrepareInProcessGame("baklog", "gameid", kKey);
    ASSERT_FALSE(dir_.empty());
    SystemSettings& s = Settings();
    const uint32_t banks[6] = {64, 8, 8, 8, 8, 8};
    std::memcpy(s.BankSizes, banks, sizeof banks);
    test::UseSmallMessageWindowLayout(s);
    s.ChoiceLayerEnd = 10;  // one option group
    s.Fonts[0] = FontStyle{};
    s.Fonts[0].Height = kGlyph;
    s.Fonts[3] = FontStyle{};
    s.Fonts[3].Height = 24;
    s.DefaultFont = 0;
    s.TextSpeed = 0;
    s.BakLogCount = 4;
    std::snprintf(s.ResourceFolders[FolderVoice], 260, "voice");
    MsgWndStyle& m = g_SystemData.MsgWnd[0];
    m = MsgWndStyle{};
    m.TextWidth = 56;
    m.TextHeight = 20;
    m.NameTextWidth = 40;
    m.NameTextHeight = 10;
    g_SystemData.SelWnd[0] = SelWndStyle{};
    SetGameFaceFactory(&FakeFace);
    StartScenarioNo = 1;
    ScriptTeardownPauseMs = 0;
    QuitFlag = 0;
    SoundStarted = 0;
    g_DebugSettings.SoundDummyMode = 0;
    ResetInterpreterState();
    test::PrepareRenderer(W, H);
    g_errors.clear();
    SetScriptErrorHook(test::CollectScriptError);
    renderLoop_.emplace();
  }
  void TearDown() override {
    ctx_.reset();
    renderLoop_.reset();
    SoundStarted = 0;
    SetScriptErrorHook(nullptr);
    SetGameFaceFactory(nullptr);
    g_Renderer.Setup(nullptr, W, H);
    std::filesystem::remove_all(dir_);
  }

  // Builds the context over seen 1 (and seen 2 when given).
  ScriptContext& Load(const std::string& source, const std::vector<uint8_t>& seen2 = {}) {
    ctx_.reset();
    test::WriteScenarioForSettings(1, source + "\nDI[63] = 1\nend:\nGOTO @end\n");
    if (!seen2.empty()) {
      std::ofstream(dir_ + "/scn/seen0002.sdt", std::ios::binary)
          .write(reinterpret_cast<const char*>(seen2.data()), std::streamsize(seen2.size()));
    }
    UncommittedDisplayChange = 0;  // a page of the previous context was never shown
    ctx_ = std::make_unique<ScriptContext>();
    EXPECT_EQ(ctx_->QuitByte.load(), 0);
    return *ctx_;
  }

  // Runs until the script's end, clicking through every page.
  void Run() {
    for (int i = 0; i < 5000 && ctx_->DI[63] == 0; ++i) {
      if (ctx_->MessageWait != 0) ClickFlag = 1;
      ctx_->ExecuteCommand(0);
      ASSERT_EQ(ctx_->QuitByte.load(), 0) << test::ScriptErrorText();
    }
    ASSERT_EQ(ctx_->DI[63], 1);
    EXPECT_FALSE(ctx_->InBakLogPage());
  }

  // The ring entry that entry number 0 names, made by hand.
  void SetNewest(uint16_t seen, int32_t textPos) {
    ctx_->BakLog.WriteIndex = 1;
    ctx_->BakLog.Count = 1;
    ctx_->BakLog.Entries[0] = BakLogEntry{seen, -1, textPos, 0xFFFF, ""};
  }

  std::string dir_;
  std::unique_ptr<ScriptContext> ctx_;
  std::optional<test::RenderLoop> renderLoop_;
};

// Six pages through a ring of four: entry 0 is the newest page, entries 0 to
// 2 hold the last three, entry 3 is the open one and empty; numbers outside
// the ring test 0. The texts are one, two and three characters long, so the
// cursor after BakLogText shows which page an entry names.
TEST_F(BakLogTest, NumberingCountsBackFromTheNewestPageAcrossTheRingWrap) {
  const std::string longName(259, 'v');
  ScriptContext& ctx = Load(R"(
"一"
R
"二"
R
"三"
R
MSGWNDNAME "名"
"三三三"
R
KoePlay 1, "a.wav"
"四四"
R
MSGWNDNAME "名"
KoePlay 2, ")" + longName + R"("
"五"
R
BakLogKazu DI[0]
BakLogChk -1, DI[1]
BakLogChk 0, DI[2]
BakLogChk 1, DI[3]
BakLogChk 2, DI[4]
BakLogChk 3, DI[5]
BakLogChk 4, DI[6]
BakLogNameChk 0, DI[12]
BakLogNameChk 1, DI[13]
BakLogNameChk 2, DI[14]
BakLogNameChk 3, DI[15]
BakLogKoeChk 0, DI[22]
BakLogKoeChk 1, DI[23]
BakLogKoeChk 2, DI[24]
BakLogKoeChk 3, DI[25]
)" + std::string(kStart) + R"(
BakLogText 0
BakLogGetTxtPos DI[30], DI[31]
BakLogTxtPosX 0
BakLogText 1
BakLogGetTxtPos DI[32], DI[33]
BakLogTxtPosX 0
BakLogText 2
BakLogGetTxtPos DI[34], DI[35]
BakLogTxtPosX 0
BakLogText 3
)" + kEnd);
  Run();
  EXPECT_TRUE(g_errors.empty()) << test::ScriptErrorText();
  EXPECT_EQ(ctx.BakLog.WriteIndex, 2u);
  EXPECT_EQ(ctx.DI[0], 3);  // at most the ring size - 1
  const int chk[6] = {0, 1, 1, 1, 0, 0}, name[4] = {1, 0, 1, 0}, koe[4] = {1, 1, 0, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(ctx.DI[1 + i], chk[i]) << "BakLogChk " << i - 1;
  for (int n = 0; n < 4; ++n) {
    EXPECT_EQ(ctx.DI[12 + n], name[n]) << "BakLogNameChk " << n;
    EXPECT_EQ(ctx.DI[22 + n], koe[n]) << "BakLogKoeChk " << n;
  }
  for (int n = 0; n < 3; ++n) {
    EXPECT_EQ(ctx.DI[30 + 2 * n], (n + 1) * kAdvance) << "BakLogText " << n;
    EXPECT_EQ(ctx.DI[31 + 2 * n], 0) << "BakLogText " << n;
  }
  EXPECT_EQ(ctx.DI[60], 0);  // the empty open entry draws nothing
  // The newest entry keeps its voice; a long name is cut where a save can
  // still store it.
  const BakLogEntry& newest = ctx.BakLog.Entries[1];
  EXPECT_EQ(newest.VoiceChar, 2);
  EXPECT_EQ(newest.VoiceFile, longName.substr(0, 254));
}

// The name is read again when it is drawn: an insert string shows its value
// of now. Both drawing commands start a new paragraph at the cursor.
TEST_F(BakLogTest, NameShowsTheInsertStringsCurrentValue) {
  ScriptContext& ctx = Load(R"(
SI[0] = "あい"
MSGWNDNAME "\{0}"
"本文"
R
SI[0] = "あいうえ"
)" + std::string(kStart) + R"(
BakLogName 0
BakLogGetTxtPos DI[0], DI[1]
BakLogNextLine
BakLogText 0
)" + kEnd);
  Run();
  EXPECT_TRUE(g_errors.empty()) << test::ScriptErrorText();
  EXPECT_EQ(ctx.DI[0], 4 * kAdvance);
  EXPECT_EQ(ctx.DI[1], 0);
  EXPECT_EQ(ctx.DI[60], 2 * kAdvance);
  EXPECT_EQ(ctx.DI[61], kGlyph);
}

// Seen 2 made byte by byte, its code running to the end of the file.
using test::ScenarioBuilder;
std::string Sj(const char* utf8) { return cp932::FromUtf8(utf8); }
ScenarioBuilder& Text(ScenarioBuilder& b) { return b.Op(0x0e01).U16(0x1111).U32(7); }
ScenarioBuilder& PageEnd(ScenarioBuilder& b) { return b.Op(0x0e04).U16(0x1111).U32(0); }
std::vector<uint8_t> Image(ScenarioBuilder& b) { return b.KeyAreaFirst().Build(kKey, 6); }

// Pages drawn from tricky and damaged code: where the scan finds texts,
// where it stops, and what it refuses. The cursor tells how many glyphs
// were drawn on which line.
TEST_F(BakLogTest, PageScanOnTrickyAndDamagedCode) {
  struct Case {
    const char* name;
    std::vector<uint8_t> (*build)();
    int32_t textPos;
    uint16_t seen;
    int32_t x, y;       // cursor after BakLogText
    const char* error;  // expected message, "" none
  };
  const Case cases[] = {
      {"two texts around a voice make one paragraph",
       [] {
         ScenarioBuilder b;
         Text(b).Msg(Sj("あ")).Op(0x0811).Imm(0).Lit("v.wav");
         Text(b).Msg(Sj("いう"));
         PageEnd(b);
         Text(b).Msg(Sj("次のページ"));
         return Image(b);
       },
       2, 2, 3 * kAdvance, 0, ""},
      {"stored text bytes that spell the page end",
       [] {
         ScenarioBuilder b;
         Text(b).Msg("\x9F\x95\x8A\x8A");  // stored as 04 0E 11 11
         Text(b).Msg(Sj("あ"));
         PageEnd(b);
         return Image(b);
       },
       2, 2, 3 * kAdvance, 0, ""},
      {"a line number that spells the page end",
       [] {
         ScenarioBuilder b;
         b.Op(0x0e01).U16(0x1111).U16(0x0e04).U16(0x1111).Msg(Sj("あい"));
         PageEnd(b);
         return Image(b);
       },
       2, 2, 2 * kAdvance, 0, ""},
      {"a double-byte character ending in a backslash before R",
       [] {
         ScenarioBuilder b;
         Text(b).Msg("\x83\x5CR");  // ソ is 83 5C
         PageEnd(b);
         return Image(b);
       },
       2, 2, kAdvance + kHalfAdvance, 0, ""},
      {"a line break inside the text",
       [] {
         ScenarioBuilder b;
         Text(b).Msg(Sj("あ\\Rい"));
         PageEnd(b);
         return Image(b);
       },
       2, 2, kAdvance, kGlyph, ""},
      {"no page end before the end of the scenario",
       [] {
         ScenarioBuilder b;
         Text(b).Msg(Sj("あ"));
         b.Op(0x0e01).U16(0x1111).U16(0);  // cut inside the line number
         return Image(b);
       },
       2, 2, kAdvance, 0, ""},
      {"a text cut before its terminator",
       [] {
         ScenarioBuilder b;
         const uint8_t key = ScrambleKey();
         Text(b).Byte(0x82 ^ key).Byte(0xA0 ^ key).Byte(0x82 ^ key);  // あ and a lone lead byte
         return Image(b);
       },
       2, 2, 2 * kAdvance, 0, ""},
      {"a scenario that is not loaded", [] { return std::vector<uint8_t>{}; }, 2, 99, 0, 0,
       "バックログ表示エラー　テキストデータが見つかりません　『seen0099』"},
      {"a position past the code",
       [] {
         ScenarioBuilder b;
         Text(b).Msg(Sj("あ"));
         return Image(b);
       },
       100000, 2, 0, 0, "バックログ表示エラー　テキストデータが見つかりません　『seen0002』"},
      {"a position before the first opcode",
       [] {
         ScenarioBuilder b;
         Text(b).Msg(Sj("あ"));
         return Image(b);
       },
       1, 2, 0, 0, "バックログ表示エラー　テキストデータが見つかりません　『seen0002』"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_errors.clear();
    ScriptContext& ctx = Load(std::string(kStart) + "BakLogText 0\n" + kEnd, c.build());
    SetNewest(c.seen, c.textPos);
    Run();
    EXPECT_EQ(ctx.DI[60], c.x);
    EXPECT_EQ(ctx.DI[61], c.y);
    if (c.error[0] == '\0') {
      EXPECT_TRUE(g_errors.empty()) << test::ScriptErrorText();
    } else {
      ASSERT_EQ(g_errors.size(), 1u) << test::ScriptErrorText();
      EXPECT_EQ(g_errors[0], c.error);
    }
  }
}

// Commands used where they cannot act report and change nothing; each
// consumes its operands, so the next command runs.
TEST_F(BakLogTest, RefusedCallsReportAndChangeNothing) {
  struct Case {
    std::string script;
    std::string error;
  };
  const std::string outside = "バックログ描画中以外で「";
  const std::string cannot = "」命令の使用は出来ません";
  const Case cases[] = {
      {"BakLogName 0", outside + "BakLogName" + cannot},
      {"BakLogText 0", outside + "BakLogText" + cannot},
      {"BakLogTxtPosX 5", outside + "BakLogTxtPosX" + cannot},
      {"BakLogTxtPosY 5", outside + "BakLogTxtPosY" + cannot},
      {"BakLogTxtLimitLR 1, 2", outside + "BakLogTxtLimitLR" + cannot},
      {"BakLogNextLine", outside + "BakLogNextLine" + cannot},
      {"BakLogGetTxtPos DI[0], DI[1]", outside + "BakLogGetTxtPos" + cannot},
      {"EndBakLog", ""},
      {std::string(kStart) + "BakLogReset\nEndBakLog", "バックログ描画中にバックログ初期化命令を使用しました"},
      {std::string(kStart) + "StartBakLog 21, 8, 8, 0, 0, 0, 10, 0, 400, 0, 0, 0, 0, 0, 0\nEndBakLog",
       "StartBakLog:　バックログ描画中に重複してバックログ描画命令を指定しました　[ObjNo:20]"},
      {"StartBakLog 32, 8, 8, 0, 0, 0, 10, 0, 400, 0, 0, 0, 0, 0, 0", "指定レイヤー番号「32」が範囲外です"},
      {std::string(kStart) + "BakLogText 4\nEndBakLog", "バックログ表示指定番号が範囲外の値です"},
      {"BakLogKoe 65540", "バックログ表示指定番号が範囲外の値です"},
      // Inside a page, saving and loading are refused.
      {std::string(kStart) + "LocalSaveCreate 8, 6\nEndBakLog", "現在セーブ不可能処理状態です"},
      {std::string(kStart) + "LocalLoad \"s.sav\"\nEndBakLog", "現在ロード不可能処理状態です"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    g_errors.clear();
    ScriptContext& ctx = Load("\"あ\"\nR\nDI[0] = 42\n" + c.script + "\nDI[3] = 7\n");
    Run();
    EXPECT_EQ(ctx.DI[0], 42);
    EXPECT_EQ(ctx.DI[3], 7);
    EXPECT_EQ(ctx.BakLog.Count, 1u);  // the ring kept its page
    if (c.error.empty()) {
      EXPECT_TRUE(g_errors.empty()) << test::ScriptErrorText();
    } else {
      ASSERT_EQ(g_errors.size(), 1u) << test::ScriptErrorText();
      EXPECT_EQ(g_errors[0], c.error);
    }
  }
  // BakLogReset outside a page empties the ring.
  ScriptContext& ctx = Load("\"あ\"\nR\nBakLogReset\nBakLogChk 0, DI[0]\n");
  Run();
  EXPECT_EQ(ctx.BakLog.Count, 0u);
  EXPECT_EQ(ctx.DI[0], 0);
}

// The pitch commands act on the back-log canvas, and StartBakLog sets the
// pitch to its font height: only a pitch given after it counts.
TEST_F(BakLogTest, LinePitchCountsOnlyAfterStartBakLog) {
  struct Case {
    std::string script;
    int32_t y;
  };
  const Case cases[] = {
      {"SetKaigyouToPixel@0x0710 20\n" + std::string(kStart), kGlyph},
      {std::string(kStart) + "SetKaigyouToPixel@0x0710 20\n", 20},
      {std::string(kStart) + "SetKaigyouToFont@0x070f 3\n", 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    ScriptContext& ctx = Load(c.script + "BakLogTxtLimitLR 5, 100\nBakLogNextLine\n" + kEnd);
    Run();
    EXPECT_TRUE(g_errors.empty()) << test::ScriptErrorText();
    EXPECT_EQ(ctx.DI[60], 5);
    EXPECT_EQ(ctx.DI[61], c.y);
  }
}

// The back-log canvas draws with a shadow from the start; D_BakLogShadow
// switches it, before the first page as well as during one.
TEST_F(BakLogTest, ShadowSwitchHoldsBeforeAndDuringAPage) {
  constexpr const char* kShadowStart = "StartBakLog 20, 40, 20, 255, 255, 255, 10, 0, 400, 2, 2, 100, 255, 0, 0\n";
  struct Case {
    std::string script;
    bool shadow;
  };
  const Case cases[] = {
      {std::string(kShadowStart), true},
      {"D_BakLogShadow 0\n" + std::string(kShadowStart), false},
      {std::string(kShadowStart) + "D_BakLogShadow 0\n", false},
      {"D_BakLogShadow 0\nD_BakLogShadow 1\n" + std::string(kShadowStart), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    ScriptContext& ctx = Load("\"あ\"\nR\n" + c.script + "BakLogText 0\nEndBakLog\n");
    Run();
    EXPECT_TRUE(g_errors.empty()) << test::ScriptErrorText();
    EngineLockGuard scene(SceneLock);
    Surface& page = g_Renderer.Objects[20].CurrentSlot().Displayed.Image;
    // The glyph box covers 1..8; its shadow, 2 pixels down and right, alone
    // covers (10, 10).
    uint8_t glyph = 0, shade = 0;
    ASSERT_TRUE(SurfaceAlphaAt(&page, &glyph, 4, 4));
    ASSERT_TRUE(SurfaceAlphaAt(&page, &shade, 10, 10));
    EXPECT_NE(glyph, 0);
    EXPECT_EQ(shade != 0, c.shadow);
    (void)ctx;
  }
}

// A page a script leaves open does not keep the renderer waiting after the
// context is gone.
TEST_F(BakLogTest, TeardownEndsAnOpenPage) {
  ScriptContext& ctx = Load(std::string(kStart) + "DI[63] = 1\n");
  for (int i = 0; i < 10 && ctx.DI[63] == 0; ++i) ctx.ExecuteCommand(0);
  EXPECT_TRUE(ctx.InBakLogPage());
  EXPECT_TRUE(SceneLock.HeldByCurrentThread());
  ctx_.reset();
  EXPECT_FALSE(SceneLock.HeldByCurrentThread());
  EXPECT_FALSE(InputLock.HeldByCurrentThread());
}

// The input thread's key step holds InputLock, and the hide-windows key then
// takes SceneLock. A page holds InputLock from its start: a key pressed as
// the page opens waits for its end, and the commands inside the page that
// take InputLock (keys, buttons, a request to another process) take it
// again instead of waiting for the input thread behind the page's SceneLock.
TEST_F(BakLogTest, KeyAndButtonCommandsInsideAPageRunBesideTheHideKey) {
  AllocateButtons(2);
  ScriptContext& ctx = Load(std::string(kStart) +
                            "SetKeyInput 0x41, 3\n"
                            "KeyInputPush\n"
                            "KeyInputPop\n"
                            "SetButtonRect 1, 1, 0, 0, 10, 10, 0, -1, \"\", -1, \"\", -1, \"\", 0\n"
                            "InProcJumpLabel 1, 1, \"x\"\n" +
                            kEnd);
  for (int i = 0; i < 10 && !ctx.InBakLogPage(); ++i) ctx.ExecuteCommand(0);
  ASSERT_TRUE(ctx.InBakLogPage());
  bool inputFree = false;
  std::thread([&] {
    inputFree = InputLock.TryEnter();
    if (inputFree) InputLock.Leave();
  }).join();
  if (inputFree) {
    Run();  // nothing competes for the locks here
    FAIL() << "InputLock is free inside the page: a key step taking it there waits for the page's "
              "SceneLock, and the page's key commands wait for the key step";
  }

  const uint8_t shown = MsgWndDisplayState.load();
  std::atomic<bool> toggled{false};
  std::thread hideKey([&] {
    EngineLockGuard input(InputLock);
    ToggleHiddenWindows();
    toggled = true;
  });
  Run();
  hideKey.join();
  EXPECT_TRUE(toggled.load());
  EXPECT_NE(MsgWndDisplayState.load(), shown);
  EXPECT_TRUE(g_errors.empty()) << test::ScriptErrorText();
  EXPECT_EQ(g_InputState.KeyAction[0x41].load(), 3);
  EXPECT_EQ(g_ButtonTable.Buttons[1].Kind, ButtonRect);
  EXPECT_EQ(ctx.CrossRequest.Pending, 1);
  EXPECT_FALSE(InputLock.HeldByCurrentThread());
}

// BakLogKoe plays the entry's voice on the voice channel at its character's
// volume, also outside a page; a silenced character and an entry without a
// voice play nothing and report nothing; a failed play reports the
// command's one text unless the debug filter holds the voice report back.
TEST_F(BakLogTest, VoiceReplay) {
  SystemSettings& s = Settings();
  s.SoundChannelCount = 4;
  s.BgmChannel = 1;
  s.VoiceChannel = 2;
  s.VoiceCharCount = 4;
  std::filesystem::create_directory(dir_ + "/voice");
  std::ofstream(dir_ + "/voice/v.wav", std::ios::binary) << test::SilentWav(48000);
  ::setenv("SDL_AUDIODRIVER", "disk", 1);
  ::setenv("SDL_DISKAUDIOFILE", (dir_ + "/out.raw").c_str(), 1);
  SoundStarted = 1;
  struct Case {
    uint16_t character;
    const char* file;
    uint8_t dummyMode;
    bool plays;
    const char* error;
  };
  const Case cases[] = {
      {0, "v.wav", 0, true, ""},
      {1, "v.wav", 0, false, ""},  // volume 0
      {0xFFFF, "v.wav", 0, false, ""},
      {0, "none.wav", 0, false, "BakLogKoe:　音声の再生に失敗しました"},
      {0, "none.wav", 2, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.character));
    g_errors.clear();
    ctx_.reset();  // shuts the sound down
    g_SoundManager.Init(nullptr, s.SoundChannelCount, g_ExecutableFolder);
    g_DebugSettings.SoundDummyMode = c.dummyMode;
    ScriptContext& ctx = Load("BakLogKoe 0\n");
    SetNewest(1, 2);
    ctx.BakLog.Entries[0].VoiceChar = c.character;
    ctx.BakLog.Entries[0].VoiceFile = c.file;
    ctx.KoeVolumeTable[1] = 0;
    Run();
    EXPECT_EQ(g_SoundManager.IsChannelActive(2), c.plays);
    if (c.error[0] == '\0') {
      EXPECT_TRUE(g_errors.empty()) << test::ScriptErrorText();
    } else {
      ASSERT_EQ(g_errors.size(), 1u) << test::ScriptErrorText();
      EXPECT_EQ(g_errors[0], c.error);
    }
  }
  ctx_.reset();
  g_SoundManager.Shutdown();
  g_DebugSettings.SoundDummyMode = 0;
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
}

}  // namespace
}  // namespace zavo
