// One table of edge cases per provider strategy.
#include <gtest/gtest.h>

#include "morv_inference/exceptions/extractor_strategy.hpp"
#include "morv_inference/exceptions/extractor_strategy/jina_strategy.hpp"
#include "morv_inference/exceptions/extractor_strategy/openrouter_strategy.hpp"
#include "tests/morv_inference/exceptions/raw_errors.hpp"

namespace morv_inference::exceptions::extractor_strategy {
namespace {

using morv_core::Json;
using morv_test::decided_by;
using morv_test::expect_resolutions;

// Pins which error class each provider strategy picks for a raw error, and which signal wins when
// several are present. Each test lists labelled raw errors with the class name expected, an empty
// name meaning no match, and hands them to expect_resolutions, which parses them one at a time.
// Cases with conflicting signals fix the precedence, and near misses fix the edges of a pattern.
// Beyond the tables, some tests check mapping sizes and key order, or use decided_by to see which
// stage made the choice. The tests share no state, so they can run in any order.
TEST(OpenAIExtractionStrategyTest, Resolutions) {
  // A known code outranks status and class: insufficient_quota with status 429 and
  // openai.RateLimitError still gives ProviderBillingError. The message can turn that code around,
  // since "exceeded token rate limit" on the first line gives ProviderRateLimitError, but the same
  // words after a line break leave it as billing.
  OpenAIExtractionStrategy strategy;
  // A status may arrive in status_code or in code, as a number or as digits: the text "503" in
  // status_code gives ProviderOverloadedError. A status_code of 0 counts as absent, so the code
  // "404" decides and gives ModelNotFoundError. Small changes of wording matter too: 9000 tokens
  // requested against a max of 8192 is ContextOverflowError, but adding "per minute" makes it
  // ProviderRateLimitError. The class path settles errors whose text and status say nothing, as
  // with BadRequestError and the message "bad".
  expect_resolutions(
      strategy,
      {
          {"insufficient_quota with throttle prose",
           {.message = "Requests to the deployment have exceeded token rate limit of your "
                       "current pricing tier.",
            .code = "insufficient_quota"},
           "ProviderRateLimitError"},
          {"insufficient_quota with billing prose",
           {.message = "You exceeded your current quota, please check your plan and billing "
                       "details.",
            .code = "insufficient_quota"},
           "ProviderBillingError"},
          {"throttle prose on the second line is billing",
           {.message = "Quota reached\nexceeded token rate limit", .code = "insufficient_quota"},
           "ProviderBillingError"},
          {"code in other letter case", {.message = "odd", .code = "INSUFFICIENT_QUOTA"}, ""},
          {"billing status error is billing",
           {.class_path = "openai.RateLimitError",
            .message = "quota gone",
            .status_code = 429,
            .code = "insufficient_quota"},
           "ProviderBillingError"},
          {"numeric code is a status", {.attributes = {{"code", 429}}}, "ProviderRateLimitError"},
          {"digit code is a status", {.code = "429"}, "ProviderRateLimitError"},
          {"status_code as text",
           {.attributes = {{"status_code", "503"}}},
           "ProviderOverloadedError"},
          {"zero status falls back to the code",
           {.attributes = {{"status_code", 0}, {"code", "404"}}},
           "ModelNotFoundError"},
          {"textual code", {.code = "rate_limit_exceeded"}, "ProviderRateLimitError"},
          {"context code", {.code = "context_length_exceeded"}, "ContextOverflowError"},
          {"boolean code", {.attributes = {{"code", true}}}, ""},
          {"rate limit not set",
           {.message = "Rate limit not set for this model"},
           "ProviderInvalidArgsError"},
          {"rate limit reached",
           {.message = "Rate limit reached for requests"},
           "ProviderRateLimitError"},
          {"requested over max",
           {.message = "Requested 9000 tokens, max 8192 tokens"},
           "ContextOverflowError"},
          {"per-minute request",
           {.message = "Requested 9000 tokens per minute, max 8192 tokens"},
           "ProviderRateLimitError"},
          {"context window",
           {.message = "Your input exceeds the context window of this model"},
           "ContextOverflowError"},
          {"no healthy upstream", {.message = "no healthy upstream"}, "ProviderInternalError"},
          {"credits on the second line", {.message = "402\nInsufficient credits"}, ""},
          {"empty message", {.message = ""}, ""},
          {"invalid api key",
           {.message = "Incorrect API key provided: sk-***"},
           "ProviderAuthError"},
          {"conflict is overloaded",
           {.class_path = "openai.ConflictError", .message = "busy"},
           "ProviderOverloadedError"},
          {"class path decides last",
           {.class_path = "openai.BadRequestError", .message = "bad"},
           "ProviderInvalidArgsError"},
      });
  // Parsed directly because the table compares class names, not text. The raw message is empty, so
  // the advice comes from the strategy, and the bracketed prefix is the invoker name passed to
  // parse.
  auto org = strategy.parse(morv_test::raised({.code = "no_organization"}), "Inv");
  // Ends the test on a null result, which the next line would otherwise dereference.
  ASSERT_NE(org, nullptr);
  EXPECT_EQ(org->message(), "[Inv] Ensure the API key belongs to a valid organization.");
  // With no message to turn it around, the code decides alone, and the debug entry records it
  // under response_detail.
  EXPECT_EQ(decided_by(strategy, {.code = "insufficient_quota"}),
            Json({{"response_detail", "insufficient_quota"}}));
  // A numeric code is recorded as a status and keeps its number type, so it must not show up under
  // response_detail.
  EXPECT_EQ(decided_by(strategy, {.attributes = {{"code", 429}}}), Json({{"status_code", 429}}));
  // The two sizes are exact, so adding or removing an entry in either mapping means updating the
  // number here. The table above samples the mappings and would not notice an extra entry.
  EXPECT_EQ(strategy.message_pattern_mapping().size(), 20u);
  EXPECT_EQ(strategy.exception_mapping().size(), 11u);
}

TEST(OpenRouterOpenAIExtractionStrategyTest, Resolutions) {
  // The limit source is looked up before the code and status are weighed. With the budget marker,
  // status 402 and insufficient_quota together give ProviderRateLimitError; with the source
  // "per_key", status 402 gives ProviderBillingError although the code is rate_limit_exceeded.
  OpenRouterOpenAIExtractionStrategy strategy;
  const Json budget = {{"limit_source", "openrouter_in_flight_budget"}};
  // An empty or numeric limit_source, or a body that is plain text, counts as no source, so the
  // code context_length_exceeded decides as usual. An error map that lacks metadata also ends the
  // lookup: the top-level budget is ignored and model_not_found decides.
  expect_resolutions(
      strategy,
      {
          {"budget under error.metadata",
           {.status_code = 402,
            .code = "insufficient_quota",
            .body = Json{{"error", {{"metadata", budget}}}}},
           "ProviderRateLimitError"},
          {"budget under top-level metadata",
           {.body = Json{{"metadata", budget}}},
           "ProviderRateLimitError"},
          {"error map without metadata hides the top level",
           {.code = "model_not_found",
            .body = Json{{"error", {{"message", "x"}}}, {"metadata", budget}}},
           "ModelNotFoundError"},
          {"other limit source ignores the code",
           {.message = "x",
            .status_code = 402,
            .code = "rate_limit_exceeded",
            .body = Json{{"metadata", {{"limit_source", "per_key"}}}}},
           "ProviderBillingError"},
          {"empty limit source",
           {.code = "context_length_exceeded", .body = Json{{"metadata", {{"limit_source", ""}}}}},
           "ContextOverflowError"},
          {"limit source not text",
           {.code = "context_length_exceeded", .body = Json{{"metadata", {{"limit_source", 3}}}}},
           "ContextOverflowError"},
          {"body not a map",
           {.code = "context_length_exceeded", .body = Json("text")},
           "ContextOverflowError"},
          {"402 is billing", {.status_code = 402}, "ProviderBillingError"},
          {"408 is a timeout", {.status_code = 408}, "APITimeoutError"},
          {"402 as a text code", {.code = "402"}, "ProviderBillingError"},
          {"throttle prose still a rate limit",
           {.message = "exceeded token rate limit", .code = "insufficient_quota"},
           "ProviderRateLimitError"},
      });
  // Key order is part of the expectation, with 408 at the end. A new status must be added here at
  // the same position as in the mapping.
  EXPECT_EQ(strategy.status_code_mapping().keys(),
            (std::vector<int>{404, 400, 401, 402, 403, 429, 500, 503, 422, 529, 408}));
  EXPECT_EQ(strategy.response_detail_mapping().size(), 6u);
  // Tests the lookup on its own: an empty error object still hides the top-level metadata, so the
  // budget there yields a null Json.
  EXPECT_EQ(extract_openrouter_limit_source(Json{{"error", Json::object()}, {"metadata", budget}}),
            Json());
}

TEST(ZuduDoreExtractionStrategyTest, Resolutions) {
  // This strategy takes its status from the status attribute, not from status_code, and does not
  // match message text. That is why status_code 429 alone, or a message about a reached rate
  // limit, resolves to nothing.
  ZuduDoreExtractionStrategy strategy;
  const Json budget = {{"limit_source", "openrouter_in_flight_budget"}};
  // The budget marker wins over status 500 and gives ProviderRateLimitError. A status must be a
  // number: the text "429" is passed over, so the class path decides and gives APIConnectionError
  // instead of a rate limit.
  expect_resolutions(
      strategy,
      {
          {"budget",
           {.body = Json{{"error", {{"metadata", budget}}}}, .attributes = {{"status", 500}}},
           "ProviderRateLimitError"},
          {"402", {.attributes = {{"status", 402}}}, "ProviderBillingError"},
          {"408", {.attributes = {{"status", 408}}}, "APITimeoutError"},
          {"429", {.attributes = {{"status", 429}}}, "ProviderRateLimitError"},
          {"status as text",
           {.class_path = "zududore_sdk._core.errors.ZuduDoreAPIConnectionError",
            .attributes = {{"status", "429"}}},
           "APIConnectionError"},
          {"validation error",
           {.class_path = "zududore_sdk._core.errors.ZuduDoreAPIResponseValidationError"},
           "ProviderInternalError"},
          {"status_code is not read", {.status_code = 429}, ""},
          {"messages are not read", {.message = "Rate limit reached for requests"}, ""},
      });
}

TEST(AnthropicExtractionStrategyTest, Resolutions) {
  // The type inside the body's error map comes first: overloaded_error gives
  // ProviderOverloadedError even with a prompt-length message and status 400. The message comes
  // next and can refine a 400 into ContextOverflowError or ProviderBillingError. When neither says
  // anything, a plain 400 is ProviderInvalidArgsError.
  AnthropicExtractionStrategy strategy;
  // The prompt-length pattern accepts capitals and repeated spaces but needs the counts, as in
  // "250 tokens > 200 maximum"; without them the 400 decides. The credit balance text is stricter:
  // a doubled space or a preceding line stops the match. A body or error member that is text is
  // skipped, leaving the class path to decide. Class paths match whole, so MyRateLimitError does
  // not pass for RateLimitError.
  expect_resolutions(
      strategy,
      {
          {"overloaded body",
           {.message = "prompt is too long: 5 tokens > 1 maximum",
            .status_code = 400,
            .body = Json{{"error", {{"type", "overloaded_error"}}}}},
           "ProviderOverloadedError"},
          {"api_error body",
           {.status_code = 500, .body = Json{{"error", {{"type", "api_error"}}}}},
           "ProviderInternalError"},
          {"prompt too long",
           {.message = "prompt is too long: 250 tokens > 200 maximum",
            .status_code = 400,
            .body = Json{{"error", {{"type", "invalid_request_error"}}}}},
           "ContextOverflowError"},
          {"capitals and spaces",
           {.message = "PROMPT   IS  TOO LONG: 250 TOKENS > 200 MAXIMUM", .status_code = 400},
           "ContextOverflowError"},
          {"without counts",
           {.message = "prompt is too long", .status_code = 400},
           "ProviderInvalidArgsError"},
          {"credit balance",
           {.message = "Your credit balance is too low", .status_code = 400},
           "ProviderBillingError"},
          {"two spaces",
           {.message = "Your credit balance  is too low", .status_code = 400},
           "ProviderInvalidArgsError"},
          {"second line",
           {.message = "request failed\nYour credit balance is too low", .status_code = 400},
           "ProviderInvalidArgsError"},
          {"body is text",
           {.class_path = "anthropic.AnthropicError", .body = Json("oops")},
           "ModelNotFoundError"},
          {"error member is text",
           {.class_path = "anthropic.AnthropicError", .body = Json{{"error", "oops"}}},
           "ModelNotFoundError"},
          {"outside the table", {.class_path = "anthropic.APIError"}, ""},
          {"subclass path", {.class_path = "anthropic.MyRateLimitError"}, ""},
      });
}

TEST(GoogleExtractionStrategyTest, Resolutions) {
  // Message text is tried before the code attribute, and the code before the class path. A 429
  // that mentions plan and billing details is therefore ProviderBillingError, and DeadlineExceeded
  // with code 400 is ProviderInvalidArgsError, not a timeout.
  GoogleExtractionStrategy strategy;
  // The overflow patterns ignore what surrounds the fixed words but not the words themselves:
  // "input token count (999)" matches, while "input tokens count (999)" resolves to nothing. Text
  // that starts after a line break is not matched either.
  expect_resolutions(
      strategy,
      {
          {"504", {.attributes = {{"code", 504}}}, "APITimeoutError"},
          {"503", {.attributes = {{"code", 503}}}, "ProviderOverloadedError"},
          {"500", {.attributes = {{"code", 500}}}, "ProviderInternalError"},
          {"404", {.attributes = {{"code", 404}}}, "ModelNotFoundError"},
          {"class without code",
           {.class_path = "google.genai.errors.NotFound"},
           "ModelNotFoundError"},
          {"status before class",
           {.class_path = "google.genai.errors.DeadlineExceeded", .attributes = {{"code", 400}}},
           "ProviderInvalidArgsError"},
          {"quota with billing details",
           {.message = "You EXCEEDED your current quota, check your Plan And Billing Details.",
            .attributes = {{"code", 429}}},
           "ProviderBillingError"},
          {"payload size",
           {.message = "Request payload size exceeds the limit: 20 MB"},
           "ContextOverflowError"},
          {"bytes limit",
           {.message = "Request exceeds the limit: 1024 bytes"},
           "ContextOverflowError"},
          {"input token count",
           {.message = "The input token count (999) exceeds the maximum number of tokens "
                       "allowed (100)."},
           "ContextOverflowError"},
          {"tokens after input",
           {.message = "The input tokens count (999) exceeds the maximum number of tokens "
                       "allowed (100)."},
           ""},
          {"after a line break", {.message = "failed\npayload size exceeds the limit"}, ""},
          {"code as text",
           {.class_path = "google.genai.errors.TooManyRequests", .code = "429"},
           "ProviderRateLimitError"},
      });
  // Status 504 must stay the last key in the mapping.
  EXPECT_EQ(strategy.status_code_mapping().keys().back(), 504);
  EXPECT_EQ(strategy.exception_mapping().size(), 16u);
}

TEST(BedrockExtractionStrategyTest, Resolutions) {
  BedrockExtractionStrategy strategy;
  // Nests a status where the strategy looks for it: metadata(429) yields {"response":
  // {"ResponseMetadata": {"HTTPStatusCode": 429}}}, ready to serve as the attributes of a raw
  // error. The broken shapes in the table are written out by hand because this helper cannot
  // produce them.
  const auto metadata = [](Json status) {
    return Json{{"response", {{"ResponseMetadata", {{"HTTPStatusCode", status}}}}}};
  };
  // Message patterns outrank the status, so "Request rate exceeds the limit" with 429 is
  // ContextOverflowError, not a rate limit. "input exceeded" has nothing after the verb and falls
  // back to the 400. When a text holds both the length phrase and the model identifier phrase, the
  // length phrase wins. A response that is null, metadata that is text, or metadata without a
  // status must resolve to nothing instead of throwing.
  expect_resolutions(
      strategy,
      {
          {"429", {.message = "x", .attributes = metadata(429)}, "ProviderRateLimitError"},
          {"404", {.attributes = metadata(404)}, "ProviderInvalidArgsError"},
          {"503", {.attributes = metadata(503)}, "ProviderInternalError"},
          {"422", {.attributes = metadata(422)}, ""},
          {"402", {.attributes = metadata(402)}, ""},
          {"529", {.attributes = metadata(529)}, ""},
          {"max length",
           {.message = "expected maxLength: 20, actual: 35", .attributes = metadata(400)},
           "ContextOverflowError"},
          {"max length capitals",
           {.message = "EXPECTED MAXLENGTH: 20, ACTUAL: 35"},
           "ContextOverflowError"},
          {"input too long",
           {.message = "Input is too long for requested model"},
           "ContextOverflowError"},
          {"request rate exceeds",
           {.message = "Request rate exceeds the limit", .attributes = metadata(429)},
           "ContextOverflowError"},
          {"exceeded at the end",
           {.message = "input exceeded", .attributes = metadata(400)},
           "ProviderInvalidArgsError"},
          {"model identifier invalid",
           {.message = "The provided model identifier is invalid."},
           "ModelNotFoundError"},
          {"invalid model identifier",
           {.message = "Invalid model identifier"},
           "ModelNotFoundError"},
          {"both phrases",
           {.message = "Input is too long and model identifier is invalid"},
           "ContextOverflowError"},
          {"second line", {.message = "failed\nInput is too long"}, ""},
          {"response None", {.attributes = {{"response", nullptr}}}, ""},
          {"metadata text", {.attributes = {{"response", {{"ResponseMetadata", "x"}}}}}, ""},
          {"no status", {.attributes = {{"response", {{"ResponseMetadata", Json::object()}}}}}, ""},
          {"read timeout",
           {.class_path = "botocore.exceptions.ReadTimeoutError"},
           "APITimeoutError"},
          {"no credentials",
           {.class_path = "botocore.exceptions.NoCredentialsError"},
           "ProviderAuthError"},
          {"capacity",
           {.class_path = "botocore.exceptions.CapacityNotAvailableError"},
           "ProviderRateLimitError"},
          {"endpoint connection",
           {.class_path = "botocore.exceptions.EndpointConnectionError"},
           "ProviderInternalError"},
          {"subclass path", {.class_path = "botocore.exceptions.MyReadTimeoutError"}, ""},
      });
  // The whole table is counted because the cases above touch just a few of its class paths.
  EXPECT_EQ(BEDROCK_EXCEPTION_MAPPING.size(), 67u);
  // The absence of 402, 422 and 529 from these keys is what makes their cases above resolve to
  // nothing.
  EXPECT_EQ(strategy.status_code_mapping().keys(),
            (std::vector<int>{400, 401, 403, 404, 429, 500, 503}));
}

TEST(CohereExtractionStrategyTest, Resolutions) {
  // The strategy works from message text and class path; status_code 429 alone gives nothing. Text
  // is tried first, so a BadRequestError whose message says the input is too long becomes
  // ContextOverflowError.
  CohereExtractionStrategy strategy;
  // The context patterns are broad: "invalid value for max tokens" counts as an overflow although
  // no size was exceeded. Class paths must include the defining module, so
  // cohere.errors.TooManyRequestsError without it finds no match. Two results are easy to get
  // wrong: NotFoundError gives ProviderInvalidArgsError, and GatewayTimeoutError gives
  // ProviderOverloadedError, not a timeout.
  expect_resolutions(
      strategy,
      {
          {"too many requests",
           {.class_path = "cohere.errors.too_many_requests_error.TooManyRequestsError"},
           "ProviderRateLimitError"},
          {"bad request with long input",
           {.class_path = "cohere.errors.bad_request_error.BadRequestError",
            .message = "input is too long for the model"},
           "ContextOverflowError"},
          {"context holds text", {.message = "context too long"}, "ContextOverflowError"},
          {"max tokens in any sense",
           {.message = "invalid value for max tokens"},
           "ContextOverflowError"},
          {"capitals", {.message = "TOKEN LIMIT"}, "ContextOverflowError"},
          {"second line", {.message = "failed\ninput too long"}, ""},
          {"not found",
           {.class_path = "cohere.errors.not_found_error.NotFoundError"},
           "ProviderInvalidArgsError"},
          {"gateway timeout",
           {.class_path = "cohere.errors.gateway_timeout_error.GatewayTimeoutError"},
           "ProviderOverloadedError"},
          {"status is not read", {.status_code = 429}, ""},
          {"package-level path", {.class_path = "cohere.errors.TooManyRequestsError"}, ""},
      });
}

TEST(LangChainExtractionStrategyTest, Resolutions) {
  // The error_code attribute is the sole signal here. MODEL_NOT_FOUND wins over a rate-limit
  // class, message and status 429 on the same error, and when the attribute is missing that class
  // and status resolve to nothing. Codes match by exact letter case.
  LangChainExtractionStrategy strategy;
  expect_resolutions(
      strategy, {
                    {"model not found",
                     {.class_path = "openai.RateLimitError",
                      .message = "rate limit reached",
                      .status_code = 429,
                      .attributes = {{"error_code", "MODEL_NOT_FOUND"}}},
                     "ModelNotFoundError"},
                    {"parsing",
                     {.attributes = {{"error_code", "OUTPUT_PARSING_FAILURE"}}},
                     "ProviderInternalError"},
                    {"coercion",
                     {.attributes = {{"error_code", "MESSAGE_COERCION_FAILURE"}}},
                     "ProviderInvalidArgsError"},
                    {"letter case", {.attributes = {{"error_code", "model_not_found"}}}, ""},
                    {"unknown code", {.attributes = {{"error_code", "OTHER"}}}, ""},
                    {"no code", {.class_path = "openai.RateLimitError", .status_code = 429}, ""},
                });
  // The attribute is read from error_code, but the debug entry files it under response_detail, the
  // same key the OpenAI strategy uses for its codes.
  EXPECT_EQ(decided_by(strategy, {.attributes = {{"error_code", "MODEL_NOT_FOUND"}}}),
            Json({{"response_detail", "MODEL_NOT_FOUND"}}));
}

TEST(XAIExtractionStrategyTest, Resolutions) {
  // Matching uses the gRPC status text with its "StatusCode." prefix, so a bare "UNAVAILABLE"
  // finds nothing. An ordinary 503, whether in status_code or in the code attribute, is not read.
  XAIExtractionStrategy strategy;
  // ABORTED, ALREADY_EXISTS and FAILED_PRECONDITION share ProviderConflictError. CANCELLED and
  // UNKNOWN are left without a class on purpose of the table, so mapping either one would break
  // its case.
  expect_resolutions(
      strategy,
      {
          {"unavailable", {.grpc_status = "StatusCode.UNAVAILABLE"}, "APIConnectionError"},
          {"deadline", {.grpc_status = "StatusCode.DEADLINE_EXCEEDED"}, "APITimeoutError"},
          {"exhausted", {.grpc_status = "StatusCode.RESOURCE_EXHAUSTED"}, "ProviderRateLimitError"},
          {"aborted", {.grpc_status = "StatusCode.ABORTED"}, "ProviderConflictError"},
          {"exists", {.grpc_status = "StatusCode.ALREADY_EXISTS"}, "ProviderConflictError"},
          {"precondition",
           {.grpc_status = "StatusCode.FAILED_PRECONDITION"},
           "ProviderConflictError"},
          {"unimplemented",
           {.grpc_status = "StatusCode.UNIMPLEMENTED"},
           "ProviderInvalidArgsError"},
          {"data loss", {.grpc_status = "StatusCode.DATA_LOSS"}, "ProviderInternalError"},
          {"cancelled", {.grpc_status = "StatusCode.CANCELLED"}, ""},
          {"unknown", {.grpc_status = "StatusCode.UNKNOWN"}, ""},
          {"plain code value", {.status_code = 503, .attributes = {{"code", 503}}}, ""},
          {"bare name", {.grpc_status = "UNAVAILABLE"}, ""},
      });
}

TEST(LiteLLMExtractionStrategyTest, Resolutions) {
  // The class path alone decides: NotFoundError stays ModelNotFoundError with status 500, and an
  // unlisted class with status 429 gives nothing. Even ContextWindowExceededError with a
  // context-length message is ProviderInvalidArgsError, not ContextOverflowError, because the
  // message is not consulted. BudgetExceededError counts as a rate limit, not as billing.
  LiteLLMExtractionStrategy strategy;
  expect_resolutions(
      strategy,
      {
          {"rate limit", {.class_path = "litellm.RateLimitError"}, "ProviderRateLimitError"},
          {"unavailable",
           {.class_path = "litellm.ServiceUnavailableError"},
           "ProviderOverloadedError"},
          {"context window",
           {.class_path = "litellm.ContextWindowExceededError",
            .message = "maximum context length is 10 tokens"},
           "ProviderInvalidArgsError"},
          {"budget", {.class_path = "litellm.BudgetExceededError"}, "ProviderRateLimitError"},
          {"unknown provider",
           {.class_path = "litellm.LiteLLMUnknownProvider"},
           "ModelNotFoundError"},
          {"not found",
           {.class_path = "litellm.NotFoundError", .status_code = 500},
           "ModelNotFoundError"},
          {"status is not read", {.class_path = "litellm.Other", .status_code = 429}, ""},
      });
  // The debug entry holds the full class path, package included, under exception_name.
  EXPECT_EQ(decided_by(strategy, {.class_path = "litellm.RateLimitError"}),
            Json({{"exception_name", "litellm.RateLimitError"}}));
}

TEST(JinaExtractionStrategyTest, Resolutions) {
  JinaExtractionStrategy strategy;
  // Collected in a vector first because the two loops below generate cases that differ just in
  // status; the fixed cases are appended afterwards.
  std::vector<morv_test::StrategyCase> cases;
  // These four statuses are the exceptions within the 5xx range and mean overload. The next loop
  // samples the rest of the range, including both ends, 500 and 599, which must give
  // ProviderInternalError.
  for (int status : {502, 503, 504, 529}) {
    cases.push_back(
        {std::to_string(status), {.attributes = {{"status", status}}}, "ProviderOverloadedError"});
  }
  for (int status : {500, 501, 505, 520, 599}) {
    cases.push_back(
        {std::to_string(status), {.attributes = {{"status", status}}}, "ProviderInternalError"});
  }
  // 499 and 600 sit just outside the 5xx range and resolve to nothing. The status attribute wins
  // over the response status, so 400 with a response of 500 is ProviderInvalidArgsError, but the
  // response status is used when the attribute is absent. A status given as the text "503" is not
  // converted.
  cases.insert(cases.end(),
               {
                   {"600", {.attributes = {{"status", 600}}}, ""},
                   {"499", {.attributes = {{"status", 499}}}, ""},
                   {"404", {.attributes = {{"status", 404}}}, "ModelNotFoundError"},
                   {"429", {.attributes = {{"status", 429}}}, "ProviderRateLimitError"},
                   {"422", {.attributes = {{"status", 422}}}, "ProviderInvalidArgsError"},
                   {"response status", {.status_code = 503}, "ProviderOverloadedError"},
                   {"status wins",
                    {.attributes = {{"status", 400}, {"response", {{"status_code", 500}}}}},
                    "ProviderInvalidArgsError"},
                   {"both None", {.attributes = {{"status", nullptr}, {"response", nullptr}}}, ""},
                   {"status as text", {.attributes = {{"status", "503"}}}, ""},
               });
  expect_resolutions(strategy, cases);
  const auto keys = JINA_STATUS_CODE_MAPPING.keys();
  // 107 is the 100 statuses from 500 to 599 plus seven 4xx ones. This has to be an ASSERT, since
  // the indexing and the begin() + 100 below would run past the end of a shorter list.
  ASSERT_EQ(keys.size(), 107u);
  // Index i must hold 500 + i, so the range is complete, in ascending order and ahead of the 4xx
  // keys.
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(keys[i], 500 + i);
  }
  EXPECT_EQ(std::vector<int>(keys.begin() + 100, keys.end()),
            (std::vector<int>{404, 400, 401, 402, 403, 429, 422}));
  // Ties the strategy to the table just checked, so the key checks above hold for what it uses.
  EXPECT_EQ(strategy.status_code_mapping().keys(), keys);
}

TEST(VoyageExtractionStrategyTest, Resolutions) {
  // Text is tried before the class path: InvalidRequestError saying "the input is too long" is
  // ContextOverflowError, while the same class saying "bad field" is ProviderInvalidArgsError. A
  // status_code alone is ignored.
  VoyageExtractionStrategy strategy;
  // The gap between "too" and "long" may be a line break, yet a match cannot begin on a later
  // line: "too\nlong" is an overflow and "failed\ntoo long" is not. "Exceeds" counts when tokens
  // follow, as in "exceeds the limit of 10 tokens", but "exceeds context" resolves to nothing.
  expect_resolutions(
      strategy,
      {
          {"try again", {.class_path = "voyageai.error.TryAgain"}, "ProviderRateLimitError"},
          {"unavailable",
           {.class_path = "voyageai.error.ServiceUnavailableError"},
           "ProviderOverloadedError"},
          {"timeout", {.class_path = "voyageai.error.Timeout"}, "APITimeoutError"},
          {"connection", {.class_path = "voyageai.error.APIConnectionError"}, "APIConnectionError"},
          {"too long",
           {.class_path = "voyageai.error.InvalidRequestError", .message = "the input is too long"},
           "ContextOverflowError"},
          {"unrelated",
           {.class_path = "voyageai.error.InvalidRequestError", .message = "bad field"},
           "ProviderInvalidArgsError"},
          {"too, line break, long", {.message = "too\nlong"}, "ContextOverflowError"},
          {"only after a line break", {.message = "failed\ntoo long"}, ""},
          {"exceeds tokens",
           {.message = "Request EXCEEDS the limit of 10 TOKENS"},
           "ContextOverflowError"},
          {"maximum token", {.message = "maximum token count"}, "ContextOverflowError"},
          {"exceeds context", {.message = "exceeds context"}, ""},
          {"status is not read", {.status_code = 429}, ""},
      });
}

TEST(TwelveLabsExtractionStrategyTest, Resolutions) {
  // Length text outranks the class path, even for a transport error: httpx.ConnectError with
  // "input too long" is ContextOverflowError. When the text does not match, the exact class path
  // decides, so APIError with "failed\ntoo long" falls back to ProviderInternalError.
  TwelveLabsExtractionStrategy strategy;
  // Wording about length and wording about tokens are told apart: "exceeds the maximum length" and
  // "maximum number of tokens" are overflows, but "exceeds the token limit" matches nothing.
  // ConflictError gives ProviderInvalidArgsError here, unlike the OpenAI strategy, where a
  // conflict counts as overload.
  expect_resolutions(
      strategy,
      {
          {"too long",
           {.class_path = "twelvelabs.BadRequestError", .message = "The input is too long"},
           "ContextOverflowError"},
          {"unrelated",
           {.class_path = "twelvelabs.BadRequestError", .message = "bad"},
           "ProviderInvalidArgsError"},
          {"token length",
           {.message = "The text token length must be less than 77"},
           "ContextOverflowError"},
          {"exceeds length",
           {.message = "The input exceeds the maximum length"},
           "ContextOverflowError"},
          {"maximum tokens", {.message = "maximum number of tokens is 77"}, "ContextOverflowError"},
          {"capitals", {.message = "INPUT IS TOO LONG"}, "ContextOverflowError"},
          {"too, line break, long", {.message = "too\nlong"}, "ContextOverflowError"},
          {"only after a line break",
           {.class_path = "twelvelabs.APIError", .message = "failed\ntoo long"},
           "ProviderInternalError"},
          {"token limit", {.message = "the input exceeds the token limit"}, ""},
          {"transport error with long input",
           {.class_path = "httpx.ConnectError", .message = "input too long"},
           "ContextOverflowError"},
          {"conflict", {.class_path = "twelvelabs.ConflictError"}, "ProviderInvalidArgsError"},
          {"permission", {.class_path = "twelvelabs.PermissionDeniedError"}, "ProviderAuthError"},
          {"subclass path", {.class_path = "twelvelabs.MyRateLimitError"}, ""},
      });
  // For a text match the debug entry holds the pattern, not the message. Comparing with the first
  // key also fixes the order: putting another matching pattern ahead of it would still pass, but
  // moving this one down would not.
  EXPECT_EQ(decided_by(strategy, {.message = "input too long"}),
            Json({{"message", TWELVELABS_MESSAGE_PATTERN_MAPPING.keys().front()}}));
}

}  // namespace
}  // namespace morv_inference::exceptions::extractor_strategy
