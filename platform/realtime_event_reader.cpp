#include "platform/realtime_event_reader.hpp"

#include <simdjson.h>

#include <optional>
#include <string>

#include "morv_core/errors.hpp"
#include "platform/json_reader.hpp"
#include "platform/padded_json.hpp"

namespace platform {

namespace ondemand = simdjson::ondemand;
using Member = RealtimeEventReader::Member;

namespace {

// A scalar checked as the full parser checks it; false for an object or an
// array (left to the tree) and for anything malformed.
bool read_scalar(ondemand::value value, Member& out) {
  ondemand::json_type type;
  if (value.type().get(type) != simdjson::SUCCESS) {
    return false;
  }
  switch (type) {
    case ondemand::json_type::string: {
      std::string_view text;
      if (value.get_string().get(text) != simdjson::SUCCESS) {
        return false;
      }
      out = {Member::Kind::kText, text};
      return true;
    }
    case ondemand::json_type::number: {
      // As the full parser reads every number that is no 64-bit integer: a
      // double, so `1e400` fails and a 30-digit integer does not.
      double number = 0;
      out = {Member::Kind::kOther, {}};
      return value.get_double().get(number) == simdjson::SUCCESS;
    }
    case ondemand::json_type::boolean: {
      bool flag = false;
      out = {Member::Kind::kOther, {}};
      return value.get_bool().get(flag) == simdjson::SUCCESS;
    }
    case ondemand::json_type::null: {
      bool is_null = false;
      out = {Member::Kind::kNull, {}};
      return value.is_null().get(is_null) == simdjson::SUCCESS && is_null;  // not "nul"
    }
    default:
      return false;
  }
}

Member member_of(const morv_core::Json& event, std::string_view key) {
  const auto found = event.find(key);
  if (found == event.end()) {
    return {};
  }
  if (found->is_null()) {
    return {Member::Kind::kNull, {}};
  }
  if (found->is_string()) {
    return {Member::Kind::kText, found->get_ref<const std::string&>()};
  }
  return {Member::Kind::kOther, {}};
}

}  // namespace

struct RealtimeEventReader::State {
  ondemand::parser parser;
  std::string copy;  // the message, where it came without padding
  std::string_view message;
  Member type;
  Member delta;
  std::optional<morv_core::Json> tree;

  // Reads an object of scalars member by member; false where the tree decides.
  bool read_flat(std::string_view text) {
    ondemand::document document;
    if (parser.iterate(text.data(), text.size(), text.size() + simdjson::SIMDJSON_PADDING)
            .get(document) != simdjson::SUCCESS) {
      return false;
    }
    ondemand::object object;
    if (document.get_object().get(object) != simdjson::SUCCESS) {
      return false;
    }
    for (auto entry : object) {
      ondemand::field field;
      std::string_view key;
      Member value;
      if (std::move(entry).get(field) != simdjson::SUCCESS ||
          field.unescaped_key().get(key) != simdjson::SUCCESS ||
          !read_scalar(field.value(), value)) {
        return false;
      }
      if (key == "type") {
        type = value;
      } else if (key == "delta") {
        delta = value;
      }
    }
    const char* rest = nullptr;
    return document.current_location().get(rest) == simdjson::OUT_OF_BOUNDS;
  }

  bool read_tree() {
    try {
      tree.emplace(read_json(message));
    } catch (const morv_core::JSONDecodeError&) {
      return false;
    } catch (const morv_core::RecursionError&) {
      return false;
    }
    if (!tree->is_object()) {
      return false;
    }
    type = member_of(*tree, "type");
    delta = member_of(*tree, "delta");
    return true;
  }
};

RealtimeEventReader::RealtimeEventReader() : state_(std::make_unique<State>()) {}
RealtimeEventReader::~RealtimeEventReader() = default;
RealtimeEventReader::RealtimeEventReader(RealtimeEventReader&&) noexcept = default;
RealtimeEventReader& RealtimeEventReader::operator=(RealtimeEventReader&&) noexcept = default;

bool RealtimeEventReader::read(std::string_view message, std::size_t padding) {
  State& state = *state_;
  state.message = message;
  state.tree.reset();
  state.type = {};
  state.delta = {};
  std::string_view padded = message;
  if (padding < simdjson::SIMDJSON_PADDING) {
    assign_padded(state.copy, message);
    padded = state.copy;
  }
  if (state.read_flat(padded)) {
    return true;
  }
  state.type = {};
  state.delta = {};
  return state.read_tree();
}

const Member& RealtimeEventReader::type() const noexcept {
  return state_->type;
}

const Member& RealtimeEventReader::delta() const noexcept {
  return state_->delta;
}

const morv_core::Json& RealtimeEventReader::json() {
  if (!state_->tree) {
    // The on-demand read accepted it, so the full parser does too.
    state_->tree.emplace(read_json(state_->message));
  }
  return *state_->tree;
}

}  // namespace platform
