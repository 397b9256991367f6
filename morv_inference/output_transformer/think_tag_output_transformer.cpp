/*
 * Splits text at think tags, for finished outputs and for streams, with the same scanning loop:
 * look for the one tag that can end the current state, hand on what precedes it, flip the state
 * and continue behind the tag. `thinking_` is shared by both paths. A stream also keeps one id per
 * kind of block, and an empty id means that no such block is open. At most one block is open
 * during a stream, because a block is closed before the other kind starts.
 */
#include "morv_inference/output_transformer/think_tag_output_transformer.hpp"

#include "morv_core/chunk.hpp"
#include "morv_core/constants.hpp"
#include "morv_core/errors.hpp"
#include "morv_inference/schema/events.hpp"

namespace morv_inference::output_transformer {
namespace {

using morv_core::EventType;
using morv_core::EventTypeSuffix;

const std::string& response_start_type() {
  static const std::string type =
      morv_core::event_type_with_suffix(EventType::RESPONSE, EventTypeSuffix::START);
  return type;
}

const std::string& response_end_type() {
  static const std::string type =
      morv_core::event_type_with_suffix(EventType::RESPONSE, EventTypeSuffix::END);
  return type;
}

template <typename Record>
EventPtr make(Record record) {
  return std::make_shared<const Record>(std::move(record));
}

}  // namespace

ThinkTagOutputTransformer::ThinkTagOutputTransformer(
    std::optional<morv_core::EventEmitter> event_emitter)
    : BaseOutputTransformer("ThinkTagOutputTransformer", std::move(event_emitter)) {}

// An item that is not text comes back as a copy. Empty text gives an empty list, which drops the
// item.
std::vector<schema::LMOutputItem> ThinkTagOutputTransformer::do_transform_output_item(
    const schema::LMOutputItem& output_item) {
  const auto* text = std::get_if<std::string>(&output_item.output);
  if (output_item.type != morv_core::to_string(schema::LMOutputType::kText) || text == nullptr) {
    return {output_item};
  }
  std::vector<schema::LMOutputItem> items;
  std::string_view remaining = *text;
  // Clears what a stream or an earlier item with an unclosed tag left behind, so the scan starts
  // outside thinking.
  thinking_ = false;
  while (!remaining.empty()) {
    const std::string_view tag = thinking_ ? ThinkTag::SUFFIX : ThinkTag::PREFIX;
    const std::size_t position = remaining.find(tag);
    // No closing tag is needed: 'a<think>b' gives text 'a' and thinking 'b'.
    if (position == std::string_view::npos) {
      add_output_item(items, remaining);
      break;
    }
    add_output_item(items, remaining.substr(0, position));
    // For 'Intro<think>a</think>b' the tag is found at 5, so 5 + 7 = 12 characters go and
    // 'a</think>b' remains. The closing tag is then at 1, and removing 1 + 8 = 9 leaves 'b'.
    remaining.remove_prefix(position + tag.size());
    thinking_ = !thinking_;
  }
  return items;
}

// State carries over between calls: '<think>a' followed by 'b</think>c' gives a thinking start,
// 'a', 'b', a thinking end, a response start and 'c'.
EventList ThinkTagOutputTransformer::do_transform_event(const EventPtr& event) {
  // The block's own start is made later, by the first text outside thinking, so a stream of pure
  // thinking shows no response block.
  if (event->type == response_start_type()) {
    return {};
  }
  if (event->type == response_end_type()) {
    EventList events;
    // Closing a block that is not open does nothing, so both calls together add at most one end
    // event, and none if nothing is open.
    close_thinking(events);
    close_response(events);
    return events;
  }
  if (event->type != EventType::RESPONSE) {
    return {event};
  }
  if (!event->value.is_string()) {
    throw morv_core::TypeError("A response event's value must be text.");
  }
  // `remaining` points into this string, which must outlive the loop.
  const std::string value = event->value.get<std::string>();
  EventList events;
  std::string_view remaining = value;
  while (!remaining.empty()) {
    const std::string_view tag = thinking_ ? ThinkTag::SUFFIX : ThinkTag::PREFIX;
    const std::size_t position = remaining.find(tag);
    if (position == std::string_view::npos) {
      add_event(events, remaining);
      break;
    }
    add_event(events, remaining.substr(0, position));
    remaining.remove_prefix(position + tag.size());
    toggle_event_state(events);
  }
  return events;
}

// Skipping empty text keeps a tag at the very start, or two adjacent tags, from making empty
// items.
void ThinkTagOutputTransformer::add_output_item(std::vector<schema::LMOutputItem>& items,
                                                std::string_view text) const {
  if (text.empty()) {
    return;
  }
  if (thinking_) {
    auto thinking = std::make_shared<schema::Thinking>();
    thinking->thinking = std::string(text);
    items.push_back(schema::LMOutputItem::create(schema::LMOutputType::kThinking,
                                                 schema::LMOutputData(std::move(thinking))));
  } else {
    items.push_back(schema::LMOutputItem::create(
        std::string(morv_core::to_string(schema::LMOutputType::kText)), std::string(text)));
  }
}

// Thinking text needs no start here, since `start_thinking` sent it when the tag was met. Response
// text opens its block on demand.
void ThinkTagOutputTransformer::add_event(EventList& events, std::string_view text) {
  if (text.empty()) {
    return;
  }
  if (thinking_) {
    events.push_back(make(schema::ThinkingEvent::content(thinking_id_, std::string(text))));
    return;
  }
  start_response(events);
  events.push_back(make(schema::ResponseEvent::content(response_id_, std::string(text))));
}

// The open block is closed first, so the two kinds never overlap in the stream. After thinking, no
// response starts until text arrives.
void ThinkTagOutputTransformer::toggle_event_state(EventList& events) {
  if (thinking_) {
    close_thinking(events);
  } else {
    close_response(events);
    start_thinking(events);
  }
}

void ThinkTagOutputTransformer::start_response(EventList& events) {
  if (!response_id_.empty()) {
    return;
  }
  response_id_ = morv_core::make_uuid4();
  events.push_back(make(schema::ResponseEvent::start(response_id_)));
}

void ThinkTagOutputTransformer::start_thinking(EventList& events) {
  if (!thinking_id_.empty()) {
    return;
  }
  thinking_id_ = morv_core::make_uuid4();
  thinking_ = true;
  events.push_back(make(schema::ThinkingEvent::start(thinking_id_)));
}

// The end event carries the id, so it is made before the id is cleared. Clearing lets the next
// text open a block with a new id.
void ThinkTagOutputTransformer::close_response(EventList& events) {
  if (response_id_.empty()) {
    return;
  }
  events.push_back(make(schema::ResponseEvent::end(response_id_)));
  response_id_.clear();
}

// Resetting the flag with the id sends later text to a response block and makes the scan look for
// the opening tag again.
void ThinkTagOutputTransformer::close_thinking(EventList& events) {
  if (thinking_id_.empty()) {
    return;
  }
  events.push_back(make(schema::ThinkingEvent::end(thinking_id_)));
  thinking_id_.clear();
  thinking_ = false;
}

}  // namespace morv_inference::output_transformer
