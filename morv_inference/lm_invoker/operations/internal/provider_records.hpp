// Reading what a provider's file, store and batch services send back, the
// same way for every provider form.
//
//   Json metadata = without_keys(record, {"id"});
//   std::string bytes = co_await read_bounded(std::move(content));
//
// Members are read through morv_inference/internal/provider_json.hpp.
//
// Throws: `read_bounded` raises "httpx.RemoteProtocolError" once the body passes the
// stream's `max_body_bytes`, and the stream's own errors.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <initializer_list>
#include <string>
#include <string_view>

#include "morv_core/json.hpp"
#include "platform/http/byte_stream.hpp"

namespace morv_inference::lm_invoker::operations::internal {

// The record's members less `keys`, in the record's order.
morv_core::Json without_keys(const morv_core::Json& record,
                             std::initializer_list<std::string_view> keys);

// The whole body, appended chunk by chunk into one buffer (never held twice),
// and refused once it passes the stream's body limit.
boost::asio::awaitable<std::string> read_bounded(platform::http::ByteStream body);

}  // namespace morv_inference::lm_invoker::operations::internal
