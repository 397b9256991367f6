// What the embedding component needs of an embedding invoker, until the
// embedding subsystem supplies its invoker base: one asynchronous `invoke`.
//
//   class MyEmbedder : public BaseEMInvoker { ... invoke(...) override; };
//
// `content` is one input (one vector back) or a list of inputs (a list of
// vectors, one per input, in order). The invoker records the kept trace
// attributes on its span; its own failures reach the caller unchanged.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_inference/request_processor/build_lm_request_processor.hpp"
#include "morv_inference/schema/type_alias.hpp"

namespace morv_inference::component {

using EMInput = std::variant<schema::EMContent, std::vector<schema::EMContent>>;
using EMResult = std::variant<schema::Vector, std::vector<schema::Vector>>;

class BaseEMInvoker {
 public:
  virtual ~BaseEMInvoker() = default;
  virtual boost::asio::awaitable<EMResult> invoke(
      EMInput content, std::optional<morv_core::Json> hyperparameters = std::nullopt,
      std::optional<morv_core::Json> trace_attributes = std::nullopt) = 0;
};

// Builds the invoker of a model id's provider (the family's `build_em_invoker`).
using EMInvokerBuilder = std::function<std::shared_ptr<BaseEMInvoker>(
    const request_processor::ModelIdInput& model_id, const morv_core::Json& credentials,
    const morv_core::Kwargs& config)>;

}  // namespace morv_inference::component
