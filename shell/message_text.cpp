/*
 * Converts the UTF-8 template to code page 932 first and then replaces only the first placeholder
 * found, so inserted text is not scanned again and a template without one comes back unchanged.
 */
#include "shell/message_text.h"

#include "platform/cp932.h"

namespace zavo {

std::string Sjis(const char* utf8) { return cp932::FromUtf8(utf8); }

std::string FormatNumber(const char* utf8Format, int64_t value) {
  std::string text = Sjis(utf8Format);
  const size_t at = text.find("%d");
  if (at != std::string::npos) text.replace(at, 2, std::to_string(value));
  return text;
}

std::string FormatText(const char* utf8Format, std::string_view textCp932) {
  std::string text = Sjis(utf8Format);
  const size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, textCp932);
  return text;
}

}  // namespace zavo
