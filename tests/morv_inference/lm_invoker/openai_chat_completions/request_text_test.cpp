// A call whose invoker keeps the base class's request steps writes its body
// straight to text; these tests hold those bytes, and the call's outcome, to
// what the tree's path sends and gives for the same call.
#include "morv_inference/lm_invoker/internal/openai_chat_completions/request_text.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include "morv_core/event_emitter.hpp"
#include "morv_inference/lm_invoker/internal/invoker_peer.hpp"
#include "morv_inference/lm_invoker/openai_chat_completions_lm_invoker.hpp"
#include "morv_inference/lm_invoker/sea_lion_lm_invoker.hpp"
#include "morv_inference/lm_invoker/snowflake_lm_invoker.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"
#include "tests/support/comparable_output.hpp"
#include "tests/support/provider_server.hpp"
#include "tests/support/run.hpp"

// Named, not unnamed: the folder's tests compile together, and its other
// files have helpers of the same names.
namespace chat_written_request_test {

using morv_core::Json;
using morv_inference::lm_invoker::BaseLMInvoker;
using morv_inference::lm_invoker::LMInvokerOptions;
using morv_inference::lm_invoker::OpenAIChatCompletionsArgs;
using morv_inference::lm_invoker::OpenAIChatCompletionsLMInvoker;
using morv_inference::lm_invoker::SeaLionArgs;
using morv_inference::lm_invoker::SeaLionLMInvoker;
using morv_inference::lm_invoker::SnowflakeArgs;
using morv_inference::lm_invoker::SnowflakeLMInvoker;
using morv_inference::lm_invoker::internal::InvokerPeer;
using morv_inference::schema::LMInput;
using morv_inference::schema::LMOutput;
using morv_inference::schema::Message;
using morv_inference::schema::MessageContent;
using morv_inference::schema::MessageRole;
using morv_inference::schema::ModelId;
using morv_test::ProviderServer;

namespace chat = morv_inference::lm_invoker::internal::openai_chat_completions;

// Relative to the server's base URL; serve_answers and the tests that register errors or tool
// answers use it with the POST method.
constexpr const char* kPath = "/chat/completions";
// Shared by the written and the tree's invoker, so the model field cannot differ between them.
// WriterGivesTheBodyTheCallSends spells the same name in its expected text and has to change with
// it.
constexpr const char* kModel = "gpt-4o-mini";

// Gives both sides the same key, because headers_text leaves credentials in the comparison. `raw`
// becomes include_raw_response, which decides the path of a whole call: kept raw, it is built as a
// tree.
OpenAIChatCompletionsArgs chat_args(const ProviderServer& server, bool raw = false) {
  OpenAIChatCompletionsArgs args;
  args.api_key = morv_core::SecretString("sk-test");
  args.base_url = server.base_url();
  args.include_raw_response = raw;
  return args;
}

// Needed by the two subclasses below, which call the inherited constructor themselves. It has to
// name the provider and model that create(kModel, ...) yields, or the comparison would measure two
// different invokers.
ModelId chat_model_id() {
  ModelId id;
  id.provider = morv_inference::schema::ModelProvider::kOpenAIChatCompletions;
  id.name = kModel;
  return id;
}

// Replaces nothing, yet is another class: its calls take the tree's path.
class TreeChatInvoker : public OpenAIChatCompletionsLMInvoker {
 public:
  // Makes the object with new and passes it through initialized(), since the tests use create for
  // the class itself and a TreeChatInvoker is wanted here. It overrides neither
  // _request_steps_class nor _answer_steps_class, unlike the probe below, so its calls are left to
  // the tree.
  static std::shared_ptr<TreeChatInvoker> at(const ProviderServer& server, LMInvokerOptions options,
                                             bool raw = false) {
    return initialized(std::shared_ptr<TreeChatInvoker>(
        new TreeChatInvoker(chat_model_id(), chat_args(server, raw), std::move(options))));
  }

 private:
  using OpenAIChatCompletionsLMInvoker::OpenAIChatCompletionsLMInvoker;
};

// Keeps every step and says so, counting the calls that built a tree of
// messages: none for a call whose request was written straight to text.
class WrittenRequestProbe : public OpenAIChatCompletionsLMInvoker {
 public:
  // Takes no raw flag: a whole call that keeps its raw response goes to the tree, which would make
  // the count disagree with RequestCase::written.
  static std::shared_ptr<WrittenRequestProbe> at(const ProviderServer& server,
                                                 LMInvokerOptions options) {
    return initialized(std::shared_ptr<WrittenRequestProbe>(
        new WrittenRequestProbe(chat_model_id(), chat_args(server), std::move(options))));
  }
  // Read after the call has ended. Zero means that _format_messages was not reached; a case
  // expected on the tree's path must reach it even if the call is refused later.
  int trees_built() const { return trees_built_; }

 protected:
  // Naming its own class declares that the request steps are still the base's, although
  // _format_messages is overridden below. That holds because the override counts and then
  // delegates; one that changed the messages would be bypassed by the written path. Without this
  // declaration the probe would go to the tree, as TreeChatInvoker does.
  const std::type_info& _request_steps_class() const override {
    return typeid(WrittenRequestProbe);
  }
  // The same declaration for the answer steps, none of which this class replaces.
  const std::type_info& _answer_steps_class() const override { return typeid(WrittenRequestProbe); }
  // Counts before delegating, so a formatting that throws is counted as well.
  Json _format_messages(const std::vector<Message>& messages) const override {
    ++trees_built_;
    return OpenAIChatCompletionsLMInvoker::_format_messages(messages);
  }

 private:
  using OpenAIChatCompletionsLMInvoker::OpenAIChatCompletionsLMInvoker;
  // Mutable because _format_messages is const and still has to count.
  mutable int trees_built_ = 0;
};

// A real SEA-LION invoker (the class itself) at a loopback server, and a
// subclass of it that replaces nothing.
class LoopbackSeaLion : public SeaLionLMInvoker {
 public:
  // T selects the class to construct and has to be named by the caller, as no argument reveals it.
  // SeaLionLMInvoker gives the written path, LoopbackSeaLion the tree's; key, model and URL are
  // the same for both.
  template <class T>
  static std::shared_ptr<T> at(const ProviderServer& server) {
    SeaLionArgs args;
    args.api_key = morv_core::SecretString("sl-key");
    // create_at accepts the server's base URL, which is what brings the call to the loopback
    // server.
    return create_at<T>(server.base_url(), "Gemma-SEA-LION-v4-27B-IT", std::move(args), {});
  }
  using SeaLionLMInvoker::SeaLionLMInvoker;
};

// Does for Snowflake what TreeChatInvoker does for the base class: it replaces nothing, but being
// another class it has its body built as a tree.
class TreeSnowflake : public SnowflakeLMInvoker {
 public:
  static std::shared_ptr<TreeSnowflake> at(const ProviderServer& server) {
    OpenAIChatCompletionsArgs args;
    args.api_key = morv_core::SecretString("pat-123");
    // The server's URL is needed twice, here and as the id's path below. The test's other side
    // passes it once, to SnowflakeLMInvoker::create, so what is set by hand here must agree with
    // what create makes of it.
    args.base_url = server.base_url();
    ModelId id;
    id.provider = morv_inference::schema::ModelProvider::kSnowflake;
    id.name = "claude-sonnet-4-5";
    id.path = server.base_url();
    LMInvokerOptions options;
    // Set by hand because this construction goes round SnowflakeLMInvoker::create. The test calls
    // create without options, and the two bodies have to come out equal.
    options.thinking = false;
    return initialized(
        std::shared_ptr<TreeSnowflake>(new TreeSnowflake(std::move(id), std::move(args), options)));
  }

 private:
  using SnowflakeLMInvoker::SnowflakeLMInvoker;
};

// The output of one call (with the events it emitted when streamed), or the
// error it raised.
std::string call_outcome(BaseLMInvoker& invoker, const std::vector<Message>& messages,
                         const std::optional<Json>& hyperparameters, bool stream) {
  // Made for a whole call too, but then no emitter is passed, so it stays empty and the loop below
  // adds nothing.
  auto collector = std::make_shared<morv_core::CollectingEventHandler>();
  // The call runs inside the lambda so that an error it raises turns into text to compare instead
  // of ending the test.
  std::string outcome = morv_test::comparable_outcome([&] {
    return morv_test::run(invoker.invoke(
        LMInput(messages), hyperparameters,
        stream ? std::optional(morv_core::EventEmitter({collector})) : std::nullopt));
  });
  // Adds one line per event, its type and then its JSON value, in the order collected; events that
  // arrive in another order therefore make the outcomes differ.
  for (const auto& event : collector->events()) {
    outcome += "\n" + event->type + " " + event->value.dump();
  }
  return outcome;
}

// The request's header fields, in order, but for the host (each server has
// a port of its own).
std::string headers_text(const morv_test::RecordedRequest& request) {
  // The name is compared with case, hence the two spellings of the host. The other fields keep
  // their order, so sending the same headers in a different order counts as a difference.
  std::string text;
  for (const auto& [name, value] : request.headers) {
    if (name != "Host" && name != "host") {
      text += name + ": " + value + "\n";
    }
  }
  return text;
}

// Both invokers make the same call, each against a server of its own that
// answers alike; the bodies received and the outcomes must be the same.
void expect_same_call(BaseLMInvoker& written, const ProviderServer& written_server,
                      BaseLMInvoker& tree, const ProviderServer& tree_server,
                      const std::vector<Message>& messages,
                      const std::optional<Json>& hyperparameters, bool stream) {
  // The calls run one after the other, and as the servers are separate neither call can use up the
  // other's answers or shift its request indexes.
  const std::string written_outcome = call_outcome(written, messages, hyperparameters, stream);
  const std::string tree_outcome = call_outcome(tree, messages, hyperparameters, stream);
  // Not fatal, so that a differing outcome still lets the bodies be compared and shown.
  EXPECT_EQ(written_outcome, tree_outcome);
  // Fatal, because the loop below takes its bound from the tree's server and indexes the written
  // one with it. It ends this helper but not the calling test.
  ASSERT_EQ(written_server.request_count(), tree_server.request_count()) << tree_outcome;
  // A call refused before sending leaves both counts at zero; the loop is then skipped and the
  // outcomes alone are compared.
  for (std::size_t at = 0; at < tree_server.request_count(); ++at) {
    EXPECT_EQ(written_server.body(at), tree_server.body(at));
    EXPECT_EQ(headers_text(written_server.requests()[at]),
              headers_text(tree_server.requests()[at]));
  }
}

// One registration is enough for repeated calls: RawResponsesAreKeptAsOnTheTreesPath calls the
// written invoker a second time without registering again.
void serve_answers(ProviderServer& server, bool stream) {
  if (stream) {
    server.sse("POST", kPath, "openai_chat_completions/selfhosted-no-usage.sse");
  } else {
    server.json("POST", kPath, "openai_chat_completions/openai-text.json");
  }
}

// WriterGivesTheBodyTheCallSends holds this name, description and schema as literal text, city
// before days, so a change here must be repeated there. The function itself runs in the tool-loop
// test, where the model's answer asks for it.
morv_core::Tool weather_tool() {
  return morv_core::Tool("get_weather", std::string("Weather of a city"),
                         Json::parse(R"({"type":"object","properties":{"city":{"type":"string"},)"
                                     R"("days":{"type":"integer"}}})"),
                         [](const Json&) -> boost::asio::awaitable<Json> { co_return "sunny"; });
}

// Takes MessageContent, so despite its name it also carries the attachment, tool call, tool result
// and thinking parts of the later cases.
Message text_message(MessageRole role, std::vector<MessageContent> contents) {
  return Message::create(role, std::move(contents));
}

// One call to compare. The name goes into the failure trace, and the options are copied into three
// invokers in both modes, so a case must not rely on being used once.
struct RequestCase {
  std::string name;
  std::vector<Message> messages;
  LMInvokerOptions options;
  // Without a value, invoke receives no hyperparameters at all, which is not the same input as an
  // empty object.
  std::optional<Json> hyperparameters;
  // Whether the body is written as text (else the tree's path builds it).
  bool written;
};

// The cases up to the default configuration must be written as text, those after it must reach the
// tree. A new case needs the right flag: the probe fails the test if the call takes the other
// path.
std::vector<RequestCase> request_cases() {
  const Message hi = text_message(MessageRole::kUser, {std::string("Hi")});
  std::vector<RequestCase> cases;
  cases.push_back({"one user text", {hi}, {}, std::nullopt, true});
  cases.push_back({"system and user",
                   {text_message(MessageRole::kSystem, {std::string("You are terse.")}), hi},
                   {},
                   std::nullopt,
                   true});
  // Puts an empty part between two filled ones, an assistant turn made of nothing but an empty
  // part, and two assistant turns in a row. A writer that joins, drops or separates parts in its
  // own way would differ from the tree here.
  cases.push_back(
      {"turns of user and assistant text",
       {hi,
        text_message(MessageRole::kAssistant,
                     {std::string("Hello"), std::string(""), std::string("there")}),
        text_message(MessageRole::kUser, {std::string("part one"), std::string("part two")}),
        text_message(MessageRole::kAssistant, {std::string("")}),
        text_message(MessageRole::kAssistant, {std::string("only")}),
        text_message(MessageRole::kUser, {std::string("ok")})},
       {},
       std::nullopt,
       true});
  cases.push_back({"empty text",
                   {text_message(MessageRole::kUser, {std::string("")})},
                   {},
                   std::nullopt,
                   true});
  // JSON demands escapes for the quote, the backslash and control characters below 0x20. The
  // slash, 0x7F and U+2028 may stand as they are, so there the writer has to make the tree's
  // choice. The user text also has characters of two, three and four UTF-8 bytes.
  cases.push_back(
      {"text that needs escaping",
       {text_message(MessageRole::kSystem, {std::string("Reply in \"quotes\" \\ / \t\n")}),
        text_message(MessageRole::kUser,
                     {std::string("h\xC3\xA9llo \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 "
                                  "\x01\x1F\x7F </script> \xE2\x80\xA8")}),
        text_message(MessageRole::kAssistant, {std::string("\xC3\xBC\r\n\b\f")})},
       {},
       std::nullopt,
       true});
  // Values whose text depends on the printer: 1.0 is a float without a fraction, 1e-7 may be spelt
  // in several ways, and 18446744073709551615 is the largest unsigned 64-bit integer, too big for
  // a signed one. The metadata puts b before a, so sorted keys would show.
  cases.push_back(
      {"call configuration",
       {hi},
       {},
       Json::parse(R"({"temperature":0.2,"max_tokens":50,"top_p":1.0,"seed":-7,"stop":["\n","é"],)"
                   R"("frequency_penalty":1e-7,"n":18446744073709551615,"user":null,)"
                   R"("metadata":{"b":"2","a":"1"},"logit_bias":{"50256":-100}})"),
       true});
  // A streamed call adds include_usage of its own, as WriterGivesTheBodyTheCallSends shows; here
  // the caller has already set it to false and added another key, so the writer has to settle the
  // two as the tree does.
  cases.push_back({"the caller's stream options",
                   {hi},
                   {},
                   Json::parse(R"({"stream_options":{"include_usage":false,"extra":1},"seed":1})"),
                   true});
  // A string cannot be merged with include_usage key by key, yet the case is still expected on the
  // written path in both modes.
  cases.push_back({"stream options that are no mapping",
                   {hi},
                   {},
                   Json::parse(R"({"stream_options":"yes"})"),
                   true});
  {
    LMInvokerOptions thinking;
    thinking.thinking = morv_inference::schema::ThinkingConfig::create(true, "low");
    cases.push_back({"thinking", {hi}, std::move(thinking), std::nullopt, true});
  }
  {
    // The tools come from the invoker's options and tool_choice from the call, so the writer has
    // to bring two sources together in the tree's order.
    LMInvokerOptions tools;
    tools.tools = std::vector<morv_inference::schema::LMTool>{weather_tool()};
    cases.push_back({"tools", {hi}, std::move(tools), Json{{"tool_choice", "auto"}}, true});
  }
  {
    // The title has a space and an exclamation mark, so a name derived from it must be derived
    // alike on both paths.
    LMInvokerOptions structured;
    structured.response_schema = morv_inference::schema::ResponseSchema(Json::parse(
        R"({"title":"An answer!","type":"object","properties":{"text":{"type":"string"}}})"));
    cases.push_back({"response schema", {hi}, std::move(structured), std::nullopt, true});
  }
  cases.push_back({"default configuration over the built-in one",
                   {hi},
                   {},
                   Json{{"reasoning_effort", "high"}, {"temperature", 1}},
                   true});
  // Left to the tree: what the create call merges, refuses or cannot write.
  cases.push_back({"extra body",
                   {hi},
                   {},
                   Json{{"temperature", 0.5}, {"extra_body", {{"top_k", 20}, {"temperature", 0}}}},
                   false});
  // These are settings of the request and not fields of the body. X-Trace is covered by the header
  // comparison, which leaves out the host alone.
  cases.push_back(
      {"request options",
       {hi},
       {},
       Json{{"extra_headers", {{"X-Trace", "1"}}}, {"extra_query", {{"v", 2}}}, {"timeout", 30}},
       false});
  // The same top_k that extra_body carries above, now given as a direct argument.
  cases.push_back({"an unknown argument", {hi}, {}, Json{{"top_k", 5}}, false});
  cases.push_back({"the model given again", {hi}, {}, Json{{"model", "other"}}, false});
  cases.push_back({"the stream flag given again", {hi}, {}, Json{{"stream", true}}, false});
  // The byte 0xFF occurs nowhere in valid UTF-8, so the writer must leave the text, and whatever
  // comes of it, to the tree.
  cases.push_back({"text that is not UTF-8",
                   {text_message(MessageRole::kUser, {std::string("bad \xFF byte")})},
                   {},
                   std::nullopt,
                   false});
  // 0xC3 opens a two-byte sequence that does not continue, which checks configuration values as
  // well as message text.
  cases.push_back({"a configuration value that is not UTF-8",
                   {hi},
                   {},
                   Json{{"user", std::string("\xC3")}},
                   false});
  // A single part that is not text sends the whole request to the tree, the text beside it
  // included.
  cases.push_back({"an image",
                   {text_message(MessageRole::kUser,
                                 {std::string("What is this?"),
                                  std::make_shared<morv_inference::schema::attachment::Attachment>(
                                      "\x89PNG", "a.png", "image/png", "png")})},
                   {},
                   std::nullopt,
                   false});
  cases.push_back(
      {"a tool call and its result",
       {hi,
        text_message(MessageRole::kAssistant,
                     {std::string("Calling"), morv_inference::schema::ToolCall::create(
                                                  "call_1", "echo", Json{{"text", "x"}})}),
        text_message(
            MessageRole::kUser,
            {morv_inference::schema::ToolResult::create("call_1", "said"), std::string("and?")})},
       {},
       std::nullopt,
       false});
  cases.push_back(
      {"thinking sent back",
       {hi,
        text_message(MessageRole::kAssistant,
                     {morv_inference::schema::Thinking{"", "hm", "", ""}, std::string("A")}),
        text_message(MessageRole::kUser, {std::string("B")})},
       {},
       std::nullopt,
       false});
  return cases;
}

// Equal bytes alone would not show that the writer ran, since an invoker that fell back to the
// tree would send them too. The probe repeats the call on a third server and reveals which path
// was taken.
TEST(ChatCompletionsWrittenRequest, SendsTheTreesBytesForEveryShape) {
  for (const RequestCase& request : request_cases()) {
    for (const bool stream : {false, true}) {
      SCOPED_TRACE(request.name + (stream ? " (streamed)" : ""));
      ProviderServer written_server;
      ProviderServer tree_server;
      ProviderServer probe_server;
      serve_answers(written_server, stream);
      serve_answers(tree_server, stream);
      serve_answers(probe_server, stream);
      auto written = OpenAIChatCompletionsLMInvoker::create(kModel, chat_args(written_server),
                                                            request.options);
      auto tree = TreeChatInvoker::at(tree_server, request.options);
      expect_same_call(*written, written_server, *tree, tree_server, request.messages,
                       request.hyperparameters, stream);

      // Made anew for each mode, so its count starts at zero and belongs to this one call.
      auto probe = WrittenRequestProbe::at(probe_server, request.options);
      const std::string probe_outcome =
          call_outcome(*probe, request.messages, request.hyperparameters, stream);
      // Compares two truth values: an image case builds a tree, so 1 == 0 is false and matches
      // written == false.
      EXPECT_EQ(probe->trees_built() == 0, request.written) << probe_outcome;
      // A refused call has sent nothing, and then there is no first body to read.
      if (probe_server.request_count() > 0 && tree_server.request_count() > 0) {
        EXPECT_EQ(probe_server.body(0), tree_server.body(0));
      }
    }
  }
}

TEST(ChatCompletionsWrittenRequest, WriterGivesTheBodyTheCallSends) {
  // The writer on its own, given what the call prepares, writes exactly the
  // received body; a writer that wrote nothing would fail here too.
  ProviderServer server;
  serve_answers(server, false);
  LMInvokerOptions options;
  options.tools = std::vector<morv_inference::schema::LMTool>{weather_tool()};
  auto invoker = OpenAIChatCompletionsLMInvoker::create(kModel, chat_args(server), options);
  const std::vector<Message> messages = {
      text_message(MessageRole::kSystem, {std::string("Be brief.")}),
      text_message(MessageRole::kUser, {std::string("Hi \"there\"")})};
  const Json hyperparameters = {{"temperature", 0.7}, {"max_completion_tokens", 64}};
  // Runs first to put a body on the server; its output is not needed. The same input is then
  // prepared again for the writer.
  morv_test::run(invoker->invoke(LMInput(messages), hyperparameters));
  auto [prepared, config] =
      InvokerPeer::process_input(*invoker, LMInput(messages), hyperparameters);
  const std::optional<std::string> body = chat::write_request(kModel, prepared, config, false);
  // Fatal, because the optional is dereferenced next.
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(*body, server.body(0));
  // Ends with a comma, while config_text has none at either end, so that the stream flag can be
  // put between them. The expected order is model, messages, stream, tools, then the call's
  // hyperparameters.
  const std::string messages_text =
      R"({"model":"gpt-4o-mini","messages":[{"role":"system","content":[{"type":"text","text":"Be brief."}]},)"
      R"({"role":"user","content":[{"type":"text","text":"Hi \"there\""}]}],)";
  const std::string config_text =
      R"("tools":[{"type":"function","function":{"name":"get_weather","description":"Weather of a city",)"
      R"("parameters":{"type":"object","properties":{"city":{"type":"string"},"days":{"type":"integer"}}}}}],)"
      R"("temperature":0.7,"max_completion_tokens":64)";
  EXPECT_EQ(*body, messages_text + R"("stream":false,)" + config_text + "}");
  // Streaming turns the flag to true and appends stream_options after the configuration; the rest
  // of the text stays the same.
  EXPECT_EQ(chat::write_request(kModel, prepared, config, true),
            messages_text + R"("stream":true,)" + config_text +
                R"(,"stream_options":{"include_usage":true}})");
}

TEST(ChatCompletionsWrittenRequest, AnErrorStatusRaisesAsOnTheTreesPath) {
  const std::vector<Message> messages = {text_message(MessageRole::kUser, {std::string("Hi")})};
  for (const bool stream : {false, true}) {
    SCOPED_TRACE(stream ? "streamed" : "whole");
    ProviderServer written_server;
    ProviderServer tree_server;
    for (ProviderServer* server : {&written_server, &tree_server}) {
      server->error("POST", kPath, 400,
                    "openai_chat_completions/reasoning-model-legacy-parameter-error.json");
    }
    auto written = OpenAIChatCompletionsLMInvoker::create(kModel, chat_args(written_server));
    auto tree = TreeChatInvoker::at(tree_server, {});
    expect_same_call(*written, written_server, *tree, tree_server, messages,
                     Json{{"max_tokens", 10}}, stream);
    // Two calls that both succeeded would also have equal outcomes, so this makes sure that an
    // error was in fact raised.
    EXPECT_NE(call_outcome(*written, messages, std::nullopt, stream).find("raised"),
              std::string::npos);
  }
}

TEST(ChatCompletionsWrittenRequest, RawResponsesAreKeptAsOnTheTreesPath) {
  // A streamed call is written and keeps its raw chunks; a whole one kept
  // raw takes the tree's path.
  const std::vector<Message> messages = {text_message(MessageRole::kUser, {std::string("Hi")})};
  for (const bool stream : {false, true}) {
    SCOPED_TRACE(stream ? "streamed" : "whole");
    ProviderServer written_server;
    ProviderServer tree_server;
    serve_answers(written_server, stream);
    serve_answers(tree_server, stream);
    auto written = OpenAIChatCompletionsLMInvoker::create(kModel, chat_args(written_server, true));
    auto tree = TreeChatInvoker::at(tree_server, {}, true);
    expect_same_call(*written, written_server, *tree, tree_server, messages, std::nullopt, stream);
    // Guards against both outcomes being equal because neither kept a raw response.
    EXPECT_NE(call_outcome(*written, messages, std::nullopt, stream).find("raw_response"),
              std::string::npos);
  }
}

TEST(ChatCompletionsWrittenRequest, ToolLoopWritesTheFirstCallAndBuildsTheSecond) {
  ProviderServer written_server;
  ProviderServer tree_server;
  for (ProviderServer* server : {&written_server, &tree_server}) {
    // Answers are served in the order registered: the first asks for the tool, the second ends the
    // loop. The second request then holds a tool call and its result, a shape the writer leaves to
    // the tree.
    server->json("POST", kPath, "openai_chat_completions/vllm-reasoning-tool.json");
    server->json("POST", kPath, "openai_chat_completions/openai-tool-final.json");
  }
  LMInvokerOptions options;
  options.tools = std::vector<morv_inference::schema::LMTool>{weather_tool()};
  auto written = OpenAIChatCompletionsLMInvoker::create(kModel, chat_args(written_server), options);
  auto tree = TreeChatInvoker::at(tree_server, options);
  const std::vector<Message> messages = {text_message(MessageRole::kUser, {std::string("Go")})};
  const std::string written_outcome = morv_test::comparable_outcome([&] {
    return morv_test::run(written->invoke(LMInput(messages), std::nullopt, std::nullopt, 3));
  });
  const std::string tree_outcome = morv_test::comparable_outcome([&] {
    return morv_test::run(tree->invoke(LMInput(messages), std::nullopt, std::nullopt, 3));
  });
  EXPECT_EQ(written_outcome, tree_outcome);
  ASSERT_EQ(written_server.request_count(), tree_server.request_count());
  // Equal counts could also mean that both loops stopped after one request, and the second body
  // would then go unchecked.
  ASSERT_EQ(tree_server.request_count(), 2u) << tree_outcome;
  for (std::size_t at = 0; at < tree_server.request_count(); ++at) {
    EXPECT_EQ(written_server.body(at), tree_server.body(at)) << at;
  }
}

TEST(ChatCompletionsWrittenRequest, SeaLionAndSnowflakeSendTheTreesBytes) {
  const std::vector<Message> messages = {
      text_message(MessageRole::kSystem, {std::string("Be brief.")}),
      text_message(MessageRole::kUser, {std::string("Selamat pagi \xF0\x9F\x8C\x85")})};
  const Json hyperparameters = {{"temperature", 0.1}};
  for (const bool stream : {false, true}) {
    SCOPED_TRACE(stream ? "streamed" : "whole");
    {
      ProviderServer written_server;
      ProviderServer tree_server;
      serve_answers(written_server, stream);
      serve_answers(tree_server, stream);
      // The same helper builds both sides, so the class is the one thing that differs.
      auto written = LoopbackSeaLion::at<SeaLionLMInvoker>(written_server);
      auto tree = LoopbackSeaLion::at<LoopbackSeaLion>(tree_server);
      expect_same_call(*written, written_server, *tree, tree_server, messages, hyperparameters,
                       stream);
    }
    {
      ProviderServer written_server;
      ProviderServer tree_server;
      serve_answers(written_server, stream);
      serve_answers(tree_server, stream);
      SnowflakeArgs args;
      // Must be the key that TreeSnowflake::at uses, as the headers are compared too.
      args.api_key = morv_core::SecretString("pat-123");
      auto written =
          SnowflakeLMInvoker::create("claude-sonnet-4-5", written_server.base_url(), args);
      auto tree = TreeSnowflake::at(tree_server);
      expect_same_call(*written, written_server, *tree, tree_server, messages, hyperparameters,
                       stream);
    }
  }
}

}  // namespace chat_written_request_test
