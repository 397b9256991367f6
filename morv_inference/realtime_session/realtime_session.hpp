// [BETA] The base of every realtime session.
//
// `start` runs one conversation: it rejects an empty streamer list ("IO
// streamers cannot be empty."), puts a `KeyboardInputStreamer` in place of a
// missing input list and a `ConsoleOutputStreamer` in place of a missing
// output list, makes a new `RealtimeState`, and awaits the subclass's
// `_start` under `retry_config` (one attempt of at most
// `REALTIME_SESSION_DEFAULT_TIMEOUT` seconds by default). Every attempt gets
// the same streamers and the same state.
//
//   MySession session;                        // derives from BaseRealtimeSession
//   co_await session.start();                 // keyboard in, console out
//   InputStreamers inputs{mic};
//   OutputStreamers outputs{speaker, file};
//   co_await session.start(inputs, outputs);
//
// A subclass's `_start` owns the conversation: new queues, its connection, a
// task group with its loops and one task per input streamer (see
// realtime_session/internal/conversation.hpp, which holds that shape once).
// A termination is the normal end of the conversation: `_start` logs
// "Conversation ended successfully." and returns; a cancellation of the
// caller logs the same line and still cancels. Other errors
// reach the retry runner and, once attempts are over, the caller of `start`
// (a time limit that passes is the runner's TimeoutError).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "morv_core/errors.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_core/retry.hpp"
#include "morv_core/tool.hpp"
#include "morv_inference/realtime_session/input_streamer/input_streamer.hpp"
#include "morv_inference/realtime_session/output_streamer/output_streamer.hpp"
#include "morv_inference/realtime_session/schema/realtime_state.hpp"

namespace morv_inference::realtime_session {

using InputStreamers = std::vector<std::shared_ptr<input_streamer::BaseInputStreamer>>;
using OutputStreamers = std::vector<std::shared_ptr<output_streamer::BaseOutputStreamer>>;

// The tools of a session, found by name and kept in the order the caller
// gave them; a later tool of a name already held takes the earlier one's
// place.
class RealtimeTools {
 public:
  RealtimeTools() = default;
  explicit RealtimeTools(const std::vector<morv_core::Tool>& tools);

  // None for a name the session does not hold.
  const morv_core::Tool* find(std::string_view name) const noexcept;
  bool contains(std::string_view name) const noexcept { return find(name) != nullptr; }
  // std::out_of_range for a name the session does not hold.
  const morv_core::Tool& at(std::string_view name) const;

  bool empty() const noexcept { return tools_.empty(); }
  std::size_t size() const noexcept { return tools_.size(); }
  std::vector<morv_core::Tool>::const_iterator begin() const noexcept { return tools_.begin(); }
  std::vector<morv_core::Tool>::const_iterator end() const noexcept { return tools_.end(); }

 private:
  std::vector<morv_core::Tool> tools_;
};

class BaseRealtimeSession {
 public:
  explicit BaseRealtimeSession(std::optional<morv_core::RetryConfig> retry_config = std::nullopt);
  virtual ~BaseRealtimeSession() = default;
  BaseRealtimeSession(const BaseRealtimeSession&) = delete;
  BaseRealtimeSession& operator=(const BaseRealtimeSession&) = delete;

  boost::asio::awaitable<void> start(
      std::optional<InputStreamers> input_streamers = std::nullopt,
      std::optional<OutputStreamers> output_streamers = std::nullopt);

  morv_core::RetryConfig retry_config;

  // ValueError "IO streamers cannot be empty." for an empty list; none and a
  // non-empty list pass.
  template <typename Streamers>
  static void _validate_streamers(const std::optional<Streamers>& streamers) {
    if (streamers && streamers->empty()) {
      throw morv_core::ValueError("IO streamers cannot be empty.");
    }
  }

 protected:
  virtual boost::asio::awaitable<void> _start(InputStreamers input_streamers,
                                              OutputStreamers output_streamers,
                                              std::shared_ptr<schema::RealtimeState> state) = 0;

  // Every session logs here, under this module's name.
  morv_core::Logger _logger;
};

}  // namespace morv_inference::realtime_session
