/*
 * Runs the Bedrock embedding invoker against a local HTTP fake that checks the SigV4 signature of
 * a request before it gives a scripted answer. A test registers answers under the percent-encoded
 * model id or profile ARN, builds an invoker from the fake's own arguments, so that its endpoint
 * and credentials match, and then compares the vectors with the requests the fake recorded. Routes
 * are registered before the call that needs them. Inference profile lookups are steered by an
 * environment variable instead of the invoker's arguments.
 */
#include "morv_inference/em_invoker/bedrock_em_invoker.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>

#include "morv_core/errors.hpp"
#include "morv_inference/exceptions/exceptions.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"
#include "tests/support/bedrock_server.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/run.hpp"
#include "tests/support/scoped_env.hpp"

namespace morv_inference::em_invoker {
namespace bedrock_test {

using morv_core::Json;
using morv_test::RecordedRequest;
using morv_test::Reply;

// Used on both sides: args() hands this pair to the invoker and signed_only() checks signatures
// with it. The two must stay the same pair, or the fake refuses every request.
const morv_test::AwsTestCredentials kCredentials{"AKIDEXAMPLE", "wJaupQHeyRZFF/T4TFJRD/uMbWjdNX"};
// Holds colons and a slash, so it can't stand in a URL path as it is; the profile test spells out
// the encoded form next to it.
constexpr const char* kProfileArn =
    "arn:aws:bedrock:us-east-1:123456789012:application-inference-profile/otnfa2ysixqd";

// A Bedrock fake for InvokeModel and GetInferenceProfile that refuses any
// request whose SigV4 signature does not hold.
class BedrockFake {
 public:
  using Answer = std::function<Reply(const RecordedRequest&)>;

  // The id is pasted into the path unchanged, so the caller passes it already encoded:
  // "amazon.titan-embed-text-v2:0" is registered as "amazon.titan-embed-text-v2%3A0", while an id
  // without a colon stays as it is.
  void invoke(const std::string& encoded_model, Answer answer) {
    server_.route("POST", "/model/" + encoded_model + "/invoke", signed_only(std::move(answer)));
  }
  // Shares one server with invoke(), so lookups and model calls land in the same record and a test
  // can check their order.
  void profile(const std::string& encoded_arn, Answer answer) {
    server_.route("GET", "/inference-profiles/" + encoded_arn, signed_only(std::move(answer)));
  }
  // Builds a fresh value on each call, so a test may change one field, such as the secret, without
  // touching other invokers. The server's address travels as "endpoint_url" inside model_kwargs.
  BedrockEMInvokerArgs args() const {
    BedrockEMInvokerArgs args;
    args.access_key_id = kCredentials.access_key_id;
    args.secret_access_key = morv_core::SecretString(kCredentials.secret_access_key);
    args.model_kwargs = Json{{"endpoint_url", server_.base_url()}};
    return args;
  }
  // Returns a copy of the record at this moment; call it again after further calls to see their
  // requests.
  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  // Counts connections, not requests, which is what the check for closed clients needs.
  std::size_t accepted() const { return server_.accept_count(); }
  morv_test::FakeHttpServer& http() { return server_; }

 private:
  // Wraps an answer in the signature check. The closure owns the answer by move, so it outlives
  // the registering call, and a refused request never reaches the answer, so counters inside an
  // answer see signed requests only.
  static morv_test::Handler signed_only(Answer answer) {
    return [answer = std::move(answer)](const RecordedRequest& request) {
      if (!morv_test::sigv4_signature_holds(request, kCredentials)) {
        return morv_test::signature_mismatch();
      }
      return answer(request);
    };
  }

  morv_test::FakeHttpServer server_;
};

Reply fixture(const std::string& name) {
  return Reply::text(morv_test::read_fixture("embeddings/bedrock/" + name), "application/json");
}

// Four bytes are enough, since the tests look at the MIME type and the encoded bytes, not at a
// picture. The \x89 escape ends before "P" because that is no hex digit.
schema::AttachmentPtr png() {
  return std::make_shared<schema::attachment::Attachment>("\x89PNG", "a.png", "image/png", ".png");
}

// The start of the id decides the family, and a region prefix counts as part of it:
// "us.twelvelabs." is accepted while plain "twelvelabs." is not, and "cohere." is accepted while
// "us.cohere." is not. A foundation-model ARN is refused too, unlike the inference profile ARN in
// the last test.
TEST(BedrockEMInvokerTest, FamilyByPrefix) {
  BedrockFake fake;
  const std::pair<const char*, ModelType> families[] = {
      {"cohere.embed-english-v3", ModelType::kCohere},
      {"amazon.titan-embed-text-v2:0", ModelType::kTitan},
      {"us.twelvelabs.marengo-embed-2-7-v1:0", ModelType::kMarengo},
  };
  for (const auto& [model, type] : families) {
    EXPECT_EQ(BedrockEMInvoker::create(model, fake.args())->model_type(), type) << model;
  }
  for (const char* model : {"twelvelabs.marengo-embed-2-7-v1:0", "us.cohere.embed-v4:0",
                            "arn:aws:bedrock:us-east-1:123456789012:foundation-model/x"}) {
    try {
      BedrockEMInvoker::create(model, fake.args());
      // Records the failure without leaving the test, so the remaining ids are still tried; FAIL()
      // would return here.
      ADD_FAILURE() << model;
    } catch (const morv_core::ValueError& error) {
      EXPECT_EQ(std::string(error.what()),
                std::string("Currently, the BedrockEMInvoker only supports Cohere, Amazon Titan, "
                            "and Twelve Labs Marengo embedding models. Unsupported model name: ") +
                    model + ". ");
    }
  }
  // Neither building an invoker from a plain model id nor refusing one contacts the service.
  EXPECT_TRUE(fake.requests().empty());
  // The named region_name wins over the one in model_kwargs, so "x" gives way to "eu-west-1", and
  // service_name is fixed by the invoker, so "y" is dropped.
  auto invoker = BedrockEMInvoker::create(
      "cohere.embed-v4:0", {.region_name = "eu-west-1",
                            .model_kwargs = Json{{"region_name", "x"}, {"service_name", "y"}}});
  EXPECT_EQ(invoker->client_kwargs(),
            (Json{{"region_name", "eu-west-1"}, {"service_name", "bedrock-runtime"}}));
}

// Three texts travel in one body, and the invoker sets input_type itself: invoke_many sends
// "search_document" even though the caller asked for "classification", and invoke_one sends
// "search_query".
TEST(BedrockEMInvokerTest, CohereSendsOneRequestWithTheForcedInputType) {
  BedrockFake fake;
  fake.invoke("cohere.embed-english-v3", [](const RecordedRequest& request) {
    Json embeddings = Json::array();
    // Vector k starts with k, so the expected 0.0, 1.0, 2.0 prove both the count and the order.
    for (std::size_t k = 0; k < request.json()["texts"].size(); ++k) {
      embeddings.push_back({static_cast<double>(k), 0.5});
    }
    return Reply::json({{"embeddings", embeddings}, {"response_type", "embeddings_floats"}});
  });
  auto invoker = BedrockEMInvoker::create("cohere.embed-english-v3", fake.args());
  const auto vectors =
      morv_test::run(invoker->invoke_many({"a", "b", "c"}, Json{{"input_type", "classification"}}));
  EXPECT_EQ(vectors, (std::vector<Vector>{{0.0, 0.5}, {1.0, 0.5}, {2.0, 0.5}}));
  ASSERT_EQ(fake.requests().size(), 1u);
  const auto request = fake.requests()[0];
  EXPECT_EQ(request.json(), (Json{{"texts", {"a", "b", "c"}}, {"input_type", "search_document"}}));
  EXPECT_EQ(request.header("Accept"), "*/*");
  EXPECT_EQ(request.header("Content-Type"), "application/json");

  // Other keyword arguments pass through: "truncate" reaches the body next to the forced
  // input_type.
  morv_test::run(invoker->invoke_one("a", Json{{"truncate", "END"}}));
  EXPECT_EQ(fake.requests().back().json(),
            (Json{{"texts", {"a"}}, {"truncate", "END"}, {"input_type", "search_query"}}));

  // The recorded v3 and v4 answers: a list of vectors, and vectors by type.
  BedrockFake recorded;
  recorded.invoke("cohere.embed-english-v3",
                  [](const RecordedRequest&) { return fixture("cohere-v3-query.response.json"); });
  recorded.invoke("cohere.embed-v4%3A0", [](const RecordedRequest&) {
    return fixture("cohere-v4-query-1536.response.json");
  });
  EXPECT_FALSE(morv_test::run(BedrockEMInvoker::create("cohere.embed-english-v3", recorded.args())
                                  ->invoke_one("Hello, world!"))
                   .empty());
  EXPECT_EQ(morv_test::run(BedrockEMInvoker::create("cohere.embed-v4:0", recorded.args())
                               ->invoke_one("Hello, world!"))
                .size(),
            256u);
}

// Titan takes one text per body, so three texts mean three requests, whose answers must be put
// back in input order whatever order they arrive in.
TEST(BedrockEMInvokerTest, TitanSendsOneRequestPerItemAndKeepsInputOrder) {
  BedrockFake fake;
  // Atomic so that handlers running at the same time still single out exactly one request.
  std::atomic<int> seen{0};
  fake.invoke("amazon.titan-embed-text-v2%3A0", [&seen](const RecordedRequest& request) {
    const std::string text = request.json()["inputText"];
    // The first text answers last.
    Reply reply = Reply::json(
        {{"embedding", {static_cast<double>(text.size()), 1.0}}, {"inputTextTokenCount", 1}});
    // True for one request alone, the first to arrive. Its 50 ms delay gives the others time to
    // overtake it, so vectors collected in order of arrival would fail the comparison below.
    if (seen++ == 0) {
      reply.after(std::chrono::milliseconds(50));
    }
    return reply;
  });
  auto invoker = BedrockEMInvoker::create("amazon.titan-embed-text-v2:0", fake.args());
  const auto vectors =
      morv_test::run(invoker->invoke_many({"a", "bb", "ccc"}, Json{{"normalize", true}}));
  // The first component is the length of the text, which ties each vector to its input: "bb" must
  // come back second as {2.0, 1.0}.
  EXPECT_EQ(vectors, (std::vector<Vector>{{1.0, 1.0}, {2.0, 1.0}, {3.0, 1.0}}));
  ASSERT_EQ(fake.requests().size(), 3u);
  for (const auto& request : fake.requests()) {
    EXPECT_TRUE(request.json().contains("inputText"));
    EXPECT_EQ(request.json()["normalize"], true);
  }
  try {
    // The attachment is refused before anything is sent, which is why the count below is still 3.
    morv_test::run(invoker->invoke_one(png()));
    FAIL();
  } catch (const exceptions::InvokerRuntimeError& error) {
    EXPECT_NE(error.verbose().find(
                  "The 'amazon.titan-embed-text-v2:0' model does not support attachments."),
              std::string::npos);
  }
  EXPECT_EQ(fake.requests().size(), 3u);

  BedrockFake full;
  full.invoke("amazon.titan-embed-text-v1",
              [](const RecordedRequest&) { return fixture("titan-v1-full-1536.response.json"); });
  EXPECT_EQ(morv_test::run(BedrockEMInvoker::create("amazon.titan-embed-text-v1", full.args())
                               ->invoke_one("Hello, world!"))
                .size(),
            1536u);
}

// Each item gets its own body, shaped by its kind. The caller's "inputType" of "video" is replaced
// by "text" or "image", while "embeddingOption" is copied into both bodies.
TEST(BedrockEMInvokerTest, MarengoBodiesPerItem) {
  BedrockFake fake;
  fake.invoke("us.twelvelabs.marengo-embed-2-7-v1%3A0", [](const RecordedRequest& request) {
    // The first component tells the items apart, 0.0 for the text and 1.0 for the image, so
    // swapped results would show.
    const bool image = request.json()["inputType"] == "image";
    return Reply::json({{"data", {{{"embedding", {image ? 1.0 : 0.0, 2.0}}}}}});
  });
  auto invoker = BedrockEMInvoker::create("us.twelvelabs.marengo-embed-2-7-v1:0", fake.args());
  const auto vectors = morv_test::run(invoker->invoke_many(
      {"a cat", png()}, Json{{"inputType", "video"}, {"embeddingOption", "visual-text"}}));
  EXPECT_EQ(vectors, (std::vector<Vector>{{0.0, 2.0}, {1.0, 2.0}}));
  ASSERT_EQ(fake.requests().size(), 2u);
  std::vector<Json> bodies;
  for (const auto& request : fake.requests()) {
    bodies.push_back(request.json());
  }
  // The record follows arrival, which the test doesn't rely on. Descending order puts "text"
  // before "image", so bodies[0] is the text whichever came first.
  std::sort(bodies.begin(), bodies.end(),
            [](const Json& a, const Json& b) { return a["inputType"] > b["inputType"]; });
  EXPECT_EQ(
      bodies[0],
      (Json{{"inputType", "text"}, {"inputText", "a cat"}, {"embeddingOption", "visual-text"}}));
  // The bytes 89 50 4E encode to "iVBO" and the last byte, 47, to "Rw==", giving "iVBORw==".
  EXPECT_EQ(bodies[1], (Json{{"inputType", "image"},
                             {"mediaSource", {{"base64String", "iVBORw=="}}},
                             {"embeddingOption", "visual-text"}}));
}

// A successful HTTP status isn't enough: an answer that lacks its vector must surface as
// ProviderInternalError, not as an empty or short result.
TEST(BedrockEMInvokerTest, AnswersWithoutTheirVectorFailInsideTheRetry) {
  struct Case {
    const char* model;
    // The encoded form of model, written out by hand so that the expected route doesn't depend on
    // the encoding under test.
    const char* path;
    Json answer;
  };
  // The rows cover a missing key, a null vector, an entry without "embedding" and an empty list.
  // The Cohere row does hold a vector, but one for the two texts sent.
  const Case cases[] = {
      {"amazon.titan-embed-text-v1", "amazon.titan-embed-text-v1", {{"inputTextTokenCount", 3}}},
      {"amazon.titan-embed-text-v1", "amazon.titan-embed-text-v1", {{"embedding", nullptr}}},
      {"us.twelvelabs.marengo-embed-2-7-v1:0",
       "us.twelvelabs.marengo-embed-2-7-v1%3A0",
       {{"other", 1}}},
      {"us.twelvelabs.marengo-embed-2-7-v1:0",
       "us.twelvelabs.marengo-embed-2-7-v1%3A0",
       {{"data", {{{"start", 0}}}}}},
      {"us.twelvelabs.marengo-embed-2-7-v1:0",
       "us.twelvelabs.marengo-embed-2-7-v1%3A0",
       {{"data", Json::array()}}},
      {"cohere.embed-english-v3", "cohere.embed-english-v3", {{"embeddings", {{0.1, 0.2}}}}},
  };
  for (const Case& c : cases) {
    BedrockFake fake;
    // Capturing c by reference works because the fake dies at the end of each round, before the
    // array it points into.
    fake.invoke(c.path, [&c](const RecordedRequest&) { return Reply::json(c.answer); });
    EMInvokerOptions options;
    // Base and maximum delay are equal and tiny, so the retry runs without slowing the test.
    options.retry_config = Json{{"max_retries", 1}, {"base_delay", 0.001}, {"max_delay", 0.001}};
    auto invoker = BedrockEMInvoker::create(c.model, fake.args(), options);
    EXPECT_THROW(morv_test::run(invoker->invoke_many({"a", "b"})),
                 exceptions::ProviderInternalError)
        << c.answer;
    // Each attempt opened its own client and closed it.
    EXPECT_TRUE(fake.http().wait_for_closed(fake.accepted())) << c.answer;
  }
}

// Throttling with status 429 becomes the rate limit error and a validation failure with status 400
// the invalid arguments error. The error type header carries a suffix after the colon, so the
// exception name is only the part before it.
TEST(BedrockEMInvokerTest, ServiceErrorsTranslate) {
  BedrockFake fake;
  fake.invoke("amazon.titan-embed-text-v1", [](const RecordedRequest&) {
    return Reply::json({{"message", "Too many requests, please wait before trying again."}}, 429)
        .header("x-amzn-ErrorType", "ThrottlingException:http://internal.amazon.com/coral/");
  });
  fake.invoke("cohere.embed-english-v3", [](const RecordedRequest&) {
    return Reply::json({{"message",
                         "Malformed input request: #: required key [texts] not found, please "
                         "reformat your input and try again."}},
                       400)
        .header("x-amzn-ErrorType", "ValidationException:http://internal.amazon.com/coral/");
  });
  EXPECT_THROW(
      morv_test::run(
          BedrockEMInvoker::create("amazon.titan-embed-text-v1", fake.args())->invoke_one("a")),
      exceptions::ProviderRateLimitError);
  EXPECT_THROW(
      morv_test::run(
          BedrockEMInvoker::create("cohere.embed-english-v3", fake.args())->invoke_one("a")),
      exceptions::ProviderInvalidArgsError);

  // A request signed with another secret is refused by the service.
  auto wrong = fake.args();
  // Only the secret differs, so the signature check turns the request away before the throttling
  // answer registered above can run.
  wrong.secret_access_key = morv_core::SecretString("not-the-secret");
  EXPECT_THROW(morv_test::run(
                   BedrockEMInvoker::create("amazon.titan-embed-text-v1", wrong)->invoke_one("a")),
               exceptions::BaseInvokerError);
}

// The ARN doesn't reveal the family, so create() asks the service for the profile's model first
// and keeps the result for later calls.
TEST(BedrockEMInvokerTest, InferenceProfileLookedUpOnce) {
  BedrockFake fake;
  // A colon becomes %3A and the slash %2F; the adjacent literals join, so the "%" ending the first
  // line and the "2F" starting the second form one escape.
  const std::string encoded_arn =
      "arn%3Aaws%3Abedrock%3Aus-east-1%3A123456789012%3Aapplication-inference-profile%"
      "2Fotnfa2ysixqd";
  fake.profile(encoded_arn, [](const RecordedRequest&) {
    return fixture("get-inference-profile.response.json");
  });
  fake.invoke(encoded_arn, [](const RecordedRequest&) {
    return fixture("titan-v2-application-inference-profile.response.json");
  });
  // The profile lookup belongs to the Bedrock control service, not to bedrock-runtime, so it has
  // an endpoint variable of its own. Without this it wouldn't reach the fake.
  morv_test::ScopedEnv endpoint(
      "AWS_ENDPOINT_URL_BEDROCK",
      fake.args().model_kwargs["endpoint_url"].get<std::string>().c_str());
  auto invoker = BedrockEMInvoker::create(kProfileArn, fake.args());
  EXPECT_EQ(invoker->model_type(), ModelType::kTitan);
  morv_test::run(invoker->invoke_one("Hello, world!", Json{{"normalize", true}}));
  morv_test::run(invoker->invoke_one("Hello, world!", Json{{"normalize", true}}));
  const auto requests = fake.requests();
  // One lookup plus two model calls; a lookup per call would make four.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[1].json(), (Json{{"inputText", "Hello, world!"}, {"normalize", true}}));

  BedrockFake empty;
  empty.profile(encoded_arn, [](const RecordedRequest&) {
    return Reply::json({{"inferenceProfileArn", kProfileArn}, {"models", Json::array()}});
  });
  // Points the lookup at the second fake. It is declared after the first override and so is
  // destroyed before it.
  morv_test::ScopedEnv empty_endpoint(
      "AWS_ENDPOINT_URL_BEDROCK",
      empty.args().model_kwargs["endpoint_url"].get<std::string>().c_str());
  try {
    // With no model listed there is nothing to derive the family from, so creation itself fails
    // and no invoker exists.
    BedrockEMInvoker::create(kProfileArn, empty.args());
    FAIL();
  } catch (const morv_core::ValueError& error) {
    EXPECT_STREQ(error.what(), "Inference profile has no associated models.");
  }
}

}  // namespace bedrock_test
}  // namespace morv_inference::em_invoker
