// The ready-made language-model component: answers a `query`.
//
//   auto component = GenericLMComponent::from_config<GenericLMComponent>(
//       "openai/gpt-5-nano", nullptr, {}, "Talk like a {role}.");
//   // Named before the await, as invoke_options.hpp asks.
//   LMInvocation invocation{.prompt_kwargs = {{"role", "pirate"}}};
//   LMOutput out = co_await component->invoke("Where is the treasure?", std::move(invocation));
//   const Kwargs inputs{{"query", "Hi"}, {"role", "pirate"}};
//   std::any result = co_await component->run(inputs);
//
// Its one slot asks for the prompt variable `query`; the default prompt is
// the history followed by a user message holding the query. `run` reaches
// `invoke` with the named arguments: "history", "extra_contents",
// "hyperparameters", "event_emitter", "max_calls", "trace_attributes" and
// "slot" as the invocation's own, every other name a prompt variable.
// Errors are `_invoke_lm`'s, unchanged.
#pragma once

#include <any>
#include <boost/asio/awaitable.hpp>
#include <set>
#include <string>

#include "morv_inference/component/lm_component.hpp"

namespace morv_inference::component {

class GenericLMComponent : public LMComponent {
 public:
  std::set<std::string> prompt_vars() const override { return {"query"}; }
  std::string default_system_template() const override { return ""; }
  std::string default_user_template() const override { return "{query}"; }

  // `invocation.prompt_kwargs` holds the further prompt variables; `query`
  // joins them.
  boost::asio::awaitable<schema::LMOutput> invoke(std::string query,
                                                  LMInvocation invocation = {}) const;

 protected:
  boost::asio::awaitable<std::any> run_main(const morv_core::Kwargs& kwargs) override;
};

}  // namespace morv_inference::component
