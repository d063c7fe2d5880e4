// Test helper: builds scenario file images byte by byte (header, label
// table, code with scrambled strings, key area).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zavo::test {

class ScenarioBuilder {
 public:
  // Declares a label at the current code position (offset from the code start).
  ScenarioBuilder& Label(const std::string& name);
  // Declares a label with an explicit code offset.
  ScenarioBuilder& LabelAt(const std::string& name, uint32_t codeOffset);
  ScenarioBuilder& Op(uint16_t opcode) { return U16(opcode); }
  ScenarioBuilder& Byte(uint8_t b);
  ScenarioBuilder& U16(uint16_t v);
  ScenarioBuilder& U32(uint32_t v);
  ScenarioBuilder& Bytes(std::string_view raw);
  // General operands.
  ScenarioBuilder& Imm(int32_t value);               // tag 0
  ScenarioBuilder& Var(uint8_t tag, uint32_t index);  // tags 1-3, 9-11
  ScenarioBuilder& Lit(std::string_view text);         // tag 8, scrambled
  // A message text (scrambled, with its NUL); insert bytes are passed as is.
  ScenarioBuilder& Msg(std::string_view text);
  // A label reference: 4-byte offset into the label table of the named
  // label's code offset field.
  ScenarioBuilder& LabelRef(const std::string& name);
  ScenarioBuilder& Counts(uint32_t textBlocks, uint32_t choicePoints);
  // Puts the key area in front of the code, so the code runs to the end of
  // the file.
  ScenarioBuilder& KeyAreaFirst() {
    keyAreaFirst_ = true;
    return *this;
  }

  // Current code offset (from the code start).
  uint32_t Here() const { return uint32_t(code_.size()); }

  // The file image with the key area made for this key material (as the
  // engine holds it in its settings) and game id length.
  std::vector<uint8_t> Build(const char* keyMaterial, size_t gameIdLength) const;

 private:
  struct LabelEntry {
    std::string name;
    uint32_t offset;
  };
  struct Fixup {
    size_t at;
    std::string name;
  };
  std::vector<LabelEntry> labels_;
  std::vector<Fixup> fixups_;
  std::vector<uint8_t> code_;
  uint32_t textBlocks_ = 0;
  uint32_t choicePoints_ = 0;
  bool keyAreaFirst_ = false;
};

void PutU32(std::vector<uint8_t>& data, size_t at, uint32_t v);

}  // namespace zavo::test
