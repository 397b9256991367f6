/*
 * Loads chat templates from local folders or a hub and renders conversations with them. Hub
 * traffic goes to a fake server whose request log shows what was fetched, and a per-test cache
 * folder shows what was stored. Load failures share one message naming the reference, with the
 * real reason as nested cause, whereas errors raised by a template pass through unwrapped. The
 * family formatters for Llama and Mistral take the same path after putting their organisation in
 * front of the name.
 */
#include "morv_inference/prompt_formatter/huggingface_prompt_formatter.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "morv_core/errors.hpp"
#include "morv_core/optional_packages.hpp"
#include "morv_inference/prompt_formatter/llama_prompt_formatter.hpp"
#include "morv_inference/prompt_formatter/mistral_prompt_formatter.hpp"
#include "morv_inference/prompt_formatter/openai_prompt_formatter.hpp"
#include "platform/jinja/errors.hpp"
#include "tests/support/fake_http_server.hpp"
#include "tests/support/fixtures.hpp"

namespace morv_inference::prompt_formatter {
namespace {

namespace fs = std::filesystem;
using morv_core::Json;
using morv_test::FakeHttpServer;
using morv_test::Reply;
using schema::Message;

class HuggingFacePromptFormatterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test name keeps the folders of different tests apart. Removing the folder first clears
    // leftovers of an interrupted run, which matters to tests that expect an empty cache.
    cache_ =
        fs::temp_directory_path() /
        ("morv-hub-cache-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(cache_);
  }
  void TearDown() override { fs::remove_all(cache_); }

  // The default endpoint is a loopback port on which the fixture starts no server, so a test that
  // should work from local files cannot quietly depend on a download.
  HubOptions hub(const std::string& endpoint = "http://127.0.0.1:9") const {
    HubOptions options;
    options.endpoint = endpoint;
    options.cache_dir = cache_;
    return options;
  }

  // Never created by the fixture itself, so its existence after a load means that something was
  // written.
  fs::path cache_;
};

// The user message with two contents makes the content separator visible, and the system message
// shows how each template places it.
std::vector<Message> conversation() {
  return {Message::system("Be brief."),
          Message::user(std::vector<schema::MessageContent>{std::string("Hello"),
                                                            std::string("how are you?")}),
          Message::assistant("Fine."), Message::user("Bye")};
}

TEST_F(HuggingFacePromptFormatterTest, RendersALocalLlamaFolder) {
  HuggingFacePromptFormatter formatter(morv_test::fixture_path("prompt/llama3").string(), "---",
                                       hub());
  // The text ends with the last message's end marker; no header for a coming assistant turn is
  // added.
  EXPECT_EQ(formatter.format(conversation()),
            "<|begin_of_text|><|start_header_id|>system<|end_header_id|>\n\nBe brief.<|eot_id|>"
            "<|start_header_id|>user<|end_header_id|>\n\nHello---how are you?<|eot_id|>"
            "<|start_header_id|>assistant<|end_header_id|>\n\nFine.<|eot_id|>"
            "<|start_header_id|>user<|end_header_id|>\n\nBye<|eot_id|>");
  // A tool call contributes no text, but its message still gets a header and an end marker.
  auto call = schema::ToolCall::create("id", "tool", Json::object());
  EXPECT_EQ(formatter.format({Message::user(std::vector<schema::MessageContent>{call})}),
            "<|begin_of_text|><|start_header_id|>user<|end_header_id|>\n\n<|eot_id|>");
  EXPECT_EQ(formatter.format({}), "<|begin_of_text|>");
}

TEST_F(HuggingFacePromptFormatterTest, ChatTemplateFileWinsAndTemplateErrorsPropagate) {
  HuggingFacePromptFormatter formatter(morv_test::fixture_path("prompt/mistral").string(), "\n",
                                       hub());
  // This template moves the system text into the last user turn, so "Be brief." appears before
  // "Bye" and not at the start.
  EXPECT_EQ(formatter.format(conversation()),
            "<s>[INST] Hello\nhow are you?[/INST] Fine.</s>[INST] Be brief.\n\nBye[/INST]");
  try {
    // A conversation that starts with the assistant breaks the template's own rule, and the
    // template's message reaches the caller without a prefix.
    formatter.format({Message::assistant("first")});
    FAIL();
  } catch (const platform::jinja::TemplateError& error) {
    EXPECT_STREQ(error.what(),
                 "After the optional system message, conversation roles must alternate "
                 "user/assistant/user/assistant/...");
  }
}

// The chat templates' tojson: its arguments are checked and its size bounded
// before the text is built; either failure is a template error.
TEST_F(HuggingFacePromptFormatterTest, ChatTojsonChecksItsArguments) {
  // Rewrites the two files and builds a new formatter on each call. The stream temporaries close
  // at the end of their statements, so the contents are on disk before the formatter reads them.
  // The configuration is an empty object, which leaves the template file as the source of the
  // template.
  auto render = [&](const std::string& chat_template) {
    fs::path folder = cache_ / "local";
    fs::create_directories(folder);
    std::ofstream(folder / "tokenizer_config.json") << "{}";
    std::ofstream(folder / "chat_template.jinja") << chat_template;
    HuggingFacePromptFormatter formatter(folder.string(), "\n", hub());
    return formatter.format({Message::user("hi")});
  };
  // The pair is the item separator followed by the key separator, so commas stay and colons become
  // equals signs.
  EXPECT_EQ(render("{{ messages[0]|tojson(separators=[',', '=']) }}"),
            "{\"role\"=\"user\",\"content\"=\"hi\"}");
  EXPECT_THROW(render("{{ messages|tojson(separators=[1, 2]) }}"),
               platform::jinja::TemplateRuntimeError);
  EXPECT_THROW(render("{{ messages|tojson(indent=100000000000) }}"),
               platform::jinja::SecurityError);
}

TEST_F(HuggingFacePromptFormatterTest, LoadsFromTheHubOnceThenFromTheCache) {
  FakeHttpServer server;
  server.route("GET", "/meta-llama/Tiny-Chat/resolve/main/tokenizer_config.json",
               Reply::text(morv_test::read_fixture("prompt/llama3/tokenizer_config.json"),
                           "application/json"));
  HubOptions options = hub(server.base_url());
  options.token = morv_core::SecretString("hf_secret");
  LlamaPromptFormatter first("Tiny-Chat", "\n", options);
  EXPECT_EQ(first.format({Message::user("Hi")}),
            "<|begin_of_text|><|start_header_id|>user<|end_header_id|>\n\nHi<|eot_id|>");
  // The configuration is fetched first and the separate template file second. No route exists for
  // the second, and formatting still works from the configuration alone.
  ASSERT_EQ(server.request_count(), 2u);
  EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer hf_secret");
  EXPECT_EQ(server.requests()[1].path, "/meta-llama/Tiny-Chat/resolve/main/chat_template.jinja");
  // The repository's slash becomes a double dash in the cache folder name, and files lie below the
  // revision name.
  EXPECT_TRUE(fs::exists(cache_ / "models--meta-llama--Tiny-Chat" / "snapshots" / "main" /
                         "tokenizer_config.json"));

  // With the server gone, the second formatter can succeed only from the cached files.
  server.stop();
  LlamaPromptFormatter second("Tiny-Chat", "\n", options);
  EXPECT_EQ(second.format({Message::user("Hi")}), first.format({Message::user("Hi")}));
}

// Returns the message of an OSError; other exception types escape and fail the test. `cause_kind`
// is written only when a nested cause exists, and otherwise keeps its earlier value.
std::string load_error(const std::function<void()>& action, std::string* cause_kind = nullptr) {
  try {
    action();
  } catch (const morv_core::OSError& error) {
    if (cause_kind != nullptr) {
      try {
        std::rethrow_if_nested(error);
      } catch (const morv_core::PyException& cause) {
        *cause_kind = cause.type_name();
      }
    }
    return error.what();
  }
  return "<no error>";
}

TEST_F(HuggingFacePromptFormatterTest, ReportsLoadFailuresWithTheReference) {
  FakeHttpServer server;
  server.route("GET", "/mistralai/Gated/resolve/main/tokenizer_config.json",
               Reply::with_status(401, "{}"));
  std::string message = TOKENIZER_LOAD_ERROR_MESSAGE;
  // Fills the placeholder in a copy of the message; 6 is the length of `{path}`.
  auto expected = [&](const std::string& path) {
    std::string text = message;
    return text.replace(text.find("{path}"), 6, path);
  };
  std::string cause;
  EXPECT_EQ(
      load_error([&] { MistralPromptFormatter("Missing", "\n", hub(server.base_url())); }, &cause),
      expected("mistralai/Missing"));
  // Both failures give the same visible text, so the nested type is what tells a missing
  // repository from a refused one.
  EXPECT_EQ(cause, "FileNotFoundError");
  EXPECT_EQ(
      load_error([&] { MistralPromptFormatter("Gated", "\n", hub(server.base_url())); }, &cause),
      expected("mistralai/Gated"));
  EXPECT_EQ(cause, "PermissionError");
  EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 7);

  // Malformed references, including ones with parent-folder parts, must be refused before the disk
  // or the network is touched.
  for (const std::string reference :
       {"../../etc", "a/b/c", "org/..", "a--b/c", "/no/such/dir", "bad name"}) {
    EXPECT_EQ(
        load_error([&] { HuggingFacePromptFormatter(reference, "\n", hub(server.base_url())); },
                   &cause),
        expected(reference))
        << reference;
  }
  EXPECT_FALSE(fs::exists(cache_));
  // The missing repository costs two requests and the refused one stops after its first, so three
  // in total means that the malformed references sent none.
  EXPECT_EQ(server.request_count(), 3u);

  HubOptions offline = hub(server.base_url());
  offline.offline = true;
  // Offline mode and an unreachable endpoint are both reported with the same message as a missing
  // repository.
  EXPECT_EQ(load_error([&] { HuggingFacePromptFormatter("org/model", "\n", offline); }),
            expected("org/model"));
  EXPECT_EQ(load_error([&] { HuggingFacePromptFormatter("org/model", "\n", hub()); }, &cause),
            expected("org/model"));
}

TEST_F(HuggingFacePromptFormatterTest, RejectsACacheRevisionThatLeavesTheCache) {
  fs::create_directories(cache_ / "models--org--model" / "refs");
  // The ref file names the revision folder to read. Starting from `snapshots`, three steps up pass
  // the model folder, the cache and its parent, so this revision lies outside the cache.
  std::ofstream(cache_ / "models--org--model" / "refs" / "main") << "../../../outside";
  EXPECT_NE(load_error([&] { HuggingFacePromptFormatter("org/model", "\n", hub()); }),
            "<no error>");
}

TEST_F(HuggingFacePromptFormatterTest, FamilyPrefixIsAlwaysAdded) {
  FakeHttpServer server;
  // The prefix is added even when the name already has it. The resulting three-part reference is
  // refused without a request, which is why the first request recorded below belongs to the
  // Mistral formatter.
  std::string message =
      load_error([&] { LlamaPromptFormatter("meta-llama/x", "\n", hub(server.base_url())); });
  EXPECT_NE(message.find("https://huggingface.co/meta-llama/meta-llama/x"), std::string::npos);
  EXPECT_NE(load_error([&] {
              MistralPromptFormatter("Nope", "\n", hub(server.base_url()));
            }).find("https://huggingface.co/mistralai/Nope)"),
            std::string::npos);
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(server.requests()[0].path, "/mistralai/Nope/resolve/main/tokenizer_config.json");
}

TEST_F(HuggingFacePromptFormatterTest, NeedsTheOptionalPackage) {
  // Stays in scope for the whole test. The folder is one that loads in another test, so the
  // ImportError comes from the hidden package, and the OpenAI formatter is shown to work without
  // it.
  morv_core::HideOptionalPackageForTesting hide("transformers");
  EXPECT_THROW(
      HuggingFacePromptFormatter(morv_test::fixture_path("prompt/llama3").string(), "\n", hub()),
      morv_core::ImportError);
  EXPECT_EQ(OpenAIPromptFormatter().format({Message::user("x")}), "User: x");
}

}  // namespace
}  // namespace morv_inference::prompt_formatter
