/*
 * Exercises both directions of the OpenAI Responses translation: messages and settings into
 * request JSON, and answers, event streams and failures back into an LMOutput or a typed
 * exception. Request tests compare dumped strings, so key order and spacing count as well as
 * values. Parse tests hand fixtures directly to the parse functions, or go through translated_call
 * against a local ProviderServer that plays scripted replies. Either way ParseOptions supplies the
 * TranslatorContext, which borrows pointers from it, so the options object has to live until the
 * call ends. Stream tests also hold the final output against the plain parse of the same answer.
 */
#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>

#include "morv_core/event_emitter.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_inference/exceptions/error_translator.hpp"
#include "morv_inference/exceptions/exceptions.hpp"
#include "morv_inference/lm_invoker/internal/invoker_peer.hpp"
#include "morv_inference/lm_invoker/internal/openai_responses/translator.hpp"
#include "morv_inference/lm_invoker/openai_lm_invoker.hpp"
#include "morv_inference/observability/tracing.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"
#include "morv_inference/schema/attachment/uploaded_attachment.hpp"
#include "morv_inference/schema/attachment/url_attachment.hpp"
#include "morv_inference/schema/events.hpp"
#include "morv_inference/schema/token_usage.hpp"
#include "platform/json_reader.hpp"
#include "platform/openai/client.hpp"
#include "platform/openai/events.hpp"
#include "platform/openai/responses.hpp"
#include "tests/support/comparable_output.hpp"
#include "tests/support/error_message.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/provider_server.hpp"
#include "tests/support/run.hpp"

namespace {

namespace wire = morv_inference::lm_invoker::internal::openai_responses;
namespace schema = morv_inference::schema;
using morv_core::Json;
using morv_inference::lm_invoker::OpenAILMInvoker;
using morv_inference::lm_invoker::internal::InvokerPeer;
using morv_inference::lm_invoker::internal::TranslatorContext;
using morv_inference::output_transformer::OutputTransformerChain;
using morv_test::ProviderServer;
using schema::Message;

// What an invoker hands the translator for one call, set field by field.
struct ParseOptions {
  // Setting this makes context() build an invoker that carries the schema; left empty, the
  // context's invoker pointer is null.
  std::optional<schema::ResponseSchema> response_schema;
  bool has_function_tools = false;
  bool thinking_enabled = false;
  std::vector<morv_inference::lm_invoker::OutputHooks> output_hooks;
  std::vector<morv_inference::lm_invoker::StreamingHooks> streaming_hooks;

  // The returned context points at this object's hook lists and invoker and owns none of them.
  // Calling it on a temporary, as in parse_options(true).context(), works only because the
  // temporary lives to the end of the full expression that contains the parse call. Storing such a
  // context in a variable would leave its pointers dangling.
  TranslatorContext context() {
    // The invoker is built on the first call and then kept, so repeated calls hand out the same
    // pointer. A schema changed after that first call would not reach the invoker; set
    // response_schema before asking for a context.
    if (response_schema && !invoker) {
      morv_inference::lm_invoker::LMInvokerOptions options;
      options.response_schema = response_schema;
      invoker = OpenAILMInvoker::create("gpt-5-nano", {}, std::move(options));
    }
    return {.invoker = invoker.get(),
            .has_response_schema = response_schema.has_value(),
            .has_function_tools = has_function_tools,
            .thinking_enabled = thinking_enabled,
            .output_hooks = &output_hooks,
            .streaming_hooks = &streaming_hooks};
  }

  // Copies of a ParseOptions share this invoker if it was already built; copies taken earlier each
  // build their own.
  std::shared_ptr<OpenAILMInvoker> invoker;  // for the response schema
};

// The input items and the configuration that an invoker makes of `messages`.
std::pair<Json, Json> formatted(const std::vector<Message>& messages) {
  // Built once and shared by all tests of the process, with neither tools nor a schema, so what
  // comes back depends on the messages alone.
  static const auto invoker = OpenAILMInvoker::create("gpt-5-nano");
  // process_input runs first because it takes the leading system message out of the list and turns
  // it into configuration; only the remaining messages are formatted as input items.
  auto [rest, config] = InvokerPeer::process_input(*invoker, messages, std::nullopt);
  return {InvokerPeer::format_messages(*invoker, rest), std::move(config)};
}

// One call through the translator's entry points, as the invoker makes it.
boost::asio::awaitable<schema::LMOutput> translated_call(platform::openai::AsyncOpenAI& client,
                                                         Json input, wire::RequestConfig config,
                                                         OutputTransformerChain& streamer,
                                                         bool stream, ParseOptions options = {}) {
  // The options and config parameters are taken by value, so they sit in the coroutine frame and
  // the pointers in this context stay valid across each co_await. The client and the streamer are
  // references, and the caller has to keep them alive until the coroutine finishes.
  TranslatorContext context = options.context();
  // Credentials travel beside the body instead of inside it: build_request gets config.body as one
  // argument and finds the MCP authorization through this pointer.
  context.mcp_auth = &config.mcp_auth;
  Json request = co_await wire::Translator::build_request("gpt-5-nano", std::move(input),
                                                          config.body, stream, context);
  // The same flag goes into the request body and picks the reader, so a request that asks for a
  // stream is read as one. Only the streaming path touches the streamer; the plain path sends,
  // collects the whole body and parses it in one go.
  if (stream) {
    auto events = co_await wire::Translator::open_stream(client, std::move(request));
    co_return co_await wire::Translator::process_stream(events, streamer, context);
  }
  const std::string body = co_await wire::Translator::send_answer(client, std::move(request));
  co_return co_await wire::Translator::process_answer(body, context);
}

// A dump with generated attachment file names blanked.
std::string blank_file_names(std::string dump) {
  // Each search resumes one character past the previous match, so the loop moves on even though
  // the blanked key stays in the text.
  for (auto at = dump.find("\"filename\":\""); at != std::string::npos;
       at = dump.find("\"filename\":\"", at + 1)) {
    // The key with its quotes, colon and opening quote is 12 characters long, so start is the
    // first character of the name. For "filename":"a.png" the five characters up to the closing
    // quote are erased, which leaves "filename":"".
    auto start = at + 12;
    dump.erase(start, dump.find('"', start) - start);
  }
  return dump;
}

// The dump of an output with generated attachment file names blanked.
std::string normalized(const schema::LMOutput& output) {
  return blank_file_names(output.to_json().dump());
}

// Parses the file anew on each call, so a test may edit the returned tree without affecting
// another.
Json fixture(const std::string& name) {
  return Json::parse(morv_test::read_fixture("openai/responses/" + name));
}

// Points the client at the local server, which has to stay alive for as long as the client sends
// requests. The key is a dummy value.
platform::openai::AsyncOpenAI client_for(const ProviderServer& server) {
  platform::openai::ClientOptions options;
  options.api_key = morv_core::SecretString("sk-test");
  options.base_url = server.base_url();
  return platform::openai::AsyncOpenAI(std::move(options));
}

schema::AttachmentPtr png_attachment() {
  // A 1x1 PNG.
  auto image = schema::attachment::Attachment::from_base64(
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+"
      "M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==",
      "dot.png");
  // Sets up two things the format test relies on: the type given here must lose to the
  // translator's own input_image, and the entry for another provider must not be used. The
  // expected item therefore carries the detail high, not low.
  image->provider_config = {{"openai", {{"detail", "high"}, {"type", "ignored"}}},
                            {"azure-openai", {{"detail", "low"}}}};
  return image;
}

// Leaving out options gives a null Json, and provider_config then stays as the attachment was
// created. That is the case in which the format test expects the detail auto for an image.
schema::AttachmentPtr url_attachment(std::string url, std::string mime_type, Json options = {}) {
  auto attachment = std::make_shared<schema::attachment::URLAttachment>();
  attachment->url = std::move(url);
  attachment->mime_type = std::move(mime_type);
  attachment->filename = "remote";
  if (!options.is_null())
    attachment->provider_config = {{"openai", options}};
  return attachment;
}

// Covers one conversation with each kind of content. The first system message moves to
// instructions while the later one stays in place as a system item. Reasoning, tool calls and tool
// results become top-level items of their own, so one assistant message can spread over several:
// the text Calling and the call call_3 come out as a message item followed by a function_call
// item, in that order.
TEST(OpenAIResponsesFormat, MessagesBecomeInputItemsByteForByte) {
  auto pdf = schema::attachment::Attachment::from_bytes("%PDF-1.4\n%\xe2\xe3\n", "doc.pdf");
  // An uploaded attachment is sent by its id alone. It comes out as input_file although its type
  // here is image/png, unlike the inline and URL images, which become input_image.
  auto uploaded = std::make_shared<schema::attachment::UploadedAttachment>("file_9", "openai");
  uploaded->mime_type = "image/png";
  schema::Thinking thinking;
  thinking.id = "rs_1";
  thinking.thinking = "Plan";
  std::vector<Message> messages = {
      Message::system("Be brief."),
      Message::user(std::vector<schema::MessageContent>{
          std::string("Look"), png_attachment(), pdf, uploaded,
          url_attachment("https://x.example/a.png", "image/png"),
          url_attachment("https://x.example/b.png", "image/png", {{"detail", "low"}}),
          url_attachment("https://x.example/c.pdf", "application/pdf")}),
      Message::assistant(std::vector<schema::MessageContent>{
          thinking, schema::ToolCall::create("call_1", "get_weather", {{"city", "Zürich"}}),
          schema::ToolCall::create("call_2", "noop", Json::object())}),
      Message::user(schema::ToolResult::create("call_1", "sunny")),
      Message::assistant(std::vector<schema::MessageContent>{
          std::string("Calling"), schema::ToolCall::create("call_3", "noop", Json::object())}),
      Message::system("late system"),
  };
  auto [input, config] = formatted(messages);
  EXPECT_EQ(config.dump(), R"({"instructions":"Be brief."})");
  std::string items = input.dump();
  std::string pdf_url = pdf->to_data_url();
  // Builds a second attachment from the same bytes; its data URL equals the one in the message
  // because the content is the same.
  std::string png_url = png_attachment()->to_data_url();
  EXPECT_EQ(
      items,
      R"([{"role":"user","content":[{"type":"input_text","text":"Look"},)"
      R"({"detail":"high","type":"input_image","image_url":")" +
          png_url +
          R"("},)"
          R"({"type":"input_file","file_data":")" +
          pdf_url +
          R"(","filename":"doc.pdf"},)"
          R"({"type":"input_file","file_id":"file_9"},)"
          R"({"detail":"auto","type":"input_image","image_url":"https://x.example/a.png"},)"
          R"({"detail":"low","type":"input_image","image_url":"https://x.example/b.png"},)"
          R"({"type":"input_file","file_url":"https://x.example/c.pdf"}]},)"
          R"({"type":"reasoning","id":"rs_1","summary":[{"text":"Plan","type":"summary_text"}]},)"
          R"({"type":"function_call","call_id":"call_1","name":"get_weather","arguments":"{\"city\": \"Z\\u00fcrich\"}"},)"
          R"({"type":"function_call","call_id":"call_2","name":"noop","arguments":"{}"},)"
          R"({"type":"function_call_output","call_id":"call_1","output":"sunny"},)"
          R"({"role":"assistant","content":[{"type":"output_text","text":"Calling"}]},)"
          R"({"type":"function_call","call_id":"call_3","name":"noop","arguments":"{}"},)"
          R"({"role":"system","content":[{"type":"input_text","text":"late system"}]}])");
}

TEST(OpenAIResponsesFormat, SystemMessageEdgeCases) {
  // With nothing but a system message, moving it to instructions would leave the input list empty.
  // It is sent as a user message instead, and the configuration stays empty.
  auto [alone, alone_config] = formatted({Message::system("Only")});
  EXPECT_TRUE(alone_config.empty());
  EXPECT_EQ(alone.dump(), R"([{"role":"user","content":[{"type":"input_text","text":"Only"}]}])");
  // An empty system message yields neither instructions nor an item, so only the user's message
  // remains.
  auto [empty, empty_config] = formatted({Message::system(""), Message::user("Hi")});
  EXPECT_TRUE(empty_config.empty());
  EXPECT_EQ(empty.size(), 1u);
  // The type has no slash, so it names no kind of media, and formatting refuses the message
  // instead of sending an item with a guessed type.
  auto bad = url_attachment("https://x.example/x", "nonsense");
  EXPECT_THROW(formatted({Message::user(std::vector<schema::MessageContent>{bad})}),
               morv_core::ValueError);
}

// Pins the order and the defaults of the whole configuration. Function tools come before native
// ones, which keep the order they were given in, and the code interpreter is what brings in the
// include entry at the end.
TEST(OpenAIResponsesFormat, BuiltInConfigurationByteForByte) {
  morv_core::Tool weather(
      "get_weather", std::string("Weather of a city"),
      Json{{"type", "object"}, {"properties", {{"city", {{"type", "string"}}}}}},
      [](const Json&) -> boost::asio::awaitable<Json> { co_return "sunny"; });
  std::vector<schema::NativeTool> native = {
      schema::NativeTool::code_interpreter(),
      schema::NativeTool::data_store({schema::AttachmentStore::create("vs_1", "openai"),
                                      schema::AttachmentStore::create("vs_2", "openai")},
                                     {{"max_num_results", 5}}),
      schema::NativeTool::mcp_server("https://mcp.example/sse", "docs", std::vector<std::string>{},
                                     {{"server_label", "x"}, {"require_approval", "always"}}),
      schema::NativeTool::mcp_connector("connector_gmail", "gmail"),
      schema::NativeTool::web_search({{"search_context_size", "low"}}),
  };
  // The schema is rewritten for strict mode. The optional age starts as integer-or-null with a
  // null default and ends as a plain integer without a default; both properties are then listed as
  // required, and additionalProperties is set to false. The title supplies the format's name.
  Json response_schema = {
      {"title", "Person"},
      {"type", "object"},
      {"properties",
       {{"name", {{"type", "string"}}},
        {"age", {{"anyOf", {{{"type", "integer"}}, {{"type", "null"}}}}, {"default", nullptr}}}}},
      {"required", {"name"}}};
  auto thinking = schema::ThinkingConfig::create(true, "low", {{"summary", "auto"}});
  auto config =
      wire::build_config({weather}, native, schema::ResponseSchema(response_schema), thinking);
  EXPECT_EQ(
      config.body.dump(),
      R"({"tools":[{"type":"function","name":"get_weather","description":"Weather of a city",)"
      R"("parameters":{"type":"object","properties":{"city":{"type":"string"}}}},)"
      R"({"type":"code_interpreter","container":{"type":"auto"}},)"
      R"({"type":"file_search","vector_store_ids":["vs_1","vs_2"],"max_num_results":5},)"
      R"({"server_label":"docs","require_approval":"always","type":"mcp","server_url":"https://mcp.example/sse"},)"
      R"({"type":"mcp","server_label":"gmail","connector_id":"connector_gmail","require_approval":"never"},)"
      R"({"type":"web_search","search_context_size":"low"}],)"
      R"("text":{"format":{"type":"json_schema","name":"Person","strict":true,"schema":)"
      R"({"title":"Person","type":"object","properties":{"name":{"type":"string"},"age":{"type":"integer"}},)"
      R"("required":["name","age"],"additionalProperties":false}}},)"
      R"("reasoning":{"summary":"auto","effort":"low"},"include":["code_interpreter_call.outputs"]})");

  // Disabled thinking drops the effort as well: the value high leaves no reasoning key, and
  // without tools or schema the body is an empty object.
  auto empty =
      wire::build_config({}, {}, std::nullopt, schema::ThinkingConfig::create(false, "high"));
  EXPECT_EQ(empty.body.dump(), "{}");

  // One store of another provider is enough to reject the tool, even beside a valid one. The try
  // block is used instead of EXPECT_THROW because the message is compared too.
  std::vector<schema::NativeTool> foreign = {
      schema::NativeTool::data_store({schema::AttachmentStore::create("vs_1", "openai"),
                                      schema::AttachmentStore::create("st_2", "google")})};
  try {
    wire::build_config({}, foreign, std::nullopt, schema::ThinkingConfig::create(false));
    ADD_FAILURE() << "no error";
  } catch (const morv_core::ValueError& error) {
    EXPECT_STREQ(error.what(),
                 "`OpenAILMInvoker` only supports data stores with provider type `openai`.");
  }
}

TEST(OpenAIResponsesFormat, McpCredentialsResolvePerRequestAndNeverLeakIntoTheStoredConfig) {
  // Counts the fetches. The provider below captures it by reference and numbers its tokens with
  // it, so the token in a request tells which fetch produced it.
  int calls = 0;
  schema::AccessTokenProvider fetch =
      [&calls]() -> boost::asio::awaitable<morv_core::SecretString> {
    co_return morv_core::SecretString("tok-" + std::to_string(++calls));
  };
  std::vector<schema::NativeTool> native = {
      schema::NativeTool::mcp_connector("c1", "one", schema::McpConnectorAuth(fetch)),
      schema::NativeTool::mcp_connector(
          "c2", "two", schema::McpConnectorAuth(morv_core::SecretString("static"))),
  };
  auto config = wire::build_config({}, native, std::nullopt, schema::ThinkingConfig::create(false));
  // An extra key that belongs to the stored configuration only. The expected request bodies below
  // do not contain it, which shows that it is removed before sending.
  config.body["mcp_connector_auth_kwargs"] = {{"user", "u1"}};
  // Snapshot for the comparison after the builds. The static token must already be absent here,
  // since it is kept in config.mcp_auth and joins the tool entries only in the outgoing copy.
  const std::string stored = config.body.dump();
  EXPECT_EQ(stored.find("static"), std::string::npos);

  // Building twice from one config shows that tokens are not cached: the first body carries tok-1
  // and the second tok-2, while the stored body stays equal to its snapshot.
  auto first = morv_test::run(wire::build_request_body("m", Json::array(), false, config));
  auto second = morv_test::run(wire::build_request_body("m", Json::array(), false, config));
  EXPECT_EQ(
      first.dump(),
      R"({"model":"m","input":[],"stream":false,"tools":[)"
      R"({"type":"mcp","server_label":"one","connector_id":"c1","authorization":"tok-1","require_approval":"never"},)"
      R"({"type":"mcp","server_label":"two","connector_id":"c2","authorization":"static","require_approval":"never"}]})");
  EXPECT_EQ(second["tools"][0]["authorization"], "tok-2");
  EXPECT_EQ(config.body.dump(), stored);

  ProviderServer server;
  server.json("POST", "/responses/input_tokens", "openai/responses/input_tokens.json");
  auto client = client_for(server);
  // Added so that the expected count request can show it missing. Counting input tokens sends the
  // model, input and tools, without include or stream.
  config.body["include"] = {"code_interpreter_call.outputs"};
  // The credentials are resolved for the count request as well, which is the third fetch and hence
  // tok-3 in the body below.
  const TranslatorContext with_credentials{.mcp_auth = &config.mcp_auth};
  EXPECT_EQ(morv_test::run(wire::count_input_tokens(client, "m", Json::array(), config.body,
                                                    with_credentials)),
            42);
  EXPECT_EQ(
      server.body(0),
      R"({"model":"m","input":[],"tools":[)"
      R"({"type":"mcp","server_label":"one","connector_id":"c1","authorization":"tok-3","require_approval":"never"},)"
      R"({"type":"mcp","server_label":"two","connector_id":"c2","authorization":"static","require_approval":"never"}]})");

  // A configuration key that repeats one set by the builder itself is an error; neither of the two
  // values silently wins.
  wire::RequestConfig clash;
  clash.body = {{"model", "other"}};
  EXPECT_THROW(morv_test::run(wire::build_request_body("m", Json::array(), false, clash)),
               morv_core::TypeError);
}

// The first flag is thinking and the second function tools, so parse_options(false, true) enables
// tools alone.
ParseOptions parse_options(bool thinking = false, bool tools = false) {
  ParseOptions options;
  options.thinking_enabled = thinking;
  options.has_function_tools = tools;
  return options;
}

// Walks through the item kinds with one fixture each. The size assertions come before the indexing
// because ASSERT_EQ ends the test there, and the element access behind it would otherwise read
// past the end.
TEST(OpenAIResponsesParse, ItemsUsageAndFinishDetails) {
  auto reasoning =
      wire::process_standard_output(fixture("reasoning.json"), parse_options(true).context());
  ASSERT_EQ(reasoning.outputs.size(), 3u);
  EXPECT_EQ(reasoning.thinkings()[0]->id, "rs_01");
  EXPECT_EQ(reasoning.thinkings()[1]->thinking, "There are three r's.");
  EXPECT_EQ(reasoning.texts(), std::vector<std::string>{"There are 3 r's in strawberry."});
  // The same answer without thinking enabled keeps only its text: the two reasoning entries are
  // left out, and three outputs become one.
  EXPECT_EQ(wire::process_standard_output(fixture("reasoning.json"), parse_options().context())
                .outputs.size(),
            1u);

  auto mcp = wire::process_standard_output(fixture("mcp_call.json"), parse_options().context());
  ASSERT_EQ(mcp.mcp_calls().size(), 2u);
  EXPECT_EQ(mcp.mcp_calls()[0]->server_name, "deepwiki");
  EXPECT_EQ(mcp.mcp_calls()[0]->args, (Json{{"repoName", "a/b"}, {"question", "What is it?"}}));
  EXPECT_EQ(mcp.mcp_calls()[0]->output, "It is a library.");
  // A call may lack usable arguments and a result. Its arguments then read as an empty object, not
  // null, and its output stays unset, which differs from an empty string.
  EXPECT_EQ(mcp.mcp_calls()[1]->args, Json::object());
  EXPECT_FALSE(mcp.mcp_calls()[1]->output.has_value());

  auto code =
      wire::process_standard_output(fixture("code_interpreter.json"), parse_options().context());
  ASSERT_EQ(code.code_exec_results().size(), 1u);
  const auto& result = *code.code_exec_results()[0];
  EXPECT_EQ(result.code, "print(2 + 2)\nplot()");
  // Text and images stay in the order in which the run produced them: text, image, text. std::get
  // throws if an entry holds the other kind, so these lines check the kind as well as the value.
  ASSERT_EQ(result.output.size(), 3u);
  EXPECT_EQ(std::get<std::string>(result.output[0]), "4\n");
  EXPECT_EQ(std::get<schema::AttachmentPtr>(result.output[1])->mime_type, "image/png");
  EXPECT_EQ(std::get<std::string>(result.output[2]), "done\n");

  auto cited = wire::process_standard_output(fixture("citations.json"), parse_options().context());
  std::vector<std::string> types;
  for (const auto& item : cited.outputs)
    types.push_back(item.type);
  // Citations follow all the texts of their message instead of standing beside the text they
  // belong to.
  EXPECT_EQ(types,
            (std::vector<std::string>{"text", "text", "text", "citation", "citation", "citation"}));
  EXPECT_EQ(cited.texts()[1], "I cannot share that.");
  EXPECT_EQ(cited.citations()[2]->metadata()["file_id"], "file_01");
  const auto& usage = *cited.token_usage;
  EXPECT_EQ(usage.to_json().dump(),
            schema::TokenUsage::from_token_details(100, 50, 20, std::nullopt, 30).to_json().dump());
  EXPECT_EQ(cited.finish_details.dump(),
            R"({"status":"completed","incomplete_details":{"reason":null}})");

  auto incomplete =
      wire::process_standard_output(fixture("incomplete.json"), parse_options().context());
  EXPECT_EQ(incomplete.finish_details.dump(),
            R"({"status":"incomplete","incomplete_details":{"reason":"max_output_tokens"}})");

  // With a schema set, the answer's text is parsed as JSON and becomes the sole output, of type
  // structured, with no text output next to it.
  ParseOptions structured = parse_options();
  structured.response_schema = schema::ResponseSchema(Json{{"type", "object"}});
  auto person = wire::process_standard_output(fixture("structured.json"), structured.context());
  ASSERT_EQ(person.outputs.size(), 1u);
  EXPECT_EQ(person.outputs[0].type, "structured");
  EXPECT_EQ(std::get<Json>(*person.structured_output()), (Json{{"name", "Alice"}, {"age", 30}}));

  std::vector<std::string> hooked;
  ParseOptions hooks = parse_options();
  // Records how many outputs exist when the hook runs. The search call adds none, hence 0; the
  // message is reported with 6, its three texts and three citations, so a hook runs after its item
  // has been added to the output.
  hooks.output_hooks.push_back([&hooked](const Json& item, schema::LMOutput& output) {
    hooked.push_back(item["type"].get<std::string>() + ":" + std::to_string(output.outputs.size()));
  });
  wire::process_standard_output(fixture("citations.json"), hooks.context());
  EXPECT_EQ(hooked, (std::vector<std::string>{"web_search_call:0", "message:6"}));
}

// Usage never fails a call that succeeded: missing counts are 0, counts that
// cannot be read leave the output without usage, marked, with one warning.
TEST(OpenAIResponsesParse, UsageThatIsMissingOrUnreadableKeepsTheOutput) {
  struct Case {
    const char* usage;
    std::optional<std::pair<int, int>> counts;  // none: marked invalid
  };
  // The valid cases show that a null usage, a missing count and null details are all accepted. The
  // invalid ones are a count given as a string, a negative count, 9 cached tokens out of only 5
  // input tokens, and a usage that is no object at all.
  const Case cases[] = {
      {R"(null)", std::pair{0, 0}},
      {R"({"input_tokens":12,"output_tokens":7,"total_tokens":19})", std::pair{12, 7}},
      {R"({"input_tokens":12})", std::pair{12, 0}},
      {R"({"input_tokens":12,"output_tokens":7,"input_tokens_details":null,)"
       R"("output_tokens_details":{"reasoning_tokens":3}})",
       std::pair{12, 7}},
      {R"({"input_tokens":"12","output_tokens":7})", std::nullopt},
      {R"({"input_tokens":-1,"output_tokens":7})", std::nullopt},
      {R"({"input_tokens":5,"output_tokens":7,"input_tokens_details":{"cached_tokens":9}})",
       std::nullopt},
      {R"("lots")", std::nullopt},
  };
  const std::string status_key(morv_inference::observability::SpanAttribute::USAGE_STATUS);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.usage);
    Json response = fixture("text.json");
    response["usage"] = Json::parse(c.usage);
    // Created anew for each case, so the warning count below covers this parse alone.
    morv_core::LogCapture logs;
    auto output = wire::process_standard_output(response, ParseOptions().context());
    EXPECT_EQ(output.text(), "Hello! How can I help you today?");
    if (c.counts) {
      // Has to be an ASSERT, as the next two lines dereference the optional.
      ASSERT_TRUE(output.token_usage.has_value());
      EXPECT_EQ(output.token_usage->input_tokens, c.counts->first);
      EXPECT_EQ(output.token_usage->output_tokens, c.counts->second);
      EXPECT_FALSE(output.metadata.contains(status_key));
    } else {
      EXPECT_FALSE(output.token_usage.has_value());
      EXPECT_EQ(output.metadata[status_key], "invalid");
      EXPECT_EQ(logs.messages(morv_core::LogLevel::kWarning).size(), 1u);
    }
  }
}

TEST(OpenAIResponsesFormat, SchemaNameFitsWhatTheServiceAccepts) {
  // Characters other than ASCII letters, digits, underscore and hyphen are replaced byte by byte,
  // which is why ü, two bytes in UTF-8, gives two underscores. In the v2 title the space and the
  // bracket after it likewise give two. A title that is missing, empty or no string falls back to
  // response_schema, and 80 characters are cut to 64.
  const std::pair<Json, std::string> cases[] = {
      {Json(), "response_schema"},          {Json(""), "response_schema"},
      {Json(42), "response_schema"},        {Json("Person"), "Person"},
      {Json("my-schema_2"), "my-schema_2"}, {Json("Person record (v2)"), "Person_record__v2_"},
      {Json("Zürich"), "Z__rich"},          {Json(std::string(80, 'a')), std::string(64, 'a')},
  };
  for (const auto& [title, name] : cases) {
    SCOPED_TRACE(title.dump());
    Json schema_json = {{"type", "object"}, {"properties", Json::object()}};
    if (!title.is_null())
      schema_json["title"] = title;
    schema::ResponseSchema response_schema(schema_json);
    EXPECT_EQ(wire::format_response_schema(response_schema)["format"]["name"], name);
  }
}

// Reasoning read back from a response goes out again as one item per id,
// its summaries as parts and its encrypted content kept, also when the
// service gave no summary at all.
TEST(OpenAIResponsesFormat, ReasoningRoundTripsWithItsEncryptedContent) {
  Json response = fixture("tool_call_after_text.json");
  // Put in front of the fixture's own items: reasoning that has encrypted content but an empty
  // summary. It must still produce a thinking, or its content would be lost on the way back.
  response["output"].insert(response["output"].begin(), Json{{"id", "rs_00"},
                                                             {"type", "reasoning"},
                                                             {"encrypted_content", "gAAAAABsecret"},
                                                             {"summary", Json::array()}});
  auto output = wire::process_standard_output(response, parse_options(true, true).context());
  // One thinking stands for rs_00 and two for rs_02, one for each of its summaries. Formatting
  // joins the two with the same id again, so three thinkings become two items.
  ASSERT_EQ(output.thinkings().size(), 3u);
  std::vector<schema::MessageContent> contents;
  for (const auto& thinking : output.thinkings())
    contents.emplace_back(*thinking);
  EXPECT_EQ(
      formatted({Message::assistant(contents)}).first.dump(),
      R"([{"type":"reasoning","id":"rs_00","summary":[],"encrypted_content":"gAAAAABsecret"},)"
      R"({"type":"reasoning","id":"rs_02","summary":[)"
      R"({"text":"**Checking the weather**","type":"summary_text"},)"
      R"({"text":"I need the weather tool for Paris.","type":"summary_text"}],)"
      R"("encrypted_content":"gAAAAABpQf0xR3c2bW9yZV9lbmNyeXB0ZWRfcmVhc29uaW5n"}])");
}

// Arguments nested far past any real call are refused with a clear error
// instead of becoming a tool call that overflows the stack when copied.
TEST(OpenAIResponsesParse, DeeplyNestedProviderJsonIsRefused) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  Json response = fixture("tool_call.json");
  // Function tools have to be enabled for this parse; without them the item would be dropped and
  // its arguments would prove nothing.
  response["output"][0]["arguments"] = deep;
  EXPECT_THROW(wire::process_standard_output(response, parse_options(false, true).context()),
               morv_core::RecursionError);
  Json structured = fixture("structured.json");
  structured["output"][0]["content"][0]["text"] = deep;
  ParseOptions options;
  options.response_schema = schema::ResponseSchema(Json{{"type", "object"}});
  EXPECT_THROW(wire::process_standard_output(structured, options.context()),
               morv_core::RecursionError);

  ProviderServer server;
  // Here the nesting is in the event's own JSON and not in a string within it, so reading the
  // stream has to refuse it. 2000 levels are already too many.
  server.reply("POST", "/responses",
               morv_test::Reply::sse({"data: {\"type\":\"response.completed\",\"response\":" +
                                      std::string(2000, '[') + std::string(2000, ']') + "}\n\n"}));
  auto client = client_for(server);
  OutputTransformerChain streamer({});
  EXPECT_THROW(morv_test::run(translated_call(client, Json::array(), {}, streamer, true)),
               morv_core::RecursionError);
}

TEST(OpenAIResponsesParse, EmbeddedFailuresAndStatusErrorsTranslate) {
  morv_inference::exceptions::InvokerErrorTranslator translate(schema::ModelProvider::kOpenAI,
                                                               "OpenAILMInvoker");
  // Runs a call and returns its exception after translation, or a null pointer if nothing was
  // thrown. Taking the call as a generic parameter lets direct parses and network calls share it.
  auto translated = [&](auto call) -> std::exception_ptr {
    try {
      call();
    } catch (...) {
      return translate(std::current_exception());
    }
    return nullptr;
  };
  // A failure can arrive inside an answer body as well as through an HTTP status. This one must
  // map to the same type as the 429 reply at the end of the test.
  auto failed = translated(
      [] { wire::process_standard_output(fixture("failed.json"), ParseOptions().context()); });
  EXPECT_THROW(std::rethrow_exception(failed), morv_inference::exceptions::ProviderRateLimitError);
  auto server_failed = translated([] {
    wire::process_standard_output(fixture("failed_server.json"), ParseOptions().context());
  });
  // Handlers are tried in order, so the rate limit clause stands first to report the wrong type
  // before the general one accepts the error. An exception outside both would escape and fail the
  // test.
  try {
    std::rethrow_exception(server_failed);
  } catch (const morv_inference::exceptions::ProviderRateLimitError&) {
    ADD_FAILURE() << "a server error is no rate limit";
  } catch (const morv_inference::exceptions::BaseInvokerError&) {
  }

  ProviderServer server;
  server.error("POST", "/responses", 429, "openai/errors/rate_limit.json");
  auto client = client_for(server);
  OutputTransformerChain streamer({});
  auto limited = translated(
      [&] { morv_test::run(translated_call(client, Json::array(), {}, streamer, false)); });
  EXPECT_THROW(std::rethrow_exception(limited), morv_inference::exceptions::ProviderRateLimitError);
}

TEST(OpenAIResponsesInvoke, ToolCallRoundTrip) {
  ProviderServer server;
  // Two replies are queued for the same route and served in the order of registration: the first
  // request gets the tool call, the second the final text.
  server.json("POST", "/responses", "openai/responses/tool_call.json");
  server.json("POST", "/responses", "openai/responses/tool_call_final.json");
  auto client = client_for(server);
  morv_core::Tool weather("get_weather", std::string("Weather"), Json{{"type", "object"}},
                          [](const Json&) -> boost::asio::awaitable<Json> { co_return "sunny"; });
  auto config =
      wire::build_config({weather}, {}, std::nullopt, schema::ThinkingConfig::create(false));
  OutputTransformerChain streamer({});
  std::vector<Message> messages = {Message::user("Weather in Paris?")};

  auto first = morv_test::run(translated_call(client, formatted(messages).first, config, streamer,
                                              false, parse_options(false, true)));
  ASSERT_EQ(first.tool_calls().size(), 1u);
  const auto& call = *first.tool_calls()[0];
  EXPECT_EQ(call.id, "call_weather_1");
  EXPECT_EQ(call.args, (Json{{"city", "Paris"}}));
  // The history needs the call before its result, tied together by the same id. The second request
  // then sends the whole conversation again, not just the new result.
  messages.push_back(Message::assistant(call));
  messages.push_back(Message::user(schema::ToolResult::create(call.id, "sunny")));
  auto second = morv_test::run(translated_call(client, formatted(messages).first, config, streamer,
                                               false, parse_options(false, true)));
  EXPECT_EQ(second.text(), "It is sunny in Paris.");

  // Shared by both expected bodies, since the tools have to be sent again with the second request.
  const std::string tools =
      R"("tools":[{"type":"function","name":"get_weather","description":"Weather","parameters":{"type":"object"}}])";
  EXPECT_EQ(
      server.body(0),
      R"({"model":"gpt-5-nano","input":[{"role":"user","content":[{"type":"input_text","text":"Weather in Paris?"}]}],"stream":false,)" +
          tools + "}");
  EXPECT_EQ(
      server.body(1),
      R"({"model":"gpt-5-nano","input":[{"role":"user","content":[{"type":"input_text","text":"Weather in Paris?"}]},)"
      R"({"type":"function_call","call_id":"call_weather_1","name":"get_weather","arguments":"{\"city\": \"Paris\"}"},)"
      R"({"type":"function_call_output","call_id":"call_weather_1","output":"sunny"}],"stream":false,)" +
          tools + "}");
  // The same item on an invoker without function tools is dropped.
  EXPECT_TRUE(wire::process_standard_output(fixture("tool_call.json"), ParseOptions().context())
                  .outputs.empty());
}

// What one streamed call leaves behind. The events are held by shared pointers, so they stay
// readable after the collector and the emitter are gone.
struct Streamed {
  schema::LMOutput output;
  std::vector<std::shared_ptr<const morv_core::Event>> events;
  int first_chunk_marks = 0;
};

// Streams one fixture through the full path, with a collector listening on the emitter. Errors
// from the call pass through to the test, in which case the check of the request body is not
// reached.
Streamed stream_fixture(const std::string& sse, ParseOptions options = {}) {
  ProviderServer server;
  server.sse("POST", "/responses", "openai/streams/" + sse);
  auto client = client_for(server);
  auto collector = std::make_shared<morv_core::CollectingEventHandler>();
  int marks = 0;
  // The callback counts into a local variable by reference; this holds because run returns only
  // after the stream is finished, and the count is copied out afterwards.
  OutputTransformerChain streamer({}, morv_core::EventEmitter({collector}), [&marks] { ++marks; });
  auto output = morv_test::run(
      translated_call(client, Json::array(), {}, streamer, true, std::move(options)));
  EXPECT_EQ(server.body(0), R"({"model":"gpt-5-nano","input":[],"stream":true})");
  return {std::move(output), collector->events(), marks};
}

TEST(OpenAIResponsesStream, TextBlockAndFinalOutputEqualTheNonStreamedParse) {
  std::vector<std::string> hooked;
  std::string hooked_text;
  ParseOptions options;
  // A coroutine lambda reads its captures from the closure, not from its own frame, so the closure
  // must outlive each awaited call. translated_call keeps the hook list in its frame until the
  // stream ends. The captures are references, so the copied options still write to the strings
  // declared here.
  options.streaming_hooks.push_back(
      [&hooked, &hooked_text](const platform::openai::ServerEvent& event,
                              OutputTransformerChain&) -> boost::asio::awaitable<void> {
        hooked.push_back(event.type());
        if (event.type() == "response.output_text.delta")
          hooked_text += event.delta_view().value_or("<none>");
        co_return;
      });
  auto streamed = stream_fixture("text.sse", options);
  // The mark is set once per stream, although two response chunks are emitted.
  EXPECT_EQ(streamed.first_chunk_marks, 1);
  // The hooks read each event after its record was emitted: the delta is
  // still there for them.
  EXPECT_EQ(hooked_text, streamed.output.text());
  ASSERT_EQ(hooked.size(), 10u);
  EXPECT_EQ(hooked.front(), "response.created");
  EXPECT_EQ(hooked.back(), "response.completed");
  std::vector<std::string> types;
  for (const auto& event : streamed.events)
    types.push_back(event->type);
  EXPECT_EQ(types,
            (std::vector<std::string>{"response_start", "response", "response", "response_end"}));
  EXPECT_EQ(streamed.events[1]->value, "Hello! ");
  // 36 characters is the length of a UUID in text form. All events of a block, from start to end,
  // carry the same id, so a consumer can group them.
  EXPECT_EQ(streamed.events[0]->id->size(), 36u);
  for (const auto& event : streamed.events)
    EXPECT_EQ(event->id, streamed.events[0]->id);
  EXPECT_EQ(streamed.output.to_json().dump(),
            wire::process_standard_output(fixture("text.json"), ParseOptions().context())
                .to_json()
                .dump());
}

TEST(OpenAIResponsesStream, ThinkingCodeAndActivityEvents) {
  auto streamed = stream_fixture("activity.sse", parse_options(true));
  std::vector<std::string> types;
  for (const auto& event : streamed.events)
    types.push_back(event->type);
  // Each thinking, code or response block is opened and closed by its own events, while an
  // activity is a single event without a start or end.
  EXPECT_EQ(types, (std::vector<std::string>{"thinking_start", "thinking", "thinking",
                                             "thinking_end", "activity", "activity", "code_start",
                                             "code", "code", "code_end", "activity",
                                             "response_start", "response", "response_end"}));
  EXPECT_EQ(
      streamed.events[4]->value.dump(),
      R"({"type":"mcp_list_tools","server_name":"deepwiki","tools":[{"name":"ask_question","description":"Ask a question about a repository."}]})");
  EXPECT_EQ(
      streamed.events[5]->value.dump(),
      R"({"type":"mcp_call","server_name":"deepwiki","tool_name":"ask_question","args":{"repoName":"a/b","question":"What is it?"}})");
  EXPECT_EQ(streamed.events[10]->value.dump(), R"({"type":"search","query":"weather paris"})");
  // The thinking block and the code block have different ids, and so do two activities in a row.
  EXPECT_NE(streamed.events[0]->id, streamed.events[6]->id);
  EXPECT_NE(streamed.events[4]->id, streamed.events[5]->id);
  // Thinking must be enabled on both sides, or the reasoning would be missing from one of them.
  EXPECT_EQ(normalized(streamed.output),
            normalized(wire::process_standard_output(fixture("activity.json"),
                                                     parse_options(true).context())));
}

TEST(OpenAIResponsesStream, FailuresAndStreamsCutShort) {
  EXPECT_THROW(stream_fixture("error.sse"), morv_inference::utils::OpenAIEmbeddedError);
  try {
    stream_fixture("failed.sse");
    ADD_FAILURE() << "no error";
  } catch (const morv_inference::utils::OpenAIEmbeddedError& error) {
    EXPECT_STREQ(error.what(), "The server had an error.");
  }
  // A stream that ends before its closing event is reported as a connection error, so partial or
  // missing content is not returned as a finished answer.
  try {
    stream_fixture("cut.sse");
    ADD_FAILURE() << "a cut stream passed for an empty answer";
  } catch (const platform::RawProviderError& error) {
    EXPECT_EQ(error.class_path(), "openai.APIConnectionError");
  }
  // An answer the service ended early is no error, unlike a cut stream: the call returns normally
  // and the status says incomplete.
  auto incomplete = stream_fixture("incomplete.sse");
  EXPECT_EQ(incomplete.output.finish_details["status"], "incomplete");
}

TEST(OpenAIResponsesStream, RefusalFillsAndEndsTheTextBlock) {
  auto streamed = stream_fixture("refusal.sse");
  std::vector<std::string> types;
  std::string text;
  for (const auto& event : streamed.events) {
    types.push_back(event->type);
    // Only response events carry text to join; the start and end events are left out of the sum
    // but still have to share the block's id.
    if (event->type == "response")
      text += event->value.get<std::string>();
    EXPECT_EQ(event->id, streamed.events[0]->id);
  }
  EXPECT_EQ(types,
            (std::vector<std::string>{"response_start", "response", "response", "response_end"}));
  EXPECT_EQ(text, "I can't help with that.");
  EXPECT_EQ(streamed.output.text(), "I can't help with that.");
}

// A server behind a base URL may send anything: an event that lacks what its
// type needs is a connection error, never a read past the event.
TEST(OpenAIResponsesStream, EventsWithoutTheirMembersAreTransportErrors) {
  for (const char* sse :
       {"completed_without_response.sse", "item_done_without_item.sse", "delta_without_text.sse"}) {
    SCOPED_TRACE(sse);
    try {
      stream_fixture(sse);
      ADD_FAILURE() << "a malformed event passed";
    } catch (const platform::RawProviderError& error) {
      EXPECT_EQ(error.class_path(), "openai.APIConnectionError");
      // The class alone would match a cut stream too, so the message is checked to tell a
      // malformed event apart from one that never came.
      EXPECT_NE(std::string(error.what()).find("Malformed stream event"), std::string::npos);
    }
  }
}

}  // namespace

namespace {

// An output's dump without what is fresh in each parse, or the error it
// raised.
template <class Read>
std::string outcome_of(Read read) {
  try {
    return blank_file_names(morv_test::comparable_output(read()).dump());
  } catch (const std::exception& error) {
    return std::string("raised: ") + error.what();
  }
}

// An answer can be parsed from its raw text or from a tree already read, and the two ways have to
// agree on outputs and errors alike. New fixtures for answers belong in this list, so that both
// readers are held to them.
TEST(OpenAIResponsesParse, AnswerTextReadsAsItsTree) {
  ParseOptions structured = parse_options();
  structured.response_schema = schema::ResponseSchema(Json{{"type", "object"}});
  // Three settings per file: the defaults, thinking with tools, and a schema. They decide which
  // items are kept or dropped, so a difference could show up under one of them only.
  std::vector<ParseOptions> settings = {parse_options(), parse_options(true, true), structured};
  for (const char* name :
       {"activity.json", "citations.json", "code_interpreter.json",
        "compatible_usage_without_details.json", "failed.json", "failed_server.json",
        "incomplete.json", "mcp_call.json", "reasoning.json", "structured.json", "text.json",
        "tool_call.json", "tool_call_after_text.json", "tool_call_final.json"}) {
    const std::string body = morv_test::read_fixture(std::string("openai/responses/") + name);
    // The reference is not const because context() may build the invoker. The schema setting does
    // so for the first file and reuses it for the rest.
    for (auto& options : settings) {
      EXPECT_EQ(outcome_of([&] { return wire::process_answer(body, options.context()); }),
                outcome_of([&] {
                  return wire::process_standard_output(platform::read_json(body),
                                                       options.context());
                }))
          << name;
    }
  }
  // An empty body reads as an empty answer; text that is no JSON raises.
  EXPECT_EQ(normalized(wire::process_answer("", parse_options().context())),
            normalized(wire::process_standard_output(Json::object(), parse_options().context())));
  EXPECT_THROW(wire::process_answer("{\"output\":", parse_options().context()),
               morv_core::JSONDecodeError);
}

TEST(OpenAIResponsesParse, AnswerWithOutputHooksGivesThemEachItem) {
  std::vector<std::string> hooked;
  ParseOptions hooks = parse_options();
  // Hooks take a Json item, so reading from raw text still has to supply one for each output item,
  // in order, including the search call that adds nothing to the output.
  hooks.output_hooks.push_back([&hooked](const Json& item, schema::LMOutput&) {
    hooked.push_back(item["type"].get<std::string>());
  });
  wire::process_answer(morv_test::read_fixture("openai/responses/citations.json"), hooks.context());
  EXPECT_EQ(hooked, (std::vector<std::string>{"web_search_call", "message"}));
}

}  // namespace
