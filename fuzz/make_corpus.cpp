// Writes seed inputs for scenario_fuzz into the folder given on the command
// line: 8 control bytes followed by small valid scenario images.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "shell/key_material.h"

namespace {

void Put32(std::vector<uint8_t>& d, uint32_t v) {
  for (int i = 0; i < 4; ++i) d.push_back(uint8_t(v >> (8 * i)));
}

// A scenario with one label "a" and the given code.
std::vector<uint8_t> Scenario(const std::vector<uint8_t>& code) {
  const uint8_t key = zavo::ScrambleKey();
  const char* material = "FUZZKEY";
  const size_t keyLength = std::strlen(material);
  std::vector<uint8_t> table = {uint8_t('a' ^ key), key, 0, 0, 0, 0};
  const uint32_t codeStart = uint32_t(20 + table.size());
  const uint32_t keyArea = uint32_t(codeStart + code.size());
  std::vector<uint8_t> d;
  Put32(d, codeStart);
  Put32(d, 1);
  Put32(d, 1);
  Put32(d, 1);
  Put32(d, keyArea);
  d.insert(d.end(), table.begin(), table.end());
  d.insert(d.end(), code.begin(), code.end());
  std::vector<uint8_t> area(keyLength + 1);
  zavo::MakeKeyArea(material, uint32_t(keyArea + keyLength + 1), 4, area.data());
  d.insert(d.end(), area.begin(), area.end());
  return d;
}

void Write(const std::string& folder, const std::string& name, uint8_t selector,
           const std::vector<uint8_t>& code) {
  std::vector<uint8_t> input = {26, 0, 0, 0, selector, 5, 26, 0};
  const std::vector<uint8_t> image = Scenario(code);
  input.insert(input.end(), image.begin(), image.end());
  const std::string path = folder + "/" + name;
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(input.data(), 1, input.size(), f);
    std::fclose(f);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : ".";
  const uint8_t key = zavo::ScrambleKey();
  // Integer operands: immediate, variables, computed indexes.
  Write(folder, "ints", 0, {0, 5, 0, 0, 0, 1, 2, 0, 0, 0, 5, 6, 0, 1, 0, 0, 0, 7, 3, 1, 0, 0, 0});
  // A literal and a message with an insert byte.
  Write(folder, "strings", 2,
        {8, uint8_t('h' ^ key), uint8_t('i' ^ key), key, uint8_t('A' ^ key), uint8_t(1 ^ key), key});
  // An expression (1 + 2) * 3 % 0 and a condition 1 < 2 || 0.
  Write(folder, "expr", 9,
        {1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 2, 0, 0, 0, 0, 3, 0, 0, 3, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0,
         0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 2, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0});
  // A label reference and an argument list.
  Write(folder, "label", 6, {2, 0, 0, 0, 0xFF});
  return 0;
}
