// The containers a game's movie can come in, and the one way to its file.
// The library links FFmpeg's container code in itself and names these lists
// in place of FFmpeg's own, so loading it brings in neither the network
// protocols nor the libraries behind formats no movie uses (TLS, SSH,
// tracker music, disc images): some 10 MB of mapped pages while a movie
// plays, several MB of which stayed after it, as some of those libraries
// cannot be unloaded. Built only when the static container library links
// this way (see CMakeLists.txt).
extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/mem.h>
}

#include <cstdint>
#include <iterator>

#define ZAVO_MOVIE_CONTAINERS(X) \
  X(avi)                         \
  X(mpegps)                      \
  X(mpegvideo)                   \
  X(mpegts)                      \
  X(m4v)                         \
  X(h264)                        \
  X(asf)                         \
  X(mov)                         \
  X(matroska)                    \
  X(ogg)                         \
  X(flv)                         \
  X(wav)                         \
  X(mp3)                         \
  X(aac)

extern "C" {

#define ZAVO_DECLARE_DEMUXER(name) extern const AVInputFormat ff_##name##_demuxer;
ZAVO_MOVIE_CONTAINERS(ZAVO_DECLARE_DEMUXER)

// A protocol's record is FFmpeg's own; it opens with its name.
struct URLProtocol;
extern const URLProtocol ff_file_protocol;

}  // extern "C"

namespace {

#define ZAVO_DEMUXER_ENTRY(name) &ff_##name##_demuxer,
const AVInputFormat* const kDemuxers[] = {ZAVO_MOVIE_CONTAINERS(ZAVO_DEMUXER_ENTRY) nullptr};

const URLProtocol* const kProtocols[] = {&ff_file_protocol, nullptr};

const char* ProtocolName(const URLProtocol* p) { return *reinterpret_cast<const char* const*>(p); }

}  // namespace

extern "C" {

const AVInputFormat* av_demuxer_iterate(void** opaque) {
  const uintptr_t i = reinterpret_cast<uintptr_t>(*opaque);
  const AVInputFormat* f = kDemuxers[i];
  if (f != nullptr) *opaque = reinterpret_cast<void*>(i + 1);
  return f;
}

// Movies are only read: no muxers, no devices.
const AVOutputFormat* av_muxer_iterate(void**) { return nullptr; }
void avpriv_register_devices(const AVOutputFormat* const[], const AVInputFormat* const[]) {}

// The protocols a URL may use, as FFmpeg's list gives them: here only "file".
const URLProtocol** ffurl_get_protocols(const char* whitelist, const char* blacklist) {
  auto** out = static_cast<const URLProtocol**>(av_calloc(std::size(kProtocols), sizeof(URLProtocol*)));
  if (out == nullptr) return nullptr;
  size_t n = 0;
  for (const URLProtocol* const* p = kProtocols; *p != nullptr; ++p) {
    const char* name = ProtocolName(*p);
    if (whitelist != nullptr && *whitelist != '\0' && !av_match_name(name, whitelist)) continue;
    if (blacklist != nullptr && *blacklist != '\0' && av_match_name(name, blacklist)) continue;
    out[n++] = *p;
  }
  return out;
}

// Listing protocols and their option classes is for tools, which this library is not.
const char* avio_enum_protocols(void**, int) { return nullptr; }
const AVClass* avio_protocol_get_class(const char*) { return nullptr; }
const AVClass* ff_urlcontext_child_class_iterate(void**) { return nullptr; }

// Network and TLS set-up: a movie is a local file.
int ff_network_init(void) { return 1; }
void ff_network_close(void) {}
int ff_tls_init(void) { return 0; }
void ff_tls_deinit(void) {}

}  // extern "C"
