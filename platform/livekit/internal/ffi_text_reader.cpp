/*
 * Turns the events routed to one reader handle into text chunks, pulled one at a time. The first
 * pull routes a mailbox, then sends the read request. Each pull waits there for a chunk or an end,
 * and `ended_` makes later pulls return none without waiting.
 */
#include "platform/livekit/internal/ffi_text_reader.hpp"

#include <utility>

#include "livekit_ffi/ffi.pb.h"
#include "morv_core/errors.hpp"
#include "platform/livekit/access_token.hpp"

namespace platform::livekit::internal {

namespace proto = ::livekit::proto;
using boost::asio::awaitable;

// `reader_id_` is declared before `reader_`, so the id is read before the handle is moved from.
FfiTextReader::FfiTextReader(FfiClient& client, OwnedHandle reader,
                             const proto::TextStreamInfo& info)
    : client_(client), reader_id_(reader.id()), reader_(std::move(reader)) {
  info_.id = info.stream_id();
  info_.topic = info.topic();
  info_.attributes.insert(info.attributes().begin(), info.attributes().end());
}

FfiTextReader::~FfiTextReader() {
  if (mailbox_) {
    client_.unroute(FfiRoute::kTextReader, reader_id_, mailbox_.get());
  }
}

awaitable<std::optional<std::string>> FfiTextReader::next_chunk() {
  if (!mailbox_) {
    start_reading();
  }
  while (!ended_) {
    FfiMessage message = co_await mailbox_->next();
    if (message.ends_route()) {
      ended_ = true;
      break;
    }
    const proto::TextStreamReaderEvent& event = message.event().text_stream_reader_event();
    if (event.has_chunk_received()) {
      // An empty chunk comes back as an empty string, which does not mean the end.
      co_return event.chunk_received().content();
    }
    if (event.has_eos()) {
      // Set before the throw, so the error is raised once and a later call returns none.
      ended_ = true;
      if (event.eos().has_error()) {
        throw morv_core::RuntimeError("The LiveKit text stream " + info_.id + " failed: " +
                                      without_tokens(event.eos().error().description()));
      }
    }
  }
  co_return std::nullopt;
}

void FfiTextReader::start_reading() {
  // Routed before the request, which starts the chunks.
  auto mailbox = std::make_shared<FfiMailbox>();
  client_.route(FfiRoute::kTextReader, reader_id_, mailbox);
  // Kept before the request, so the destructor removes the route even if the request throws.
  mailbox_ = std::move(mailbox);
  proto::FfiRequest request;
  request.mutable_text_read_incremental()->set_reader_handle(reader_id_);
  client_.request(request);
  // The request took the reader over: it is not ours to drop any more.
  reader_.release();
}

}  // namespace platform::livekit::internal
