// Start-up configuration files: debug ini, save folder, SaveDel.ini and the
// DirectX setting file, each against a temporary executable folder.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/cp932.h"
#include "platform/msgbox.h"
#include "shell/config.h"
#include "shell/key_material.h"
#include "shell/process_state.h"
#include "shell/system_data.h"

namespace zavo {
namespace {

namespace stdfs = std::filesystem;
using platform::MsgBoxResult;

// Missing parent folders are created first, so a test can write into Zavo_Debug or save/sub
// without preparing them. Binary mode keeps "\r\n" as written, and the stream closes on return, so
// the bytes are in the file before the code under test opens it.
void WriteBytes(const stdfs::path& path, const std::string& bytes) {
  stdfs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A file that cannot be opened gives the same empty string as an empty file, so a comparison with
// "" does not prove that the file exists.
std::string ReadBytes(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The code under test works on process-wide globals, so the fixture sets them to known values
// before a test and gives it a temporary tree of its own. The executable folder lies one level
// below root_, which leaves room to check that nothing lands or is deleted outside it.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the template has to be a writable array, and
    // root_ can be taken from it only after the call.
    char tmpl[] = "/tmp/zavo-config-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    exe_ = root_ / "game";
    stdfs::create_directories(exe_);
    SetExecutableFolder(exe_.string());
    // An empty save folder means that none is set up; tests that need one fill it themselves or
    // call SetupSaveFolder.
    g_SaveFolder[0] = '\0';

    // The whole object is reset before the three strings are written, so the reset cannot wipe
    // them. KeyMaterial and GameId feed the key that WriteDebugIni computes.
    g_SystemData = SystemData();
    std::strcpy(Settings().KeyMaterial, "Key4Debug7Check");
    std::strcpy(Settings().GameId, "ZAVO-TEST-01");
    std::strcpy(Settings().Title, "Test Game");

    // FreeDebugSettings also drops the debug tokens, so CreateDebugTokens has to come after it.
    FreeDebugSettings();
    CreateDebugTokens();
    StartScenarioNo = 0;
    SecondaryInstance = 0;
    Direct3DMode = 1;
    // 16 and 3 serve as marks: the DirectX tests expect exactly these values where a file is too
    // short to set the interval or the sleep.
    FrameInterval = 16;
    EffectStepSleep = 3;
    platform::SetScriptedAnswers({});
    platform::ClearShownMessageBoxes();
  }

  void TearDown() override {
    // This closes the log file, if one is open, before its folder is removed below.
    FreeDebugSettings();
    // A null check brings back the real folder test, so that a stub from one test does not decide
    // the next.
    SetWritableFolderCheck(nullptr);
    std::error_code ec;
    // A test may have taken away the write permission of the executable folder, and without it the
    // entries inside could not be removed. The error_code forms keep a failed cleanup from
    // throwing.
    stdfs::permissions(exe_, stdfs::perms::owner_all, stdfs::perm_options::add, ec);
    stdfs::remove_all(root_, ec);
  }

  static void SetExecutableFolder(const std::string& folder) {
    // The comparison is strict because strcpy also writes the terminating zero. A failed ASSERT
    // leaves this helper alone, not the SetUp that called it.
    ASSERT_LT(folder.size(), kPathSize);
    std::strcpy(g_ExecutableFolder, folder.c_str());
  }

  stdfs::path DebugDir() const { return exe_ / "Zavo_Debug"; }

  // A debug ini whose key passes the check, with more lines of [Debug] and
  // any further sections.
  void WriteDebugIni(const std::string& debugLines, const std::string& more = "") {
    // The key is computed from the settings at the time of the call, so a test that changes
    // KeyMaterial or GameId must do so first.
    const std::string key = MakeDebugKey(Settings().KeyMaterial, Settings().GameId);
    // debugLines land directly under the key and so still belong to [Debug]; text in the second
    // argument has to start with its own section header. The line break added after debugLines
    // lets callers leave off the last one.
    WriteBytes(DebugDir() / "Zavo_Debug.ini",
               "[Debug]\r\nDebugKey=" + key + "\r\n" + debugLines + "\r\n" + more);
  }

  stdfs::path root_;
  stdfs::path exe_;
};

// ---------------------------------------------------------------------------
// Debug ini

TEST_F(ConfigTest, MissingOrForeignIniLeavesEverythingOff) {
  // No ini has been written yet. The scenario 4 on the command line must not take effect here or
  // with the wrong key below; the check for 0 covers both calls.
  EXPECT_FALSE(ReadDebugIni("Debug/4"));
  EXPECT_FALSE(DebugMode());

  // A wrong key ignores the whole file, including the start scenario.
  WriteBytes(DebugDir() / "Zavo_Debug.ini",
             "[Debug]\nDebugKey=NotTheKey\nDebugON=1\nSeenNo=7\nTextLogMax=9\nZavoLog=1\n");
  // A std::string copy is taken so that the last check compares contents as they were before the
  // call, not a buffer with itself.
  const std::string before = Settings().KeyMaterial;
  EXPECT_FALSE(ReadDebugIni("Debug/4"));
  EXPECT_FALSE(DebugMode());
  EXPECT_EQ(StartScenarioNo, 0);
  EXPECT_TRUE(g_DebugSettings.TextLog.empty());
  EXPECT_EQ(g_DebugSettings.AllTextBuilt, nullptr);
  EXPECT_FALSE(stdfs::exists(DebugDir() / "Zavo_Log1.csv"));
  // The key material itself is left as system.dat gave it.
  EXPECT_EQ(before, Settings().KeyMaterial);
}

TEST_F(ConfigTest, DebugOnNeedsExactlyOne) {
  // The return value and debug mode are separate results: a passing key makes ReadDebugIni return
  // true in all four rows, while only the value 1 switches debug mode on.
  const struct {
    const char* line;
    bool on;
  } cases[] = {{"DebugON=1", true}, {"DebugON=0", false}, {"DebugON=2", false}, {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Freeing removes what the previous row left, but the tokens too, so they are made again
    // before the next read.
    FreeDebugSettings();
    CreateDebugTokens();
    WriteDebugIni(c.line);
    EXPECT_TRUE(ReadDebugIni(""));
    EXPECT_EQ(DebugMode(), c.on);
    // The rest of the ini is read either way.
    EXPECT_EQ(g_DebugSettings.TextLog.size(), 5u);
    // ASSERT rather than EXPECT, because the next line reads through the pointer.
    ASSERT_NE(g_DebugSettings.FlgTextShown, nullptr);
    EXPECT_EQ(g_DebugSettings.FlgTextShown[0], '\0');
  }
}

TEST_F(ConfigTest, CheckedIniSetsValuesAndBuffers) {
  // Values are decimal and cut to one byte: 375 is 256 + 119, so 119 is stored, while 116 fits
  // unchanged. Reading "0x77" stops at the x and leaves 0.
  WriteDebugIni(
      "DebugON=1\r\nSoundDummyMode=257\r\nZavoDebugBT_RepeatSE=116\r\n"
      "ZavoDebugBT_TextSearchSkip=0x77\r\nZavoDebugBT_Flg=375\r\n");
  // A null command line is accepted and the ini is still read.
  ASSERT_TRUE(ReadDebugIni(nullptr));
  const DebugSettings& d = g_DebugSettings;
  EXPECT_EQ(d.SoundDummyMode, 1);  // low byte of 257
  EXPECT_EQ(d.HotKeys[HotKeyRepeatSE], 116);
  EXPECT_EQ(d.HotKeys[HotKeyFlg], 375 & 0xFF);
  EXPECT_EQ(d.HotKeys[HotKeyTextSearchSkip], 0);  // "0x77" reads as 0
  EXPECT_EQ(d.HotKeys[HotKeyAll], 0);
  EXPECT_EQ(d.LogSwitch, 0);
  EXPECT_EQ(d.LogFile, nullptr);
  for (const auto* buffer : {&d.AllTextBuilt, &d.AllTextShown, &d.TxtTextBuilt, &d.TxtTextShown,
                             &d.FlgTextBuilt, &d.FlgTextShown, &d.SkipSearchText}) {
    ASSERT_NE(*buffer, nullptr);
    EXPECT_EQ((*buffer)[0], '\0');
  }

  // Freeing has to undo the whole read: debug mode goes off, the tokens and buffers become null
  // and the text log is emptied.
  FreeDebugSettings();
  EXPECT_FALSE(DebugMode());
  EXPECT_EQ(DebugTokenA, nullptr);
  EXPECT_EQ(g_DebugSettings.AllTextBuilt, nullptr);
  EXPECT_TRUE(g_DebugSettings.TextLog.empty());
}

TEST_F(ConfigTest, StartScenarioFromCommandLineOrSeenNo) {
  // A matching "Debug/" prefix settles the choice even when no number follows: "Debug/x" and
  // "Debug/" give 0 and do not fall back to SeenNo. Numbers keep 16 bits, so 70000 becomes 70000 -
  // 65536 = 4464 and 65537 becomes 1.
  const struct {
    const char* args;
    const char* seenLine;
    uint16_t expected;
  } cases[] = {
      {"Debug/12", "SeenNo=3", 12},
      {"debug/12", "SeenNo=3", 3},  // the prefix is case-sensitive
      {"", "SeenNo=3", 3},
      {"Debug/12 -other", "SeenNo=3", 12},
      {"Debug/70000", "SeenNo=3", 70000 & 0xFFFF},  // low 16 bits
      {"Debug/x", "SeenNo=3", 0},
      {"Debug/", "SeenNo=3", 0},
      {"", "", 0},
      {"", "SeenNo=65537", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.args) + " / " + c.seenLine);
    // No row expects 999, so the rows that expect 0 prove that the function writes 0 instead of
    // leaving the old number.
    StartScenarioNo = 999;
    WriteDebugIni(c.seenLine);
    ASSERT_TRUE(ReadDebugIni(c.args));
    EXPECT_EQ(StartScenarioNo, c.expected);
    // The tokens are not made again here: the read succeeds without them, and the start scenario
    // does not depend on them.
    FreeDebugSettings();
  }
}

TEST_F(ConfigTest, TextLogSizeIsLowByteLimitedTo100) {
  // The cut to a byte comes before the limit: 300 becomes 300 - 256 = 44 and stays 44, whereas
  // limiting first would give 100. 101 fits a byte and is then limited to 100. Without the line
  // the size is 5.
  const struct {
    const char* line;
    size_t entries;
  } cases[] = {{"TextLogMax=5", 5},   {"TextLogMax=100", 100}, {"TextLogMax=300", 44},
               {"TextLogMax=0", 0},   {"TextLogMax=101", 100}, {"", 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    WriteDebugIni(c.line);
    ASSERT_TRUE(ReadDebugIni(""));
    EXPECT_EQ(g_DebugSettings.TextLogMax, c.entries);
    // The vector itself must have the limited size, not just the stored maximum, and a size of 0
    // is valid and gives an empty log.
    ASSERT_EQ(g_DebugSettings.TextLog.size(), c.entries);
    EXPECT_EQ(g_DebugSettings.TextLogIndex, 0);
    for (const TextLogEntry& e : g_DebugSettings.TextLog) EXPECT_EQ(e[0], '\0');
    FreeDebugSettings();
  }
}

TEST_F(ConfigTest, NameListsParseAndMalformedListsAreDropped) {
  // With "70001:" in front the value is 306 bytes long, which is past what the ini keeps, so 253
  // of the 300 letters remain.
  const std::string longName(300, 'n');
  WriteDebugIni("DebugON=1",
                "[DebugDefine_obj]\r\nOList_Kazu=4\r\nOList_0001=5:Hero\r\nOList_0002=:Hero\r\n"
                "OList_0003=-1:a:b\r\nOList_0004=70001:" + longName + "\r\n"
                "[DebugDefine_BGM]\r\nBGMList_Kazu=2\r\nBGMList_0001=1:Theme\r\nBGMList_0002=5\r\n"
                "[DebugDefine_SE]\r\nSEList_Kazu=3\r\nSEList_0001=1:Door\r\n"
                "[DebugDefine_DI]\r\nFList_DI_Kazu=2000000000\r\nFList_DI_0001=1:x\r\n"
                "[DebugDefine_BGSE]\r\nBGSEList_Kazu=1\r\nBGSEList_0001=9:Rain\r\n"
                "[DebugDefine_VOICE]\r\nVOICEList_Kazu=0\r\nVOICEList_0001=1:Unused\r\n");
  ASSERT_TRUE(ReadDebugIni(""));
  const auto& lists = g_DebugSettings.NameLists;

  ASSERT_EQ(lists[NameListObj].size(), 4u);
  EXPECT_EQ(lists[NameListObj][0].Number, 5);
  EXPECT_STREQ(lists[NameListObj][0].Name, "Hero");
  // Nothing before the colon reads as number 0, and the entry still counts.
  EXPECT_EQ(lists[NameListObj][1].Number, 0);
  EXPECT_STREQ(lists[NameListObj][1].Name, "Hero");
  // Numbers keep their low 16 bits: -1 becomes 0xFFFF, and 70001 below becomes 4465.
  EXPECT_EQ(lists[NameListObj][2].Number, 0xFFFF);
  EXPECT_STREQ(lists[NameListObj][2].Name, "a:b");  // split at the first colon
  EXPECT_EQ(lists[NameListObj][3].Number, 70001 & 0xFFFF);
  // The ini keeps 259 bytes of the value; the name is what follows "70001:".
  EXPECT_EQ(std::string(lists[NameListObj][3].Name), std::string(259 - 6, 'n'));

  // One bad entry drops the whole list, including the good entry before it.
  EXPECT_TRUE(lists[NameListBgm].empty());    // entry without a colon
  EXPECT_TRUE(lists[NameListSe].empty());     // entry missing
  // Reading stops at the first missing entry, so a count of two billion costs one message and not
  // a huge table or a long loop.
  EXPECT_TRUE(lists[NameListDI].empty());     // count far past the entries
  EXPECT_TRUE(lists[NameListVoice].empty());  // count 0
  ASSERT_EQ(lists[NameListBgSe].size(), 1u);  // lists after a bad one are still read
  EXPECT_STREQ(lists[NameListBgSe][0].Name, "Rain");
  EXPECT_TRUE(DebugMode());  // a bad list does not touch debug mode

  // One message comes for each dropped list and names the entry that failed; the list with count 0
  // gives none. The order is that in which the lists are read, DI before BGM before SE, not that
  // of the sections in the ini, so changing the reading order changes this result.
  const std::vector<std::string> expected = {
      "Zavo: デバッグ情報登録エラー：FList_DI_0002",
      "Zavo: デバッグ情報登録エラー：BGMList_0002",
      "Zavo: デバッグ情報登録エラー：SEList_0002",
  };
  EXPECT_EQ(platform::ShownMessageBoxes(), expected);
}

TEST_F(ConfigTest, LogSwitchRecreatesLogFiles) {
  // Both old logs exist beforehand, to show that switching the log on empties the first file and
  // removes the second without creating it again.
  WriteBytes(DebugDir() / "Zavo_Log1.csv", "old log 1");
  WriteBytes(DebugDir() / "Zavo_Log2.csv", "old log 2");
  WriteDebugIni(
      "ZavoLog=1\r\nZavoLogProcNo=3\r\nZavoLogFileSize=5000\r\nZavoLogProcOutputFlg07=0\r\n"
      "ZavoLogProcOutputFlg255=258\r\n");
  ASSERT_TRUE(ReadDebugIni(""));
  const DebugSettings& d = g_DebugSettings;
  EXPECT_EQ(d.LogSwitch, 1);
  EXPECT_EQ(d.LogProcNo, 3);
  EXPECT_EQ(d.LogFileSizeLimit, 5000u);
  // The ini has no line for flag 0, so this is the default of 1. Flag 255 is given as 258, whose
  // low byte is 2.
  EXPECT_EQ(d.LogFlags[0], 1);
  EXPECT_EQ(d.LogFlags[7], 0);
  EXPECT_EQ(d.LogFlags[255], 2);
  EXPECT_FALSE(stdfs::exists(DebugDir() / "Zavo_Log2.csv"));
  // The ASSERT protects the fputs below, and it also shows that the empty content read next comes
  // from a file that was opened.
  ASSERT_NE(d.LogFile, nullptr);
  EXPECT_EQ(ReadBytes(DebugDir() / "Zavo_Log1.csv"), "");
  // The line may still sit in the stream's buffer, so the file is compared only after
  // FreeDebugSettings has closed it.
  std::fputs("line\n", d.LogFile.get());
  FreeDebugSettings();  // closes the log
  EXPECT_EQ(ReadBytes(DebugDir() / "Zavo_Log1.csv"), "line\n");

  // A switch whose low byte is 0 is off: the old files stay.
  WriteBytes(DebugDir() / "Zavo_Log2.csv", "old log 2");
  WriteDebugIni("ZavoLog=256\r\nZavoLogProcNo=3");
  CreateDebugTokens();
  ASSERT_TRUE(ReadDebugIni(""));
  EXPECT_EQ(g_DebugSettings.LogSwitch, 0);
  // With the switch off the other log settings are not taken over: the number stays at -1 although
  // the ini says 3.
  EXPECT_EQ(g_DebugSettings.LogProcNo, -1);
  EXPECT_EQ(g_DebugSettings.LogFile, nullptr);
  EXPECT_TRUE(stdfs::exists(DebugDir() / "Zavo_Log2.csv"));
}

// ---------------------------------------------------------------------------
// DirectX setting file

TEST_F(ConfigTest, DirectXSettingFileSetsBytesAsFarAsTheFileReaches) {
  // Byte 0 is the mode, bytes 1 to 4 the interval and bytes 5 to 8 the sleep, both lowest byte
  // first; anything after the ninth byte is ignored. A field cut short takes the bytes that are
  // there: 0x21 0x01 replace the low half of 16, whose upper half is 0, and give 0x0121. The
  // lengths are passed explicitly because the data contains zero bytes.
  const struct {
    const char* name;
    bool present;
    std::string bytes;
    uint8_t mode;
    uint32_t interval;
    uint32_t sleep;
  } cases[] = {
      {"missing", false, "", 1, 16, 3},
      {"empty", true, "", 1, 16, 3},
      {"one byte", true, std::string("\0", 1), 0, 16, 3},
      {"three bytes", true, std::string("\x02\x21\x01", 3), 2, 0x0121, 3},
      {"five bytes", true, std::string("\x00\x01\x02\x03\x04", 5), 0, 0x04030201, 3},
      {"nine bytes", true, std::string("\x01\x0A\x00\x00\x00\x07\x00\x00\x00", 9), 1, 10, 7},
      {"longer", true, std::string("\x02\x14\x00\x00\x00\x00\x00\x00\x00\xFF\xFF", 11), 2, 20, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Short files leave these values alone, so without the reset a row would see the numbers of
    // the row before it.
    FrameInterval = 16;
    EffectStepSleep = 3;
    const stdfs::path file = exe_ / "dx.dat";
    // Removing the last row's file keeps the rows independent of their order; removing a file that
    // is not there is no error.
    stdfs::remove(file);
    if (c.present) WriteBytes(file, c.bytes);
    EXPECT_EQ(ReadDirectXSettingFile(file.string()), c.mode);
    EXPECT_EQ(FrameInterval.load(), c.interval);
    EXPECT_EQ(EffectStepSleep.load(), c.sleep);
  }
}

TEST_F(ConfigTest, DirectXSettingFileLivesInTheSaveFolder) {
  EXPECT_EQ(DirectXSettingFilePath(), "");  // the game names no file
  std::strcpy(Settings().DirectXFileName, "dx.dat");
  EXPECT_EQ(DirectXSettingFilePath(), "");  // no save folder: never a path at the root
  // The folder is not created here; the path is put together from the two names alone, joined by a
  // backslash.
  std::strcpy(g_SaveFolder, "/games/save");
  EXPECT_EQ(DirectXSettingFilePath(), "/games/save\\dx.dat");
  std::strcpy(Settings().DirectXFileName, "sub\\dx.dat");
  EXPECT_EQ(DirectXSettingFilePath(), "/games/save\\sub\\dx.dat");
  // Names that would leave the save folder name no file at all.
  for (const char* outside : {"..\\dx.dat", "../../etc/dx.dat", "\\dx.dat", "/tmp/dx.dat", "sub\\..\\..\\dx.dat"}) {
    // Both kinds of separator are refused at the start, and climbing is refused in the middle as
    // well: "sub\..\..\dx.dat" goes down one level and up two.
    std::strcpy(Settings().DirectXFileName, outside);
    EXPECT_EQ(DirectXSettingFilePath(), "") << outside;
  }
}

TEST_F(ConfigTest, SaveDirectXONOFFChangesOnlyByteZero) {
  const stdfs::path file = exe_ / "dx.dat";
  // These eight bytes are an interval of 16 and a sleep of 5. They have to survive a change of
  // mode, so the file must be updated in place and not written anew with one byte.
  const std::string rest("\x10\x00\x00\x00\x05\x00\x00\x00", 8);
  WriteBytes(file, std::string(1, '\x01') + rest);
  ASSERT_TRUE(SaveDirectXONOFF(file.string(), 0));
  EXPECT_EQ(ReadBytes(file), std::string(1, '\0') + rest);
  ASSERT_TRUE(SaveDirectXONOFF(file.string(), 2));
  EXPECT_EQ(ReadBytes(file), std::string(1, '\x02') + rest);

  const stdfs::path fresh = exe_ / "new.dat";
  ASSERT_TRUE(SaveDirectXONOFF(fresh.string(), 0));
  // A new file holds the mode byte alone, a length that ReadDirectXSettingFile accepts, leaving
  // interval and sleep as they were.
  EXPECT_EQ(ReadBytes(fresh), std::string(1, '\0'));

  // A missing parent folder is not created; the save reports failure.
  EXPECT_FALSE(SaveDirectXONOFF((exe_ / "no-such-folder" / "dx.dat").string(), 0));
  EXPECT_FALSE(SaveDirectXONOFF(exe_.string(), 0));  // a folder is not the file
}

TEST_F(ConfigTest, DirectXQuestionOnlyForModeZero) {
  // Answering No to starting without DirectX turns the mode from 0 to 1, and Yes keeps 0. Modes 1
  // and 2 are not asked about, and neither is a second copy of the game, which keeps mode 0.
  const struct {
    uint8_t mode;
    uint8_t secondary;
    MsgBoxResult answer;
    uint8_t expected;
    size_t boxes;
  } cases[] = {
      {0, 0, MsgBoxResult::No, 1, 1},
      {0, 0, MsgBoxResult::Yes, 0, 1},
      {1, 0, MsgBoxResult::No, 1, 0},
      {2, 0, MsgBoxResult::No, 2, 0},
      {0, 1, MsgBoxResult::No, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.mode) * 10 + c.secondary);
    platform::ClearShownMessageBoxes();
    platform::SetScriptedAnswers({c.answer});
    Direct3DMode = c.mode;
    SecondaryInstance = c.secondary;
    AskDirectXQuestion();
    EXPECT_EQ(Direct3DMode.load(), c.expected);
    EXPECT_EQ(platform::ShownMessageBoxes().size(), c.boxes);
    // Rows that show no box leave their answer unused, so it is taken back before the next row.
    platform::SetScriptedAnswers({});
  }
  platform::ClearShownMessageBoxes();
  Direct3DMode = 0;
  SecondaryInstance = 0;
  Settings().Language = 0;
  platform::SetScriptedAnswers({MsgBoxResult::Yes});
  AskDirectXQuestion();
  ASSERT_EQ(platform::ShownMessageBoxes().size(), 1u);
  // Two lines; the record of a box shows the line break as blanks.
  const std::string shown = platform::ShownMessageBoxes()[0];
  // rfind with position 0 can match only at the start, so this is a starts-with test.
  EXPECT_EQ(shown.rfind("Test Game: DirectXを使用しない設定になっています", 0), 0u) << shown;
  EXPECT_TRUE(shown.ends_with("このまま起動してもよろしいですか？")) << shown;
}

// ---------------------------------------------------------------------------
// Save folder

TEST_F(ConfigTest, SaveFolderInExecutableFolder) {
  // The stub reports the folder as writable, so the save folder stays next to the executable and
  // the cases differ only in the sub-folder name.
  SetWritableFolderCheck([](std::string_view) { return true; });
  // A refused name is no failure: the function returns true and uses the executable folder itself.
  // "a..b" is refused too, although it climbs nowhere.
  const struct {
    const char* sub;
    const char* expectedTail;  // after the executable folder
  } cases[] = {
      {"", ""},
      {"save", "\\save"},
      {"..\\up", ""},  // may not leave the executable folder
      {"a..b", ""},
      {"\\abs", ""},
      {"/abs", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sub);
    std::strcpy(Settings().SaveSubFolder, c.sub);
    EXPECT_TRUE(SetupSaveFolder());
    EXPECT_EQ(std::string(g_SaveFolder), exe_.string() + c.expectedTail);
  }
  // The stored path contains a backslash, yet the folder on disk is a real sub-folder "save" and
  // not one with a backslash in its name.
  EXPECT_TRUE(stdfs::is_directory(exe_ / "save"));
  EXPECT_FALSE(stdfs::exists(root_ / "up"));
}

TEST_F(ConfigTest, SaveFolderMovesToUserDataWhenExecutableFolderIsReadOnly) {
  const char* oldXdg = std::getenv("XDG_DATA_HOME");
  // The value is copied because setenv may invalidate the pointer from getenv. The pointer is
  // afterwards only compared with null, to tell an unset variable from an empty one.
  const std::string savedXdg = oldXdg != nullptr ? oldXdg : "";
  const stdfs::path data = root_ / "home" / "data";  // does not exist yet
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  // The slash must not split the title into two folders; it becomes an underscore, giving
  // "Zavo_Test".
  std::strcpy(Settings().Title, "Zavo/Test");

  SetWritableFolderCheck([](std::string_view) { return false; });
  std::strcpy(Settings().SaveSubFolder, "save");
  EXPECT_TRUE(SetupSaveFolder());
  EXPECT_EQ(std::string(g_SaveFolder), (data / "Zavo_Test" / "save").string());
  EXPECT_TRUE(stdfs::is_directory(data / "Zavo_Test" / "save"));

  Settings().SaveSubFolder[0] = '\0';
  EXPECT_TRUE(SetupSaveFolder());
  EXPECT_EQ(std::string(g_SaveFolder), (data / "Zavo_Test").string());  // no trailing separator

  // The real test of the folder, where permissions stop this user.
  SetWritableFolderCheck(nullptr);
  // Root can write regardless of permission bits, so this part would prove nothing for root.
  if (geteuid() != 0) {
    stdfs::permissions(exe_, stdfs::perms::owner_read | stdfs::perms::owner_exec);
    EXPECT_TRUE(SetupSaveFolder());
    EXPECT_EQ(std::string(g_SaveFolder), (data / "Zavo_Test").string());
    stdfs::permissions(exe_, stdfs::perms::owner_all);
  }
  // With the permission back, the same call returns to the executable folder: the choice is made
  // anew on each call and does not stick to the user data folder.
  EXPECT_TRUE(SetupSaveFolder());
  EXPECT_EQ(std::string(g_SaveFolder), exe_.string());

  // Japanese titles and data folders: host names put together once, not
  // converted twice ("Zavo デモ" once became "Zavo 繝?Δ").
  const stdfs::path japanese = root_ / "データ";
  setenv("XDG_DATA_HOME", japanese.c_str(), 1);
  // Settings and g_SaveFolder hold code page 932 bytes while the file system here uses UTF-8, so
  // the title is converted on the way in and the result is converted back before it is compared.
  std::strcpy(Settings().Title, cp932::FromUtf8("Zavo デモ").c_str());
  SetWritableFolderCheck([](std::string_view) { return false; });
  EXPECT_TRUE(SetupSaveFolder());
  EXPECT_EQ(cp932::ToUtf8(g_SaveFolder), (japanese / "Zavo デモ").string());
  EXPECT_TRUE(stdfs::is_directory(japanese / "Zavo デモ"));
  // A data folder code page 932 cannot spell, or one that cannot be written,
  // gives no save folder.
  setenv("XDG_DATA_HOME", (root_ / "josé").c_str(), 1);
  EXPECT_FALSE(SetupSaveFolder());
  // A failure also clears the path left by the successful call before it, so later code cannot go
  // on using the old folder.
  EXPECT_EQ(g_SaveFolder[0], '\0');
  if (geteuid() != 0) {
    setenv("XDG_DATA_HOME", japanese.c_str(), 1);
    // The folder already exists from the call above, so finding it is not enough: it must also be
    // writable.
    stdfs::permissions(japanese / "Zavo デモ", stdfs::perms::owner_read | stdfs::perms::owner_exec);
    EXPECT_FALSE(SetupSaveFolder());
    stdfs::permissions(japanese / "Zavo デモ", stdfs::perms::owner_all);
  }

  // The variable belongs to the whole process, so it is put back as it was, including the case
  // where it was not set.
  if (oldXdg != nullptr) {
    setenv("XDG_DATA_HOME", savedXdg.c_str(), 1);
  } else {
    unsetenv("XDG_DATA_HOME");
  }
}

TEST_F(ConfigTest, SaveFolderThatDoesNotFitIsRefused) {
  SetWritableFolderCheck([](std::string_view) { return true; });
  // Folder, backslash and this name come to exactly kPathSize bytes, which leaves no room for the
  // terminating zero. The name one byte shorter gives kPathSize - 1 and is the longest that fits.
  const std::string sub(kPathSize - exe_.string().size() - 1, 's');  // one byte too many
  std::strcpy(Settings().SaveSubFolder, sub.c_str());
  EXPECT_FALSE(SetupSaveFolder());
  EXPECT_EQ(g_SaveFolder[0], '\0');
  const std::string fits(sub.size() - 1, 's');
  std::strcpy(Settings().SaveSubFolder, fits.c_str());
  EXPECT_TRUE(SetupSaveFolder());
  EXPECT_EQ(std::strlen(g_SaveFolder), kPathSize - 1);
}

// Opening the save folder removes the temporaries that saves killed
// mid-write left there; a temporary whose writer still runs, other names,
// folders and links stay, and a second copy of the game removes nothing.
TEST_F(ConfigTest, SaveFolderOpenRemovesStaleTemporaries) {
  SetWritableFolderCheck([](std::string_view) { return true; });
  std::strcpy(Settings().SaveSubFolder, "save");
  const stdfs::path save = exe_ / "save";
  // The pattern is a leading dot, a name that is not empty, two numbers and ".tmp" at the very
  // end. It has to be matched from the end: in ".slot.1.2.sav.7.1.tmp" the numbers are 7 and 1,
  // and "slot.1.2.sav" is the name.
  const struct {
    const char* name;
    bool removed;
  } files[] = {
      {".Save.$$$.4242.0.tmp", true},
      {".slot1.sav.99999.17.tmp", true},
      {".slot.1.2.sav.7.1.tmp", true},   // dots and digits in the slot's own name
      {"sub/.slot2.sav.5.3.tmp", true},  // a slot in a sub-folder
      {"Save.$$$", false},
      {"slot1.sav", false},
      {".slot1.sav.tmp", false},
      {"slot1.sav.5.3.tmp", false},  // no leading dot
      {".5.3.tmp", false},           // no name
      {".slot1.sav.5.x.tmp", false},
      {".slot1.sav.5.3.tmpx", false},
  };
  for (int secondary = 1; secondary >= 0; --secondary) {
    SCOPED_TRACE(secondary ? "second copy" : "first copy");
    // The folder is built anew in both rounds, because the first copy's round has to find the full
    // set of files.
    stdfs::remove_all(save);
    stdfs::create_directories(save / "sub");
    // The unnamed stream closes at the end of the statement, so no writer holds these files when
    // the folder is opened.
    for (const auto& f : files) std::ofstream(save / f.name) << "x";
    // A writer that still runs holds its temporary locked.
    std::ofstream(save / ".slot3.sav.77.0.tmp") << "x";
    const int held = ::open((save / ".slot3.sav.77.0.tmp").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    // flock belongs to the open file and not to the process, so this lock also stops a cleanup
    // that opens the file again within the same process.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    stdfs::create_directory(save / ".dir.1.2.tmp");
    std::ofstream(root_ / "outside") << "x";
    // The link's own name fits the pattern while its target lies outside the save folder. Both the
    // link and the target are checked below.
    stdfs::create_symlink(root_ / "outside", save / ".link.1.2.tmp");

    SecondaryInstance = uint8_t(secondary);
    EXPECT_TRUE(SetupSaveFolder());
    for (const auto& f : files) {
      // A second copy removes nothing, so there the files all stay whatever their row says.
      EXPECT_EQ(stdfs::exists(save / f.name), secondary || !f.removed) << f.name;
    }
    EXPECT_TRUE(stdfs::exists(save / ".slot3.sav.77.0.tmp"));
    EXPECT_TRUE(stdfs::is_directory(save / ".dir.1.2.tmp"));
    // is_symlink looks at the link itself; exists would follow it to the target.
    EXPECT_TRUE(stdfs::is_symlink(save / ".link.1.2.tmp"));
    EXPECT_TRUE(stdfs::exists(root_ / "outside"));
    ::close(held);
  }
}

// ---------------------------------------------------------------------------
// SaveDel.ini

class SaveDelTest : public ConfigTest {
 protected:
  void SetUp() override {
    // The base comes first, since it makes exe_ and also empties g_SaveFolder, which is filled
    // below.
    ConfigTest::SetUp();
    save_ = exe_ / "save";
    stdfs::create_directories(save_);
    // The path is set directly, so these tests do not depend on SetupSaveFolder or its removal of
    // temporaries.
    std::strcpy(g_SaveFolder, save_.c_str());
  }
  void WriteSaveDel(const std::string& body) {
    // The ini lies in the executable folder, while the names in it refer to the save folder.
    WriteBytes(exe_ / "SaveDel.ini", "[SaveDel]\r\n" + body);
  }
  bool IniExists() const { return stdfs::exists(exe_ / "SaveDel.ini"); }
  // DelFlg 1 and one DelFileName entry per name.
  static std::string DeletionList(const std::vector<std::string>& names) {
    std::string body = "DelFileCount=" + std::to_string(names.size()) + "\r\nDelFlg=1\r\n";
    for (size_t n = 0; n < names.size(); ++n) {
      const std::string index = std::to_string(n);
      // The index is padded to four digits: 7 becomes "0007", and 12345 stays as it is. Without
      // the min, a five-digit index would make 4 - 5 wrap round to a huge unsigned length.
      body += "DelFileName" + std::string(4 - std::min<size_t>(4, index.size()), '0') + index +
              "=" + names[n] + "\r\n";
    }
    return body;
  }
  stdfs::path save_;
};

TEST_F(SaveDelTest, NothingToDeleteRemovesOnlyTheIni) {
  // The result tells the caller whether the game must stop, so false is the normal case and does
  // not mean an error.
  EXPECT_FALSE(ProcessSaveDelIni());  // no ini: nothing happens

  WriteBytes(save_ / "keep.sav", "x");
  // The rows are files already gone, a count of 0, a negative count, an entry outside the count,
  // and a flag of 0. None may ask a question or touch keep.sav, but all of them use up the ini.
  const char* bodies[] = {
      "DelFileCount=2\r\nDelFlg=1\r\nDelFileName0000=gone1.sav\r\nDelFileName0001=gone2.sav\r\n",
      "DelFileCount=0\r\nDelFlg=1\r\nDelFileName0000=keep.sav\r\n",
      "DelFileCount=-3\r\nDelFlg=1\r\nDelFileName0000=keep.sav\r\n",
      "DelFileCount=1\r\nDelFlg=1\r\nDelFileName0001=keep.sav\r\n",  // index past the count
      "DelFileCount=1\r\nDelFlg=0\r\nDelFileName0000=keep.sav\r\n",
  };
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    platform::ClearShownMessageBoxes();
    WriteSaveDel(body);
    EXPECT_FALSE(ProcessSaveDelIni());
    EXPECT_FALSE(IniExists());
    EXPECT_TRUE(stdfs::exists(save_ / "keep.sav"));
    EXPECT_TRUE(platform::ShownMessageBoxes().empty());
  }
}

TEST_F(SaveDelTest, QuestionDecidesTheDeletion) {
  const std::string body =
      "DelFileCount=3\r\nDelFlg=1\r\nDelFileName0000=a.sav\r\nDelFileName0001=missing.sav\r\n"
      "DelFileName0002=b.sav\r\n";
  WriteBytes(save_ / "a.sav", "a");
  WriteBytes(save_ / "b.sav", "b");
  WriteBytes(save_ / "c.sav", "c");
  WriteSaveDel(body);

  platform::SetScriptedAnswers({MsgBoxResult::No});
  EXPECT_TRUE(ProcessSaveDelIni());  // declined: this copy must not run
  // The ini stays after a No, so the second call below asks again from the same file.
  EXPECT_TRUE(IniExists());
  EXPECT_TRUE(stdfs::exists(save_ / "a.sav"));
  ASSERT_EQ(platform::ShownMessageBoxes().size(), 1u);
  EXPECT_EQ(platform::ShownMessageBoxes()[0],
            "Test Game: セーブデータが使用できません、削除してよろしいですか？");

  Settings().Language = 1;
  platform::ClearShownMessageBoxes();
  platform::SetScriptedAnswers({MsgBoxResult::Yes});
  // Yes deletes the listed files that exist and ignores missing.sav; c.sav is not listed and
  // stays. The ini goes as well, so the question does not come back.
  EXPECT_FALSE(ProcessSaveDelIni());
  EXPECT_FALSE(IniExists());
  EXPECT_FALSE(stdfs::exists(save_ / "a.sav"));
  EXPECT_FALSE(stdfs::exists(save_ / "b.sav"));
  EXPECT_TRUE(stdfs::exists(save_ / "c.sav"));
  ASSERT_EQ(platform::ShownMessageBoxes().size(), 1u);
  EXPECT_EQ(platform::ShownMessageBoxes()[0],
            "Test Game: Saved data is not available, are you sure you want to delete it?");
}

TEST_F(SaveDelTest, NamesOutsideTheSaveFolderAreNeverDeleted) {
  // The victims stand where the refused names would lead: one level above the save folder, and two
  // levels above it, the latter also listed by its absolute path.
  WriteBytes(exe_ / "victim", "v");
  WriteBytes(root_ / "victim", "v");
  WriteBytes(save_ / "sub" / "x", "x");
  stdfs::create_directories(save_ / "dir");
  // "ソ" is 0x83 0x5C in code page 932: its second byte is not a separator.
  const std::string katakana = cp932::FromUtf8("ソ.sav");
  WriteBytes(save_ / "ソ.sav", "s");
  // A lead byte before '/' converts to a stand-in character and a real '/'.
  WriteBytes(save_ / (cp932::ToUtf8("\x81") + "/x"), "x");
  const std::vector<std::string> refused = {
      "..\\victim", "../victim", "..\\..\\victim", (root_ / "victim").string(),
      "sub\\x",     "sub/x",     "..",            "dir",
      "\x81/x",
  };
  // Refused names do not count as existing files: no question is asked.
  WriteSaveDel(DeletionList(refused));
  platform::SetScriptedAnswers({MsgBoxResult::Yes});
  EXPECT_FALSE(ProcessSaveDelIni());
  EXPECT_TRUE(platform::ShownMessageBoxes().empty());
  // The ini is used up even though all its names were refused.
  EXPECT_FALSE(IniExists());

  // With one good name the question comes, and only that file goes.
  std::vector<std::string> names = refused;
  // The good name comes last, so the refused ones before it must be skipped and must not end the
  // pass.
  names.push_back(katakana);
  WriteSaveDel(DeletionList(names));
  platform::SetScriptedAnswers({MsgBoxResult::Yes});
  EXPECT_FALSE(ProcessSaveDelIni());
  EXPECT_EQ(platform::ShownMessageBoxes().size(), 1u);
  EXPECT_FALSE(stdfs::exists(save_ / "ソ.sav"));
  EXPECT_TRUE(stdfs::exists(exe_ / "victim"));
  EXPECT_TRUE(stdfs::exists(root_ / "victim"));
  EXPECT_TRUE(stdfs::exists(save_ / "sub" / "x"));
  EXPECT_TRUE(stdfs::is_directory(save_ / "dir"));
  EXPECT_TRUE(stdfs::exists(save_ / (cp932::ToUtf8("\x81") + "/x")));
}

TEST_F(SaveDelTest, LongListsAreReadInOnePass) {
  // 100,000 names, two of them present (one in another case): the list is
  // read once and the folder listed once, so this takes well under a second.
  std::vector<std::string> names;
  // The indexes run to 99999, so the list also covers entry names with five digits, beyond the
  // four-digit padding.
  for (int n = 0; n < 100000; ++n) names.push_back("old" + std::to_string(n) + ".sav");
  WriteBytes(save_ / "old17.sav", "a");
  WriteBytes(save_ / "OLD99999.SAV", "b");
  WriteBytes(save_ / "keep.sav", "c");
  WriteSaveDel(DeletionList(names));
  platform::SetScriptedAnswers({MsgBoxResult::Yes});
  EXPECT_FALSE(ProcessSaveDelIni());
  EXPECT_EQ(platform::ShownMessageBoxes().size(), 1u);
  EXPECT_FALSE(stdfs::exists(save_ / "old17.sav"));
  // The list says "old99999.sav", so names are matched without regard to case, although the file
  // system here may tell the two apart.
  EXPECT_FALSE(stdfs::exists(save_ / "OLD99999.SAV"));
  EXPECT_TRUE(stdfs::exists(save_ / "keep.sav"));
}

}  // namespace
}  // namespace zavo
