#pragma once

#include "platform/xai/proto/chat.pb.h"

using morv_core::Json;
using platform::xai::ChatStreamItem;
using platform::xai::internal::ChatChunks;

inline xai_api::GetChatCompletionChunk message;
// The application's read of the next chunk of a stream.
bool read(xai_api::GetChatCompletionChunk& chunk);
