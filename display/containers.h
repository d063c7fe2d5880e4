// Decoders of the picture and mask containers, working on bytes in memory.
// Every decoder is given the data length and never reads past it; the
// memory it allocates is bounded by what the data can really fill.
//
//  - ZAVOCG00: SurfaceHeader, bitmap info header, run-length colour records,
//    then run-length alpha records when the alpha size is not 0.
//  - ZEVAVI01: magic, colour stream size C, alpha stream size A, then the two
//    picture streams (PNG, JPEG or BMP, chosen by signature) whose first
//    min(25, size) bytes are stored scrambled. Streams hold the picture upside
//    down: the first row a stream yields is the picture's bottom row.
//  - ZAVOMSK0: "ZAVOMSK00", a byte kept as is, width, height, run-length values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zavo {

struct Surface;
struct MskImage;
struct GdiplusBitmap;

constexpr size_t kCG01HeadSize = 16;
// The largest picture the decoders accept (pixels), whatever a header says.
constexpr uint64_t kMaxPicturePixels = uint64_t(1) << 28;

// Why the last decode on this thread was refused ("" after a success).
const std::string& LastPictureError();

// Container kind by the first eight bytes: 0 unknown, 1 ZAVOCG00, 2 ZEVAVI01.
int PictureMagicKind(const uint8_t* data, size_t size);

// Releases s, then decodes ZAVOCG00 data into a plain Surface. False with s
// empty on a wrong magic and on any refusal (bad header, data that ends
// before the planes are full).
bool DecodeCG00(Surface* s, const uint8_t* data, size_t size);

// Releases s, then decodes ZEVAVI01 data held in memory (the streams are
// copied before their heads are restored). A colour stream that cannot be
// decoded gives a GDI+-backed Surface of size 0 x 0 and true; a bad head, a
// stream reaching past the data, an undecodable alpha stream or an alpha
// picture of another size gives false with s empty.
bool DecodeCG01(Surface* s, const uint8_t* data, size_t size);

// The ZEVAVI01 step after the streams were read: restores their heads in
// place and decodes them (as DecodeCG01). alpha may be null when alphaSize is 0.
bool DecodeCG01Streams(Surface* s, uint8_t* colour, size_t colourSize, uint8_t* alpha,
                       size_t alphaSize);

// Releases m, then decodes ZAVOMSK0 data. False with m empty on a wrong magic
// (the ninth character included) or data that ends before the mask is full.
bool DecodeMSK(MskImage* m, const uint8_t* data, size_t size);

// Releases s, then takes a copy of a ZAVOCG00 block form (header, bitmap
// info, uncompressed rows, 4 spare bytes, alpha plane) as a plain Surface.
// False with s empty when the magic differs or the lengths do not hold the
// rows and alpha plane the header describes.
bool AdoptCG00Block(Surface* s, const uint8_t* data, size_t length);

// Decodes one picture stream (PNG, JPEG or BMP by signature) into a 24-bit
// bitmap, rows in the order the stream yields them (first row at Scan0),
// pixels blue, green, red. Null when the stream cannot be decoded or exceeds
// 65535 pixels in either direction.
GdiplusBitmap* DecodePictureStream(const uint8_t* data, size_t size);

}  // namespace zavo
