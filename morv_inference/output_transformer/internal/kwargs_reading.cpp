/*
 * Reads transformer arguments out of a Kwargs, where a value is held either as JSON or as a C++
 * object, and throws TypeError when a required one is absent or a value has the wrong type. The
 * two typed readers try the accepted forms in turn and fall through to a single throw at their
 * end.
 */
#include "morv_inference/output_transformer/internal/kwargs_reading.hpp"

#include "morv_core/errors.hpp"
#include "morv_core/python_repr.hpp"

namespace morv_inference::output_transformer::internal {

void require_argument(const morv_core::Kwargs& kwargs, std::string_view class_name,
                      std::string_view name) {
  if (!kwargs.contains(name)) {
    throw morv_core::TypeError(std::string(class_name) +
                               "() missing 1 required argument: " + morv_core::py_repr_str(name));
  }
}

std::optional<morv_core::EventEmitter> event_emitter_argument(const morv_core::Kwargs& kwargs,
                                                              std::string_view class_name) {
  constexpr std::string_view kName = "event_emitter";
  if (!kwargs.contains(kName)) {
    return std::nullopt;
  }
  if (kwargs.is_json(kName)) {
    // Only JSON null means no emitter here; other JSON values leave this branch and reach the
    // throw below.
    if (kwargs.json(kName).is_null()) {
      return std::nullopt;
    }
  } else if (const auto* emitter = kwargs.get_object<morv_core::EventEmitter>(kName)) {
    return *emitter;
  } else if (const auto* optional =
                 kwargs.get_object<std::optional<morv_core::EventEmitter>>(kName)) {
    return *optional;
  }
  throw morv_core::TypeError(std::string(class_name) +
                             "() argument 'event_emitter' must be an EventEmitter or None");
}

std::vector<std::string> string_list_argument(const morv_core::Kwargs& kwargs,
                                              std::string_view name) {
  if (const auto* list = kwargs.get_object<std::vector<std::string>>(name)) {
    return *list;
  }
  if (kwargs.is_json(name)) {
    const morv_core::Json& value = kwargs.json(name);
    if (value.is_array()) {
      std::vector<std::string> out;
      for (const auto& element : value) {
        // Stopping at a non-string leaves the result shorter than the array, so the size check
        // below fails: ["a", 1, "b"] gives 1 against 3 and throws, while [] gives 0 against 0 and
        // returns an empty list.
        if (!element.is_string()) {
          break;
        }
        out.push_back(element.get<std::string>());
      }
      if (out.size() == value.size()) {
        return out;
      }
    }
  }
  throw morv_core::TypeError(std::string(name) + " must be a list of strings.");
}

}  // namespace morv_inference::output_transformer::internal
