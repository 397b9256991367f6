// The realtime event reader against the full parser: it accepts a message
// exactly when `morv_core::parse_json` reads it as a JSON object, its "type"
// and "delta" read as that tree has them (a repeated member's last value),
// and `json()` is the tree. The message is read with the padding a
// websocket's view has, with none (copied first), and where it is followed
// by exactly the padding and nothing readable past it, whose bytes come from
// the input: no read goes past them, none depends on them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "morv_core/errors.hpp"
#include "morv_core/json_depth.hpp"
#include "platform/padded_json.hpp"
#include "platform/realtime_event_reader.hpp"

namespace {

using Member = platform::RealtimeEventReader::Member;

std::optional<morv_core::Json> full_parse(std::string_view text) {
  try {
    morv_core::Json tree = morv_core::parse_json(text);
    if (tree.is_object()) {
      return tree;
    }
  } catch (const morv_core::JSONDecodeError&) {
  } catch (const morv_core::RecursionError&) {
  }
  return std::nullopt;
}

void check_member(const Member& member, const morv_core::Json& tree, const char* key) {
  const auto found = tree.find(key);
  Member::Kind kind = Member::Kind::kAbsent;
  if (found != tree.end()) {
    kind = found->is_null()     ? Member::Kind::kNull
           : found->is_string() ? Member::Kind::kText
                                : Member::Kind::kOther;
  }
  if (member.kind != kind ||
      (kind == Member::Kind::kText && member.text != found->get_ref<const std::string&>())) {
    std::abort();  // read otherwise than the tree holds it
  }
}

void check(platform::RealtimeEventReader& reader, std::string_view message, std::size_t padding,
           const std::optional<morv_core::Json>& expected) {
  if (reader.read_in_place(message, padding) != expected.has_value()) {
    std::abort();  // accepted what the full parser refuses, or the reverse
  }
  if (!expected) {
    return;
  }
  check_member(reader.type(), *expected, "type");
  check_member(reader.delta(), *expected, "delta");
  if (reader.json() != *expected) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The padding's bytes are the input's last ones, where it has enough.
  const std::size_t padding = platform::kJsonPadding;
  const std::string_view message = input.substr(0, size > padding ? size - padding : size);
  const std::optional<morv_core::Json> expected = full_parse(message);
  platform::RealtimeEventReader reader;
  {
    const auto exact = std::make_unique<char[]>(size > padding ? size : size + padding);
    std::copy(input.begin(), input.end(), exact.get());
    check(reader, std::string_view(exact.get(), message.size()), padding, expected);
  }
  check(reader, message, 0, expected);
  // A reader that read other events first reads this one alike.
  check(reader, R"({"type":"a","delta":"DECOY","x":[1,{"y":null}]})", 0,
        full_parse(R"({"type":"a","delta":"DECOY","x":[1,{"y":null}]})"));
  check(reader, message, 0, expected);
  return 0;
}
