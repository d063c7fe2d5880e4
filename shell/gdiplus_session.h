// The picture decoding session: owns the lock that serialises decoders.
#pragma once

#include <mutex>

namespace zavo {

class GdiplusSession {
 public:
  GdiplusSession() = default;
  ~GdiplusSession() = default;
  GdiplusSession(const GdiplusSession&) = delete;
  GdiplusSession& operator=(const GdiplusSession&) = delete;

  // Taken after SceneLock or SoundLock, never before them.
  std::mutex ImageDecoderLock;
};

extern GdiplusSession g_GdiplusSession;

}  // namespace zavo
