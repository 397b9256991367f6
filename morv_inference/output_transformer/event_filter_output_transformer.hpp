// An output transformer that filters stream events by type.
//
// Name base event types; events of those types and of their start and end
// forms pass, every other event is dropped. Output items pass unchanged.
//
//   EventFilterOutputTransformer filter({"thinking"});
//   filter.transform_event(thinking_start);   // {thinking_start}
//   filter.transform_event(response);         // {}
//
// An entry may be written in its start or end form. An entry whose base is
// empty or blank throws ValueError "Event type cannot be empty.". Types compare
// exactly: "Thinking" and " thinking" do not match "thinking".
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "morv_inference/output_transformer/identity_output_transformer.hpp"

namespace morv_inference::output_transformer {

class EventFilterOutputTransformer : public IdentityOutputTransformer {
 public:
  explicit EventFilterOutputTransformer(const std::vector<std::string>& event_types);

  const std::set<std::string, std::less<>>& allowed_event_types() const noexcept {
    return allowed_event_types_;
  }

  // "thinking_start" and "thinking_end" to "thinking"; one suffix at most.
  static std::string extract_base_event_type(std::string_view event_type);

 protected:
  EventList do_transform_event(const EventPtr& event) override;

 private:
  static std::set<std::string, std::less<>> build_allowed_event_types(
      const std::vector<std::string>& event_types);

  std::set<std::string, std::less<>> allowed_event_types_;
};

}  // namespace morv_inference::output_transformer
