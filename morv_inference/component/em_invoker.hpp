// What the embedding component needs of an embedding invoker: the
// embedding family's `EMInvoker` interface, which every `BaseEMInvoker`
// implements.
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
#include "morv_inference/em_invoker/em_invoker.hpp"
#include "morv_inference/request_processor/build_lm_request_processor.hpp"
#include "morv_inference/schema/type_alias.hpp"

namespace morv_inference::component {

using EMInput = em_invoker::EMInput;
using EMResult = em_invoker::EMResult;
using BaseEMInvoker = em_invoker::EMInvoker;

// Builds the invoker of a model id's provider (the family's `build_em_invoker`).
using EMInvokerBuilder = std::function<std::shared_ptr<BaseEMInvoker>(
    const request_processor::ModelIdInput& model_id, const morv_core::Json& credentials,
    const morv_core::Kwargs& config)>;

}  // namespace morv_inference::component
