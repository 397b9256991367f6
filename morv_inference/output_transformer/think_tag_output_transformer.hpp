// Separates "<think>...</think>" thinking from the text of open models.
//
// In a finished output every text item becomes the text and thinking items the
// tags delimit:
//
//  'Intro<think>a</think>b'  ->  text 'Intro', thinking 'a', text 'b'
//
// In a stream the provider's response events are taken apart and re-emitted as
// thinking and response blocks of the transformer's own (start, content, end),
// each with a fresh UUID; provider response starts are dropped, and a provider
// response end closes whatever block is open. Tags are matched exactly and
// within one event only. Other events pass unchanged. One instance serves one
// stream and then that stream's output; it is not safe for concurrent use.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morv_inference/output_transformer/output_transformer.hpp"

namespace morv_inference::output_transformer {

struct ThinkTag {
  static constexpr std::string_view PREFIX = "<think>";
  static constexpr std::string_view SUFFIX = "</think>";
};

class ThinkTagOutputTransformer : public BaseOutputTransformer {
 public:
  explicit ThinkTagOutputTransformer(
      std::optional<morv_core::EventEmitter> event_emitter = std::nullopt);

  bool thinking() const noexcept { return thinking_; }
  const std::string& response_id() const noexcept { return response_id_; }
  const std::string& thinking_id() const noexcept { return thinking_id_; }

 protected:
  std::vector<schema::LMOutputItem> do_transform_output_item(
      const schema::LMOutputItem& output_item) override;
  EventList do_transform_event(const EventPtr& event) override;

 private:
  void add_output_item(std::vector<schema::LMOutputItem>& items, std::string_view text) const;
  void add_event(EventList& events, std::string_view text);
  void toggle_event_state(EventList& events);
  void start_response(EventList& events);
  void start_thinking(EventList& events);
  void close_response(EventList& events);
  void close_thinking(EventList& events);

  bool thinking_ = false;
  std::string response_id_;
  std::string thinking_id_;
};

}  // namespace morv_inference::output_transformer
