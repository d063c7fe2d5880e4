/*
 * Reads animation indexes from memory or from an open file and uses them to load single frames
 * into a surface. Both readers apply the same head check, fill a local index and hand it over only
 * once it is complete, so a refused index leaves the caller's untouched. The two frame loaders
 * open the path anew on each call, read the whole index and pass the chosen frame's position and
 * size to LoadCGFromHandle.
 */
#include "display/animation_file.h"

#include <utility>

#include "display/surface.h"
#include "platform/fs.h"
#include "shell/bytes.h"
#include "shell/gdiplus_session.h"

namespace zavo {

namespace {

// T must describe exactly F entries: a table whose size disagrees with its
// frame count is not an index.
bool CheckHead(uint32_t tableSize, uint32_t frameCount, uint64_t available) {
  // Widened to 64 bits: in 32 bits 357913942 entries would multiply to 8 and match a table of 8
  // bytes.
  if (static_cast<uint64_t>(frameCount) * kAniFrameEntrySize != tableSize) return false;
  return kAniHeadSize + static_cast<uint64_t>(tableSize) <= available;
}

void ParseEntries(const uint8_t* table, uint32_t frameCount, AniIndex& out) {
  out.Frames.resize(frameCount);
  for (uint32_t i = 0; i < frameCount; ++i) {
    const uint8_t* e = table + static_cast<size_t>(i) * kAniFrameEntrySize;
    out.Frames[i].DataOffset = ReadU32LE(e);
    out.Frames[i].DataSize = ReadU32LE(e + 4);
    out.Frames[i].DisplayTime = ReadU32LE(e + 8);
  }
}

}  // namespace

bool ParseAniIndex(const uint8_t* data, size_t size, uint64_t base, AniIndex& out) {
  if (data == nullptr || size < kAniHeadSize) return false;
  const uint32_t tableSize = ReadU32LE(data);
  const uint32_t frameCount = ReadU32LE(data + 4);
  if (!CheckHead(tableSize, frameCount, size)) return false;
  AniIndex index;
  index.TableSize = tableSize;
  index.FrameCount = frameCount;
  index.LoopStart = ReadU32LE(data + 8);
  // With base 1000 and three frames the frame data starts at 1000 + 12 + 36 = 1048.
  index.FrameDataPos = base + kAniHeadSize + tableSize;
  ParseEntries(data + kAniHeadSize, frameCount, index);
  out = std::move(index);
  return true;
}

bool ReadAniIndexFromFile(const fs::File& file, uint64_t offset, AniIndex& out) {
  const int64_t fileSize = file.Size();
  if (fileSize < 0 || offset > static_cast<uint64_t>(fileSize)) return false;
  const uint64_t available = static_cast<uint64_t>(fileSize) - offset;
  uint8_t head[kAniHeadSize];
  if (available < kAniHeadSize || file.ReadAt(offset, head, kAniHeadSize) != kAniHeadSize) {
    return false;
  }
  const uint32_t tableSize = ReadU32LE(head);
  const uint32_t frameCount = ReadU32LE(head + 4);
  // Checked before the table is allocated, so a damaged head cannot ask for more memory than the
  // file has bytes left.
  if (!CheckHead(tableSize, frameCount, available)) return false;
  std::vector<uint8_t> table(tableSize);
  // An index of no frames has an empty table and is still accepted.
  if (tableSize != 0 && file.ReadAt(offset + kAniHeadSize, table.data(), tableSize) != tableSize) {
    return false;
  }
  AniIndex index;
  index.TableSize = tableSize;
  index.FrameCount = frameCount;
  index.LoopStart = ReadU32LE(head + 8);
  index.FrameDataPos = offset + kAniHeadSize + tableSize;
  ParseEntries(table.data(), frameCount, index);
  out = std::move(index);
  return true;
}

bool GdiplusSession::LoadAniFrame(Surface* s, std::string_view path, uint32_t offset,
                                  uint32_t frame) {
  // Released before the first test, so a refused path, index or frame number does not leave the
  // earlier picture in s.
  ReleaseSurface(s);
  fs::File file;
  if (!file.Open(path)) return false;
  AniIndex index;
  if (!ReadAniIndexFromFile(file, offset, index)) return false;
  if (frame >= index.FrameCount) return false;
  return LoadCGFromHandle(s, &file, AniFramePos(index, frame), index.Frames[frame].DataSize);
}

bool GdiplusSession::LoadAniLastFrame(Surface* s, std::string_view path, uint32_t offset,
                                      uint32_t* frame) {
  ReleaseSurface(s);
  fs::File file;
  if (!file.Open(path)) return false;
  AniIndex index;
  if (!ReadAniIndexFromFile(file, offset, index)) return false;
  if (index.FrameCount == 0) {
    // No frame to read: the stored number stays a valid index.
    if (frame != nullptr) *frame = 0;
    return false;
  }
  const uint32_t last = index.FrameCount - 1;
  // Stored before the picture is loaded: the caller has the number even when LoadCGFromHandle
  // fails. A path or index refused earlier leaves it unwritten.
  if (frame != nullptr) *frame = last;
  return LoadCGFromHandle(s, &file, AniFramePos(index, last), index.Frames[last].DataSize);
}

bool GdiplusSession::ReadAniIndex(std::string_view path, uint32_t offset, AniIndex& out) {
  fs::File file;
  if (!file.Open(path)) return false;
  return ReadAniIndexFromFile(file, offset, out);
}

}  // namespace zavo
