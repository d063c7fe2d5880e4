#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "shell/entry.h"

namespace zavo {
namespace {

std::string Cwd() {
  char buf[4096];
  return getcwd(buf, sizeof buf) ? buf : "";
}

TEST(ExecutableFolder, FromCommandLine) {
  struct Case {
    std::string commandLine;
    std::string folder;  // "" + relative part means: relative to the current folder
    bool relative;
  };
  const Case cases[] = {
      {"\"/games/title/zavo\" Debug/3", "/games/title", false},
      {"\"/games/title/zavo\"", "/games/title", false},
      {"/games/title/zavo", "/games/title", false},
      {"\"/games\\title\\zavo\" x", "/games\\title", false},
      {"\"/zavo\"", "/", false},
      {"zavo", "", true},
      {"./zavo", "", true},
      {"\"game/zavo\" Debug/1", "/game", true},
  };
  for (const Case& c : cases) {
    std::string folder;
    ASSERT_TRUE(ParseExecutableFolder(c.commandLine, folder)) << c.commandLine;
    std::string expected = c.relative ? Cwd() + c.folder : c.folder;
    EXPECT_EQ(folder, expected) << c.commandLine;
  }
}

TEST(ExecutableFolder, LongerThanItsBufferIsRefused) {
  std::string folder;
  std::string longPath = "\"/" + std::string(300, 'a') + "/zavo\"";
  EXPECT_FALSE(ParseExecutableFolder(longPath, folder));
  std::string fits = "\"/" + std::string(250, 'a') + "/zavo\"";
  EXPECT_TRUE(ParseExecutableFolder(fits, folder));
}

}  // namespace
}  // namespace zavo
