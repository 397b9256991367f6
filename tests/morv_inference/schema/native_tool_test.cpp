/*
 * Checks how native tools are built and how their options are stored, dumped and masked. A tool is
 * a type plus keyword options, made by one factory per kind, by `create`, or from a string or
 * mapping. Some options are held as typed objects, such as data stores and connector credentials,
 * and are read through `data_stores()` and `mcp_auth()` instead of as JSON. A recurring rule is
 * that a connector's token can be reached through `mcp_auth()` but does not show in printed or
 * dumped text.
 */
#include "morv_inference/schema/native_tool.hpp"

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "morv_core/errors.hpp"
#include "morv_inference/schema/credentials.hpp"
#include "morv_inference/schema/record.hpp"
#include "tests/support/error_message.hpp"

namespace morv_inference::schema {
namespace {

using morv_core::Json;
using morv_core::SecretString;

using morv_test::value_error_of;

TEST(NativeTool, OptionOnlyFactoriesStoreOptionsDirectly) {
  NativeTool interpreter = NativeTool::code_interpreter();
  EXPECT_EQ(interpreter.type, NativeToolType::kCodeInterpreter);
  // Keeps a copy because "type" does not end up among the options; taking it out must not alter
  // the caller's mapping.
  EXPECT_TRUE(interpreter.kwargs.empty());

  // The options of these tools become the keyword options themselves, with no `extra_params` level
  // around them.
  NativeTool search = NativeTool::web_search(Json{{"search_context_size", "low"}});
  EXPECT_EQ(search.type, NativeToolType::kWebSearch);
  EXPECT_EQ(search.kwargs.names(), (std::vector<std::string>{"search_context_size"}));
  EXPECT_EQ(NativeTool::image_generation(Json{{"size", "1024x1024"}}).kwargs.json("size"),
            "1024x1024");
  // The options must be a JSON object; an array gives a `TypeError`, not a `ValidationError`.
  EXPECT_THROW(NativeTool::web_search(Json::array()), morv_core::TypeError);
}

TEST(NativeTool, DataStoreNeedsAStoreAndKeepsTheRecords) {
  // An empty list is refused at once, so this factory cannot give a tool without a store.
  EXPECT_EQ(value_error_of([] { NativeTool::data_store({}); }),
            "The `data_store` native tool must have at least one data store.");
  AttachmentStore store = AttachmentStore::create("vs_1", "openai");
  NativeTool tool = NativeTool::data_store({store});
  EXPECT_EQ(tool.type, NativeToolType::kDataStore);
  EXPECT_EQ(tool.kwargs.names(), (std::vector<std::string>{"data_stores", "extra_params"}));
  // The stores are kept as records, so the accessor returns them typed and they compare equal to
  // the one passed in.
  ASSERT_NE(tool.data_stores(), nullptr);
  EXPECT_EQ(tool.data_stores()->at(0), store);
  EXPECT_EQ(tool.kwargs.json("extra_params"), Json::object());
}

TEST(NativeTool, McpServerHasTheFixedKeySet) {
  NativeTool server = NativeTool::mcp_server("https://mcp.example.com", "docs");
  // All four keys are present even when the caller gave only two: a missing tool list is stored as
  // null and missing extra parameters as an empty object.
  EXPECT_EQ(server.kwargs.names(),
            (std::vector<std::string>{"url", "name", "allowed_tools", "extra_params"}));
  EXPECT_TRUE(server.kwargs.json("allowed_tools").is_null());
  EXPECT_EQ(server.kwargs.json("extra_params"), Json::object());
  NativeTool limited = NativeTool::mcp_server("u", "n", std::vector<std::string>{"search"},
                                              Json{{"require_approval", "never"}});
  EXPECT_EQ(limited.kwargs.json("allowed_tools"), Json::array({"search"}));
  EXPECT_EQ(limited.kwargs.json("extra_params"), (Json{{"require_approval", "never"}}));
}

TEST(NativeTool, McpConnectorTokenIsHeldSecretAndMaskedEverywhere) {
  // Kept as plain text so that each output below can be searched for it.
  const std::string token = "tok-very-secret-123";
  NativeTool connector = NativeTool::mcp_connector("connector_gmail", "gmail", SecretString(token));
  EXPECT_EQ(connector.kwargs.names(),
            (std::vector<std::string>{"connector_id", "name", "auth", "extra_params"}));
  const McpConnectorAuth* auth = connector.mcp_auth();
  ASSERT_NE(auth, nullptr);
  EXPECT_EQ(std::get<SecretString>(*auth).reveal(), token);

  std::ostringstream printed;
  printed << connector;
  // Covers each way the connector can be turned into text, including its options printed on their
  // own.
  for (const std::string& text :
       {connector.repr(), connector.to_json().dump(), printed.str(), connector.kwargs.repr()}) {
    EXPECT_EQ(text.find(token), std::string::npos) << text;
  }
  // The dump holds the mask in place of the token, so the token cannot be recovered from it.
  EXPECT_EQ(connector.to_json()["kwargs"]["auth"], SecretString::kMask);

  NativeTool without = NativeTool::mcp_connector("c", "n");
  // Without credentials the "auth" key stays, with a null value, and the typed accessor returns a
  // null pointer. Callers must test that pointer before using it.
  EXPECT_TRUE(without.kwargs.contains("auth"));
  EXPECT_TRUE(without.kwargs.json("auth").is_null());
  EXPECT_EQ(without.mcp_auth(), nullptr);

  auto credentials =
      OAuthCredentials::create(SecretString("client-id-1"), SecretString("client-secret-1"),
                               SecretString("refresh-token-1"));
  NativeTool oauth = NativeTool::mcp_connector("c", "n", credentials);
  // Equal addresses show that the tool shares the caller's credentials object and does not hold a
  // copy.
  EXPECT_EQ(std::get<std::shared_ptr<OAuthCredentials>>(*oauth.mcp_auth()).get(),
            credentials.get());
  for (const std::string& text : {oauth.repr(), oauth.to_json().dump()}) {
    EXPECT_EQ(text.find("client-secret-1"), std::string::npos) << text;
    EXPECT_EQ(text.find("refresh-token-1"), std::string::npos) << text;
  }

  // A token can also come from a coroutine that yields one on request. The tool only has to hold
  // the callable here; the test does not run it.
  AccessTokenProvider fetch = []() -> boost::asio::awaitable<SecretString> {
    co_return SecretString("fresh");
  };
  NativeTool dynamic = NativeTool::mcp_connector("c", "n", fetch);
  ASSERT_NE(dynamic.mcp_auth(), nullptr);
  EXPECT_TRUE(std::holds_alternative<AccessTokenProvider>(*dynamic.mcp_auth()));
}

TEST(NativeTool, SkillFromRecordOrIdAndType) {
  Skill record = Skill::create("skill_1", "anthropic", "custom", "Deck", std::nullopt);
  // When both a record and an id are given, the record wins: the stored id is "skill_1" and
  // "ignored" is not used.
  NativeTool from_record = NativeTool::skill({.skill = record, .skill_id = "ignored"});
  EXPECT_EQ(from_record.kwargs.names(),
            (std::vector<std::string>{"skill_id", "type", "version", "extra_params"}));
  EXPECT_EQ(from_record.kwargs.json("skill_id"), "skill_1");
  EXPECT_EQ(from_record.kwargs.json("type"), "custom");
  EXPECT_TRUE(from_record.kwargs.json("version").is_null());

  NativeTool by_id = NativeTool::skill({.skill_id = "pptx", .type = "anthropic"});
  EXPECT_EQ(by_id.kwargs.json("skill_id"), "pptx");
  EXPECT_TRUE(by_id.kwargs.json("version").is_null());

  const std::string message = "Either skill or both skill_id and type_ must be provided.";
  // An id needs a type beside it. An empty id counts as missing, so giving a type does not help in
  // the second case.
  EXPECT_EQ(value_error_of([] { NativeTool::skill({.skill_id = "pptx"}); }), message);
  EXPECT_EQ(value_error_of([] { NativeTool::skill({.skill_id = "", .type = "anthropic"}); }),
            message);
  EXPECT_EQ(value_error_of([] { NativeTool::skill({}); }), message);
}

TEST(NativeTool, FromStrOrDict) {
  EXPECT_EQ(NativeTool::from_str_or_dict("web_search").type, NativeToolType::kWebSearch);
  EXPECT_TRUE(NativeTool::from_str_or_dict(NativeToolType::kWebSearch).kwargs.empty());

  Json config = {{"type", "mcp_server"}, {"url", "https://m"}, {"name", "docs"}};
  const Json original = config;
  NativeTool server = NativeTool::from_str_or_dict(config);
  EXPECT_EQ(server.type, NativeToolType::kMcpServer);
  // The mapping form stores just the keys it was given. Unlike `mcp_server`, it does not add
  // `allowed_tools` or `extra_params`.
  EXPECT_EQ(server.kwargs.names(), (std::vector<std::string>{"url", "name"}));
  EXPECT_EQ(config, original);

  NativeTool skill = NativeTool::from_str_or_dict(Json{{"type", "skill"}, {"skill_id", "x"}});
  EXPECT_FALSE(skill.kwargs.contains("type"));

  Json missing = {{"url", "u"}};
  EXPECT_EQ(value_error_of([&] { NativeTool::from_str_or_dict(missing); }),
            "Missing the 'type' key in the native tool configuration.");
  // A failed call must leave the caller's mapping as it was; the unknown type below is checked for
  // the same reason.
  EXPECT_EQ(missing, (Json{{"url", "u"}}));
  EXPECT_THROW(NativeTool::from_str_or_dict("telepathy"), morv_core::ValueError);
  Json unknown = {{"type", "telepathy"}, {"x", 1}};
  EXPECT_THROW(NativeTool::from_str_or_dict(unknown), morv_core::ValueError);
  EXPECT_TRUE(unknown.contains("type"));
}

TEST(NativeTool, CreateAndJsonForms) {
  EXPECT_EQ(NativeTool::create("web_search").type, NativeToolType::kWebSearch);
  // As with roles, the type is matched by its value text and not by its member name.
  EXPECT_THROW(NativeTool::create("WEB_SEARCH"), ValidationError);

  NativeTool tool = NativeTool::data_store({AttachmentStore::create("vs_1", "openai")});
  Json dumped = tool.to_json();
  EXPECT_EQ(dumped.dump(),
            R"({"type":"data_store","kwargs":{"data_stores":[{"id":"vs_1","provider":"openai",)"
            R"("metadata":{}}],"extra_params":{}}})");
  // Loading must turn the JSON stores back into records, or `data_stores()` would have nothing
  // typed to return.
  NativeTool loaded = NativeTool::from_json(dumped);
  ASSERT_NE(loaded.data_stores(), nullptr);
  EXPECT_EQ(loaded.data_stores()->at(0).id, "vs_1");
  EXPECT_EQ(NativeTool::web_search().repr(),
            "NativeTool(type=<NativeToolType.WEB_SEARCH: 'web_search'>, kwargs={})");

  // A token given as plain text in JSON is turned into a secret during loading, so `mcp_auth()`
  // finds a `SecretString`.
  NativeTool connector = NativeTool::from_json(
      Json{{"type", "mcp_connector"}, {"kwargs", {{"connector_id", "c"}, {"auth", "tok"}}}});
  ASSERT_NE(connector.mcp_auth(), nullptr);
  EXPECT_EQ(std::get<SecretString>(*connector.mcp_auth()).reveal(), "tok");
  EXPECT_EQ(connector.repr().find("tok'"), std::string::npos);
}

// However the token is given, it ends as the same secret: masked in every
// printed form and dump, and visible to `mcp_auth()`.
TEST(NativeTool, ConnectorTokenFromTheMappingFormIsASecret) {
  const std::string token = "mcp-token-7f3a";
  // `set` stores the id as an ordinary value, while `set_object` stores the token already typed as
  // a secret. The other two forms below pass it as plain text and rely on the tool to convert it.
  morv_core::Kwargs typed;
  typed.set("connector_id", "c");
  typed.set_object("auth", SecretString(token));
  const NativeTool forms[] = {
      NativeTool::from_str_or_dict(
          Json{{"type", "mcp_connector"}, {"connector_id", "c"}, {"auth", token}}),
      NativeTool::create(NativeToolType::kMcpConnector,
                         morv_core::Kwargs{{"connector_id", "c"}, {"auth", token}}),
      NativeTool::create(NativeToolType::kMcpConnector, typed),
  };
  // The same checks run on all three forms, so a path that skipped the conversion would fail at
  // the accessor or show the token in the text.
  for (const NativeTool& tool : forms) {
    ASSERT_NE(tool.mcp_auth(), nullptr);
    EXPECT_EQ(std::get<SecretString>(*tool.mcp_auth()).reveal(), token);
    EXPECT_EQ(tool.repr().find(token), std::string::npos) << tool.repr();
    EXPECT_EQ(tool.to_json().dump().find(token), std::string::npos);
    EXPECT_EQ(tool.to_json()["kwargs"]["auth"], SecretString::kMask);
  }
}

}  // namespace
}  // namespace morv_inference::schema
