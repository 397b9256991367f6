// Open sets of keyword arguments.
//
// `Kwargs` is an ordered map from argument name to either a JSON value or a
// typed object (an invoker, a prompt builder, a callable ...) held in a
// `std::any`. Builders, catalogs and configs that take `**kwargs` accept one.
//
//   Kwargs kwargs{{"temperature", 0.2}, {"stop", {"\n"}}};
//   kwargs.set_object("event_emitter", emitter);
//   from_kwargs(kwargs, "build_lm_invoker", {"temperature", "stop", "event_emitter"});
//
// `from_kwargs` rejects the first unknown name with TypeError in Python's
// words: "build_lm_invoker() got an unexpected keyword argument 'x'".
#pragma once

#include <any>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "morv_core/errors.hpp"
#include "morv_core/json.hpp"
#include "morv_core/name_index.hpp"
#include "morv_core/python_repr.hpp"

namespace morv_core {

class Kwargs {
 public:
  using Value = std::variant<Json, std::any>;
  using Entry = std::pair<std::string, Value>;

  Kwargs() = default;
  Kwargs(std::initializer_list<std::pair<std::string, Json>> entries);
  // The members of a JSON object, in order; TypeError for anything else but null.
  static Kwargs from_json(const Json& object);

  // Sets a JSON value; an existing name keeps its place.
  Kwargs& set(const std::string& name, Json value);
  // Sets a typed object; an existing name keeps its place.
  template <typename T>
  Kwargs& set_object(const std::string& name, T object) {
    put(name, Value(std::in_place_index<1>, std::any(std::move(object))));
    return *this;
  }

  bool contains(std::string_view name) const { return find(name) != nullptr; }
  bool empty() const noexcept { return entries_.empty(); }
  std::size_t size() const noexcept { return entries_.size(); }
  std::vector<std::string> names() const;
  const std::vector<Entry>& entries() const noexcept { return entries_; }
  // Removes and returns the value of `name`, if present.
  std::optional<Value> pop(std::string_view name);
  bool erase(std::string_view name) { return pop(name).has_value(); }

  // True when `name` holds a JSON value (not an object).
  bool is_json(std::string_view name) const;
  // The JSON value of `name`; KeyError when absent, TypeError when it is an object.
  const Json& json(std::string_view name) const;
  // The JSON value of `name`, or nothing when absent.
  std::optional<Json> get_json(std::string_view name) const;
  // The typed object under `name`; KeyError when absent, TypeError when it is
  // not a `T`.
  template <typename T>
  const T& object(std::string_view name) const {
    const Value& value = at(name);
    if (const auto* held = std::get_if<1>(&value)) {
      if (const T* typed = std::any_cast<T>(held)) {
        return *typed;
      }
    }
    throw TypeError("keyword argument " + py_repr_str(name) + " has an unexpected type");
  }
  template <typename T>
  const T* get_object(std::string_view name) const {
    const Value* value = find(name);
    if (value == nullptr) {
      return nullptr;
    }
    const auto* held = std::get_if<1>(value);
    return held == nullptr ? nullptr : std::any_cast<T>(held);
  }

  // The JSON entries as an ordered object; TypeError when an entry is an object.
  Json to_json() const;
  // The names followed by their JSON values (objects as <object>), for logs.
  std::string repr() const;

  // Entries of `other` replace or extend these, in `other`'s order.
  Kwargs& update(const Kwargs& other);

 private:
  const Value* find(std::string_view name) const;
  const Value& at(std::string_view name) const;
  void put(const std::string& name, Value value);
  // The place of `name` among the entries; their count when absent.
  std::size_t place(std::string_view name) const;
  auto name_at() const {
    return [this](std::size_t at) -> std::string_view { return entries_[at].first; };
  }

  std::vector<Entry> entries_;
  // Finds a name without a search through every entry, so that a large
  // configuration object is read in time linear in its size.
  NameIndex index_;
};

// Checks that every name in `kwargs` is one of `allowed`; the first unknown one
// raises TypeError "<function>() got an unexpected keyword argument '<name>'".
const Kwargs& from_kwargs(const Kwargs& kwargs, std::string_view function,
                          std::span<const std::string_view> allowed);
const Kwargs& from_kwargs(const Kwargs& kwargs, std::string_view function,
                          std::initializer_list<std::string_view> allowed);

}  // namespace morv_core
