/*
 * Builds the requests for skills and their versions and sends them through a transport held by
 * reference. Ids, where a call takes them, are checked first; then the request options are taken
 * out of the parameters, and what remains is checked as the call's own arguments. That order
 * matters, since an option still in the parameters would be refused as unexpected. Uploads go out
 * as a multipart form, the other calls with an empty body. All these checks throw before anything
 * is sent.
 */
#include "platform/anthropic/skills.hpp"

#include <initializer_list>
#include <optional>
#include <utility>

#include "morv_core/errors.hpp"
#include "platform/anthropic/resource_id.hpp"
#include "platform/http/request.hpp"
#include "platform/http/url.hpp"

namespace platform::anthropic {

namespace {

// Skills and versions share this file's helpers; the prefix keeps them apart
// from other services' in a unity batch.
void skills_require_id(const std::string& value, std::string_view name) {
  require_resource_id(value, name);
}

// Changes `params` in place: the options leave it, and only the call's own arguments stay for the
// checks that follow.
RequestOptions skills_request_options(morv_core::Json& params, std::string_view call) {
  if (!params.is_object()) {
    throw morv_core::TypeError(std::string(call) + "() keyword arguments must be a mapping");
  }
  RequestOptions options = RequestOptions::take_from(params);
  // The default applies to an absent or empty list only. A caller's own betas replace it rather
  // than add to it, so a caller who passes some must include the skills beta if it is wanted.
  if (options.betas.empty()) {
    options.betas.emplace_back(kSkillsBeta);
  }
  return options;
}

[[noreturn]] void skills_unexpected(std::string_view call, const std::string& name) {
  throw morv_core::TypeError(std::string(call) + "() got an unexpected keyword argument '" + name +
                             "'");
}

// Takes the named optional members out of `params` as query parameters;
// anything left over is an unexpected argument.
http::QueryParams skills_list_query(morv_core::Json& params, std::string_view call,
                                    std::initializer_list<std::string_view> names) {
  http::QueryParams query{{"beta", "true"}};
  // With "page" and "limit" allowed, {"page": null, "limit": 20} gives beta=true and limit=20: the
  // null is skipped and the integer is written as text.
  for (const auto& [name, value] : params.items()) {
    bool known = false;
    for (auto allowed : names) {
      known = known || name == allowed;
    }
    // Comes before the null test, so an unknown name is refused even when its value is null.
    if (!known) {
      skills_unexpected(call, name);
    }
    if (value.is_null()) {
      continue;
    }
    // "limit" is the one integer argument; any other allowed name must hold a string. A quoted
    // number such as "20" is therefore refused for "limit".
    if (name == "limit") {
      if (!value.is_number_integer()) {
        throw morv_core::TypeError(std::string(call) + "() argument 'limit' must be an integer");
      }
      query.emplace_back(name, std::to_string(value.get<long long>()));
    } else {
      if (!value.is_string()) {
        throw morv_core::TypeError(std::string(call) + "() argument '" + name +
                                   "' must be a string");
      }
      query.emplace_back(name, value.get<std::string>());
    }
  }
  return query;
}

// Goes by the end of the name alone and is case-sensitive: "my-skill/SKILL.md" is "text/markdown",
// while "SKILL.MD" falls through to the general binary type.
std::string_view skills_content_type(std::string_view filename) {
  if (filename.ends_with(".zip")) {
    return "application/zip";
  }
  if (filename.ends_with(".md")) {
    return "text/markdown";
  }
  return "application/octet-stream";
}

// Appends the extra body members and then the files to `form`.
http::MultipartForm skills_form(http::MultipartForm form, SkillUploadFiles& files,
                                RequestOptions& options) {
  // Multipart bodies have no JSON to merge into: extra members become fields.
  for (const auto& [name, value] : options.extra_body.items()) {
    // Strings go in as they are, because `dump()` would put JSON quotes around them; other values
    // are written as JSON, so true becomes the field text true.
    form.add_field(name, value.is_string() ? value.get<std::string>() : value.dump());
  }
  // The members now travel as form fields, so they are cleared from the options that go on to the
  // transport with the same request.
  options.extra_body = morv_core::Json::object();
  for (auto& [filename, data] : files) {
    // Worked out before the next call moves `filename` away. Inside that call it could read a
    // moved-from name, as the order in which arguments are evaluated is not fixed.
    auto content_type = std::string(skills_content_type(filename));
    form.add_file("files[]", std::move(filename), std::move(content_type), std::move(data));
  }
  return form;
}

// Expects an id already checked as non-empty; an empty one would give "v1/skills/", which names no
// single skill.
std::string skills_path(std::string_view skill_id) {
  return "v1/skills/" + http::path_escape(skill_id);
}

std::string versions_path(std::string_view skill_id) {
  return skills_path(skill_id) + "/versions";
}

// A GET or DELETE of one skill or version: no body, no query of its own.
boost::asio::awaitable<morv_core::Json> skills_item_call(Transport& transport, std::string method,
                                                         std::string path, morv_core::Json params,
                                                         std::string call) {
  auto options = skills_request_options(params, call);
  // With no names allowed, the query is just beta=true and any member left in `params` throws.
  auto query = skills_list_query(params, call, {});
  http::RequestBody body;
  co_return co_await transport.send(std::move(method), path, std::move(query), std::move(body),
                                    std::move(options));
}

}  // namespace

boost::asio::awaitable<morv_core::Json> BetaSkills::create(SkillUploadFiles files,
                                                           morv_core::Json params) {
  auto options = skills_request_options(params, "create");
  // Stays unset for an absent or null title, which then adds no field; an empty string is still
  // sent as one. The title belongs in the form, so this call checks its arguments here and not
  // with the query helper.
  std::optional<std::string> title;
  for (const auto& [name, value] : params.items()) {
    if (name != "display_title") {
      skills_unexpected("create", name);
    }
    if (!value.is_null() && !value.is_string()) {
      throw morv_core::TypeError("create() argument 'display_title' must be a string");
    }
    if (value.is_string()) {
      title = value.get<std::string>();
    }
  }
  http::MultipartForm form;
  if (title) {
    form.add_field("display_title", *title);
  }
  http::QueryParams query{{"beta", "true"}};
  // Must run before `options` is moved into the send, since it reads and clears the extra body
  // members. It also moves the names and bytes out of `files`, which avoids copying the upload.
  http::RequestBody body = skills_form(std::move(form), files, options);
  co_return co_await transport_.send("POST", "v1/skills", std::move(query), std::move(body),
                                     std::move(options));
}

boost::asio::awaitable<morv_core::Json> BetaSkills::list(morv_core::Json params) {
  auto options = skills_request_options(params, "list");
  auto query = skills_list_query(params, "list", {"page", "limit", "source"});
  http::RequestBody body;
  co_return co_await transport_.send("GET", "v1/skills", std::move(query), std::move(body),
                                     std::move(options));
}

boost::asio::awaitable<morv_core::Json> BetaSkills::retrieve(std::string skill_id,
                                                             morv_core::Json params) {
  // The id is checked before the parameters, so a call wrong in both raises the ValueError.
  skills_require_id(skill_id, "skill_id");
  auto path = skills_path(skill_id);
  co_return co_await skills_item_call(transport_, "GET", std::move(path), std::move(params),
                                      "retrieve");
}

boost::asio::awaitable<morv_core::Json> BetaSkills::delete_(std::string skill_id,
                                                            morv_core::Json params) {
  skills_require_id(skill_id, "skill_id");
  auto path = skills_path(skill_id);
  co_return co_await skills_item_call(transport_, "DELETE", std::move(path), std::move(params),
                                      "delete");
}

// The coroutine reads `transport_` through this object, which must therefore live until the call
// completes. In `co_await skills.versions().create(...)` the temporary lasts to the end of the
// full expression, which is long enough.
boost::asio::awaitable<morv_core::Json> BetaSkillVersions::create(std::string skill_id,
                                                                  SkillUploadFiles files,
                                                                  morv_core::Json params) {
  skills_require_id(skill_id, "skill_id");
  auto options = skills_request_options(params, "create");
  // Called with no names for its check as much as for its query: any argument that is not a
  // request option throws here, before the form is built.
  auto query = skills_list_query(params, "create", {});
  http::RequestBody body = skills_form(http::MultipartForm(), files, options);
  auto path = versions_path(skill_id);
  co_return co_await transport_.send("POST", path, std::move(query), std::move(body),
                                     std::move(options));
}

boost::asio::awaitable<morv_core::Json> BetaSkillVersions::list(std::string skill_id,
                                                                morv_core::Json params) {
  skills_require_id(skill_id, "skill_id");
  auto options = skills_request_options(params, "list");
  auto query = skills_list_query(params, "list", {"page", "limit"});
  auto path = versions_path(skill_id);
  http::RequestBody body;
  co_return co_await transport_.send("GET", path, std::move(query), std::move(body),
                                     std::move(options));
}

// `version` comes before `skill_id` here, the reverse of their order in the path. Both are
// strings, so swapped arguments still compile and would ask for the wrong resource.
boost::asio::awaitable<morv_core::Json> BetaSkillVersions::retrieve(std::string version,
                                                                    std::string skill_id,
                                                                    morv_core::Json params) {
  skills_require_id(skill_id, "skill_id");
  skills_require_id(version, "version");
  auto path = versions_path(skill_id) + "/" + http::path_escape(version);
  co_return co_await skills_item_call(transport_, "GET", std::move(path), std::move(params),
                                      "retrieve");
}

boost::asio::awaitable<morv_core::Json> BetaSkillVersions::delete_(std::string version,
                                                                   std::string skill_id,
                                                                   morv_core::Json params) {
  skills_require_id(skill_id, "skill_id");
  skills_require_id(version, "version");
  // Both ids are escaped separately, so neither can add a segment: skill "a" and version "7" give
  // "v1/skills/a/versions/7".
  auto path = versions_path(skill_id) + "/" + http::path_escape(version);
  co_return co_await skills_item_call(transport_, "DELETE", std::move(path), std::move(params),
                                      "delete");
}

}  // namespace platform::anthropic
