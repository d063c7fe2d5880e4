#include "audio/movie_player.h"

#include <dlfcn.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "audio/audio_kit_binding.h"
#include "audio/sound_manager.h"
#include "audiokit/ayame_api.h"
#include "moviekit/movie_api.h"
#include "platform/fs.h"

namespace zavo {

namespace {

// A movie without a placement is shown at its own size, at most this large.
constexpr int kMaxUnplacedSide = 2048;
// Frames are made at the size of their placement, so that showing one is a
// copy; a placement of more pixels than this gets the decoded picture, which
// the presenter then stretches.
constexpr int64_t kMaxStretchedPixels = int64_t(2048) * 2048;

// Stretches pictures of 32-bit pixels to a larger or other size as the
// presenters would draw them into it: target column x shows source column
// x * w / dw (nearest neighbour), rows likewise.
class Stretcher {
 public:
  void Stretch(const uint8_t* src, int w, int h, std::vector<uint8_t>& out, int dw, int dh) {
    if (w != w_ || dw != dw_) {
      cols_.resize(size_t(dw));
      for (int x = 0; x < dw; ++x) cols_[size_t(x)] = size_t(int64_t(x) * w / dw) * 4;
      w_ = w;
      dw_ = dw;
    }
    const size_t rowBytes = size_t(dw) * 4;
    out.resize(rowBytes * size_t(dh));
    int lastY = -1;
    for (int y = 0; y < dh; ++y) {
      uint8_t* row = out.data() + rowBytes * size_t(y);
      const int sy = int(int64_t(y) * h / dh);
      if (sy == lastY) {
        // An enlarged row repeats the row above it.
        std::memcpy(row, row - rowBytes, rowBytes);
        continue;
      }
      const uint8_t* source = src + size_t(sy) * size_t(w) * 4;
      for (size_t x = 0; x < size_t(dw); ++x) std::memcpy(row + 4 * x, source + cols_[x], 4);
      lastY = sy;
    }
  }

 private:
  std::vector<size_t> cols_;  // the source byte of each target column
  int w_ = 0, dw_ = 0;
};

float KitVolume(int32_t volume) { return std::clamp(float(volume) / 10.0f, 0.0f, 100.0f); }

// The movie library is loaded while a movie or its sound track is open and
// unloaded once the last of them has closed: its decoders and the libraries
// they pull in hold some 30 MB of pages that a game needs only for its movies.
struct MovieLibrary {
  std::mutex mutex;
  void* module = nullptr;
  const ZavoMovieApi* api = nullptr;
  int users = 0;
  bool failureReported = false;
};

MovieLibrary& Library() {
  static MovieLibrary library;
  return library;
}

// The library's table with one more user; null when it cannot be loaded.
const ZavoMovieApi* AcquireMovieApi() {
  MovieLibrary& library = Library();
  std::lock_guard<std::mutex> lock(library.mutex);
  if (library.users == 0) {
    std::string error;
    void* module = LoadMovieLibrary(&error);
    auto get = module != nullptr
                   ? reinterpret_cast<ZavoMovieGetApiFn>(::dlsym(module, "ZavoMovie_GetApi"))
                   : nullptr;
    const ZavoMovieApi* api = get != nullptr ? get() : nullptr;
    if (api == nullptr) {
      if (module != nullptr) ::dlclose(module);
      if (!library.failureReported) {
        std::fprintf(stderr, "zavo: movies cannot be played: %s\n",
                     error.empty() ? "the movie library lacks its export" : error.c_str());
        library.failureReported = true;
      }
      return nullptr;
    }
    library.module = module;
    library.api = api;
  }
  ++library.users;
  return library.api;
}

// One user fewer; the last one unloads the library and hands what the
// movie's threads allocated back to the system: the decoders leave their
// malloc arenas with free pages that would otherwise stay for the whole run.
void ReleaseMovieApi() {
  MovieLibrary& library = Library();
  std::lock_guard<std::mutex> lock(library.mutex);
  if (library.users == 0 || --library.users > 0 || !kMovieLibraryUnloads) return;
  ::dlclose(library.module);
  library.module = nullptr;
  library.api = nullptr;
  ::malloc_trim(0);
}

// The movie's sound track as the audio kit reads it. The kit closes the stream
// on its own thread, after the track is decoded or the sound released; the
// library stays loaded until then.
struct MovieSound {
  const ZavoMovieApi* api;
  void* stream;
};

long ReadMovieSound(void* user, int16_t* out, long frames) {
  auto* sound = static_cast<MovieSound*>(user);
  return sound->api->ReadSound(sound->stream, out, frames);
}

void CloseMovieSound(void* user) {
  std::unique_ptr<MovieSound> sound(static_cast<MovieSound*>(user));
  sound->api->CloseSound(sound->stream);
  ReleaseMovieApi();
}

}  // namespace

// What Open hands to the decoding thread.
struct MovieSource {
  const ZavoMovieApi* api = nullptr;
  std::string hostPath;
  void* movie = nullptr;
  ZavoMovieInfo info{};
  MoviePlacement placement;

  ~MovieSource() {
    if (movie != nullptr) api->Close(movie);
    if (api != nullptr) ReleaseMovieApi();
  }
};

MoviePlayer::~MoviePlayer() { Close(); }

void MoviePlayer::SetFile(const char* enginePath, const MoviePlacement* placement) {
  std::lock_guard<std::mutex> lock(mutex_);
  const size_t n = enginePath != nullptr ? strnlen(enginePath, 259) : 0;
  path_.assign(enginePath != nullptr ? enginePath : "", n);
  placement_ = placement != nullptr ? *placement : MoviePlacement{};
}

void MoviePlayer::Open(platform::Window*) {
  std::lock_guard<std::mutex> openLock(openMutex_);
  StopThread();
  auto source = std::make_unique<MovieSource>();
  std::string path;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    path = path_;
    source->placement = placement_;
    frame_.Width = frame_.Height = 0;
    frame_.Pixels = {};
  }
  open_ = 1;
  if (path.empty()) return;  // stopped at once
  source->api = AcquireMovieApi();
  if (source->api == nullptr) return;
  source->hostPath = fs::ResolveHostPath(path);
  source->movie = source->api->Open(source->hostPath.c_str(), &source->info);
  if (source->movie == nullptr) return;
  stopRequest_ = 0;
  playing_ = 1;
  thread_ = std::thread([this, s = source.release()] { DecodeThread(s); });
}

void MoviePlayer::StopThread() {
  stopRequest_ = 1;
  if (thread_.joinable()) thread_.join();
  stopRequest_ = 0;
  playing_ = 0;
  std::lock_guard<std::mutex> lock(soundMutex_);
  if (soundInstance_ != nullptr) {
    soundInstance_->Stop();
    soundInstance_->Release();
    soundInstance_ = nullptr;
  }
}

void MoviePlayer::Close() {
  std::lock_guard<std::mutex> openLock(openMutex_);
  StopThread();
  open_ = 0;
  std::lock_guard<std::mutex> lock(mutex_);
  path_.clear();
  frame_.Width = frame_.Height = 0;
  frame_.Pixels = {};  // its memory too
}

void MoviePlayer::SetVolume(int32_t volume) {
  Volume = volume;
  std::lock_guard<std::mutex> lock(soundMutex_);
  if (soundInstance_ != nullptr) soundInstance_->SetVolume(KitVolume(volume));
}

int32_t MoviePlayer::GetPlayMode() const {
  return playing_.load() != 0 ? kMovieModePlaying : kMovieModeStopped;
}

MoviePlacement MoviePlayer::Placement() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return placement_;
}

bool MoviePlayer::LatestFrame(MovieFrame& out, MoviePlacement& placement) const {
  return WithLatestFrame([&](const MovieFrame& frame, const MoviePlacement& place) {
    out = frame;
    placement = place;
  });
}

void MoviePlayer::DecodeThread(MovieSource* raw) {
  std::unique_ptr<MovieSource> source(raw);
  const ZavoMovieApi* api = source->api;
  using Clock = std::chrono::steady_clock;
  CAyame* sound = nullptr;
  if (source->info.hasSound != 0) {
    // The kit pulls the sound track from the movie library as it plays.
    AyameStream stream{};
    void* track = api->OpenSound(source->hostPath.c_str(), &stream.channels, &stream.rate);
    stream.read = ReadMovieSound;
    stream.close = CloseMovieSound;
    SoundManager* manager = Sound != nullptr ? Sound : &g_SoundManager;
    if (track != nullptr && stopRequest_.load() == 0) {
      stream.user = new MovieSound{AcquireMovieApi(), track};  // loaded: the movie holds it
      sound = manager->CreateInstanceFromStream(stream);
    } else if (track != nullptr) {
      api->CloseSound(track);
    }
    if (sound != nullptr) {
      std::lock_guard<std::mutex> lock(soundMutex_);
      soundInstance_ = sound;
      sound->DecodeToMemory();
      sound->SetVolume(KitVolume(Volume.load()));
      sound->Play(0, 0, 0);
    }
  }
  // Pictures are decoded at the size they cover on screen, at most at their
  // own, and stretched to it here: the thread that shows them only copies.
  const MoviePlacement& place = source->placement;
  const bool placed = place.Width > 0 && place.Height > 0;
  const int maxWidth = placed ? place.Width : kMaxUnplacedSide;
  const int maxHeight = placed ? place.Height : kMaxUnplacedSide;
  const bool stretched = placed && int64_t(place.Width) * place.Height <= kMaxStretchedPixels;
  const Clock::time_point start = Clock::now();
  ZavoMoviePicture picture{};
  Stretcher stretcher;
  while (stopRequest_.load() == 0 &&
         api->NextPicture(source->movie, maxWidth, maxHeight, &picture) == 1) {
    const Clock::time_point when = start + std::chrono::microseconds(int64_t(picture.due * 1e6));
    // Sleeps until the picture is due, or at once on a stop.
    for (;;) {
      const auto seen = platform::StateChanged().Epoch(platform::ChangeSignal::General);
      const Clock::time_point now = Clock::now();
      if (stopRequest_.load() != 0 || now >= when) break;
      const auto ms = std::chrono::ceil<std::chrono::milliseconds>(when - now).count();
      platform::StateChanged().WaitFor(seen, uint32_t(ms));
    }
    // The decoded picture waits in the decoder's buffer; the shown frame is
    // made over the last one when it is due. One frame of the placement's
    // size, not two: at a large game's size a frame is several MB.
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stretched && FramesAtPlacement.load() != 0 &&
          (picture.width != place.Width || picture.height != place.Height)) {
        stretcher.Stretch(picture.pixels, picture.width, picture.height, frame_.Pixels, place.Width,
                          place.Height);
        frame_.Width = place.Width;
        frame_.Height = place.Height;
      } else {
        const size_t bytes = size_t(picture.width) * size_t(picture.height) * 4;
        // A stretched frame before gives its larger block back.
        if (frame_.Pixels.capacity() > bytes) std::vector<uint8_t>().swap(frame_.Pixels);
        frame_.Pixels.assign(picture.pixels, picture.pixels + bytes);
        frame_.Width = picture.width;
        frame_.Height = picture.height;
      }
      frame_.Serial = ++serial_;
    }
    if (FrameReady != nullptr) FrameReady();
  }
  // The movie has ended when its sound has ended too. The kit tells of no
  // change: look every 5 ms, and at once on a stop.
  for (;;) {
    const auto seen = platform::StateChanged().Epoch(platform::ChangeSignal::General);
    if (sound == nullptr || stopRequest_.load() != 0 || !sound->IsPlayingOrPending()) break;
    platform::StateChanged().WaitFor(seen, 5);
  }
  playing_ = 0;
}

}  // namespace zavo
