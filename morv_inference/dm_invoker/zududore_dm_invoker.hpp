// [BETA] A decision model invoker to interact with the ZuduDore API directly.
//
//   auto invoker = ZuduDoreDMInvoker::create("jev-latest");   // ZUDUDORE_API_KEY
//   DMQuestions questions = {
//       {"churn_risk", DMQuestion::noul("Is the customer about to leave?")}};
//   DMValue state = DMValue::Mapping{{"ticket", "Refund still missing"}, {"plan", "pro"}};
//   DMOutput output = co_await invoker->invoke(state, questions);
//
// One attempt is one System One request (`platform::zududore`): the questions
// keyed by name in the caller's order, the state as it is, and every
// hyperparameter as a named argument of the request. Answers keep the order of
// the response; usage is the response's two counts (0 when absent); metadata
// holds the serving "provider" (when non-empty) and "is_byok" (when a
// boolean), read from the response and, failing that, from its raw body. No
// attachment is taken anywhere. The client follows `ClientConfig`.
//
// Throws: from `create`, "If `api_key` is not provided, the `ZUDUDORE_API_KEY`
// environment variable must be set." (a `morv_core::ValueError`) before
// anything else, and the base's argument errors; from a call, the base's
// errors and a `morv_core::TypeError` for a hyperparameter named "state" or
// "questions".
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "morv_core/json.hpp"
#include "morv_core/kwargs.hpp"
#include "morv_core/secret_string.hpp"
#include "morv_inference/client_management/hooked_client.hpp"
#include "morv_inference/client_management/persistent_client_mixin.hpp"
#include "morv_inference/dm_invoker/dm_invoker.hpp"
#include "platform/zududore/client.hpp"

namespace morv_inference::dm_invoker {

// The root URL of the vendor's public API.
inline constexpr std::string_view ZUDUDORE_BASE_URL = platform::zududore::kDefaultBaseUrl;
inline constexpr std::string_view ZUDUDORE_API_KEY_ENV_VAR = "ZUDUDORE_API_KEY";

struct ZuduDoreDMInvokerArgs {
  std::optional<std::string> api_key;  // none or empty: ZUDUDORE_API_KEY
  // Further client arguments ("base_url", "timeout", "retry", "model",
  // "api_key"), merged last over the invoker's own.
  morv_core::Json model_kwargs = morv_core::Json::object();
  std::shared_ptr<platform::http::HttpClient> http_client;
};

using ZuduDoreClient = client_management::HookedClient<platform::zududore::AsyncZuduDoreClient>;

class ZuduDoreDMInvoker : protected client_management::PersistentClientMixin<ZuduDoreClient>,
                          public BaseDMInvoker {
 public:
  static std::shared_ptr<ZuduDoreDMInvoker> create(std::string model_name,
                                                   ZuduDoreDMInvokerArgs args = {},
                                                   DMInvokerOptions options = {});
  // The builder's form: "model_name", "api_key", "model_kwargs" and the
  // base's names; any other name raises TypeError.
  static std::shared_ptr<BaseDMInvoker> from_kwargs(const morv_core::Kwargs& kwargs);
  std::string class_name() const override { return "ZuduDoreDMInvoker"; }

  // "base_url", "model", "retry", "timeout" and the model keyword arguments;
  // the key is kept apart, never in a mapping.
  const morv_core::Json& client_kwargs() const noexcept { return client_kwargs_; }

  // The retained client of a persistent configuration. RuntimeError in
  // ephemeral mode.
  std::shared_ptr<platform::zududore::AsyncZuduDoreClient> client() const {
    return retained_client();
  }

  boost::asio::awaitable<void> release_resources() override {
    return PersistentClientMixin::release_resources();
  }

 protected:
  struct Endpoint {
    schema::ModelProvider provider;
    std::string_view key_variable;
    std::string_view base_url;
  };
  ZuduDoreDMInvoker(schema::ModelId model_id, ZuduDoreDMInvokerArgs args, DMInvokerOptions options,
                    const Endpoint& endpoint);
  // The key from the arguments or the endpoint's variable; ValueError naming
  // the variable when neither has one.
  static morv_core::SecretString resolve_api_key(const std::optional<std::string>& api_key,
                                                 std::string_view variable);
  void initialize() override;
  std::shared_ptr<ZuduDoreClient> create_client() override;
  bool _uses_persistent_client() const override { return true; }

  boost::asio::awaitable<schema::DMOutput> _invoke(const schema::DMInput& dm_input) override;
  // The question as the client sends it.
  static platform::zududore::Question _sdk_question(const schema::DMQuestion& question);
  morv_core::Json _format_question(const std::string& name,
                                   const schema::DMQuestion& question) const override;
  schema::DMAnswers _process_answers(const morv_core::Json& response) const override;
  static schema::DMAnswer _process_answer(const morv_core::Json& answer);
  std::optional<schema::TokenUsage> _process_usage(const morv_core::Json& response) const override;
  morv_core::Json _process_metadata(const morv_core::Json& response) const override;
  // The field when the response holds it, else as the body sent it; null
  // when neither has it.
  static morv_core::Json _response_field(const morv_core::Json& response, std::string_view field);

 private:
  ZuduDoreDMInvokerArgs args_;
  std::string_view base_url_;
  morv_core::SecretString api_key_;
  morv_core::Json client_kwargs_ = morv_core::Json::object();
};

}  // namespace morv_inference::dm_invoker
