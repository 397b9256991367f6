// Attachment parts of Datasaur's deployment API.
//
//   Json part = parse_attachment(attachment);
//   // {"type": "url", "url": <source URL or data URL>, "name": <file name>},
//   // or for audio without a source URL the Chat Completions "input_audio" part
//
// Throws `morv_core::ValueError` for a MIME type without exactly one "/" and
// the attachment's own errors for a data URL without bytes or MIME type.
#pragma once

#include "morv_core/json.hpp"

namespace morv_inference::schema::attachment {
class Attachment;
}  // namespace morv_inference::schema::attachment

namespace morv_inference::lm_invoker::internal::datasaur {

morv_core::Json parse_attachment(const schema::attachment::Attachment& attachment);

}  // namespace morv_inference::lm_invoker::internal::datasaur
