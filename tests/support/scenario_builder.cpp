/*
 * Assembles a scenario image in memory. The chained emitters append to one code buffer, while
 * labels and references to them are only recorded; Build then lays out a 20-byte header, the label
 * table, the code and the key area. References are patched in a copy of the code, so a label may
 * be declared after its first use and Build leaves the builder unchanged. Numbers are stored low
 * byte first.
 */
#include "support/scenario_builder.h"

#include <cstring>
#include <stdexcept>

#include "shell/key_material.h"

namespace zavo::test {

// Overwrites in place and does not grow data, which must already hold at + 4 bytes.
void PutU32(std::vector<uint8_t>& data, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) data[at + i] = uint8_t(v >> (8 * i));
}

ScenarioBuilder& ScenarioBuilder::Label(const std::string& name) { return LabelAt(name, Here()); }

ScenarioBuilder& ScenarioBuilder::LabelAt(const std::string& name, uint32_t codeOffset) {
  labels_.push_back({name, codeOffset});
  return *this;
}

ScenarioBuilder& ScenarioBuilder::Byte(uint8_t b) {
  code_.push_back(b);
  return *this;
}

ScenarioBuilder& ScenarioBuilder::U16(uint16_t v) { return Byte(uint8_t(v)).Byte(uint8_t(v >> 8)); }

ScenarioBuilder& ScenarioBuilder::U32(uint32_t v) {
  for (int i = 0; i < 4; ++i) Byte(uint8_t(v >> (8 * i)));
  return *this;
}

ScenarioBuilder& ScenarioBuilder::Bytes(std::string_view raw) {
  for (char c : raw) Byte(uint8_t(c));
  return *this;
}

ScenarioBuilder& ScenarioBuilder::Imm(int32_t value) { return Byte(0).U32(uint32_t(value)); }

ScenarioBuilder& ScenarioBuilder::Var(uint8_t tag, uint32_t index) { return Byte(tag).U32(index); }

ScenarioBuilder& ScenarioBuilder::Lit(std::string_view text) { return Byte(8).Msg(text); }

ScenarioBuilder& ScenarioBuilder::Msg(std::string_view text) {
  const uint8_t key = ScrambleKey();
  for (char c : text) Byte(uint8_t(c) ^ key);
  // The closing NUL is scrambled like the text: 0 ^ key is the key itself.
  return Byte(key);
}

ScenarioBuilder& ScenarioBuilder::LabelRef(const std::string& name) {
  // The position is taken before the four placeholder bytes are appended, so it points at the
  // first of them.
  fixups_.push_back({code_.size(), name});
  return U32(0);
}

ScenarioBuilder& ScenarioBuilder::Counts(uint32_t textBlocks, uint32_t choicePoints) {
  textBlocks_ = textBlocks;
  choicePoints_ = choicePoints;
  return *this;
}

std::vector<uint8_t> ScenarioBuilder::Build(const char* keyMaterial, size_t gameIdLength) const {
  const uint8_t key = ScrambleKey();
  std::vector<uint8_t> table;
  std::vector<std::pair<std::string, uint32_t>> fieldAt;  // label -> offset of its field in the table
  for (const LabelEntry& l : labels_) {
    for (char c : l.name) table.push_back(uint8_t(c) ^ key);
    table.push_back(key);
    // Taken after the name and its end byte: a first label "ab" has its field at 3, and the next
    // entry starts at 7.
    fieldAt.emplace_back(l.name, uint32_t(table.size()));
    for (int i = 0; i < 4; ++i) table.push_back(uint8_t(l.offset >> (8 * i)));
  }
  std::vector<uint8_t> code = code_;
  for (const Fixup& f : fixups_) {
    uint32_t ref = 0xFFFFFFFFu;
    // With duplicate names the first declared label wins.
    for (const auto& [name, at] : fieldAt) {
      if (name == f.name) {
        ref = at;
        break;
      }
    }
    if (ref == 0xFFFFFFFFu) throw std::runtime_error("unknown label " + f.name);
    PutU32(code, f.at, ref);
  }
  const size_t keyLength = std::strlen(keyMaterial);
  const uint32_t tableEnd = uint32_t(20 + table.size());
  // With a 7-byte table, 10 bytes of code and 11 characters of key material, the table ends at 27.
  // Key area first: it lies at 27 and the code at 39; otherwise the code lies at 27 and the key
  // area at 37. Both files are 49 bytes.
  const uint32_t codeStart = keyAreaFirst_ ? uint32_t(tableEnd + keyLength + 1) : tableEnd;
  const uint32_t keyAreaOffset = keyAreaFirst_ ? tableEnd : uint32_t(codeStart + code.size());
  const uint32_t fileSize = uint32_t(codeStart + code.size() + (keyAreaFirst_ ? 0 : keyLength + 1));
  std::vector<uint8_t> out(fileSize, 0);
  PutU32(out, 0, codeStart);
  PutU32(out, 4, textBlocks_);
  PutU32(out, 8, choicePoints_);
  PutU32(out, 12, uint32_t(labels_.size()));
  PutU32(out, 16, keyAreaOffset);
  if (!table.empty()) std::memcpy(out.data() + 20, table.data(), table.size());
  if (!code.empty()) std::memcpy(out.data() + codeStart, code.data(), code.size());
  MakeKeyArea(keyMaterial, fileSize, gameIdLength, out.data() + keyAreaOffset);
  return out;
}

}  // namespace zavo::test
