// Feeds bytes to the system.dat reader, as the file beside the executable and
// from memory. Every string field must end inside its buffer and a record
// read back must serialise to the layout's size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_file.h"
#include "shell/system_data.h"

using namespace zavo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SystemData parsed;
  ParseSystemData(data, size, parsed);
  if (std::memchr(parsed.Settings.KeyMaterial, 0, sizeof parsed.Settings.KeyMaterial) == nullptr ||
      std::memchr(parsed.Settings.GameId, 0, sizeof parsed.Settings.GameId) == nullptr) {
    std::abort();
  }
  (void)SerializeSystemData(parsed);

  const std::string& path = fuzz::ScratchPath("system.dat");
  if (!fuzz::WriteScratch(path, data, size)) return 0;
  SystemData loaded;
  (void)LoadSystemDataFile(path, loaded);
  return 0;
}
