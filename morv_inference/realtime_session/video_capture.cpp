/*
 * Reads packets from a camera through FFmpeg, decodes them into frames that own their pixels, and
 * encodes such frames as JPEG. copy_frame and encode_jpeg must agree on the layout between them:
 * both use alignment 1, so rows carry no padding. Setup and encoding failures throw, while a
 * failed read gives an empty result. FFmpeg's raw pointers have one owner each, the camera's
 * release() or the EncoderParts destructor, which also cover a failure halfway through setup.
 */
#include "morv_inference/realtime_session/video_capture.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <mutex>
#include <string>

#include "morv_core/errors.hpp"

namespace morv_inference::realtime_session {

namespace {

// Appends FFmpeg's text for a negative return code, giving for example "Cannot open /dev/video0:
// No such file or directory".
[[noreturn]] void fail(const std::string& what, int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof(text));
  throw morv_core::RuntimeError(what + ": " + text);
}

VideoFrame copy_frame(const AVFrame* frame) {
  VideoFrame out;
  out.width = frame->width;
  out.height = frame->height;
  const auto format = static_cast<AVPixelFormat>(frame->format);
  const char* name = av_get_pix_fmt_name(format);
  // FFmpeg gives a null name for a format it does not know, and a std::string must not be assigned
  // from null.
  out.pixel_format = name == nullptr ? "" : name;
  // The last argument is the row alignment. With 1, a 640x480 yuyv422 frame takes 640 * 2 * 480 =
  // 614400 bytes, whatever padding the decoder's own rows have.
  const int size = av_image_get_buffer_size(format, frame->width, frame->height, 1);
  if (size < 0) {
    fail("Cannot copy the camera frame", size);
  }
  out.pixels.resize(static_cast<std::size_t>(size));
  const int copied = av_image_copy_to_buffer(out.pixels.data(), size, frame->data, frame->linesize,
                                             format, frame->width, frame->height, 1);
  if (copied < 0) {
    fail("Cannot copy the camera frame", copied);
  }
  return out;
}

class V4l2Camera final : public FrameSource {
 public:
  V4l2Camera(const std::string& device_path, int fps) {
    // One flag serves all cameras in the process, so the device formats are registered once even
    // when cameras are opened on several threads.
    static std::once_flag devices;
    std::call_once(devices, [] { avdevice_register_all(); });
    const AVInputFormat* v4l2 = av_find_input_format("v4l2");
    if (v4l2 == nullptr) {
      throw morv_core::RuntimeError("FFmpeg has no v4l2 input");
    }
    AVDictionary* options = nullptr;
    av_dict_set(&options, "framerate", std::to_string(fps).c_str(), 0);
    // On failure FFmpeg frees the context itself and leaves format_ null, so throwing below needs
    // no release().
    const int opened = avformat_open_input(&format_, device_path.c_str(), v4l2, &options);
    // Opening leaves the options it did not use in the dictionary, so it is freed on both
    // outcomes, before the check.
    av_dict_free(&options);
    if (opened < 0) {
      fail("Cannot open " + device_path, opened);
    }
    try {
      open_decoder();
    } catch (...) {
      // A destructor does not run for an object whose constructor throws, so whatever
      // open_decoder() had allocated is freed here.
      release();
      throw;
    }
  }
  ~V4l2Camera() override { release(); }

  std::optional<VideoFrame> read_frame() override {
    // After close() the pointers are null, and this check keeps a late read from reaching the
    // decoder.
    if (format_ == nullptr) {
      return std::nullopt;
    }
    // The decoder is asked first, since one packet may yield several frames or none. EAGAIN means
    // it wants more input, so a packet is read and sent and the loop asks again. A call thus
    // blocks until a frame is ready or reading fails.
    for (;;) {
      const int received = avcodec_receive_frame(codec_, frame_);
      if (received == 0) {
        VideoFrame copy = copy_frame(frame_);
        av_frame_unref(frame_);
        return copy;
      }
      if (received != AVERROR(EAGAIN)) {
        // The decoder ended: start a new sequence on the same device.
        avcodec_flush_buffers(codec_);
        return std::nullopt;
      }
      const int read = av_read_frame(format_, packet_);
      // End of stream and read errors look alike to the caller. The device stays open, so the next
      // call tries again.
      if (read < 0) {
        return std::nullopt;
      }
      if (packet_->stream_index == stream_index_) {
        avcodec_send_packet(codec_, packet_);
      }
      // Each successful read hands over a packet reference, which must be dropped for packets of
      // other streams too.
      av_packet_unref(packet_);
    }
  }

  void close() override { release(); }

 private:
  // Needs format_ to be open already. It cleans up nothing when it throws, leaving that to the
  // constructor.
  void open_decoder() {
    if (int code = avformat_find_stream_info(format_, nullptr); code < 0) {
      fail("Cannot read the camera's streams", code);
    }
    for (unsigned i = 0; i < format_->nb_streams; ++i) {
      if (format_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
        stream_index_ = static_cast<int>(i);
        break;
      }
    }
    if (stream_index_ < 0) {
      throw morv_core::RuntimeError("The camera has no video stream");
    }
    const AVCodecParameters* parameters = format_->streams[stream_index_]->codecpar;
    const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
    if (decoder == nullptr) {
      throw morv_core::RuntimeError("No decoder for the camera's video");
    }
    codec_ = avcodec_alloc_context3(decoder);
    if (codec_ == nullptr || avcodec_parameters_to_context(codec_, parameters) < 0 ||
        avcodec_open2(codec_, decoder, nullptr) < 0) {
      throw morv_core::RuntimeError("Cannot open the camera's video decoder");
    }
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    if (packet_ == nullptr || frame_ == nullptr) {
      throw std::bad_alloc();
    }
  }

  // These calls accept null and reset the pointer they are given, so release() works on a
  // half-built camera and may run twice, as when close() is followed by the destructor.
  void release() {
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&codec_);
    avformat_close_input(&format_);
  }

  AVFormatContext* format_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  int stream_index_ = -1;
};

// Owns what encode_jpeg allocates, so that each throw there frees whatever exists by then; members
// not yet filled are null, which the free functions accept.
struct EncoderParts {
  AVCodecContext* codec = nullptr;
  SwsContext* scaler = nullptr;
  AVFrame* picture = nullptr;
  AVPacket* packet = nullptr;
  ~EncoderParts() {
    av_packet_free(&packet);
    av_frame_free(&picture);
    sws_freeContext(scaler);
    avcodec_free_context(&codec);
  }
};

}  // namespace

std::unique_ptr<FrameSource> open_v4l2_camera(const std::string& device_path, int fps) {
  return std::make_unique<V4l2Camera>(device_path, fps);
}

std::vector<std::uint8_t> encode_jpeg(const VideoFrame& frame) {
  const AVPixelFormat source = av_get_pix_fmt(frame.pixel_format.c_str());
  if (source == AV_PIX_FMT_NONE || frame.width <= 0 || frame.height <= 0) {
    throw morv_core::RuntimeError("Not a picture: " + frame.pixel_format);
  }
  const int needed = av_image_get_buffer_size(source, frame.width, frame.height, 1);
  // The scaler reads through bare pointers and cannot see the vector's length, so it is checked
  // first. A 2x2 rgb24 frame needs 12 bytes; extra bytes are accepted and ignored.
  if (needed < 0 || frame.pixels.size() < static_cast<std::size_t>(needed)) {
    throw morv_core::RuntimeError("The frame holds fewer pixels than its size says");
  }
  const AVCodec* jpeg = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  if (jpeg == nullptr) {
    throw morv_core::RuntimeError("FFmpeg has no JPEG encoder");
  }
  EncoderParts parts;
  parts.codec = avcodec_alloc_context3(jpeg);
  parts.picture = av_frame_alloc();
  parts.packet = av_packet_alloc();
  if (parts.codec == nullptr || parts.picture == nullptr || parts.packet == nullptr) {
    throw std::bad_alloc();
  }
  parts.codec->width = frame.width;
  parts.codec->height = frame.height;
  parts.codec->pix_fmt = AV_PIX_FMT_YUVJ420P;
  parts.codec->time_base = AVRational{1, 25};
  if (int code = avcodec_open2(parts.codec, jpeg, nullptr); code < 0) {
    fail("Cannot open the JPEG encoder", code);
  }
  // Format and size must be set before av_frame_get_buffer, which works out the planes to allocate
  // from them.
  parts.picture->format = AV_PIX_FMT_YUVJ420P;
  parts.picture->width = frame.width;
  parts.picture->height = frame.height;
  if (int code = av_frame_get_buffer(parts.picture, 0); code < 0) {
    fail("Cannot make the JPEG picture", code);
  }
  // Source and target sizes are equal, so only the pixel format changes.
  parts.scaler = sws_getContext(frame.width, frame.height, source, frame.width, frame.height,
                                AV_PIX_FMT_YUVJ420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (parts.scaler == nullptr) {
    throw morv_core::RuntimeError("Cannot convert " + frame.pixel_format + " to JPEG colours");
  }
  std::uint8_t* planes[4] = {};
  int strides[4] = {};
  // Copies nothing: the planes point into frame.pixels, with strides for unpadded rows, such as
  // 1920 bytes for 640 rgb24 pixels.
  av_image_fill_arrays(planes, strides, frame.pixels.data(), source, frame.width, frame.height, 1);
  sws_scale(parts.scaler, planes, strides, 0, frame.height, parts.picture->data,
            parts.picture->linesize);
  if (int code = avcodec_send_frame(parts.codec, parts.picture); code < 0) {
    fail("Cannot encode the JPEG picture", code);
  }
  // JPEG pictures do not depend on one another, so the packet is expected straight after the one
  // picture, without draining the encoder.
  if (int code = avcodec_receive_packet(parts.codec, parts.packet); code < 0) {
    fail("Cannot encode the JPEG picture", code);
  }
  // The bytes are copied out because the packet is freed when parts goes out of scope.
  return std::vector<std::uint8_t>(parts.packet->data, parts.packet->data + parts.packet->size);
}

}  // namespace morv_inference::realtime_session
