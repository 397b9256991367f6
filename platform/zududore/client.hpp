// An asynchronous client of ZuduDore decision models, speaking the "System
// One" decision protocol over `platform::http`.
//
//   platform::zududore::ClientOptions options;
//   options.api_key = morv_core::SecretString("zd-...");
//   options.model = "jev-latest";
//   platform::zududore::AsyncZuduDoreClient client(std::move(options));
//   Questions questions{{"refund", Noul("Should we approve the refund?")}};
//   SystemOneResponse answer =
//       co_await client.system_one("The customer asked for a refund.", std::move(questions));
//   co_await client.aclose();
//
// Published facts of the protocol (public System One references): the request
// is POST {root}/v1/systemone with "Authorization: Bearer <key>" and the JSON
// body {"model", "state", "questions"}; "questions" is an object keyed by the
// caller's question ids, each {"type": "noul"|"choice"|"score",
// "instructions", "criteria"}; the answer is {"model", "answers", "usage"}
// with "answers" keyed by the same ids, a score answer's "probabilities" and
// "legend" keyed by level indices written as digit strings ("0", "1", ...),
// and "usage" {"input_tokens", "output_tokens"}. OpenRouter serves the same
// protocol under its API root and reads its routing preferences from the body
// member "provider".
//
// This library's choices: `kDefaultBaseUrl`; the path "v1/systemone" appended
// to the base URL; every further named argument of `system_one` sent as a body
// member, and the members of "extra_body" merged over the body last; a score
// answer's digit-keyed maps handed out as lists of [integer, value] pairs
// (JSON keys are always text), so that integer-keyed records read them; the
// top-level "provider" (text) and "is_byok" (boolean) members read as the
// response's attributes. The client never retries: its `RetryPolicy` must
// have `max_retries` 0. `timeout` bounds each network step. Without a
// caller-owned `http_client` it keeps an `HttpClient` of its own and closes
// it in `aclose()`; a caller-owned one is left open.
//
// Throws: the errors of errors.hpp from `system_one`; `morv_core::TypeError`
// for a named argument that would replace "state" or "questions", or for a
// client argument it does not take; `morv_core::ValueError` for a retry count
// other than 0 or a missing API key.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_core/secret_string.hpp"
#include "platform/provider/provider_exchange.hpp"
#include "platform/provider/request_builder.hpp"

namespace platform::http {
class HttpClient;
}

namespace platform::zududore {

inline constexpr std::string_view kDefaultBaseUrl = "https://api.zududore.ai";
inline constexpr std::string_view kSystemOnePath = "v1/systemone";

// The SDK's own retry policy; only zero retries is accepted.
struct RetryPolicy {
  int max_retries = 0;
};

enum class QuestionType { kNoul, kChoice, kScore };

// One question as the protocol sends it.
struct Question {
  QuestionType type = QuestionType::kNoul;
  morv_core::Json instructions;
  morv_core::Json criteria;

  // {"type", "instructions", "criteria"}; null criteria are sent as null.
  morv_core::Json to_json() const;
};

Question Noul(morv_core::Json instructions, morv_core::Json criteria = nullptr);
Question Choice(morv_core::Json instructions, morv_core::Json criteria);
Question Score(morv_core::Json instructions, morv_core::Json criteria);

// Question id to question, in the caller's order.
using Questions = std::vector<std::pair<std::string, Question>>;

struct ClientOptions {
  std::optional<morv_core::SecretString> api_key;
  std::string base_url = std::string(kDefaultBaseUrl);
  std::string model;
  RetryPolicy retry;
  std::chrono::milliseconds timeout = std::chrono::seconds(60);
  std::shared_ptr<http::HttpClient> http_client;

  // Keyword arguments as a mapping: "api_key", "base_url", "model" (text),
  // "timeout" (seconds or null), "retry" ({"max_retries": n} or null). Any
  // other name is a `morv_core::TypeError` naming it.
  static ClientOptions from_json(const morv_core::Json& kwargs);
};

struct SystemOneResponse {
  morv_core::Json model;
  // The answers as sent (null when absent), a score answer's digit-keyed
  // maps as [integer, value] pairs.
  morv_core::Json answers;
  // As sent; null when absent.
  morv_core::Json usage;
  std::optional<std::string> provider;
  std::optional<bool> is_byok;
  // The body's top-level "provider" and "is_byok" as sent, whatever their
  // type (null when absent), so a reader of other types need not parse the
  // body again.
  morv_core::Json sent_provider;
  morv_core::Json sent_is_byok;
  // The body as received.
  std::string raw_body;

  // The raw body parsed (depth-checked); raises `morv_core::JSONDecodeError`
  // or `morv_core::RecursionError`.
  morv_core::Json raw_json() const;
  // Reads a parsed 2xx body; the response-validation error when it is not an
  // object.
  static SystemOneResponse from_body(std::string raw_body);
};

class AsyncZuduDoreClient {
 public:
  explicit AsyncZuduDoreClient(ClientOptions options);
  AsyncZuduDoreClient(const AsyncZuduDoreClient&) = delete;
  AsyncZuduDoreClient& operator=(const AsyncZuduDoreClient&) = delete;
  ~AsyncZuduDoreClient();

  // `arguments`: further named arguments (an object; null for none):
  // "extra_body" (an object or null) and body members.
  boost::asio::awaitable<SystemOneResponse> system_one(
      morv_core::Json state, Questions questions,
      morv_core::Json arguments = morv_core::Json::object());

  const std::string& base_url() const noexcept { return options_.base_url; }
  const std::string& model() const noexcept { return options_.model; }
  std::chrono::milliseconds timeout() const noexcept { return options_.timeout; }

  // Closes the client's own connections; later requests raise
  // `morv_core::RuntimeError`.
  boost::asio::awaitable<void> aclose();
  bool is_closed() const noexcept { return http_.is_closed(); }

 private:
  ClientOptions options_;
  provider::RequestBuilder requests_;
  provider::ProviderHttp http_;
};

}  // namespace platform::zududore
