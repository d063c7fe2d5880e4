// Helpers shared by the script runtime's source files.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/cp932.h"

namespace zavo::script_detail {

// A UTF-8 literal of the source as the code page 932 bytes the engine shows.
inline std::string J(const char* utf8) { return cp932::FromUtf8(utf8); }

// printf-style formatting of the runtime's own fixed formats (never a
// script text as the format).
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
inline std::string Fmt(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) return std::string();
  return std::string(buffer, size_t(n) < sizeof buffer ? size_t(n) : sizeof buffer - 1);
}

// Copies text into a fixed buffer, cut to at most size - 1 bytes and a NUL.
// The cut never splits a two-byte character, so a stored text always ends
// on a whole character whatever is appended or shown after it.
inline void CopyBounded(char* buffer, size_t size, std::string_view text) {
  if (size == 0) return;
  size_t n = 0;
  while (n < text.size()) {
    const size_t step = cp932::IsLeadByte(uint8_t(text[n])) && n + 1 < text.size() ? 2 : 1;
    if (n + step > size - 1) break;
    n += step;
  }
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

// Appends text to a NUL-terminated fixed buffer, cut at its end.
inline void AppendBounded(char* buffer, size_t size, std::string_view text) {
  if (size == 0) return;
  const size_t used = strnlen(buffer, size - 1);
  CopyBounded(buffer + used, size - used, text);
}

}  // namespace zavo::script_detail
