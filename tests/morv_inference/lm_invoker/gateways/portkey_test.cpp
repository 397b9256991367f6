/*
 * Checks the Portkey invoker from its arguments to the request that leaves it. Authentication is
 * settled at construction, where the chosen method is logged and the client arguments are fixed,
 * and the request's headers are then read back from a loopback server. Keys and config text are
 * searched for in logs, client arguments and client identities, where they must not appear.
 * Further tests cover thinking budgets, streamed thinking, retry settings, client lifecycles and
 * the builder. Log captures start before create, because the messages of interest are written
 * there.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "morv_core/errors.hpp"
#include "morv_core/event_emitter.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_inference/client_management/client_manager.hpp"
#include "morv_inference/lm_invoker/build_lm_invoker.hpp"
#include "morv_inference/lm_invoker/portkey_lm_invoker.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"
#include "platform/openai/client.hpp"
#include "tests/support/client_modes.hpp"
#include "tests/support/error_message.hpp"
#include "tests/support/provider_server.hpp"
#include "tests/support/run.hpp"
#include "tests/support/streamed_call.hpp"

namespace {

using morv_core::Json;
using morv_core::LogLevel;
using morv_core::SecretString;
using morv_inference::lm_invoker::LMInvokerOptions;
using morv_inference::lm_invoker::PortkeyArgs;
using morv_inference::lm_invoker::PortkeyLMInvoker;
using morv_inference::schema::ClientConfig;
using morv_inference::schema::ClientLifecycle;
using morv_inference::schema::LMInput;
using morv_inference::schema::LMOutput;
using morv_test::ProviderServer;

constexpr const char* kPath = "/chat/completions";
// The two keys differ in text so that a swap between the gateway header and the authorization
// header is caught.
constexpr const char* kGatewayKey = "pk-gateway-secret";
constexpr const char* kProviderKey = "sk-provider-secret";

// Replaces the whole of `model_kwargs`, so anything a caller had put there is lost. The arguments
// come in by value, which leaves the caller's copy without the server's address.
PortkeyArgs at(const ProviderServer& server, PortkeyArgs args) {
  args.model_kwargs = {{"base_url", server.base_url()}};
  return args;
}

// A model-catalog entry behind the loopback gateway.
PortkeyArgs catalog(const ProviderServer& server, std::string model_name) {
  PortkeyArgs args;
  args.api_key = SecretString(kGatewayKey);
  args.model_name = std::move(model_name);
  return at(server, std::move(args));
}

// A bare `true` names no budget, which makes the invoker fill in its default of 1024 tokens.
LMInvokerOptions thinking_on() {
  LMInvokerOptions options;
  options.thinking = true;
  return options;
}

// Keeps the object's own order, so the expected lists below also fix the order in which fields are
// written.
std::vector<std::string> names(const Json& object) {
  std::vector<std::string> found;
  for (const auto& [name, value] : object.items()) {
    found.push_back(name);
  }
  return found;
}

// Each case sets some arguments and states what must come of them: the client argument names, the
// info lines, the headers and the model in the body. Together they show the precedence of config
// over the other methods, and when a provider key is sent.
TEST(PortkeyInvoker, EachAuthenticationPathSendsItsHeaders) {
  struct Case {
    std::string name;
    PortkeyArgs args;
    // Just the names that follow the four present in each case, in the order they are added.
    std::vector<std::string> client_kwargs;
    std::vector<std::string> info_lines;
    std::vector<std::pair<std::string, std::string>> headers;  // "" value: absent
    Json model;
  };
  const std::string fixed = "api_key,max_retries,request_timeout,strict_open_ai_compliance";
  std::vector<Case> cases;
  {
    // The provider, its key and a custom host are all set below, yet none of them may reach a
    // header once a config is given. The model name is still sent in the body.
    Case c{"config wins over everything else",
           {},
           {"config"},
           {"Using Portkey Config ID authentication with parameters: ['config']"},
           {{"x-portkey-config", "pc-routing-7"},
            {"x-portkey-provider", ""},
            {"x-portkey-custom-host", ""},
            {"authorization", ""}},
           "@openai-custom/gpt-5-nano"};
    c.args.config = SecretString("pc-routing-7");
    c.args.model_name = "@openai-custom/gpt-5-nano";
    c.args.provider = "openai";
    c.args.provider_api_key = SecretString(kProviderKey);
    c.args.custom_host = "https://llm.internal.example/v1";
    cases.push_back(std::move(c));
  }
  {
    // The name alone, with its `@slug/model` form, selects this method. Nothing beyond the gateway
    // key has to be sent, so the logged parameter list is empty.
    Case c{"catalog model name",
           {},
           {},
           {"Using Portkey Model Catalog authentication with parameters: []"},
           {{"x-portkey-provider", ""}, {"authorization", ""}},
           "@openai-custom/gpt-5-nano"};
    c.args.model_name = "@openai-custom/gpt-5-nano";
    cases.push_back(std::move(c));
  }
  {
    // A provider that starts with `@` refers to a catalog entry, so the provider key set below is
    // dropped: there is one info line and no authorization header.
    Case c{"catalog slug as the provider",
           {},
           {"provider"},
           {"Using Portkey Provider authentication with parameters: ['provider']"},
           {{"x-portkey-provider", "@openai-custom"}, {"authorization", ""}},
           "gpt-5-nano"};
    c.args.model_name = "gpt-5-nano";
    c.args.provider = "@openai-custom";
    c.args.provider_api_key = SecretString(kProviderKey);
    cases.push_back(std::move(c));
  }
  {
    // Two lines are logged because the method is reported once before the key is added and once
    // after, the second list being longer by `Authorization`.
    Case c{"direct provider with its key",
           {},
           {"provider", "Authorization"},
           {"Using Portkey Provider authentication with parameters: ['provider']",
            "Using Portkey Provider authentication with parameters: ['provider', 'Authorization']"},
           {{"x-portkey-provider", "openai"},
            {"authorization", std::string("Bearer ") + kProviderKey}},
           "gpt-5-nano"};
    c.args.model_name = "gpt-5-nano";
    c.args.provider = "openai";
    c.args.provider_api_key = SecretString(kProviderKey);
    cases.push_back(std::move(c));
  }
  {
    // The custom host comes first in both the client arguments and the log, ahead of the provider,
    // and the key is last.
    Case c{"provider behind a custom host",
           {},
           {"custom_host", "provider", "Authorization"},
           {"Using Portkey Provider authentication with parameters: ['custom_host', 'provider']",
            "Using Portkey Provider authentication with parameters: ['custom_host', 'provider', "
            "'Authorization']"},
           {{"x-portkey-custom-host", "http://vllm.internal:8000/v1"},
            {"x-portkey-provider", "openai"},
            {"authorization", std::string("Bearer ") + kProviderKey}},
           "qwen3-8b"};
    c.args.model_name = "qwen3-8b";
    c.args.provider = "openai";
    c.args.provider_api_key = SecretString(kProviderKey);
    c.args.custom_host = "http://vllm.internal:8000/v1";
    cases.push_back(std::move(c));
  }

  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProviderServer server;
    server.json("POST", kPath, "portkey/completion.json");
    // Set here for all cases, so that a case lists only what makes it different.
    c.args.api_key = SecretString(kGatewayKey);
    morv_core::LogCapture capture;
    auto invoker = PortkeyLMInvoker::create(at(server, c.args));
    std::vector<std::string> expected_kwargs = {"api_key", "max_retries", "request_timeout",
                                                "strict_open_ai_compliance"};
    // For the direct provider this gives six names: the four fixed ones, then `provider` and
    // `Authorization`.
    expected_kwargs.insert(expected_kwargs.end(), c.client_kwargs.begin(), c.client_kwargs.end());
    EXPECT_EQ(names(invoker->client_kwargs()), expected_kwargs);
    // Read before the invoke, so the exact comparison covers what construction logged and nothing
    // from the call.
    EXPECT_EQ(capture.messages(LogLevel::kInfo), c.info_lines);

    LMOutput output = morv_test::run(invoker->invoke(LMInput(std::string("Hi"))));
    EXPECT_EQ(output.text(), "Hello from the gateway.");
    const auto request = server.last_request();
    EXPECT_EQ(request.header("x-portkey-api-key"), kGatewayKey);
    for (const auto& [name, value] : c.headers) {
      if (value.empty()) {
        EXPECT_FALSE(request.header(name).has_value()) << name;
      } else {
        EXPECT_EQ(request.header(name), value) << name;
      }
    }
    EXPECT_EQ(request.json()["model"], c.model);
    // `model` comes after `stream` in the body, and no authentication argument leaks into it.
    EXPECT_EQ(names(request.json()), (std::vector<std::string>{"messages", "stream", "model"}));
    // No key in the client arguments, the log or the printed invoker state.
    for (const char* secret : {kGatewayKey, kProviderKey}) {
      // The name `Authorization` may be listed among these arguments, as in the direct provider
      // case, but the text of the key must not be found in their dump.
      EXPECT_EQ(invoker->client_kwargs().dump().find(secret), std::string::npos);
      for (const auto& record : capture.records()) {
        EXPECT_EQ(record.message.find(secret), std::string::npos) << record.message;
      }
    }
  }
}

TEST(PortkeyInvoker, ConfigAloneLetsTheGatewayPickTheModel) {
  // The config routes the call and names the model on the gateway's side,
  // so the body carries none unless the call gives one.
  for (const bool stream : {false, true}) {
    SCOPED_TRACE(stream ? "streamed" : "standard");
    ProviderServer server;
    // The fixture has to match the kind of call, since the server answers with either an event
    // stream or one JSON body. The two hold different texts, which is why the expected text
    // depends on `stream`.
    if (stream) {
      server.sse("POST", kPath, "portkey/thinking.sse");
    } else {
      server.json("POST", kPath, "portkey/completion.json");
    }
    PortkeyArgs args;
    args.api_key = SecretString(kGatewayKey);
    args.config = SecretString("pc-routing-7");
    auto invoker = PortkeyLMInvoker::create(at(server, args));
    const LMOutput output =
        stream ? morv_test::streamed_call(*invoker, LMInput(std::string("Hi"))).output
               : morv_test::run(invoker->invoke(LMInput(std::string("Hi"))));
    EXPECT_EQ(output.text(), stream ? "Hello!" : "Hello from the gateway.");
    const auto request = server.last_request();
    EXPECT_EQ(request.header("x-portkey-config"), "pc-routing-7");
    EXPECT_EQ(names(request.json()), (std::vector<std::string>{"messages", "stream"}));
    EXPECT_EQ(request.json()["stream"], stream);
  }

  ProviderServer server;
  server.json("POST", kPath, "portkey/completion.json");
  PortkeyArgs args;
  args.api_key = SecretString(kGatewayKey);
  args.config = SecretString("pc-routing-7");
  auto invoker = PortkeyLMInvoker::create(at(server, args));
  // The model is given here as a hyperparameter of the single call, and it then takes the same
  // place in the body as a model name set at construction.
  morv_test::run(invoker->invoke(LMInput(std::string("Hi")), Json{{"model", "gpt-5-nano"}}));
  EXPECT_EQ(names(server.last_request().json()),
            (std::vector<std::string>{"messages", "stream", "model"}));
  EXPECT_EQ(server.last_request().json()["model"], "gpt-5-nano");
}

// A config's text usually carries a provider key: it reaches the gateway's
// header and nothing that is kept, logged or shown, whichever way it came.
TEST(PortkeyInvoker, TheConfigTextIsHeldAsASecret) {
  // The inner key is the marker searched for below: finding `sk-inside` anywhere but in the header
  // means that the config was kept or printed in clear.
  const std::string config_text =
      R"({"provider":"openai","api_key":"sk-inside-the-config","retry":{"attempts":2}})";
  ProviderServer server;
  server.json("POST", kPath, "portkey/completion.json");
  auto manager = std::make_shared<morv_inference::client_management::ClientManager>();
  morv_core::LogCapture capture;
  // Three ways in: typed arguments, the builder and keyword arguments. The last two receive the
  // config as a plain string, so they have to wrap it themselves before anything is logged.
  const std::vector<std::shared_ptr<morv_inference::lm_invoker::BaseLMInvoker>> invokers = {
      PortkeyLMInvoker::create(
          [&] {
            PortkeyArgs args = at(server, {});
            args.api_key = SecretString(kGatewayKey);
            args.config = SecretString(config_text);
            return args;
          }(),
          [&] {
            LMInvokerOptions options;
            // Only this first invoker is given the manager, which is why a single tracked client
            // is expected at the end.
            options.client_config =
                ClientConfig::create(ClientLifecycle::kPersistent, nullptr, manager);
            return options;
          }()),
      // The builder logs its configuration: the config stays out of it.
      morv_inference::lm_invoker::build_lm_invoker(
          "portkey/gpt-5-nano", Json(kGatewayKey),
          morv_core::Kwargs{{"config", config_text},
                            {"model_kwargs", Json{{"base_url", server.base_url()}}}}),
      PortkeyLMInvoker::from_kwargs(
          morv_core::Kwargs{{"api_key", kGatewayKey},
                            {"config", config_text},
                            {"model_kwargs", Json{{"base_url", server.base_url()}}}}),
  };
  for (const auto& invoker : invokers) {
    // The cast to a reference throws if an entry is of another type, so a wrong class from the
    // builder fails the test here.
    const auto& portkey = dynamic_cast<const PortkeyLMInvoker&>(*invoker);
    EXPECT_TRUE(portkey.client_kwargs().contains("config"));
    EXPECT_EQ(portkey.client_kwargs().dump().find("sk-inside"), std::string::npos);
    morv_test::run(invoker->invoke(LMInput(std::string("Hi"))));
    // The header must carry the text unchanged, which shows that hiding it elsewhere did not alter
    // what is sent.
    EXPECT_EQ(server.last_request().header("x-portkey-config"), config_text);
  }
  const auto tracked = manager->tracked_clients();
  ASSERT_EQ(tracked.size(), 1u);
  EXPECT_EQ(tracked[0].identity.dump().find("sk-inside"), std::string::npos);
  // The identity holds a digest in place of the text. Equal configs still give equal identities,
  // so clients can be matched without keeping the secret.
  EXPECT_TRUE(tracked[0].identity["config"].get<std::string>().starts_with("sha1:"));
  for (const auto& record : capture.records()) {
    EXPECT_EQ(record.message.find("sk-inside"), std::string::npos) << record.message;
  }
}

TEST(PortkeyInvoker, AuthenticationErrors) {
  morv_core::LogCapture capture;
  PortkeyArgs no_key;
  no_key.provider = "openai";
  no_key.model_name = "gpt-5-nano";
  // The provider is accepted as the method first, and its missing key is noticed after that.
  EXPECT_EQ(morv_test::error_of([&] { PortkeyLMInvoker::create(no_key); }),
            "`provider_api_key` is required when using provider authentication.");
  // Exactly one line: the one for `provider` is written before the error, and the second, with
  // `Authorization`, is never reached.
  EXPECT_EQ(capture.count(LogLevel::kInfo, "Using Portkey Provider authentication"), 1u);

  const std::string none = "No authentication method provided. Valid authentication methods:\n" +
                           std::string(morv_inference::lm_invoker::VALID_AUTH_METHODS);
  // A slug with no `/model` part does not count as a catalog model name, so no method is left.
  PortkeyArgs slug_only;
  slug_only.model_name = "@catalog-slug";
  EXPECT_EQ(morv_test::error_of([&] { PortkeyLMInvoker::create(slug_only); }), none);
  // Empty texts are treated as not given when the method is chosen, so this ends in the same error
  // as passing nothing.
  PortkeyArgs empty_texts;
  empty_texts.config = SecretString("");
  empty_texts.custom_host = "";
  EXPECT_EQ(morv_test::error_of([&] { PortkeyLMInvoker::create(empty_texts); }), none);
  // The expected message was built from the library's own constant, so its ending is checked
  // against literal text as well.
  EXPECT_TRUE(
      none.ends_with("(parameters: `config`)\nSee more details in the documentation: "
                     "https://portkey.ai/docs/api-reference/inference-api/introduction"));

  PortkeyArgs three;
  three.portkey_api_key = SecretString("pk-old");
  three.api_key = SecretString("");  // empty, and still present here
  three.provider_api_key = SecretString(kProviderKey);
  // A config would be a valid method by itself; the clash between the three keys is reported all
  // the same.
  three.config = SecretString("pc-1");
  EXPECT_EQ(morv_test::error_of([&] { PortkeyLMInvoker::create(three); }),
            "Cannot specify both `api_key`, `provider_api_key`, and `portkey_api_key`.Please use "
            "`api_key` for Portkey API key and `provider_api_key` for provider API key.");
}

// When the old `portkey_api_key` is present, `api_key` changes its meaning and is taken as the
// provider's key. The headers at the end show each key in its new place, after a deprecation
// warning.
TEST(PortkeyInvoker, DeprecatedGatewayKeyMovesTheOtherKeyToTheProvider) {
  ProviderServer server;
  server.json("POST", kPath, "portkey/completion.json");
  morv_core::LogCapture capture;
  PortkeyArgs args;
  args.portkey_api_key = SecretString(kGatewayKey);
  args.api_key = SecretString(kProviderKey);
  args.provider = "openai";
  args.model_name = "gpt-5-nano";
  auto invoker = PortkeyLMInvoker::create(at(server, args));
  EXPECT_TRUE(capture.contains(LogLevel::kWarning, "`portkey_api_key` is deprecated"));
  morv_test::run(invoker->invoke(LMInput(std::string("Hi"))));
  EXPECT_EQ(server.last_request().header("x-portkey-api-key"), kGatewayKey);
  EXPECT_EQ(server.last_request().header("authorization"), std::string("Bearer ") + kProviderKey);
}

TEST(PortkeyInvoker, ThinkingBudgetAndCompliance) {
  ProviderServer server;
  server.json("POST", kPath, "portkey/completion.json");
  const PortkeyArgs args = catalog(server, "@anthropic/claude-sonnet-4-5");
  auto invoker = PortkeyLMInvoker::create(args, thinking_on());
  // Turning thinking on switches strict compliance off, and the header carries that as the text
  // `false`.
  EXPECT_EQ(invoker->client_kwargs()["strict_open_ai_compliance"], false);
  EXPECT_EQ(invoker->thinking().kwargs, (Json{{"budget_tokens", 1024}}));
  morv_test::run(invoker->invoke(LMInput(std::string("Hi"))));
  EXPECT_EQ(server.last_request().json()["thinking"].dump(),
            R"({"type":"enabled","budget_tokens":1024})");
  EXPECT_EQ(server.last_request().header("x-portkey-strict-open-ai-compliance"), "false");

  // Construction alone validates the setting, so these cases need no request. The arguments are
  // captured by reference and used unchanged each time.
  auto with_budget = [&](Json thinking_arg) {
    LMInvokerOptions options;
    options.thinking = thinking_arg;
    return PortkeyLMInvoker::create(args, options);
  };
  // 1023 is one below the smallest budget and is refused; 1024, tried next, is accepted, and that
  // line passes by not throwing.
  EXPECT_EQ(morv_test::error_of([&] {
              with_budget(Json{{"enabled", true}, {"kwargs", {{"budget_tokens", 1023}}}});
            }),
            "The thinking `budget_tokens` must be greater than or equal to 1024.");
  with_budget(Json{{"enabled", true}, {"kwargs", {{"budget_tokens", 1024}}}});
  EXPECT_EQ(morv_test::error_of([&] {
              with_budget(Json{{"enabled", true}, {"effort", "high"}});
            }),
            "`thinking.effort` is not supported by PortkeyLMInvoker; use provider-specific "
            "`thinking.kwargs`.");

  auto plain = PortkeyLMInvoker::create(args);
  // Without thinking the argument is kept with a null value, and null means that the header is not
  // sent at all.
  EXPECT_TRUE(plain->client_kwargs()["strict_open_ai_compliance"].is_null());
  morv_test::run(plain->invoke(LMInput(std::string("Hi"))));
  EXPECT_FALSE(server.last_request().json().contains("thinking"));
  EXPECT_FALSE(server.last_request().header("x-portkey-strict-open-ai-compliance").has_value());
}

TEST(PortkeyInvoker, StreamedThinkingComesFromContentBlocks) {
  ProviderServer server;
  server.sse("POST", kPath, "portkey/thinking.sse");
  auto invoker =
      PortkeyLMInvoker::create(catalog(server, "@anthropic/claude-sonnet-4-5"), thinking_on());
  auto [output, emitted] = morv_test::streamed_call(*invoker, LMInput(std::string("Hi")));
  std::vector<std::string> events;
  for (const auto& event : emitted) {
    // Keeps the thinking and response events and drops the others. A colon is added only for a
    // string value, so `thinking_start:` in the expected list means that the value is an empty
    // string.
    if (event->type.starts_with("thinking") || event->type.starts_with("response")) {
      events.push_back(event->type +
                       (event->value.is_string() ? ":" + event->value.get<std::string>() : ""));
    }
  }
  EXPECT_EQ(events, (std::vector<std::string>{"thinking_start:", "thinking:The user greets me.",
                                              "thinking_end:", "response_start:", "response:Hello!",
                                              "response_end:"}));
  ASSERT_EQ(output.thinkings().size(), 1u);
  EXPECT_EQ(output.text(), "Hello!");
  ASSERT_TRUE(output.token_usage.has_value());
  // The token count comes from the stream itself, although the request did not ask for it through
  // `stream_options`.
  EXPECT_EQ(output.token_usage->input_tokens, 40);
  EXPECT_FALSE(server.last_request().json().contains("stream_options"));
}

TEST(PortkeyInvoker, RetryPolicyAndClientLifecycle) {
  ProviderServer server;
  server.json("POST", kPath, "portkey/completion.json");
  const PortkeyArgs args = catalog(server, "@openai/gpt-5-nano");
  LMInvokerOptions policy;
  policy.retry_config =
      morv_inference::lm_invoker::RetryConfigArg(Json{{"timeout", 30.0}, {"max_retries", 2}});
  auto ephemeral = PortkeyLMInvoker::create(args, policy);
  // The timeout is configured in seconds and handed to the client in milliseconds, so 30.0 becomes
  // 30000.
  EXPECT_EQ(ephemeral->client_kwargs()["request_timeout"], 30000);
  EXPECT_EQ(ephemeral->client_kwargs()["max_retries"], 2);
  // An ephemeral invoker makes a client for each call and keeps none, so asking for it is an error
  // and not a null result. The two calls that follow must use separate clients.
  EXPECT_EQ(morv_test::error_of([&] { ephemeral->client(); }),
            "client is not available in ephemeral mode; no client is retained between calls.");
  morv_test::expect_a_client_per_call(server.http(), {morv_test::answering_call(*ephemeral),
                                                      morv_test::answering_call(*ephemeral)});

  LMInvokerOptions persistent;
  persistent.client_config = morv_inference::lm_invoker::ClientConfigArg(
      ClientConfig::create(ClientLifecycle::kPersistent));
  auto kept = PortkeyLMInvoker::create(args, persistent);
  morv_test::expect_one_kept_client(*kept, &server.http());

  // A manager shares one client between invokers of equal arguments only.
  auto manager = std::make_shared<morv_inference::client_management::ClientManager>();
  LMInvokerOptions shared;
  shared.client_config = morv_inference::lm_invoker::ClientConfigArg(
      ClientConfig::create(ClientLifecycle::kPersistent, nullptr, manager));
  auto first = PortkeyLMInvoker::create(args, shared);
  auto second = PortkeyLMInvoker::create(args, shared);
  PortkeyArgs other = args;
  other.api_key = SecretString("pk-other");
  // Same manager but another key: create itself throws, so the second key can never be served by
  // the first one's client. The type of the exception is left open.
  EXPECT_ANY_THROW(PortkeyLMInvoker::create(other, shared));
  // Run after the refused create, so the two invokers must still share one client despite that
  // attempt.
  morv_test::expect_one_shared_client(*first, *second, *manager, &server.http());
}

TEST(PortkeyInvoker, BuilderAndAttachments) {
  ProviderServer server;
  server.json("POST", kPath, "portkey/completion.json");
  // The cut is made at the first slash, which leaves the catalog name with its own slash intact. A
  // plain string as credentials is taken as the gateway key.
  auto built =
      morv_inference::lm_invoker::build_lm_invoker("portkey/@openai/gpt-5-nano", Json(kGatewayKey));
  EXPECT_EQ(built->class_name(), "PortkeyLMInvoker");
  EXPECT_EQ(built->model_name(), "@openai/gpt-5-nano");
  // Credentials given as an object are spread over the arguments by name, so the provider and its
  // key can be passed along with the gateway key.
  auto mapped = morv_inference::lm_invoker::build_lm_invoker(
      "portkey/gpt-5-nano",
      Json{{"api_key", kGatewayKey}, {"provider", "openai"}, {"provider_api_key", kProviderKey}});
  EXPECT_TRUE(mapped->model_name() == std::optional<std::string>("gpt-5-nano"));
  morv_core::Kwargs unknown;
  // A hyperparameter is not a constructor argument, so the builder refuses it with a TypeError and
  // does not ignore it.
  unknown.set("temperature", 0.2);
  EXPECT_THROW(morv_inference::lm_invoker::build_lm_invoker("portkey/@openai/gpt-5-nano",
                                                            Json(kGatewayKey), unknown),
               morv_core::TypeError);

  auto invoker = PortkeyLMInvoker::create(catalog(server, "@openai/gpt-5-nano"));
  auto video = std::make_shared<morv_inference::schema::attachment::Attachment>("vid", "clip.mp4",
                                                                                "video/mp4", "mp4");
  EXPECT_THROW(morv_test::run(invoker->invoke(LMInput(std::vector<morv_inference::schema::Message>{
                   morv_inference::schema::Message::create(
                       morv_inference::schema::MessageRole::kUser, {video})}))),
               morv_core::ValueError);
  // Nothing reached the server: the video is refused while the request is being built.
  EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace
