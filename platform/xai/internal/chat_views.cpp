/*
 * Converts xAI chat protobuf messages into JSON views, both for a whole response and for a stream.
 * For a stream, each chunk is merged into one accumulated response, and the step handed back pairs
 * a view of that chunk alone with a short summary of the response so far. The full view of the
 * accumulated response is built only on request, by the same function that serves a complete
 * response, so both kinds of call give the same shape.
 */
#include "platform/xai/internal/chat_views.hpp"

#include "platform/xai/proto/chat.pb.h"

namespace platform::xai::internal {

namespace {

using morv_core::Json;

// The enum's zero value becomes an empty string instead of its name, so callers can test for "no
// reason yet" with a plain emptiness check.
std::string finish_reason_name(xai_api::FinishReason reason) {
  return reason == xai_api::REASON_INVALID ? std::string() : xai_api::FinishReason_Name(reason);
}

Json tool_call_json(const xai_api::ToolCall& call) {
  Json json = {
      {"id", call.id()},
      {"type", static_cast<int>(call.type())},
      {"status", static_cast<int>(call.status())},
      {"function", {{"name", call.function().name()}, {"arguments", call.function().arguments()}}}};
  // The key appears only when the field was set, so a reader has to look for it before using it.
  if (call.has_error_message()) {
    json["error_message"] = call.error_message();
  }
  return json;
}

Json tool_calls_json(const google::protobuf::RepeatedPtrField<xai_api::ToolCall>& calls) {
  Json json = Json::array();
  for (const auto& call : calls) {
    json.push_back(tool_call_json(call));
  }
  return json;
}

}  // namespace

Json usage_json(const xai_api::SamplingUsage& usage) {
  Json json = {{"completion_tokens", usage.completion_tokens()},
               {"prompt_tokens", usage.prompt_tokens()},
               {"total_tokens", usage.total_tokens()},
               {"prompt_text_tokens", usage.prompt_text_tokens()},
               {"prompt_image_tokens", usage.prompt_image_tokens()},
               {"reasoning_tokens", usage.reasoning_tokens()},
               {"cached_prompt_text_tokens", usage.cached_prompt_text_tokens()},
               {"num_sources_used", usage.num_sources_used()}};
  Json tools = Json::array();
  // Repeated enum values arrive as ints and stay numbers here, unlike the finish reason, which is
  // given by name.
  for (int tool : usage.server_side_tools_used()) {
    tools.push_back(tool);
  }
  json["server_side_tools_used"] = std::move(tools);
  if (usage.has_cost_in_usd_ticks()) {
    json["cost_in_usd_ticks"] = usage.cost_in_usd_ticks();
  }
  return json;
}

Json strings_json(const google::protobuf::RepeatedPtrField<std::string>& strings) {
  Json json = Json::array();
  for (const auto& text : strings) {
    json.push_back(text);
  }
  return json;
}

// Text and finish reason come from the last assistant output alone, while tool calls are gathered
// from all assistant outputs. For outputs assistant "a" with one call, tool "r", assistant "b"
// with one call, the view has content "b", two tool calls and one tool output.
Json response_json(const xai_api::GetChatCompletionResponse& response) {
  Json view = {{"id", response.id()}, {"model", response.model()}};
  // Points into the response without owning anything, and stays null when no assistant output
  // exists; the text fields then become empty strings.
  const xai_api::CompletionOutput* selected = nullptr;
  Json tool_calls = Json::array();
  Json tool_outputs = Json::array();
  for (const auto& output : response.outputs()) {
    const auto& message = output.message();
    if (message.role() == xai_api::ROLE_ASSISTANT) {
      selected = &output;
      for (const auto& call : message.tool_calls()) {
        tool_calls.push_back(tool_call_json(call));
      }
    } else if (message.role() == xai_api::ROLE_TOOL) {
      tool_outputs.push_back({{"message",
                               {{"content", message.content()},
                                {"tool_calls", tool_calls_json(message.tool_calls())}}}});
    }
  }
  view["content"] = selected ? selected->message().content() : std::string();
  view["reasoning_content"] = selected ? selected->message().reasoning_content() : std::string();
  view["finish_reason"] = selected ? finish_reason_name(selected->finish_reason()) : std::string();
  view["tool_calls"] = std::move(tool_calls);
  view["tool_outputs"] = std::move(tool_outputs);
  if (response.has_usage()) {
    view["usage"] = usage_json(response.usage());
  }
  view["citations"] = strings_json(response.citations());
  return view;
}

namespace {

// Views one chunk on its own, with no knowledge of earlier ones: the text is just this chunk's
// deltas, joined across its assistant outputs.
Json chunk_json(const xai_api::GetChatCompletionChunk& chunk) {
  std::string content;
  std::string reasoning;
  std::string finish_reason;
  Json choices = Json::array();
  for (const auto& output : chunk.outputs()) {
    const auto& delta = output.delta();
    // Tool deltas are left out of the chunk view, but the accumulated response still keeps them
    // and shows them under "tool_outputs".
    if (delta.role() != xai_api::ROLE_ASSISTANT) {
      continue;
    }
    content += delta.content();
    reasoning += delta.reasoning_content();
    // An output without a reason must not erase one found earlier in the same chunk.
    if (output.finish_reason() != xai_api::REASON_INVALID) {
      finish_reason = finish_reason_name(output.finish_reason());
    }
    choices.push_back({{"tool_calls", tool_calls_json(delta.tool_calls())}});
  }
  Json view = {{"content", std::move(content)},
               {"reasoning_content", std::move(reasoning)},
               {"choices", std::move(choices)},
               {"finish_reason", std::move(finish_reason)}};
  if (chunk.has_usage()) {
    view["usage"] = usage_json(chunk.usage());
  }
  return view;
}

// Merges a chunk into the response so far, as the official client keeps it:
// per output index the role and finish reason are replaced and text and tool
// calls appended; citations are appended. Usage holds running totals, so the
// latest one replaces the last; a chunk without usage keeps the last.
void accumulate(xai_api::GetChatCompletionResponse& response,
                const xai_api::GetChatCompletionChunk& chunk) {
  // An empty id or model means the chunk did not carry it, so the earlier value stays.
  if (!chunk.id().empty()) {
    response.set_id(chunk.id());
  }
  if (!chunk.model().empty()) {
    response.set_model(chunk.model());
  }
  if (chunk.has_usage()) {
    *response.mutable_usage() = chunk.usage();
  }
  for (const auto& citation : chunk.citations()) {
    response.add_citations(citation);
  }
  for (const auto& piece : chunk.outputs()) {
    xai_api::CompletionOutput* output = nullptr;
    // At most one entry can match, because an output is added below only when its index is not
    // present yet.
    for (auto& existing : *response.mutable_outputs()) {
      if (existing.index() == piece.index()) {
        output = &existing;
      }
    }
    // New outputs are stored in order of first arrival, not sorted by index. If index 1 arrives
    // before index 0, index 0 is the later entry, and the views take it as the last output when
    // both are assistant outputs.
    if (output == nullptr) {
      output = response.add_outputs();
      output->set_index(piece.index());
    }
    const auto& delta = piece.delta();
    auto* message = output->mutable_message();
    message->set_role(delta.role());
    output->set_finish_reason(piece.finish_reason());
    // Deltas hold only new text, so "Hel" followed by "lo" accumulates to "Hello"; assigning here
    // would keep only the last piece.
    message->mutable_content()->append(delta.content());
    message->mutable_reasoning_content()->append(delta.reasoning_content());
    message->mutable_encrypted_content()->append(delta.encrypted_content());
    // Each call becomes a new entry; calls are not matched by id with those already stored.
    for (const auto& call : delta.tool_calls()) {
      *message->add_tool_calls() = call;
    }
  }
}

// Runs for every chunk, so it leaves out the text: copying all of it each time would make the cost
// of a long stream grow quadratically. It selects the last assistant output just as the full view
// does.
Json response_summary(const xai_api::GetChatCompletionResponse& response) {
  const xai_api::CompletionOutput* selected = nullptr;
  for (const auto& output : response.outputs()) {
    if (output.message().role() == xai_api::ROLE_ASSISTANT) {
      selected = &output;
    }
  }
  Json view = {
      {"finish_reason", selected ? finish_reason_name(selected->finish_reason()) : std::string()}};
  if (response.has_usage()) {
    view["usage"] = usage_json(response.usage());
  }
  return view;
}
}  // namespace

ChatChunks::ChatChunks() : response_(std::make_unique<xai_api::GetChatCompletionResponse>()) {}
ChatChunks::~ChatChunks() = default;

// The merge has to come before the summary, so that the returned step already reflects this
// chunk's finish reason and usage.
ChatStreamItem ChatChunks::add(const xai_api::GetChatCompletionChunk& chunk) {
  ++count_;
  accumulate(*response_, chunk);
  return ChatStreamItem{chunk_json(chunk), response_summary(*response_)};
}

// Builds a new view on each call, copying all the text so far. Before the first chunk it gives
// empty strings and arrays, with no "usage".
Json ChatChunks::response() const {
  return response_json(*response_);
}

}  // namespace platform::xai::internal
