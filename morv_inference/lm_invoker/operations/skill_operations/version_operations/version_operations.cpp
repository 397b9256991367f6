#include "morv_inference/lm_invoker/operations/skill_operations/version_operations/version_operations.hpp"

#include "morv_core/python_repr.hpp"
#include "morv_inference/exceptions/exceptions.hpp"
#include "morv_inference/lm_invoker/lm_invoker.hpp"

namespace morv_inference::lm_invoker::operations {

// Each operation is a coroutine so that, like a provider call, it fails when
// awaited rather than when called.

const SupportedMethods& VersionOperations::supported_methods() const {
  static const SupportedMethods kNone;
  return kNone;
}

void VersionOperations::unsupported(std::string_view operation) const {
  const std::string invoker_class = invoker().class_name();
  throw exceptions::OperationUnsupportedError({.message = morv_core::py_repr_str(invoker_class) +
                                                          " does not support `" +
                                                          std::string(operation) + "`.",
                                               .class_name = invoker_class});
}

boost::asio::awaitable<std::vector<schema::Skill>> VersionOperations::list(std::string) {
  unsupported("skill.version.list()");
  co_return std::vector<schema::Skill>{};
}

boost::asio::awaitable<schema::Skill> VersionOperations::create(std::string,
                                                                schema::attachment::Attachment,
                                                                morv_core::Json) {
  unsupported("skill.version.create()");
  co_return schema::Skill{};
}

boost::asio::awaitable<schema::Skill> VersionOperations::retrieve(std::string, std::string) {
  unsupported("skill.version.retrieve()");
  co_return schema::Skill{};
}

boost::asio::awaitable<void> VersionOperations::delete_(std::string, std::string) {
  unsupported("skill.version.delete()");
  co_return;
}

}  // namespace morv_inference::lm_invoker::operations
