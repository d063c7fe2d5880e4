// Sound sources (a byte range of a file, or bytes in memory) and their decoders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zavo::audiokit {

// A read-only byte range: of a file (read in place) or held in memory.
class ByteSource {
 public:
  // size bytes of the file from offset; size 0: to the end of the file. Null
  // (with *error set) when the file cannot be opened, is not a regular file,
  // or the range does not lie inside it.
  static std::unique_ptr<ByteSource> OpenFile(const char* path, uint64_t offset, uint64_t size,
                                              std::string* error);
  static std::unique_ptr<ByteSource> FromMemory(std::vector<uint8_t> bytes);

  ~ByteSource();
  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;

  uint64_t Size() const { return size_; }
  // Reads up to n bytes at pos (relative to the range); returns the bytes read.
  size_t ReadAt(uint64_t pos, void* buffer, size_t n) const;
  // Reads the whole range into memory and closes the file. False when the
  // range is too large to hold or cannot be read (the file then stays in use).
  bool CacheInMemory();

 private:
  ByteSource() = default;
  int fd_ = -1;
  uint64_t base_ = 0;
  uint64_t size_ = 0;
  std::vector<uint8_t> memory_;
};

// Decodes a source to 16-bit interleaved frames of one or two channels.
class Decoder {
 public:
  virtual ~Decoder() = default;
  int Rate() const { return rate_; }
  int Channels() const { return channels_; }
  // Frames the source announces (0 when unknown); a hint, never trusted for sizes.
  uint64_t AnnouncedFrames() const { return announcedFrames_; }
  // Decodes up to maxFrames frames into out (maxFrames * Channels() values).
  // Returns the frames decoded, 0 at the end, -1 on a decoding error.
  virtual long Read(int16_t* out, long maxFrames) = 0;

 protected:
  int rate_ = 0;
  int channels_ = 0;
  uint64_t announcedFrames_ = 0;
};

// Opens the decoder that reads source (libsndfile; libmpg123 for WAV files
// carrying MPEG audio). Null with *error set when the sound cannot be read.
// The decoder keeps a reference to source, which must outlive it.
std::unique_ptr<Decoder> OpenDecoder(ByteSource& source, std::string* error);

// A RIFF WAVE range as this kit reads it: the format chunk (as stored, at
// most kMaxFormatChunk bytes), the fact chunk's frame count when there is
// one, and the data chunk. The sound library never sees the file's own
// header: it reads a plain header built from these (see OpenDecoder).
struct WaveInfo {
  uint16_t formatTag = 0;  // the subformat's tag for WAVE_FORMAT_EXTENSIBLE
  uint16_t channels = 0;
  uint32_t rate = 0;
  uint16_t blockAlign = 0;
  uint16_t bitsPerSample = 0;
  std::vector<uint8_t> formatChunk;
  bool haveFact = false;
  uint32_t factFrames = 0;
  uint64_t dataOffset = 0;
  uint64_t dataSize = 0;
};
enum class WaveProbe { NotWave, Damaged, Ok };
// NotWave: no RIFF WAVE signature. Damaged (with *error set): the chunks or
// the format do not hold together; the sound is refused.
WaveProbe ProbeWave(const ByteSource& source, WaveInfo* info, std::string* error);

inline constexpr size_t kMaxFormatChunk = 1024;

// Limits on what a source may claim.
inline constexpr int kMinRate = 1000;
inline constexpr int kMaxRate = 384000;
inline constexpr int kMaxSourceChannels = 64;

}  // namespace zavo::audiokit
