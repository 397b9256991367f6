/*
 * Checks how realtime events become emitted records, and when a speaker marker is put in front of
 * them. Events go through a streamer's handle() into a collecting handler, whose records are
 * flattened to strings for comparison. The speaker's turn is kept as `console_mode` in the state
 * given to initialize(), so streamers that share a state also share the turn. That makes the order
 * in which they handle an event matter, and handling without a state is refused.
 */
#include "morv_inference/realtime_session/output_streamer/event_output_streamer.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "morv_core/errors.hpp"
#include "morv_core/event_emitter.hpp"
#include "morv_inference/realtime_session/output_streamer/console_output_streamer.hpp"
#include "tests/support/run.hpp"

namespace morv_inference::realtime_session::output_streamer {
namespace {

using schema::RealtimeEvent;
using schema::RealtimeEventType;
using schema::RealtimeState;

// "<type>|<value>" for every record, activity values as JSON.
std::vector<std::string> describe(const morv_core::CollectingEventHandler& collector) {
  // Text records have an empty type, so "Hel" becomes "|Hel", and audio with its value type
  // becomes "|<4 bytes>|audio". A marker has no value and shows as "null".
  std::vector<std::string> out;
  for (const auto& record : collector.events()) {
    // Strings are taken out directly because dump() would put quotes around them; binary values
    // are reduced to their size.
    std::string value = record->value.is_string() ? record->value.get<std::string>()
                        : record->value.is_binary()
                            ? "<" + std::to_string(record->value.get_binary().size()) + " bytes>"
                            : record->value.dump();
    out.push_back(record->type + "|" + value +
                  (record->value_type ? "|" + *record->value_type : ""));
  }
  return out;
}

// Eight events give ten records: the image gives none, the other seven give one each, and three
// markers are added. Audio and "lo" follow "Hel" without a marker because the speaker has not
// changed.
TEST(EventOutputStreamer, MarksSpeakerChangesAndEmitsActivities) {
  auto collector = std::make_shared<morv_core::CollectingEventHandler>();
  EventOutputStreamer streamer(morv_core::EventEmitter({collector}));
  auto state = std::make_shared<RealtimeState>();
  morv_test::run(streamer.initialize(state));
  for (const RealtimeEvent& event : {
           RealtimeEvent::output_text("Hel"),
           RealtimeEvent::output_audio({1, 2, 3, 4}),
           RealtimeEvent::output_text("lo"),
           RealtimeEvent::activity("text_complete", {{"role", "assistant"}}),
           RealtimeEvent::input_text("hi"),
           RealtimeEvent::output_text("yes"),
           RealtimeEvent::output_image({9}),
           RealtimeEvent::activity("custom"),
       }) {
    morv_test::run(streamer.handle(event));
  }
  EXPECT_EQ(describe(*collector),
            (std::vector<std::string>{
                "assistant_transcription_start|null",
                "|Hel",
                "|<4 bytes>|audio",
                "|lo",
                "activity|{\"type\":\"text_complete\",\"role\":\"assistant\"}",
                "user_transcription_start|null",
                "|hi",
                "assistant_transcription_start|null",
                "|yes",
                "activity|{\"type\":\"custom\"}",
            }));
  // Index 4 is the first activity, after one marker, two texts and one audio record.
  EXPECT_EQ(collector->events()[4]->class_name(), "ActivityEvent");
  EXPECT_EQ(state->console_mode, RealtimeEventType::kActivity);
}

// The activity's name is emitted under the key "type", so metadata with its own "type" collides
// with it. The state starts as kOutput to show that the mode has moved to kActivity although the
// call throws and nothing is emitted.
TEST(EventOutputStreamer, TypeInActivityMetadataIsATypeError) {
  auto collector = std::make_shared<morv_core::CollectingEventHandler>();
  EventOutputStreamer streamer(morv_core::EventEmitter({collector}));
  auto state = std::make_shared<RealtimeState>(false, RealtimeEventType::kOutput);
  morv_test::run(streamer.initialize(state));
  EXPECT_THROW(morv_test::run(streamer.handle(RealtimeEvent::activity("x", {{"type", "y"}}))),
               morv_core::TypeError);
  EXPECT_TRUE(collector->events().empty());
  EXPECT_EQ(state->console_mode, RealtimeEventType::kActivity);
}

// Both streamers share one state. The console handles each event first, prints the marker and
// records the new speaker, so the second finds no change and emits only the content.
TEST(EventOutputStreamer, OnlyTheFirstOfTwoStreamersMarksTheSpeaker) {
  std::ostringstream console;
  ConsoleOutputStreamer first(console);
  auto collector = std::make_shared<morv_core::CollectingEventHandler>();
  EventOutputStreamer second(morv_core::EventEmitter({collector}));
  auto state = std::make_shared<RealtimeState>();
  morv_test::run(first.initialize(state));
  morv_test::run(second.initialize(state));
  for (const RealtimeEvent& event :
       {RealtimeEvent::output_text("a"), RealtimeEvent::output_audio({0, 0})}) {
    // Swapping these two calls would move the marker from the console to the collector.
    morv_test::run(first.handle(event));
    morv_test::run(second.handle(event));
  }
  EXPECT_EQ(describe(*collector), (std::vector<std::string>{"|a", "|<2 bytes>|audio"}));
  // The console printed the marker and the text, not the audio.
  EXPECT_NE(console.str().find("assistant_transcription_start"), std::string::npos);
  EXPECT_NE(console.str().find("a"), std::string::npos);
  EXPECT_EQ(console.str().find("bytes"), std::string::npos);
}

// handle() before initialize() is an error, and its message names the concrete class.
TEST(EventOutputStreamer, RefusesWithoutState) {
  ConsoleOutputStreamer console;
  try {
    morv_test::run(console.handle(RealtimeEvent::output_text("x")));
    ADD_FAILURE();
  } catch (const morv_core::AttributeError& error) {
    EXPECT_STREQ(error.what(), "'ConsoleOutputStreamer' is not initialized.");
  }
}

}  // namespace
}  // namespace morv_inference::realtime_session::output_streamer
