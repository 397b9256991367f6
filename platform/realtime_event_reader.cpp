#include "platform/realtime_event_reader.hpp"

#include <simdjson.h>

#include <new>
#include <optional>
#include <string>

#include "morv_core/errors.hpp"
#include "morv_core/json_depth.hpp"
#include "platform/json_reader.hpp"
#include "platform/ondemand_reader.hpp"

namespace platform {

namespace ondemand = simdjson::ondemand;
using Member = RealtimeEventReader::Member;

namespace {

// A member as the tree would hold it, its value checked in full.
Member member_of(ondemand::value value) {
  switch (value.type().value()) {
    case ondemand::json_type::string:
      return {Member::Kind::kText, value.get_string().value()};
    case ondemand::json_type::null:
      check_value(value);
      return {Member::Kind::kNull, {}};
    default:
      check_value(value);
      return {Member::Kind::kOther, {}};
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
  State() { allocate(kInitialCapacity); }

  void allocate(std::size_t capacity) {
    // simdjson refuses a scalar at its own depth limit: nothing deeper than
    // the full parser's limit is accepted here.
    if (parser.allocate(capacity, morv_core::kMaxJsonDepth) != simdjson::SUCCESS) {
      throw std::bad_alloc();
    }
  }

  // What the last read grew past `kMaxKeptCapacity` is let go of before the
  // next: a message near the connection's limit would otherwise keep its
  // parser (and its copy) that large for the connection's life.
  void trim() {
    if (parser.capacity() > kMaxKeptCapacity) {
      allocate(kInitialCapacity);
    }
    if (copy.capacity() > kMaxKeptCapacity) {
      std::string().swap(copy);
    }
  }

  static constexpr std::size_t kInitialCapacity = 4096;
  ondemand::parser parser;
  std::string copy;  // the message, where it came without padding
  std::string_view message;
  Member type;
  Member delta;
  std::optional<morv_core::Json> tree;

  // Reads the event where it lies, every member checked; false where the
  // tree decides (text the on-demand read refuses, which the full parser
  // may yet accept: a NUL, a depth at simdjson's limit).
  bool read_in_place(std::string_view text) {
    try {
      ondemand::document document = iterate_in_place(parser, text);
      ondemand::object object = document.get_object();
      for (auto field : object) {
        switch (checked_key_index<"type", "delta">(field)) {
          case 0:
            type = member_of(field.value());
            break;
          case 1:
            delta = member_of(field.value());
            break;
          default:
            check_value(field.value());
            break;
        }
      }
      check_nothing_after(document);
      return true;
    } catch (const simdjson::simdjson_error&) {
      return false;
    }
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

bool RealtimeEventReader::read_in_place(std::string_view message, std::size_t padding) {
  State& state = *state_;
  state.trim();  // nothing lent from the last read is used past here
  state.message = message;
  state.tree.reset();
  state.type = {};
  state.delta = {};
  std::string_view padded = message;
  if (padding < kJsonPadding) {
    assign_padded(state.copy, message);
    padded = state.copy;
  }
  if (state.read_in_place(padded)) {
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

std::size_t RealtimeEventReader::kept_capacity() const noexcept {
  return state_->parser.capacity() + state_->copy.capacity();
}

const morv_core::Json& RealtimeEventReader::json() {
  if (!state_->tree) {
    // The on-demand read accepted it, so the full parser does too.
    state_->tree.emplace(read_json(state_->message));
  }
  return *state_->tree;
}

}  // namespace platform
