#include "platform/thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace zavo::platform {

namespace {

struct RegisteredThread {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> finished;
};

// Every thread started through StartThread until it is joined. Never
// destroyed, so threads still running at process exit do not trip the
// destructor of a joinable std::thread.
struct Registry {
  std::mutex mutex;
  std::condition_variable ended;  // a registered thread's function returned
  std::vector<RegisteredThread> threads;
};

Registry& GetRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

std::atomic<int> g_failNextStarts{0};
std::atomic<bool> g_abandoned{false};

// Takes one pending failure, if any.
bool ConsumeInjectedFailure() {
  int n = g_failNextStarts.load();
  while (n > 0) {
    if (g_failNextStarts.compare_exchange_weak(n, n - 1)) return true;
  }
  return false;
}

// Nice values for the priorities, relative to the nice value the process
// was started with; a thread's nice value is its own on Linux.
int NiceFor(ThreadPriority priority) {
  static const int base = [] {
    errno = 0;
    const int n = ::getpriority(PRIO_PROCESS, 0);
    return errno == 0 ? n : 0;
  }();
  int offset = 0;
  switch (priority) {
    case ThreadPriority::Idle: offset = 19; break;
    case ThreadPriority::BelowNormal: offset = 5; break;
    case ThreadPriority::Normal: offset = 0; break;
    case ThreadPriority::AboveNormal: offset = -2; break;
    case ThreadPriority::Highest: offset = -5; break;
    case ThreadPriority::TimeCritical: offset = -10; break;
  }
  const int nice = base + offset;
  return nice < -20 ? -20 : (nice > 19 ? 19 : nice);
}

void JoinAll(std::vector<RegisteredThread>& threads) {
  for (RegisteredThread& t : threads) {
    if (t.thread.joinable()) t.thread.join();
  }
  threads.clear();
}

}  // namespace

void Sleep(uint32_t ms) {
  if (ms == 0) {
    sched_yield();
    return;
  }
  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += time_t(ms / 1000);
  deadline.tv_nsec += long(ms % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

int64_t PerfCounter() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

int64_t PerfFrequency() { return 1000000000LL; }

void TraceEvent(const char* event) {
  static const bool enabled = std::getenv("ZAVO_TRACE_STARTUP") != nullptr;
  if (enabled) std::fprintf(stderr, "zavo-trace-%s %lld\n", event, static_cast<long long>(PerfCounter()));
}

void SetCurrentThreadPriority(ThreadPriority priority) {
  // Raising needs privileges we may lack; a refusal leaves the thread as it is.
  const pid_t tid = pid_t(::syscall(SYS_gettid));
  ::setpriority(PRIO_PROCESS, id_t(tid), NiceFor(priority));
}

bool StartThread(const char* name, ThreadPriority priority, std::function<void()> fn) {
  if (!fn || ConsumeInjectedFailure()) return false;

  std::string threadName = name != nullptr ? name : "";
  if (threadName.size() > 15) threadName.resize(15);  // the kernel's limit
  auto finished = std::make_shared<std::atomic<bool>>(false);

  Registry& registry = GetRegistry();
  std::vector<RegisteredThread> reaped;
  bool started = false;
  {
    // Started and registered under one lock, so JoinAllThreads never misses
    // a thread that exists.
    std::lock_guard<std::mutex> lock(registry.mutex);
    std::vector<RegisteredThread> running;
    for (RegisteredThread& t : registry.threads) {
      (t.finished->load() ? reaped : running).push_back(std::move(t));
    }
    registry.threads = std::move(running);

    try {
      std::thread thread([threadName, priority, finished, fn = std::move(fn)] {
        if (!threadName.empty()) pthread_setname_np(pthread_self(), threadName.c_str());
        SetCurrentThreadPriority(priority);
        fn();
        Registry& r = GetRegistry();
        {
          std::lock_guard<std::mutex> lock(r.mutex);
          finished->store(true);
        }
        r.ended.notify_all();
      });
      registry.threads.push_back(RegisteredThread{std::move(thread), std::move(finished)});
      started = true;
    } catch (const std::system_error&) {
      started = false;
    }
  }
  // Finished threads are joined outside the lock; they have returned already.
  JoinAll(reaped);
  return started;
}

bool JoinAllThreads(uint32_t timeoutMs) {
  Registry& registry = GetRegistry();
  const std::thread::id self = std::this_thread::get_id();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Threads may start others while they end, so repeat until none is left.
  // Only threads whose function has returned are joined, so the wait keeps
  // its bound; one that never ends stays registered and running.
  for (;;) {
    std::vector<RegisteredThread> batch;
    {
      std::unique_lock<std::mutex> lock(registry.mutex);
      auto pending = [&] {
        for (const RegisteredThread& t : registry.threads) {
          if (t.thread.get_id() != self && !t.finished->load()) return true;
        }
        return false;
      };
      auto anyFinished = [&] {
        for (const RegisteredThread& t : registry.threads) {
          if (t.thread.get_id() != self && t.finished->load()) return true;
        }
        return false;
      };
      if (!anyFinished()) {
        if (!pending()) return true;
        auto ready = [&] { return anyFinished() || !pending(); };
        if (timeoutMs == kJoinForever) {
          registry.ended.wait(lock, ready);
        } else if (!registry.ended.wait_until(lock, deadline, ready)) {
          g_abandoned.store(true);
          return false;
        }
      }
      std::vector<RegisteredThread> keep;
      for (RegisteredThread& t : registry.threads) {
        const bool done = t.thread.get_id() != self && t.finished->load();
        (done ? batch : keep).push_back(std::move(t));
      }
      registry.threads = std::move(keep);
    }
    JoinAll(batch);
  }
}

bool ThreadsAbandoned() { return g_abandoned.load(); }

void FailNextThreadStarts(int n) { g_failNextStarts.store(n > 0 ? n : 0); }

}  // namespace zavo::platform
