// Defines key constants used in the Jina AI API payloads and the output types
// its embedding API returns.
#pragma once

#include <string_view>

namespace morv_inference::em_invoker::wire::jina {

struct Key {
  static constexpr std::string_view DATA = "data";
  static constexpr std::string_view EMBEDDING = "embedding";
  static constexpr std::string_view EMBEDDINGS = "embeddings";
  static constexpr std::string_view ERROR = "error";
  static constexpr std::string_view IMAGE = "image";
  static constexpr std::string_view INPUT = "input";
  static constexpr std::string_view JSON = "json";
  static constexpr std::string_view MESSAGE = "message";
  static constexpr std::string_view MODEL = "model";
  static constexpr std::string_view RESPONSE = "response";
  static constexpr std::string_view STATUS = "status";
  static constexpr std::string_view TASK = "task";
  static constexpr std::string_view TEXT = "text";
};

struct OutputType {
  static constexpr std::string_view DATA = "data";
  static constexpr std::string_view EMBEDDING = "embedding";
};

}  // namespace morv_inference::em_invoker::wire::jina
