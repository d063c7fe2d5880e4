/*
 * Checks how the folder of the executable is cut out of a command line, with the path quoted or
 * bare, absolute or relative, and that an overlong path is refused.
 */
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
  // A backslash ends a folder name as a slash does, but stays as written in the result; a program
  // directly in the root gives "/", not an empty string.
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
    // The relative part brings its own slash: run in /work, "game/zavo" must give /work + /game =
    // /work/game.
    std::string expected = c.relative ? Cwd() + c.folder : c.folder;
    EXPECT_EQ(folder, expected) << c.commandLine;
  }
  // A folder name may hold a double quote; the arguments may too.
  struct Quoted {
    // The third row has five quotes, so the text alone does not tell which one closes the path;
    // args settles it.
    std::string commandLine, args, folder;
  };
  const Quoted quoted[] = {
      {"\"/games/a\"b/zavo\"", "", "/games/a\"b"},
      {"\"/games/a\"b/zavo\" Debug/3", "Debug/3", "/games/a\"b"},
      {"\"/games/a\"b/zavo\" \"x\" y", "\"x\" y", "/games/a\"b"},
  };
  for (const Quoted& c : quoted) {
    std::string folder;
    ASSERT_TRUE(ParseExecutableFolder(c.commandLine, folder, c.args)) << c.commandLine;
    EXPECT_EQ(folder, c.folder) << c.commandLine;
  }
}

TEST(ExecutableFolder, LongerThanItsBufferIsRefused) {
  std::string folder;
  // This folder has 301 characters and the one below 251, so the limit is only bracketed, not
  // pinned.
  std::string longPath = "\"/" + std::string(300, 'a') + "/zavo\"";
  EXPECT_FALSE(ParseExecutableFolder(longPath, folder));
  std::string fits = "\"/" + std::string(250, 'a') + "/zavo\"";
  EXPECT_TRUE(ParseExecutableFolder(fits, folder));
}

}  // namespace
}  // namespace zavo
