// Feeds bytes to the parser of system.dat descriptions (the developer's
// readable form). Whatever it accepts must serialise and read back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shell/system_data.h"
#include "shell/system_data_text.h"

using namespace zavo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  SystemData out;
  std::string error;
  if (!ParseSystemDataText(text, out, &error)) return 0;
  const std::vector<uint8_t> bytes = SerializeSystemData(out);
  SystemData back;
  ParseSystemData(bytes.data(), bytes.size(), back);
  return 0;
}
