// How much storage a reader keeps from one message for the next.
//
// A reader that reuses its storage (a websocket connection's read buffer, the
// SSE parser's data, the realtime event reader's parser) keeps it up to
// `kMaxKeptCapacity` bytes between messages: a usual message finds its room
// ready, and one very large message does not pin its storage for the life of
// the connection. Storage past it is let go of once nothing lent from it is
// in use, at the next message.
#pragma once

#include <cstddef>

namespace platform {

inline constexpr std::size_t kMaxKeptCapacity = std::size_t{64} << 10;

}  // namespace platform
