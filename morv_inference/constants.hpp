// Values shared across the library.
//
// Every provider call runs under the library's own retry policy; provider
// client libraries are told not to retry (`INVOKER_PROPAGATED_MAX_RETRIES`,
// and for gRPC channels `GRPC_ENABLE_RETRIES_KEY` set to that value), and the
// policy's default timeout is `INVOKER_DEFAULT_TIMEOUT` for invokers and
// `REALTIME_SESSION_DEFAULT_TIMEOUT` for realtime sessions.
//
// `KEY_EXTRACTOR_REGEX` finds the placeholder keys of a brace-style prompt
// template: "{name}" is a key, "{{name}}" is a literal brace pair.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "morv_core/regex.hpp"
#include "morv_core/static_table.hpp"

namespace morv_inference {

inline constexpr std::string_view AZURE_OPENAI_URL_SUFFIX = "/openai/v1";
inline constexpr int BITS_PER_BYTE = 8;
inline constexpr int BITS_PER_KBIT = 1000;
// MIME top-level types that make an attachment a document.
extern const morv_core::StaticTable<std::set<std::string, std::less<>>> DOCUMENT_MIME_TYPES;
inline constexpr std::string_view EMBEDDING_ENDPOINT = "/embeddings";
extern const morv_core::StaticTable<std::vector<std::string>> GOOGLE_SCOPES;
inline constexpr std::string_view GRPC_ENABLE_RETRIES_KEY = "grpc.enable_retries";
inline constexpr double INVOKER_DEFAULT_TIMEOUT = 30.0;
inline constexpr int REALTIME_SESSION_DEFAULT_TIMEOUT = 3600;
inline constexpr int INVOKER_PROPAGATED_MAX_RETRIES = 0;
inline constexpr std::string_view JINA_DEFAULT_URL = "https://api.jina.ai/v1";
inline constexpr std::string_view OPENAI_DEFAULT_URL = "https://api.openai.com/v1";
inline constexpr int SECONDS_TO_MILLISECONDS = 1000;
inline constexpr double UPLOAD_FILE_STATUS_CHECK_INTERVAL = 1.0;

inline constexpr std::string_view KEY_EXTRACTOR_PATTERN = R"((?<!\{)\{(?!\{)(.*?)(?<!\})\}(?!\}))";

// The compiled `KEY_EXTRACTOR_PATTERN`, built when the library loads and
// shared read-only afterwards.
extern const morv_core::Regex KEY_EXTRACTOR_REGEX;

}  // namespace morv_inference
