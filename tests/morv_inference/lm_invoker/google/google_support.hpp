// Shared set-up of the Google invoker tests: an invoker pointed at a loopback
// Gen AI server, the routes of its model, and output comparison that ignores
// the ids the library makes itself.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "morv_core/event_emitter.hpp"
#include "morv_core/json.hpp"
#include "morv_inference/lm_invoker/google_lm_invoker.hpp"
#include "morv_inference/schema/lm_output.hpp"
#include "tests/support/comparable_output.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/provider_server.hpp"

namespace google_test {

using morv_core::Json;
using morv_inference::lm_invoker::GoogleInvokerArgs;
using morv_inference::lm_invoker::GoogleLMInvoker;
using morv_inference::lm_invoker::LMInvokerOptions;

inline constexpr const char* kModel = "gemini-2.5-flash";
inline constexpr const char* kGenerate = "/v1beta/models/gemini-2.5-flash:generateContent";
inline constexpr const char* kStream = "/v1beta/models/gemini-2.5-flash:streamGenerateContent";

inline GoogleInvokerArgs args_for(const morv_test::ProviderServer& server,
                                  std::string key = "AIza-test-key") {
  GoogleInvokerArgs args;
  args.api_key = morv_core::SecretString(std::move(key));
  args.model_kwargs = {{"base_url", server.base_url()}};
  return args;
}

inline std::shared_ptr<GoogleLMInvoker> invoker_for(const morv_test::ProviderServer& server,
                                                    LMInvokerOptions options = {},
                                                    std::string model = kModel) {
  return GoogleLMInvoker::create(std::move(model), args_for(server), std::move(options));
}

using morv_test::comparable_output;

// The collected events as "type:value", with each id replaced by the order
// in which it first appeared ("#1", "#2", ...), so block framing shows.
inline std::vector<std::string> event_trace(const morv_core::CollectingEventHandler& collector) {
  std::vector<std::string> ids;
  std::vector<std::string> trace;
  for (const auto& event : collector.events()) {
    std::string id = event->id.value_or("");
    auto it = std::find(ids.begin(), ids.end(), id);
    if (it == ids.end()) {
      ids.push_back(id);
      it = ids.end() - 1;
    }
    std::string value =
        event->value.is_string() ? event->value.get<std::string>() : event->value.dump();
    trace.push_back(event->type + "#" + std::to_string(it - ids.begin() + 1) +
                    (value.empty() ? "" : ":" + value));
  }
  return trace;
}

}  // namespace google_test
