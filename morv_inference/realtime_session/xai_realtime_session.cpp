/*
 * Holds a voice conversation with xAI over one connection per start. The constructor settles what
 * stays fixed: the key, the merged configuration, the tools and the two audio rates read from that
 * configuration. _start then connects, sends the configuration and lets an orchestrator move
 * events between the connection, the streamers and two queues until the conversation ends.
 */
#include "morv_inference/realtime_session/xai_realtime_session.hpp"

#include <functional>
#include <utility>

#include "morv_core/errors.hpp"
#include "morv_core/optional_packages.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_core/task_group.hpp"
#include "morv_inference/internal/kwarg_reader.hpp"
#include "morv_inference/realtime_session/constants/audio.hpp"
#include "morv_inference/realtime_session/internal/conversation.hpp"
#include "morv_inference/realtime_session/internal/xai_audio_format.hpp"
#include "morv_inference/realtime_session/internal/xai_realtime_orchestrator.hpp"
#include "platform/xai/realtime.hpp"

namespace morv_inference::realtime_session {

using boost::asio::awaitable;
using morv_core::Json;
using XaiKey = wire::xai::Key;

namespace {

// Describes one audio direction; a rate of 24000 gives {"format": {"type": "audio/pcm", "rate":
// 24000}}.
Json xai_pcm_direction(int rate) {
  Json format = Json::object();
  format[std::string(XaiKey::TYPE)] = "audio/pcm";
  format[std::string(XaiKey::RATE)] = rate;
  Json direction = Json::object();
  direction[std::string(XaiKey::FORMAT)] = std::move(format);
  return direction;
}

Json xai_default_session_config() {
  Json turn_detection = Json::object();
  turn_detection[std::string(XaiKey::TYPE)] = XaiKey::SERVER_VAD;
  Json audio = Json::object();
  audio[std::string(XaiKey::INPUT)] = xai_pcm_direction(constants::InputAudioConfig::SAMPLE_RATE);
  audio[std::string(XaiKey::OUTPUT)] = xai_pcm_direction(constants::OutputAudioConfig::SAMPLE_RATE);
  Json config = Json::object();
  config[std::string(XaiKey::VOICE)] = "eve";
  config[std::string(XaiKey::INSTRUCTIONS)] = "You are a helpful assistant.";
  config[std::string(XaiKey::TURN_DETECTION)] = std::move(turn_detection);
  config[std::string(XaiKey::AUDIO)] = std::move(audio);
  return config;
}

// No key stays no key instead of becoming an empty secret, so required_key can tell the two apart.
std::optional<morv_core::SecretString> secret_of(const std::optional<std::string>& text) {
  return text ? std::optional(morv_core::SecretString(*text)) : std::nullopt;
}

}  // namespace

// Built at program start by a function call, so code that runs before main in another source file
// cannot count on it. Sessions work on copies.
const Json DEFAULT_XAI_SESSION_CONFIG = xai_default_session_config();

XAIRealtimeSession::XAIRealtimeSession(std::string model_name, std::optional<std::string> api_key,
                                       std::optional<std::vector<morv_core::Tool>> tools,
                                       std::optional<Json> config,
                                       std::optional<morv_core::RetryConfig> retry_config,
                                       XAIRealtimeConnection connection)
    : BaseRealtimeSession(std::move(retry_config)), connection_(std::move(connection)) {
  _logger.info(
      "The 'XAIRealtimeSession' class is currently in beta and may be subject to changes in the "
      "future.\nIt is intended only for quick prototyping in local environments.\nPlease avoid "
      "using it in production environments.");
  morv_core::check_optional_packages("websockets", {"xai"});
  // The parameter hides the member and is empty-handed after the move, so later code must read the
  // member.
  this->model_name = std::move(model_name);
  _api_key = morv_inference::internal::required_key(secret_of(api_key), XaiKey::XAI_API_KEY);
  this->config = _build_config(tools, config);
  // An empty list still builds a RealtimeTools; only an absent one leaves tool_dict as it was.
  if (tools) {
    tool_dict = RealtimeTools(*tools);
  }
  // Has to follow _build_config: the rates come from the merged configuration, so a rate the
  // caller declares is the one used for the audio.
  input_rate_ = internal::xai_declared_pcm_rate(this->config, XaiKey::INPUT);
  output_rate_ = internal::xai_declared_pcm_rate(this->config, XaiKey::OUTPUT);
}

// Lays the caller's members over the defaults, then appends the tools' declarations. An absent or
// null config means the defaults alone; any other non-object is a TypeError.
Json XAIRealtimeSession::_build_config(const std::optional<std::vector<morv_core::Tool>>& tools,
                                       const std::optional<Json>& config) {
  Json merged = DEFAULT_XAI_SESSION_CONFIG;
  if (config && !config->is_null()) {
    if (!config->is_object()) {
      throw morv_core::TypeError("`config` must be a mapping of session members, not '" +
                                 std::string(morv_core::py_type_name(*config)) + "'");
    }
    const std::string audio_key(XaiKey::AUDIO);
    for (const auto& [key, value] : config->items()) {
      // Audio is merged one level deep. With {"audio": {"input": X}}, X replaces the whole default
      // input while the default output stays. Nothing deeper is merged, so X must carry its own
      // format.
      if (key == audio_key && value.is_object() && merged[audio_key].is_object()) {
        Json audio = merged[audio_key];
        for (const auto& [member, member_value] : value.items()) {
          audio[member] = member_value;
        }
        merged[audio_key] = std::move(audio);
      } else {
        // Every other member is replaced whole, and a null from the caller is stored as null. An
        // "audio" that is not an object lands here too.
        merged[key] = value;
      }
    }
  }
  if (tools && !tools->empty()) {
    const std::string tools_key(XaiKey::TOOLS);
    if (!merged.contains(tools_key)) {
      merged[tools_key] = Json::array();
    }
    // A reference into merged, so the appends below change the result itself. The caller may have
    // put something other than a list here, hence the check first.
    Json& declared = merged[tools_key];
    if (!declared.is_array()) {
      throw morv_core::TypeError(
          "The session configuration's \"tools\" must be a list to take the tools' "
          "declarations, not '" +
          std::string(morv_core::py_type_name(declared)) + "'");
    }
    // The temporary list lives until the loop ends, so its elements can be moved out. They follow
    // the declarations the caller wrote in the config.
    for (Json& declaration : _format_tools(*tools)) {
      declared.push_back(std::move(declaration));
    }
  }
  return merged;
}

Json XAIRealtimeSession::_format_tools(const std::vector<morv_core::Tool>& tools) {
  Json declarations = Json::array();
  for (const morv_core::Tool& tool : tools) {
    declarations.push_back(platform::xai::realtime_function_declaration(tool));
  }
  return declarations;
}

std::string XAIRealtimeSession::repr() const {
  return "XAIRealtimeSession(model_name=" + morv_core::py_repr_str(model_name) + ")";
}

awaitable<void> XAIRealtimeSession::_start(InputStreamers input_streamers,
                                           OutputStreamers output_streamers,
                                           std::shared_ptr<schema::RealtimeState> state) {
  _logger.info("Starting 'XAIRealtimeSession' with model: %s.", morv_core::py_repr_str(model_name));
  platform::xai::RealtimeOptions options;
  options.base_url = connection_.base_url;
  options.tls = connection_.tls;
  options.max_message_size = connection_.max_message_size;
  // The queues are new on each call, so events left over from an earlier attempt cannot reach this
  // one.
  auto input_queue = std::make_shared<schema::RealtimeEventQueue>();
  auto output_queue = std::make_shared<schema::RealtimeEventQueue>();
  const internal::XAIAudioRates rates{input_rate_, output_rate_};

  // Captures this coroutine's locals by reference, which holds because _start stays suspended in
  // its final co_await while the conversation runs.
  std::function<awaitable<void>(platform::xai::RealtimeConnection&)> converse =
      [&](platform::xai::RealtimeConnection& connection) -> awaitable<void> {
    // The configuration goes out before the orchestrator starts, so no audio is sent ahead of the
    // formats, voice and tools that apply to it.
    auto updating = connection.session_update(config);
    co_await std::move(updating);
    internal::XAIRealtimeOrchestrator orchestrator(
        connection, {input_queue, output_queue, input_streamers, output_streamers, state, _logger},
        tool_dict, rates);
    auto running = orchestrator.start();
    co_await std::move(running);
    // Reached only when the orchestrator returns without an exception. It still runs inside the
    // conversation that end_normally_on_cancellation wraps, so a cancellation raised here is
    // handled there.
    morv_core::throw_cancelled();
  };
  // Connects only when called. It passes options and converse from this frame, so both must
  // outlive the awaitable it returns.
  std::function<awaitable<void>()> conversation = [&]() {
    return platform::xai::with_realtime_connection(_api_key, model_name, options, converse);
  };
  // Wraps connecting as well as conversing, so cancellation during either takes the same way out.
  auto ending = internal::end_normally_on_cancellation(_logger, conversation);
  co_await std::move(ending);
}

}  // namespace morv_inference::realtime_session
