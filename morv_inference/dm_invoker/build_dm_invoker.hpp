// Define the factory for beta decision model invokers.
//
//   auto invoker = build_dm_invoker("zududore/jev-latest", Json("zd-..."));
//   auto routed = build_dm_invoker("openrouter/zududore/jev-1.13", nullptr,
//                                  Kwargs{{"provider", "zududore"}});  // OPENROUTER_API_KEY
//   auto custom = build_dm_invoker("zududore/jev-latest", nullptr,
//                                  Kwargs{{"model_kwargs", {{"base_url", gateway}}}});
//
// Build a beta decision model invoker using shared credential conventions:
// the shared builder (`utils::build_invoker`) puts the model name into
// "model_name", logs the configuration without its secrets, and only then
// puts text credentials into "api_key". "openai/", "openrouter/" and
// "zududore/" ids are accepted, in that table order.
//
// Throws ValueError for a malformed model id and "Invalid model provider:
// '<provider>'.\nValid providers include:\n- 'openai'\n- 'openrouter'\n-
// 'zududore'" for any other provider; TypeError for an option the invoker
// does not take (a base-URL path on an "openai" id included); and whatever
// the invoker's construction raises.
#pragma once

#include <memory>
#include <string_view>

#include "morv_core/kwargs.hpp"
#include "morv_core/static_table.hpp"
#include "morv_inference/dm_invoker/dm_invoker.hpp"
#include "morv_inference/schema/model_id.hpp"
#include "morv_inference/utils/build_invoker.hpp"

namespace morv_inference::dm_invoker {

using DMInvokerMap = utils::ProviderToInvokerMap<BaseDMInvoker>;

extern const morv_core::StaticTable<DMInvokerMap> PROVIDER_TO_DM_INVOKER_MAP;

std::shared_ptr<BaseDMInvoker> build_dm_invoker(const schema::ModelId& model_id,
                                                const utils::Credentials& credentials = nullptr,
                                                const morv_core::Kwargs& config = {});
std::shared_ptr<BaseDMInvoker> build_dm_invoker(std::string_view model_id,
                                                const utils::Credentials& credentials = nullptr,
                                                const morv_core::Kwargs& config = {});

}  // namespace morv_inference::dm_invoker
