// The shape every realtime session's conversation shares, held once.
//
// `run_conversation` is the coordinator of one connection: it lowers the
// state's interruption flag (an earlier attempt may have left it up, which
// would drop every output of this one), then inside a task group initialises
// the input streamers (state and input queue) and then the output streamers
// (state), in list order; starts the send loop, the receive and output loops
// when given, the extra loops (a tool loop), and one `stream_input` task per
// input streamer; and awaits the send loop, which ends by cancellation on a
// `TERMINATION` activity. On every way out (termination, an error, a failed
// initialisation, a cancellation from outside) it first cancels and awaits
// the tasks it started, so no task is still using a streamer, and only then
// closes every input streamer and every output streamer in list order; an
// error of one close ends the closing at once and propagates. The group then
// raises what ended the conversation: a cancellation for the normal end, or
// an `ExceptionGroup` of the tasks' errors.
//
// `send_until_termination`, `terminate_on_exit`, `stream_output` and
// `end_normally_on_cancellation` are the send loop's skeleton, the receive
// loop's final step, the output loop (with the interruption rule) and the
// wrapper that makes a termination the normal end of `_start` while a
// cancellation from the caller still cancels.
//
//   std::function<awaitable<void>()> conversation = [&]() -> awaitable<void> {
//     auto input = std::make_shared<RealtimeEventQueue>();
//     auto output = std::make_shared<RealtimeEventQueue>();
//     ConversationLoops loops;
//     loops.send_loop = [&] { return send_until_termination(*input, forward, {}, {}, &far_side); };
//     loops.receive_loop = [&] { return terminate_on_exit(*input, far_side, receive(*output)); };
//     loops.output_loop = [&] { return stream_output(*output, outputs, *state, true); };
//     co_await run_conversation(inputs, outputs, state, input, std::move(loops));
//   };
//   co_await end_normally_on_cancellation(logger, conversation);
//
// An orchestrator derives from `ConversationParts` and runs the same shape
// with `co_await converse(std::move(loops))`.
#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "morv_core/logger_manager.hpp"
#include "morv_inference/realtime_session/realtime_session.hpp"
#include "morv_inference/realtime_session/schema/realtime_event.hpp"
#include "morv_inference/realtime_session/schema/realtime_state.hpp"

namespace morv_inference::realtime_session::internal {

using Loop = std::function<boost::asio::awaitable<void>()>;

struct ConversationLoops {
  Loop send_loop;
  Loop receive_loop;              // may be empty
  Loop output_loop;               // may be empty
  std::vector<Loop> extra_loops;  // started after the output loop
};

boost::asio::awaitable<void> run_conversation(
    const InputStreamers& input_streamers, const OutputStreamers& output_streamers,
    std::shared_ptr<schema::RealtimeState> state,
    std::shared_ptr<schema::RealtimeEventQueue> input_queue, ConversationLoops loops);

// What a session gives its orchestrator for one conversation besides the
// connection: the queues between the loops, the streamers, the shared state
// and the session's logger. Every orchestrator derives from it, so its loops
// name these parts directly, and `converse` runs `run_conversation` over them.
struct ConversationParts {
  std::shared_ptr<schema::RealtimeEventQueue> input_queue;
  std::shared_ptr<schema::RealtimeEventQueue> output_queue;
  InputStreamers input_streamers;
  OutputStreamers output_streamers;
  std::shared_ptr<schema::RealtimeState> state;
  morv_core::Logger logger;

  boost::asio::awaitable<void> converse(ConversationLoops loops);
};

// The far side's end as the receive loop tells it to the send loop: marked by
// `terminate_on_exit` before the termination it queues, read by
// `send_until_termination` when it reaches a termination. Kept apart from the
// events, which input streamers write as they please.
class FarSideEnd {
 public:
  void mark() noexcept { ended_.store(true, std::memory_order_release); }
  bool ended() const noexcept { return ended_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> ended_{false};
};

// Takes events from `input_queue` for ever: a `TERMINATION` activity ends it
// by cancellation, every other event goes to `forward`. A session passes its
// connection's closing handshake as `close_connection`: awaited on the
// termination, while the receive loop still reads, it lets the far side see
// a clean close; cancelling a pending read instead would drop the connection.
//
// A session whose resampler holds input audio back passes `flush_audio`: it
// is awaited when the input audio pauses, so the end of an utterance reaches
// the far side instead of waiting for the next one. The audio pauses when an
// event other than audio (a termination included) follows audio, or when no
// event follows within `kInputAudioPause`. Once `far_side_end` is marked
// (the far side is gone) a termination drops the held audio instead, which
// has nowhere to go.
boost::asio::awaitable<void> send_until_termination(
    schema::RealtimeEventQueue& input_queue,
    std::function<boost::asio::awaitable<void>(schema::RealtimeEvent)> forward,
    std::function<boost::asio::awaitable<void>()> close_connection = {},
    std::function<boost::asio::awaitable<void>()> flush_audio = {},
    const FarSideEnd* far_side_end = nullptr);

// Longer than the gap between two chunks of a live microphone or a paced
// file, short beside a pause between two utterances.
inline constexpr std::chrono::milliseconds kInputAudioPause{300};

// Awaits `receive_loop`, then, however it ended (the far side's stream
// ended, an error, a cancellation), marks `far_side_end` and puts a
// `TERMINATION` activity on `input_queue` so that the send loop ends the
// conversation after every input queued before it; the loop's error or
// cancellation then goes on.
boost::asio::awaitable<void> terminate_on_exit(schema::RealtimeEventQueue& input_queue,
                                               FarSideEnd& far_side_end,
                                               boost::asio::awaitable<void> receive_loop);

// Takes events from `output_queue` for ever and awaits `handle` of every
// output streamer in list order with each. With `apply_interruption`, while
// the state's interruption flag is set every event but an activity is
// dropped, and an `INTERRUPTION` activity clears the flag before it is
// handed on.
boost::asio::awaitable<void> stream_output(schema::RealtimeEventQueue& output_queue,
                                           const OutputStreamers& output_streamers,
                                           schema::RealtimeState& state, bool apply_interruption);

// Awaits `conversation`; a cancellation leaving it logs "Conversation ended
// successfully." at info level. It then returns normally, unless the
// coroutine awaiting this one was itself cancelled (the caller gave up, or a
// time limit passed): that cancellation goes on.
boost::asio::awaitable<void> end_normally_on_cancellation(
    const morv_core::Logger& logger, std::function<boost::asio::awaitable<void>()> conversation);

}  // namespace morv_inference::realtime_session::internal
