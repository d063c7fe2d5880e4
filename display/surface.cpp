/*
 * Builds, copies, fills, addresses and frees pictures and 8-bit masks whose sizes live as
 * little-endian bytes inside the allocated blocks, not as fields of the records. Each create
 * function releases the record it is given, allocates, and stores pointers only once the memory is
 * there, so a failure leaves the record empty. After that, whether Dib or Gdiplus is set decides
 * how CloneSurface copies and what ReleaseSurface frees. The pixel address functions check the
 * coordinates first and then use the unchecked row arithmetic, which takes the picture size from
 * the bitmap info.
 */
#include "display/surface.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/mman.h>
#include <unistd.h>

#include "shell/bytes.h"

namespace zavo {

namespace {

// Exactly 8 characters with no terminating zero, so these may only be copied or compared with an
// explicit length of 8.
constexpr char kMagicPlain[8] = {'Z', 'A', 'V', 'O', 'C', 'G', '0', '0'};
constexpr char kMagicGdiplus[8] = {'Z', 'E', 'V', 'A', 'V', 'I', '0', '1'};

// Returns null only when the allocation fails; a null text gives an empty name. The caller owns
// the block and releases it with free.
char* NewName(const char* text) {
  char* name = static_cast<char*>(std::calloc(1, kSurfaceNameSize));
  if (name != nullptr && text != nullptr) {
    // At most 259 characters are copied into a zeroed block of 260, so the last byte stays zero
    // and a longer text is cut but still terminated.
    std::strncpy(name, text, kSurfaceNameSize - 1);
  }
  return name;
}

// Offsets, margins and draw offsets are not parameters: they keep the zero defaults of
// SurfaceHeader, so a new picture starts with none.
void FillNewHeader(uint8_t* block, const char magic[8], uint16_t width, uint16_t height,
                   uint32_t colourPartSize, uint32_t alphaSize) {
  SurfaceHeader h;
  std::memcpy(h.Magic, magic, 8);
  h.Width = width;
  h.Height = height;
  h.ColourPartSize = colourPartSize;
  h.AlphaSize = alphaSize;
  WriteSurfaceHeader(block, h);
}

// The copy gets its stride from the width again, so the byte count below is right only when src
// has the same stride, as bitmaps from NewGdiplusBitmap do.
GdiplusBitmap* CloneGdiplusBitmap(const GdiplusBitmap* src) {
  GdiplusBitmap* b = NewGdiplusBitmap(src->Width, src->Height);
  if (b != nullptr && b->Scan0 != nullptr && src->Scan0 != nullptr) {
    std::memcpy(b->Scan0, src->Scan0, static_cast<size_t>(b->Stride) * b->Height);
  }
  return b;
}

}  // namespace

// Fields are read one at a time from fixed byte offsets, so neither struct padding nor the
// alignment of p matters. p must have 40 readable bytes.
SurfaceHeader ReadSurfaceHeader(const uint8_t* p) {
  SurfaceHeader h;
  std::memcpy(h.Magic, p, 8);
  h.OffsetX = ReadU16LE(p + 8);
  h.OffsetY = ReadU16LE(p + 10);
  h.Width = ReadU16LE(p + 12);
  h.Height = ReadU16LE(p + 14);
  h.MarginX = ReadI32LE(p + 16);
  h.MarginY = ReadI32LE(p + 20);
  h.ColourPartSize = ReadU32LE(p + 24);
  h.AlphaSize = ReadU32LE(p + 28);
  h.DrawOffsetX = ReadI32LE(p + 32);
  h.DrawOffsetY = ReadI32LE(p + 36);
  return h;
}

// Must mirror ReadSurfaceHeader offset for offset. The Surface getters and setters use the same
// numbers directly, so moving a field means changing all of them.
void WriteSurfaceHeader(uint8_t* p, const SurfaceHeader& h) {
  std::memcpy(p, h.Magic, 8);
  WriteU16LE(p + 8, h.OffsetX);
  WriteU16LE(p + 10, h.OffsetY);
  WriteU16LE(p + 12, h.Width);
  WriteU16LE(p + 14, h.Height);
  WriteI32LE(p + 16, h.MarginX);
  WriteI32LE(p + 20, h.MarginY);
  WriteU32LE(p + 24, h.ColourPartSize);
  WriteU32LE(p + 28, h.AlphaSize);
  WriteI32LE(p + 32, h.DrawOffsetX);
  WriteI32LE(p + 36, h.DrawOffsetY);
}

BitmapInfoHeader ReadBitmapInfoHeader(const uint8_t* p) {
  BitmapInfoHeader b;
  b.Size = ReadU32LE(p);
  b.Width = ReadI32LE(p + 4);
  b.Height = ReadI32LE(p + 8);
  b.Planes = ReadU16LE(p + 12);
  b.BitCount = ReadU16LE(p + 14);
  b.Compression = ReadU32LE(p + 16);
  b.SizeImage = ReadU32LE(p + 20);
  b.XPelsPerMeter = ReadI32LE(p + 24);
  b.YPelsPerMeter = ReadI32LE(p + 28);
  b.ClrUsed = ReadU32LE(p + 32);
  b.ClrImportant = ReadU32LE(p + 36);
  return b;
}

// Writes the values as given, with no check that SizeImage agrees with the width and height.
void WriteBitmapInfoHeader(uint8_t* p, const BitmapInfoHeader& b) {
  WriteU32LE(p, b.Size);
  WriteI32LE(p + 4, b.Width);
  WriteI32LE(p + 8, b.Height);
  WriteU16LE(p + 12, b.Planes);
  WriteU16LE(p + 14, b.BitCount);
  WriteU32LE(p + 16, b.Compression);
  WriteU32LE(p + 20, b.SizeImage);
  WriteI32LE(p + 24, b.XPelsPerMeter);
  WriteI32LE(p + 28, b.YPelsPerMeter);
  WriteU32LE(p + 32, b.ClrUsed);
  WriteU32LE(p + 36, b.ClrImportant);
}

// Size 40, one plane, 24 bits and no compression come from the struct's defaults. For 5 x 2 the
// stride is 15 + 1 = 16, so SizeImage is 32.
void WriteBitmapInfo24(uint8_t* p, uint32_t width, uint32_t height) {
  BitmapInfoHeader b;
  b.Width = static_cast<int32_t>(width);
  b.Height = static_cast<int32_t>(height);
  b.SizeImage = SurfaceStride(width) * height;
  WriteBitmapInfoHeader(p, b);
}

// ---- Surface accessors ----

uint32_t Surface::Width() const {
  // The bitmap info is the source of the size, not the header's 16-bit fields, because each kind
  // sets BitmapInfo even when it lies outside the block. A negative stored value would turn into a
  // huge unsigned size, hence the zero.
  if (Data == nullptr || BitmapInfo == nullptr) return 0;
  int32_t w = ReadI32LE(BitmapInfo + 4);
  return w > 0 ? static_cast<uint32_t>(w) : 0;
}
uint32_t Surface::Height() const {
  if (Data == nullptr || BitmapInfo == nullptr) return 0;
  int32_t h = ReadI32LE(BitmapInfo + 8);
  return h > 0 ? static_cast<uint32_t>(h) : 0;
}
// These getters read the block on each call, so a change made through one record shows in every
// record that shares the same Data.
uint16_t Surface::OffsetX() const { return Header != nullptr ? ReadU16LE(Header + 8) : 0; }
uint16_t Surface::OffsetY() const { return Header != nullptr ? ReadU16LE(Header + 10) : 0; }
int32_t Surface::MarginX() const { return Header != nullptr ? ReadI32LE(Header + 16) : 0; }
int32_t Surface::MarginY() const { return Header != nullptr ? ReadI32LE(Header + 20) : 0; }
uint32_t Surface::ColourPartSize() const { return Header != nullptr ? ReadU32LE(Header + 24) : 0; }
uint32_t Surface::AlphaSize() const { return Header != nullptr ? ReadU32LE(Header + 28) : 0; }
int32_t Surface::DrawOffsetX() const { return Header != nullptr ? ReadI32LE(Header + 32) : 0; }
int32_t Surface::DrawOffsetY() const { return Header != nullptr ? ReadI32LE(Header + 36) : 0; }
// Looks at the stored bytes only. IsGdiplus() looks at the pointer instead, and that is what alpha
// addressing and release go by.
bool Surface::MagicIsGdiplus() const {
  return Header != nullptr && std::memcmp(Header, kMagicGdiplus, 8) == 0;
}
// Writes straight into the block; on an empty Surface the values are dropped silently.
void Surface::SetMargins(int32_t x, int32_t y) {
  if (Header == nullptr) return;
  WriteI32LE(Header + 16, x);
  WriteI32LE(Header + 20, y);
}
void Surface::SetDrawOffsets(int32_t x, int32_t y) {
  if (Header == nullptr) return;
  WriteI32LE(Header + 32, x);
  WriteI32LE(Header + 36, y);
}
void Surface::SetOffsets(uint16_t x, uint16_t y) {
  if (Header == nullptr) return;
  WriteU16LE(Header + 8, x);
  WriteU16LE(Header + 10, y);
}

uint32_t MskImage::Width() const { return Data != nullptr ? ReadU16LE(Data + 10) : 0; }
uint32_t MskImage::Height() const { return Data != nullptr ? ReadU16LE(Data + 12) : 0; }

// ---- GDI+-kind bitmaps ----

GdiplusBitmap* NewGdiplusBitmap(uint32_t width, uint32_t height) {
  auto* b = static_cast<GdiplusBitmap*>(std::calloc(1, sizeof(GdiplusBitmap)));
  if (b == nullptr) return nullptr;
  b->Width = width;
  b->Height = height;
  b->Stride = SurfaceStride(width);
  const size_t bytes = static_cast<size_t>(b->Stride) * height;
  // A size of zero counts as success with Scan0 left null, so users of the buffer have to test the
  // pointer.
  if (bytes != 0) {
    b->Scan0 = static_cast<uint8_t*>(std::calloc(1, bytes));
    if (b->Scan0 == nullptr) {
      std::free(b);
      return nullptr;
    }
  }
  return b;
}

void FreeGdiplusBitmap(GdiplusBitmap* b) {
  if (b == nullptr) return;
  std::free(b->Scan0);
  std::free(b);
}

// Ownership of both bitmaps passes here at the call, on failure too, so the caller must not free
// them afterwards. They must not already belong to s, which is released first. Alpha rows are
// addressed with the colour bitmap's stride and height, so alpha has to match colour in size.
bool AdoptGdiplusBitmaps(Surface* s, GdiplusBitmap* colour, GdiplusBitmap* alpha) {
  ReleaseSurface(s);
  auto* state = static_cast<SurfaceGdiplus*>(std::calloc(1, sizeof(SurfaceGdiplus)));
  auto* block = static_cast<uint8_t*>(std::calloc(1, kGdiplusBlockSize));
  // All results are tested together so that one path can clean up; free and FreeGdiplusBitmap both
  // accept null.
  if (colour == nullptr || state == nullptr || block == nullptr) {
    std::free(state);
    std::free(block);
    FreeGdiplusBitmap(colour);
    FreeGdiplusBitmap(alpha);
    return false;
  }
  const uint32_t alphaSize = alpha != nullptr ? alpha->Stride * alpha->Height : 0;
  // The colour part size here is the rows alone, without the 44 bytes the plain kind adds, since
  // the pixels are outside the block.
  FillNewHeader(block, kMagicGdiplus, static_cast<uint16_t>(colour->Width),
                static_cast<uint16_t>(colour->Height), colour->Stride * colour->Height, alphaSize);
  WriteBitmapInfo24(block + kSurfaceHeaderSize, colour->Width, colour->Height);
  state->Colour = colour;
  state->Alpha = alpha;
  s->Data = block;
  s->Header = block;
  s->BitmapInfo = block + kSurfaceHeaderSize;
  s->ColourBits = colour->Scan0;
  s->AlphaPlane = alpha != nullptr ? alpha->Scan0 : nullptr;
  s->Gdiplus = state;
  return true;
}

// ---- Surface operations ----

bool CreateSurface(Surface* s, uint16_t width, uint16_t height, bool withAlpha) {
  ReleaseSurface(s);
  const size_t stride = SurfaceStride(width);
  const size_t rows = stride * height;
  // One block holds everything. For 5 x 2 with alpha: stride 16, rows 32, alpha 10, so 84 + 32 +
  // 10 = 126 bytes, with colour at 80 and alpha at 116.
  const size_t alphaBytes = withAlpha ? static_cast<size_t>(width) * height : 0;
  auto* block = static_cast<uint8_t*>(std::calloc(1, 84 + rows + alphaBytes));
  if (block == nullptr) return false;
  // 44 is the bitmap info plus the 4 spare bytes, which makes header size + colour part size the
  // start of the alpha plane. CloneSurface relies on this sum.
  FillNewHeader(block, kMagicPlain, width, height, static_cast<uint32_t>(44 + rows),
                static_cast<uint32_t>(alphaBytes));
  WriteBitmapInfo24(block + kSurfaceHeaderSize, width, height);
  s->Data = block;
  s->Header = block;
  s->BitmapInfo = block + kSurfaceHeaderSize;
  s->ColourBits = block + 80;
  s->AlphaPlane = withAlpha ? block + 84 + rows : nullptr;
  return true;
}

bool CreateGdiplusSurface(Surface* s, uint16_t width, uint16_t height, bool withAlpha) {
  ReleaseSurface(s);
  GdiplusBitmap* colour = NewGdiplusBitmap(width, height);
  if (colour == nullptr) return false;
  GdiplusBitmap* alpha = nullptr;
  if (withAlpha) {
    alpha = NewGdiplusBitmap(width, height);
    if (alpha == nullptr) {
      // The colour bitmap has no owner yet, so it must be freed here; once AdoptGdiplusBitmaps is
      // called, that function answers for both.
      FreeGdiplusBitmap(colour);
      return false;
    }
  }
  return AdoptGdiplusBitmaps(s, colour, alpha);
}

bool CreateDibSurface(void* /*compatibleDc*/, Surface* s, uint16_t width, uint16_t height) {
  ReleaseSurface(s);
  const size_t rows = static_cast<size_t>(SurfaceStride(width)) * height;
  auto* dib = new (std::nothrow) SurfaceDib;
  auto* block = static_cast<uint8_t*>(std::calloc(1, kSurfaceHeaderSize));
  // calloc may return null for zero bytes, which would look like a failed allocation, so an empty
  // picture asks for one byte.
  uint8_t* bits = static_cast<uint8_t*>(std::calloc(1, rows != 0 ? rows : 1));
  if (dib == nullptr || block == nullptr || bits == nullptr) {
    delete dib;
    std::free(block);
    std::free(bits);
    return false;
  }
  WriteBitmapInfo24(dib->BitmapInfo, width, height);
  dib->Bits = bits;
  FillNewHeader(block, kMagicPlain, width, height, static_cast<uint32_t>(rows), 0);
  s->Data = block;
  s->Header = block;
  // Points into the SurfaceDib object, not the 40-byte block, so the size can be read only while
  // dib lives.
  s->BitmapInfo = dib->BitmapInfo;
  s->ColourBits = bits;
  s->Dib = dib;
  return true;
}

void CloneSurface(Surface* dst, const Surface* src) {
  if (dst == src) return;
  Surface copy;
  // A DIB section is left out because its header states a colour part size although its block
  // holds only the header; the block copy below would read past its end.
  if (src != nullptr && !src->Empty() && src->Dib == nullptr) {
    if (src->Gdiplus != nullptr) {
      auto* block = static_cast<uint8_t*>(std::malloc(kGdiplusBlockSize));
      auto* state = static_cast<SurfaceGdiplus*>(std::calloc(1, sizeof(SurfaceGdiplus)));
      GdiplusBitmap* colour =
          src->Gdiplus->Colour != nullptr ? CloneGdiplusBitmap(src->Gdiplus->Colour) : nullptr;
      GdiplusBitmap* alpha =
          src->Gdiplus->Alpha != nullptr ? CloneGdiplusBitmap(src->Gdiplus->Alpha) : nullptr;
      const bool alphaOk = src->Gdiplus->Alpha == nullptr || alpha != nullptr;
      const bool colourOk = src->Gdiplus->Colour == nullptr || colour != nullptr;
      // A missing bitmap in the source is fine, but one that exists and could not be cloned fails
      // the whole copy, so no half-copied picture results.
      if (block != nullptr && state != nullptr && alphaOk && colourOk) {
        // Copying the block whole carries over offsets, margins and sizes; only the pointers have
        // to be aimed at the new buffers.
        std::memcpy(block, src->Data, kGdiplusBlockSize);
        state->Colour = colour;
        state->Alpha = alpha;
        copy.Data = block;
        copy.Header = block;
        copy.BitmapInfo = block + kSurfaceHeaderSize;
        copy.ColourBits = colour != nullptr ? colour->Scan0 : nullptr;
        copy.AlphaPlane = alpha != nullptr ? alpha->Scan0 : nullptr;
        copy.Gdiplus = state;
      } else {
        std::free(block);
        std::free(state);
        FreeGdiplusBitmap(colour);
        FreeGdiplusBitmap(alpha);
      }
    } else {
      const uint32_t colourPart = src->ColourPartSize();
      const uint32_t alphaSize = src->AlphaSize();
      // Length comes from the header's two sizes, not from width and height. For the 5 x 2 picture
      // with alpha this is 40 + 76 + 10 = 126.
      const size_t length = kSurfaceHeaderSize + static_cast<size_t>(colourPart) + alphaSize;
      auto* block = static_cast<uint8_t*>(std::malloc(length));
      if (block != nullptr) {
        std::memcpy(block, src->Data, length);
        copy.Data = block;
        copy.Header = block;
        copy.BitmapInfo = block + kSurfaceHeaderSize;
        // The first field of the bitmap info is its own size, so colour starts right after it: 40
        // + 40 = 80 for blocks made by CreateSurface.
        copy.ColourBits = copy.BitmapInfo + ReadU32LE(src->BitmapInfo);
        copy.AlphaPlane = alphaSize != 0 ? copy.BitmapInfo + colourPart : nullptr;
      }
    }
    if (copy.Data != nullptr && src->Name != nullptr) copy.Name = NewName(src->Name);
  }
  // Reached on every outcome: if an allocation failed, copy is still empty and dst loses its old
  // picture.
  ReleaseSurface(dst);
  *dst = copy;
}

bool FillSurfaceRect(Surface* s, int left, int top, int right, int bottom, uint8_t blue,
                     uint8_t green, uint8_t red) {
  if (s == nullptr || s->Empty()) return false;
  const int w = static_cast<int>(s->Width());
  const int h = static_cast<int>(s->Height());
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::min(right, w);
  bottom = std::min(bottom, h);
  // Clipping may leave nothing to fill, which still counts as success. A picture of zero size can
  // also have null ColourBits.
  if (s->ColourBits == nullptr || left >= right || top >= bottom) return true;
  // One pixel is set and the first row grows by copies of what is filled
  // so far; every other row is a copy of the first.
  const size_t bytes = 3 * static_cast<size_t>(right - left);
  uint8_t* first = s->ColourRow(static_cast<uint32_t>(top)) + 3 * left;
  first[0] = blue;
  first[1] = green;
  first[2] = red;
  for (size_t done = 3; done < bytes;) {
    // n never exceeds done, so source and target do not overlap, as memcpy requires. Five pixels
    // are 15 bytes: done goes 3, 6, 12, then the last step copies only 3.
    const size_t n = std::min(done, bytes - done);
    std::memcpy(first + done, first, n);
    done += n;
  }
  for (int y = top + 1; y < bottom; ++y) {
    std::memcpy(s->ColourRow(static_cast<uint32_t>(y)) + 3 * left, first, bytes);
  }
  return true;
}

bool FillSurfaceAlpha(Surface* s, uint8_t value) {
  if (s == nullptr || !s->HasAlpha()) return false;
  // For the GDI+-backed kind the alpha size is stride * height, so all three bytes of each triple
  // and the row padding get the value too.
  std::memset(s->AlphaPlane, value, s->AlphaSize());
  return true;
}

void ReleaseSurface(Surface* s) {
  if (s == nullptr) return;
  // ColourBits, AlphaPlane, Header and BitmapInfo are never freed themselves: they point into
  // memory owned through Data, Dib or Gdiplus. Dib came from new and needs delete, the rest from
  // the C allocator.
  if (s->Data != nullptr) {
    if (s->Dib != nullptr) {
      std::free(s->Dib->Bits);
      delete s->Dib;
    }
    std::free(s->Data);
    std::free(s->Name);
    if (s->Gdiplus != nullptr) {
      FreeGdiplusBitmap(s->Gdiplus->Colour);
      FreeGdiplusBitmap(s->Gdiplus->Alpha);
      std::free(s->Gdiplus);
    }
  }
  *s = Surface{};
}

void DiscardSurfacePixels(Surface* s) {
  if (s == nullptr || s->Empty() || s->ColourBits == nullptr) return;
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pageSize <= 0) return;
  const auto page = static_cast<uintptr_t>(pageSize);
  const auto first = reinterpret_cast<uintptr_t>(s->ColourBits);
  // The start is rounded up and the end down, so pages shared with the header, alpha plane or
  // other heap data are kept. With 4096-byte pages, rows from 0x1050 to 0x4050 give 0x2000 to
  // 0x4000, two pages. Rows that cover no whole page give nothing back.
  const uintptr_t begin = (first + page - 1) & ~(page - 1);
  const uintptr_t end = (first + size_t(s->Stride()) * s->Height()) & ~(page - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

uint8_t* SurfacePixelAddr(const Surface* s, uint32_t x, uint32_t y) {
  if (s == nullptr || s->Empty() || s->ColourBits == nullptr) return nullptr;
  if (x >= s->Width() || y >= s->Height()) return nullptr;
  // In a 5 x 2 picture, pixel (1, 0) is in memory row 1, at byte 16 + 3 = 19.
  return s->ColourRow(y) + 3 * static_cast<size_t>(x);
}

uint8_t* SurfaceAlphaAddr(const Surface* s, uint32_t x, uint32_t y) {
  if (s == nullptr || s->Empty() || !s->HasAlpha()) return nullptr;
  if (x >= s->Width() || y >= s->Height()) return nullptr;
  // For x = 2 the alpha byte is 2 bytes into the row in a plain picture and 6 in a GDI+-backed
  // one.
  return s->AlphaRow(y) + static_cast<size_t>(s->AlphaStep()) * x;
}

// A stored 0 can mean transparent or no alpha at all; the returned pointer tells the two apart.
uint8_t* SurfaceAlphaAt(const Surface* s, uint8_t* out, uint32_t x, uint32_t y) {
  uint8_t* p = SurfaceAlphaAddr(s, x, y);
  if (out != nullptr) *out = p != nullptr ? *p : 0;
  return p;
}

uint8_t GetSurfaceAlpha(const Surface* s, uint32_t x, uint32_t y) {
  const uint8_t* p = SurfaceAlphaAddr(s, x, y);
  return p != nullptr ? *p : 0;
}

// The old name is freed before text is read, so text must not point into it.
void SetSurfaceName(Surface* s, const char* text) {
  std::free(s->Name);
  s->Name = text != nullptr ? NewName(text) : nullptr;
}

// ---- Masks ----

bool CreateMskImage(MskImage* m, uint16_t width, uint16_t height) {
  ReleaseMskImage(m);
  auto* block = static_cast<uint8_t*>(
      std::calloc(1, kMskHeaderSize + static_cast<size_t>(width) * height + 1));
  if (block == nullptr) return false;
  WriteU16LE(block + 10, width);
  WriteU16LE(block + 12, height);
  m->Data = block;
  m->MaskHeader = block;
  m->Values = block + kMskHeaderSize;
  return true;
}

bool FillMskImage(MskImage* m, uint8_t value) {
  if (m == nullptr || m->Empty()) return false;
  std::memset(m->Values, value, static_cast<size_t>(m->Width()) * m->Height());
  return true;
}

void ReleaseMskImage(MskImage* m) {
  if (m == nullptr) return;
  // Values and MaskHeader lie inside Data, so freeing Data covers them.
  std::free(m->Data);
  std::free(m->Name);
  *m = MskImage{};
}

uint8_t* MskPixelAddr(const MskImage* m, int32_t x, int32_t y) {
  // Negative coordinates are refused while still signed, before the casts below.
  if (m == nullptr || m->Empty() || x < 0 || y < 0) return nullptr;
  const uint32_t w = m->Width();
  const uint32_t h = m->Height();
  if (static_cast<uint32_t>(x) >= w || static_cast<uint32_t>(y) >= h) return nullptr;
  // In a 3 x 2 mask, (0, 0) is at Values + 3 and (2, 1) at Values + 2.
  return m->Values + static_cast<size_t>(w) * (h - 1 - static_cast<uint32_t>(y)) +
         static_cast<uint32_t>(x);
}

uint8_t SampleMskClamped(const MskImage* m, int32_t x, int32_t y) {
  if (m == nullptr || m->Empty()) return 255;
  const int32_t w = static_cast<int32_t>(m->Width());
  const int32_t h = static_cast<int32_t>(m->Height());
  // A mask with no values has nothing to read, and std::clamp needs its upper bound to be no lower
  // than 0.
  if (w == 0 || h == 0) return 255;
  // Points outside take the nearest edge value: in a 3 x 2 mask, (-4, 9) becomes (0, 1), which is
  // Values[0].
  x = std::clamp(x, 0, w - 1);
  y = std::clamp(y, 0, h - 1);
  return m->Values[static_cast<size_t>(w) * static_cast<size_t>(h - 1 - y) +
                   static_cast<size_t>(x)];
}

// Same rule as SetSurfaceName: the old name goes first, so text must be separate memory.
void SetMskName(MskImage* m, const char* text) {
  std::free(m->Name);
  m->Name = text != nullptr ? NewName(text) : nullptr;
}

}  // namespace zavo
