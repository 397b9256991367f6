// The extractor for errors raised through LangChain chat models: LangChain's
// own error code first, then the strategies of the providers it wraps
// (OpenAI, Anthropic, Bedrock, Cohere, Google), the transport strategy last.
// The registry's LangChain entry resolves exactly as this class does.
#pragma once

#include "morv_inference/exceptions/error_extractor/error_extractor.hpp"

namespace morv_inference::exceptions::error_extractor {

class LangChainErrorExtractor : public BaseErrorExtractor {
 public:
  static constexpr std::string_view kClassName = "LangChainErrorExtractor";
  static constexpr std::string_view kModule =
      "morv_inference.exceptions.error_extractor.langchain_extractor";

  LangChainErrorExtractor();
  std::string_view class_name() const override { return kClassName; }
};

}  // namespace morv_inference::exceptions::error_extractor
