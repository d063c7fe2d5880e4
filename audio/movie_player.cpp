#include "audio/movie_player.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <chrono>
#include <cstring>

#include "audio/sound_manager.h"
#include "audiokit/ayame_api.h"
#include "platform/fs.h"

namespace zavo {

namespace {

constexpr int kSoundRate = 44100;
constexpr int kSoundChannels = 2;
// The movie's sound is decoded whole before it plays; beyond this much
// (about six minutes) the rest of it is left out.
constexpr size_t kMaxSoundBytes = size_t(64) << 20;
// Pictures larger than this are refused.
constexpr int kMaxPictureSide = 8192;

float KitVolume(int32_t volume) { return std::clamp(float(volume) / 10.0f, 0.0f, 100.0f); }

void PutLe16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}
void PutLe32(std::vector<uint8_t>& v, uint32_t x) {
  PutLe16(v, x & 0xFFFF);
  PutLe16(v, x >> 16);
}

struct FormatCloser {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecCloser {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecCloser>;

FormatPtr OpenFormat(const std::string& hostPath) {
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, hostPath.c_str(), nullptr, nullptr) < 0) return nullptr;
  FormatPtr format(raw);
  if (avformat_find_stream_info(format.get(), nullptr) < 0) return nullptr;
  return format;
}

CodecPtr OpenDecoder(AVFormatContext* format, int stream) {
  const AVCodecParameters* par = format->streams[stream]->codecpar;
  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  if (codec == nullptr) return nullptr;
  CodecPtr ctx(avcodec_alloc_context3(codec));
  if (!ctx || avcodec_parameters_to_context(ctx.get(), par) < 0) return nullptr;
  if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return nullptr;
  return ctx;
}

// The whole sound track as a 16-bit stereo WAV file in memory; empty when
// the movie has no sound that can be decoded.
std::vector<uint8_t> DecodeSoundTrack(const std::string& hostPath,
                                      const std::atomic<uint8_t>& stop) {
  std::vector<uint8_t> wav;
  FormatPtr format = OpenFormat(hostPath);
  if (!format) return wav;
  const int stream = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (stream < 0) return wav;
  CodecPtr codec = OpenDecoder(format.get(), stream);
  if (!codec) return wav;
  AVChannelLayout outLayout;
  av_channel_layout_default(&outLayout, kSoundChannels);
  SwrContext* swr = nullptr;
  if (swr_alloc_set_opts2(&swr, &outLayout, AV_SAMPLE_FMT_S16, kSoundRate, &codec->ch_layout,
                          codec->sample_fmt, codec->sample_rate, 0, nullptr) < 0 ||
      swr_init(swr) < 0) {
    swr_free(&swr);
    return wav;
  }
  std::vector<uint8_t> pcm;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  auto drain = [&]() {
    while (avcodec_receive_frame(codec.get(), frame) == 0) {
      const int room = swr_get_out_samples(swr, frame->nb_samples);
      if (room > 0) {
        std::vector<uint8_t> out(size_t(room) * kSoundChannels * 2);
        uint8_t* outPtr = out.data();
        const int got = swr_convert(swr, &outPtr, room, const_cast<const uint8_t**>(frame->extended_data),
                                    frame->nb_samples);
        if (got > 0) {
          const size_t bytes = size_t(got) * kSoundChannels * 2;
          if (pcm.size() + bytes <= kMaxSoundBytes) pcm.insert(pcm.end(), out.begin(), out.begin() + long(bytes));
        }
      }
      av_frame_unref(frame);
    }
  };
  while (stop.load() == 0 && pcm.size() < kMaxSoundBytes && av_read_frame(format.get(), packet) >= 0) {
    if (packet->stream_index == stream && avcodec_send_packet(codec.get(), packet) >= 0) drain();
    av_packet_unref(packet);
  }
  avcodec_send_packet(codec.get(), nullptr);
  drain();
  av_frame_free(&frame);
  av_packet_free(&packet);
  swr_free(&swr);
  av_channel_layout_uninit(&outLayout);
  if (pcm.empty()) return wav;
  const uint32_t dataSize = uint32_t(pcm.size());
  wav.reserve(44 + pcm.size());
  for (char c : std::string("RIFF")) wav.push_back(uint8_t(c));
  PutLe32(wav, 36 + dataSize);
  for (char c : std::string("WAVEfmt ")) wav.push_back(uint8_t(c));
  PutLe32(wav, 16);
  PutLe16(wav, 1);
  PutLe16(wav, kSoundChannels);
  PutLe32(wav, kSoundRate);
  PutLe32(wav, kSoundRate * kSoundChannels * 2);
  PutLe16(wav, kSoundChannels * 2);
  PutLe16(wav, 16);
  for (char c : std::string("data")) wav.push_back(uint8_t(c));
  PutLe32(wav, dataSize);
  wav.insert(wav.end(), pcm.begin(), pcm.end());
  return wav;
}

}  // namespace

// What Open hands to the decoding thread.
struct MovieSource {
  std::string hostPath;
  FormatPtr format;
  int videoStream = -1;
  bool hasSound = false;
};

MoviePlayer::~MoviePlayer() { Close(); }

void MoviePlayer::SetFile(const char* enginePath, const MoviePlacement* placement) {
  std::lock_guard<std::mutex> lock(mutex_);
  const size_t n = enginePath != nullptr ? strnlen(enginePath, 259) : 0;
  path_.assign(enginePath != nullptr ? enginePath : "", n);
  placement_ = placement != nullptr ? *placement : MoviePlacement{};
}

void MoviePlayer::Open(platform::Window*) {
  // A movie that cannot be played is not reported; the library stays quiet too.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_FATAL); });
  std::lock_guard<std::mutex> openLock(openMutex_);
  StopThread();
  std::string path;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    path = path_;
    frame_.Width = frame_.Height = 0;
    frame_.Pixels.clear();
  }
  open_ = 1;
  auto source = std::make_unique<MovieSource>();
  source->hostPath = fs::ResolveHostPath(path);
  if (path.empty() || !(source->format = OpenFormat(source->hostPath))) return;  // stopped at once
  source->videoStream =
      av_find_best_stream(source->format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  source->hasSound =
      av_find_best_stream(source->format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0) >= 0;
  if (source->videoStream < 0 && !source->hasSound) return;
  stopRequest_ = 0;
  playing_ = 1;
  thread_ = std::thread([this, s = source.release()] { DecodeThread(s); });
}

void MoviePlayer::StopThread() {
  stopRequest_ = 1;
  if (thread_.joinable()) thread_.join();
  stopRequest_ = 0;
  playing_ = 0;
  std::lock_guard<std::mutex> lock(soundMutex_);
  if (soundInstance_ != nullptr) {
    soundInstance_->Stop();
    soundInstance_->Release();
    soundInstance_ = nullptr;
  }
}

void MoviePlayer::Close() {
  std::lock_guard<std::mutex> openLock(openMutex_);
  StopThread();
  open_ = 0;
  std::lock_guard<std::mutex> lock(mutex_);
  path_.clear();
  frame_.Width = frame_.Height = 0;
  frame_.Pixels.clear();
}

void MoviePlayer::SetVolume(int32_t volume) {
  Volume = volume;
  std::lock_guard<std::mutex> lock(soundMutex_);
  if (soundInstance_ != nullptr) soundInstance_->SetVolume(KitVolume(volume));
}

int32_t MoviePlayer::GetPlayMode() const {
  return playing_.load() != 0 ? kMovieModePlaying : kMovieModeStopped;
}

MoviePlacement MoviePlayer::Placement() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return placement_;
}

bool MoviePlayer::LatestFrame(MovieFrame& out, MoviePlacement& placement) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (open_.load() == 0 || frame_.Pixels.empty()) return false;
  placement = placement_;
  if (out.Serial != frame_.Serial) out = frame_;
  return true;
}

void MoviePlayer::DecodeThread(MovieSource* raw) {
  std::unique_ptr<MovieSource> source(raw);
  using Clock = std::chrono::steady_clock;
  CAyame* sound = nullptr;
  if (source->hasSound) {
    std::vector<uint8_t> wav = DecodeSoundTrack(source->hostPath, stopRequest_);
    SoundManager* manager = Sound != nullptr ? Sound : &g_SoundManager;
    if (!wav.empty() && stopRequest_.load() == 0) {
      sound = manager->CreateInstanceFromMemory(wav.data(), uint32_t(wav.size()));
    }
    if (sound != nullptr) {
      std::lock_guard<std::mutex> lock(soundMutex_);
      soundInstance_ = sound;
      sound->DecodeToMemory();
      sound->SetVolume(KitVolume(Volume.load()));
      sound->Play(0, 0, 0);
    }
  }
  const Clock::time_point start = Clock::now();
  if (source->videoStream >= 0) {
    AVFormatContext* format = source->format.get();
    AVStream* stream = format->streams[source->videoStream];
    CodecPtr codec = OpenDecoder(format, source->videoStream);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwsContext* sws = nullptr;
    const double timeBase = av_q2d(stream->time_base);
    int64_t firstPts = AV_NOPTS_VALUE;
    double fallbackTime = 0.0;
    const double frameStep = stream->avg_frame_rate.num > 0 ? 1.0 / av_q2d(stream->avg_frame_rate) : 0.04;
    auto show = [&]() {
      while (stopRequest_.load() == 0 && avcodec_receive_frame(codec.get(), frame) == 0) {
        const int w = frame->width, h = frame->height;
        if (w > 0 && h > 0 && w <= kMaxPictureSide && h <= kMaxPictureSide) {
          // When the frame is due, counted from the movie's first frame.
          double due = fallbackTime;
          const int64_t pts = frame->best_effort_timestamp;
          if (pts != AV_NOPTS_VALUE) {
            if (firstPts == AV_NOPTS_VALUE) firstPts = pts;
            due = double(pts - firstPts) * timeBase;
          }
          fallbackTime = due + frameStep;
          sws = sws_getCachedContext(sws, w, h, AVPixelFormat(frame->format), w, h, AV_PIX_FMT_BGRA,
                                     SWS_BILINEAR, nullptr, nullptr, nullptr);
          if (sws != nullptr) {
            MovieFrame next;
            next.Width = w;
            next.Height = h;
            next.Pixels.resize(size_t(w) * size_t(h) * 4);
            uint8_t* dst[4] = {next.Pixels.data(), nullptr, nullptr, nullptr};
            int dstStride[4] = {w * 4, 0, 0, 0};
            sws_scale(sws, frame->data, frame->linesize, 0, h, dst, dstStride);
            const Clock::time_point when = start + std::chrono::microseconds(int64_t(due * 1e6));
            while (stopRequest_.load() == 0 && Clock::now() < when) {
              std::this_thread::sleep_for(std::min<Clock::duration>(when - Clock::now(),
                                                                    std::chrono::milliseconds(5)));
            }
            std::lock_guard<std::mutex> lock(mutex_);
            next.Serial = ++serial_;
            frame_ = std::move(next);
          }
        }
        av_frame_unref(frame);
      }
    };
    if (codec && packet != nullptr && frame != nullptr) {
      while (stopRequest_.load() == 0 && av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == source->videoStream && avcodec_send_packet(codec.get(), packet) >= 0) show();
        av_packet_unref(packet);
      }
      avcodec_send_packet(codec.get(), nullptr);
      show();
    }
    sws_freeContext(sws);
    av_frame_free(&frame);
    av_packet_free(&packet);
  }
  // The movie has ended when its sound has ended too.
  while (sound != nullptr && stopRequest_.load() == 0 && sound->IsPlayingOrPending()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  playing_ = 0;
}

}  // namespace zavo
