/*
 * Checks how a request is put together from layers: the builder's defaults and header hook, the
 * operation's own arguments, and the options of a single call. Later layers win over earlier ones
 * by name, and the tests give the same name to several layers to show which value survives.
 */
#include "platform/provider/request_builder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using morv_core::Json;
using platform::http::Headers;
using platform::provider::RequestBuilder;
using platform::provider::RequestOptions;

// The base URL ends in two slashes on purpose: joined with "messages" it must give /v1/messages.
// The hook sets its headers on every request built.
RequestBuilder builder(Headers defaults = {}) {
  return RequestBuilder("https://api.example.test/v1//", std::chrono::seconds(30),
                        std::move(defaults), [](Headers& headers) {
                          headers.set("x-api-key", "secret");
                          headers.set("x-version", "1");
                        });
}

std::vector<std::string> names(const Headers& headers) {
  std::vector<std::string> result;
  for (const auto& [name, value] : headers) {
    result.push_back(name);
  }
  return result;
}

TEST(RequestBuilder, LaterHeadersReplaceEarlierOnesInTheirOrder) {
  RequestOptions call;
  call.extra_headers.set("x-trace", "t1");
  call.extra_headers.set("x-version", "3");
  const auto request =
      builder({{"x-version", "2"}, {"x-team", "search"}})
          .build("POST", "messages", {}, Json{{"model", "m"}}, call, /*streaming=*/true,
                 Headers{{"x-beta", "files"}, {"x-api-key", "from-operation"}});
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.url, "https://api.example.test/v1/messages");
  EXPECT_EQ(request.headers.get("Accept"), "text/event-stream");
  // The operation's headers replace the hook's, the defaults and the call's
  // replace both; each keeps the place of the first field of its name.
  EXPECT_EQ(request.headers.get("x-api-key"), "from-operation");
  // The hook sets 1, the defaults 2 and the call 3, so the call wins, yet the header keeps the
  // hook's place in the list below.
  EXPECT_EQ(request.headers.get("x-version"), "3");
  EXPECT_EQ(request.headers.get("x-team"), "search");
  EXPECT_EQ(names(request.headers), (std::vector<std::string>{"Accept", "x-api-key", "x-version",
                                                              "x-beta", "x-team", "x-trace"}));
}

TEST(RequestBuilder, TheCallsQueryBodyAndTimeoutComeLast) {
  RequestOptions call;
  call.extra_query = {{"beta", "true"}};
  call.extra_body = Json{{"temperature", 0.5}, {"model", "other"}};
  auto request = builder().build("GET", "models", {{"limit", "2"}}, Json{{"model", "m"}}, call,
                                 /*streaming=*/false);
  EXPECT_EQ(request.headers.get("Accept"), "application/json");
  EXPECT_EQ(request.query, (platform::http::QueryParams{{"limit", "2"}, {"beta", "true"}}));
  // The extra body is merged by key: "model" is replaced and "temperature" added.
  EXPECT_EQ(std::get<Json>(request.body), (Json{{"model", "other"}, {"temperature", 0.5}}));
  EXPECT_EQ(request.timeout, std::chrono::milliseconds(30000));

  call.timeout = std::chrono::milliseconds(250);
  // A null Json means no body at all, not the text "null". The call's 250 ms replace the builder's
  // 30 seconds.
  auto bodiless = builder().build("DELETE", "files/f1", {}, Json(), call, false);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(bodiless.body));
  EXPECT_EQ(bodiless.timeout, std::chrono::milliseconds(250));
}

}  // namespace
