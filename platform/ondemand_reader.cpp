#include "platform/ondemand_reader.hpp"

#include "morv_core/errors.hpp"
#include "morv_core/json_depth.hpp"

namespace platform {

namespace ondemand = simdjson::ondemand;

void raise_unreadable_key() {
  throw simdjson::simdjson_error(simdjson::STRING_ERROR);
}

void raise_trailing_content() {
  throw simdjson::simdjson_error(simdjson::TRAILING_CONTENT);
}

bool write_fully_parsed(std::string_view text, std::string& storage) {
  std::string whole;
  try {
    whole = morv_core::parse_json(text).dump();
  } catch (const morv_core::JSONDecodeError&) {
    return false;
  } catch (const morv_core::RecursionError&) {
    return false;
  }
  // `text` may lie in `storage`: it is read whole before it is written over.
  assign_padded(storage, whole);
  return true;
}

// `depth` counts the containers around `value`, as the full parser counts
// them: what nests past its limit is refused here too, and the recursion is
// bounded by it.
void check_value(ondemand::value value, std::size_t depth) {
  const ondemand::json_type type = value.type().value();
  if ((type == ondemand::json_type::object || type == ondemand::json_type::array) &&
      depth + 1 > morv_core::kMaxJsonDepth) {
    throw simdjson::simdjson_error(simdjson::DEPTH_ERROR);
  }
  switch (type) {
    case ondemand::json_type::object: {
      ondemand::object object = value.get_object();
      for (auto field : object) {
        // The key as the tree would hold it: its escapes are checked too.
        field.unescaped_key().value();
        check_value(field.value(), depth + 1);
      }
      break;
    }
    case ondemand::json_type::array: {
      ondemand::array array = value.get_array();
      for (auto element : array)
        check_value(element.value(), depth + 1);
      break;
    }
    case ondemand::json_type::string:
      value.get_string().value();
      break;
    case ondemand::json_type::number:
      value.get_double().value();
      break;
    case ondemand::json_type::boolean:
      value.get_bool().value();
      break;
    case ondemand::json_type::null:
      // "nul" and "nullx" are no null.
      if (!value.is_null().value())
        throw simdjson::simdjson_error(simdjson::N_ATOM_ERROR);
      break;
  }
}

}  // namespace platform
