// The ConverseStream delta reader on any payload: it either hands back a
// delta or raises the provider error of a malformed event, never anything
// else, and a reader that has read other payloads reads this one the same.
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/aws/converse_delta.hpp"
#include "platform/raw_provider_error.hpp"

namespace {

struct Outcome {
  bool raised = false;
  std::string text;
  bool has_tool_input = false;
  std::string tool_input;

  bool operator==(const Outcome&) const = default;
};

Outcome read(platform::aws::ConverseDeltaReader& reader, std::string_view payload) {
  Outcome outcome;
  try {
    auto delta = reader.read(payload);
    outcome.text = std::move(delta.text);
    outcome.has_tool_input = delta.tool_input.has_value();
    outcome.tool_input = delta.tool_input.value_or("");
  } catch (const platform::RawProviderError&) {
    outcome.raised = true;
  }
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  platform::aws::ConverseDeltaReader fresh;
  const Outcome first = read(fresh, input);
  platform::aws::ConverseDeltaReader used;
  read(used, R"({"delta":{"text":"a longer fragment read before this one"}})");
  read(used, input.substr(0, input.size() / 2));
  if (read(used, input) != first)
    std::abort();
  return 0;
}
