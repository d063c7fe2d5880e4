// The scenario assembler: turns the readable scenario source into a compiled
// scenario file (seen????.sdt) as the engine loads it. The source language is
// described in tools/asm/README.md.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zavo {

struct AssembleOptions {
  // The key material and game id of the game's system.dat (code page 932, as
  // stored there; the key material unadjusted). The key area needs both.
  std::string KeyMaterial;
  std::string GameId;
  // Sizes of the banks DI, DG, DT, SI, SG, ST. A literal index at or beyond a
  // non-zero size is refused; with size 0 only 0..65535 is required.
  uint32_t BankSizes[6] = {};
};

// Assembles one scenario. On success out holds the whole file; on failure
// returns false with a message of the form "line 12: unknown command 'LoadOBj'".
bool AssembleScenario(std::string_view source, const AssembleOptions& opts,
                      std::vector<uint8_t>& out, std::string* error);

}  // namespace zavo
