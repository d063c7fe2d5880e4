// Threads, sleeping and the performance counter.
#pragma once

#include <cstdint>
#include <functional>

namespace zavo::platform {

// Sleeps at least ms milliseconds; 0 yields the processor.
void Sleep(uint32_t ms);

// A monotonic counter and its frequency in counts per second.
int64_t PerfCounter();
int64_t PerfFrequency();

// With ZAVO_TRACE_STARTUP set, prints "zavo-trace-<event> <monotonic ns>" on
// stderr, so that tools outside can time start-up from exec (and the quit).
void TraceEvent(const char* event);

enum class ThreadPriority { Idle, BelowNormal, Normal, AboveNormal, Highest, TimeCritical };

// Starts a thread running fn. Priorities are hints (raising a priority may
// need privileges this process lacks, and is then ignored). Every thread
// started here is registered so teardown can join it. Returns false when the
// thread cannot be created.
bool StartThread(const char* name, ThreadPriority priority, std::function<void()> fn);

// Joins every registered thread except the calling one; used at teardown,
// after QuitFlag, so no thread outlives the state it uses. Waits at most
// timeoutMs for the threads to end: false when some did not, which are then
// left running and reported by ThreadsAbandoned (what they use must not be
// freed; the process ends without its teardown).
inline constexpr uint32_t kJoinForever = 0xFFFFFFFFu;
bool JoinAllThreads(uint32_t timeoutMs);
// True once JoinAllThreads gave up on a thread.
bool ThreadsAbandoned();

// Sets the calling thread's priority (a hint).
void SetCurrentThreadPriority(ThreadPriority priority);

// Test hook: the next n calls of StartThread fail.
void FailNextThreadStarts(int n);

}  // namespace zavo::platform
