// Configuration records that invokers and catalogs accept.
//
// - `ClientConfig`: who owns an invoker's provider client. Ephemeral (the
//   default) makes and closes a client per operation; persistent keeps one
//   until `release_resources`. A caller-built `http_client` or a caller-owned
//   `manager` needs the persistent lifecycle, since an ephemeral invoker would
//   close a client it does not own. A `ClientConfig` stands for one client:
//   it is immutable, shared as `std::shared_ptr<const ClientConfig>`, and
//   equal only to itself (the client manager keys its clients by instance).
// - `ThinkingConfig`: thinking on or off, a portable effort level, extra
//   provider arguments.
// - `TruncationConfig`: the longest embedding text input and the side cut.
// - `AutoUploadConfig`: automatic upload of large inputs, bounded concurrency.
// - `PromptSelectionConfig`: prompt-builder names by exact model id, by
//   provider, and by default (the catalog does the lookup).
//
// Every record validates in its factory (`create`, `from_json`) and throws
// `ValidationError` (a `ValueError`) naming the field; fields assigned later
// are not re-checked. `ClientConfig` and `ThinkingConfig` reject unknown keys;
// the others drop them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "morv_core/json.hpp"
#include "morv_core/kwargs.hpp"
#include "morv_inference/schema/enums.hpp"
#include "morv_inference/schema/model_id.hpp"
#include "morv_inference/schema/record.hpp"

namespace platform::http {
class HttpClient;
}

namespace morv_inference::client_management {
class ClientManager;
}

namespace morv_inference::schema {

class ClientConfig {
 public:
  using HttpClientPtr = std::shared_ptr<platform::http::HttpClient>;
  using ManagerPtr = std::shared_ptr<client_management::ClientManager>;

  static constexpr std::string_view kOwnershipMessage =
      "client_config with an injected `http_client` or `manager` requires "
      "lifecycle=ClientLifecycle.PERSISTENT; ephemeral ownership would close a client it does "
      "not own.";

  static std::shared_ptr<const ClientConfig> create(
      ClientLifecycle lifecycle = ClientLifecycle::kEphemeral, HttpClientPtr http_client = nullptr,
      ManagerPtr manager = nullptr);
  // Named arguments: "lifecycle" (a member or its text), "http_client" and
  // "manager" (typed objects or null). Unknown names are rejected.
  static std::shared_ptr<const ClientConfig> from_kwargs(const morv_core::Kwargs& kwargs);
  // A mapping as a catalog reads it; objects cannot come from JSON, so only
  // "lifecycle" and null "http_client"/"manager" are accepted.
  static std::shared_ptr<const ClientConfig> from_json(const morv_core::Json& data);

  ClientConfig(const ClientConfig&) = delete;
  ClientConfig& operator=(const ClientConfig&) = delete;

  ClientLifecycle lifecycle() const noexcept { return lifecycle_; }
  const HttpClientPtr& http_client() const noexcept { return http_client_; }
  const ManagerPtr& manager() const noexcept { return manager_; }

  // {"lifecycle": "ephemeral", "http_client": null|"<object>", "manager": ...}
  morv_core::Json to_json() const;
  std::string repr() const;

  // Identity, as the client manager relies on.
  friend bool operator==(const ClientConfig& a, const ClientConfig& b) { return &a == &b; }

 private:
  ClientConfig(ClientLifecycle lifecycle, HttpClientPtr http_client, ManagerPtr manager);
  void validate_ephemeral_ownership() const;

  const ClientLifecycle lifecycle_;
  const HttpClientPtr http_client_;
  const ManagerPtr manager_;
};

struct ThinkingConfig {
  bool enabled = true;
  // Checked against each provider's levels by its invoker, not here.
  std::optional<std::string> effort;
  morv_core::Json kwargs = morv_core::Json::object();

  static ThinkingConfig create(bool enabled = true,
                               std::optional<std::string> effort = std::nullopt,
                               morv_core::Json kwargs = morv_core::Json::object());
  static ThinkingConfig from_json(const morv_core::Json& data);
  morv_core::Json to_json() const;
  friend bool operator==(const ThinkingConfig&, const ThinkingConfig&) = default;
};

struct TruncationConfig {
  std::int64_t max_length = 1;
  // None is kept; consumers read it as `kRight`.
  std::optional<TruncateSide> truncate_side = TruncateSide::kRight;

  static TruncationConfig create(std::int64_t max_length,
                                 std::optional<TruncateSide> truncate_side = TruncateSide::kRight);
  static TruncationConfig from_json(const morv_core::Json& data);
  morv_core::Json to_json() const;
  friend bool operator==(const TruncationConfig&, const TruncationConfig&) = default;
};

struct AutoUploadConfig {
  bool enabled = true;
  std::int64_t max_concurrency = 8;

  static AutoUploadConfig create(bool enabled = true, std::int64_t max_concurrency = 8);
  static AutoUploadConfig from_json(const morv_core::Json& data);
  morv_core::Json to_json() const;
  friend bool operator==(const AutoUploadConfig&, const AutoUploadConfig&) = default;
};

// A prompt-builder name: surrounding whitespace removed, at least 1 character.
using PromptBuilderName = std::string;
// The stored form of `name`; ValidationError naming `record`.`field` otherwise.
PromptBuilderName validate_prompt_builder_name(std::string_view name, std::string_view record,
                                               std::string_view field);

struct PromptSelectionConfig {
  // Exact model-id strings, used as given.
  std::map<std::string, PromptBuilderName> model_id_prompt_names;
  std::map<ModelProvider, PromptBuilderName> provider_prompt_names;
  std::optional<PromptBuilderName> default_prompt_name;

  static PromptSelectionConfig create(
      std::map<std::string, std::string> model_id_prompt_names = {},
      std::map<ModelProvider, std::string> provider_prompt_names = {},
      std::optional<std::string> default_prompt_name = std::nullopt);
  // Provider keys are provider values; a text that names no provider fails.
  static PromptSelectionConfig from_json(const morv_core::Json& data);
  morv_core::Json to_json() const;
  friend bool operator==(const PromptSelectionConfig&, const PromptSelectionConfig&) = default;
};

}  // namespace morv_inference::schema
