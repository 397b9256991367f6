// The beta Skills service: what each call puts on the wire.
#include "platform/anthropic/skills.hpp"

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <string>

#include "morv_core/errors.hpp"
#include "platform/anthropic/client.hpp"
#include "tests/support/multipart_parser.hpp"
#include "tests/support/provider_server.hpp"
#include "tests/support/raised.hpp"
#include "tests/support/run.hpp"

namespace {

using morv_core::Json;
using morv_test::ProviderServer;
using morv_test::Reply;
using platform::anthropic::AsyncAnthropic;
using platform::anthropic::BetaSkills;
using platform::anthropic::ClientOptions;
using platform::anthropic::SkillUploadFiles;

class SkillsServiceTest : public ::testing::Test {
 protected:
  SkillsServiceTest() : client(options()) {}

  ClientOptions options() {
    ClientOptions result;
    result.api_key = morv_core::SecretString("sk-ant-test");
    result.base_url = server.base_url();
    return result;
  }

  ProviderServer server{""};
  AsyncAnthropic client;
  BetaSkills skills{client.transport()};
};

TEST_F(SkillsServiceTest, CallsUseTheirMethodPathAndBetaMarkers) {
  server.http().route("GET", "/v1/skills", Reply::json({{"data", Json::array()}}));
  server.http().route("GET", "/v1/skills/a%2Fb", Reply::json({{"id", "a/b"}}));
  server.http().route("DELETE", "/v1/skills/s1", Reply::json({{"type", "skill_deleted"}}));
  server.http().route("GET", "/v1/skills/s1/versions", Reply::json({{"data", Json::array()}}));
  server.http().route("GET", "/v1/skills/s1/versions/7", Reply::json({{"version", "7"}}));
  server.http().route("DELETE", "/v1/skills/s1/versions/7", Reply::text("", "application/json"));
  auto versions = skills.versions();
  morv_test::run([&]() -> boost::asio::awaitable<void> {
    Json list_params{{"page", "page_2"}, {"limit", 5}, {"source", nullptr}};
    co_await skills.list(std::move(list_params));
    // An identifier is one path segment, whatever it holds.
    Json none = Json::object();
    EXPECT_EQ((co_await skills.retrieve("a/b", none))["id"], "a/b");
    co_await skills.delete_("s1", none);
    Json own_beta{{"betas", {"my-beta"}}};
    co_await versions.list("s1", std::move(own_beta));
    co_await versions.retrieve("7", "s1", none);
    // An empty answer reads as an empty object.
    EXPECT_EQ(co_await versions.delete_("7", "s1", none), Json::object());
  }());
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 6u);
  EXPECT_EQ(requests[0].target, "/v1/skills?beta=true&page=page_2&limit=5");
  EXPECT_EQ(requests[1].target, "/v1/skills/a%2Fb?beta=true");
  EXPECT_EQ(requests[2].method, "DELETE");
  EXPECT_EQ(requests[3].header("anthropic-beta"), "my-beta");
  EXPECT_EQ(requests[4].target, "/v1/skills/s1/versions/7?beta=true");
  EXPECT_EQ(requests[5].method, "DELETE");
  for (std::size_t i : {0u, 1u, 2u, 4u, 5u}) {
    EXPECT_EQ(requests[i].header("anthropic-beta"), "skills-2025-10-02") << i;
  }
}

// A version of ".." must not delete its skill, and a blank is no "+".
TEST_F(SkillsServiceTest, IdentifiersNeverLeaveTheirPathSegment) {
  server.http().route("DELETE", "/v1/skills/s1/versions/%2E%2E",
                      Reply::text("", "application/json"));
  server.http().route("GET", "/v1/skills/a%20b", Reply::json({{"id", "a b"}}));
  Json none = Json::object();
  morv_test::run([&]() -> boost::asio::awaitable<void> {
    co_await skills.versions().delete_("..", "s1", none);
    EXPECT_EQ((co_await skills.retrieve("a b", none))["id"], "a b");
  }());
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/v1/skills/s1/versions/%2E%2E?beta=true");
  EXPECT_EQ(requests[1].target, "/v1/skills/a%20b?beta=true");
}

TEST_F(SkillsServiceTest, UploadsAreMultipartWithOneFilesPartEach) {
  server.http().route("POST", "/v1/skills/s1/versions", Reply::json({{"version", "8"}}));
  SkillUploadFiles files{{"my-skill/SKILL.md", "---\nname: my-skill\n---\n"},
                         {"my-skill.zip", "PK..."}};
  Json params{{"extra_body", {{"note", "kept"}}}};
  morv_test::run(skills.versions().create("s1", std::move(files), std::move(params)));
  const auto request = server.last_request();
  const auto parts =
      morv_test::parse_multipart(request.header("Content-Type").value_or(""), request.body);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].name, "note");
  EXPECT_EQ(parts[0].data, "kept");
  EXPECT_EQ(parts[1].name, "files[]");
  EXPECT_EQ(parts[1].filename, "my-skill/SKILL.md");
  EXPECT_EQ(parts[1].content_type, "text/markdown");
  EXPECT_EQ(parts[1].data, "---\nname: my-skill\n---\n");
  EXPECT_EQ(parts[2].filename, "my-skill.zip");
  EXPECT_EQ(parts[2].content_type, "application/zip");
}

TEST_F(SkillsServiceTest, BadArgumentsFailBeforeTheRequest) {
  Json none = Json::object();
  Json unknown{{"foo", 1}};
  Json bad_limit{{"limit", "5"}};
  Json bad_title{{"display_title", 5}};
  SkillUploadFiles files;
  EXPECT_THROW(morv_test::run(skills.retrieve("", none)), morv_core::ValueError);
  EXPECT_THROW(morv_test::run(skills.versions().delete_("", "s1", none)), morv_core::ValueError);
  EXPECT_THROW(morv_test::run(skills.list(unknown)), morv_core::TypeError);
  EXPECT_THROW(morv_test::run(skills.list(bad_limit)), morv_core::TypeError);
  EXPECT_THROW(morv_test::run(skills.create(files, bad_title)), morv_core::TypeError);
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(SkillsServiceTest, StatusErrorsCarryTheClientLibrarysClassPath) {
  server.http().route(
      "DELETE", "/v1/skills/s1/versions/7",
      Reply::json({{"type", "error"}, {"error", {{"type", "api_error"}, {"message", "Internal"}}}},
                  500));
  Json none = Json::object();
  auto versions = skills.versions();
  EXPECT_EQ(morv_test::raised([&] { morv_test::run(versions.delete_("7", "s1", none)); }),
            "anthropic.InternalServerError");
}

}  // namespace
