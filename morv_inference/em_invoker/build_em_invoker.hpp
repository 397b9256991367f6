// Builds an embedding invoker from a model id, credentials and a configuration.
//
//   auto invoker = build_em_invoker("openai/text-embedding-3-small", Json("sk-..."));
//   auto local = build_em_invoker("vllm/http://127.0.0.1:8000/v1:BAAI/bge-m3");
//   auto azure = build_em_invoker(
//       "azure-openai/https://my-resource.openai.azure.com/openai/v1:my-deployment", Json("key"));
//   auto vertex = build_em_invoker("google/text-embedding-004", Json("/keys/sa.json"));
//   auto cortex = build_em_invoker(
//       "snowflake/snowflake-arctic-embed-m-v1.5", nullptr,
//       Kwargs{{"connection_config", {{"account", "xy12345"}, {"token", "<PAT>"}}}});
//
// Model-id forms and credentials by provider:
//   openai        "openai/<model>" or "openai/<base URL>:<model>"; key text, else OPENAI_API_KEY
//   azure-openai  "azure-openai/<endpoint ending in /openai/v1>:<deployment>"; key text, else
//                 AZURE_OPENAI_API_KEY
//   google        "google/<model>"; key text (else GOOGLE_API_KEY), a service-account file
//                 path ending in ".json", or the file's contents as a mapping (Vertex AI)
//   huggingface   "huggingface/<org>/<model>"; key text, else HF_TOKEN
//   vllm          "vllm/<base URL>:<model>"; key text when the server wants one
//   snowflake     "snowflake/<model>" or "snowflake/<account URL>:<model>"; the connection
//                 settings in `config` under "connection_config"
//   langchain     "langchain/<module>.<Class>:<model>"; a mapping of the class's options
//
// Give credentials only through `credentials`: the configuration is logged
// (without "api_key", "client_config", "connection_config" and every other
// entry whose name denotes a secret).
//
// Throws: ValueError for a malformed model id or an unknown provider, and
// "Invalid model provider: '<provider>'.\nValid providers include:\n- '...'"
// (the table's rows in order) for a provider without an embedding invoker;
// the chosen class's construction errors unchanged.
#pragma once

#include <memory>
#include <string_view>

#include "morv_core/json.hpp"
#include "morv_core/kwargs.hpp"
#include "morv_core/static_table.hpp"
#include "morv_inference/em_invoker/em_invoker.hpp"
#include "morv_inference/schema/model_id.hpp"
#include "morv_inference/utils/build_invoker.hpp"

namespace morv_inference::em_invoker {

// Provider to embedding-invoker class, in table order. A row whose factory is
// empty has no invoker in this build yet and is left out of the table the
// builder is given.
extern const morv_core::StaticTable<utils::ProviderToInvokerMap<BaseEMInvoker>>
    PROVIDER_TO_EM_INVOKER_MAP;

std::shared_ptr<BaseEMInvoker> build_em_invoker(const schema::ModelId& model_id,
                                                const morv_core::Json& credentials = nullptr,
                                                const morv_core::Kwargs& config = {});
std::shared_ptr<BaseEMInvoker> build_em_invoker(std::string_view model_id,
                                                const morv_core::Json& credentials = nullptr,
                                                const morv_core::Kwargs& config = {});

}  // namespace morv_inference::em_invoker
