#include "morv_inference/lm_invoker/operations/skill_operations/version_operations/version_operations.hpp"

namespace morv_inference::lm_invoker::operations {

// Each operation is a coroutine so that, like a provider call, it fails when
// awaited rather than when called.

boost::asio::awaitable<std::vector<schema::Skill>> VersionOperations::list(std::string) {
  raise_unsupported("`skill.version.list()`");
  co_return std::vector<schema::Skill>{};
}

boost::asio::awaitable<schema::Skill> VersionOperations::create(std::string,
                                                                schema::attachment::Attachment,
                                                                morv_core::Json) {
  raise_unsupported("`skill.version.create()`");
  co_return schema::Skill{};
}

boost::asio::awaitable<schema::Skill> VersionOperations::retrieve(std::string, std::string) {
  raise_unsupported("`skill.version.retrieve()`");
  co_return schema::Skill{};
}

boost::asio::awaitable<void> VersionOperations::delete_(std::string, std::string) {
  raise_unsupported("`skill.version.delete()`");
  co_return;
}

}  // namespace morv_inference::lm_invoker::operations
