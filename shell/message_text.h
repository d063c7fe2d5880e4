// The engine's own message texts: written in UTF-8 in the source, shown and
// logged as code page 932. Values are put in by plain substitution, never
// through a printf format.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zavo {

std::string Sjis(const char* utf8);
// Puts a number into the one "%d" of a message.
std::string FormatNumber(const char* utf8Format, int64_t value);
// Puts a code page 932 text into the one "%s" of a message.
std::string FormatText(const char* utf8Format, std::string_view textCp932);

}  // namespace zavo
