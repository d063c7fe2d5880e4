// The movie player: generated movies play to their end, their pictures
// reach the presenter's side at the size they cover and their sound goes out
// through the audio kit at its level; the movie library is loaded only while a
// movie or its sound is open; a movie that cannot be opened is stopped at once.
#include <dlfcn.h>
#include <fcntl.h>
#include <glob.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_kit_binding.h"
#include "audio/audio_kit_image.h"
#include "audio/movie_player.h"
#include "audio/sound_manager.h"
#include "moviekit/movie_api.h"
#include "platform/fs.h"
#include "support/disk_audio.h"
#include "support/game_folder.h"

namespace zavo {
namespace {

// Polls until done holds, up to 60 s (a busy machine decodes slowly).
bool PollFor(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

bool WaitUntilStopped(const MoviePlayer& player) {
  return PollFor([&] { return player.GetPlayMode() == kMovieModeStopped; });
}

using test::HaveFfmpeg;
using test::MakeMovie;

bool MapsHold(const char* name) {
  return test::ReadFile("/proc/self/maps").find(name) != std::string::npos;
}

// The movie library's table, from a library loaded for the test.
void LoadApi(const ZavoMovieApi** api) {
  std::string error;
  void* module = LoadMovieLibrary(&error);
  ASSERT_NE(module, nullptr) << error;
  auto get = reinterpret_cast<ZavoMovieGetApiFn>(::dlsym(module, "ZavoMovie_GetApi"));
  ASSERT_NE(get, nullptr);
  *api = get();
}

TEST(MoviePlayer, AGeneratedMoviePlaysToItsEndWithItsPicturesAndSound) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  test::TempDir dir;
  const std::string movie = dir / "m.avi";
  MakeMovie("-f lavfi -i testsrc=size=64x48:rate=25:duration=0.48 "
            "-f lavfi -i sine=frequency=440:duration=0.48 -c:v mpeg4 -c:a pcm_s16le", movie);

  test::DiskAudio disk(dir / "out.raw");
  AudioKit kit;
  std::string error;
  ASSERT_TRUE(BindAudioKit(kit, &error)) << error;
  {
    SoundManager sm(kit);
    ASSERT_TRUE(sm.Init(nullptr, 1, dir.path().c_str()));
    MoviePlayer player;
    player.Sound = &sm;
    EXPECT_EQ(player.GetPlayMode(), kMovieModeStopped);  // before any movie
    const MoviePlacement where{400, 300, 320, 240};
    player.SetFile(movie.c_str(), &where);
    player.Open(nullptr);
    EXPECT_EQ(player.GetPlayMode(), kMovieModePlaying);
    ASSERT_TRUE(WaitUntilStopped(player));
    MovieFrame frame;
    MoviePlacement placement;
    ASSERT_TRUE(player.LatestFrame(frame, placement));
    EXPECT_EQ(frame.Width, 320);  // made at the placement's size
    EXPECT_EQ(frame.Height, 240);
    EXPECT_EQ(frame.Pixels.size(), size_t(320 * 240 * 4));
    EXPECT_EQ(frame.Serial, 12u);  // every picture was shown
    EXPECT_EQ(placement.X, 400);
    EXPECT_EQ(placement.Width, 320);
    // The movie stays open (stopped) until it is closed.
    EXPECT_TRUE(player.IsOpen());
    player.Close();
    EXPECT_FALSE(player.IsOpen());
    EXPECT_FALSE(player.LatestFrame(frame, placement));
    // The kit closes the sound track on its own thread; the library goes with it.
    if (kMovieLibraryUnloads) PollFor([] { return !MapsHold("libavcodec"); });
    EXPECT_EQ(MapsHold("libavcodec"), !kMovieLibraryUnloads);
    sm.Shutdown();
  }
  UnbindAudioKit(kit);
  // The sound track went out: the loudest sample is the sine's level.
  const std::vector<float> out = disk.Samples();
  float peak = 0.0f;
  for (float v : out) peak = std::max(peak, std::fabs(v));
  EXPECT_GT(peak, 0.05f);
}

// With FramesAtPlacement 0 the frame keeps its decoded size: what the
// presenter stretches it to is, pixel for pixel, the frame made at the
// placement's size.
TEST(MoviePlayer, AFrameLeftAtItsDecodedSizeStretchesToTheFrameMadeAtThePlacement) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  test::TempDir dir;
  const std::string movie = dir / "m.avi";
  MakeMovie("-f lavfi -i testsrc=size=64x48:rate=25:duration=0.12 -c:v mpeg4", movie);
  const MoviePlacement where{10, 20, 150, 100};
  MovieFrame frames[2];
  for (int atPlacement = 1; atPlacement >= 0; --atPlacement) {
    MoviePlayer player;
    player.FramesAtPlacement = uint8_t(atPlacement);
    player.SetFile(movie.c_str(), &where);
    player.Open(nullptr);
    ASSERT_TRUE(WaitUntilStopped(player));
    MoviePlacement placement;
    ASSERT_TRUE(player.LatestFrame(frames[atPlacement], placement));
    player.Close();
  }
  const MovieFrame& small = frames[0];
  const MovieFrame& made = frames[1];
  ASSERT_EQ(small.Width, 64);
  ASSERT_EQ(small.Height, 48);
  ASSERT_EQ(made.Width, 150);
  ASSERT_EQ(made.Height, 100);
  size_t differing = 0;
  for (int y = 0; y < made.Height; ++y) {
    for (int x = 0; x < made.Width; ++x) {
      const size_t sx = size_t(x) * 64 / 150, sy = size_t(y) * 48 / 100;
      differing += std::memcmp(&made.Pixels[(size_t(y) * 150 + size_t(x)) * 4],
                               &small.Pixels[(sy * 64 + sx) * 4], 4) != 0;
    }
  }
  EXPECT_EQ(differing, 0u);
}

// Each test runs in a process of its own: nothing has played a movie before.
// The library is there only while a movie is open, and loads again for the next.
TEST(MoviePlayer, TheMovieLibrariesAreLoadedWhileAMovieIsOpenAndLeaveNoFile) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  if (MapsHold("libavcodec")) GTEST_SKIP() << "a movie is open elsewhere in this process";
  EXPECT_FALSE(MapsHold("/movie.so"));
  test::TempDir dir;
  MakeMovie("-f lavfi -i testsrc=size=32x24:rate=25:duration=0.12 -c:v mpeg4", dir / "m.avi");
  MoviePlayer player;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    player.SetFile((dir / "m.avi").c_str(), nullptr);
    player.Open(nullptr);
    EXPECT_TRUE(MapsHold("libavcodec"));
    EXPECT_TRUE(MapsHold("/movie.so"));
    EXPECT_TRUE(WaitUntilStopped(player));
    MovieFrame frame;
    MoviePlacement placement;
    EXPECT_TRUE(player.LatestFrame(frame, placement));
    player.Close();
    EXPECT_EQ(MapsHold("libavcodec"), !kMovieLibraryUnloads);
    EXPECT_EQ(MapsHold("/movie.so"), !kMovieLibraryUnloads);
  }
  // The library's file went once it was loaded.
  glob_t found{};
  const std::string pattern = fs::RuntimeFolder() + "/kit-" + std::to_string(::getpid()) + "-*/movie.so";
  EXPECT_NE(::glob(pattern.c_str(), 0, nullptr, &found), 0);
  ::globfree(&found);
}

// The movie library brings in the codecs and the containers a movie comes
// in, not the network protocols and the formats no movie uses, whose
// libraries would stay mapped for as long as a movie plays (and some for
// the rest of the run).
TEST(MoviePlayer, APlayingMovieLoadsNoLibraryOfTheNetworkOrOfFormatsNoMovieUses) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  test::TempDir dir;
  MakeMovie("-f lavfi -i testsrc=size=32x24:rate=25:duration=0.4 -c:v mpeg4", dir / "m.avi");
  MoviePlayer player;
  player.SetFile((dir / "m.avi").c_str(), nullptr);
  player.Open(nullptr);
  ASSERT_TRUE(MapsHold("libavcodec"));
  for (const char* name : {"libavformat", "libgnutls", "libsrt", "libssh", "libzmq", "libopenmpt",
                           "libgme", "libbluray", "librabbitmq", "librist"}) {
    EXPECT_FALSE(MapsHold(name)) << name;
  }
  player.Close();
}

// Every container a game's movie may come in opens, with its pictures
// (or, for a sound file, its sound).
TEST(MoviePlayer, TheContainersOfGameMoviesOpen) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  test::TempDir dir;
  struct Case {
    const char* file;
    const char* options;
    bool pictures, sound;
  };
  const Case cases[] = {
      {"m.avi", "-c:v mpeg4 -c:a pcm_s16le", true, true},
      {"m.mpg", "-c:v mpeg1video -c:a mp2 -f mpeg", true, true},  // MPEG-1 program stream
      {"m.m1v", "-c:v mpeg1video -an -f mpeg1video", true, false},  // MPEG-1 video alone
      {"m.ts", "-c:v mpeg2video -c:a mp2", true, true},
      {"m.wmv", "-c:v wmv2 -c:a wmav2", true, true},
      {"m.mp4", "-c:v mpeg4 -c:a aac", true, true},
      {"m.mkv", "-c:v mpeg4 -c:a pcm_s16le", true, true},
      {"m.ogv", "-c:v libtheora -c:a libvorbis", true, true},
      {"m.flv", "-c:v flv -c:a pcm_s16le -ar 44100", true, true},
      {"m.wav", "-vn -c:a pcm_s16le", false, true},
  };
  const ZavoMovieApi* api = nullptr;
  ASSERT_NO_FATAL_FAILURE(LoadApi(&api));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    MakeMovie(std::string("-f lavfi -i testsrc=size=32x24:rate=25:duration=0.2 ") +
                  "-f lavfi -i sine=frequency=440:duration=0.2 " + c.options,
              dir / c.file);
    ZavoMovieInfo info{};
    void* movie = api->Open((dir / c.file).c_str(), &info);
    ASSERT_NE(movie, nullptr);
    EXPECT_EQ(info.hasVideo, c.pictures ? 1 : 0);
    EXPECT_EQ(info.hasSound, c.sound ? 1 : 0);
    ZavoMoviePicture picture{};
    EXPECT_EQ(api->NextPicture(movie, 0, 0, &picture), c.pictures ? 1 : 0);
    if (c.pictures) {
      EXPECT_EQ(picture.width, 32);
      EXPECT_EQ(picture.height, 24);
    }
    api->Close(movie);
  }
}

// The pages of this process's mapping of the executable that lie wholly
// inside [begin, begin + size) and are mapped now.
size_t MappedPages(const unsigned char* begin, size_t size) {
  const uintptr_t page = uintptr_t(::sysconf(_SC_PAGESIZE));
  const uintptr_t first = (reinterpret_cast<uintptr_t>(begin) + page - 1) / page;
  const uintptr_t end = (reinterpret_cast<uintptr_t>(begin) + size) / page;
  const int fd = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  size_t mapped = 0;
  for (uintptr_t p = first; p < end; ++p) {
    uint64_t entry = 0;
    if (::pread(fd, &entry, sizeof entry, off_t(p * sizeof entry)) == off_t(sizeof entry) &&
        (entry >> 63) != 0) {
      ++mapped;
    }
  }
  ::close(fd);
  return mapped;
}

// The movie library the engine carries is copied out of the executable's
// file, not out of its mapping: its bytes (the size of the library) are not
// mapped into the process, where they would be counted for the rest of the
// run.
TEST(MoviePlayer, TheCarriedLibraryIsCopiedWithoutMappingItsBytes) {
  const size_t page = size_t(::sysconf(_SC_PAGESIZE));
  const size_t pages = MovieLibraryImageSize() / page;
  ASSERT_GT(pages, 16u);
  // Pages next to ones the process reads may be mapped already (the kernel
  // maps neighbours of a page it faults in, and builds lay out their
  // read-only data differently): the load itself maps next to none.
  const size_t before = MappedPages(MovieLibraryImage(), MovieLibraryImageSize());
  std::string error;
  void* module = LoadMovieLibrary(&error);
  ASSERT_NE(module, nullptr) << error;
  EXPECT_LT(MappedPages(MovieLibraryImage(), MovieLibraryImageSize()) - before, pages / 4);
}

// Frames are made at the size they cover: the placement (the picture is
// decoded at most at its own size, then stretched), or at most 2048 on a
// side without one. A placement too large to hold a frame of gets the
// decoded picture.
TEST(MoviePlayer, FramesAreMadeAtTheSizeTheyCover) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  test::TempDir dir;
  MakeMovie("-f lavfi -i testsrc=size=1200x900:rate=25:duration=0.08 -c:v mpeg4", dir / "big.avi");
  MakeMovie("-f lavfi -i testsrc=size=3000x200:rate=25:duration=0.08 -c:v mpeg4", dir / "wide.avi");
  struct Case {
    const char* file;
    MoviePlacement place;
    int width, height;
  };
  const Case cases[] = {
      {"big.avi", {0, 0, 320, 240}, 320, 240},
      {"big.avi", {10, 10, 400, 100}, 400, 100},   // stretched as the placement is
      {"big.avi", {0, 0, 1500, 1000}, 1500, 1000},  // enlarged
      {"big.avi", {0, 0, 2400, 1800}, 1200, 900},   // too large: the picture at its own size
      {"wide.avi", {0, 0, 0, 0}, 2048, 136},      // no placement: at most 2048
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.place.Width));
    MoviePlayer player;
    player.SetFile((dir / c.file).c_str(), &c.place);
    player.Open(nullptr);
    ASSERT_TRUE(WaitUntilStopped(player));
    MovieFrame frame;
    MoviePlacement placement;
    ASSERT_TRUE(player.LatestFrame(frame, placement));
    EXPECT_EQ(frame.Width, c.width);
    EXPECT_EQ(frame.Height, c.height);
    EXPECT_EQ(frame.Pixels.size(), size_t(c.width) * size_t(c.height) * 4);
    player.Close();
  }
}

// The sound track is read as it plays, to its end: a 7-minute track (longer
// than a whole-track copy once held) gives every frame.
TEST(MoviePlayer, TheSoundTrackStreamsToItsEnd) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  test::TempDir dir;
  MakeMovie("-f lavfi -i sine=frequency=440:sample_rate=8000:duration=420 -c:a pcm_s16le",
            dir / "long.wav");
  const ZavoMovieApi* api = nullptr;
  ASSERT_NO_FATAL_FAILURE(LoadApi(&api));
  int channels = 0, rate = 0;
  void* sound = api->OpenSound((dir / "long.wav").c_str(), &channels, &rate);
  ASSERT_NE(sound, nullptr);
  EXPECT_EQ(channels, 1);
  EXPECT_EQ(rate, 8000);
  std::vector<int16_t> buffer(8192);
  int64_t frames = 0;
  for (long got; (got = api->ReadSound(sound, buffer.data(), 8192)) > 0;) frames += got;
  api->CloseSound(sound);
  EXPECT_EQ(frames, int64_t(420) * 8000);
}

// A mono track plays at its own level on both sides; the volume set before
// a movie opens is the next movie's (500 of 1000: the kit's 50, -25 dB).
TEST(MoviePlayer, AMonoTrackKeepsItsLevelAndTheVolumeAppliesToTheNextMovie) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  test::TempDir dir;
  MakeMovie("-f lavfi -i 'aevalsrc=0.5*sin(2*PI*441*t):s=48000:d=0.3' -c:a pcm_s16le", dir / "mono.wav");
  test::DiskAudio disk(dir / "out.raw");
  AudioKit kit;
  std::string error;
  ASSERT_TRUE(BindAudioKit(kit, &error)) << error;
  {
    SoundManager sm(kit);
    ASSERT_TRUE(sm.Init(nullptr, 1, dir.path().c_str()));
    MoviePlayer player;
    player.Sound = &sm;
    for (int32_t volume : {1000, 500}) {
      player.SetVolume(volume);
      player.SetFile((dir / "mono.wav").c_str(), nullptr);
      player.Open(nullptr);
      ASSERT_TRUE(WaitUntilStopped(player));  // its sound has left the mix
      player.Close();
      // A gap between the two, counted in the output.
      ASSERT_TRUE(disk.WaitForMore(8192 + test::DiskAudio::kUnwritten));
    }
    sm.Shutdown();
  }
  UnbindAudioKit(kit);
  const std::vector<float> out = disk.Samples();
  // The loudest sample of each side, for each of the two sounds (split at the
  // longest silence).
  size_t bestGap = 0, gapEnd = 0, run = 0;
  bool started = false;
  for (size_t f = 0; f < out.size() / 2; ++f) {
    const bool silent = out[2 * f] == 0.0f && out[2 * f + 1] == 0.0f;
    if (silent) {
      run += started ? 1 : 0;
      continue;
    }
    if (run > bestGap) bestGap = run, gapEnd = f;  // a silence that sound follows
    started = true;
    run = 0;
  }
  ASSERT_GT(bestGap, 1000u);
  float peak[2][2] = {};
  for (size_t f = 0; f < out.size() / 2; ++f) {
    const int which = f < gapEnd ? 0 : 1;
    for (int side = 0; side < 2; ++side) peak[which][side] = std::max(peak[which][side], std::fabs(out[2 * f + side]));
  }
  for (int side = 0; side < 2; ++side) {
    SCOPED_TRACE(side);
    EXPECT_NEAR(peak[0][side], 0.5f, 0.02f);
    EXPECT_NEAR(20.0 * std::log10(peak[1][side] / peak[0][side]), -25.0, 0.5);
  }
}

TEST(MoviePlayer, AMovieThatCannotBeOpenedIsStoppedAtOnce) {
  test::TempDir dir;
  test::WriteFile(dir / "bad.avi", "not a movie");
  for (const std::string& path : {dir / "missing.avi", dir / "bad.avi", std::string()}) {
    SCOPED_TRACE(path);
    MoviePlayer player;
    player.SetFile(path.c_str(), nullptr);
    player.Open(nullptr);
    EXPECT_EQ(player.GetPlayMode(), kMovieModeStopped);
    MovieFrame frame;
    MoviePlacement placement;
    EXPECT_FALSE(player.LatestFrame(frame, placement));
  }
}

}  // namespace
}  // namespace zavo
