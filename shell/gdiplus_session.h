// The picture decoding session: the lock that serialises decoders and the
// loaders of pictures, masks and animation frames. Paths are engine paths
// (code page 932, '\' or '/' separators); an archive member is read in place
// from its offset and size, a loose file has offset 0 and size 0.
#pragma once

#include <cstdint>
#include <mutex>
#include <string_view>

#include "display/animation_file.h"
#include "display/transform.h"

namespace zavo {

namespace fs {
class File;
}

class GdiplusSession {
 public:
  GdiplusSession() = default;
  ~GdiplusSession() = default;
  GdiplusSession(const GdiplusSession&) = delete;
  GdiplusSession& operator=(const GdiplusSession&) = delete;

  // Taken after SceneLock or SoundLock, never before them.
  std::mutex ImageDecoderLock;

  // ---- Pictures (true when the Surface was filled) ----

  // Reads the magic at the offset and hands over to the ZEVAVI01 or ZAVOCG00
  // loader. An unopenable file or any other magic: false, Surface untouched.
  bool LoadCGFromFile(Surface* s, std::string_view path, uint32_t offset, uint32_t size);
  // The same on a file the caller holds open (and closes).
  bool LoadCGFromHandle(Surface* s, const fs::File* file, uint64_t offset, uint32_t size);

  // ZAVOCG00. Size 0: the whole file (named after it). The handle form with
  // size 0 does nothing and gives false.
  bool LoadCG00FromFile(Surface* s, std::string_view path, uint32_t offset, uint32_t size);
  bool LoadCG00WholeFile(Surface* s, std::string_view path);
  bool LoadCG00FromHandle(Surface* s, const fs::File* file, uint64_t offset, uint32_t size);

  // ZEVAVI01. Size 0: the whole file (named after it); otherwise the
  // container at the offset, bounded by the file's end.
  bool LoadCG01FromFile(Surface* s, std::string_view path, uint32_t offset, uint32_t size);
  bool LoadCG01WholeFile(Surface* s, std::string_view path);
  bool LoadCG01FromHandle(Surface* s, const fs::File* file, uint64_t offset, uint32_t size);

  // Gives a GDI+-backed Surface without alpha an alpha plane of 255; any
  // other Surface is left alone.
  void AddOpaqueAlpha(Surface* s);

  // ---- Masks (no lock taken) ----

  // Size 0: the whole file, named with the whole path.
  bool LoadMSKFromFile(MskImage* m, std::string_view path, uint32_t offset, uint32_t size);
  bool LoadMSKWholeFile(MskImage* m, std::string_view path);

  // ---- Animation files (no lock of their own; the frame decode takes it) ----

  // Releases the Surface and decodes frame n; false when n is not below the
  // frame count, the index is refused or the frame does not decode.
  bool LoadAniFrame(Surface* s, std::string_view path, uint32_t offset, uint32_t frame);
  // Releases the Surface and decodes the last frame, storing its number.
  // A file without frames gives false and stores 0.
  bool LoadAniLastFrame(Surface* s, std::string_view path, uint32_t offset, uint32_t* frame);
  // Reads the head and frame table. False, with out untouched, when the file
  // cannot be opened or its index is refused.
  bool ReadAniIndex(std::string_view path, uint32_t offset, AniIndex& out);

  // ---- Surface transforms (display/transform.h does the work) ----

  bool TransformSurface(Surface* dst, const Surface* src, int* outWidth, int* outHeight,
                        int width, int height, int srcX, int srcY, int srcWidth, int srcHeight,
                        double angle, uint8_t mode) {
    return zavo::TransformSurface(dst, src, outWidth, outHeight, width, height,
                                  TransformRect{srcX, srcY, srcWidth, srcHeight}, angle, mode);
  }
  bool SpinSurface(const Surface* src, Surface* dst, int32_t angle) {
    return zavo::SpinSurface(src, dst, angle);
  }
};

extern GdiplusSession g_GdiplusSession;

}  // namespace zavo
