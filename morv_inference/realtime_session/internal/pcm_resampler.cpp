/*
 * Converts interleaved 16-bit PCM between sample rates through a libsoxr handle, and averages
 * channels down to one. `process` cuts each chunk at a frame boundary, holds the remainder and
 * passes the whole frames to `run`, which calls soxr until the input is used up. `flush` puts
 * `run` in its end-of-stream mode and then clears the handle, so the same object can begin another
 * stream. When both rates match there is no handle and the bytes pass through unfiltered.
 */
#include "morv_inference/realtime_session/internal/pcm_resampler.hpp"

#include <soxr.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "morv_core/errors.hpp"

namespace morv_inference::realtime_session::internal {
namespace {

constexpr int kMaxRate = 384000;
constexpr int kMaxChannels = 8;

// Both limits are accepted. The lower one also keeps `run` from dividing by an input rate of zero.
void check_rate(int rate, std::string_view which) {
  if (rate < 1 || rate > kMaxRate) {
    throw morv_core::ValueError(std::string(which) + " sample rate must be between 1 and " +
                                std::to_string(kMaxRate) + " Hz, got " + std::to_string(rate));
  }
}

// libsoxr's io description, named through soxr_create's own signature.
template <typename>
struct IoParameter;
// Picks the fifth parameter of soxr_create, a pointer to the io description, and strips pointer
// and const to leave the plain struct.
template <typename R, typename A, typename B, typename C, typename D, typename E, typename... Rest>
struct IoParameter<R (*)(A, B, C, D, E, Rest...)> {
  using type = std::remove_cvref_t<std::remove_pointer_t<E>>;
};
using SoxrIo = IoParameter<decltype(&soxr_create)>::type;

SoxrIo int16_io() {
  SoxrIo io{};
  io.itype = SOXR_INT16_I;
  io.otype = SOXR_INT16_I;
  // Value initialisation leaves the scale at 0, so unity gain has to be set by hand.
  io.scale = 1;
  // Dither is random: the same audio would convert differently each time
  // and differently when cut into other chunks.
  io.flags = SOXR_NO_DITHER;
  return io;
}

}  // namespace

struct PcmResampler::Engine {
  soxr_t handle = nullptr;

  Engine(int input_rate, int output_rate, int channels) {
    const SoxrIo io = int16_io();
    soxr_error_t error = nullptr;
    handle = soxr_create(input_rate, output_rate, static_cast<unsigned>(channels), &error, &io,
                         nullptr, nullptr);
    if (error != nullptr || handle == nullptr) {
      throw morv_core::ValueError(std::string("cannot create the audio resampler: ") +
                                  (error != nullptr ? error : "unknown error"));
    }
  }
  // A copy would share the handle and delete it twice.
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine() { soxr_delete(handle); }
};

PcmResampler::PcmResampler(int input_rate, int output_rate, int channels)
    : input_rate_(input_rate), output_rate_(output_rate), channels_(channels) {
  // The checks run before the engine is built, so soxr is not handed a rate or channel count
  // outside the limits.
  check_rate(input_rate, "input");
  check_rate(output_rate, "output");
  if (channels < 1 || channels > kMaxChannels) {
    throw morv_core::ValueError("channel count must be between 1 and " +
                                std::to_string(kMaxChannels) + ", got " + std::to_string(channels));
  }
  if (input_rate != output_rate) {
    engine_ = std::make_unique<Engine>(input_rate, output_rate, channels);
  }
}

// Defaulted here, where `Engine` is complete, because unique_ptr needs the full type to destroy
// it.
PcmResampler::PcmResampler(PcmResampler&&) noexcept = default;
PcmResampler& PcmResampler::operator=(PcmResampler&&) noexcept = default;
PcmResampler::~PcmResampler() = default;

std::string PcmResampler::process(std::string_view pcm16) {
  // Declared outside the branch because `pcm16` may be pointed at it and is still read further
  // down.
  std::string joined;
  if (!pending_byte_.empty()) {
    joined.reserve(pending_byte_.size() + pcm16.size());
    joined.append(pending_byte_).append(pcm16);
    pending_byte_.clear();
    pcm16 = joined;
  }
  // Whole frames go through now; the rest waits for the next chunk.
  const std::size_t frame_bytes = 2 * static_cast<std::size_t>(channels_);
  const std::size_t whole = pcm16.size() - pcm16.size() % frame_bytes;
  // This can be more than one byte: with two channels a frame is 4 bytes, so a 10-byte chunk
  // passes 8 on and holds 2.
  std::string held(pcm16.substr(whole));
  std::string out =
      engine_ ? run(pcm16.substr(0, whole), false) : std::string(pcm16.substr(0, whole));
  pending_byte_ = std::move(held);
  return out;
}

std::string PcmResampler::flush() {
  // An incomplete frame cannot be converted, so the end of the stream drops it.
  pending_byte_.clear();
  if (!engine_) {
    return {};
  }
  std::string out = run({}, true);
  soxr_clear(engine_->handle);
  return out;
}

std::string PcmResampler::run(std::string_view samples, bool last) {
  const std::size_t frame_bytes = 2 * static_cast<std::size_t>(channels_);
  std::size_t in_left = samples.size() / frame_bytes;
  // Room for this chunk's share plus what the filter may still hold.
  const std::size_t room =
      in_left * static_cast<std::size_t>(output_rate_) / static_cast<std::size_t>(input_rate_) +
      1024;
  // `room` counts frames, hence the factor for channels. For 320 mono frames from 16000 to 24000
  // Hz it is 320 * 24000 / 16000 + 1024 = 1504.
  std::vector<std::int16_t> buffer(room * static_cast<std::size_t>(channels_));
  std::string out;
  const char* in = samples.data();
  auto step = [&](const void* input, std::size_t frames) {
    std::size_t used = 0;
    std::size_t produced = 0;
    if (soxr_error_t error =
            soxr_process(engine_->handle, input, frames, &used, buffer.data(), room, &produced)) {
      throw morv_core::ValueError(std::string("audio resampling failed: ") + error);
    }
    out.append(reinterpret_cast<const char*>(buffer.data()), produced * frame_bytes);
    return std::pair{used, produced};
  };
  // A full buffer may mean more output is waiting, so the loop goes on even with no input left. On
  // `flush` the empty view has a null pointer, so the first call here already signals the end and
  // the loop below collects what remains.
  for (;;) {
    auto [used, produced] = step(in, in_left);
    in += used * frame_bytes;
    in_left -= used;
    if (in_left == 0 && produced < room) {
      break;
    }
  }
  if (last) {
    // A null input marks the end of the stream; the filter then hands out
    // its tail over as many calls as it takes.
    while (step(nullptr, 0).second == room) {
    }
  }
  return out;
}

std::string resample_pcm16(std::string_view pcm16, int input_rate, int output_rate, int channels) {
  PcmResampler resampler(input_rate, output_rate, channels);
  std::string out = resampler.process(pcm16);
  // Without this the filter's tail would be missing from the end of the audio.
  out += resampler.flush();
  return out;
}

std::string downmix_to_mono(std::string_view pcm16, int channels) {
  if (channels < 1 || channels > kMaxChannels) {
    throw morv_core::ValueError("channel count must be between 1 and " +
                                std::to_string(kMaxChannels) + ", got " + std::to_string(channels));
  }
  const std::size_t frame_bytes = 2 * static_cast<std::size_t>(channels);
  const std::size_t frames = pcm16.size() / frame_bytes;
  std::string out(frames * 2, '\0');
  for (std::size_t f = 0; f < frames; ++f) {
    // Wider than a sample because eight samples at 32767 add up to 262136. The division below
    // rounds toward zero, so -3 and 0 average to -1.
    long sum = 0;
    for (int c = 0; c < channels; ++c) {
      std::int16_t sample = 0;
      std::memcpy(&sample, pcm16.data() + f * frame_bytes + 2 * static_cast<std::size_t>(c), 2);
      sum += sample;
    }
    // The mean of in-range samples stays in range; no clipping needed.
    const auto mean = static_cast<std::int16_t>(sum / channels);
    std::memcpy(out.data() + 2 * f, &mean, 2);
  }
  return out;
}

}  // namespace morv_inference::realtime_session::internal
