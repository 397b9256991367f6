/*
 * Builds the values a template handles, looks up call arguments and object attributes, and turns
 * values into truth, text or JSON. A JSON value may carry marks beside its data: a tuple flag, a
 * list-of-tuples flag, field names or original keys. The factories set these marks, and str(),
 * repr() and field_index() read them to choose a Python-like form. The marks are not part of the
 * JSON itself, so a value rebuilt from json() or to_json() has lost them.
 */
#include "platform/jinja/value.hpp"

#include <cstdio>

#include "morv_core/python_repr.hpp"
#include "platform/jinja/errors.hpp"

namespace platform::jinja {

using morv_core::Json;

// Named arguments are searched first, so a name wins over a positional argument at the same index.
// The pointer refers into this Arguments and lasts only as long as its vectors stay unchanged.
const Value* Arguments::find(std::size_t index, std::string_view name) const {
  for (const auto& [key, value] : named) {
    if (key == name) {
      return &value;
    }
  }
  return index < positional.size() ? &positional[index] : nullptr;
}

Value Arguments::get(std::size_t index, std::string_view name, Value fallback) const {
  const Value* found = find(index, name);
  return found != nullptr ? *found : std::move(fallback);
}

Object::Object(std::string type_name, bool mutable_by_set)
    : type_name_(std::move(type_name)), mutable_by_set_(mutable_by_set) {}

const Value* Object::find(std::string_view name) const {
  for (const auto& [key, value] : attributes_) {
    if (key == name) {
      return &value;
    }
  }
  return nullptr;
}

// Replacing keeps the attribute's place, so printing order is that of first assignment. Appending
// may reallocate the vector, which invalidates pointers obtained earlier from find().
void Object::set(const std::string& name, Value value) {
  for (auto& [key, held] : attributes_) {
    if (key == name) {
      held = std::move(value);
      return;
    }
  }
  attributes_.emplace_back(name, std::move(value));
}

Value Value::undefined(std::string hint) {
  Value value;
  value.hint_ = std::move(hint);
  return value;
}

Value Value::safe_text(std::string text) {
  Value value(std::move(text));
  value.safe_ = true;
  return value;
}

Value Value::function(std::string name, Function call) {
  Value value;
  value.kind_ = Kind::kCallable;
  // Copies of the value share this one immutable Callable.
  value.callable_ = std::make_shared<const Callable>(Callable{std::move(name), std::move(call)});
  return value;
}

Value Value::object(std::shared_ptr<Object> object) {
  Value value;
  value.kind_ = Kind::kObject;
  value.object_ = std::move(object);
  return value;
}

Value Value::tuple(Json items) {
  Value value(std::move(items));
  // Data that is not a list stays an ordinary value. The check reads value.json_ because items has
  // already been moved from.
  value.tuple_ = value.json_.is_array();
  return value;
}

Value Value::tuples(Json items) {
  Value value(std::move(items));
  value.tuple_items_ = value.json_.is_array();
  return value;
}

Value Value::named_tuples(Json items, std::vector<std::string> fields) {
  Value value = tuples(std::move(items));
  value.fields_ = std::make_shared<const std::vector<std::string>>(std::move(fields));
  return value;
}

Value Value::dict(Json object, std::vector<Json> keys) {
  Value value(std::move(object));
  // repr() indexes keys_ by entry position without a bounds check, so the counts must match. With
  // two keys but one object entry, the keys are dropped and the mapping prints as plain JSON data.
  if (value.json_.is_object() && keys.size() == value.json_.size()) {
    value.keys_ = std::make_shared<const std::vector<Json>>(std::move(keys));
  }
  return value;
}

// Replaces the field names even when `named` has none, which clears those held here. The tuple
// flags are untouched.
Value Value::with_fields_of(const Value& named) const {
  Value value = *this;
  value.fields_ = named.fields_;
  return value;
}

Value Value::tuple_item(const Json& item) const {
  Value value = tuple(item);
  value.fields_ = fields_;
  return value;
}

std::optional<std::size_t> Value::field_index(std::string_view name) const {
  if (!tuple_ || !fields_) {
    return std::nullopt;
  }
  // Bounded by both lengths: with fields grouper and list over a one-item tuple, "list" gives
  // nullopt rather than index 1.
  for (std::size_t i = 0; i < fields_->size() && i < json_.size(); ++i) {
    if ((*fields_)[i] == name) {
      return i;
    }
  }
  return std::nullopt;
}

namespace {

std::string tuple_repr(const Json& items) {
  std::string text = "(";
  for (std::size_t i = 0; i < items.size(); ++i) {
    text += (i == 0 ? "" : ", ") + morv_core::py_repr(items[i]);
  }
  // One item needs the trailing comma, as in `(1,)`; no items give `()`.
  return text + (items.size() == 1 ? ",)" : ")");
}

}  // namespace

bool Value::truthy() const {
  switch (kind_) {
    case Kind::kUndefined:
      return false;
    case Kind::kCallable:
    case Kind::kObject:
      // True even for an object without attributes.
      return true;
    case Kind::kJson:
      break;
  }
  switch (json_.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return false;
    case Json::value_t::boolean:
      return json_.get<bool>();
    case Json::value_t::number_integer:
      return json_.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned:
      return json_.get<std::uint64_t>() != 0;
    case Json::value_t::number_float:
      return json_.get<double>() != 0.0;
    case Json::value_t::string:
      return !json_.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
    case Json::value_t::binary:
      return !json_.empty();
  }
  return false;
}

std::string Value::str() const {
  switch (kind_) {
    case Kind::kUndefined:
      return "";
    case Kind::kCallable:
      return "<function " + callable_->name + ">";
    case Kind::kObject: {
      std::string text = "<" + object_->type_name() + " {";
      bool first = true;
      for (const auto& [name, value] : object_->attributes()) {
        text += (first ? "" : ", ") + morv_core::py_repr_str(name) + ": " + value.repr();
        first = false;
      }
      return text + "}>";
    }
    case Kind::kJson:
      break;
  }
  // py_str sees only the JSON, so marked values go through repr() to keep their tuple or key form.
  if (tuple_ || tuple_items_ || keys_) {
    return repr();
  }
  return morv_core::py_str(json_);
}

std::string Value::repr() const {
  if (kind_ == Kind::kJson && tuple_) {
    return tuple_repr(json_);
  }
  if (kind_ == Kind::kJson && keys_) {
    std::string text = "{";
    std::size_t i = 0;
    for (const auto& item : json_.items()) {
      // Keys pair with entries by position, so keys_ must follow the object's iteration order.
      text += (i == 0 ? "" : ", ") + morv_core::py_repr((*keys_)[i]) + ": " +
              morv_core::py_repr(item.value());
      ++i;
    }
    return text + "}";
  }
  if (kind_ == Kind::kJson && tuple_items_) {
    std::string text = "[";
    for (std::size_t i = 0; i < json_.size(); ++i) {
      // Items are checked one by one, so a non-list item in a list of tuples prints in its normal
      // form.
      text += (i == 0 ? "" : ", ") +
              (json_[i].is_array() ? tuple_repr(json_[i]) : morv_core::py_repr(json_[i]));
    }
    return text + "]";
  }
  if (kind_ == Kind::kJson) {
    return morv_core::py_repr(json_);
  }
  // Callables and objects print the same either way. str() handles both kinds without calling back
  // into repr() on the same value.
  return kind_ == Kind::kUndefined ? "Undefined" : str();
}

std::string Value::type_name() const {
  switch (kind_) {
    case Kind::kUndefined:
      return "Undefined";
    case Kind::kCallable:
      return "function";
    case Kind::kObject:
      return object_->type_name();
    case Kind::kJson:
      break;
  }
  if (tuple_) {
    return "tuple";
  }
  return std::string(morv_core::py_type_name(json_));
}

Json Value::to_json() const {
  switch (kind_) {
    case Kind::kUndefined:
      return nullptr;
    case Kind::kJson:
      return json_;
    case Kind::kObject: {
      Json result = Json::object();
      for (const auto& [name, value] : object_->attributes()) {
        // Functions held as attributes are left out, whereas converting a function directly
        // throws. Nested objects convert recursively, and undefined attributes become null.
        if (value.kind() != Kind::kCallable) {
          result[name] = value.to_json();
        }
      }
      return result;
    }
    case Kind::kCallable:
      break;
  }
  throw TemplateRuntimeError("a function cannot be used as data");
}

}  // namespace platform::jinja
