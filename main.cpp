// The Zavo executable: runs the game whose system.dat lies beside it.
#include <malloc.h>

#include <string>

#include "shell/entry.h"

int main(int argc, char** argv) {
  // Blocks from 128 KiB up (pictures, decoded files, whole-frame buffers)
  // get pages of their own that go back to the system when freed. Left to
  // itself the allocator raises that bound after the first such block is
  // freed and keeps later ones in its arenas, where a freed picture stays
  // resident.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  std::string args;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) args += ' ';
    args += argv[i];
  }
  std::string commandLine = std::string("\"") + (argc > 0 ? argv[0] : "zavo") + "\"";
  if (!args.empty()) commandLine += " " + args;
  return zavo::WinMain(commandLine, args);
}
