#pragma once

#include <functional>

#include "tests/header_examples/realtime_conversation.hpp"

using boost::asio::awaitable;
using morv_inference::realtime_session::schema::RealtimeEvent;
using morv_inference::realtime_session::schema::RealtimeEventQueue;

inline std::function<awaitable<void>(RealtimeEvent)> forward;
// What the receive loop tells the send loop of the far side's end.
inline morv_inference::realtime_session::internal::FarSideEnd far_side;
// The session's own receive loop.
awaitable<void> receive(RealtimeEventQueue& output);
