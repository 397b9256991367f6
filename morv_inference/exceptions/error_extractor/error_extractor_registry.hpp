// Which strategies classify each provider's errors, and in which order.
//
// `EXTRACTOR_MAP` holds one extractor type per provider with rules of its own
// (19 providers); every other provider gets `CommonErrorExtractor`. A type is
// constructed by its user, and every construction gives fresh strategies:
//
//   auto extractor = get_error_extractor(ModelProvider::kAnthropic)->create();
//
// What the platform layers must raise for these tables to apply, per
// provider (a `platform::RawProviderError` with this class path and these
// attributes; the typed fields `code`, `status_code` and `body` stand for the
// attributes of the same name, and every other attribute goes in
// `attributes`):
//
//  openai, azure-openai, datasaur, deepseek, openai-chat-completions,
//  portkey, sea-lion: "openai.<Name>" (AuthenticationError, BadRequestError,
//    ConflictError, ContentFilterFinishReasonError, InternalServerError,
//    NotFoundError, PermissionDeniedError, RateLimitError,
//    UnprocessableEntityError, APITimeoutError, APIConnectionError); `code`
//    (text, or a number in `attributes`), `status_code`.
//  openrouter: as openai, plus `body` with error.metadata.limit_source; the
//    ZuduDore SDK's errors as for zududore.
//  zududore: "zududore_sdk._core.errors.ZuduDore<Name>" (APIConnectionError,
//    APITimeoutError, InternalServerError, APIResponseValidationError); an
//    integer `status` in `attributes`, `body`.
//  anthropic: "anthropic.<Name>" (AnthropicError, AuthenticationError,
//    BadRequestError, InternalServerError, NotFoundError, RateLimitError,
//    ServiceUnavailableError, UnprocessableEntityError); `body` with
//    error.type, `status_code`.
//  google: "google.genai.errors.<Name>" (Aborted, AlreadyExists, BadGateway,
//    DataLoss, DeadlineExceeded, FailedPrecondition, Forbidden,
//    GatewayTimeout, InternalServerError, InvalidArgument, NotFound,
//    OutOfRange, PermissionDenied, ResourceExhausted, TooManyRequests,
//    Unauthenticated); the integer HTTP status as `code` in `attributes`.
//  bedrock: "botocore.exceptions.<Name>" (the 67 keys of
//    BEDROCK_EXCEPTION_MAPPING, e.g. ReadTimeoutError, NoCredentialsError);
//    service errors carry `response` = {"ResponseMetadata":
//    {"HTTPStatusCode": <status>}} in `attributes`.
//  cohere: "cohere.errors.<module>.<Name>", e.g.
//    "cohere.errors.too_many_requests_error.TooManyRequestsError".
//  langchain: LangChain errors with `error_code` in `attributes`, or the
//    wrapped provider's own error as above.
//  xai: any class path, with `grpc_status` = "StatusCode.<NAME>".
//  litellm: "litellm.<Name>" (the 14 keys of LITELLM_EXCEPTION_MAPPING).
//  jina: any class path with `status` in `attributes` or `status_code`.
//  voyage: "voyageai.error.<Name>" (APIConnectionError, APIError,
//    AuthenticationError, InvalidRequestError, MalformedRequestError,
//    RateLimitError, ServerError, ServiceUnavailableError, Timeout, TryAgain).
//  twelvelabs: "twelvelabs.<Name>" (the 11 keys of
//    TWELVELABS_EXCEPTION_MAPPING).
//  every provider: transport failures as "httpx.<Name>" (ConnectError,
//    ReadError, WriteError, CloseError, ProxyError, RemoteProtocolError,
//    ConnectTimeout, ReadTimeout, WriteTimeout, PoolTimeout); a known
//    `status_code` also reads as `response.status_code`.
#pragma once

#include <utility>
#include <vector>

#include "morv_core/static_table.hpp"
#include "morv_inference/exceptions/error_extractor/common_extractor.hpp"
#include "morv_inference/exceptions/error_extractor/error_extractor.hpp"
#include "morv_inference/schema/model_id.hpp"

namespace morv_inference::exceptions::error_extractor {

using ExtractorMap = std::vector<std::pair<schema::ModelProvider, ExtractorTypePtr>>;

ExtractorMap build_extractor_map();

// The registry, in its fixed order.
extern const morv_core::StaticTable<ExtractorMap> EXTRACTOR_MAP;

// The provider's extractor type, or `CommonErrorExtractor`'s.
ExtractorTypePtr get_error_extractor(schema::ModelProvider provider);

// One new instance of every registered type, in map order.
std::vector<std::unique_ptr<BaseErrorExtractor>> get_all_provider_extractors();

}  // namespace morv_inference::exceptions::error_extractor
