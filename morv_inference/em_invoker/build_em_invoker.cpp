/*
 * Maps each model provider to a factory for its embedding invoker and sends every build request
 * through that map. The two public overloads meet: the text form parses its id and calls the form
 * that takes a `ModelId`, which hands `utils::build_invoker` the rows whose factory is set. Both
 * the full table and the filtered copy are function-local statics, built on first use and
 * read-only from then on.
 */
#include "morv_inference/em_invoker/build_em_invoker.hpp"

#include <utility>

#include "morv_inference/em_invoker/azure_openai_em_invoker.hpp"
#include "morv_inference/em_invoker/bedrock_em_invoker.hpp"
#include "morv_inference/em_invoker/cohere_em_invoker.hpp"
#include "morv_inference/em_invoker/google_em_invoker.hpp"
#include "morv_inference/em_invoker/huggingface_em_invoker.hpp"
#include "morv_inference/em_invoker/jina_em_invoker.hpp"
#include "morv_inference/em_invoker/langchain_em_invoker.hpp"
#include "morv_inference/em_invoker/openai_em_invoker.hpp"
#include "morv_inference/em_invoker/snowflake_em_invoker.hpp"
#include "morv_inference/em_invoker/twelvelabs_em_invoker.hpp"
#include "morv_inference/em_invoker/vllm_em_invoker.hpp"
#include "morv_inference/em_invoker/voyage_em_invoker.hpp"

namespace morv_inference::em_invoker {

namespace {

using schema::ModelProvider;
using Table = utils::ProviderToInvokerMap<BaseEMInvoker>;

// Pairs the class name with a lambda that captures nothing and calls the class's own
// `from_kwargs`. The explicit return type turns the concrete pointer into a `BaseEMInvoker`
// pointer, so rows of unrelated classes fit one table.
template <class Invoker>
utils::InvokerClass<BaseEMInvoker> row(std::string name) {
  return {std::move(name), [](const morv_core::Kwargs& kwargs) -> std::shared_ptr<BaseEMInvoker> {
            return Invoker::from_kwargs(kwargs);
          }};
}

const Table& build_table() {
  static const Table table = {
      {ModelProvider::kAzureOpenAI, row<AzureOpenAIEMInvoker>("AzureOpenAIEMInvoker")},
      {ModelProvider::kBedrock, row<BedrockEMInvoker>("BedrockEMInvoker")},
      {ModelProvider::kCohere, row<CohereEMInvoker>("CohereEMInvoker")},
      {ModelProvider::kGoogle, row<GoogleEMInvoker>("GoogleEMInvoker")},
      {ModelProvider::kHuggingFace, row<HuggingFaceEMInvoker>("HuggingFaceEMInvoker")},
      {ModelProvider::kJina, row<JinaEMInvoker>("JinaEMInvoker")},
      {ModelProvider::kLangChain, row<LangChainEMInvoker>("LangChainEMInvoker")},
      {ModelProvider::kOpenAI, row<OpenAIEMInvoker>("OpenAIEMInvoker")},
      {ModelProvider::kSnowflake, row<SnowflakeEMInvoker>("SnowflakeEMInvoker")},
      {ModelProvider::kTwelveLabs, row<TwelveLabsEMInvoker>("TwelveLabsEMInvoker")},
      {ModelProvider::kVLLM, row<VLLMEMInvoker>("VLLMEMInvoker")},
      {ModelProvider::kVoyage, row<VoyageEMInvoker>("VoyageEMInvoker")},
  };
  return table;
}

// The rows that can build, in table order.
const Table& buildable_rows() {
  // The filter runs once, at the first build, and later calls share its result. It reads the
  // public map through `*`, so both views come from the same rows.
  static const Table rows = [] {
    Table kept;
    for (const auto& entry : *PROVIDER_TO_EM_INVOKER_MAP) {
      // An empty factory cannot be called, so its row is dropped here. `push_back` keeps the
      // remaining rows in their original order.
      if (entry.second.create) {
        kept.push_back(entry);
      }
    }
    return kept;
  }();
  return rows;
}

}  // namespace

// `constinit` makes the compiler refuse any run-time initialization, so the object is ready before
// other globals are set up. It is given only the address of `build_table`, not a finished table.
constinit const morv_core::StaticTable<Table> PROVIDER_TO_EM_INVOKER_MAP{&build_table};

std::shared_ptr<BaseEMInvoker> build_em_invoker(const schema::ModelId& model_id,
                                                const morv_core::Json& credentials,
                                                const morv_core::Kwargs& config) {
  return utils::build_invoker(model_id, credentials, config, buildable_rows());
}

// A malformed id fails in `from_string`, before the table is consulted.
std::shared_ptr<BaseEMInvoker> build_em_invoker(std::string_view model_id,
                                                const morv_core::Json& credentials,
                                                const morv_core::Kwargs& config) {
  return build_em_invoker(schema::ModelId::from_string(model_id), credentials, config);
}

}  // namespace morv_inference::em_invoker
