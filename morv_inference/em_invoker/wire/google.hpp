// Defines valid keys in Google: the Gen AI client parameters of the Google
// embedding invoker.
// The namespace is `wire`: inside `em_invoker`, `schema` names the records.
#pragma once

#include <string_view>

namespace morv_inference::em_invoker::wire::google {

struct Key {
  static constexpr std::string_view API_KEY = "api_key";
  static constexpr std::string_view CREDENTIALS = "credentials";
  static constexpr std::string_view HTTP_OPTIONS = "http_options";
  static constexpr std::string_view LOCATION = "location";
  static constexpr std::string_view PROJECT = "project";
  static constexpr std::string_view TIMEOUT = "timeout";
  static constexpr std::string_view VERTEXAI = "vertexai";
};

}  // namespace morv_inference::em_invoker::wire::google
