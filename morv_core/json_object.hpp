// Builds a JSON object from members whose names are known to differ.
//
//   Json part = morv_core::json_object({{"type", "input_text"}, {"text", std::move(text)}});
//
// The members keep the order written. The brace form of `Json` itself copies
// every value out of its initializer list and checks each element's shape
// before it builds; on the paths that build a request or read a response per
// call, that is most of the cost. Here each value is moved into place once.
// Names must differ: a repeated name is kept twice, which `Json` never does,
// so only call sites with fixed names use this. Throws only what allocation
// throws.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "morv_core/json.hpp"

namespace morv_core {

struct JsonMember {
  std::string_view name;
  Json value;
};

template <std::size_t N>
Json json_object(JsonMember (&&members)[N]) {
  Json object(Json::value_t::object);
  auto& entries = object.get_ref<Json::object_t&>();
  entries.reserve(N);
  for (JsonMember& member : members) {
    entries.emplace_back(std::string(member.name), std::move(member.value));
  }
  return object;
}

}  // namespace morv_core
