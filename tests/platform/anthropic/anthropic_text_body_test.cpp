// The Messages entry points that take a body already written as text send
// what the JSON entry points send for the same parameters, and fail alike.
#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <string>
#include <utility>
#include <vector>

#include "morv_core/errors.hpp"
#include "platform/anthropic/client.hpp"
#include "platform/anthropic/messages.hpp"
#include "tests/support/error_message.hpp"
#include "tests/support/provider_server.hpp"
#include "tests/support/raised.hpp"
#include "tests/support/run.hpp"

namespace anthropic_text_body_test {

using morv_core::Json;
using morv_test::ProviderServer;
using platform::anthropic::AsyncAnthropic;
using platform::anthropic::ClientOptions;
using platform::anthropic::MessageStream;
using platform::anthropic::RequestOptions;

constexpr const char* kBody =
    R"({"model":"claude-sonnet-4-6","messages":[{"role":"user","content":"Hi"}],"max_tokens":64})";

AsyncAnthropic client_for(const ProviderServer& server) {
  ClientOptions options;
  options.api_key = morv_core::SecretString("sk-ant-test");
  options.base_url = server.base_url();
  options.default_headers.set("X-Team", "core");
  return AsyncAnthropic(std::move(options));
}

// The parameters of `kBody` with every option the text entry takes beside it.
Json params_with_options() {
  Json params = Json::parse(kBody);
  params["betas"] = {"files-api-2025-04-14", "skills-2025-10-02"};
  params["extra_headers"] = {{"X-Trace", "t1"}};
  params["extra_query"] = {{"debug", "1"}};
  params["timeout"] = 30;
  return params;
}

RequestOptions text_options() {
  Json params = params_with_options();
  return RequestOptions::take_from(params);
}

std::vector<std::pair<std::string, std::string>> header_list(const morv_test::RecordedRequest& r) {
  std::vector<std::pair<std::string, std::string>> list;
  for (const auto& [name, value] : r.headers) {
    list.emplace_back(name, value);
  }
  return list;
}

void expect_same_request(const morv_test::RecordedRequest& text,
                         const morv_test::RecordedRequest& json) {
  EXPECT_EQ(text.method, json.method);
  EXPECT_EQ(text.target, json.target);
  EXPECT_EQ(header_list(text), header_list(json));
  EXPECT_EQ(text.body, json.body);
}

// Opens the stream and reads it to its end on one context.
boost::asio::awaitable<std::size_t> count_events(boost::asio::awaitable<MessageStream> opening) {
  MessageStream stream = co_await std::move(opening);
  std::size_t count = 0;
  while (co_await stream.next()) {
    ++count;
  }
  co_return count;
}

TEST(AnthropicTextBody, CreateSendsWhatTheJsonEntrySends) {
  ProviderServer server("");
  server.json("POST", "/v1/messages", "anthropic/messages/final_answer.json");
  AsyncAnthropic client = client_for(server);
  auto& messages = client.beta().messages();
  const std::string by_json = morv_test::run(messages.create_answer(params_with_options()));
  const auto json_request = server.last_request();
  EXPECT_EQ(morv_test::run(messages.create_answer_text(kBody, text_options())), by_json);
  expect_same_request(server.last_request(), json_request);
  EXPECT_EQ(server.last_request().header("content-type"), "application/json");
  EXPECT_EQ(server.last_request().header("anthropic-beta"),
            "files-api-2025-04-14,skills-2025-10-02");
}

TEST(AnthropicTextBody, StreamSendsWhatTheJsonEntrySends) {
  ProviderServer server("");
  server.sse("POST", "/v1/messages", "anthropic/streams/text_tool_use.sse");
  AsyncAnthropic client = client_for(server);
  auto& messages = client.beta().messages();
  const std::size_t by_json = morv_test::run(count_events(messages.stream(params_with_options())));
  const auto json_request = server.last_request();
  std::string body = kBody;
  body.insert(body.size() - 1, R"(,"stream":true)");
  const std::size_t by_text =
      morv_test::run(count_events(messages.stream_text(std::move(body), text_options())));
  EXPECT_EQ(by_text, by_json);
  EXPECT_GT(by_text, 0u);
  expect_same_request(server.last_request(), json_request);
}

TEST(AnthropicTextBody, FailuresAreThoseOfTheJsonEntry) {
  ProviderServer server("");
  server.error("POST", "/v1/messages", 429, "anthropic/errors/rate_limit.json");
  AsyncAnthropic client = client_for(server);
  auto& messages = client.beta().messages();
  EXPECT_EQ(morv_test::raised([&] { morv_test::run(messages.create_answer_text(kBody, {})); }),
            "anthropic.RateLimitError");
  EXPECT_EQ(morv_test::raised([&] { morv_test::run(messages.stream_text(kBody, {})); }),
            "anthropic.RateLimitError");

  // Members over a text body would be lost, not merged.
  RequestOptions with_body;
  with_body.extra_body = {{"metadata", {{"user_id", "u1"}}}};
  const std::size_t sent = server.request_count();
  EXPECT_EQ(morv_test::value_error_of(
                [&] { morv_test::run(messages.create_answer_text(kBody, std::move(with_body))); }),
            "Anthropic argument 'extra_body' cannot be merged into a body written as text");
  EXPECT_EQ(server.request_count(), sent);

  morv_test::run(client.close());
  EXPECT_THROW(morv_test::run(messages.create_answer_text(kBody, {})), morv_core::RuntimeError);
}

}  // namespace anthropic_text_body_test
