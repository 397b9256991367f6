// Builds a JSON object from members whose names are known to differ, and
// makes room in one without copying what it holds.
//
//   Json part = morv_core::json_object({{"type", "input_text"}, {"text", std::move(text)}});
//   morv_core::reserve_members(params, 1);   // then params["stream"] = true copies nothing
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

// Makes room in `object` for `extra` more members without copying the ones
// it holds. Members cannot move (their names are const), so an object that
// outgrows its room copies every value in it, a whole conversation with them;
// here the values move and only the names are copied. Does nothing to a value
// that is not an object.
inline void reserve_members(Json& object, std::size_t extra) {
  if (!object.is_object()) {
    return;
  }
  auto& members = object.get_ref<Json::object_t&>();
  if (members.capacity() - members.size() >= extra) {
    return;
  }
  Json::object_t grown;
  grown.reserve(members.size() + extra);
  for (auto& [name, value] : members) {
    grown.emplace_back(name, std::move(value));
  }
  members = std::move(grown);
}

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
