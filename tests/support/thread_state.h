// Test fixture: whether a thread of this process is blocked, as the kernel
// reports it, for tests that must act only once another thread sleeps in a
// wait (a lock, a message loop's sleep).
#pragma once

#include <sys/types.h>

namespace zavo::test {

// The calling thread's id, as /proc/self/task names it.
pid_t ThisThreadId();

// Polls until the thread is seen asleep in the kernel (a lock, a condition,
// a timed sleep) at three looks in a row a millisecond apart, up to
// timeoutMs. False when it never was in that time.
bool WaitUntilAsleep(pid_t thread, int timeoutMs = 30000);

// How many times the thread has gone to sleep of its own accord (the
// kernel's voluntary context switches): a sleeper woken for nothing that
// sleeps again counts one more.
long SleepsSoFar(pid_t thread);

}  // namespace zavo::test
