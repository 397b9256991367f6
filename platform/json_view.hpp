// Read-only views of a JSON value: `TreeView` over a `morv_core::Json` tree,
// `DomView` over simdjson's parse of the text. Both answer every question
// alike, so a reader written once as a template over the view reads an
// answer with or without building its tree:
//
//   if (auto document = platform::JsonDocument::parse(body)) {
//     read(document->root());                      // no tree built
//   } else {
//     read(platform::TreeView(platform::read_json(body)));
//   }
//
//   template <class View> void read(View answer) {
//     for (View item : answer["output"].items()) { item["type"].text(); }
//   }
//
// A view of the same text reads as the tree `read_json` makes of it: a
// repeated member name yields its last value, non-negative integers read as
// unsigned. A member that is absent, or asked of a value that is no object,
// reads as null; `text()` is empty for anything but a string and `items()`
// for anything but an array. A `DomView` is valid while its `JsonDocument`
// lives; a `TreeView` while its tree is neither changed nor destroyed.
#pragma once

#include <simdjson.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_core/json_depth.hpp"

namespace platform {

// The elements of an array as views.
template <class View, class Iterator>
class JsonViewRange {
 public:
  class iterator {
   public:
    explicit iterator(Iterator at) : at_(at) {}
    View operator*() const { return View(*at_); }
    iterator& operator++() {
      ++at_;
      return *this;
    }
    bool operator!=(const iterator& other) const { return at_ != other.at_; }
    bool operator==(const iterator& other) const { return !(*this != other); }

   private:
    Iterator at_;
  };

  JsonViewRange() = default;
  JsonViewRange(Iterator first, Iterator last) : first_(first), last_(last) {}
  iterator begin() const { return iterator(first_); }
  iterator end() const { return iterator(last_); }

 private:
  Iterator first_{};
  Iterator last_{};
};

class TreeView {
 public:
  TreeView() = default;
  explicit TreeView(const morv_core::Json& node) : node_(&node) {}

  TreeView operator[](std::string_view name) const;
  // `(*this)[names[i]]` for each name, as `DomView::members` takes them.
  template <std::size_t N>
  std::array<TreeView, N> members(const std::array<std::string_view, N>& names) const {
    std::array<TreeView, N> found;
    for (std::size_t i = 0; i < N; ++i) {
      found[i] = (*this)[names[i]];
    }
    return found;
  }
  // The member was there, null or not.
  bool exists() const { return node_ != nullptr; }
  bool is_null() const { return node_ == nullptr || node_->is_null(); }
  bool is_string() const { return node_ != nullptr && node_->is_string(); }
  bool is_array() const { return node_ != nullptr && node_->is_array(); }
  bool is_object() const { return node_ != nullptr && node_->is_object(); }
  bool is_integer() const { return node_ != nullptr && node_->is_number_integer(); }
  bool is_float() const { return node_ != nullptr && node_->is_number_float(); }
  bool is_boolean() const { return node_ != nullptr && node_->is_boolean(); }
  std::string_view text() const;
  // The integer as `Json::get<std::int64_t>` gives it; 0 for anything else.
  std::int64_t integer() const;
  double number() const;
  bool boolean() const { return is_boolean() && node_->get<bool>(); }
  // Python's truth value: null, false, 0, "" and empty containers are false.
  bool truthy() const;
  JsonViewRange<TreeView, morv_core::Json::array_t::const_iterator> items() const;
  // A copy of the value (null when absent).
  morv_core::Json json() const { return node_ != nullptr ? *node_ : morv_core::Json(); }

  // The tree itself, for readers that hand it on (a hook, a raw copy).
  const morv_core::Json& node() const;

 private:
  const morv_core::Json* node_ = nullptr;
};

class DomView {
 public:
  DomView() = default;
  explicit DomView(simdjson::dom::element element) : element_(element), present_(true) {}

  DomView operator[](std::string_view name) const;
  // `(*this)[names[i]]` for each name, in one pass over the object: a large
  // answer's top level is read once rather than once per name.
  template <std::size_t N>
  std::array<DomView, N> members(const std::array<std::string_view, N>& names) const {
    std::array<DomView, N> found;
    if (!is_object()) {
      return found;
    }
    for (auto field : simdjson::dom::object(element_)) {
      for (std::size_t i = 0; i < N; ++i) {
        if (field.key == names[i]) {
          found[i] = DomView(field.value);
        }
      }
    }
    return found;
  }
  bool exists() const { return present_; }
  bool is_null() const { return !present_ || element_.is_null(); }
  bool is_string() const { return present_ && element_.is_string(); }
  bool is_array() const { return present_ && element_.is_array(); }
  bool is_object() const { return present_ && element_.is_object(); }
  bool is_integer() const { return present_ && (element_.is_int64() || element_.is_uint64()); }
  bool is_float() const {
    return present_ && element_.type() == simdjson::dom::element_type::DOUBLE;
  }
  bool is_boolean() const { return present_ && element_.is_bool(); }
  std::string_view text() const;
  std::int64_t integer() const;
  double number() const;
  bool boolean() const { return is_boolean() && bool(element_); }
  bool truthy() const;
  JsonViewRange<DomView, simdjson::dom::array::iterator> items() const;
  morv_core::Json json() const;
  // The element itself; undefined when absent.
  simdjson::dom::element element() const { return element_; }

 private:
  simdjson::dom::element element_;
  bool present_ = false;
};

// The text of `object`'s member `name` as a string of its own; empty unless
// a string.
template <class View>
std::string member_text(View object, std::string_view name) {
  return std::string(object[name].text());
}

// True when `item`'s "type" member is the text `type`.
template <class View>
bool type_is(View item, std::string_view type) {
  return item["type"].text() == type;
}

// Text parsed for reading through `DomView`. It borrows the parser `read_json`
// reuses on this thread, so it is read synchronously and dropped before the
// thread moves on (never held across a suspension); `read_json` called
// meanwhile takes its reference path.
class JsonDocument {
 public:
  // Nothing where `read_json` would decide the text by its reference path
  // (malformed text, deeper than `max_depth`, integers beyond 64 bits, a
  // negative zero, a NUL, text too large for the reused buffers), or while
  // another document of this thread lives: the caller then reads the tree.
  static std::optional<JsonDocument> parse(std::string_view text,
                                           std::size_t max_depth = morv_core::kMaxJsonDepth);

  JsonDocument(JsonDocument&& other) noexcept;
  JsonDocument& operator=(JsonDocument&&) = delete;
  ~JsonDocument();

  DomView root() const { return DomView(root_); }

 private:
  struct Lease;
  JsonDocument(Lease* lease, simdjson::dom::element root) : lease_(lease), root_(root) {}

  Lease* lease_;
  simdjson::dom::element root_;
};

// The tree of a simdjson element, as `read_json` builds it; false when an
// element is of no JSON kind.
bool build_json(simdjson::dom::element element, morv_core::Json& out);

}  // namespace platform
