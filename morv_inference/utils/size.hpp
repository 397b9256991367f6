// How large a value is as data.
//
// `get_size` gives the length of a value's serialised form in bytes, KB, MB or
// GB (powers of 1024). It is not the in-memory footprint: the Google invoker
// compares the size of a whole message list in MB with its 100 MB inline limit,
// so the measure has to follow the volume of data a request carries.
//
// The measured size, precisely: the length in bytes of the value encoded as
// CBOR (RFC 8949) with the shortest argument encoding, where
//   - a byte string (an attachment's data, a JSON binary) counts
//     header + its length, a text header + its UTF-8 length;
//   - an array or a map counts its header plus its items (a map: keys and values);
//   - null, booleans and small integers count 1, larger integers 2, 3, 5 or 9;
//     a float counts 5 when it survives a round trip through float, 9 otherwise,
//     and 3 for NaN and infinities (as nlohmann's `to_cbor` writes them);
//   - an `Attachment` is the map of its dump with "data" as a byte string;
//   - a `Message` is the map {"role", "contents", "metadata"}, its contents an
//     array (text, attachments as above, tool calls, tool results and
//     thinking as their dumps);
//   - a null pointer counts as null, a variant as its held alternative.
// The encoding is never built: the length is computed while walking the value,
// so measuring costs no extra memory. For a JSON value the result equals
// `Json::to_cbor(value).size()`.
//
// Other types take part by an overload `void measure(SizeCounter&, const T&)`
// found by argument-dependent lookup next to the type.
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "morv_core/errors.hpp"
#include "morv_core/json.hpp"
#include "morv_inference/schema/message.hpp"
#include "morv_inference/schema/thinking.hpp"
#include "morv_inference/schema/tool_call.hpp"
#include "morv_inference/schema/tool_result.hpp"

namespace morv_inference::schema::attachment {
class Attachment;
}

namespace morv_inference::utils {

// Defines the valid size units. A member's value is the power of 1024 by
// which a byte count is divided.
enum class SizeUnit : int { kBytes = 0, kKB = 1, kMB = 2, kGB = 3 };

// Counts the bytes of a CBOR encoding item by item.
class SizeCounter {
 public:
  void add_null() { bytes_ += 1; }
  void add_bool() { bytes_ += 1; }
  void add_integer(std::int64_t value);
  void add_unsigned(std::uint64_t value) { bytes_ += header_size(value); }
  void add_float(double value);
  void add_text(std::string_view text) { add_string_of(text.size()); }
  void add_bytes(std::uint64_t length) { add_string_of(length); }
  void begin_array(std::uint64_t items) { bytes_ += header_size(items); }
  void begin_map(std::uint64_t entries) { bytes_ += header_size(entries); }

  std::uint64_t bytes() const noexcept { return bytes_; }

  // Bytes taken by an item header whose argument is `argument`.
  static std::uint64_t header_size(std::uint64_t argument);

 private:
  void add_string_of(std::uint64_t length) { bytes_ += header_size(length) + length; }

  std::uint64_t bytes_ = 0;
};

void measure(SizeCounter& counter, const morv_core::Json& value);
// Text (UTF-8). Bytes are measured with `SizeCounter::add_bytes`.
void measure(SizeCounter& counter, std::string_view text);
inline void measure(SizeCounter& counter, const std::string& text) {
  measure(counter, std::string_view(text));
}
inline void measure(SizeCounter& counter, const char* text) {
  measure(counter, std::string_view(text));
}
void measure(SizeCounter& counter, const schema::attachment::Attachment& attachment);
void measure(SizeCounter& counter, const schema::ToolCall& tool_call);
void measure(SizeCounter& counter, const schema::ToolResult& tool_result);
void measure(SizeCounter& counter, const schema::Thinking& thinking);
void measure(SizeCounter& counter, const schema::Message& message);

template <class T>
void measure(SizeCounter& counter, const std::shared_ptr<T>& pointer) {
  if (pointer == nullptr) {
    counter.add_null();
  } else {
    measure(counter, *pointer);
  }
}

template <class T>
void measure(SizeCounter& counter, const std::optional<T>& value) {
  if (value) {
    measure(counter, *value);
  } else {
    counter.add_null();
  }
}

template <class... Ts>
void measure(SizeCounter& counter, const std::variant<Ts...>& value) {
  std::visit([&counter](const auto& held) { measure(counter, held); }, value);
}

template <class T>
void measure(SizeCounter& counter, const std::vector<T>& items) {
  counter.begin_array(items.size());
  for (const T& item : items) {
    measure(counter, item);
  }
}

template <class T>
concept Measurable = requires(SizeCounter& counter, const T& value) {
  measure(counter, value);
};

// Throws morv_core::ValueError "Invalid SizeUnit value: ..." for a value that
// is no member.
void validate_size_unit(SizeUnit unit);

// The byte count in `unit`, as a floating-point number (no rounding).
double to_unit(std::uint64_t bytes, SizeUnit unit);

// The serialised size of `obj` in `unit`. An invalid unit raises before
// anything is measured; a failure while measuring raises
// morv_core::ValueError "Failed to determine the serialized size of the
// object: <reason>" with the failure nested as its cause.
template <Measurable T>
double get_size(const T& obj, SizeUnit unit = SizeUnit::kBytes) {
  validate_size_unit(unit);
  SizeCounter counter;
  try {
    measure(counter, obj);
  } catch (const std::exception& error) {
    if (morv_core::is_cancellation(std::current_exception())) {
      throw;
    }
    std::throw_with_nested(morv_core::ValueError(
        std::string("Failed to determine the serialized size of the object: ") + error.what()));
  }
  return to_unit(counter.bytes(), unit);
}

}  // namespace morv_inference::utils
