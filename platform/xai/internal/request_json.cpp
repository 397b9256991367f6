/*
 * Rewrites chat and image requests from keyword form into the field names and enum names of the
 * wire. Both public functions walk the request's members once and put the few enum-valued ones
 * through enum_value, which checks a text against a fixed list of names; the other members are
 * carried over as they are. The chat request is edited in place, while the image request is built
 * anew because one of its members changes its name.
 */
#include "platform/xai/internal/request_json.hpp"

#include <string>
#include <string_view>

#include "morv_core/ascii.hpp"
#include "morv_core/errors.hpp"

namespace platform::xai::internal {

namespace {

using morv_core::Json;

// "16:9" -> "16_9", "9:19.5" -> "9_19_5", "high" -> "HIGH".
std::string upper(std::string_view text) {
  // Separators become underscores as well, since the names enum_value compares against hold only
  // capitals, digits and underscores.
  std::string result = morv_core::ascii_upper(text);
  for (char& c : result) {
    if (c == ':' || c == '.' || c == '-') {
      c = '_';
    }
  }
  return result;
}

// "high" -> "EFFORT_HIGH" when `prefix` + "HIGH" is one of `names`; a value
// that already is a wire name or a number passes.
Json enum_value(const Json& value, std::string_view key, std::string_view prefix,
                std::initializer_list<std::string_view> names) {
  if (!value.is_string()) {
    return value;
  }
  const std::string text = value.get<std::string>();
  // A full name is compared first, exactly as written. "EFFORT_HIGH" passes here, whereas
  // "effort_high" goes on to become "EFFORT_EFFORT_HIGH" and is refused.
  for (auto name : names) {
    if (text == name) {
      return value;
    }
  }
  // With the prefix "IMG_ASPECT_RATIO_", "16:9" becomes "IMG_ASPECT_RATIO_16_9", which is listed;
  // "5:4" becomes "IMG_ASPECT_RATIO_5_4", which is not, so the error below quotes the caller's own
  // "5:4".
  const std::string candidate = std::string(prefix) + upper(text);
  for (auto name : names) {
    if (candidate == name) {
      return candidate;
    }
  }
  throw morv_core::ValueError("Invalid value for '" + std::string(key) + "': '" + text + "'.");
}

Json reasoning_effort(const Json& value) {
  return enum_value(value, "reasoning_effort", "EFFORT_",
                    {"EFFORT_LOW", "EFFORT_MEDIUM", "EFFORT_HIGH", "EFFORT_NONE"});
}

Json include_options(const Json& value) {
  if (!value.is_array()) {
    return value;
  }
  Json result = Json::array();
  // Options keep their order and duplicates. One unknown text throws and so rejects the whole
  // request.
  for (const auto& option : value) {
    result.push_back(enum_value(
        option, "include", "INCLUDE_OPTION_",
        {"INCLUDE_OPTION_WEB_SEARCH_CALL_OUTPUT", "INCLUDE_OPTION_X_SEARCH_CALL_OUTPUT",
         "INCLUDE_OPTION_CODE_EXECUTION_CALL_OUTPUT",
         "INCLUDE_OPTION_COLLECTIONS_SEARCH_CALL_OUTPUT",
         "INCLUDE_OPTION_ATTACHMENT_SEARCH_CALL_OUTPUT", "INCLUDE_OPTION_MCP_CALL_OUTPUT",
         "INCLUDE_OPTION_INLINE_CITATIONS", "INCLUDE_OPTION_VERBOSE_STREAMING"}));
  }
  return result;
}

Json tool_choice(const Json& value) {
  if (!value.is_string()) {
    return value;
  }
  // A text is wrapped in an object: "auto" gives {"mode": "TOOL_MODE_AUTO"}. A full name given as
  // text is wrapped in the same way.
  return Json{{"mode", enum_value(value, "tool_choice", "TOOL_MODE_",
                                  {"TOOL_MODE_AUTO", "TOOL_MODE_NONE", "TOOL_MODE_REQUIRED"})}};
}

Json response_format(const Json& value) {
  if (!value.is_string()) {
    return value;
  }
  return Json{{"format_type", enum_value(value, "response_format", "FORMAT_TYPE_",
                                         {"FORMAT_TYPE_TEXT", "FORMAT_TYPE_JSON_OBJECT",
                                          "FORMAT_TYPE_JSON_SCHEMA"})}};
}

}  // namespace

Json chat_request_json(Json request) {
  if (!request.is_object()) {
    throw morv_core::ValueError("A chat request must be a mapping.");
  }
  for (auto& [name, value] : request.items()) {
    if (name == "reasoning_effort") {
      value = reasoning_effort(value);
    } else if (name == "include") {
      value = include_options(value);
    } else if (name == "tool_choice") {
      value = tool_choice(value);
    } else if (name == "response_format") {
      value = response_format(value);
    }
  }
  // Added after the loop, because inserting a member while iterating could invalidate the
  // iterators. An "n" that is present but null counts as given.
  if (!request.contains("n")) {
    request["n"] = 1;
  }
  return request;
}

Json image_request_json(Json request) {
  if (!request.is_object()) {
    throw morv_core::ValueError("An image request must be a mapping.");
  }
  Json result = Json::object();
  // Kept apart from `result` so that both spellings end up under "format". If a request has both,
  // the one visited last wins.
  Json format = "IMG_FORMAT_URL";
  for (auto& [name, value] : request.items()) {
    if (name == "image_format" || name == "format") {
      format = enum_value(value, name, "IMG_FORMAT_", {"IMG_FORMAT_BASE64", "IMG_FORMAT_URL"});
    } else if (name == "aspect_ratio") {
      result[name] =
          enum_value(value, name, "IMG_ASPECT_RATIO_",
                     {"IMG_ASPECT_RATIO_1_1", "IMG_ASPECT_RATIO_3_4", "IMG_ASPECT_RATIO_4_3",
                      "IMG_ASPECT_RATIO_9_16", "IMG_ASPECT_RATIO_16_9", "IMG_ASPECT_RATIO_2_3",
                      "IMG_ASPECT_RATIO_3_2", "IMG_ASPECT_RATIO_AUTO", "IMG_ASPECT_RATIO_9_19_5",
                      "IMG_ASPECT_RATIO_19_5_9", "IMG_ASPECT_RATIO_9_20", "IMG_ASPECT_RATIO_20_9",
                      "IMG_ASPECT_RATIO_1_2", "IMG_ASPECT_RATIO_2_1"});
    } else if (name == "resolution") {
      result[name] =
          enum_value(value, name, "IMG_RESOLUTION_", {"IMG_RESOLUTION_1K", "IMG_RESOLUTION_2K"});
    } else {
      result[name] = value;
    }
  }
  result["format"] = format;
  return result;
}

}  // namespace platform::xai::internal
