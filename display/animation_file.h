// Animation files: a head (table size T, frame count F, loop-start frame L),
// a table of F 12-byte frame entries and the frames' containers (ZAVOCG00 or
// ZEVAVI01). All numbers are 32-bit unsigned little-endian; frame offsets
// count from the start of the frame data (12 + T).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zavo {

namespace fs {
class File;
}

constexpr size_t kAniHeadSize = 12;
constexpr size_t kAniFrameEntrySize = 12;

struct AniFrameEntry {
  uint32_t DataOffset = 0;   // from the start of the frame data
  uint32_t DataSize = 0;     // bytes
  uint32_t DisplayTime = 0;  // milliseconds
};

struct AniIndex {
  uint32_t TableSize = 0;   // T
  uint32_t FrameCount = 0;  // F
  uint32_t LoopStart = 0;   // L
  // Absolute position of the frame data: offset + 12 + T.
  uint64_t FrameDataPos = 0;
  std::vector<AniFrameEntry> Frames;  // F entries
};

// Parses an index from memory (data = the start of the animation data, size
// = the bytes available). Refused (false) when the head or table does not
// fit or when T is not 12 * F. Entries are not checked here: each frame's
// decoder is bounded by the data it is given. base is added to FrameDataPos.
bool ParseAniIndex(const uint8_t* data, size_t size, uint64_t base, AniIndex& out);

// Reads and checks the index of the animation data at offset in an open file
// (bounded by the file's end). False when refused.
bool ReadAniIndexFromFile(const fs::File& file, uint64_t offset, AniIndex& out);

// Absolute position of frame i (no range check).
inline uint64_t AniFramePos(const AniIndex& index, uint32_t i) {
  return index.FrameDataPos + index.Frames[i].DataOffset;
}

}  // namespace zavo
