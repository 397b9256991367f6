/*
 * Checks the Datasaur invoker from its JWE settings up to whole calls. The config and token tests
 * work in memory: they build a config, derive its key and open the resulting token with that same
 * key. The invoker tests that make calls point the invoker at a ProviderServer, which answers from
 * fixtures and records requests, so they can compare both the parsed output and what was sent.
 * Authentication runs in one of two modes, a fixed API key or a token minted from a shared secret,
 * and much of the setup picks one of them. Streamed calls go through a helper that reduces the
 * events to short strings, so block boundaries can be compared as plain lists.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "morv_core/base64.hpp"
#include "morv_core/errors.hpp"
#include "morv_core/event_emitter.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_inference/exceptions/exceptions.hpp"
#include "morv_inference/lm_invoker/build_lm_invoker.hpp"
#include "morv_inference/lm_invoker/datasaur_lm_invoker.hpp"
#include "morv_inference/lm_invoker/internal/datasaur/token.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"
#include "morv_inference/schema/attachment/url_attachment.hpp"
#include "platform/jose/jwe.hpp"
#include "tests/support/error_message.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/provider_server.hpp"
#include "tests/support/run.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/streamed_call.hpp"

namespace {

using morv_core::Json;
using morv_core::SecretString;
using morv_inference::lm_invoker::DatasaurArgs;
using morv_inference::lm_invoker::DatasaurJWEConfig;
using morv_inference::lm_invoker::DatasaurLMInvoker;
using morv_inference::lm_invoker::LMInvokerOptions;
using morv_inference::schema::LMInput;
using morv_inference::schema::LMOutput;
using morv_inference::schema::Message;
using morv_inference::schema::MessageRole;
using morv_inference::schema::attachment::Attachment;
using morv_inference::schema::attachment::URLAttachment;
using morv_test::ProviderServer;
namespace datasaur = morv_inference::lm_invoker::internal::datasaur;

// Registered through ProviderServer without the "/v1" prefix; the JWE test, which adds its route
// on http() directly, has to spell that prefix out.
constexpr const char* kPath = "/chat/completions";
// At 39 bytes this is longer than a 32-byte key, so such a key is made from its first 32 bytes.
// The text is distinctive enough to be searched for in error messages and log records.
constexpr const char* kSecret = "agentkit-shared-secret-0123456789abcdef";

// Applies the edit before create runs, so validation sees the edited fields and a bad value throws
// out of this helper. An empty edit is skipped because calling an empty std::function throws.
DatasaurJWEConfig jwe(std::string secret,
                      std::function<void(DatasaurJWEConfig::Fields&)> edit = {}) {
  DatasaurJWEConfig::Fields fields;
  fields.secret = SecretString(std::move(secret));
  if (edit) {
    edit(fields);
  }
  return DatasaurJWEConfig::create(std::move(fields));
}

// Uses one fixed key, which the header test expects back as a bearer credential. The server must
// already be running, since its base URL is read here.
std::shared_ptr<DatasaurLMInvoker> api_key_invoker(const ProviderServer& server, bool citations,
                                                   LMInvokerOptions options = {}) {
  DatasaurArgs args;
  args.api_key = SecretString("ds-deploy-key");
  args.citations = citations;
  return DatasaurLMInvoker::create(server.base_url(), std::move(args), std::move(options));
}

struct Streamed {
  LMOutput output;
  std::vector<std::string> events;  // "type:value"
  // One entry per response_start, in order of arrival; an event without an id adds an empty
  // string, so the size still equals the number of blocks opened.
  std::vector<std::string> block_ids;
};

// Runs one streamed call and keeps the events whose type begins with "response", in order; other
// types are dropped. A text chunk "Hel" is recorded as "response:Hel".
Streamed stream(DatasaurLMInvoker& invoker) {
  morv_test::StreamedCall call = morv_test::streamed_call(invoker, LMInput(std::string("Hi")));
  Streamed streamed;
  streamed.output = std::move(call.output);
  for (const auto& event : call.events) {
    if (event->type.starts_with("response")) {
      // A value that is not a string is recorded as empty, because get<std::string>() would throw
      // on it. That is why start and end markers can appear as "response_start:" and
      // "response_end:".
      streamed.events.push_back(event->type + ":" +
                                (event->value.is_string() ? event->value.get<std::string>() : ""));
      if (event->type == "response_start") {
        streamed.block_ids.push_back(event->id.value_or(""));
      }
    }
  }
  return streamed;
}

// Keeps the order of the outputs, so a test can check where citations sit relative to the text and
// not merely that they exist.
std::vector<std::string> item_types(const LMOutput& output) {
  std::vector<std::string> types;
  for (const auto& item : output.outputs) {
    types.push_back(item.type);
  }
  return types;
}

// The key the token was made with, as the service derives it.
SecretString key_of(const DatasaurJWEConfig& config) {
  // The k member of the key holds base64url text, while decryption takes the raw bytes, hence the
  // decoding step.
  return SecretString(
      morv_core::base64url_decode(datasaur::build_jwe_key(config).k.reveal()).value());
}

// With "dir" the shared key encrypts the content itself, so its length follows enc. With a
// key-wrapping alg it only wraps another key, so its length follows alg.
TEST(DatasaurJweConfig, KeyLengthFollowsTheAlgorithms) {
  // Setting nothing but the secret pins the defaults. "dir" with A256GCM needs 256 / 8 = 32 bytes.
  DatasaurJWEConfig defaults = jwe("s");
  EXPECT_EQ(defaults.alg(), "dir");
  EXPECT_EQ(defaults.enc(), "A256GCM");
  EXPECT_EQ(defaults.issuer(), "agentkit");
  EXPECT_EQ(defaults.expires_in_seconds(), 3600);
  EXPECT_EQ(defaults.claims(), Json::object());
  EXPECT_EQ(defaults.key_len(), 32u);

  struct Case {
    std::string alg, enc;
    std::size_t key_len;
  };
  // The CBC-HMAC modes need double length because half the key authenticates and half encrypts:
  // A128CBC-HS256 takes 16 + 16 = 32 bytes. The A999XYZ row shows that an unknown enc passes under
  // key wrapping, where the length comes from A128KW alone: 128 / 8 = 16.
  for (const Case& c : std::vector<Case>{{"dir", "A128CBC-HS256", 32},
                                         {"dir", "A256CBC-HS512", 64},
                                         {"dir", "A192GCM", 24},
                                         {"A128KW", "A256GCM", 16},
                                         {"A128KW", "A999XYZ", 16},
                                         {"A192GCMKW", "A128GCM", 24}}) {
    auto config = jwe("s", [&](auto& f) {
      f.alg = c.alg;
      f.enc = c.enc;
    });
    EXPECT_EQ(config.key_len(), c.key_len) << c.alg << " " << c.enc;
  }
  // Names are matched exactly, so "DIR" is refused although "dir" is accepted. Under "dir" an
  // unknown enc gives no key length, so A512GCM already fails when the config is created.
  EXPECT_EQ(morv_test::error_of([] { jwe("s", [](auto& f) { f.alg = "DIR"; }); }),
            "Unsupported JWE configuration: alg='DIR', enc='A256GCM'.");
  EXPECT_EQ(morv_test::error_of([] { jwe("s", [](auto& f) { f.alg = "RSA-OAEP"; }); }),
            "Unsupported JWE configuration: alg='RSA-OAEP', enc='A256GCM'.");
  EXPECT_EQ(morv_test::error_of([] { jwe("s", [](auto& f) { f.enc = "A512GCM"; }); }),
            "Unsupported JWE configuration: alg='dir', enc='A512GCM'.");
}

TEST(DatasaurJweConfig, ValidatesItsFieldsAndNeverShowsTheSecret) {
  // Zero and negative lifetimes are both refused; one second, checked below, is the smallest
  // accepted value.
  for (std::int64_t lifetime : {0, -5}) {
    EXPECT_THROW(jwe("s", [&](auto& f) { f.expires_in_seconds = lifetime; }),
                 morv_core::ValueError);
  }
  EXPECT_EQ(jwe("s", [](auto& f) { f.expires_in_seconds = 1; }).expires_in_seconds(), 1);
  // Each mapping breaks one rule: no secret, a secret that is not a string, claims that are not an
  // object, a lifetime given as text, which is not converted, and a misspelled field name, which
  // is not ignored.
  for (const Json& fields :
       {Json::object(), Json{{"secret", 5}}, Json{{"secret", "s"}, {"claims", Json::array()}},
        Json{{"secret", "s"}, {"expires_in_seconds", "60"}},
        Json{{"secret", "s"}, {"expires_in_secs", 60}}}) {
    EXPECT_THROW(DatasaurJWEConfig::from_json(fields), morv_core::ValueError) << fields.dump();
  }
  auto config = DatasaurJWEConfig::from_json(
      {{"secret", kSecret}, {"claims", {{"sub", "u"}}}, {"alg", "A256KW"}});
  EXPECT_EQ(config.key_len(), 32u);
  // The mask is ten asterisks although the secret has 39 characters, so the printed form does not
  // give away its length. Fields left out of the mapping show their defaults.
  EXPECT_EQ(config.repr(),
            "DatasaurJWEConfig(secret=SecretStr('**********'), claims={'sub': 'u'}, "
            "issuer='agentkit', expires_in_seconds=3600, alg='A256KW', enc='A256GCM')");
}

TEST(DatasaurJweToken, KeyIsTheSecretCutOrPaddedToTheKeyLength) {
  auto key_bytes = [](const std::string& secret) { return key_of(jwe(secret)).reveal(); };
  // Ten bytes of secret are filled up with 22 zero bytes to reach the 32 that the default
  // algorithms need.
  EXPECT_EQ(key_bytes("0123456789"), "0123456789" + std::string(22, '\0'));
  const std::string forty = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
  EXPECT_EQ(key_bytes(forty), forty.substr(0, 32));
  std::string eleven;  // eleven three-byte characters: 33 bytes
  for (int i = 0; i < 11; ++i) {
    eleven += "\xe2\x82\xac";  // euro sign
  }
  // The cut counts bytes, not characters: ten whole signs take 30 bytes, and the last two bytes of
  // the key are the first two of the eleventh sign.
  EXPECT_EQ(key_bytes(eleven), eleven.substr(0, 32));
  EXPECT_EQ(datasaur::build_jwe_key(jwe("x")).kty, "oct");
}

TEST(DatasaurJweToken, ClaimsKeepTheCallersOrderAndTakeTheComputedValues) {
  auto config = jwe(kSecret, [](auto& f) {
    // The caller's "iss" collides with a computed claim on purpose. Its value is replaced by the
    // issuer but it keeps its first place, while iat and exp are appended after the caller's
    // claims.
    f.claims = Json{{"iss", "caller"}, {"sub", "user-42"}};
    f.expires_in_seconds = 1;
  });
  // The issue time is passed in rather than read from the clock, so the expected text can be
  // exact: exp is 1700000000 + 1.
  const std::string token = datasaur::create_jwe_token(config, 1700000000);
  // Comparing the decrypted text, not parsed JSON, also pins the claim order and the spaces after
  // colons and commas.
  EXPECT_EQ(platform::jose::decrypt_compact(token, key_of(config)),
            R"({"iss": "agentkit", "sub": "user-42", "iat": 1700000000, "exp": 1700000001})");
  // Building a token must leave the config's own claims as the caller gave them, since one config
  // serves many tokens.
  EXPECT_EQ(config.claims(), (Json{{"iss", "caller"}, {"sub", "user-42"}}));
  EXPECT_EQ(platform::jose::protected_header_of(token), R"({"alg": "dir", "enc": "A256GCM"})");
  // Binary values have no JSON text form. The config accepts them, and the failure appears only
  // when the claims are written into a token.
  auto unwritable = jwe(kSecret, [](auto& f) { f.claims = Json{{"blob", Json::binary({1, 2})}}; });
  EXPECT_THROW(datasaur::create_jwe_token(unwritable, 1700000000), morv_core::TypeError);
  // "dir": five parts, the encrypted key empty.
  EXPECT_EQ(std::count(token.begin(), token.end(), '.'), 4);
  EXPECT_NE(token.find(".."), std::string::npos);
}

TEST(DatasaurInvoker, ChoosesItsAuthenticationAtConstruction) {
  // Unsets the variable for the whole test, so a key present on the machine cannot satisfy the
  // cases that expect missing credentials. The inner blocks set it again for their own scope.
  morv_test::ScopedEnv unset("DATASAUR_API_KEY", nullptr);
  const std::string url = "https://deploy.example/api/42";
  auto made = [&](DatasaurArgs args) { return DatasaurLMInvoker::create(url, std::move(args)); };

  DatasaurArgs both;
  both.api_key = SecretString("ds-k");
  both.jwe_secret_or_config = jwe(kSecret);
  EXPECT_EQ(morv_test::error_of([&] { made(both); }),
            "Cannot provide both `api_key` and `jwe_secret_or_config`.");
  const std::string missing =
      "Missing authentication credentials. Please provide `api_key`, `jwe_secret_or_config`, or "
      "set the `DATASAUR_API_KEY` environment variable.";
  EXPECT_EQ(morv_test::error_of([&] { made({}); }), missing);
  {
    // A variable that is set but empty counts as no key, with the same message as an unset one.
    morv_test::ScopedEnv empty("DATASAUR_API_KEY", "");
    EXPECT_EQ(morv_test::error_of([&] { made({}); }), missing);
  }
  // An empty mapping supplies nothing, yet still becomes a record, which
  // wants its secret.
  DatasaurArgs empty_mapping;
  empty_mapping.jwe_secret_or_config = Json::object();
  EXPECT_EQ(morv_test::error_of([&] { made(empty_mapping); }), missing);
  {
    // With a key in the environment the check for missing credentials passes, so the empty mapping
    // is parsed after all and fails on its absent secret instead.
    morv_test::ScopedEnv set("DATASAUR_API_KEY", "ds-from-env");
    EXPECT_EQ(morv_test::error_of([&] { made(empty_mapping); }),
              "1 validation error for DatasaurJWEConfig\nsecret\n  Field required");
  }

  // An empty key counts as not given, so it does not clash with the secret next to it. The bare
  // secret is turned into a full config.
  DatasaurArgs empty_key_and_secret;
  empty_key_and_secret.api_key = SecretString("");
  empty_key_and_secret.jwe_secret_or_config = SecretString(kSecret);
  auto jwe_mode = made(empty_key_and_secret);
  ASSERT_TRUE(jwe_mode->jwe_config().has_value());
  EXPECT_EQ(jwe_mode->jwe_config()->secret().reveal(), kSecret);
  {
    morv_test::ScopedEnv set("DATASAUR_API_KEY", "ds-from-env");
    // An explicit secret takes precedence over the key in the environment: no api_key reaches the
    // client arguments, and the mapping's claims arrive in the config.
    DatasaurArgs secret_only;
    secret_only.jwe_secret_or_config = Json{{"secret", kSecret}, {"claims", {{"team", "a"}}}};
    auto invoker = made(secret_only);
    EXPECT_FALSE(invoker->client_kwargs().contains("api_key"));
    EXPECT_EQ(invoker->jwe_config()->claims(), (Json{{"team", "a"}}));
  }

  DatasaurArgs keyed;
  keyed.api_key = SecretString("ds-secret-key");
  auto invoker = made(keyed);
  EXPECT_EQ(invoker->model_id(), "datasaur/" + url);
  EXPECT_FALSE(invoker->model_name().has_value());
  const Json& kwargs = invoker->client_kwargs();
  EXPECT_EQ(kwargs.dump().find("ds-secret-key"), std::string::npos);
  // The result is discarded, but the call is a check in itself: at() throws if the entry is absent
  // and get throws if it is not a string.
  kwargs.at("api_key").get<std::string>();  // a digest stands in its place
  // Works on a copy because kwargs refers to the invoker's own arguments. The digest is taken out
  // so that the rest can be compared as exact text.
  Json shown = kwargs;
  shown.erase("api_key");
  EXPECT_EQ(shown.dump(), R"({"base_url":")" + url + R"(","timeout":30.0,"max_retries":0})");
  // The names are compared as a list to pin their order too, with api_key coming last.
  EXPECT_EQ(std::vector<std::string>({"base_url", "timeout", "max_retries", "api_key"}), [&] {
    std::vector<std::string> names;
    for (const auto& [name, value] : kwargs.items())
      names.push_back(name);
    return names;
  }());
  // Caller arguments override the defaults, so the timeout of 30.0 seen above becomes 5. The args
  // can be reused because the helper takes them by value.
  keyed.model_kwargs = {{"timeout", 5}};
  EXPECT_EQ(made(keyed)->client_kwargs()["timeout"], 5);
}

TEST(DatasaurInvoker, ApiKeyModeSendsTheKeyAndNoModel) {
  ProviderServer server;
  server.json("POST", kPath, "datasaur/completion-no-usage.json");
  // A persistent client configuration is kept, and changes nothing.
  morv_core::LogCapture capture;
  LMInvokerOptions persistent;
  persistent.client_config =
      morv_inference::lm_invoker::ClientConfigArg(morv_inference::schema::ClientConfig::create(
          morv_inference::schema::ClientLifecycle::kPersistent));
  auto invoker = api_key_invoker(server, false, persistent);
  EXPECT_TRUE(capture.messages(morv_core::LogLevel::kWarning).empty());
  morv_test::run(invoker->invoke(LMInput(std::string("Hi"))));
  LMOutput output = morv_test::run(invoker->invoke(LMInput(std::string("Hi"))));
  // Two calls make two connections and both get closed, so no client outlives its call even with
  // the persistent setting.
  EXPECT_EQ(server.http().accept_count(), 2u);
  EXPECT_TRUE(server.http().wait_for_closed(2));
  EXPECT_EQ(output.text(), "Hi there.");
  // No usage in the answer: the call still succeeds, without token usage.
  EXPECT_FALSE(output.token_usage.has_value());
  EXPECT_EQ(output.finish_details, (Json{{"finish_reason", "stop"}}));
  EXPECT_EQ(server.last_request().header("authorization"), "Bearer ds-deploy-key");
  // The exact body shows that no model is sent, that a plain string is wrapped into a list with
  // one text part, and that stream is written out even when false.
  EXPECT_EQ(
      server.body(0),
      R"({"messages":[{"role":"user","content":[{"type":"text","text":"Hi"}]}],"stream":false})");

  // A key among the client arguments replaces the resolved one.
  DatasaurArgs replaced;
  replaced.api_key = SecretString("ds-deploy-key");
  replaced.model_kwargs = {{"api_key", "ds-replacement"}};
  morv_test::run(DatasaurLMInvoker::create(server.base_url(), std::move(replaced))
                     ->invoke(LMInput(std::string("Hi"))));
  EXPECT_EQ(server.last_request().header("authorization"), "Bearer ds-replacement");
}

TEST(DatasaurInvoker, JweModeMintsATokenAndAClientForEveryAttempt) {
  ProviderServer server;
  // Key wrapping is used here so that the two algorithms differ in role: the 32-byte key comes
  // from A256KW, not from the enc.
  const DatasaurJWEConfig config = jwe(kSecret, [](auto& f) {
    f.alg = "A256KW";
    f.enc = "A128CBC-HS256";
    f.claims = Json{{"sub", "user-42"}};
    f.expires_in_seconds = 600;
  });
  std::vector<Json> claims;
  std::vector<std::string> tokens;
  const std::string answer = morv_test::read_fixture("datasaur/completion-no-usage.json");
  server.http().route(
      "POST", "/v1/chat/completions", [&](const morv_test::RecordedRequest& request) {
        // Skips the seven characters of "Bearer ". A request without the header would make substr
        // throw, as position 7 lies past the end of an empty string.
        const std::string token = request.header("authorization").value_or("").substr(7);
        tokens.push_back(token);
        // Decrypts before choosing the reply, so the claims of the failing first attempt are
        // recorded too.
        claims.push_back(Json::parse(platform::jose::decrypt_compact(token, key_of(config))));
        // The first attempt fails, so the retry shows its own token.
        if (tokens.size() == 1) {
          return morv_test::Reply::json(
              {{"error", {{"message", "busy"}, {"type", "server_error"}}}}, 503);
        }
        return morv_test::Reply::text(answer, "application/json");
      });
  LMInvokerOptions options;
  options.retry_config =
      morv_inference::lm_invoker::RetryConfigArg(Json{{"max_retries", 1}, {"base_delay", 0.0}});
  DatasaurArgs args;
  args.jwe_secret_or_config = config;
  auto invoker = DatasaurLMInvoker::create(server.base_url(), std::move(args), std::move(options));

  // The clock is read in whole seconds on both sides of the call, matching the unit of iat; the
  // bounds below are inclusive because everything may happen within one second.
  const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  LMOutput output = morv_test::run(invoker->invoke(LMInput(std::string("Hi"))));
  const auto after = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  EXPECT_EQ(output.text(), "Hi there.");
  // Stops the test here if an attempt is missing, since the lines below index both tokens.
  ASSERT_EQ(claims.size(), 2u);
  // Both attempts can fall in the same second and carry equal claims; the tokens still differ
  // because each encryption draws fresh random values.
  EXPECT_NE(tokens[0], tokens[1]);
  for (const Json& c : claims) {
    EXPECT_EQ(c["sub"], "user-42");
    EXPECT_EQ(c["iss"], "agentkit");
    EXPECT_GE(c["iat"].get<std::int64_t>(), before);
    EXPECT_LE(c["iat"].get<std::int64_t>(), after);
    EXPECT_EQ(c["exp"].get<std::int64_t>() - c["iat"].get<std::int64_t>(), 600);
  }
  // A client per attempt, each closed when its attempt ended.
  EXPECT_EQ(server.http().accept_count(), 2u);
  EXPECT_TRUE(server.http().wait_for_closed(2));
}

TEST(DatasaurInvoker, ATokenThatCannotBeMadeStopsTheCallBeforeAnyRequest) {
  ProviderServer server;
  server.json("POST", kPath, "datasaur/completion-no-usage.json");
  morv_core::LogCapture capture;
  DatasaurArgs args;
  // Creating the config and the invoker both succeed with this enc, because the key length comes
  // from A128KW. The error is due on the first call.
  args.jwe_secret_or_config = jwe(kSecret, [](auto& f) {
    f.alg = "A128KW";
    f.enc = "A999XYZ";  // no table lists it; only the token step finds out
  });
  auto invoker = DatasaurLMInvoker::create(server.base_url(), std::move(args));
  // Catches the error by hand because its text matters: it must name the failed step without
  // quoting the secret.
  try {
    morv_test::run(invoker->invoke(LMInput(std::string("Hi"))));
    FAIL() << "no error";
  } catch (const morv_inference::exceptions::ProviderAuthError& error) {
    EXPECT_NE(std::string(error.what()).find("Failed to create JWE token: "), std::string::npos);
    EXPECT_EQ(std::string(error.what()).find(kSecret), std::string::npos);
  }
  // "api_key" among the client arguments would give every client two keys.
  DatasaurArgs doubled;
  doubled.jwe_secret_or_config = SecretString(kSecret);
  doubled.model_kwargs = {{"api_key", "ds-other"}};
  auto twice = DatasaurLMInvoker::create(server.base_url(), std::move(doubled));
  EXPECT_ANY_THROW(morv_test::run(twice->invoke(LMInput(std::string("Hi")))));
  // Covers both invokers above: neither got as far as sending a request, although a working route
  // was registered.
  EXPECT_EQ(server.request_count(), 0u);
  // The capture was started before either invoker was made, so it spans construction as well as
  // the failed calls.
  for (const auto& record : capture.records()) {
    EXPECT_EQ(record.message.find(kSecret), std::string::npos) << record.message;
    EXPECT_EQ(record.message.find("ds-other"), std::string::npos) << record.message;
  }
}

TEST(DatasaurInvoker, ContextsBecomeCitationsAfterTheText) {
  ProviderServer server;
  server.json("POST", kPath, "datasaur/completion-contexts.json");
  // The same fixture answers this call and the one with citations off, so the flag alone accounts
  // for the difference in items.
  LMOutput with = morv_test::run(api_key_invoker(server, true)->invoke(LMInput(std::string("Q"))));
  EXPECT_EQ(item_types(with), (std::vector<std::string>{"text", "citation", "citation"}));
  EXPECT_EQ(with.text(), "A");
  ASSERT_EQ(with.citations().size(), 2u);
  EXPECT_EQ(with.citations()[0]->content(), "Clause 7 covers termination.");
  EXPECT_EQ(with.citations()[0]->metadata()["page"], 3);
  EXPECT_EQ(with.citations()[0]->score(), 0.82);
  ASSERT_TRUE(with.token_usage.has_value());
  EXPECT_EQ(with.token_usage->input_tokens, 41);

  LMOutput without =
      morv_test::run(api_key_invoker(server, false)->invoke(LMInput(std::string("Q"))));
  EXPECT_EQ(item_types(without), (std::vector<std::string>{"text"}));

  // Asking for citations when the answer has no contexts is no error; the output simply holds the
  // text.
  ProviderServer bare;
  bare.json("POST", kPath, "datasaur/completion-no-usage.json");
  LMOutput none = morv_test::run(api_key_invoker(bare, true)->invoke(LMInput(std::string("Q"))));
  EXPECT_EQ(item_types(none), (std::vector<std::string>{"text"}));
  // An error the service embeds in a successful answer fails the call.
  ProviderServer failing;
  failing.json("POST", kPath, "openai_chat_completions/openrouter-rate-limited.json");
  EXPECT_THROW(morv_test::run(api_key_invoker(failing, true)->invoke(LMInput(std::string("Q")))),
               morv_inference::exceptions::ProviderRateLimitError);
}

TEST(DatasaurInvoker, StreamedContextsSplitTheTextIntoBlocks) {
  ProviderServer server;
  server.sse("POST", kPath, "datasaur/stream-contexts.sse");
  Streamed cited = stream(*api_key_invoker(server, true));
  // Contexts arriving in the middle of the text close the open block, and the next text opens a
  // new one. "Hel" and "lo" form the first block and " world" the second, each with its own id.
  EXPECT_EQ(cited.events,
            (std::vector<std::string>{"response_start:", "response:Hel", "response:lo",
                                      "response_end:", "response_start:", "response: world",
                                      "response_end:"}));
  ASSERT_EQ(cited.block_ids.size(), 2u);
  EXPECT_NE(cited.block_ids[0], cited.block_ids[1]);
  // The citations stand where they arrived, between the two texts, unlike the non-streamed answer,
  // which puts them at the end.
  EXPECT_EQ(item_types(cited.output),
            (std::vector<std::string>{"text", "citation", "citation", "text"}));
  EXPECT_EQ(cited.output.texts(), (std::vector<std::string>{"Hello", " world"}));
  // The usage chunk carries no choices; its counts are kept all the same.
  ASSERT_TRUE(cited.output.token_usage.has_value());
  EXPECT_EQ(cited.output.token_usage->output_tokens, 3);
  EXPECT_EQ(server.last_request().json()["stream"], true);
  // The request does not ask for usage through stream_options; the counts checked above come from
  // what the stream carries anyway.
  EXPECT_FALSE(server.last_request().json().contains("stream_options"));

  // With citations off the same contexts do not split the text, so the chunks join into a single
  // item.
  Streamed plain = stream(*api_key_invoker(server, false));
  EXPECT_EQ(item_types(plain.output), (std::vector<std::string>{"text"}));
  EXPECT_EQ(plain.output.text(), "Hello world");

  // Without text no block is opened, so there are no response events at all, yet the citation
  // still reaches the output.
  ProviderServer only;
  only.sse("POST", kPath, "datasaur/stream-contexts-only.sse");
  Streamed sources = stream(*api_key_invoker(only, true));
  EXPECT_TRUE(sources.events.empty());
  EXPECT_EQ(item_types(sources.output), (std::vector<std::string>{"citation"}));
}

TEST(DatasaurInvoker, StreamedUsageOnAChoiceWithoutDeltaIsKept) {
  // The last chunk's only choice has no delta: the text is done, but the
  // chunk's usage and finish reason still belong to the call.
  ProviderServer server;
  server.sse("POST", kPath, "datasaur/stream-usage-without-delta.sse");
  Streamed streamed = stream(*api_key_invoker(server, false));
  EXPECT_EQ(streamed.output.text(), "Hi");
  ASSERT_TRUE(streamed.output.token_usage.has_value());
  EXPECT_EQ(streamed.output.token_usage->input_tokens, 9);
  EXPECT_EQ(streamed.output.token_usage->output_tokens, 1);
  EXPECT_EQ(streamed.output.finish_details, (Json{{"finish_reason", "stop"}}));
}

TEST(DatasaurInvoker, AttachmentPartsAndRefusedFeatures) {
  ProviderServer server;
  server.json("POST", kPath, "datasaur/completion-no-usage.json");
  auto invoker = api_key_invoker(server, false);
  auto image = std::make_shared<Attachment>("\x89PNG", "cat.png", "image/png", "png");
  auto pdf = std::make_shared<Attachment>("%PDF-1.4", "paper.pdf", "application/pdf", "pdf");
  auto audio = std::make_shared<Attachment>("RIFFdata", "hello.wav", "audio/wav", "wav");
  // Has the same bytes and type as the audio above but also a URL, which changes the part it
  // becomes.
  auto sourced = std::make_shared<Attachment>("RIFFdata", "talk.wav", "audio/wav", "wav");
  sourced->url = "https://files.example/talk.wav";
  URLAttachment::Args video_url;
  video_url.url = "https://files.example/clip.mp4";
  video_url.mime_type = "video/mp4";
  morv_test::run(invoker->invoke(LMInput(std::vector<Message>{Message::create(
      MessageRole::kUser, {image, pdf, audio, sourced, URLAttachment::create(video_url)})})));
  // Image and PDF bytes travel as data URLs, and audio bytes as bare base64 with a format. Where
  // an attachment has a URL, that is sent and the bytes are left out. A video URL gets its own
  // part type. The four image bytes encode to "iVBORw==".
  EXPECT_EQ(server.last_request().json()["messages"][0]["content"].dump(),
            R"([{"type":"url","url":"data:image/png;base64,iVBORw==","name":"cat.png"},)"
            R"({"type":"url","url":"data:application/pdf;base64,JVBERi0xLjQ=","name":"paper.pdf"},)"
            R"({"type":"input_audio","input_audio":{"data":"UklGRmRhdGE=","format":"wav"}},)"
            R"({"type":"url","url":"https://files.example/talk.wav","name":"talk.wav"},)"
            R"({"type":"video_url","video_url":{"url":"https://files.example/clip.mp4"}}])");

  // A video given as bytes is refused, whereas the one given by URL above was accepted.
  auto video = std::make_shared<Attachment>("vid", "clip.mp4", "video/mp4", "mp4");
  EXPECT_THROW(morv_test::run(invoker->invoke(
                   LMInput(std::vector<Message>{Message::create(MessageRole::kUser, {video})}))),
               morv_core::ValueError);
  EXPECT_EQ(morv_test::error_of([&] {
              morv_test::run(invoker->invoke(LMInput(std::vector<Message>{
                  Message::create(MessageRole::kSystem, {std::string("Be brief")}),
                  Message::create(MessageRole::kUser, {std::string("Hi")})})));
            }),
            "`DatasaurLMInvoker` does not support system message.");
  // Bodies are numbered from zero, so the count before the call is the index of the next request.
  const std::size_t sent = server.request_count();
  // A system message on its own is not refused: it is sent under the user role. The refusal above
  // concerns one followed by a user message.
  morv_test::run(invoker->invoke(LMInput(
      std::vector<Message>{Message::create(MessageRole::kSystem, {std::string("Only this")})})));
  EXPECT_EQ(
      server.body(sent),
      R"({"messages":[{"role":"user","content":[{"type":"text","text":"Only this"}]}],"stream":false})");

  // Even clearing these features is refused, not just setting them.
  EXPECT_EQ(morv_test::error_of([&] { invoker->clear_tools(); }),
            "`DatasaurLMInvoker` does not support tool calling.");
  EXPECT_EQ(morv_test::error_of([&] { invoker->clear_response_schema(); }),
            "`DatasaurLMInvoker` does not support response schema.");
  // Releasing twice must do no harm, and the invoker must still answer afterwards.
  morv_test::run(invoker->release_resources());
  morv_test::run(invoker->release_resources());
  EXPECT_EQ(morv_test::run(invoker->invoke(LMInput(std::string("Hi")))).text(), "Hi there.");
}

TEST(DatasaurInvoker, BuilderRoutesTheCredential) {
  const std::string id = "datasaur/https://deploy.example/api/42";
  auto keyed = morv_inference::lm_invoker::build_lm_invoker(id, Json("ds-key"));
  EXPECT_EQ(keyed->class_name(), "DatasaurLMInvoker");
  // The static cast does no check at run time; it relies on the builder having returned the class
  // named above.
  EXPECT_FALSE(std::static_pointer_cast<DatasaurLMInvoker>(keyed)->jwe_config().has_value());
  // Both credentials are plain JSON strings under the same id, so the builder tells them apart by
  // content: "ds-key" becomes an API key and this one a JWE secret.
  auto secret = morv_inference::lm_invoker::build_lm_invoker(id, Json(kSecret));
  EXPECT_TRUE(std::static_pointer_cast<DatasaurLMInvoker>(secret)->jwe_config().has_value());
  auto mapping = morv_inference::lm_invoker::build_lm_invoker(
      id, Json{{"secret", kSecret}, {"enc", "A128GCM"}});
  // The mapping's enc reaches the config: with the default "dir", A128GCM gives 128 / 8 = 16
  // bytes.
  EXPECT_EQ(std::static_pointer_cast<DatasaurLMInvoker>(mapping)->jwe_config()->key_len(), 16u);
  // An argument the invoker does not know is an error rather than being silently dropped.
  morv_core::Kwargs unknown;
  unknown.set("thinking", true);
  EXPECT_THROW(morv_inference::lm_invoker::build_lm_invoker(id, Json("ds-key"), unknown),
               morv_core::TypeError);
}

}  // namespace
