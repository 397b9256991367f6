// Shared set-up of the xAI invoker tests: an invoker pointed at the
// in-process xAI service, and the output and events of one call.
#pragma once

#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morv_core/event_emitter.hpp"
#include "morv_core/json.hpp"
#include "morv_inference/lm_invoker/xai_lm_invoker.hpp"
#include "morv_inference/schema/lm_output.hpp"
#include "tests/support/block_events.hpp"
#include "tests/support/comparable_output.hpp"
#include "tests/support/run.hpp"
#include "tests/support/streamed_call.hpp"
#include "tests/support/xai_server.hpp"

namespace xai_test {

using morv_core::Json;
using morv_inference::lm_invoker::LMInvokerOptions;
using morv_inference::lm_invoker::XAIInvokerArgs;
using morv_inference::lm_invoker::XAILMInvoker;
using morv_inference::schema::LMInput;
using morv_inference::schema::LMOutput;

inline constexpr const char* kModel = "grok-4";

inline XAIInvokerArgs args_for(const morv_test::XaiServer& server) {
  XAIInvokerArgs args;
  args.api_key = morv_core::SecretString("xai-test-key");
  args.model_kwargs = {{"api_host", server.address()}};
  return args;
}

inline std::shared_ptr<XAILMInvoker> invoker_for(const morv_test::XaiServer& server,
                                                 LMInvokerOptions options = {},
                                                 const std::string& model = kModel) {
  return XAILMInvoker::create(model, args_for(server), std::move(options));
}

// Starts this test program again, running no test, with `variables`
// ("NAME=value") in place of its own variables of those names; `actions` as
// for posix_spawn, whose result it returns.
inline int spawn_this_program(const std::vector<std::string>& variables,
                              const posix_spawn_file_actions_t& actions, pid_t& pid) {
  std::vector<std::string> environment = variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view variable(*entry);
    const auto name = variable.substr(0, variable.find('=') + 1);
    const auto replaced = [&](const std::string& given) { return given.starts_with(name); };
    if (std::none_of(variables.begin(), variables.end(), replaced)) {
      environment.emplace_back(variable);
    }
  }
  std::vector<char*> envp;
  for (auto& entry : environment) {
    envp.push_back(entry.data());
  }
  envp.push_back(nullptr);
  std::string program = "/proc/self/exe";
  std::string filter = "--gtest_filter=-*";
  char* argv[] = {program.data(), filter.data(), nullptr};
  return ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
}

using morv_test::streamed_call;
using morv_test::StreamedCall;

using morv_test::block_events;

using morv_test::comparable_output;

}  // namespace xai_test
