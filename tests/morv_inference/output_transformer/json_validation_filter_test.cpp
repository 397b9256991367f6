/*
 * Checks three output transformers: one turns JSON found in text items into structured items, one
 * demands certain item types, and one lets events through by type. They share an interface with
 * two paths: transform changes or checks a finished LMOutput in place, while transform_event
 * returns the list of events to pass on. The JSON and validation transformers leave events alone,
 * and the event filter leaves output items alone. Passing on means returning the same event
 * pointer, which the comparisons with a one-element list rely on.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "morv_core/logger_manager.hpp"
#include "morv_inference/exceptions/exceptions.hpp"
#include "morv_inference/output_transformer/event_filter_output_transformer.hpp"
#include "morv_inference/output_transformer/json_output_transformer.hpp"
#include "morv_inference/output_transformer/validation_output_transformer.hpp"
#include "support/error_message.hpp"

namespace morv_inference::output_transformer {
namespace {

using morv_core::Json;
using schema::LMOutput;
using schema::LMOutputItem;
using schema::ValidationOutputMode;

constexpr std::string_view kJsonWarning =
    "Failed to parse JSON string from LM output. Fallback to original output.";

// The cut runs from the first opening brace to the last closing one. That spans nested objects,
// but it also takes in whatever lies between two objects, so {"a": 1} and {"b": 2} is cut as one
// piece and fails to parse. An array of two objects loses its brackets and fails the same way. A
// warning appears when a cut was made and did not parse. Without a brace pair in the right order
// there is nothing to cut and no warning.
TEST(JSONOutputTransformer, CutsTheObjectOutOfText) {
  struct Case {
    std::string text;
    std::optional<Json> structured;
    bool warns;
  };
  // These 5000 open brackets are never closed. The parser has to end in the normal fallback with a
  // warning, not run out of stack.
  std::string deep(5000, '[');
  const std::vector<Case> cases = {
      {"Here is the result: {\"answer\": 42}", Json{{"answer", 42}}, false},
      {"```json\n{\"a\": [1, 2]}\n```", Json{{"a", {1, 2}}}, false},
      {"{}", Json::object(), false},
      {"x {\"a\": {\"b\": {\"c\": 1}}} y", Json{{"a", {{"b", {{"c", 1}}}}}}, false},
      {"{\"a\": 1} and {\"b\": 2}", std::nullopt, true},
      {"{\"a\": 1} (note: ends with })", std::nullopt, true},
      {"[{\"a\": 1}, {\"b\": 2}]", std::nullopt, true},
      {"{" + deep + "}", std::nullopt, true},
      {"only {", std::nullopt, false},
      {"only }", std::nullopt, false},
      {"} before {", std::nullopt, false},
  };
  for (const Case& c : cases) {
    morv_core::LogCapture capture;
    LMOutput output;
    output.add_text(c.text);
    JSONOutputTransformer().transform(output);
    ASSERT_EQ(output.outputs.size(), 1u);
    if (c.structured) {
      EXPECT_EQ(output.outputs[0].type, "structured") << c.text;
      EXPECT_EQ(std::get<Json>(output.outputs[0].output), *c.structured) << c.text;
    } else {
      EXPECT_EQ(output.outputs[0].type, "text") << c.text;
      // After a failed cut the full original text must remain, not the cut piece.
      EXPECT_EQ(std::get<std::string>(output.outputs[0].output), c.text);
    }
    // The failure message shows the first 40 characters, which keeps the deeply nested case
    // readable.
    EXPECT_EQ(capture.count(morv_core::LogLevel::kWarning, kJsonWarning), c.warns ? 1u : 0u)
        << c.text.substr(0, 40);
  }
}

TEST(JSONOutputTransformer, OnlyTextItemsEachOnItsOwnAndEventsUntouched) {
  LMOutput output;
  output.add_text("{\"a\": 1}");
  // The thinking holds valid JSON on purpose: the item type decides, so it must stay as it is.
  output.add_thinking(schema::Thinking{"", "{\"t\": 1}", "", ""});
  output.add_text("no json");
  output.add_text("{\"b\": 2}");
  JSONOutputTransformer().transform(output);
  std::vector<std::string> types;
  for (const auto& item : output.outputs) {
    types.push_back(item.type);
  }
  // Items are converted in place, so their order stays the same, and the text without JSON between
  // them does not stop the later one.
  EXPECT_EQ(types, (std::vector<std::string>{"structured", "thinking", "text", "structured"}));
  const EventPtr event = share_event(morv_core::Event(Json("{\"a\": 1}"), "response"));
  EXPECT_EQ(JSONOutputTransformer().transform_event(event), EventList{event});
}

// Builds items whose content is a plain "x", whatever the type says. The validation looks at the
// type names alone, so the content does not matter.
LMOutput with_types(const std::vector<std::string>& types) {
  LMOutput output;
  for (const std::string& type : types) {
    output.outputs.push_back(LMOutputItem::create(type, std::string("x")));
  }
  return output;
}

TEST(ValidationOutputTransformer, MessagesOfBothModes) {
  struct Case {
    std::set<std::string> required;
    ValidationOutputMode mode;
    std::vector<std::string> present;
    std::string error;
  };
  // In the mode kAll the message names just the types that are missing, in kAny the whole required
  // set. Both lists are sorted, whatever order the case gives. Two text items do not stand in for
  // a structured one. Names are compared exactly, so "Text" does not match "text", and an unknown
  // name such as "bogus" is accepted at construction and then reported as missing.
  const std::vector<Case> cases = {
      {{"text", "structured"},
       ValidationOutputMode::kAll,
       {"text", "text"},
       "Missing required LM output item types: structured."},
      {{"thinking", "structured"},
       ValidationOutputMode::kAny,
       {"text"},
       "At least one of these LM output item types must be present: structured, thinking."},
      {{"tool_call", "structured", "attachment"},
       ValidationOutputMode::kAll,
       {},
       "Missing required LM output item types: attachment, structured, tool_call."},
      {{"text"},
       ValidationOutputMode::kAny,
       {},
       "At least one of these LM output item types must be present: text."},
      {{"text", "structured"}, ValidationOutputMode::kAny, {"text"}, ""},
      {{"text", "bogus"},
       ValidationOutputMode::kAll,
       {"text"},
       "Missing required LM output item types: bogus."},
      {{"Text"},
       ValidationOutputMode::kAny,
       {"text"},
       "At least one of these LM output item types must be present: Text."},
  };
  for (const Case& c : cases) {
    ValidationOutputTransformer check(c.required, c.mode);
    LMOutput output = with_types(c.present);
    if (c.error.empty()) {
      // An empty error text marks a case that must pass. The transformer then returns the very
      // object it was given, not a copy.
      EXPECT_EQ(&check.transform(output), &output);
      continue;
    }
    try {
      check.transform(output);
      ADD_FAILURE() << "no error for " << c.error;
    } catch (const exceptions::MissingOutputItemError& error) {
      EXPECT_EQ(error.code(), "MORV-INF-MISSING-OUTPUT-ITEM");
      // The expected text is searched for within what(), so the exception may carry more around
      // it.
      EXPECT_NE(std::string(error.what()).find(c.error), std::string::npos) << error.what();
    }
    // A failed check must leave the items in place.
    EXPECT_EQ(output.outputs.size(), c.present.size());
  }
}

TEST(ValidationOutputTransformer, ConstructionRules) {
  // The mode can also be given as text, which is matched exactly: "any" works and "ANY" is
  // refused.
  EXPECT_EQ(ValidationOutputTransformer({"text"}, "any").mode(), ValidationOutputMode::kAny);
  EXPECT_EQ(morv_test::value_error_of([] { ValidationOutputTransformer({"text"}, "ANY"); }),
            "'ANY' is not a valid ValidationOutputMode");
  // The empty set wins over a bad mode.
  EXPECT_EQ(morv_test::value_error_of([] { ValidationOutputTransformer({}, "ANY"); }),
            "output_types must be a non-empty set of strings.");
  const EventPtr event = share_event(morv_core::Event(Json("x"), "thinking"));
  EXPECT_EQ(ValidationOutputTransformer({"text"}).transform_event(event), EventList{event});
}

// True when the filter hands back exactly the event it was given. The parameter is const so that
// temporaries can be passed, while transform_event is not a const method, hence the cast. It is
// valid because the filters passed in are not themselves const objects.
bool passes(const EventFilterOutputTransformer& filter, const std::string& type) {
  const EventPtr event = share_event(morv_core::Event(Json(""), type));
  return const_cast<EventFilterOutputTransformer&>(filter).transform_event(event) ==
         EventList{event};
}

TEST(EventFilterOutputTransformer, PassesBaseTypesAndTheirBlockForms) {
  EventFilterOutputTransformer thinking({"thinking"});
  for (const char* type : {"thinking", "thinking_start", "thinking_end"}) {
    EXPECT_TRUE(passes(thinking, type)) << type;
  }
  for (const char* type : {"response", "response_start", "Thinking", "activity"}) {
    EXPECT_FALSE(passes(thinking, type)) << type;
  }
  // An entry is reduced to its base type first and then covers the whole family, so
  // "thinking_start" allows the same three types as "thinking". A repeated entry adds nothing.
  EXPECT_EQ(EventFilterOutputTransformer({"thinking_start"}).allowed_event_types(),
            thinking.allowed_event_types());
  EXPECT_EQ(EventFilterOutputTransformer({"thinking", "thinking"}).allowed_event_types(),
            thinking.allowed_event_types());
  // Entries are not trimmed. The leading space becomes part of the name, so this filter matches "
  // thinking_end" but not "thinking".
  EXPECT_FALSE(passes(EventFilterOutputTransformer({" thinking"}), "thinking"));
  EXPECT_TRUE(passes(EventFilterOutputTransformer({" thinking"}), " thinking_end"));
  EXPECT_FALSE(passes(EventFilterOutputTransformer({"Thinking"}), "thinking"));
  EXPECT_TRUE(EventFilterOutputTransformer({}).allowed_event_types().empty());
  // One suffix is removed, not all of them: "x_start_end" loses "_end" and keeps "_start".
  EXPECT_EQ(EventFilterOutputTransformer::extract_base_event_type("x_start_end"), "x_start");
}

TEST(EventFilterOutputTransformer, EmptyEntriesAreRejected) {
  // Blank text is refused as well as empty text. "_start" and "_end" fail because nothing is left
  // once the suffix is gone. The valid entry "ok" beside them does not rescue the list.
  for (const char* entry : {"", "   ", "_start", "_end"}) {
    EXPECT_EQ(morv_test::value_error_of([&] {
                EventFilterOutputTransformer({"ok", entry});
              }),
              "Event type cannot be empty.")
        << entry;
  }
}

TEST(EventFilterOutputTransformer, OutputItemsPassUnchanged) {
  LMOutput output;
  output.add_text("a").add_thinking(schema::Thinking{"", "t", "", ""});
  // An empty filter allows no event type, yet both output items must survive, since the filter
  // acts on events and not on finished output.
  EventFilterOutputTransformer({}).transform(output);
  EXPECT_EQ(output.outputs.size(), 2u);
}

}  // namespace
}  // namespace morv_inference::output_transformer
