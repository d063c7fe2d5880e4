// Starting other programs without a shell, and the mounted file systems.
//
// A program is started from an argument vector looked up on PATH; every
// argument reaches it as one element, so no text in it is ever parsed as a
// command line. Tests replace the start with a hook that records the vector.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zavo::platform {

using SpawnHook = bool (*)(const std::vector<std::string>& argv);

// Starts argv[0] (searched on PATH) with argv and does not wait for it; the
// child is reaped in the background. True when it started.
bool SpawnDetached(const std::vector<std::string>& argv);
// Replaces SpawnDetached's start (nullptr restores the real one).
void SetSpawnHook(SpawnHook hook);

// Leaves the environment variable out of what started programs get: for a
// setting the engine makes for itself alone.
void HideFromChildren(const char* name);

// The mount points listed in a mounts table (the format of /proc/self/mounts:
// the second field, with the octal escapes \040, \011, \012 and \134 undone).
std::vector<std::string> ParseMountPoints(std::string_view mountsText);
// The mount points of this process, in the order the system lists them.
std::vector<std::string> MountPoints();

}  // namespace zavo::platform
