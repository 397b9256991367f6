// The `skill.version` namespace: the versions of one provider-hosted skill.
//
//   auto& versions = invoker->skill().version();
//   std::vector<schema::Skill> all = co_await versions.list(skill_id);
//   schema::Skill created = co_await versions.create(skill_id, attachment, kwargs);
//
// The base supports nothing: each operation raises `OperationUnsupportedError`
// ("'<invoker class>' does not support `skill.version.list()`.", with the
// invoker's class name). A provider form overrides what its provider offers
// and guards each override with the label "skill.version.<name>", so its
// failures reach the caller as `SkillOperationError`.
#pragma once

#include <boost/asio/awaitable.hpp>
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

class VersionOperations : public BaseOperations {
 public:
  using BaseOperations::BaseOperations;

  // The namespace's own class name, for the errors it raises.
  std::string class_name() const override { return "VersionOperations"; }

  virtual boost::asio::awaitable<std::vector<schema::Skill>> list(std::string skill_id);
  // `kwargs` go to the provider's create call.
  virtual boost::asio::awaitable<schema::Skill> create(std::string skill_id,
                                                       schema::attachment::Attachment file,
                                                       morv_core::Json kwargs);
  virtual boost::asio::awaitable<schema::Skill> retrieve(std::string skill_id, std::string version);
  virtual boost::asio::awaitable<void> delete_(std::string skill_id, std::string version);

 protected:
  // Runs a provider form's operation under the family's guard, labelled
  // "skill.version.<operation>".
  template <typename Result>
  boost::asio::awaitable<Result> guarded(std::string_view operation,
                                         boost::asio::awaitable<Result> body) const {
    return guard_operation<exceptions::SkillOperationError>(
        class_name(), "skill.version." + std::string(operation), std::move(body));
  }
};

}  // namespace morv_inference::lm_invoker::operations
