/*
 * Keeps keyword arguments as a list of name and value pairs in the order first set, with a name
 * index beside it that turns a name into its place in the list. Lookups go through `place`, and
 * additions through `put`, so list and index change together. A value is either JSON, the
 * variant's alternative 0, or some other object that the JSON accessors refuse with `TypeError`.
 * `from_kwargs` checks the names against those a function accepts.
 */
#include "morv_core/kwargs.hpp"

#include <algorithm>

namespace morv_core {

Kwargs::Kwargs(std::initializer_list<std::pair<std::string, Json>> entries) {
  for (const auto& [name, value] : entries) {
    set(name, value);
  }
}

// Null gives no arguments, as an empty object does; an array fails with "keyword arguments must be
// a mapping, not array".
Kwargs Kwargs::from_json(const Json& object) {
  Kwargs kwargs;
  if (object.is_null()) {
    return kwargs;
  }
  if (!object.is_object()) {
    throw TypeError("keyword arguments must be a mapping, not " + std::string(object.type_name()));
  }
  for (const auto& [name, value] : object.items()) {
    kwargs.set(name, value);
  }
  return kwargs;
}

Kwargs& Kwargs::set(const std::string& name, Json value) {
  put(name, Value(std::in_place_index<0>, std::move(value)));
  return *this;
}

// Gives the entry count when the name is absent, so callers compare the result with the size
// before indexing.
std::size_t Kwargs::place(std::string_view name) const {
  return index_.find(name, entries_.size(), name_at());
}

void Kwargs::put(const std::string& name, Value value) {
  const std::size_t found = place(name);
  if (found < entries_.size()) {
    // A repeated name keeps its first place: setting a, b, then a again leaves the order a, b with
    // the new value of a.
    entries_[found].second = std::move(value);
    return;
  }
  entries_.emplace_back(name, std::move(value));
  // The index reads names back through `name_at()`, so the entry must be in the list before it is
  // announced.
  index_.added(entries_.size(), name_at());
}

std::vector<std::string> Kwargs::names() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& entry : entries_) {
    out.push_back(entry.first);
  }
  return out;
}

std::optional<Kwargs::Value> Kwargs::pop(std::string_view name) {
  const std::size_t found = place(name);
  if (found == entries_.size()) {
    return std::nullopt;
  }
  Value value = std::move(entries_[found].second);
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(found));
  // Erasing shifts later entries down: popping place 0 of three moves places 1 and 2 to 0 and 1,
  // so the places the index held no longer match.
  index_.rebuild(entries_.size(), name_at());
  return value;
}

// The pointer goes stale once an entry is added or popped, as the list may move its entries.
const Kwargs::Value* Kwargs::find(std::string_view name) const {
  const std::size_t found = place(name);
  return found < entries_.size() ? &entries_[found].second : nullptr;
}

const Kwargs::Value& Kwargs::at(std::string_view name) const {
  const Value* value = find(name);
  if (value == nullptr) {
    throw KeyError(py_repr_str(name));
  }
  return *value;
}

bool Kwargs::is_json(std::string_view name) const {
  const Value* value = find(name);
  return value != nullptr && value->index() == 0;
}

const Json& Kwargs::json(std::string_view name) const {
  const Value& value = at(name);
  if (const auto* json = std::get_if<0>(&value)) {
    return *json;
  }
  throw TypeError("keyword argument " + py_repr_str(name) + " is not a JSON value");
}

// Only an absent name gives nullopt: a JSON null comes back as a null value, and a non-JSON value
// throws from `json`.
std::optional<Json> Kwargs::get_json(std::string_view name) const {
  const Value* value = find(name);
  if (value == nullptr) {
    return std::nullopt;
  }
  return json(name);
}

Json Kwargs::to_json() const {
  Json out = Json::object();
  // The names are distinct already: appending skips the object's own search.
  auto& members = out.get_ref<Json::object_t&>();
  for (const auto& [name, value] : entries_) {
    const auto* json = std::get_if<0>(&value);
    if (json == nullptr) {
      throw TypeError("keyword argument " + py_repr_str(name) + " is not a JSON value");
    }
    members.emplace_back(name, *json);
  }
  return out;
}

std::string Kwargs::repr() const {
  std::string out = "{";
  for (const auto& [name, value] : entries_) {
    // Longer than the opening brace means an entry was already written.
    if (out.size() > 1) {
      out += ", ";
    }
    out += py_repr_str(name) + ": ";
    const auto* json = std::get_if<0>(&value);
    out += json != nullptr ? py_repr(*json) : "<object>";
  }
  return out + "}";
}

Kwargs& Kwargs::update(const Kwargs& other) {
  for (const auto& [name, value] : other.entries_) {
    put(name, value);
  }
  return *this;
}

const Kwargs& from_kwargs(const Kwargs& kwargs, std::string_view function,
                          std::span<const std::string_view> allowed) {
  for (const auto& [name, value] : kwargs.entries()) {
    if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) {
      throw TypeError(std::string(function) + "() got an unexpected keyword argument " +
                      py_repr_str(name));
    }
  }
  // Hands back the caller's own object, not a copy, so the result lives only as long as the
  // argument.
  return kwargs;
}

const Kwargs& from_kwargs(const Kwargs& kwargs, std::string_view function,
                          std::initializer_list<std::string_view> allowed) {
  return from_kwargs(kwargs, function,
                     std::span<const std::string_view>(allowed.begin(), allowed.size()));
}

}  // namespace morv_core
