// The counted recursive lock behind the engine's four shared locks.
//
// Lock order: InputLock before SceneLock before PaintLock before the
// presenter's own lock; InputLock and SceneLock before SoundLock.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

namespace zavo {

class EngineLock {
 public:
  EngineLock() = default;
  ~EngineLock() = default;
  EngineLock(const EngineLock&) = delete;
  EngineLock& operator=(const EngineLock&) = delete;

  // Takes the lock; a thread that already holds it takes it once more.
  void Enter();
  // Takes the lock when that is possible without waiting.
  bool TryEnter();
  // Gives back one Enter of the calling thread. An unmatched Leave, and a
  // Leave from a thread that does not hold the lock, change nothing.
  void Leave();

  // Enter calls not yet matched by Leave.
  uint32_t HoldCount() const { return holdCount_.load(std::memory_order_acquire); }
  bool HeldByCurrentThread() const {
    return owner_.load(std::memory_order_acquire) == std::this_thread::get_id();
  }

 private:
  void Took();

  std::recursive_mutex section_;
  // The holding thread, or a default id when nobody holds the lock. Written
  // only by the holder, so a thread that reads its own id here holds it.
  std::atomic<std::thread::id> owner_{};
  std::atomic<uint32_t> holdCount_{0};
};

// Holds a lock for one scope.
class EngineLockGuard {
 public:
  explicit EngineLockGuard(EngineLock& lock) : lock_(lock) { lock_.Enter(); }
  ~EngineLockGuard() { lock_.Leave(); }
  EngineLockGuard(const EngineLockGuard&) = delete;
  EngineLockGuard& operator=(const EngineLockGuard&) = delete;

 private:
  EngineLock& lock_;
};

// The shared locks (defined with the other global service objects).
extern EngineLock SoundLock;  // sound manager, channels, kit instances
extern EngineLock SceneLock;  // display objects, CG buffers, masks, frame bytes, effects
extern EngineLock PaintLock;  // frame composition and painting
extern EngineLock InputLock;  // key tables, key-input stack, buttons

}  // namespace zavo
