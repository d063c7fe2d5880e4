/*
 * Builds picture, mask and animation data in memory, and converts ordinary image files to and from
 * raw pictures. Raw pictures come in with the top row first; the container encoders turn them
 * bottom row first through BottomFirst, then either run-length code them with EncodeRuns or pass
 * them to a PNG, JPEG or BMP encoder. ByteWriter collects the fields in file order, so the order
 * of the write calls is the format itself. The only state is local to each call. Encoders that
 * depend on an image library report failure with false or an empty vector, and the others have no
 * failure result.
 */
#include "display/container_writer.h"

#include <spng.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include "display/containers.h"
#include "display/surface.h"
#include "shell/bytes.h"
#include "shell/key_material.h"

namespace zavo {

namespace {

// The count shares a 16-bit word with the literal flag 0x8000, which leaves 15 bits for it.
constexpr size_t kMaxRun = 0x7FFF;

// Greedy run-length coding of count items of itemSize bytes: a run for three
// or more equal items, literals for the rest.
std::vector<uint8_t> EncodeRuns(const uint8_t* items, size_t count, size_t itemSize) {
  // A record is a 16-bit word plus data: with the top bit clear, the word counts repeats of the
  // one item that follows; with it set, the low 15 bits count the items that follow. For single
  // bytes, 5 5 7 7 7 7 becomes 0x8002 5 5, then 0x0004 7.
  ByteWriter w;
  auto same = [&](size_t a, size_t b) {
    return std::memcmp(items + a * itemSize, items + b * itemSize, itemSize) == 0;
  };
  auto runLength = [&](size_t at) {
    // The item at the start counts itself, so the result is at least 1; at must be below count.
    size_t n = 1;
    while (at + n < count && n < kMaxRun && same(at, at + n)) ++n;
    return n;
  };
  size_t i = 0;
  while (i < count) {
    const size_t run = runLength(i);
    if (run >= 3) {
      w.U16(static_cast<uint16_t>(run));
      w.Bytes(items + i * itemSize, itemSize);
      i += run;
      continue;
    }
    // The literal grows until a run of three or more starts. The run at i was just found shorter
    // than three, so the first test passes and end moves at least one item past i; no empty record
    // is written and the outer loop always advances.
    size_t end = i;
    while (end < count && end - i < kMaxRun && runLength(end) < 3) ++end;
    w.U16(static_cast<uint16_t>(0x8000 | (end - i)));
    w.Bytes(items + i * itemSize, (end - i) * itemSize);
    i = end;
  }
  return w.Take();
}

// Pixels in memory order: bottom row first, no padding.
std::vector<uint8_t> BottomFirst(const std::vector<uint8_t>& topFirst, size_t rowBytes,
                                 uint32_t height) {
  // topFirst must hold at least rowBytes * height bytes. Flipping twice gives the original order
  // back, so the same function serves either direction.
  std::vector<uint8_t> out(topFirst.size());
  for (uint32_t y = 0; y < height; ++y) {
    std::memcpy(out.data() + rowBytes * y, topFirst.data() + rowBytes * (height - 1 - y), rowBytes);
  }
  return out;
}

// Writes the surface header and bitmap info header that the run-coded file and the block form
// share. The sizes in it describe the unpacked picture, even when run records follow.
void WriteCG00Head(ByteWriter& w, const RawPicture& pic, uint16_t offsetX, uint16_t offsetY) {
  const bool alpha = !pic.Alpha.empty();
  SurfaceHeader h;
  std::memcpy(h.Magic, "ZAVOCG00", 8);
  h.OffsetX = offsetX;
  h.OffsetY = offsetY;
  // The header has 16 bits for each side while the bitmap info gets the full values, and the
  // reader compares the two, so neither side may exceed 65535.
  h.Width = static_cast<uint16_t>(pic.Width);
  h.Height = static_cast<uint16_t>(pic.Height);
  // The 44 is the 40-byte bitmap info header plus 4 spare bytes after the rows. A 2x2 picture has
  // a stride of 8, which gives 44 + 16 = 60, and an alpha size of 4 when it has alpha.
  h.ColourPartSize = 44 + SurfaceStride(pic.Width) * pic.Height;
  h.AlphaSize = alpha ? pic.Width * pic.Height : 0;
  uint8_t head[kSurfaceHeaderSize + kBitmapInfoSize];
  WriteSurfaceHeader(head, h);
  WriteBitmapInfo24(head + kSurfaceHeaderSize, pic.Width, pic.Height);
  w.Bytes(head, sizeof head);
}

// Rows must be tightly packed in the channel order that colourType implies, at 8 bits per channel.
// out is assigned only on success.
bool EncodePng(uint32_t width, uint32_t height, uint8_t colourType, const uint8_t* rows,
               size_t rowsSize, std::vector<uint8_t>& out) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  if (ctx == nullptr) return false;
  // Makes libspng allocate and grow the output itself; this has to be set before encoding starts.
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = width;
  ihdr.height = height;
  ihdr.bit_depth = 8;
  ihdr.color_type = colourType;
  bool ok = spng_set_ihdr(ctx, &ihdr) == 0 &&
            spng_encode_image(ctx, rows, rowsSize, SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) == 0;
  if (ok) {
    size_t len = 0;
    int err = 0;
    // Taking the buffer passes its ownership to the caller, so it is copied into out and then
    // freed here, separately from the context.
    void* buf = spng_get_png_buffer(ctx, &len, &err);
    ok = buf != nullptr && err == 0;
    if (ok) out.assign(static_cast<uint8_t*>(buf), static_cast<uint8_t*>(buf) + len);
    std::free(buf);
  }
  spng_ctx_free(ctx);
  return ok;
}

// pub has to stay the first member: libjpeg knows only the jpeg_error_mgr, and JpegErrorExit casts
// that pointer back to reach jump.
struct JpegError {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};
// libjpeg's default handler ends the process, and an error_exit handler must not return, so this
// one jumps back to the setjmp in EncodeJpeg.
[[noreturn]] void JpegErrorExit(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

// No C++ objects with destructors live across the long jump.
bool EncodeJpeg(uint32_t width, uint32_t height, const uint8_t* bgrRows, int quality,
                unsigned char** buffer, unsigned long* size) {
  jpeg_compress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = JpegErrorExit;
  // Errors raised by the libjpeg calls below arrive here as a second return of setjmp with the
  // value 1.
  if (setjmp(err.jump) != 0) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  // The caller passes a null buffer, so libjpeg allocates the output with malloc and the caller
  // frees it.
  jpeg_mem_dest(&cinfo, buffer, size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = 3;
  // The libjpeg-turbo colour space for blue, green, red input, which spares a swapped copy of the
  // rows. It must be set before jpeg_set_defaults, which derives the file's colour space from it.
  cinfo.in_color_space = JCS_EXT_BGR;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    // jpeg_write_scanlines advances next_scanline, so the row address follows it without a
    // separate counter. The cast only satisfies the parameter type, as libjpeg does not write to
    // input rows.
    JSAMPROW row = const_cast<uint8_t*>(bgrRows) + static_cast<size_t>(cinfo.next_scanline) * 3 * width;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

std::vector<uint8_t> EncodeBmp(uint32_t width, uint32_t height, const uint8_t* bgrRows) {
  // Rounds each row up to a multiple of 4 bytes: a width of 5 gives 15 colour bytes, 18 / 4 * 4 =
  // 16, so one zero byte of padding.
  const uint32_t rowBytes = (width * 3 + 3) / 4 * 4;
  ByteWriter w;
  w.U8('B');
  w.U8('M');
  // 54 is the 14-byte file header plus the 40-byte info header. It is also written below as the
  // offset of the pixels, after the zeroed reserved field.
  w.U32(54 + rowBytes * height);
  w.U32(0);
  w.U32(54);
  uint8_t info[kBitmapInfoSize];
  WriteBitmapInfo24(info, width, height);
  // Fills the image size field, 20 bytes into the info header, before the header is appended.
  WriteU32LE(info + 20, rowBytes * height);
  w.Bytes(info, sizeof info);
  for (uint32_t y = 0; y < height; ++y) {  // bottom-up: last row first
    w.Bytes(bgrRows + static_cast<size_t>(height - 1 - y) * 3 * width, static_cast<size_t>(width) * 3);
    w.Zeros(rowBytes - width * 3);
  }
  return w.Take();
}

}  // namespace

std::vector<uint8_t> EncodeColourRuns(const RawPicture& pic) {
  // Flipping the whole picture first gives one unbroken pixel sequence, so a run may cross from
  // one row into the next. Row padding is not coded.
  const std::vector<uint8_t> pixels = BottomFirst(pic.Bgr, static_cast<size_t>(pic.Width) * 3, pic.Height);
  return EncodeRuns(pixels.data(), static_cast<size_t>(pic.Width) * pic.Height, 3);
}

std::vector<uint8_t> EncodeByteRuns(const uint8_t* values, size_t count) {
  return EncodeRuns(values, count, 1);
}

std::vector<uint8_t> EncodeCG00(const RawPicture& pic, uint16_t offsetX, uint16_t offsetY) {
  ByteWriter w;
  WriteCG00Head(w, pic, offsetX, offsetY);
  // No length of the coded data is stored. The reader finds the alpha records where the colour
  // records end, so colour has to come first with nothing in between.
  const std::vector<uint8_t> colour = EncodeColourRuns(pic);
  w.Bytes(colour.data(), colour.size());
  if (!pic.Alpha.empty()) {
    const std::vector<uint8_t> alpha = BottomFirst(pic.Alpha, pic.Width, pic.Height);
    const std::vector<uint8_t> runs = EncodeByteRuns(alpha.data(), alpha.size());
    w.Bytes(runs.data(), runs.size());
  }
  return w.Take();
}

std::vector<uint8_t> EncodeCG00Block(const RawPicture& pic) {
  ByteWriter w;
  WriteCG00Head(w, pic, 0, 0);
  const size_t rowBytes = static_cast<size_t>(pic.Width) * 3;
  // 3 * Width + Width % 4 is a multiple of 4, so this is the row padding: for a width of 5, 15 + 1
  // = 16.
  const uint32_t pad = pic.Width % 4;
  for (uint32_t y = 0; y < pic.Height; ++y) {
    w.Bytes(pic.Bgr.data() + rowBytes * (pic.Height - 1 - y), rowBytes);
    w.Zeros(pad);
  }
  // These are the 4 spare bytes counted in the colour part size; without them the alpha plane
  // would not start where the header places it.
  w.Zeros(4);
  if (!pic.Alpha.empty()) {
    const std::vector<uint8_t> alpha = BottomFirst(pic.Alpha, pic.Width, pic.Height);
    w.Bytes(alpha.data(), alpha.size());
  }
  return w.Take();
}

bool EncodePictureStream(uint32_t width, uint32_t height, const uint8_t* bgrRows,
                         StreamFormat format, int jpegQuality, std::vector<uint8_t>& out) {
  const size_t bytes = static_cast<size_t>(width) * height * 3;
  switch (format) {
    case StreamFormat::Png: {
      // PNG stores red first, so the pixels are copied with the outer channels exchanged.
      std::vector<uint8_t> rgb(bytes);
      for (size_t i = 0; i < bytes; i += 3) {
        rgb[i] = bgrRows[i + 2];
        rgb[i + 1] = bgrRows[i + 1];
        rgb[i + 2] = bgrRows[i];
      }
      return EncodePng(width, height, SPNG_COLOR_TYPE_TRUECOLOR, rgb.data(), rgb.size(), out);
    }
    case StreamFormat::Jpeg: {
      unsigned char* buffer = nullptr;
      unsigned long size = 0;
      const bool ok = EncodeJpeg(width, height, bgrRows, jpegQuality, &buffer, &size);
      if (ok) out.assign(buffer, buffer + size);
      std::free(buffer);
      return ok;
    }
    case StreamFormat::Bmp:
      out = EncodeBmp(width, height, bgrRows);
      return true;
  }
  return false;
}

std::vector<uint8_t> WrapCG01(std::vector<uint8_t> colourStream, std::vector<uint8_t> alphaStream) {
  // Both streams are by-value parameters, so scrambling in place changes only this function's
  // vectors. The sizes written below are those of the scrambled streams.
  ScrambleStreamHead(colourStream.data(), colourStream.size());
  ScrambleStreamHead(alphaStream.data(), alphaStream.size());
  ByteWriter w;
  w.Bytes("ZEVAVI01", 8);
  w.U32(static_cast<uint32_t>(colourStream.size()));
  w.U32(static_cast<uint32_t>(alphaStream.size()));
  w.Bytes(colourStream.data(), colourStream.size());
  w.Bytes(alphaStream.data(), alphaStream.size());
  return w.Take();
}

std::vector<uint8_t> EncodeCG01(const RawPicture& pic, StreamFormat format, int jpegQuality) {
  // The streams hold the picture upside down.
  const size_t rowBytes = static_cast<size_t>(pic.Width) * 3;
  const std::vector<uint8_t> flipped = BottomFirst(pic.Bgr, rowBytes, pic.Height);
  std::vector<uint8_t> colour, alpha;
  if (!EncodePictureStream(pic.Width, pic.Height, flipped.data(), format, jpegQuality, colour)) {
    return {};
  }
  if (!pic.Alpha.empty()) {
    const std::vector<uint8_t> a = BottomFirst(pic.Alpha, pic.Width, pic.Height);
    // The alpha value is repeated in three channels because the picture decoders produce three
    // bytes per pixel. PNG is used whatever the colour format, so the values survive exactly; the
    // quality of 0 has no effect on it.
    std::vector<uint8_t> grey(a.size() * 3);
    for (size_t i = 0; i < a.size(); ++i) grey[3 * i] = grey[3 * i + 1] = grey[3 * i + 2] = a[i];
    if (!EncodePictureStream(pic.Width, pic.Height, grey.data(), StreamFormat::Png, 0, alpha)) {
      return {};
    }
  }
  return WrapCG01(std::move(colour), std::move(alpha));
}

std::vector<uint8_t> EncodeMSK(uint16_t width, uint16_t height, const uint8_t* valuesTopFirst) {
  ByteWriter w;
  w.Bytes("ZAVOMSK00", 9);
  // One zero byte after the 9-byte magic puts the width at offset 10 and the height at 12, where
  // DecodeMSK reads them.
  w.U8(0);
  w.U16(width);
  w.U16(height);
  std::vector<uint8_t> top(valuesTopFirst, valuesTopFirst + static_cast<size_t>(width) * height);
  const std::vector<uint8_t> values = BottomFirst(top, width, height);
  const std::vector<uint8_t> runs = EncodeByteRuns(values.data(), values.size());
  w.Bytes(runs.data(), runs.size());
  return w.Take();
}

std::vector<uint8_t> EncodeAnimation(const std::vector<AniFrameSource>& frames, uint32_t loopStart) {
  ByteWriter w;
  const uint32_t tableSize = static_cast<uint32_t>(frames.size() * 12);
  w.U32(tableSize);
  w.U32(static_cast<uint32_t>(frames.size()));
  w.U32(loopStart);
  // Offsets count from the start of the frame data, not of the file. Two containers of 100 and 50
  // bytes get offsets 0 and 100, with a table of 24 bytes.
  uint32_t offset = 0;
  for (const AniFrameSource& f : frames) {
    w.U32(offset);
    w.U32(static_cast<uint32_t>(f.Container.size()));
    w.U32(f.DisplayTime);
    offset += static_cast<uint32_t>(f.Container.size());
  }
  for (const AniFrameSource& f : frames) w.Bytes(f.Container.data(), f.Container.size());
  return w.Take();
}

bool DecodeImageFile(const uint8_t* data, size_t size, RawPicture& out, std::string& error) {
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  // PNG has its own path here because DecodePictureStream yields three bytes per pixel and would
  // drop the alpha.
  if (size >= 8 && std::memcmp(data, kPng, 8) == 0) {
    spng_ctx* ctx = spng_ctx_new(0);
    if (ctx == nullptr) return (error = "out of memory", false);
    spng_set_image_limits(ctx, 65535, 65535);
    spng_set_png_buffer(ctx, data, size);
    spng_ihdr ihdr{};
    size_t len = 0;
    std::vector<uint8_t> rgba;
    bool ok = spng_get_ihdr(ctx, &ihdr) == 0 &&
              spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &len) == 0;
    if (ok) {
      rgba.resize(len);
      // SPNG_DECODE_TRNS turns a transparency chunk into alpha values, so palette and plain colour
      // pictures can carry alpha as well.
      ok = spng_decode_image(ctx, rgba.data(), len, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) == 0;
    }
    spng_trns trns{};
    // Asks for the transparency chunk while the context still exists. RGBA8 output has a fourth
    // byte even for an opaque picture, so the byte alone cannot tell whether the picture has
    // alpha.
    const bool hasAlpha = ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ||
                          ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
                          spng_get_trns(ctx, &trns) == 0;
    spng_ctx_free(ctx);
    if (!ok) return (error = "the PNG cannot be decoded", false);
    out.Width = ihdr.width;
    out.Height = ihdr.height;
    const size_t pixels = static_cast<size_t>(ihdr.width) * ihdr.height;
    out.Bgr.resize(pixels * 3);
    // An empty Alpha means no alpha to the encoders, so an opaque picture gets no plane rather
    // than one full of 255.
    out.Alpha.assign(hasAlpha ? pixels : 0, 0);
    for (size_t i = 0; i < pixels; ++i) {
      out.Bgr[3 * i] = rgba[4 * i + 2];
      out.Bgr[3 * i + 1] = rgba[4 * i + 1];
      out.Bgr[3 * i + 2] = rgba[4 * i];
      if (hasAlpha) out.Alpha[i] = rgba[4 * i + 3];
    }
    return true;
  }
  GdiplusBitmap* bmp = DecodePictureStream(data, size);
  if (bmp == nullptr) return (error = "not a PNG, JPEG or BMP picture that can be decoded", false);
  out.Width = bmp->Width;
  out.Height = bmp->Height;
  out.Bgr.resize(static_cast<size_t>(bmp->Width) * bmp->Height * 3);
  out.Alpha.clear();
  // Rows are copied one by one because the bitmap's stride may include padding that RawPicture
  // does not have.
  for (uint32_t y = 0; y < bmp->Height; ++y) {
    std::memcpy(out.Bgr.data() + static_cast<size_t>(y) * bmp->Width * 3,
                bmp->Scan0 + static_cast<size_t>(y) * bmp->Stride, static_cast<size_t>(bmp->Width) * 3);
  }
  FreeGdiplusBitmap(bmp);
  return true;
}

bool EncodePngFile(const RawPicture& pic, std::vector<uint8_t>& out) {
  const size_t pixels = static_cast<size_t>(pic.Width) * pic.Height;
  const bool alpha = !pic.Alpha.empty();
  // The fourth channel exists only when there is an alpha plane; its presence also selects the PNG
  // colour type passed below.
  const size_t channels = alpha ? 4 : 3;
  std::vector<uint8_t> rows(pixels * channels);
  for (size_t i = 0; i < pixels; ++i) {
    rows[channels * i] = pic.Bgr[3 * i + 2];
    rows[channels * i + 1] = pic.Bgr[3 * i + 1];
    rows[channels * i + 2] = pic.Bgr[3 * i];
    if (alpha) rows[channels * i + 3] = pic.Alpha[i];
  }
  return EncodePng(pic.Width, pic.Height,
                   alpha ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA : SPNG_COLOR_TYPE_TRUECOLOR, rows.data(),
                   rows.size(), out);
}

}  // namespace zavo
