/*
 * Checks how an id text is split into provider, path and name, and how each failure is worded. The
 * text before the first slash selects the provider, and the provider decides whether the rest may
 * or must hold a path before the name. A map of valid names, if given, is then applied to the name
 * part. A table sends accepted ids through `from_string` and back out through `to_string` and
 * `to_log_string`, while `message_of` collects the error texts.
 */
#include "morv_inference/schema/model_id.hpp"

#include <gtest/gtest.h>

#include <string>

#include "morv_core/errors.hpp"
#include "tests/support/error_message.hpp"

namespace {

using morv_inference::schema::ModelId;
using morv_inference::schema::ModelNameValidationMap;
using morv_inference::schema::ModelProvider;

// Parses only to get the error text; the resulting id is thrown away. The default empty map puts
// no limit on model names.
std::string message_of(const std::string& model_id, const ModelNameValidationMap& map = {}) {
  return morv_test::value_error_of([&] { ModelId::from_string(model_id, map); });
}

TEST(ModelProvider, HasTwentyNineMembersInDeclarationOrder) {
  auto values = morv_core::enum_value_strings<ModelProvider>();
  ASSERT_EQ(values.size(), 29u);
  EXPECT_EQ(values.front(), "alibaba");
  // The positions in the middle catch a member that was inserted or moved, which checking only the
  // first and last would miss.
  EXPECT_EQ(values[16], "openai");
  EXPECT_EQ(values[17], "portkey");
  EXPECT_EQ(values[18], "openai-chat-completions");
  EXPECT_EQ(values.back(), "zai");
  // Parsing takes the value text, such as "sea-lion", and is case-sensitive, while `member_name`
  // gives the upper-case name. "OpenAI" is therefore refused.
  EXPECT_EQ(morv_core::parse_enum<ModelProvider>("sea-lion"), ModelProvider::kSeaLion);
  EXPECT_EQ(morv_core::member_name(ModelProvider::kAzureOpenAI), "AZURE_OPENAI");
  EXPECT_THROW(morv_core::parse_enum<ModelProvider>("OpenAI"), morv_core::ValueError);
  // Every provider that may carry a path is parsed for one.
  for (ModelProvider provider : morv_inference::schema::PROVIDERS_OPTIONAL_PATH) {
    EXPECT_TRUE(morv_inference::schema::PROVIDERS_SUPPORT_PATH->contains(provider))
        << morv_core::to_string(provider);
  }
}

TEST(ModelIdFromString, ParsesEveryFamily) {
  // `path` and `name` are optional because an absent part and an empty one are different results.
  // `log` is the form that leaves the path out.
  struct Case {
    std::string text;
    ModelProvider provider;
    std::optional<std::string> path;
    std::optional<std::string> name;
    std::string log;
  };
  const Case cases[] = {
      {"openai/gpt-5-nano", ModelProvider::kOpenAI, std::nullopt, "gpt-5-nano",
       "openai/gpt-5-nano"},
      {"openai/https://my.host:8000/v1:my-model-name", ModelProvider::kOpenAI,
       "https://my.host:8000/v1", "my-model-name", "openai/my-model-name"},
      {"vllm/http://localhost:8000/v1/:m", ModelProvider::kVLLM, "http://localhost:8000/v1/", "m",
       "vllm/m"},
      {"openai/ft:gpt-4o-mini:my-org:abc123", ModelProvider::kOpenAI, std::nullopt,
       "ft:gpt-4o-mini:my-org:abc123", "openai/ft:gpt-4o-mini:my-org:abc123"},
      // Host and port with nothing after: the port reads as the name.
      {"cohere/http://host:8000", ModelProvider::kCohere, "http://host", "8000", "cohere/8000"},
      {"jina/https://h/v1:name:with:colons", ModelProvider::kJina, "https://h/v1",
       "name:with:colons", "jina/name:with:colons"},
      {"azure-openai/https://x.openai.azure.com/openai/v1:dep", ModelProvider::kAzureOpenAI,
       "https://x.openai.azure.com/openai/v1", "dep", "azure-openai/dep"},
      {"langchain/langchain_openai.ChatOpenAI:gpt-4o-mini", ModelProvider::kLangChain,
       "langchain_openai.ChatOpenAI", "gpt-4o-mini", "langchain/gpt-4o-mini"},
      {"langchain/:gpt-4o-mini", ModelProvider::kLangChain, "", "gpt-4o-mini",
       "langchain/gpt-4o-mini"},
      {"datasaur/https://deploy.example/api/1:x", ModelProvider::kDatasaur,
       "https://deploy.example/api/1:x", std::nullopt, "datasaur"},
      {"bedrock/us.anthropic.claude-sonnet-4-20250514-v1:0", ModelProvider::kBedrock, std::nullopt,
       "us.anthropic.claude-sonnet-4-20250514-v1:0",
       "bedrock/us.anthropic.claude-sonnet-4-20250514-v1:0"},
      {"huggingface/sentence-transformers/all-MiniLM-L6-v2", ModelProvider::kHuggingFace,
       std::nullopt, "sentence-transformers/all-MiniLM-L6-v2",
       "huggingface/sentence-transformers/all-MiniLM-L6-v2"},
      {"openai/", ModelProvider::kOpenAI, std::nullopt, "", "openai"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const ModelId id = ModelId::from_string(c.text);
    EXPECT_EQ(id.provider, c.provider);
    EXPECT_EQ(id.path, c.path);
    EXPECT_EQ(id.name, c.name);
    EXPECT_EQ(id.to_log_string(), c.log);
    // Only an empty path is skipped here. An absent path is not equal to "", so those rows must
    // still give back their exact text.
    if (c.path != "") {
      EXPECT_EQ(id.to_string(), c.text);
    }
  }
  // An empty path is written without its colon, so the text gets shorter and does not match the
  // input.
  EXPECT_EQ(ModelId::from_string("langchain/:gpt-4o-mini").to_string(), "langchain/gpt-4o-mini");
}

TEST(ModelIdFromString, ReportsTheFourFailures) {
  EXPECT_EQ(message_of("gpt-5-nano"),
            "Invalid format: 'gpt-5-nano'. Expected 'provider/model-name'.");
  // When a required path is missing, the message quotes only the part after the provider, and the
  // expected form depends on the provider: a base URL here, a plain path for LangChain.
  EXPECT_EQ(message_of("azure-openai/my-deployment"),
            "Invalid format: 'my-deployment'. Expected 'base-url:name'.");
  EXPECT_EQ(message_of("langchain/ChatOpenAI"),
            "Invalid format: 'ChatOpenAI'. Expected 'path:name'.");
  EXPECT_TRUE(message_of("OpenAI/gpt-5").starts_with("Invalid ModelProvider value: 'OpenAI'."));
  EXPECT_TRUE(message_of("/gpt-5").starts_with("Invalid ModelProvider value: ''."));

  // The map is keyed by provider text. A provider without an entry is not checked at all, which is
  // why the Anthropic id below passes.
  const ModelNameValidationMap map = {{"openai", {"gpt-4.1-nano", "gpt-5-nano"}}};
  EXPECT_EQ(message_of("openai/gpt-4o-mini", map),
            "Invalid 'openai' model: 'gpt-4o-mini'. Valid model names: {'gpt-4.1-nano', "
            "'gpt-5-nano'}.");
  EXPECT_NO_THROW(ModelId::from_string("openai/gpt-5-nano", map));
  EXPECT_NO_THROW(ModelId::from_string("anthropic/claude-sonnet-4-20250514", map));
  // Only the part after a URL path is looked up.
  EXPECT_NO_THROW(ModelId::from_string("openai/http://h:1/v1:gpt-5-nano", map));
  // An entry with an empty set still applies and accepts nothing. This id has only a path, so its
  // missing name is reported as None.
  EXPECT_EQ(message_of("datasaur/https://d", {{"datasaur", {}}}),
            "Invalid 'datasaur' model: None. Valid model names: set().");

  // Map keys are validated first, even for a malformed id.
  const ModelNameValidationMap bad_key = {{"nope", {"x"}}};
  EXPECT_TRUE(
      message_of("openai/gpt-5", bad_key).starts_with("Invalid ModelProvider value: 'nope'."));
  EXPECT_TRUE(message_of("no-slash", bad_key).starts_with("Invalid ModelProvider value: 'nope'."));
}

TEST(ModelIdFromString, PathFailureKeepsItsCause) {
  try {
    ModelId::from_string("azure-openai/x");
    FAIL() << "expected an error";
  } catch (const morv_core::ValueError& error) {
    // `rethrow_if_nested` throws only when the caught error carries another one inside. The check
    // thus fails if the cause was lost when the outer message was made.
    EXPECT_THROW(std::rethrow_if_nested(error), morv_core::ValueError);
  }
}

TEST(ModelIdRecord, ComparesPrintsAndRoundTrips) {
  // The fields are given in the order provider, name, path. With no name, the path is printed
  // without a trailing colon, and the log form shrinks to the provider alone.
  const ModelId a{ModelProvider::kDatasaur, std::nullopt, "https://d/x"};
  EXPECT_EQ(a.to_string(), "datasaur/https://d/x");
  EXPECT_EQ(a.to_log_string(), "datasaur");
  EXPECT_EQ(ModelId({ModelProvider::kOpenAI}).to_string(), "openai/");
  const ModelId b{ModelProvider::kOpenAI, "", std::nullopt};
  EXPECT_NE(b, ModelId{ModelProvider::kOpenAI});  // empty differs from absent
  const auto json = a.to_json();
  // Absent fields are written as null instead of being left out, which keeps the key set fixed.
  EXPECT_EQ(json.dump(), R"({"provider":"datasaur","name":null,"path":"https://d/x"})");
  EXPECT_EQ(ModelId::from_json(json), a);
  EXPECT_THROW(ModelId::from_json(morv_core::Json{{"provider", "nope"}}), morv_core::ValueError);
}

}  // namespace
