/*
 * Tests both directions of the LangChain bridge: an invoker that drives a LangChain embeddings
 * model, and an adapter that offers an invoker as LangChain embeddings. `LengthEmbeddings` is the
 * model at the bottom of both paths; its vectors reveal the text length and its `kwargs_seen` list
 * shows which options got through. The fixture chains model and invoker, and its tests put the
 * adapter on top, so a call travels adapter, invoker, model and back. Media conversion is checked
 * on the prepared inputs, before the text-only invoker refuses them.
 */
#include "morv_inference/em_invoker/langchain_em_invoker.hpp"

#include <gtest/gtest.h>

#include "morv_core/base64.hpp"
#include "morv_core/errors.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_inference/em_invoker/langchain/em_invoker_embeddings.hpp"
#include "morv_inference/exceptions/exceptions.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"
#include "morv_inference/schema/attachment/url_attachment.hpp"
#include "morv_inference/utils/langchain.hpp"
#include "tests/support/fake_http_server.hpp"
#include "tests/support/run.hpp"

namespace morv_inference::em_invoker {
namespace {

using morv_core::Json;

// An application's LangChain embeddings class: one vector {length, 1} per
// text, and a record of what it was asked.
class LengthEmbeddings : public platform::langchain::Embeddings {
 public:
  explicit LengthEmbeddings(Json settings = Json::object()) : settings(std::move(settings)) {}

  boost::asio::awaitable<std::vector<std::vector<double>>> aembed_documents(
      std::vector<std::string> texts, const Json& kwargs) override {
    // Recorded before the failure check, so a failing call leaves its trace too.
    calls.push_back(texts);
    kwargs_seen.push_back(kwargs);
    if (fail) {
      // The body is a coroutine, so this exception reaches the caller when the awaitable is
      // awaited, not when the function is called.
      throw morv_core::RuntimeError("model failed");
    }
    std::vector<std::vector<double>> vectors;
    for (const auto& text : texts) {
      vectors.push_back({static_cast<double>(text.size()), 1.0});
    }
    co_return vectors;
  }
  // The `model` entry is where the invoker finds the model name: the tests expect "length-v1" even
  // when another name is passed.
  Json model_dump() const override { return {{"model", "length-v1"}, {"settings", settings}}; }
  std::string module_name() const override { return "my_embeddings.models.length"; }
  std::string class_name() const override { return "LengthEmbeddings"; }

  Json settings;
  // Set by a test to make the following calls throw.
  bool fail = false;
  std::vector<std::vector<std::string>> calls;
  std::vector<Json> kwargs_seen;
};

TEST(LangChainEMInvokerTest, ReadyModelOrRegisteredClass) {
  auto ready = std::make_shared<LengthEmbeddings>();
  // A ready model wins over the class path and name. "x.Y" is not registered here, so any attempt
  // to build it would show.
  auto invoker = LangChainEMInvoker::create(
      {.model = ready, .model_class_path = "x.Y", .model_name = "ignored"});
  // The id joins the first segment of the module name, the class name and the model's own name:
  // "my_embeddings.models.length" is shortened to "my_embeddings".
  EXPECT_EQ(invoker->model_id(), "langchain/my_embeddings.LengthEmbeddings:length-v1");
  EXPECT_EQ(invoker->model_name(), "length-v1");
  EXPECT_EQ(morv_test::run(invoker->invoke_many({"ab", "c"}, Json{{"dims", 2}})),
            (std::vector<Vector>{{2, 1}, {1, 1}}));
  EXPECT_EQ(ready->kwargs_seen.back(), (Json{{"dims", 2}}));
  // An empty input list gives an empty result, not an error.
  EXPECT_TRUE(morv_test::run(invoker->invoke_many({})).empty());

  // The factory keeps the keyword arguments it receives as `settings`, which lets the test read
  // exactly what the invoker passed.
  utils::register_langchain_model("my_embeddings.LengthEmbeddings",
                                  [](const morv_core::Kwargs& kwargs) {
                                    return std::make_shared<LengthEmbeddings>(kwargs.to_json());
                                  });
  // The first two entries are to be overridden and `dimensions` is to pass through.
  const Json caller_kwargs = {{"timeout", 1}, {"max_retries", 5}, {"dimensions", 8}};
  auto built = LangChainEMInvoker::create({.model_class_path = "my_embeddings.LengthEmbeddings",
                                           .model_name = "length-v1",
                                           .model_kwargs = caller_kwargs});
  auto model = std::dynamic_pointer_cast<LengthEmbeddings>(built->model());
  ASSERT_NE(model, nullptr);
  // The invoker adds the model name, replaces the timeout of 1 with 30.0 and turns 5 retries into
  // 0, so the model does not repeat calls by itself.
  EXPECT_EQ(
      model->settings,
      (Json{{"model", "length-v1"}, {"timeout", 30.0}, {"max_retries", 0}, {"dimensions", 8}}));
  EXPECT_EQ(caller_kwargs["timeout"], 1);
  // The registration is not tied to an object in this test, so it is removed by hand.
  utils::unregister_langchain_model("my_embeddings.LengthEmbeddings");

  // Each entry lacks one half of the required pair; in the last one the class path is present but
  // empty, which counts as missing.
  for (LangChainEMInvokerArgs missing :
       {LangChainEMInvokerArgs{.model_class_path = "a.B"},
        LangChainEMInvokerArgs{.model_name = "m"},
        LangChainEMInvokerArgs{.model_class_path = "", .model_name = "m"}}) {
    try {
      LangChainEMInvoker::create(missing);
      FAIL();
    } catch (const morv_core::ValueError& error) {
      EXPECT_STREQ(error.what(),
                   "Either `model` or `model_class_path` with `model_name` must be provided.");
    }
  }
}

TEST(LangChainEMInvokerTest, ModelFailuresAreTranslated) {
  auto model = std::make_shared<LengthEmbeddings>();
  model->fail = true;
  auto invoker = LangChainEMInvoker::create({.model = model});
  EXPECT_THROW(morv_test::run(invoker->invoke_one("a")), exceptions::BaseInvokerError);
}

// Supplies a fresh model and invoker for each test, as GoogleTest constructs the fixture anew, so
// recorded calls do not leak between tests. The model must stay declared first, because members
// are initialised in declaration order and the invoker's initialiser uses it.
class EMInvokerEmbeddingsTest : public ::testing::Test {
 protected:
  std::shared_ptr<LengthEmbeddings> model = std::make_shared<LengthEmbeddings>();
  std::shared_ptr<LangChainEMInvoker> invoker = LangChainEMInvoker::create({.model = model});
};

TEST_F(EMInvokerEmbeddingsTest, FourOperationsReachTheInvoker) {
  using langchain::EMInvokerEmbeddings;
  auto embeddings = EMInvokerEmbeddings::create({.em_invoker = invoker});
  // Two kinds of options: `hyperparameters` is unpacked and handed to the model, while
  // `trace_attributes` must stop before it.
  const Json kwargs = {{"hyperparameters", {{"dims", 4}}},
                       {"trace_attributes", {{"team", "search"}}}};
  EXPECT_EQ(embeddings->embed_documents(std::vector<std::string>{"ab", "c"}, kwargs),
            (std::vector<Vector>{{2, 1}, {1, 1}}));
  EXPECT_EQ(embeddings->embed_query(std::string("abc"), kwargs), (Vector{3, 1}));
  EXPECT_EQ(morv_test::run(embeddings->aembed_documents(std::vector<std::string>{"a"}, kwargs)),
            (std::vector<Vector>{{1, 1}}));
  EXPECT_EQ(morv_test::run(embeddings->aembed_query(std::string("abcd"), kwargs)), (Vector{4, 1}));
  // Covers the blocking and the awaited calls alike; the model sees just {"dims": 4} from each.
  for (const Json& seen : model->kwargs_seen) {
    EXPECT_EQ(seen, (Json{{"dims", 4}}));
  }
  // An option outside the accepted names is an error, so a hyperparameter placed at the top level
  // is not silently dropped.
  EXPECT_THROW(embeddings->embed_query(std::string("a"), Json{{"temperature", 1}}),
               morv_core::TypeError);
  EXPECT_EQ(embeddings->embed_documents(std::vector<std::string>{}, Json::object()).size(), 0u);
}

TEST_F(EMInvokerEmbeddingsTest, DynamicInputChecks) {
  auto embeddings = langchain::EMInvokerEmbeddings::create({.em_invoker = invoker});
  // Returns the text of a `ValueError`, or a marker when nothing is thrown, so one comparison
  // covers both outcomes. Other exception types pass through and fail the test.
  const auto message = [](auto call) {
    try {
      call();
    } catch (const morv_core::ValueError& error) {
      return std::string(error.what());
    }
    return std::string("<no error>");
  };
  EXPECT_EQ(message([&] {
              embeddings->embed_documents(Json{{"a", 1}}, Json::object());
            }),
            "Expected a list of strings, but got dict.");
  // Two integers and one float are invalid, yet each type is named once. Either order is accepted,
  // so the order of the names is not part of the contract.
  const std::string mixed = message([&] {
    embeddings->embed_documents(Json::array({"a", 1, 2, 1.5}), Json::object());
  });
  EXPECT_TRUE(mixed ==
                  "All elements in the input list must be strings. Invalid types found: "
                  "int, float." ||
              mixed ==
                  "All elements in the input list must be strings. Invalid types found: "
                  "float, int.")
      << mixed;
  EXPECT_EQ(message([&] { embeddings->embed_query(Json(3), Json::object()); }),
            "Expected a single string input, but got int.");
  // The awaited variant applies the same check, and a boolean is reported as bool, not as int.
  EXPECT_EQ(message([&] { morv_test::run(embeddings->aembed_query(Json(true), Json::object())); }),
            "Expected a single string input, but got bool.");
  EXPECT_THROW(langchain::EMInvokerEmbeddings::create({}), morv_core::ValueError);
}

TEST_F(EMInvokerEmbeddingsTest, UrlAndBase64TextsBecomeAttachments) {
  // Captures what the adapter prepares, without a provider that takes media.
  auto embeddings =
      langchain::EMInvokerEmbeddings::create({.em_invoker = invoker,
                                              .use_base64 = true,
                                              .use_url = true,
                                              .url_policy = {.allow_loopback = true}});
  morv_test::FakeHttpServer server;
  server.route("HEAD", "/cat.png",
               morv_test::Reply::with_status(200).header("Content-Type", "image/png"));
  // Both methods fail for this URL, so neither can supply a media type and the input has to fall
  // back to text.
  server.route("HEAD", "/gone", morv_test::Reply::with_status(500));
  server.route("GET", "/gone", morv_test::Reply::with_status(500));
  // The length of 20 is explicit because the header contains zero bytes; built from the bare
  // literal, the string would end after its first four bytes.
  const std::string jpeg = morv_core::base64_encode(
      std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20) +
      std::string(64, '\0'));
  // Capturing starts before the conversion so that its messages are recorded.
  morv_core::LogCapture logs;
  // One input for each outcome: a reachable image, a failing URL, an encoded JPEG, plain text, and
  // "abcd", which fits the base64 alphabet but must stay text.
  const auto prepared = embeddings->_prepare_inputs(
      {server.url("/cat.png"), server.url("/gone?token=secret"), jpeg, "hello", "abcd"});
  ASSERT_EQ(prepared.size(), 5u);
  // `std::get` throws if the variant holds the other alternative, so reading the value also checks
  // whether the input was converted.
  const auto& url = std::get<schema::AttachmentPtr>(prepared[0]);
  EXPECT_EQ(url->class_name(), "URLAttachment");
  EXPECT_EQ(url->url, server.url("/cat.png"));
  EXPECT_EQ(url->mime_type, "image/png");
  // The fallback returns the input unchanged, query string included; only the log message shortens
  // it.
  EXPECT_EQ(std::get<std::string>(prepared[1]), server.url("/gone?token=secret"));
  EXPECT_EQ(std::get<schema::AttachmentPtr>(prepared[2])->mime_type, "image/jpeg");
  EXPECT_EQ(std::get<std::string>(prepared[3]), "hello");
  EXPECT_EQ(std::get<std::string>(prepared[4]), "abcd");
  std::vector<std::string> infos;
  // Keeps only the conversion failures, so unrelated messages at this level do not affect the
  // count.
  for (const auto& message : logs.messages(morv_core::LogLevel::kInfo)) {
    if (message.rfind("Failed to convert", 0) == 0) {
      infos.push_back(message);
    }
  }
  ASSERT_EQ(infos.size(), 1u);
  // The logged URL ends before the query string, which keeps the token out of the message.
  EXPECT_EQ(infos[0].rfind("Failed to convert `" + server.url("/gone") +
                               "` to URLAttachment. Convert to plain text. Error: ",
                           0),
            0u);
  // Checks the records at every captured level, not just the message examined above, since the
  // error text could repeat the full URL.
  for (const auto& record : logs.records()) {
    EXPECT_EQ(record.message.find("secret"), std::string::npos) << record.message;
  }

  const auto awaited =
      morv_test::run(embeddings->_aprepare_inputs({server.url("/cat.png"), "plain"}));
  EXPECT_EQ(std::get<schema::AttachmentPtr>(awaited[0])->mime_type, "image/png");

  // The text-only invoker then rejects the attachments, unchanged.
  EXPECT_THROW(embeddings->embed_documents(std::vector<std::string>{jpeg}, Json::object()),
               morv_core::ValueError);
}

}  // namespace
}  // namespace morv_inference::em_invoker
