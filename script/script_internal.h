// Helpers shared by the script runtime's source files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/cp932.h"
#include "shell/format.h"
#include "shell/message_text.h"

namespace zavo::script_detail {

using zavo::Fmt;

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
  if (n != 0) std::memcpy(buffer, text.data(), n);  // an empty view may have no data at all
  buffer[n] = '\0';
}

// Appends text to a NUL-terminated fixed buffer, cut at its end.
inline void AppendBounded(char* buffer, size_t size, std::string_view text) {
  if (size == 0) return;
  const size_t used = strnlen(buffer, size - 1);
  CopyBounded(buffer + used, size - used, text);
}

}  // namespace zavo::script_detail
