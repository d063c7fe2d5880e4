// In-memory pictures (Surface) and 8-bit masks (MskImage), the records that
// hold them in tables, and the operations that create, copy, fill, address
// and release them.
//
// Every kind keeps its rows bottom first: picture row y is memory row
// h - 1 - y. A colour pixel is three bytes blue, green, red; a colour row
// takes Stride(w) = 3w + (w mod 4) bytes. Alpha 0 is transparent, 255 opaque.
//
// Kinds:
//  - plain ("ZAVOCG00"): one block = header (40), bitmap info (40), colour
//    rows, 4 spare bytes, alpha plane (w * h bytes, one per pixel, no padding).
//  - GDI+-backed ("ZEVAVI01"): an 84-byte block (header, bitmap info, 4 spare
//    bytes); colour rows in a separate bitmap buffer; the alpha plane, when
//    present, is a second bitmap of the same size and stride whose first
//    (blue) byte of each triple is the alpha.
//  - DIB section ("ZAVOCG00", 40-byte block): colour rows only, with the
//    bitmap info kept in the SurfaceDib.
//
// A Surface is a plain record: copying it (as ImageUnit copies do) shares the
// pixel memory; which holder releases it is the owners' rule.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zavo {

constexpr size_t kSurfaceHeaderSize = 40;
constexpr size_t kBitmapInfoSize = 40;
constexpr size_t kSurfaceNameSize = 260;
constexpr size_t kGdiplusBlockSize = 84;  // header, bitmap info, 4 spare bytes
constexpr size_t kMskHeaderSize = 14;

// Bytes of one colour row of a picture of the given width.
constexpr uint32_t SurfaceStride(uint32_t width) { return 3 * width + (width % 4); }

// A picture a script asks to be made (text and back-log pictures) holds at
// most the pixels of the largest game screen, 8192 x 8192: a larger request
// keeps its width and loses the rows beyond, whose text then overflows.
constexpr uint32_t kMaxMadePicturePixels = 8192u * 8192u;
constexpr uint16_t MadePictureHeight(uint16_t width, uint16_t height) {
  const uint32_t rows = width != 0 ? kMaxMadePicturePixels / width : height;
  return height <= rows ? height : static_cast<uint16_t>(rows);
}

// The 40-byte picture header (also the head of ZAVOCG00 files and of the
// block form in saves), as values. Read and written field by field.
struct SurfaceHeader {
  char Magic[8] = {};
  uint16_t OffsetX = 0;
  uint16_t OffsetY = 0;
  uint16_t Width = 0;
  uint16_t Height = 0;
  int32_t MarginX = 0;
  int32_t MarginY = 0;
  uint32_t ColourPartSize = 0;
  uint32_t AlphaSize = 0;  // 0 = no alpha plane
  int32_t DrawOffsetX = 0;
  int32_t DrawOffsetY = 0;
};
SurfaceHeader ReadSurfaceHeader(const uint8_t* p);
void WriteSurfaceHeader(uint8_t* p, const SurfaceHeader& h);

// The 40-byte bitmap info header, as values.
struct BitmapInfoHeader {
  uint32_t Size = 40;
  int32_t Width = 0;
  int32_t Height = 0;  // positive: bottom-up
  uint16_t Planes = 1;
  uint16_t BitCount = 24;
  uint32_t Compression = 0;  // BI_RGB
  uint32_t SizeImage = 0;
  int32_t XPelsPerMeter = 0;
  int32_t YPelsPerMeter = 0;
  uint32_t ClrUsed = 0;
  uint32_t ClrImportant = 0;
};
BitmapInfoHeader ReadBitmapInfoHeader(const uint8_t* p);
void WriteBitmapInfoHeader(uint8_t* p, const BitmapInfoHeader& b);
// Writes the bitmap info the engine uses for every kind: 24-bit, bottom-up,
// image size stride * h.
void WriteBitmapInfo24(uint8_t* p, uint32_t width, uint32_t height);

// A bitmap buffer of the GDI+-backed kind, always "locked": 24-bit rows of
// Stride bytes, Height rows, first row at Scan0.
struct GdiplusBitmap {
  uint8_t* Scan0 = nullptr;
  uint32_t Width = 0;
  uint32_t Height = 0;
  uint32_t Stride = 0;
};
struct SurfaceGdiplus {
  GdiplusBitmap* Colour = nullptr;
  GdiplusBitmap* Alpha = nullptr;  // null: no alpha bitmap
};

// The DIB-section kind: its bitmap info and colour rows (no alpha).
struct SurfaceDib {
  uint8_t BitmapInfo[kBitmapInfoSize] = {};
  uint8_t* Bits = nullptr;
};

struct Surface {
  char* Name = nullptr;           // 260-byte block with the file name, or null
  uint8_t* Data = nullptr;        // block that begins with the header; null = empty
  uint8_t* BitmapInfo = nullptr;  // 40-byte bitmap info header
  uint8_t* ColourBits = nullptr;  // first memory row of colour pixels
  uint8_t* Header = nullptr;      // == Data
  uint8_t* AlphaPlane = nullptr;  // first memory row of alpha values, or null
  SurfaceDib* Dib = nullptr;
  SurfaceGdiplus* Gdiplus = nullptr;

  bool Empty() const { return Data == nullptr; }
  bool IsGdiplus() const { return Gdiplus != nullptr; }
  bool IsDib() const { return Dib != nullptr; }

  // Size from the bitmap info; 0 when empty (negative values read as 0).
  uint32_t Width() const;
  uint32_t Height() const;
  uint32_t Stride() const { return SurfaceStride(Width()); }

  // Header fields (0 when empty).
  uint16_t OffsetX() const;
  uint16_t OffsetY() const;
  int32_t MarginX() const;
  int32_t MarginY() const;
  uint32_t ColourPartSize() const;
  uint32_t AlphaSize() const;
  int32_t DrawOffsetX() const;
  int32_t DrawOffsetY() const;
  // A non-zero alpha size (with a plane to address) means alpha is present.
  bool HasAlpha() const { return AlphaPlane != nullptr && AlphaSize() != 0; }
  // True when the header's magic is "ZEVAVI01".
  bool MagicIsGdiplus() const;
  // Writers of the header fields that transforms and spins change.
  void SetMargins(int32_t x, int32_t y);
  void SetDrawOffsets(int32_t x, int32_t y);
  void SetOffsets(uint16_t x, uint16_t y);

  // Alpha addressing: bytes between two pixels' alpha values (1 plain, 3 for
  // the GDI+-backed kind) and between two rows (w, or the stride).
  uint32_t AlphaStep() const { return Gdiplus != nullptr ? 3u : 1u; }
  uint32_t AlphaRowStride() const { return Gdiplus != nullptr ? Stride() : Width(); }

  // Unchecked row addresses of picture row y (0 = top). Callers clip first.
  uint8_t* ColourRow(uint32_t y) const {
    return ColourBits + static_cast<size_t>(Stride()) * (Height() - 1 - y);
  }
  uint8_t* AlphaRow(uint32_t y) const {
    return AlphaPlane + static_cast<size_t>(AlphaRowStride()) * (Height() - 1 - y);
  }
};

// A Surface followed by 40 bytes that travel with it and are never read.
// Copying a unit shares the Surface's pixel memory.
struct ImageUnit {
  Surface Image;
  uint8_t Spare[40] = {};
};

// An 8-bit single-plane image: 14-byte header (width at 10, height at 12),
// then w * h values, rows bottom first, no padding.
struct MskImage {
  char* Name = nullptr;
  uint8_t* Data = nullptr;        // null = empty
  uint8_t* MaskHeader = nullptr;  // == Data
  uint8_t* Values = nullptr;      // Data + 14

  bool Empty() const { return Data == nullptr; }
  uint32_t Width() const;   // 0 when empty
  uint32_t Height() const;  // 0 when empty
};

// One entry of the renderer's CG buffer table.
struct CgBuffer {
  char Name[kSurfaceNameSize] = {};
  ImageUnit Unit;
};

// One entry of the renderer's mask table.
struct MskSlot {
  char Name[kSurfaceNameSize] = {};
  MskImage Image;
};

// ---- Surface operations (no locks; callers hold SceneLock for tables) ----

// Release, then make a plain Surface; pixels (and alpha) zeroed. False (and
// empty) when the memory cannot be had.
bool CreateSurface(Surface* s, uint16_t width, uint16_t height, bool withAlpha);
// Release, then make a GDI+-backed Surface; pixels zeroed.
bool CreateGdiplusSurface(Surface* s, uint16_t width, uint16_t height, bool withAlpha);
// Release, then make a DIB-section Surface (colour only). compatibleDc is
// accepted for the callers' sake and unused.
bool CreateDibSurface(void* compatibleDc, Surface* s, uint16_t width, uint16_t height);
// Release dst, then make it an independent deep copy of a plain or GDI+-backed
// src (name included). An empty or DIB-section source leaves dst empty. The
// copy is made before dst is released, so dst == src, or dst sharing src's
// memory, is safe (dst == src leaves it unchanged).
void CloneSurface(Surface* dst, const Surface* src);
// Fills (left, top)-(right, bottom) clipped to the picture with the colour.
// False for an empty Surface, else true (also for an empty rectangle).
bool FillSurfaceRect(Surface* s, int left, int top, int right, int bottom, uint8_t blue,
                     uint8_t green, uint8_t red);
// Sets every alpha byte (alpha size bytes) to value; false when empty or
// without alpha plane.
bool FillSurfaceAlpha(Surface* s, uint8_t value);
// Frees everything; the Surface is empty afterwards. Harmless when empty.
void ReleaseSurface(Surface* s);
// Gives the memory pages that lie wholly within the colour rows back to the
// system, keeping the Surface: for a buffer whose pixels are written in full
// before they are next read. The rows' contents are undefined afterwards.
void DiscardSurfacePixels(Surface* s);
// Address of the three colour bytes of picture pixel (x, y); null when empty
// or outside (negative values, taken as unsigned, fall outside).
uint8_t* SurfacePixelAddr(const Surface* s, uint32_t x, uint32_t y);
// Address of the pixel's alpha byte; null when empty, without alpha or outside.
uint8_t* SurfaceAlphaAddr(const Surface* s, uint32_t x, uint32_t y);
// As SurfaceAlphaAddr, and stores the value (0 where the address is null).
uint8_t* SurfaceAlphaAt(const Surface* s, uint8_t* out, uint32_t x, uint32_t y);
// The alpha value; 0 when empty, without alpha or outside.
uint8_t GetSurfaceAlpha(const Surface* s, uint32_t x, uint32_t y);
// Sets the Surface's name to a copy of text (cut to 259 bytes); null clears.
void SetSurfaceName(Surface* s, const char* text);

// ---- Mask operations ----

// Release, then allocate a mask of that size (values zeroed); false when the
// memory cannot be had.
bool CreateMskImage(MskImage* m, uint16_t width, uint16_t height);
bool FillMskImage(MskImage* m, uint8_t value);
void ReleaseMskImage(MskImage* m);
// Address of the value at (x, y), y = 0 the top row; null when empty or outside.
uint8_t* MskPixelAddr(const MskImage* m, int32_t x, int32_t y);
// Value with x and y clamped into the mask; 255 for an empty mask.
uint8_t SampleMskClamped(const MskImage* m, int32_t x, int32_t y);
void SetMskName(MskImage* m, const char* text);

// ---- Helpers for the decoders (display/containers.cpp) ----

// Release s, then make it a GDI+-backed Surface that takes ownership of the
// given bitmaps (colour required, alpha optional; both from NewGdiplusBitmap).
// The header is filled from the colour bitmap's size. False (bitmaps freed,
// s empty) when the block cannot be had.
bool AdoptGdiplusBitmaps(Surface* s, GdiplusBitmap* colour, GdiplusBitmap* alpha);
// A zeroed 24-bit bitmap buffer; null when the memory cannot be had.
GdiplusBitmap* NewGdiplusBitmap(uint32_t width, uint32_t height);
void FreeGdiplusBitmap(GdiplusBitmap* b);

}  // namespace zavo
