/*
 * Exercises archive lookup, member listing, path resolution and variant names against real files
 * in a temporary folder. The fixture points the global executable folder at that folder, and its
 * helpers write archives there and read members back by the offset and size the locator returns.
 * Tests therefore check the bytes reached as well as the numbers. Executable folder, variant
 * selections, settings and folder flags are process-wide, so whatever a test changes has to be put
 * back before the next one runs. The last test runs the separate pack tool and reads its output
 * through the same index reader.
 */
#include "shell/resource_locator.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "shell/archive_writer.h"
#include "shell/bytes.h"
#include "shell/process_state.h"
#include "shell/system_data.h"

namespace zavo {
namespace {

namespace RL = ResourceLocator;
using Members = std::vector<std::pair<std::string, std::vector<uint8_t>>>;

// A literal reaches the string_view without its terminating NUL, so Bytes("AAAA") is exactly four
// bytes. The offsets and sizes expected below depend on that.
std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Gives each test its own empty executable folder. Archives left by another test would otherwise
// match the same folder prefix and change which member wins.
class ResourceLocatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/zavo-rl-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // Saved before the overwrite on the next line, because TearDown restores the global from this
    // copy.
    savedExe_ = g_ExecutableFolder;
    std::snprintf(g_ExecutableFolder, kPathSize, "%s", dir_.c_str());
    exe_ = dir_;
    for (auto& v : VariantSelection) v.store(0);
  }
  void TearDown() override {
    std::snprintf(g_ExecutableFolder, kPathSize, "%s", savedExe_.c_str());
    for (auto& v : VariantSelection) v.store(0);
    std::filesystem::remove_all(dir_);
  }

  // Writes through the engine-style path with a backslash. A failing ASSERT leaves only this
  // helper, not the calling test, so later failures in a test may merely follow from the first one
  // reported here.
  void Archive(const std::string& name, const Members& members) {
    std::string error;
    ASSERT_TRUE(WriteArchive(exe_ + "\\" + name, members, &error)) << error;
  }
  // Writes the bytes unchecked, which lets tests place images that the archive writer would not
  // produce. Opening the stream truncates, so a second call with the same name replaces the file
  // completely.
  void Raw(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream(dir_ + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  // Uses EXPECT because the ASSERT macros need a function returning void. The buffer is sized
  // before the read, so a short read shows up as a count mismatch and leaves NUL bytes at the end
  // of the result.
  std::string ReadAt(const std::string& enginePath, uint32_t offset, uint32_t size) {
    fs::File f;
    EXPECT_TRUE(f.Open(enginePath)) << enginePath;
    std::string out(size, '\0');
    EXPECT_EQ(f.ReadAt(offset, out.data(), size), size);
    return out;
  }
  // Drops the result of ListMembers, so a listing without matches simply comes back as an empty
  // vector.
  std::vector<std::string> ListedNames(std::string_view folder, std::string_view ext) {
    std::vector<ArchiveMemberRecord> records;
    RL::ListMembers(folder, records, ext, false);
    std::vector<std::string> names;
    for (const auto& r : records) names.push_back(r.member);
    return names;
  }

  // dir_ and exe_ hold the same text. dir_ is joined with slashes for the standard library, exe_
  // with backslashes for engine calls and for the paths expected back from them.
  std::string dir_, exe_, savedExe_;
};

TEST_F(ResourceLocatorTest, ArchiveLayoutPutsMemberDataBehindIndex) {
  Archive("gr.dat", {{"a.png", Bytes("AAAA")}, {"sub\\b.png", Bytes("bbbbbb")}});
  std::vector<uint8_t> image;
  ASSERT_TRUE(fs::ReadWholeFile(exe_ + "\\gr.dat", image));
  ASSERT_EQ(image.size(), 4u + 2 * 268 + 10);
  // The first four bytes hold the index length in bytes, not the number of members: two records of
  // 268 give 536. A record is a 260-byte name field, then a 32-bit offset and a 32-bit size.
  EXPECT_EQ(ReadU32LE(image.data()), 2u * 268);
  EXPECT_STREQ(reinterpret_cast<const char*>(image.data() + 4 + 268), "sub\\b.png");
  EXPECT_EQ(ReadU32LE(image.data() + 4 + 268 + 260), 4u);  // offset behind the index
  EXPECT_EQ(ReadU32LE(image.data() + 4 + 268 + 264), 6u);

  std::string archive;
  uint32_t offset = 0, size = 0;
  // The stored offset 4 counts from the end of the index, while FindMember returns a position from
  // the start of the file: 4 + 536 + 4 = 544. The last argument selects the full archive path
  // instead of the bare file name.
  ASSERT_TRUE(RL::FindMember("gr\\sub\\b.png", archive, offset, size, false));
  EXPECT_EQ(archive, "gr.dat");
  EXPECT_EQ(offset, 4u + 2 * 268 + 4);
  EXPECT_EQ(size, 6u);
  ASSERT_TRUE(RL::FindMember("gr\\a.png", archive, offset, size, true));
  EXPECT_EQ(archive, exe_ + "\\gr.dat");
  EXPECT_EQ(ReadAt(archive, offset, size), "AAAA");

  EXPECT_FALSE(RL::FindMember("gr\\A.PNG", archive, offset, size, false));  // case matters
  EXPECT_FALSE(RL::FindMember("gr\\missing.png", archive, offset, size, false));
  EXPECT_FALSE(RL::FindMember("gra.png", archive, offset, size, false));  // no backslash
  EXPECT_FALSE(RL::FindMember("xx\\a.png", archive, offset, size, false));
}

TEST_F(ResourceLocatorTest, LaterArchiveWinsAndListKeepsFirstPosition) {
  // Visited in byte order of the file names: gr.dat, gr2.dat, grB.dat.
  Archive("grB.dat", {{"c.sdt", Bytes("c3")}, {"a.sdt", Bytes("a3")}});
  Archive("gr.dat", {{"a.sdt", Bytes("a1")}, {"b.sdt", Bytes("b1")}});
  Archive("gr2.dat", {{"b.sdt", Bytes("b2")}, {"d.sdt", Bytes("d2")}});

  std::string archive;
  uint32_t offset = 0, size = 0;
  ASSERT_TRUE(RL::FindMember("gr\\a.sdt", archive, offset, size, true));
  EXPECT_EQ(ReadAt(archive, offset, size), "a3");
  ASSERT_TRUE(RL::FindMember("gr\\b.sdt", archive, offset, size, false));
  EXPECT_EQ(archive, "gr2.dat");

  // A name keeps the slot where it was first seen, but its record is replaced by later archives.
  // gr.dat gives a, b; gr2.dat replaces b and appends d; grB.dat appends c and replaces a. The
  // order is a, b, d, c.
  std::vector<ArchiveMemberRecord> records;
  ASSERT_TRUE(RL::ListMembers("gr", records, "sdt", false));
  ASSERT_EQ(records.size(), 4u);
  const char* expected[][3] = {
      {"a.sdt", "grB.dat", "a3"}, {"b.sdt", "gr2.dat", "b2"},
      {"d.sdt", "gr2.dat", "d2"}, {"c.sdt", "grB.dat", "c3"}};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_STREQ(records[i].member, expected[i][0]);
    EXPECT_STREQ(records[i].archive, expected[i][1]);
    EXPECT_EQ(ReadAt(exe_ + "\\" + records[i].archive, records[i].offset, records[i].size),
              expected[i][2]);
  }
  ASSERT_TRUE(RL::ListMembers("gr", records, "sdt", true));
  EXPECT_EQ(std::string(records[0].archive), exe_ + "\\grB.dat");
}

// Within a single archive the two calls differ: FindMember stops at the first record of that name,
// while ListMembers keeps one entry and lets the later record overwrite it.
TEST_F(ResourceLocatorTest, DuplicateNameInOneArchive) {
  Archive("sc.dat", {{"seen0001.sdt", Bytes("first")}, {"seen0001.sdt", Bytes("second!")}});
  std::string archive;
  uint32_t offset = 0, size = 0;
  ASSERT_TRUE(RL::FindMember("sc\\seen0001.sdt", archive, offset, size, true));
  EXPECT_EQ(ReadAt(archive, offset, size), "first");

  std::vector<ArchiveMemberRecord> records;
  ASSERT_TRUE(RL::ListMembers("sc", records, "sdt", true));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(ReadAt(records[0].archive, records[0].offset, records[0].size), "second!");
}

// The extension is compared, with case, against everything after the first dot. "a.b.sdt"
// therefore has the extension "b.sdt" and isn't listed under "sdt", while "f." has an empty one.
TEST_F(ResourceLocatorTest, ListMatchesTextBehindFirstDot) {
  Archive("sc.dat", {{"a.b.sdt", {}}, {"c.sdt", {}}, {"noext", {}}, {"d.SDT", {}},
                     {"e.sdtx", {}}, {"f.", {}}, {"sub\\g.sdt", {}}});
  struct Case {
    const char* ext;
    std::vector<std::string> names;
  } cases[] = {
      {"sdt", {"c.sdt", "sub\\g.sdt"}},
      {"b.sdt", {"a.b.sdt"}},
      {"SDT", {"d.SDT"}},
      {"", {"f."}},  // "noext" has no dot and is never listed
      {"png", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ext);
    EXPECT_EQ(ListedNames("sc", c.ext), c.names);
  }
  // Starts with three records so the check proves that a search without matches clears the
  // caller's vector.
  std::vector<ArchiveMemberRecord> records(3);
  EXPECT_FALSE(RL::ListMembers("sc", records, "png", false));
  EXPECT_TRUE(records.empty());
  EXPECT_FALSE(RL::ListMembers("none", records, "sdt", false));
}

TEST_F(ResourceLocatorTest, EmptyFolderNameMeansExecutableFolder) {
  // An empty folder name is a prefix of every file name, so system.dat would match if the empty
  // case weren't handled separately. The offset and size of 7 below show that the loose result
  // resets both to 0.
  Archive("system.dat", {{"a.png", Bytes("x")}});
  EXPECT_FALSE(RL::HasArchives(""));
  EXPECT_TRUE(ListedNames("", "png").empty());
  std::string path;
  uint32_t offset = 7, size = 7;
  ASSERT_TRUE(RL::ResolvePath(true, "", "a.png", path, offset, size));
  EXPECT_EQ(path, exe_ + "\\a.png");
  EXPECT_EQ(offset, 0u);
  EXPECT_EQ(size, 0u);
  ASSERT_TRUE(RL::ResolveRelativePath(true, "", "a.png", path, offset, size));
  EXPECT_EQ(path, "a.png");
}

TEST_F(ResourceLocatorTest, ResolvePathUsesArchiveOnlyWhenFlagged) {
  Archive("bgm.dat", {{"m01.ogg", Bytes("music")}, {"ev_change_1_3.png", Bytes("variant")}});
  std::string path;
  uint32_t offset = 0, size = 0;
  ASSERT_TRUE(RL::ResolvePath(true, "bgm", "m01.ogg", path, offset, size));
  EXPECT_EQ(path, exe_ + "\\bgm.dat");
  EXPECT_EQ(ReadAt(path, offset, size), "music");
  ASSERT_TRUE(RL::ResolveRelativePath(true, "bgm", "m01.ogg", path, offset, size));
  EXPECT_EQ(path, "bgm.dat");
  EXPECT_EQ(size, 5u);

  // bgm.dat does hold m01.ogg, yet with the flag off the loose path is returned without checking
  // that such a file exists. Size 0 is what marks a loose file here.
  ASSERT_TRUE(RL::ResolvePath(false, "bgm", "m01.ogg", path, offset, size));
  EXPECT_EQ(path, exe_ + "\\bgm\\m01.ogg");
  EXPECT_EQ(offset, 0u);
  EXPECT_EQ(size, 0u);
  ASSERT_TRUE(RL::ResolveRelativePath(false, "bgm", "m01.ogg", path, offset, size));
  EXPECT_EQ(path, "bgm\\m01.ogg");
  // Flagged but not held by any archive: the loose path.
  ASSERT_TRUE(RL::ResolvePath(true, "bgm", "m02.ogg", path, offset, size));
  EXPECT_EQ(path, exe_ + "\\bgm\\m02.ogg");
  EXPECT_EQ(size, 0u);

  // The variant name is expanded before the archive is searched.
  VariantSelection[1].store(3);
  // Digit 1 in the name picks selection 1, which holds 3, so ev_change_1.png is searched as
  // ev_change_1_3.png.
  ASSERT_TRUE(RL::ResolvePath(true, "bgm", "ev_change_1.png", path, offset, size));
  EXPECT_EQ(ReadAt(path, offset, size), "variant");
}

TEST_F(ResourceLocatorTest, LooseNamesStayInsideTheFolder) {
  // Only a path component that is exactly ".." is refused, so "a..b.png" and "..x.png" pass. In
  // code page 932, 0x95 0x5C is one character whose second byte equals a backslash and must not
  // split the name. That literal is in two pieces because the following "a" would otherwise be
  // read as part of the hex escape.
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {
      {"..\\secret.txt", false},      {"a\\..\\..\\secret.txt", false},
      {"../secret.txt", false},       {"\\etc\\passwd", false},
      {"/etc/passwd", false},         {"sub\\..", false},
      {"sub\\x.png", true},           {"a..b.png", true},
      {"..x.png", true},              {"\x95\x5C" "a.png", true},  // second byte 0x5C
      {std::string(300, 'a'), false},  // longer than a path can be
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool relative : {false, true}) {
      // Filled with junk so that a refusal must clear the path and zero both numbers, not just
      // return false.
      std::string path = "stale";
      uint32_t offset = 1, size = 1;
      bool ok = relative ? RL::ResolveRelativePath(false, "gr", c.name, path, offset, size)
                         : RL::ResolvePath(false, "gr", c.name, path, offset, size);
      EXPECT_EQ(ok, c.ok);
      EXPECT_EQ(path.empty(), !c.ok);
      EXPECT_EQ(offset + size, 0u);
    }
  }
  // A result of 259 bytes fits, one of 260 is refused, never cut.
  std::string path;
  uint32_t offset = 0, size = 0;
  // The 4 covers the backslash, "gr" and the second backslash. The limit of 259 leaves one byte
  // for the NUL in a 260-byte path buffer.
  const size_t room = 259 - (exe_.size() + 4);  // exe\gr\name
  EXPECT_TRUE(RL::ResolvePath(false, "gr", std::string(room, 'n'), path, offset, size));
  EXPECT_EQ(path.size(), 259u);
  EXPECT_FALSE(RL::ResolvePath(false, "gr", std::string(room + 1, 'n'), path, offset, size));
  EXPECT_TRUE(path.empty());
}

// Checks resolving and opening together: the path from ResolvePath has to open the file although
// folder and name differ in case. Member names inside archives, by contrast, are matched with
// case.
TEST_F(ResourceLocatorTest, LooseFileFoundWithoutRegardToCase) {
  std::filesystem::create_directories(dir_ + "/Graphics");
  std::ofstream(dir_ + "/Graphics/BG01.PNG") << "pixels";
  std::string path;
  uint32_t offset = 0, size = 0;
  ASSERT_TRUE(RL::ResolvePath(false, "graphics", "bg01.png", path, offset, size));
  std::vector<uint8_t> data;
  ASSERT_TRUE(fs::ReadWholeFile(path, data));
  EXPECT_EQ(std::string(data.begin(), data.end()), "pixels");
}

// Each digit after the prefix is replaced by the decimal value of that selection, and the values
// are joined after an added underscore: digits 1 and 2 with selections 3 and 0 give "_30". At most
// nine digits are used, so the tenth in "1234567890" adds nothing. Only the spellings change_,
// Change_ and CHANGE_ count, and only the first occurrence is expanded.
TEST(VariantExpansion, ExpandsFirstPrefixWithSelectedValues) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, uint8_t>> selection;
    const char* expected;
  } cases[] = {
      {"bg_change_12.png", {{1, 3}, {2, 0}}, "bg_change_12_30.png"},
      {"bg_change_12.png", {{1, 12}}, "bg_change_12_120.png"},
      {"change_x.png", {}, "change__x.png"},
      {"change_1234567890.png",
       {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 8}, {9, 255}},
       "change_1234567890_12345678255.png"},
      {"Change_0.png", {{0, 7}}, "Change_0_7.png"},
      {"CHANGE_0.png", {{0, 7}}, "CHANGE_0_7.png"},
      {"CHange_0.png", {{0, 7}}, "CHange_0.png"},
      {"a_change_1_change_1.png", {{1, 4}}, "a_change_1_4_change_1.png"},
      {"xchange_", {}, "xchange__"},  // the prefix may end the name
      {"change", {}, "change"},
      {"plain.png", {}, "plain.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases list just the selections they need, so values from the previous case have to be
    // cleared first.
    for (auto& v : VariantSelection) v.store(0);
    for (auto [i, v] : c.selection) VariantSelection[i].store(v);
    std::string out;
    EXPECT_TRUE(RL::ExpandVariantName(c.name, out));
    EXPECT_EQ(out, c.expected);
  }
  // Nine selections of 255 add 28 bytes: a 240-byte name no longer fits.
  for (auto& v : VariantSelection) v.store(255);
  // The prefix and nine digits take 16 bytes, plus 224 makes 240. Expansion adds an underscore and
  // 27 digits, giving 268, over the limit of 259. Cut to 231 bytes, the name lands on exactly 259.
  std::string name = "change_123456789" + std::string(224, 'z');
  std::string out = "stale";
  EXPECT_FALSE(RL::ExpandVariantName(name, out));
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(RL::ExpandVariantName(name.substr(0, 231), out));
  EXPECT_EQ(out.size(), 259u);
  for (auto& v : VariantSelection) v.store(0);
}

// Valid image of one archive holding "a.png" with four data bytes.
std::vector<uint8_t> GoodImage() {
  std::vector<uint8_t> image;
  EXPECT_TRUE(BuildArchive({{"a.png", Bytes("good")}}, image));
  return image;
}

TEST_F(ResourceLocatorTest, CorruptArchivesAreSkipped) {
  struct Case {
    const char* what;
    std::vector<uint8_t> image;
  };
  std::vector<Case> cases;
  cases.push_back({"empty file", {}});
  cases.push_back({"three bytes", {1, 0, 0}});
  {
    auto img = GoodImage();
    // The image has 276 bytes: 4 for the length, 268 for the record, 4 of data. The length becomes
    // 273 while only 272 bytes follow it.
    WriteU32LE(img.data(), uint32_t(img.size() - 3));  // index runs past the end
    cases.push_back({"index larger than file", img});
  }
  {
    auto img = GoodImage();
    WriteU32LE(img.data(), 0xFFFFFFFFu);
    cases.push_back({"huge index", img});
  }
  {
    auto img = GoodImage();
    // Fills the whole 260-byte name field, leaving no terminator inside it.
    std::memset(img.data() + 4, 'a', 260);
    cases.push_back({"name without NUL", img});
  }
  {
    auto img = GoodImage();
    WriteU32LE(img.data() + 4 + 260, 1);  // 1 + 4 bytes past a 4-byte data area
    cases.push_back({"data past end", img});
  }
  {
    auto img = GoodImage();
    WriteU32LE(img.data() + 4 + 260, 0xFFFFFFF0u);
    WriteU32LE(img.data() + 4 + 264, 0x20u);  // wraps in 32 bits
    cases.push_back({"offset and size wrap", img});
  }
  {
    auto img = GoodImage();
    img.resize(img.size() - 1);
    cases.push_back({"truncated data", img});
  }
  {
    auto img = GoodImage();
    // Keeps 96 bytes of index while the length field still announces 268.
    img.resize(100);
    cases.push_back({"truncated index", img});
  }

  // A good archive before and after the bad one: the bad one would win the
  // name if it were read.
  Archive("gr0.dat", {{"a.png", Bytes("zero")}, {"b.png", Bytes("b")}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // gr1.dat sorts after gr0.dat and so takes precedence, which means a wrongly accepted image
    // would show up as the winner of a.png.
    Raw("gr1.dat", c.image);
    std::vector<ArchiveEntry> entries;
    std::string error;
    EXPECT_FALSE(RL::ReadArchiveIndex(exe_ + "\\gr1.dat", entries, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(entries.empty());

    std::string archive;
    uint32_t offset = 0, size = 0;
    ASSERT_TRUE(RL::FindMember("gr\\a.png", archive, offset, size, false));
    EXPECT_EQ(archive, "gr0.dat");
    std::vector<ArchiveMemberRecord> records;
    ASSERT_TRUE(RL::ListMembers("gr", records, "png", false));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_STREQ(records[0].archive, "gr0.dat");
  }
  // The same image restored to health is read again and wins.
  Raw("gr1.dat", GoodImage());
  // The path is the one just rejected several times, so this also proves that an earlier failure
  // isn't remembered.
  std::string archive;
  uint32_t offset = 0, size = 0;
  ASSERT_TRUE(RL::FindMember("gr\\a.png", archive, offset, size, false));
  EXPECT_EQ(archive, "gr1.dat");
}

TEST_F(ResourceLocatorTest, FolderArchiveFlagsFromSettings) {
  // Settings() returns the shared object by reference, so a full copy is kept and assigned back at
  // the end. The checks in between are EXPECT, which lets the test run on to that restore after a
  // failure.
  SystemSettings saved = Settings();
  const char* folders[8] = {"scene", "graphics", "mask", "", "voice", "se", "ani", "spare"};
  for (int i = 0; i < 8; ++i) std::snprintf(Settings().ResourceFolders[i], 260, "%s", folders[i]);
  Raw("SCENE.DAT", {});       // any case, any content
  Raw("graphics_ev.dat", {});  // any text between the folder name and ".dat"
  Raw("voice.txt", {});
  Raw("spare.dat", {});
  // A plain folder named like the resource folder doesn't set its flag, nor does voice.txt. Only a
  // matching .dat file does, and the empty files above show that its content isn't read for this.
  std::filesystem::create_directories(dir_ + "/mask");
  RL::ComputeFolderArchiveFlags();
  const uint8_t expected[kArchiveFolderCount] = {1, 1, 0, 0, 0, 0, 0};
  for (size_t i = 0; i < kArchiveFolderCount; ++i) {
    EXPECT_EQ(FolderArchiveFlags[i].load(), expected[i]) << i;
  }
  EXPECT_TRUE(RL::HasArchives("spare"));  // found, but folder 7 has no flag
  Settings() = saved;
  for (auto& f : FolderArchiveFlags) f.store(0);
}

TEST_F(ResourceLocatorTest, PackToolBuildsAndListsArchives) {
  const std::string tool = std::string(ZAVO_TOOLS_DIR) + "/zavo-pack";
  ASSERT_TRUE(std::filesystem::exists(tool)) << "build the zavo-pack target first";
  std::filesystem::create_directories(dir_ + "/in/sub");
  std::ofstream(dir_ + "/in/b.png") << "bb";
  std::ofstream(dir_ + "/in/sub/a.png") << "aaa";
  std::ofstream(dir_ + "/x.sdt") << "x";
  // Members follow the order of the arguments. Files from a directory are named relative to it
  // with backslashes, and --name stores a file under the given member name.
  const std::string cmd = tool + " " + dir_ + "/pk.dat " + dir_ + "/in --name named.sdt=" +
                          dir_ + "/x.sdt";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::vector<ArchiveEntry> entries;
  ASSERT_TRUE(RL::ReadArchiveIndex(exe_ + "\\pk.dat", entries));
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "b.png");
  EXPECT_EQ(entries[1].name, "sub\\a.png");
  EXPECT_EQ(entries[2].name, "named.sdt");
  // position counts from the start of the archive file, so it can be passed to ReadAt directly.
  EXPECT_EQ(ReadAt(exe_ + "\\pk.dat", entries[1].position, entries[1].size), "aaa");

  FILE* p = popen((tool + " --list " + dir_ + "/pk.dat").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string listing;
  char buf[256];
  while (size_t n = fread(buf, 1, sizeof buf, p)) listing.append(buf, n);
  EXPECT_EQ(pclose(p), 0);
  // Data starts at 4 + 804 = 808, and members follow without gaps: 808 for two bytes, 810 for
  // three, 813 for one.
  const uint32_t base = 4 + 3 * 268;
  EXPECT_EQ(listing, "b.png\t" + std::to_string(base) + "\t2\nsub\\a.png\t" +
                         std::to_string(base + 2) + "\t3\nnamed.sdt\t" +
                         std::to_string(base + 5) + "\t1\n");

  // Refused: a duplicate name, and listing a file that is no archive.
  EXPECT_NE(std::system((tool + " " + dir_ + "/dup.dat " + dir_ + "/in/b.png --name b.png=" +
                         dir_ + "/x.sdt 2>/dev/null")
                            .c_str()),
            0);
  // A refused run must leave no output file behind, since a partial one would be picked up as an
  // archive.
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/dup.dat"));
  // Names code page 932 cannot store once became '?' and two members collided.
  std::ofstream(dir_ + "/in/é.png") << "e";
  // These files stay in the input folder, so any packing of that folder that should succeed has to
  // come before this point.
  std::ofstream(dir_ + "/in/è.png") << "e";
  EXPECT_NE(std::system((tool + " " + dir_ + "/accents.dat " + dir_ + "/in 2>/dev/null").c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/accents.dat"));
  EXPECT_NE(std::system((tool + " " + dir_ + "/é.dat " + dir_ + "/x.sdt 2>/dev/null").c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/é.dat"));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/?.dat"));
  EXPECT_NE(std::system((tool + " --list " + dir_ + "/x.sdt 2>/dev/null").c_str()), 0);
}

}  // namespace
}  // namespace zavo
