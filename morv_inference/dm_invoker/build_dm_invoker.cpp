/*
 * Builds a decision model invoker by looking up its provider in a table of factories. The text
 * overload parses the id and hands over to the `ModelId` overload, which passes the table to the
 * shared builder. Supporting another provider takes a row in the table.
 */
#include "morv_inference/dm_invoker/build_dm_invoker.hpp"

#include "morv_inference/dm_invoker/openai_dm_invoker.hpp"
#include "morv_inference/dm_invoker/openrouter_dm_invoker.hpp"
#include "morv_inference/dm_invoker/zududore_dm_invoker.hpp"

namespace morv_inference::dm_invoker {

namespace {

const DMInvokerMap& build_provider_to_dm_invoker_map() {
  static const DMInvokerMap table = {
      {schema::ModelProvider::kOpenAI, {"OpenAIDMInvoker", &OpenAIDMInvoker::from_kwargs}},
      {schema::ModelProvider::kOpenRouter,
       {"OpenRouterDMInvoker", &OpenRouterDMInvoker::from_kwargs}},
      {schema::ModelProvider::kZuduDore, {"ZuduDoreDMInvoker", &ZuduDoreDMInvoker::from_kwargs}},
  };
  return table;
}

}  // namespace

// Stores just the address of the builder function, fixed at compile time. Static initializers in
// other translation units can therefore use the table whatever order they run in.
constinit const morv_core::StaticTable<DMInvokerMap> PROVIDER_TO_DM_INVOKER_MAP{
    &build_provider_to_dm_invoker_map};

std::shared_ptr<BaseDMInvoker> build_dm_invoker(const schema::ModelId& model_id,
                                                const utils::Credentials& credentials,
                                                const morv_core::Kwargs& config) {
  return utils::build_invoker(model_id, credentials, config, *PROVIDER_TO_DM_INVOKER_MAP);
}

std::shared_ptr<BaseDMInvoker> build_dm_invoker(std::string_view model_id,
                                                const utils::Credentials& credentials,
                                                const morv_core::Kwargs& config) {
  return build_dm_invoker(schema::ModelId::from_string(model_id), credentials, config);
}

}  // namespace morv_inference::dm_invoker
