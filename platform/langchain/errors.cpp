/*
 * Builds a LangChain error as a `RawProviderError`, with the code stored under "error_code" and a
 * null "response" beside it in the attributes.
 */
#include "platform/langchain/errors.hpp"

#include <utility>

namespace platform::langchain {

RawProviderError make_error(std::string_view class_path, std::string_view error_code,
                            std::string message) {
  RawProviderErrorInfo info;
  info.class_path = std::string(class_path);
  info.message = std::move(message);
  info.attributes = morv_core::Json{{"error_code", error_code}, {"response", nullptr}};
  return RawProviderError(std::move(info));
}

}  // namespace platform::langchain
