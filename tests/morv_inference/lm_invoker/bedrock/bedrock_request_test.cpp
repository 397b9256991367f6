/*
 * Checks the request side of the Bedrock invoker, from its settings to the body that goes out.
 * Some tests stop before the wire and look at the built-in configuration, the client settings, or
 * the helpers that clean document names and choose attachment formats. The others invoke against a
 * local BedrockServer and compare the JSON it received, or check that its request count stayed at
 * zero when the input had to be refused. Tools and a response schema exclude each other on one
 * invoker, so a test that uses both in turn has to clear one before setting the other.
 */
#include <gtest/gtest.h>

#include "morv_core/base_error.hpp"
#include "morv_core/errors.hpp"
#include "morv_core/optional_packages.hpp"
#include "morv_inference/lm_invoker/build_lm_invoker.hpp"
#include "morv_inference/lm_invoker/internal/bedrock/request.hpp"
#include "morv_inference/lm_invoker/internal/invoker_peer.hpp"
#include "morv_inference/lm_invoker/wire/bedrock.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"
#include "morv_inference/schema/record.hpp"
#include "tests/morv_inference/lm_invoker/bedrock/bedrock_support.hpp"
#include "tests/support/error_message.hpp"
#include "tests/support/person_record.hpp"
#include "tests/support/run.hpp"

namespace {

using namespace bedrock_test;
using morv_inference::lm_invoker::internal::InvokerPeer;
using morv_inference::schema::LMInput;
using morv_inference::schema::LMTool;
using morv_inference::schema::Message;
using morv_inference::schema::Record;
using morv_inference::schema::ToolCall;
using morv_inference::schema::ToolResult;
using morv_inference::schema::attachment::Attachment;
using morv_test::BedrockServer;
using morv_test::PersonClass;
using morv_test::Reply;

const std::string kToolEntry(morv_inference::lm_invoker::wire::bedrock::Key::TOOLSPEC);

// Each tool made here has the same parameter schema, a single "city" text, so only name and
// description vary. The callback just has to exist: the tests that use these tools compare
// configuration and never invoke.
morv_core::Tool tool(std::string name, std::optional<std::string> description) {
  return morv_core::Tool::from_sync(
      std::move(name), std::move(description),
      Json{{"type", "object"}, {"properties", {{"city", {{"type", "string"}}}}}},
      [](const Json&) { return Json("21 C"); });
}

// The configuration expected for a response schema: a single tool whose input schema is the
// response schema, and a "toolChoice" that names the same tool. The depth of the braces matters,
// because a list made up only of pairs that start with a string becomes a JSON object and other
// lists become arrays; "tools" must come out as an array with one object.
Json forced_tool(const std::string& name, const std::string& description, const Json& schema) {
  return {
      {"toolConfig",
       {{"tools",
         {{{kToolEntry,
            {{"name", name}, {"description", description}, {"inputSchema", {{"json", schema}}}}}}}},
        {"toolChoice", {{"tool", {{"name", name}}}}}}}};
}

TEST(BedrockRequest, BuiltInConfigurationFollowsToolsAndSchema) {
  BedrockServer server(test_credentials());
  auto invoker = invoker_for(server);
  // With neither tools nor a schema there is no "toolConfig" key at all, not an empty one.
  EXPECT_EQ(InvokerPeer::builtin_config(*invoker), Json::object());

  invoker->set_tools(std::vector<LMTool>{tool("get_weather", "Weather of a city"),
                                         tool("get_time", std::nullopt)});
  const Json schema = {{"type", "object"}, {"properties", {{"city", {{"type", "string"}}}}}};
  // No "toolChoice": the model picks; a tool without a description goes
  // without one, since the service refuses an empty one.
  EXPECT_EQ(
      InvokerPeer::builtin_config(*invoker),
      (Json{{"toolConfig",
             {{"tools",
               {{{kToolEntry,
                  {{"name", "get_weather"},
                   {"description", "Weather of a city"},
                   {"inputSchema", {{"json", schema}}}}}},
                {{kToolEntry, {{"name", "get_time"}, {"inputSchema", {{"json", schema}}}}}}}}}}}));
  // Needed before the schema is set, since an invoker that still has tools refuses one.
  invoker->clear_tools();

  auto person = std::make_shared<const PersonClass>();
  invoker->set_response_schema(person);
  // The class name serves as both name and description of the tool.
  EXPECT_EQ(InvokerPeer::builtin_config(*invoker),
            forced_tool("Person", "Person", person->json_schema()));
  // Clearing the schema takes the forced tool away again, so nothing of the record class can carry
  // over into the plain schema below.
  invoker->clear_response_schema();
  EXPECT_EQ(InvokerPeer::builtin_config(*invoker), Json::object());

  const Json answer = {{"title", "Answer"}, {"type", "object"}};
  // A plain JSON schema has no class name, so its "title" fills both name and description.
  invoker->set_response_schema(answer);
  EXPECT_EQ(InvokerPeer::builtin_config(*invoker), forced_tool("Answer", "Answer", answer));
}

// The rule is checked from three sides: a schema added to tools, tools added to a schema, and both
// given at creation. All of them give the same message.
TEST(BedrockRequest, ToolsWithASchemaAreRefusedAndLeaveTheInvokerAsItWas) {
  const std::string message = "The `response_schema` parameter is not compatible with `tools`.";
  const Json answer = {{"title", "Answer"}, {"type", "object"}};
  BedrockServer server(test_credentials());

  auto with_tools = invoker_for(server);
  with_tools->set_tools(std::vector<LMTool>{tool("get_weather", "Weather")});
  // Taken before the refused call, so the comparison below shows that the configuration did not
  // change in any part.
  const Json tools_config = InvokerPeer::builtin_config(*with_tools);
  EXPECT_EQ(morv_test::value_error_of([&] { with_tools->set_response_schema(answer); }), message);
  EXPECT_FALSE(with_tools->response_schema());
  EXPECT_EQ(InvokerPeer::builtin_config(*with_tools), tools_config);

  auto with_schema = invoker_for(server);
  with_schema->set_response_schema(answer);
  const Json schema_config = InvokerPeer::builtin_config(*with_schema);
  EXPECT_EQ(morv_test::value_error_of([&] {
              with_schema->set_tools(std::vector<LMTool>{tool("get_weather", "Weather")});
            }),
            message);
  // The refused tools must not be stored either; otherwise the invoker would hold both and its
  // next configuration would mix them.
  EXPECT_TRUE(with_schema->tools().empty());
  EXPECT_EQ(InvokerPeer::builtin_config(*with_schema), schema_config);

  LMInvokerOptions both;
  both.tools = std::vector<LMTool>{tool("get_weather", "Weather")};
  both.response_schema = answer;
  EXPECT_EQ(morv_test::value_error_of([&] { invoker_for(server, both); }), message);

  // The arguments are checked before the client package.
  morv_core::HideOptionalPackageForTesting hide("aioboto3");
  // Hiding the package does not change the message, so the conflict is found before the package is
  // looked for.
  EXPECT_EQ(morv_test::value_error_of([&] { invoker_for(server, both); }), message);
  // Valid arguments now fail on the package, which proves that the hiding works and that the check
  // just above was a real one.
  EXPECT_THROW(invoker_for(server), morv_core::ImportError);
}

TEST(BedrockRequest, ClientSettingsKeepTheInvokersRegionAndMaskTheSessionToken) {
  struct Case {
    Json model_kwargs;
    std::string region;
    Json expected;
  };
  // The second row tries to set region and service through the model arguments, and the invoker's
  // own values win. The third shows that other settings are kept beside them and that the session
  // token comes out masked.
  const std::vector<Case> cases = {
      {Json::object(),
       "us-east-1",
       {{"service_name", "bedrock-runtime"}, {"region_name", "us-east-1"}}},
      {{{"region_name", "eu-west-1"}, {"service_name", "s3"}},
       "us-east-1",
       {{"service_name", "bedrock-runtime"}, {"region_name", "us-east-1"}}},
      {{{"endpoint_url", "http://127.0.0.1:1"}, {"timeout", 5}, {"aws_session_token", "tok"}},
       "ap-southeast-2",
       {{"endpoint_url", "http://127.0.0.1:1"},
        {"timeout", 5},
        {"aws_session_token", "**********"},
        {"service_name", "bedrock-runtime"},
        {"region_name", "ap-southeast-2"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model_kwargs.dump());
    BedrockInvokerArgs args;
    args.model_kwargs = c.model_kwargs;
    args.region_name = c.region;
    // No credentials are given and no server is running: reading the client settings needs
    // neither, as credentials are first missed on a call.
    auto invoker = BedrockLMInvoker::create("m", args);
    Json expected = c.expected;
    // The mask is taken from SecretString itself and replaces the one written in the table, so the
    // check follows the class if its mask changes.
    if (expected.contains("aws_session_token")) {
      expected["aws_session_token"] = morv_core::SecretString("tok").masked();
    }
    EXPECT_EQ(invoker->client_kwargs(), expected);
  }
  // The setting "max_attempts", a timeout given as text and an endpoint given as a number are each
  // refused when the invoker is created, not on its first call.
  for (const Json& bad :
       {Json{{"max_attempts", 3}}, Json{{"timeout", "soon"}}, Json{{"endpoint_url", 7}}}) {
    SCOPED_TRACE(bad.dump());
    BedrockInvokerArgs args;
    args.model_kwargs = bad;
    EXPECT_THROW(BedrockLMInvoker::create("m", args), morv_core::TypeError);
  }
}

TEST(BedrockRequest, DocumentNamesKeepOnlyWhatTheServiceAccepts) {
  namespace request = morv_inference::lm_invoker::internal::bedrock;
  // Two kinds of run are shortened. Whitespace of any length becomes one space, so a tab or a line
  // break turns into a space. Characters that are not accepted become one hyphen, together with
  // the hyphens next to them: in "my  file (final).pdf" the ")." gives a single "-", and
  // "--x--.md" becomes "-x-md". A character of several bytes counts as one, and spaces at either
  // end are kept, not trimmed.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"my  file (final).pdf", "my file -final-pdf"},
      {"report.pdf", "report-pdf"},
      {"a\tb\nc.txt", "a b c-txt"},
      {"--x--.md", "-x-md"},
      {" lead.txt ", " lead-txt "},
      {"\xe5\xa0\xb1\xe5\x91\x8a\xe6\x9b\xb8.pdf", "-pdf"},
      {"Q3 report.pdf", "Q3 report-pdf"},
      // NEL, an information separator and the ideographic space are
      // whitespace; a zero-width space is not.
      {"a\xc2\x85\x1c\xe3\x80\x80z", "a z"},
      {"a\xe2\x80\x8bz", "a-z"},
      {"caf\xc3\xa9 menu.pdf", "caf- menu-pdf"},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(request::sanitize_document_name(name), expected) << name;
  }
}

TEST(BedrockRequest, AttachmentFormatsAreTheNamesConverseAccepts) {
  namespace request = morv_inference::lm_invoker::internal::bedrock;
  struct Case {
    const char* mime_type;
    const char* extension;
    const char* block;
    const char* format;
  };
  // A MIME type in the table decides alone, so "video/3gpp" gives "three_gp" even with the
  // extension "mp4". The extension is used only for types outside it, and may be renamed on the
  // way: "image/jpg" with "jpg" gives "jpeg".
  const std::vector<Case> cases = {
      {"image/jpeg", "jpg", "image", "jpeg"},
      {"image/jpeg", "JPEG", "image", "jpeg"},
      {"image/png", "png", "image", "png"},
      {"image/webp", "webp", "image", "webp"},
      {"video/3gpp", "3gp", "video", "three_gp"},
      // The content decides: a 3GPP file saved under another name.
      {"video/3gpp", "mp4", "video", "three_gp"},
      {"video/quicktime", "mov", "video", "mov"},
      {"video/x-matroska", "mkv", "video", "mkv"},
      {"video/x-flv", "flv", "video", "flv"},
      {"video/x-ms-wmv", "wmv", "video", "wmv"},
      {"video/mpeg", "mpg", "video", "mpeg"},
      {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx",
       "document", "docx"},
      {"application/vnd.ms-excel", "xls", "document", "xls"},
      {"text/html", "htm", "document", "html"},
      {"text/markdown", "markdown", "document", "md"},
      {"text/csv", "csv", "document", "csv"},
      // MIME types outside the table fall back to the extension.
      {"image/jpg", "jpg", "image", "jpeg"},
      {"video/3gpp2", "3g2", "video", "3g2"},
      {"application/json", "json", "document", "json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mime_type) + " " + c.extension);
    // The content is the single byte "x" in each row, so neither block nor format can have been
    // worked out from the bytes.
    const Attachment attachment(std::string("x"), std::string("f.") + c.extension, c.mime_type,
                                c.extension);
    const Json block = request::parse_attachment(attachment);
    // Must stop the test on failure: block is const, and reading a missing key of a const object
    // with [] is undefined.
    ASSERT_TRUE(block.contains(c.block)) << block.dump();
    EXPECT_EQ(block[c.block]["format"], c.format);
  }

  // And on the wire: a phone video reaches Converse as "three_gp".
  BedrockServer server(test_credentials());
  server.converse(kModel,
                  Reply::json(fixture_json("amazon-bedrock-issue-11035-without-thinking.json")));
  auto video = std::make_shared<Attachment>(std::string("vid"), "call.3gp", "video/3gpp", "3gp");
  morv_test::run(
      invoker_for(server)->invoke(LMInput(std::vector<Message>{Message::user({video})})));
  ASSERT_EQ(server.request_count(), 1u);
  // "dmlk" is the base64 form of the three bytes "vid". Media blocks carry no name, unlike the
  // document blocks in the next test.
  EXPECT_EQ(server.requests()[0].json()["messages"][0]["content"][0],
            (Json{{"video", {{"format", "three_gp"}, {"source", {{"bytes", "dmlk"}}}}}}));
}

TEST(BedrockRequest, MessagesReachConverseSignedAndInTheShapeTheServiceTakes) {
  BedrockServer server(test_credentials());
  server.converse(kModel,
                  Reply::json(fixture_json("amazon-bedrock-issue-11035-without-thinking.json")));
  auto invoker = invoker_for(server);

  // Three bytes of a JPEG header, which are not valid UTF-8 and so could not stand in JSON as they
  // are. They reach the body as the base64 text "/9j/".
  auto jpeg =
      std::make_shared<Attachment>(std::string("\xff\xd8\xff", 3), "cat.jpg", "image/jpeg", "jpg");
  auto video = std::make_shared<Attachment>(std::string("vid"), "clip.mp4", "video/mp4", "mp4");
  auto pdf = std::make_shared<Attachment>(std::string("%PDF-1.7"), "Q3 report.pdf",
                                          "application/pdf", "pdf");
  auto notes =
      std::make_shared<Attachment>(std::string("line one\n"), "notes.txt", "text/plain", "txt");
  // Seven messages become four in the body. The system text moves to its own entry, and the three
  // tool results that follow one another are joined into one user message in their order. The
  // closing "Thanks" is a user message too but stays separate, as it holds text and not a tool
  // result.
  std::vector<Message> messages = {
      Message::system("Be brief."),
      Message::user({std::string("Describe these"), jpeg, video, pdf, notes}),
      Message::assistant({std::string("Checking."),
                          ToolCall::create("t1", "get_weather", {{"city", "Paris"}}),
                          ToolCall::create("t2", "get_time", Json::object())}),
      Message::user({ToolResult::create("t1", "21 C")}),
      Message::user({ToolResult::create("t2", "12:00")}),
      Message::user({ToolResult::create("t3", "none")}),
      Message::user("Thanks"),
  };
  // Passed with the call and expected at the top level of the body, beside "messages".
  const Json hyperparameters = {{"inferenceConfig", {{"maxTokens", 256}, {"temperature", 0.2}}}};
  const auto output = morv_test::run(invoker->invoke(LMInput(messages), hyperparameters));
  EXPECT_EQ(output.text().substr(0, 12), "Let me think");

  ASSERT_EQ(server.request_count(), 1u);
  // A request with a bad signature would be counted here, so zero shows that the signed path and
  // body matched what was sent.
  EXPECT_EQ(server.rejected_count(), 0u);
  const auto request = server.requests()[0];
  // The colon in the model id has to be escaped as "%3A" within the path.
  EXPECT_EQ(request.path, "/model/anthropic.claude-3-5-haiku-20241022-v1%3A0/converse");
  // The whole body is compared, so an extra key fails the test just as a missing one does. The
  // document names have passed through the cleaning tested above: "Q3 report.pdf" arrives as "Q3
  // report-pdf".
  const Json expected = {
      {"messages",
       {{{"role", "user"},
         {"content",
          {{{"text", "Describe these"}},
           {{"image", {{"format", "jpeg"}, {"source", {{"bytes", "/9j/"}}}}}},
           {{"video", {{"format", "mp4"}, {"source", {{"bytes", "dmlk"}}}}}},
           {{"document",
             {{"format", "pdf"},
              {"source", {{"bytes", "JVBERi0xLjc="}}},
              {"name", "Q3 report-pdf"}}}},
           {{"document",
             {{"format", "txt"},
              {"source", {{"bytes", "bGluZSBvbmUK"}}},
              {"name", "notes-txt"}}}}}}},
        {{"role", "assistant"},
         {"content",
          {{{"text", "Checking."}},
           {{"toolUse",
             {{"toolUseId", "t1"}, {"name", "get_weather"}, {"input", {{"city", "Paris"}}}}}},
           {{"toolUse", {{"toolUseId", "t2"}, {"name", "get_time"}, {"input", Json::object()}}}}}}},
        {{"role", "user"},
         {"content",
          {{{"toolResult", {{"toolUseId", "t1"}, {"content", {{{"text", "21 C"}}}}}}},
           {{"toolResult", {{"toolUseId", "t2"}, {"content", {{{"text", "12:00"}}}}}}},
           {{"toolResult", {{"toolUseId", "t3"}, {"content", {{{"text", "none"}}}}}}}}}},
        {{"role", "user"}, {"content", {{{"text", "Thanks"}}}}}}},
      {"system", {{{"text", "Be brief."}}}},
      {"inferenceConfig", {{"maxTokens", 256}, {"temperature", 0.2}}},
  };
  EXPECT_EQ(request.json(), expected);
}

TEST(BedrockRequest, TheSystemEntryComesOnlyFromALeadingSystemText) {
  struct Case {
    const char* name;
    std::vector<Message> messages;
    Json system;  // null: no "system" entry
    Json first_message;
  };
  const Json hi = {{"role", "user"}, {"content", {{{"text", "Hi"}}}}};
  // A system text that stands alone is sent as the user message, since the conversation would
  // otherwise be empty. An empty system text is dropped, and neither an empty entry nor an empty
  // message is sent in its place.
  const std::vector<Case> cases = {
      {"system then user",
       {Message::system("Be brief."), Message::user("Hi")},
       Json::array({Json{{"text", "Be brief."}}}),
       hi},
      {"system alone", {Message::system("Hi")}, Json(), hi},
      {"empty system text", {Message::system(""), Message::user("Hi")}, Json(), hi},
  };
  BedrockServer server(test_credentials());
  server.converse(kModel,
                  Reply::json(fixture_json("amazon-bedrock-issue-11035-without-thinking.json")));
  auto invoker = invoker_for(server);
  // One server and one invoker serve all the rows, and the single registered reply answers each
  // call. Every call sends one request, so request i belongs to case i.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    morv_test::run(invoker->invoke(LMInput(cases[i].messages)));
    const Json body = server.requests().at(i).json();
    // A missing "system" key reads as null here, which is how the table marks that no entry is
    // expected.
    EXPECT_EQ(body.value("system", Json()), cases[i].system);
    EXPECT_EQ(body["messages"][0], cases[i].first_message);
  }
}

TEST(BedrockRequest, ContentTheInvokerCannotSendIsRefusedBeforeSending) {
  BedrockServer server(test_credentials());
  server.converse(kModel,
                  Reply::json(fixture_json("amazon-bedrock-issue-11035-without-thinking.json")));
  auto invoker = invoker_for(server);
  auto audio = std::make_shared<Attachment>(std::string("RIFF"), "a.wav", "audio/wav", "wav");
  morv_inference::schema::Thinking thinking;
  thinking.thinking = "hmm";
  // The expected text is searched for within the error, so the wording around it may differ
  // between the two ways of refusal.
  const std::vector<std::pair<Message, std::string>> cases = {
      {Message::user({std::string("Listen"), audio}), "Unsupported attachment type: audio."},
      {Message::assistant({thinking, std::string("Done.")}), "`Thinking` is not supported."},
  };
  for (const auto& [message, expected] : cases) {
    SCOPED_TRACE(expected);
    // Input validation refuses the audio; the thinking is refused while the
    // attempt formats it, and reaches the caller translated, with its cause.
    std::string error;
    try {
      // The added user message gives both conversations the same ending, so the assistant row is
      // refused for its thinking and not for ending on an assistant turn.
      morv_test::run(invoker->invoke(LMInput(std::vector<Message>{message, Message::user("Hi")})));
    } catch (const morv_core::BaseError& translated) {
      // The translated error has a message of its own; the text of the cause is kept in its debug
      // information under "original_message".
      error = translated.debug_info().entries().value("original_message", "");
    } catch (const std::exception& raised) {
      error = raised.what();
    }
    // If the call throws nothing, the error text stays empty and the search fails, so input that
    // is wrongly accepted is noticed here too.
    EXPECT_NE(error.find(expected), std::string::npos) << error;
  }
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(BedrockRequest, ConfigurationNamingModelIdOrMessagesIsRefusedBeforeSending) {
  BedrockServer server(test_credentials());
  server.converse(kModel,
                  Reply::json(fixture_json("amazon-bedrock-issue-11035-without-thinking.json")));
  auto invoker = invoker_for(server);
  // Both names are filled by the invoker itself, the model in the path and the messages from the
  // input, so a configuration may not set them.
  for (const char* name : {"modelId", "messages"}) {
    EXPECT_ANY_THROW(
        morv_test::run(invoker->invoke(LMInput(std::string("Hi")), Json{{name, "x"}})));
  }
  // The check above accepts any error, even one that came back from the server. The count shows
  // that the refusal happened before sending.
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(BedrockRequest, TheBuilderTakesCredentialsAndRefusesUnknownNames) {
  using morv_inference::lm_invoker::build_lm_invoker;
  BedrockServer server(test_credentials());
  // Registered under the bare model id, without the "bedrock/" prefix that the builder takes. The
  // call below gets its answer only if the prefix is removed on the way to the wire, while
  // model_id() still reports the full name.
  server.converse("amazon.nova-lite-v1:0",
                  Reply::json(fixture_json("amazon-bedrock-issue-11035-without-thinking.json")));
  const auto credentials = test_credentials();
  // Credentials are given as a mapping with the same names as the fields of the invoker's
  // arguments; region and endpoint travel separately in the configuration.
  const Json mapping = {{"access_key_id", credentials.access_key_id},
                        {"secret_access_key", credentials.secret_access_key}};
  auto config = morv_core::Kwargs::from_json(
      {{"region_name", "us-east-1"}, {"model_kwargs", {{"endpoint_url", server.endpoint_url()}}}});
  auto invoker = build_lm_invoker("bedrock/amazon.nova-lite-v1:0", mapping, config);
  EXPECT_EQ(invoker->class_name(), "BedrockLMInvoker");
  EXPECT_EQ(invoker->model_id(), "bedrock/amazon.nova-lite-v1:0");
  morv_test::run(invoker->invoke(LMInput(std::string("Hi"))));
  // Shows that the secret from the mapping is the one that signed the request, as the server
  // accepted it.
  EXPECT_EQ(server.rejected_count(), 0u);
  EXPECT_EQ(server.request_count(), 1u);

  // An unknown configuration name is refused when the invoker is built, so a misspelt setting is
  // not silently ignored.
  EXPECT_THROW(
      build_lm_invoker("bedrock/m", mapping, morv_core::Kwargs::from_json({{"profile", "x"}})),
      morv_core::TypeError);
  // A plain key is not an AWS credential.
  EXPECT_THROW(build_lm_invoker("bedrock/m", Json("sk-key"), {}), morv_core::TypeError);
}

}  // namespace
