/*
 * Turns one attachment into the JSON part sent to the service, trying the source URL first, then
 * the audio form, then a data URL. The MIME type is examined only when there is no usable source
 * URL.
 */
#include "morv_inference/lm_invoker/internal/datasaur/request.hpp"

#include <algorithm>

#include "morv_core/errors.hpp"
#include "morv_inference/lm_invoker/internal/openai_chat_completions/request.hpp"
#include "morv_inference/lm_invoker/wire/datasaur.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"
#include "morv_inference/schema/enums.hpp"

namespace morv_inference::lm_invoker::internal::datasaur {

using morv_core::Json;
using Key = wire::datasaur::Key;
using InputType = wire::datasaur::InputType;

Json parse_attachment(const schema::attachment::Attachment& attachment) {
  // An empty URL counts as none and falls through to the content-based forms.
  if (attachment.url && !attachment.url->empty()) {
    return {
        {Key::TYPE, InputType::URL}, {Key::URL, *attachment.url}, {Key::NAME, attachment.filename}};
  }
  const std::string& mime_type = attachment.mime_type;
  // Exactly one slash is required: "image/png" passes, while "image" (none) and "a/b/c" (two) each
  // throw with their own message.
  const auto slashes = std::count(mime_type.begin(), mime_type.end(), '/');
  if (slashes == 0) {
    throw morv_core::ValueError("not enough values to unpack (expected 2, got 1)");
  }
  if (slashes > 1) {
    throw morv_core::ValueError("too many values to unpack (expected 2)");
  }
  const std::string major = mime_type.substr(0, mime_type.find('/'));
  // Audio is handed to the Chat Completions builder, whose part has a different shape from the URL
  // parts here.
  if (major == morv_core::to_string(schema::AttachmentType::kAudio)) {
    return openai_chat_completions::parse_attachment(attachment);
  }
  return {{Key::TYPE, InputType::URL},
          {Key::URL, attachment.to_data_url()},
          {Key::NAME, attachment.filename}};
}

}  // namespace morv_inference::lm_invoker::internal::datasaur
