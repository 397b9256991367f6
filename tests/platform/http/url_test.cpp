#include "platform/http/url.hpp"

#include <gtest/gtest.h>

#include "morv_core/errors.hpp"
#include "platform/http/headers.hpp"
#include "platform/http/proxy.hpp"
#include "platform/http/request.hpp"

namespace platform::http {
namespace {

TEST(UrlTest, ParsesWhatAConnectionNeeds) {
  struct Case {
    std::string text;
    std::string scheme, host;
    std::uint16_t port;
    std::string target, authority;
  };
  const std::vector<Case> cases = {
      {"http://example.com", "http", "example.com", 80, "/", "example.com"},
      {"HTTPS://Example.COM/a/b?x=1&y=2#frag", "https", "example.com", 443, "/a/b?x=1&y=2",
       "example.com"},
      {"http://127.0.0.1:8080/v1", "http", "127.0.0.1", 8080, "/v1", "127.0.0.1:8080"},
      {"https://[::1]:8443/x", "https", "::1", 8443, "/x", "[::1]:8443"},
      {"https://host:443/", "https", "host", 443, "/", "host"},
      {"http://h/p%20q", "http", "h", 80, "/p%20q", "h"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto url = Url::parse(c.text);
    EXPECT_EQ(url.scheme, c.scheme);
    EXPECT_EQ(url.host, c.host);
    EXPECT_EQ(url.port, c.port);
    EXPECT_EQ(url.target, c.target);
    EXPECT_EQ(url.authority(), c.authority);
  }
}

TEST(UrlTest, KeepsUserInformationOutOfThePrintedForm) {
  const auto url = Url::parse("https://user:p%40ss@host/x?k=secret");
  EXPECT_EQ(url.username, "user");
  EXPECT_EQ(url.password, "p@ss");
  EXPECT_EQ(url.str(), "https://host/x?k=secret");
}

TEST(UrlTest, RejectsMalformedUrlsWithValueError) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"example.com/path", "Request URL is missing an 'http://' or 'https://' protocol."},
      {"ftp://example.com/", "Request URL has an unsupported protocol 'ftp://'."},
      {"http:///path", "Invalid URL: the host is missing."},
      {"http://host:99999/", "Invalid URL: invalid port '99999'."},
      {"http://host:0/", "Invalid URL: invalid port '0'."},
      {"http://ho st/", ""},
      {"", "Request URL is missing an 'http://' or 'https://' protocol."},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    try {
      Url::parse(text);
      ADD_FAILURE() << "accepted";
    } catch (const morv_core::ValueError& error) {
      if (!message.empty()) {
        EXPECT_EQ(std::string(error.what()), message);
      }
    }
  }
  EXPECT_THROW(Url::parse("wss://h/", {"http", "https"}), morv_core::ValueError);
  EXPECT_EQ(Url::parse("wss://h/", {"ws", "wss"}).port, 443);
}

TEST(UrlTest, EncodesFormsAndQueriesLikeUrlencode) {
  EXPECT_EQ(encode_form({{"a b", "c&d=e"}, {"x", "ü~._-"}, {"empty", ""}}),
            "a+b=c%26d%3De&x=%C3%BC~._-&empty=");
  EXPECT_EQ(append_query("http://h/p", {{"k", "v 1"}}), "http://h/p?k=v+1");
  EXPECT_EQ(append_query("http://h/p?a=1", {{"k", "v"}}), "http://h/p?a=1&k=v");
  EXPECT_EQ(append_query("http://h/p?", {{"k", "v"}}), "http://h/p?k=v");
  EXPECT_EQ(append_query("http://h/p#frag", {{"k", "v"}}), "http://h/p?k=v#frag");
  EXPECT_EQ(append_query("http://h/p", {}), "http://h/p");
}

// A path segment never leaves its place: a slash, a blank, a plus and the
// dot segments are encoded; plain ids pass as they are.
TEST(UrlTest, EscapesPathSegments) {
  const std::pair<std::string, std::string> cases[] = {
      {"anthropic.claude-3-5-sonnet-20240620-v1:0", "anthropic.claude-3-5-sonnet-20240620-v1%3A0"},
      {"plain_id-1.2~x", "plain_id-1.2~x"},
      {"a b+c/d", "a%20b%2Bc%2Fd"},
      {".", "%2E"},
      {"..", "%2E%2E"},
      {"...", "..."},
      {"caf\xC3\xA9", "caf%C3%A9"},
      {"", ""},
  };
  for (const auto& [segment, escaped] : cases) {
    EXPECT_EQ(path_escape(segment), escaped) << segment;
  }
  EXPECT_EQ(form_escape("a b+c/d"), "a+b%2Bc%2Fd");
}

TEST(UrlTest, ResolvesRedirectLocations) {
  EXPECT_EQ(resolve_location("http://h/a/b?q=1", "c"), "http://h/a/c");
  EXPECT_EQ(resolve_location("http://h/a/b", "/root"), "http://h/root");
  EXPECT_EQ(resolve_location("http://h/a/b", "//other:81/x"), "http://other:81/x");
  EXPECT_EQ(resolve_location("http://h/a/b", "https://elsewhere/y#frag"), "https://elsewhere/y");
}

TEST(HeadersTest, KeepsOrderAndMatchesNamesWithoutCase) {
  Headers headers{{"Content-Type", "a"}, {"X-Multi", "1"}};
  headers.add("x-multi", "2");
  EXPECT_EQ(headers.get("content-type"), "a");
  EXPECT_EQ(headers.get_all("X-MULTI"), (std::vector<std::string>{"1", "2"}));
  headers.set("X-Multi", "3");
  EXPECT_EQ(headers.fields(),
            (std::vector<Headers::Field>{{"Content-Type", "a"}, {"X-Multi", "3"}}));
  EXPECT_EQ(headers.remove("content-TYPE"), 1u);
  EXPECT_FALSE(headers.contains("Content-Type"));
  headers.add("X-Multi", "4");
  EXPECT_EQ(headers.to_map(), (std::map<std::string, std::string>{{"x-multi", "3, 4"}}));
}

TEST(MultipartFormTest, EncodesFieldsAndFilesByteForByte) {
  MultipartForm form;
  form.set_boundary("BOUNDARY")
      .add_field("purpose", "batch")
      .add_file("file", "in\"put\r\n.jsonl", "application/jsonl", "{\"a\":1}\n");
  EXPECT_EQ(form.content_type(), "multipart/form-data; boundary=BOUNDARY");
  EXPECT_EQ(form.encode(),
            "--BOUNDARY\r\n"
            "Content-Disposition: form-data; name=\"purpose\"\r\n\r\n"
            "batch\r\n"
            "--BOUNDARY\r\n"
            "Content-Disposition: form-data; name=\"file\"; filename=\"in%22put%0D%0A.jsonl\"\r\n"
            "Content-Type: application/jsonl\r\n\r\n"
            "{\"a\":1}\n\r\n"
            "--BOUNDARY--\r\n");
  EXPECT_EQ(MultipartForm().boundary().size(), 32u);
  EXPECT_NE(MultipartForm().boundary(), MultipartForm().boundary());
}

ProxySettings env_settings(std::map<std::string, std::string> env) {
  return ProxySettings::from_env([env](const std::string& name) -> std::optional<std::string> {
    auto it = env.find(name);
    return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
  });
}

TEST(ProxySettingsTest, ReadsTheEnvironmentPerScheme) {
  auto settings =
      env_settings({{"HTTPS_PROXY", "http://proxy:3128"}, {"http_proxy", "plain:8080"}});
  auto https = settings.proxy_for(Url::parse("https://api.example.com/"));
  ASSERT_TRUE(https);
  EXPECT_EQ(https->origin(), "http://proxy:3128");
  auto http = settings.proxy_for(Url::parse("http://api.example.com/"));
  ASSERT_TRUE(http);
  EXPECT_EQ(http->origin(), "http://plain:8080");
  EXPECT_TRUE(env_settings({}).empty());
  auto all = env_settings({{"ALL_PROXY", "http://p:1"}});
  EXPECT_TRUE(all.proxy_for(Url::parse("https://x/")));
  EXPECT_TRUE(all.proxy_for(Url::parse("http://x/")));
}

TEST(ProxySettingsTest, NoProxyEntriesBypassTheProxy) {
  const std::string no_proxy =
      "localhost, .internal.example, corp.com, 10.0.0.0/8, 192.168.1.5, api.io:8443";
  auto settings = env_settings({{"HTTPS_PROXY", "http://proxy:3128"}, {"NO_PROXY", no_proxy}});
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://localhost/", false},       {"https://a.internal.example/", false},
      {"https://internal.example/", true}, {"https://corp.com/", false},
      {"https://www.corp.com/", false},    {"https://notcorp.com/", true},
      {"https://10.20.30.40/", false},     {"https://11.0.0.1/", true},
      {"https://192.168.1.5/", false},     {"https://api.io:8443/", false},
      {"https://api.io/", true},           {"https://api.openai.com/", true},
  };
  for (const auto& [url, proxied] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(settings.proxy_for(Url::parse(url)).has_value(), proxied);
  }
  auto everything = env_settings({{"HTTPS_PROXY", "http://proxy:3128"}, {"no_proxy", "*"}});
  EXPECT_FALSE(everything.proxy_for(Url::parse("https://api.openai.com/")));
}

}  // namespace
}  // namespace platform::http
