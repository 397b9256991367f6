// A LiveKit conversation through the installed package alone: joins the room
// "example-room" at LIVEKIT_URL (keys from LIVEKIT_API_KEY and
// LIVEKIT_API_SECRET), where the far side's demo greets the caller, measures
// what it hears and plays three notes. Exits 0 when the far side heard this
// caller's 440 Hz tone and its notes arrived with a level and a length, which
// holds only if the installed copy loaded LiveKit's client core.
//
//   livekit_call      (run by tests/realtime_livekit/run_in_room --demo)
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <numbers>
#include <regex>
#include <string>
#include <vector>

#include "morv_core/async_sync.hpp"
#include "morv_core/concurrency.hpp"
#include "morv_inference/realtime_session/input_streamer/input_streamer.hpp"
#include "morv_inference/realtime_session/livekit_realtime_session.hpp"
#include "morv_inference/realtime_session/output_streamer/output_streamer.hpp"

namespace realtime = morv_inference::realtime_session;
using boost::asio::awaitable;
using realtime::schema::RealtimeActivityType;
using realtime::schema::RealtimeEvent;
using namespace std::chrono_literals;

namespace {

constexpr int kRate = 16000;
constexpr double kToneHz = 440;

// 20 ms of the caller's tone, starting at sample `first`.
realtime::schema::RealtimeBytes tone_chunk(std::int64_t first) {
  realtime::schema::RealtimeBytes pcm;
  for (std::int64_t n = first; n < first + kRate / 50; ++n) {
    const auto value = static_cast<std::int16_t>(std::lround(
        8000 * std::sin(2 * std::numbers::pi * kToneHz * static_cast<double>(n) / kRate)));
    pcm.push_back(static_cast<std::uint8_t>(value & 0xff));
    pcm.push_back(static_cast<std::uint8_t>((value >> 8) & 0xff));
  }
  return pcm;
}

// Sends the tone in real time until the far side has said goodbye (or 90 s).
class Tone : public realtime::input_streamer::BaseInputStreamer {
 public:
  morv_core::AsyncEvent done;

  awaitable<void> stream_input() override {
    using namespace boost::asio::experimental::awaitable_operators;
    _validate_initialization();
    boost::asio::steady_timer pace(co_await boost::asio::this_coro::executor);
    const auto give_up = std::chrono::steady_clock::now() + 90s;
    for (std::int64_t sample = 0; !done.is_set() && std::chrono::steady_clock::now() < give_up;
         sample += kRate / 50) {
      input_queue->put_nowait(RealtimeEvent::input_audio(tone_chunk(sample)));
      pace.expires_after(20ms);
      co_await (pace.async_wait(boost::asio::use_awaitable) || done.wait());
    }
    input_queue->put_nowait(RealtimeEvent::activity(RealtimeActivityType::kTermination));
    morv_core::AsyncEvent closed;
    co_await closed.wait();
  }
  std::string class_name() const override { return "Tone"; }
};

// Keeps the far side's words and the level and length of its voice.
class Ear : public realtime::output_streamer::BaseOutputStreamer {
 public:
  explicit Ear(std::shared_ptr<Tone> tone) : tone_(std::move(tone)) {}

  awaitable<void> handle(const RealtimeEvent& event) override {
    if (event.type == realtime::schema::RealtimeEventType::kOutput && event.has_text()) {
      words += event.text();
    } else if (event.is_activity(RealtimeActivityType::kTextComplete)) {
      words += "\n";
      if (words.find("Goodbye") != std::string::npos) {
        tone_->done.set();
      }
    } else if (event.has_bytes()) {
      const auto& pcm = event.bytes();
      for (std::size_t i = 0; i + 1 < pcm.size(); i += 2) {
        const auto sample = static_cast<std::int16_t>(pcm[i] | (pcm[i + 1] << 8));
        squares += static_cast<double>(sample) * sample;
        loud_samples += std::abs(sample) > 1000 ? 1 : 0;
        ++samples;
      }
    }
    co_return;
  }
  std::string class_name() const override { return "Ear"; }

  std::string words;
  double squares = 0;
  std::int64_t samples = 0;
  std::int64_t loud_samples = 0;

 private:
  std::shared_ptr<Tone> tone_;
};

}  // namespace

int main() {
  const char* url = std::getenv("LIVEKIT_URL");
  if (url == nullptr || *url == '\0') {
    std::fprintf(stderr, "livekit call: LIVEKIT_URL is not set (run it through run_in_room)\n");
    return 2;
  }
  try {
    realtime::LiveKitRealtimeSession session(url, std::nullopt, std::nullopt, "example-room",
                                             "installed-caller");
    auto tone = std::make_shared<Tone>();
    auto ear = std::make_shared<Ear>(tone);
    realtime::InputStreamers inputs{tone};
    realtime::OutputStreamers outputs{ear};
    morv_core::run_sync([&]() -> awaitable<void> { co_await session.start(inputs, outputs); });

    std::smatch heard;
    const std::regex said(R"(I hear a tone of about (\d+) Hz)");
    const bool heard_tone =
        std::regex_search(ear->words, heard, said) && std::abs(std::stoi(heard[1]) - kToneHz) <= 10;
    // 24 kHz mono: the notes last 1.4 s.
    const double seconds = static_cast<double>(ear->loud_samples) / 24000;
    const double rms = ear->samples > 0 ? std::sqrt(ear->squares / ear->samples) : 0;
    std::printf("livekit call: the far side said:\n%s", ear->words.c_str());
    std::printf("livekit call: %.2f s of its voice above the floor, rms %.0f\n", seconds, rms);
    if (!heard_tone || seconds < 1.0 || rms < 300) {
      std::fprintf(stderr, "livekit call: %s\n",
                   !heard_tone ? "the far side did not hear a 440 Hz tone"
                               : "the far side's notes did not arrive");
      return 1;
    }
    std::puts("livekit call: ok");
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "livekit call: %s\n", error.what());
    return 1;
  }
}
