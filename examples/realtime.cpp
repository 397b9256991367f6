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

namespace {

// When `path` was last written, if it exists.
std::optional<std::filesystem::file_time_type> written_at(const std::filesystem::path& path) {
  std::error_code error;
  const auto time = std::filesystem::last_write_time(path, error);
  return error ? std::nullopt : std::optional(time);
}

// What the conversation left on disk: a voice file only when audio came (an
// older file of the same name is not this run's), the words whenever any came.
void report_saved(const realtime::output_streamer::FileOutputStreamer& files,
                  const std::optional<std::filesystem::file_time_type>& audio_before) {
  const auto audio_after = written_at(files.audio_path);
  const bool voice = audio_after && (!audio_before || *audio_after != *audio_before);
  std::error_code error;
  const auto text_size = std::filesystem::file_size(files.text_path, error);
  const bool words = !error && text_size > 0;
  if (voice) {
    std::cout << "Saved the model's voice to " << files.audio_path.string();
  } else {
    std::cout << "No audio came, so no voice was saved to " << files.audio_path.string();
  }
  if (words) {
    std::cout << (voice ? " and" : ";") << " its words to " << files.text_path.string() << ".\n";
  } else {
    std::cout << (voice ? "; no words came" : ", and no words came") << " ("
              << files.text_path.string() << " is empty).\n";
  }
}

}  // namespace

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
    const auto audio_before = written_at(files->audio_path);
    std::cout << "Type a message and press Enter; /quit ends the conversation.\n";
    morv_core::run_sync([&] {
      return session.start(
          realtime::InputStreamers{
              std::make_shared<realtime::input_streamer::KeyboardInputStreamer>()},
          realtime::OutputStreamers{
              std::make_shared<realtime::output_streamer::ConsoleOutputStreamer>(), files});
    });
    report_saved(*files, audio_before);
    return 0;
  } catch (...) {
    example::print_failures(std::current_exception());
    return 1;
  }
}
