/*
 * Gives examples a tool, arguments and a factory that takes a model and options.
 */
#pragma once

#include "morv_inference/lm_invoker/lm_invoker.hpp"

namespace schema = morv_inference::schema;
using morv_inference::schema::ModelId;
inline morv_core::Tool search_tool;
inline morv_core::Kwargs kwargs;
// An application's invoker.
struct MyInvoker {
  // Ignores both arguments and returns null, so the result must not be dereferenced.
  static std::shared_ptr<morv_inference::lm_invoker::BaseLMInvoker> create(
      ModelId, morv_inference::lm_invoker::LMInvokerOptions) {
    return nullptr;
  }
};
