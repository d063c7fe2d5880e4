// Mouse capture, cursor visibility and position, and cursor files.
//
// Cursor files are read here, not by the display server: a .cur holds one
// or more pictures (a bitmap with an AND mask, as icons store them) with a
// hot spot each; an .ani is a RIFF file whose frames are such files.
#include "platform/cursor.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/ui.h"

namespace zavo::platform {

namespace {

// Turns the bytes of a cursor file into an ARGB picture, and passes capture, visibility, position
// and the picture on to SDL. ParseCursorFile picks ParseAni or ParseCur by signature; a frame
// found by ParseAni goes through ParseCur as well, and ParseCur hands the bitmap to ParseDib. Each
// step passes on only its own slice of the data with its length, so offsets are checked against
// that slice. Parsing touches no shared state. SetWindowCursor swaps the shared cursor under the
// mutex, while the display count is a separate atomic.
std::atomic<int> g_cursorCount{0};
std::mutex g_cursorMutex;
SDL_Cursor* g_cursor = nullptr;  // the picture cursor shown, or null

constexpr int kMaxCursorSide = 256;

// Built byte by byte, low byte first, so p needs no alignment; the caller checks that the bytes
// are there.
uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Always returns false, so a parser can set the reason and leave in one statement.
bool Fail(std::string* reason, const char* why) {
  if (reason != nullptr) *reason = why;
  return false;
}

// One picture of an icon directory: a bitmap header, palette, colour rows
// and AND mask rows, both bottom-up.
bool ParseDib(const uint8_t* p, size_t n, int hotX, int hotY, CursorImage& out, std::string* reason) {
  // Tested before the header is read, as a PNG signature would otherwise be taken for a header
  // size.
  if (n >= 8 && std::memcmp(p, "\x89PNG", 4) == 0) return Fail(reason, "PNG cursor pictures are not supported");
  if (n < 40) return Fail(reason, "bitmap header cut off");
  const uint32_t headerSize = U32(p);
  const int32_t width = int32_t(U32(p + 4));
  const int32_t doubleHeight = int32_t(U32(p + 8));
  const uint16_t bits = U16(p + 14);
  const uint32_t compression = U32(p + 16);
  uint32_t colours = U32(p + 32);
  if (headerSize < 40 || headerSize > n) return Fail(reason, "bad bitmap header size");
  // The stored height counts the colour rows and the mask rows together: a 32 x 32 picture says
  // 64, so an odd value is refused.
  if (width <= 0 || width > kMaxCursorSide || doubleHeight <= 0 || doubleHeight > 2 * kMaxCursorSide ||
      doubleHeight % 2 != 0) {
    return Fail(reason, "bad picture size");
  }
  if (compression != 0) return Fail(reason, "compressed cursor pictures are not supported");
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return Fail(reason, "bad bit count");
  const int height = doubleHeight / 2;
  if (bits <= 8) {
    // A count of 0 stands for the full palette, and a larger one is cut to it: 16 entries at 4
    // bits.
    if (colours == 0 || colours > (1u << bits)) colours = 1u << bits;
  } else {
    colours = 0;
  }
  const size_t paletteAt = headerSize;
  const size_t colourAt = paletteAt + size_t(colours) * 4;
  // Rows are padded to 4 bytes: 5 pixels at 24 bits are 120 bits, which round up to 128, or 16
  // bytes.
  const size_t colourStride = ((size_t(width) * bits + 31) / 32) * 4;
  const size_t maskAt = colourAt + colourStride * size_t(height);
  const size_t maskStride = ((size_t(width) + 31) / 32) * 4;
  // Only a 32-bit picture may lack its mask, since its alpha can give the shape.
  if (maskAt > n || (bits != 32 && maskAt + maskStride * size_t(height) > n)) {
    return Fail(reason, "picture data cut off");
  }
  const bool hasMask = maskAt + maskStride * size_t(height) <= n;
  // Nothing is written to out before this point, so a refused file leaves it as it was.
  out.Width = width;
  out.Height = height;
  out.HotX = std::min(hotX, width - 1);
  out.HotY = std::min(hotY, height - 1);
  out.Argb.assign(size_t(width) * size_t(height), 0);
  bool anyAlpha = false;
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = p + colourAt + colourStride * size_t(height - 1 - y);
    const uint8_t* mask = p + maskAt + maskStride * size_t(height - 1 - y);
    for (int x = 0; x < width; ++x) {
      uint32_t b = 0, g = 0, r = 0, a = 255;
      if (bits == 32) {
        b = row[x * 4];
        g = row[x * 4 + 1];
        r = row[x * 4 + 2];
        a = row[x * 4 + 3];
        anyAlpha = anyAlpha || a != 0;
      } else if (bits == 24) {
        b = row[x * 3];
        g = row[x * 3 + 1];
        r = row[x * 3 + 2];
      } else {
        const size_t bit = size_t(x) * bits;
        // The leftmost pixel sits in the high bits: at 4 bits, x = 0 shifts by 4 and x = 1 by 0.
        const uint32_t index = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        // An index past a short palette stays black instead of reading colour rows as palette.
        if (index < colours) {
          const uint8_t* c = p + paletteAt + index * 4;
          b = c[0];
          g = c[1];
          r = c[2];
        }
      }
      // The AND mask marks the transparent pixels of pictures without alpha.
      if (bits != 32 && hasMask && (mask[x / 8] >> (7 - x % 8) & 1) != 0) a = 0;
      out.Argb[size_t(y) * width + x] = a << 24 | r << 16 | g << 8 | b;
    }
  }
  // A 32-bit picture whose alpha is all 0 carries its shape in the mask.
  if (bits == 32 && !anyAlpha) {
    for (int y = 0; y < height; ++y) {
      const uint8_t* mask = p + maskAt + maskStride * size_t(height - 1 - y);
      for (int x = 0; x < width; ++x) {
        const bool clear = hasMask && (mask[x / 8] >> (7 - x % 8) & 1) != 0;
        // Alpha is known to be 0 here, so OR is enough to make the pixel opaque; without a mask
        // the whole picture becomes opaque.
        if (!clear) out.Argb[size_t(y) * width + x] |= 0xFF000000u;
      }
    }
  }
  return true;
}

bool ParseCur(const uint8_t* p, size_t n, CursorImage& out, std::string* reason) {
  if (n < 6 || U16(p) != 0 || (U16(p + 2) != 2 && U16(p + 2) != 1)) return Fail(reason, "not a cursor file");
  const uint16_t count = U16(p + 4);
  if (count == 0 || 6 + size_t(count) * 16 > n) return Fail(reason, "bad picture directory");
  const uint8_t* e = p + 6;  // the first picture
  const uint32_t size = U32(e + 8), offset = U32(e + 12);
  // Testing offset first keeps n - offset from wrapping.
  if (offset > n || size > n - offset) return Fail(reason, "picture outside the file");
  const bool isCursor = U16(p + 2) == 2;
  // Type 1 is an icon, whose directory entry has no hot spot in these fields, so 0, 0 is used.
  return ParseDib(p + offset, size, isCursor ? U16(e + 4) : 0, isCursor ? U16(e + 6) : 0, out, reason);
}

// The first "icon" chunk of an animated cursor's frame list.
bool ParseAni(const uint8_t* p, size_t n, CursorImage& out, std::string* reason) {
  // Skips "RIFF", the size and "ACON"; the caller has checked that these 12 bytes exist.
  size_t at = 12;
  while (at + 8 <= n) {
    const uint8_t* id = p + at;
    const uint32_t size = U32(p + at + 4);
    const size_t body = at + 8;
    if (size > n - body) return Fail(reason, "chunk cut off");
    if (std::memcmp(id, "LIST", 4) == 0) {
      if (size >= 4 && std::memcmp(p + body, "fram", 4) == 0) {
        size_t f = body + 4;
        const size_t end = body + size;
        while (f + 8 <= end) {
          const uint32_t frameSize = U32(p + f + 4);
          if (frameSize > end - (f + 8)) return Fail(reason, "frame cut off");
          if (std::memcmp(p + f, "icon", 4) == 0) return ParseCur(p + f + 8, frameSize, out, reason);
          // Chunks are padded to an even length: a 5-byte frame advances by 8 + 5 + 1 = 14.
          f += 8 + frameSize + (frameSize & 1);
        }
      }
    }
    at = body + size + (size & 1);
  }
  return Fail(reason, "no frame in the animated cursor");
}

}  // namespace

void CaptureMouse(Window*, bool capture) {
  if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_CaptureMouse(capture ? SDL_TRUE : SDL_FALSE);
}

int ShowCursor(bool show) {
  // The result of the atomic step itself is used, so concurrent calls each get their own count.
  // From 0, two hides give -2, and two shows are needed before the cursor is visible again.
  int count = show ? ++g_cursorCount : --g_cursorCount;
  if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_ShowCursor(count >= 0 ? SDL_ENABLE : SDL_DISABLE);
  return count;
}

void WarpMouse(Window* window, int x, int y) {
  SDL_Window* w = GetSdlWindow(window);
  if (w != nullptr && SDL_WasInit(SDL_INIT_VIDEO)) SDL_WarpMouseInWindow(w, x, y);
}

bool ParseCursorFile(const uint8_t* data, size_t size, CursorImage& out, std::string* reason) {
  if (data == nullptr) return Fail(reason, "no data");
  if (size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "ACON", 4) == 0) {
    return ParseAni(data, size, out, reason);
  }
  return ParseCur(data, size, out, reason);
}

void SetWindowCursor(const CursorImage* image) {
  if (!SDL_WasInit(SDL_INIT_VIDEO)) return;
  std::lock_guard lock(g_cursorMutex);
  SDL_Cursor* next = nullptr;
  // The pixel count must match the size, because SDL reads Width * Height pixels straight from the
  // vector.
  if (image != nullptr && image->Width > 0 && image->Height > 0 &&
      image->Argb.size() == size_t(image->Width) * size_t(image->Height)) {
    // The surface borrows the pixels without copying them, so it is freed before image can go
    // away.
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
        const_cast<uint32_t*>(image->Argb.data()), image->Width, image->Height, 32, image->Width * 4,
        SDL_PIXELFORMAT_ARGB8888);
    if (surface != nullptr) {
      next = SDL_CreateColorCursor(surface, image->HotX, image->HotY);
      SDL_FreeSurface(surface);
    }
  }
  // The new cursor is set before the old one is freed, so the one in use is never freed. If no
  // cursor could be made, the default is shown and g_cursor becomes null.
  SDL_SetCursor(next != nullptr ? next : SDL_GetDefaultCursor());
  if (g_cursor != nullptr) SDL_FreeCursor(g_cursor);
  g_cursor = next;
}

}  // namespace zavo::platform
