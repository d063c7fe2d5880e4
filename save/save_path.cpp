// Names come from scripts and, through them, from what a player typed; the
// check walks the name as code page 932, where a trail byte may equal '\'.
#include "save/save_path.h"

#include <cstring>

#include "platform/cp932.h"
#include "shell/process_state.h"

namespace zavo {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

bool NameStaysInFolder(std::string_view name) {
  if (name.empty() || IsSeparator(name[0])) return false;
  size_t componentStart = 0;
  size_t i = 0;
  auto componentOk = [&](size_t end) {
    const std::string_view part = name.substr(componentStart, end - componentStart);
    return part != ".." && part != ".";
  };
  while (i < name.size()) {
    const uint8_t b = uint8_t(name[i]);
    if (cp932::IsLeadByte(b)) {
      if (i + 1 >= name.size()) return false;  // a lead byte without its trail
      i += 2;
      continue;
    }
    if (b < 0x20 || b == 0x7F || b == ':') return false;
    if (IsSeparator(char(b))) {
      if (!componentOk(i) || i == componentStart) return false;
      componentStart = i + 1;
    }
    ++i;
  }
  return componentStart < name.size() && componentOk(name.size());
}

bool SaveFilePath(std::string_view name, std::string& out) {
  out.clear();
  if (!NameStaysInFolder(name)) return false;
  std::string path(g_SaveFolder, strnlen(g_SaveFolder, kPathSize));
  if (path.empty()) return false;  // no save folder: the name would become a root path
  path += '\\';
  path += name;
  if (path.size() >= kPathSize) return false;
  out = std::move(path);
  return true;
}

}  // namespace zavo
