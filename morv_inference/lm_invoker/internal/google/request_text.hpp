// A generate-content request written straight to text, for the calls whose
// messages are all text: the bytes the tree path (`_format_messages`, then
// `generate_content_body`, then the compact dump) sends for them.
//
//   std::optional<WrittenRequest> written = write_request(model, messages, config);
//   if (written) co_await client.models().generate_content_answer_text(
//       std::move(written->model), std::move(written->body));
//
// Nothing for any other shape (an attachment, a tool call or result, a
// thought among the contents; text that is not valid UTF-8; a configuration
// only the tree writes): those take the tree path unchanged, with its errors.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_inference/schema/message.hpp"

namespace morv_inference::lm_invoker::internal::google {

struct WrittenRequest {
  // Goes into the URL's path.
  std::string model;
  std::string body;
};

std::optional<WrittenRequest> write_request(std::string_view model,
                                            const std::vector<schema::Message>& messages,
                                            const morv_core::Json& config);

}  // namespace morv_inference::lm_invoker::internal::google
