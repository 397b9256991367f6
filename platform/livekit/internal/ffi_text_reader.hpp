// An incoming text stream of a room of LiveKit's core, read chunk by chunk.
//
// Nothing is asked of the core until the first `next_chunk`: its request to
// read takes the reader's handle over. A reader never read is dropped with
// its handle. A stream the core ends with an error raises RuntimeError "The
// LiveKit text stream <id> failed: <the core's reason>".
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/livekit/internal/ffi_client.hpp"
#include "platform/livekit/room.hpp"

namespace livekit::proto {
class TextStreamInfo;
}  // namespace livekit::proto

namespace platform::livekit::internal {

class FfiTextReader : public TextStreamReader {
 public:
  FfiTextReader(FfiClient& client, OwnedHandle reader,
                const ::livekit::proto::TextStreamInfo& info);
  ~FfiTextReader() override;
  FfiTextReader(const FfiTextReader&) = delete;
  FfiTextReader& operator=(const FfiTextReader&) = delete;

  const TextStreamInfo& info() const override { return info_; }
  boost::asio::awaitable<std::optional<std::string>> next_chunk() override;

 private:
  void start_reading();

  FfiClient& client_;
  std::uint64_t reader_id_;
  OwnedHandle reader_;
  TextStreamInfo info_;
  std::shared_ptr<FfiMailbox> mailbox_;
  bool ended_ = false;
};

}  // namespace platform::livekit::internal
