/*
 * Formats script texts and widens them to full-width characters without the C library's formatter.
 * FormatScriptText walks the format once: plain bytes go straight to an Output, while a conversion
 * is gathered into a Field, takes its value from an ArgReader that only moves forward, and is
 * written through Pad. Arguments are therefore used up in the order width, precision, value. The
 * widening half stands apart: ToFullWidthText steps through a text with ToFullWidthChar, which
 * looks bytes up in the two tables, while FullWidthNumber computes its digit codes itself.
 */
#include "interpreter/strformat.h"

#include <algorithm>
#include <cstring>

#include "platform/cp932.h"
#include "script/script_context.h"

namespace zavo {

namespace {

// Full-width forms (code page 932, lead byte high) of the printable ASCII
// characters 0x20..0x7E. The double quote, the apostrophe and the backslash
// become ″ ’ ￥.
constexpr uint16_t kFullWidthAscii[95] = {
    0x8140, 0x8149, 0x818D, 0x8194, 0x8190, 0x8193, 0x8195, 0x8166,
    0x8169, 0x816A, 0x8196, 0x817B, 0x8143, 0x817C, 0x8144, 0x815E,
    0x824F, 0x8250, 0x8251, 0x8252, 0x8253, 0x8254, 0x8255, 0x8256,
    0x8257, 0x8258, 0x8146, 0x8147, 0x8183, 0x8181, 0x8184, 0x8148,
    0x8197, 0x8260, 0x8261, 0x8262, 0x8263, 0x8264, 0x8265, 0x8266,
    0x8267, 0x8268, 0x8269, 0x826A, 0x826B, 0x826C, 0x826D, 0x826E,
    0x826F, 0x8270, 0x8271, 0x8272, 0x8273, 0x8274, 0x8275, 0x8276,
    0x8277, 0x8278, 0x8279, 0x816D, 0x818F, 0x816E, 0x814F, 0x8151,
    0x814D, 0x8281, 0x8282, 0x8283, 0x8284, 0x8285, 0x8286, 0x8287,
    0x8288, 0x8289, 0x828A, 0x828B, 0x828C, 0x828D, 0x828E, 0x828F,
    0x8290, 0x8291, 0x8292, 0x8293, 0x8294, 0x8295, 0x8296, 0x8297,
    0x8298, 0x8299, 0x829A, 0x816F, 0x8162, 0x8170, 0x8160,
};

// Full-width forms of the half-width katakana and punctuation 0xA1..0xDF.
constexpr uint16_t kFullWidthKana[63] = {
    0x8142, 0x8175, 0x8176, 0x8141, 0x8145, 0x8392, 0x8340, 0x8342,
    0x8344, 0x8346, 0x8348, 0x8383, 0x8385, 0x8387, 0x8362, 0x815B,
    0x8341, 0x8343, 0x8345, 0x8347, 0x8349, 0x834A, 0x834C, 0x834E,
    0x8350, 0x8352, 0x8354, 0x8356, 0x8358, 0x835A, 0x835C, 0x835E,
    0x8360, 0x8363, 0x8365, 0x8367, 0x8369, 0x836A, 0x836B, 0x836C,
    0x836D, 0x836E, 0x8371, 0x8374, 0x8377, 0x837A, 0x837D, 0x837E,
    0x8380, 0x8381, 0x8382, 0x8384, 0x8386, 0x8388, 0x8389, 0x838A,
    0x838B, 0x838C, 0x838D, 0x838F, 0x8393, 0x814A, 0x814B,
};

// The result has the lead byte high. 0 can mean "no such form" because neither table holds a 0.
// The letter A, 0x41, reads index 0x21 and gives 0x8260.
uint16_t FullWidthOf(uint8_t c) {
  if (c >= 0x20 && c <= 0x7E) return kFullWidthAscii[c - 0x20];
  if (c >= 0xA1 && c <= 0xDF) return kFullWidthKana[c - 0xA1];
  return 0;
}

// Output bounded by kFormatOutputMax.
class Output {
 public:
  void Put(char c) {
    if (text_.size() < kFormatOutputMax) text_.push_back(c);
  }
  void Put(std::string_view s) {
    // This cannot wrap below zero: each way of adding text stops at kFormatOutputMax, so the size
    // never passes it.
    const size_t room = kFormatOutputMax - text_.size();
    text_.append(s.substr(0, std::min(room, s.size())));
  }
  void Repeat(char c, size_t n) {
    const size_t room = kFormatOutputMax - text_.size();
    text_.append(std::min(room, n), c);
  }
  bool Full() const { return text_.size() >= kFormatOutputMax; }
  std::string Take() { return std::move(text_); }

 private:
  std::string text_;
};

// The flags, width and precision of one conversion.
struct Field {
  bool left = false, plus = false, space = false, alt = false, zero = false;
  size_t width = 0;
  // Kept apart from the value because a precision of 0 differs from none: with it, the integer 0
  // prints no digits.
  bool hasPrecision = false;
  // A minimum number of digits for integers, a maximum number of bytes for texts.
  size_t precision = 0;
};

// Hands out the arguments in order.
class ArgReader {
 public:
  explicit ArgReader(const std::vector<FormatArg>& args) : args_(args) {}
  // The reference points into the caller's vector or at the shared static, so that vector must
  // outlive the reader.
  const FormatArg& Next() {
    // A missing argument: 0 as a number, empty as a text.
    static const FormatArg kMissing{true, 0, std::string()};
    return next_ < args_.size() ? args_[next_++] : kMissing;
  }
  // A string is used up here even though it counts as 0, so the arguments after it keep their
  // places.
  int32_t NextInt() {
    const FormatArg& a = Next();
    return a.IsString ? 0 : a.Int;
  }

 private:
  const std::vector<FormatArg>& args_;
  size_t next_ = 0;
};

// Collects the digits from the lowest up, then reverses them. The do loop runs once even for 0,
// which gives "0". The longest result for the bases used here is 11 octal digits, well within the
// buffer.
std::string Digits(uint32_t value, unsigned base, bool upper) {
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char buf[40];
  size_t n = 0;
  do {
    buf[n++] = set[value % base];
    value /= base;
  } while (value != 0);
  std::reverse(buf, buf + n);
  return std::string(buf, n);
}

// Writes body behind its prefix (sign or base marker), padded to the width.
void Pad(Output& out, const Field& field, std::string_view prefix, std::string_view body,
         bool zeroPadAllowed) {
  const size_t length = prefix.size() + body.size();
  const size_t fill = field.width > length ? field.width - length : 0;
  // Left alignment is tested first and so overrides the zero flag. Zeros go between prefix and
  // body, spaces before both: -5 in width 4 becomes -005 with the flag and two spaces and -5
  // without it.
  if (field.left) {
    out.Put(prefix);
    out.Put(body);
    out.Repeat(' ', fill);
  } else if (field.zero && zeroPadAllowed) {
    out.Put(prefix);
    out.Repeat('0', fill);
    out.Put(body);
  } else {
    out.Repeat(' ', fill);
    out.Put(prefix);
    out.Put(body);
  }
}

std::string SignedDecimal(int32_t value) {
  // Negating as unsigned keeps the lowest value defined: -2147483648 gives 2147483648, which
  // int32_t cannot hold.
  const uint32_t magnitude = value < 0 ? 0u - uint32_t(value) : uint32_t(value);
  return (value < 0 ? "-" : "") + Digits(magnitude, 10, false);
}

// Keeps sign or base marker apart from the digits so that Pad can put zeros between them. Only d
// and i heed the sign; the others read the same 32 bits as unsigned, so -1 with x gives ffffffff.
void PutInteger(Output& out, const Field& field, char conversion, int32_t value) {
  std::string prefix;
  std::string digits;
  switch (conversion) {
    case 'd':
    case 'i': {
      const uint32_t magnitude = value < 0 ? 0u - uint32_t(value) : uint32_t(value);
      digits = Digits(magnitude, 10, false);
      if (value < 0) prefix = "-";
      else if (field.plus) prefix = "+";
      else if (field.space) prefix = " ";
      break;
    }
    case 'u': digits = Digits(uint32_t(value), 10, false); break;
    case 'o': digits = Digits(uint32_t(value), 8, false); break;
    default:  // 'x', 'X'
      digits = Digits(uint32_t(value), 16, conversion == 'X');
      if (field.alt && value != 0) prefix = conversion == 'X' ? "0X" : "0x";
      break;
  }
  // 7 with precision 3 becomes 007; 0 with precision 0 becomes empty.
  if (field.hasPrecision) {
    if (field.precision == 0 && value == 0) digits.clear();
    if (digits.size() < field.precision) digits.insert(0, field.precision - digits.size(), '0');
  }
  // Must follow the precision step: zeros added there already serve as the octal marker, and a 0
  // emptied there gets its single digit back.
  if (conversion == 'o' && field.alt && (digits.empty() || digits[0] != '0')) digits.insert(0, "0");
  // A given precision turns zero padding off: 7 under %05.2d gives three spaces and 07.
  Pad(out, field, prefix, digits, !field.hasPrecision);
}

// A width or precision: digits, or '*' taken from the next argument.
// Returns false for a negative '*' value.
bool ReadCount(std::string_view format, size_t& i, ArgReader& reader, size_t& count,
               int32_t& starValue, bool& star) {
  star = false;
  count = 0;
  if (i < format.size() && format[i] == '*') {
    ++i;
    star = true;
    starValue = reader.NextInt();
    const uint32_t magnitude = starValue < 0 ? 0u - uint32_t(starValue) : uint32_t(starValue);
    count = std::min<size_t>(magnitude, kFormatOutputMax);
    return starValue >= 0;
  }
  while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
    // Capped after each digit, so a long run of digits cannot overflow count * 10.
    count = std::min<size_t>(count * 10 + size_t(format[i] - '0'), kFormatOutputMax);
    ++i;
  }
  return true;
}

}  // namespace

std::string FormatScriptText(std::string_view format, const std::vector<FormatArg>& args) {
  // The text ends at its first NUL. Without one, find returns npos and min picks the full size.
  format = format.substr(0, std::min(format.size(), format.find('\0')));
  Output out;
  ArgReader reader(args);
  const size_t n = format.size();
  size_t i = 0;
  while (i < n && !out.Full()) {
    if (format[i] != '%') {
      out.Put(format[i++]);
      continue;
    }
    // Remembered so that an unknown or unfinished conversion can be copied from its percent sign
    // on.
    const size_t start = i++;
    Field field;
    // Flags may come in any order and repeat. Leading zeros are taken here as the flag, so a width
    // starts at its first other digit.
    for (; i < n; ++i) {
      const char f = format[i];
      if (f == '-') field.left = true;
      else if (f == '+') field.plus = true;
      else if (f == ' ') field.space = true;
      else if (f == '#') field.alt = true;
      else if (f == '0') field.zero = true;
      else break;
    }
    int32_t starValue = 0;
    bool star = false;
    // A star width of -6 acts like the minus flag with width 6, as ReadCount stores the magnitude
    // either way.
    if (!ReadCount(format, i, reader, field.width, starValue, star)) field.left = true;
    if (i < n && format[i] == '.') {
      ++i;
      // A negative star precision counts as none given, while a point without digits is a
      // precision of 0.
      field.hasPrecision = ReadCount(format, i, reader, field.precision, starValue, star);
      if (!field.hasPrecision) field.precision = 0;
    }
    // Length modifiers change nothing: every integer argument is 32 bits.
    while (i < n) {
      const char m = format[i];
      if (m == 'h' || m == 'l' || m == 'L' || m == 'j' || m == 'z' || m == 't' || m == 'q') {
        ++i;
      } else if (m == 'I') {
        ++i;
        // i may equal n here; substr then yields an empty view, which matches neither suffix.
        if (format.substr(i, 2) == "32" || format.substr(i, 2) == "64") i += 2;
      } else {
        break;
      }
    }
    if (i >= n) {
      out.Put(format.substr(start));
      break;
    }
    const char conversion = format[i++];
    switch (conversion) {
      case '%':
        out.Put('%');
        break;
      case 'd':
      case 'i':
      case 'u':
      case 'o':
      case 'x':
      case 'X':
        PutInteger(out, field, conversion, reader.NextInt());
        break;
      case 'c': {
        // Only the low 8 bits count, so 321 gives A, and 0 puts a real NUL byte into the result.
        const char ch = char(uint8_t(reader.NextInt()));
        Pad(out, field, "", std::string_view(&ch, 1), false);
        break;
      }
      case 's': {
        const FormatArg& a = reader.Next();
        std::string text = a.IsString ? a.Str.substr(0, a.Str.find('\0')) : SignedDecimal(a.Int);
        // The precision counts bytes, not characters.
        if (field.hasPrecision && text.size() > field.precision) text.resize(field.precision);
        Pad(out, field, "", text, false);
        break;
      }
      default:
        // Not a conversion of integers or texts: kept as written.
        out.Put(format.substr(start, i - start));
        break;
    }
  }
  return out.Take();
}

size_t ToFullWidthChar(const char* source, size_t sourceSize, char* target) {
  const uint8_t c = sourceSize > 0 ? uint8_t(source[0]) : 0;
  if (cp932::IsLeadByte(c)) {
    if (sourceSize < 2 || source[1] == '\0') {
      target[0] = '\0';
      return 0;
    }
    target[0] = source[0];
    target[1] = source[1];
    return 2;
  }
  const uint16_t wide = FullWidthOf(c);
  if (wide == 0) {
    target[0] = '\0';
    return 0;
  }
  target[0] = char(wide >> 8);
  target[1] = char(wide & 0xFF);
  return 1;
}

std::string ToFullWidthText(std::string_view text, size_t maxBytes) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    char two[2];
    const size_t used = ToFullWidthChar(text.data() + i, text.size() - i, two);
    // Each full-width form takes 2 bytes, so an odd limit leaves its last byte unused: maxBytes 5
    // gives two characters.
    if (used == 0 || out.size() + 2 > maxBytes) break;
    out.append(two, 2);
    i += used;
  }
  return out;
}

std::string FullWidthNumber(int32_t value) {
  const std::string digits = SignedDecimal(value);
  std::string out;
  for (char d : digits) {
    if (d == '-') {
      out += "\x81\x7C";
    } else {
      // The full-width digits run on from 0x824F, so 7 becomes 0x8256.
      out += char(0x82);
      out += char(0x4F + (d - '0'));
    }
  }
  return out;
}


}  // namespace zavo
