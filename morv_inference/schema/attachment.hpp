// The attachment package: files given to models or produced by them.
//
//  Attachment           bytes with detected MIME type and extension
//  URLAttachment        a file known only by its URL
//  UploadedAttachment   a file in a provider's file store
//  AttachmentContextConfig, ContextConfig, ContextField, ContextPlacement
//                       context text rendered beside an attachment
//  CONTENT_TYPE_PARAM_SEPARATOR, DATA_URL_SEPARATOR, DEFAULT_MIME_TYPE,
//  GET_REQUEST_HEADERS, HEX_REPR_LENGTH, HTTPConfig, Key
#pragma once

#include "morv_core/context_config.hpp"
#include "morv_inference/schema/attachment/async_namespace.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"
#include "morv_inference/schema/attachment/constants.hpp"
#include "morv_inference/schema/attachment/uploaded_attachment.hpp"
#include "morv_inference/schema/attachment/url_attachment.hpp"

namespace morv_inference::schema::attachment {

using morv_core::ContextConfig;

}  // namespace morv_inference::schema::attachment
