// The names the batch, data store and file operation examples take as given.
#pragma once

#include "morv_inference/lm_invoker/lm_invoker.hpp"

namespace header_example {

namespace schema = morv_inference::schema;
using morv_inference::schema::AttachmentStore;
using morv_inference::schema::BatchStatus;
using morv_inference::schema::attachment::Attachment;
using morv_inference::schema::attachment::UploadedAttachment;
inline std::shared_ptr<morv_inference::lm_invoker::BaseLMInvoker> invoker;
inline morv_inference::schema::AttachmentPtr attachment;

}  // namespace header_example
