#include "platform/json_reader.hpp"

#include <simdjson.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace platform {

namespace {

// Bodies above this go to the reference parser: simdjson's buffers take about
// fourteen bytes per byte of text, and the per-thread reader keeps them.
constexpr std::size_t kMaxFastText = 64 * 1024;

// A parser and a padded copy of the text, reused by the calls of one thread.
// Only synchronous code touches them, so no coroutine carries them across a
// suspension.
struct Reader {
  simdjson::dom::parser parser;
  std::vector<char> padded;
  std::size_t depth = 0;
};

// Builds in place: every node is made once where it stays, never built
// aside and moved in, and member names are made straight in their entry.
bool build(simdjson::dom::element element, morv_core::Json& out) {
  using Type = simdjson::dom::element_type;
  using Json = morv_core::Json;
  switch (element.type()) {
    case Type::OBJECT: {
      out = Json(Json::value_t::object);
      auto& members = out.get_ref<Json::object_t&>();
      const simdjson::dom::object object(element);
      // Members cannot move (their names are const), so a vector that grows
      // would copy every subtree built so far.
      members.reserve(object.size());
      for (auto field : object) {
        // A repeated name keeps its first place and takes the last value, as
        // the reference parser does.
        auto found = std::find_if(members.begin(), members.end(),
                                  [&](const auto& member) { return member.first == field.key; });
        Json& value = found != members.end() ? found->second
                                             : members
                                                   .emplace_back(std::piecewise_construct,
                                                                 std::forward_as_tuple(field.key),
                                                                 std::forward_as_tuple())
                                                   .second;
        if (!build(field.value, value)) {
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
        if (!build(item, items.emplace_back())) {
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

std::optional<morv_core::Json> read_fast(std::string_view text, std::size_t max_depth) {
  // A NUL is refused by the reference parser wherever it stands.
  if (text.size() > kMaxFastText || max_depth == 0 || may_hold_negative_zero(text) ||
      text.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  thread_local Reader reader;
  if (reader.depth != max_depth) {
    // simdjson refuses a scalar at its own limit, so at `max_depth` it
    // declines some documents the limit allows; those go to the reference
    // parser, and nothing past the limit is ever accepted here.
    if (reader.parser.allocate(kMaxFastText, max_depth) != simdjson::SUCCESS) {
      return std::nullopt;
    }
    reader.depth = max_depth;
  }
  reader.padded.resize(text.size() + simdjson::SIMDJSON_PADDING);
  std::memcpy(reader.padded.data(), text.data(), text.size());
  simdjson::dom::element root;
  if (reader.parser.parse(reader.padded.data(), text.size(), false).get(root) !=
      simdjson::SUCCESS) {
    return std::nullopt;
  }
  morv_core::Json out;
  if (!build(root, out)) {
    return std::nullopt;
  }
  return out;
}

}  // namespace

morv_core::Json read_json(std::string_view text, std::size_t max_depth) {
  if (auto fast = read_fast(text, max_depth)) {
    return std::move(*fast);
  }
  return morv_core::parse_json(text, max_depth);
}

}  // namespace platform
