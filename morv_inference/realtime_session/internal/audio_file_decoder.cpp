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

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <new>
#include <optional>

#include "morv_core/errors.hpp"
#include "morv_core/file_io.hpp"
#include "morv_inference/realtime_session/constants/audio.hpp"

namespace morv_inference::realtime_session::internal {

using constants::InputAudioConfig;
using schema::RealtimeBytes;

namespace {

// The rates the session's own resampler takes.
constexpr int kMinSourceRate = 1;
constexpr int kMaxSourceRate = 384000;

// How much of the file FFmpeg reads to tell its format, and to learn its
// streams (bytes, and microseconds of media): FFmpeg's own defaults, named
// here so that they bound the probe whatever the library's defaults become.
constexpr const char* kFormatProbeBytes = "1048576";
constexpr const char* kProbeBytes = "5000000";
constexpr const char* kAnalyzeMicroseconds = "5000000";
constexpr int kReadBufferBytes = 64 * 1024;

[[noreturn]] void fail(const std::string& what, int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof(text));
  throw morv_core::RuntimeError(what + ": " + text);
}

// The opened file as FFmpeg reads it: from the descriptor, never past the
// size the file had when it was opened.
struct FileInput {
  morv_core::RegularFile file;
  std::int64_t position = 0;

  std::int64_t size() const { return static_cast<std::int64_t>(file.size()); }
};

int read_input(void* opaque, std::uint8_t* buffer, int capacity) {
  FileInput& input = *static_cast<FileInput*>(opaque);
  const std::int64_t left = input.size() - input.position;
  if (left <= 0) {
    return AVERROR_EOF;
  }
  const auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(capacity, left));
  ssize_t got = 0;
  do {
    got = ::pread(input.file.descriptor(), buffer, wanted, static_cast<off_t>(input.position));
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    return AVERROR(errno);
  }
  if (got == 0) {
    return AVERROR_EOF;
  }
  input.position += got;
  return static_cast<int>(got);
}

std::int64_t seek_input(void* opaque, std::int64_t offset, int whence) {
  FileInput& input = *static_cast<FileInput*>(opaque);
  std::int64_t target = 0;
  switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
      return input.size();
    case SEEK_SET:
      target = offset;
      break;
    case SEEK_CUR:
      target = input.position + offset;
      break;
    case SEEK_END:
      target = input.size() + offset;
      break;
    default:
      return AVERROR(EINVAL);
  }
  if (target < 0) {
    return AVERROR(EINVAL);
  }
  input.position = target;
  return target;
}

// A file may name others (a playlist, a concatenation, a reference to
// outside data); the audio is the named file's own, so nothing else is opened.
int refuse_nested_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

}  // namespace

struct AudioFileDecoder::State {
  std::optional<FileInput> input;
  AVIOContext* io = nullptr;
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
    if (io != nullptr) {
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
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
  // The name is the local file's, opened here: a name that reads like a URL,
  // a pipe or a composite of FFmpeg's protocols is looked up on disk instead
  // of fetched or read from stdin, and only a regular file is read, so a FIFO
  // or a device holds nobody up.
  try {
    s.input.emplace(FileInput{morv_core::RegularFile::open(path)});
  } catch (const morv_core::OSError& error) {
    throw morv_core::RuntimeError(error.what());
  }
  auto* buffer = static_cast<unsigned char*>(av_malloc(kReadBufferBytes));
  if (buffer != nullptr) {
    s.io =
        avio_alloc_context(buffer, kReadBufferBytes, 0, &*s.input, read_input, nullptr, seek_input);
  }
  if (s.io == nullptr) {
    av_free(buffer);
    throw std::bad_alloc();
  }
  s.format = avformat_alloc_context();
  if (s.format == nullptr) {
    throw std::bad_alloc();
  }
  s.format->pb = s.io;
  s.format->flags |= AVFMT_FLAG_CUSTOM_IO;
  s.format->io_open = refuse_nested_open;
  AVDictionary* options = nullptr;
  // No protocol at all: a format that opens what the file names through a
  // context of its own (a concatenation) is refused there, as `io_open`
  // refuses the others.
  av_dict_set(&options, "protocol_whitelist", "", 0);
  av_dict_set(&options, "formatprobesize", kFormatProbeBytes, 0);
  av_dict_set(&options, "probesize", kProbeBytes, 0);
  av_dict_set(&options, "analyzeduration", kAnalyzeMicroseconds, 0);
  // The name serves the format's guess from its extension only.
  const int opened = avformat_open_input(&s.format, path.c_str(), nullptr, &options);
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
