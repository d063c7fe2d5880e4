// Named instance locks shared between this user's processes, standing in
// for named mutexes ("Zavo", "DirectXONOFF", the title mutex), and the
// bring-forward request a second copy of a game sends to the first.
#pragma once

#include <string>

namespace zavo::platform {

struct Window;

// Creates or opens the named lock. existedBefore tells whether another live
// process held it already. Returns a handle (>= 0) or -1 on failure. A lock
// is held until CloseNamedLock or process end.
int CreateNamedLock(const std::string& nameCp932, bool* existedBefore);
void CloseNamedLock(int handle);

// The first instance of a game announces its window under the title so a
// second copy can find it; the announcement answers bring-forward requests
// from processes of the same user only.
void AnnounceWindow(const std::string& titleCp932, Window* window);
void WithdrawWindow();
// A second copy: asks the announced window of that title to come forward.
// False when no such window answers.
bool BringAnnouncedWindowForward(const std::string& titleCp932);

}  // namespace zavo::platform
