// The movie library: FFmpeg's demuxers and decoders behind the table of
// moviekit/movie_api.h. Pictures are scaled to what they will cover on
// screen, so a huge movie costs what its placement costs; the sound track is
// decoded packet by packet as the audio kit asks for it.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "moviekit/movie_api.h"

// C linkage keeps the symbol's name unmangled so that it can be looked up by name, and default
// visibility exports it even where the build hides the other symbols.
#define ZAVO_MOVIE_EXPORT extern "C" __attribute__((visibility("default")))

namespace zavo::moviekit {

namespace {

// Pictures whose stored size exceeds this many pixels are not decoded; up to
// it they are decoded and scaled down to their placement.
constexpr int64_t kMaxStreamPixels = int64_t(8192) * 8192;

struct FormatCloser {
  // avformat_close_input wants the address of the pointer because it sets it to null; here that is
  // only the parameter's copy.
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecCloser {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecCloser>;

void Quiet() {
  // A movie that cannot be played is not reported; the library stays quiet too.
  static std::once_flag once;
  // The log level is global to FFmpeg, so setting it once covers movies and sounds alike.
  std::call_once(once, [] { av_log_set_level(AV_LOG_FATAL); });
}

FormatPtr OpenFormat(const char* hostPath) {
  Quiet();
  AVFormatContext* raw = nullptr;
  // A failed avformat_open_input frees the context itself, so raw needs an owner only after this
  // line.
  if (hostPath == nullptr || avformat_open_input(&raw, hostPath, nullptr, nullptr) < 0) return nullptr;
  FormatPtr format(raw);
  if (avformat_find_stream_info(format.get(), nullptr) < 0) return nullptr;
  return format;
}

// stream must be a valid index into the format's streams. Returns null when FFmpeg has no decoder
// for the stream or the decoder does not open.
CodecPtr OpenCodec(AVFormatContext* format, int stream) {
  const AVCodecParameters* par = format->streams[stream]->codecpar;
  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  if (codec == nullptr) return nullptr;
  CodecPtr ctx(avcodec_alloc_context3(codec));
  if (!ctx || avcodec_parameters_to_context(ctx.get(), par) < 0) return nullptr;
  // Set before the open so that the limit holds from the first picture. Convert checks the same
  // limit again on the decoded frame.
  av_opt_set_int(ctx.get(), "max_pixels", kMaxStreamPixels, AV_OPT_SEARCH_CHILDREN);
  if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return nullptr;
  return ctx;
}

// ---- pictures ------------------------------------------------------------------

struct Movie {
  FormatPtr format;
  CodecPtr codec;
  int stream = -1;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  SwsContext* sws = nullptr;
  double timeBase = 0.0;
  // Spacing assumed for pictures without a timestamp. 0.04 seconds, 25 pictures a second, stays
  // when the stream states no average rate.
  double frameStep = 0.04;
  // The first timestamp seen, in time base units; it is the zero point of the due times.
  int64_t firstPts = AV_NOPTS_VALUE;
  double nextDue = 0.0;
  // Set once the decoder has been told that no more packets come.
  bool flushed = false;
  // Backs the pixel pointer handed to the caller, so converting the next picture overwrites it.
  std::vector<uint8_t> pixels;

  // These free functions accept null, so a Movie that Open gives up halfway can be destroyed too.
  // The smart pointers go after this body, codec before format, in reverse order of declaration.
  ~Movie() {
    sws_freeContext(sws);
    av_frame_free(&frame);
    av_packet_free(&packet);
  }
};

// The size a w x h picture is shown at within maxW x maxH: scaled down to fit,
// the aspect kept, never scaled up.
void FitInto(int w, int h, int maxW, int maxH, int* outW, int* outH) {
  *outW = w;
  *outH = h;
  // A limit of zero or less means no scaling.
  if (maxW <= 0 || maxH <= 0 || (w <= maxW && h <= maxH)) return;
  // Compares the aspects by cross-multiplying in 64 bits. For 1920 x 1080 within 800 x 600,
  // 1152000 >= 864000, so the width decides and the result is 800 x 450.
  if (int64_t(w) * maxH >= int64_t(h) * maxW) {
    *outW = maxW;
    *outH = std::max(1, int(int64_t(h) * maxW / w));
  } else {
    *outH = maxH;
    *outW = std::max(1, int(int64_t(w) * maxH / h));
  }
}

// Converts the decoded frame in m->frame; false when it is unusable.
bool Convert(Movie* m, int maxW, int maxH, ZavoMoviePicture* out) {
  AVFrame* f = m->frame;
  const int w = f->width, h = f->height;
  if (w <= 0 || h <= 0 || int64_t(w) * h > kMaxStreamPixels) return false;
  int dw = 0, dh = 0;
  FitInto(w, h, maxW, maxH, &dw, &dh);
  // Keeps the context while sizes and pixel format stay the same and replaces it otherwise, so a
  // change in mid-stream is handled. The old pointer may be freed here, hence the assignment.
  m->sws = sws_getCachedContext(m->sws, w, h, AVPixelFormat(f->format), dw, dh, AV_PIX_FMT_BGRA,
                                SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (m->sws == nullptr) return false;
  m->pixels.resize(size_t(dw) * size_t(dh) * 4);
  uint8_t* dst[4] = {m->pixels.data(), nullptr, nullptr, nullptr};
  int dstStride[4] = {dw * 4, 0, 0, 0};
  sws_scale(m->sws, f->data, f->linesize, 0, h, dst, dstStride);
  // Without a timestamp a picture is due one frameStep after the previous one. With one, the
  // distance from firstPts counts: 540 after a first 500 at a time base of 1/1000 gives 0.04
  // seconds.
  double due = m->nextDue;
  const int64_t pts = f->best_effort_timestamp;
  if (pts != AV_NOPTS_VALUE) {
    if (m->firstPts == AV_NOPTS_VALUE) m->firstPts = pts;
    due = double(pts - m->firstPts) * m->timeBase;
  }
  m->nextDue = due + m->frameStep;
  out->width = dw;
  out->height = dh;
  out->due = due;
  out->pixels = m->pixels.data();
  return true;
}

void* Open(const char* hostPath, ZavoMovieInfo* info) {
  auto m = std::make_unique<Movie>();
  m->format = OpenFormat(hostPath);
  if (!m->format) return nullptr;
  m->stream = av_find_best_stream(m->format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const bool hasSound =
      av_find_best_stream(m->format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0) >= 0;
  if (m->stream >= 0) {
    m->codec = OpenCodec(m->format.get(), m->stream);
    // Pictures that cannot be decoded count as absent, so a movie with sound still opens.
    if (!m->codec) m->stream = -1;
  }
  if (m->stream < 0 && !hasSound) return nullptr;
  m->packet = av_packet_alloc();
  m->frame = av_frame_alloc();
  if (m->packet == nullptr || m->frame == nullptr) return nullptr;
  if (m->stream >= 0) {
    const AVStream* stream = m->format->streams[m->stream];
    m->timeBase = av_q2d(stream->time_base);
    if (stream->avg_frame_rate.num > 0 && stream->avg_frame_rate.den > 0) {
      m->frameStep = 1.0 / av_q2d(stream->avg_frame_rate);
    }
  }
  if (info != nullptr) {
    info->hasVideo = m->stream >= 0 ? 1 : 0;
    info->hasSound = hasSound ? 1 : 0;
  }
  // Ownership passes to the caller, who returns it through Close.
  return m.release();
}

// Asks the decoder for a finished picture first and feeds it packets only when it wants more,
// since one packet need not yield exactly one picture.
int NextPicture(void* movie, int maxW, int maxH, ZavoMoviePicture* out) {
  auto* m = static_cast<Movie*>(movie);
  if (m == nullptr || m->stream < 0 || out == nullptr) return 0;
  for (;;) {
    const int r = avcodec_receive_frame(m->codec.get(), m->frame);
    if (r == 0) {
      const bool ok = Convert(m, maxW, maxH, out);
      // The frame can go at once because Convert has already written the scaled pixels into
      // m->pixels.
      av_frame_unref(m->frame);
      if (ok) return 1;
      continue;
    }
    // EAGAIN means the decoder needs input. Any other code, or EAGAIN after the flush, is reported
    // as the end of the pictures.
    if (r != AVERROR(EAGAIN) || m->flushed) return 0;
    // Feed the decoder the next packet of the picture stream.
    for (;;) {
      if (av_read_frame(m->format.get(), m->packet) < 0) {
        // A null packet starts draining: pictures the decoder still holds come out of the
        // following receive calls.
        avcodec_send_packet(m->codec.get(), nullptr);
        m->flushed = true;
        break;
      }
      const bool mine = m->packet->stream_index == m->stream;
      // Packets of other streams, and those the decoder refuses, are dropped and reading goes on.
      const bool sent = mine && avcodec_send_packet(m->codec.get(), m->packet) >= 0;
      av_packet_unref(m->packet);
      if (sent) break;
    }
  }
}

void Close(void* movie) { delete static_cast<Movie*>(movie); }

// ---- the sound track -------------------------------------------------------------

struct Sound {
  FormatPtr format;
  CodecPtr codec;
  int stream = -1;
  int channels = 2;
  int rate = 44100;
  SwrContext* swr = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  bool flushed = false;
  // Set when the resampler's remainder has been asked for, so that this happens once.
  bool drained = false;
  std::vector<int16_t> pending;  // converted frames not yet handed out
  size_t pendingAt = 0;          // in frames

  // As with Movie, the raw pointers may still be null when OpenSound gives up early.
  ~Sound() {
    swr_free(&swr);
    av_frame_free(&frame);
    av_packet_free(&packet);
  }
};

void* OpenSound(const char* hostPath, int* channels, int* rate) {
  auto s = std::make_unique<Sound>();
  s->format = OpenFormat(hostPath);
  if (!s->format) return nullptr;
  s->stream = av_find_best_stream(s->format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (s->stream < 0) return nullptr;
  s->codec = OpenCodec(s->format.get(), s->stream);
  if (!s->codec || s->codec->sample_rate < 1000 || s->codec->sample_rate > 384000) return nullptr;
  // A mono track stays mono (the kit plays it at full level on both sides);
  // a resampler's mono-to-stereo upmix would lower it by 3 dB.
  s->channels = s->codec->ch_layout.nb_channels == 1 ? 1 : 2;
  s->rate = s->codec->sample_rate;
  AVChannelLayout outLayout;
  av_channel_layout_default(&outLayout, s->channels);
  // Input and output rates are equal, so only the sample format and channel layout are converted.
  // swr_init is reached only if the allocation worked.
  const bool ok = swr_alloc_set_opts2(&s->swr, &outLayout, AV_SAMPLE_FMT_S16, s->rate,
                                      &s->codec->ch_layout, s->codec->sample_fmt,
                                      s->codec->sample_rate, 0, nullptr) >= 0 &&
                  swr_init(s->swr) >= 0;
  // The resampler has its own copy of the layout by now, so this one is released on success and
  // failure alike.
  av_channel_layout_uninit(&outLayout);
  s->packet = av_packet_alloc();
  s->frame = av_frame_alloc();
  if (!ok || s->packet == nullptr || s->frame == nullptr) return nullptr;
  *channels = s->channels;
  *rate = s->rate;
  return s.release();
}

// Decodes and converts the next frame of sound into s->pending; false at the end.
bool DecodeMore(Sound* s) {
  // Overwrites s->pending, so it may be called only once all frames there have been handed out, as
  // ReadSound does.
  for (;;) {
    const int r = avcodec_receive_frame(s->codec.get(), s->frame);
    if (r == 0) {
      // An upper bound, used to size the buffer; the count swr_convert returns then trims it.
      const int room = swr_get_out_samples(s->swr, s->frame->nb_samples);
      if (room > 0) {
        s->pending.resize(size_t(room) * size_t(s->channels));
        uint8_t* outPtr = reinterpret_cast<uint8_t*>(s->pending.data());
        const int got = swr_convert(s->swr, &outPtr, room,
                                    const_cast<const uint8_t**>(s->frame->extended_data),
                                    s->frame->nb_samples);
        s->pending.resize(got > 0 ? size_t(got) * size_t(s->channels) : 0);
        s->pendingAt = 0;
      }
      av_frame_unref(s->frame);
      if (!s->pending.empty()) return true;
      continue;
    }
    // The decoder has nothing more to give, so the resampler is emptied once before the end is
    // reported.
    if (r != AVERROR(EAGAIN) || s->flushed) {
      if (s->drained) return false;
      // What the resampler still holds.
      s->drained = true;
      const int room = swr_get_out_samples(s->swr, 0);
      if (room <= 0) return false;
      s->pending.resize(size_t(room) * size_t(s->channels));
      uint8_t* outPtr = reinterpret_cast<uint8_t*>(s->pending.data());
      // Null input makes the resampler give out what it has buffered.
      const int got = swr_convert(s->swr, &outPtr, room, nullptr, 0);
      s->pending.resize(got > 0 ? size_t(got) * size_t(s->channels) : 0);
      s->pendingAt = 0;
      return !s->pending.empty();
    }
    for (;;) {
      if (av_read_frame(s->format.get(), s->packet) < 0) {
        avcodec_send_packet(s->codec.get(), nullptr);
        s->flushed = true;
        break;
      }
      const bool mine = s->packet->stream_index == s->stream;
      const bool sent = mine && avcodec_send_packet(s->codec.get(), s->packet) >= 0;
      av_packet_unref(s->packet);
      if (sent) break;
    }
  }
}

// Fills out across as many decoded frames as needed, so a count below frames means that the sound
// has ended. out must hold frames times the channel count samples.
long ReadSound(void* sound, int16_t* out, long frames) {
  auto* s = static_cast<Sound*>(sound);
  if (s == nullptr || frames <= 0) return 0;
  long done = 0;
  while (done < frames) {
    // Counted in frames, one sample per channel: 2048 stereo samples with pendingAt at 1000 leave
    // 24.
    const size_t have = s->pending.size() / size_t(s->channels) - s->pendingAt;
    if (have == 0) {
      if (!DecodeMore(s)) break;
      continue;
    }
    const size_t n = std::min<size_t>(have, size_t(frames - done));
    std::memcpy(out + size_t(done) * size_t(s->channels),
                s->pending.data() + s->pendingAt * size_t(s->channels),
                n * size_t(s->channels) * sizeof(int16_t));
    s->pendingAt += n;
    done += long(n);
  }
  return done;
}

void CloseSound(void* sound) { delete static_cast<Sound*>(sound); }

// Entries are matched by position, so their order must follow the members of ZavoMovieApi.
constexpr ZavoMovieApi kApi = {Open, NextPicture, Close, OpenSound, ReadSound, CloseSound};

}  // namespace

}  // namespace zavo::moviekit

// The table is a constant inside the library, so the pointer holds only while the library stays
// loaded.
ZAVO_MOVIE_EXPORT const zavo::ZavoMovieApi* ZavoMovie_GetApi() { return &zavo::moviekit::kApi; }
