// Every embedding provider through the three client modes, against one
// loopback server per case that counts the connections it accepts and sees
// closed.
#include "tests/support/client_modes.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_core/secret_string.hpp"
#include "morv_inference/client_management/client_manager.hpp"
#include "morv_inference/em_invoker/azure_openai_em_invoker.hpp"
#include "morv_inference/em_invoker/bedrock_em_invoker.hpp"
#include "morv_inference/em_invoker/cohere_em_invoker.hpp"
#include "morv_inference/em_invoker/google_em_invoker.hpp"
#include "morv_inference/em_invoker/huggingface_em_invoker.hpp"
#include "morv_inference/em_invoker/jina_em_invoker.hpp"
#include "morv_inference/em_invoker/openai_em_invoker.hpp"
#include "morv_inference/em_invoker/snowflake_em_invoker.hpp"
#include "morv_inference/em_invoker/twelvelabs_em_invoker.hpp"
#include "morv_inference/em_invoker/vllm_em_invoker.hpp"
#include "morv_inference/em_invoker/voyage_em_invoker.hpp"
#include "tests/support/fake_http_server.hpp"
#include "tests/support/run.hpp"

namespace morv_inference::em_invoker {
namespace {

using morv_core::Json;
using morv_core::SecretString;
using morv_test::Reply;

using Make = std::function<std::shared_ptr<BaseEMInvoker>(const std::string& url,
                                                          const EMInvokerOptions& options)>;

// One row of the test matrix. The path must equal what the invoker adds to the URL that make gives
// it, and the answer must decode to {0.5, 0.25}, the vector every test compares with.
struct Provider {
  std::string name;
  std::string path;    // the one POST route, from the server's root
  std::string answer;  // its answer to one input
  // Takes the URL as an argument because the rows are built before the server of a test exists.
  Make make;
  // Whether a kept client keeps its connection between calls; the Snowflake
  // connection makes one exchange per statement and keeps no socket.
  bool keeps_a_connection = true;
};

// Shared by the providers whose answers have the OpenAI shape: OpenAI, Azure OpenAI, Jina, Voyage
// and vLLM.
constexpr char kOpenAIStyle[] =
    R"({"object": "list", "data": [{"object": "embedding", "index": 0, "embedding": [0.5, 0.25]}],
        "model": "m"})";

// Turns a function from URL to arguments into a Make, for invokers whose create takes model,
// arguments and options in that order. Both types are named by the caller, since Args can't be
// deduced from a lambda. Azure OpenAI, vLLM and Snowflake take other parameters and so write their
// own lambda.
template <class Invoker, class Args>
Make made(std::function<Args(const std::string&)> args, std::string model) {
  // The closure owns both values, as it is called long after made() has returned.
  return [args = std::move(args), model = std::move(model)](const std::string& url,
                                                            const EMInvokerOptions& options) {
    return std::static_pointer_cast<BaseEMInvoker>(Invoker::create(model, args(url), options));
  };
}

std::vector<Provider> providers() {
  return {
      {"OpenAI", "/v1/embeddings", kOpenAIStyle,
       made<OpenAIEMInvoker, OpenAIEMInvokerArgs>(
           [](const std::string& url) {
             // The base URL ends in "/v1" and the client adds "/embeddings", which together give
             // the row's path.
             return OpenAIEMInvokerArgs{.api_key = SecretString("sk-test"),
                                        .base_url = url + "/v1"};
           },
           "m")},
      {"AzureOpenAI", "/openai/v1/embeddings", kOpenAIStyle,
       [](const std::string& url, const EMInvokerOptions& options) {
         // The deployment name isn't part of the route; the path is the same for any deployment.
         return std::static_pointer_cast<BaseEMInvoker>(AzureOpenAIEMInvoker::create(
             url + "/openai/v1", "deployment", {.api_key = SecretString("azure-key")}, options));
       }},
      {"Cohere", "/v2/embed", R"({"id": "e1", "embeddings": {"float": [[0.5, 0.25]]}})",
       made<CohereEMInvoker, CohereEMInvokerArgs>(
           [](const std::string& url) {
             return CohereEMInvokerArgs{.api_key = SecretString("co-test"), .base_url = url};
           },
           "embed-english-v3.0")},
      {"Jina", "/v1/embeddings", kOpenAIStyle,
       made<JinaEMInvoker, JinaEMInvokerArgs>(
           [](const std::string& url) {
             return JinaEMInvokerArgs{.api_key = SecretString("jina_test"),
                                      .base_url = url + "/v1"};
           },
           "jina-embeddings-v3")},
      {"Voyage", "/v1/embeddings", kOpenAIStyle,
       made<VoyageEMInvoker, VoyageEMInvokerArgs>(
           [](const std::string& url) {
             // Voyage takes its URL through model_kwargs, where Jina above has a field for it.
             return VoyageEMInvokerArgs{.api_key = SecretString("pa-test"),
                                        .model_kwargs = Json{{"base_url", url + "/v1"}}};
           },
           "voyage-3.5")},
      {"VLLM", "/v1/embeddings", kOpenAIStyle,
       [](const std::string& url, const EMInvokerOptions& options) {
         return std::static_pointer_cast<BaseEMInvoker>(
             VLLMEMInvoker::create("m", url + "/v1", {}, options));
       }},
      {"HuggingFace", "/hf/pipeline/feature-extraction", "[0.5, 0.25]",
       made<HuggingFaceEMInvoker, HuggingFaceEMInvokerArgs>(
           [](const std::string& url) {
             // The base URL is already the full route, so nothing is added to it.
             return HuggingFaceEMInvokerArgs{
                 .api_key = SecretString("hf_test"),
                 .model_kwargs = Json{{"base_url", url + "/hf/pipeline/feature-extraction"}}};
           },
           "m")},
      {"TwelveLabs", "/v1.3/embed",
       R"({"model_name": "marengo3.0", "text_embedding": {"segments": [{"float": [0.5, 0.25]}]}})",
       made<TwelveLabsEMInvoker, TwelveLabsEMInvokerArgs>(
           [](const std::string& url) {
             return TwelveLabsEMInvokerArgs{.api_key = SecretString("tlk_test"),
                                            .model_kwargs = Json{{"base_url", url + "/v1.3"}}};
           },
           "marengo3.0")},
      {"Google", "/v1beta/models/gemini-embedding-001:batchEmbedContents",
       R"({"embeddings": [{"values": [0.5, 0.25]}]})",
       made<GoogleEMInvoker, GoogleEMInvokerArgs>(
           [](const std::string& url) {
             // Gets the bare server root: the API version, the model and the method name in the
             // path all come from the client.
             GoogleEMInvokerArgs args;
             args.api_key = SecretString("google-key");
             args.model_kwargs = Json{{"base_url", url}};
             return args;
           },
           "gemini-embedding-001")},
      {"BedrockTitan", "/model/amazon.titan-embed-text-v2/invoke",
       R"({"embedding": [0.5, 0.25], "inputTextTokenCount": 1})",
       made<BedrockEMInvoker, BedrockEMInvokerArgs>(
           [](const std::string& url) {
             // This id has no colon, so the path needs no percent-encoding.
             BedrockEMInvokerArgs args;
             args.access_key_id = "AKIDEXAMPLE";
             args.secret_access_key = SecretString("secret");
             args.model_kwargs = Json{{"endpoint_url", url}};
             return args;
           },
           "amazon.titan-embed-text-v2")},
      {"Snowflake", "/api/v2/statements",
       R"({"data": [["0", "[0.5, 0.25]"]], "statementHandle": "01b2"})",
       [](const std::string& url, const EMInvokerOptions& options) {
         // The URL travels inside the connection object, beside the account and the token. In the
         // answer the vector is text within a row, "[0.5, 0.25]", and has to be parsed a second
         // time.
         return std::static_pointer_cast<BaseEMInvoker>(SnowflakeEMInvoker::create(
             "snowflake-arctic-embed-m-v1.5",
             Json{{"account", "xy12345"}, {"user", "ALICE"}, {"token", "pat"}, {"base_url", url}},
             options));
       },
       /*keeps_a_connection=*/false},
  };
}

// With the defaults the invoker keeps a client of its own; passing a manager hands the client's
// lifetime to that manager.
EMInvokerOptions with_lifecycle(std::shared_ptr<client_management::ClientManager> manager = nullptr,
                                bool persistent = true) {
  EMInvokerOptions options;
  options.client_config = schema::ClientConfig::create(
      persistent ? schema::ClientLifecycle::kPersistent : schema::ClientLifecycle::kEphemeral,
      nullptr, std::move(manager));
  return options;
}

// GoogleTest builds a new fixture for each case, so the server's connection counts start from zero
// every time.
class EmbeddingClientModes : public testing::TestWithParam<Provider> {
 protected:
  // The route is in place before a test body can build an invoker.
  EmbeddingClientModes() {
    server_.route("POST", GetParam().path, Reply::text(GetParam().answer, "application/json"));
  }

  std::shared_ptr<BaseEMInvoker> make(const EMInvokerOptions& options) {
    return GetParam().make(server_.base_url(), options);
  }

  // Makes one call and checks its vector. The invoker is held by reference across the suspension,
  // so it must outlive the awaited call. The check is an EXPECT because ASSERT uses a plain
  // return, which a coroutine doesn't allow.
  static boost::asio::awaitable<void> answers(BaseEMInvoker& invoker) {
    const Vector vector = co_await invoker.invoke_one(std::string("a"));
    EXPECT_EQ(vector, (Vector{0.5, 0.25}));
  }

  morv_test::FakeHttpServer server_;
};

// Empty options leave the default mode, in which each call has a client of its own. Releasing
// afterwards must work although no client is left open.
TEST_P(EmbeddingClientModes, EphemeralOpensAndClosesAConnectionPerCall) {
  auto invoker = make({});
  // A named lambda, because the coroutine reads its captures through the closure, which must still
  // exist while the call runs.
  const auto call = [&]() -> boost::asio::awaitable<void> { co_await answers(*invoker); };
  morv_test::expect_a_client_per_call(server_, {call, call});
  morv_test::run(invoker->release_resources());
}

// Calls twice, releases twice and calls again: the kept client is reused, a repeated release does
// no harm, and a released invoker opens a new client when it is next used.
TEST_P(EmbeddingClientModes, PersistentKeepsOneClientThatReleaseCloses) {
  const bool kept = GetParam().keeps_a_connection;
  auto invoker = make(with_lifecycle());
  // The closure is a temporary that lives until run() returns, which covers the whole coroutine.
  morv_test::run([&]() -> boost::asio::awaitable<void> {
    co_await answers(*invoker);
    co_await answers(*invoker);
    // Two calls share one connection if the client keeps it; Snowflake opens one per statement,
    // hence two.
    const std::size_t opened = kept ? 1u : 2u;
    EXPECT_EQ(server_.accept_count(), opened);
    co_await invoker->release_resources();
    EXPECT_TRUE(server_.wait_for_closed(opened));
    co_await invoker->release_resources();
    co_await answers(*invoker);
    // The call after the release adds exactly one connection, giving 2 for a kept client and 3 for
    // Snowflake.
    EXPECT_EQ(server_.accept_count(), opened + 1);
    co_await invoker->release_resources();
    EXPECT_TRUE(server_.wait_for_closed(opened + 1));
  }());
}

// Two invokers under one manager use a single connection, and only the manager can close it.
TEST_P(EmbeddingClientModes, SharedClientBelongsToItsManager) {
  // Without a lasting connection the counts below would say nothing about sharing.
  if (!GetParam().keeps_a_connection) {
    GTEST_SKIP() << "no connection outlives a statement";
  }
  auto manager = std::make_shared<client_management::ClientManager>();
  // Both invokers get the same options and so the same manager, which is what lets them share a
  // client.
  const EMInvokerOptions options = with_lifecycle(manager);
  auto first = make(options);
  auto second = make(options);
  morv_test::run([&]() -> boost::asio::awaitable<void> {
    co_await answers(*first);
    co_await answers(*second);
    co_await first->release_resources();
    // The first invoker still works after its own release, on the same connection: three calls,
    // one accepted and none closed.
    co_await answers(*first);
    EXPECT_EQ(server_.accept_count(), 1u);
    EXPECT_EQ(server_.closed_count(), 0u);
    // Releasing the manager finally closes the shared connection.
    co_await manager->release_resources();
    EXPECT_TRUE(server_.wait_for_closed(1));
  }());
}

// The row's name becomes the suffix of the test name, so names must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(EveryProvider, EmbeddingClientModes, testing::ValuesIn(providers()),
                         [](const testing::TestParamInfo<Provider>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace morv_inference::em_invoker
