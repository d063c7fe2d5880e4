/*
 * Turns a byte range into 16-bit interleaved frames, picking the reader by looking at the bytes
 * rather than at a file name. OpenDecoder runs ProbeWave first, which walks the RIFF chunks into a
 * WaveInfo; WAV data with tag 0x55 or 0x50 goes to libmpg123, Ogg streams to vorbisfile, and what
 * remains to libsndfile. Those three readers fetch their input through ByteSource::ReadAt and keep
 * a plain pointer to the source, while a fourth takes frames from a caller's callback. A reader's
 * Open must succeed before Read, since it sets the channel count that decides the size of a frame.
 */
#include "audiokit/decoder.h"

#include <fcntl.h>
#include <mpg123.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>

namespace zavo::audiokit {

namespace {

// A source larger than this is not copied into memory.
constexpr uint64_t kMaxCachedBytes = uint64_t(512) << 20;

// Builds the value from single bytes, so neither the host's byte order nor the pointer's alignment
// matters: the bytes 0x44 0xAC give 0xAC44, which is 44100.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
  // Each byte is widened to unsigned before its shift; as a plain int, a top byte of 0x80 or more
  // would be shifted into the sign bit.
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Scales by 32767 and rounds, so 0.25 becomes 8191.75 and then 8192. Values at or beyond full
// scale are clamped first, which keeps the final cast in range. NaN has its own test because both
// comparisons are false for it.
int16_t ToPcm16(float v) {
  if (std::isnan(v)) return 0;  // a damaged sample is silence, not full scale
  if (v <= -1.0f) return -32768;
  if (v >= 1.0f) return 32767;
  return static_cast<int16_t>(std::lrintf(v * 32767.0f));
}

// ---- libsndfile over a byte range ------------------------------------------

// What the library reads: the source as it is, or, for a WAV file, a plain
// header built here followed by the source's data chunk.
struct VirtualFile {
  // Borrowed; it has to outlive the library handle that reads through this struct.
  const ByteSource* source = nullptr;
  std::vector<uint8_t> header;
  // Where the sound's bytes start in the source, which is usually not where they start in the
  // virtual file: there they follow header directly.
  uint64_t dataOffset = 0;
  uint64_t dataSize = 0;
  sf_count_t pos = 0;

  // An empty header means the source is passed through unchanged; a header from PlainWaveHeader is
  // never empty, so the two modes cannot be confused. A 44-byte header before 1000 data bytes
  // gives a size of 1044.
  uint64_t Size() const { return header.empty() ? source->Size() : header.size() + dataSize; }
};

sf_count_t VioLength(void* user) {
  return static_cast<sf_count_t>(static_cast<VirtualFile*>(user)->Size());
}

sf_count_t VioSeek(sf_count_t offset, int whence, void* user) {
  auto* f = static_cast<VirtualFile*>(user);
  const sf_count_t size = static_cast<sf_count_t>(f->Size());
  sf_count_t base = 0;
  if (whence == SEEK_CUR) base = f->pos;
  else if (whence == SEEK_END) base = size;
  else if (whence != SEEK_SET) return -1;
  // base is zero or more, so adding a negative offset cannot overflow; only a positive one needs
  // the test, and it is made before the sum.
  if ((offset > 0 && base > LLONG_MAX - offset)) return -1;
  const sf_count_t target = base + offset;
  if (target < 0) return -1;
  f->pos = target;  // past the end is allowed; reads there give nothing
  return f->pos;
}

// Serves one read from up to two places. With a 44-byte header, a read of 100 bytes at position 40
// takes 4 bytes from the header and asks the source for the other 96, starting at dataOffset.
sf_count_t VioRead(void* ptr, sf_count_t count, void* user) {
  auto* f = static_cast<VirtualFile*>(user);
  if (count <= 0 || f->pos < 0) return 0;
  auto* out = static_cast<uint8_t*>(ptr);
  uint64_t pos = static_cast<uint64_t>(f->pos);
  size_t want = static_cast<size_t>(count);
  size_t got = 0;
  if (f->header.empty()) {
    got = f->source->ReadAt(pos, out, want);
  } else {
    if (pos < f->header.size()) {
      got = static_cast<size_t>(std::min<uint64_t>(want, f->header.size() - pos));
      std::memcpy(out, f->header.data() + pos, got);
      pos += got;
    }
    // If the header alone filled the request, pos may still lie inside it and this subtraction
    // wraps round. The got < want test below comes first and keeps the wrapped value from being
    // used.
    const uint64_t inData = pos - f->header.size();
    if (got < want && inData < f->dataSize) {
      // Stops at the end of the data chunk, so chunks stored after it in the source are not seen
      // as sound.
      const size_t n = static_cast<size_t>(std::min<uint64_t>(want - got, f->dataSize - inData));
      got += f->source->ReadAt(f->dataOffset + inData, out + got, n);
    }
  }
  // Moves on by the bytes delivered, not the bytes asked for, so a short read does not skip
  // anything.
  f->pos += static_cast<sf_count_t>(got);
  return static_cast<sf_count_t>(got);
}

// Writes the four id characters and the size in little-endian order, lowest byte first. The id
// needs no terminator, but four characters must be readable.
void PutChunk(std::vector<uint8_t>& out, const char* id, uint32_t size) {
  out.insert(out.end(), id, id + 4);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(size >> (8 * i)));
}

// RIFF, the format chunk, the fact chunk when there was one, and the data
// chunk's head: every size in it agrees with the bytes that follow.
std::vector<uint8_t> PlainWaveHeader(const WaveInfo& wave) {
  // The stored format chunk is copied byte for byte further down, including an extensible one, so
  // the library sees the original tag and extra fields.
  const uint32_t fmtSize = static_cast<uint32_t>(wave.formatChunk.size());
  // Nothing is lost in the cast: ProbeWave takes dataSize as the smaller of a 32-bit chunk size
  // and the bytes left.
  const uint32_t dataSize = static_cast<uint32_t>(wave.dataSize);
  std::vector<uint8_t> h;
  // Counts what follows the RIFF size field. A 16-byte format chunk, no fact chunk and 1000 data
  // bytes give 4 + 24 + 0 + 8 + 1000 = 1036, which is 8 less than the 1044 bytes of the whole. The
  // sum is 64-bit because data near 4 GiB plus the header can exceed 32 bits; the next line then
  // clamps it instead of letting it wrap.
  const uint64_t riff = 4 + (8 + fmtSize + (fmtSize & 1)) + (wave.haveFact ? 12 : 0) + 8 +
                        uint64_t(dataSize) + (dataSize & 1);
  PutChunk(h, "RIFF", static_cast<uint32_t>(std::min<uint64_t>(riff, UINT32_MAX)));
  h.insert(h.end(), {'W', 'A', 'V', 'E'});
  PutChunk(h, "fmt ", fmtSize);
  h.insert(h.end(), wave.formatChunk.begin(), wave.formatChunk.end());
  // RIFF chunks start on even offsets, and the pad byte is not counted in the chunk's own size.
  // Without it the next chunk's id would be read one byte off.
  if (fmtSize & 1) h.push_back(0);
  if (wave.haveFact) {
    PutChunk(h, "fact", 4);
    for (int i = 0; i < 4; ++i) h.push_back(static_cast<uint8_t>(wave.factFrames >> (8 * i)));
  }
  PutChunk(h, "data", dataSize);
  return h;
}

// The handle is opened for reading only; the callback fills its slot in the table and accepts no
// bytes.
sf_count_t VioWrite(const void*, sf_count_t, void*) { return 0; }

sf_count_t VioTell(void* user) { return static_cast<VirtualFile*>(user)->pos; }

// Reads every sample format as float and converts it with ToPcm16, so one path covers all of
// libsndfile's encodings. Of a source with more than two channels the first two are kept; the
// others are dropped, not mixed in.
class SndfileDecoder final : public Decoder {
 public:
  ~SndfileDecoder() override {
    // The destructor body runs before the members are destroyed, so vf_ still exists if the
    // library calls back while closing.
    if (file_ != nullptr) sf_close(file_);
  }

  // wave: the source is a WAV file already walked by ProbeWave.
  bool Open(ByteSource& source, const WaveInfo* wave, std::string* error) {
    vf_.source = &source;
    if (wave != nullptr) {
      vf_.header = PlainWaveHeader(*wave);
      vf_.dataOffset = wave->dataOffset;
      vf_.dataSize = wave->dataSize;
    }
    // The callbacks receive the address of vf_ as their user pointer, so this object must not move
    // while file_ is open.
    SF_VIRTUAL_IO io{VioLength, VioSeek, VioRead, VioWrite, VioTell};
    // Zeroed because libsndfile expects the format field to be 0 when it opens a file for reading.
    SF_INFO info{};
    file_ = sf_open_virtual(&io, SFM_READ, &info, &vf_);
    if (file_ == nullptr) {
      // There is no handle after a failed open; passing null asks for the error of that last open.
      if (error) *error = std::string("unreadable sound: ") + sf_strerror(nullptr);
      return false;
    }
    if (info.channels < 1 || info.channels > kMaxSourceChannels || info.samplerate < kMinRate ||
        info.samplerate > kMaxRate) {
      // file_ stays set on this refusal, and the destructor closes it.
      if (error) *error = "unsupported sound format (channels or rate out of range)";
      return false;
    }
    sourceChannels_ = info.channels;
    channels_ = std::min(info.channels, 2);
    rate_ = info.samplerate;
    announcedFrames_ = info.frames > 0 ? static_cast<uint64_t>(info.frames) : 0;
    return true;
  }

  long Read(int16_t* out, long maxFrames) override {
    if (maxFrames <= 0) return 0;
    // Sized for the source's channels, not the output's: the library delivers whole frames. 8192
    // frames of a 6-channel source need 49152 floats.
    scratch_.resize(static_cast<size_t>(maxFrames) * static_cast<size_t>(sourceChannels_));
    const sf_count_t got = sf_readf_float(file_, scratch_.data(), maxFrames);
    // A count of 0 can mean the end or a failure, and only the handle's error state tells them
    // apart.
    if (got <= 0) return sf_error(file_) != SF_ERR_NO_ERROR ? -1 : 0;
    for (sf_count_t i = 0; i < got; ++i) {
      const float* frame = &scratch_[static_cast<size_t>(i) * static_cast<size_t>(sourceChannels_)];
      // frame steps by all source channels while c stops at channels_, which is how the extra
      // channels are left out.
      for (int c = 0; c < channels_; ++c) *out++ = ToPcm16(frame[c]);
    }
    return static_cast<long>(got);
  }

 private:
  SNDFILE* file_ = nullptr;
  VirtualFile vf_;
  int sourceChannels_ = 0;
  std::vector<float> scratch_;
};

// ---- libmpg123 over the data chunk of a WAV file -----------------------------

class MpegDecoder final : public Decoder {
 public:
  ~MpegDecoder() override {
    if (handle_ != nullptr) {
      mpg123_close(handle_);
      mpg123_delete(handle_);
    }
  }

  // Sets up libmpg123 in feed mode and pushes data into it until it reports the stream's format.
  // An object whose Open failed is fit only for destruction, which releases the handle.
  bool Open(ByteSource& source, uint64_t dataOffset, uint64_t dataSize, std::string* error) {
    static std::once_flag once;
    // The library's set-up runs once for the process, even when several threads open sounds at the
    // same time.
    std::call_once(once, [] { mpg123_init(); });
    source_ = &source;
    pos_ = dataOffset;
    // Feed stops here, so chunks after the data are not handed over as MPEG frames.
    end_ = dataOffset + dataSize;
    int err = MPG123_OK;
    handle_ = mpg123_new(nullptr, &err);
    if (handle_ == nullptr) {
      if (error) *error = "MPEG decoder unavailable";
      return false;
    }
    mpg123_param(handle_, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
    // One output encoding: 16-bit, at the stream's own rate and channels.
    mpg123_format_none(handle_);
    const long* rates = nullptr;
    size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    // The call above emptied the list of accepted outputs; this puts back each rate the library
    // lists, in mono and stereo, with one encoding. Read relies on that when it counts two bytes
    // per sample.
    for (size_t i = 0; i < rateCount; ++i) {
      mpg123_format(handle_, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    }
    if (mpg123_open_feed(handle_) != MPG123_OK) {
      if (error) *error = "MPEG decoder unavailable";
      return false;
    }
    // Decode until the stream's format is known.
    for (int guard = 0;; ++guard) {
      // A turn that returns OK with no output changes nothing visible here, so the counter is what
      // bounds a stream that never yields a format.
      if (guard > 1000000) {
        if (error) *error = "damaged MPEG audio";
        return false;
      }
      size_t done = 0;
      // The new-format result comes before the audio it describes, so leaving the loop on it loses
      // no samples. Output that arrives before a format is known is treated as damage below.
      const int r = mpg123_read(handle_, buffer_, sizeof(buffer_), &done);
      if (r == MPG123_NEW_FORMAT) break;
      if (r == MPG123_NEED_MORE) {
        if (!Feed()) {
          if (error) *error = "no MPEG audio in the WAV data";
          return false;
        }
        continue;
      }
      if (r != MPG123_OK || done > 0) {
        if (error) *error = "damaged MPEG audio";
        return false;
      }
    }
    long rate = 0;
    int channels = 0, encoding = 0;
    if (mpg123_getformat(handle_, &rate, &channels, &encoding) != MPG123_OK ||
        encoding != MPG123_ENC_SIGNED_16 || channels < 1 || channels > 2 || rate < kMinRate ||
        rate > kMaxRate) {
      if (error) *error = "unsupported MPEG audio format";
      return false;
    }
    rate_ = static_cast<int>(rate);
    channels_ = channels;
    return true;
  }

  // Fills out with whole frames, feeding the library whenever it runs dry. ended_ and failed_
  // outlast the call: after an error behind some good frames, this call returns the frames and the
  // next one, finding nothing more, returns -1.
  long Read(int16_t* out, long maxFrames) override {
    const size_t frameBytes = static_cast<size_t>(channels_) * 2;
    const size_t want = static_cast<size_t>(maxFrames) * frameBytes;
    size_t filled = 0;
    auto* dst = reinterpret_cast<unsigned char*>(out);
    while (filled + frameBytes <= want && !ended_) {
      size_t done = 0;
      const int r = mpg123_read(handle_, dst + filled, want - filled, &done);
      // Counted before the result is examined, because a call can deliver bytes and ask for more
      // input at once.
      filled += done;
      if (r == MPG123_OK) continue;
      if (r == MPG123_NEED_MORE) {
        if (!Feed()) ended_ = true;
        continue;
      }
      if (r == MPG123_DONE) {
        ended_ = true;
      } else if (r == MPG123_NEW_FORMAT) {
        long rate = 0;
        int channels = 0, encoding = 0;
        mpg123_getformat(handle_, &rate, &channels, &encoding);
        // The library may announce the same format again; that is no change, and the loop goes on.
        if (rate != rate_ || channels != channels_) {
          ended_ = true;  // a format change mid-stream: keep what came before
          // Reported as an error only when this call has no whole frame to return; otherwise the
          // sound simply ends early.
          failed_ = filled < frameBytes;
        }
      } else {
        ended_ = true;
        failed_ = true;
      }
    }
    // Rounds down, so bytes of an incomplete last frame are not reported.
    const long frames = static_cast<long>(filled / frameBytes);
    if (frames == 0 && failed_) return -1;
    return frames;
  }

 private:
  // Hands the decoder the next piece of the data chunk; false at its end.
  bool Feed() {
    if (pos_ >= end_) return false;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof(feed_), end_ - pos_));
    const size_t got = source_->ReadAt(pos_, feed_, n);
    // A source that yields nothing before end_, such as a shortened file, is treated as the end of
    // the sound.
    if (got == 0) return false;
    pos_ += got;
    return mpg123_feed(handle_, feed_, got) == MPG123_OK;
  }

  mpg123_handle* handle_ = nullptr;
  const ByteSource* source_ = nullptr;
  uint64_t pos_ = 0;
  uint64_t end_ = 0;
  bool ended_ = false;
  bool failed_ = false;
  unsigned char feed_[16384];
  // Only Open uses this, as a place for output while it looks for the format; Read decodes
  // straight into the caller's buffer.
  unsigned char buffer_[8192];
};

// ---- a stream the caller produces ------------------------------------------------

class StreamDecoder final : public Decoder {
 public:
  // Takes charge of user: close, when given, runs once in the destructor, so the object must be
  // the only one to hold this pair.
  StreamDecoder(int channels, int rate, long (*read)(void*, int16_t*, long), void (*close)(void*),
                void* user)
      : read_(read), close_(close), user_(user) {
    channels_ = channels;
    rate_ = rate;
  }
  ~StreamDecoder() override {
    if (close_ != nullptr) close_(user_);
  }
  long Read(int16_t* out, long maxFrames) override {
    const long got = read_(user_, out, maxFrames);
    // A count above the request is turned into an error, so the caller does not go on to use more
    // frames than out has room for. Zero and negative results pass through.
    return got > maxFrames ? -1 : got;
  }

 private:
  long (*read_)(void*, int16_t*, long);
  void (*close_)(void*);
  void* user_;
};

// ---- Ogg Vorbis headers ----------------------------------------------------------

// libsndfile's Vorbis path leaks what the Vorbis library allocated whenever
// it refuses a file's headers; the Vorbis library's own file reader frees
// everything on a refusal, so it checks the headers first.
struct OggCursor {
  // Borrowed, like the source pointers of the other readers.
  const ByteSource* source;
  uint64_t pos;
};

size_t OggRead(void* ptr, size_t size, size_t count, void* user) {
  auto* c = static_cast<OggCursor*>(user);
  // Rejects a size of 0, which would divide by zero below, and a product that would overflow
  // size_t.
  if (size == 0 || count > SIZE_MAX / size) return 0;
  const size_t got = c->source->ReadAt(c->pos, ptr, size * count);
  c->pos += got;
  // Follows fread in returning whole items, not bytes, while the cursor has moved by bytes.
  return got / size;
}

int OggSeek(void* user, ogg_int64_t offset, int whence) {
  auto* c = static_cast<OggCursor*>(user);
  const int64_t size = static_cast<int64_t>(c->source->Size());
  // An unknown whence also lands on size here; the next line refuses it before base is used.
  int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? int64_t(c->pos) : size;
  if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return -1;
  // Compares the offset with the room on each side instead of adding first, so nothing can
  // overflow. In a source of 1000 bytes with the cursor at 900, offsets from -900 to 100 are
  // accepted. Unlike VioSeek, this refuses a target past the end.
  if (offset < -base || offset > size - base) return -1;
  c->pos = static_cast<uint64_t>(base + offset);
  return 0;
}

long OggTell(void* user) { return static_cast<long>(static_cast<OggCursor*>(user)->pos); }

// True when the source is an Ogg stream. Every Ogg stream goes to the Vorbis
// reader (it refuses other codecs), never to libsndfile.
bool IsOgg(const ByteSource& source) {
  uint8_t head[4];
  // The length test comes first, so a source under four bytes is turned down without comparing
  // unset bytes.
  return source.ReadAt(0, head, sizeof(head)) == sizeof(head) && std::memcmp(head, "OggS", 4) == 0;
}

// Ogg Vorbis through the Vorbis file reader itself: libsndfile's own Ogg
// reader leaks its Vorbis state on some damaged streams, and this reader
// frees everything, also when it refuses a file.
class VorbisDecoder final : public Decoder {
 public:
  ~VorbisDecoder() override {
    // A failed open has already cleared vf_, so it is cleared here only when open_ was set.
    if (open_) ov_clear(&vf_);
  }

  bool Open(const ByteSource& source, std::string* error) {
    cursor_ = OggCursor{&source, 0};
    // The null entry is the close callback: the source belongs to the caller. Having a seek
    // callback lets vorbisfile work out the total length asked for below.
    const ov_callbacks callbacks{OggRead, OggSeek, nullptr, OggTell};
    if (ov_open_callbacks(&cursor_, &vf_, nullptr, 0, callbacks) != 0) {  // cleared by the call
      if (error) *error = "damaged Ogg Vorbis headers";
      return false;
    }
    // Set before the format checks, so a stream refused by them is still cleared by the
    // destructor.
    open_ = true;
    const vorbis_info* vi = ov_info(&vf_, -1);
    if (vi == nullptr || vi->channels < 1 || vi->channels > kMaxSourceChannels ||
        vi->rate < kMinRate || vi->rate > kMaxRate) {
      if (error) *error = "unsupported sound format (channels or rate out of range)";
      return false;
    }
    sourceChannels_ = vi->channels;
    channels_ = std::min(vi->channels, 2);
    rate_ = static_cast<int>(vi->rate);
    const ogg_int64_t total = ov_pcm_total(&vf_, -1);
    // The total is negative when the library cannot tell it; that becomes 0, meaning unknown.
    announcedFrames_ = total > 0 ? static_cast<uint64_t>(total) : 0;
    return true;
  }

  long Read(int16_t* out, long maxFrames) override {
    long done = 0;
    int holes = 0;
    while (done < maxFrames) {
      float** pcm = nullptr;
      int section = 0;
      // Keeps each request small enough for the int parameter; the loop makes up the rest.
      const long want = std::min<long>(maxFrames - done, 4096);
      const long got = ov_read_float(&vf_, &pcm, static_cast<int>(want), &section);
      if (got == 0) break;
      if (got < 0) {
        // A gap in the data is skipped; anything else ends the sound.
        if (got == OV_HOLE && ++holes < 64) continue;
        return done > 0 ? done : -1;
      }
      // A chained stream whose later part has other channels is not followed.
      const vorbis_info* vi = ov_info(&vf_, section);
      // pcm holds one pointer per channel of the current section, so this must be checked before
      // pcm[c] is used: a mono section in a stereo stream has no second pointer. The frames just
      // decoded from that section are dropped.
      if (vi == nullptr || vi->channels != sourceChannels_) return done > 0 ? done : -1;
      for (long i = 0; i < got; ++i) {
        // The library returns one array per channel; this interleaves them, left then right.
        for (int c = 0; c < channels_; ++c) *out++ = ToPcm16(pcm[c][i]);
      }
      done += got;
    }
    return done;
  }

 private:
  OggVorbis_File vf_{};
  OggCursor cursor_{nullptr, 0};
  bool open_ = false;
  int sourceChannels_ = 0;
};

}  // namespace

std::unique_ptr<Decoder> OpenStreamDecoder(int channels, int rate,
                                           long (*read)(void*, int16_t*, long),
                                           void (*close)(void*), void* user, std::string* error) {
  if (read == nullptr || channels < 1 || channels > 2 || rate < kMinRate || rate > kMaxRate) {
    // No StreamDecoder exists yet to do this. Closing here means user is released exactly once
    // whether the stream is accepted or refused, so the caller must not close it after a failure.
    if (close != nullptr) close(user);
    if (error) *error = "unsupported sound stream";
    return nullptr;
  }
  return std::make_unique<StreamDecoder>(channels, rate, read, close, user);
}

// ---- ByteSource ---------------------------------------------------------------

std::unique_ptr<ByteSource> ByteSource::OpenFile(const char* path, uint64_t offset, uint64_t size,
                                                 std::string* error) {
  if (path == nullptr || path[0] == '\0') {
    if (error) *error = "no file name";
    return nullptr;
  }
  // O_CLOEXEC keeps the descriptor from leaking into programs the process starts.
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = std::string("cannot open the sound file: ") + std::strerror(errno);
    return nullptr;
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    if (error) *error = "the sound file is not a regular file";
    return nullptr;
  }
  const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
  // offset is tested first, so the subtraction cannot wrap, and no sum is formed that could. In a
  // file of 1000 bytes, offset 900 with size 200 is refused because only 100 remain; offset 1000
  // with size 0 is an accepted, empty range.
  if (offset > fileSize || (size != 0 && size > fileSize - offset)) {
    ::close(fd);
    if (error) *error = "the sound's byte range lies outside its file";
    return nullptr;
  }
  // The constructor is private, so make_unique cannot reach it. Once fd_ is set, the destructor is
  // responsible for closing the file.
  std::unique_ptr<ByteSource> s(new ByteSource);
  s->fd_ = fd;
  s->base_ = offset;
  s->size_ = size == 0 ? fileSize - offset : size;
  return s;
}

std::unique_ptr<ByteSource> ByteSource::FromMemory(std::vector<uint8_t> bytes) {
  std::unique_ptr<ByteSource> s(new ByteSource);
  // Taken before the move, which leaves bytes without its contents. fd_ stays at -1, and that is
  // what marks a source as held in memory.
  s->size_ = bytes.size();
  s->memory_ = std::move(bytes);
  return s;
}

ByteSource::~ByteSource() {
  if (fd_ >= 0) ::close(fd_);
}

// Reads with an explicit offset, so there is no shared file position to save or restore. The count
// is cut to the range first; less than that comes back only when the file fails or ends early.
size_t ByteSource::ReadAt(uint64_t pos, void* buffer, size_t n) const {
  if (pos >= size_) return 0;
  n = static_cast<size_t>(std::min<uint64_t>(n, size_ - pos));
  if (fd_ < 0) {
    std::memcpy(buffer, memory_.data() + pos, n);
    return n;
  }
  size_t done = 0;
  // pread may return fewer bytes than asked, so it is repeated from where it stopped; an
  // interrupted call is simply tried again.
  while (done < n) {
    const ssize_t r = ::pread(fd_, static_cast<char*>(buffer) + done, n - done,
                              static_cast<off_t>(base_ + pos + done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;  // error, or the file shrank
    done += static_cast<size_t>(r);
  }
  return done;
}

// Switches the source from file to memory under a decoder that may already be reading it, which
// works because offsets stay relative to the range. There is no lock, so no ReadAt may run on
// another thread meanwhile.
bool ByteSource::CacheInMemory() {
  if (fd_ < 0) return true;
  if (size_ > kMaxCachedBytes) return false;
  std::vector<uint8_t> bytes(static_cast<size_t>(size_));
  // Reads through the still open file into a local vector, so a short read leaves the object as it
  // was.
  if (ReadAt(0, bytes.data(), bytes.size()) != bytes.size()) return false;
  memory_ = std::move(bytes);
  ::close(fd_);
  // Changed only after memory_ is filled: from here ReadAt copies from memory and base_ no longer
  // counts.
  fd_ = -1;
  return true;
}

// ---- Decoders -------------------------------------------------------------------

namespace {

WaveProbe Damaged(std::string* error, const char* why) {
  if (error) *error = std::string("damaged WAV file: ") + why;
  return WaveProbe::Damaged;
}

// The fields of a format chunk, checked against what a player can use.
bool ReadFormat(const std::vector<uint8_t>& fmt, WaveInfo* info, const char** why) {
  // The caller guarantees at least 16 bytes, which covers every fixed field read here, up to
  // offset 15.
  info->formatTag = Le16(&fmt[0]);
  info->channels = Le16(&fmt[2]);
  info->rate = Le32(&fmt[4]);
  info->blockAlign = Le16(&fmt[12]);
  info->bitsPerSample = Le16(&fmt[14]);
  if (info->formatTag == 0xFFFE) {  // extensible: the subformat GUID starts with the tag
    // The comma sets the reason and then yields false as the return value; the same form is used
    // below.
    if (fmt.size() < 40) return *why = "short extensible format", false;
    // Only info gets the inner tag; the stored chunk keeps the extensible one. OpenDecoder chooses
    // a reader by this value.
    info->formatTag = Le16(&fmt[24]);
  }
  if (info->channels < 1 || info->channels > kMaxSourceChannels) return *why = "channel count", false;
  if (info->rate < uint32_t(kMinRate) || info->rate > uint32_t(kMaxRate)) return *why = "sample rate", false;
  if (info->blockAlign == 0) return *why = "block size 0", false;
  const uint16_t bits = info->bitsPerSample;
  switch (info->formatTag) {
    case 0x0001:  // PCM
      // Bits are rounded up to whole bytes: 12 bits take 2 bytes and 24 bits take 3, so a 24-bit
      // stereo frame needs a blockAlign of at least 6. A larger one is accepted.
      if (bits == 0 || bits > 32 || info->blockAlign < info->channels * ((bits + 7) / 8)) {
        return *why = "PCM sample size", false;
      }
      break;
    case 0x0003:  // IEEE float
      if ((bits != 32 && bits != 64) || info->blockAlign < info->channels * (bits / 8)) {
        return *why = "float sample size", false;
      }
      break;
    default:
      break;  // compressed: the decoder checks its own fields
  }
  return true;
}

}  // namespace

// Fills info while walking and returns at the data chunk, so whatever is stored after the data is
// not looked at. On a Damaged result info may be partly filled.
WaveProbe ProbeWave(const ByteSource& source, WaveInfo* info, std::string* error) {
  uint8_t head[12];
  if (source.ReadAt(0, head, sizeof(head)) != sizeof(head)) return WaveProbe::NotWave;
  if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) {
    return WaveProbe::NotWave;
  }
  const uint64_t size = source.Size();
  uint64_t pos = 12;
  bool haveFormat = false;
  // Walk the chunks; each is bounded by the range, so a damaged size ends the walk.
  for (int guard = 0; guard < 4096 && size - pos >= 8; ++guard) {
    uint8_t chunk[8];
    if (source.ReadAt(pos, chunk, 8) != 8) return Damaged(error, "cut-off chunk");
    const uint64_t chunkSize = Le32(chunk + 4);
    const uint64_t body = pos + 8;
    if (std::memcmp(chunk, "data", 4) == 0) {
      // The walk ends at the data chunk, so a format stored later could not be picked up.
      if (!haveFormat) return Damaged(error, "data before the format");
      info->dataOffset = body;
      // For example, a chunk that claims 5000 bytes with 3000 left in the source gets a dataSize
      // of 3000.
      info->dataSize = std::min(chunkSize, size - body);  // a cut-off file plays what it has
      return WaveProbe::Ok;
    }
    // Placed after the data branch because only the data chunk may claim more than the source
    // holds.
    if (chunkSize > size - body) return Damaged(error, "a chunk runs past the end of the file");
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (haveFormat) return Damaged(error, "two format chunks");
      // ReadFormat indexes the first 16 bytes without checking, so this lower bound must come
      // before it; the upper one limits what a damaged size can allocate.
      if (chunkSize < 16 || chunkSize > kMaxFormatChunk) return Damaged(error, "format chunk size");
      info->formatChunk.resize(static_cast<size_t>(chunkSize));
      if (source.ReadAt(body, info->formatChunk.data(), info->formatChunk.size()) !=
          info->formatChunk.size()) {
        return Damaged(error, "cut-off format chunk");
      }
      const char* why = "";
      if (!ReadFormat(info->formatChunk, info, &why)) return Damaged(error, why);
      haveFormat = true;
    } else if (std::memcmp(chunk, "fact", 4) == 0 && chunkSize >= 4) {
      // A fact chunk of under four bytes does not get here and is passed over like an unknown
      // chunk.
      uint8_t frames[4];
      if (source.ReadAt(body, frames, 4) != 4) return Damaged(error, "cut-off fact chunk");
      info->haveFact = true;
      info->factFrames = Le32(frames);
    }
    // Skips the pad byte after an odd size: a 5-byte chunk at 12 has its body at 20, and the next
    // chunk starts at 26.
    pos = body + chunkSize + (chunkSize & 1);
  }
  return Damaged(error, "no data chunk");
}

std::unique_ptr<Decoder> OpenDecoder(ByteSource& source, std::string* error) {
  WaveInfo wave;
  std::string waveError;
  switch (ProbeWave(source, &wave, &waveError)) {
    case WaveProbe::Damaged:
      if (error) *error = waveError;
      return nullptr;
    case WaveProbe::Ok:
      if (wave.formatTag == 0x55 || wave.formatTag == 0x50) {
        auto mp = std::make_unique<MpegDecoder>();
        if (mp->Open(source, wave.dataOffset, wave.dataSize, error)) return mp;
        // A failed MPEG or Vorbis open is final; libsndfile is not tried as a second choice.
        return nullptr;
      }
      break;
    case WaveProbe::NotWave:
      if (IsOgg(source)) {
        auto vorbis = std::make_unique<VorbisDecoder>();
        if (vorbis->Open(source, error)) return vorbis;
        return nullptr;
      }
      break;
  }
  auto sf = std::make_unique<SndfileDecoder>();
  // An Ok probe has stored a format chunk of at least 16 bytes, so an empty one means the source
  // was not WAV and is passed through as it is.
  if (sf->Open(source, wave.formatChunk.empty() ? nullptr : &wave, error)) return sf;
  return nullptr;
}

}  // namespace zavo::audiokit
