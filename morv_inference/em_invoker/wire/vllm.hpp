// Defines valid keys in vLLM embeddings payload and response, the content
// types of its multimodal messages and the keys of its answer.
// The namespace is `wire`: inside `em_invoker`, `schema` names the records.
#pragma once

#include <string_view>

namespace morv_inference::em_invoker::wire::vllm {

struct Key {
  static constexpr std::string_view ACCEPT = "Accept";
  static constexpr std::string_view AUTHORIZATION = "Authorization";
  static constexpr std::string_view AUDIO_URL = "audio_url";
  static constexpr std::string_view CONTENT = "content";
  static constexpr std::string_view CONTENT_TYPE = "Content-Type";
  static constexpr std::string_view DATA = "data";
  static constexpr std::string_view FORMAT = "format";
  static constexpr std::string_view IMAGE_URL = "image_url";
  static constexpr std::string_view INPUT_AUDIO = "input_audio";
  static constexpr std::string_view APPLICATION_JSON = "application/json";
  static constexpr std::string_view MESSAGES = "messages";
  static constexpr std::string_view MODEL = "model";
  static constexpr std::string_view ROLE = "role";
  static constexpr std::string_view TEXT = "text";
  static constexpr std::string_view TYPE = "type";
  static constexpr std::string_view URL = "url";
  static constexpr std::string_view USER = "user";
};

// Defines valid input content types in vLLM multimodal messages.
struct InputType {
  static constexpr std::string_view AUDIO_URL = "audio_url";
  static constexpr std::string_view IMAGE_URL = "image_url";
  static constexpr std::string_view INPUT_AUDIO = "input_audio";
  static constexpr std::string_view TEXT = "text";
};

// Defines expected output keys from vLLM embeddings response.
struct OutputType {
  static constexpr std::string_view DATA = "data";
  static constexpr std::string_view EMBEDDING = "embedding";
};

}  // namespace morv_inference::em_invoker::wire::vllm
