// Holds a short conversation in a LiveKit room: a hummed tone goes out as
// the microphone track, the far side's transcriptions are printed as they
// stream in and its voice is saved as a WAV file (the transcript beside it). The conversation ends
// when the far side says "Goodbye." (or after a minute).
//
//   example_livekit [room] [wav-path]
//
// The server comes from LIVEKIT_URL and the keys from LIVEKIT_API_KEY and
// LIVEKIT_API_SECRET. `scripts/example --livekit` starts a local LiveKit
// server with a far side of its own (LiveKit's Python SDK) and sets all three;
// with a server of your own, set them and have an agent join the room
// (default "example-room").
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <numbers>
#include <string>

#include "examples/support/failure.hpp"
#include "morv_core/async_sync.hpp"
#include "morv_core/concurrency.hpp"
#include "morv_core/task_group.hpp"
#include "morv_inference/realtime_session/input_streamer/input_streamer.hpp"
#include "morv_inference/realtime_session/livekit_realtime_session.hpp"
#include "morv_inference/realtime_session/output_streamer/file_output_streamer.hpp"

namespace realtime = morv_inference::realtime_session;
using boost::asio::awaitable;
using namespace std::chrono_literals;

namespace {

// A microphone stand-in: a 440 Hz hum in 20 ms chunks at 16 kHz, paced as a
// device delivers them, until `hang_up` ends the conversation.
class HummingMicrophone : public realtime::input_streamer::BaseInputStreamer {
 public:
  void hang_up() { hang_up_.set(); }

  awaitable<void> stream_input() override {
    using namespace boost::asio::experimental::awaitable_operators;
    _validate_initialization();
    auto queue = input_queue;
    boost::asio::steady_timer pace(co_await boost::asio::this_coro::executor);
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    constexpr int kRate = 16000;
    constexpr int kChunk = kRate / 50;
    std::int64_t sample = 0;
    while (!hang_up_.is_set() && std::chrono::steady_clock::now() < give_up) {
      realtime::schema::RealtimeBytes pcm;
      for (int i = 0; i < kChunk; ++i, ++sample) {
        const auto value = static_cast<std::int16_t>(std::lround(
            6000 * std::sin(2 * std::numbers::pi * 440 * static_cast<double>(sample) / kRate)));
        pcm.push_back(static_cast<std::uint8_t>(value & 0xff));
        pcm.push_back(static_cast<std::uint8_t>((value >> 8) & 0xff));
      }
      queue->put_nowait(realtime::schema::RealtimeEvent::input_audio(std::move(pcm)));
      pace.expires_after(20ms);
      co_await (pace.async_wait(boost::asio::use_awaitable) || hang_up_.wait());
    }
    queue->put_nowait(realtime::schema::RealtimeEvent::activity(
        realtime::schema::RealtimeActivityType::kTermination));
    // A device goes on until the session closes it.
    morv_core::AsyncEvent closed;
    co_await closed.wait();
  }
  std::string class_name() const override { return "HummingMicrophone"; }

 private:
  morv_core::AsyncEvent hang_up_;
};

// Prints the far side's transcript as it streams in, a line per segment,
// and hangs up once it has said goodbye.
class Transcript : public realtime::output_streamer::BaseOutputStreamer {
 public:
  explicit Transcript(std::shared_ptr<HummingMicrophone> microphone)
      : microphone_(std::move(microphone)) {}

  awaitable<void> handle(const realtime::schema::RealtimeEvent& event) override {
    if (event.type == realtime::schema::RealtimeEventType::kOutput && event.has_text()) {
      if (said_.empty()) {
        std::cout << "far side: ";
      }
      said_ += event.text();
      std::cout << event.text() << std::flush;
    } else if (event.is_activity(realtime::schema::RealtimeActivityType::kTextComplete)) {
      std::cout << "\n";
      if (said_.find("Goodbye") != std::string::npos) {
        microphone_->hang_up();
      }
      said_.clear();
    } else if (event.has_bytes()) {
      audio_seconds += static_cast<double>(event.bytes().size()) / 2 / 24000;
    }
    co_return;
  }
  std::string class_name() const override { return "Transcript"; }

  double audio_seconds = 0;

 private:
  std::shared_ptr<HummingMicrophone> microphone_;
  std::string said_;
};

}  // namespace

int main(int argc, char** argv) {
  const std::string room = argc > 1 ? argv[1] : "example-room";
  const std::filesystem::path wav = argc > 2 ? argv[2] : "output/livekit.wav";
  const char* url = std::getenv("LIVEKIT_URL");
  if (url == nullptr || *url == '\0') {
    std::cerr << "LIVEKIT_URL is not set: run `scripts/example --livekit`, or set it (and "
                 "LIVEKIT_API_KEY, LIVEKIT_API_SECRET) for a server of your own\n";
    return 2;
  }
  try {
    realtime::LiveKitRealtimeSession session(url, std::nullopt, std::nullopt, room,
                                             "example-caller");
    auto microphone = std::make_shared<HummingMicrophone>();
    auto transcript = std::make_shared<Transcript>(microphone);
    auto files = std::make_shared<realtime::output_streamer::FileOutputStreamer>(
        std::nullopt, wav.parent_path().empty() ? "." : wav.parent_path(),
        wav.stem().string() + ".txt", wav.filename().string());
    std::cout << "Joining room '" << room << "' at " << url << " as 'example-caller'.\n";
    realtime::InputStreamers inputs{microphone};
    realtime::OutputStreamers outputs{transcript, files};
    morv_core::run_sync([&]() -> awaitable<void> { co_await session.start(inputs, outputs); });
    std::cout << "\nLeft the room. " << transcript->audio_seconds
              << " s of the far side's voice saved to " << wav.string() << "\n";
    return 0;
  } catch (...) {
    example::print_failures(std::current_exception());
    return 1;
  }
}
