/*
 * Checks the configuration types for clients, thinking, truncation, automatic upload and prompt
 * selection, each built through a factory that validates its values. The client configuration also
 * ties ownership to lifecycle: an injected client is accepted only when the lifecycle is
 * persistent. Treatment of unknown keys differs by type: client and thinking configurations reject
 * them, while truncation and upload configurations drop them.
 */
#include "morv_inference/schema/config.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

#include "morv_core/errors.hpp"
#include "platform/http/http_client.hpp"
#include "tests/support/error_message.hpp"

namespace {

using morv_core::Json;
using morv_core::Kwargs;
using morv_inference::schema::AutoUploadConfig;
using morv_inference::schema::ClientConfig;
using morv_inference::schema::ClientLifecycle;
using morv_inference::schema::ModelProvider;
using morv_inference::schema::PromptSelectionConfig;
using morv_inference::schema::ThinkingConfig;
using morv_inference::schema::TruncateSide;
using morv_inference::schema::TruncationConfig;
using morv_inference::schema::ValidationError;

// Compared as a whole with the thrown message, so any change of wording there must be made here
// too.
constexpr const char* kOwnership =
    "client_config with an injected `http_client` or `manager` requires "
    "lifecycle=ClientLifecycle.PERSISTENT; ephemeral ownership would close a client it does not "
    "own.";

using morv_test::value_error_of;

TEST(ClientConfig, DefaultsToEphemeralWithNothingInjected) {
  auto config = ClientConfig::create();
  EXPECT_EQ(config->lifecycle(), ClientLifecycle::kEphemeral);
  EXPECT_EQ(config->http_client(), nullptr);
  EXPECT_EQ(config->manager(), nullptr);
  EXPECT_EQ(config->to_json().dump(),
            R"({"lifecycle":"ephemeral","http_client":null,"manager":null})");
  // A persistent lifecycle does not require an injected client; the rule runs in one direction
  // only.
  EXPECT_NE(ClientConfig::create(ClientLifecycle::kPersistent), nullptr);
}

TEST(ClientConfig, InjectedClientNeedsPersistentLifecycle) {
  auto client = std::make_shared<platform::http::HttpClient>();
  EXPECT_EQ(value_error_of([&] { ClientConfig::create(ClientLifecycle::kEphemeral, client); }),
            kOwnership);
  // Kwargs can carry a live object, which JSON cannot. The lifecycle is left out here, so the
  // ephemeral default applies and the same ownership error is expected.
  Kwargs only_client;
  only_client.set_object("http_client", client);
  EXPECT_EQ(value_error_of([&] { ClientConfig::from_kwargs(only_client); }), kOwnership);

  // The lifecycle is accepted both as text and as an enum member; each copy adds one form to the
  // same injected client.
  Kwargs as_text = only_client;
  as_text.set("lifecycle", "persistent");
  EXPECT_EQ(ClientConfig::from_kwargs(as_text)->http_client(), client);
  Kwargs as_member = only_client;
  as_member.set_object("lifecycle", ClientLifecycle::kPersistent);
  EXPECT_EQ(ClientConfig::from_kwargs(as_member)->lifecycle(), ClientLifecycle::kPersistent);
  // The client was injected, so closing it is left to the test that made it.
  client->close();
}

TEST(ClientConfig, RejectsUnknownKeysAndBadValues) {
  EXPECT_THROW(ClientConfig::from_json(Json{{"lifecycle", "forever"}}), ValidationError);
  EXPECT_THROW(ClientConfig::from_json(Json{{"timeout", 3}}), ValidationError);
  Kwargs bad_manager;
  // An object of the wrong type is rejected, not treated as a missing manager.
  bad_manager.set_object("manager", 42);
  EXPECT_THROW(ClientConfig::from_kwargs(bad_manager), ValidationError);
  EXPECT_EQ(ClientConfig::from_json(Json{{"lifecycle", "persistent"}})->lifecycle(),
            ClientLifecycle::kPersistent);
}

TEST(ClientConfig, EqualsOnlyItself) {
  auto a = ClientConfig::create();
  auto b = ClientConfig::create();
  EXPECT_TRUE(*a == *a);
  // Two configurations with identical values still differ, because equality is by identity.
  EXPECT_FALSE(*a == *b);
  // The set hashes and compares the shared pointers, so the repeated a collapses and two entries
  // remain.
  std::unordered_set<std::shared_ptr<const ClientConfig>> set{a, b, a};
  EXPECT_EQ(set.size(), 2u);
}

TEST(ThinkingConfig, ValidatesEffortAndKeys) {
  // Effort may be absent but not empty, so clearing it takes nullopt and not an empty string.
  EXPECT_THROW(ThinkingConfig::create(true, ""), ValidationError);
  EXPECT_NO_THROW(ThinkingConfig::create(true, std::nullopt));
  EXPECT_THROW(ThinkingConfig::from_json(Json{{"budget", 10}}), ValidationError);
  auto a = ThinkingConfig::create();
  auto b = ThinkingConfig::create();
  // The kwargs default must belong to each configuration, or this write would appear in b.
  a.kwargs["x"] = 1;
  EXPECT_TRUE(b.kwargs.empty());
  EXPECT_EQ(ThinkingConfig::from_json(Json{{"effort", "high"}}).to_json().dump(),
            R"({"enabled":true,"effort":"high","kwargs":{}})");
}

TEST(TruncationConfig, RequiresAPositiveLength) {
  // The smallest length allowed is 1: zero throws here and 1 passes on the next line.
  EXPECT_THROW(TruncationConfig::create(0), ValidationError);
  EXPECT_EQ(TruncationConfig::create(1).truncate_side, TruncateSide::kRight);
  // Passing nullopt differs from leaving the argument out: omission gives the right side, while
  // nullopt stays unset.
  EXPECT_EQ(TruncationConfig::create(1, std::nullopt).truncate_side, std::nullopt);
  EXPECT_THROW(TruncationConfig::from_json(Json::object()), ValidationError);
  EXPECT_THROW(TruncationConfig::from_json(Json{{"max_length", 5}, {"truncate_side", "UP"}}),
               ValidationError);
  // The unknown key x is ignored and does not return in the dump.
  auto left =
      TruncationConfig::from_json(Json{{"max_length", 5}, {"truncate_side", "LEFT"}, {"x", 1}});
  EXPECT_EQ(left.truncate_side, TruncateSide::kLeft);
  EXPECT_EQ(left.to_json().dump(), R"({"max_length":5,"truncate_side":"LEFT"})");
}

TEST(AutoUploadConfig, DefaultsAndBounds) {
  auto config = AutoUploadConfig::from_json(Json{{"extra", true}});
  EXPECT_TRUE(config.enabled);
  EXPECT_EQ(config.max_concurrency, 8);
  EXPECT_EQ(config.to_json().dump(), R"({"enabled":true,"max_concurrency":8})");
  // Zero uploads at a time is refused even though the default of 8 applies when the key is
  // missing.
  EXPECT_THROW(AutoUploadConfig::create(true, 0), ValidationError);
}

TEST(PromptSelectionConfig, StripsNamesAndReadsProviders) {
  // Provider keys arrive as text and become enum members, and the default name is trimmed from "
  // base  " to "base".
  auto config = PromptSelectionConfig::from_json(
      Json{{"provider_prompt_names", {{"openai", "oa"}}}, {"default_prompt_name", "  base  "}});
  EXPECT_EQ(config.default_prompt_name, "base");
  EXPECT_EQ(config.provider_prompt_names.at(ModelProvider::kOpenAI), "oa");
  // Only blanks are given, so nothing is left after trimming and the name is refused instead of
  // counting as unset.
  EXPECT_THROW(PromptSelectionConfig::from_json(Json{{"default_prompt_name", "   "}}),
               ValidationError);
  EXPECT_THROW(PromptSelectionConfig::from_json(Json{{"provider_prompt_names", {{"nope", "x"}}}}),
               ValidationError);
  // An entry with an empty prompt name also fails when built directly, without JSON.
  EXPECT_THROW(PromptSelectionConfig::create({{"openai/gpt-5", ""}}), ValidationError);
}

}  // namespace
