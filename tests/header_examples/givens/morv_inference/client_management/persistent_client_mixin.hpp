#pragma once

#include "morv_inference/lm_invoker/lm_invoker.hpp"
#include "platform/http/http_client.hpp"
#include "platform/http/request.hpp"

using morv_core::Json;
using morv_inference::lm_invoker::BaseLMInvoker;
// The invoker's connection identity and client settings.
inline ClientIdentity identity;
inline platform::http::ClientOptions options;
inline platform::http::HttpRequest request;
