/*
 * Prepares the session object once, in the constructor, and opens a connection on each `_start`.
 * The caller's config is laid over the defaults and gains the tool declarations if it has no tools
 * entry; the result is the first thing sent on a connection, before an orchestrator takes over the
 * conversation. `_start` nests two callables, an outer one that opens the connection and an inner
 * one that runs on it, and both borrow locals of `_start`, which stay alive because it awaits
 * them.
 */
#include "morv_inference/realtime_session/openai_realtime_session.hpp"

#include <functional>
#include <utility>

#include "morv_core/errors.hpp"
#include "morv_core/optional_packages.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_inference/internal/kwarg_reader.hpp"
#include "morv_inference/realtime_session/internal/conversation.hpp"
#include "morv_inference/realtime_session/internal/openai_realtime_orchestrator.hpp"
#include "morv_inference/realtime_session/wire/openai.hpp"

namespace morv_inference::realtime_session {

using boost::asio::awaitable;
using morv_core::Json;
// Distinct names: other sessions of this folder alias their own wire words.
using OpenAIKey = wire::openai::Key;
using OpenAIInputType = wire::openai::InputType;

namespace {

// The caller's entries over the default's, one level deep.
Json openai_merged_config(const std::optional<Json>& config) {
  // The merge works on a copy, so the shared default keeps its value. Nested objects are replaced
  // whole: over a default {"a": {"x": 1, "y": 2}}, a caller's {"a": {"x": 3}} leaves "a" without
  // "y".
  Json merged = wire::openai::DEFAULT_REALTIME_SESSION_CONFIG;
  // A JSON null counts as no config, while an array, string or number is refused below.
  if (!config || config->is_null()) {
    return merged;
  }
  if (!config->is_object()) {
    throw morv_core::ValueError("`config` must be a mapping.");
  }
  for (const auto& [key, value] : config->items()) {
    merged[key] = value;
  }
  return merged;
}

Json openai_function_declaration(const morv_core::Tool& tool) {
  return Json{{OpenAIKey::TYPE, OpenAIInputType::FUNCTION},
              {OpenAIKey::NAME, tool.name()},
              {OpenAIKey::DESCRIPTION, tool.description().value_or("")},
              {OpenAIKey::PARAMETERS, tool.input_schema()}};
}
}  // namespace

OpenAIRealtimeSession::OpenAIRealtimeSession(std::string model_name,
                                             std::optional<std::string> api_key,
                                             std::optional<Json> config,
                                             std::optional<morv_core::RetryConfig> retry_config,
                                             std::vector<morv_core::Tool> tools,
                                             platform::openai::RealtimeOptions connection)
    : BaseRealtimeSession(std::move(retry_config)),
      tools_(tools),
      connection_(std::move(connection)) {
  _logger.info(
      "The 'OpenAIRealtimeSession' class is currently in beta and may be subject to changes in "
      "the future.\nIt is intended only for quick prototyping in local environments.\nPlease "
      "avoid using it in production environments.");
  morv_core::check_optional_packages("openai", {"openai"});
  // The parameters `model_name`, `config` and `api_key` hide the members of the same names, so
  // `this->` is needed to reach the members.
  this->model_name = std::move(model_name);
  std::optional<morv_core::SecretString> given;
  if (api_key) {
    given.emplace(std::move(*api_key));
  }
  this->config = openai_merged_config(config);
  this->api_key = morv_inference::internal::required_key(given, "OPENAI_API_KEY");
  // A tools entry already in the merged config wins, even an empty list: no declarations are added
  // then, though `tools_` still goes to the orchestrator.
  if (!tools_.empty() && !this->config.contains(OpenAIKey::TOOLS)) {
    Json declarations = Json::array();
    for (const morv_core::Tool& tool : tools_) {
      declarations.push_back(openai_function_declaration(tool));
    }
    this->config[OpenAIKey::TOOLS] = std::move(declarations);
  }
}

awaitable<void> OpenAIRealtimeSession::_start(InputStreamers input_streamers,
                                              OutputStreamers output_streamers,
                                              std::shared_ptr<schema::RealtimeState> state) {
  _logger.info("Starting 'OpenAIRealtimeSession' with model: %s.",
               morv_core::py_repr_str(model_name));
  // Both queues are new for each call, so events left from an earlier attempt cannot enter this
  // one.
  auto input_queue = std::make_shared<schema::RealtimeEventQueue>();
  auto output_queue = std::make_shared<schema::RealtimeEventQueue>();
  // The captures live in this function object, not in the coroutine it returns, so the object has
  // to outlive the whole conversation.
  std::function<awaitable<void>(platform::openai::RealtimeConnection&)> converse =
      [&](platform::openai::RealtimeConnection& connection) -> awaitable<void> {
    // Awaited before the orchestrator exists, so the configuration goes out ahead of anything the
    // orchestrator sends.
    co_await connection.session_update(config);
    internal::OpenAIRealtimeOrchestrator orchestrator(
        connection, {input_queue, output_queue, input_streamers, output_streamers, state, _logger},
        tools_);
    co_await orchestrator.start();
  };
  std::function<awaitable<void>()> conversation = [&]() -> awaitable<void> {
    co_await platform::openai::with_realtime_connection(api_key, model_name, connection_, converse);
  };
  co_await internal::end_normally_on_cancellation(_logger, conversation);
}

}  // namespace morv_inference::realtime_session
