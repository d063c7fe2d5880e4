#include "platform/ini.h"

#include <cstdint>
#include <vector>

#include "platform/cp932.h"
#include "platform/fs.h"

namespace zavo {

namespace {

// Configuration files are small; anything larger is not one.
constexpr size_t kMaxIniBytes = size_t(16) << 20;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

unsigned char FoldAscii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; }

// Compares code page 932 names without regard to the case of ASCII letters;
// the second byte of a two-byte character is compared as it is, since it
// may fall in the letter range.
bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[i]);
    if (cp932::IsLeadByte(ca)) {
      if (ca != cb || i + 1 >= a.size()) return ca == cb;
      ++i;
      if (a[i] != b[i]) return false;
      continue;
    }
    if (FoldAscii(ca) != FoldAscii(cb)) return false;
  }
  return true;
}

// Position of the first `c` that is a character of its own, not the second
// byte of a two-byte character; npos when there is none.
size_t FindChar(std::string_view s, char c) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == c) return i;
    if (cp932::IsLeadByte(static_cast<uint8_t>(s[i]))) ++i;
  }
  return std::string_view::npos;
}

// Line breaks in a name or value would start a new line in the written file.
std::string OneLine(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

}  // namespace

bool IniFile::Load(std::string_view enginePath) {
  sections_.clear();
  std::vector<uint8_t> bytes;
  if (!fs::ReadWholeFile(enginePath, bytes, kMaxIniBytes)) return false;
  LoadFromText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  return true;
}

void IniFile::LoadFromText(std::string_view text) {
  sections_.clear();
  bool inSection = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = Trim(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      const std::string_view rest = line.substr(1);
      const size_t close = FindChar(rest, ']');
      sections_.push_back(Section{std::string(Trim(rest.substr(0, close))), {}});
      inSection = true;
      continue;
    }
    // Lines before the first section belong to no section and are not read.
    if (!inSection) continue;
    const size_t eq = FindChar(line, '=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = Trim(line.substr(0, eq));
    std::string_view value = Trim(line.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    sections_.back().entries.push_back(Entry{std::string(key), std::string(value)});
  }
}

const IniFile::Entry* IniFile::Find(std::string_view section, std::string_view key) const {
  for (const Section& s : sections_) {
    if (!EqualNoCase(s.name, section)) continue;
    // Only the first section of a name is read, as with repeated keys.
    for (const Entry& e : s.entries) {
      if (EqualNoCase(e.key, key)) return &e;
    }
    return nullptr;
  }
  return nullptr;
}

bool IniFile::HasKey(std::string_view section, std::string_view key) const {
  return Find(section, key) != nullptr;
}

std::string IniFile::GetString(std::string_view section, std::string_view key,
                               std::string_view def, size_t bufferSize) const {
  const Entry* e = Find(section, key);
  std::string_view value = e != nullptr ? std::string_view(e->value) : def;
  const size_t limit = bufferSize == 0 ? 0 : bufferSize - 1;
  if (value.size() > limit) value = value.substr(0, limit);
  return std::string(value);
}

int IniFile::GetInt(std::string_view section, std::string_view key, int def) const {
  const Entry* e = Find(section, key);
  if (e == nullptr) return def;
  std::string_view v = Trim(e->value);
  bool negative = false;
  if (!v.empty() && (v[0] == '-' || v[0] == '+')) {
    negative = v[0] == '-';
    v.remove_prefix(1);
  }
  // Unsigned arithmetic: huge values wrap to their low 32 bits.
  uint32_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') break;
    n = n * 10u + uint32_t(c - '0');
  }
  if (negative) n = 0u - n;
  return static_cast<int>(n);
}

std::vector<std::pair<std::string, std::string>> IniFile::SectionEntries(std::string_view section) const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const Section& s : sections_) {
    if (!EqualNoCase(s.name, section)) continue;
    out.reserve(s.entries.size());
    for (const Entry& e : s.entries) out.emplace_back(e.key, e.value);
    break;
  }
  return out;
}

void IniFile::SetString(std::string_view section, std::string_view key, std::string_view value) {
  const std::string sectionName = OneLine(section);
  const std::string keyName = OneLine(key);
  Section* target = nullptr;
  for (Section& s : sections_) {
    if (EqualNoCase(s.name, sectionName)) {
      target = &s;
      break;
    }
  }
  if (target == nullptr) {
    sections_.push_back(Section{sectionName, {}});
    target = &sections_.back();
  }
  for (Entry& e : target->entries) {
    if (EqualNoCase(e.key, keyName)) {
      e.value = OneLine(value);
      return;
    }
  }
  target->entries.push_back(Entry{keyName, OneLine(value)});
}

void IniFile::DeleteSection(std::string_view section) {
  std::erase_if(sections_, [&](const Section& s) { return EqualNoCase(s.name, section); });
}

std::string IniFile::ToText() const {
  std::string out;
  for (const Section& s : sections_) {
    if (!out.empty()) out += "\r\n";
    out += "[" + s.name + "]\r\n";
    for (const Entry& e : s.entries) {
      // Quotes keep blanks at either end, and a value that is itself quoted,
      // as they are when the file is read back.
      const std::string_view v = e.value;
      const bool quote = !v.empty() && (IsBlank(v.front()) || IsBlank(v.back()) ||
                                        (v.size() >= 2 && v.front() == '"' && v.back() == '"'));
      out += e.key + "=" + (quote ? "\"" + e.value + "\"" : e.value) + "\r\n";
    }
  }
  return out;
}

bool IniFile::Save(std::string_view enginePath) const {
  const std::string text = ToText();
  return fs::WriteFileAtomic(enginePath, text.data(), text.size());
}

}  // namespace zavo
