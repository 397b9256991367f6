/*
 * Drives URL attachments against a local fake server to pin down how a missing MIME type is
 * detected. A given type sends nothing; otherwise a HEAD request goes first, and a one-byte ranged
 * GET follows if HEAD fails or names no type. If both requests fail, creation throws; if at least
 * one succeeds but no type is found, a default type is used and an error is logged. The URL is
 * checked against a policy before the first request and again on redirects that GET follows. The
 * extension is then derived from the type unless the caller gave one.
 */
#include "morv_inference/schema/attachment/url_attachment.hpp"

#include <gtest/gtest.h>

#include <string>

#include "morv_core/errors.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_core/url_validation.hpp"
#include "tests/support/fake_http_server.hpp"

namespace morv_inference::schema::attachment {
namespace {

using morv_core::Json;
using morv_core::LogLevel;
using morv_test::FakeHttpServer;
using morv_test::Reply;

// The test server listens on loopback, which production code refuses.
constexpr morv_core::UrlPolicy kLoopback{.allow_loopback = true};

Reply with_content_type(int status, std::string content_type) {
  return Reply::with_status(status).header("Content-Type", std::move(content_type));
}

// Gives each request as method and path, such as "HEAD /page", so a test can assert the order of
// requests as well as their number.
std::vector<std::string> methods_of(const FakeHttpServer& server) {
  std::vector<std::string> methods;
  for (const auto& request : server.requests()) {
    methods.push_back(request.method + " " + request.path);
  }
  return methods;
}

// GoogleTest builds a new fixture for each test, so routes, request counts and captured logs do
// not carry over. Calls that bypass the create helper must pass kLoopback themselves if they use
// the server's URL.
class URLAttachmentTest : public ::testing::Test {
 protected:
  std::shared_ptr<URLAttachment> create(const std::string& path,
                                        std::optional<std::string> mime_type = std::nullopt,
                                        std::optional<std::string> extension = std::nullopt) {
    return URLAttachment::create({.url = server_.url(path),
                                  .mime_type = mime_type,
                                  .extension = extension,
                                  .url_policy = kLoopback});
  }

  FakeHttpServer server_;
  morv_core::LogCapture capture_;
};

TEST_F(URLAttachmentTest, GivenMimeTypeSendsNothing) {
  const auto derived = create("/a", "image/png");
  EXPECT_EQ(derived->mime_type, "image/png");
  EXPECT_EQ(derived->extension, ".png");

  // A given extension is kept as it is, even without a dot and at odds with the type. Only a
  // missing one is derived, and an unknown type gives an empty extension, not an error.
  const auto unchanged = create("/b", "image/png", "gif");
  EXPECT_EQ(unchanged->extension, "gif");

  const auto unknown = create("/c", "application/x-unknown-kind");
  EXPECT_EQ(unknown->extension, "");
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(URLAttachmentTest, HeadContentTypeIsLowerCasedAndEndsDetection) {
  // The parameter after the semicolon is cut and the rest lower-cased, so "Text/HTML;
  // Charset=UTF-8" becomes "text/html" and then ".html". The single logged request shows that no
  // GET follows once HEAD has named a type.
  server_.route("HEAD", "/page", with_content_type(200, "Text/HTML; Charset=UTF-8"));
  const auto attachment = create("/page");
  EXPECT_EQ(attachment->mime_type, "text/html");
  EXPECT_EQ(attachment->extension, ".html");
  EXPECT_EQ(methods_of(server_), std::vector<std::string>{"HEAD /page"});
}

TEST_F(URLAttachmentTest, RangedGetFollowsAFailedOrEmptyHead) {
  // An error status makes HEAD count as failed, which logs a warning and moves on to GET.
  server_.route("HEAD", "/video", Reply::with_status(405));
  server_.route("GET", "/video", with_content_type(206, "video/mp4"));
  const auto video = create("/video");
  EXPECT_EQ(video->mime_type, "video/mp4");
  EXPECT_EQ(video->extension, ".mp4");
  // Asking for the first byte alone is enough to see the headers without requesting the whole
  // body.
  EXPECT_EQ(server_.last_request().header("Range"), "bytes=0-0");
  EXPECT_EQ(capture_.count(LogLevel::kWarning,
                           "HEAD request failed for URL: " + server_.url("/video") + ". Error: "),
            1u);

  // Here HEAD succeeds but carries no Content-Type, which also leads to the GET.
  server_.route("HEAD", "/notes", Reply::with_status(200));
  server_.route("GET", "/notes", with_content_type(206, "text/plain; charset=utf-8"));
  EXPECT_EQ(create("/notes")->mime_type, "text/plain");
  EXPECT_EQ(methods_of(server_),
            (std::vector<std::string>{"HEAD /video", "GET /video", "HEAD /notes", "GET /notes"}));
}

TEST_F(URLAttachmentTest, BothRequestsFailingRaises) {
  server_.route("HEAD", "/gone", Reply::with_status(500));
  server_.route("GET", "/gone", Reply::with_status(503));
  try {
    create("/gone");
    FAIL() << "expected RuntimeError";
  } catch (const morv_core::RuntimeError& error) {
    // The right side is a std::string, so the text is compared, not the pointers.
    EXPECT_EQ(error.what(), "Failed to detect MIME type for URL: " + server_.url("/gone") +
                                ". Both HEAD and GET requests failed.");
  }
  // One warning for each failed request; the exception is thrown in addition to them.
  EXPECT_EQ(capture_.messages(LogLevel::kWarning).size(), 2u);
  EXPECT_TRUE(capture_.contains(LogLevel::kWarning, "GET request failed for URL: "));
}

TEST_F(URLAttachmentTest, SuccessWithoutContentTypeFallsBackToTheDefault) {
  server_.route("HEAD", "/blob", Reply::with_status(200));
  // An unsatisfiable range is a failed request.
  server_.route("GET", "/blob", Reply::with_status(416));
  // HEAD succeeded, so the failed GET does not raise. The result is one warning for GET, one error
  // for the missing type, and the default type with its ".bin" extension.
  const auto attachment = create("/blob");
  EXPECT_EQ(attachment->mime_type, "application/octet-stream");
  EXPECT_EQ(attachment->extension, ".bin");
  EXPECT_EQ(capture_.messages(LogLevel::kWarning).size(), 1u);
  EXPECT_EQ(capture_.messages(LogLevel::kError),
            std::vector<std::string>{"Invalid MIME type detected for URL: " + server_.url("/blob") +
                                     ". Using default MIME type: application/octet-stream"});

  // HTTP strips blanks around header values, so a blank type reads as none.
  server_.route("HEAD", "/blank", with_content_type(200, "   "));
  // Nothing stands before the semicolon, so this type is empty too. The last request being a GET
  // shows that the blank HEAD type did not end detection.
  server_.route("GET", "/blank", with_content_type(206, " ; charset=utf-8"));
  EXPECT_EQ(create("/blank")->mime_type, "application/octet-stream");
  EXPECT_EQ(methods_of(server_).back(), "GET /blank");
}

TEST_F(URLAttachmentTest, RedirectsOfHeadAreAnswersAndGetFollowsThem) {
  // The redirect response to HEAD is itself the answer: its own Content-Type is used and its
  // target is never requested.
  server_.route(
      "HEAD", "/moved-typed",
      Reply::redirect(302, server_.url("/elsewhere")).header("Content-Type", "image/gif"));
  EXPECT_EQ(create("/moved-typed")->mime_type, "image/gif");
  EXPECT_EQ(methods_of(server_), std::vector<std::string>{"HEAD /moved-typed"});

  // Without a type on the HEAD redirect, detection goes on to GET, which does follow the relative
  // target and takes the type from the final response. /target.png therefore appears once, as a
  // GET.
  server_.route("HEAD", "/moved", Reply::redirect(301, "/target.png"));
  server_.route("GET", "/moved", Reply::redirect(301, "/target.png"));
  server_.route("GET", "/target.png", with_content_type(206, "image/png"));
  EXPECT_EQ(create("/moved")->mime_type, "image/png");
  EXPECT_EQ(methods_of(server_), (std::vector<std::string>{"HEAD /moved-typed", "HEAD /moved",
                                                           "GET /moved", "GET /target.png"}));
}

TEST_F(URLAttachmentTest, RedirectToAnUnsafeAddressIsRefused) {
  server_.route("HEAD", "/sneaky", Reply::with_status(200));
  // The loopback allowance in kLoopback does not extend to this target. Refusing the redirect
  // counts as a failed GET, and because HEAD had succeeded the default type is used instead of an
  // exception.
  server_.route("GET", "/sneaky",
                Reply::redirect(302, "http://169.254.169.254/latest/meta-data?token=secret"));
  const auto attachment = create("/sneaky");
  EXPECT_EQ(attachment->mime_type, "application/octet-stream");
  const auto warnings = capture_.messages(LogLevel::kWarning);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("Invalid or unsafe URL: http://169.254.169.254/latest/meta-data"),
            std::string::npos);
  // The logged URL must leave out its query string, which can carry tokens.
  EXPECT_EQ(warnings[0].find("secret"), std::string::npos);
}

TEST_F(URLAttachmentTest, UnsafeUrlIsRejectedBeforeAnyRequest) {
  const std::string url = "http://user:pw@169.254.169.254/latest?key=v#frag";
  try {
    // No policy is passed, so the default one applies. In the message the user and password become
    // *** and the query and fragment are dropped.
    URLAttachment::create({.url = url});
    FAIL() << "expected ValueError";
  } catch (const morv_core::ValueError& error) {
    // Both sides are C strings, so EXPECT_EQ would compare pointers here.
    EXPECT_STREQ(error.what(), "Invalid or unsafe URL: http://***@169.254.169.254/latest");
  }
  // A given MIME type skips detection but not the URL check.
  EXPECT_THROW(URLAttachment::create({.url = "javascript:alert(1)", .mime_type = "text/html"}),
               morv_core::ValueError);
}

TEST_F(URLAttachmentTest, RecordsWithoutUrlAndDumps) {
  // A record may lack a URL if both the type and the extension are given. With the type alone it
  // fails, because the extension is not derived when there is no URL.
  const auto bare = URLAttachment::create({.mime_type = "image/png", .extension = ".png"});
  EXPECT_EQ(bare->url, std::nullopt);
  EXPECT_EQ(bare->repr(), "URLAttachment(url=None, mime_type='image/png', metadata='{}')");
  EXPECT_THROW(URLAttachment::create({.mime_type = "image/png"}), morv_core::ValueError);
  // An explicit null for metadata is rejected, unlike a missing key, which gets an empty object.
  EXPECT_THROW(URLAttachment::from_json(
                   {{"url", server_.url("/x")}, {"mime_type", "image/png"}, {"metadata", nullptr}},
                   kLoopback),
               morv_core::ValueError);

  const auto attachment = URLAttachment::create({.url = server_.url("/a.png"),
                                                 .mime_type = "image/png",
                                                 .filename = "a.png",
                                                 .url_policy = kLoopback});
  const Json dump = attachment->to_json();
  std::vector<std::string> keys;
  for (const auto& [key, value] : dump.items()) {
    keys.push_back(key);
  }
  // The filename is not dumped, so the rebuilt record below has an empty one and yet dumps
  // identically. The type and extension are dumped, which is why rebuilding needs no detection.
  EXPECT_EQ(keys, (std::vector<std::string>{"mime_type", "extension", "url", "metadata",
                                            "provider_config", "context_config"}));
  // Rebuilding from the dump sends nothing.
  const auto rebuilt = URLAttachment::from_json(dump, kLoopback);
  // The production policy refuses the loopback URL of the dump.
  EXPECT_THROW(URLAttachment::from_json(dump), morv_core::ValueError);
  EXPECT_EQ(rebuilt->to_json(), dump);
  EXPECT_EQ(rebuilt->filename, "");
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(URLAttachmentTest, PopulateDefaultsChangesTheCallersMapping) {
  server_.route("HEAD", "/doc", with_content_type(200, "application/pdf"));
  Json input = {{"url", server_.url("/doc")}};
  // Detection runs inside populate_defaults and its results are written into the caller's object,
  // so this call can use the network.
  URLAttachment::populate_defaults(input, kLoopback);
  EXPECT_EQ(input, (Json{{"url", server_.url("/doc")},
                         {"metadata", Json::object()},
                         {"mime_type", "application/pdf"},
                         {"extension", ".pdf"}}));

  // Without a URL only metadata is filled in; no extension is added, although the type is a known
  // one.
  Json no_url = {{"mime_type", "image/png"}};
  URLAttachment::populate_defaults(no_url);
  EXPECT_EQ(no_url, (Json{{"mime_type", "image/png"}, {"metadata", Json::object()}}));

  // A value of the wrong kind is kept for validation to reject, unrequested.
  EXPECT_THROW(
      URLAttachment::from_json({{"url", server_.url("/doc")}, {"mime_type", 5}}, kLoopback),
      morv_core::ValueError);
  // The one request is the HEAD from the first call.
  EXPECT_EQ(server_.request_count(), 1u);

  // Input that is not an object comes back unchanged and does not throw here.
  Json not_a_mapping = "text";
  EXPECT_EQ(URLAttachment::populate_defaults(not_a_mapping), Json("text"));
}

TEST(URLAttachmentParseTest, ContentTypeParsing) {
  // The value is cut at the semicolon and trimmed, and an empty result becomes the default. Case
  // is kept, as "Image/PNG" shows, so the lower-casing seen in detection is not done by this
  // function.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "application/octet-stream"},
      {"", "application/octet-stream"},
      {"  ; charset=utf-8", "application/octet-stream"},
      {" text/plain ; charset=utf-8", "text/plain"},
      {"Image/PNG", "Image/PNG"},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(URLAttachment::parse_content_type(value), expected);
  }
}

}  // namespace
}  // namespace morv_inference::schema::attachment
