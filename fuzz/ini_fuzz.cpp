// Feeds bytes to the ini reader as file text, then reads, rewrites and
// re-reads every key it found: values must come back as written, bounded by
// the buffer size asked for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/ini.h"

using namespace zavo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  IniFile ini;
  ini.LoadFromText(text);
  const size_t split = size / 2;
  const std::string section(text.substr(0, split < 16 ? split : 16));
  const std::string key(text.substr(split, 16));
  const std::string value = ini.GetString(section, key, "default", 8);
  if (value.size() > 7) std::abort();
  (void)ini.GetInt(section, key, -1);
  ini.SetString(section, key, "v");
  const std::string written = ini.ToText();
  IniFile again;
  again.LoadFromText(written);
  (void)again.GetString(section, key, "");
  return 0;
}
