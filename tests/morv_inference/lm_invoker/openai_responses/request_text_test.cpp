// A Responses request of plain text is written straight to text; every
// other request goes through the JSON tree. Both must put the same bytes on
// the wire and raise the same errors, which is what these tests hold: the
// default invoker against a subclass that, being another class, always takes
// the tree.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "morv_core/errors.hpp"
#include "morv_core/event_emitter.hpp"
#include "morv_inference/lm_invoker/azure_openai_lm_invoker.hpp"
#include "morv_inference/lm_invoker/internal/invoker_peer.hpp"
#include "morv_inference/lm_invoker/openai_lm_invoker.hpp"
#include "morv_inference/schema/message.hpp"
#include "morv_inference/schema/tool_result.hpp"
#include "tests/support/provider_server.hpp"
#include "tests/support/run.hpp"

namespace {

using morv_core::Json;
using morv_inference::lm_invoker::LMInvokerOptions;
using morv_inference::lm_invoker::OpenAIInvokerArgs;
using morv_inference::lm_invoker::OpenAILMInvoker;
using morv_inference::lm_invoker::internal::InvokerPeer;
using morv_inference::schema::LMInput;
using morv_inference::schema::Message;
using morv_test::ProviderServer;

// Both invokers get their arguments from here, so a difference between the two request bodies
// cannot come from the key or the base URL.
OpenAIInvokerArgs text_test_args(const ProviderServer& server) {
  OpenAIInvokerArgs args;
  args.api_key = "sk-test";
  args.base_url = server.base_url();
  return args;
}

// Replaces no step, yet is not the class whose steps the writer follows.
class TreeOpenAILMInvoker : public OpenAILMInvoker {
 public:
  // The model name must stay the one the tests pass to OpenAILMInvoker::create, since the two
  // sides are compared as requests to the same model.
  static std::shared_ptr<TreeOpenAILMInvoker> create(const ProviderServer& server,
                                                     LMInvokerOptions options) {
    morv_inference::schema::ModelId model_id;
    model_id.provider = morv_inference::schema::ModelProvider::kOpenAI;
    model_id.name = "gpt-5-nano";
    model_id.path = server.base_url();
    return initialized(std::shared_ptr<TreeOpenAILMInvoker>(
        new TreeOpenAILMInvoker(std::move(model_id), text_test_args(server), std::move(options))));
  }

 private:
  using OpenAILMInvoker::OpenAILMInvoker;
};

// Input and options are functions, not values, because one pass over a case needs them repeatedly:
// the input is built three times (once for process_input, once for each invoke) and the options
// twice, once for each invoker.
struct TextCase {
  std::string name;
  std::function<LMInput()> input;
  Json hyperparameters = Json::object();
  std::function<LMInvokerOptions()> options = [] { return LMInvokerOptions(); };
  bool direct = true;  // whether the default invoker writes it as text
};

// Cases are aggregates filled in member order, so one that sets the last member has to spell out
// the hyperparameters and options before it, as the tool result case does with their defaults.
std::vector<TextCase> text_test_cases() {
  using Messages = std::vector<Message>;
  return {
      {"one user text", [] { return LMInput(std::string("Hi")); }},
      {"system and user",
       [] {
         return LMInput(
             Messages{Message::system(std::string("Be brief.")), Message::user(std::string("Hi"))});
       }},
      {"turns of user and assistant",
       [] {
         return LMInput(Messages{Message::user(std::string("Hi")),
                                 Message::assistant(std::string("Hello.")),
                                 Message::user({std::string("Two"), std::string("parts")})});
       }},
      {"empty, non-ASCII and escaped text",
       [] {
         // Three parts in one message: an empty string, multi-byte UTF-8, and characters JSON must
         // escape, among them the control byte 0x07. A hex escape in C++ swallows every hex digit
         // after it, so the character following one here must not be such a digit.
         return LMInput(Messages{Message::user(
             {std::string(""), std::string("h\xC3\xA9llo \xE2\x98\x83"),
              std::string("quote \" backslash \\ newline \n tab \t bell \x07 slash /")})});
       }},
      {"configuration", [] { return LMInput(std::string("Hi")); },
       Json{{"temperature", 0.5}, {"max_output_tokens", 100}, {"metadata", {{"k", "v"}}}}},
      {"function tools", [] { return LMInput(std::string("Weather?")); }, Json::object(),
       [] {
         morv_core::Tool weather(
             "get_weather", std::string("Weather"), Json{{"type", "object"}},
             [](const Json&) -> boost::asio::awaitable<Json> { co_return "sunny"; });
         LMInvokerOptions options;
         options.tools = std::vector<morv_inference::schema::LMTool>{weather};
         return options;
       }},
      {"a tool result goes to the tree",
       [] {
         return LMInput(Messages{Message::user(morv_inference::schema::MessageContent(
             morv_inference::schema::ToolResult::create("call_1", "sunny")))});
       },
       Json::object(), [] { return LMInvokerOptions(); }, false},
  };
}

// Sends one request and returns its body as the server received it. The count taken beforehand
// doubles as the index of the request about to arrive: for a fresh server the direct invoker reads
// body 0 and the tree invoker body 1.
std::string text_test_body(const std::shared_ptr<OpenAILMInvoker>& invoker, ProviderServer& server,
                           const TextCase& item, bool stream) {
  const std::size_t before = server.request_count();
  if (stream) {
    // Passing an emitter is what makes this a streamed request; the collected events themselves
    // are not examined.
    auto collector = std::make_shared<morv_core::CollectingEventHandler>();
    morv_test::run(
        invoker->invoke(item.input(), item.hyperparameters, morv_core::EventEmitter({collector})));
  } else {
    morv_test::run(invoker->invoke(item.input(), item.hyperparameters));
  }
  EXPECT_EQ(server.request_count(), before + 1) << item.name;
  return server.body(before);
}

TEST(OpenAIRequestText, TextAndTreeSendTheSameBytes) {
  for (const bool stream : {false, true}) {
    for (const TextCase& item : text_test_cases()) {
      // A new server for each case and mode starts the request count at zero.
      ProviderServer server;
      // Two replies are registered because each of the two invokers sends one request.
      for (int i = 0; i < 2; ++i) {
        if (stream) {
          server.sse("POST", "/responses", "openai/streams/text.sse");
        } else {
          server.json("POST", "/responses", "openai/responses/text.json");
        }
      }
      auto direct = OpenAILMInvoker::create("gpt-5-nano", text_test_args(server), item.options());
      auto tree = TreeOpenAILMInvoker::create(server, item.options());

      // The processed messages and config come from the direct invoker and are given to both
      // checks below, so the class of the invoker is all that differs between them.
      const auto [messages, config] =
          InvokerPeer::process_input(*direct, item.input(), item.hyperparameters);
      // Without this check the byte comparison would also pass if the default invoker had quietly
      // taken the tree.
      EXPECT_EQ(InvokerPeer::writes_request_text(*direct, messages, config), item.direct)
          << item.name;
      EXPECT_FALSE(InvokerPeer::writes_request_text(*tree, messages, config)) << item.name;

      const std::string written = text_test_body(direct, server, item, stream);
      const std::string built = text_test_body(tree, server, item, stream);
      EXPECT_EQ(written, built) << item.name << (stream ? " (streamed)" : "");
      // Equal bodies could still both carry the wrong flag, so its value is checked separately.
      // The search string has no space after the colon and so also relies on compact JSON.
      EXPECT_NE(written.find(stream ? R"("stream":true)" : R"("stream":false)"), std::string::npos)
          << item.name;
    }
  }
}

// What the writer cannot write, the tree refuses with its own error.
TEST(OpenAIRequestText, RefusedRequestsRaiseTheTreesErrors) {
  // The first member labels the case in failure messages and, except for the UTF-8 case, is also
  // the text sent.
  const std::vector<std::pair<std::string, Json>> refused = {
      {"text that is not UTF-8", Json::object()},
      {"Hi", Json{{"model", "other"}}},
  };
  for (const auto& [text, hyperparameters] : refused) {
    ProviderServer server;
    auto direct = OpenAILMInvoker::create("gpt-5-nano", text_test_args(server));
    auto tree = TreeOpenAILMInvoker::create(server, {});
    // The byte 0xFF can occur nowhere in valid UTF-8. It is swapped in here so that the label
    // stays printable.
    const std::string sent = text == "text that is not UTF-8" ? std::string("bad \xFF") : text;
    std::string direct_error;
    std::string tree_error;
    try {
      morv_test::run(direct->invoke(LMInput(sent), hyperparameters));
    } catch (const std::exception& error) {
      // The dynamic type is part of the string, so two exceptions with the same message but
      // different classes still compare as different.
      direct_error = std::string(typeid(error).name()) + ": " + error.what();
    }
    try {
      morv_test::run(tree->invoke(LMInput(sent), hyperparameters));
    } catch (const std::exception& error) {
      tree_error = std::string(typeid(error).name()) + ": " + error.what();
    }
    // If neither invoker threw, both strings would be empty and equal, so the comparison below
    // needs this check first.
    EXPECT_FALSE(direct_error.empty()) << text;
    EXPECT_EQ(direct_error, tree_error) << text;
    // The server was given no replies, and a count of zero after both attempts shows that each
    // refusal came before anything was sent.
    EXPECT_EQ(server.request_count(), 0u) << text;
  }
}

}  // namespace
