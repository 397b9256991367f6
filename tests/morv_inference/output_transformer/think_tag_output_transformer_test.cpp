/*
 * Exercises the splitting of text at think tags, both in event streams and in whole outputs.
 * Stream tests feed events one by one to a single transformer, because the current mode and the id
 * of the open block carry over from event to event, and compare each returned list in a short
 * rendered form. Whole-output tests look at the items left after transform, where each text item
 * is read from text mode whatever the item before it did.
 */
#include "morv_inference/output_transformer/think_tag_output_transformer.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "morv_inference/schema/events.hpp"

namespace morv_inference::output_transformer {
namespace {

using schema::LMOutput;
using schema::LMOutputItem;
using schema::LMOutputType;
using schema::ResponseEvent;

// One returned event as "type(id,'value')", ids replaced by names in order of
// first appearance (R1, R2 for response blocks, T1, T2 for thinking blocks).
class Renderer {
 public:
  // An empty list renders as an empty string, which the steps use to say that an event produced
  // nothing. A value that is not a string shows as a question mark.
  std::string render(const EventList& events) {
    std::string out;
    for (const EventPtr& event : events) {
      out += out.empty() ? "" : ", ";
      out += event->type + "(" + name_of(*event) + ",'" +
             (event->value.is_string() ? event->value.get<std::string>() : "?") + "')";
    }
    return out;
  }

  const std::vector<std::string>& raw_ids() const { return ids_; }

 private:
  // The first event that carries an id fixes its name. If a response block reused the id of a
  // thinking block, it would print as T1 and the expected text would not match.
  std::string name_of(const morv_core::Event& event) {
    // Events without an id all share this marker. It is 6 characters long, so it fails the length
    // check on raw ids later.
    const std::string id = event.id.value_or("<none>");
    // The prefix covers the start and end events of a thinking block too, so all three get the
    // same kind of name.
    const bool thinking = event.type.starts_with("thinking");
    for (std::size_t i = 0; i < ids_.size(); ++i) {
      if (ids_[i] == id) {
        return names_[i];
      }
    }
    ids_.push_back(id);
    // Each kind has its own counter, raised only for a new id: a thinking, a response and another
    // thinking block become T1, R1 and T2.
    names_.push_back((thinking ? "T" : "R") + std::to_string(thinking ? ++thinking_ : ++response_));
    return names_.back();
  }

  // Runs parallel to the names: entry i of one belongs to entry i of the other, so both must grow
  // together.
  std::vector<std::string> ids_;
  std::vector<std::string> names_;
  int thinking_ = 0;
  int response_ = 0;
};

// Incoming events all use the id "P", which lets the stream check notice if it leaks into the
// result.
EventPtr response(std::string text) {
  return share_event(ResponseEvent::content(std::string("P"), std::move(text)));
}
EventPtr response_start() {
  return share_event(ResponseEvent::start(std::string("P")));
}
EventPtr response_end() {
  return share_event(ResponseEvent::end(std::string("P")));
}

struct StreamStep {
  EventPtr incoming;
  std::string expected;
};

void expect_stream(const std::vector<StreamStep>& steps) {
  ThinkTagOutputTransformer transformer;
  Renderer renderer;
  for (const StreamStep& step : steps) {
    EXPECT_EQ(renderer.render(transformer.transform_event(step.incoming)), step.expected)
        << "for incoming value " << step.incoming->value;
  }
  std::set<std::string> distinct(renderer.raw_ids().begin(), renderer.raw_ids().end());
  EXPECT_EQ(distinct.size(), renderer.raw_ids().size());
  for (const std::string& id : renderer.raw_ids()) {
    // Blocks get ids of their own and never the incoming one.
    EXPECT_NE(id, "P");
    // A version 4 UUID in text form has 36 characters, with the digit 4 at index 14.
    EXPECT_EQ(id.size(), 36u) << id;
    EXPECT_EQ(id[14], '4') << id;
  }
}

TEST(ThinkTagStream, ThinkingThenAnswerAcrossEvents) {
  // The incoming start event yields nothing, because it is not yet known which kind of block comes
  // first. The response block opens only when text follows the closing tag, and the incoming end
  // then closes it.
  expect_stream({
      {response_start(), ""},
      {response("<think>"), "thinking_start(T1,'')"},
      {response("Step one."), "thinking(T1,'Step one.')"},
      {response("Step two.</think>The answer"),
       "thinking(T1,'Step two.'), thinking_end(T1,''), response_start(R1,''), "
       "response(R1,'The answer')"},
      {response(" is 4."), "response(R1,' is 4.')"},
      {response_end(), "response_end(R1,'')"},
  });
}

TEST(ThinkTagStream, SeveralBlocksInOneEvent) {
  // The text ends inside the second thinking block, so the incoming response end comes out as the
  // end of T2.
  expect_stream({
      {response("Hi<think>a</think>b<think>c"),
       "response_start(R1,''), response(R1,'Hi'), response_end(R1,''), thinking_start(T1,''), "
       "thinking(T1,'a'), thinking_end(T1,''), response_start(R2,''), response(R2,'b'), "
       "response_end(R2,''), thinking_start(T2,''), thinking(T2,'c')"},
      {response_end(), "thinking_end(T2,'')"},
  });
}

TEST(ThinkTagStream, EdgeCases) {
  // A block without text gives its start and end with no content event between them.
  expect_stream({{response("<think>"), "thinking_start(T1,'')"},
                 {response("</think>"), "thinking_end(T1,'')"}});
  // Empty text opens no block, so the end event that follows has nothing to close.
  expect_stream({{response(""), ""}, {response_end(), ""}});
  // A tag cut in two by an event boundary is not recognised: the first part goes out at once as
  // plain text, and so does the second.
  expect_stream({{response("<thi"), "response_start(R1,''), response(R1,'<thi')"},
                 {response("nk>x"), "response(R1,'nk>x')"}});
}

TEST(ThinkTagStream, OtherEventsPassAsTheSameObjectAndChangeNothing) {
  ThinkTagOutputTransformer transformer;
  transformer.transform_event(response("<think>"));
  const EventPtr thinking = share_event(schema::ThinkingEvent::content(std::string("X"), "t"));
  const EventList out = transformer.transform_event(thinking);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], thinking);
  EXPECT_TRUE(transformer.thinking());
  // The provider's end closes the thinking block and leaves text mode.
  EXPECT_EQ(transformer.transform_event(response_end()).size(), 1u);
  EXPECT_FALSE(transformer.thinking());
  // No block is open any more, so a second end yields nothing.
  EXPECT_EQ(transformer.transform_event(response_end()).size(), 0u);
}

// Whole-output split: items rendered as "kind:'text'".
std::string render(const LMOutput& output) {
  std::string out;
  for (const LMOutputItem& item : output.outputs) {
    out += out.empty() ? "" : ", ";
    // Thinking items are recognised by the value they hold, while text is labelled with the item's
    // type. Other items, such as tool calls, print just their type.
    if (const auto* thinking = std::get_if<std::shared_ptr<schema::Thinking>>(&item.output)) {
      out += "thinking:'" + (*thinking)->thinking + "'";
    } else if (const auto* text = std::get_if<std::string>(&item.output)) {
      out += item.type + ":'" + *text + "'";
    } else {
      out += item.type;
    }
  }
  return out;
}

LMOutput texts(const std::vector<std::string>& values) {
  LMOutput output;
  for (const std::string& value : values) {
    output.outputs.push_back(LMOutputItem::create("text", value));
  }
  return output;
}

TEST(ThinkTagOutput, SplitsEveryTextItemFromTextMode) {
  LMOutput output;
  output.add_text("Intro<think>a</think>b<think>c");
  output.add_tool_call(schema::ToolCall::create("1", "X", morv_core::Json::object()));
  output.add_text("d</think>e");
  // Kept before the transform replaces the list. The first item splits into four, so the call
  // moves from index 1 to index 4 and must still be the same object.
  const auto call = output.outputs[1].output;
  ThinkTagOutputTransformer transformer;
  EXPECT_EQ(&transformer.transform(output), &output);
  // The block around "c" is never closed, yet the last item starts in text mode, where a closing
  // tag is ordinary text.
  EXPECT_EQ(render(output),
            "text:'Intro', thinking:'a', text:'b', thinking:'c', tool_call, text:'d</think>e'");
  EXPECT_EQ(std::get<std::shared_ptr<schema::ToolCall>>(output.outputs[4].output),
            std::get<std::shared_ptr<schema::ToolCall>>(call));
}

TEST(ThinkTagOutput, TableOfItems) {
  // Empty pieces leave no item, so a bare pair of tags removes the item altogether. An opening tag
  // inside a thinking block is kept as text, and white space counts as content.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<think>plan</think>Answer", "thinking:'plan', text:'Answer'"},
      {"<think></think>", ""},
      {"", ""},
      {"a</think>b", "text:'a</think>b'"},
      {"<think>x<think>y</think>z", "thinking:'x<think>y', text:'z'"},
      {"Answer<think>", "text:'Answer'"},
      {"<think>  </think>\nrest", "thinking:'  ', text:'\nrest'"},
  };
  for (const auto& [input, expected] : cases) {
    LMOutput output = texts({input});
    // A new transformer for each row keeps an unclosed block in one case from affecting the next.
    ThinkTagOutputTransformer().transform(output);
    EXPECT_EQ(render(output), expected) << input;
  }
}

TEST(ThinkTagOutput, UnclosedBlockLeavesThinkingSetButNextItemStartsInTextMode) {
  ThinkTagOutputTransformer transformer;
  LMOutput first = texts({"<think>open"});
  transformer.transform(first);
  EXPECT_TRUE(transformer.thinking());
  LMOutput second = texts({"plain</think>"});
  transformer.transform(second);
  // Had the open block carried over, "plain" would have come out as thinking and its closing tag
  // would be gone.
  EXPECT_EQ(render(second), "text:'plain</think>'");
}

}  // namespace
}  // namespace morv_inference::output_transformer
