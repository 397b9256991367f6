/*
 * Turns catalog records into invokers, first one column at a time through the _load_ functions and
 * then whole through from_records and from_csv. Cells may hold ${NAME} placeholders, raw: or env:
 * credentials and obj: references, which are resolved against the environment and a CatalogObjects
 * given by the caller. ScopedEnv fixes each variable for one test, with nullptr meaning that it
 * must be absent. A planted secret is searched for in error messages and captured logs, so a leak
 * at any tested step fails a test.
 */
#include "morv_inference/catalog/lm_invoker_catalog.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "morv_core/errors.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_core/retry.hpp"
#include "morv_inference/lm_invoker/operations/prompt_operations/prompt_operations.hpp"
#include "morv_inference/prompt_builder/prompt_builder.hpp"
#include "morv_inference/schema/config.hpp"
#include "tests/morv_inference/catalog/catalog_support.hpp"
#include "tests/support/error_message.hpp"
#include "tests/support/provider_server.hpp"
#include "tests/support/run.hpp"
#include "tests/support/scoped_env.hpp"

namespace {

using morv_core::Json;
using morv_core::LogCapture;
using morv_core::LogLevel;
using morv_inference::catalog::CatalogObjects;
using morv_inference::catalog::LMInvokerCatalog;
using morv_test::ScopedEnv;
using morv_test::TempFile;
using morv_test::value_error_of;

constexpr const char* kSecret = "sk-PLANTED-0123456789";

// The defaults give a record that loads without any environment variable or object, so a test adds
// only the column it is about.
Json invoker_record(std::string name, std::string model_id, Json credentials = "raw:sk-test",
                    Json config = "") {
  return Json{{"name", std::move(name)},
              {"model_id", std::move(model_id)},
              {"credentials", std::move(credentials)},
              {"config", std::move(config)}};
}

TEST(LoadModelId, ExpandsPlaceholdersFromTheEnvironment) {
  ScopedEnv model("CATALOG_MODEL", "gpt-5-nano");
  // Set but empty and unset are different cases: the first expands to nothing, giving "openai/x"
  // below, while the second is an error.
  ScopedEnv empty("CATALOG_EMPTY", "");
  ScopedEnv unset("CATALOG_UNSET", nullptr);
  auto model_id = [](std::string cell) {
    return LMInvokerCatalog::_load_model_id(Json{{"model_id", std::move(cell)}});
  };
  EXPECT_EQ(model_id("openai/${CATALOG_MODEL}"), "openai/gpt-5-nano");
  EXPECT_EQ(model_id("${CATALOG_MODEL}/${CATALOG_MODEL}"), "gpt-5-nano/gpt-5-nano");
  EXPECT_EQ(model_id("openai/x${CATALOG_EMPTY}"), "openai/x");
  // A `${` without a closing brace is kept as plain text and raises nothing.
  EXPECT_EQ(model_id("openai/a${b"), "openai/a${b");
  // A placeholder ends on its own line.
  EXPECT_EQ(model_id("${a\n}"), "${a\n}");
  // A variable that is missing twice in one cell is named once in the message.
  EXPECT_EQ(value_error_of([&] { model_id("openai/${CATALOG_UNSET}-${CATALOG_UNSET}"); }),
            "Missing environment variable(s): CATALOG_UNSET");
  // Empty braces still count as a placeholder, one with an empty name, so the message ends right
  // after the colon and space.
  EXPECT_EQ(value_error_of([&] { model_id("openai/${}"); }), "Missing environment variable(s): ");
}

TEST(LoadCredentials, ResolvesEveryForm) {
  ScopedEnv key("CATALOG_KEY", "from-env");
  ScopedEnv unset("CATALOG_UNSET", nullptr);
  auto credentials = [](Json cell) {
    return LMInvokerCatalog::_load_credentials(Json{{"credentials", std::move(cell)}});
  };
  LogCapture logs;
  EXPECT_EQ(credentials("raw:abc"), Json("abc"));
  EXPECT_EQ(credentials("raw:"), Json(""));
  // Only the first prefix is taken off. What follows raw: is literal, even when it looks like an
  // env: reference.
  EXPECT_EQ(credentials("raw:env:CATALOG_KEY"), Json("env:CATALOG_KEY"));
  EXPECT_EQ(credentials("env:CATALOG_KEY"), Json("from-env"));
  // This has to stand before the next call: the prefixed forms log nothing, while the bare
  // variable name below adds a warning.
  EXPECT_TRUE(logs.records().empty());
  EXPECT_EQ(credentials("CATALOG_KEY"), Json("from-env"));
  EXPECT_EQ(logs.count(LogLevel::kWarning,
                       "Missing credentials prefix. Starting in v0.7, credentials prefix (e.g. "
                       "`env:...`) is required."),
            1u);
  // Each value of a mapping is resolved by its own prefix, so raw and environment values can be
  // mixed.
  EXPECT_EQ(credentials(Json{{"api_key", "raw:k"}, {"other", "env:CATALOG_KEY"}}),
            (Json{{"api_key", "k"}, {"other", "from-env"}}));
  // Text holding a JSON object is parsed first and then resolved like the mapping above.
  EXPECT_EQ(credentials(R"({"api_key": "raw:k"})"), (Json{{"api_key", "k"}}));
  EXPECT_EQ(credentials(Json::object()), Json::object());
  EXPECT_TRUE(credentials("").is_null());
  // NaN counts as an empty cell, just as "" does, and gives null credentials.
  EXPECT_TRUE(credentials(std::numeric_limits<double>::quiet_NaN()).is_null());
  EXPECT_EQ(value_error_of([&] { credentials("env:CATALOG_UNSET"); }),
            "Missing environment variable(s): CATALOG_UNSET");
  // The text "5" parses as JSON but is no object, so it is refused by its JSON type and not looked
  // up as a variable name.
  EXPECT_EQ(value_error_of([&] { credentials("5"); }),
            "Invalid credentials format: the 'credentials' cell holds a JSON int, not an object.");
  // A value inside the mapping must be a string. Another type raises TypeError, where a missing
  // variable raises ValueError.
  EXPECT_THROW(credentials(Json{{"api_key", 5}}), morv_core::TypeError);
}

TEST(LoadCredentials, NoFormShowsTheCredentialInAMessageOrALogLine) {
  // The secret itself is used as a variable name here. Unsetting it makes sure that the bare forms
  // fail their lookup.
  ScopedEnv unset(kSecret, nullptr);
  LogCapture logs;
  const std::vector<Json> failing = {
      kSecret,                             // a bare key taken for a variable name
      "{" + std::string(kSecret),          // text that only looks like JSON
      "\"" + std::string(kSecret) + "\"",  // a key written as a JSON string
      Json{{"api_key", kSecret}},          // a bare key inside a mapping
      Json{{"api_key", "{" + std::string(kSecret)}}.dump(),
  };
  for (const Json& cell : failing) {
    const std::string message = morv_test::error_of([&] {
      LMInvokerCatalog::_load_credentials(Json{{"credentials", cell}});
    });
    // error_of returns this marker when nothing was thrown. Without the check, a form that loaded
    // successfully would pass the search for the secret as well.
    EXPECT_NE(message, "<no error>");
    EXPECT_EQ(message.find(kSecret), std::string::npos) << message;
  }
  // The message says where the credential stands, by key and column, so the cell can be found
  // without showing its text.
  EXPECT_EQ(
      morv_test::error_of([&] {
        LMInvokerCatalog::_load_credentials(Json{{"credentials", Json{{"api_key", kSecret}}}});
      }),
      "Missing environment variable(s): <the unprefixed credential in key 'api_key' of "
      "column 'credentials'>");
  morv_test::expect_no_secret(logs, kSecret);
}

TEST(LoadConfig, ReplacesReferencesThenBuildsTheSections) {
  auto shared = morv_inference::schema::ClientConfig::create(
      morv_inference::schema::ClientLifecycle::kPersistent);
  // set_object stores a C++ value under a name, and set stores a JSON value. A reference is
  // written the same way for both.
  CatalogObjects objects;
  objects.set_object("client", shared);
  objects.set("effort", Json("high"));
  objects.set_object("translators", std::vector<morv_core::ErrorTranslator>{
                                        [](const std::exception_ptr& error) { return error; }});
  // The references stand at different depths: a whole section (client_config), a value nested in
  // kwargs and a single field of retry_config.
  const Json config = {
      {"client_config", "obj:client"},
      {"thinking", {{"enabled", true}, {"kwargs", {{"effort", "obj:effort"}}}}},
      {"retry_config", {{"max_retries", 2}, {"error_translators", "obj:translators"}}},
      {"default_hyperparameters", {{"obj:effort", 1}}}};
  // The config is passed as text here, which also covers the parsing; the tests of missing
  // references pass the JSON value directly.
  const morv_core::Kwargs kwargs =
      LMInvokerCatalog::_load_config(Json{{"config", config.dump()}}, objects);
  // The pointers are compared, so a copy of the config with equal fields would fail.
  EXPECT_EQ(
      kwargs.object<std::shared_ptr<const morv_inference::schema::ClientConfig>>("client_config")
          .get(),
      shared.get());
  // This section was written as JSON but is read back as a ThinkingConfig, with "obj:effort"
  // already replaced by "high".
  const auto& thinking = kwargs.object<morv_inference::schema::ThinkingConfig>("thinking");
  EXPECT_TRUE(thinking.enabled);
  EXPECT_EQ(thinking.kwargs, (Json{{"effort", "high"}}));
  const auto& retry = kwargs.object<morv_core::RetryConfig>("retry_config");
  EXPECT_EQ(retry.max_retries, 2);
  EXPECT_EQ(retry.error_translators.size(), 1u);
  // Keys are never references.
  EXPECT_EQ(kwargs.json("default_hyperparameters"), (Json{{"obj:effort", 1}}));

  // Only an object is built into a ThinkingConfig. The plain value true stays JSON, and the
  // objects argument may be left out when nothing is referenced.
  const morv_core::Kwargs plain =
      LMInvokerCatalog::_load_config(Json{{"config", R"({"thinking": true})"}});
  EXPECT_EQ(plain.json("thinking"), Json(true));
}

TEST(LoadConfig, ListsEveryMissingReferenceOnce) {
  // A reference without a name is reported as <empty>. "gone" stands once in the list and once in
  // the mapping inside it, so it appears twice in the message.
  const Json config = {{"a", "obj:"}, {"b", {"obj:gone", {{"c", "obj:gone"}}}}};
  EXPECT_EQ(value_error_of([&] {
              LMInvokerCatalog::_load_config(Json{{"config", config}});
            }),
            "Missing object reference(s): <empty>, gone, gone");
  // An object can stand for a whole entry or a whole field, not inside a list.
  CatalogObjects objects;
  objects.set_object("tool", std::string("not json"));
  EXPECT_THROW(
      LMInvokerCatalog::_load_config(Json{{"config", Json{{"tools", {"obj:tool"}}}}}, objects),
      morv_core::TypeError);
}

TEST(LMInvokerCatalog, ReportsTheFirstFaultOfARecordInOrder) {
  ScopedEnv unset("CATALOG_UNSET", nullptr);
  // Four faults are planted at once. Each step below repairs the one just reported, which brings
  // out the next: model id, then credentials, then config, then the clash of prompt columns.
  Json record = invoker_record("bad", "openai/${CATALOG_UNSET}", "env:CATALOG_UNSET_TOO",
                               R"({"x": "obj:missing"})");
  record["prompt_builder_name"] = "p";
  record["user_template"] = "{q}";
  EXPECT_EQ(value_error_of([&] { LMInvokerCatalog::from_records({record}); }),
            "Missing environment variable(s): CATALOG_UNSET");
  record["model_id"] = "openai/gpt-5-nano";
  EXPECT_EQ(value_error_of([&] { LMInvokerCatalog::from_records({record}); }),
            "Missing environment variable(s): CATALOG_UNSET_TOO");
  record["credentials"] = "raw:k";
  EXPECT_EQ(value_error_of([&] { LMInvokerCatalog::from_records({record}); }),
            "Missing object reference(s): missing");
  record["config"] = "";
  EXPECT_EQ(value_error_of([&] { LMInvokerCatalog::from_records({record}); }),
            "Invoker record 'bad' cannot combine prompt_builder_name with inline prompt input.");
  // The prompt clash is still in the record, so this shows that required columns are checked
  // before it.
  record.erase("name");
  EXPECT_EQ(value_error_of([&] { LMInvokerCatalog::from_records({record}); }),
            "Missing required columns: name");
}

TEST(LMInvokerCatalog, AttachesInlineBuildersAndRemembersNamedOnes) {
  Json inline_record = invoker_record("inline", "openai/gpt-5-nano");
  inline_record["system_template"] = "Be brief.";
  inline_record["prompt_builder_kwargs"] = R"({"key_defaults": {"query": "?"}})";
  Json named = invoker_record("named", "anthropic/claude-sonnet-4");
  named["prompt_builder_name"] = "general";
  // An empty template counts as not given. Otherwise this record would be refused for combining a
  // builder name with inline input.
  named["user_template"] = "";
  auto catalog = LMInvokerCatalog::from_records({inline_record, named});

  const auto& builder = catalog.get("inline")->prompt().prompt_builder();
  ASSERT_TRUE(builder);
  EXPECT_EQ(builder->system_template(), "Be brief.");
  EXPECT_EQ(builder->key_defaults(), (Json{{"query", "?"}}));
  // Loading only remembers the name "general". No builder is attached, as from_records has no
  // prompt catalog to look it up in.
  EXPECT_FALSE(catalog.get("named")->prompt().prompt_builder());
  ASSERT_NE(catalog.prompt_builder_names().find("named"), nullptr);
  EXPECT_EQ(*catalog.prompt_builder_names().find("named"), "general");
  EXPECT_EQ(catalog.prompt_builder_names().find("inline"), nullptr);

  // Options alone already count as inline prompt input: a builder is attempted and then refused
  // because it has no template.
  Json options_only = invoker_record("options", "openai/gpt-5-nano");
  options_only["prompt_builder_kwargs"] = R"({"use_jinja": true})";
  EXPECT_EQ(value_error_of([&] { LMInvokerCatalog::from_records({options_only}); }),
            "At least one of `system_template` or `user_template` must be provided.");
}

// Every step from the row's text to the invoker's defaults (parsing, the
// resolved value, the keyword set, the builder's log line) is linear in the
// object's size: a step that finds each name by a search through the names
// before it takes minutes here.
TEST(LMInvokerCatalog, ReadsAHugeConfigurationObjectInLinearTime) {
  // At this size a search through all earlier names would cost about 200000 * 200000 / 2, or 20
  // billion, comparisons.
  constexpr int kHyperparameters = 200000;
  std::string config = R"({"default_hyperparameters": {)";
  for (int i = 0; i < kHyperparameters; ++i) {
    config += "\"h" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
  }
  // Repeats the first key on purpose, and also closes the list after the trailing comma left by
  // the loop. The later value wins, but the key keeps its first place, so the size stays 200000
  // and "h0" still comes first.
  config += R"("h0": "last"}})";
  auto catalog = LMInvokerCatalog::from_records(
      {invoker_record("big", "openai/gpt-5-nano", "raw:sk-test", config)});
  const Json& defaults = catalog.get("big")->default_config();
  ASSERT_EQ(defaults.size(), static_cast<std::size_t>(kHyperparameters));
  EXPECT_EQ(defaults.begin().key(), "h0");
  EXPECT_EQ(defaults["h0"], "last");
  EXPECT_EQ(defaults["h199999"], 199999);
}

// The second record replaces the invoker, so the model id changes to gpt-5-mini. It names no
// builder, and that absence does not erase "p1".
TEST(LMInvokerCatalog, ALaterDuplicateKeepsTheEarlierReferenceWhenItGivesNone) {
  Json first = invoker_record("a", "openai/gpt-5-nano");
  first["prompt_builder_name"] = "p1";
  Json second = invoker_record("a", "openai/gpt-5-mini");
  auto catalog = LMInvokerCatalog::from_records({first, second});
  EXPECT_EQ(catalog.get("a")->model_id(), "openai/gpt-5-mini");
  EXPECT_EQ(*catalog.prompt_builder_names().find("a"), "p1");
}

// A CSV catalog read end to end: a multi-line quoted template, a credential
// from the environment and a base URL, all reaching the provider's request.
TEST(LMInvokerCatalog, LoadsACsvFileWhoseInvokersCallTheProvider) {
  morv_test::ProviderServer server;
  server.json("POST", "/responses", "openai/responses/text.json");
  ScopedEnv key("CATALOG_OPENAI_KEY", kSecret);
  ScopedEnv base("CATALOG_BASE", server.base_url().c_str());
  LogCapture logs;
  // Inside a quoted field a doubled quote stands for one quote, and the line break belongs to the
  // value. The model id cell takes the server's address through its placeholder, which leads the
  // invoker to the local server.
  TempFile csv(
      "name,model_id,credentials,config,system_template,user_template,notes\r\n"
      "writer,openai/${CATALOG_BASE}:gpt-5-nano,env:CATALOG_OPENAI_KEY,"
      "\"{\"\"default_hyperparameters\"\": {\"\"temperature\"\": 0.5}}\","
      "\"Line one,\r\nline \"\"two\"\".\",{query},ignored\r\n");
  auto catalog = LMInvokerCatalog::from_csv(csv.path());
  // An unknown column is reported and skipped, and the row still loads.
  EXPECT_EQ(logs.count(LogLevel::kWarning, "Ignoring extra columns: notes"), 1u);

  auto invoker = catalog.get("writer");
  EXPECT_EQ(invoker->model_id(), "openai/" + server.base_url() + ":gpt-5-nano");
  auto output = morv_test::run(invoker->prompt().invoke({{"query", "Hi"}}));
  EXPECT_FALSE(output.text().empty());
  const auto request = server.last_request();
  EXPECT_EQ(request.header("Authorization"), "Bearer " + std::string(kSecret));
  const std::string body = request.body;
  // The body is JSON text, so the line break and the quotes of the template are looked for in
  // their escaped form.
  EXPECT_NE(body.find(R"(Line one,\r\nline \"two\".)"), std::string::npos) << body;
  EXPECT_NE(body.find(R"("temperature":0.5)"), std::string::npos) << body;
  morv_test::expect_no_secret(logs, kSecret);
}

TEST(LMInvokerCatalog, ASecretInEveryPassingFormReachesNoLogLine) {
  ScopedEnv key("CATALOG_SECRET_VAR", kSecret);
  LogCapture logs;
  // Five records carry the same secret: raw, from the environment, by bare variable name, in a
  // mapping and in a mapping written as text.
  auto catalog = LMInvokerCatalog::from_records({
      invoker_record("raw", "openai/gpt-5-nano", "raw:" + std::string(kSecret)),
      invoker_record("env", "openai/gpt-5-nano", "env:CATALOG_SECRET_VAR"),
      invoker_record("bare", "openai/gpt-5-nano", "CATALOG_SECRET_VAR"),
      invoker_record("map", "openai/gpt-5-nano", Json{{"api_key", "raw:" + std::string(kSecret)}}),
      invoker_record("text", "openai/gpt-5-nano",
                     Json{{"api_key", "raw:" + std::string(kSecret)}}.dump()),
  });
  EXPECT_EQ(catalog.components().size(), 5u);
  // Without any record the secret check below would pass while proving nothing.
  EXPECT_FALSE(logs.records().empty());  // the builder logs each configuration
  morv_test::expect_no_secret(logs, kSecret);
}

}  // namespace
