// A Gen AI service on 127.0.0.1 that keeps files, batch jobs and file-search
// stores the way the public REST API does: the resumable upload checked step
// by step (start announces size and type, finalize at the handed-out URL
// carries exactly those bytes), listings in pages with page tokens, batches
// answered as long-running operations, store imports as operations read
// again by name.
//
//   morv_test::GenAiServer genai;
//   genai.script_file_states({"PROCESSING", "ACTIVE"});   // upload answer, then each read
//   ... point the client at genai.base_url() ...
//   EXPECT_EQ(genai.uploads().at(0).bytes, "hello");
//
// Resource ids are handed out in order ("files/file-1", "batches/batch-1",
// "fileSearchStores/store-1", ".../upload/operations/op-1"), up to
// `kSlots` of each. Every request is recorded by the underlying server.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "morv_core/json.hpp"
#include "tests/support/fake_http_server.hpp"

namespace morv_test {

class GenAiServer {
 public:
  static constexpr int kSlots = 12;

  struct Upload {
    std::string target;  // "files" or the store's name
    std::string mime_type;
    std::string bytes;
    morv_core::Json start_body;
  };

  explicit GenAiServer(std::string model = "gemini-2.5-flash", int page_size = 2);

  std::string base_url() const { return http_.base_url(); }
  FakeHttpServer& http() { return http_; }

  // Files: the state the upload answers with, then one per read (the last repeats).
  void script_file_states(std::vector<std::string> states,
                          morv_core::Json error = morv_core::Json());
  // Batch jobs: the states of successive reads of a job (the last repeats);
  // `failed_requests` maps a request's position to the error it answers with.
  void script_batch_states(std::vector<std::string> states,
                           std::map<std::size_t, morv_core::Json> failed_requests = {});
  // The job's error record while it is in a failed state.
  void script_batch_error(morv_core::Json error);
  // Store imports: how many reads of the operation it takes to be done (0: the
  // upload answers done), and the error it ends with (null: none).
  void script_import(int pending_reads, morv_core::Json error = morv_core::Json());

  std::vector<Upload> uploads() const;
  // The inline requests of each created job, as sent.
  std::vector<morv_core::Json> batch_bodies() const;
  std::size_t file_count() const;
  std::size_t store_count() const;
  std::size_t operation_reads() const;

 private:
  struct FileEntry {
    morv_core::Json record;
    std::deque<std::string> states;
  };
  struct BatchEntry {
    morv_core::Json body;
    std::deque<std::string> states;
    std::string state;
  };

  Reply start_upload(const RecordedRequest& request, const std::string& target);
  Reply finish_file_upload(const RecordedRequest& request);
  Reply finish_store_upload(const RecordedRequest& request, const std::string& store);
  std::optional<Upload> take_upload(const RecordedRequest& request, Reply& refusal);
  Reply list_reply(const RecordedRequest& request, const std::string& member,
                   const std::vector<morv_core::Json>& items) const;
  morv_core::Json batch_operation(const std::string& name, BatchEntry& batch, bool advance);
  void route_files();
  void route_batches();
  void route_stores();

  FakeHttpServer http_;
  std::string model_;
  int page_size_;
  mutable std::mutex mutex_;
  std::vector<std::string> file_states_{"ACTIVE"};
  morv_core::Json file_error_;
  std::vector<std::string> batch_states_{"BATCH_STATE_SUCCEEDED"};
  std::map<std::size_t, morv_core::Json> failed_requests_;
  morv_core::Json batch_error_;
  int import_pending_reads_ = 0;
  morv_core::Json import_error_;
  std::map<std::string, std::pair<std::string, Upload>> pending_uploads_;  // upload id -> target
  std::vector<Upload> uploads_;
  std::map<std::string, FileEntry> files_;
  std::map<std::string, BatchEntry> batches_;
  std::map<std::string, morv_core::Json> stores_;
  std::map<std::string, int> operations_;  // name -> reads left before done
  std::size_t operation_reads_ = 0;
  int next_upload_ = 1;
  int next_file_ = 1;
  int next_batch_ = 1;
  int next_store_ = 1;
  int next_operation_ = 1;
};

}  // namespace morv_test
