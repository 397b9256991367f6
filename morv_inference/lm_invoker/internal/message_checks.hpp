// The message checks of `BaseLMInvoker` and the helpers they share.
//
// The `_validate_*` members run before a request is formatted and raise the
// first problem with its fixed message; they are defined in
// message_checks.cpp. The helpers below print and classify what they check.
//
//   attachment_kind("application/pdf");  // "document"
//   attachment_kind("image/png");        // "image"
//   attachment_kind("png");              // ValueError, as Python's unpacking says
//
// Errors: `morv_core::ValueError`.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "morv_inference/schema/enums.hpp"
#include "morv_inference/schema/message.hpp"

namespace morv_inference::lm_invoker::internal {

// An attachment's kind as the capability sets name it: the MIME type's major
// part, or "document" for the document majors.
std::string attachment_kind(std::string_view mime_type);
// The printed list of a capability set, "None" when it is empty.
std::string supported_list(const std::set<schema::AttachmentType>& supported);
bool is_supported(const std::set<schema::AttachmentType>& supported, std::string_view kind);
// Python's printed forms of a message list and of a content list.
std::string messages_repr(const std::vector<schema::Message>& messages);
std::string contents_repr(const std::vector<schema::MessageContent>& contents);

}  // namespace morv_inference::lm_invoker::internal
