/*
 * Runs the files service of a Gen AI client against loopback HTTP servers and checks both what the
 * client returns and what the servers recorded. An upload takes two POSTs: a start request that
 * declares length and type and is answered with an upload URL in a header, then a request to that
 * URL carrying the bytes. The first test follows this path and reads the file back by name. The
 * second breaks the handover between the two steps, with a URL on another server and with no URL
 * at all, and expects an API error.
 */
#include "platform/google_genai/files.hpp"

#include <gtest/gtest.h>

#include "morv_core/errors.hpp"
#include "platform/google_genai/client.hpp"
#include "tests/platform/google_genai/genai_support.hpp"
#include "tests/support/fake_http_server.hpp"
#include "tests/support/raised.hpp"
#include "tests/support/run.hpp"

namespace genai_files_test {

using genai_test::key_options;
using morv_core::Json;
using morv_test::FakeHttpServer;
using morv_test::RecordedRequest;
using morv_test::Reply;
using platform::google_genai::Client;
using platform::google_genai::UploadFileConfig;

// The size of 11 matches the body "hello video" uploaded below, and is a string in the JSON.
const Json kFile = {{"name", "files/abc-123"},
                    {"mimeType", "video/mp4"},
                    {"sizeBytes", "11"},
                    {"uri", "https://generativelanguage.googleapis.com/v1beta/files/abc-123"},
                    {"state", "PROCESSING"},
                    {"source", "UPLOADED"}};

TEST(FilesService, UploadsInTwoResumableStepsAndReadsTheFileBack) {
  FakeHttpServer server;
  const std::string upload_url =
      server.url("/upload/v1beta/files?upload_id=AHxI1nO&upload_protocol=resumable");
  // Both steps post to the same path, so the handler tells them apart by the command header:
  // "start" gets the upload URL, anything else gets the finished file. It captures upload_url by
  // reference, so that string has to exist before the route is set.
  server.route("POST", "/upload/v1beta/files", [&](const RecordedRequest& request) {
    if (request.header("X-Goog-Upload-Command") == "start") {
      return Reply::json(Json::object())
          .header("X-Goog-Upload-URL", upload_url)
          .header("X-Goog-Upload-Status", "active");
    }
    return Reply::json({{"file", kFile}}).header("X-Goog-Upload-Status", "final");
  });
  Json active = kFile;
  active["state"] = "ACTIVE";
  server.route("GET", "/v1beta/files/abc-123", Reply::json(active));

  Client client(key_options(server));
  Json file = morv_test::run(
      client.files().upload("hello video", UploadFileConfig{"video/mp4", std::nullopt}));
  EXPECT_EQ(file, kFile);
  auto requests = server.requests();
  // A fatal check, because the lines below index both requests.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("X-Goog-Upload-Protocol"), "resumable");
  EXPECT_EQ(requests[0].header("X-Goog-Upload-Header-Content-Length"), "11");
  EXPECT_EQ(requests[0].header("X-Goog-Upload-Header-Content-Type"), "video/mp4");
  EXPECT_EQ(requests[0].json(), Json({{"file", {{"mime_type", "video/mp4"}}}}));
  EXPECT_EQ(requests[1].query, "upload_id=AHxI1nO&upload_protocol=resumable");
  EXPECT_EQ(requests[1].header("X-Goog-Upload-Command"), "upload, finalize");
  EXPECT_EQ(requests[1].header("X-Goog-Upload-Offset"), "0");
  EXPECT_EQ(requests[1].header("x-goog-api-key"), "AIza-test-key");
  EXPECT_EQ(requests[1].body, "hello video");

  EXPECT_EQ(morv_test::run(client.files().get("files/abc-123")), active);
  // The first name climbs out of the files path and the second lacks the "files/" prefix; both are
  // refused with a ValueError.
  EXPECT_THROW(morv_test::run(client.files().get("files/../models/x")), morv_core::ValueError);
  EXPECT_THROW(morv_test::run(client.files().get("abc-123")), morv_core::ValueError);
}

TEST(FilesService, NeverSendsTheBytesOrKeyToAnUploadUrlOnAnotherHost) {
  FakeHttpServer server;
  FakeHttpServer elsewhere;
  server.route("POST", "/upload/v1beta/files",
               Reply::json(Json::object())
                   .header("X-Goog-Upload-URL", elsewhere.url("/upload/v1beta/files?upload_id=1")));
  server.route("POST", "/v1beta/files-missing", Reply::json(Json::object()));
  Client client(key_options(server));
  auto error = morv_test::raised_error([&] {
    morv_test::run(
        client.files().upload("secret bytes", UploadFileConfig{"text/plain", std::nullopt}));
  });
  EXPECT_EQ(error.class_path(), "google.genai.errors.APIError");
  // One request here is the start step alone. With none at the other server, neither the bytes nor
  // the key header was sent there.
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_EQ(elsewhere.request_count(), 0u);

  // A start reply without the upload URL header leaves nowhere to send the bytes, which is also an
  // APIError.
  FakeHttpServer silent;
  silent.route("POST", "/upload/v1beta/files", Reply::json(Json::object()));
  Client other(key_options(silent));
  EXPECT_EQ(
      morv_test::raised([&] {
        morv_test::run(other.files().upload("x", UploadFileConfig{"text/plain", std::nullopt}));
      }),
      "google.genai.errors.APIError");
}

}  // namespace genai_files_test
