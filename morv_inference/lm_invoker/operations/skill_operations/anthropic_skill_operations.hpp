// The Anthropic form of the `skill` namespace, over the Skills beta service.
//
//   auto& skills = anthropic_invoker->skill();
//   schema::Skill skill = co_await skills.create(skill_md, title, kwargs);
//   std::vector<schema::Skill> all = co_await skills.list();
//   co_await skills.delete_(skill.id);   // its versions first, then the skill
//
// A ZIP attachment ("application/zip") is uploaded as it is, once its entry
// names are checked (no absolute paths, no ".." parts); a lone skill file
// named "*.md" is packed into "<name>.zip" with the single entry
// "<name>/SKILL.md", the name read from its front matter. Listings follow the
// service's pages and stop, with a warning, at a page token already fetched.
// Each provider call runs in its own client scope of the invoker.
//
// Every public operation is guarded: a `SkillOperationError` passes as it is,
// any other failure becomes one with the message "Failed to execute
// `skill.<name>()`: <failure text>" and the failure nested; cancellation
// passes unchanged.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_inference/lm_invoker/operations/client_scope.hpp"
#include "morv_inference/lm_invoker/operations/skill_operations/skill_operations.hpp"

namespace platform::anthropic {
class AsyncAnthropic;
}

namespace morv_inference::lm_invoker::operations {

class AnthropicVersionOperations;

// One provider call on the invoker's Anthropic client.
using AnthropicClientCall =
    std::function<boost::asio::awaitable<morv_core::Json>(platform::anthropic::AsyncAnthropic&)>;

// The files of a skill upload: (file name, bytes) pairs.
using SkillUploadForm = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::string_view SKILL_ZIP_MIME_TYPE = "application/zip";
inline constexpr std::string_view SKILL_MARKDOWN_EXTENSION = ".md";
inline constexpr std::string_view DEFAULT_SKILL_NAME = "SKILL.md";
inline constexpr std::string_view INTERNAL_SERVER_ERROR_MSG = "internal server error";

class AnthropicSkillOperations : public SkillOperations {
 public:
  // Each provider call runs once in `scope`, the invoker's client scope.
  AnthropicSkillOperations(BaseLMInvoker& invoker,
                           ClientScope<platform::anthropic::AsyncAnthropic> scope);
  ~AnthropicSkillOperations() override;

  const SupportedMethods& supported_methods() const override;
  std::string class_name() const override { return "AnthropicSkillOperations"; }

  boost::asio::awaitable<schema::Skill> create(schema::attachment::Attachment file,
                                               std::optional<std::string> name,
                                               morv_core::Json kwargs) override;
  boost::asio::awaitable<std::vector<schema::Skill>> list() override;
  boost::asio::awaitable<std::vector<schema::Skill>> list_skill() override;
  boost::asio::awaitable<schema::Skill> retrieve(std::string skill_id) override;
  // Deletes every version, then the skill. Versions that the service fails
  // with its internal server error are skipped and then reported together;
  // the skill then stays.
  boost::asio::awaitable<void> delete_(std::string skill_id) override;
  boost::asio::awaitable<schema::Skill> update(std::string skill_id,
                                               schema::attachment::Attachment file,
                                               morv_core::Json kwargs) override;
  boost::asio::awaitable<std::vector<schema::Skill>> list_versions(std::string skill_id) override;

  VersionOperations& version() override;

  // --- shared with the version namespace; unguarded ---
  using SkillParser = std::function<schema::Skill(const morv_core::Json&)>;
  // The page after `page_token`; the first page for none.
  using PageFetcher =
      std::function<boost::asio::awaitable<morv_core::Json>(std::optional<std::string>)>;

  boost::asio::awaitable<morv_core::Json> _retrieve_raw(std::string skill_id);
  boost::asio::awaitable<schema::Skill> _retrieve_skill_info(std::string skill_id);
  // One pair; `SkillOperationError` for a file that is neither a ZIP archive
  // nor a "*.md" skill file, or whose archive entry names are unsafe.
  SkillUploadForm _format_skill_file(const schema::attachment::Attachment& file) const;
  // The keyword arguments of an upload, which the files fill themselves:
  // TypeError for ones that are not a mapping or that name "files".
  static void _check_create_kwargs(const morv_core::Json& kwargs);
  // Every item of the first page and the pages after it; logs `log_message`
  // with "{count}" replaced by the number of items.
  boost::asio::awaitable<std::vector<schema::Skill>> _paginate_skills(SkillParser parser_func,
                                                                      PageFetcher fetch_page,
                                                                      std::string log_message);
  static schema::Skill _parse_skill(const morv_core::Json& data);
  static schema::Skill _parse_skill_version(const morv_core::Json& data,
                                            const std::string& skill_type);
  boost::asio::awaitable<morv_core::Json> _call(AnthropicClientCall call) const;

 private:
  boost::asio::awaitable<schema::Skill> create_unguarded(schema::attachment::Attachment file,
                                                         std::optional<std::string> name,
                                                         morv_core::Json kwargs);
  boost::asio::awaitable<std::vector<schema::Skill>> list_unguarded();
  boost::asio::awaitable<std::vector<schema::Skill>> list_skill_unguarded();
  boost::asio::awaitable<schema::Skill> retrieve_unguarded(std::string skill_id);
  boost::asio::awaitable<void> delete_unguarded(std::string skill_id);
  boost::asio::awaitable<schema::Skill> update_unguarded(std::string skill_id,
                                                         schema::attachment::Attachment file,
                                                         morv_core::Json kwargs);
  boost::asio::awaitable<std::vector<schema::Skill>> list_versions_unguarded(std::string skill_id);

  ClientScope<platform::anthropic::AsyncAnthropic> scope_;
  std::unique_ptr<AnthropicVersionOperations> version_;
};

}  // namespace morv_inference::lm_invoker::operations
