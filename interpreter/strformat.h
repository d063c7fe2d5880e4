// Text formatting of the string commands: printf-style formatting of script
// texts with script operands, and the conversion to full-width characters.
//
// The format text comes from the scenario, so it is never handed to the C
// library's printf family: FormatScriptText understands the conversions
// itself and takes each argument as the type it was read as.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zavo {

// One argument of a formatted text: a 32-bit integer or a string.
struct FormatArg {
  bool IsString = false;
  int32_t Int = 0;
  std::string Str;
};

// The longest formatted text kept; everything a string variable can hold
// (and its full-width form) fits well inside.
constexpr size_t kFormatOutputMax = 1024;

// Fills format with args. Understood: the flags - + space # 0, a width and a
// precision (digits or '*', taken from the next integer argument), the
// length modifiers h hh l ll L j z t q I I32 I64 (read and ignored: every
// integer argument is 32 bits), and the conversions d i u x X o c s and %%.
// An integer where %s stands is written in decimal; a string where a number
// stands counts as 0; a missing argument counts as 0 or "". Any other
// conversion (floating point, pointers, %n) is copied as written. The
// result is cut at kFormatOutputMax bytes.
std::string FormatScriptText(std::string_view format, const std::vector<FormatArg>& args);

// Converts one character at source to its full-width form at target and
// returns the source bytes used: 2 for a double-byte character (copied as
// it is), 1 for a half-width character of the table, 0 at anything else
// (a control character, a byte without a full-width form, the terminating
// NUL, or a lead byte without its second byte), where a single NUL is written.
// target must have room for 2 bytes; sourceSize bounds the read.
size_t ToFullWidthChar(const char* source, size_t sourceSize, char* target);

// The full-width form of text, up to the first character that has none,
// cut before a character that would make it longer than maxBytes.
std::string ToFullWidthText(std::string_view text, size_t maxBytes);

// value in decimal with full-width digits and a full-width minus sign.
std::string FullWidthNumber(int32_t value);

}  // namespace zavo
