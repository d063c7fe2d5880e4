/*
 * Checks the fixed byte image of a game's system settings, the text form it can be made from, the
 * key transforms and the command-line tool that joins them. The layout tests parse a patterned
 * image into SystemData, describe the stored fields with their offsets in a Layout, and hold both
 * the parsed values and the serialized bytes against that table. The text tests go from
 * description to records and on through the same image. File and tool tests share a fixture that
 * removes its temporary files, and compare what lies on disk with what parsing and serializing
 * give in memory.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/cp932.h"
#include "shell/bytes.h"
#include "shell/key_material.h"
#include "shell/system_data.h"
#include "shell/system_data_text.h"

namespace zavo {
namespace {

// The documented layout of every stored field, with the value the parsed
// records hold for it, so one table checks parsing and writing both ways.
class Layout {
 public:
  // One stored number. The value is widened to 64 bits so that an unsigned 32-bit field and a
  // negative one fit the same type. It is a copy, so the records must be parsed before they are
  // described.
  struct Number {
    std::string name;
    size_t offset;
    size_t width;
    bool isSigned;
    int64_t value;
  };
  struct Text {
    std::string name;
    size_t offset;
    size_t size;
    // Points into the described SystemData, which must outlive the Layout.
    const char* field;
  };

  void Num(const std::string& name, size_t offset, size_t width, bool isSigned, int64_t value) {
    numbers.push_back({name, offset, width, isSigned, value});
  }
  void U8(const std::string& n, size_t o, uint8_t v) { Num(n, o, 1, false, v); }
  void U16(const std::string& n, size_t o, uint16_t v) { Num(n, o, 2, false, v); }
  void U32(const std::string& n, size_t o, uint32_t v) { Num(n, o, 4, false, v); }
  void I16(const std::string& n, size_t o, int16_t v) { Num(n, o, 2, true, v); }
  void I32(const std::string& n, size_t o, int32_t v) { Num(n, o, 4, true, v); }
  void Bytes(const std::string& n, size_t o, const uint8_t* p, size_t count) {
    for (size_t i = 0; i < count; ++i) U8(n + "." + std::to_string(i), o + i, p[i]);
  }
  void Str(const std::string& n, size_t o, size_t size, const char* field) {
    texts.push_back({n, o, size, field});
  }

  std::vector<Number> numbers;
  std::vector<Text> texts;
};

std::string Nth(const char* name, size_t i) { return std::string(name) + "[" + std::to_string(i) + "]"; }

// Writes the offsets out as numbers and takes none from the parser, so a shift in the parser or
// the writer shows up as a mismatch. A new stored field has to be added here as well, or the count
// of unclaimed bytes in the layout test no longer fits. The settings fill bytes 0 to 8595,
// followed by 20 message styles of 716 bytes and 20 selection styles of 1364.
void DescribeLayout(const SystemData& d, Layout& t) {
  const SystemSettings& s = d.Settings;
  t.U32("DataStamp", 0, s.DataStamp);
  t.U32("SysModeNo", 4, s.SysModeNo);
  t.U8("NoTitleBarThread", 8, s.NoTitleBarThread);
  t.U8("Language", 9, s.Language);
  t.Str("Title", 10, 260, s.Title);
  t.Str("GameId", 270, 260, s.GameId);
  t.U16("GameWidth", 530, s.GameWidth);
  t.U16("GameHeight", 532, s.GameHeight);
  for (size_t i = 0; i < 6; ++i) t.U32(Nth("BankSizes", i), 536 + 4 * i, s.BankSizes[i]);
  t.U32("ObjectCount", 560, s.ObjectCount);
  t.U32("MskCount", 564, s.MskCount);
  t.U32("CgBufferCount", 568, s.CgBufferCount);
  t.U32("ButtonCount", 572, s.ButtonCount);
  t.U32("TextBoxCount", 576, s.TextBoxCount);
  t.U32("BakLogCount", 580, s.BakLogCount);
  t.U32("FirstSystemLayer", 584, s.FirstSystemLayer);
  t.U32("SecondRangeBoundary", 588, s.SecondRangeBoundary);
  for (size_t i = 0; i < 8; ++i) t.Str(Nth("ResourceFolders", i), 592 + 260 * i, 260, s.ResourceFolders[i]);
  t.Str("SaveSubFolder", 2672, 260, s.SaveSubFolder);
  t.Str("DirectXFileName", 2932, 260, s.DirectXFileName);
  t.U8("CloseEventMode", 3192, s.CloseEventMode);
  // Two bytes wide in the file, while the other two hooks store four. Num takes the value whole,
  // where U16 would cut it to 16 bits before the comparison and hide a wrong upper half.
  t.Num("CloseHook.SeenNo", 3194, 2, false, s.CloseHook.SeenNo);
  t.Str("CloseHook.Label", 3196, 260, s.CloseHook.Label);
  t.U32("FullScreenHook.SeenNo", 3456, s.FullScreenHook.SeenNo);
  t.Str("FullScreenHook.Label", 3460, 260, s.FullScreenHook.Label);
  t.U32("RestoreHook.SeenNo", 3720, s.RestoreHook.SeenNo);
  t.Str("RestoreHook.Label", 3724, 260, s.RestoreHook.Label);
  t.Str("FontFace", 3984, 260, s.FontFace);
  for (size_t i = 0; i < 50; ++i) {
    // Entries are 28 bytes, 24 of them stored: Fonts[7] starts at 4244 + 196 = 4440. The last four
    // belong to the run-time font handle and stay out of the table.
    const size_t o = 4244 + 28 * i;
    const std::string n = Nth("Fonts", i);
    t.I32(n + ".Height", o, s.Fonts[i].Height);
    t.I32(n + ".Width", o + 4, s.Fonts[i].Width);
    t.I32(n + ".Weight", o + 8, s.Fonts[i].Weight);
    t.I32(n + ".ShadowX", o + 12, s.Fonts[i].ShadowX);
    t.I32(n + ".ShadowY", o + 16, s.Fonts[i].ShadowY);
    t.U8(n + ".ShadowStrength", o + 20, s.Fonts[i].ShadowStrength);
    t.Bytes(n + ".ShadowColour", o + 21, s.Fonts[i].ShadowColour.data(), 3);
  }
  for (size_t i = 0; i < 50; ++i) t.Str(Nth("SpeakerNames", i), 5644 + 50 * i, 50, s.SpeakerNames[i]);
  for (size_t i = 0; i < 50; ++i) t.Bytes(Nth("NameColours", i), 8144 + 3 * i, s.NameColours[i], 3);
  t.Bytes("TextColour", 8294, s.TextColour, 3);
  t.U8("TextShadow", 8297, s.TextShadow);
  t.Bytes("TextShadowColour", 8298, s.TextShadowColour, 3);
  t.Bytes("MsgBgColour", 8301, s.MsgBgColour, 3);
  t.U8("MsgBgAlpha", 8304, s.MsgBgAlpha);
  t.U8("TextChangeFade", 8305, s.TextChangeFade);
  t.U8("TextPutFade", 8306, s.TextPutFade);
  // These fourteen 16-bit values lie back to back from 8308, so their order here is their order in
  // the file; 8308 + 28 = 8336 is where the key material starts.
  const uint16_t* const words[] = {&s.TextSpeed,      &s.DefaultFont,      &s.MsgBgLayer,
                                   &s.MsgFrameLayer,  &s.MsgTextLayer,     &s.NameBgLayer,
                                   &s.NameFrameLayer, &s.NameTextLayer,    &s.FirstChoiceLayer,
                                   &s.ChoiceLayerEnd, &s.SoundChannelCount, &s.BgmChannel,
                                   &s.VoiceChannel,   &s.VoiceCharCount};
  for (size_t i = 0; i < std::size(words); ++i) t.U16(Nth("word", i), 8308 + 2 * i, *words[i]);
  t.Str("KeyMaterial", 8336, 260, s.KeyMaterial);

  for (size_t i = 0; i < kStyleCount; ++i) {
    const MsgWndStyle& m = d.MsgWnd[i];
    // Style 3 starts at 8596 + 2148 = 10744; the twentieth ends at 22916, where the selection
    // styles begin.
    const size_t b = 8596 + 716 * i;
    const std::string n = Nth("MsgWnd", i) + ".";
    t.U8(n + "TextBgSwitch", b, m.TextBgSwitch);
    t.I16(n + "FrameX", b + 2, m.FrameX);
    t.I16(n + "FrameY", b + 4, m.FrameY);
    t.I16(n + "TextX", b + 6, m.TextX);
    t.I16(n + "TextY", b + 8, m.TextY);
    t.U16(n + "TextWidth", b + 10, m.TextWidth);
    t.U16(n + "TextHeight", b + 12, m.TextHeight);
    t.I16(n + "BgX", b + 14, m.BgX);
    t.I16(n + "BgY", b + 16, m.BgY);
    t.U16(n + "BgWidth", b + 18, m.BgWidth);
    t.U16(n + "BgHeight", b + 20, m.BgHeight);
    t.Str(n + "FramePicture", b + 22, 260, m.FramePicture);
    t.U16(n + "NameFont", b + 282, m.NameFont);
    t.U8(n + "NameBgSwitch", b + 284, m.NameBgSwitch);
    t.I16(n + "NameFrameX", b + 286, m.NameFrameX);
    t.I16(n + "NameFrameY", b + 288, m.NameFrameY);
    t.I16(n + "NameTextX", b + 290, m.NameTextX);
    t.I16(n + "NameTextY", b + 292, m.NameTextY);
    t.U16(n + "NameTextWidth", b + 294, m.NameTextWidth);
    t.U16(n + "NameTextHeight", b + 296, m.NameTextHeight);
    t.I16(n + "NameBgX", b + 298, m.NameBgX);
    t.I16(n + "NameBgY", b + 300, m.NameBgY);
    t.U16(n + "NameFrameWidth", b + 302, m.NameFrameWidth);
    t.U16(n + "NameFrameHeight", b + 304, m.NameFrameHeight);
    t.U16(n + "NameBoxWidth", b + 306, m.NameBoxWidth);
    t.U16(n + "NameStretchColumn", b + 308, m.NameStretchColumn);
    t.U8(n + "NameNoCentring", b + 310, m.NameNoCentring);
    t.Str(n + "NameFramePicture", b + 311, 260, m.NameFramePicture);
  }
  for (size_t i = 0; i < kStyleCount; ++i) {
    const SelWndStyle& w = d.SelWnd[i];
    // Style 4 starts at 22916 + 5456 = 28372. The four pictures of a style fill its bytes 34 to
    // 1073, and what follows them is not stored.
    const size_t b = 22916 + 1364 * i;
    const std::string n = Nth("SelWnd", i) + ".";
    t.U8(n + "LayoutMode", b, w.LayoutMode);
    t.U16(n + "Font", b + 2, w.Font);
    t.Bytes(n + "TextColour", b + 4, w.TextColour, 3);
    t.U8(n + "BgSwitch", b + 7, w.BgSwitch);
    t.I16(n + "MarginX", b + 8, w.MarginX);
    t.I16(n + "MarginY", b + 10, w.MarginY);
    t.U16(n + "TextWidth", b + 12, w.TextWidth);
    t.U16(n + "TextHeight", b + 14, w.TextHeight);
    t.I16(n + "TextX", b + 16, w.TextX);
    t.I16(n + "TextY", b + 18, w.TextY);
    t.U16(n + "FrameWidth", b + 20, w.FrameWidth);
    t.U16(n + "OptionHeight", b + 22, w.OptionHeight);
    t.U16(n + "OptionWidth", b + 24, w.OptionWidth);
    t.U16(n + "StretchColumn", b + 26, w.StretchColumn);
    t.I16(n + "LayoutValue", b + 28, w.LayoutValue);
    t.I16(n + "AnchorX", b + 30, w.AnchorX);
    t.I16(n + "AnchorY", b + 32, w.AnchorY);
    t.Str(n + "FramePicture", b + 34, 260, w.FramePicture);
    t.Str(n + "HoverFramePicture", b + 294, 260, w.HoverFramePicture);
    t.Str(n + "ChosenFramePicture", b + 554, 260, w.ChosenFramePicture);
    t.Str(n + "ChosenHoverFramePicture", b + 814, 260, w.ChosenHoverFramePicture);
  }
}

// A pattern without zero bytes, different at neighbouring offsets.
std::vector<uint8_t> SentinelImage() {
  std::vector<uint8_t> image(kSystemDataSize);
  // The remainder runs from 0 to 254 and the added 1 keeps zero out, so a zero in the results can
  // only come from the parser or the writer. The term i / 255 moves each block of 255 bytes on by
  // one: byte 0 holds 1, byte 1 holds 32, and byte 255 holds 2 where the plain pattern would
  // repeat the 1.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(1 + (i * 31 + i / 255) % 255);
  return image;
}

// Reads a field straight from the image by its table entry. Widths other than 1 and 2 are read as
// 4 bytes, and a one-byte field is taken as unsigned whatever isSigned says.
int64_t ReadAt(const std::vector<uint8_t>& image, size_t offset, size_t width, bool isSigned) {
  const uint8_t* p = image.data() + offset;
  switch (width) {
    case 1: return p[0];
    case 2: return isSigned ? int64_t{ReadI16LE(p)} : int64_t{ReadU16LE(p)};
    // Both branches are widened first. A conditional with int32_t on one side and uint32_t on the
    // other would turn -1 into 4294967295.
    default: return isSigned ? int64_t{ReadI32LE(p)} : int64_t{ReadU32LE(p)};
  }
}

TEST(SystemDataTest, EveryFieldSitsAtItsOffsetBothWays) {
  const std::vector<uint8_t> image = SentinelImage();
  auto data = std::make_unique<SystemData>();
  // The address only has to be non-null and is never followed. The three pointers are run-time
  // members, which the parse must clear and not keep or fill from the image.
  int dummy = 0;
  data->Settings.Fonts[7].Font = &dummy;
  data->MsgWnd[3].FrameImage = reinterpret_cast<ImageUnit*>(&dummy);
  data->SelWnd[19].FrameImages[2] = reinterpret_cast<ImageUnit*>(&dummy);
  ParseSystemData(image.data(), image.size(), *data);

  EXPECT_EQ(data->Settings.Fonts[7].Font, nullptr);
  EXPECT_EQ(data->MsgWnd[3].FrameImage, nullptr);
  EXPECT_EQ(data->SelWnd[19].FrameImages[2], nullptr);

  Layout layout;
  DescribeLayout(*data, layout);
  // expected[i]: what the serialized image must hold; -1 = not a field.
  std::vector<int> expected(kSystemDataSize, -1);
  for (const auto& n : layout.numbers) {
    EXPECT_EQ(n.value, ReadAt(image, n.offset, n.width, n.isSigned)) << n.name << " at " << n.offset;
    for (size_t k = 0; k < n.width; ++k) {
      // A byte can be claimed once, so an offset or width that runs into another field stops the
      // test here, before it can replace that field's expected bytes.
      ASSERT_EQ(expected[n.offset + k], -1) << n.name << " overlaps another field";
      expected[n.offset + k] = image[n.offset + k];
    }
  }
  for (const auto& t : layout.texts) {
    // The pattern has no NUL, so the last byte of the field is forced to NUL.
    EXPECT_EQ(0, std::memcmp(t.field, image.data() + t.offset, t.size - 1)) << t.name;
    EXPECT_EQ(t.field[t.size - 1], '\0') << t.name;
    for (size_t k = 0; k < t.size; ++k) {
      ASSERT_EQ(expected[t.offset + k], -1) << t.name << " overlaps another field";
      expected[t.offset + k] = k + 1 < t.size ? image[t.offset + k] : 0;
    }
  }
  // Only the reserved and run-time bytes are left: 4 + 50 font handles in the
  // settings, 3 + 144 per message style, 3 + 288 per selection style.
  EXPECT_EQ(std::count(expected.begin(), expected.end(), -1), 4 + 50 * 4 + 20 * 147 + 20 * 291);

  const std::vector<uint8_t> written = SerializeSystemData(*data);
  ASSERT_EQ(written.size(), kSystemDataSize);
  for (size_t i = 0; i < kSystemDataSize; ++i) {
    // Bytes that no field claims must be written as zero, although the parsed image held non-zero
    // bytes there.
    const int want = expected[i] < 0 ? 0 : expected[i];
    ASSERT_EQ(written[i], want) << "byte " << i;
  }
}

TEST(SystemDataTest, ShortImageLeavesTheRestZero) {
  const std::vector<uint8_t> image = SentinelImage();
  auto full = std::make_unique<SystemData>();
  ParseSystemData(image.data(), image.size(), *full);
  // Serves as the reference in place of the raw image, because its reserved bytes are already zero
  // and its strings already end in NUL.
  const std::vector<uint8_t> fullImage = SerializeSystemData(*full);

  // The sizes cover no data at all, a cut inside Title (bytes 10 to 99 give 90 characters), the
  // exact end of the settings, and one byte short of the whole. With size 0 the serialized result
  // is all zero, so no default value survives a parse.
  for (size_t size : {size_t{0}, size_t{100}, kSystemSettingsSize, kSystemDataSize - 1}) {
    SCOPED_TRACE(size);
    auto data = std::make_unique<SystemData>();
    ParseSystemData(image.data(), size, *data);
    std::vector<uint8_t> want = fullImage;
    std::fill(want.begin() + static_cast<std::ptrdiff_t>(size), want.end(), 0);
    EXPECT_EQ(SerializeSystemData(*data), want);
  }

  auto settingsOnly = std::make_unique<SystemData>();
  ParseSystemData(image.data(), kSystemSettingsSize, *settingsOnly);
  EXPECT_EQ(0, std::memcmp(settingsOnly->Settings.KeyMaterial, full->Settings.KeyMaterial, 260));
  EXPECT_EQ(settingsOnly->MsgWnd[0].TextWidth, 0);
  EXPECT_EQ(settingsOnly->SelWnd[19].AnchorY, 0);
}

TEST(SystemDataTest, WrittenStringsEndInsideTheirFields) {
  auto data = std::make_unique<SystemData>();
  // Fills the array to the brim with no NUL, so the writer has to give up the last character: 259
  // letters and a 0 in the file.
  std::memset(data->Settings.Title, 'A', sizeof data->Settings.Title);
  std::memset(data->SelWnd[4].ChosenHoverFramePicture, 'B', 260);
  const std::vector<uint8_t> image = SerializeSystemData(*data);
  EXPECT_EQ(image[10 + 258], 'A');
  EXPECT_EQ(image[10 + 259], 0);
  EXPECT_EQ(image[22916 + 1364 * 4 + 814 + 259], 0);
  EXPECT_EQ(image[22916 + 1364 * 4 + 814 + 260], 0);  // reserved byte after it
}

// Gives each test its own temporary paths and removes them in TearDown, which runs after a failed
// ASSERT too. Two suites use it through aliases.
class TempFiles : public ::testing::Test {
 protected:
  std::string PathFor(const std::string& name) {
    // The test's name is part of the path, so different tests running side by side do not
    // overwrite each other's files. Call it only from inside a running test, since
    // current_test_info() is null otherwise.
    std::string path = ::testing::TempDir() + "zavo_sysdat_" +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" + name;
    // Recorded before the file exists. A path that is never written, or is asked for twice, does
    // no harm, as the result of remove is ignored.
    made_.push_back(path);
    return path;
  }
  static void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    // Truncating matters: tests write shorter contents to a path they used before, and the old
    // tail must not remain.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  void TearDown() override {
    for (const auto& path : made_) std::remove(path.c_str());
  }

 private:
  std::vector<std::string> made_;
};

using SystemDataFileTest = TempFiles;

TEST_F(SystemDataFileTest, LoadReadsAtMostTheRecordsAndRefusesMissingFiles) {
  std::vector<uint8_t> bytes = SentinelImage();
  auto want = std::make_unique<SystemData>();
  ParseSystemData(bytes.data(), bytes.size(), *want);
  bytes.resize(kSystemDataSize + 1000, 0xEE);  // trailing bytes are ignored
  const std::string path = PathFor("system.dat");
  WriteBytes(path, bytes);

  auto got = std::make_unique<SystemData>();
  ASSERT_TRUE(LoadSystemDataFile(path, *got));
  EXPECT_EQ(SerializeSystemData(*got), SerializeSystemData(*want));

  // The settings block must be whole (it holds the key material and the
  // game's sizes); the style blocks may be missing and read as zero.
  std::string problem;
  // 8595 is the largest size refused; 8596, written after the loop, is still accepted.
  for (size_t size : {size_t(0), size_t(2), kSystemSettingsSize - 1}) {
    WriteBytes(path, std::vector<uint8_t>(bytes.begin(), bytes.begin() + std::ptrdiff_t(size)));
    EXPECT_FALSE(LoadSystemDataFile(path, *got, &problem)) << size;
    // The size in the message is the file's real one, but the name does not follow the path: the
    // missing.dat case below is reported as system.dat too.
    EXPECT_EQ(problem, "system.dat holds " + std::to_string(size) + " bytes; its settings need 8596");
  }
  WriteBytes(path, std::vector<uint8_t>(bytes.begin(), bytes.begin() + std::ptrdiff_t(kSystemSettingsSize)));
  ASSERT_TRUE(LoadSystemDataFile(path, *got));
  EXPECT_EQ(got->Settings.DataStamp, want->Settings.DataStamp);
  // got was filled from the whole file at first, so zero shows that none of the old style values
  // are left.
  EXPECT_EQ(got->MsgWnd[0].TextWidth, 0);

  EXPECT_FALSE(LoadSystemDataFile(PathFor("missing.dat"), *got, &problem));
  EXPECT_EQ(problem, "system.dat cannot be opened");
}

TEST(SystemDataTest, SenselessSizesAreRefusedByName) {
  struct Case {
    void (*set)(SystemSettings&);
    const char* problem;  // "" accepted
  };
  const Case cases[] = {
      {[](SystemSettings&) {}, ""},
      {[](SystemSettings& s) { s.GameWidth = 0; }, "GameWidth 0 is outside 1..8192"},  // an invisible window
      {[](SystemSettings& s) { s.GameHeight = 65535; }, "GameHeight 65535 is outside 1..8192"},
      {[](SystemSettings& s) { s.GameWidth = s.GameHeight = 8192; }, ""},
      {[](SystemSettings& s) { s.ButtonCount = 0xFFFFFFFF; }, "ButtonCount 4294967295 is outside 0..65536"},
      {[](SystemSettings& s) { s.ObjectCount = 65537; }, "ObjectCount 65537 is outside 0..65536"},
      {[](SystemSettings& s) { s.MskCount = 1u << 31; }, "MskCount 2147483648 is outside 0..65536"},
      {[](SystemSettings& s) { s.CgBufferCount = 70000; }, "CgBufferCount 70000 is outside 0..65536"},
      {[](SystemSettings& s) { s.TextBoxCount = 100000; }, "TextBoxCount 100000 is outside 0..65536"},
      {[](SystemSettings& s) { s.BakLogCount = 65536; }, ""},
      {[](SystemSettings& s) { s.BakLogCount = 65537; }, "BakLogCount 65537 is outside 0..65536"},
  };
  for (const Case& c : cases) {
    auto d = std::make_unique<SystemData>();
    // A valid size to start from, so that each case spoils just the values it sets and the first,
    // empty change is accepted. The bounds belong to the range: 8192 and 65536 pass, 65537 fails.
    d->Settings.GameWidth = 640;
    d->Settings.GameHeight = 480;
    c.set(d->Settings);
    EXPECT_EQ(CheckSystemSettings(d->Settings), c.problem);
  }
}

// ---- The text description ----

TEST(SystemDataTextTest, DescriptionSetsFieldsAndKeepsDefaults) {
  // Covers a byte order mark, both kinds of line end, numbers split by spaces or commas,
  // hexadecimal, and a # inside quotes. Lines before the first section set fields of the settings,
  // and [Settings] returns to them later.
  const char* text =
      "\xEF\xBB\xBF# a game\n"
      "Title = 試験ゲーム\r\n"
      "gameid = TEST01   # case of names does not matter\n"
      "BankSizes = 10 20 30 40 50 60\n"
      "BankSizes[5] = 0x70\n"
      "ResourceFolders[0] = seen\n"
      "CloseHook.SeenNo = 12\n"
      "CloseHook.Label = \" quit #1 \\\"now\\\" \"\n"
      "FullScreenHook.SeenNo = 0\n"
      "Fonts[3].Height = -24\n"
      "Fonts[3].ShadowColour = 1, 2, 3\n"
      "SpeakerNames[1] = 太郎\n"
      "NameColours[1] = 255 0 128\n"
      "\n"
      "[MsgWnd 2]\n"
      "FrameX = -32768\n"
      "TextWidth = 65535\n"
      "FramePicture = win frame.png\n"
      "[SelWnd 19]   # last style\n"
      "TextColour = 9 8 7\n"
      "AnchorY = -1\n"
      "[Settings]\n"
      "KeyMaterial = Key42\n";
  auto data = std::make_unique<SystemData>();
  std::string error;
  ASSERT_TRUE(ParseSystemDataText(text, *data, &error)) << error;
  const SystemSettings& s = data->Settings;
  // The description is UTF-8 while the record holds code page 932, so the expected string is
  // converted before comparing.
  EXPECT_EQ(std::string(s.Title), cp932::FromUtf8("試験ゲーム"));
  EXPECT_STREQ(s.GameId, "TEST01");
  // BankSizes[5] comes after the whole list and replaces just the sixth value, 60 by 0x70. Setting
  // a list and then one of its elements does not count as setting a field twice.
  const uint32_t banks[6] = {10, 20, 30, 40, 50, 0x70};
  EXPECT_TRUE(std::equal(banks, banks + 6, s.BankSizes));
  EXPECT_STREQ(s.ResourceFolders[0], "seen");
  EXPECT_EQ(s.CloseHook.SeenNo, 12u);
  // Quotes keep the outer spaces and the #, which would otherwise be trimmed or start a comment,
  // and a backslash lets a quote mark stand inside them.
  EXPECT_STREQ(s.CloseHook.Label, " quit #1 \"now\" ");
  EXPECT_EQ(s.FullScreenHook.SeenNo, 0u);  // 0 is a scenario like any other
  EXPECT_EQ(s.RestoreHook.SeenNo, 0xFFFFFFFFu);  // default: off
  EXPECT_EQ(s.Fonts[3].Height, -24);
  EXPECT_EQ(s.Fonts[3].ShadowColour, (std::array<uint8_t, 3>{1, 2, 3}));
  EXPECT_EQ(std::string(s.SpeakerNames[1]), cp932::FromUtf8("太郎"));
  EXPECT_EQ(s.NameColours[1][0], 255);
  EXPECT_EQ(s.NameColours[1][2], 128);
  EXPECT_STREQ(s.KeyMaterial, "Key42");
  EXPECT_EQ(data->MsgWnd[2].FrameX, -32768);
  EXPECT_EQ(data->MsgWnd[2].TextWidth, 65535);
  EXPECT_STREQ(data->MsgWnd[2].FramePicture, "win frame.png");
  EXPECT_EQ(data->SelWnd[19].TextColour[0], 9);
  EXPECT_EQ(data->SelWnd[19].AnchorY, -1);
  // Untouched fields keep their defaults.
  EXPECT_EQ(s.GameWidth, 800);
  EXPECT_EQ(data->MsgWnd[0].TextWidth, 0);

  // The described records survive the file image.
  auto reread = std::make_unique<SystemData>();
  // Comparing images and not structs keeps padding and run-time pointers out of the check.
  const std::vector<uint8_t> image = SerializeSystemData(*data);
  ParseSystemData(image.data(), image.size(), *reread);
  EXPECT_EQ(SerializeSystemData(*reread), image);
  EXPECT_STREQ(reread->Settings.CloseHook.Label, " quit #1 \"now\" ");
}

// -1 sets the bits of the stored width only, so the 2-byte CloseHook.SeenNo becomes 0xFFFF and not
// 0xFFFFFFFF. It is no general licence for negative numbers: Language = -2 is refused in the next
// test.
TEST(SystemDataTextTest, UnsignedFieldsTakeMinusOneAsAllBits) {
  auto data = std::make_unique<SystemData>();
  std::string error;
  ASSERT_TRUE(ParseSystemDataText("FullScreenHook.SeenNo = -1\nCloseHook.SeenNo = -1\nTextSpeed = -1\n",
                                  *data, &error))
      << error;
  EXPECT_EQ(data->Settings.FullScreenHook.SeenNo, 0xFFFFFFFFu);
  EXPECT_EQ(data->Settings.CloseHook.SeenNo, 0xFFFFu);
  EXPECT_EQ(data->Settings.TextSpeed, 0xFFFF);
}

TEST(SystemDataTextTest, BadDescriptionsNameTheLine) {
  const std::string longTitle(260, 'x');
  const struct {
    std::string text;
    // Only the beginning of the expected error, so entries may stop before the range in
    // parentheses. The SpeakerNames entry shows that length is counted after conversion: 48
    // letters and one kana are 48 + 2 = 50 bytes in code page 932, one over the 49 that fit beside
    // the NUL, though UTF-8 needs 51.
    std::string message;
  } cases[] = {
      {"Title = a\n\nTitel = b\n", "line 3: unknown field 'Titel'"},
      {"GameWidth = 12a\n", "line 1: bad number '12a' for 'GameWidth'"},
      {"GameWidth = 65536\n", "line 1: value 65536 out of range for 'GameWidth' (0 to 65535)"},
      {"CloseHook.SeenNo = 65536\n", "line 1: value 65536 out of range for 'CloseHook.SeenNo'"},
      {"Language = -2\n", "line 1: value -2 out of range for 'Language'"},
      {"BankSizes[0] = 4294967296\n", "line 1: value 4294967296 out of range"},
      {"[MsgWnd 0]\nFrameX = 32768\n", "line 2: value 32768 out of range for 'FrameX' (-32768 to 32767)"},
      {"Fonts[0].Height = -2147483649\n", "line 1: value -2147483649 out of range"},
      {"TextColour = 1 2\n", "line 1: 'TextColour' takes 3 numbers, got 2"},
      {"GameHeight =\n", "line 1: 'GameHeight' takes 1 number, got 0"},
      {"Title = " + longTitle + "\n", "line 1: the value of 'Title' is too long: 260 bytes"},
      {"SpeakerNames[0] = " + std::string(48, 'a') + "あ\n", "line 1: the value of 'SpeakerNames[0]' is too long: 50 bytes"},
      {"Title = \"open\n", "line 1: missing closing quote"},
      {"Title = \"a\" b\n", "line 1: unexpected text after the closing quote"},
      {"Fonts[50].Height = 1\n", "line 1: unknown field 'Fonts[50].Height'"},
      {"ResourceFolders[8] = x\n", "line 1: unknown field 'ResourceFolders[8]'"},
      {"[MsgWnd 0]\nTitle = x\n", "line 2: unknown field 'Title' in [MsgWnd 0]"},
      {"[MsgWnd 20]\n", "line 1: style number 20 out of range (0 to 19)"},
      {"[MsgWnd]\n", "line 1: section '[MsgWnd]' needs a style number"},
      {"[Fonts 1]\n", "line 1: unknown section '[Fonts 1]'"},
      {"[SelWnd 1\n", "line 1: bad section line"},
      {"GameWidth 800\n", "line 1: expected 'name = value'"},
      {"GameId = A\n[MsgWnd 1]\nTextX = 1\n[Settings]\ngameid = B\n", "line 5: 'GameId' is already set on line 1"},
      {"Title = \xF0\x9F\x98\x80\n", "line 1: the value of 'Title' has characters that code page 932 cannot store"},
  };
  for (const auto& c : cases) {
    auto data = std::make_unique<SystemData>();
    std::string error;
    EXPECT_FALSE(ParseSystemDataText(c.text, *data, &error)) << c.text;
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(error.rfind(c.message, 0), 0u) << "input: " << c.text << "\nerror: " << error;
  }

  // The same field in two different styles is fine.
  auto data = std::make_unique<SystemData>();
  std::string error;
  EXPECT_TRUE(ParseSystemDataText("[MsgWnd 0]\nTextX = 1\n[MsgWnd 1]\nTextX = 2\n", *data, &error)) << error;
}

// ---- Key material transforms ----

std::string Adjusted(const std::string& material, const std::string& gameId) {
  // Zeroed first, with at most 259 bytes copied in, so a material of any length is followed by a
  // NUL.
  char field[260] = {};
  std::strncpy(field, material.c_str(), 259);
  AdjustKeyMaterial(field, gameId.c_str());
  return field;
}

// Includes the ends of the range: nothing, one character, and 259, the longest string a 260-byte
// field can hold.
const std::string kMaterials[] = {"", "A", "Abc123xyz", "zZ9-_!~ key", std::string(259, 'q')};
const std::string kGameIds[] = {"", "G", "GAME01", std::string(259, 'i')};

TEST(KeyMaterialTest, DebugKeyOpensExactlyItsGame) {
  for (const auto& material : kMaterials) {
    for (const auto& id : kGameIds) {
      SCOPED_TRACE(material + " / id length " + std::to_string(id.size()));
      const std::string adjusted = Adjusted(material, id);
      ASSERT_EQ(adjusted.size(), material.size());
      // The key made from material and id, run through TransformDebugKey, must give what
      // AdjustKeyMaterial makes of the same pair. The loops check this for each combination,
      // including an empty material or id.
      const std::string key = MakeDebugKey(material.c_str(), id.c_str());
      EXPECT_EQ(TransformDebugKey(key), adjusted);
      if (!material.empty()) {
        // The unprocessed material must not work as a key. An empty one is left out, because it
        // stays empty when adjusted and leaves nothing to tell apart.
        EXPECT_NE(TransformDebugKey(material), adjusted);
      }
    }
  }
  // The adjustment depends on the id length; letters and digits stay letters and digits.
  EXPECT_NE(Adjusted("Abc123xyz", "AB"), Adjusted("Abc123xyz", "ABC"));
  EXPECT_NE(Adjusted("Abc123xyz", ""), "Abc123xyz");
  for (char c : MakeDebugKey("Abc123xyz", "GAME01")) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)));
}

TEST(KeyMaterialTest, AdjustmentStaysInsideTheField) {
  char field[260];
  std::memset(field, 'k', sizeof field);  // no NUL at all
  AdjustKeyMaterial(field, "id");
  // The last byte is turned into the NUL, which leaves 259 characters; a search for the end with
  // no limit would have run past the array.
  EXPECT_EQ(strnlen(field, 260), 259u);
}

TEST(KeyMaterialTest, KeyAreaRoundTripDependsOnFileSize) {
  const char* material = "Abc123xyz";
  const size_t length = std::strlen(material);
  // The last size makes fileSize + 1 wrap to 0, which unsigned arithmetic allows, so the
  // wrong-size check below works there too.
  for (uint32_t fileSize : {0u, 1u, 1000u, 0x12345678u, 0xFFFFFFFFu}) {
    for (size_t idLength : {size_t{0}, size_t{8}, size_t{259}}) {
      SCOPED_TRACE(std::to_string(fileSize) + " / " + std::to_string(idLength));
      // One byte more than the material, for the NUL that MakeKeyArea writes; the 0xCC filling
      // shows that the 0 was really written.
      std::vector<uint8_t> area(length + 1, 0xCC);
      MakeKeyArea(material, fileSize, idLength, area.data());
      EXPECT_EQ(area[length], 0);
      for (size_t i = 0; i < length; ++i) EXPECT_NE(area[i], static_cast<uint8_t>(material[i])) << i;

      // Taken now because TransformKeyArea works in place, and the wrong-size check needs the area
      // as it was made.
      std::vector<uint8_t> copy = area;
      TransformKeyArea(area.data(), length, fileSize, idLength);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(area.data())), material);
      // The same area in a file of another size does not pass.
      TransformKeyArea(copy.data(), length, fileSize + 1, idLength);
      // The length is given because a wrong transform may leave zero bytes inside, which would end
      // a C string early.
      EXPECT_NE(std::string(reinterpret_cast<const char*>(copy.data()), length), material);
    }
  }
  EXPECT_NE(ScrambleKey(), 0);
}

TEST(KeyMaterialTest, StreamHeadRoundTripTouchesOnlyTheHead) {
  // Nothing, less than the 25-byte head, just the head, and more than it. With size 0 the vector
  // may pass a null pointer, so both functions have to accept null there.
  for (size_t size : {size_t{0}, size_t{10}, size_t{25}, size_t{100}}) {
    SCOPED_TRACE(size);
    std::vector<uint8_t> original(size);
    for (size_t i = 0; i < size; ++i) original[i] = static_cast<uint8_t>(i * 7);
    std::vector<uint8_t> data = original;
    ScrambleStreamHead(data.data(), size);
    const size_t head = std::min<size_t>(size, 25);
    for (size_t i = 0; i < head; ++i) EXPECT_NE(data[i], original[i]) << i;
    for (size_t i = head; i < size; ++i) EXPECT_EQ(data[i], original[i]) << i;
    RestoreStreamHead(data.data(), size);
    EXPECT_EQ(data, original);
  }
}

// ---- The zavo-sysdat tool ----

using SysdatToolTest = TempFiles;

// Runs the built tool through the shell with stderr joined to stdout, so that error messages can
// be checked. status receives what pclose reports, a wait status and not a plain exit code; 0
// still means exit code 0. args goes into the command as it stands, so its paths must be free of
// spaces.
std::string RunTool(const std::string& args, int* status) {
  const std::string command = std::string(ZAVO_TOOLS_DIR) + "/zavo-sysdat " + args + " 2>&1";
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  // status keeps the caller's value here, which is why the test starts it at -1 and not 0.
  if (pipe == nullptr) return output;
  char buffer[256];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  *status = pclose(pipe);
  return output;
}

TEST_F(SysdatToolTest, WritesTheFileAndPrintsAWorkingDebugKey) {
  const std::string description =
      "Title = ツール試験\nGameId = TOOLTEST\nKeyMaterial = OpenSesame42\nGameWidth = 1280\n"
      "[MsgWnd 0]\nTextWidth = 600\n";
  const std::string descPath = PathFor("desc.txt");
  WriteBytes(descPath, std::vector<uint8_t>(description.begin(), description.end()));
  const std::string outPath = PathFor("system.dat");

  int status = -1;
  std::string output = RunTool(descPath + " " + outPath, &status);
  ASSERT_EQ(status, 0) << output;
  auto loaded = std::make_unique<SystemData>();
  ASSERT_TRUE(LoadSystemDataFile(outPath, *loaded));
  auto described = std::make_unique<SystemData>();
  ASSERT_TRUE(ParseSystemDataText(description, *described, nullptr));
  // The tool must write the very bytes the library gives for the same text. The width is checked
  // as well because 1280 differs from the default 800, so two untouched records cannot pass.
  EXPECT_EQ(SerializeSystemData(*loaded), SerializeSystemData(*described));
  EXPECT_EQ(loaded->Settings.GameWidth, 1280);

  output = RunTool("--debug-key " + descPath, &status);
  ASSERT_EQ(status, 0) << output;
  // Also guards back() and pop_back(), which are undefined on an empty string.
  ASSERT_FALSE(output.empty());
  ASSERT_EQ(output.back(), '\n');
  output.pop_back();
  // The printed key, without its final newline, must stand in the same relation to material and id
  // as in the key tests.
  EXPECT_EQ(TransformDebugKey(output), Adjusted("OpenSesame42", "TOOLTEST"));

  WriteBytes(descPath, {'G', 'a', 'm', 'e', 'I', 'd', '=', 'x', '\n', 'T', 'i', 't', 'e', 'l', '=', 'y', '\n'});
  output = RunTool(descPath + " " + PathFor("bad.dat"), &status);
  EXPECT_NE(status, 0);
  EXPECT_NE(output.find("line 2: unknown field 'Titel'"), std::string::npos) << output;
  // A refused description must leave no output file. PathFor gives the same path as in the call
  // above, as it depends only on the test and the name.
  std::ifstream notWritten(PathFor("bad.dat"));
  EXPECT_FALSE(notWritten.good());
}

}  // namespace
}  // namespace zavo
