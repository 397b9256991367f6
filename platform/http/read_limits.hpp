// How much a response may make the client hold in memory.
//
// A broken or hostile server can send a body, a line or an event of any size;
// every reader of this layer stops at the limit below that fits it and raises
// "httpx.RemoteProtocolError" (closing the connection) instead of growing
// until allocation fails. The defaults sit well above what any provider sends
// and far below what would hurt a process; a client overrides them with
// `ClientOptions::limits`, and a stream takes them from the response it reads.
//
//   ClientOptions options;
//   options.limits.max_body_bytes = 512 * 1024 * 1024;  // large downloads
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform::http {

// The attribute of the raised error that holds the limit passed, in bytes:
// what tells an answer too large from a connection that broke.
inline constexpr std::string_view kReadLimitAttribute = "read_limit_bytes";

struct ReadLimits {
  // A body read whole (`send`, `read_all`): the largest attachments and
  // batch results are tens of MiB.
  std::uint64_t max_body_bytes = 256ull * 1024 * 1024;
  // One SSE line: a data line can carry a whole base64 image.
  std::size_t max_sse_line_bytes = 32 * 1024 * 1024;
  // One SSE event, all its data lines joined.
  std::size_t max_sse_event_bytes = 64 * 1024 * 1024;
  // One JSON Lines record.
  std::size_t max_json_line_bytes = 32 * 1024 * 1024;
  // One self-sized binary frame: AWS event-stream messages stop at 24 MiB.
  std::size_t max_frame_bytes = 24 * 1024 * 1024;
};

}  // namespace platform::http
