/*
 * Unpacks picture containers into a Surface and masks into a MskImage, from memory or from files.
 * The session's loaders read bytes from a path or an open file and hand them to the matching
 * decoder; picture files are told apart by their first 8 bytes. Decoders release the target first,
 * check sizes against the data before allocating, and attach memory to the target only once it is
 * filled. Failure reasons go into a per-thread text that LastPictureError returns, and
 * DecodeCG01Streams also uses that text to tell a refused picture from an unreadable one. The
 * format-specific picture loaders hold ImageDecoderLock while they read and decode; the
 * dispatching loaders and the mask loaders do not take it.
 */
#include "display/containers.h"

#include <spng.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include "display/surface.h"
#include "platform/fs.h"
#include "shell/bytes.h"
#include "shell/gdiplus_session.h"
#include "shell/key_material.h"

namespace zavo {

namespace {

constexpr char kMagicCG00[8] = {'Z', 'A', 'V', 'O', 'C', 'G', '0', '0'};
constexpr char kMagicCG01[8] = {'Z', 'E', 'V', 'A', 'V', 'I', '0', '1'};
constexpr char kMagicMsk[9] = {'Z', 'A', 'V', 'O', 'M', 'S', 'K', '0', '0'};
// The low 15 bits of a record's word; a word above this value has the top bit set and marks a
// literal record.
constexpr uint32_t kMaxRunCount = 0x7FFF;
// A bitmap info header longer than this is not a picture header.
constexpr uint32_t kMaxBitmapInfoSize = 1024;

// Kept per thread, so loads running side by side do not overwrite each other's reason.
thread_local std::string t_lastError;

// Always returns false, which lets callers record the reason and fail in a single return
// statement.
bool Refuse(const char* why) {
  t_lastError = why;
  return false;
}

uint64_t CeilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// Fewest bytes of run-length records that can write count values, each value
// taking valueBytes: every record writes at most 0x7FFF values.
uint64_t MinRunBytes(uint64_t count, uint64_t valueBytes) {
  // The cheapest record is a run: a 2-byte word and one value. For 40000 pixels of 3 bytes that
  // makes 2 records of 5 bytes, so 10 bytes at least.
  return CeilDiv(count, kMaxRunCount) * (2 + valueBytes);
}

// Colour records into w x h rows of stride bytes (rows in memory order).
// pos advances past every record read. A record that would cross the end of
// the plane is cut there. False when the data ends before the plane is full.
bool DecodeColourRuns(const uint8_t* data, size_t size, size_t& pos, uint8_t* bits, uint32_t w,
                      uint32_t h) {
  const uint64_t total = static_cast<uint64_t>(w) * h;
  // With three bytes per pixel, w % 4 bytes bring a row up to a multiple of 4.
  const uint32_t pad = w % 4;
  uint64_t written = 0;
  uint32_t x = 0;
  uint8_t* out = bits;
  // Writes one pixel and steps over the padding at the end of a row, so a record can run across
  // rows without knowing about them. The padding bytes are left as they were.
  auto put = [&](const uint8_t* px) {
    out[0] = px[0];
    out[1] = px[1];
    out[2] = px[2];
    out += 3;
    if (++x == w) {
      x = 0;
      out += pad;
    }
  };
  while (written < total) {
    // pos never passes size, because each advance is preceded by a check of the bytes left; the
    // unsigned subtraction therefore cannot wrap. A record with a count of zero writes nothing but
    // still advances pos, so the loop ends.
    if (size - pos < 2) return Refuse("colour data ends before the picture is full");
    const uint16_t n = ReadU16LE(data + pos);
    pos += 2;
    if (n <= kMaxRunCount) {
      if (size - pos < 3) return Refuse("colour data ends before the picture is full");
      const uint8_t* px = data + pos;
      pos += 3;
      // Cuts the record at the end of the plane: a run of 10 with 4 pixels left writes 4.
      const uint64_t count = std::min<uint64_t>(n, total - written);
      for (uint64_t i = 0; i < count; ++i) put(px);
      written += count;
    } else {
      const size_t k = n & kMaxRunCount;
      if (size - pos < 3 * k) return Refuse("colour data ends before the picture is full");
      const uint64_t count = std::min<uint64_t>(k, total - written);
      for (uint64_t i = 0; i < count; ++i) put(data + pos + 3 * i);
      // Skips the whole record even when only part of it was used, so that pos stands at the first
      // alpha record afterwards.
      pos += 3 * k;
      written += count;
    }
  }
  return true;
}

// Alpha (and mask) records: count bytes written consecutively.
bool DecodeByteRuns(const uint8_t* data, size_t size, size_t& pos, uint8_t* out, uint64_t total) {
  // Works like the colour version with one byte per value and no row padding. pos comes from the
  // caller, which lets alpha continue where colour stopped.
  uint64_t written = 0;
  while (written < total) {
    if (size - pos < 2) return Refuse("alpha data ends before the plane is full");
    const uint16_t n = ReadU16LE(data + pos);
    pos += 2;
    if (n <= kMaxRunCount) {
      if (size - pos < 1) return Refuse("alpha data ends before the plane is full");
      const uint64_t count = std::min<uint64_t>(n, total - written);
      std::memset(out + written, data[pos], count);
      pos += 1;
      written += count;
    } else {
      const size_t k = n & kMaxRunCount;
      if (size - pos < k) return Refuse("alpha data ends before the plane is full");
      const uint64_t count = std::min<uint64_t>(k, total - written);
      std::memcpy(out + written, data + pos, count);
      pos += k;
      written += count;
    }
  }
  return true;
}

// The checks shared by ZAVOCG00 data and the block form: header and bitmap
// info consistent, picture within bounds, colour part holding the rows, alpha
// size 0 or one byte per pixel.
struct CG00Layout {
  SurfaceHeader Header;
  // Taken from the data, so it may be larger than kBitmapInfoSize; the pixel rows start this many
  // bytes after the surface header.
  uint32_t InfoSize = 0;
  uint32_t Width = 0, Height = 0;
  uint64_t Rows = 0;  // stride * h
};

bool CheckCG00Header(const uint8_t* data, size_t size, CG00Layout& out) {
  // The magic is tested before the header length, so foreign data is reported as not a picture
  // rather than as cut short.
  if (size < 8 || std::memcmp(data, kMagicCG00, 8) != 0) return Refuse("not a ZAVOCG00 picture");
  if (size < kSurfaceHeaderSize + kBitmapInfoSize) return Refuse("ZAVOCG00 header is cut short");
  out.Header = ReadSurfaceHeader(data);
  out.InfoSize = ReadU32LE(data + kSurfaceHeaderSize);
  // The upper limit is tested before the sum, which keeps the addition small whatever the data
  // claims.
  if (out.InfoSize < kBitmapInfoSize || out.InfoSize > kMaxBitmapInfoSize ||
      kSurfaceHeaderSize + out.InfoSize > size) {
    return Refuse("ZAVOCG00 bitmap info header has a bad size");
  }
  const BitmapInfoHeader bi = ReadBitmapInfoHeader(data + kSurfaceHeaderSize);
  if (bi.Width != out.Header.Width || bi.Height != out.Header.Height) {
    return Refuse("ZAVOCG00 bitmap info size differs from the header");
  }
  out.Width = out.Header.Width;
  out.Height = out.Header.Height;
  const uint64_t pixels = static_cast<uint64_t>(out.Width) * out.Height;
  if (pixels > kMaxPicturePixels) return Refuse("ZAVOCG00 picture is too large");
  out.Rows = static_cast<uint64_t>(SurfaceStride(out.Width)) * out.Height;
  // This is only the lower bound, computed in 64 bits. DecodeCG00 adds an upper bound of its own;
  // AdoptCG00Block compares the claimed size with the data it was given.
  if (out.Header.ColourPartSize < out.InfoSize + out.Rows) {
    return Refuse("ZAVOCG00 colour part is smaller than its rows");
  }
  if (out.Header.AlphaSize != 0 && out.Header.AlphaSize != pixels) {
    return Refuse("ZAVOCG00 alpha size is not one byte per pixel");
  }
  return true;
}

// Accepts both kinds of separator. The result is a view into path and lives no longer than it; a
// path that ends in a separator gives an empty name.
std::string_view LastComponent(std::string_view path) {
  const size_t cut = path.find_last_of("\\/");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

void NameAfter(Surface* s, std::string_view path) {
  // The view need not end in a zero byte, so a string is made to pass a C string on.
  const std::string name(LastComponent(path));
  SetSurfaceName(s, name.c_str());
}

// ---- Picture streams ----

// A deflate stream expands at most about 1032 to 1; this bounds what a PNG of
// a given size can really fill.
constexpr uint64_t kMaxInflateRatio = 1040;

// Decoded bytes (three per pixel) a PNG may ask for per byte of its own, past
// a free allowance. A true-colour or palette picture never comes near it (its
// rows expand at most about 3100 to 1); a picture of 1 bit per pixel can ask
// for eight times that, which bounds what a small file makes the decoder
// allocate and fill while the scene and decoder locks are held.
constexpr uint64_t kMaxDecodedPerPngByte = 4096;
constexpr uint64_t kFreeDecodedBytes = uint64_t(64) << 20;

// Leaves a text behind while DecodePng returns null. That text is how DecodeCG01Streams recognises
// a size refusal, since the other stream failures set none.
bool RefuseTooLarge(uint32_t width, uint32_t height) {
  char why[96];
  std::snprintf(why, sizeof why, "picture stream of %ux%u pixels is too large to decode", width, height);
  t_lastError = why;
  return false;
}

GdiplusBitmap* DecodePng(const uint8_t* data, size_t size) {
  spng_ctx* ctx = spng_ctx_new(0);
  if (ctx == nullptr) return nullptr;
  // Frees the context on every return below, including the early ones.
  struct CtxGuard {
    spng_ctx* c;
    ~CtxGuard() { spng_ctx_free(c); }
  } guard{ctx};
  spng_set_image_limits(ctx, 65535, 65535);
  // Ties the memory for a chunk, and for all stored chunks together, to the size of the input.
  spng_set_chunk_limits(ctx, size, size);
  if (spng_set_png_buffer(ctx, data, size) != 0) return nullptr;
  spng_ihdr ihdr{};
  if (spng_get_ihdr(ctx, &ihdr) != 0) return nullptr;
  const uint64_t pixels = static_cast<uint64_t>(ihdr.width) * ihdr.height;
  if (ihdr.width == 0 || ihdr.height == 0 || pixels > kMaxPicturePixels) return nullptr;
  unsigned channels = 1;
  switch (ihdr.color_type) {
    case SPNG_COLOR_TYPE_TRUECOLOR: channels = 3; break;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA: channels = 2; break;
    case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA: channels = 4; break;
    default: channels = 1; break;
  }
  // Bits per row rounded up to whole bytes: 10 pixels of 1 bit take 17 / 8 = 2 bytes. The default
  // case above covers grey and palette pictures, which have one channel.
  const uint64_t rawRow = (static_cast<uint64_t>(ihdr.width) * channels * ihdr.bit_depth + 7) / 8;
  // Each row is stored with one filter byte in front, hence rawRow + 1. A header whose rows could
  // not come out of this much compressed data is turned down before any pixel memory is allocated.
  if ((rawRow + 1) * ihdr.height > kMaxInflateRatio * size + 4096) return nullptr;
  if (pixels * 3 > kMaxDecodedPerPngByte * size + kFreeDecodedBytes) {
    RefuseTooLarge(ihdr.width, ihdr.height);
    return nullptr;
  }
  size_t outSize = 0;
  if (spng_decoded_image_size(ctx, SPNG_FMT_RGB8, &outSize) != 0) return nullptr;
  const size_t rowSize = static_cast<size_t>(ihdr.width) * 3;
  // Rows are decoded straight into the bitmap with rowSize bytes each, so the decoder's idea of
  // the size has to agree exactly.
  if (outSize != rowSize * ihdr.height) return nullptr;
  // Without an output buffer this call only prepares row-by-row decoding; the loop below fetches
  // the rows.
  if (spng_decode_image(ctx, nullptr, 0, SPNG_FMT_RGB8, SPNG_DECODE_PROGRESSIVE) != 0) {
    return nullptr;
  }
  GdiplusBitmap* bmp = NewGdiplusBitmap(ihdr.width, ihdr.height);
  if (bmp == nullptr) return nullptr;
  // Rows go straight into the bitmap (an interlaced pass fills its pixels of
  // the row it names); red and blue are swapped afterwards.
  int ret = 0;
  do {
    spng_row_info info{};
    ret = spng_get_row_info(ctx, &info);
    if (ret != 0) break;
    // The row number decides where the decoder writes, so it is checked before it becomes an
    // address.
    if (info.row_num >= ihdr.height) {
      ret = -1;
      break;
    }
    ret = spng_decode_row(ctx, bmp->Scan0 + static_cast<size_t>(bmp->Stride) * info.row_num,
                          rowSize);
  } while (ret == 0);
  // SPNG_EOI is how libspng reports that the last row is done. Any other result means an error,
  // and the partly filled bitmap is discarded.
  if (ret != SPNG_EOI) {
    FreeGdiplusBitmap(bmp);
    return nullptr;
  }
  for (uint32_t y = 0; y < ihdr.height; ++y) {
    uint8_t* p = bmp->Scan0 + static_cast<size_t>(bmp->Stride) * y;
    for (uint32_t x = 0; x < ihdr.width; ++x, p += 3) std::swap(p[0], p[2]);
  }
  return bmp;
}

// pub must remain the first member, because JpegErrorExit casts the jpeg_error_mgr pointer back to
// this type.
struct JpegError {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

// error_exit must not return to libjpeg; the jump lands in DecodeJpeg, which frees the decoder and
// the bitmap.
[[noreturn]] void JpegErrorExit(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}
// Replaces the default that prints messages to stderr, so a damaged stream stays quiet.
void JpegQuietMessage(j_common_ptr) {}

// Ends a decode whose stream asks for an absurd number of scans.
void JpegProgress(j_common_ptr cinfo) {
  // Leaving through the error handler gives this case the same cleanup as a decoding error.
  // Progressive files can repeat scans cheaply, so their size alone does not bound the work.
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->input_scan_number > 500) JpegErrorExit(cinfo);
}

// Each 8x8 block of a scan takes at least one bit, which bounds the pixels
// that a JPEG of a given size can really describe.
constexpr uint64_t kMaxJpegPixelsPerByte = 1024;

// No C++ objects with destructors live in this function: libjpeg reports
// errors by a long jump.
GdiplusBitmap* DecodeJpeg(const uint8_t* data, size_t size) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  jpeg_progress_mgr progress;
  // volatile because it is assigned after setjmp and read after the jump; a plain local changed in
  // between would have an indeterminate value there.
  GdiplusBitmap* volatile bmp = nullptr;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = JpegErrorExit;
  err.pub.output_message = JpegQuietMessage;
  if (setjmp(err.jump) != 0) {
    jpeg_destroy_decompress(&cinfo);
    FreeGdiplusBitmap(bmp);
    return nullptr;
  }
  jpeg_create_decompress(&cinfo);
  progress.progress_monitor = JpegProgress;
  // Has to follow jpeg_create_decompress, which clears the structure apart from a few fields such
  // as err.
  cinfo.progress = &progress;
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&cinfo);
    return nullptr;
  }
  const uint64_t pixels = static_cast<uint64_t>(cinfo.image_width) * cinfo.image_height;
  // Tested after the header is read but before jpeg_start_decompress allocates its working memory.
  // A stream of 10,000 bytes may describe at most 10,240,000 + 65,536 pixels.
  if (cinfo.image_width == 0 || cinfo.image_height == 0 || cinfo.image_width > 65535 ||
      cinfo.image_height > 65535 || pixels > kMaxPicturePixels ||
      pixels > kMaxJpegPixelsPerByte * size + 65536) {
    jpeg_destroy_decompress(&cinfo);
    return nullptr;
  }
  // jpeg_read_header sets default output parameters and jpeg_start_decompress uses them, so the
  // choice of blue, green, red order belongs between the two.
  cinfo.out_color_space = JCS_EXT_BGR;
  jpeg_start_decompress(&cinfo);
  if (cinfo.output_components != 3) {
    jpeg_destroy_decompress(&cinfo);
    return nullptr;
  }
  bmp = NewGdiplusBitmap(cinfo.output_width, cinfo.output_height);
  if (bmp == nullptr) {
    jpeg_destroy_decompress(&cinfo);
    return nullptr;
  }
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = bmp->Scan0 + static_cast<size_t>(bmp->Stride) * cinfo.output_scanline;
    // Reading a line advances output_scanline. If the loop stops early, jpeg_finish_decompress
    // raises an error for the missing lines, and the jump then frees the bitmap instead of
    // returning it.
    if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) break;
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return bmp;
}

// Uncompressed BMP: 1, 4, 8 (palette), 16 (5-5-5), 24 and 32 bits per pixel,
// bottom-up or top-down. Rows come out top row first.
GdiplusBitmap* DecodeBmp(const uint8_t* data, size_t size) {
  // 14 bytes of file header plus 12 of the smallest info header, which covers the fields read in
  // the first branch below.
  if (size < 14 + 12) return nullptr;
  const uint32_t bitsOffset = ReadU32LE(data + 10);
  const uint32_t infoSize = ReadU32LE(data + 14);
  int64_t width = 0, height = 0;
  uint32_t bitCount = 0, compression = 0, colours = 0;
  size_t paletteEntry = 4;
  // The old 12-byte header has 16-bit sizes, no compression field and palette entries of 3 bytes;
  // the longer headers use 4.
  if (infoSize == 12) {
    width = ReadU16LE(data + 18);
    height = ReadU16LE(data + 20);
    bitCount = ReadU16LE(data + 24);
    paletteEntry = 3;
  } else if (infoSize >= 40 && 14 + static_cast<uint64_t>(infoSize) <= size) {
    width = ReadI32LE(data + 18);
    height = ReadI32LE(data + 22);
    bitCount = ReadU16LE(data + 28);
    compression = ReadU32LE(data + 30);
    colours = ReadU32LE(data + 46);
  } else {
    return nullptr;
  }
  // A negative height means the top row is stored first. The 64-bit type lets even the lowest
  // 32-bit value be negated without overflow.
  const bool topDown = height < 0;
  if (topDown) height = -height;
  if (width <= 0 || height <= 0 || width > 65535 || height > 65535) return nullptr;
  // Compression 3 is accepted only at 32 bits per pixel, and such pixels are read like plain ones:
  // blue, green, red and a fourth byte that is ignored.
  const bool bitfields32 = compression == 3 && bitCount == 32;
  if (compression != 0 && !bitfields32) return nullptr;
  if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 &&
      bitCount != 32) {
    return nullptr;
  }
  const uint64_t w = static_cast<uint64_t>(width), h = static_cast<uint64_t>(height);
  if (w * h > kMaxPicturePixels) return nullptr;
  // Rows are padded to 32 bits: 10 pixels of 4 bits give (40 + 31) / 32 * 4 = 8 bytes.
  const uint64_t rowBytes = (w * bitCount + 31) / 32 * 4;
  // The offset is checked first so that the subtraction cannot wrap. After this line each stored
  // row lies inside the data, and the pixel loop needs no checks of its own.
  if (bitsOffset > size || rowBytes * h > size - bitsOffset) return nullptr;

  // Palette: right behind the info header, bounded by the pixel data.
  uint8_t palette[256][3] = {};
  if (bitCount <= 8) {
    const uint64_t paletteStart = 14 + static_cast<uint64_t>(infoSize);
    uint64_t count = colours != 0 ? colours : (uint64_t(1) << bitCount);
    // The count in the header is capped at the table size. Entries the file does not supply stay
    // zero, so indices pointing at them come out black.
    count = std::min<uint64_t>(count, 256);
    for (uint64_t i = 0; i < count; ++i) {
      const uint64_t at = paletteStart + i * paletteEntry;
      // Stops at the start of the pixels; bitsOffset was checked against size, so this also keeps
      // the reads inside the data.
      if (at + 3 > bitsOffset) break;
      palette[i][0] = data[at];
      palette[i][1] = data[at + 1];
      palette[i][2] = data[at + 2];
    }
  }

  GdiplusBitmap* bmp = NewGdiplusBitmap(static_cast<uint32_t>(w), static_cast<uint32_t>(h));
  if (bmp == nullptr) return nullptr;
  for (uint64_t y = 0; y < h; ++y) {
    // The output is top row first, so a bottom-up file is read from its last stored row: with h of
    // 3, row 0 comes from stored row 2.
    const uint64_t stored = topDown ? y : h - 1 - y;
    const uint8_t* in = data + bitsOffset + stored * rowBytes;
    uint8_t* out = bmp->Scan0 + static_cast<size_t>(bmp->Stride) * y;
    for (uint64_t x = 0; x < w; ++x, out += 3) {
      switch (bitCount) {
        case 1:
        case 4:
        case 8: {
          // The leftmost pixel sits in the highest bits of a byte. At 4 bits per pixel, x = 3
          // starts at bit 12: byte 1, shift 8 - 4 - 4 = 0, the low half.
          const uint64_t bit = x * bitCount;
          const unsigned shift = static_cast<unsigned>(8 - bitCount - (bit % 8));
          const unsigned index = (in[bit / 8] >> shift) & ((1u << bitCount) - 1);
          std::memcpy(out, palette[index], 3);
          break;
        }
        case 16: {
          const uint16_t v = ReadU16LE(in + 2 * x);
          // Stretches 5 bits to the full byte range: 31 becomes 255 and 16 becomes 131.
          out[0] = static_cast<uint8_t>((v & 0x1F) * 255 / 31);
          out[1] = static_cast<uint8_t>(((v >> 5) & 0x1F) * 255 / 31);
          out[2] = static_cast<uint8_t>(((v >> 10) & 0x1F) * 255 / 31);
          break;
        }
        case 24:
          std::memcpy(out, in + 3 * x, 3);
          break;
        // Only 32 bits per pixel gets here, as other depths were refused above.
        default:
          std::memcpy(out, in + 4 * x, 3);
          break;
      }
    }
  }
  return bmp;
}

// Reads size bytes at offset; false when the file holds fewer.
bool ReadRange(const fs::File& file, uint64_t offset, uint64_t size, std::vector<uint8_t>& out) {
  // A negative size is treated as failure. The offset is compared before it is subtracted, so that
  // a large offset cannot wrap and pass.
  const int64_t fileSize = file.Size();
  if (fileSize < 0 || offset > static_cast<uint64_t>(fileSize) ||
      size > static_cast<uint64_t>(fileSize) - offset) {
    return Refuse("the data reaches past the end of the file");
  }
  // Allocated only after the range is known to lie in the file, so a false size in a container
  // head cannot ask for more memory than the file has bytes.
  out.resize(static_cast<size_t>(size));
  if (size != 0 && file.ReadAt(offset, out.data(), out.size()) != out.size()) {
    return Refuse("the file could not be read");
  }
  return true;
}

// The ZEVAVI01 container at offset of an open file: head, then both streams,
// bounded by the file's end.
bool LoadCG01At(Surface* s, const fs::File& file, uint64_t offset) {
  std::vector<uint8_t> head;
  if (!ReadRange(file, offset, kCG01HeadSize, head)) return false;
  if (std::memcmp(head.data(), kMagicCG01, 8) != 0) return Refuse("not a ZEVAVI01 picture");
  // Both lengths come from the container's own head, colour first; the alpha stream starts right
  // where the colour stream ends. The sums are 64-bit because offset is.
  const uint32_t colourSize = ReadU32LE(head.data() + 8);
  const uint32_t alphaSize = ReadU32LE(head.data() + 12);
  std::vector<uint8_t> colour, alpha;
  if (!ReadRange(file, offset + kCG01HeadSize, colourSize, colour)) return false;
  if (!ReadRange(file, offset + kCG01HeadSize + colourSize, alphaSize, alpha)) return false;
  return DecodeCG01Streams(s, colour.data(), colour.size(), alpha.data(), alpha.size());
}

}  // namespace

// Refers to the calling thread's own text, which a later load on that thread can change; copy it
// if it must last.
const std::string& LastPictureError() { return t_lastError; }

// 1 stands for ZAVOCG00, 2 for ZEVAVI01 and 0 for anything else, including null or fewer than 8
// bytes. The loaders switch on these numbers.
int PictureMagicKind(const uint8_t* data, size_t size) {
  if (data == nullptr || size < 8) return 0;
  if (std::memcmp(data, kMagicCG00, 8) == 0) return 1;
  if (std::memcmp(data, kMagicCG01, 8) == 0) return 2;
  return 0;
}

bool DecodeCG00(Surface* s, const uint8_t* data, size_t size) {
  // The old picture is dropped before the new data is examined, so a failed load leaves the
  // surface released instead of showing the previous one.
  ReleaseSurface(s);
  t_lastError.clear();
  CG00Layout layout;
  if (!CheckCG00Header(data, size, layout)) return false;
  const SurfaceHeader& h = layout.Header;
  // Files the engine writes have 4 spare bytes after the rows; more is not a
  // picture, and would let a header ask for memory the data never fills.
  if (h.ColourPartSize > layout.InfoSize + layout.Rows + 4) {
    return Refuse("ZAVOCG00 colour part is larger than its rows");
  }
  const uint64_t pixels = static_cast<uint64_t>(layout.Width) * layout.Height;
  size_t pos = kSurfaceHeaderSize + layout.InfoSize;
  // The allocation below follows the claimed size, so the data must first be long enough for the
  // shortest records that could fill the colour and alpha planes. The record decoders still check
  // each read.
  const uint64_t needed = MinRunBytes(pixels, 3) + (h.AlphaSize != 0 ? MinRunBytes(pixels, 1) : 0);
  if (size - pos < needed) return Refuse("ZAVOCG00 data ends before the picture is full");

  // One block holds header, colour part and alpha plane, plus one extra byte. calloc zeroes it,
  // which leaves row padding and spare bytes at zero.
  const size_t blockSize = kSurfaceHeaderSize + static_cast<size_t>(h.ColourPartSize) + h.AlphaSize + 1;
  auto* block = static_cast<uint8_t*>(std::calloc(1, blockSize));
  if (block == nullptr) return Refuse("out of memory for the picture");
  std::memcpy(block, data, kSurfaceHeaderSize + layout.InfoSize);
  uint8_t* colourBits = block + kSurfaceHeaderSize + layout.InfoSize;
  // ColourPartSize counts from the bitmap info header, so alpha lies that far behind the surface
  // header, past any spare bytes.
  uint8_t* alphaPlane = block + kSurfaceHeaderSize + h.ColourPartSize;
  // Colour has to be decoded first: it moves pos to the start of the alpha records.
  if (!DecodeColourRuns(data, size, pos, colourBits, layout.Width, layout.Height) ||
      (h.AlphaSize != 0 && !DecodeByteRuns(data, size, pos, alphaPlane, h.AlphaSize))) {
    std::free(block);
    return false;
  }
  // The surface gets the block only after both planes are complete; until then the error path
  // frees it. The other pointers point into the same block, so Data is the one that owns memory.
  s->Data = block;
  s->Header = block;
  s->BitmapInfo = block + kSurfaceHeaderSize;
  s->ColourBits = colourBits;
  s->AlphaPlane = h.AlphaSize != 0 ? alphaPlane : nullptr;
  return true;
}

bool AdoptCG00Block(Surface* s, const uint8_t* data, size_t length) {
  ReleaseSurface(s);
  t_lastError.clear();
  CG00Layout layout;
  if (!CheckCG00Header(data, length, layout)) return false;
  // A block is stored unpacked, so the data must contain everything the header claims. The sum is
  // 64-bit to keep two large 32-bit sizes from wrapping.
  const uint64_t needed =
      kSurfaceHeaderSize + static_cast<uint64_t>(layout.Header.ColourPartSize) + layout.Header.AlphaSize;
  if (length < needed) return Refuse("ZAVOCG00 block is shorter than its header says");
  auto* block = static_cast<uint8_t*>(std::malloc(length));
  if (block == nullptr) return Refuse("out of memory for the picture");
  // Takes a copy, so the caller keeps its buffer. All length bytes are kept, including any beyond
  // the claimed size.
  std::memcpy(block, data, length);
  s->Data = block;
  s->Header = block;
  s->BitmapInfo = block + kSurfaceHeaderSize;
  s->ColourBits = s->BitmapInfo + layout.InfoSize;
  s->AlphaPlane = layout.Header.AlphaSize != 0 ? s->BitmapInfo + layout.Header.ColourPartSize : nullptr;
  return true;
}

bool DecodeCG01(Surface* s, const uint8_t* data, size_t size) {
  ReleaseSurface(s);
  t_lastError.clear();
  if (size < kCG01HeadSize || std::memcmp(data, kMagicCG01, 8) != 0) {
    return Refuse("not a ZEVAVI01 picture");
  }
  const uint64_t colourSize = ReadU32LE(data + 8);
  const uint64_t alphaSize = ReadU32LE(data + 12);
  // The sizes were widened to 64 bits, so their sum cannot wrap, and size was already found to
  // cover the head.
  if (colourSize + alphaSize > size - kCG01HeadSize) {
    return Refuse("ZEVAVI01 streams reach past the end of the data");
  }
  // Copies are needed because DecodeCG01Streams restores the stream heads in place and the input
  // here is const.
  std::vector<uint8_t> colour(data + kCG01HeadSize, data + kCG01HeadSize + colourSize);
  std::vector<uint8_t> alpha(data + kCG01HeadSize + colourSize,
                             data + kCG01HeadSize + colourSize + alphaSize);
  return DecodeCG01Streams(s, colour.data(), colour.size(), alpha.data(), alpha.size());
}

bool DecodeCG01Streams(Surface* s, uint8_t* colour, size_t colourSize, uint8_t* alpha,
                       size_t alphaSize) {
  ReleaseSurface(s);
  // Must be empty before decoding: the tests below read any text found afterwards as a refusal
  // made during the decode.
  t_lastError.clear();
  // Undoes the scrambling of the stream's first bytes in the caller's buffer. The format is
  // recognised from those bytes, so this comes before DecodePictureStream.
  RestoreStreamHead(colour, colourSize);
  GdiplusBitmap* colourBmp = colourSize != 0 ? DecodePictureStream(colour, colourSize) : nullptr;
  if (colourBmp == nullptr) {
    if (!t_lastError.empty()) return false;  // refused as too large to decode
    // An undecodable colour stream leaves a picture of no size: nothing can
    // be addressed in it, and the load still counts as done.
    t_lastError = "ZEVAVI01 colour stream cannot be decoded";
    return AdoptGdiplusBitmaps(s, NewGdiplusBitmap(0, 0), nullptr);
  }
  GdiplusBitmap* alphaBmp = nullptr;
  if (alphaSize != 0) {
    RestoreStreamHead(alpha, alphaSize);
    alphaBmp = DecodePictureStream(alpha, alphaSize);
    if (alphaBmp == nullptr) {
      // The colour bitmap still belongs to this function here, so each alpha failure has to free
      // it. Unlike an unreadable colour stream, an unreadable alpha stream fails the load.
      FreeGdiplusBitmap(colourBmp);
      return t_lastError.empty() ? Refuse("ZEVAVI01 alpha stream cannot be decoded") : false;
    }
    if (alphaBmp->Width != colourBmp->Width || alphaBmp->Height != colourBmp->Height) {
      FreeGdiplusBitmap(colourBmp);
      FreeGdiplusBitmap(alphaBmp);
      return Refuse("ZEVAVI01 alpha picture differs in size from the colour picture");
    }
  }
  // Both bitmaps are handed over at this point and not freed by this function afterwards.
  if (!AdoptGdiplusBitmaps(s, colourBmp, alphaBmp)) return Refuse("out of memory for the picture");
  return true;
}

bool DecodeMSK(MskImage* m, const uint8_t* data, size_t size) {
  ReleaseMskImage(m);
  t_lastError.clear();
  if (size < 9 || std::memcmp(data, kMagicMsk, 9) != 0) return Refuse("not a ZAVOMSK0 mask");
  if (size < kMskHeaderSize) return Refuse("ZAVOMSK0 header is cut short");
  // Two 16-bit sides give at most 65535 * 65535 values, which the 64-bit product holds. The length
  // check below then ties that number to the data before memory is allocated.
  const uint64_t values = static_cast<uint64_t>(ReadU16LE(data + 10)) * ReadU16LE(data + 12);
  size_t pos = kMskHeaderSize;
  if (size - pos < MinRunBytes(values, 1)) return Refuse("ZAVOMSK0 data ends before the mask is full");
  auto* block = static_cast<uint8_t*>(std::calloc(1, kMskHeaderSize + values + 1));
  if (block == nullptr) return Refuse("out of memory for the mask");
  std::memcpy(block, data, kMskHeaderSize);
  if (!DecodeByteRuns(data, size, pos, block + kMskHeaderSize, values)) {
    std::free(block);
    // Replaces the text about alpha that DecodeByteRuns left, so the reason names the mask.
    return Refuse("ZAVOMSK0 data ends before the mask is full");
  }
  m->Data = block;
  m->MaskHeader = block;
  m->Values = block + kMskHeaderSize;
  return true;
}

GdiplusBitmap* DecodePictureStream(const uint8_t* data, size_t size) {
  if (data == nullptr || size < 4) return nullptr;
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  // The format is chosen from the leading bytes, never from a name or a caller's hint. The result
  // is null for an unknown format as well as for a failed decode.
  if (size >= 8 && std::memcmp(data, kPng, 8) == 0) return DecodePng(data, size);
  if (data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return DecodeJpeg(data, size);
  if (data[0] == 'B' && data[1] == 'M') return DecodeBmp(data, size);
  return nullptr;
}

// ---- Loaders of the session ----

bool GdiplusSession::LoadCGFromFile(Surface* s, std::string_view path, uint32_t offset,
                                    uint32_t size) {
  uint8_t magic[8];
  {
    // The inner block closes the file before the chosen loader opens the path again. Only the
    // magic is needed here.
    fs::File file;
    if (!file.Open(path)) return Refuse("the file cannot be opened");
    if (file.ReadAt(offset, magic, 8) != 8) return Refuse("the file is too short for a picture");
  }
  switch (PictureMagicKind(magic, 8)) {
    case 1: return LoadCG00FromFile(s, path, offset, size);
    case 2: return LoadCG01FromFile(s, path, offset, size);
    default: return Refuse("not a picture container");
  }
}

bool GdiplusSession::LoadCGFromHandle(Surface* s, const fs::File* file, uint64_t offset,
                                      uint32_t size) {
  if (file == nullptr || !file->IsOpen()) return Refuse("no open file");
  uint8_t magic[8];
  // Reads at an explicit offset, as the chosen loader will do again, so nothing has to be rewound
  // between the two.
  if (file->ReadAt(offset, magic, 8) != 8) return Refuse("the file is too short for a picture");
  switch (PictureMagicKind(magic, 8)) {
    case 1: return LoadCG00FromHandle(s, file, offset, size);
    case 2: return LoadCG01FromHandle(s, file, offset, size);
    default: return Refuse("not a picture container");
  }
}

bool GdiplusSession::LoadCG00FromFile(Surface* s, std::string_view path, uint32_t offset,
                                      uint32_t size) {
  // A size of 0 means the whole file, and offset is then ignored. This has to come before the
  // lock: LoadCG00WholeFile takes the same std::mutex, and locking it twice on one thread would be
  // an error.
  if (size == 0) return LoadCG00WholeFile(s, path);
  ReleaseSurface(s);
  std::lock_guard<std::mutex> lock(ImageDecoderLock);
  fs::File file;
  if (!file.Open(path)) return Refuse("the file cannot be opened");
  std::vector<uint8_t> buffer;
  if (!ReadRange(file, offset, size, buffer)) return false;
  return DecodeCG00(s, buffer.data(), buffer.size());
}

bool GdiplusSession::LoadCG00WholeFile(Surface* s, std::string_view path) {
  ReleaseSurface(s);
  std::lock_guard<std::mutex> lock(ImageDecoderLock);
  std::vector<uint8_t> buffer;
  if (!fs::ReadWholeFile(path, buffer)) return Refuse("the file cannot be read");
  if (!DecodeCG00(s, buffer.data(), buffer.size())) return false;
  // Only a whole-file load names the surface, after its file name without directories; a range
  // load sets no name here.
  NameAfter(s, path);
  return true;
}

bool GdiplusSession::LoadCG00FromHandle(Surface* s, const fs::File* file, uint64_t offset,
                                        uint32_t size) {
  // An open file has no whole-file form. This returns before the surface is released, so it keeps
  // its current picture.
  if (size == 0) return false;
  ReleaseSurface(s);
  if (file == nullptr || !file->IsOpen()) return Refuse("no open file");
  std::lock_guard<std::mutex> lock(ImageDecoderLock);
  std::vector<uint8_t> buffer;
  if (!ReadRange(*file, offset, size, buffer)) return false;
  return DecodeCG00(s, buffer.data(), buffer.size());
}

bool GdiplusSession::LoadCG01FromFile(Surface* s, std::string_view path, uint32_t offset,
                                      uint32_t size) {
  if (size == 0) return LoadCG01WholeFile(s, path);
  ReleaseSurface(s);
  std::lock_guard<std::mutex> lock(ImageDecoderLock);
  fs::File file;
  if (!file.Open(path)) return Refuse("the file cannot be opened");
  // size only chose between the two forms; the container head says how much is read from offset
  // on.
  return LoadCG01At(s, file, offset);
}

bool GdiplusSession::LoadCG01WholeFile(Surface* s, std::string_view path) {
  ReleaseSurface(s);
  std::lock_guard<std::mutex> lock(ImageDecoderLock);
  fs::File file;
  if (!file.Open(path)) return Refuse("the file cannot be opened");
  if (!LoadCG01At(s, file, 0)) return false;
  NameAfter(s, path);
  return true;
}

bool GdiplusSession::LoadCG01FromHandle(Surface* s, const fs::File* file, uint64_t offset,
                                        uint32_t size) {
  if (size == 0) return false;
  ReleaseSurface(s);
  if (file == nullptr || !file->IsOpen()) return Refuse("no open file");
  std::lock_guard<std::mutex> lock(ImageDecoderLock);
  return LoadCG01At(s, *file, offset);
}

// Gives a picture that came from a colour bitmap a fully opaque alpha plane. Other surfaces, and
// those that already have alpha, are left alone, so a second call changes nothing.
void GdiplusSession::AddOpaqueAlpha(Surface* s) {
  if (s == nullptr || s->Empty() || s->Gdiplus == nullptr || s->Gdiplus->Alpha != nullptr ||
      s->AlphaSize() != 0) {
    return;
  }
  GdiplusBitmap* alpha = NewGdiplusBitmap(s->Width(), s->Height());
  // Without memory the surface simply stays without alpha; the caller gets no report.
  if (alpha == nullptr) return;
  const size_t bytes = static_cast<size_t>(alpha->Stride) * alpha->Height;
  // Fills whole rows including any padding, since bytes is counted by stride.
  if (bytes != 0) std::memset(alpha->Scan0, 255, bytes);
  s->Gdiplus->Alpha = alpha;
  s->AlphaPlane = alpha->Scan0;
  // Three places have to agree: the bitmap that holds the memory, the plane pointer, and this size
  // field at offset 28 of the header.
  WriteU32LE(s->Header + 28, static_cast<uint32_t>(bytes));
}

bool GdiplusSession::LoadMSKFromFile(MskImage* m, std::string_view path, uint32_t offset,
                                     uint32_t size) {
  // As with pictures, a size of 0 selects the whole file and ignores offset.
  if (size == 0) return LoadMSKWholeFile(m, path);
  ReleaseMskImage(m);
  fs::File file;
  if (!file.Open(path)) return Refuse("the file cannot be opened");
  std::vector<uint8_t> buffer;
  if (!ReadRange(file, offset, size, buffer)) return false;
  return DecodeMSK(m, buffer.data(), buffer.size());
}

bool GdiplusSession::LoadMSKWholeFile(MskImage* m, std::string_view path) {
  ReleaseMskImage(m);
  std::vector<uint8_t> buffer;
  if (!fs::ReadWholeFile(path, buffer)) return Refuse("the file cannot be read");
  if (!DecodeMSK(m, buffer.data(), buffer.size())) return false;
  // Masks are named by the full path as given, whereas surfaces get only its last component. The
  // string supplies the terminating zero that the view may lack.
  const std::string name(path);
  SetMskName(m, name.c_str());
  return true;
}

}  // namespace zavo
