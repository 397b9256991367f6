#include <gtest/gtest.h>

#include "morv_core/errors.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_inference/exceptions/exceptions.hpp"
#include "morv_inference/lm_invoker/anthropic_lm_invoker.hpp"
#include "morv_inference/lm_invoker/openai_lm_invoker.hpp"
#include "morv_inference/lm_invoker/operations/data_store_operations/openai_data_store_operations.hpp"
#include "tests/morv_inference/lm_invoker/operations/operations_support.hpp"
#include "tests/support/multipart_parser.hpp"
#include "tests/support/provider_server.hpp"
#include "tests/support/run.hpp"

namespace {

using morv_core::Json;
using morv_core::LogLevel;
using morv_inference::exceptions::FileOperationError;
using morv_inference::lm_invoker::OpenAIInvokerArgs;
using morv_inference::lm_invoker::OpenAILMInvoker;
using morv_inference::lm_invoker::operations::OpenAIDataStoreOperations;
using morv_inference::schema::AttachmentStore;
using morv_inference::schema::attachment::Attachment;
using morv_test::ProviderServer;
using morv_test::Reply;

const Json kStore = {{"id", "vs_1"},
                     {"object", "vector_store"},
                     {"name", "docs"},
                     {"status", "completed"},
                     {"file_counts", {{"total", 0}}}};

struct StoreFixture {
  ProviderServer server;
  std::shared_ptr<OpenAILMInvoker> invoker;
  OpenAIDataStoreOperations* stores = nullptr;

  StoreFixture() {
    invoker = morv_test::openai_invoker_for(server);
    stores = dynamic_cast<OpenAIDataStoreOperations*>(&invoker->data_store());
    stores->set_status_check_interval(0.0);
  }

  // The upload and attach replies of `add_file`, then the status answers.
  void script_add_file(const std::vector<Json>& states) {
    server.reply("POST", "/files", Reply::json({{"id", "file-9"}, {"object", "file"}}));
    server.reply(
        "POST", "/vector_stores/vs_1/files",
        Reply::json({{"id", "file-9"}, {"vector_store_id", "vs_1"}, {"status", "in_progress"}}));
    for (const Json& state : states) {
      Json record = {
          {"id", "file-9"}, {"object", "vector_store.file"}, {"vector_store_id", "vs_1"}};
      record.update(state);
      server.reply("GET", "/vector_stores/vs_1/files/file-9", Reply::json(record));
    }
  }

  std::size_t status_queries() const {
    std::size_t count = 0;
    for (const auto& request : server.requests()) {
      count += request.method == "GET" && request.path == "/v1/vector_stores/vs_1/files/file-9";
    }
    return count;
  }
};

TEST(OpenAIDataStore, CreateListAndDeleteStores) {
  StoreFixture fixture;
  fixture.server.reply("POST", "/vector_stores", Reply::json(kStore));
  fixture.server.reply("GET", "/vector_stores",
                       Reply::json({{"object", "list"}, {"data", {kStore}}, {"has_more", true}}));
  fixture.server.reply("DELETE", "/vector_stores/vs_1",
                       Reply::json({{"id", "vs_1"}, {"deleted", true}}));
  morv_core::LogCapture capture;
  const AttachmentStore created = morv_test::run(fixture.stores->create());
  EXPECT_EQ(fixture.server.body(0), "{}");
  EXPECT_EQ(created.id, "vs_1");
  EXPECT_EQ(created.provider, "openai");
  EXPECT_EQ(created.metadata, (Json{{"object", "vector_store"},
                                    {"name", "docs"},
                                    {"status", "completed"},
                                    {"file_counts", {{"total", 0}}}}));
  EXPECT_EQ(morv_test::run(fixture.stores->list()).size(), 1u);
  morv_test::run(fixture.stores->delete_(created));
  EXPECT_EQ(fixture.server.request_count(), 3u);
  EXPECT_EQ(
      capture.messages(LogLevel::kInfo),
      (std::vector<std::string>{"Created vector store with ID: 'vs_1'.", "Found 1 vector stores.",
                                "Deleted vector store with ID: 'vs_1'."}));
}

TEST(OpenAIDataStore, AddFileUploadsAttachesAndWaitsUntilProcessed) {
  StoreFixture fixture;
  fixture.script_add_file({{{"status", "in_progress"}},
                           {{"status", "in_progress"}},
                           {{"status", "in_progress"}},
                           {{"status", "completed"}}});
  morv_core::LogCapture capture;
  const AttachmentStore store = AttachmentStore::create("vs_1", "openai");
  morv_test::run(fixture.stores->add_file(store, Attachment("text", "a.txt", "text/plain", "txt"),
                                          {{"attributes", {{"team", "core"}}}}));
  const auto upload = fixture.server.requests()[0];
  const auto parts =
      morv_test::parse_multipart(upload.header("Content-Type").value_or(""), upload.body);
  EXPECT_EQ(parts.at(0).data, "assistants");
  EXPECT_EQ(parts.at(1).filename, "a.txt");
  EXPECT_EQ(fixture.server.body(1), R"({"file_id":"file-9","attributes":{"team":"core"}})");
  EXPECT_EQ(fixture.status_queries(), 4u);
  EXPECT_EQ(capture.count(LogLevel::kInfo, "Added file to data store with ID: 'vs_1'."), 1u);
  EXPECT_TRUE(capture.contains(LogLevel::kInfo, "Uploading file 'a.txt' to OpenAI Files API."));
  EXPECT_TRUE(capture.contains(LogLevel::kInfo,
                               "Adding file 'file-9' to vector store "
                               "AttachmentStore(id='vs_1', provider='openai'"));
}

TEST(OpenAIDataStore, ProcessingThatEndsBadlyRaisesWithTheProvidersDetails) {
  struct Case {
    Json state;
    std::string message;
    Json error_code;
  };
  const std::vector<Case> cases = {
      {{{"status", "failed"},
        {"last_error", {{"code", "unsupported_file"}, {"message", "File type not supported"}}}},
       "File processing failed: File type not supported",
       "unsupported_file"},
      {{{"status", "cancelled"}, {"last_error", nullptr}},
       "File processing cancelled: Unknown error",
       "unknown_error"},
      {{{"status", "failed"}, {"last_error", {{"code", "server_error"}, {"message", ""}}}},
       "File processing failed: ",
       "server_error"},
  };
  for (const Case& c : cases) {
    StoreFixture fixture;
    fixture.script_add_file({c.state});
    try {
      morv_test::run(fixture.stores->add_file(AttachmentStore::create("vs_1", "openai"),
                                              Attachment("x", "x.txt", "text/plain", "txt")));
      FAIL() << "no error";
    } catch (const FileOperationError& error) {
      EXPECT_EQ(error.message(), "[OpenAILMInvoker] " + c.message);
      EXPECT_EQ(error.class_name(), "OpenAILMInvoker");
      EXPECT_EQ(error.debug_info().at("error_code"), c.error_code);
      EXPECT_EQ(error.debug_info().at("vector_store_id"), "vs_1");
      EXPECT_EQ(error.debug_info().at("file_id"), "file-9");
    }
    EXPECT_EQ(fixture.status_queries(), 1u);
  }
}

// A file that never finishes ends with the policy's timeout, not a loop that
// runs for ever.
TEST(OpenAIDataStore, AWaitThatNeverEndsStopsAtTheRetryPolicysTimeout) {
  ProviderServer server;
  server.reply("POST", "/files", Reply::json({{"id", "file-9"}}));
  server.reply("POST", "/vector_stores/vs_1/files",
               Reply::json({{"id", "file-9"}, {"vector_store_id", "vs_1"}}));
  server.reply(
      "GET", "/vector_stores/vs_1/files/file-9",
      Reply::json({{"id", "file-9"}, {"vector_store_id", "vs_1"}, {"status", "in_progress"}}));
  morv_inference::lm_invoker::LMInvokerOptions options;
  options.retry_config = Json{{"timeout", 0.2}};
  auto invoker = morv_test::openai_invoker_for(server, std::move(options));
  auto& stores = dynamic_cast<OpenAIDataStoreOperations&>(invoker->data_store());
  stores.set_status_check_interval(0.01);
  EXPECT_THROW(morv_test::run(stores.add_file(AttachmentStore::create("vs_1", "openai"),
                                              Attachment("x", "x.txt", "text/plain", "txt"))),
               morv_core::TimeoutError);
}

TEST(OpenAIDataStore, RepeatedAttachArgumentsAreRefusedAfterTheUpload) {
  StoreFixture fixture;
  fixture.script_add_file({});
  EXPECT_THROW(morv_test::run(fixture.stores->add_file(
                   AttachmentStore::create("vs_1", "openai"),
                   Attachment("x", "x.txt", "text/plain", "txt"), {{"file_id", "other"}})),
               morv_core::TypeError);
  EXPECT_EQ(fixture.server.request_count(), 1u);
}

TEST(OpenAIDataStore, AnthropicHasNoDataStores) {
  morv_inference::lm_invoker::AnthropicInvokerArgs args;
  args.api_key = morv_core::SecretString("sk-ant-test");
  auto invoker = morv_inference::lm_invoker::AnthropicLMInvoker::create("claude-sonnet-4-6", args);
  EXPECT_TRUE(invoker->data_store().supported_methods().empty());
  try {
    morv_test::run(invoker->data_store().list());
    FAIL() << "no error";
  } catch (const morv_inference::exceptions::OperationUnsupportedError& error) {
    EXPECT_EQ(error.message(),
              "[AnthropicLMInvoker] 'AnthropicLMInvoker' does not support `data_store.list()`.");
  }
}

}  // namespace
