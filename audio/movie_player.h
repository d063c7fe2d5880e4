// The movie player shown above the game picture.
#pragma once

namespace zavo {

class MoviePlayer {
 public:
  MoviePlayer() = default;
  ~MoviePlayer() = default;
  MoviePlayer(const MoviePlayer&) = delete;
  MoviePlayer& operator=(const MoviePlayer&) = delete;

  int Volume = 1000;
};

extern MoviePlayer g_MoviePlayer;

}  // namespace zavo
