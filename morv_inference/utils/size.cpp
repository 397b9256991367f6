/*
 * Adds up the bytes a value would take in CBOR. The `measure` overloads walk a value and report
 * its pieces to a `SizeCounter`, which keeps the running total. Containers report their entry
 * count before their entries, since the count sets the header's length. Tool calls, tool results
 * and thinking parts go through their JSON form, while attachments and messages are counted as
 * maps directly. `to_unit` scales a byte total for the caller.
 */
#include "morv_inference/utils/size.hpp"

#include "morv_inference/schema/attachment/attachment.hpp"

namespace morv_inference::utils {

// Arguments below 24 fit inside the initial byte; larger ones follow it in 1, 2, 4 or 8 bytes. So
// 23 takes 1 byte, 24 takes 2, 256 takes 3 and 65536 takes 5.
std::uint64_t SizeCounter::header_size(std::uint64_t argument) {
  if (argument < 24) {
    return 1;
  }
  if (argument <= 0xFF) {
    return 2;
  }
  if (argument <= 0xFFFF) {
    return 3;
  }
  if (argument <= 0xFFFFFFFFULL) {
    return 5;
  }
  return 9;
}

// Computing -1 - n cannot overflow, even for the smallest int64. -24 becomes 23 and takes 1 byte;
// -25 becomes 24 and takes 2.
void SizeCounter::add_integer(std::int64_t value) {
  // Negative integers carry -1 - n as their argument.
  bytes_ += header_size(value >= 0 ? static_cast<std::uint64_t>(value)
                                   : static_cast<std::uint64_t>(-1 - value));
}

void SizeCounter::add_float(double value) {
  // Tested first because NaN equals nothing, itself included, and would otherwise be counted as 9
  // bytes.
  if (std::isnan(value) || std::isinf(value)) {
    bytes_ += 3;
  } else if (static_cast<double>(static_cast<float>(value)) == value) {
    // Single precision counts only when the round trip is exact: 0.5 takes 5 bytes, 0.1 takes 9.
    bytes_ += 5;
  } else {
    bytes_ += 9;
  }
}

void measure(SizeCounter& counter, std::string_view text) {
  counter.add_text(text);
}

void measure(SizeCounter& counter, const morv_core::Json& value) {
  using Type = morv_core::Json::value_t;
  switch (value.type()) {
    case Type::null:
    case Type::discarded:
      counter.add_null();
      return;
    case Type::boolean:
      counter.add_bool();
      return;
    case Type::number_integer:
      counter.add_integer(value.get<std::int64_t>());
      return;
    case Type::number_unsigned:
      counter.add_unsigned(value.get<std::uint64_t>());
      return;
    case Type::number_float:
      counter.add_float(value.get<double>());
      return;
    case Type::string:
      counter.add_text(value.get_ref<const std::string&>());
      return;
    case Type::binary: {
      const auto& binary = value.get_binary();
      if (binary.has_subtype()) {
        // A tagged byte string: the tag's own header comes first.
        counter.add_unsigned(binary.subtype());
      }
      counter.add_bytes(binary.size());
      return;
    }
    case Type::array:
      counter.begin_array(value.size());
      for (const auto& item : value) {
        measure(counter, item);
      }
      return;
    case Type::object:
      counter.begin_map(value.size());
      for (const auto& [key, item] : value.items()) {
        counter.add_text(key);
        measure(counter, item);
      }
      return;
  }
}

void measure(SizeCounter& counter, const schema::attachment::Attachment& attachment) {
  const morv_core::Json fields = attachment.dump_fields();
  const bool with_data = attachment.dumps_data();
  // The header must count the data entry too: three fields plus data make a map of 4.
  counter.begin_map(fields.size() + (with_data ? 1 : 0));
  if (with_data) {
    counter.add_text("data");
    // Counted as a raw byte string, not as base64 text.
    counter.add_bytes(attachment.data.size());
  }
  for (const auto& [key, item] : fields.items()) {
    counter.add_text(key);
    measure(counter, item);
  }
}

void measure(SizeCounter& counter, const schema::ToolCall& tool_call) {
  measure(counter, tool_call.to_json());
}

void measure(SizeCounter& counter, const schema::ToolResult& tool_result) {
  measure(counter, tool_result.to_json());
}

void measure(SizeCounter& counter, const schema::Thinking& thinking) {
  measure(counter, thinking.to_json());
}

void measure(SizeCounter& counter, const schema::Message& message) {
  // Must equal the number of keys added below.
  counter.begin_map(3);
  counter.add_text("role");
  counter.add_text(morv_core::to_string(message.role));
  counter.add_text("contents");
  measure(counter, message.contents);
  counter.add_text("metadata");
  measure(counter, message.metadata);
}

void validate_size_unit(SizeUnit unit) {
  // An enum can hold a number that names no enumerator, so the check is made on the integer.
  const int value = static_cast<int>(unit);
  if (value < 0 || value > 3) {
    throw morv_core::ValueError("Invalid SizeUnit value: " + std::to_string(value) +
                                ". Expected one of: 0, 1, 2, 3.");
  }
}

// The unit's number is the power of 1024, so 1536 bytes in unit 1 give 1.5. The unit is not
// checked here; `validate_size_unit` does that.
double to_unit(std::uint64_t bytes, SizeUnit unit) {
  return static_cast<double>(bytes) / std::pow(1024.0, static_cast<int>(unit));
}

}  // namespace morv_inference::utils
