// Talks with an OpenAI Realtime model: lines typed at the keyboard go to the
// model, its transcript is printed and its voice is saved as a WAV file.
//
//   example_realtime [model] [wav-path]
//   example_realtime gpt-realtime output/realtime.wav      type, then /quit
//
// The key comes from OPENAI_API_KEY. Without one the example talks to a local
// stand-in (examples/support/realtime_stand_in.hpp) that repeats what it
// heard and answers with a tone, and the first line says so. The transcript
// also goes to a text file beside the WAV file.
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "examples/support/failure.hpp"
#include "examples/support/realtime_stand_in.hpp"
#include "morv_core/concurrency.hpp"
#include "morv_core/task_group.hpp"
#include "morv_inference/realtime_session/input_streamer/keyboard_input_streamer.hpp"
#include "morv_inference/realtime_session/openai_realtime_session.hpp"
#include "morv_inference/realtime_session/output_streamer/console_output_streamer.hpp"
#include "morv_inference/realtime_session/output_streamer/file_output_streamer.hpp"

namespace realtime = morv_inference::realtime_session;

int main(int argc, char** argv) {
  const std::string model = argc > 1 ? argv[1] : "gpt-realtime";
  const std::filesystem::path wav = argc > 2 ? argv[2] : "output/realtime.wav";
  try {
    const char* key = std::getenv("OPENAI_API_KEY");
    std::optional<example::RealtimeStandIn> stand_in;
    platform::openai::RealtimeOptions where;
    std::optional<std::string> api_key;
    if (key == nullptr || *key == '\0') {
      stand_in.emplace();
      where.base_url = stand_in->base_url();
      api_key = "stand-in";
      std::cout << "No OPENAI_API_KEY set: talking to a local stand-in at " << *where.base_url
                << " (it repeats what you type, not a real model).\n";
    }
    realtime::OpenAIRealtimeSession session(model, api_key, std::nullopt, std::nullopt, {},
                                            std::move(where));
    std::filesystem::path transcript = wav;
    transcript.replace_extension(".txt");
    auto files = std::make_shared<realtime::output_streamer::FileOutputStreamer>(
        std::nullopt, wav.has_parent_path() ? wav.parent_path() : ".",
        transcript.filename().string(), wav.filename().string());
    std::cout << "Type a message and press Enter; /quit ends the conversation.\n";
    morv_core::run_sync([&] {
      return session.start(
          realtime::InputStreamers{
              std::make_shared<realtime::input_streamer::KeyboardInputStreamer>()},
          realtime::OutputStreamers{
              std::make_shared<realtime::output_streamer::ConsoleOutputStreamer>(), files});
    });
    std::cout << "Saved the model's voice to " << files->audio_path.string() << " and its words to "
              << files->text_path.string() << ".\n";
    return 0;
  } catch (...) {
    example::print_failures(std::current_exception());
    return 1;
  }
}
