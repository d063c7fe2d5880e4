/*
 * Moves the game's fixed settings between a 50,196-byte little-endian image and the SystemData
 * records. The Visit templates pair each stored field with its offset, and the io object passed in
 * sets the direction: FieldReader copies image to record, FieldWriter record to image, so reading
 * and writing share one layout. Neither class checks bounds, so its creator must supply an image
 * of the full size. Loading runs from LoadSystemDataFile through ParseSystemData to the visitors;
 * CheckSystemSettings is a separate step that loading does not call.
 */
#include "shell/system_data.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>

#include "platform/fs.h"
#include "shell/bytes.h"

namespace zavo {

// Until it is filled, every field holds its zero default, so LangText picks the Japanese text.
SystemData g_SystemData;

namespace {

// Reads fields from a full-size image (a shorter file is padded with zeros
// by the caller, which leaves the missing fields zero).
class FieldReader {
 public:
  // Keeps only the pointer; the image must outlive the reader and cover every offset visited.
  explicit FieldReader(const uint8_t* image) : image_(image) {}

  // The member's type fixes how many bytes are read, so changing a member's width in the record
  // also changes the stored layout. Signed members get their sign back from the cast: bytes FF FF
  // read into an int16_t give -1.
  template <class T>
  void Num(size_t offset, T& v) {
    static_assert(std::is_integral_v<T>);
    const uint8_t* p = image_ + offset;
    if constexpr (sizeof(T) == 1) {
      v = static_cast<T>(p[0]);
    } else if constexpr (sizeof(T) == 2) {
      v = static_cast<T>(ReadU16LE(p));
    } else {
      static_assert(sizeof(T) == 4);
      v = static_cast<T>(ReadU32LE(p));
    }
  }
  // A 16-bit number kept in a 32-bit field (the close event's seen number).
  void Num16In32(size_t offset, uint32_t& v) { v = ReadU16LE(image_ + offset); }

  // A fixed char field; it always ends inside its field.
  template <size_t N>
  void Text(size_t offset, char (&s)[N]) {
    // All N bytes are copied, including those after the NUL, so they survive a read followed by a
    // write. Only a field without a NUL loses its last byte.
    std::memcpy(s, image_ + offset, N);
    if (std::memchr(s, 0, N) == nullptr) s[N - 1] = '\0';
  }
  template <size_t N>
  void Raw(size_t offset, uint8_t (&b)[N]) {
    std::memcpy(b, image_ + offset, N);
  }
  template <size_t N>
  void Raw(size_t offset, std::array<uint8_t, N>& b) {
    std::memcpy(b.data(), image_ + offset, N);
  }

 private:
  const uint8_t* image_;
};

// Writes fields into a zero-filled image of the full size.
class FieldWriter {
 public:
  explicit FieldWriter(uint8_t* image) : image_(image) {}

  template <class T>
  void Num(size_t offset, const T& v) {
    static_assert(std::is_integral_v<T>);
    uint8_t* p = image_ + offset;
    if constexpr (sizeof(T) == 1) {
      p[0] = static_cast<uint8_t>(v);
    } else if constexpr (sizeof(T) == 2) {
      WriteU16LE(p, static_cast<uint16_t>(v));
    } else {
      static_assert(sizeof(T) == 4);
      WriteU32LE(p, static_cast<uint32_t>(v));
    }
  }
  // Stores the low 16 bits only, so 0xFFFFFFFF is written as FF FF and reads back as 65,535, not
  // as 0xFFFFFFFF.
  void Num16In32(size_t offset, const uint32_t& v) {
    WriteU16LE(image_ + offset, static_cast<uint16_t>(v));
  }
  template <size_t N>
  void Text(size_t offset, const char (&s)[N]) {
    std::memcpy(image_ + offset, s, N);
    // Whatever the record holds, the stored field ends inside itself.
    if (std::memchr(s, 0, N) == nullptr) image_[offset + N - 1] = 0;
  }
  template <size_t N>
  void Raw(size_t offset, const uint8_t (&b)[N]) {
    std::memcpy(image_ + offset, b, N);
  }
  template <size_t N>
  void Raw(size_t offset, const std::array<uint8_t, N>& b) {
    std::memcpy(image_ + offset, b.data(), N);
  }

 private:
  uint8_t* image_;
};

// Handles both hook layouts. With seen16 the number takes two bytes and the label follows at once
// (3194, then 3196); a four-byte access there would run into the label's first two characters. The
// other hooks use four bytes (3456, then 3460).
template <class Io, class H>
void VisitHook(Io& io, size_t seenOffset, size_t labelOffset, H& hook, bool seen16) {
  if (seen16) {
    io.Num16In32(seenOffset, hook.SeenNo);
  } else {
    io.Num(seenOffset, hook.SeenNo);
  }
  io.Text(labelOffset, hook.Label);
}

// Every stored field of SystemSettings at its offset. Reserved bytes (534,
// 3193, 8307) and the run-time font handles are not visited.
template <class Io, class S>
void VisitSettings(Io& io, S& s) {
  io.Num(0, s.DataStamp);
  io.Num(4, s.SysModeNo);
  io.Num(8, s.NoTitleBarThread);
  io.Num(9, s.Language);
  io.Text(10, s.Title);
  io.Text(270, s.GameId);
  io.Num(530, s.GameWidth);
  io.Num(532, s.GameHeight);
  for (size_t i = 0; i < 6; ++i) io.Num(536 + 4 * i, s.BankSizes[i]);
  io.Num(560, s.ObjectCount);
  io.Num(564, s.MskCount);
  io.Num(568, s.CgBufferCount);
  io.Num(572, s.ButtonCount);
  io.Num(576, s.TextBoxCount);
  io.Num(580, s.BakLogCount);
  io.Num(584, s.FirstSystemLayer);
  io.Num(588, s.SecondRangeBoundary);
  for (size_t i = 0; i < kResourceFolderCount; ++i) io.Text(592 + 260 * i, s.ResourceFolders[i]);
  io.Text(2672, s.SaveSubFolder);
  io.Text(2932, s.DirectXFileName);
  io.Num(3192, s.CloseEventMode);
  VisitHook(io, 3194, 3196, s.CloseHook, true);
  VisitHook(io, 3456, 3460, s.FullScreenHook, false);
  VisitHook(io, 3720, 3724, s.RestoreHook, false);
  io.Text(3984, s.FontFace);
  for (size_t i = 0; i < kFontCount; ++i) {
    // Each font record takes 28 bytes: font 2 starts at 4244 + 56 = 4300, its shadow colour fills
    // 4321 to 4323, and the handle's bytes from 4324 stay untouched.
    const size_t o = 4244 + 28 * i;
    auto& f = s.Fonts[i];
    io.Num(o + 0, f.Height);
    io.Num(o + 4, f.Width);
    io.Num(o + 8, f.Weight);
    io.Num(o + 12, f.ShadowX);
    io.Num(o + 16, f.ShadowY);
    io.Num(o + 20, f.ShadowStrength);
    io.Raw(o + 21, f.ShadowColour);
    // o + 24: run-time font handle, not stored.
  }
  for (size_t i = 0; i < kSpeakerNameCount; ++i) io.Text(5644 + 50 * i, s.SpeakerNames[i]);
  for (size_t i = 0; i < kSpeakerNameCount; ++i) io.Raw(8144 + 3 * i, s.NameColours[i]);
  io.Raw(8294, s.TextColour);
  io.Num(8297, s.TextShadow);
  io.Raw(8298, s.TextShadowColour);
  io.Raw(8301, s.MsgBgColour);
  io.Num(8304, s.MsgBgAlpha);
  io.Num(8305, s.TextChangeFade);
  io.Num(8306, s.TextPutFade);
  io.Num(8308, s.TextSpeed);
  io.Num(8310, s.DefaultFont);
  io.Num(8312, s.MsgBgLayer);
  io.Num(8314, s.MsgFrameLayer);
  io.Num(8316, s.MsgTextLayer);
  io.Num(8318, s.NameBgLayer);
  io.Num(8320, s.NameFrameLayer);
  io.Num(8322, s.NameTextLayer);
  io.Num(8324, s.FirstChoiceLayer);
  io.Num(8326, s.ChoiceLayerEnd);
  io.Num(8328, s.SoundChannelCount);
  io.Num(8330, s.BgmChannel);
  io.Num(8332, s.VoiceChannel);
  io.Num(8334, s.VoiceCharCount);
  io.Text(8336, s.KeyMaterial);
}

// MsgWndStyle at base; byte 1, byte 285 and byte 571 are reserved, 572 and
// 644 hold run-time images.
template <class Io, class M>
void VisitMsgWnd(Io& io, size_t b, M& m) {
  io.Num(b + 0, m.TextBgSwitch);
  io.Num(b + 2, m.FrameX);
  io.Num(b + 4, m.FrameY);
  io.Num(b + 6, m.TextX);
  io.Num(b + 8, m.TextY);
  io.Num(b + 10, m.TextWidth);
  io.Num(b + 12, m.TextHeight);
  io.Num(b + 14, m.BgX);
  io.Num(b + 16, m.BgY);
  io.Num(b + 18, m.BgWidth);
  io.Num(b + 20, m.BgHeight);
  io.Text(b + 22, m.FramePicture);
  io.Num(b + 282, m.NameFont);
  io.Num(b + 284, m.NameBgSwitch);
  io.Num(b + 286, m.NameFrameX);
  io.Num(b + 288, m.NameFrameY);
  io.Num(b + 290, m.NameTextX);
  io.Num(b + 292, m.NameTextY);
  io.Num(b + 294, m.NameTextWidth);
  io.Num(b + 296, m.NameTextHeight);
  io.Num(b + 298, m.NameBgX);
  io.Num(b + 300, m.NameBgY);
  io.Num(b + 302, m.NameFrameWidth);
  io.Num(b + 304, m.NameFrameHeight);
  io.Num(b + 306, m.NameBoxWidth);
  io.Num(b + 308, m.NameStretchColumn);
  io.Num(b + 310, m.NameNoCentring);
  // This field starts at an odd offset, which is fine because text is copied bytewise; it ends at
  // b + 571, just before the reserved byte.
  io.Text(b + 311, m.NameFramePicture);
}

// SelWndStyle at base; bytes 1 and 1074-1075 are reserved, 1076 on holds
// run-time images.
template <class Io, class W>
void VisitSelWnd(Io& io, size_t b, W& w) {
  io.Num(b + 0, w.LayoutMode);
  io.Num(b + 2, w.Font);
  io.Raw(b + 4, w.TextColour);
  io.Num(b + 7, w.BgSwitch);
  io.Num(b + 8, w.MarginX);
  io.Num(b + 10, w.MarginY);
  io.Num(b + 12, w.TextWidth);
  io.Num(b + 14, w.TextHeight);
  io.Num(b + 16, w.TextX);
  io.Num(b + 18, w.TextY);
  io.Num(b + 20, w.FrameWidth);
  io.Num(b + 22, w.OptionHeight);
  io.Num(b + 24, w.OptionWidth);
  io.Num(b + 26, w.StretchColumn);
  io.Num(b + 28, w.LayoutValue);
  io.Num(b + 30, w.AnchorX);
  io.Num(b + 32, w.AnchorY);
  io.Text(b + 34, w.FramePicture);
  io.Text(b + 294, w.HoverFramePicture);
  io.Text(b + 554, w.ChosenFramePicture);
  io.Text(b + 814, w.ChosenHoverFramePicture);
}

// The one walk over the whole image, used for both directions; D is const when writing. Message
// style 19 starts at 8,596 + 19 * 716 = 22,200 and ends at 22,916, exactly where the selection
// styles begin. A field left out of the visitors is neither loaded nor saved.
template <class Io, class D>
void VisitAll(Io& io, D& d) {
  VisitSettings(io, d.Settings);
  for (size_t i = 0; i < kStyleCount; ++i) {
    VisitMsgWnd(io, kMsgWndBlockOffset + kMsgWndStyleSize * i, d.MsgWnd[i]);
  }
  for (size_t i = 0; i < kStyleCount; ++i) {
    VisitSelWnd(io, kSelWndBlockOffset + kSelWndStyleSize * i, d.SelWnd[i]);
  }
}

// The visitors skip the run-time pointers, so parsing into a used record would otherwise keep the
// old ones. They are only set to null; whatever they pointed to is not released.
void ClearRunTimeFields(SystemData& d) {
  for (auto& f : d.Settings.Fonts) f.Font = nullptr;
  for (auto& m : d.MsgWnd) {
    m.FrameImage = nullptr;
    m.NameFrameImage = nullptr;
  }
  for (auto& w : d.SelWnd) {
    for (auto*& image : w.FrameImages) image = nullptr;
  }
}

}  // namespace

void ParseSystemData(const uint8_t* data, size_t size, SystemData& out) {
  // Missing bytes of a short file read as zero.
  std::vector<uint8_t> image(kSystemDataSize, 0);
  // Null data gives an all-zero record, and bytes past kSystemDataSize are dropped.
  if (data != nullptr) std::copy_n(data, std::min(size, kSystemDataSize), image.begin());
  FieldReader reader(image.data());
  VisitAll(reader, out);
  ClearRunTimeFields(out);
}

// Reserved bytes and run-time handles are not visited, so they keep the zeros of the fresh image.
// Reserved bytes of a parsed file are therefore not carried over.
std::vector<uint8_t> SerializeSystemData(const SystemData& in) {
  std::vector<uint8_t> image(kSystemDataSize, 0);
  FieldWriter writer(image.data());
  VisitAll(writer, in);
  return image;
}

bool LoadSystemDataFile(const std::string& enginePath, SystemData& out, std::string* problem) {
  fs::File file;
  if (!file.Open(enginePath)) {
    if (problem != nullptr) *problem = "system.dat cannot be opened";
    return false;
  }
  // Only the records' size is read; anything beyond it is ignored.
  std::vector<uint8_t> image(kSystemDataSize, 0);
  size_t got = 0;
  // ReadAt may deliver less than asked, so reading goes on from the bytes already held until the
  // image is full or a call returns 0.
  while (got < image.size()) {
    size_t n = file.ReadAt(got, image.data() + got, image.size() - got);
    if (n == 0) break;
    got += n;
  }
  // The settings block must be complete, but the styles may be cut anywhere: with 9,000 bytes,
  // message style 0 gets its first 404 bytes and the rest reads as zero. On failure out is left as
  // it was.
  if (got < kSystemSettingsSize) {
    if (problem != nullptr) {
      *problem = "system.dat holds " + std::to_string(got) + " bytes; its settings need " +
                 std::to_string(kSystemSettingsSize);
    }
    return false;
  }
  ParseSystemData(image.data(), got, out);
  return true;
}

// Compares each value with an inclusive range and reports the first that fails, in table order. A
// width of 0 gives "GameWidth 0 is outside 1..8192"; a table count of 65,536 still passes. The
// 16-bit screen sides widen to 32 bits, so one row type serves all checks.
std::string CheckSystemSettings(const SystemSettings& s) {
  const struct {
    const char* name;
    uint32_t value, low, high;
  } checks[] = {
      {"GameWidth", s.GameWidth, 1, kMaxGameSide},
      {"GameHeight", s.GameHeight, 1, kMaxGameSide},
      {"ObjectCount", s.ObjectCount, 0, kMaxSystemTableCount},
      {"MskCount", s.MskCount, 0, kMaxSystemTableCount},
      {"CgBufferCount", s.CgBufferCount, 0, kMaxSystemTableCount},
      {"ButtonCount", s.ButtonCount, 0, kMaxSystemTableCount},
      {"TextBoxCount", s.TextBoxCount, 0, kMaxSystemTableCount},
      {"BakLogCount", s.BakLogCount, 0, kMaxSystemTableCount},
  };
  for (const auto& c : checks) {
    if (c.value < c.low || c.value > c.high) {
      return std::string(c.name) + " " + std::to_string(c.value) + " is outside " + std::to_string(c.low) +
             ".." + std::to_string(c.high);
    }
  }
  return std::string();
}

}  // namespace zavo
