/*
 * Answers a Gen AI style REST API out of in-memory maps, through routes that the constructor
 * registers once. Each handler locks mutex_ first, and the helpers that build its answer run with
 * the lock held, so they must not lock again. An upload waits in pending_uploads_ between its
 * start and finalize requests, then becomes a file or a store operation. Scripted states and read
 * counts are copied into a resource when it is created, while scripted errors are looked up when
 * an answer is built.
 */
#include "tests/support/genai_server.hpp"

namespace morv_test {

namespace {

using morv_core::Json;

// The code goes out twice, as the HTTP status and inside the error body, so the two cannot
// disagree.
Reply status_reply(int code, const std::string& status, const std::string& message) {
  return Reply::json({{"error", {{"code", code}, {"message", message}, {"status", status}}}}, code);
}

// The first match wins when a name is repeated. nullopt means the parameter is absent, which
// differs from present but empty.
std::optional<std::string> query_value(const RecordedRequest& request, std::string_view name) {
  for (const auto& [key, value] : request.query_params()) {
    if (key == name)
      return value;
  }
  return std::nullopt;
}

// Takes the front state but leaves the last one in place, so it repeats: {"PROCESSING", "ACTIVE"}
// gives PROCESSING, ACTIVE, ACTIVE. The queue must not be empty, as front() would then be
// undefined, so a script needs at least one state.
std::string pop_state(std::deque<std::string>& states) {
  std::string state = states.front();
  if (states.size() > 1)
    states.pop_front();
  return state;
}

}  // namespace

// model_ has to be set before route_batches runs, because the path for creating a job contains it.
// The handlers capture `this`; the mutex member already keeps the object from being copied or
// moved away from under them.
GenAiServer::GenAiServer(std::string model, int page_size)
    : model_(std::move(model)), page_size_(page_size) {
  route_files();
  route_batches();
  route_stores();
}

// The states reach only files whose upload finishes after this call, as each file keeps its own
// queue. The error is not copied: it applies to any file that a later read finds FAILED.
void GenAiServer::script_file_states(std::vector<std::string> states, Json error) {
  std::lock_guard lock(mutex_);
  file_states_ = std::move(states);
  file_error_ = std::move(error);
}

// Call this before the job is created, since a job copies the states at that moment. The failed
// positions count from zero and are consulted whenever a succeeded job is rendered, so a new map
// changes existing jobs too.
void GenAiServer::script_batch_states(std::vector<std::string> states,
                                      std::map<std::size_t, Json> failed_requests) {
  std::lock_guard lock(mutex_);
  batch_states_ = std::move(states);
  failed_requests_ = std::move(failed_requests);
}

void GenAiServer::script_batch_error(Json error) {
  std::lock_guard lock(mutex_);
  batch_error_ = std::move(error);
}

// The number of reads is fixed for each import when its upload finishes; the error is looked up
// later, when the operation is reported done.
void GenAiServer::script_import(int pending_reads, Json error) {
  std::lock_guard lock(mutex_);
  import_pending_reads_ = pending_reads;
  import_error_ = std::move(error);
}

std::vector<GenAiServer::Upload> GenAiServer::uploads() const {
  std::lock_guard lock(mutex_);
  return uploads_;
}

std::vector<Json> GenAiServer::batch_bodies() const {
  std::lock_guard lock(mutex_);
  std::vector<Json> bodies;
  // Goes by number because the map sorts its keys as text, with batch-10 before batch-2. Jobs are
  // never erased, so at() finds every number below next_batch_.
  for (int i = 1; i < next_batch_; ++i)
    bodies.push_back(batches_.at("batches/batch-" + std::to_string(i)).body);
  return bodies;
}

std::size_t GenAiServer::file_count() const {
  std::lock_guard lock(mutex_);
  return files_.size();
}

std::size_t GenAiServer::store_count() const {
  std::lock_guard lock(mutex_);
  return stores_.size();
}

std::size_t GenAiServer::operation_reads() const {
  std::lock_guard lock(mutex_);
  return operation_reads_;
}

// First step of a resumable upload: remembers what the client announced under a fresh id and hands
// out a URL carrying that id. take_upload later finds the entry by it.
Reply GenAiServer::start_upload(const RecordedRequest& request, const std::string& target) {
  if (request.header("X-Goog-Upload-Protocol") != "resumable")
    return status_reply(400, "INVALID_ARGUMENT", "Resumable protocol expected.");
  const auto length = request.header("X-Goog-Upload-Header-Content-Length");
  const auto type = request.header("X-Goog-Upload-Header-Content-Type");
  if (!length || !type)
    return status_reply(400, "INVALID_ARGUMENT", "The upload must announce its size and type.");
  // The bytes stay empty until the upload is finalized. A start request without a body is recorded
  // as an empty object instead of being parsed.
  Upload upload{target, *type, std::string(),
                request.body.empty() ? Json::object() : request.json()};
  const std::string id = std::to_string(next_upload_++);
  // The announced length stays the header's text, because take_upload compares it as text.
  pending_uploads_[id] = {*length, std::move(upload)};
  // The handed-out URL has the same path as the start request, so one route serves both steps and
  // tells them apart by the X-Goog-Upload-Command header.
  const std::string path = target == "files"
                               ? "/upload/v1beta/files"
                               : "/upload/v1beta/" + target + ":uploadToFileSearchStore";
  return Reply::json(Json::object())
      .header("X-Goog-Upload-URL",
              http_.url(path + "?upload_id=" + id + "&upload_protocol=resumable"))
      .header("X-Goog-Upload-Status", "active");
}

// Checks a finalize request against its start, records the complete upload in uploads_ and returns
// a copy. On nullopt, `refusal` holds the answer to send. A mismatch leaves the entry pending, so
// the same URL can be tried again; after a success the id is gone and a second finalize gets 404.
std::optional<GenAiServer::Upload> GenAiServer::take_upload(const RecordedRequest& request,
                                                            Reply& refusal) {
  const auto id = query_value(request, "upload_id");
  auto it = id ? pending_uploads_.find(*id) : pending_uploads_.end();
  if (it == pending_uploads_.end()) {
    refusal = status_reply(404, "NOT_FOUND", "No such upload.");
    return std::nullopt;
  }
  // The content has to come whole in one request at offset 0. If the start announced "5", a body
  // of "hello" passes and "hell" is refused.
  if (request.header("X-Goog-Upload-Command") != "upload, finalize" ||
      request.header("X-Goog-Upload-Offset") != "0" ||
      std::to_string(request.body.size()) != it->second.first) {
    refusal = status_reply(400, "INVALID_ARGUMENT", "The upload does not match its start.");
    return std::nullopt;
  }
  // Moved out before the erase, which destroys the entry that `it` points to.
  Upload upload = std::move(it->second.second);
  pending_uploads_.erase(it);
  upload.bytes = request.body;
  uploads_.push_back(upload);
  return upload;
}

Reply GenAiServer::finish_file_upload(const RecordedRequest& request) {
  // Only a placeholder: take_upload overwrites it whenever it returns nullopt.
  Reply refusal = Reply::json({});
  auto upload = take_upload(request, refusal);
  if (!upload)
    return refusal;
  const std::string id = "file-" + std::to_string(next_file_++);
  FileEntry entry;
  // Each file owns a copy of the script, so reading one file does not advance another.
  entry.states = std::deque<std::string>(file_states_.begin(), file_states_.end());
  // The upload's answer uses up the first scripted state. With {"PROCESSING", "ACTIVE"} the upload
  // reports PROCESSING and the first read ACTIVE. sizeBytes is a string because Google's JSON APIs
  // write 64-bit integers that way.
  entry.record = {{"name", "files/" + id},
                  {"mimeType", upload->mime_type},
                  {"sizeBytes", std::to_string(upload->bytes.size())},
                  {"createTime", "2026-12-16T10:00:00.000000Z"},
                  {"expirationTime", "2026-12-18T10:00:00.000000Z"},
                  {"sha256Hash", "ZmFrZQ=="},
                  {"uri", http_.url("/v1beta/files/" + id)},
                  {"state", pop_state(entry.states)},
                  {"source", "UPLOADED"}};
  // Copied because the entry is moved into the map before the answer is built.
  Json record = entry.record;
  files_["files/" + id] = std::move(entry);
  return Reply::json({{"file", record}}).header("X-Goog-Upload-Status", "final");
}

// Cuts one page out of `items`. The token is just the offset of the next page, so nothing is kept
// between calls, and a deletion between two pages shifts what follows. Five items at page size 2
// give items 0-1 with "page-2", items 2-3 with "page-4", then item 4 without a token.
Reply GenAiServer::list_reply(const RecordedRequest& request, const std::string& member,
                              const std::vector<Json>& items) const {
  std::size_t offset = 0;
  if (auto token = query_value(request, "pageToken")) {
    if (token->rfind("page-", 0) != 0)
      return status_reply(400, "INVALID_ARGUMENT", "Bad page token.");
    offset = std::stoul(token->substr(5));
  }
  std::size_t size = static_cast<std::size_t>(page_size_);
  // A pageSize in the request overrides the size given to the constructor.
  if (auto asked = query_value(request, "pageSize"))
    size = std::stoul(*asked);
  Json body = Json::object();
  // The service leaves an empty collection out altogether.
  if (offset < items.size()) {
    Json page = Json::array();
    for (std::size_t i = offset; i < items.size() && i < offset + size; ++i)
      page.push_back(items[i]);
    body[member] = std::move(page);
  }
  // The token appears only while items remain; its absence is what tells a client to stop.
  if (offset + size < items.size())
    body["nextPageToken"] = "page-" + std::to_string(offset + size);
  return Reply::json(body);
}

void GenAiServer::route_files() {
  http_.route("POST", "/upload/v1beta/files", [this](const RecordedRequest& request) {
    std::lock_guard lock(mutex_);
    if (request.header("X-Goog-Upload-Command") == "start")
      return start_upload(request, "files");
    return finish_file_upload(request);
  });
  http_.route("GET", "/v1beta/files", [this](const RecordedRequest& request) {
    std::lock_guard lock(mutex_);
    std::vector<Json> records;
    // Listing copies the records as they stand and uses up no scripted state. The order is that of
    // the keys as text, so file-10 comes before file-2.
    for (const auto& [name, entry] : files_)
      records.push_back(entry.record);
    return list_reply(request, "files", records);
  });
  // Routes for every id exist from the start, and each handler checks at request time whether the
  // resource does. `name` is captured by value because the loop's string is gone by then.
  for (int slot = 1; slot <= kSlots; ++slot) {
    const std::string name = "files/file-" + std::to_string(slot);
    http_.route("GET", "/v1beta/" + name, [this, name](const RecordedRequest&) {
      std::lock_guard lock(mutex_);
      auto it = files_.find(name);
      // Unknown and deleted files answer 403, where batches and stores answer 404, so client code
      // has to handle both. substr(6) drops the "files/" prefix from the message.
      if (it == files_.end())
        return status_reply(403, "PERMISSION_DENIED",
                            "You do not have permission to access the File " + name.substr(6) +
                                " or it may not exist.");
      it->second.record["state"] = pop_state(it->second.states);
      // Tested after the state has moved on, so the error comes with the very read that turns
      // FAILED. It is written to the stored record, and later listings therefore show it as well.
      if (it->second.record["state"] == "FAILED" && !file_error_.is_null())
        it->second.record["error"] = file_error_;
      return Reply::json(it->second.record);
    });
    http_.route("DELETE", "/v1beta/" + name, [this, name](const RecordedRequest&) {
      std::lock_guard lock(mutex_);
      if (files_.erase(name) == 0)
        return status_reply(403, "PERMISSION_DENIED", "No such file.");
      return Reply::json(Json::object());
    });
  }
}

// Renders a job as a long-running operation. Only a read by name passes `advance`; creation and
// listings show the current state without using up a scripted one.
Json GenAiServer::batch_operation(const std::string& name, BatchEntry& batch, bool advance) {
  if (advance)
    batch.state = pop_state(batch.states);
  const Json& requests = batch.body["batch"]["inputConfig"]["requests"]["requests"];
  Json metadata = {
      {"@type", "type.googleapis.com/google.ai.generativelanguage.v1main.GenerateContentBatch"},
      {"model", batch.body["batch"]["model"]},
      {"createTime", "2026-12-16T10:00:00.000000Z"},
      {"updateTime", "2026-12-16T10:05:00.000000Z"},
      {"batchStats", {{"requestCount", std::to_string(requests.size())}}},
      {"state", batch.state},
      {"name", name}};
  if (batch.body["batch"].contains("displayName"))
    metadata["displayName"] = batch.body["batch"]["displayName"];
  Json operation = {{"name", name}, {"metadata", metadata}};
  // States are matched by their ending, so a script may use any prefix before SUCCEEDED.
  if (batch.state.ends_with("SUCCEEDED")) {
    Json responses = Json::array();
    for (std::size_t i = 0; i < requests.size(); ++i) {
      const Json& request = requests[i];
      Json entry = Json::object();
      // Positions count from zero but the answer texts from one: with position 1 of three requests
      // failing, the entries are "Answer 1.", the error and "Answer 3.".
      if (auto failed = failed_requests_.find(i); failed != failed_requests_.end()) {
        entry["error"] = failed->second;
      } else {
        const std::string text = "Answer " + std::to_string(i + 1) + ".";
        entry["response"] = {
            {"candidates",
             {{{"content", {{"parts", {{{"text", text}}}}, {"role", "model"}}},
               {"finishReason", "STOP"},
               {"index", 0}}}},
            {"usageMetadata",
             {{"promptTokenCount", 4}, {"candidatesTokenCount", 2}, {"totalTokenCount", 6}}},
            {"modelVersion", model_},
            {"responseId", "resp-" + std::to_string(i + 1)}};
      }
      // Echoed for failed requests as well, so a client can match every entry to its request.
      if (request.contains("metadata"))
        entry["metadata"] = request["metadata"];
      responses.push_back(std::move(entry));
    }
    Json inlined = {{"inlinedResponses", {{"inlinedResponses", responses}}}};
    operation["metadata"]["output"] = inlined;
    operation["done"] = true;
    operation["response"] = inlined;
    // Added after `inlined` was copied into metadata.output, so only the response carries the type
    // tag.
    operation["response"]["@type"] =
        "type.googleapis.com/google.ai.generativelanguage.v1main.GenerateContentBatchOutput";
  } else if (batch.state.ends_with("FAILED") && !batch_error_.is_null()) {
    // Reached only when an error is scripted; a failed job without one takes the next branch and
    // is done with no error record.
    operation["done"] = true;
    operation["error"] = batch_error_;
  } else if (!batch.state.ends_with("PENDING") && !batch.state.ends_with("RUNNING")) {
    // Any other final state, such as BATCH_STATE_CANCELLED, is done with neither response nor
    // error.
    operation["done"] = true;
  }
  return operation;
}

void GenAiServer::route_batches() {
  http_.route("POST", "/v1beta/models/" + model_ + ":batchGenerateContent",
              [this](const RecordedRequest& request) {
                std::lock_guard lock(mutex_);
                Json body = request.json();
                if (!body.contains("batch") || !body["batch"].contains("inputConfig"))
                  return status_reply(400, "INVALID_ARGUMENT", "A batch needs its input.");
                // The number is taken only after the body is accepted. A refused request thus
                // leaves no gap for the loops that walk from 1 to next_batch_ - 1.
                const std::string name = "batches/batch-" + std::to_string(next_batch_++);
                // A new job reports pending whatever the script says; the first scripted state
                // shows at the first read by name. With the default script that is PENDING on
                // creation, then SUCCEEDED.
                BatchEntry entry{
                    std::move(body),
                    std::deque<std::string>(batch_states_.begin(), batch_states_.end()),
                    "BATCH_STATE_PENDING"};
                auto& batch = batches_[name] = std::move(entry);
                return Reply::json(batch_operation(name, batch, false));
              });
  http_.route("GET", "/v1beta/batches", [this](const RecordedRequest& request) {
    std::lock_guard lock(mutex_);
    std::vector<Json> operations;
    for (int i = 1; i < next_batch_; ++i) {
      const std::string name = "batches/batch-" + std::to_string(i);
      operations.push_back(batch_operation(name, batches_.at(name), false));
    }
    return list_reply(request, "operations", operations);
  });
  for (int slot = 1; slot <= kSlots; ++slot) {
    const std::string name = "batches/batch-" + std::to_string(slot);
    http_.route("GET", "/v1beta/" + name, [this, name](const RecordedRequest&) {
      std::lock_guard lock(mutex_);
      auto it = batches_.find(name);
      if (it == batches_.end())
        return status_reply(404, "NOT_FOUND", "Requested entity was not found.");
      return Reply::json(batch_operation(name, it->second, true));
    });
    http_.route("POST", "/v1beta/" + name + ":cancel", [this, name](const RecordedRequest&) {
      std::lock_guard lock(mutex_);
      auto it = batches_.find(name);
      if (it == batches_.end())
        return status_reply(404, "NOT_FOUND", "Requested entity was not found.");
      // Replaces the rest of the script but not the current state, so the job turns cancelled at
      // its next read by name and listings show the old state until then.
      it->second.states = {"BATCH_STATE_CANCELLED"};
      return Reply::json(Json::object());
    });
  }
}

Reply GenAiServer::finish_store_upload(const RecordedRequest& request, const std::string& store) {
  Reply refusal = Reply::json({});
  auto upload = take_upload(request, refusal);
  if (!upload)
    return refusal;
  const std::string name = store + "/upload/operations/op-" + std::to_string(next_operation_++);
  // Each import counts down on its own. With 2, the upload's answer is not done, the first read
  // leaves 1, and the second reaches 0 and reports done.
  operations_[name] = import_pending_reads_;
  Json operation = {{"name", name}};
  // With no reads to wait for, the upload's own answer is already done and carries the scripted
  // error, if there is one.
  if (import_pending_reads_ == 0) {
    operation["done"] = true;
    if (!import_error_.is_null())
      operation["error"] = import_error_;
  }
  return Reply::json(operation).header("X-Goog-Upload-Status", "final");
}

void GenAiServer::route_stores() {
  http_.route("POST", "/v1beta/fileSearchStores", [this](const RecordedRequest& request) {
    std::lock_guard lock(mutex_);
    const std::string name = "fileSearchStores/store-" + std::to_string(next_store_++);
    Json store = {{"name", name}};
    const Json config = request.json();
    // The request spells this display_name and the record displayName. Without it the record has
    // no such field.
    if (config.contains("display_name"))
      store["displayName"] = config["display_name"];
    store["createTime"] = "2026-12-16T10:00:00.000000Z";
    store["updateTime"] = "2026-12-16T10:00:00.000000Z";
    stores_[name] = store;
    return Reply::json(store);
  });
  http_.route("GET", "/v1beta/fileSearchStores", [this](const RecordedRequest& request) {
    std::lock_guard lock(mutex_);
    std::vector<Json> records;
    for (const auto& [name, store] : stores_)
      records.push_back(store);
    return list_reply(request, "fileSearchStores", records);
  });
  for (int slot = 1; slot <= kSlots; ++slot) {
    const std::string store = "fileSearchStores/store-" + std::to_string(slot);
    http_.route("DELETE", "/v1beta/" + store, [this, store](const RecordedRequest&) {
      std::lock_guard lock(mutex_);
      // Only the store goes; its operations stay in operations_ and can still be read.
      if (stores_.erase(store) == 0)
        return status_reply(404, "NOT_FOUND", "No such store.");
      return Reply::json(Json::object());
    });
    http_.route("POST", "/upload/v1beta/" + store + ":uploadToFileSearchStore",
                [this, store](const RecordedRequest& request) {
                  std::lock_guard lock(mutex_);
                  // Checked for both steps, so a store deleted between start and finalize refuses
                  // the finalize with 404.
                  if (!stores_.contains(store))
                    return status_reply(404, "NOT_FOUND", "No such store.");
                  if (request.header("X-Goog-Upload-Command") == "start")
                    return start_upload(request, store);
                  return finish_store_upload(request, store);
                });
    // One counter numbers the operations of all stores, so an import into store-2 that follows one
    // into store-1 is op-2. Every pair of store and number therefore needs a route.
    for (int op = 1; op <= kSlots; ++op) {
      const std::string name = store + "/upload/operations/op-" + std::to_string(op);
      http_.route("GET", "/v1beta/" + name, [this, name](const RecordedRequest&) {
        std::lock_guard lock(mutex_);
        // Counted before the lookup, so reads of unknown operations count too.
        ++operation_reads_;
        auto it = operations_.find(name);
        if (it == operations_.end())
          return status_reply(404, "NOT_FOUND", "No such operation.");
        Json operation = {{"name", name}};
        // Decremented before the test, so the read that reaches 0 already reports done. It never
        // drops below 0, which keeps later reads done.
        if (it->second > 0)
          --it->second;
        if (it->second == 0) {
          operation["done"] = true;
          // A finished import has either an error or a response. The parent is the name up to
          // "/upload/", here "fileSearchStores/store-1" for an operation of the first store.
          if (!import_error_.is_null())
            operation["error"] = import_error_;
          else
            operation["response"] = {
                {"@type",
                 "type.googleapis.com/"
                 "google.ai.generativelanguage.v1main.UploadToFileSearchStoreResponse"},
                {"parent", name.substr(0, name.find("/upload/"))}};
        }
        return Reply::json(operation);
      });
    }
  }
}

}  // namespace morv_test
