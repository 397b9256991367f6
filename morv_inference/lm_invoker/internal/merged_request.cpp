#include "morv_inference/lm_invoker/internal/merged_request.hpp"

#include <algorithm>
#include <string>

#include "morv_core/errors.hpp"
#include "morv_core/json_object.hpp"

namespace morv_inference::lm_invoker::internal {

morv_core::Json merged_request(morv_core::Json fixed, const morv_core::Json& config,
                               std::string_view method) {
  if (!fixed.is_object() || !config.is_object()) {
    for (const auto& [name, value] : config.items()) {
      if (fixed.contains(name)) {
        throw morv_core::TypeError(std::string(method) +
                                   "() got multiple values for keyword argument '" + name + "'");
      }
      fixed[name] = value;
    }
    return fixed;
  }
  // Room first: an object that grows copies every member it holds, the
  // messages among them.
  morv_core::reserve_members(fixed, config.size());
  auto& members = fixed.get_ref<morv_core::Json::object_t&>();
  const auto fixed_end = static_cast<std::ptrdiff_t>(members.size());
  for (const auto& [name, value] : config.get_ref<const morv_core::Json::object_t&>()) {
    // The configuration's own names differ, so only the fixed ones can clash.
    const auto first = members.begin();
    if (std::any_of(first, first + fixed_end,
                    [&name = name](const auto& member) { return member.first == name; })) {
      throw morv_core::TypeError(std::string(method) +
                                 "() got multiple values for keyword argument '" + name + "'");
    }
    members.emplace_back(name, value);
  }
  return fixed;
}

}  // namespace morv_inference::lm_invoker::internal
