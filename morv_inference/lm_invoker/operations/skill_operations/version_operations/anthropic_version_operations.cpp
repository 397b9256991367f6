/*
 * Lists, creates, retrieves and deletes the versions of one skill through the Anthropic Skills
 * beta service. Each public method only moves its arguments into an unguarded coroutine and hands
 * that to the guard. The coroutines borrow the parent namespace, `skill_ops_`, for client calls,
 * upload packing, paging and parsing, so it must outlive this object. Parsing a version needs the
 * type of its skill as a separate argument, which is why all but deletion also fetch the parent
 * skill.
 */
#include "morv_inference/lm_invoker/operations/skill_operations/version_operations/anthropic_version_operations.hpp"

#include "morv_core/python_repr.hpp"
#include "morv_inference/exceptions/exceptions.hpp"
#include "morv_inference/lm_invoker/internal/invoker_peer.hpp"
#include "morv_inference/lm_invoker/operations/skill_operations/anthropic_skill_operations.hpp"
#include "platform/anthropic/client.hpp"
#include "platform/anthropic/skills.hpp"

namespace morv_inference::lm_invoker::operations {

const SupportedMethods& AnthropicVersionOperations::supported_methods() const {
  // Built once and returned by reference. The entries are the public operation names, so "delete"
  // stands without the underscore of the C++ method.
  static const SupportedMethods kSupported{"list", "create", "retrieve", "delete"};
  return kSupported;
}

boost::asio::awaitable<std::vector<schema::Skill>> AnthropicVersionOperations::list(
    std::string skill_id) {
  // The coroutine takes its parameters by value, so the moved string lives in its frame across
  // every suspension. The body starts only when awaited, which lets the guard see all of its
  // failures.
  return guarded("list", list_unguarded(std::move(skill_id)));
}

boost::asio::awaitable<schema::Skill> AnthropicVersionOperations::create(
    std::string skill_id, schema::attachment::Attachment file, morv_core::Json kwargs) {
  return guarded("create",
                 create_unguarded(std::move(skill_id), std::move(file), std::move(kwargs)));
}

boost::asio::awaitable<schema::Skill> AnthropicVersionOperations::retrieve(std::string skill_id,
                                                                           std::string version) {
  return guarded("retrieve", retrieve_unguarded(std::move(skill_id), std::move(version)));
}

boost::asio::awaitable<void> AnthropicVersionOperations::delete_(std::string skill_id,
                                                                 std::string version) {
  return guarded("delete", delete_unguarded(std::move(skill_id), std::move(version)));
}

boost::asio::awaitable<std::vector<schema::Skill>> AnthropicVersionOperations::list_unguarded(
    std::string skill_id) {
  // Fetched once before paging, since every version on every page is parsed with this skill's
  // type; a failure here ends the listing before any page is requested.
  const schema::Skill skill = co_await skill_ops_._retrieve_skill_info(skill_id);
  // Called once per page, so it keeps its own copy of `skill_id`; the original is still needed for
  // the log message below.
  AnthropicSkillOperations::PageFetcher fetch_page =
      [this,
       skill_id](std::optional<std::string> page_token) -> boost::asio::awaitable<morv_core::Json> {
    // Capturing by reference is sound because the call is awaited in this same expression, so
    // `page_token` and the captures outlive it.
    co_return co_await skill_ops_._call([&](platform::anthropic::AsyncAnthropic& client)
                                            -> boost::asio::awaitable<morv_core::Json> {
      auto versions = platform::anthropic::BetaSkills(client.transport()).versions();
      morv_core::Json params = morv_core::Json::object();
      // Without a token the parameters stay empty, which asks for the first page.
      if (page_token) {
        params["page"] = *page_token;
      }
      co_return co_await versions.list(skill_id, std::move(params));
    });
  };
  AnthropicSkillOperations::SkillParser parse_version =
      [skill_type = skill.skill_type](const morv_core::Json& version_data) {
        return AnthropicSkillOperations::_parse_skill_version(version_data, skill_type);
      };
  // "{count}" is left in literally; `_paginate_skills` fills it in once the total is known.
  std::string message =
      "Found {count} versions for skill " + morv_core::py_repr_str(skill_id) + ".";
  co_return co_await skill_ops_._paginate_skills(std::move(parse_version), std::move(fetch_page),
                                                 std::move(message));
}

boost::asio::awaitable<schema::Skill> AnthropicVersionOperations::create_unguarded(
    std::string skill_id, schema::attachment::Attachment file, morv_core::Json kwargs) {
  const schema::Skill skill = co_await skill_ops_._retrieve_skill_info(skill_id);
  // The file and the keyword arguments are both checked before the upload, so a bad one raises
  // without creating a version.
  auto files = skill_ops_._format_skill_file(file);
  AnthropicSkillOperations::_check_create_kwargs(kwargs);
  morv_core::Json response = co_await skill_ops_._call(
      [&](platform::anthropic::AsyncAnthropic& client) -> boost::asio::awaitable<morv_core::Json> {
        auto versions = platform::anthropic::BetaSkills(client.transport()).versions();
        // `files` and `kwargs` are moved out, so this callable may run only once; a second run
        // would upload moved-from values. `skill_id` is not moved because the log line still reads
        // it.
        co_return co_await versions.create(skill_id, std::move(files), std::move(kwargs));
      });
  schema::Skill created =
      AnthropicSkillOperations::_parse_skill_version(response, skill.skill_type);
  // Reached only after the response has been parsed; a version missing from it is logged as an
  // empty string.
  internal::InvokerPeer::logger(invoker()).info(
      "Created new version " + morv_core::py_repr_str(created.version.value_or("")) +
      " for skill " + morv_core::py_repr_str(skill_id) + ".");
  co_return created;
}

boost::asio::awaitable<schema::Skill> AnthropicVersionOperations::retrieve_unguarded(
    std::string skill_id, std::string version) {
  morv_core::Json record = co_await skill_ops_._call(
      [&](platform::anthropic::AsyncAnthropic& client) -> boost::asio::awaitable<morv_core::Json> {
        auto versions = platform::anthropic::BetaSkills(client.transport()).versions();
        morv_core::Json params = morv_core::Json::object();
        // The service call takes the version first and the skill second, the reverse of this
        // method's own parameters. Both are strings, so a swap would still compile.
        co_return co_await versions.retrieve(version, skill_id, std::move(params));
      });
  // Needed only for the skill's type, so it follows the version call and is skipped when that call
  // fails.
  const schema::Skill skill = co_await skill_ops_._retrieve_skill_info(skill_id);
  co_return AnthropicSkillOperations::_parse_skill_version(record, skill.skill_type);
}

boost::asio::awaitable<void> AnthropicVersionOperations::delete_unguarded(std::string skill_id,
                                                                          std::string version) {
  // The reply is dropped and the parent skill is not fetched, as nothing is parsed here. A failed
  // call throws, so the log line below is written only after a deletion that succeeded.
  co_await skill_ops_._call(
      [&](platform::anthropic::AsyncAnthropic& client) -> boost::asio::awaitable<morv_core::Json> {
        auto versions = platform::anthropic::BetaSkills(client.transport()).versions();
        morv_core::Json params = morv_core::Json::object();
        co_return co_await versions.delete_(version, skill_id, std::move(params));
      });
  internal::InvokerPeer::logger(invoker()).info("Deleted version " +
                                                morv_core::py_repr_str(version) + " of skill " +
                                                morv_core::py_repr_str(skill_id) + ".");
}

}  // namespace morv_inference::lm_invoker::operations
