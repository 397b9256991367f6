/*
 * Fetches attachments from a local HTTP server and checks the record that comes back, the errors
 * raised, and which requests the server saw. The download cases run through a table of two
 * callables, so the blocking call and the awaited one have to meet the same expectations. The
 * server's request log is the evidence that a refused redirect or URL caused no traffic. The
 * remaining cases check that the asynchronous namespace returns the class it was asked for, and
 * that creating a URL record sends a request just when the type has to be found out.
 */
#include "morv_inference/schema/attachment/async_namespace.hpp"

#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <type_traits>

#include "morv_core/errors.hpp"
#include "morv_core/url_validation.hpp"
#include "morv_inference/schema/attachment/url_attachment.hpp"
#include "platform/raw_provider_error.hpp"
#include "tests/support/fake_http_server.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/run.hpp"

namespace morv_inference::schema::attachment {
namespace {

using morv_core::Json;
using morv_test::FakeHttpServer;
using morv_test::Reply;
using morv_test::run;

// Overrides the class name and nothing else, so class_name() tells which type the namespace really
// built.
class ScannedPage : public Attachment {
 public:
  std::string_view class_name() const override { return "ScannedPage"; }
};

// The same kind of probe for URLAttachment, used with its own asynchronous namespace.
class CdnFile : public URLAttachment {
 public:
  std::string_view class_name() const override { return "CdnFile"; }
};

// The fixture is read on the first call and kept until the program ends, so the returned reference
// stays valid for the routes and the comparisons.
const std::string& png_bytes() {
  static const std::string bytes = morv_test::read_fixture("attachment/pixel.png");
  return bytes;
}

class FromUrlTest : public ::testing::Test {
 protected:
  FromUrlTest() {
    // The declared type is deliberately unhelpful: if the record says image/png, that came from
    // the bytes and not from this header.
    server_.route("GET", "/img/a.png", Reply::text(png_bytes(), "application/octet-stream"));
    server_.route("GET", "/img/", Reply::text(png_bytes(), "image/png"));
    server_.route("GET", "/old", Reply::redirect(302, "/img/a.png"));
    server_.route("GET", "/missing", Reply::text("<html>Not found</html>", "text/html", 404));
    // The target carries a query so that a test can see it left out of the error message.
    server_.route("GET", "/to-metadata",
                  Reply::redirect(302, "http://169.254.169.254/latest/meta-data?token=secret"));
  }

  // gtest builds a new fixture object for each test, so the request log holds the requests of one
  // test alone.
  FakeHttpServer server_;
};

// The test server listens on loopback, which production code refuses.
constexpr morv_core::UrlPolicy kLoopback{.allow_loopback = true};

// The blocking and asynchronous forms behave alike; each case runs both.
using Fetch = std::function<std::shared_ptr<Attachment>(
    const std::string&, std::optional<std::string>, const morv_core::UrlPolicy&)>;

// Each entry pairs a label for SCOPED_TRACE with a callable of one common signature. The
// asynchronous entry drives its task to the end with run, so both return a finished attachment and
// throw in the same place.
std::vector<std::pair<std::string, Fetch>> fetchers() {
  return {
      {"blocking",
       [](const std::string& url, std::optional<std::string> filename,
          const morv_core::UrlPolicy& policy) {
         return Attachment::from_url(url, std::move(filename), Json{{"via", "test"}}, policy);
       }},
      {"async",
       [](const std::string& url, std::optional<std::string> filename,
          const morv_core::UrlPolicy& policy) {
         return run(
             Attachment::aio().from_url(url, std::move(filename), Json{{"via", "test"}}, policy));
       }},
  };
}

TEST_F(FromUrlTest, DownloadsDetectsAndKeepsTheRequestedUrl) {
  for (const auto& [form, fetch] : fetchers()) {
    SCOPED_TRACE(form);
    const std::string url = server_.url("/img/a.png?x=1");
    const auto attachment = fetch(url, std::nullopt, kLoopback);
    EXPECT_EQ(attachment->data, png_bytes());
    EXPECT_EQ(attachment->mime_type, "image/png");
    // The name is whatever follows the last "/", query included: "/img/a.png?x=1" gives
    // "a.png?x=1". The extension is then what follows the last dot of that name, "png?x=1".
    EXPECT_EQ(attachment->filename, "a.png?x=1");
    EXPECT_EQ(attachment->extension, "png?x=1");
    EXPECT_EQ(attachment->url, url);
    EXPECT_EQ(attachment->metadata, (Json{{"via", "test"}}));

    EXPECT_EQ(fetch(url, "given.png", kLoopback)->filename, "given.png");
    // A URL ending in "/" gives no name, so one is generated.
    EXPECT_EQ(fetch(server_.url("/img/"), "", kLoopback)->filename.size(), 40u);

    // Redirects are followed; `url` stays the requested one.
    const auto moved = fetch(server_.url("/old"), std::nullopt, kLoopback);
    EXPECT_EQ(moved->data, png_bytes());
    EXPECT_EQ(moved->url, server_.url("/old"));
    // The name also comes from the requested URL, so it is "old" although the bytes were served
    // from "/img/a.png".
    EXPECT_EQ(moved->filename, "old");
  }
}

TEST_F(FromUrlTest, ErrorStatusRaisesInsteadOfBuildingFromTheErrorPage) {
  for (const auto& [form, fetch] : fetchers()) {
    SCOPED_TRACE(form);
    try {
      fetch(server_.url("/missing"), std::nullopt, kLoopback);
      FAIL() << "expected the status error";
    } catch (const platform::RawProviderError& error) {
      // The 404 page has a body that could be turned into a record; the status has to be looked at
      // first and reported with its code.
      EXPECT_EQ(error.class_path(), "httpx.HTTPStatusError");
      EXPECT_EQ(error.status_code(), 404);
    }
  }
}

// The first URL is the caller's choice; where a server sends the request next
// is not, so every hop is checked before it is requested.
TEST_F(FromUrlTest, RedirectsToUnsafeAddressesAreRefused) {
  for (const auto& [form, fetch] : fetchers()) {
    SCOPED_TRACE(form);
    try {
      fetch(server_.url("/to-metadata"), std::nullopt, kLoopback);
      FAIL() << "expected ValueError";
    } catch (const morv_core::ValueError& error) {
      // The address is named without its query, so "token=secret" does not reach the error text.
      EXPECT_STREQ(error.what(), "Invalid or unsafe URL: http://169.254.169.254/latest/meta-data");
    }
    // Under the production policy a loopback first URL is still fetched, but
    // its redirect to loopback is not followed.
    EXPECT_THROW(fetch(server_.url("/old"), std::nullopt, morv_core::UrlPolicy{}),
                 morv_core::ValueError);
  }
  // In this test "/img/a.png" could be requested solely by following "/old". Its absence from the
  // log shows that the hop was refused before a request went out, which the exception alone would
  // not prove.
  for (const auto& request : server_.requests()) {
    EXPECT_NE(request.path, "/img/a.png");
  }
}

// This machine's own name passes the text check (it is not an address or
// "localhost") but resolves inside; empty when it does not resolve to a
// refused address here.
std::string own_name_resolving_inside() {
  // The buffer starts zeroed and its last byte is withheld from gethostname, so the name ends in a
  // NUL even when a long one is cut short.
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') {
    return "";
  }
  addrinfo hints{};
  // Without a socket type, getaddrinfo may list the same address several times, once for each
  // type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &found) != 0) {
    return "";
  }
  bool inside = found != nullptr;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET) {
      const auto& address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr;
      const auto* bytes = reinterpret_cast<const unsigned char*>(&address);
      inside = inside && !morv_core::is_allowed_address({bytes, 4}, {});
    } else if (entry->ai_family == AF_INET6) {
      const auto& address = reinterpret_cast<const sockaddr_in6*>(entry->ai_addr)->sin6_addr;
      inside = inside && !morv_core::is_allowed_address({address.s6_addr, 16}, {});
    }
  }
  // The list can go here because the name lives in the local array, not in the list.
  freeaddrinfo(found);
  const bool passes_text = morv_core::is_valid_url(std::string("http://") + name + "/");
  return inside && passes_text ? name : "";
}

// A redirect to a name that reads as public but resolves inside is refused
// when connecting, before any byte goes to it.
TEST_F(FromUrlTest, RedirectHopsAreCheckedByTheAddressesTheirHostResolvesTo) {
  const std::string name = own_name_resolving_inside();
  if (name.empty()) {
    GTEST_SKIP() << "this machine's name does not resolve to an inside address";
  }
  // Uses the server's own port, so that a hop which did reach it would appear in the request log
  // checked at the end.
  const std::string inside = "http://" + name + ":" + std::to_string(server_.port()) + "/img/a.png";
  server_.route("GET", "/to-own-name", Reply::redirect(302, inside));
  for (const auto& [form, fetch] : fetchers()) {
    SCOPED_TRACE(form);
    try {
      // The default policy is used on purpose, as kLoopback would permit a loopback address that
      // the name resolves to.
      fetch(server_.url("/to-own-name"), std::nullopt, morv_core::UrlPolicy{});
      FAIL() << "expected the connect error";
    } catch (const platform::RawProviderError& error) {
      // The refusal is a connect error, not the ValueError of the text check: the name passes as
      // text, and its addresses are known only once it is resolved for the connection.
      EXPECT_EQ(error.class_path(), "httpx.ConnectError");
      EXPECT_NE(std::string(error.what()).find("is not allowed"), std::string::npos)
          << error.what();
    }
  }
  for (const auto& request : server_.requests()) {
    EXPECT_NE(request.path, "/img/a.png");
  }
}

TEST(AttachmentAioTest, EachReadIsANewNamespaceBoundToItsClass) {
  // These are settled at compile time: a plain aio() is bound to the class it is called on, and a
  // template argument binds it to a subclass instead.
  static_assert(std::is_same_v<decltype(Attachment::aio()), AttachmentAio<Attachment>>);
  static_assert(
      std::is_same_v<decltype(Attachment::aio<ScannedPage>()), AttachmentAio<ScannedPage>>);
  static_assert(std::is_same_v<decltype(URLAttachment::aio()), URLAttachmentAio<URLAttachment>>);

  const std::string path = morv_test::fixture_path("attachment/pixel.png").string();
  // Written with its full type because a shared_ptr to Attachment does not convert to one to
  // ScannedPage; the line compiles only if the task yields the subclass.
  std::shared_ptr<ScannedPage> page = run(Attachment::aio<ScannedPage>().from_path(path));
  EXPECT_EQ(page->class_name(), "ScannedPage");
  EXPECT_EQ(page->filename, "pixel.png");
  EXPECT_EQ(page->mime_type, "image/png");
  EXPECT_EQ(page->url, std::nullopt);
  EXPECT_EQ(run(Attachment::aio().from_path(path, "named.png"))->filename, "named.png");

  EXPECT_THROW(run(Attachment::aio().from_path("/nonexistent/file.png")),
               morv_core::FileNotFoundError);
}

TEST(URLAttachmentAioTest, CreateDetectsOnlyWithoutAMimeType) {
  FakeHttpServer server;
  // Only HEAD is routed, so the type has to be found from the response headers without fetching
  // the content.
  server.route("HEAD", "/clip", Reply::with_status(200).header("Content-Type", "video/webm"));

  const auto given = run(URLAttachment::aio().create(
      server.url("/clip"), std::nullopt, "audio/mpeg", std::nullopt, std::nullopt, kLoopback));
  EXPECT_EQ(given->mime_type, "audio/mpeg");
  EXPECT_EQ(given->extension, ".mp3");
  // A given type makes the request needless; the extension is worked out from it, here with its
  // dot, unlike the extension of a downloaded attachment.
  EXPECT_EQ(server.request_count(), 0u);

  const auto detected = run(URLAttachment::aio().create(
      server.url("/clip"), std::nullopt, std::nullopt, std::nullopt, std::nullopt, kLoopback));
  EXPECT_EQ(detected->mime_type, "video/webm");
  EXPECT_EQ(detected->extension, ".webm");
  // No name is taken from the URL here: "/clip" leaves it empty, whereas Attachment::from_url
  // would use the last segment.
  EXPECT_EQ(detected->filename, "");
  EXPECT_EQ(detected->metadata, Json::object());
  EXPECT_EQ(server.request_count(), 1u);

  // The namespace can also be built directly for a subclass, and the result is again a pointer to
  // that subclass.
  std::shared_ptr<CdnFile> custom = run(URLAttachmentAio<CdnFile>().create(
      server.url("/clip"), "clip.webm", "", "", Json{{"k", 1}}, kLoopback));
  EXPECT_EQ(custom->class_name(), "CdnFile");
  EXPECT_EQ(custom->filename, "clip.webm");
  EXPECT_EQ(custom->metadata, (Json{{"k", 1}}));
  EXPECT_EQ(custom->url, server.url("/clip"));
}

TEST(URLAttachmentAioTest, CreateRejectsUnsafeUrlsBeforeAnyRequest) {
  FakeHttpServer server;
  try {
    // No policy is passed, so the default one applies and refuses the loopback server. The message
    // leaves out "?token=abc".
    run(URLAttachment::aio().create(server.url("/clip?token=abc")));
    FAIL() << "expected ValueError";
  } catch (const morv_core::ValueError& error) {
    EXPECT_EQ(error.what(), "Invalid or unsafe URL: " + server.url("/clip"));
  }
  EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace
}  // namespace morv_inference::schema::attachment
