#include "platform/anthropic/files.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/anthropic/client.hpp"
#include "platform/anthropic/message_batches.hpp"
#include "platform/http/byte_stream.hpp"
#include "platform/http/json_lines.hpp"
#include "tests/support/error_message.hpp"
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

// An empty id would name the whole collection: every call that takes a file
// or batch id refuses it, as the skill calls do, before anything is sent.
TEST(AnthropicFiles, AnEmptyFileOrBatchIdIsRefusedBeforeTheRequest) {
  ProviderServer server("");
  server.json("GET", "/v1/files/", "anthropic/files/list_page_1.json");
  AsyncAnthropic client = files_client_for(server);
  auto& files = client.beta_files();
  auto& batches = client.beta_message_batches();
  const std::string file_error = "Expected a non-empty value for `file_id` but received ''";
  const std::string batch_error =
      "Expected a non-empty value for `message_batch_id` but received ''";
  const std::vector<std::pair<std::function<void()>, std::string>> calls = {
      {[&] { morv_test::run(files.retrieve_metadata("")); }, file_error},
      {[&] { morv_test::run(files.download("")); }, file_error},
      {[&] { morv_test::run(files.delete_("")); }, file_error},
      {[&] { morv_test::run(batches.retrieve("")); }, batch_error},
      {[&] { morv_test::run(batches.results("")); }, batch_error},
      {[&] { morv_test::run(batches.cancel("")); }, batch_error},
  };
  for (const auto& [call, message] : calls) {
    EXPECT_EQ(morv_test::value_error_of(call), message);
  }
  EXPECT_EQ(server.request_count(), 0u);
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
