// Defines the schemas for the BedrockEMInvoker: the keys of its requests and
// answers, the input types and the output members it reads.
#pragma once

#include <string_view>

namespace morv_inference::em_invoker::wire::bedrock {

// Defines valid keys in Bedrock.
struct Key {
  static constexpr std::string_view ACCEPT = "accept";
  static constexpr std::string_view BASE64_STRING = "base64String";
  static constexpr std::string_view CONTENT_TYPE = "contentType";
  static constexpr std::string_view HTTP_STATUS_CODE = "HTTPStatusCode";
  static constexpr std::string_view INPUT_TEXT = "inputText";
  static constexpr std::string_view INPUT_TYPE = "input_type";
  static constexpr std::string_view INPUT_TYPE_MARENGO = "inputType";
  static constexpr std::string_view MEDIA_SOURCE = "mediaSource";
  static constexpr std::string_view MODEL_ID = "modelId";
  static constexpr std::string_view RESPONSE_METADATA = "responseMetadata";
  static constexpr std::string_view TEXT_TRUNCATE = "textTruncate";
  static constexpr std::string_view TEXTS = "texts";
};

// Defines valid input types in Bedrock.
struct InputType {
  static constexpr std::string_view APPLICATION_JSON = "application/json";
  static constexpr std::string_view IMAGE = "image";
  static constexpr std::string_view SEARCH_DOCUMENT = "search_document";
  static constexpr std::string_view SEARCH_QUERY = "search_query";
  static constexpr std::string_view TEXT = "text";
};

// Defines valid output types in Bedrock.
struct OutputType {
  static constexpr std::string_view BODY = "body";
  static constexpr std::string_view DATA = "data";
  static constexpr std::string_view EMBEDDING = "embedding";
  static constexpr std::string_view EMBEDDINGS = "embeddings";
};

}  // namespace morv_inference::em_invoker::wire::bedrock
