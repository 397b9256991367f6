#include "platform/json_view.hpp"

#include <algorithm>
#include <cstring>
#include <tuple>
#include <utility>

#include "platform/padded_json.hpp"

namespace platform {

using morv_core::Json;

namespace {

// Bodies above this go to the reference parser: simdjson's buffers take about
// fourteen bytes per byte of text, and the per-thread reader keeps them.
constexpr std::size_t kMaxViewText = 64 * 1024;

// simdjson reads the integer `-0` as the unsigned 0 of `0`, where the
// reference parser keeps it signed. Text that may hold one (a "-0" not
// followed by a fraction or exponent; dates and most numbers are not) takes
// the reference path.
bool may_hold_negative_zero(std::string_view text) {
  for (std::size_t at = text.find("-0"); at != std::string_view::npos;
       at = text.find("-0", at + 2)) {
    const char next = at + 2 < text.size() ? text[at + 2] : ' ';
    if (next != '.' && next != 'e' && next != 'E' && (next < '0' || next > '9')) {
      return true;
    }
  }
  return false;
}

const Json kAbsentTreeMember;

}  // namespace

// A parser and a padded copy of the text, reused by the documents of one
// thread, one at a time.
struct JsonDocument::Lease {
  simdjson::dom::parser parser;
  std::vector<char> padded;
  std::size_t depth = 0;
  bool lent = false;
};

std::optional<JsonDocument> JsonDocument::parse(std::string_view text, std::size_t max_depth) {
  // A NUL is refused by the reference parser wherever it stands.
  if (text.size() > kMaxViewText || max_depth == 0 || may_hold_negative_zero(text) ||
      text.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  thread_local Lease lease;
  if (lease.lent) {
    return std::nullopt;
  }
  if (lease.depth != max_depth) {
    // simdjson refuses a scalar at its own limit, so at `max_depth` it
    // declines some documents the limit allows; those go to the reference
    // parser, and nothing past the limit is ever accepted here.
    if (lease.parser.allocate(kMaxViewText, max_depth) != simdjson::SUCCESS) {
      return std::nullopt;
    }
    lease.depth = max_depth;
  }
  lease.padded.resize(text.size() + kJsonPadding);
  std::memcpy(lease.padded.data(), text.data(), text.size());
  simdjson::dom::element root;
  if (lease.parser.parse(lease.padded.data(), text.size(), false).get(root) != simdjson::SUCCESS) {
    return std::nullopt;
  }
  lease.lent = true;
  return JsonDocument(&lease, root);
}

JsonDocument::JsonDocument(JsonDocument&& other) noexcept
    : lease_(std::exchange(other.lease_, nullptr)), root_(other.root_) {}

JsonDocument::~JsonDocument() {
  if (lease_ != nullptr) {
    lease_->lent = false;
  }
}

// Builds in place: every node is made once where it stays, never built
// aside and moved in, and member names are made straight in their entry.
bool build_json(simdjson::dom::element element, Json& out) {
  using Type = simdjson::dom::element_type;
  switch (element.type()) {
    case Type::OBJECT: {
      out = Json(Json::value_t::object);
      auto& members = out.get_ref<Json::object_t&>();
      const simdjson::dom::object object(element);
      // Members cannot move (their names are const), so a vector that grows
      // would copy every subtree built so far.
      members.reserve(object.size());
      // A repeated name keeps its first place and takes the last value, as
      // the reference parser does.
      morv_core::JsonObjectBuilder builder(members);
      for (auto field : object) {
        if (!build_json(field.value, builder.member(field.key))) {
          return false;
        }
      }
      return true;
    }
    case Type::ARRAY: {
      out = Json(Json::value_t::array);
      auto& items = out.get_ref<Json::array_t&>();
      const simdjson::dom::array array(element);
      items.reserve(array.size());
      for (auto item : array) {
        if (!build_json(item, items.emplace_back())) {
          return false;
        }
      }
      return true;
    }
    case Type::STRING: {
      out = Json(Json::value_t::string);
      out.get_ref<Json::string_t&>().assign(std::string_view(element));
      return true;
    }
    case Type::INT64: {
      const std::int64_t value = int64_t(element);
      // The reference parser keeps the sign's kind: unsigned for text
      // without a minus, signed for text with one.
      if (value >= 0) {
        out = static_cast<std::uint64_t>(value);
      } else {
        out = value;
      }
      return true;
    }
    case Type::UINT64:
      out = uint64_t(element);
      return true;
    case Type::DOUBLE:
      out = double(element);
      return true;
    case Type::BOOL:
      out = bool(element);
      return true;
    case Type::NULL_VALUE:
      out = nullptr;
      return true;
  }
  return false;
}

TreeView TreeView::operator[](std::string_view name) const {
  if (node_ == nullptr || !node_->is_object()) {
    return TreeView();
  }
  // The member names compare with the view itself: no key is built per read.
  auto found = node_->find(name);
  return found == node_->end() ? TreeView() : TreeView(*found);
}

std::string_view TreeView::text() const {
  return is_string() ? std::string_view(node_->get_ref<const std::string&>()) : std::string_view();
}

std::int64_t TreeView::integer() const {
  return is_integer() ? node_->get<std::int64_t>() : 0;
}

double TreeView::number() const {
  return node_ != nullptr && node_->is_number() ? node_->get<double>() : 0.0;
}

bool TreeView::truthy() const {
  if (node_ == nullptr) {
    return false;
  }
  switch (node_->type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return false;
    case Json::value_t::boolean:
      return node_->get<bool>();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return node_->get<double>() != 0.0;
    case Json::value_t::string:
      return !node_->get_ref<const std::string&>().empty();
    default:
      return !node_->empty();
  }
}

JsonViewRange<TreeView, Json::array_t::const_iterator> TreeView::items() const {
  if (!is_array()) {
    return {};
  }
  const auto& array = node_->get_ref<const Json::array_t&>();
  return {array.begin(), array.end()};
}

const Json& TreeView::node() const {
  return node_ != nullptr ? *node_ : kAbsentTreeMember;
}

DomView DomView::operator[](std::string_view name) const {
  DomView found;
  if (!is_object()) {
    return found;
  }
  // The tree keeps the last of repeated names, so the view does too.
  for (auto field : simdjson::dom::object(element_)) {
    if (field.key == name) {
      found = DomView(field.value);
    }
  }
  return found;
}

std::string_view DomView::text() const {
  return is_string() ? std::string_view(element_) : std::string_view();
}

std::int64_t DomView::integer() const {
  if (!present_) {
    return 0;
  }
  switch (element_.type()) {
    case simdjson::dom::element_type::INT64:
      return int64_t(element_);
    case simdjson::dom::element_type::UINT64:
      return static_cast<std::int64_t>(uint64_t(element_));
    default:
      return 0;
  }
}

double DomView::number() const {
  if (!present_) {
    return 0.0;
  }
  switch (element_.type()) {
    case simdjson::dom::element_type::INT64:
      return static_cast<double>(int64_t(element_));
    case simdjson::dom::element_type::UINT64:
      return static_cast<double>(uint64_t(element_));
    case simdjson::dom::element_type::DOUBLE:
      return double(element_);
    default:
      return 0.0;
  }
}

bool DomView::truthy() const {
  if (!present_) {
    return false;
  }
  switch (element_.type()) {
    case simdjson::dom::element_type::NULL_VALUE:
      return false;
    case simdjson::dom::element_type::BOOL:
      return bool(element_);
    case simdjson::dom::element_type::INT64:
    case simdjson::dom::element_type::UINT64:
    case simdjson::dom::element_type::DOUBLE:
      return number() != 0.0;
    case simdjson::dom::element_type::STRING:
      return !std::string_view(element_).empty();
    case simdjson::dom::element_type::ARRAY:
      return simdjson::dom::array(element_).begin() != simdjson::dom::array(element_).end();
    case simdjson::dom::element_type::OBJECT:
      return simdjson::dom::object(element_).begin() != simdjson::dom::object(element_).end();
  }
  return false;
}

JsonViewRange<DomView, simdjson::dom::array::iterator> DomView::items() const {
  if (!is_array()) {
    return {};
  }
  const simdjson::dom::array array(element_);
  return {array.begin(), array.end()};
}

Json DomView::json() const {
  Json out;
  if (present_) {
    build_json(element_, out);
  }
  return out;
}

}  // namespace platform
