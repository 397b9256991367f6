/*
 * Runs skill operations against Anthropic's beta skills service. The public operations wrap an
 * _unguarded coroutine in guarded, and requests go out through _call, which runs them with a
 * client from the stored scope. The JSON replies become Skill records in the two parse functions,
 * and lists are gathered page by page in _paginate_skills. Deleting a skill, updating it and
 * listing its versions go through the version namespace, which is made on first use and given a
 * reference to this object.
 */
#include "morv_inference/lm_invoker/operations/skill_operations/anthropic_skill_operations.hpp"

#include <exception>
#include <set>

#include "morv_core/ascii.hpp"
#include "morv_core/base_error.hpp"
#include "morv_core/errors.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_inference/exceptions/exceptions.hpp"
#include "morv_inference/internal/provider_json.hpp"
#include "morv_inference/lm_invoker/internal/invoker_peer.hpp"
#include "morv_inference/lm_invoker/internal/skill_archive.hpp"
#include "morv_inference/lm_invoker/operations/internal/provider_records.hpp"
#include "morv_inference/lm_invoker/operations/skill_operations/version_operations/anthropic_version_operations.hpp"
#include "morv_inference/schema/model_id.hpp"
#include "platform/anthropic/client.hpp"
#include "platform/anthropic/skills.hpp"

namespace morv_inference::lm_invoker::operations {

using morv_inference::internal::optional_text;
using morv_inference::internal::required_member;
using morv_inference::internal::required_text;

namespace anthropic_skill {

using morv_core::Json;

// Null means no text, and a value that is not a string is rendered with py_str, so the number 12
// becomes "12". Calls spell out the namespace because a using-declaration above brings in another
// optional_text.
std::optional<std::string> optional_text(const Json& value) {
  if (value.is_null()) {
    return std::nullopt;
  }
  return value.is_string() ? value.get<std::string>() : morv_core::py_str(value);
}

// Gives the bare text of a failure, without the "Failed to execute" prefix, for the delete loop to
// search. The pointer must not be null.
std::string failure_text(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const morv_core::BaseError& error) {
    return error.str();
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown error";
  }
}

// Joins the quoted items with ", " inside brackets; an empty list gives "[]".
std::string quoted_list(const std::vector<std::string>& items) {
  std::string text = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    text += (i == 0 ? "" : ", ") + morv_core::py_repr_str(items[i]);
  }
  return text + "]";
}

}  // namespace anthropic_skill

AnthropicSkillOperations::AnthropicSkillOperations(
    BaseLMInvoker& invoker, ClientScope<platform::anthropic::AsyncAnthropic> scope)
    : SkillOperations(invoker), scope_(std::move(scope)) {}

// Defaulted here, where the version namespace's header is included, so that version_ is destroyed
// with its full type known.
AnthropicSkillOperations::~AnthropicSkillOperations() = default;

const SupportedMethods& AnthropicSkillOperations::supported_methods() const {
  // These are operation names, not C++ method names: delete_ is listed as "delete", the same label
  // its guard uses.
  static const SupportedMethods kSupported{"create", "list",   "list_skill",   "retrieve",
                                           "delete", "update", "list_versions"};
  return kSupported;
}

VersionOperations& AnthropicSkillOperations::version() {
  if (!version_) {
    // Made on the first call and kept, so later calls return the same object. It is built with
    // *this and so relies on this object staying alive.
    version_ = std::make_unique<AnthropicVersionOperations>(invoker(), *this);
  }
  return *version_;
}

// The callbacks passed here capture locals by reference. That holds because the calling coroutine
// stays suspended, with its frame intact, until the call ends.
boost::asio::awaitable<morv_core::Json> AnthropicSkillOperations::_call(
    AnthropicClientCall call) const {
  co_return co_await call_in_scope<morv_core::Json>(scope_, std::move(call));
}

// --- guarded operations -------------------------------------------------------

boost::asio::awaitable<schema::Skill> AnthropicSkillOperations::create(
    schema::attachment::Attachment file, std::optional<std::string> name, morv_core::Json kwargs) {
  // This is a plain function, not a coroutine: the arguments move into the unguarded coroutine's
  // frame, and no work starts until the returned awaitable is awaited. The other guarded
  // operations follow the same pattern.
  return guarded("create", create_unguarded(std::move(file), std::move(name), std::move(kwargs)));
}

boost::asio::awaitable<std::vector<schema::Skill>> AnthropicSkillOperations::list() {
  return guarded("list", list_unguarded());
}

boost::asio::awaitable<std::vector<schema::Skill>> AnthropicSkillOperations::list_skill() {
  return guarded("list_skill", list_skill_unguarded());
}

boost::asio::awaitable<schema::Skill> AnthropicSkillOperations::retrieve(std::string skill_id) {
  return guarded("retrieve", retrieve_unguarded(std::move(skill_id)));
}

boost::asio::awaitable<void> AnthropicSkillOperations::delete_(std::string skill_id) {
  return guarded("delete", delete_unguarded(std::move(skill_id)));
}

boost::asio::awaitable<schema::Skill> AnthropicSkillOperations::update(
    std::string skill_id, schema::attachment::Attachment file, morv_core::Json kwargs) {
  return guarded("update",
                 update_unguarded(std::move(skill_id), std::move(file), std::move(kwargs)));
}

boost::asio::awaitable<std::vector<schema::Skill>> AnthropicSkillOperations::list_versions(
    std::string skill_id) {
  return guarded("list_versions", list_versions_unguarded(std::move(skill_id)));
}

// --- the operations -----------------------------------------------------------

boost::asio::awaitable<schema::Skill> AnthropicSkillOperations::create_unguarded(
    schema::attachment::Attachment file, std::optional<std::string> name, morv_core::Json kwargs) {
  // The file is checked before any client is made.
  auto files = _format_skill_file(file);
  // Must run before the write below, which needs kwargs to be an object.
  _check_create_kwargs(kwargs);
  // A non-empty name replaces any "display_title" already in kwargs; an absent or empty name
  // leaves that entry as the caller gave it.
  if (name && !name->empty()) {
    kwargs["display_title"] = *name;
  }
  morv_core::Json response = co_await _call(
      [&](platform::anthropic::AsyncAnthropic& client) -> boost::asio::awaitable<morv_core::Json> {
        platform::anthropic::BetaSkills skills(client.transport());
        // Files and kwargs are moved out of the enclosing frame, so this callback can serve one
        // run only.
        co_return co_await skills.create(std::move(files), std::move(kwargs));
      });
  schema::Skill skill = _parse_skill(response);
  lm_invoker::internal::InvokerPeer::logger(invoker()).info("Created skill " +
                                                            morv_core::py_repr_str(skill.id) + ".");
  co_return skill;
}

boost::asio::awaitable<std::vector<schema::Skill>> AnthropicSkillOperations::list_unguarded() {
  // The first page is asked for without a token.
  PageFetcher fetch_page =
      [this](std::optional<std::string> page_token) -> boost::asio::awaitable<morv_core::Json> {
    // The token is a parameter held in this coroutine's own frame, so the inner callback may refer
    // to it for the whole request.
    co_return co_await _call([&page_token](platform::anthropic::AsyncAnthropic& client)
                                 -> boost::asio::awaitable<morv_core::Json> {
      platform::anthropic::BetaSkills skills(client.transport());
      morv_core::Json params = morv_core::Json::object();
      // Without a token the parameters stay {}; with the token "abc" they become {"page": "abc"}.
      if (page_token) {
        params["page"] = *page_token;
      }
      co_return co_await skills.list(std::move(params));
    });
  };
  SkillParser parser = &AnthropicSkillOperations::_parse_skill;
  // The placeholder is literal text here; _paginate_skills fills it in once the total is known.
  std::string message = "Found {count} skills.";
  co_return co_await _paginate_skills(std::move(parser), std::move(fetch_page), std::move(message));
}

boost::asio::awaitable<std::vector<schema::Skill>>
AnthropicSkillOperations::list_skill_unguarded() {
  // The qualified name calls the base implementation directly. An unqualified call would reach
  // this class's own list_skill and lead straight back here without end.
  co_return co_await SkillOperations::list_skill();
}

boost::asio::awaitable<schema::Skill> AnthropicSkillOperations::retrieve_unguarded(
    std::string skill_id) {
  morv_core::Json raw = co_await _retrieve_raw(skill_id);
  // Logged as soon as the provider has answered and before parsing, so a reply that cannot be
  // parsed still leaves this line. In create the order is reversed, because the id to log comes
  // from the parsed record.
  lm_invoker::internal::InvokerPeer::logger(invoker()).info("Retrieved skill " +
                                                            morv_core::py_repr_str(skill_id) + ".");
  co_return _parse_skill(raw);
}

// Deletes the versions one by one and then the skill itself, with no rollback. If "2" of versions
// "1", "2" and "3" fails with the internal server error, "1" and "3" are still deleted, the error
// names "2", and the skill is not deleted. If "2" fails in another way, that failure is rethrown
// and "3" is never tried.
boost::asio::awaitable<void> AnthropicSkillOperations::delete_unguarded(std::string skill_id) {
  // The service refuses to delete a skill that still has versions, and may
  // fail the deletion of the latest version with an internal server error:
  // those failures are collected, any other one stops the run.
  std::vector<schema::Skill> versions = co_await version().list(skill_id);
  std::vector<std::string> failed;
  for (const auto& record : versions) {
    std::string version_id = record.version.value_or("");
    std::exception_ptr failure;
    try {
      co_await version().delete_(skill_id, version_id);
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) {
      continue;
    }
    // Checked before the text is looked at, so a cancellation ends the loop at once and is never
    // counted as a failed version.
    if (morv_core::is_cancellation(failure)) {
      std::rethrow_exception(failure);
    }
    // Lowering the text makes the match ignore case on one side only, so INTERNAL_SERVER_ERROR_MSG
    // must contain no capital letters.
    const std::string text = morv_core::ascii_lower(anthropic_skill::failure_text(failure));
    if (text.find(INTERNAL_SERVER_ERROR_MSG) == std::string::npos) {
      std::rethrow_exception(failure);
    }
    failed.push_back(std::move(version_id));
  }
  // Raised before the request for the skill itself, which is sent only when no version is left in
  // the failed list.
  if (!failed.empty()) {
    throw exceptions::SkillOperationError(
        {.message = "Failed to delete versions " + anthropic_skill::quoted_list(failed) +
                    " of skill " + morv_core::py_repr_str(skill_id) + " due to " +
                    std::string(INTERNAL_SERVER_ERROR_MSG) +
                    ". This is a known limitation of the Skills beta API.",
         .class_name = class_name()});
  }
  co_await _call([&skill_id](platform::anthropic::AsyncAnthropic& client)
                     -> boost::asio::awaitable<morv_core::Json> {
    platform::anthropic::BetaSkills skills(client.transport());
    morv_core::Json params = morv_core::Json::object();
    co_return co_await skills.delete_(skill_id, std::move(params));
  });
  lm_invoker::internal::InvokerPeer::logger(invoker()).info("Deleted skill " +
                                                            morv_core::py_repr_str(skill_id) + ".");
}

boost::asio::awaitable<schema::Skill> AnthropicSkillOperations::update_unguarded(
    std::string skill_id, schema::attachment::Attachment file, morv_core::Json kwargs) {
  // The warning comes first, so it is given even when the create below fails. The returned skill
  // is whatever the version namespace made.
  _warn_update_deprecated();
  co_return co_await version().create(std::move(skill_id), std::move(file), std::move(kwargs));
}

boost::asio::awaitable<std::vector<schema::Skill>>
AnthropicSkillOperations::list_versions_unguarded(std::string skill_id) {
  // As in update, the warning precedes the forwarded call and does not depend on its success.
  _warn_list_versions_deprecated();
  co_return co_await version().list(std::move(skill_id));
}

// --- shared with the version namespace ---------------------------------------

boost::asio::awaitable<morv_core::Json> AnthropicSkillOperations::_retrieve_raw(
    std::string skill_id) {
  // Neither logs nor guards, so the calling operation decides on both and errors rise to it
  // unchanged.
  co_return co_await _call([&skill_id](platform::anthropic::AsyncAnthropic& client)
                               -> boost::asio::awaitable<morv_core::Json> {
    platform::anthropic::BetaSkills skills(client.transport());
    morv_core::Json params = morv_core::Json::object();
    co_return co_await skills.retrieve(skill_id, std::move(params));
  });
}

boost::asio::awaitable<schema::Skill> AnthropicSkillOperations::_retrieve_skill_info(
    std::string skill_id) {
  // The same request and parsing as retrieve, but without its info line.
  morv_core::Json raw = co_await _retrieve_raw(std::move(skill_id));
  co_return _parse_skill(raw);
}

// Returns a form with one entry, a file name and its bytes, or throws before any request is made.
// The MIME type is tested first, so a ZIP attachment is handled as an archive whatever its file
// name; a markdown file is recognised by its name alone, whatever its MIME type.
SkillUploadForm AnthropicSkillOperations::_format_skill_file(
    const schema::attachment::Attachment& file) const {
  if (file.mime_type == SKILL_ZIP_MIME_TYPE) {
    // Uploaded as it is, but never with an entry that would unpack outside
    // the skill's folder, by its name or through a link.
    std::optional<lm_invoker::internal::UnsafeEntry> unsafe;
    // Just a ValueError from the archive check is turned into the skill error; other exceptions
    // pass through as they are.
    try {
      unsafe = lm_invoker::internal::unsafe_entry(file.data);
    } catch (const morv_core::ValueError& error) {
      throw exceptions::SkillOperationError(
          {.message = std::string("Invalid skill archive: ") + error.what(),
           .class_name = class_name()});
    }
    if (unsafe) {
      throw exceptions::SkillOperationError({.message = "Invalid skill archive: entry " +
                                                        morv_core::py_repr_str(unsafe->name) + " " +
                                                        unsafe->fault + ".",
                                             .class_name = class_name()});
    }
    return {{file.filename, file.data}};
  }
  // The ending is compared exactly, case included.
  if (file.filename.ends_with(SKILL_MARKDOWN_EXTENSION)) {
    // The archive is named after the skill name found in the file's content, not after the
    // attachment: content naming "notes" is uploaded as "notes.zip". The service thus receives an
    // archive from this branch too.
    const std::string name = _extract_skill_name(file.data);
    return {{name + ".zip", lm_invoker::internal::pack_skill_file(name, file.data)}};
  }
  throw exceptions::SkillOperationError(
      {.message = "Unsupported file type: " + file.mime_type +
                  ". Please provide skills in ZIP archive containing SKILL.md or a single "
                  "SKILL.md file.",
       .class_name = class_name()});
}

void AnthropicSkillOperations::_check_create_kwargs(const morv_core::Json& kwargs) {
  // Null is refused as well, so a caller with no extra arguments must pass an empty object.
  if (!kwargs.is_object()) {
    throw morv_core::TypeError("create() keyword arguments must be a mapping");
  }
  // The upload form already supplies the files as a separate argument. A "display_title" in kwargs
  // is allowed and may be replaced by the caller.
  if (kwargs.contains("files")) {
    throw morv_core::TypeError("create() got multiple values for keyword argument 'files'");
  }
}

// Fetches pages until one announces no successor, parsing the items as it goes, and logs the total
// once at the end. The arguments are taken by value so that they live in this coroutine's frame
// across the fetches.
boost::asio::awaitable<std::vector<schema::Skill>> AnthropicSkillOperations::_paginate_skills(
    SkillParser parser_func, PageFetcher fetch_page, std::string log_message) {
  std::vector<schema::Skill> skills;
  std::set<std::string> seen_tokens;
  auto collect = [&](const morv_core::Json& page) {
    // The contains test must come first, because a lookup on a const page requires the key to
    // exist. A page with missing or null "data" counts as empty, while another type that is not a
    // list is an error.
    const morv_core::Json* data =
        page.is_object() && page.contains("data") ? &page["data"] : nullptr;
    if (data == nullptr || data->is_null()) {
      return;
    }
    if (!data->is_array()) {
      throw morv_core::TypeError("a page's 'data' must be a list");
    }
    // Items keep the service's order. If one cannot be parsed, the exception leaves the whole
    // operation and the skills gathered so far are lost.
    for (const auto& item : *data) {
      skills.push_back(parser_func(item));
    }
  };
  // The token of the page after `page`, when the page announces one.
  auto next_token = [](const morv_core::Json& page) -> std::optional<std::string> {
    if (!page.is_object()) {
      return std::nullopt;
    }
    auto has_more = page.find("has_more");
    // Both signs are needed to go on: "has_more" must be the boolean true and "next_page" a
    // non-empty string. {"has_more": false, "next_page": "x"} ends the list, and so does
    // {"has_more": true, "next_page": null}.
    if (has_more == page.end() || !has_more->is_boolean() || !has_more->get<bool>()) {
      return std::nullopt;
    }
    auto found = page.find("next_page");
    if (found == page.end() || !found->is_string() ||
        found->get_ref<const std::string&>().empty()) {
      return std::nullopt;
    }
    return found->get<std::string>();
  };
  morv_core::Json page = co_await fetch_page(std::nullopt);
  collect(page);
  // The token is read from the current page before that page is overwritten. If the first page
  // announces "a", page "a" announces "b" and page "b" announces "a" again, three pages are
  // collected and the loop stops with the warning.
  while (auto token = next_token(page)) {
    if (seen_tokens.contains(*token)) {
      lm_invoker::internal::InvokerPeer::logger(invoker()).warning(
          "Pagination loop detected: next_page " + *token + " was already processed");
      // A repeated token is not an error: the skills collected so far are still counted and
      // returned.
      break;
    }
    // Recorded before the fetch, so a page that names itself as its successor is caught on the
    // next turn.
    seen_tokens.insert(*token);
    page = co_await fetch_page(*token);
    collect(page);
  }
  const std::string placeholder = "{count}";
  // Replaces the first placeholder only: three skills turn "Found {count} skills." into "Found 3
  // skills.". A message without one is logged unchanged.
  if (auto at = log_message.find(placeholder); at != std::string::npos) {
    log_message.replace(at, placeholder.size(), std::to_string(skills.size()));
  }
  lm_invoker::internal::InvokerPeer::logger(invoker()).info(log_message);
  co_return skills;
}

schema::Skill AnthropicSkillOperations::_parse_skill(const morv_core::Json& data) {
  morv_core::Json metadata = morv_core::Json::object();
  for (std::string_view key : {"created_at", "updated_at", "latest_version"}) {
    metadata[std::string(key)] = required_member(data, key);
  }
  std::optional<std::string> version;
  // A missing, null or empty "version" falls back to "latest_version", so {"version": null,
  // "latest_version": 7} yields "7". When both are null the skill has no version.
  if (auto found = data.find("version"); found != data.end() && !found->is_null()) {
    version = anthropic_skill::optional_text(*found);
  }
  if (!version || version->empty()) {
    // Reads metadata while it is still intact; it is moved into the skill below.
    version = anthropic_skill::optional_text(metadata["latest_version"]);
  }
  return schema::Skill::create(required_text(data, "id"),
                               std::string(morv_core::to_string(schema::ModelProvider::kAnthropic)),
                               required_text(data, "source"), std::nullopt, std::move(version),
                               std::move(metadata));
}

// The skill type comes from the caller, since "source" is not read from a version record. The
// resulting id is the record's "skill_id", so versions of one skill share it and differ in their
// version field. A null "version" gives no version, with no fallback as in _parse_skill.
schema::Skill AnthropicSkillOperations::_parse_skill_version(const morv_core::Json& data,
                                                             const std::string& skill_type) {
  morv_core::Json metadata = morv_core::Json::object();
  for (std::string_view key : {"name", "created_at", "description", "directory"}) {
    metadata[std::string(key)] = required_member(data, key);
  }
  return schema::Skill::create(required_text(data, "skill_id"),
                               std::string(morv_core::to_string(schema::ModelProvider::kAnthropic)),
                               skill_type, std::nullopt,
                               anthropic_skill::optional_text(required_member(data, "version")),
                               std::move(metadata));
}

}  // namespace morv_inference::lm_invoker::operations
