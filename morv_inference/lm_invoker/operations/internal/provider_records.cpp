#include "morv_inference/lm_invoker/operations/internal/provider_records.hpp"

#include "morv_core/errors.hpp"
#include "morv_core/python_repr.hpp"
#include "platform/http/transport_error.hpp"

namespace morv_inference::lm_invoker::operations::internal {

bool is_truthy(const morv_core::Json& value) noexcept {
  switch (value.type()) {
    case morv_core::Json::value_t::null:
    case morv_core::Json::value_t::discarded:
      return false;
    case morv_core::Json::value_t::boolean:
      return value.get<bool>();
    case morv_core::Json::value_t::number_integer:
    case morv_core::Json::value_t::number_unsigned:
    case morv_core::Json::value_t::number_float:
      return value.get<double>() != 0.0;
    case morv_core::Json::value_t::string:
      return !value.get_ref<const std::string&>().empty();
    default:
      return !value.empty();
  }
}

morv_core::Json without_keys(const morv_core::Json& record,
                             std::initializer_list<std::string_view> keys) {
  morv_core::Json kept = morv_core::Json::object();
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

const morv_core::Json& member(const morv_core::Json& record, std::string_view name) {
  const auto found = record.is_object() ? record.find(std::string(name)) : record.end();
  if (found == record.end()) {
    throw morv_core::KeyError(morv_core::py_repr_str(name));
  }
  return *found;
}

std::string member_text(const morv_core::Json& record, std::string_view name) {
  const morv_core::Json& value = member(record, name);
  if (!value.is_string()) {
    throw morv_core::TypeError("the record's " + morv_core::py_repr_str(name) + " is not a string");
  }
  return value.get<std::string>();
}

boost::asio::awaitable<std::string> read_bounded(platform::http::ByteStream body) {
  const std::uint64_t limit = body.limits().max_body_bytes;
  std::string data;
  while (auto chunk = co_await body.next()) {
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
