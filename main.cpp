// The Zavo executable: runs the game whose system.dat lies beside it.
#include <string>

#include "shell/entry.h"

int main(int argc, char** argv) {
  std::string args;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) args += ' ';
    args += argv[i];
  }
  std::string commandLine = std::string("\"") + (argc > 0 ? argv[0] : "zavo") + "\"";
  if (!args.empty()) commandLine += " " + args;
  return zavo::WinMain(commandLine, args);
}
