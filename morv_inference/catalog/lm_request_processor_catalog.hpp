// Named request processors (a prompt builder and an invoker in one) from
// catalog records.
//
//   auto processors = LMRequestProcessorCatalog::from_csv("processors.csv");
//   const Json variables = {{"query", "Hi"}};
//   LMOutput out = co_await processors.get("answer_question")->process(variables);
//
// Columns (all required, any may be empty): "name", "model_id",
// "credentials", "config" (read as `LMInvokerCatalog` reads them: "${VAR}"
// placeholders, "env:"/"raw:" credentials, "obj:" references from the
// loader's `objects`), "system_template", "user_template" and
// "prompt_builder_kwargs" (a JSON object of the builder's further options).
// Every record builds a prompt builder, so at least one template is needed.
//
// Errors: the base's column errors; the invoker catalog's model-id,
// credential and reference errors, in that order; ValueError "At least one of
// `system_template` or `user_template` must be provided." before any invoker
// is built; TypeError for builder options that are not an object (an empty
// one counts as none) or that the builder does not take; the invoker
// builder's errors.
#pragma once

#include <memory>
#include <string_view>
#include <utility>

#include "morv_inference/catalog/catalog.hpp"
#include "morv_inference/request_processor/lm_request_processor.hpp"

namespace morv_inference::catalog {

extern const ColumnSet LM_REQUEST_PROCESSOR_REQUIRED_COLUMNS;

class LMRequestProcessorCatalog
    : public BaseCatalog<LMRequestProcessorCatalog, request_processor::LMRequestProcessor> {
 public:
  static constexpr std::string_view kClassName = "LMRequestProcessorCatalog";

  using BaseCatalog::BaseCatalog;

  static std::pair<morv_core::Json, std::shared_ptr<request_processor::LMRequestProcessor>>
  _init_component(const CatalogRecord& data, const CatalogObjects& objects = {});
};

}  // namespace morv_inference::catalog
