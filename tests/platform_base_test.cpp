// Files, ini files, code page 932 text and threads of the platform layer.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/cp932.h"
#include "platform/fs.h"
#include "platform/ini.h"
#include "platform/thread.h"
#include "platform/wake.h"
#include "support/thread_state.h"

namespace zavo {
namespace {

namespace stdfs = std::filesystem;

// ---------------------------------------------------------------- ini files

constexpr const char kIniText[] =
    "orphan=before any section\r\n"
    "[Screen]\r\n"
    "  Width = 640  \r\n"
    "width=800\r\n"
    "; Height=999\r\n"
    "Title = \"  quoted title  \"\r\n"
    "Half=\"\r\n"
    "Empty=\r\n"
    "\x83\x41=katakana a\r\n"
    "\x83\x61=katakana di\r\n"
    "[\x81\x5d\x81\x5d]\r\n"
    "name=dash section\r\n"
    "[screen]\r\n"
    "Width=1024\r\n"
    "Depth=32\n";

TEST(IniFile, LookupRules) {
  IniFile ini;
  ini.LoadFromText(kIniText);
  struct Case {
    const char* section;
    const char* key;
    const char* want;
  } cases[] = {
      {"screen", "WIDTH", "640"},               // case-insensitive, trimmed, first key wins
      {"Screen", "Height", "<def>"},            // commented out
      {"Screen", "Title", "  quoted title  "},  // quotes removed, inner blanks kept
      {"Screen", "Half", "\""},                 // a lone quote stays
      {"Screen", "Empty", ""},
      {"Screen", "\x83\x41", "katakana a"},  // second bytes 'A' and 'a' are not folded
      {"Screen", "\x83\x61", "katakana di"},
      {"\x81\x5d\x81\x5d", "NAME", "dash section"},  // ']' as a second byte
      {"Screen", "Depth", "<def>"},                  // only the first [Screen] is read
      {"", "orphan", "<def>"},
      {"Missing", "Width", "<def>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    EXPECT_EQ(ini.GetString(c.section, c.key, "<def>"), c.want);
    EXPECT_EQ(ini.HasKey(c.section, c.key), std::string(c.want) != "<def>");
  }
}

TEST(IniFile, GetStringCutsAtBufferSize) {
  IniFile ini;
  ini.LoadFromText("[s]\nk=\x95\x5c\x8e\xa6xyz\n");
  EXPECT_EQ(ini.GetString("s", "k", "", 4), "\x95\x5c\x8e");  // cut at bytes
  EXPECT_EQ(ini.GetString("s", "k", "", 1), "");
  EXPECT_EQ(ini.GetString("s", "k", "", 0), "");
  EXPECT_EQ(ini.GetString("s", "k", ""), "\x95\x5c\x8e\xa6xyz");
  EXPECT_EQ(ini.GetString("s", "missing", "default", 4), "def");
}

TEST(IniFile, GetIntTable) {
  struct Case {
    const char* value;
    int want;
  } cases[] = {
      {"12abc", 12},       {"", 0},          {"abc", 0},
      {"-5", -5},          {"+7", 7},        {"0x10", 0},
      {"  42  ", 42},      {"- 3", 0},       {"2147483647", INT_MAX},
      {"-2147483648", INT_MIN},              {"4294967297", 1},  // low 32 bits
      {"99999999999999999999999", -159383553},  // wraps, with no signed overflow
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    IniFile ini;
    ini.LoadFromText(std::string("[s]\nk=") + c.value + "\n");
    EXPECT_EQ(ini.GetInt("s", "k", 99), c.want);
  }
  IniFile ini;
  ini.LoadFromText("[s]\n");
  EXPECT_EQ(ini.GetInt("s", "k", 99), 99);
}

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zavo-platform-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { stdfs::remove_all(dir_); }

  void Write(const std::string& relative, const std::string& content) {
    const stdfs::path p = stdfs::path(dir_) / relative;
    stdfs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
  std::string Read(const std::string& relative) const {
    std::ifstream in(stdfs::path(dir_) / relative, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<std::string> Entries(const std::string& relative = "") const {
    std::vector<std::string> names;
    for (const auto& e : stdfs::directory_iterator(stdfs::path(dir_) / relative)) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // An engine path: the host folder followed by '\'-separated code page 932 names.
  std::string Engine(const std::string& rest) const { return dir_ + "\\" + rest; }

  std::string dir_;
};

using IniFileSave = TempDir;

TEST_F(IniFileSave, SaveAndLoadKeepValues) {
  IniFile ini;
  ini.LoadFromText("[Main]\nKeep=1\n");
  ini.SetString("main", "KEEP", "2");  // replaces the existing key
  ini.SetString("Other", "Padded", "  spaced  ");
  ini.SetString("Other", "Quoted", "\"q\"");
  ini.SetString("Other", "Name", "evil\r\n[Main]\r\nInjected=1");
  ASSERT_TRUE(ini.Save(Engine("CONFIG.INI")));
  EXPECT_EQ(Entries(), std::vector<std::string>{"CONFIG.INI"});

  IniFile back;
  ASSERT_TRUE(back.Load(Engine("config.ini")));
  EXPECT_EQ(back.GetInt("Main", "Keep", 0), 2);
  EXPECT_EQ(back.GetString("Other", "Padded", ""), "  spaced  ");
  EXPECT_EQ(back.GetString("Other", "Quoted", ""), "\"q\"");
  EXPECT_FALSE(back.HasKey("Main", "Injected"));

  IniFile missing;
  EXPECT_FALSE(missing.Load(Engine("none.ini")));
  EXPECT_FALSE(missing.HasKey("Main", "Keep"));
}

// ---------------------------------------------------------------- files

using FsTest = TempDir;

TEST_F(FsTest, ResolvesComponentsWithoutRegardToCase) {
  Write("Data/Sub/File.DAT", "abc");
  Write("\xe8\xa1\xa8\xe7\xa4\xba/Seen.txt", "kanji");  // "表示": second byte of 表 is '\'
  Write("\xe3\x82\xbb\xe3\x83\xbc\xe3\x83\x96/x.txt", "save");  // "セーブ"

  struct Case {
    std::string path;
    std::string want;
  } cases[] = {
      {"Data\\Sub\\File.DAT", "abc"},
      {"data\\SUB\\file.dat", "abc"},
      {"DATA/sub\\FILE.dat", "abc"},
      {"\x95\x5c\x8e\xa6\\SEEN.TXT", "kanji"},
      {cp932::FromUtf8("\xe3\x82\xbb\xe3\x83\xbc\xe3\x83\x96") + "\\X.TXT", "save"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string path = Engine(c.path);
    EXPECT_TRUE(fs::Exists(path));
    EXPECT_EQ(fs::FileSize(path), int64_t(c.want.size()));
    std::vector<uint8_t> data;
    ASSERT_TRUE(fs::ReadWholeFile(path, data));
    EXPECT_EQ(std::string(data.begin(), data.end()), c.want);
  }
  EXPECT_TRUE(fs::IsDirectory(Engine("data\\sub")));
  EXPECT_FALSE(fs::IsDirectory(Engine("data\\sub\\file.dat")));
  EXPECT_EQ(fs::FileSize(Engine("data")), -1);
  EXPECT_FALSE(fs::Exists(Engine("data\\nothing\\file.dat")));
  EXPECT_EQ(fs::ResolveHostPath(Engine("data\\Nothing\\x")), dir_ + "/data/Nothing/x");
  EXPECT_EQ(fs::ToHostPath("a\\\x95\x5c\\b"), "a/\xe8\xa1\xa8/b");
}

TEST_F(FsTest, FindFilesMatchesPrefixAndSuffix) {
  for (const char* name : {"SEEN0001.DAT", "seen0002.dat", "seen.dat", "seen0003.txt", "xseen0004.dat",
                           "seen\xe6\x97\xa5.dat"}) {
    Write(std::string("Scn/") + name, "");
  }
  std::vector<std::string> found = fs::FindFiles(Engine("scn"), "Seen", ".DAT");
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"SEEN0001.DAT", "seen.dat", "seen0002.dat",
                                             "seen\x93\xfa.dat"}));
  // The prefix and the suffix may not share characters of the name.
  EXPECT_TRUE(fs::FindFiles(Engine("scn"), "seen.d", ".dat").empty());
  EXPECT_TRUE(fs::FindFiles(Engine("missing"), "", "").empty());
}

TEST_F(FsTest, WriteFileAtomicReplacesAndLeavesNoTemporary) {
  // Without the wait the replaced file is freed on a worker thread.
  for (fs::Flush flush : {fs::Flush::Wait, fs::Flush::Start, fs::Flush::None}) {
    SCOPED_TRACE(int(flush));
    Write("Save/SAVE.DAT", "old contents that are longer");
    chmod((dir_ + "/Save/SAVE.DAT").c_str(), 0640);
    const std::string data = "new";
    ASSERT_TRUE(fs::WriteFileAtomic(Engine("save\\save.dat"), data.data(), data.size(), flush));
    EXPECT_EQ(Read("Save/SAVE.DAT"), "new");
    platform::JoinAllThreads(platform::kJoinForever);
    EXPECT_EQ(Entries("Save"), std::vector<std::string>{"SAVE.DAT"});
    struct stat st;
    ASSERT_EQ(stat((dir_ + "/Save/SAVE.DAT").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
  }
  // A folder in the way is never swapped out: the write fails.
  ASSERT_TRUE(fs::CreateDirectory(Engine("save\\dir.dat")));
  EXPECT_FALSE(fs::WriteFileAtomic(Engine("save\\dir.dat"), "x", 1, fs::Flush::Start));
  platform::JoinAllThreads(platform::kJoinForever);
  EXPECT_TRUE(fs::IsDirectory(Engine("save\\dir.dat")));
  EXPECT_EQ(Entries("Save"), (std::vector<std::string>{"SAVE.DAT", "dir.dat"}));
  ::rmdir((dir_ + "/Save/dir.dat").c_str());
  // A file deleted soon is gone by name at once, and freed afterwards.
  Write("Save/old.dat", "x");
  EXPECT_TRUE(fs::DeleteFileSoon(Engine("save\\OLD.DAT")));
  EXPECT_FALSE(fs::Exists(Engine("save\\old.dat")));
  EXPECT_FALSE(fs::DeleteFileSoon(Engine("save\\old.dat")));
  platform::JoinAllThreads(platform::kJoinForever);
  EXPECT_EQ(Entries("Save"), std::vector<std::string>{"SAVE.DAT"});

  ASSERT_TRUE(fs::WriteFileAtomic(Engine("SAVE\\Fresh.dat"), "", 0));
  EXPECT_EQ(Entries("Save"), (std::vector<std::string>{"Fresh.dat", "SAVE.DAT"}));
  EXPECT_FALSE(fs::WriteFileAtomic(Engine("nofolder\\x.dat"), "x", 1));
  EXPECT_EQ(Entries(), std::vector<std::string>{"Save"});

  EXPECT_TRUE(fs::CreateDirectory(Engine("save\\Sub")));
  EXPECT_TRUE(fs::CreateDirectory(Engine("SAVE\\sub")));  // exists already
  EXPECT_TRUE(fs::IsWritableDirectory(Engine("save\\sub")));
  EXPECT_FALSE(fs::IsWritableDirectory(Engine("save\\fresh.dat")));
  EXPECT_EQ(Entries("Save"), (std::vector<std::string>{"Fresh.dat", "SAVE.DAT", "Sub"}));
  EXPECT_TRUE(fs::DeleteFile(Engine("save\\FRESH.DAT")));
  EXPECT_FALSE(fs::DeleteFile(Engine("save\\FRESH.DAT")));
}

// A write the system refuses half-way (here past the file size limit, as on
// a full disk) is reported as failed: the file it was to replace keeps its
// contents and no temporary file stays.
TEST_F(FsTest, AWriteRefusedHalfWayFailsAndTheOldFileStays) {
  Write("Save/SAVE.DAT", "old");
  const std::string data(64 * 1024, 'n');
  struct rlimit limit {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
  const struct rlimit small {4096, limit.rlim_max};
  void (*handler)(int) = std::signal(SIGXFSZ, SIG_IGN);  // the write fails instead of ending the process
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool written = fs::WriteFileAtomic(Engine("save\\save.dat"), data.data(), data.size());
  setrlimit(RLIMIT_FSIZE, &limit);
  std::signal(SIGXFSZ, handler);
  EXPECT_FALSE(written);
  const std::string kept = Read("Save/SAVE.DAT");
  EXPECT_TRUE(kept == "old") << "the old file was replaced by " << kept.size() << " bytes";
  platform::JoinAllThreads(platform::kJoinForever);
  EXPECT_EQ(Entries("Save"), std::vector<std::string>{"SAVE.DAT"});
}

TEST_F(FsTest, ReadLimitsAndRandomAccess) {
  Write("ten.bin", "0123456789");
  std::vector<uint8_t> data{1, 2, 3};
  EXPECT_FALSE(fs::ReadWholeFile(Engine("ten.bin"), data, 9));
  EXPECT_TRUE(data.empty());
  EXPECT_TRUE(fs::ReadWholeFile(Engine("ten.bin"), data, 10));
  EXPECT_EQ(data.size(), 10u);
  EXPECT_FALSE(fs::ReadWholeFile(Engine(""), data));  // a folder is not a file

  fs::File f;
  EXPECT_FALSE(f.Open(Engine("")));
  EXPECT_FALSE(f.Open(Engine("missing.bin")));
  ASSERT_TRUE(f.Open(Engine("TEN.BIN")));
  EXPECT_EQ(f.Size(), 10);
  struct Case {
    uint64_t offset;
    size_t size;
    std::string want;
  } cases[] = {
      {0, 4, "0123"}, {7, 10, "789"}, {10, 1, ""}, {11, 1, ""}, {UINT64_MAX - 1, 8, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    char buf[16] = {};
    const size_t n = f.ReadAt(c.offset, buf, c.size);
    EXPECT_EQ(std::string(buf, n), c.want);
  }
  fs::File moved = std::move(f);
  EXPECT_FALSE(f.IsOpen());
  EXPECT_TRUE(moved.IsOpen());
}

TEST(Fs, SafeFolderName) {
  struct Case {
    std::string title;
    std::string want;
  } cases[] = {
      {"", "Zavo"},
      {"..", "__"},
      {"..a.b", "__a.b"},
      {"a/b\\c\x01" "d\x7f", "a_b_c_d_"},
      {"\x8f\x89\x8a\xfa", "\xe5\x88\x9d\xe6\x9c\x9f"},  // 初期
      {"\x95\x5c", "\xe8\xa1\xa8"},                      // 表: its '\' byte is kept
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(fs::SafeFolderName(c.title), c.want);
  }
  const std::string longName = fs::SafeFolderName(std::string(200, '\x8f') + std::string(200, '\x89'));
  EXPECT_LE(longName.size(), 255u);
  EXPECT_EQ(cp932::ToUtf8(cp932::FromUtf8(longName)), longName);  // not cut inside a character
}

TEST(Fs, RuntimeFolderIsPrivate) {
  const std::string folder = fs::RuntimeFolder();
  struct stat st;
  ASSERT_EQ(lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, getuid());
  EXPECT_EQ(st.st_mode & 022, 0u);
  EXPECT_EQ(fs::RuntimeFolder(), folder);
}

// ---------------------------------------------------------------- code page 932

TEST(Cp932, RoundTripsJapaneseText) {
  const std::string utf8 = "\xe5\x88\x9d\xe6\x9c\x9f\xe5\x8c\x96\xe3\x83\x95\xe3\x82\xa1\xe3\x82\xa4\xe3\x83\xab";
  const std::string sjis = "\x8f\x89\x8a\xfa\x89\xbb\x83\x74\x83\x40\x83\x43\x83\x8b";
  EXPECT_EQ(cp932::FromUtf8(utf8), sjis);
  EXPECT_EQ(cp932::ToUtf8(sjis), utf8);
  EXPECT_EQ(cp932::ToUtf16(sjis), u"初期化ファイル");
  EXPECT_EQ(cp932::FromUtf16(u"初期化ファイル"), sjis);
  EXPECT_EQ(cp932::ToUtf8("a\\b\xb1"), "a\\b\xef\xbd\xb1");  // ASCII and half-width ｱ
  EXPECT_EQ(cp932::ToUtf8(std::string("a\0b", 3)), std::string("a\0b", 3));
}

TEST(Cp932, LeadByteTable) {
  for (int b = 0; b < 256; ++b) {
    const bool want = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    EXPECT_EQ(cp932::IsLeadByte(uint8_t(b)), want) << b;
  }
}

TEST(Cp932, BadSequencesBecomeQuestionMarks) {
  struct Case {
    std::string in;
    std::string want;
  } toUtf8[] = {
      {"A\x82", "A?"},           // lone lead byte at the end
      {"\x82", "?"},
      {"\x80z", "?z"},           // undefined single byte
      {"\x82\x20z", "? z"},      // lead byte without a valid second byte
      {"\x85\x40z", "?z"},       // unassigned two-byte code
  };
  for (const Case& c : toUtf8) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(cp932::ToUtf8(c.in), c.want);
  }
  EXPECT_EQ(cp932::ToUtf16("A\x82"), u"A?");
  const Case fromUtf8[] = {
      {"a\xf0\x9f\x98\x80" "b", "a?b"},  // no code page 932 form
      {"a\xff" "b", "a?b"},              // not UTF-8
      {"a\xe5\x88", "a?"},               // cut off at the end
  };
  for (const Case& c : fromUtf8) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(cp932::FromUtf8(c.in), c.want);
  }
  // FromUtf8Exact says whether a '?' stood in for something.
  std::string out;
  for (const Case& c : fromUtf8) EXPECT_FALSE(cp932::FromUtf8Exact(c.in, out)) << c.in;
  EXPECT_FALSE(cp932::FromUtf8Exact("caf\xc3\xa9", out));  // é has no code page 932 form
  EXPECT_TRUE(cp932::FromUtf8Exact("a?b", out));
  EXPECT_EQ(out, "a?b");
  EXPECT_TRUE(cp932::FromUtf8Exact("\xe3\x80\x9c", out));  // the wave dash has one, though it reads back as U+FF5E
  EXPECT_EQ(out, "\x81\x60");
  EXPECT_EQ(cp932::FromUtf16(std::u16string(u"a") + char16_t(0xD800) + u"b"), "a?b");
  EXPECT_EQ(cp932::FromUtf16(std::u16string(u"a") + char16_t(0xD83D)), "a?");
}

TEST(Cp932, ConvertsOnManyThreadsAtOnce) {
  const std::string sjis = "\x8f\x89\x8a\xfa\x89\xbb\x83\x74\x83\x40\x83\x43\x83\x8b";
  const std::string utf8 = cp932::ToUtf8(sjis);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        if (cp932::ToUtf8(sjis + "\x82") != utf8 + "?" || cp932::FromUtf8(utf8) != sjis) ++wrong;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

// ---------------------------------------------------------------- threads

TEST(Threads, JoinAllThreadsJoinsNestedStarts) {
  std::atomic<int> done{0};
  std::atomic<bool> nameOk{false};
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(platform::StartThread("worker", platform::ThreadPriority::BelowNormal, [&] {
      platform::Sleep(5);
      done.fetch_add(1);
    }));
  }
  // A thread that starts another as it ends; the second must be joined too.
  ASSERT_TRUE(platform::StartThread("a-very-long-thread-name", platform::ThreadPriority::Highest, [&] {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    nameOk = std::string(name) == "a-very-long-thr";
    platform::Sleep(5);
    platform::StartThread("late", platform::ThreadPriority::Idle, [&] {
      platform::Sleep(20);
      done.fetch_add(1);
    });
  }));
  platform::JoinAllThreads(platform::kJoinForever);
  EXPECT_EQ(done.load(), 5);
  EXPECT_TRUE(nameOk.load());
  platform::JoinAllThreads(platform::kJoinForever);  // nothing left: returns at once
}

// A thread that never ends does not hold the join: the others are joined,
// the join gives up on it and says so, and it stays registered (its state
// must outlive the process's teardown).
TEST(Threads, JoinAllThreadsIsBoundedByAThreadThatNeverEnds) {
  std::promise<void> never;  // set only after the join gave up
  std::shared_future<void> blocked = never.get_future().share();
  std::atomic<int> done{0};
  ASSERT_TRUE(platform::StartThread("stuck", platform::ThreadPriority::Normal, [blocked] { blocked.wait(); }));
  ASSERT_TRUE(platform::StartThread("quick", platform::ThreadPriority::Normal, [&] { ++done; }));
  EXPECT_FALSE(platform::ThreadsAbandoned());
  EXPECT_FALSE(platform::JoinAllThreads(50));
  EXPECT_EQ(done.load(), 1);
  EXPECT_TRUE(platform::ThreadsAbandoned());
  EXPECT_FALSE(platform::JoinAllThreads(0));  // still there, still not waited for
  never.set_value();  // the other tests of this program need an empty registry
  EXPECT_TRUE(platform::JoinAllThreads(platform::kJoinForever));
}

TEST(Threads, FailNextThreadStarts) {
  std::atomic<int> ran{0};
  platform::FailNextThreadStarts(2);
  EXPECT_FALSE(platform::StartThread("f1", platform::ThreadPriority::Normal, [&] { ++ran; }));
  EXPECT_FALSE(platform::StartThread("f2", platform::ThreadPriority::Normal, [&] { ++ran; }));
  EXPECT_TRUE(platform::StartThread("ok", platform::ThreadPriority::Normal, [&] { ++ran; }));
  EXPECT_FALSE(platform::StartThread("empty", platform::ThreadPriority::Normal, nullptr));
  platform::JoinAllThreads(platform::kJoinForever);
  EXPECT_EQ(ran.load(), 1);
}

TEST(Threads, ClockAndSleep) {
  EXPECT_EQ(platform::PerfFrequency(), 1000000000);
  const int64_t before = platform::PerfCounter();
  platform::Sleep(2);
  platform::Sleep(0);
  EXPECT_GE(platform::PerfCounter() - before, 2000000);  // at least the time asked for
}

// ---------------------------------------------------------------- waiting

// A store through Watched wakes a sleeper long before its timeout; a
// change made between taking the epoch and sleeping is never missed.
TEST(ChangeSignal, StoreWakesSleeperAndNoChangeIsLost) {
  using platform::ChangeSignal;
  platform::Watched<uint32_t> value{0};
  const auto before = platform::StateChanged().Epoch(ChangeSignal::General);
  value = 1;  // after the epoch was taken: the wait returns at once
  EXPECT_TRUE(platform::StateChanged().WaitFor(before, 10000));

  std::atomic<bool> woke{false};
  const auto seen = platform::StateChanged().Epoch(ChangeSignal::General);
  std::thread sleeper([&] {
    // Other tests' notifications may wake it early; only a timeout fails.
    woke = platform::StateChanged().WaitFor(seen, 10000);
  });
  value.fetch_add(1);
  sleeper.join();
  EXPECT_TRUE(woke.load());
  EXPECT_EQ(value.load(), 2u);

  // Nothing changes: the wait times out.
  ChangeSignal quiet;
  EXPECT_FALSE(quiet.WaitFor(quiet.Epoch(ChangeSignal::Topics::Every()), 5));
}

// A change ends the waits that watch its topic, whatever else they watch,
// and no other; a look narrowed after it was taken keeps the changes of the
// topics it still watches.
TEST(ChangeSignal, ChangesEndOnlyTheWaitsOnTheirTopic) {
  using CS = platform::ChangeSignal;
  struct Case {
    CS::Topics watched;
    CS::Topic change;
    bool ends;
  };
  const Case cases[] = {
      {CS::General, CS::General, true},
      {CS::General, CS::Frame, false},                   // the frame handshake of typed text
      {CS::General, CS::Generation, false},              // a moved object's slot forgotten
      {CS::General, CS::ScriptStep, false},              // the script's next command
      {CS::General | CS::Frame, CS::Frame, true},
      {CS::Frame | CS::Generation, CS::Generation, true},
      {CS::Generation, CS::General, false},
      {CS::General | CS::ScriptStep, CS::ScriptStep, true},  // the auto mode
      {CS::Topics::Every(), CS::ScriptStep, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "watching " << int(c.watched.Bits()) << ", change " << int(c.change));
    CS signal;
    const CS::Seen seen = signal.Epoch(c.watched);
    signal.Notify(c.change);
    EXPECT_EQ(signal.ChangedSince(seen), c.ends);
    EXPECT_EQ(signal.WaitFor(seen, c.ends ? 10000 : 5), c.ends);
  }

  CS signal;
  const CS::Seen seen = signal.Epoch(CS::General | CS::Frame);
  signal.Notify(CS::Frame);
  EXPECT_FALSE(signal.ChangedSince(seen.Only(CS::General)));
  EXPECT_TRUE(signal.ChangedSince(seen.Only(CS::Frame)));
  signal.Notify(CS::General);
  EXPECT_TRUE(signal.WaitFor(seen.Only(CS::General), 10000));
}

// Sleepers on different sets of topics sleep side by side; each wakes for a
// change of one of its own topics, one that comes while it sleeps included,
// and the changes of other topics leave it asleep.
TEST(ChangeSignal, SleepersOfSeveralTopicsEachWakeForTheirOwn) {
  using CS = platform::ChangeSignal;
  CS signal;
  const CS::Seen general = signal.Epoch(CS::General);
  const CS::Seen frames = signal.Epoch(CS::Frame | CS::Generation);
  std::atomic<int> generalWoke{0}, framesWoke{0};
  std::thread a([&] { generalWoke = signal.WaitFor(general, 10000) ? 1 : 2; });
  std::thread b([&] { framesWoke = signal.WaitFor(frames, 10000) ? 1 : 2; });
  for (int i = 0; i < 20; ++i) signal.Notify(CS::ScriptStep);
  signal.Notify(CS::Generation);
  b.join();
  EXPECT_EQ(framesWoke.load(), 1);
  EXPECT_EQ(generalWoke.load(), 0);  // still asleep: nothing of its topic came
  signal.Notify(CS::General);
  a.join();
  EXPECT_EQ(generalWoke.load(), 1);
}

// A sleeper is not even woken by the changes of topics it does not watch,
// while sleepers of those topics wake for every one: the opcodes, generation
// bumps and frames of a script that moves objects leave a thread that
// watches general flags asleep, and the first change of its own topic ends
// its wait.
TEST(ChangeSignal, ChangesOfOtherTopicsLeaveASleeperAsleep) {
  using CS = platform::ChangeSignal;
  CS signal;
  std::atomic<bool> stop{false};
  const CS::Topics otherSets[] = {CS::Frame, CS::Generation | CS::ScriptStep, CS::Frame | CS::ScriptStep};
  std::vector<std::thread> others;
  std::vector<std::atomic<pid_t>> otherIds(std::size(otherSets));
  for (size_t i = 0; i < std::size(otherSets); ++i) {
    others.emplace_back([&, i] {
      otherIds[i] = test::ThisThreadId();
      while (!stop.load()) signal.WaitFor(signal.Epoch(otherSets[i]), 60000);
    });
  }
  // The sleeper starts once the others sleep, so that nothing else holds
  // the signal's lock while it goes to sleep.
  for (auto& id : otherIds) {
    while (id.load() == 0) std::this_thread::yield();
    EXPECT_TRUE(test::WaitUntilAsleep(id.load()));
  }
  std::atomic<pid_t> sleeperId{0};
  std::atomic<int> woke{0};  // 1 by a change, 2 by the deadline
  const CS::Seen seen = signal.Epoch(CS::General);
  std::thread sleeper([&] {
    sleeperId = test::ThisThreadId();
    woke = signal.WaitFor(seen, 60000) ? 1 : 2;
  });
  while (sleeperId.load() == 0) std::this_thread::yield();
  EXPECT_TRUE(test::WaitUntilAsleep(sleeperId.load()));

  const long sleeps = test::SleepsSoFar(sleeperId.load());
  for (int i = 0; i < 3000; ++i) signal.Notify(CS::Topic(CS::Frame + i % 3));
  EXPECT_EQ(test::SleepsSoFar(sleeperId.load()), sleeps) << "woken by changes it does not watch";
  EXPECT_EQ(woke.load(), 0);
  signal.Notify(CS::General);
  sleeper.join();
  EXPECT_EQ(woke.load(), 1);

  stop = true;
  signal.Notify(CS::Frame);
  signal.Notify(CS::ScriptStep);
  for (std::thread& t : others) t.join();
}

// No change is lost among many: on every topic at once two threads hand a
// turn back and forth, each sleeping until the other's change (one of them
// also watching the next topic, so that sets of topics overlap). A waiter
// that slept through its partner's change would sleep out its deadline.
TEST(ChangeSignal, TurnsHandedBackAndForthOnEveryTopicAtOnce) {
  using CS = platform::ChangeSignal;
  constexpr int kTurns = 3000;
  CS signal;
  std::atomic<int> turn[CS::kTopicCount] = {};
  std::atomic<int> missed[CS::kTopicCount] = {};
  std::vector<std::thread> players;
  for (int t = 0; t < CS::kTopicCount; ++t) {
    for (int side = 0; side < 2; ++side) {
      const CS::Topics watched = side == 0 ? CS::Topic(t) : CS::Topic(t) | CS::Topic((t + 1) % CS::kTopicCount);
      players.emplace_back([&, t, side, watched] {
        for (int mine = side; mine < kTurns; mine += 2) {
          for (;;) {
            const CS::Seen seen = signal.Epoch(watched);
            if (turn[t].load() == mine) break;
            if (!signal.WaitFor(seen, 5000) && turn[t].load() == mine) ++missed[t];
          }
          turn[t] = mine + 1;
          signal.Notify(CS::Topic(t));
        }
      });
    }
  }
  for (std::thread& p : players) p.join();
  for (int t = 0; t < CS::kTopicCount; ++t) {
    EXPECT_EQ(turn[t].load(), kTurns) << "topic " << t;
    EXPECT_EQ(missed[t].load(), 0) << "changes slept through on topic " << t;
  }
}

}  // namespace
}  // namespace zavo
