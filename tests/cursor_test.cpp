// Cursor files read by the engine: a small cursor built in the test, its
// first frame inside an animated cursor, and malformed files refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/cursor.h"

namespace zavo {
namespace {

// Writes the low byte first and drops anything above 16 bits. Put32 relies on that order by
// sending the low half first.
void Put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  Put16(v, x & 0xFFFF);
  Put16(v, x >> 16);
}

// A 2 x 2 cursor with hot spot (1, 0): 24-bit colours, the AND mask making
// the bottom-left pixel transparent.
std::vector<uint8_t> SmallCursor() {
  std::vector<uint8_t> dib;
  Put32(dib, 40);
  Put32(dib, 2);
  Put32(dib, 4);  // twice the height
  Put16(dib, 1);
  Put16(dib, 24);
  // The fields before take 16 bytes, so these six zeros complete the 40-byte bitmap header,
  // including a compression of 0.
  for (int i = 0; i < 6; ++i) Put32(dib, 0);
  // Colour rows bottom-up, 8 bytes each (6 + padding).
  const uint8_t bottom[8] = {0, 0, 255, 0, 255, 0, 0, 0};  // red, green
  const uint8_t top[8] = {255, 0, 0, 255, 255, 255, 0, 0};  // blue, white
  dib.insert(dib.end(), bottom, bottom + 8);
  dib.insert(dib.end(), top, top + 8);
  // AND rows bottom-up: the bottom-left pixel is transparent.
  const uint8_t maskBottom[4] = {0x80, 0, 0, 0}, maskTop[4] = {0, 0, 0, 0};
  dib.insert(dib.end(), maskBottom, maskBottom + 4);
  dib.insert(dib.end(), maskTop, maskTop + 4);
  std::vector<uint8_t> f;
  // The file head is 6 bytes, with type 2 for a cursor and a count of 1. One 16-byte entry
  // follows, so the picture starts at 22. It has 40 + 16 + 8 = 64 bytes, 86 in all.
  Put16(f, 0);
  Put16(f, 2);
  Put16(f, 1);
  f.push_back(2);
  f.push_back(2);
  f.push_back(0);
  f.push_back(0);
  Put16(f, 1);
  Put16(f, 0);
  Put32(f, uint32_t(dib.size()));
  Put32(f, 22);
  f.insert(f.end(), dib.begin(), dib.end());
  return f;
}

std::vector<uint8_t> AnimatedCursor(const std::vector<uint8_t>& frame) {
  std::vector<uint8_t> list = {'f', 'r', 'a', 'm', 'i', 'c', 'o', 'n'};
  Put32(list, uint32_t(frame.size()));
  list.insert(list.end(), frame.begin(), frame.end());
  // RIFF chunks are padded to an even length, and the size written above doesn't count the padding
  // byte.
  if (frame.size() % 2) list.push_back(0);
  std::vector<uint8_t> f = {'R', 'I', 'F', 'F'};
  Put32(f, 0);
  f.insert(f.end(), {'A', 'C', 'O', 'N', 'a', 'n', 'i', 'h'});
  Put32(f, 4);
  Put32(f, 0);
  f.insert(f.end(), {'L', 'I', 'S', 'T'});
  Put32(f, uint32_t(list.size()));
  f.insert(f.end(), list.begin(), list.end());
  return f;
}

TEST(CursorFile, ReadsPixelsMaskAndHotSpot) {
  const std::vector<uint8_t> cur = SmallCursor();
  for (const auto& file : {cur, AnimatedCursor(cur)}) {
    platform::CursorImage image;
    std::string reason;
    ASSERT_TRUE(platform::ParseCursorFile(file.data(), file.size(), image, &reason)) << reason;
    EXPECT_EQ(image.Width, 2);
    EXPECT_EQ(image.Height, 2);
    EXPECT_EQ(image.HotX, 1);
    EXPECT_EQ(image.HotY, 0);
    // Pixels come out top row first, although the file stores the bottom row first. The masked
    // pixel keeps its red and gets alpha 0, giving 0x00FF0000.
    const std::vector<uint32_t> expected = {0xFF0000FFu, 0xFFFFFFFFu, 0x00FF0000u, 0xFF00FF00u};
    EXPECT_EQ(image.Argb, expected);
  }
}

TEST(CursorFile, MalformedFilesAreRefused) {
  const std::vector<uint8_t> good = SmallCursor();
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
  };
  std::vector<Case> cases;
  // The cuts leave nothing, part of the 6-byte head, one byte less than head and entry, part of
  // the bitmap header, and all but the last mask byte.
  for (size_t cut : {size_t(0), size_t(5), size_t(21), size_t(40), good.size() - 1}) {
    cases.push_back({"cut short", std::vector<uint8_t>(good.begin(), good.begin() + long(cut))});
  }
  auto patched = [&](size_t at, uint8_t value) {
    std::vector<uint8_t> v = good;
    v[at] = value;
    return v;
  };
  // The offset's low byte changes from 22 to 240, beyond the 86 bytes of the file.
  cases.push_back({"picture offset past the end", patched(18, 0xF0)});
  // Index 16 is the third byte of the size field at 14, so the size becomes 0xFF0040.
  cases.push_back({"picture size past the end", patched(16, 0xFF)});
  cases.push_back({"width 0", patched(22 + 4, 0)});
  // This is the second byte of the width, which turns 2 into 0x1002, or 4098.
  cases.push_back({"width above 256", patched(22 + 5, 0x10)});
  cases.push_back({"bit count 16", patched(22 + 14, 16)});
  cases.push_back({"compressed", patched(22 + 16, 1)});
  // An empty frame still produces an icon chunk, but one of size 0.
  cases.push_back({"animated cursor without frames", AnimatedCursor({})});
  for (const Case& c : cases) {
    platform::CursorImage image;
    EXPECT_FALSE(platform::ParseCursorFile(c.data.data(), c.data.size(), image)) << c.name;
  }
}

}  // namespace
}  // namespace zavo
