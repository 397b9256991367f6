/*
 * Helpers for provider replies: one copies a JSON object without the named members, the other
 * drains a byte stream into one string under the stream's own size limit.
 */
#include "morv_inference/lm_invoker/operations/internal/provider_records.hpp"

#include "platform/http/transport_error.hpp"

namespace morv_inference::lm_invoker::operations::internal {

morv_core::Json without_keys(const morv_core::Json& record,
                             std::initializer_list<std::string_view> keys) {
  morv_core::Json kept = morv_core::Json::object();
  // Anything but an object, null included, gives an empty object instead of an error.
  if (!record.is_object()) {
    return kept;
  }
  for (const auto& [name, value] : record.items()) {
    bool excluded = false;
    for (std::string_view key : keys) {
      excluded = excluded || name == key;
    }
    if (!excluded) {
      kept[name] = value;
    }
  }
  return kept;
}

boost::asio::awaitable<std::string> read_bounded(platform::http::ByteStream body) {
  const std::uint64_t limit = body.limits().max_body_bytes;
  std::string data;
  while (auto chunk = co_await body.next()) {
    // Tested before the append, so data never grows past the limit. With a limit of 10 and 8 bytes
    // held, a chunk of 2 is kept and one of 3 is refused.
    if (data.size() + chunk->size() > limit) {
      body.close();
      throw platform::http::transport_error(
          platform::http::class_path::kRemoteProtocolError,
          "The downloaded file is larger than " + std::to_string(limit) + " bytes.");
    }
    data += *chunk;
  }
  co_return data;
}

}  // namespace morv_inference::lm_invoker::operations::internal
