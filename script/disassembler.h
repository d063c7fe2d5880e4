// Reading compiled scenario files for the developer's tools: the header, the
// label table and a listing of the commands with their decoded operands.
// Every read is bounds-checked; a damaged file gives an error, never a crash.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zavo {

struct ScenarioHeaderInfo {
  uint32_t CodeStart = 0;
  uint32_t TextBlockCount = 0;
  uint32_t ChoicePointCount = 0;
  uint32_t LabelCount = 0;
  uint32_t KeyAreaOffset = 0;
};

struct ScenarioLabel {
  std::string Name;      // restored (code page 932)
  uint32_t FieldOffset;  // offset of its code-offset field inside the label table
  uint32_t CodeOffset;   // relative to the code start
};

// Reads and checks the header (code start and key area inside the file, in
// order) and the label table that lies between the header and the code.
bool ReadScenarioHeader(std::span<const uint8_t> file, ScenarioHeaderInfo* header,
                        std::vector<ScenarioLabel>* labels, std::string* error);

// A listing: a header line, one line per label, then one line per command:
// "%08x %04x Name operands" (code offset, opcode). Operands appear as the
// assembler reads them where they can be written; filled-in values appear as
// name=value (marker, line, block, choice, end, start, opening). On a damaged
// command the listing so far is kept and false returned with the reason.
bool DisassembleScenario(std::span<const uint8_t> file, std::string* listing, std::string* error);

}  // namespace zavo
