#include "morv_core/json_depth.hpp"

#include <algorithm>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "morv_core/errors.hpp"

namespace morv_core {

namespace {

[[noreturn]] void raise_too_deep(std::size_t max_depth) {
  throw RecursionError("maximum JSON nesting depth exceeded (limit " + std::to_string(max_depth) +
                       ")");
}

// nlohmann's own tree builder, except that a member's name is found through a
// `JsonObjectBuilder` rather than the object's linear search.
class TreeReader {
 public:
  explicit TreeReader(Json& root) : root_(root) {}

  bool null() { return put(nullptr); }
  bool boolean(bool value) { return put(value); }
  bool number_integer(Json::number_integer_t value) { return put(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return put(value); }
  bool number_float(Json::number_float_t value, const std::string& /*text*/) { return put(value); }
  bool string(std::string& value) { return put(std::move(value)); }
  bool binary(Json::binary_t& value) { return put(std::move(value)); }

  bool start_object(std::size_t /*size*/) {
    Json& object = place(Json::value_t::object);
    open_.push_back(&object);
    objects_.emplace_back(object.get_ref<Json::object_t&>());
    return true;
  }
  bool key(std::string& name) {
    next_member_ = &objects_.back().member(std::move(name));
    return true;
  }
  bool end_object() {
    objects_.pop_back();
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t /*size*/) {
    open_.push_back(&place(Json::value_t::array));
    return true;
  }
  bool end_array() {
    open_.pop_back();
    return true;
  }

  // nlohmann reports a number beyond double range (1e400) as out_of_range,
  // malformed text as parse_error: both are text that does not decode.
  template <class Exception>
  bool parse_error(std::size_t /*position*/, const std::string& /*token*/, const Exception& error) {
    throw JSONDecodeError(error.what());
  }

 private:
  template <class Value>
  bool put(Value&& value) {
    place(std::forward<Value>(value));
    return true;
  }

  // The new value where the text puts it: the root, the end of the open
  // array, or the member whose name came last.
  template <class Value>
  Json& place(Value&& value) {
    if (open_.empty()) {
      root_ = Json(std::forward<Value>(value));
      return root_;
    }
    if (open_.back()->is_array()) {
      return open_.back()->get_ref<Json::array_t&>().emplace_back(std::forward<Value>(value));
    }
    *next_member_ = Json(std::forward<Value>(value));
    return *next_member_;
  }

  Json& root_;
  // The open containers, innermost last; their storage does not move while
  // they are open, as only the innermost one grows.
  std::vector<Json*> open_;
  std::vector<JsonObjectBuilder> objects_;
  Json* next_member_ = nullptr;
};

}  // namespace

Json& JsonObjectBuilder::member(std::string_view name) {
  const std::size_t found = find(name);
  if (found < members_->size()) {
    return members_->data()[found].second;
  }
  members_->emplace_back(std::piecewise_construct, std::forward_as_tuple(name),
                         std::forward_as_tuple());
  index_.added(members_->size(), name_at());
  return members_->back().second;
}

Json& JsonObjectBuilder::member(std::string&& name) {
  const std::size_t found = find(name);
  if (found < members_->size()) {
    return members_->data()[found].second;
  }
  members_->emplace_back(std::move(name), Json());
  index_.added(members_->size(), name_at());
  return members_->back().second;
}

std::size_t JsonObjectBuilder::find(std::string_view name) const {
  return index_.find(name, members_->size(), name_at());
}

// The depth scan only has to be exact for text that parses.
void check_json_text(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth)
        raise_too_deep(max_depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  // The parser would stop at a NUL and ignore what follows it.
  if (text.find('\0') != std::string_view::npos) {
    throw JSONDecodeError("JSON text holds a NUL byte");
  }
}

std::size_t json_depth(const Json& value) {
  std::size_t deepest = 0;
  std::vector<std::pair<const Json*, std::size_t>> pending{{&value, 0}};
  while (!pending.empty()) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    if (!node->is_structured())
      continue;
    const std::size_t inner = depth + 1;
    deepest = std::max(deepest, inner);
    for (const Json& child : *node)
      pending.emplace_back(&child, inner);
  }
  return deepest;
}

void check_json_depth(const Json& value, std::size_t max_depth) {
  std::vector<std::pair<const Json*, std::size_t>> pending{{&value, 0}};
  while (!pending.empty()) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    if (!node->is_structured())
      continue;
    if (depth + 1 > max_depth)
      raise_too_deep(max_depth);
    for (const Json& child : *node)
      pending.emplace_back(&child, depth + 1);
  }
}

Json parse_json(std::string_view text, std::size_t max_depth) {
  check_json_text(text, max_depth);
  Json root;
  TreeReader reader(root);
  Json::sax_parse(text, &reader);
  return root;
}

}  // namespace morv_core
