/*
 * Builds provider-side tool descriptions from typed arguments, text or JSON, and turns them back
 * into JSON or printed text. Every builder gathers its options in a `Kwargs` and ends in the
 * `create` overload that takes the enumeration, where the connector auth is brought to one type.
 * Options are held either as JSON or as typed objects, and the dump helpers recognise those
 * objects by exact type. `to_json` and `repr` share these helpers, so both show the same masked
 * values.
 */
#include "morv_inference/schema/native_tool.hpp"

#include <utility>

#include "morv_core/errors.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_core/utils.hpp"
#include "morv_inference/schema/credentials.hpp"
#include "morv_inference/schema/record.hpp"

namespace morv_inference::schema {

using morv_core::Json;
using morv_core::Kwargs;

namespace {

constexpr std::string_view kRecord = "NativeTool";

std::string key(std::string_view name) {
  return std::string(name);
}

// Also serves as a plain check: factories that nest the options under "extra_params" call it for
// the exception and drop the result.
Kwargs extra_options(const Json& extra) {
  if (!extra.is_object())
    throw morv_core::TypeError("Native tool options must be a mapping.");
  return Kwargs::from_json(extra);
}

Json auth_to_json(const McpConnectorAuth& auth) {
  if (const auto* token = std::get_if<morv_core::SecretString>(&auth))
    return token->masked();
  if (const auto* credentials = std::get_if<std::shared_ptr<OAuthCredentials>>(&auth)) {
    // A null credentials pointer is a possible variant value and dumps as JSON null.
    return *credentials ? (*credentials)->to_json() : Json();
  }
  return "<access token function>";
}

// Declared ahead because the two dump functions call each other when a `Kwargs` is nested in
// another.
Json kwargs_to_json(const Kwargs& kwargs);

// The pointer form of `any_cast` gives null on a mismatch and matches only the exact type. A bare
// `SecretString` would therefore end as "<object>", and a new kind of typed option needs its own
// branch here to be dumped in full.
Json object_to_json(const std::any& object) {
  if (const auto* stores = std::any_cast<std::vector<AttachmentStore>>(&object)) {
    Json dumped = Json::array();
    for (const AttachmentStore& store : *stores)
      dumped.push_back(store.to_json());
    return dumped;
  }
  if (const auto* auth = std::any_cast<McpConnectorAuth>(&object))
    return auth_to_json(*auth);
  if (const auto* nested = std::any_cast<Kwargs>(&object))
    return kwargs_to_json(*nested);
  return "<object>";
}

Json kwargs_to_json(const Kwargs& kwargs) {
  Json dumped = Json::object();
  for (const auto& [name, value] : kwargs.entries()) {
    if (const auto* json = std::get_if<Json>(&value)) {
      dumped[name] = *json;
    } else {
      dumped[name] = object_to_json(std::get<std::any>(value));
    }
  }
  return dumped;
}

// Every way of giving a connector's auth ends in one `McpConnectorAuth`: a
// text token becomes a `SecretString` at once, so no printed form, dump or
// reader sees it as a plain value.
void normalise_auth(Kwargs& kwargs) {
  if (!kwargs.contains(Key::AUTH))
    return;
  if (kwargs.is_json(Key::AUTH)) {
    // Points into `kwargs`, so it must not be used once `set_object` has replaced the entry. The
    // new value is fully built as an argument before that call.
    const morv_core::Json* auth = &kwargs.json(Key::AUTH);
    if (auth->is_string()) {
      kwargs.set_object(key(Key::AUTH),
                        McpConnectorAuth(morv_core::SecretString(auth->get<std::string>())));
    } else if (auth->is_object()) {
      kwargs.set_object(key(Key::AUTH), McpConnectorAuth(OAuthCredentials::from_json(*auth)));
    }
    // Null stays as it is, which is how `mcp_connector` records that no auth was given; numbers,
    // booleans and arrays are left alone too.
    return;
  }
  // Wraps a bare alternative in the variant, the only type that `mcp_auth` and the dump look for.
  // A value that already is a `McpConnectorAuth` matches none of these branches and is kept.
  if (const auto* token = kwargs.get_object<morv_core::SecretString>(Key::AUTH)) {
    kwargs.set_object(key(Key::AUTH), McpConnectorAuth(*token));
  } else if (const auto* credentials =
                 kwargs.get_object<std::shared_ptr<OAuthCredentials>>(Key::AUTH)) {
    kwargs.set_object(key(Key::AUTH), McpConnectorAuth(*credentials));
  } else if (const auto* provider = kwargs.get_object<AccessTokenProvider>(Key::AUTH)) {
    kwargs.set_object(key(Key::AUTH), McpConnectorAuth(*provider));
  }
}

}  // namespace

NativeTool NativeTool::create(NativeToolType type, Kwargs kwargs) {
  // The text overload comes through here as well, but a `NativeTool` filled in by hand does not,
  // and its auth keeps the type it was given.
  normalise_auth(kwargs);
  return NativeTool{type, std::move(kwargs)};
}

NativeTool NativeTool::create(std::string_view type, Kwargs kwargs) {
  auto member = morv_core::try_parse_enum<NativeToolType>(type);
  if (!member) {
    throw ValidationError(
        kRecord, "type", "input should be a native tool type, got " + morv_core::py_repr_str(type));
  }
  return create(*member, std::move(kwargs));
}

NativeTool NativeTool::code_interpreter(Json extra) {
  return create(NativeToolType::kCodeInterpreter, extra_options(extra));
}

NativeTool NativeTool::data_store(std::vector<AttachmentStore> data_stores, Json extra) {
  if (data_stores.empty()) {
    throw morv_core::ValueError("The `data_store` native tool must have at least one data store.");
  }
  Kwargs kwargs;
  kwargs.set_object(key(Key::DATA_STORES), std::move(data_stores));
  // Must come before the next line moves `extra` away; a non-object is rejected here.
  extra_options(extra);
  kwargs.set(key(Key::EXTRA_PARAMS), std::move(extra));
  return create(NativeToolType::kDataStore, std::move(kwargs));
}

NativeTool NativeTool::image_generation(Json extra) {
  return create(NativeToolType::kImageGeneration, extra_options(extra));
}

NativeTool NativeTool::mcp_server(std::string url, std::string name,
                                  std::optional<std::vector<std::string>> allowed_tools,
                                  Json extra) {
  extra_options(extra);
  Kwargs kwargs;
  kwargs.set(key(Key::URL), std::move(url));
  kwargs.set(key(Key::NAME), std::move(name));
  // The key is written even without a list: null means none was given, while an empty list is
  // stored as `[]`.
  kwargs.set(key(Key::ALLOWED_TOOLS), allowed_tools ? Json(*allowed_tools) : Json());
  kwargs.set(key(Key::EXTRA_PARAMS), std::move(extra));
  return create(NativeToolType::kMcpServer, std::move(kwargs));
}

NativeTool NativeTool::mcp_connector(std::string connector_id, std::string name,
                                     std::optional<McpConnectorAuth> auth, Json extra) {
  extra_options(extra);
  Kwargs kwargs;
  kwargs.set(key(Key::CONNECTOR_ID), std::move(connector_id));
  kwargs.set(key(Key::NAME), std::move(name));
  if (auth) {
    kwargs.set_object(key(Key::AUTH), std::move(*auth));
  } else {
    kwargs.set(key(Key::AUTH), nullptr);
  }
  kwargs.set(key(Key::EXTRA_PARAMS), std::move(extra));
  return create(NativeToolType::kMcpConnector, std::move(kwargs));
}

NativeTool NativeTool::skill(SkillToolOptions options) {
  std::string skill_id;
  std::string skill_type;
  std::optional<std::string> version;
  if (options.skill) {
    skill_id = options.skill->id;
    skill_type = options.skill->skill_type;
    version = options.skill->version;
  } else {
    // Only the id and type are required; a missing version is accepted and stored as null below.
    if (!options.skill_id || options.skill_id->empty() || !options.type || options.type->empty()) {
      throw morv_core::ValueError("Either skill or both skill_id and type_ must be provided.");
    }
    skill_id = std::move(*options.skill_id);
    skill_type = std::move(*options.type);
    version = std::move(options.version);
  }
  extra_options(options.extra);
  Kwargs kwargs;
  kwargs.set(key(Key::SKILL_ID), std::move(skill_id));
  kwargs.set(key(Key::TYPE), std::move(skill_type));
  kwargs.set(key(Key::VERSION), version ? Json(*version) : Json());
  kwargs.set(key(Key::EXTRA_PARAMS), std::move(options.extra));
  return create(NativeToolType::kSkill, std::move(kwargs));
}

NativeTool NativeTool::web_search(Json extra) {
  return create(NativeToolType::kWebSearch, extra_options(extra));
}

NativeTool NativeTool::from_str_or_dict(std::string_view data) {
  // Wrapping the text as `{"type": data}` sends it through the same kind check as a mapping, and
  // leaves no options once "type" is removed.
  return from_str_or_dict(Json{{Key::TYPE, data}});
}

NativeTool NativeTool::from_str_or_dict(NativeToolType data) {
  return from_str_or_dict(morv_core::to_string(data));
}

NativeTool NativeTool::from_str_or_dict(const Json& data) {
  // The recursion ends after one round, since the text overload comes back with an object.
  if (data.is_string())
    return from_str_or_dict(std::string_view(data.get_ref<const std::string&>()));
  if (!data.is_object()) {
    throw morv_core::TypeError("A native tool is given as a text or a mapping.");
  }
  auto kind = data.find(Key::TYPE);
  if (kind == data.end()) {
    throw morv_core::ValueError("Missing the " + morv_core::py_repr_str(Key::TYPE) +
                                " key in the native tool configuration.");
  }
  morv_core::validate_enum<NativeToolType>(*kind);
  // The key is erased from a copy. `kind` points into `data`, not into the copy, so it is still
  // valid when read below.
  Json rest = data;
  rest.erase(key(Key::TYPE));
  return create(morv_core::parse_enum<NativeToolType>(kind->get<std::string>()),
                Kwargs::from_json(rest));
}

Json NativeTool::to_json() const {
  return Json{{"type", morv_core::to_string(type)}, {"kwargs", kwargs_to_json(kwargs)}};
}

NativeTool NativeTool::from_json(const Json& data) {
  FieldReader fields(data, kRecord);
  std::string type_value = fields.required_string("type");
  Kwargs kwargs = Kwargs::from_json(fields.mapping("kwargs"));
  // `create` converts the auth but not the stores, so the array becomes records here, the type
  // that `data_stores` looks up. The records are complete before the entry they are read from is
  // replaced.
  if (auto stores = kwargs.get_json(Key::DATA_STORES); stores && stores->is_array()) {
    std::vector<AttachmentStore> records;
    for (const Json& store : *stores)
      records.push_back(AttachmentStore::from_json(store));
    kwargs.set_object(key(Key::DATA_STORES), std::move(records));
  }
  // The text overload is used so that an unknown kind is reported as a `ValidationError` on the
  // "type" field.
  return create(type_value, std::move(kwargs));
}

std::string NativeTool::repr() const {
  // Prints the dumped options, not the stored ones, so a static token appears in its masked form.
  return standard_form(kRecord, {{"type", morv_core::py_repr(type)},
                                 {"kwargs", morv_core::py_repr(kwargs_to_json(kwargs))}});
}

const std::vector<AttachmentStore>* NativeTool::data_stores() const {
  // The pointer refers to the vector held in this tool's `kwargs`, so it must not outlive the tool
  // or a replacement of that entry.
  return kwargs.get_object<std::vector<AttachmentStore>>(Key::DATA_STORES);
}

const McpConnectorAuth* NativeTool::mcp_auth() const {
  return kwargs.get_object<McpConnectorAuth>(Key::AUTH);
}

}  // namespace morv_inference::schema
