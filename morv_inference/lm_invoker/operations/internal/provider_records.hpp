// Reading what a provider's file, store and batch services send back, the
// same way for every provider form.
//
//   if (is_truthy(line["error"])) { ... }
//   Json metadata = without_keys(record, {"id"});
//   std::string bytes = co_await read_bounded(std::move(content));
//
// Throws: `member` and `member_text` raise `morv_core::KeyError` naming a
// member the record lacks, `member_text` `morv_core::TypeError` for one that
// is no text;
// `read_bounded` raises "httpx.RemoteProtocolError" once the body passes the
// stream's `max_body_bytes`, and the stream's own errors.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <initializer_list>
#include <string>
#include <string_view>

#include "morv_core/json.hpp"
#include "platform/http/byte_stream.hpp"

namespace morv_inference::lm_invoker::operations::internal {

// Python's truth value: null, false, 0, "" and empty containers are false.
bool is_truthy(const morv_core::Json& value) noexcept;

// The record's members less `keys`, in the record's order.
morv_core::Json without_keys(const morv_core::Json& record,
                             std::initializer_list<std::string_view> keys);

// The member `name` of an object record, whatever its type.
const morv_core::Json& member(const morv_core::Json& record, std::string_view name);

// The text member `name` of an object record.
std::string member_text(const morv_core::Json& record, std::string_view name);

// The whole body, appended chunk by chunk into one buffer (never held twice),
// and refused once it passes the stream's body limit.
boost::asio::awaitable<std::string> read_bounded(platform::http::ByteStream body);

}  // namespace morv_inference::lm_invoker::operations::internal
