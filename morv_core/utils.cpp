/*
 * Makes a short printable text of a JSON value by cutting the long texts in a copy and passing
 * that copy to py_repr.
 */
#include "morv_core/utils.hpp"

#include "morv_core/json_depth.hpp"
#include "morv_core/utf8.hpp"

namespace morv_core {
namespace {

Json shorten(const Json& value, std::size_t max_text_length) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    const std::string_view prefix = utf8_prefix(text, max_text_length);
    // Equal sizes mean nothing was cut. With a limit of 3, abc stays as it is and abcd becomes
    // abc...
    if (prefix.size() == text.size()) {
      return value;
    }
    return std::string(prefix) + "...";
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& item : value) {
      out.push_back(shorten(item, max_text_length));
    }
    return out;
  }
  if (value.is_object()) {
    Json out = Json::object();
    for (const auto& [key, item] : value.items()) {
      // Keys stay whole; cut ones could coincide and overwrite each other's items.
      out[key] = shorten(item, max_text_length);
    }
    return out;
  }
  return value;
}

}  // namespace

std::string get_value_repr(const Json& value, std::size_t max_text_length) {
  // `shorten` recurses and copies; bound the depth before either happens.
  check_json_depth(value);
  return py_repr(shorten(value, max_text_length));
}

}  // namespace morv_core
