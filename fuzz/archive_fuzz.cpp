// Feeds bytes to the archive index reader as an archive file. An accepted
// index must only hold entries whose data lies inside the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_file.h"
#include "shell/resource_locator.h"

using namespace zavo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = fuzz::ScratchPath("archive.dat");
  if (!fuzz::WriteScratch(path, data, size)) return 0;
  std::vector<ArchiveEntry> entries;
  std::string error;
  if (!ResourceLocator::ReadArchiveIndex(path, entries, &error)) return 0;
  for (const ArchiveEntry& e : entries) {
    if (uint64_t(e.position) + e.size > size) std::abort();
  }
  return 0;
}
