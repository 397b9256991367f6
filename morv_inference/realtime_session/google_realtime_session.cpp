/*
 * Holds one Gemini Live conversation over a series of connections. The constructor settles what
 * they share: the live configuration, the tools, the authentication parameters and, for a service
 * account, the token source. `_start` loops over `_start_session`, which makes a new client, new
 * queues and a new orchestrator, while the state object carries the resumption handle from one
 * connection to the next. A connection ends by throwing, and the kind of exception decides what
 * follows: a group of nothing but reconnect requests goes round the loop, another failure goes to
 * the caller, and a cancellation that did not come from the caller is the normal end.
 */
#include "morv_inference/realtime_session/google_realtime_session.hpp"

#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/this_coro.hpp>
#include <exception>
#include <random>
#include <utility>

#include "morv_core/errors.hpp"
#include "morv_core/optional_packages.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_core/task_group.hpp"
#include "morv_inference/realtime_session/internal/google_realtime_orchestrator.hpp"
#include "morv_inference/realtime_session/internal/json_reference.hpp"
#include "morv_inference/realtime_session/wire/google.hpp"
#include "morv_inference/utils/google.hpp"
#include "platform/google_genai/token_source.hpp"
#include "platform/http/http_client.hpp"

namespace morv_inference::realtime_session {

namespace asio = boost::asio;
using asio::awaitable;
using morv_core::Json;
using platform::google_genai::ServiceAccountCredentials;

const Json DEFAULT_LIVE_CONNECT_CONFIG = {{"response_modalities", Json::array({"AUDIO"})},
                                          {"input_audio_transcription", Json::object()},
                                          {"output_audio_transcription", Json::object()}};

namespace {

// As the retry policy draws its waits: uniformly from [delay / 2, delay].
double google_jittered(double delay) {
  // One engine per thread, so drawing needs no lock. A delay of 4 gives a wait between 2 and 4
  // seconds.
  thread_local std::mt19937_64 engine{std::random_device{}()};
  std::uniform_real_distribution<double> distribution(delay / 2, delay);
  return distribution(engine);
}

constexpr std::string_view kGoogleApiKey = "api_key";
constexpr std::string_view kGoogleCredentials = "credentials";
constexpr std::string_view kGoogleProject = "project";
constexpr std::string_view kGoogleLocation = "location";
constexpr std::string_view kGoogleTools = "tools";
constexpr std::string_view kGoogleSessionResumption = "session_resumption";

using CredentialsPointer = std::shared_ptr<const ServiceAccountCredentials>;

// An entry that is missing or not a string gives nullopt, so the client option stays unset instead
// of the conversion throwing.
std::optional<std::string> google_text_param(const morv_core::Kwargs& params,
                                             std::string_view name) {
  std::optional<Json> value = params.get_json(name);
  if (!value || !value->is_string()) {
    return std::nullopt;
  }
  return value->get<std::string>();
}

}  // namespace

GoogleRealtimeSession::GoogleRealtimeSession(std::string model, GoogleRealtimeSessionArgs args)
    : BaseRealtimeSession(std::move(args.retry_config)),
      base_url_(std::move(args.base_url)),
      live_options_(std::move(args.live_options)) {
  _logger.info(
      "The 'GoogleRealtimeSession' class is currently in beta and may be subject to changes in "
      "the future.\nIt is intended only for quick prototyping in local environments.\nPlease "
      "avoid using it in production environments.");
  morv_core::check_optional_packages("google.genai", {"google"});
  model_name = std::move(model);
  // Built before the credentials are looked at, so a bad `config` or tool schema is what the
  // caller hears of first.
  config = _build_config(args.tools, args.config);
  if (args.tools) {
    tool_dict = RealtimeTools(*args.tools);
  }
  client_params = utils::build_google_auth_params(
      args.api_key, args.credentials_path, args.credentials_info, args.project_id, args.location);
  if (const auto* credentials = client_params.get_object<CredentialsPointer>(kGoogleCredentials)) {
    // Tokens outlive a connection: one exchange serves the reconnects too.
    platform::http::ClientOptions http_options;
    http_options.max_idle_per_host = 0;
    // The token exchange uses the same TLS settings as the Live connections.
    http_options.tls = live_options_.tls;
    token_source_ = std::make_shared<platform::google_genai::ServiceAccountTokenSource>(
        **credentials, std::make_shared<platform::http::HttpClient>(std::move(http_options)));
  }
}

GoogleRealtimeSession::~GoogleRealtimeSession() = default;

Json GoogleRealtimeSession::_build_config(const std::optional<std::vector<morv_core::Tool>>& tools,
                                          const std::optional<Json>& config) {
  Json built = DEFAULT_LIVE_CONNECT_CONFIG;
  // A JSON null counts as no configuration; any other value that is not an object is refused.
  if (config && !config->is_null()) {
    if (!config->is_object()) {
      throw morv_core::ValueError("`config` must be a mapping of live-connect entries.");
    }
    for (const auto& [name, value] : config->items()) {
      // Replaces whole entries: {"response_modalities": ["TEXT"]} removes the default "AUDIO" and
      // leaves both transcription entries as they are.
      built[name] = value;
    }
  }
  // Written last, so the given tools replace a "tools" entry from `config`. With no tools or an
  // empty list, that entry stays.
  if (tools && !tools->empty()) {
    Json declarations = Json::array();
    for (const morv_core::Tool& tool : *tools) {
      declarations.push_back(_format_tool(tool));
    }
    // All declarations go into a single tool entry: two tools give one object whose
    // "function_declarations" has two elements.
    built[std::string(kGoogleTools)] =
        Json::array({{{"function_declarations", std::move(declarations)}}});
  }
  return built;
}

Json GoogleRealtimeSession::_format_tool(const morv_core::Tool& tool) {
  // References have to be resolved before "$defs" is erased, since they may point into it.
  Json parameters = internal::resolve_json_references(tool.input_schema());
  if (parameters.is_object()) {
    parameters.erase("$defs");
  }
  Json declaration = {{"name", tool.name()}};
  if (tool.description()) {
    declaration["description"] = *tool.description();
  }
  declaration["parameters"] = std::move(parameters);
  declaration["behavior"] = wire::google::Wire::NON_BLOCKING;
  return declaration;
}

bool GoogleRealtimeSession::_can_reconnect(const morv_core::ExceptionGroup& exception_group) {
  // The type behind an exception_ptr shows only when it is rethrown, so each member is thrown and
  // caught here. One member of another type is enough for false: a reconnect request next to a
  // ValueError ends the conversation.
  for (const std::exception_ptr& member : exception_group.exceptions()) {
    try {
      std::rethrow_exception(member);
    } catch (const ReconnectNeededError&) {
    } catch (...) {
      return false;
    }
  }
  return true;
}

// Called for every connection. Empty `client_params` leave both the key and the credentials unset;
// a service account switches to Vertex AI and hands over the shared token source, so that a
// reconnect can use a token already obtained.
platform::google_genai::ClientOptions GoogleRealtimeSession::connection_client_options() const {
  platform::google_genai::ClientOptions options;
  options.base_url = base_url_;
  if (const auto* key = client_params.get_object<morv_core::SecretString>(kGoogleApiKey)) {
    options.api_key = *key;
  }
  if (const auto* credentials = client_params.get_object<CredentialsPointer>(kGoogleCredentials)) {
    options.vertexai = true;
    options.credentials = **credentials;
    options.project = google_text_param(client_params, kGoogleProject);
    options.location = google_text_param(client_params, kGoogleLocation);
    options.token_source = token_source_;
  }
  return options;
}

awaitable<void> GoogleRealtimeSession::_start(InputStreamers input_streamers,
                                              OutputStreamers output_streamers,
                                              std::shared_ptr<schema::RealtimeState> state) {
  _logger.info("Starting 'GoogleRealtimeSession' with model: '" + model_name + "'.");
  // The handlers below only record the exception, because a coroutine may not `co_await` inside a
  // catch block and both the back-off and the cancellation check have to.
  std::exception_ptr ended;
  int silent_go_aways = 0;
  for (;;) {
    // Fresh for each connection, so output heard on an earlier one does not count for this one.
    bool model_spoke = false;
    try {
      co_await _start_session(input_streamers, output_streamers, state, model_spoke);
      continue;
    } catch (const morv_core::ExceptionGroup& group) {
      if (!_can_reconnect(group)) {
        ended = std::current_exception();
      }
    } catch (...) {
      ended = std::current_exception();
    }
    if (ended) {
      break;
    }
    // Counts go-aways since the model last spoke. With a limit of 3, the first three silent ones
    // reconnect at once, the fourth waits as before a first retry (4 - 3 = 1), the fifth as before
    // a second. A connection with model output sets the count back to 0.
    silent_go_aways = model_spoke ? 0 : silent_go_aways + 1;
    if (silent_go_aways > kGoAwaysBeforeBackOff) {
      const double delay = retry_config.delay_before_retry(silent_go_aways - kGoAwaysBeforeBackOff);
      _logger.warning("The Live service sent the session away " + std::to_string(silent_go_aways) +
                      " times in a row before the model spoke; reconnecting in " +
                      morv_core::py_str(Json(delay)) + " seconds.");
      // With jitter the actual wait can be as short as half the delay just logged.
      co_await morv_core::sleep_for(retry_config.jitter ? google_jittered(delay) : delay);
    }
  }
  if (!morv_core::is_cancellation(ended)) {
    std::rethrow_exception(ended);
  }
  // The conversation's own end is a cancellation from inside; one that
  // reached this coroutine from its caller (or the retry policy's time
  // limit) is the caller's and goes on.
  asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
  // Without this test, a cancellation by the caller would be swallowed and logged as a successful
  // end.
  if (cancellation.cancelled() != asio::cancellation_type::none) {
    std::rethrow_exception(ended);
  }
  _logger.info("Conversation ended successfully.");
}

awaitable<void> GoogleRealtimeSession::_start_session(
    const InputStreamers& input_streamers, const OutputStreamers& output_streamers,
    const std::shared_ptr<schema::RealtimeState>& state, bool& model_spoke) {
  // A flag left set by a connection that ended mid-interruption would
  // silence the next one: its clearing activity stayed in the old queue.
  co_await state->set_interruption(false);
  platform::google_genai::LiveClient client(connection_client_options(), live_options_);
  // New queues for each connection, so events left over from an ended one do not reach its
  // successor.
  auto input_queue = std::make_shared<schema::RealtimeEventQueue>();
  auto output_queue = std::make_shared<schema::RealtimeEventQueue>();
  const Json handle = co_await state->get_session_handler();
  // Both spellings are refused, because the entry is set below for each connection and would
  // overwrite the caller's or stand beside it. `config` is a public field, so it is looked at here
  // and not only at construction.
  if (config.contains(kGoogleSessionResumption) || config.contains("sessionResumption")) {
    throw morv_core::TypeError(
        "LiveConnectConfig() got multiple values for keyword argument 'session_resumption'");
  }
  Json live_config = config;
  // A null handle, when there is nothing to resume, becomes an empty object; a handle "abc"
  // becomes {"handle": "abc"}.
  live_config[std::string(kGoogleSessionResumption)] =
      handle.is_null() ? Json::object() : Json{{"handle", handle}};
  // Capturing by reference is sound because this coroutine awaits `connect` below, which keeps the
  // captured locals alive while the conversation runs.
  std::function<awaitable<void>(platform::google_genai::LiveSession&)> conversation =
      [&](platform::google_genai::LiveSession& live) -> awaitable<void> {
    internal::GoogleRealtimeOrchestrator orchestrator(
        live, {input_queue, output_queue, input_streamers, output_streamers, state, _logger},
        tool_dict);
    try {
      co_await orchestrator.start();
    } catch (...) {
      // The orchestrator is destroyed as the exception leaves, so its flag is copied out first for
      // the go-away count in `_start`.
      model_spoke = orchestrator.model_output_heard;
      throw;
    }
    // An orchestrator that returns normally has finished the conversation. This is raised as a
    // cancellation because a plain return could reach the `continue` in `_start` and open another
    // connection.
    morv_core::throw_cancelled();
  };
  co_await client.connect(model_name, std::move(live_config), conversation);
}

}  // namespace morv_inference::realtime_session
