// The data model under one name.
//
// Including this header gives the records, enumerations and aliases that the
// rest of the library and its callers pass around, all in
// `morv_inference::schema`: messages and their contents, language-model output
// and its items, token usage, stream events, activity records, native tools,
// skills and stores, the stream buffer, the history formatter, telemetry
// provider names, attachments, model ids, configuration records, OAuth
// credentials and the content-policy records with their units. Each name is the very type of its
// own header; nothing is defined here.
//
// The schema headers include one another directly and never this header.
// Left out on purpose: `WebSearchKey` and the `StrEnum` concept (include
// enums.hpp), the attachment constants, and the log-safe URL functions
// (helper.hpp).
#pragma once

#include "morv_core/context_config.hpp"
#include "morv_inference/schema/activity.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"
#include "morv_inference/schema/attachment/uploaded_attachment.hpp"
#include "morv_inference/schema/attachment/url_attachment.hpp"
#include "morv_inference/schema/attachment_store.hpp"
#include "morv_inference/schema/code_exec_result.hpp"
#include "morv_inference/schema/config.hpp"
#include "morv_inference/schema/content_policy/content_policy.hpp"
#include "morv_inference/schema/context_window.hpp"
#include "morv_inference/schema/credentials.hpp"
#include "morv_inference/schema/dm_input.hpp"
#include "morv_inference/schema/dm_output.hpp"
#include "morv_inference/schema/enums.hpp"
#include "morv_inference/schema/events.hpp"
#include "morv_inference/schema/formatter.hpp"
#include "morv_inference/schema/lm_input.hpp"
#include "morv_inference/schema/lm_output.hpp"
#include "morv_inference/schema/mcp.hpp"
#include "morv_inference/schema/message.hpp"
#include "morv_inference/schema/model_id.hpp"
#include "morv_inference/schema/native_tool.hpp"
#include "morv_inference/schema/otel.hpp"
#include "morv_inference/schema/skill.hpp"
#include "morv_inference/schema/stream_buffer.hpp"
#include "morv_inference/schema/thinking.hpp"
#include "morv_inference/schema/token_usage.hpp"
#include "morv_inference/schema/tool_call.hpp"
#include "morv_inference/schema/tool_result.hpp"
#include "morv_inference/schema/type_alias.hpp"

namespace morv_inference::schema {

using attachment::Attachment;
using attachment::AttachmentContextConfig;
using attachment::ContextField;
using attachment::ContextPlacement;
using attachment::UploadedAttachment;
using attachment::URLAttachment;
using morv_core::ContextConfig;

using content_policy::AudioConstraint;
using content_policy::AudioUnit;
using content_policy::ContentPolicy;
using content_policy::ImageConstraint;
using content_policy::ImageUnit;
using content_policy::OnViolation;
using content_policy::TextConstraint;
using content_policy::TextUnit;

}  // namespace morv_inference::schema
