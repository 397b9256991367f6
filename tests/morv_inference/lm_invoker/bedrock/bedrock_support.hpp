// Shared set-up of the Bedrock invoker tests: an invoker signed with test
// credentials and pointed at a loopback Bedrock Runtime that checks them.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "morv_core/event_emitter.hpp"
#include "morv_core/json.hpp"
#include "morv_inference/lm_invoker/bedrock_lm_invoker.hpp"
#include "morv_inference/schema/lm_output.hpp"
#include "tests/support/bedrock_server.hpp"
#include "tests/support/comparable_output.hpp"
#include "tests/support/fixtures.hpp"

namespace bedrock_test {

using morv_core::Json;
using morv_inference::lm_invoker::BedrockInvokerArgs;
using morv_inference::lm_invoker::BedrockLMInvoker;
using morv_inference::lm_invoker::LMInvokerOptions;

// Names the model both to the invoker and to the server's registered replies, so a test has to use
// it on both sides.
inline constexpr const char* kModel = "anthropic.claude-3-5-haiku-20241022-v1:0";

// The server checks signatures with these credentials and args_for signs with them. Both take them
// from here, since a signature made with any other secret or region would not match.
inline morv_test::AwsTestCredentials test_credentials() {
  return {"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "us-east-1"};
}

// The endpoint is read from a server that already exists, and only its address goes into the
// arguments, so the server has to outlive the calls made to it.
inline BedrockInvokerArgs args_for(const morv_test::BedrockServer& server) {
  const auto credentials = test_credentials();
  BedrockInvokerArgs args;
  args.access_key_id = credentials.access_key_id;
  args.secret_access_key = morv_core::SecretString(credentials.secret_access_key);
  args.region_name = credentials.region;
  args.model_kwargs = {{"endpoint_url", server.endpoint_url()}};
  return args;
}

inline std::shared_ptr<BedrockLMInvoker> invoker_for(const morv_test::BedrockServer& server,
                                                     LMInvokerOptions options = {}) {
  return BedrockLMInvoker::create(kModel, args_for(server), std::move(options));
}

// The folder is added here, whereas callers of read_chunks write it out themselves.
inline Json fixture_json(const std::string& name) {
  return Json::parse(morv_test::read_fixture("bedrock/" + name));
}

using morv_test::comparable_output;

}  // namespace bedrock_test
