#include "morv_inference/realtime_session/internal/audio_file_decoder.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "morv_core/errors.hpp"
#include "morv_inference/realtime_session/constants/audio.hpp"

namespace morv_inference::realtime_session::internal {

using constants::InputAudioConfig;
using schema::RealtimeBytes;

namespace {

// The rates the session's own resampler takes.
constexpr int kMinSourceRate = 1;
constexpr int kMaxSourceRate = 384000;

[[noreturn]] void fail(const std::string& what, int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof(text));
  throw morv_core::RuntimeError(what + ": " + text);
}

}  // namespace

struct AudioFileDecoder::State {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  SwrContext* resampler = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int stream_index = -1;
  bool draining = false;
  bool ended = false;

  ~State() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    swr_free(&resampler);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
  }

  RealtimeBytes resample(const AVFrame* source) {
    const int in_samples = source == nullptr ? 0 : source->nb_samples;
    const int capacity = swr_get_out_samples(resampler, in_samples);
    if (capacity < 0) {
      fail("Cannot resample audio", capacity);
    }
    RealtimeBytes out(static_cast<std::size_t>(capacity) * InputAudioConfig::BYTES_PER_SAMPLE);
    std::uint8_t* planes[] = {out.data()};
    const int produced = swr_convert(
        resampler, planes, capacity,
        source == nullptr ? nullptr : const_cast<const std::uint8_t**>(source->extended_data),
        in_samples);
    if (produced < 0) {
      fail("Cannot resample audio", produced);
    }
    out.resize(static_cast<std::size_t>(produced) * InputAudioConfig::BYTES_PER_SAMPLE);
    return out;
  }

  // The next decoded frame, or false at the end of the stream.
  bool decode_next() {
    for (;;) {
      const int received = avcodec_receive_frame(codec, frame);
      if (received == 0) {
        return true;
      }
      if (received == AVERROR_EOF) {
        return false;
      }
      if (received != AVERROR(EAGAIN)) {
        fail("Cannot decode audio", received);
      }
      if (draining) {
        return false;
      }
      const int read = av_read_frame(format, packet);
      if (read == AVERROR_EOF) {
        draining = true;
        avcodec_send_packet(codec, nullptr);
        continue;
      }
      if (read < 0) {
        fail("Cannot read audio", read);
      }
      if (packet->stream_index == stream_index) {
        const int sent = avcodec_send_packet(codec, packet);
        av_packet_unref(packet);
        if (sent < 0 && sent != AVERROR(EAGAIN)) {
          fail("Cannot decode audio", sent);
        }
      } else {
        av_packet_unref(packet);
      }
    }
  }
};

AudioFileDecoder::AudioFileDecoder(const std::string& path) : state_(std::make_unique<State>()) {
  State& s = *state_;
  // The name is the local file's: with the prefix and the file protocol
  // alone, a name that reads like a URL, a pipe or a composite of FFmpeg's
  // protocols is looked up on disk instead of fetched or read from stdin,
  // and whatever the file refers to may only be local files too.
  const std::string url = "file:" + path;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  const int opened = avformat_open_input(&s.format, url.c_str(), nullptr, &options);
  av_dict_free(&options);
  if (opened < 0) {
    fail("Cannot open " + path, opened);
  }
  if (int code = avformat_find_stream_info(s.format, nullptr); code < 0) {
    fail("Cannot read the streams of " + path, code);
  }
  const AVCodec* decoder = nullptr;
  // The first audio stream, as the file lists them.
  for (unsigned i = 0; i < s.format->nb_streams; ++i) {
    if (s.format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
      s.stream_index = static_cast<int>(i);
      decoder = avcodec_find_decoder(s.format->streams[i]->codecpar->codec_id);
      break;
    }
  }
  if (s.stream_index < 0) {
    throw morv_core::RuntimeError("No audio stream in " + path);
  }
  if (decoder == nullptr) {
    throw morv_core::RuntimeError("No decoder for the audio of " + path);
  }
  s.codec = avcodec_alloc_context3(decoder);
  if (s.codec == nullptr) {
    throw std::bad_alloc();
  }
  const AVStream* stream = s.format->streams[s.stream_index];
  if (int code = avcodec_parameters_to_context(s.codec, stream->codecpar); code < 0) {
    fail("Cannot read the audio parameters of " + path, code);
  }
  if (int code = avcodec_open2(s.codec, decoder, nullptr); code < 0) {
    fail("Cannot open the audio decoder for " + path, code);
  }
  // A header may claim any rate; the resampler's tables grow with it, so an
  // absurd one would take minutes and gigabytes before a sample is decoded.
  if (s.codec->sample_rate < kMinSourceRate || s.codec->sample_rate > kMaxSourceRate) {
    throw morv_core::RuntimeError("Cannot create the resampler for " + path + ": sample rate " +
                                  std::to_string(s.codec->sample_rate) + " Hz is outside " +
                                  std::to_string(kMinSourceRate) + ".." +
                                  std::to_string(kMaxSourceRate) + " Hz");
  }
  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  AVChannelLayout source_layout;
  if (s.codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
    av_channel_layout_default(&source_layout, s.codec->ch_layout.nb_channels);
  } else {
    av_channel_layout_copy(&source_layout, &s.codec->ch_layout);
  }
  const int made =
      swr_alloc_set_opts2(&s.resampler, &mono, AV_SAMPLE_FMT_S16, InputAudioConfig::SAMPLE_RATE,
                          &source_layout, s.codec->sample_fmt, s.codec->sample_rate, 0, nullptr);
  av_channel_layout_uninit(&source_layout);
  if (made < 0) {
    fail("Cannot create the resampler for " + path, made);
  }
  if (int code = swr_init(s.resampler); code < 0) {
    fail("Cannot create the resampler for " + path, code);
  }
  s.packet = av_packet_alloc();
  s.frame = av_frame_alloc();
  if (s.packet == nullptr || s.frame == nullptr) {
    throw std::bad_alloc();
  }
}

AudioFileDecoder::~AudioFileDecoder() = default;

std::optional<RealtimeBytes> AudioFileDecoder::next_chunk() {
  State& s = *state_;
  if (s.ended) {
    return std::nullopt;
  }
  if (!s.decode_next()) {
    s.ended = true;
    return std::nullopt;
  }
  RealtimeBytes chunk = s.resample(s.frame);
  av_frame_unref(s.frame);
  return chunk;
}

RealtimeBytes AudioFileDecoder::flush() {
  return state_->resample(nullptr);
}

}  // namespace morv_inference::realtime_session::internal
