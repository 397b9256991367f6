#pragma once

namespace header_example {
namespace schema = morv_inference::schema;
inline std::shared_ptr<morv_inference::em_invoker::BaseEMInvoker> invoker;
}  // namespace header_example
