// The movie player shown above the game picture.
//
// The script thread stores the file and the placement (SetFile) and asks the
// main window to open or close the movie (window commands 2000 and 2001);
// the window procedure then calls Open or Close. A thread of the player's
// own decodes the movie and keeps its newest frame, made at the size of the
// placement, which the presenter copies into the placement rectangle above
// the game picture (LatestFrame); the movie's sound goes out through the
// audio kit as one sound instance that pulls the track as it plays. The
// decoders live in the movie library (moviekit/), loaded while a movie or
// its sound is open.
//
// Play modes as the scripts read them: 525 stopped (also before any movie,
// for a file that cannot be opened, and after the end), 526 playing.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/wake.h"

namespace zavo {
namespace platform {
struct Window;
}

class CAyame;
class SoundManager;
struct MovieSource;

// Whether the movie library is unloaded after the last movie. Not under
// AddressSanitizer: libraries the decoders pull in keep one-time allocations
// reachable only from their own data, which the leak check would report once
// that data is unmapped.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMovieLibraryUnloads = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kMovieLibraryUnloads = false;
#else
constexpr bool kMovieLibraryUnloads = true;
#endif
#else
constexpr bool kMovieLibraryUnloads = true;
#endif

constexpr int32_t kMovieModeStopped = 525;
constexpr int32_t kMovieModePlaying = 526;

// One decoded picture of the movie: 32-bit pixels blue, green, red, 255,
// rows top-down, Width * 4 bytes each.
struct MovieFrame {
  int32_t Width = 0;
  int32_t Height = 0;
  std::vector<uint8_t> Pixels;
  uint64_t Serial = 0;  // counts the frames shown since the player was built
};

struct MoviePlacement {
  int32_t X = 0, Y = 0, Width = 0, Height = 0;  // client pixels; all 0 = no placement
};

class MoviePlayer {
 public:
  MoviePlayer() = default;
  ~MoviePlayer();
  MoviePlayer(const MoviePlayer&) = delete;
  MoviePlayer& operator=(const MoviePlayer&) = delete;

  // Script thread: the movie's full engine path (at most 259 bytes kept) and
  // where it goes (null: no placement).
  void SetFile(const char* enginePath, const MoviePlacement* placement);
  // UI thread: opens the stored file and plays it from its start; a movie
  // already open is replaced. A file that cannot be opened leaves the
  // player stopped (mode 525) at once.
  void Open(platform::Window* parent);
  // Stops and forgets the movie (its frame and its sound).
  void Close();
  // Volume on the scale 0..1000 (1000 the normal level): stored for later
  // movies and applied to a playing one.
  void SetVolume(int32_t volume);
  int32_t GetPlayMode() const;

  // Presenter: while a movie is open and has a frame, calls draw with the
  // newest frame and the placement, with the frame held still, and returns
  // true. The frame has the placement's size, except for a placement too
  // large to hold a frame of (more than 2048 x 2048 pixels) or while
  // FramesAtPlacement is 0, when the presenter stretches it into it. A placement of width or height 0 means the
  // movie's own size at (0, 0). The frame is drawn where it is: a copy would
  // cost a picture's worth of memory for each presenter.
  template <typename Draw>
  bool WithLatestFrame(Draw&& draw) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (open_.load() == 0 || frame_.Pixels.empty()) return false;
    draw(static_cast<const MovieFrame&>(frame_), static_cast<const MoviePlacement&>(placement_));
    return true;
  }
  // A copy of the newest frame and the placement, as WithLatestFrame gives them.
  bool LatestFrame(MovieFrame& out, MoviePlacement& placement) const;
  bool IsOpen() const { return open_.load() != 0; }
  MoviePlacement Placement() const;

  // The sound manager whose kit plays the movie's sound (the global one by default).
  SoundManager* Sound = nullptr;
  // Called on the decoding thread whenever a new frame is the newest: the
  // presenter shows it whether or not the game composes a frame.
  void (*FrameReady)() = nullptr;
  // The volume of Open and SetVolume.
  std::atomic<int32_t> Volume{1000};
  // 1: frames are stretched to their placement on the decoding thread, so
  // that showing one is a copy; 0: they keep their decoded size and the
  // presenter stretches them as it draws, which saves a frame of the
  // placement's size (3.6 MB at 1280 x 720) when the picture is smaller.
  std::atomic<uint8_t> FramesAtPlacement{1};

 private:
  void DecodeThread(MovieSource* source);
  void StopThread();

  mutable std::mutex mutex_;  // path, placement, frame
  std::string path_;
  MoviePlacement placement_;
  MovieFrame frame_;
  uint64_t serial_ = 0;
  std::mutex openMutex_;  // Open and Close
  std::thread thread_;
  platform::Watched<uint8_t> stopRequest_{0};  // the decoding thread sleeps on it
  platform::Watched<uint8_t> playing_{0};  // VideoWait watches it
  platform::Watched<uint8_t> open_{0};
  std::mutex soundMutex_;
  CAyame* soundInstance_ = nullptr;
};

extern MoviePlayer g_MoviePlayer;

}  // namespace zavo
