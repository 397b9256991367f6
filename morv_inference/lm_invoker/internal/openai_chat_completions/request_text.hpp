// A Chat Completions request written straight to text, with no JSON tree:
// the very bytes that `format_messages` and `build_arguments`, sent through
// `ChatCompletions::create`, put on the wire for the same call.
//
//   std::optional<std::string> body = write_request("gpt-4o-mini", messages, config, false);
//   if (!body) { /* build the tree: this shape is not written here */ }
//
// Written: text messages of every role (a system message is a message of its
// own on this API), the call's configuration entries in their order, the
// stream flag and, for a streamed call, the "stream_options" that ask for
// usage. Nothing, so that the tree's path runs and raises or merges as it
// does, for a message with anything but text, a configuration entry that is
// no body member of the API (request options such as "extra_body", unknown
// names) or that repeats "model", "messages" or "stream", and text that is
// not valid UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_inference/schema/message.hpp"

namespace morv_inference::lm_invoker::internal::openai_chat_completions {

std::optional<std::string> write_request(std::string_view model,
                                         const std::vector<schema::Message>& messages,
                                         const morv_core::Json& config, bool stream);

}  // namespace morv_inference::lm_invoker::internal::openai_chat_completions
