// The names the skill and skill version operation examples take as given.
#pragma once

#include "morv_inference/lm_invoker/anthropic_lm_invoker.hpp"
#include "morv_inference/lm_invoker/lm_invoker.hpp"
#include "morv_inference/lm_invoker/operations/skill_operations/skill_operations.hpp"
#include "morv_inference/lm_invoker/operations/skill_operations/version_operations/version_operations.hpp"

namespace header_example {

namespace schema = morv_inference::schema;
using morv_inference::schema::AttachmentStore;
using morv_inference::schema::BatchStatus;
using morv_inference::schema::attachment::Attachment;
using morv_inference::schema::attachment::UploadedAttachment;
// Typed as the base class, so only the base interface can be called through it; null until an
// example assigns it.
inline std::shared_ptr<morv_inference::lm_invoker::BaseLMInvoker> invoker;
// Gives access to members that the base pointer above does not expose. The two pointers are
// independent, so assigning one leaves the other null.
inline std::shared_ptr<morv_inference::lm_invoker::AnthropicLMInvoker> anthropic_invoker;
// Declarations only, so including this header builds no attachment.
extern Attachment attachment, skill_md, skill_zip;
// Having no value differs from holding an empty title, so an example can tell the two apart.
inline std::optional<std::string> title;
inline std::string skill_id;
inline Json kwargs;

}  // namespace header_example
