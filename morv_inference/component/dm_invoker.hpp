// What the decision component needs of a decision-model invoker, until the
// decision-model subsystem supplies its invoker base and records: one
// asynchronous `invoke`.
//
// The state is a `DMValue`; the named questions and the output are JSON here
// (the component reads neither), where the decision subsystem will give
// `DMQuestion` and `DMOutput` records.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>

#include "morv_core/json.hpp"
#include "morv_inference/request_processor/build_lm_request_processor.hpp"
#include "morv_inference/schema/type_alias.hpp"

namespace morv_inference::component {

// Question name to question, as a JSON object.
using DMQuestions = morv_core::Json;
using DMOutput = morv_core::Json;

class BaseDMInvoker {
 public:
  virtual ~BaseDMInvoker() = default;
  virtual boost::asio::awaitable<DMOutput> invoke(
      schema::DMValue state, DMQuestions questions,
      std::optional<morv_core::Json> hyperparameters = std::nullopt,
      std::optional<morv_core::Json> trace_attributes = std::nullopt) = 0;
};

using DMInvokerBuilder = std::function<std::shared_ptr<BaseDMInvoker>(
    const request_processor::ModelIdInput& model_id, const morv_core::Json& credentials,
    const morv_core::Kwargs& config)>;

}  // namespace morv_inference::component
