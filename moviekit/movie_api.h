// The movie library's interface: the engine loads the library while a movie
// plays (so the movie decoders cost nothing otherwise) and calls it only
// through this table, which the one export ZavoMovie_GetApi returns.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zavo {

struct ZavoMovieInfo {
  int hasVideo;
  int hasSound;
};

// A picture of the movie as 32-bit pixels blue, green, red, 255, rows
// top-down, width * 4 bytes each; the pixels belong to the library and stay
// valid until the next call on the movie.
struct ZavoMoviePicture {
  int width;
  int height;
  double due;  // seconds from the movie's first picture
  const uint8_t* pixels;
};

struct ZavoMovieApi {
  // Opens the movie at hostPath; null when it cannot be read or has neither
  // pictures nor sound.
  void* (*Open)(const char* hostPath, ZavoMovieInfo* info);
  // Decodes the next picture, scaled down (never up, the aspect kept) to fit
  // maxWidth x maxHeight. 1: a picture; 0: the end of the pictures.
  int (*NextPicture)(void* movie, int maxWidth, int maxHeight, ZavoMoviePicture* out);
  void (*Close)(void* movie);
  // The movie's sound track as a stream of 16-bit frames of its own channel
  // count (one or two; more are mixed to two) at *rate; null when there is
  // no sound to decode. Each open reads the file on its own.
  void* (*OpenSound)(const char* hostPath, int* channels, int* rate);
  // Frames decoded into out (up to frames), 0 at the end, -1 on an error.
  long (*ReadSound)(void* sound, int16_t* out, long frames);
  void (*CloseSound)(void* sound);
};

using ZavoMovieGetApiFn = const ZavoMovieApi* (*)();

}  // namespace zavo
