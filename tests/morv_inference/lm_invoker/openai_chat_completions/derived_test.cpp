/*
 * Exercises four chat completions invokers (DeepSeek, OpenRouter, SEA-LION and Snowflake) against
 * a local HTTP server and checks both the request that goes out and the output built from the
 * reply. The Loopback classes swap in the server's address; Snowflake needs none, because its
 * endpoint is an argument of create. A typical test registers replies on the server, builds an
 * invoker, runs it through the blocking invoke helper and then reads server.last_request().
 * Replies for one path are used in the order they were registered, so the order of registrations
 * and of calls must match. Expected failures are compared by their full message through
 * error_text.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "morv_core/errors.hpp"
#include "morv_inference/lm_invoker/build_lm_invoker.hpp"
#include "morv_inference/lm_invoker/deepseek_lm_invoker.hpp"
#include "morv_inference/lm_invoker/internal/invoker_peer.hpp"
#include "morv_inference/lm_invoker/openrouter_lm_invoker.hpp"
#include "morv_inference/lm_invoker/sea_lion_lm_invoker.hpp"
#include "morv_inference/lm_invoker/snowflake_lm_invoker.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"
#include "morv_inference/schema/attachment/url_attachment.hpp"
#include "tests/support/provider_server.hpp"
#include "tests/support/run.hpp"
#include "tests/support/scoped_env.hpp"

namespace {

using morv_core::Json;
using morv_core::SecretString;
using morv_inference::lm_invoker::DeepSeekArgs;
using morv_inference::lm_invoker::DeepSeekLMInvoker;
using morv_inference::lm_invoker::LMInvokerOptions;
using morv_inference::lm_invoker::OpenAIChatCompletionsArgs;
using morv_inference::lm_invoker::OpenRouterArgs;
using morv_inference::lm_invoker::OpenRouterLMInvoker;
using morv_inference::lm_invoker::SeaLionArgs;
using morv_inference::lm_invoker::SeaLionLMInvoker;
using morv_inference::lm_invoker::SnowflakeArgs;
using morv_inference::lm_invoker::SnowflakeLMInvoker;
using morv_inference::lm_invoker::internal::InvokerPeer;
using morv_inference::schema::LMInput;
using morv_inference::schema::LMOutput;
using morv_inference::schema::Message;
using morv_inference::schema::MessageRole;
using morv_inference::schema::ModelId;
using morv_test::ProviderServer;

// Relative to the server's own prefix: with the prefix "/api/v2/cortex/v1" in the Snowflake test,
// the request arrives at "/api/v2/cortex/v1/chat/completions".
constexpr const char* kPath = "/chat/completions";

// The invokers with their endpoint moved to a loopback server; nothing else
// of them changes.
class LoopbackDeepSeek : public DeepSeekLMInvoker {
 public:
  LoopbackDeepSeek(ModelId id, OpenAIChatCompletionsArgs args, LMInvokerOptions options)
      : DeepSeekLMInvoker(std::move(id), std::move(args), std::move(options)) {}
  // Returns the base type, so tests see the same interface they would get from
  // DeepSeekLMInvoker::create. The key is fixed here, which is why tests can expect "Bearer
  // ds-key" without setting the environment variable.
  static std::shared_ptr<DeepSeekLMInvoker> at(const ProviderServer& server,
                                               LMInvokerOptions options = {}) {
    DeepSeekArgs args;
    args.api_key = SecretString("ds-key");
    return create_at<LoopbackDeepSeek>(server.base_url(), "deepseek-v4-flash", std::move(args),
                                       std::move(options));
  }
};

class LoopbackOpenRouter : public OpenRouterLMInvoker {
 public:
  // Takes one argument more than the other two Loopback classes, because the OpenRouter base
  // constructor also receives the routing preferences as Json.
  LoopbackOpenRouter(ModelId id, OpenAIChatCompletionsArgs args, LMInvokerOptions options,
                     Json provider)
      : OpenRouterLMInvoker(std::move(id), std::move(args), std::move(options),
                            std::move(provider)) {}
  static std::shared_ptr<OpenRouterLMInvoker> at(const ProviderServer& server, OpenRouterArgs args,
                                                 LMInvokerOptions options = {}) {
    // Replaces whatever key the caller put into args, so tests may pass args with only the
    // provider set, or {}.
    args.api_key = SecretString("or-key");
    return create_at<LoopbackOpenRouter>(server.base_url(), "openai/gpt-4o-mini", std::move(args),
                                         std::move(options));
  }
};

class LoopbackSeaLion : public SeaLionLMInvoker {
 public:
  LoopbackSeaLion(ModelId id, OpenAIChatCompletionsArgs args, LMInvokerOptions options)
      : SeaLionLMInvoker(std::move(id), std::move(args), std::move(options)) {}
  // Takes no options, since the one test using it needs only the defaults.
  static std::shared_ptr<SeaLionLMInvoker> at(const ProviderServer& server) {
    SeaLionArgs args;
    args.api_key = SecretString("sl-key");
    return create_at<LoopbackSeaLion>(server.base_url(), "Gemma-SEA-LION-v4-27B-IT",
                                      std::move(args), {});
  }
};

using morv_test::ScopedEnv;

// Blocks until the coroutine has finished. A failure inside it comes out of this call as an
// exception, which the tests rely on when they wrap invoke in error_text. No event emitter is
// passed, so these calls go out with "stream":false.
LMOutput invoke(morv_inference::lm_invoker::BaseLMInvoker& invoker, LMInput input) {
  return morv_test::run(invoker.invoke(std::move(input)));
}

// Turns a throw into a string that can be compared. When nothing is thrown, the marker text is
// returned, so a missing error fails the comparison with a readable message instead of passing
// unnoticed. Anything not derived from std::exception passes through.
std::string error_text(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "<no error>";
}

// The MIME type is stated rather than left to be found out from the URL, since the part before its
// slash decides how the attachment is treated: "video/mp4" is reported as "video" in the Snowflake
// test.
morv_inference::schema::AttachmentPtr url_attachment(std::string url, std::string mime_type) {
  morv_inference::schema::attachment::URLAttachment::Args args;
  args.url = std::move(url);
  args.mime_type = std::move(mime_type);
  return morv_inference::schema::attachment::URLAttachment::create(args);
}

TEST(DeepSeekInvoker, KeyFromTheArgumentOrItsVariable) {
  const std::string message =
      "If `api_key` is not provided, the `DEEPSEEK_API_KEY` environment variable must be set.";
  {
    // With nullptr the variable counts as not set for this block, whatever the machine running the
    // test has. The block ends before the same variable is given a value below, so the two
    // ScopedEnv objects never overlap.
    ScopedEnv env("DEEPSEEK_API_KEY", nullptr);
    EXPECT_EQ(error_text([] { DeepSeekLMInvoker::create("deepseek-chat"); }), message);
    DeepSeekArgs empty;
    empty.api_key = SecretString("");
    EXPECT_EQ(error_text([&] { DeepSeekLMInvoker::create("deepseek-chat", empty); }), message);
    // Building from a "provider/model" string without credentials must end in the same message as
    // calling create directly.
    EXPECT_EQ(
        error_text([] { morv_inference::lm_invoker::build_lm_invoker("deepseek/deepseek-chat"); }),
        message);
  }
  // From here on the variable supplies the key, so create succeeds without any argument.
  ScopedEnv env("DEEPSEEK_API_KEY", "from-env");
  auto invoker = DeepSeekLMInvoker::create("deepseek-chat");
  EXPECT_EQ(invoker->model_id(), "deepseek/deepseek-chat");
  EXPECT_EQ(invoker->client_kwargs()["base_url"], "https://api.deepseek.com");
  // The text before the slash selects the invoker class, and the Json string stands for the API
  // key.
  auto built = morv_inference::lm_invoker::build_lm_invoker("deepseek/deepseek-chat", Json("k"));
  EXPECT_EQ(built->class_name(), "DeepSeekLMInvoker");
}

// The body is compared as text, so member order and spacing count as well as values. Each expected
// body is "{" + messages + tail: messages ends after "stream":false, and a tail starts with a
// comma and closes the object.
TEST(DeepSeekInvoker, EveryRequestCarriesTheThinkingSwitch) {
  ProviderServer server;
  server.json("POST", kPath, "openai_chat_completions/deepseek-text.json");
  const std::string messages =
      R"("model":"deepseek-v4-flash","messages":[{"role":"user","content":[{"type":"text","text":"Hi"}]}],"stream":false)";
  struct Case {
    // Holds either a plain bool or a full ThinkingConfig; the first case uses the bool form.
    morv_inference::lm_invoker::ThinkingArg thinking;
    std::string tail;
  };
  // The switch is sent even when thinking is off. An effort of "high" adds reasoning_effort in
  // front of it. Members of extra_body land at the top level of the body, so a thinking object
  // given there, with its budget of 9, appears once and not beside a second generated one. In the
  // last case thinking is disabled, so both the effort and top_p 0.5 are left out.
  const std::vector<Case> cases = {
      {false, R"(,"thinking":{"type":"disabled"}})"},
      {morv_inference::schema::ThinkingConfig::create(true, "high"),
       R"(,"reasoning_effort":"high","thinking":{"type":"enabled"}})"},
      {morv_inference::schema::ThinkingConfig::create(
           true, std::nullopt,
           {{"extra_body", {{"thinking", {{"type", "enabled"}, {"budget", 9}}}}}}),
       R"(,"thinking":{"type":"enabled","budget":9}})"},
      {morv_inference::schema::ThinkingConfig::create(false, "high", {{"top_p", 0.5}}),
       R"(,"thinking":{"type":"disabled"}})"},
  };
  // Each case gets a new invoker but shares the server. The single registered reply answers all
  // the requests, and last_request() is the one just made by this case.
  for (const auto& c : cases) {
    LMInvokerOptions options;
    options.thinking = c.thinking;
    auto invoker = LoopbackDeepSeek::at(server, std::move(options));
    LMOutput output = invoke(*invoker, std::string("Hi"));
    EXPECT_EQ(server.last_request().body, "{" + messages + c.tail);
    EXPECT_EQ(server.last_request().header("Authorization"), "Bearer ds-key");
    // Twelve characters cover "Introducing" and the space after it, enough to show that the
    // recorded reply was read without repeating its whole text here.
    EXPECT_EQ(output.text().substr(0, 12), "Introducing ");
  }
}

// A schema is sent as a function tool that the model is made to call, and the arguments of that
// call become the structured output. Since the tool list is used up by this, tools of the caller's
// own are refused while a schema is set.
TEST(DeepSeekInvoker, ResponseSchemaIsAForcedToolAndExcludesTools) {
  ProviderServer server;
  server.json("POST", kPath, "openai_chat_completions/deepseek-tool-call.json");
  LMInvokerOptions options;
  options.response_schema = morv_inference::schema::ResponseSchema(Json::parse(
      R"({"title":"weather","type":"object","properties":{"location":{"type":"string"}}})"));
  auto invoker = LoopbackDeepSeek::at(server, std::move(options));
  LMOutput output = invoke(*invoker, std::string("Weather in SF?"));
  Json body = server.last_request().json();
  // The schema's title "weather" becomes the tool's name and, as the schema has no description,
  // its description too. The schema itself goes out whole as the parameters, title included.
  EXPECT_EQ(
      body["tools"].dump(),
      R"([{"type":"function","function":{"name":"weather","description":"weather","parameters":)"
      R"({"title":"weather","type":"object","properties":{"location":{"type":"string"}}}}}])");
  // Naming the function forces this very call; without it the model could answer in free text and
  // there would be no arguments to read.
  EXPECT_EQ(body["tool_choice"].dump(), R"({"type":"function","function":{"name":"weather"}})");
  EXPECT_FALSE(body.contains("response_format"));
  ASSERT_EQ(output.outputs.size(), 1u) << output.to_json().dump();
  EXPECT_EQ(output.outputs[0].type, "structured");
  EXPECT_EQ(std::get<Json>(output.outputs[0].output), Json({{"location", "San Francisco"}}));
  // The forced call must not show up as a tool call as well, or a caller would try to execute a
  // tool it never defined.
  EXPECT_TRUE(output.tool_calls().empty());

  // A copy taken before the refused change, so that the comparison below is against the earlier
  // state and not against the live configuration.
  const Json before = InvokerPeer::builtin_config(*invoker);
  // Only the definition matters here; the handler has nothing to do and yields null.
  morv_core::Tool tool("lookup", std::string("Lookup"), Json{{"type", "object"}},
                       [](const Json&) -> boost::asio::awaitable<Json> { co_return nullptr; });
  EXPECT_EQ(
      error_text([&] { invoker->set_tools(std::vector<morv_inference::schema::LMTool>{tool}); }),
      "The `response_schema` parameter is not compatible with `tools`.");
  // A refused set_tools must leave no trace: the check has to come before any change to the
  // configuration or the tool list.
  EXPECT_EQ(InvokerPeer::builtin_config(*invoker), before);
  EXPECT_TRUE(invoker->tools().empty());
}

// The first invoke gets the recorded reply and the second the handwritten one, whose counts
// contradict each other: 40 cached tokens out of a prompt of 10 would leave -30 uncached.
TEST(DeepSeekInvoker, CacheHitUsageAndNoFileAttachments) {
  ProviderServer server;
  server.json("POST", kPath, "openai_chat_completions/deepseek-cache-hit.json");
  server.reply(
      "POST", kPath,
      morv_test::Reply::json(Json::parse(
          R"({"id":"x","object":"chat.completion","created":1,"model":"deepseek-v4-flash",)"
          R"("choices":[{"index":0,"message":{"role":"assistant","content":"Hi"},"finish_reason":"stop"}],)"
          R"("usage":{"prompt_tokens":10,"completion_tokens":2,"prompt_cache_hit_tokens":40}})")));
  auto invoker = LoopbackDeepSeek::at(server);
  LMOutput output = invoke(*invoker, std::string("Bonjour"));
  ASSERT_TRUE(output.token_usage);
  // Hits and the rest of the prompt are reported apart, 800 and 200 here; in the same way the
  // output is split into 20 thinking and 30 response tokens.
  EXPECT_EQ(output.token_usage->input_token_details->cached_tokens, 800);
  EXPECT_EQ(output.token_usage->input_token_details->uncached_tokens, 200);
  EXPECT_EQ(output.token_usage->output_token_details->thinking_tokens, 20);
  EXPECT_EQ(output.token_usage->output_token_details->response_tokens, 30);
  // The provider entry is something the OpenRouter invoker adds to the metadata; it must not
  // appear for DeepSeek.
  EXPECT_FALSE(output.metadata.contains("provider"));

  // Contradictory counts never fail an answer that arrived.
  LMOutput odd = invoke(*invoker, std::string("Bonjour"));
  EXPECT_EQ(odd.text(), "Hi");
  // The usage is dropped as a whole rather than reported with a negative or clamped count, and the
  // metadata status tells the caller why it is absent.
  EXPECT_FALSE(odd.token_usage);
  EXPECT_EQ(odd.metadata["morv.usage.status"], "invalid");

  auto image = std::make_shared<morv_inference::schema::attachment::Attachment>("\x89PNG", "a.png",
                                                                                "image/png", "png");
  // With no supported file types the list in the message reads "None". The attachment is inline
  // bytes; the SEA-LION test shows that an image given by URL is treated differently.
  EXPECT_EQ(error_text([&] {
              invoke(*invoker, std::vector<Message>{Message::create(MessageRole::kUser, {image})});
            }),
            "Unsupported attachment type: image. Supported types: None.");
}

// Streamed, the finish reason and the usage come on chunks of their own; an
// empty usage on a content chunk and the provider member are not read.
TEST(DeepSeekInvoker, StreamedFinishReasonAndUsageFromTheirOwnChunks) {
  // The opening shared by the chunks: the "data: " prefix and the first members of the JSON
  // object, left open. Each chunk below adds its own members, the closing brace and the blank line
  // that ends a server-sent event.
  const std::string head =
      R"(data: {"id":"x","object":"chat.completion.chunk","created":1,"model":"deepseek-v4-flash",)";
  ProviderServer server;
  // Four events: text with an empty usage object, the finish reason with a null usage, the real
  // usage with an empty choices list, and the end marker. A reader that took the first usage it
  // met, or that expected a choice in each chunk, would fail on this sequence.
  server.reply(
      "POST", kPath,
      morv_test::Reply::sse(
          {head + R"("choices":[{"index":0,"delta":{"content":"Hi"},"finish_reason":null}],)"
                  R"("usage":{}})"
                  "\n\n",
           head + R"("choices":[{"index":0,"delta":{},"finish_reason":"stop"}],)"
                  R"("provider":"Elsewhere","usage":null})"
                  "\n\n",
           head + R"("choices":[],"usage":{"prompt_tokens":10,"completion_tokens":2,)"
                  R"("prompt_cache_hit_tokens":4}})"
                  "\n\n",
           "data: [DONE]\n\n"}));
  auto invoker = LoopbackDeepSeek::at(server);
  // Passing an emitter with a handler is what makes the call stream; the invoke helper passes
  // none.
  auto collector = std::make_shared<morv_core::CollectingEventHandler>();
  LMOutput streamed = morv_test::run(invoker->invoke(LMInput(std::string("Bonjour")), std::nullopt,
                                                     morv_core::EventEmitter({collector})));
  EXPECT_EQ(streamed.text(), "Hi");
  EXPECT_EQ(streamed.finish_details["finish_reason"], "stop");
  EXPECT_FALSE(streamed.metadata.contains("provider"));
  ASSERT_TRUE(streamed.token_usage);
  EXPECT_EQ(streamed.token_usage->input_tokens, 10);
  EXPECT_EQ(streamed.token_usage->input_token_details->cached_tokens, 4);
  // Uncached tokens are what remains of the prompt: 10 - 4 = 6.
  EXPECT_EQ(streamed.token_usage->input_token_details->uncached_tokens, 6);
}

// First checks how the provider argument is normalised, using the configuration alone, then how it
// and the tools look in a real request, and last that an unsupported native tool is refused.
TEST(OpenRouterInvoker, RoutingPreferencesAndWebSearch) {
  struct Case {
    Json provider;
    Json expected;  // null: no "provider" entry
  };
  // A single name becomes an order list with one entry, a list becomes the order as it stands, and
  // an object is passed on unchanged. Null and an empty object mean no preference and add nothing,
  // while an empty list is still sent as an empty order.
  const std::vector<Case> cases = {
      {"openai", {{"order", {"openai"}}}},
      {Json::array({"anthropic", "openai"}), {{"order", {"anthropic", "openai"}}}},
      {{{"allow_fallbacks", false}}, {{"allow_fallbacks", false}}},
      {Json::object(), nullptr},
      {nullptr, nullptr},
      {Json::array(), {{"order", Json::array()}}},
  };
  for (const auto& c : cases) {
    OpenRouterArgs args;
    args.api_key = SecretString("k");
    args.provider = c.provider;
    auto invoker = OpenRouterLMInvoker::create("openai/gpt-4o-mini", args);
    const Json& config = InvokerPeer::builtin_config(*invoker);
    // Without a preference the whole extra_body must be absent, not merely its provider member.
    if (c.expected.is_null()) {
      EXPECT_FALSE(config.contains("extra_body")) << c.provider;
    } else {
      EXPECT_EQ(config["extra_body"]["provider"], c.expected) << c.provider;
    }
  }

  ProviderServer server;
  server.json("POST", kPath, "openai_chat_completions/openrouter-citations.json");
  OpenRouterArgs args;
  // The key is left out because LoopbackOpenRouter::at fills it in.
  args.provider = "openai";
  LMInvokerOptions options;
  morv_core::Tool tool("lookup", std::string("Lookup"), Json{{"type", "object"}},
                       [](const Json&) -> boost::asio::awaitable<Json> { co_return nullptr; });
  // The native tool is listed first on purpose of the check below: in the request the function
  // tools come first and native ones follow, whatever their order here.
  options.tools = std::vector<morv_inference::schema::LMTool>{
      morv_inference::schema::NativeTool::create(morv_inference::schema::NativeToolType::kWebSearch,
                                                 {{"max_results", 3}}),
      tool};
  auto invoker = LoopbackOpenRouter::at(server, args, std::move(options));
  invoke(*invoker, std::string("Who won in 1998?"));
  // Web search goes out under OpenRouter's own type name with its options as parameters. The
  // provider preference, kept under extra_body in the configuration, appears at the top level of
  // the body.
  EXPECT_EQ(
      server.last_request().body,
      R"({"model":"openai/gpt-4o-mini","messages":[{"role":"user","content":[{"type":"text","text":"Who won in 1998?"}]}],"stream":false,)"
      R"("tools":[{"type":"function","function":{"name":"lookup","description":"Lookup","parameters":{"type":"object"}}},)"
      R"({"type":"openrouter:web_search","parameters":{"max_results":3}}],"provider":{"order":["openai"]}})");

  OpenRouterArgs plain;
  plain.api_key = SecretString("k");
  LMInvokerOptions code;
  // A native tool may also be given by its name as a string. This one is not available here, and
  // the error comes from create, before any request.
  code.tools = std::vector<morv_inference::schema::LMTool>{std::string("code_interpreter")};
  EXPECT_THROW(OpenRouterLMInvoker::create("m", plain, std::move(code)), morv_core::ValueError);
}

// The same path has a JSON reply and then a streamed one, so the plain call must come first and
// the streamed call second.
TEST(OpenRouterInvoker, AnnotationsBecomeCitationsAfterEverythingElse) {
  ProviderServer server;
  server.json("POST", kPath, "openai_chat_completions/openrouter-citations.json");
  server.sse("POST", kPath, "openai_chat_completions/openrouter-citations.sse");
  auto invoker = LoopbackOpenRouter::at(server, {});
  LMOutput output = invoke(*invoker, std::string("Who won in 1998?"));
  // One text and two citations. The citations follow the text in the outputs, which lets a caller
  // read the answer from the front.
  ASSERT_EQ(output.outputs.size(), 3u);
  EXPECT_EQ(output.outputs[0].type, "text");
  auto citations = output.citations();
  ASSERT_EQ(citations.size(), 2u);
  EXPECT_EQ(citations[0]->content(), "url_citation");
  EXPECT_EQ(citations[0]->metadata()["url_citation"]["title"], "1998 FIFA World Cup - Wikipedia");
  EXPECT_EQ(citations[1]->content(), "");
  EXPECT_EQ(output.metadata["provider"], "OpenAI");
  EXPECT_EQ(output.metadata["is_byok"], false);
  ASSERT_TRUE(output.token_usage);
  // Tokens written to the cache are a figure of their own and not part of the uncached ones: 30
  // read from the cache, 60 uncached and 10 written.
  EXPECT_EQ(output.token_usage->input_token_details->cached_tokens, 30);
  EXPECT_EQ(output.token_usage->input_token_details->uncached_tokens, 60);
  EXPECT_EQ(output.token_usage->input_token_details->cache_write_tokens, 10);
  EXPECT_EQ(output.token_usage->output_token_details->thinking_tokens, 20);
  EXPECT_EQ(output.token_usage->output_token_details->response_tokens, 30);

  auto collector = std::make_shared<morv_core::CollectingEventHandler>();
  LMOutput streamed =
      morv_test::run(invoker->invoke(LMInput(std::string("Who won in 1998?")), std::nullopt,
                                     morv_core::EventEmitter({collector})));
  // The streamed recording yields one text and one citation, again in that order.
  ASSERT_EQ(streamed.outputs.size(), 2u);
  EXPECT_EQ(streamed.text(), "France won the 1998 World Cup.");
  EXPECT_EQ(streamed.outputs[1].type, "citation");
  // The plain reply had false here, so true shows that the metadata was read from this stream and
  // not kept from the earlier call.
  EXPECT_EQ(streamed.metadata["is_byok"], true);
  EXPECT_EQ(streamed.finish_details["finish_reason"], "stop");
}

TEST(SeaLionInvoker, FixedEndpointNoThinkingNoFiles) {
  {
    ScopedEnv env("SEA_LION_API_KEY", nullptr);
    EXPECT_EQ(error_text([] { SeaLionLMInvoker::create("m"); }),
              "If `api_key` is not provided, the `SEA_LION_API_KEY` environment variable must be "
              "set.");
  }
  // Stays set for the rest of the test; both create and build_lm_invoker below take their key from
  // it.
  ScopedEnv env("SEA_LION_API_KEY", "from-env");
  LMInvokerOptions thinking;
  // Asks for thinking although this invoker does not offer it. The request is not an error: the
  // setting is turned off, and nothing about it reaches the configuration.
  thinking.thinking = morv_inference::schema::ThinkingConfig::create(true, "high");
  auto invoker = SeaLionLMInvoker::create("Gemma-SEA-LION-v4-27B-IT", {}, std::move(thinking));
  EXPECT_EQ(invoker->model_id(), "sea-lion/Gemma-SEA-LION-v4-27B-IT");
  EXPECT_EQ(invoker->model_provider(), "sea-lion");
  EXPECT_EQ(invoker->client_kwargs()["base_url"], "https://api.sea-lion.ai/v1/");
  EXPECT_FALSE(invoker->thinking().enabled);
  EXPECT_EQ(InvokerPeer::builtin_config(*invoker), Json::object());
  EXPECT_EQ(morv_inference::lm_invoker::build_lm_invoker("sea-lion/m")->class_name(),
            "SeaLionLMInvoker");

  ProviderServer server;
  server.json("POST", kPath, "openai_chat_completions/selfhosted-no-usage.json");
  auto loopback = LoopbackSeaLion::at(server);
  auto image = std::make_shared<morv_inference::schema::attachment::Attachment>("\x89PNG", "a.png",
                                                                                "image/png", "png");
  EXPECT_EQ(error_text([&] {
              invoke(*loopback, std::vector<Message>{Message::create(MessageRole::kUser, {image})});
            }),
            "Unsupported attachment type: image. Supported types: None.");
  // The attachment is refused while the request is being prepared, so the server has seen nothing
  // yet.
  EXPECT_EQ(server.request_count(), 0u);
  // An image given by URL is accepted even though no file types are supported, because only the
  // link is sent and no file content.
  invoke(*loopback,
         std::vector<Message>{Message::create(
             MessageRole::kUser, {url_attachment("https://example.com/a.png", "image/png")})});
  EXPECT_EQ(server.last_request().json()["messages"][0]["content"][0].dump(),
            R"({"type":"image_url","image_url":{"url":"https://example.com/a.png"}})");
}

// The account URL is part of the model's identity here, so it appears in model_id, but the form
// meant for logs leaves it out.
TEST(SnowflakeInvoker, AccountUrlHiddenInTheLogFormAndImagesOnly) {
  {
    ScopedEnv env("SNOWFLAKE_PAT", nullptr);
    EXPECT_EQ(
        error_text([] { SnowflakeLMInvoker::create("m", "https://x/api/v2/cortex/v1"); }),
        "If `api_key` is not provided, the `SNOWFLAKE_PAT` environment variable must be set.");
  }
  // The server answers below a path prefix, which shows that the invoker appends to the path of
  // the given URL instead of replacing it.
  ProviderServer server("/api/v2/cortex/v1");
  server.json("POST", kPath, "openai_chat_completions/selfhosted-no-usage.json");
  SnowflakeArgs args;
  args.api_key = SecretString("pat-123");
  // The trailing slash is deliberate: it is kept in the model id and in base_url, yet the request
  // path checked below has no double slash.
  auto invoker = SnowflakeLMInvoker::create("claude-sonnet-4-5", server.base_url() + "/", args);
  EXPECT_EQ(invoker->model_id(), "snowflake/" + server.base_url() + "/:claude-sonnet-4-5");
  EXPECT_EQ(invoker->_model_id().to_log_string(), "snowflake/claude-sonnet-4-5");
  EXPECT_EQ(invoker->client_kwargs()["base_url"], server.base_url() + "/");

  // Text, an image by URL and an image as inline bytes in one message: both ways of giving an
  // image are accepted.
  LMOutput output = invoke(
      *invoker,
      std::vector<Message>{Message::create(
          MessageRole::kUser,
          {std::string("What is this?"), url_attachment("https://example.com/a.png", "image/png"),
           std::make_shared<morv_inference::schema::attachment::Attachment>("\x89PNG", "a.png",
                                                                            "image/png", "png")})});
  EXPECT_EQ(output.text(), "Hi there!");
  EXPECT_EQ(server.last_request().path, "/api/v2/cortex/v1/chat/completions");
  EXPECT_EQ(server.last_request().header("Authorization"), "Bearer pat-123");
  // Unlike SEA-LION's inline-only restriction, a URL of the wrong kind is refused here too, with a
  // message of its own that names URL attachments.
  EXPECT_EQ(error_text([&] {
              invoke(*invoker, std::vector<Message>{Message::create(
                                   MessageRole::kUser,
                                   {url_attachment("https://example.com/a.mp4", "video/mp4")})});
            }),
            "Unsupported URL attachment type: video. Supported types: image.");
  EXPECT_EQ(error_text([&] {
              invoke(*invoker,
                     std::vector<Message>{Message::create(
                         MessageRole::kUser,
                         {std::make_shared<morv_inference::schema::attachment::Attachment>(
                             "RIFF", "a.wav", "audio/wav", "wav")})});
            }),
            "Unsupported attachment type: audio. Supported types: image.");

  // The identifier has the same shape as model_id above: provider, slash, account URL, colon,
  // model name. This time the URL has no trailing slash, and the request still reaches the server.
  auto built = morv_inference::lm_invoker::build_lm_invoker(
      "snowflake/" + server.base_url() + ":claude-sonnet-4-5", Json("pat-built"));
  EXPECT_EQ(built->class_name(), "SnowflakeLMInvoker");
  invoke(*built, std::string("Hi"));
  // Shows that the credentials given to build_lm_invoker are the ones sent, as the invoker before
  // it used "pat-123".
  EXPECT_EQ(server.last_request().header("Authorization"), "Bearer pat-built");
}

}  // namespace
