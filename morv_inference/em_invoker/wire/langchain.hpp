// Defines valid keys in LangChain: the keywords the LangChain embedding
// invoker gives a model it builds.
// The namespace is `wire`: inside `em_invoker`, `schema` names the records.
#pragma once

#include <string_view>

namespace morv_inference::em_invoker::wire::langchain {

struct Key {
  static constexpr std::string_view ERROR_CODE = "error_code";
  static constexpr std::string_view MAX_RETRIES = "max_retries";
  static constexpr std::string_view TIMEOUT = "timeout";
};

}  // namespace morv_inference::em_invoker::wire::langchain
