// The `skill` namespace of an invoker: agent skills that the provider keeps,
// and the validation of a lone skill file (a SKILL.md with YAML front matter).
//
//   auto& skills = invoker->skill();
//   if (skills.supported_methods().contains("create")) {
//     std::optional<std::string> title = "My skill";
//     schema::Skill skill = co_await skills.create(attachment, title, kwargs);
//     std::vector<schema::Skill> versions = co_await skills.version().list(skill.id);
//   }
//
// The base supports nothing: each operation raises `OperationUnsupportedError`
// naming the invoker's class ("'MyInvoker' does not support
// `skill.create()`."), and so does every access of `version()`. A provider
// form overrides what its provider offers and guards each override with the
// label "skill.<name>", so its failures reach the caller as
// `SkillOperationError`. `list_skill`, `update` and `list_versions` are
// deprecated: they warn once and then run.
//
// The skill-file functions raise `SkillOperationError` with the namespace's
// own class name: "Invalid skill format." (with ": " and the cause's text for
// text that is not UTF-8 and for YAML syntax errors, the cause nested), or
// "Invalid skill name '<name>'.".
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_inference/exceptions/exceptions.hpp"
#include "morv_inference/lm_invoker/operations/base_operations.hpp"
#include "morv_inference/lm_invoker/operations/operation_guard.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"
#include "morv_inference/schema/skill.hpp"

namespace morv_inference::lm_invoker::operations {

class VersionOperations;

// 1 to 64 lower-case ASCII letters and digits in groups joined by single
// hyphens; matched against the whole name.
inline constexpr std::string_view SKILL_NAME_PATTERN =
    "^(?=.{1,64}$)(?!.*--)[a-z0-9]+(?:-[a-z0-9]+)*$";
inline constexpr std::string_view FRONTMATTER_DELIMITER = "---";
inline constexpr std::string_view NAME_FIELD = "name";
inline constexpr std::string_view INVALID_SKILL_FORMAT_MSG = "Invalid skill format.";

class SkillOperations : public BaseOperations {
 public:
  using BaseOperations::BaseOperations;

  // The namespace's own class name, for the errors it raises.
  std::string class_name() const override { return "SkillOperations"; }

  // `name` is the display title; `kwargs` go to the provider's create call.
  virtual boost::asio::awaitable<schema::Skill> create(schema::attachment::Attachment file,
                                                       std::optional<std::string> name,
                                                       morv_core::Json kwargs);
  virtual boost::asio::awaitable<std::vector<schema::Skill>> list();
  // Deprecated: runs `list()`.
  virtual boost::asio::awaitable<std::vector<schema::Skill>> list_skill();
  virtual boost::asio::awaitable<schema::Skill> retrieve(std::string skill_id);
  virtual boost::asio::awaitable<void> delete_(std::string skill_id);
  // Deprecated: use `version().create(...)`.
  virtual boost::asio::awaitable<schema::Skill> update(std::string skill_id,
                                                       schema::attachment::Attachment file,
                                                       morv_core::Json kwargs);
  // Deprecated: use `version().list(...)`.
  virtual boost::asio::awaitable<std::vector<schema::Skill>> list_versions(std::string skill_id);

  // The sub-namespace, made on first access and kept by a provider form.
  virtual VersionOperations& version();

  // The validated skill name in the front matter of a lone skill file.
  std::string _extract_skill_name(std::string_view data) const;
  // The front matter as parsed: scalars, sequences and mappings only.
  morv_core::Json _parse_frontmatter(std::string_view data) const;
  // The raw front matter block, or none when the text has none.
  static std::optional<std::string> _extract_frontmatter(std::string_view text);

 protected:
  // The deprecation warnings of `update` and `list_versions`, for a provider
  // form that runs them.
  void _warn_update_deprecated() const;
  void _warn_list_versions_deprecated() const;

  // Runs a provider form's operation under the family's guard, labelled
  // "skill.<operation>".
  template <typename Result>
  boost::asio::awaitable<Result> guarded(std::string_view operation,
                                         boost::asio::awaitable<Result> body) const {
    return guard_operation<exceptions::SkillOperationError>(
        class_name(), "skill." + std::string(operation), std::move(body));
  }
};

}  // namespace morv_inference::lm_invoker::operations
