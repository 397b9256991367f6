/*
 * Builds the argument list of a chat call in two steps that callers chain. `call_arguments`
 * appends the configuration's entries to the fixed ones, and `with_extra_body` then sorts the
 * joined list into named arguments and one merged "extra_body" object. Both take the list by value
 * and return the result, so no state is shared between calls.
 */
#include "morv_inference/lm_invoker/internal/chat_gateway/arguments.hpp"

#include <algorithm>
#include <string>

#include "morv_core/errors.hpp"

namespace morv_inference::lm_invoker::internal::chat_gateway {

namespace {

constexpr std::string_view kExtraBody = "extra_body";

bool is_request_option(std::string_view name) {
  return name == "extra_headers" || name == "extra_query" || name == "timeout";
}

}  // namespace

platform::openai::ChatArguments call_arguments(platform::openai::ChatArguments fixed,
                                               const morv_core::Json& config) {
  if (!config.is_object()) {
    return fixed;
  }
  // Counted before the loop grows the list, so a name is compared with the fixed arguments only,
  // not with entries appended on earlier passes.
  const std::size_t fixed_count = fixed.size();
  for (const auto& item : config.items()) {
    // A named reference rather than a structured binding: clang 14 cannot
    // capture a binding in a lambda.
    const std::string& name = item.key();
    // Recomputed on each pass because `emplace_back` may reallocate and invalidate older
    // iterators.
    const auto end = fixed.begin() + static_cast<std::ptrdiff_t>(fixed_count);
    if (std::any_of(fixed.begin(), end,
                    [&](const auto& argument) { return argument.first == name; })) {
      throw morv_core::TypeError("got multiple values for keyword argument '" + name + "'");
    }
    fixed.emplace_back(name, item.value());
  }
  return fixed;
}

platform::openai::ChatArguments with_extra_body(platform::openai::ChatArguments arguments,
                                                std::initializer_list<std::string_view> named) {
  morv_core::Json extra_body = morv_core::Json::object();
  // This must run before the loop below, which moves names and values out of `arguments`.
  for (const auto& [name, value] : arguments) {
    if (name == kExtraBody && value.is_object()) {
      extra_body = value;
    }
  }
  platform::openai::ChatArguments kept;
  for (auto& [name, value] : arguments) {
    const bool stays = std::find(named.begin(), named.end(), name) != named.end() ||
                       is_request_option(name) || (name == kExtraBody && !value.is_object());
    if (stays) {
      kept.emplace_back(std::move(name), std::move(value));
    } else if (name != kExtraBody) {
      // A loose argument overwrites a member of the same name that came with the given mapping.
      extra_body[name] = std::move(value);
    }
  }
  if (!extra_body.empty()) {
    kept.emplace_back(std::string(kExtraBody), std::move(extra_body));
  }
  return kept;
}

}  // namespace morv_inference::lm_invoker::internal::chat_gateway
