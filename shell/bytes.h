// Little-endian reading and writing of fixed-layout records, byte by byte,
// so that no record depends on the host's byte order or struct layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace zavo {

inline uint16_t ReadU16LE(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t ReadU32LE(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline int16_t ReadI16LE(const uint8_t* p) { return static_cast<int16_t>(ReadU16LE(p)); }
inline int32_t ReadI32LE(const uint8_t* p) { return static_cast<int32_t>(ReadU32LE(p)); }

inline void WriteU16LE(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void WriteU32LE(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
inline void WriteI16LE(uint8_t* p, int16_t v) { WriteU16LE(p, static_cast<uint16_t>(v)); }
inline void WriteI32LE(uint8_t* p, int32_t v) { WriteU32LE(p, static_cast<uint32_t>(v)); }

// A growing byte buffer. The plain calls append at the end; the ...At calls
// write at an offset, growing the buffer with zero bytes when needed.
class ByteWriter {
 public:
  ByteWriter() = default;
  // Starts with size zero bytes.
  explicit ByteWriter(size_t size) : buf_(size, 0) {}

  size_t Size() const { return buf_.size(); }
  void Reserve(size_t n) { buf_.reserve(n); }
  const std::vector<uint8_t>& Data() const { return buf_; }
  std::vector<uint8_t> Take() { return std::move(buf_); }

  void U8(uint8_t v) { buf_.push_back(v); }
  void U16(uint16_t v) { WriteU16LE(Grow(2), v); }
  void U32(uint32_t v) { WriteU32LE(Grow(4), v); }
  void I16(int16_t v) { WriteI16LE(Grow(2), v); }
  void I32(int32_t v) { WriteI32LE(Grow(4), v); }
  void Bytes(const void* data, size_t size) {
    if (size != 0) std::memcpy(Grow(size), data, size);
  }
  void Zeros(size_t count) { buf_.resize(buf_.size() + count, 0); }

  void U8At(size_t offset, uint8_t v) { *At(offset, 1) = v; }
  void U16At(size_t offset, uint16_t v) { WriteU16LE(At(offset, 2), v); }
  void U32At(size_t offset, uint32_t v) { WriteU32LE(At(offset, 4), v); }
  void I16At(size_t offset, int16_t v) { WriteI16LE(At(offset, 2), v); }
  void I32At(size_t offset, int32_t v) { WriteI32LE(At(offset, 4), v); }
  void BytesAt(size_t offset, const void* data, size_t size) {
    if (size != 0) std::memcpy(At(offset, size), data, size);
  }

 private:
  uint8_t* Grow(size_t n) {
    size_t old = buf_.size();
    buf_.resize(old + n, 0);
    return buf_.data() + old;
  }
  uint8_t* At(size_t offset, size_t n) {
    if (buf_.size() < offset + n) buf_.resize(offset + n, 0);
    return buf_.data() + offset;
  }

  std::vector<uint8_t> buf_;
};

}  // namespace zavo
