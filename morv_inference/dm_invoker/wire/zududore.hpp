// The words of the ZuduDore decision-model invoker: its client's arguments
// and the response fields it reads.
#pragma once

#include <string_view>

namespace morv_inference::dm_invoker::wire::zududore {

// Defines valid keys in ZuduDore decision model requests and responses.
struct Key {
  static constexpr std::string_view API_KEY = "api_key";
  static constexpr std::string_view BASE_URL = "base_url";
  static constexpr std::string_view EXTRA_BODY = "extra_body";
  static constexpr std::string_view HTTP_CLIENT = "http_client";
  static constexpr std::string_view INPUT_TOKENS = "input_tokens";
  static constexpr std::string_view IS_BYOK = "is_byok";
  static constexpr std::string_view MODEL = "model";
  static constexpr std::string_view OUTPUT_TOKENS = "output_tokens";
  static constexpr std::string_view PROVIDER = "provider";
  static constexpr std::string_view RETRY = "retry";
  static constexpr std::string_view TIMEOUT = "timeout";
  static constexpr std::string_view USAGE = "usage";
};

}  // namespace morv_inference::dm_invoker::wire::zududore
