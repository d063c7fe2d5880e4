// Ini files with the semantics the engine's configuration relies on:
// sections and keys compared without regard to case, defaults for what is
// missing, integers parsed from the value's leading digits, strings cut at
// the caller's buffer size.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zavo {

class IniFile {
 public:
  // False when the file cannot be read; the object is then empty.
  bool Load(std::string_view enginePath);
  void LoadFromText(std::string_view text);

  bool HasKey(std::string_view section, std::string_view key) const;
  // The value, or def when the key is missing, cut to bufferSize - 1 bytes.
  std::string GetString(std::string_view section, std::string_view key, std::string_view def,
                        size_t bufferSize = 260) const;
  // Leading optional sign and decimal digits of the value ("12abc" -> 12,
  // "abc" -> 0); def when the key is missing.
  int GetInt(std::string_view section, std::string_view key, int def) const;
  // The keys and values of the first section of that name, in file order,
  // for readers that look up many keys (GetString searches the section).
  std::vector<std::pair<std::string, std::string>> SectionEntries(std::string_view section) const;

  void SetString(std::string_view section, std::string_view key, std::string_view value);
  // Removes every section of that name with all its keys.
  void DeleteSection(std::string_view section);
  std::string ToText() const;
  // Written atomically (temporary name, then rename).
  bool Save(std::string_view enginePath) const;

 private:
  struct Entry {
    std::string key;
    std::string value;
  };
  struct Section {
    std::string name;
    std::vector<Entry> entries;
  };
  const Entry* Find(std::string_view section, std::string_view key) const;
  std::vector<Section> sections_;
};

}  // namespace zavo
