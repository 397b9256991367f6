/*
 * Runs one attempt at a conversation in a LiveKit room. The constructor settles the credentials
 * and names once, so repeated calls of _start join the same room under the same identity, each
 * with a new token, room object and pair of queues. Inside _start any exception is first stored,
 * then the room is left, and only then is the outcome judged: a cancellation is the normal end,
 * anything else is rethrown to the caller.
 */
#include "morv_inference/realtime_session/livekit_realtime_session.hpp"

#include <boost/asio/this_coro.hpp>
#include <exception>
#include <utility>

#include "morv_core/chunk.hpp"
#include "morv_core/errors.hpp"
#include "morv_core/optional_packages.hpp"
#include "morv_core/task_group.hpp"
#include "morv_inference/internal/kwarg_reader.hpp"
#include "morv_inference/realtime_session/internal/livekit_orchestrator.hpp"
#include "morv_inference/realtime_session/internal/realtime_beta_notice.hpp"
#include "platform/livekit/access_token.hpp"
#include "platform/livekit/text_argument.hpp"

namespace morv_inference::realtime_session {

using boost::asio::awaitable;

namespace {

// Hands the logger back so that the call can stand as an expression inside a member initializer.
const morv_core::Logger& checked_livekit_logger(const morv_core::Logger& logger) {
  internal::log_realtime_beta_notice(logger, "LiveKitRealtimeSession");
  // "livekit" is there when LiveKit's client core loads (morv_core asks it).
  morv_core::check_optional_packages({"livekit", "soxr"}, {"livekit"});
  return logger;
}

// An empty name is treated like a missing one, so "" also gives a fresh UUID.
std::string livekit_name_or_uuid(const std::optional<std::string>& value) {
  return value && !value->empty() ? *value : morv_core::make_uuid4();
}

}  // namespace

// The notice and the package check ride on the url initializer through a comma expression: their
// result is discarded and url takes the moved string. They are therefore over before the
// constructor body runs.
LiveKitRealtimeSession::LiveKitRealtimeSession(std::string url, std::optional<std::string> api_key,
                                               std::optional<std::string> api_secret,
                                               std::optional<std::string> room_name,
                                               std::optional<std::string> identity,
                                               std::optional<morv_core::RetryConfig> retry_config,
                                               platform::livekit::RoomFactory room_factory)
    : BaseRealtimeSession(std::move(retry_config)),
      url((checked_livekit_logger(_logger), std::move(url))),
      api_key(_validate_credential(api_key, "api_key", "LIVEKIT_API_KEY")),
      api_secret(_validate_credential(api_secret, "api_secret", "LIVEKIT_API_SECRET")),
      room_name(livekit_name_or_uuid(room_name)),
      identity(livekit_name_or_uuid(identity)),
      room_factory_(std::move(room_factory)) {
  // Refused here rather than by each attempt's token or join.
  platform::livekit::require_utf8(this->url, "url");
  // The parameters hide the members of the same name, so this-> is needed to test the settled
  // values, such as a generated room name, and not the optional arguments.
  platform::livekit::require_utf8(this->api_key, "api_key");
  platform::livekit::require_utf8(this->room_name, "room_name");
  platform::livekit::require_utf8(this->identity, "identity");
}

std::string LiveKitRealtimeSession::_validate_credential(
    const std::optional<std::string>& credential, const std::string& param_name,
    const std::string& var_name) {
  std::optional<morv_core::SecretString> given;
  // An empty string still counts as given and is passed on as it is; whether it will do is left to
  // required_key.
  if (credential) {
    given.emplace(*credential);
  }
  return morv_inference::internal::required_key(given, var_name, param_name).reveal();
}

// The grant names this session's room_name, the same value on each call, while the token itself is
// built anew each time.
std::string LiveKitRealtimeSession::_generate_token() const {
  return platform::livekit::AccessToken(api_key, api_secret)
      .with_identity(identity)
      .with_grants(platform::livekit::VideoGrants{true, room_name})
      .to_jwt();
}

awaitable<void> LiveKitRealtimeSession::_start(InputStreamers input_streamers,
                                               OutputStreamers output_streamers,
                                               std::shared_ptr<schema::RealtimeState> state) {
  _logger.info("Starting 'LiveKitRealtimeSession'.");
  std::unique_ptr<platform::livekit::Room> room;
  // Outlives the conversation until the room is left, so no handler of the
  // room can outlive it.
  std::unique_ptr<internal::LiveKitRealtimeOrchestrator> orchestrator;
  // C++ does not allow co_await inside a catch handler, so the exception is kept here and the room
  // is left after the handler has finished.
  std::exception_ptr outcome;
  try {
    room = room_factory_();
    co_await room->connect(url, morv_core::SecretString(_generate_token()));
    // Each connection starts without an interruption left over from an
    // earlier attempt.
    co_await state->set_interruption(false);
    auto input_queue = std::make_shared<schema::RealtimeEventQueue>();
    auto output_queue = std::make_shared<schema::RealtimeEventQueue>();
    orchestrator = std::make_unique<internal::LiveKitRealtimeOrchestrator>(
        *room, internal::ConversationParts{input_queue, output_queue, input_streamers,
                                           output_streamers, state, _logger});
    co_await orchestrator->start();
    // A plain return from start is turned into a cancellation, so it takes the normal end too and
    // outcome is set on every way out of the try.
    morv_core::throw_cancelled();
  } catch (...) {
    outcome = std::current_exception();
  }
  const bool normal_end = morv_core::is_cancellation(outcome);
  // room is still null if the factory itself threw; then there is nothing to leave.
  if (room) {
    // A cancellation already delivered would fail the await of the leave.
    co_await boost::asio::this_coro::reset_cancellation_state();
    if (normal_end) {
      // After a normal end there is no earlier error to protect, so a failure to leave the room
      // reaches the caller.
      co_await room->disconnect();
    } else {
      // The failure that ended the attempt is the one to report.
      try {
        co_await room->disconnect();
      } catch (...) {
      }
    }
  }
  // It was built on *room and so goes first. If the disconnect above throws, the reverse order in
  // which locals are destroyed has the same effect.
  orchestrator.reset();
  // A cancellation stops here: the caller sees an ordinary return, not an exception.
  if (!normal_end) {
    std::rethrow_exception(outcome);
  }
  _logger.info("Conversation ended successfully.");
}

}  // namespace morv_inference::realtime_session
