/*
 * Turns a text of "[section]" headers and "name = value" lines into a SystemData. Each record type
 * has a table, built from a sample instance, that maps lower-case field names to a storage kind
 * and a byte offset. ParseSystemDataText sets the defaults and then walks the lines: a header
 * selects a record, the name is looked up in that record's table, and SetField checks the value
 * and writes it at the offset. The first bad line ends the parse with a message carrying its
 * number; out then holds the defaults plus the values set before it.
 */
#include "shell/system_data_text.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <vector>

#include "platform/cp932.h"

namespace zavo {

namespace {

// How a described field is stored in memory.
enum class Kind : uint8_t {
  U8,
  U16,
  U32,
  I16,
  I32,
  U16In32,  // a 16-bit stored number kept in a 32-bit member
  // SetField deals with text before any number handling, so the number helpers have only empty
  // branches or defaults for this kind.
  Text,
};

// Holds what SetField needs to write a field without knowing the record's type.
// Fonts[0].ShadowColour, for example, is kind U8 with a count of 3. The offset fits any instance
// of the record type it was measured on.
struct FieldDesc {
  std::string name;  // as shown in messages
  Kind kind;
  size_t offset;     // from the start of the record in memory
  size_t count;      // numbers in the value (Text: 1)
  // Counts the closing NUL too, so a 260-byte field takes at most 259 bytes of text. It is 0 for
  // numbers.
  size_t textSize;   // Text: size of the char field
};

using FieldTable = std::map<std::string, FieldDesc>;  // key: lower-case name

// Changes ASCII letters only, whatever the locale; bytes of multi-byte characters pass through as
// they are.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Indexed("Fonts", 3) gives "Fonts[3]". Lookup compares this text exactly, so "Fonts[03]" in the
// input is an unknown field.
std::string Indexed(std::string_view name, size_t i) {
  return std::string(name) + "[" + std::to_string(i) + "]";
}

// Builds a field table from the members of a record instance.
template <class R>
class TableBuilder {
 public:
  // Both references must stay valid while the builder is used. The table itself keeps only names
  // and offsets, so the sample record can go once building is done.
  TableBuilder(const R& record, FieldTable& table) : record_(record), table_(table) {}

  // The overload chosen by the member's type sets the kind, so a member that changes type gets its
  // new range and width here without further edits. Members come in by reference because their
  // address is what gets measured.
  void Num(const std::string& name, const uint8_t& v) { Add(name, Kind::U8, &v, 1); }
  void Num(const std::string& name, const uint16_t& v) { Add(name, Kind::U16, &v, 1); }
  void Num(const std::string& name, const uint32_t& v) { Add(name, Kind::U32, &v, 1); }
  void Num(const std::string& name, const int16_t& v) { Add(name, Kind::I16, &v, 1); }
  void Num(const std::string& name, const int32_t& v) { Add(name, Kind::I32, &v, 1); }
  // The member is a uint32_t, so Num would accept 32-bit values; this kind limits it to the 16
  // bits that are stored.
  void Seen16(const std::string& name, const uint32_t& v) { Add(name, Kind::U16In32, &v, 1); }
  // A list of bytes (a colour triple) set as a whole.
  void Bytes(const std::string& name, const uint8_t* first, size_t count) {
    Add(name, Kind::U8, first, count);
  }
  // A list of 32-bit numbers, settable whole under name and one by one as name[i].
  void U32List(const std::string& name, const uint32_t* first, size_t count) {
    // BankSizes yields seven entries: the whole list, which takes six numbers, and BankSizes[0] to
    // BankSizes[5], which take one each. The entries have separate keys, so a single element may
    // be set after the whole list and then replaces that one value.
    Add(name, Kind::U32, first, count);
    for (size_t i = 0; i < count; ++i) Add(Indexed(name, i), Kind::U32, first + i, 1);
  }
  template <size_t N>
  void Text(const std::string& name, const char (&s)[N]) {
    // Does not go through Add, because the array size N has to be recorded as the limit for
    // SetField.
    FieldDesc d{name, Kind::Text, Offset(s), 1, N};
    table_.emplace(Lower(name), d);
  }

 private:
  // The member must lie inside record_, since the distance between the two addresses is stored as
  // its offset.
  size_t Offset(const void* p) const {
    return static_cast<size_t>(reinterpret_cast<const char*>(p) -
                               reinterpret_cast<const char*>(&record_));
  }
  void Add(const std::string& name, Kind kind, const void* p, size_t count) {
    // emplace keeps an existing entry, so a second member under the same name would be dropped
    // without notice. Names must differ within a table even when case is ignored.
    table_.emplace(Lower(name), FieldDesc{name, kind, Offset(p), count, 0});
  }

  const R& record_;
  FieldTable& table_;
};

void AddHook(TableBuilder<SystemSettings>& b, const std::string& name, const SystemEventHook& h,
             bool seen16) {
  if (seen16) {
    b.Seen16(name + ".SeenNo", h.SeenNo);
  } else {
    b.Num(name + ".SeenNo", h.SeenNo);
  }
  b.Text(name + ".Label", h.Label);
}

// The sample record exists only so that its members have addresses to measure; its values are not
// used, and it is freed on return. The run-time font handle is not listed, so text cannot set it.
FieldTable BuildSettingsTable() {
  FieldTable table;
  auto record = std::make_unique<SystemSettings>();
  const SystemSettings& s = *record;
  TableBuilder<SystemSettings> b(s, table);
  b.Num("DataStamp", s.DataStamp);
  b.Num("SysModeNo", s.SysModeNo);
  b.Num("NoTitleBarThread", s.NoTitleBarThread);
  b.Num("Language", s.Language);
  b.Text("Title", s.Title);
  b.Text("GameId", s.GameId);
  b.Num("GameWidth", s.GameWidth);
  b.Num("GameHeight", s.GameHeight);
  b.U32List("BankSizes", s.BankSizes, 6);
  b.Num("ObjectCount", s.ObjectCount);
  b.Num("MskCount", s.MskCount);
  b.Num("CgBufferCount", s.CgBufferCount);
  b.Num("ButtonCount", s.ButtonCount);
  b.Num("TextBoxCount", s.TextBoxCount);
  b.Num("BakLogCount", s.BakLogCount);
  b.Num("FirstSystemLayer", s.FirstSystemLayer);
  b.Num("SecondRangeBoundary", s.SecondRangeBoundary);
  for (size_t i = 0; i < kResourceFolderCount; ++i) {
    b.Text(Indexed("ResourceFolders", i), s.ResourceFolders[i]);
  }
  b.Text("SaveSubFolder", s.SaveSubFolder);
  b.Text("DirectXFileName", s.DirectXFileName);
  b.Num("CloseEventMode", s.CloseEventMode);
  AddHook(b, "CloseHook", s.CloseHook, true);
  AddHook(b, "FullScreenHook", s.FullScreenHook, false);
  AddHook(b, "RestoreHook", s.RestoreHook, false);
  b.Text("FontFace", s.FontFace);
  for (size_t i = 0; i < kFontCount; ++i) {
    // Builds names such as "Fonts[0].Height"; the dot is plain text in the key, not something the
    // parser splits on.
    const std::string f = Indexed("Fonts", i) + ".";
    b.Num(f + "Height", s.Fonts[i].Height);
    b.Num(f + "Width", s.Fonts[i].Width);
    b.Num(f + "Weight", s.Fonts[i].Weight);
    b.Num(f + "ShadowX", s.Fonts[i].ShadowX);
    b.Num(f + "ShadowY", s.Fonts[i].ShadowY);
    b.Num(f + "ShadowStrength", s.Fonts[i].ShadowStrength);
    b.Bytes(f + "ShadowColour", s.Fonts[i].ShadowColour.data(), 3);
  }
  for (size_t i = 0; i < kSpeakerNameCount; ++i) {
    b.Text(Indexed("SpeakerNames", i), s.SpeakerNames[i]);
    b.Bytes(Indexed("NameColours", i), s.NameColours[i], 3);
  }
  b.Bytes("TextColour", s.TextColour, 3);
  b.Num("TextShadow", s.TextShadow);
  b.Bytes("TextShadowColour", s.TextShadowColour, 3);
  b.Bytes("MsgBgColour", s.MsgBgColour, 3);
  b.Num("MsgBgAlpha", s.MsgBgAlpha);
  b.Num("TextChangeFade", s.TextChangeFade);
  b.Num("TextPutFade", s.TextPutFade);
  b.Num("TextSpeed", s.TextSpeed);
  b.Num("DefaultFont", s.DefaultFont);
  // The bytes at 8297 and 8298 are the message text's colour lock.
  b.Num("ColourLockOn", s.TextShadow);
  b.Bytes("ColourLock", s.TextShadowColour, 3);
  b.Num("MsgBgLayer", s.MsgBgLayer);
  b.Num("MsgFrameLayer", s.MsgFrameLayer);
  b.Num("MsgTextLayer", s.MsgTextLayer);
  b.Num("NameBgLayer", s.NameBgLayer);
  b.Num("NameFrameLayer", s.NameFrameLayer);
  b.Num("NameTextLayer", s.NameTextLayer);
  b.Num("FirstChoiceLayer", s.FirstChoiceLayer);
  b.Num("ChoiceLayerEnd", s.ChoiceLayerEnd);
  b.Num("SoundChannelCount", s.SoundChannelCount);
  b.Num("BgmChannel", s.BgmChannel);
  b.Num("VoiceChannel", s.VoiceChannel);
  b.Num("VoiceCharCount", s.VoiceCharCount);
  b.Text("KeyMaterial", s.KeyMaterial);
  return table;
}

// One table serves all twenty message styles, because offsets count from the start of a style and
// the caller adds the style's address. The two run-time image pointers are left out.
FieldTable BuildMsgWndTable() {
  FieldTable table;
  auto record = std::make_unique<MsgWndStyle>();
  const MsgWndStyle& m = *record;
  TableBuilder<MsgWndStyle> b(m, table);
  b.Num("TextBgSwitch", m.TextBgSwitch);
  b.Num("FrameX", m.FrameX);
  b.Num("FrameY", m.FrameY);
  b.Num("TextX", m.TextX);
  b.Num("TextY", m.TextY);
  b.Num("TextWidth", m.TextWidth);
  b.Num("TextHeight", m.TextHeight);
  b.Num("BgX", m.BgX);
  b.Num("BgY", m.BgY);
  b.Num("BgWidth", m.BgWidth);
  b.Num("BgHeight", m.BgHeight);
  b.Text("FramePicture", m.FramePicture);
  b.Num("NameFont", m.NameFont);
  b.Num("NameBgSwitch", m.NameBgSwitch);
  b.Num("NameFrameX", m.NameFrameX);
  b.Num("NameFrameY", m.NameFrameY);
  b.Num("NameTextX", m.NameTextX);
  b.Num("NameTextY", m.NameTextY);
  b.Num("NameTextWidth", m.NameTextWidth);
  b.Num("NameTextHeight", m.NameTextHeight);
  b.Num("NameBgX", m.NameBgX);
  b.Num("NameBgY", m.NameBgY);
  b.Num("NameFrameWidth", m.NameFrameWidth);
  b.Num("NameFrameHeight", m.NameFrameHeight);
  b.Num("NameBoxWidth", m.NameBoxWidth);
  b.Num("NameStretchColumn", m.NameStretchColumn);
  b.Num("NameNoCentring", m.NameNoCentring);
  b.Text("NameFramePicture", m.NameFramePicture);
  // The same fields under the names of what they do.
  b.Num("NameBoxBaseWidth", m.NameFrameWidth);
  b.Num("NameBoxHeight", m.NameFrameHeight);
  b.Num("NameImageWidth", m.NameBoxWidth);
  b.Num("FixedNameBox", m.NameNoCentring);
  return table;
}

FieldTable BuildSelWndTable() {
  FieldTable table;
  auto record = std::make_unique<SelWndStyle>();
  const SelWndStyle& w = *record;
  TableBuilder<SelWndStyle> b(w, table);
  b.Num("LayoutMode", w.LayoutMode);
  b.Num("Font", w.Font);
  b.Bytes("TextColour", w.TextColour, 3);
  b.Num("BgSwitch", w.BgSwitch);
  b.Num("MarginX", w.MarginX);
  b.Num("MarginY", w.MarginY);
  b.Num("TextWidth", w.TextWidth);
  b.Num("TextHeight", w.TextHeight);
  b.Num("TextX", w.TextX);
  b.Num("TextY", w.TextY);
  b.Num("FrameWidth", w.FrameWidth);
  b.Num("OptionHeight", w.OptionHeight);
  b.Num("OptionWidth", w.OptionWidth);
  b.Num("StretchColumn", w.StretchColumn);
  b.Num("LayoutValue", w.LayoutValue);
  b.Num("AnchorX", w.AnchorX);
  b.Num("AnchorY", w.AnchorY);
  b.Text("FramePicture", w.FramePicture);
  b.Text("HoverFramePicture", w.HoverFramePicture);
  b.Text("ChosenFramePicture", w.ChosenFramePicture);
  b.Text("ChosenHoverFramePicture", w.ChosenHoverFramePicture);
  // From here on, members already listed get second names: OptionMargin writes MarginX, and
  // OptionBgX writes TextX. The offset comes from the member, so both names reach the same bytes.
  b.Num("OptionMargin", w.MarginX);
  b.Num("OptionTextY", w.MarginY);
  b.Num("OptionBgX", w.TextX);
  b.Num("OptionBgY", w.TextY);
  b.Num("BlankFrameWidth", w.FrameWidth);
  b.Num("Spacing", w.LayoutValue);
  return table;
}

// Built on the first call and kept until the program ends, so references to its entries stay
// valid. The language makes this first initialisation happen once even if several threads arrive
// together.
const FieldTable& SettingsTable() {
  static const FieldTable table = BuildSettingsTable();
  return table;
}
const FieldTable& MsgWndTable() {
  static const FieldTable table = BuildMsgWndTable();
  return table;
}
const FieldTable& SelWndTable() {
  static const FieldTable table = BuildSelWndTable();
  return table;
}

// Includes the carriage return, so lines ending in CR LF lose the CR when trimmed.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  // Still points into the caller's text, which must outlive it; an input of blanks alone comes
  // back empty.
  return s;
}

std::string Fail(size_t line, const std::string& message) {
  return "line " + std::to_string(line) + ": " + message;
}

// Range of a number kind; unsigned kinds also take -1 for "all bits set".
struct Range {
  // 64 bits hold the limits of both uint32_t and int32_t, so one signed comparison serves every
  // kind.
  int64_t min;
  int64_t max;
};
Range RangeOf(Kind kind) {
  switch (kind) {
    case Kind::U8: return {0, 0xFF};
    case Kind::U16:
    // The member has 32 bits, but the limit is that of the stored 16-bit number.
    case Kind::U16In32: return {0, 0xFFFF};
    case Kind::U32: return {0, 0xFFFFFFFFLL};
    case Kind::I16: return {std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max()};
    case Kind::I32: return {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()};
    case Kind::Text: break;
  }
  return {0, 0};
}
// Tells SetField for which kinds -1 is shorthand for the largest value.
bool IsUnsigned(Kind kind) {
  return kind == Kind::U8 || kind == Kind::U16 || kind == Kind::U16In32 || kind == Kind::U32;
}

// Decimal with an optional '-', or hexadecimal after "0x".
bool ParseInteger(std::string_view token, int64_t& value) {
  bool negative = false;
  // Removes one sign only. In "--5" the second one is left for from_chars, which takes no sign for
  // an unsigned type, so the token is refused. The sign comes before the prefix: "-0x10" is -16.
  if (!token.empty() && (token.front() == '-' || token.front() == '+')) {
    negative = token.front() == '-';
    token.remove_prefix(1);
  }
  int base = 10;
  // Needs at least one character after the prefix. A bare "0x" is read as decimal instead, stops
  // at the x and is refused below.
  if (token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) {
    base = 16;
    token.remove_prefix(2);
  }
  if (token.empty()) return false;
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), magnitude, base);
  // The whole token must be used up, so "12px" is refused. A number too large for 64 bits also
  // ends here, as a bad number rather than one out of range.
  if (ec != std::errc() || end != token.data() + token.size()) return false;
  // Keeps the negation below from overflowing, while the value still lies outside the limits of
  // every kind. 5,000,000,000,000 becomes 1,099,511,627,776, which SetField then reports with the
  // token as typed.
  if (magnitude > (uint64_t(1) << 40)) magnitude = uint64_t(1) << 40;  // out of every range
  value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

// Expects a value already checked against RangeOf, so the casts lose nothing. p must be the
// address of a member of the matching type. Numbers are written in the machine's own byte order;
// the little-endian form is made by SerializeSystemData.
void StoreNumber(uint8_t* p, Kind kind, int64_t v) {
  switch (kind) {
    case Kind::U8: *p = static_cast<uint8_t>(v); break;
    case Kind::U16: *reinterpret_cast<uint16_t*>(p) = static_cast<uint16_t>(v); break;
    // Writes all 32 bits, which clears the upper half of the member.
    case Kind::U16In32: *reinterpret_cast<uint32_t*>(p) = static_cast<uint16_t>(v); break;
    case Kind::U32: *reinterpret_cast<uint32_t*>(p) = static_cast<uint32_t>(v); break;
    case Kind::I16: *reinterpret_cast<int16_t*>(p) = static_cast<int16_t>(v); break;
    case Kind::I32: *reinterpret_cast<int32_t*>(p) = static_cast<int32_t>(v); break;
    case Kind::Text: break;
  }
}

// Gives the distance between neighbouring numbers of a list; the default covers the kinds held in
// 32-bit members.
size_t ElementSize(Kind kind) {
  switch (kind) {
    case Kind::U8: return 1;
    case Kind::U16:
    case Kind::I16: return 2;
    default: return 4;
  }
}

// The text of a value: a quoted string (with \" and \\), or the bare text up
// to a '#' that follows a blank.
bool ParseTextValue(std::string_view value, std::string& out, std::string& problem) {
  out.clear();
  // Quotes keep leading and trailing blanks and any '#' as part of the text.
  if (!value.empty() && value.front() == '"') {
    size_t i = 1;
    for (; i < value.size() && value[i] != '"'; ++i) {
      // A backslash is an escape only before a quote or another backslash, so "C:\dir" keeps its
      // single one. At the end of a string it must be doubled, because \" would be taken as a
      // quote inside the text and the closing quote would be missing.
      if (value[i] == '\\' && i + 1 < value.size() && (value[i + 1] == '"' || value[i + 1] == '\\')) {
        ++i;
      }
      out.push_back(value[i]);
    }
    if (i >= value.size()) {
      problem = "missing closing quote";
      return false;
    }
    // Only blanks or a '#' comment may follow the closing quote; the comment needs no blank before
    // it.
    std::string_view rest = Trim(value.substr(i + 1));
    if (!rest.empty() && rest.front() != '#') {
      problem = "unexpected text after the closing quote";
      return false;
    }
    return true;
  }
  for (size_t i = 0; i < value.size(); ++i) {
    // "No#1" stays whole, while "Game #1" is cut to "Game" and needs quotes to be kept. A '#' as
    // the very first character is part of the text.
    if (value[i] == '#' && i > 0 && IsSpace(value[i - 1])) {
      value = value.substr(0, i);
      break;
    }
  }
  // The result may be empty: "Title =" is valid and stores an empty string.
  out = std::string(Trim(value));
  return true;
}

// Checks the whole value before the first write, so a failing line leaves the record unchanged.
// The record must be of the type whose table supplied d, because the offset is applied without a
// check.
bool SetField(const FieldDesc& d, uint8_t* record, std::string_view value, size_t line,
              std::string& error) {
  if (d.kind == Kind::Text) {
    std::string utf8;
    std::string problem;
    if (!ParseTextValue(value, utf8, problem)) {
      error = Fail(line, problem + " in the value of '" + d.name + "'");
      return false;
    }
    // Converts only after quotes and escapes are resolved. In code page 932 the second byte of a
    // character can equal a backslash, whereas in UTF-8 such a byte is only ever a backslash.
    std::string stored = cp932::FromUtf8(utf8);
    // More question marks after conversion than before are taken as characters that were replaced.
    // Typed ones count on both sides, so "Ready?" compares 1 with 1 and passes.
    if (std::count(stored.begin(), stored.end(), '?') > std::count(utf8.begin(), utf8.end(), '?')) {
      error = Fail(line, "the value of '" + d.name + "' has characters that code page 932 cannot store");
      return false;
    }
    // An embedded NUL would end the string early for anyone reading the field.
    if (stored.find('\0') != std::string::npos) {
      error = Fail(line, "the value of '" + d.name + "' contains a NUL character");
      return false;
    }
    // The limit is in stored bytes, not characters, and leaves room for the NUL. A 50-byte speaker
    // name holds 49 bytes, which is 24 double-byte characters.
    if (stored.size() >= d.textSize) {
      error = Fail(line, "the value of '" + d.name + "' is too long: " + std::to_string(stored.size()) +
                             " bytes in code page 932, at most " + std::to_string(d.textSize - 1));
      return false;
    }
    char* field = reinterpret_cast<char*>(record + d.offset);
    // Clearing the whole field supplies the closing NUL and removes the rest of a longer default
    // or earlier text.
    std::memset(field, 0, d.textSize);
    std::memcpy(field, stored.data(), stored.size());
    return true;
  }

  // Numbers: separated by blanks or commas; a '#' starts a comment.
  std::string_view numbers = value.substr(0, std::min(value.find('#'), value.size()));
  std::vector<std::string_view> tokens;
  size_t i = 0;
  // A run of blanks and commas counts as one separator, so "255, 128 0" gives three tokens and an
  // empty value gives none.
  while (i < numbers.size()) {
    while (i < numbers.size() && (IsSpace(numbers[i]) || numbers[i] == ',')) ++i;
    size_t start = i;
    while (i < numbers.size() && !IsSpace(numbers[i]) && numbers[i] != ',') ++i;
    if (i > start) tokens.push_back(numbers.substr(start, i - start));
  }
  // The count must match exactly: a colour given as "255 255" fails with "takes 3 numbers, got 2".
  if (tokens.size() != d.count) {
    error = Fail(line, "'" + d.name + "' takes " + std::to_string(d.count) +
                           (d.count == 1 ? " number" : " numbers") + ", got " +
                           std::to_string(tokens.size()));
    return false;
  }
  const Range range = RangeOf(d.kind);
  // Values are collected first, so a bad third number does not leave the first two already
  // written.
  std::vector<int64_t> parsed;
  for (std::string_view token : tokens) {
    int64_t v = 0;
    if (!ParseInteger(token, v)) {
      error = Fail(line, "bad number '" + std::string(token) + "' for '" + d.name + "'");
      return false;
    }
    // Turns -1 into 0xFFFFFFFF for FullScreenHook.SeenNo, which switches that event off, and into
    // 65,535 for CloseHook.SeenNo. Other negative numbers fail the range check for unsigned kinds.
    if (IsUnsigned(d.kind) && v == -1) v = range.max;
    if (v < range.min || v > range.max) {
      error = Fail(line, "value " + std::string(token) + " out of range for '" + d.name + "' (" +
                             std::to_string(range.min) + " to " + std::to_string(range.max) + ")");
      return false;
    }
    parsed.push_back(v);
  }
  uint8_t* p = record + d.offset;
  const size_t step = d.kind == Kind::U16In32 ? 4 : ElementSize(d.kind);
  // A colour's bytes land next to each other, while bank sizes are 4 bytes apart, so the sixth
  // goes to p + 20.
  for (size_t k = 0; k < parsed.size(); ++k) StoreNumber(p + k * step, d.kind, parsed[k]);
  return true;
}

// A section header's contents: "Settings", "MsgWnd n" or "SelWnd n".
bool ParseSection(std::string_view inner, int& kind, size_t& index, std::string& problem) {
  inner = Trim(inner);
  size_t split = 0;
  // The name ends at the first blank or digit, so "MsgWnd 3" and "MsgWnd3" mean the same section.
  while (split < inner.size() && !IsSpace(inner[split]) && !(inner[split] >= '0' && inner[split] <= '9')) {
    ++split;
  }
  const std::string name = Lower(inner.substr(0, split));
  const std::string_view number = Trim(inner.substr(split));
  // "Settings" takes no number; "[Settings 1]" falls through and is reported as an unknown
  // section.
  if (name == "settings" && number.empty()) {
    kind = 0;
    index = 0;
    return true;
  }
  if (name != "msgwnd" && name != "selwnd") {
    problem = "unknown section '[" + std::string(inner) + "]'";
    return false;
  }
  // These codes must agree with sectionKind in ParseSystemDataText, which chooses both the table
  // and the record by them.
  kind = name == "msgwnd" ? 1 : 2;
  int64_t v = 0;
  // An empty number fails in ParseInteger first, so front() is not called on an empty view. Signs
  // are refused even where the value would fit, but hexadecimal works: "[MsgWnd 0x0A]" is style
  // 10.
  if (!ParseInteger(number, v) || number.front() == '-' || number.front() == '+') {
    problem = "section '[" + std::string(inner) + "]' needs a style number";
    return false;
  }
  if (v < 0 || v >= static_cast<int64_t>(kStyleCount)) {
    problem = "style number " + std::string(number) + " out of range (0 to " +
              std::to_string(kStyleCount - 1) + ")";
    return false;
  }
  index = static_cast<size_t>(v);
  return true;
}

}  // namespace

// Gives a usable starting point, so a text needs to name only what differs. The values lie within
// the bounds of CheckSystemSettings.
void SetSystemDataDefaults(SystemData& out) {
  // Resets every field, including the run-time pointers, which are dropped without releasing what
  // they point to.
  out = SystemData{};
  SystemSettings& s = out.Settings;
  s.GameWidth = 800;
  s.GameHeight = 600;
  // In bank order: DI, DG and DT get 1,000 entries each, SI, SG and ST get 100.
  const uint32_t banks[6] = {1000, 1000, 1000, 100, 100, 100};
  std::copy(banks, banks + 6, s.BankSizes);
  s.ObjectCount = 300;
  s.MskCount = 16;
  s.CgBufferCount = 16;
  s.ButtonCount = 64;
  s.TextBoxCount = 4;
  s.BakLogCount = 100;
  s.FirstSystemLayer = 200;
  s.SecondRangeBoundary = 260;
  s.CloseEventMode = 1;
  // These two events must be switched off explicitly, because the zero a fresh record holds is a
  // valid seen number.
  s.FullScreenHook.SeenNo = 0xFFFFFFFFu;
  s.RestoreHook.SeenNo = 0xFFFFFFFFu;
  // Font 0 is the one DefaultFont selects. The other 49 keep a height of 0, which marks a record
  // without a font.
  s.Fonts[0].Height = 24;
  s.Fonts[0].Weight = 400;
  s.TextColour[0] = s.TextColour[1] = s.TextColour[2] = 255;
  s.MsgBgAlpha = 128;
  s.TextSpeed = 20;
  s.DefaultFont = 0;
  s.MsgBgLayer = 0;
  s.MsgFrameLayer = 1;
  s.MsgTextLayer = 2;
  s.NameBgLayer = 3;
  s.NameFrameLayer = 4;
  s.NameTextLayer = 5;
  s.FirstChoiceLayer = 8;
  s.ChoiceLayerEnd = 40;
  s.SoundChannelCount = 16;
  s.BgmChannel = 0;
  s.VoiceChannel = 1;
  s.VoiceCharCount = 0;
}

bool ParseSystemDataText(std::string_view text, SystemData& out, std::string* error) {
  std::string message;
  // Stores the message if the caller wants one and returns false, so each failing path is a single
  // return statement.
  auto fail = [&](const std::string& m) {
    if (error != nullptr) *error = m;
    return false;
  };
  // Runs before any line is read, so out is overwritten even when the text turns out to be bad.
  SetSystemDataDefaults(out);
  // A UTF-8 byte order mark would otherwise stick to the first line and make its name or header
  // unreadable.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);

  // Fields ahead of the first header belong to the settings, so "[Settings]" may be left out at
  // the top.
  int sectionKind = 0;  // 0 settings, 1 message style, 2 selection style
  size_t sectionIndex = 0;
  // Where each field was set: section kind, index, field -> line.
  std::map<std::string, size_t> seen;

  size_t lineNo = 0;
  size_t pos = 0;
  // Running up to and including the end handles a last line without a newline: for "a=1", end is
  // 3, pos becomes 4 and the loop stops. After a final newline it sees one more, empty line, which
  // is skipped.
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = Trim(text.substr(pos, end - pos));
    pos = end + 1;
    // Counted before blank and comment lines are skipped, so the numbers in messages match those
    // in a text editor.
    ++lineNo;
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;

    if (line.front() == '[') {
      size_t close = line.find(']');
      std::string_view after = close == std::string_view::npos ? "" : Trim(line.substr(close + 1));
      if (close == std::string_view::npos || (!after.empty() && after.front() != '#' && after.front() != ';')) {
        return fail(Fail(lineNo, "bad section line '" + std::string(line) + "'"));
      }
      std::string problem;
      // The closing bracket was found above, so the length leaves out both brackets: in "[MsgWnd
      // 3]" close is 9 and the eight characters "MsgWnd 3" are passed on.
      if (!ParseSection(line.substr(1, close - 1), sectionKind, sectionIndex, problem)) {
        return fail(Fail(lineNo, problem));
      }
      continue;
    }

    // Splits at the first '=', so the value may contain more of them: "Title = a=b" stores "a=b".
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      return fail(Fail(lineNo, "expected 'name = value', got '" + std::string(line) + "'"));
    }
    std::string name;
    // Drops blanks inside the name as well, so "Fonts[ 0 ] . Height" finds "Fonts[0].Height".
    for (char c : line.substr(0, eq)) {
      if (!IsSpace(c)) name.push_back(c);
    }
    std::string_view value = Trim(line.substr(eq + 1));

    const FieldTable& table =
        sectionKind == 0 ? SettingsTable() : sectionKind == 1 ? MsgWndTable() : SelWndTable();
    auto it = table.find(Lower(name));
    if (it == table.end()) {
      std::string where = sectionKind == 0 ? ""
                          : sectionKind == 1 ? " in [MsgWnd " + std::to_string(sectionIndex) + "]"
                                             : " in [SelWnd " + std::to_string(sectionIndex) + "]";
      return fail(Fail(lineNo, "unknown field '" + name + "'" + where));
    }
    const FieldDesc& desc = it->second;
    // FrameX in message style 3 gives "1:3:framex". The lower-case name makes spellings that
    // differ in case collide, and the index lets each style set the same field. Two names for one
    // member have different keys.
    const std::string key = std::to_string(sectionKind) + ":" + std::to_string(sectionIndex) + ":" + it->first;
    // On a repeat, emplace keeps the first line number, which the message then reports. The map
    // lasts for the whole text, so a section may be reopened later without hiding a repeated
    // field.
    auto [previous, inserted] = seen.emplace(key, lineNo);
    if (!inserted) {
      return fail(Fail(lineNo, "'" + desc.name + "' is already set on line " +
                                   std::to_string(previous->second)));
    }

    // Must select the same record type as the table choice above, since the offsets are valid only
    // for that type. A new kind of section needs a branch in both places and in ParseSection.
    uint8_t* record = sectionKind == 0   ? reinterpret_cast<uint8_t*>(&out.Settings)
                      : sectionKind == 1 ? reinterpret_cast<uint8_t*>(&out.MsgWnd[sectionIndex])
                                         : reinterpret_cast<uint8_t*>(&out.SelWnd[sectionIndex]);
    if (!SetField(desc, record, value, lineNo, message)) return fail(message);
  }
  return true;
}

}  // namespace zavo
