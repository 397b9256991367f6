#include "platform/aws/sigv4.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "morv_core/ascii.hpp"
#include "morv_core/json.hpp"
#include "platform/aws/credentials.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/raised.hpp"

namespace {

using morv_core::Json;
using morv_core::SecretString;
using platform::aws::Credentials;
using platform::aws::HeaderList;
using platform::aws::SigningRequest;

// 2015-08-30T12:36:00Z, the time every published case is signed at.
const auto kCaseTime = std::chrono::system_clock::time_point(std::chrono::seconds(1440938160));

struct RawRequest {
  SigningRequest request;
  std::string body;
};

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// A request in the published text form: request line, headers (a line that
// starts with a space continues the previous value), blank line, body.
RawRequest parse_request(const std::string& text) {
  RawRequest raw;
  const auto head_end = text.find("\n\n");
  const std::string head = text.substr(0, head_end);
  raw.body = head_end == std::string::npos ? "" : text.substr(head_end + 2);

  std::size_t pos = head.find('\n');
  std::string line = head.substr(0, pos);
  const auto method_end = line.find(' ');
  raw.request.method = line.substr(0, method_end);
  std::string target = line.substr(method_end + 1, line.rfind(' ') - method_end - 1);
  const auto query_start = target.find('?');
  raw.request.path = target.substr(0, query_start);
  if (query_start != std::string::npos) {
    std::string_view query = std::string_view(target).substr(query_start + 1);
    while (!query.empty()) {
      const auto end = std::min(query.find('&'), query.size());
      const auto pair = query.substr(0, end);
      const auto equals = pair.find('=');
      raw.request.query.emplace_back(
          percent_decode(pair.substr(0, equals)),
          equals == std::string_view::npos ? "" : percent_decode(pair.substr(equals + 1)));
      query.remove_prefix(std::min(end + 1, query.size()));
    }
  }
  while (pos != std::string::npos && pos + 1 < head.size()) {
    const auto next = head.find('\n', pos + 1);
    line = head.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1);
    pos = next;
    if (line.empty())
      continue;
    if (line.front() == ' ') {
      raw.request.headers.back().second += "\n" + line;
    } else {
      const auto colon = line.find(':');
      raw.request.headers.emplace_back(line.substr(0, colon), line.substr(colon + 1));
    }
  }
  return raw;
}

// The header lines a signed request carries beyond those of the unsigned one,
// by lower-case name.
std::map<std::string, std::string> added_headers(const std::string& signed_text,
                                                 const HeaderList& original) {
  std::map<std::string, std::string> added;
  for (const auto& [name, value] : parse_request(signed_text).request.headers) {
    bool present = false;
    for (const auto& [original_name, original_value] : original)
      present = present || (original_name == name && original_value == value);
    if (!present)
      added[morv_core::ascii_lower(name)] = value;
  }
  return added;
}

// A published case as its context gives it.
struct PublishedCase {
  Credentials credentials;
  RawRequest raw;
  platform::aws::SigningOptions options;

  explicit PublishedCase(const Json& vector) {
    const auto& context = vector["context"];
    credentials.access_key_id = context["credentials"]["access_key_id"];
    credentials.secret_access_key = SecretString(context["credentials"]["secret_access_key"]);
    if (context["credentials"].contains("token"))
      credentials.session_token = SecretString(context["credentials"]["token"]);
    raw = parse_request(vector["request"]);
    options = {.region = context["region"],
               .service = context["service"],
               .normalize_path = context["normalize"],
               .sign_payload_header = context["sign_body"]};
  }

  platform::aws::SignedRequest sign(std::chrono::system_clock::time_point at = kCaseTime) const {
    SigningRequest request = raw.request;
    request.payload = raw.body;
    return platform::aws::sign(request, credentials, options, at);
  }
};

const Json& published_cases() {
  static const Json suite = Json::parse(morv_test::read_fixture("aws/sigv4_cases.json"));
  return suite["cases"];
}

TEST(SigV4, PublishedCasesGiveEveryIntermediateString) {
  ASSERT_EQ(published_cases().size(), 15u);
  for (const auto& vector : published_cases()) {
    const std::string name = vector["name"];
    SCOPED_TRACE(name);
    const PublishedCase published(vector);
    const auto result = published.sign();

    EXPECT_EQ(result.canonical_request, vector["canonical_request"].get<std::string>());
    EXPECT_EQ(result.string_to_sign, vector["string_to_sign"].get<std::string>());
    EXPECT_EQ(result.signature, vector["signature"].get<std::string>());
    std::map<std::string, std::string> returned;
    for (const auto& [header, value] : result.headers)
      returned[morv_core::ascii_lower(header)] = value;
    EXPECT_EQ(returned, added_headers(vector["signed_request"], published.raw.request.headers));
  }
}

TEST(SigV4, ASigningKeyServesOnlyTheSecretDateRegionAndServiceItWasMadeFor) {
  // Signing keys are kept between requests: each change must make a new one,
  // and going back must give the published signature again.
  const Json& vector = published_cases().at(0);
  const std::string expected = vector["signature"];
  const PublishedCase published(vector);
  PublishedCase other_secret = published;
  other_secret.credentials.secret_access_key = SecretString("another secret");
  PublishedCase other_region = published;
  other_region.options.region = "eu-west-1";
  PublishedCase other_service = published;
  other_service.options.service = "bedrock";
  const std::vector<std::function<std::string()>> others = {
      [&] { return other_secret.sign().signature; }, [&] { return other_region.sign().signature; },
      [&] { return other_service.sign().signature; },
      [&] { return published.sign(kCaseTime + std::chrono::hours(24)).signature; }};
  for (const auto& other : others) {
    EXPECT_NE(other(), expected);
    EXPECT_EQ(published.sign().signature, expected);
  }
  // The same key from another thread, which keeps keys of its own.
  std::string from_thread;
  std::thread([&] { from_thread = published.sign().signature; }).join();
  EXPECT_EQ(from_thread, expected);
}

TEST(SigV4, EncodesAnAlreadyEncodedPathSegmentAgain) {
  // A Bedrock model id with ':' travels as "%3A"; the canonical path encodes
  // that escape once more, as every service but S3 expects.
  SigningRequest request;
  request.method = "POST";
  request.path = "/model/us.anthropic.claude-v2%3A1/converse";
  request.headers = {{"Host", "bedrock-runtime.us-east-1.amazonaws.com"},
                     {"User-Agent", "changes on the way"}};
  request.payload = "{}";
  Credentials credentials;
  credentials.access_key_id = "AKIDEXAMPLE";
  credentials.secret_access_key = SecretString("secret");
  platform::aws::SigningOptions options;
  options.region = "us-east-1";
  options.service = "bedrock";
  const auto result = platform::aws::sign(request, credentials, options, kCaseTime);
  EXPECT_EQ(result.canonical_request,
            "POST\n/model/us.anthropic.claude-v2%253A1/converse\n\n"
            "host:bedrock-runtime.us-east-1.amazonaws.com\nx-amz-date:20150830T123600Z\n\n"
            "host;x-amz-date\n" +
                platform::aws::sha256_hex("{}"));
  EXPECT_EQ(result.headers.back().first, "Authorization");
  EXPECT_NE(result.headers.back().second.find(
                "Credential=AKIDEXAMPLE/20150830/us-east-1/bedrock/aws4_request, "
                "SignedHeaders=host;x-amz-date, Signature="),
            std::string::npos);
}

platform::aws::Environment environment(std::map<std::string, std::string> values) {
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    const auto found = values.find(std::string(name));
    if (found == values.end() || found->second.empty())
      return std::nullopt;
    return found->second;
  };
}

TEST(AwsCredentials, ArgumentsWinAndTheEnvironmentFillsInWhole) {
  const auto env = environment({{"AWS_ACCESS_KEY_ID", "ENVKEY"},
                                {"AWS_SECRET_ACCESS_KEY", "envsecret"},
                                {"AWS_SESSION_TOKEN", "envtoken"}});
  const auto from_env = Credentials::resolve({}, env);
  EXPECT_EQ(from_env.access_key_id, "ENVKEY");
  EXPECT_EQ(from_env.secret_access_key.reveal(), "envsecret");
  ASSERT_TRUE(from_env.session_token);
  EXPECT_EQ(from_env.session_token->reveal(), "envtoken");

  // A key pair given by the caller never picks up the environment's token.
  platform::aws::CredentialArguments arguments;
  arguments.access_key_id = "ARGKEY";
  arguments.secret_access_key = SecretString("argsecret");
  const auto from_arguments = Credentials::resolve(arguments, env);
  EXPECT_EQ(from_arguments.access_key_id, "ARGKEY");
  EXPECT_EQ(from_arguments.secret_access_key.reveal(), "argsecret");
  EXPECT_FALSE(from_arguments.session_token);
}

TEST(AwsCredentials, MissingOrHalfGivenCredentialsRaise) {
  EXPECT_EQ(morv_test::raised_with_message([] { Credentials::resolve({}, environment({})); }),
            "botocore.exceptions.NoCredentialsError: Unable to locate credentials");
  EXPECT_EQ(morv_test::raised([] {
              Credentials::resolve({}, environment({{"AWS_ACCESS_KEY_ID", "ENVKEY"}}));
            }),
            "botocore.exceptions.PartialCredentialsError");
  // Half a pair in the arguments is not completed from the environment.
  EXPECT_EQ(morv_test::raised([] {
              platform::aws::CredentialArguments half;
              half.access_key_id = "ARGKEY";
              Credentials::resolve(half, environment({{"AWS_ACCESS_KEY_ID", "ENVKEY"},
                                                      {"AWS_SECRET_ACCESS_KEY", "envsecret"}}));
            }),
            "botocore.exceptions.PartialCredentialsError");
}

TEST(AwsRegion, ArgumentThenAwsRegionThenDefaultRegion) {
  const auto both = environment({{"AWS_REGION", "eu-west-1"}, {"AWS_DEFAULT_REGION", "us-west-2"}});
  EXPECT_EQ(platform::aws::resolve_region("ap-south-1", both), "ap-south-1");
  EXPECT_EQ(platform::aws::resolve_region(std::nullopt, both), "eu-west-1");
  EXPECT_EQ(platform::aws::resolve_region(std::nullopt,
                                          environment({{"AWS_DEFAULT_REGION", "us-west-2"}})),
            "us-west-2");
  EXPECT_EQ(morv_test::raised([] { platform::aws::resolve_region(std::nullopt, environment({})); }),
            "botocore.exceptions.NoRegionError");
}

TEST(AwsRegion, ARegionThatWouldChangeTheHostIsRefused) {
  for (const std::string region : {"evil.com/x", "us-east-1.attacker.net", "-x", "a b"}) {
    SCOPED_TRACE(region);
    EXPECT_EQ(morv_test::raised([&] { platform::aws::resolve_region(region, environment({})); }),
              "botocore.exceptions.InvalidRegionError");
  }
}

}  // namespace
