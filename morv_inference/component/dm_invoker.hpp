// What the decision component uses of the decision-model family: the invoker
// base, its records, and the builder signature `from_config` takes.
//
//   DMInvokerBuilder builder = [](const ModelIdInput& id, const Json& credentials,
//                                 const Kwargs& config) {
//     return my_dm_invoker(id, credentials, config);
//   };
//
// `default_dm_invoker_builder()` is the library's `build_dm_invoker`.
#pragma once

#include <functional>
#include <memory>

#include "morv_core/json.hpp"
#include "morv_core/kwargs.hpp"
#include "morv_inference/dm_invoker/dm_invoker.hpp"
#include "morv_inference/request_processor/build_lm_request_processor.hpp"
#include "morv_inference/schema/dm_input.hpp"
#include "morv_inference/schema/dm_output.hpp"

namespace morv_inference::component {

using BaseDMInvoker = dm_invoker::BaseDMInvoker;
using DMQuestions = schema::DMQuestions;
using DMOutput = schema::DMOutput;

using DMInvokerBuilder = std::function<std::shared_ptr<BaseDMInvoker>(
    const request_processor::ModelIdInput& model_id, const morv_core::Json& credentials,
    const morv_core::Kwargs& config)>;

// Builds through `dm_invoker::build_dm_invoker`.
DMInvokerBuilder default_dm_invoker_builder();

}  // namespace morv_inference::component
