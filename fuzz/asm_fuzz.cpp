// Feeds bytes to the scenario assembler as source text. Whatever it accepts
// must be a scenario the engine's loader takes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "script/assembler.h"
#include "script/script_context.h"
#include "shell/system_data.h"

using namespace zavo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view source(reinterpret_cast<const char*>(data), size);
  AssembleOptions opts;
  opts.KeyMaterial = "FUZZKEY";
  opts.GameId = "fuzz";
  const uint32_t banks[6] = {64, 64, 16, 16, 16, 16};
  std::memcpy(opts.BankSizes, banks, sizeof banks);
  std::vector<uint8_t> out;
  std::string error;
  if (!AssembleScenario(source, opts, out, &error)) return 0;
  ScenarioHeader header;
  if (!CheckScenarioImage(out.data(), out.size(), std::strlen("FUZZKEY"), header)) std::abort();
  return 0;
}
