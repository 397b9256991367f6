/*
 * Runs one realtime conversation as a group of tasks that lasts as long as its send loop. Input
 * streamers fill the input queue, `send_until_termination` forwards its events to the far side,
 * and `stream_output` hands the output queue's events to the output streamers. A termination event
 * on the input queue is the common way to stop: `terminate_on_exit` puts one there when receiving
 * ends, the send loop answers it by throwing a cancellation, and `run_conversation` then stops the
 * tasks and closes the streamers. `end_normally_on_cancellation` turns that cancellation into a
 * plain return.
 */
#include "morv_inference/realtime_session/internal/conversation.hpp"

#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <functional>
#include <optional>
#include <utility>

#include "morv_core/errors.hpp"
#include "morv_core/task_group.hpp"

namespace morv_inference::realtime_session::internal {

namespace asio = boost::asio;
using boost::asio::awaitable;
using morv_core::TaskGroup;
using morv_core::TaskHandle;
using schema::RealtimeActivityType;
using schema::RealtimeDataType;
using schema::RealtimeEvent;
using schema::RealtimeEventType;

namespace {

awaitable<void> initialize_streamers(const InputStreamers& input_streamers,
                                     const OutputStreamers& output_streamers,
                                     const std::shared_ptr<schema::RealtimeState>& state,
                                     const std::shared_ptr<schema::RealtimeEventQueue>& queue) {
  for (const auto& streamer : input_streamers) {
    co_await streamer->initialize(state, queue);
  }
  for (const auto& streamer : output_streamers) {
    co_await streamer->initialize(state);
  }
}

awaitable<void> close_streamers(const InputStreamers& input_streamers,
                                const OutputStreamers& output_streamers) {
  for (const auto& streamer : input_streamers) {
    co_await streamer->close();
  }
  for (const auto& streamer : output_streamers) {
    co_await streamer->close();
  }
}

// Their outcomes reach the group on their own; here only their end matters.
awaitable<void> stop_tasks(const std::vector<TaskHandle>& tasks) {
  // All are cancelled before the first wait, so they wind down side by side instead of one after
  // another.
  for (const TaskHandle& task : tasks) {
    task.cancel();
  }
  for (const TaskHandle& task : tasks) {
    try {
      co_await task.wait();
    } catch (...) {
    }
  }
}

// The next event, or none when nothing came within `wait`. The queue's
// `get` takes an event only when it completes, and an event it took while
// the timer ran out is still returned, so none is lost to the race.
awaitable<std::optional<RealtimeEvent>> next_event_within(schema::RealtimeEventQueue& queue,
                                                          std::chrono::milliseconds wait) {
  // An event already queued is returned without starting a timer or a second coroutine.
  if (std::optional<RealtimeEvent> ready = queue.get_nowait()) {
    co_return ready;
  }
  const auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor, wait);
  std::function<awaitable<std::optional<RealtimeEvent>>()> take =
      [&queue]() -> awaitable<std::optional<RealtimeEvent>> { co_return co_await queue.get(); };
  auto group = asio::experimental::make_parallel_group(
      asio::co_spawn(executor, take, asio::deferred), timer.async_wait(asio::deferred));
  // The first to finish cancels the other, and the group completes only when both are done, so
  // neither outlives `queue` or `timer`.
  auto [order, failure, event, timer_error] =
      co_await group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  (void)order;
  (void)timer_error;
  if (!failure) {
    co_return std::move(event);
  }
  if (!morv_core::is_cancellation(failure)) {
    std::rethrow_exception(failure);
  }
  // The failure is a cancellation, which has two possible sources: the timer won and cancelled
  // `get`, or this coroutine was cancelled from outside. Only its own cancellation state tells
  // them apart, and swallowing the second would keep a stopped conversation running.
  asio::cancellation_state own = co_await asio::this_coro::cancellation_state;
  if (own.cancelled() != asio::cancellation_type::none) {
    std::rethrow_exception(failure);
  }
  co_return std::nullopt;
}

}  // namespace

awaitable<void> run_conversation(const InputStreamers& input_streamers,
                                 const OutputStreamers& output_streamers,
                                 std::shared_ptr<schema::RealtimeState> state,
                                 std::shared_ptr<schema::RealtimeEventQueue> input_queue,
                                 ConversationLoops loops) {
  co_await state->set_interruption(false);
  std::function<awaitable<void>(TaskGroup&)> coordinator =
      [&](TaskGroup& group) -> awaitable<void> {
    // Kept outside `region` so that `clean_up` sees the tasks spawned so far, even if `region`
    // stops halfway.
    std::vector<TaskHandle> tasks;
    std::function<awaitable<void>()> region = [&]() -> awaitable<void> {
      co_await initialize_streamers(input_streamers, output_streamers, state, input_queue);
      TaskHandle sender = group.spawn(loops.send_loop);
      tasks.push_back(sender);
      for (Loop* loop : {&loops.receive_loop, &loops.output_loop}) {
        // The receive and output loops are optional; the send loop and the extra loops are spawned
        // unchecked and must be callable.
        if (*loop) {
          tasks.push_back(group.spawn(*loop));
        }
      }
      for (const Loop& loop : loops.extra_loops) {
        tasks.push_back(group.spawn(loop));
      }
      for (const auto& streamer : input_streamers) {
        tasks.push_back(group.spawn([streamer] { return streamer->stream_input(); }));
      }
      // The other tasks do not decide the length of the region: once the sender ends, by returning
      // or throwing, the conversation is over.
      co_await sender.wait();
    };
    std::function<awaitable<void>()> clean_up = [&]() -> awaitable<void> {
      // Tasks end before the streamers close, so no `stream_input` task is still running on a
      // streamer being closed.
      co_await stop_tasks(tasks);
      co_await close_streamers(input_streamers, output_streamers);
    };
    co_await morv_core::with_cleanup(region, clean_up);
    // Reached when the sender returned without throwing: the coordinator still ends as cancelled,
    // like after a termination.
    morv_core::throw_cancelled();
  };
  co_await morv_core::with_task_group(coordinator);
}

// The streamer lists are passed by reference, so this object must outlive the awaited
// conversation.
awaitable<void> ConversationParts::converse(ConversationLoops loops) {
  co_await run_conversation(input_streamers, output_streamers, state, input_queue,
                            std::move(loops));
}

awaitable<void> send_until_termination(schema::RealtimeEventQueue& input_queue,
                                       std::function<awaitable<void>(RealtimeEvent)> forward,
                                       std::function<awaitable<void>()> close_connection,
                                       std::function<awaitable<void>()> flush_audio,
                                       const FarSideEnd* far_side_end) {
  // True while the last event forwarded was audio that `flush_audio` has not yet followed. It
  // stays false when `flush_audio` is empty, so the call below never meets an empty function.
  bool audio_held = false;
  for (;;) {
    std::optional<RealtimeEvent> next;
    if (audio_held) {
      next = co_await next_event_within(input_queue, kInputAudioPause);
    } else {
      next = co_await input_queue.get();
    }
    // Audio followed by audio flushes nothing. Audio followed by text flushes before the text is
    // forwarded, which keeps their order; audio followed by silence for `kInputAudioPause` leaves
    // `next` empty, flushes once, and goes on to the untimed wait below.
    if (audio_held && (!next || next->data_type != RealtimeDataType::kAudio ||
                       next->type == RealtimeEventType::kActivity)) {
      audio_held = false;
      // After the far side's end the held audio has nowhere to go; sending it
      // would turn that normal end into a failure.
      const bool far_side_gone = next && next->is_activity(RealtimeActivityType::kTermination) &&
                                 far_side_end != nullptr && far_side_end->ended();
      if (!far_side_gone) {
        co_await flush_audio();
      }
    }
    if (!next) {
      next = co_await input_queue.get();
    }
    // The termination itself is not forwarded. The connection is closed first, because the throw
    // leaves the loop for good.
    if (next->is_activity(RealtimeActivityType::kTermination)) {
      if (close_connection) {
        co_await close_connection();
      }
      morv_core::throw_cancelled();
    }
    audio_held = flush_audio && next->type != RealtimeEventType::kActivity &&
                 next->data_type == RealtimeDataType::kAudio;
    co_await forward(std::move(*next));
  }
}

awaitable<void> terminate_on_exit(schema::RealtimeEventQueue& input_queue, FarSideEnd& far_side_end,
                                  awaitable<void> receive_loop) {
  std::exception_ptr ended;
  try {
    co_await std::move(receive_loop);
  } catch (...) {
    ended = std::current_exception();
  }
  // Marked before the termination is queued, so the send loop that takes this event already finds
  // the far side ended and skips the flush. Both steps also happen when the receive loop failed or
  // was cancelled; its exception goes on only afterwards.
  far_side_end.mark();
  input_queue.put_nowait(RealtimeEvent::activity(RealtimeActivityType::kTermination));
  if (ended) {
    std::rethrow_exception(ended);
  }
}

awaitable<void> stream_output(schema::RealtimeEventQueue& output_queue,
                              const OutputStreamers& output_streamers, schema::RealtimeState& state,
                              bool apply_interruption) {
  for (;;) {
    RealtimeEvent event = co_await output_queue.get();
    if (apply_interruption) {
      // While the interruption flag is set, events other than activities are dropped until an
      // interruption activity arrives and clears it. With the flag set and audio, audio,
      // interruption, audio taken in turn, the first two are dropped, and the interruption and the
      // last audio reach the streamers.
      if (event.is_activity(RealtimeActivityType::kInterruption)) {
        co_await state.set_interruption(false);
      } else if (event.type != RealtimeEventType::kActivity && co_await state.get_interruption()) {
        continue;
      }
    }
    // Streamers are served in turn, so a slow one delays the others and the next event.
    for (const auto& streamer : output_streamers) {
      co_await streamer->handle(event);
    }
  }
}

awaitable<void> end_normally_on_cancellation(const morv_core::Logger& logger,
                                             std::function<awaitable<void>()> conversation) {
  std::exception_ptr cancellation;
  try {
    co_await conversation();
  } catch (...) {
    // Only stored here, since the cancellation state has to be awaited and a catch block cannot do
    // that. Other errors leave at once, without the log line.
    cancellation = std::current_exception();
    if (!morv_core::is_cancellation(cancellation)) {
      throw;
    }
  }
  logger.info("Conversation ended successfully.");
  // A termination cancels only the conversation's own tasks; a cancellation
  // that reached this coroutine came from whoever awaits it.
  boost::asio::cancellation_state own = co_await boost::asio::this_coro::cancellation_state;
  if (cancellation && own.cancelled() != boost::asio::cancellation_type::none) {
    std::rethrow_exception(cancellation);
  }
}

}  // namespace morv_inference::realtime_session::internal
