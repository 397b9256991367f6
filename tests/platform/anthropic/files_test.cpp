#include "platform/anthropic/files.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/anthropic/client.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/provider_server.hpp"
#include "tests/support/raised.hpp"
#include "tests/support/run.hpp"

namespace {

using morv_core::Json;
using morv_test::ProviderServer;
using morv_test::Reply;
using platform::anthropic::AsyncAnthropic;
using platform::anthropic::ClientOptions;

AsyncAnthropic files_client_for(const ProviderServer& server) {
  ClientOptions options;
  options.api_key = morv_core::SecretString("sk-ant-test");
  options.base_url = server.base_url();
  return AsyncAnthropic(std::move(options));
}

Json fixture(const std::string& name) {
  return Json::parse(morv_test::read_fixture("anthropic/files/" + name));
}

TEST(AnthropicFiles, ListFollowsLastIdAndCarriesTheFilesBeta) {
  ProviderServer server("");
  server.json("GET", "/v1/files", "anthropic/files/list_page_1.json");
  server.json("GET", "/v1/files", "anthropic/files/list_page_2.json");
  AsyncAnthropic client = files_client_for(server);
  const auto records = morv_test::run(client.beta_files().list());
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1]["id"], "file_012");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].query, "");
  EXPECT_EQ(requests[1].query, "after_id=file_011");
  EXPECT_EQ(requests[1].header("anthropic-beta"), "files-api-2025-04-14");
}

// A listing the service answers oddly ends with a clear error instead of a
// short list or a loop that never ends.
TEST(AnthropicFiles, ListRefusesPagesItCannotFollow) {
  Json without_cursor = fixture("list_page_1.json");
  without_cursor.erase("last_id");
  Json without_data = fixture("list_page_1.json");
  without_data.erase("data");
  struct Case {
    const char* name;
    Json page;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"more pages without a cursor", without_cursor,
       "The file listing has more pages but no \"last_id\"."},
      {"no data list", without_data, "The file listing holds no \"data\" list."},
      {"the same page again", fixture("list_page_1.json"),
       "The file listing repeats the page after file_011."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProviderServer server("");
    server.reply("GET", "/v1/files", Reply::json(c.page));
    AsyncAnthropic client = files_client_for(server);
    const auto error = morv_test::raised_error([&] { morv_test::run(client.beta_files().list()); });
    EXPECT_EQ(error.class_path(), "anthropic.APIConnectionError");
    EXPECT_EQ(std::string(error.what()), c.error);
  }
}

TEST(AnthropicFiles, AnEmptyPageEndsTheListingWhateverItPromises) {
  ProviderServer server("");
  server.reply("GET", "/v1/files", Reply::json({{"data", Json::array()}, {"has_more", true}}));
  AsyncAnthropic client = files_client_for(server);
  EXPECT_TRUE(morv_test::run(client.beta_files().list()).empty());
  EXPECT_EQ(server.request_count(), 1u);
}

}  // namespace
