// Encoders of the picture and mask containers and of animation files, for
// the picture packer and for test fixtures. The inverse of containers.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zavo {

// A picture as the tools handle it: rows top first, no padding.
struct RawPicture {
  uint32_t Width = 0;
  uint32_t Height = 0;
  std::vector<uint8_t> Bgr;    // 3 * Width bytes per row: blue, green, red
  std::vector<uint8_t> Alpha;  // Width bytes per row; empty = no alpha
};

// Run-length records of ZAVOCG00 colour data: pixels in memory order (bottom
// row first), runs and literals of at most 0x7FFF pixels.
std::vector<uint8_t> EncodeColourRuns(const RawPicture& pic);
// Records of alpha and mask data over values already in storage order.
std::vector<uint8_t> EncodeByteRuns(const uint8_t* values, size_t count);

// A ZAVOCG00 file: header (colour part 44 + stride * h, alpha w * h or 0),
// bitmap info header, colour runs, alpha runs when the picture has alpha.
std::vector<uint8_t> EncodeCG00(const RawPicture& pic, uint16_t offsetX = 0,
                                uint16_t offsetY = 0);
// The uncompressed block form of the same picture (as saves store it).
std::vector<uint8_t> EncodeCG00Block(const RawPicture& pic);

enum class StreamFormat { Png, Jpeg, Bmp };

// One picture stream of w x h pixels from rows given top first (3 * w bytes
// each, blue, green, red). False when the encoder fails.
bool EncodePictureStream(uint32_t width, uint32_t height, const uint8_t* bgrRows,
                         StreamFormat format, int jpegQuality, std::vector<uint8_t>& out);

// A ZEVAVI01 container from two finished streams: their heads are scrambled
// here. An empty alpha stream means no alpha picture.
std::vector<uint8_t> WrapCG01(std::vector<uint8_t> colourStream, std::vector<uint8_t> alphaStream);
// A ZEVAVI01 container of a picture: the colour stream in the given format
// and, when the picture has alpha, a PNG alpha stream (alpha in every
// channel); both held upside down. Empty on failure.
std::vector<uint8_t> EncodeCG01(const RawPicture& pic, StreamFormat format = StreamFormat::Png,
                                int jpegQuality = 90);

// A ZAVOMSK0 file from values given top row first.
std::vector<uint8_t> EncodeMSK(uint16_t width, uint16_t height, const uint8_t* valuesTopFirst);

struct AniFrameSource {
  std::vector<uint8_t> Container;  // a ZAVOCG00 or ZEVAVI01 picture
  uint32_t DisplayTime = 0;        // milliseconds
};
// An animation file: head, frame table, the frames' data in order.
std::vector<uint8_t> EncodeAnimation(const std::vector<AniFrameSource>& frames, uint32_t loopStart);

// Reads a PNG (alpha kept when it has any), JPEG or BMP file's bytes into a
// picture (rows top first, as the image shows). False with a reason.
bool DecodeImageFile(const uint8_t* data, size_t size, RawPicture& out, std::string& error);
// A PNG of the picture (with alpha when it has any), rows top first.
bool EncodePngFile(const RawPicture& pic, std::vector<uint8_t>& out);

}  // namespace zavo
