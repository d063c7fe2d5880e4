// Program starts with posix_spawnp and the mount table of /proc/self/mounts.
#include "platform/spawn.h"

#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

// Starts child programs and lists mount points, two jobs that share no state. A spawn goes to the
// installed hook if there is one, otherwise to a real start that passes on this process's
// environment minus the names registered as hidden. Hiding a name therefore affects only starts
// made after it. The mount side reads the kernel's table and hands the text to a parser that works
// on any string.
extern char** environ;

namespace zavo::platform {

namespace {

std::atomic<SpawnHook> g_SpawnHook{nullptr};

std::mutex g_hiddenMutex;
std::vector<std::string> g_hidden;  // "NAME=" of each hidden variable

// The environment without the hidden variables.
std::vector<char*> ChildEnvironment() {
  std::lock_guard<std::mutex> lock(g_hiddenMutex);
  // These pointers are borrowed from environ, not copied, so the variables must stay unchanged
  // until the spawn has used them.
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) {
    bool hidden = false;
    // The stored "=" makes the prefix test match a whole name: hiding "FOO" drops "FOO=1" but
    // keeps "FOOBAR=1".
    for (const std::string& h : g_hidden) hidden = hidden || std::strncmp(*e, h.c_str(), h.size()) == 0;
    if (!hidden) env.push_back(*e);
  }
  env.push_back(nullptr);
  return env;
}

bool RealSpawn(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // The array points into argv's own strings, which outlive the call.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env = ChildEnvironment();
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), env.data()) != 0) return false;
  // The caller does not wait; a thread of its own collects the exit status
  // so that no zombie is left behind.
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  return true;
}

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

}  // namespace

bool SpawnDetached(const std::vector<std::string>& argv) {
  // The hook is loaded once, so a concurrent reset to null cannot come between the test and the
  // call.
  if (SpawnHook hook = g_SpawnHook.load(); hook != nullptr) return hook(argv);
  return RealSpawn(argv);
}

void SetSpawnHook(SpawnHook hook) { g_SpawnHook = hook; }

void HideFromChildren(const char* name) {
  std::lock_guard<std::mutex> lock(g_hiddenMutex);
  g_hidden.push_back(std::string(name) + "=");
}

std::vector<std::string> ParseMountPoints(std::string_view mountsText) {
  std::vector<std::string> points;
  size_t pos = 0;
  while (pos < mountsText.size()) {
    size_t end = mountsText.find('\n', pos);
    if (end == std::string_view::npos) end = mountsText.size();
    const std::string_view line = mountsText.substr(pos, end - pos);
    pos = end + 1;
    const size_t firstSpace = line.find(' ');
    if (firstSpace == std::string_view::npos) continue;
    const size_t start = firstSpace + 1;
    size_t stop = line.find(' ', start);
    if (stop == std::string_view::npos) stop = line.size();
    const std::string_view field = line.substr(start, stop - start);
    std::string point;
    for (size_t i = 0; i < field.size(); ++i) {
      // Spaces inside a path arrive as a backslash and three octal digits: \040 gives 0, 4 << 3
      // and 0, which is 32, a space. An incomplete escape is kept literally.
      if (field[i] == '\\' && i + 3 < field.size() && IsOctal(field[i + 1]) &&
          IsOctal(field[i + 2]) && IsOctal(field[i + 3])) {
        point.push_back(char(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0')));
        i += 3;
      } else {
        point.push_back(field[i]);
      }
    }
    if (!point.empty()) points.push_back(std::move(point));
  }
  return points;
}

std::vector<std::string> MountPoints() {
  std::ifstream in("/proc/self/mounts", std::ios::binary);
  // An unreadable table gives the same empty list as one without mounts.
  if (!in) return {};
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return ParseMountPoints(text);
}

}  // namespace zavo::platform
