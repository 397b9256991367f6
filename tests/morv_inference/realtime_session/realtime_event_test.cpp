/*
 * Pins down how a realtime event is built and validated. The factories fix the type and data type
 * themselves, while `from_kwargs` takes loosely typed fields, checks them and reports a bad one as
 * a `ValueError` with a fixed text. Enum members stand for their text values on both paths, so an
 * activity given as a plain string equals one given as a member. The exact messages are part of
 * what is tested, so rewording one breaks these tests.
 */
#include "morv_inference/realtime_session/schema/realtime_event.hpp"

#include <gtest/gtest.h>

#include "morv_core/errors.hpp"
#include "morv_core/kwargs.hpp"

namespace morv_inference::realtime_session::schema {
namespace {

using morv_core::Json;
using morv_core::Kwargs;

TEST(RealtimeEnums, MembersAreTheirTextValues) {
  EXPECT_EQ(morv_core::to_string(RealtimeEventType::kActivity), "activity");
  EXPECT_TRUE(RealtimeDataType::kImage == "image");
  EXPECT_TRUE(RealtimeActivityType::kToolCallComplete == "tool_call_complete");
  // The representation shows the upper-case member name beside the lower-case value, so the two
  // have to be kept in step.
  EXPECT_EQ(morv_core::py_repr(RealtimeActivityType::kTextComplete),
            "<RealtimeActivityType.TEXT_COMPLETE: 'text_complete'>");
}

// Activity names are not checked against the known members: "anything" is accepted and yields a
// text event like the others.
TEST(RealtimeEvent, FactoriesSetTypeAndDataType) {
  struct Case {
    RealtimeEvent event;
    RealtimeEventType type;
    RealtimeDataType data_type;
  };
  const RealtimeBytes pcm{1, 2};
  const Case cases[] = {
      {RealtimeEvent::activity("anything"), RealtimeEventType::kActivity, RealtimeDataType::kText},
      {RealtimeEvent::activity(RealtimeActivityType::kToolCall, {{"id", "1"}}),
       RealtimeEventType::kActivity, RealtimeDataType::kText},
      {RealtimeEvent::input_text("hi"), RealtimeEventType::kInput, RealtimeDataType::kText},
      {RealtimeEvent::output_text("yo"), RealtimeEventType::kOutput, RealtimeDataType::kText},
      {RealtimeEvent::input_audio(pcm), RealtimeEventType::kInput, RealtimeDataType::kAudio},
      {RealtimeEvent::output_audio(pcm), RealtimeEventType::kOutput, RealtimeDataType::kAudio},
      {RealtimeEvent::input_image(pcm), RealtimeEventType::kInput, RealtimeDataType::kImage},
      {RealtimeEvent::output_image(pcm), RealtimeEventType::kOutput, RealtimeDataType::kImage},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(test.event.type, test.type);
    EXPECT_EQ(test.event.data_type, test.data_type);
  }
  // Picks the input audio entry by position, and the next line the tool call, so reordering the
  // table means changing these indexes.
  EXPECT_EQ(cases[4].event.bytes(), pcm);
  EXPECT_EQ(cases[1].event.text(), "tool_call");
}

TEST(RealtimeEvent, FactoryMetadataIsNewWhenNullOrEmpty) {
  for (const Json& metadata : {Json(nullptr), Json::object()}) {
    // A factory turns null metadata into an empty object. `from_kwargs` is stricter and rejects an
    // explicit null, as its table of failures shows.
    RealtimeEvent event = RealtimeEvent::input_text("hi", metadata);
    EXPECT_TRUE(event.metadata.is_object());
    EXPECT_TRUE(event.metadata.empty());
  }
  EXPECT_EQ(RealtimeEvent::input_text("hi", {{"k", 1}}).metadata, (Json{{"k", 1}}));
  // Only a mapping is metadata.
  EXPECT_THROW(RealtimeEvent::input_text("hi", Json::array({1})), morv_core::ValueError);
}

TEST(RealtimeEvent, TerminationFromPlainTextIsTermination) {
  EXPECT_TRUE(
      RealtimeEvent::activity("termination").is_activity(RealtimeActivityType::kTermination));
  // The event type counts as well as the text, so a user who types this word does not end the
  // conversation.
  EXPECT_FALSE(
      RealtimeEvent::input_text("termination").is_activity(RealtimeActivityType::kTermination));
}

TEST(RealtimeEvent, FromKwargsValidatesEachField) {
  RealtimeEvent built = RealtimeEvent::from_kwargs(
      Kwargs{{"type", "output"}, {"data", Json::binary({1, 2, 3})}, {"unknown", 5}});
  EXPECT_EQ(built.type, RealtimeEventType::kOutput);
  // The default data type applies whatever the kind of the data.
  EXPECT_EQ(built.data_type, RealtimeDataType::kText);
  EXPECT_EQ(built.bytes(), (RealtimeBytes{1, 2, 3}));
  // The unknown key raised no error and was not kept either: four entries remain.
  EXPECT_EQ(built.to_json().size(), 4u);

  struct Case {
    Kwargs kwargs;
    std::string message;
  };
  // Each entry breaks one field and leaves the others valid, so the message names just that field.
  // An absent `type` or `data` reads "Field required", while a value of the wrong kind gets a
  // message about what is allowed.
  const Case cases[] = {
      {Kwargs{{"type", "speech"}, {"data", "x"}},
       "1 validation error for RealtimeEvent\ntype\n  Input should be 'activity', 'input' or "
       "'output'"},
      {Kwargs{{"type", "input"}, {"data", 3}},
       "1 validation error for RealtimeEvent\ndata\n  Input should be a valid string or bytes"},
      {Kwargs{{"type", "input"}, {"data", "x"}, {"data_type", "video"}},
       "1 validation error for RealtimeEvent\ndata_type\n  Input should be 'audio', 'image' or "
       "'text'"},
      {Kwargs{{"type", "input"}, {"data", "x"}, {"metadata", nullptr}},
       "1 validation error for RealtimeEvent\nmetadata\n  Input should be a valid dictionary"},
      {Kwargs{{"data", "x"}}, "1 validation error for RealtimeEvent\ntype\n  Field required"},
      {Kwargs{{"type", "input"}}, "1 validation error for RealtimeEvent\ndata\n  Field required"},
  };
  for (const Case& test : cases) {
    try {
      RealtimeEvent::from_kwargs(test.kwargs);
      // Reached only when nothing was thrown; the message tells which entry was accepted by
      // mistake.
      ADD_FAILURE() << test.message;
    } catch (const morv_core::ValueError& error) {
      // Compares contents and not pointers, since one side is a `std::string`.
      EXPECT_EQ(error.what(), test.message);
    }
  }
}

TEST(RealtimeEvent, FromKwargsTakesMembersAndAnyDataTypeCombination) {
  Kwargs kwargs;
  // Stores the enum member itself, while the other fields are given as text; both forms must be
  // accepted.
  kwargs.set_object("type", RealtimeEventType::kActivity);
  kwargs.set("data", "termination");
  // An activity marked as audio is an odd pair, but the fields are checked one by one and not
  // against each other. `is_activity` below still matches, so it does not depend on the data type.
  kwargs.set("data_type", "audio");
  RealtimeEvent event = RealtimeEvent::from_kwargs(kwargs);
  EXPECT_EQ(event.data_type, RealtimeDataType::kAudio);
  EXPECT_TRUE(event.is_activity(RealtimeActivityType::kTermination));
}

}  // namespace
}  // namespace morv_inference::realtime_session::schema
