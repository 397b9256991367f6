// The Anthropic form of the `skill.version` namespace, reached as
// `anthropic_invoker->skill().version()`.
//
//   auto& versions = anthropic_invoker->skill().version();
//   schema::Skill created = co_await versions.create(skill_id, skill_zip, kwargs);
//   co_await versions.delete_(skill_id, *created.version);
//
// Each record carries the skill's own type, looked up once per operation.
// Every public operation is guarded with the label "skill.version.<name>":
// a `SkillOperationError` passes as it is, any other failure becomes one
// naming the operation, with the failure nested; cancellation passes.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_inference/lm_invoker/operations/skill_operations/version_operations/version_operations.hpp"

namespace morv_inference::lm_invoker::operations {

class AnthropicSkillOperations;

class AnthropicVersionOperations : public VersionOperations {
 public:
  AnthropicVersionOperations(BaseLMInvoker& invoker, AnthropicSkillOperations& skill_ops)
      : VersionOperations(invoker), skill_ops_(skill_ops) {}

  const SupportedMethods& supported_methods() const override;
  std::string class_name() const override { return "AnthropicVersionOperations"; }

  boost::asio::awaitable<std::vector<schema::Skill>> list(std::string skill_id) override;
  boost::asio::awaitable<schema::Skill> create(std::string skill_id,
                                               schema::attachment::Attachment file,
                                               morv_core::Json kwargs) override;
  boost::asio::awaitable<schema::Skill> retrieve(std::string skill_id,
                                                 std::string version) override;
  boost::asio::awaitable<void> delete_(std::string skill_id, std::string version) override;

 private:
  boost::asio::awaitable<std::vector<schema::Skill>> list_unguarded(std::string skill_id);
  boost::asio::awaitable<schema::Skill> create_unguarded(std::string skill_id,
                                                         schema::attachment::Attachment file,
                                                         morv_core::Json kwargs);
  boost::asio::awaitable<schema::Skill> retrieve_unguarded(std::string skill_id,
                                                           std::string version);
  boost::asio::awaitable<void> delete_unguarded(std::string skill_id, std::string version);

  AnthropicSkillOperations& skill_ops_;
};

}  // namespace morv_inference::lm_invoker::operations
