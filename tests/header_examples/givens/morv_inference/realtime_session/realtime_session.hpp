/*
 * Gives examples a concrete session type whose start hook does nothing with its streamers.
 */
#pragma once

#include "tests/header_examples/realtime_streamers.hpp"

// A session that holds no conversation.
class MySession : public morv_inference::realtime_session::BaseRealtimeSession {
 protected:
  // Finishes without awaiting anything, and leaves the streamers and state untouched.
  boost::asio::awaitable<void> _start(
      morv_inference::realtime_session::InputStreamers,
      morv_inference::realtime_session::OutputStreamers,
      std::shared_ptr<morv_inference::realtime_session::schema::RealtimeState>) override {
    co_return;
  }
};
