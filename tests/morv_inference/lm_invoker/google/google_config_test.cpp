/*
 * Checks how the Google invoker turns its arguments into settings and request JSON, without
 * sending a request. The tests build invokers from an API key or a service account, then read the
 * client parameters, the thinking and upload settings and the tool configuration, or compare the
 * exact text of the error. Setters are tried on finished invokers as well, where a refused change
 * must leave the earlier state untouched. The last test calls the request helpers directly, to fix
 * the JSON made from attachments, tool calls, tool results and message contents.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "morv_core/errors.hpp"
#include "morv_core/json_depth.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_inference/lm_invoker/build_lm_invoker.hpp"
#include "morv_inference/lm_invoker/google_lm_invoker.hpp"
#include "morv_inference/lm_invoker/internal/google/request.hpp"
#include "morv_inference/lm_invoker/internal/invoker_peer.hpp"
#include "morv_inference/schema/attachment/uploaded_attachment.hpp"
#include "morv_inference/schema/attachment/url_attachment.hpp"
#include "morv_inference/schema/native_tool.hpp"
#include "morv_inference/utils/google.hpp"
#include "tests/morv_inference/lm_invoker/google/google_support.hpp"
#include "tests/support/error_message.hpp"
#include "tests/support/fixtures.hpp"

namespace google_config_test {

// The baseline model for these tests: thinking is off unless asked for, and image generation is
// refused.
inline constexpr const char* kFlash = "gemini-2.5-flash";
using google_test::GoogleInvokerArgs;
using google_test::GoogleLMInvoker;
using google_test::LMInvokerOptions;
using morv_core::Json;
using morv_inference::lm_invoker::ThinkingArg;
using morv_inference::lm_invoker::internal::InvokerPeer;
using morv_inference::schema::AttachmentStore;
using morv_inference::schema::LMTool;
using morv_inference::schema::NativeTool;
namespace request = morv_inference::lm_invoker::internal::google;

// Returns a fresh value on each call, so a test can change its copy without affecting the others.
GoogleInvokerArgs key_args() {
  GoogleInvokerArgs args;
  args.api_key = morv_core::SecretString("AIza-test-key");
  return args;
}

// Options come before arguments here, the reverse of the order `create` takes them in. Leaving out
// the last parameter selects API key mode, so Vertex tests must always pass their own.
std::shared_ptr<GoogleLMInvoker> build(const std::string& model, LMInvokerOptions options = {},
                                       GoogleInvokerArgs args = key_args()) {
  return GoogleLMInvoker::create(model, std::move(args), std::move(options));
}

// Each call parses the fixture again, so a caller can damage its copy, as the bad key test does.
Json service_account() {
  return morv_core::parse_json(
      morv_test::read_fixture("google/service_account_jwt.json"))["service_account_json"];
}

// The schema carries a `$defs` entry to show that it reaches the declaration unchanged. The
// callback only completes the tool; no test in this namespace runs it.
morv_core::Tool function_tool(const std::string& name) {
  return morv_core::Tool(name, std::string("About ") + name,
                         Json{{"type", "object"}, {"$defs", {{"X", {{"type", "string"}}}}}},
                         [](const Json&) -> boost::asio::awaitable<Json> { co_return "ok"; });
}

TEST(GoogleConstruction, ThinkingFollowsTheProRule) {
  struct Case {
    std::string model;
    std::optional<ThinkingArg> thinking;
    std::string outcome;  // "on", "off" or the error message
  };
  const std::string pro_error = "`thinking` must be enabled for 'gemini-3.1-pro-preview'.";
  // An unset value follows the model: on for the two pro models, off for flash. An explicit off is
  // an error for the pro preview in each accepted form, whether bool, config object or JSON, so no
  // form gets round the rule.
  const std::vector<Case> cases = {
      {"gemini-3.1-pro-preview", std::nullopt, "on"},
      {"gemini-2.5-flash", std::nullopt, "off"},
      {"gemini-2.5-flash", ThinkingArg(true), "on"},
      {"gemini-3-pro-image-preview", std::nullopt, "on"},
      {"gemini-3.1-pro-preview", ThinkingArg(false), pro_error},
      {"gemini-3.1-pro-preview", ThinkingArg(morv_inference::schema::ThinkingConfig::create(false)),
       pro_error},
      {"gemini-3.1-pro-preview", ThinkingArg(Json{{"enabled", false}}), pro_error},
  };
  for (const auto& c : cases) {
    GoogleInvokerArgs args = key_args();
    args.thinking = c.thinking;
    // Settings and error texts share one string, so an unexpected error fails the comparison with
    // its own message instead of ending the loop.
    std::string outcome;
    try {
      auto invoker = build(c.model, {}, std::move(args));
      outcome = invoker->thinking().enabled ? "on" : "off";
      // Thinking that is switched on without an effort leaves the effort unset; no level is filled
      // in.
      EXPECT_EQ(invoker->thinking().effort, std::nullopt);
    } catch (const morv_core::ValueError& error) {
      outcome = error.what();
    }
    EXPECT_EQ(outcome, c.outcome) << c.model;
  }
  // A value of the wrong kind is a TypeError, unlike the ValueError above for a well-formed value
  // that the model can't accept.
  GoogleInvokerArgs bad = key_args();
  bad.thinking = ThinkingArg(Json("yes"));
  EXPECT_EQ(morv_test::value_error_of<morv_core::TypeError>([&] { build(kFlash, {}, bad); }),
            "`thinking` must be a bool, ThinkingConfig, or dict[str, Any].");
}

TEST(GoogleConstruction, ClientParamsAuthenticationModesAndAutoUpload) {
  auto plain = build(kFlash);
  EXPECT_FALSE(plain->is_vertex());
  // With an API key, uploading is on by default, with a limit of 8.
  EXPECT_EQ(plain->auto_upload(), morv_inference::schema::AutoUploadConfig::create(true, 8));
  // The timeout is held here in milliseconds as a floating-point number, so the default of 30
  // seconds appears as 30000.0.
  EXPECT_EQ(plain->client_params()["http_options"], Json({{"timeout", 30000.0}}));
  // The key is kept out of the parameters anyone may print.
  EXPECT_EQ(plain->client_params().dump().find("AIza-test-key"), std::string::npos);

  // The retry timeout is given in seconds: 12.5 becomes 12.5 * 1000 = 12500.0.
  LMInvokerOptions timed;
  timed.retry_config = Json{{"timeout", 12.5}};
  // The caller's `http_options` are replaced, not merged: the proxy address is gone from the
  // result and only the timeout is left. Other keyword arguments, such as the location, pass
  // through.
  GoogleInvokerArgs with_kwargs = key_args();
  with_kwargs.model_kwargs = {{"http_options", {{"base_url", "https://proxy"}}},
                              {"location", "europe-west4"}};
  auto invoker = build(kFlash, std::move(timed), std::move(with_kwargs));
  EXPECT_EQ(invoker->client_params()["http_options"], Json({{"timeout", 12500.0}}));
  EXPECT_EQ(invoker->client_params()["location"], "europe-west4");
  // An explicit null is kept as null, and the 30 second default does not take its place.
  LMInvokerOptions untimed;
  untimed.retry_config = Json{{"timeout", nullptr}};
  EXPECT_EQ(build(kFlash, std::move(untimed))->client_params()["http_options"],
            Json({{"timeout", nullptr}}));

  // Service account contents alone select Vertex mode. The project is read from them, and the
  // location is filled in although none is given.
  GoogleInvokerArgs vertex;
  vertex.credentials_info = service_account();
  vertex.auto_upload = false;
  auto on_vertex = build(kFlash, {}, vertex);
  EXPECT_TRUE(on_vertex->is_vertex());
  EXPECT_FALSE(on_vertex->auto_upload().enabled);
  EXPECT_EQ(on_vertex->client_params()["project"], "foo-project");
  EXPECT_EQ(on_vertex->client_params()["location"], "us-central1");
  EXPECT_EQ(on_vertex->client_params().dump().find("PRIVATE KEY"), std::string::npos);
  // An explicit project wins over the one named in the credentials.
  vertex.project_id = "bar-project";
  // Unset means off in Vertex mode, while with an API key it means on. Only an explicit true is an
  // error there, as the next case shows.
  vertex.auto_upload = std::nullopt;
  auto chosen = build(kFlash, {}, vertex);
  EXPECT_EQ(chosen->client_params()["project"], "bar-project");
  EXPECT_FALSE(chosen->auto_upload().enabled);
  vertex.auto_upload = true;
  EXPECT_EQ(morv_test::value_error_of([&] { build(kFlash, {}, vertex); }),
            "`auto_upload` is not supported with Google Vertex AI authentication.");

  // The same mode can be chosen through the keyword arguments alone. The project is still taken
  // from the credentials, and the private key must stay out of the printable parameters here too.
  GoogleInvokerArgs in_kwargs;
  in_kwargs.model_kwargs = {{"vertexai", true}, {"credentials", service_account()}};
  in_kwargs.auto_upload = false;
  auto from_kwargs = build(kFlash, {}, in_kwargs);
  EXPECT_TRUE(from_kwargs->is_vertex());
  EXPECT_EQ(from_kwargs->client_params()["project"], "foo-project");
  EXPECT_EQ(from_kwargs->client_params().dump().find("PRIVATE KEY"), std::string::npos);

  // The path does not exist, yet the error is about the conflict, so the number of credentials is
  // checked before any file is opened.
  GoogleInvokerArgs both = key_args();
  both.credentials_path = "/nonexistent/key.json";
  EXPECT_EQ(morv_test::value_error_of([&] { build(kFlash, {}, both); }),
            "Only one of `api_key`, `credentials_path`, or `credentials_info` may be provided. "
            "Use `api_key` for Google Gen AI and service account credentials (file path or "
            "dict)for Google Vertex AI.");
  // Unknown names are rejected, not ignored, both in the keyword arguments and in the builder
  // helper below. A misspelled setting therefore fails at once.
  GoogleInvokerArgs unknown = key_args();
  unknown.model_kwargs = {{"debug_mode", true}};
  EXPECT_THROW(build(kFlash, {}, unknown), morv_core::TypeError);
  EXPECT_THROW(
      morv_inference::lm_invoker::build_lm_invoker("google/gemini-2.5-flash", Json("AIza-key"),
                                                   morv_core::Kwargs{{"temprature", 1}}),
      morv_core::TypeError);
  // The builder picks the class from the "google/" prefix and converts loose JSON into typed
  // arguments. The cast yields null if another class was built.
  auto built =
      std::dynamic_pointer_cast<GoogleLMInvoker>(morv_inference::lm_invoker::build_lm_invoker(
          "google/gemini-2.5-flash", Json("AIza-key"),
          morv_core::Kwargs{{"auto_upload", false},
                            {"thinking", Json{{"effort", "high"}}},
                            {"data_stores", Json::array({{{"id", "fileSearchStores/a"},
                                                          {"provider", "google"}}})}}));
  ASSERT_NE(built, nullptr);
  EXPECT_FALSE(built->auto_upload().enabled);
  EXPECT_EQ(built->thinking().effort, "high");
  // Stores given as plain JSON end up as a file search tool, the same form that a data store tool
  // produces.
  EXPECT_EQ(
      InvokerPeer::builtin_config(*built)["tools"][0]["file_search"]["file_search_store_names"],
      Json::array({"fileSearchStores/a"}));
  // The effort goes out under the name `thinking_level`.
  EXPECT_EQ(InvokerPeer::builtin_config(*built)["thinking_config"]["thinking_level"], "high");
}

// A key file of the wrong kind gives one error whether it comes as a path, as
// its contents, among the model keyword arguments or to the builder helper.
TEST(GoogleConstruction, OneBadKeyGivesOneErrorThroughEveryDoor) {
  Json bad = service_account();
  bad["type"] = "authorized_user";
  const std::string expected =
      "Credentials info has type 'authorized_user', expected 'service_account'.";
  // The process id keeps test processes that run at the same time from sharing one file.
  const auto path = std::filesystem::temp_directory_path() /
                    ("morv-bad-key-" + std::to_string(::getpid()) + ".json");
  // The stream is a temporary that is destroyed at the end of this statement, so the file is
  // written and closed before any test case opens it.
  std::ofstream(path) << bad.dump();

  GoogleInvokerArgs by_path;
  by_path.credentials_path = path.string();
  GoogleInvokerArgs by_info;
  by_info.credentials_info = bad;
  GoogleInvokerArgs in_kwargs;
  in_kwargs.model_kwargs = {{"vertexai", true}, {"credentials", bad}};
  // Each set of arguments holds one credential only, otherwise the conflict error would come first
  // and hide the one being compared.
  for (const auto& args : {by_path, by_info, in_kwargs}) {
    EXPECT_EQ(morv_test::value_error_of([&] { build(kFlash, {}, args); }), expected);
  }
  EXPECT_EQ(morv_test::value_error_of([&] {
              morv_inference::utils::build_google_auth_params(
                  std::nullopt, path.string(), std::nullopt, std::nullopt, std::nullopt);
            }),
            expected);
  // The checks above use EXPECT, which carries on after a mismatch, so the file is still removed
  // when a comparison fails.
  std::filesystem::remove(path);
}

TEST(GoogleBuiltinConfig, OneMergedToolAndTheLaterNativeToolWins) {
  LMInvokerOptions options;
  // The two web searches differ only in the filter. The later one has none, so the expected
  // `google_search` is an empty object; if the first won or the two were merged, the "day" filter
  // would show.
  options.tools = std::vector<LMTool>{
      function_tool("get_weather"),
      function_tool("get_time"),
      NativeTool::web_search({{"time_range_filter", "day"}}),
      NativeTool::web_search(),
      NativeTool::code_interpreter(),
      NativeTool::data_store({AttachmentStore::create("fileSearchStores/a", "google"),
                              AttachmentStore::create("fileSearchStores/b", "google")},
                             {{"metadata_filter", "year > 2020"}})};
  // The explicit `include_thoughts` of false is overridden, and the result has true because
  // thinking is enabled. The budget passes through unchanged and the effort "low" becomes the
  // level.
  options.thinking = morv_inference::schema::ThinkingConfig::create(
      true, "low", {{"include_thoughts", false}, {"thinking_budget", 512}});
  auto invoker = build(kFlash, std::move(options));
  const Json declaration = {
      {"name", "get_weather"},
      {"description", "About get_weather"},
      {"parameters_json_schema", {{"type", "object"}, {"$defs", {{"X", {{"type", "string"}}}}}}}};
  // All tool kinds are keys of a single object, so `tools` has one element however many tools were
  // given. Both functions share one declaration list, in the order they were added.
  Json expected = {
      {"tools",
       {{{"function_declarations", {declaration, declaration}},
         {"google_search", Json::object()},
         {"code_execution", Json::object()},
         {"file_search",
          {{"file_search_store_names", {"fileSearchStores/a", "fileSearchStores/b"}},
           {"metadata_filter", "year > 2020"}}}}}},
      {"thinking_config",
       {{"include_thoughts", true}, {"thinking_budget", 512}, {"thinking_level", "low"}}}};
  // The two functions differ only in name and description, so the second expected entry is made by
  // patching a copy of the first.
  expected["tools"][0]["function_declarations"][1]["name"] = "get_time";
  expected["tools"][0]["function_declarations"][1]["description"] = "About get_time";
  EXPECT_EQ(InvokerPeer::builtin_config(*invoker), expected);

  // With no tools and thinking off the built-in part is empty, with no empty lists or nulls in it.
  // Automatic function calling is still disabled through the separate default configuration.
  auto bare = build(kFlash);
  EXPECT_EQ(InvokerPeer::builtin_config(*bare), Json::object());
  EXPECT_EQ(bare->default_config(), Json({{"automatic_function_calling", {{"disable", true}}}}));
}

TEST(GoogleBuiltinConfig, ValidationErrorsAndSettersThatFailLeaveTheInvokerWhole) {
  LMInvokerOptions foreign;
  foreign.tools =
      std::vector<LMTool>{NativeTool::data_store({AttachmentStore::create("vs_1", "openai")})};
  EXPECT_EQ(morv_test::value_error_of([&] { build(kFlash, foreign); }),
            "`GoogleLMInvoker` only supports data stores with provider type `google`.");
  // The deprecated parameter goes through the same provider check as the tool and gives the same
  // message.
  GoogleInvokerArgs deprecated = key_args();
  deprecated.data_stores = std::vector<AttachmentStore>{AttachmentStore::create("vs_1", "openai")};
  EXPECT_EQ(morv_test::value_error_of([&] { build(kFlash, {}, deprecated); }),
            "`GoogleLMInvoker` only supports data stores with provider type `google`.");

  LMInvokerOptions images;
  images.tools = std::vector<LMTool>{NativeTool::image_generation()};
  EXPECT_EQ(morv_test::value_error_of([&] { build(kFlash, images); }),
            "The model 'gemini-2.5-flash' does not support image generation.");
  // The same options work on an image model. Image generation adds nothing to the built-in
  // configuration and shows only in the flag.
  auto painter = build("gemini-3.1-flash-image-preview", images);
  EXPECT_EQ(InvokerPeer::builtin_config(*painter), Json::object());
  EXPECT_TRUE(painter->image_generation());

  // No tool is passed here, yet the error speaks of tools: an image model receives the image
  // generation tool by itself, and that conflicts with the schema.
  LMInvokerOptions schema_on_image;
  schema_on_image.response_schema = Json{{"type", "object"}, {"title", "Answer"}};
  EXPECT_EQ(
      morv_test::value_error_of([&] { build("gemini-3.1-flash-image-preview", schema_on_image); }),
      "The `response_schema` parameter is not compatible with `tools`.");

  // A deprecated "-image" model gets its tool back on every build.
  auto legacy = build("gemini-3.1-flash-image-preview");
  ASSERT_EQ(legacy->native_tools().size(), 1u);
  // Clearing the tools does not remove the image tool from such a model; the setter adds it again
  // just as construction does.
  legacy->set_tools(std::vector<LMTool>{});
  ASSERT_EQ(legacy->native_tools().size(), 1u);
  EXPECT_EQ(legacy->native_tools()[0].type,
            morv_inference::schema::NativeToolType::kImageGeneration);

  LMInvokerOptions searching;
  searching.tools = std::vector<LMTool>{NativeTool::web_search()};
  auto searcher = build(kFlash, searching);
  // A snapshot from before the refused change. The schema must be checked before anything is
  // stored, or the configuration would differ afterwards.
  const Json before = InvokerPeer::builtin_config(*searcher);
  EXPECT_EQ(morv_test::value_error_of([&] {
              searcher->set_response_schema(Json{{"type", "object"}, {"title", "Answer"}});
            }),
            "The `response_schema` parameter is not compatible with `tools`.");
  EXPECT_EQ(InvokerPeer::builtin_config(*searcher), before);
  EXPECT_EQ(searcher->response_schema(), std::nullopt);

  auto structured = build(kFlash);
  structured->set_response_schema(Json{{"type", "object"}, {"title", "Answer"}});
  // Setting a schema also sets the JSON response type, so the two keys appear together.
  EXPECT_EQ(InvokerPeer::builtin_config(*structured),
            Json({{"response_schema", {{"type", "object"}, {"title", "Answer"}}},
                  {"response_mime_type", "application/json"}}));
  // The conflict is caught in the other order as well: here the schema is in place and the tool
  // comes second. The refused tool must not remain in the list.
  EXPECT_THROW(structured->set_tools(std::vector<LMTool>{NativeTool::web_search()}),
               morv_core::ValueError);
  EXPECT_TRUE(structured->native_tools().empty());

  // The deprecated stores beside a data-store tool: warned about, not added.
  morv_core::LogCapture logs;
  GoogleInvokerArgs both_stores = key_args();
  both_stores.data_stores =
      std::vector<AttachmentStore>{AttachmentStore::create("fileSearchStores/old", "google")};
  LMInvokerOptions store_tool;
  store_tool.tools = std::vector<LMTool>{
      NativeTool::data_store({AttachmentStore::create("fileSearchStores/new", "google")})};
  auto preferring = build(kFlash, std::move(store_tool), std::move(both_stores));
  EXPECT_EQ(preferring->native_tools().size(), 1u);
  EXPECT_EQ(InvokerPeer::builtin_config(
                *preferring)["tools"][0]["file_search"]["file_search_store_names"],
            Json::array({"fileSearchStores/new"}));
  // The capture begins after the earlier build with deprecated stores and is read before the next
  // one, so exactly one warning belongs to this invoker.
  EXPECT_EQ(logs.count(morv_core::LogLevel::kWarning,
                       "The `data_stores` parameter and the `set_data_stores` method are "
                       "deprecated and will be removed in v0.7."),
            1u);

  // Without a data store tool beside them, the deprecated stores do become a tool. Setting an
  // empty list removes it again, along with the whole `tools` key.
  GoogleInvokerArgs stores = key_args();
  stores.data_stores =
      std::vector<AttachmentStore>{AttachmentStore::create("fileSearchStores/a", "google")};
  auto with_stores = build(kFlash, {}, stores);
  EXPECT_TRUE(InvokerPeer::builtin_config(*with_stores).contains("tools"));
  with_stores->set_data_stores({});
  EXPECT_TRUE(with_stores->native_tools().empty());
  EXPECT_EQ(InvokerPeer::builtin_config(*with_stores), Json::object());
}

TEST(GoogleMessageParts, YouTubeUriUploadedInlineAndToolParts) {
  // The match ignores case and the scheme is optional. The host must be followed by a slash or the
  // end of the text, so a port, a query directly after the host or a longer domain is refused. The
  // mobile host is accepted and the music one is not, and the address must start the text.
  for (const auto& [url, matches] : std::vector<std::pair<std::string, bool>>{
           {"https://www.youtube.com/watch?v=dQw4w9WgXcQ", true},
           {"HTTPS://WWW.YOUTUBE.COM/WATCH?V=DQW4W9WGXCQ", true},
           {"https://youtu.be/dQw4w9WgXcQ", true},
           {"youtube.com", true},
           {"m.youtube.com/shorts/x", true},
           {"ftp://youtube.com/watch", false},
           {"https://youtube.com:443/watch", false},
           {"https://music.youtube.com/watch", false},
           {"https://youtube.com.evil.example/watch", false},
           {"https://youtube.com?v=x", false},
           {"see https://youtube.com/watch", false}}) {
    EXPECT_EQ(request::is_youtube_url(url), matches) << url;
  }

  auto logger = morv_core::LoggerManager().get_logger("google_config_test");
  // The content is HTML but the address is a video page. The address wins: the part names the URL
  // with a video type, and the bytes are not sent.
  auto page = morv_inference::schema::attachment::Attachment::from_bytes("<html></html>");
  page->url = "https://www.youtube.com/watch?v=dQw4w9WgXcQ";
  EXPECT_EQ(request::parse_attachment(*page, logger),
            Json({{"file_data",
                   {{"file_uri", "https://www.youtube.com/watch?v=dQw4w9WgXcQ"},
                    {"mime_type", "video/mp4"}}}}));
  // Any other address does not change how an attachment with bytes is sent. They go inline, here 8
  // bytes as 12 base64 characters, and the URL is left out.
  auto png = morv_inference::schema::attachment::Attachment::from_bytes(
      std::string("\x89PNG\r\n\x1a\n", 8));
  png->url = "https://example.com/a.png";
  EXPECT_EQ(request::parse_attachment(*png, logger),
            Json({{"inline_data", {{"mime_type", "image/png"}, {"data", "iVBORw0KGgo="}}}}));
  // An uploaded file without a MIME type gives a part with no `mime_type` key, not one with an
  // empty string. The key appears once the type is set.
  morv_inference::schema::attachment::UploadedAttachment uploaded("files/abc", "google");
  uploaded.url = "https://generativelanguage.googleapis.com/v1beta/files/abc";
  EXPECT_EQ(request::parse_attachment(uploaded, logger),
            Json({{"file_data",
                   {{"file_uri", "https://generativelanguage.googleapis.com/v1beta/files/abc"}}}}));
  uploaded.mime_type = "application/pdf";
  EXPECT_EQ(request::parse_attachment(uploaded, logger)["file_data"]["mime_type"],
            "application/pdf");

  // The call's extra data is raw bytes, sent as standard base64 with padding: 4 bytes become 8
  // characters, and the "/" shows that the URL-safe alphabet is not used.
  auto signed_call = morv_inference::schema::ToolCall::create(
      "get_weather", "get_weather", {{"city", "Paris"}}, std::string("\x0a\x24\x01\xff", 4));
  EXPECT_EQ(request::parse_tool_call(signed_call),
            Json({{"function_call", {{"name", "get_weather"}, {"args", {{"city", "Paris"}}}}},
                  {"thought_signature", "CiQB/w=="}}));
  // Without data the signature key is left out entirely.
  signed_call.data.reset();
  EXPECT_FALSE(request::parse_tool_call(signed_call).contains("thought_signature"));
  // The output is itself JSON text, but it is not parsed: it travels as one string under
  // `content`, so plain text and JSON results have the same shape.
  morv_inference::schema::ToolResult result{"get_weather", R"({"t": 21})"};
  EXPECT_EQ(request::parse_tool_result(result),
            Json({{"function_response",
                   {{"name", "get_weather"}, {"response", {{"content", R"({"t": 21})"}}}}}}));
  // The system role is written as "model" here, and the part with empty text is dropped while its
  // neighbour stays.
  EXPECT_EQ(request::wire_content(morv_inference::schema::MessageRole::kSystem,
                                  Json::array({{{"text", "x"}}, {{"text", ""}}})),
            Json({{"role", "model"}, {"parts", {{{"text", "x"}}}}}));
  // When dropping empty text leaves no parts, the whole content becomes null, so a caller must
  // check for that before adding it to a request.
  EXPECT_EQ(request::wire_content(morv_inference::schema::MessageRole::kUser,
                                  Json::array({{{"text", ""}}})),
            nullptr);
}

}  // namespace google_config_test
