// A tool that the model provider runs on its own side.
//
// `NativeTool` describes one provider-side tool (code interpreter, retrieval
// over data stores, image generation, MCP connector, MCP server, agent skill,
// web search) by its kind and a mapping of options; each provider invoker
// translates it into its own tool declaration. Build one per kind:
//
//   NativeTool::web_search({{"search_context_size", "low"}});
//   NativeTool::mcp_server("https://mcp.example.com", "docs");
//   NativeTool::mcp_connector("connector_gmail", "gmail", SecretString(token));
//   NativeTool::skill({.skill_id = "pptx", .type = "anthropic"});
//   NativeTool::from_str_or_dict("code_interpreter");
//
// The option-only factories store their options as `kwargs` directly; the
// others store a fixed key set (see `Key`) with the extra options under
// "extra_params". A tool read from text or a JSON object keeps the object's
// keys, "type" aside, at the top level.
//
// An MCP connector's static token is a secret: it is held as a `SecretString`,
// every printed form and dump shows it masked, and only the invoker that puts
// it in the provider request reads it.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_core/kwargs.hpp"
#include "morv_core/secret_string.hpp"
#include "morv_inference/schema/attachment_store.hpp"
#include "morv_inference/schema/enums.hpp"
#include "morv_inference/schema/skill.hpp"

namespace morv_inference::schema {

class OAuthCredentials;

// The keys that the factories write into, and `from_str_or_dict` reads from,
// a native tool's options.
struct Key {
  static constexpr std::string_view ALLOWED_TOOLS = "allowed_tools";
  static constexpr std::string_view AUTH = "auth";
  static constexpr std::string_view CONNECTOR_ID = "connector_id";
  static constexpr std::string_view DATA_STORES = "data_stores";
  static constexpr std::string_view EXTRA_PARAMS = "extra_params";
  static constexpr std::string_view NAME = "name";
  static constexpr std::string_view SKILL_ID = "skill_id";
  static constexpr std::string_view TYPE = "type";
  static constexpr std::string_view URL = "url";
  static constexpr std::string_view VERSION = "version";
};

// Hands out a current access token for an MCP connector.
using AccessTokenProvider = std::function<boost::asio::awaitable<morv_core::SecretString>()>;

// How an MCP connector authenticates: a static token, refresh-token
// credentials, or a function that fetches the token.
using McpConnectorAuth =
    std::variant<morv_core::SecretString, std::shared_ptr<OAuthCredentials>, AccessTokenProvider>;

// What `NativeTool::skill` takes: a skill record, or an id and type.
struct SkillToolOptions {
  std::optional<Skill> skill = std::nullopt;
  std::optional<std::string> skill_id = std::nullopt;
  std::optional<std::string> type = std::nullopt;
  std::optional<std::string> version = std::nullopt;
  morv_core::Json extra = morv_core::Json::object();
};

struct NativeTool {
  NativeToolType type = NativeToolType::kWebSearch;
  // JSON values, and typed objects for the data stores
  // (`std::vector<AttachmentStore>`) and the connector auth (`McpConnectorAuth`).
  morv_core::Kwargs kwargs;

  static NativeTool create(NativeToolType type, morv_core::Kwargs kwargs = {});
  // Throws `ValidationError` for a text that is no `NativeToolType` value.
  static NativeTool create(std::string_view type, morv_core::Kwargs kwargs = {});

  // `extra` options must be a JSON object (`TypeError` otherwise).
  static NativeTool code_interpreter(morv_core::Json extra = morv_core::Json::object());
  // Throws `ValueError` "The `data_store` native tool must have at least one
  // data store." for an empty list.
  static NativeTool data_store(std::vector<AttachmentStore> data_stores,
                               morv_core::Json extra = morv_core::Json::object());
  static NativeTool image_generation(morv_core::Json extra = morv_core::Json::object());
  static NativeTool mcp_server(std::string url, std::string name,
                               std::optional<std::vector<std::string>> allowed_tools = std::nullopt,
                               morv_core::Json extra = morv_core::Json::object());
  // `auth` is stored as given and never resolved here.
  static NativeTool mcp_connector(std::string connector_id, std::string name,
                                  std::optional<McpConnectorAuth> auth = std::nullopt,
                                  morv_core::Json extra = morv_core::Json::object());
  // A given `skill` record wins over `skill_id`, `type` and `version`;
  // otherwise both `skill_id` and `type` must be non-empty (`ValueError`
  // "Either skill or both skill_id and type_ must be provided.").
  static NativeTool skill(SkillToolOptions options);
  static NativeTool web_search(morv_core::Json extra = morv_core::Json::object());

  // A tool from its kind alone, or from a JSON object holding the kind under
  // "type" and the options beside it. Throws `ValueError` "Missing the 'type'
  // key in the native tool configuration." without a kind, and the enumeration
  // check's `ValueError` for an unknown one. The caller's object is not changed.
  static NativeTool from_str_or_dict(std::string_view data);
  static NativeTool from_str_or_dict(const char* data) {
    return from_str_or_dict(std::string_view(data));
  }
  static NativeTool from_str_or_dict(NativeToolType data);
  static NativeTool from_str_or_dict(const morv_core::Json& data);

  // {"type": ..., "kwargs": {...}}: data stores as their dumps, a static token
  // and credentials masked, a token function as a placeholder.
  morv_core::Json to_json() const;
  // Builds the tool from the dump form; "data_stores" become records, a text
  // "auth" a static token and an object "auth" refresh-token credentials.
  static NativeTool from_json(const morv_core::Json& data);
  // "NativeTool(type=<NativeToolType.WEB_SEARCH: 'web_search'>, kwargs={})".
  std::string repr() const;

  // The data stores of a data-store tool, or nullptr.
  const std::vector<AttachmentStore>* data_stores() const;
  // The auth of an MCP connector, or nullptr when it has none.
  const McpConnectorAuth* mcp_auth() const;

  friend std::ostream& operator<<(std::ostream& out, const NativeTool& tool) {
    return out << tool.repr();
  }
};

}  // namespace morv_inference::schema
