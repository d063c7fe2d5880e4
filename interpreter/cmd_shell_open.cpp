// Shell open commands: a web page or a game file in the browser, a text file
// in the editor, a folder of the game or of a game disc in the file manager.
// All go through the desktop's opener as one argument each, never through a
// command line, and file targets stay inside their base folder.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "interpreter/commands.h"
#include "interpreter/interpreter.h"
#include "interpreter/traced_binding.h"
#include "platform/cp932.h"
#include "platform/fs.h"
#include "platform/ini.h"
#include "platform/spawn.h"
#include "script/script_context.h"
#include "shell/input_state.h"
#include "shell/process_state.h"

namespace zavo {

namespace {

constexpr const char* kOpener = "xdg-open";
constexpr size_t kAddressSize = 1024;
constexpr size_t kNameSize = 260;
constexpr size_t kDiscIniMaxBytes = 64 * 1024;

// The host form of a path relative to its base folder, or false when it
// could leave it: an absolute path, a drive letter or a ".." component.
bool ConfinedRelative(std::string_view enginePath, bool allowEmpty, std::string& host) {
  host = fs::ToHostPath(enginePath);
  if (host.empty()) return allowEmpty;
  if (host.front() == '/') return false;
  size_t pos = 0;
  bool first = true;
  while (pos <= host.size()) {
    size_t end = host.find('/', pos);
    if (end == std::string::npos) end = host.size();
    const std::string_view part(host.data() + pos, end - pos);
    if (part == "..") return false;
    if (first && part.size() == 2 && part[1] == ':' && std::isalpha(uint8_t(part[0]))) return false;
    first = false;
    pos = end + 1;
  }
  return true;
}

// {exe folder}\{name} as a host path, or empty when name is refused.
std::string InExeFolder(std::string_view name, std::string_view exeFolder, bool allowEmpty) {
  std::string relative;
  if (!ConfinedRelative(name, allowEmpty, relative)) return {};
  std::string engine(exeFolder);
  if (!name.empty()) engine.append("\\").append(name);
  return fs::ResolveHostPath(engine);
}

bool IsUrlScheme(std::string_view address) {
  const size_t colon = address.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme(address.substr(0, colon + 1));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return scheme == "http:" || scheme == "https:" || scheme == "ftp:";
}

bool ReadDiscKey(const std::string& root, std::string& key) {
  for (const char* name : {"disc.ini", "DISC.INI"}) {
    const std::string path = root + "/" + name;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) continue;
    if (std::filesystem::file_size(path, ec) > kDiscIniMaxBytes || ec) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    IniFile ini;
    ini.LoadFromText(text);
    key = ini.GetString("disc", "discKey", "");
    return true;
  }
  return false;
}

// The key or mouse press that started the command must not be taken again
// when the game window comes back.
void ClearTriggeringInput() {
  for (int k = 0; k < kKeySlots; ++k) {
    g_InputState.KeyState[k] = 0;
    g_InputState.KeyRepeat[k] = 0;
  }
  g_MouseState.LastMouseButton = 0;
}

void OpenUrlFiles(ScriptContext& ctx) {
  ClearTriggeringInput();
  char address[kAddressSize];
  ctx.ReadStr(address);
  if (!OperandsOk()) return;
  const std::vector<std::string> args = UrlOpenArgs(address, g_ExecutableFolder);
  if (!args.empty()) platform::SpawnDetached(args);
}

void OpenTextFiles(ScriptContext& ctx) {
  ClearTriggeringInput();
  char file[kNameSize];
  ctx.ReadStr(file);
  if (!OperandsOk()) return;
  const std::vector<std::string> args = FileOpenArgs(file, g_ExecutableFolder);
  if (!args.empty()) platform::SpawnDetached(args);
}

void OpenFoloder(ScriptContext& ctx) {
  ClearTriggeringInput();
  int32_t* found = ctx.ReadIntVar();
  char key[kNameSize];
  char folder[kNameSize];
  ctx.ReadStr(key);
  ctx.ReadStr(folder);
  if (!OperandsOk()) return;
  const std::vector<std::string> args =
      FolderOpenArgs(key, folder, g_ExecutableFolder, platform::MountPoints());
  *found = args.empty() ? 0 : 1;
  if (!args.empty()) platform::SpawnDetached(args);
}

constexpr CommandBinding kBindings[] = {
    Bind<0x0500, OpenUrlFiles>(),
    Bind<0x0501, OpenTextFiles>(),
    Bind<0x0502, OpenFoloder>(),
};

}  // namespace

std::vector<std::string> UrlOpenArgs(std::string_view address, std::string_view exeFolder) {
  if (IsUrlScheme(address)) return {kOpener, cp932::ToUtf8(address)};
  // Any other address, a "mailto:" or "file:" one included, names a file of
  // the game folder.
  return FileOpenArgs(address, exeFolder);
}

std::vector<std::string> FileOpenArgs(std::string_view file, std::string_view exeFolder) {
  std::string path = InExeFolder(file, exeFolder, false);
  if (path.empty()) return {};
  return {kOpener, std::move(path)};
}

std::vector<std::string> FolderOpenArgs(std::string_view key, std::string_view folder,
                                        std::string_view exeFolder,
                                        const std::vector<std::string>& mounts) {
  std::string relative;
  if (!ConfinedRelative(folder, true, relative)) return {};
  const std::string local = InExeFolder(folder, exeFolder, true);
  std::error_code ec;
  if (std::filesystem::is_directory(local, ec)) return {kOpener, local};
  // A game disc is a mounted file system whose marker holds the key.
  for (std::string root : mounts) {
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    std::string discKey;
    if (!ReadDiscKey(root == "/" ? std::string() : root, discKey) || discKey != key) continue;
    std::string path = (root == "/" ? std::string() : root) + "/" + relative;
    if (std::filesystem::is_directory(path, ec)) return {kOpener, std::move(path)};
  }
  return {};
}

std::span<const CommandBinding> ShellOpenCommandBindings() { return kBindings; }

}  // namespace zavo
