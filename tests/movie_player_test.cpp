// The movie player: a short generated movie plays to its end, its pictures
// reach the presenter's side and its sound goes out through the audio kit;
// a movie that cannot be opened is stopped at once.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_kit_binding.h"
#include "audio/movie_player.h"
#include "audio/sound_manager.h"
#include "support/game_folder.h"

namespace zavo {
namespace {

bool WaitUntilStopped(const MoviePlayer& player) {
  for (int i = 0; i < 2000 && player.GetPlayMode() != kMovieModeStopped; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return player.GetPlayMode() == kMovieModeStopped;
}

TEST(MoviePlayer, AGeneratedMoviePlaysToItsEndWithItsPicturesAndSound) {
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg not installed";
  test::TempDir dir;
  const std::string movie = dir / "m.avi";
  const std::string cmd =
      "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=25:duration=0.48 "
      "-f lavfi -i sine=frequency=440:duration=0.48 -c:v mpeg4 -c:a pcm_s16le " + movie;
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;

  const std::string output = dir / "out.raw";
  ::setenv("SDL_AUDIODRIVER", "disk", 1);
  ::setenv("SDL_DISKAUDIOFILE", output.c_str(), 1);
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
    EXPECT_EQ(frame.Width, 64);
    EXPECT_EQ(frame.Height, 48);
    EXPECT_EQ(frame.Pixels.size(), size_t(64 * 48 * 4));
    EXPECT_EQ(frame.Serial, 12u);  // every picture was shown
    EXPECT_EQ(placement.X, 400);
    EXPECT_EQ(placement.Width, 320);
    // The movie stays open (stopped) until it is closed.
    EXPECT_TRUE(player.IsOpen());
    player.Close();
    EXPECT_FALSE(player.IsOpen());
    EXPECT_FALSE(player.LatestFrame(frame, placement));
    sm.Shutdown();
  }
  UnbindAudioKit(kit);
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  // The sound track went out: the loudest sample is the sine's level.
  const std::string bytes = test::ReadFile(output);
  std::vector<float> out(bytes.size() / sizeof(float));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
  float peak = 0.0f;
  for (float v : out) peak = std::max(peak, std::fabs(v));
  EXPECT_GT(peak, 0.05f);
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
    player.SetVolume(500);  // kept for the next movie, harmless without one
    EXPECT_EQ(player.Volume.load(), 500);
  }
}

}  // namespace
}  // namespace zavo
