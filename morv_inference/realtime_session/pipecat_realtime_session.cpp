/*
 * Runs one conversation with an agent over a websocket for each call of `_start`. Control nests
 * inwards: the cancellation wrapper awaits `conversation`, which opens the connection and passes
 * it to `converse`, which builds the orchestrator and runs it. The lambdas borrow `_start`'s
 * locals, which stay alive because it awaits the whole chain before returning.
 */
#include "morv_inference/realtime_session/pipecat_realtime_session.hpp"

#include <exception>
#include <functional>
#include <utility>

#include "morv_core/errors.hpp"
#include "morv_core/optional_packages.hpp"
#include "morv_core/task_group.hpp"
#include "morv_inference/realtime_session/internal/conversation.hpp"
#include "morv_inference/realtime_session/internal/pipecat_orchestrator.hpp"
#include "morv_inference/realtime_session/internal/realtime_beta_notice.hpp"
#include "morv_inference/realtime_session/wire/pipecat.hpp"
#include "platform/pipecat/frame_exchange.hpp"

namespace morv_inference::realtime_session {

using boost::asio::awaitable;
using platform::pipecat::FrameConnection;

namespace {

// Returns the URL unchanged; it exists so that the notice and the package check run inside the
// initialiser list, where a failed check throws before the session is built. The base is
// constructed first, so `_logger` is ready by then.
std::string checked_pipecat_url(const morv_core::Logger& logger, std::string url) {
  internal::log_realtime_beta_notice(logger, "PipecatRealtimeSession");
  morv_core::check_optional_packages({"websockets", "pydub"}, {"pipecat"});
  return url;
}

}  // namespace

PipecatRealtimeSession::PipecatRealtimeSession(std::string websocket_url,
                                               std::optional<morv_core::RetryConfig> retry_config)
    : BaseRealtimeSession(std::move(retry_config)),
      websocket_url(checked_pipecat_url(_logger, std::move(websocket_url))) {}

awaitable<void> PipecatRealtimeSession::_start(InputStreamers input_streamers,
                                               OutputStreamers output_streamers,
                                               std::shared_ptr<schema::RealtimeState> state) {
  _logger.info("Starting 'PipecatRealtimeSession'.");
  // Made anew here, so events left over from a failed attempt cannot reach the next one.
  auto input_queue = std::make_shared<schema::RealtimeEventQueue>();
  auto output_queue = std::make_shared<schema::RealtimeEventQueue>();
  // Kept as a named object because a coroutine lambda reads its captures through the closure,
  // which must outlive every suspension.
  std::function<awaitable<void>(FrameConnection&)> converse =
      [&](FrameConnection& agent) -> awaitable<void> {
    // An attempt that failed while an interruption was pending must not
    // silence the next one.
    co_await state->set_interruption(false);
    internal::PipecatRealtimeOrchestrator orchestrator(
        agent, {input_queue, output_queue, input_streamers, output_streamers, state, _logger});
    co_await orchestrator.start();
  };
  std::function<awaitable<void>()> conversation = [&]() -> awaitable<void> {
    platform::pipecat::FrameExchangeOptions options;
    options.max_message_size = wire::pipecat::PIPECAT_MAX_FRAME_SIZE;
    co_await platform::pipecat::with_frame_connection(websocket_url, options, converse);
  };
  // Connecting happens inside the wrapped coroutine, so a cancellation during it is covered too.
  co_await internal::end_normally_on_cancellation(_logger, conversation);
}

}  // namespace morv_inference::realtime_session
