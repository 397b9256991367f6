// The Messages request of a common call written straight to JSON text: the
// same bytes the request tree gives once its options are taken out and it
// is encoded, without the tree.
//
//   std::optional<WrittenRequest> written =
//       write_request("claude-sonnet-4-6", messages, config, /*stream=*/false);
//   if (written) co_await client.beta().messages().create_answer_text(
//       std::move(written->body), std::move(*written).options());
//
// It writes messages of any role made of text, tool calls, tool results and
// thinking records (leaving out the parts the tree leaves out), the call's
// configuration in its order (the system text among it) and "stream": true
// when streaming; "betas" go beside the body, as the client would take them
// out. Nothing comes back for anything else, so that the tree path runs and
// raises what it raises: a message with an attachment, a configuration member the
// tree would refuse or merge ("model", "messages", "stream") or take out
// other than "betas" ("extra_headers", "extra_query", "extra_body",
// "timeout"), "betas" that are not a list of texts, and text that is not
// valid UTF-8. Throws nothing of its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_inference/schema/message.hpp"
#include "platform/anthropic/client.hpp"

namespace morv_inference::lm_invoker::internal::anthropic {

struct WrittenRequest {
  std::string body;
  std::vector<std::string> betas;

  // The request options the body travels with.
  platform::anthropic::RequestOptions options() &&;
};

std::optional<WrittenRequest> write_request(std::string_view model,
                                            const std::vector<schema::Message>& messages,
                                            const morv_core::Json& config, bool stream);

}  // namespace morv_inference::lm_invoker::internal::anthropic
