/*
 * Finds a model's chat template and special tokens and renders conversations with them. Loading
 * tries a local folder, then the cache, then the hub, and what the hub sends is written to the
 * cache for the next load. The file texts go to from_config, which keeps the template and the
 * token texts; a missing template is reported at rendering, not at loading. apply_chat_template
 * joins the conversation to the tokens and renders in an environment built for that call.
 */
#include "morv_inference/prompt_formatter/huggingface_tokenizer.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>

#include "morv_core/concurrency.hpp"
#include "morv_core/errors.hpp"
#include "morv_core/json_depth.hpp"
#include "morv_core/python_repr.hpp"
#include "platform/http/http_client.hpp"
#include "platform/jinja/environment.hpp"
#include "platform/raw_provider_error.hpp"

namespace morv_inference::prompt_formatter {
namespace {

using morv_core::Json;
namespace fs = std::filesystem;
namespace jinja = platform::jinja;

constexpr std::string_view kConfigFile = "tokenizer_config.json";
constexpr std::string_view kTemplateFile = "chat_template.jinja";
// A tokenizer configuration is a few kilobytes; a chat template a few more.
constexpr std::uint64_t kMaxFileBytes = 16 * 1024 * 1024;
constexpr std::string_view kSpecialTokens[] = {"bos_token", "eos_token", "unk_token", "pad_token",
                                               "sep_token", "cls_token", "mask_token"};

struct TokenizerFiles {
  std::optional<std::string> config;
  std::optional<std::string> chat_template;
};

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::optional<std::string>(value) : std::nullopt;
}

// A path that is absent or not a regular file gives nullopt, so callers can try the next source; a
// file that is too large or cannot be opened throws, so it does not pass for a missing one.
std::optional<std::string> read_file(const fs::path& path) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) {
    return std::nullopt;
  }
  if (fs::file_size(path, error) > kMaxFileBytes) {
    throw morv_core::OSError("File " + path.string() + " is larger than a tokenizer file can be");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw morv_core::PermissionError("Cannot read " + path.string());
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Judges one part of a repository id, or a cached revision. The name goes unescaped into a path,
// and a repository id also into a URL, so "Llama-3.1-8B" passes while "a/b" and "a..b" do not.
bool is_safe_name(std::string_view name) {
  // "--" separates the parts of a cache folder name, so no part may hold it.
  if (name.empty() || name.size() > 96 || name.find("..") != std::string_view::npos ||
      name.find("--") != std::string_view::npos || name == ".") {
    return false;
  }
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-';
    if (!ok) {
      return false;
    }
  }
  return true;
}

// The snapshot folder of a repository in the cache, proven to lie inside it.
fs::path snapshot_folder(const fs::path& cache_dir, std::string_view repo_id) {
  std::string folder = "models--" + std::string(repo_id);
  for (std::size_t at = folder.find('/'); at != std::string::npos; at = folder.find('/', at)) {
    folder.replace(at, 1, "--");
  }
  fs::path repo = cache_dir / folder;
  std::string revision = "main";
  // refs/main names the snapshot folder to use; without that file the folder "main" is used, which
  // is also where a first download is stored.
  if (auto ref = read_file(repo / "refs" / "main")) {
    std::string trimmed = *ref;
    // Line ends are dropped so that a file with a final newline still names its folder. The rest
    // becomes a path component and must pass the same check as a repository name.
    while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\r')) {
      trimmed.pop_back();
    }
    if (!is_safe_name(trimmed)) {
      throw morv_core::OSError("The cached revision of " + std::string(repo_id) + " is invalid");
    }
    revision = trimmed;
  }
  fs::path snapshot = (repo / "snapshots" / revision).lexically_normal();
  fs::path root = cache_dir.lexically_normal();
  // Compares whole path components, so a sibling such as /data/cache2 does not count as lying
  // inside /data/cache.
  auto [root_end, ignored] =
      std::mismatch(root.begin(), root.end(), snapshot.begin(), snapshot.end());
  if (root_end != root.end()) {
    throw morv_core::OSError("Refusing a cache path outside " + root.string());
  }
  return snapshot;
}

// Returns silently on a failure, as the caller already holds the data. The text goes to an
// ".incomplete" file that is then renamed, so a reader does not open the final name while it is
// being written.
void write_cache_file(const fs::path& folder, std::string_view name, const std::string& data) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) {
    return;
  }
  fs::path target = folder / name;
  fs::path partial = folder / (std::string(name) + ".incomplete");
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << data;
    if (!out) {
      return;
    }
  }
  fs::rename(partial, target, error);
}

// Caching only saves a later download; a read-only cache folder still loads.
void store_in_cache(const fs::path& snapshot, const TokenizerFiles& files) {
  try {
    if (files.config) {
      write_cache_file(snapshot, kConfigFile, *files.config);
    }
    if (files.chat_template) {
      write_cache_file(snapshot, kTemplateFile, *files.chat_template);
    }
    // Two levels above the snapshot is the repository folder. With no earlier reference the text
    // written is "main", which snapshot_folder later reads back as the same folder.
    write_cache_file(snapshot.parent_path().parent_path() / "refs", "main",
                     snapshot.filename().string());
  } catch (const std::exception&) {
  }
}

std::string origin_of(const std::string& url) {
  std::size_t scheme = url.find("://");
  std::size_t path = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  return url.substr(0, path);
}

// The token travels only where nobody between can read it: over TLS, or to
// this machine.
bool may_carry_token(const std::string& endpoint) {
  if (endpoint.starts_with("https://")) {
    return true;
  }
  for (const char* local : {"http://127.0.0.1", "http://localhost", "http://[::1]"}) {
    std::string_view rest = std::string_view(endpoint).substr(0, std::string_view(local).size());
    std::size_t after = std::string_view(local).size();
    if (rest == local &&
        (endpoint.size() == after || endpoint[after] == ':' || endpoint[after] == '/')) {
      return true;
    }
  }
  return false;
}

// Fetches one file of the main revision. A 404 gives nullopt because a repository may lack either
// file, and load_files decides whether that is fatal; other failure statuses throw.
boost::asio::awaitable<std::optional<std::string>> download(platform::http::HttpClient& client,
                                                            const HubOptions& options,
                                                            const std::string& repo_id,
                                                            std::string_view file) {
  auto request = platform::http::HttpRequest::get(options.endpoint + "/" + repo_id +
                                                  "/resolve/main/" + std::string(file));
  // Without a token, or on an endpoint that may not receive it, the request still goes out, just
  // without the header.
  if (options.token && !options.token->empty() && may_carry_token(options.endpoint)) {
    request.headers.set("Authorization", "Bearer " + options.token->reveal());
    // The token is for the hub alone: a hop to another host would carry it away.
    request.redirect_check = [origin = origin_of(request.url)](const std::string& url) {
      // The scheme and port are compared as well, so a redirect from https to http on the same
      // host is refused too.
      if (origin_of(url) != origin) {
        throw morv_core::OSError(
            "Refusing to follow a redirect to another host with the hub token");
      }
    };
  }
  request.follow_redirects = true;
  request.max_redirects = 5;
  auto response = co_await client.send(std::move(request));
  if (response.status == 404) {
    co_return std::nullopt;
  }
  if (response.status == 401 || response.status == 403) {
    throw morv_core::PermissionError(
        "You are trying to access a gated repo or a repository that does not exist: " + repo_id +
        " (status " + std::to_string(response.status) + ")");
  }
  if (!response.is_success()) {
    throw morv_core::OSError("The hub answered " + std::to_string(response.status) + " for " +
                             repo_id + "/" + std::string(file));
  }
  co_return std::move(response.body);
}

boost::asio::awaitable<TokenizerFiles> fetch_from_hub(const HubOptions& options,
                                                      const std::string& repo_id) {
  platform::http::ClientOptions client_options;
  client_options.timeout = options.timeout;
  client_options.limits.max_body_bytes = kMaxFileBytes;
  platform::http::HttpClient client(std::move(client_options));
  TokenizerFiles files;
  try {
    files.config = co_await download(client, options, repo_id, kConfigFile);
    files.chat_template = co_await download(client, options, repo_id, kTemplateFile);
  } catch (const platform::RawProviderError& error) {
    client.close();
    std::throw_with_nested(morv_core::OSError("Could not reach the hub at " + options.endpoint +
                                              " for " + repo_id + ": " + error.what()));
  }
  client.close();
  co_return files;
}

// Tries the sources from nearest to farthest and stops at the first that has a file. A local
// folder comes first, so a folder named like a repository id hides that repository.
boost::asio::awaitable<TokenizerFiles> load_files(const std::string& reference,
                                                  const HubOptions& options) {
  std::error_code error;
  if (fs::is_directory(reference, error)) {
    TokenizerFiles files{read_file(fs::path(reference) / kConfigFile),
                         read_file(fs::path(reference) / kTemplateFile)};
    if (!files.config && !files.chat_template) {
      throw morv_core::FileNotFoundError("The folder " + reference + " has no " +
                                         std::string(kConfigFile));
    }
    co_return files;
  }
  if (!is_valid_repo_id(reference)) {
    throw morv_core::OSError(reference +
                             " is not a local folder and is not a valid model identifier");
  }
  fs::path snapshot = snapshot_folder(options.cache_dir, reference);
  TokenizerFiles cached{read_file(snapshot / kConfigFile), read_file(snapshot / kTemplateFile)};
  // One cached file is enough for a hit, and the hub is then not asked for newer content; a
  // changed repository is seen once its cache entry is gone.
  if (cached.config || cached.chat_template) {
    co_return cached;
  }
  if (options.offline) {
    throw morv_core::FileNotFoundError("The tokenizer of " + reference +
                                       " is not in the cache and the hub is offline");
  }
  TokenizerFiles fetched = co_await fetch_from_hub(options, reference);
  if (!fetched.config && !fetched.chat_template) {
    throw morv_core::FileNotFoundError(reference + " does not appear to have a file named " +
                                       std::string(kConfigFile));
  }
  store_in_cache(snapshot, fetched);
  co_return fetched;
}

// A special token may be a plain string or an object: "[CLS]" and {"content": "[CLS]"} both give
// "[CLS]". Null or another shape gives nullopt, and from_config leaves that token out.
std::optional<std::string> token_text(const Json& token) {
  if (token.is_string()) {
    return token.get<std::string>();
  }
  if (token.is_object() && token.contains("content") && token["content"].is_string()) {
    return token["content"].get<std::string>();
  }
  return std::nullopt;
}

// The value is one template, or a list of named ones from which the entry "default" is taken. A
// list without it gives nullopt, as if no template were set.
std::optional<std::string> template_from_config(const Json& config) {
  if (!config.is_object() || !config.contains("chat_template")) {
    return std::nullopt;
  }
  const Json& chat_template = config["chat_template"];
  if (chat_template.is_string()) {
    return chat_template.get<std::string>();
  }
  if (chat_template.is_array()) {
    for (const Json& named : chat_template) {
      if (named.is_object() && named.value("name", "") == "default" && named.contains("template") &&
          named["template"].is_string()) {
        return named["template"].get<std::string>();
      }
    }
  }
  return std::nullopt;
}

// json.dumps as chat templates expect it from `tojson`: no ASCII escaping,
// keys in their order.
jinja::Value chat_tojson(const jinja::Value& value, const jinja::Arguments& args,
                         jinja::CallContext& ctx) {
  // The positional order is ensure_ascii, indent, separators, sort_keys, so tojson(true) in a
  // template turns ASCII escaping on.
  morv_core::JsonDumpsOptions options;
  options.ensure_ascii = args.get(0, "ensure_ascii", jinja::Value(false)).truthy();
  options.sort_keys = args.get(3, "sort_keys", jinja::Value(false)).truthy();
  return jinja::Value(
      jinja::dump_json(value, options, args.find(1, "indent"), args.find(2, "separators"), ctx));
}

// Chat templates are written for trimmed blocks: without these two options, line breaks and
// indentation around block tags would end up in the prompt. The filter and global tables are
// copied, changed and set again, which keeps the engine's other entries.
std::shared_ptr<jinja::SandboxedEnvironment> chat_environment() {
  jinja::EnvironmentOptions options;
  options.trim_blocks = true;
  options.lstrip_blocks = true;
  auto env = std::make_shared<jinja::SandboxedEnvironment>(options);
  auto filters = std::make_shared<jinja::FilterTable>(*env->filters());
  filters->set("tojson", chat_tojson);
  env->set_filters(std::move(filters));
  auto globals = std::make_shared<jinja::GlobalTable>(*env->globals());
  globals->set(
      "raise_exception",
      jinja::Value::function(
          "raise_exception", [](const jinja::Arguments& args, jinja::CallContext&) -> jinja::Value {
            throw jinja::TemplateError(args.get(0, "message", jinja::Value("")).str());
          }));
  // Gives the local time in the template's format. A format of 64 characters or more, or a result
  // that does not fit the 256-byte buffer, gives an empty string, because size is then 0.
  globals->set(
      "strftime_now",
      jinja::Value::function("strftime_now", [](const jinja::Arguments& args, jinja::CallContext&) {
        std::string format = args.get(0, "format", jinja::Value("")).str();
        std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        char buffer[256];
        std::size_t size =
            format.size() < 64 ? std::strftime(buffer, sizeof buffer, format.c_str(), &local) : 0;
        return jinja::Value(std::string(buffer, size));
      }));
  env->set_globals(std::move(globals));
  return env;
}

}  // namespace

HubOptions HubOptions::from_environment() {
  HubOptions options;
  if (auto endpoint = environment("HF_ENDPOINT")) {
    options.endpoint = *endpoint;
    while (!options.endpoint.empty() && options.endpoint.back() == '/') {
      options.endpoint.pop_back();
    }
  }
  if (auto token = environment("HF_TOKEN")) {
    options.token = morv_core::SecretString(*token);
  }
  // The first variable that is set and not empty decides. HF_HUB_CACHE is the hub folder itself,
  // while HF_HOME and HOME are parents of it.
  if (auto cache = environment("HF_HUB_CACHE")) {
    options.cache_dir = *cache;
  } else if (auto home = environment("HF_HOME")) {
    options.cache_dir = fs::path(*home) / "hub";
  } else if (auto user_home = environment("HOME")) {
    options.cache_dir = fs::path(*user_home) / ".cache" / "huggingface" / "hub";
  } else {
    options.cache_dir = fs::temp_directory_path() / "huggingface" / "hub";
  }
  if (auto offline = environment("HF_HUB_OFFLINE")) {
    options.offline = *offline == "1" || *offline == "true" || *offline == "TRUE";
  }
  return options;
}

// Both parameters are taken by value so that they live in this coroutine's frame: load_files holds
// references to them while it waits for the network.
boost::asio::awaitable<HuggingFaceTokenizer> HuggingFaceTokenizer::from_pretrained(
    std::string reference, HubOptions options) {
  TokenizerFiles files = co_await load_files(reference, options);
  Json config = files.config ? morv_core::parse_json(*files.config) : Json::object();
  co_return from_config(config, std::move(files.chat_template));
}

HuggingFaceTokenizer HuggingFaceTokenizer::from_pretrained_sync(std::string reference,
                                                                HubOptions options) {
  // The lambda moves its captures away, so it may run once; they stay alive because this call
  // blocks until the coroutine ends.
  return morv_core::run_sync(
      [&] { return from_pretrained(std::move(reference), std::move(options)); });
}

HuggingFaceTokenizer HuggingFaceTokenizer::from_config(
    const Json& tokenizer_config, std::optional<std::string> chat_template_file) {
  HuggingFaceTokenizer tokenizer;
  tokenizer.chat_template_ =
      chat_template_file ? std::move(chat_template_file) : template_from_config(tokenizer_config);
  for (std::string_view name : kSpecialTokens) {
    if (tokenizer_config.is_object() && tokenizer_config.contains(name)) {
      if (auto text = token_text(tokenizer_config[std::string(name)])) {
        tokenizer.special_tokens_[std::string(name)] = *text;
      }
    }
  }
  return tokenizer;
}

std::string HuggingFaceTokenizer::apply_chat_template(const Json& conversation,
                                                      bool tokenize) const {
  if (tokenize) {
    throw morv_core::NotImplementedError("Only text rendering of chat templates is available");
  }
  if (!chat_template_) {
    throw morv_core::ValueError(
        "Cannot use chat template functions because tokenizer.chat_template is not set and no "
        "template argument was passed!");
  }
  // A copy, so the call leaves the tokenizer unchanged. Each token becomes a top-level variable,
  // such as bos_token, beside messages.
  Json variables = special_tokens_;
  variables["messages"] = conversation;
  variables["add_generation_prompt"] = false;
  return chat_environment()->from_string(*chat_template_).render(variables);
}

// Splits at the first slash. In "org/name/x" the second part is "name/x", which is_safe_name
// refuses for its slash, so a second slash makes an id invalid; "org/" fails on its empty part.
bool is_valid_repo_id(std::string_view repo_id) {
  std::size_t slash = repo_id.find('/');
  if (slash == std::string_view::npos) {
    return is_safe_name(repo_id);
  }
  return is_safe_name(repo_id.substr(0, slash)) && is_safe_name(repo_id.substr(slash + 1));
}

}  // namespace morv_inference::prompt_formatter
