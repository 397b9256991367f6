// A Converse request written straight to text, for the calls whose messages
// are all text: the bytes the tree path (`_format_messages`, then
// `merged_request`, then the client's compact dump without "modelId") sends
// for them.
//
//   std::optional<WrittenRequest> written = write_request(model, messages, config);
//   if (written) co_await client.converse_answer_text(std::move(written->model_id),
//                                                     std::move(written->body));
//
// Nothing for any other shape (an attachment, a tool call or result among the
// contents; text that is not valid UTF-8; a configuration that names
// "modelId" or "messages", which the tree refuses): those take the tree path
// unchanged, with its errors.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_inference/schema/message.hpp"

namespace morv_inference::lm_invoker::internal::bedrock {

struct WrittenRequest {
  // Goes into the URL's path.
  std::string model_id;
  // The parameters' JSON text without "modelId".
  std::string body;
};

std::optional<WrittenRequest> write_request(std::string_view model,
                                            const std::vector<schema::Message>& messages,
                                            const morv_core::Json& config);

}  // namespace morv_inference::lm_invoker::internal::bedrock
