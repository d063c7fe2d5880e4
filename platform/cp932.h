// Code page 932 (Shift-JIS) text: the lead-byte test and conversions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zavo::cp932 {

// True for the first byte of a two-byte character (0x81-0x9F, 0xE0-0xFC).
bool IsLeadByte(uint8_t b);

// Conversions; a sequence that cannot be converted becomes '?'.
std::string ToUtf8(std::string_view text);
std::string FromUtf8(std::string_view utf8);
std::u16string ToUtf16(std::string_view text);
std::string FromUtf16(std::u16string_view text);

// The code page 932 form of utf8 into out; false when a character has none
// (FromUtf8 would put '?' in its place).
bool FromUtf8Exact(std::string_view utf8, std::string& out);

}  // namespace zavo::cp932
