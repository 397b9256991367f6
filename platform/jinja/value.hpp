// Values a template works with.
//
// A template sees JSON data (`morv_core::Json`: none, booleans, numbers,
// texts, lists, mappings), functions and filters written in C++
// (`Callable`), and attribute objects (`Object`: `namespace()` results and
// the `loop` variable). Nothing else can reach a template: there is no path
// from a value to a host object, in any mode of the engine.
//
//   Value greeting("hello");                      // JSON text
//   Value add = Value::function("add", [](const Arguments& args, CallContext&) {
//     return Value(args.positional.at(0).json().get<int>() +
//                  args.positional.at(1).json().get<int>());
//   });
//
// Texts are UTF-8; indexing, slicing and lengths count code points.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morv_core/json.hpp"

namespace platform::jinja {

class Value;
class CallContext;

// The arguments of a call: positional first, then named ones in call order.
struct Arguments {
  std::vector<Value> positional;
  std::vector<std::pair<std::string, Value>> named;

  // The argument at `index` or named `name`; nullptr when neither was given.
  const Value* find(std::size_t index, std::string_view name) const;
  // Like `find`, but `fallback` when absent.
  Value get(std::size_t index, std::string_view name, Value fallback) const;
};

using Function = std::function<Value(const Arguments&, CallContext&)>;
// A filter receives the filtered value and the filter's own arguments.
using Filter = std::function<Value(const Value&, const Arguments&, CallContext&)>;

struct Callable {
  std::string name;
  Function call;
};

// Attributes with reference semantics; `mutable_by_set` marks the objects
// that `{% set obj.attr = ... %}` may change (those of `namespace()`).
class Object {
 public:
  explicit Object(std::string type_name, bool mutable_by_set = false);

  const std::string& type_name() const noexcept { return type_name_; }
  bool mutable_by_set() const noexcept { return mutable_by_set_; }
  const Value* find(std::string_view name) const;
  void set(const std::string& name, Value value);
  const std::vector<std::pair<std::string, Value>>& attributes() const noexcept {
    return attributes_;
  }

 private:
  std::string type_name_;
  bool mutable_by_set_;
  std::vector<std::pair<std::string, Value>> attributes_;
};

class Value {
 public:
  enum class Kind { kUndefined, kJson, kCallable, kObject };

  // An undefined value.
  Value() = default;
  Value(morv_core::Json json) : kind_(Kind::kJson), json_(std::move(json)) {}  // NOLINT
  Value(const char* text) : Value(morv_core::Json(text)) {}                    // NOLINT
  Value(std::string text) : Value(morv_core::Json(std::move(text))) {}         // NOLINT
  Value(bool flag) : Value(morv_core::Json(flag)) {}                           // NOLINT
  Value(int number) : Value(morv_core::Json(number)) {}                        // NOLINT
  Value(std::int64_t number) : Value(morv_core::Json(number)) {}               // NOLINT
  Value(double number) : Value(morv_core::Json(number)) {}                     // NOLINT

  // `name` is what the error says when the value is used: "'x' is undefined".
  static Value undefined(std::string hint = "");
  // Text that autoescaping leaves alone.
  static Value safe_text(std::string text);
  static Value function(std::string name, Function call);
  static Value object(std::shared_ptr<Object> object);
  // A tuple: JSON list data that prints as `(1, 2)`.
  static Value tuple(morv_core::Json items);
  // An item of a list of tuples, keeping the list's field names.
  Value tuple_item(const morv_core::Json& item) const;
  // A list of tuples (`items()`, `enumerate`, `zip` ...): iterating or
  // indexing it gives tuples, and it prints as `[('a', 1)]`.
  static Value tuples(morv_core::Json items);
  // The same, as named tuples (`groupby`'s `grouper` and `list`): each
  // tuple also reads its items as the attributes `fields`.
  static Value named_tuples(morv_core::Json items, std::vector<std::string> fields);
  // A mapping whose keys are not all texts (`{1: 2}`): the JSON object holds
  // the keys' text forms, `keys` the keys themselves, in the same order.
  static Value dict(morv_core::Json object, std::vector<morv_core::Json> keys);
  // The keys of such a mapping; null for every other value.
  const std::vector<morv_core::Json>* dict_keys() const noexcept { return keys_.get(); }
  // This value with the field names of `named` (a named tuple, or a list of them).
  Value with_fields_of(const Value& named) const;
  // The item a named tuple holds as attribute `name`.
  std::optional<std::size_t> field_index(std::string_view name) const;

  Kind kind() const noexcept { return kind_; }
  bool is_undefined() const noexcept { return kind_ == Kind::kUndefined; }
  bool is_json() const noexcept { return kind_ == Kind::kJson; }
  bool is_text() const noexcept { return is_json() && json_.is_string(); }
  bool is_safe() const noexcept { return safe_; }
  bool is_tuple() const noexcept { return tuple_; }
  bool holds_tuples() const noexcept { return tuple_items_; }
  // The JSON data; an empty null for values of other kinds.
  const morv_core::Json& json() const noexcept { return json_; }
  const Callable* callable() const noexcept { return callable_.get(); }
  const std::shared_ptr<Object>& object() const noexcept { return object_; }
  const std::string& undefined_hint() const noexcept { return hint_; }

  // Python's truth: undefined, none, false, 0, empty text or container are false.
  bool truthy() const;
  // Python's `str()`, with undefined as "".
  std::string str() const;
  // Python's `repr()`.
  std::string repr() const;
  // The Python type name: "str", "int", "dict", "Undefined", "function" ...
  std::string type_name() const;
  // The value as JSON data: objects as mappings of their JSON attributes.
  // Throws TemplateRuntimeError for a function.
  morv_core::Json to_json() const;

 private:
  Kind kind_ = Kind::kUndefined;
  bool safe_ = false;
  bool tuple_ = false;
  bool tuple_items_ = false;
  std::shared_ptr<const std::vector<std::string>> fields_;
  std::shared_ptr<const std::vector<morv_core::Json>> keys_;
  morv_core::Json json_;
  std::shared_ptr<const Callable> callable_;
  std::shared_ptr<Object> object_;
  std::string hint_;
};

// What a filter or function may ask of the running template.
class CallContext {
 public:
  virtual ~CallContext() = default;
  // `value.name` as the template would read it (sandbox rules applied).
  virtual Value get_attribute(const Value& value, const std::string& name) = 0;
  virtual Value apply_filter(const std::string& name, const Value& value,
                             const Arguments& args) = 0;
  virtual bool apply_test(const std::string& name, const Value& value, const Arguments& args) = 0;
  virtual Value call(const Value& callee, const Arguments& args) = 0;
  // Raise SecurityError when a text of `bytes`, or a list of `items`, would
  // pass the limits.
  virtual void check_size(std::size_t bytes) = 0;
  virtual void check_items(std::size_t items) = 0;
  // Counts loop iterations made inside a builtin (`map`, `range` ...).
  virtual void count_iterations(std::size_t count) = 0;
  virtual std::size_t max_range() const = 0;
  // The most bytes a text built while rendering may hold.
  virtual std::size_t max_text_bytes() const = 0;
  // Raise SecurityError when a list, tuple or mapping the template built
  // holds more nested values than the item limit, or nests deeper than the
  // nesting limit.
  virtual void check_built(const morv_core::Json& value) = 0;
  virtual bool autoescape() const = 0;
};

// A named, ordered table of filters or globals. Environments hold tables by
// `shared_ptr`, so one table may serve several environments.
template <typename T>
class NameTable {
 public:
  NameTable() = default;
  NameTable(std::initializer_list<std::pair<std::string, T>> entries) {
    for (const auto& [name, item] : entries) {
      set(name, item);
    }
  }
  const T* find(std::string_view name) const {
    for (const auto& entry : entries_) {
      if (entry.first == name) {
        return &entry.second;
      }
    }
    return nullptr;
  }
  bool contains(std::string_view name) const { return find(name) != nullptr; }
  void set(const std::string& name, T item) {
    for (auto& entry : entries_) {
      if (entry.first == name) {
        entry.second = std::move(item);
        return;
      }
    }
    entries_.emplace_back(name, std::move(item));
  }
  bool erase(std::string_view name) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->first == name) {
        entries_.erase(it);
        return true;
      }
    }
    return false;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> result;
    for (const auto& entry : entries_) {
      result.push_back(entry.first);
    }
    return result;
  }
  std::size_t size() const noexcept { return entries_.size(); }
  const std::vector<std::pair<std::string, T>>& entries() const noexcept { return entries_; }

 private:
  std::vector<std::pair<std::string, T>> entries_;
};

using FilterTable = NameTable<Filter>;
using GlobalTable = NameTable<Value>;

}  // namespace platform::jinja
