// A model's tokenizer as the chat-template formatters need it: its chat
// template and special tokens, loaded from a local folder, the hub cache or
// a hub endpoint, and rendered in the sandboxed template engine.
//
//   auto tokenizer = HuggingFaceTokenizer::from_pretrained_sync("meta-llama/Llama-3.1-8B",
//                                                               HubOptions::from_environment());
//   std::string prompt = tokenizer.apply_chat_template(
//       Json::array({{{"role", "user"}, {"content", "Hi"}}}));
//
// A reference that names an existing folder reads `tokenizer_config.json`
// and `chat_template.jinja` there (the latter wins). Anything else must be a
// hub repository id ("name" or "org/name" of letters, digits, '.', '_', '-');
// its files are read from the cache (`<cache>/models--org--name/snapshots/
// <revision>/`) or else fetched from `<endpoint>/<id>/resolve/main/<file>`
// with the hub token (sent only over TLS or to this machine), and cached. Nothing outside the cache
// folder is ever written or read for a repository id.
//
// Loading raises OSError kinds: FileNotFoundError for a missing folder,
// repository or file, PermissionError for a repository that refuses access,
// OSError for a bad reference or a failed transfer (the transport error
// nested). A malformed configuration is a JSONDecodeError. Rendering raises
// ValueError when the tokenizer has no chat template and the engine's
// TemplateError kinds otherwise (`raise_exception` in a template included).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "morv_core/json.hpp"
#include "morv_core/secret_string.hpp"

namespace morv_inference::prompt_formatter {

struct HubOptions {
  // Without a trailing slash.
  std::string endpoint = "https://huggingface.co";
  std::optional<morv_core::SecretString> token;
  std::filesystem::path cache_dir;
  // Reads only the cache.
  bool offline = false;
  // Bounds each network step.
  std::chrono::milliseconds timeout = std::chrono::seconds(30);

  // HF_ENDPOINT, HF_TOKEN, HF_HUB_CACHE (else $HF_HOME/hub, else
  // ~/.cache/huggingface/hub) and HF_HUB_OFFLINE.
  static HubOptions from_environment();
};

class HuggingFaceTokenizer {
 public:
  static boost::asio::awaitable<HuggingFaceTokenizer> from_pretrained(std::string reference,
                                                                      HubOptions options);
  // Blocks on a private event loop; RuntimeError when called from a thread
  // that runs one.
  static HuggingFaceTokenizer from_pretrained_sync(std::string reference, HubOptions options);
  // `chat_template_file`: the text of `chat_template.jinja`, when there is one.
  static HuggingFaceTokenizer from_config(const morv_core::Json& tokenizer_config,
                                          std::optional<std::string> chat_template_file);

  const std::optional<std::string>& chat_template() const noexcept { return chat_template_; }
  // Special tokens by name ("bos_token", ...), as texts.
  const morv_core::Json& special_tokens() const noexcept { return special_tokens_; }

  // Renders `conversation` (a list of {"role", "content"} mappings) without a
  // generation prompt. `tokenize` true is a NotImplementedError: this layer
  // only renders text.
  std::string apply_chat_template(const morv_core::Json& conversation, bool tokenize = false) const;

 private:
  std::optional<std::string> chat_template_;
  morv_core::Json special_tokens_ = morv_core::Json::object();
};

// True for "name" and "org/name" made of ASCII letters, digits, '.', '_' and
// '-', no part longer than 96 characters or holding ".." or "--".
bool is_valid_repo_id(std::string_view repo_id);

}  // namespace morv_inference::prompt_formatter
