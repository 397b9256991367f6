/*
 * Runs a fake xAI gRPC server on the loopback interface, answering chat, image and model calls
 * from a queue of scripted replies and file calls from an in-memory store. Each service records
 * the request it receives and then takes a reply or touches the store, all in one shared state
 * guarded by one mutex. Streaming calls are driven by reactors that start one operation at a time
 * and continue from its callback. A test queues replies first, points its client at the address,
 * and then reads back the recorded calls or waits for cancellations and closed connections.
 */
#include "tests/support/xai_server.hpp"

#include <google/protobuf/util/json_util.h>
#include <grpcpp/grpcpp.h>

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "platform/xai/internal/tsan_handoff.hpp"
#include "platform/xai/proto/chat.grpc.pb.h"
#include "platform/xai/proto/files.grpc.pb.h"
#include "platform/xai/proto/image.grpc.pb.h"
#include "platform/xai/proto/models.grpc.pb.h"
#include "tests/support/fixtures.hpp"
#include "tests/support/loopback_listener.hpp"

namespace morv_test {

namespace {

using platform::xai::internal::hand_to_grpc;
using platform::xai::internal::taken_from_grpc;

using morv_core::Json;

// One answer queued by a test. A nonzero code ends the call with that gRPC status and message.
// Only the chat service looks at hang: a streamed call sends its messages and then stays open,
// while a complete one gets no answer at all.
struct ScriptedReply {
  std::vector<Json> messages;
  int code = 0;
  std::string message;
  bool hang = false;
};

// Uses protobuf's JSON mapping, which by default rejects unknown fields, so a misspelled field in
// a script throws instead of being dropped.
template <class Message>
Message from_json(const Json& json) {
  Message message;
  const auto status = google::protobuf::util::JsonStringToMessage(json.dump(), &message);
  if (!status.ok()) {
    throw std::runtime_error("bad scripted xAI message: " + std::string(status.message()) + " in " +
                             json.dump());
  }
  return message;
}

Json to_json(const google::protobuf::Message& message) {
  std::string text;
  google::protobuf::util::JsonPrintOptions options;
  // Recorded requests then use the names of the .proto files, such as file_id rather than fileId.
  // Fields without presence that hold their default value are left out of the JSON, so a test
  // finds them absent, not zero.
  options.preserve_proto_field_names = true;
  (void)google::protobuf::util::MessageToJsonString(message, &text, options);
  return Json::parse(text);
}

}  // namespace

// Shared by gRPC's callback threads, the relay and the test's own thread; the mutex guards the
// script, the recorded calls, the files and the counters. The services are declared before the
// server because the server keeps plain pointers to them: members are destroyed in reverse order,
// so the server goes first.
struct XaiServer::State {
  mutable std::mutex mutex;
  std::condition_variable cancelled_cv;
  std::vector<ScriptedReply> replies;
  // Counts the replies taken, and goes on counting past the end of the queue.
  std::size_t next = 0;
  std::vector<XaiCall> calls;
  int cancelled = 0;
  std::vector<std::unique_ptr<grpc::Service>> services;
  std::unique_ptr<grpc::Server> server;
  int port = 0;

  struct StoredFile {
    std::string id;
    std::string filename;
    std::string data;
  };
  std::vector<StoredFile> files;
  int next_file = 1;
  bool hold_content = false;

  // The counting relay, when asked for; stopped before the service.
  std::optional<LoopbackListener> relay;
  std::condition_variable closed_cv;
  std::size_t connections = 0;
  std::size_t closed = 0;

  // Callers hold `mutex`.
  std::string store(std::string filename, std::string data) {
    // Ids come from a counter, not from the number of files, so a deleted id is not given out
    // again: after file_1 is deleted, the next upload is file_2.
    files.push_back({"file_" + std::to_string(next_file++), std::move(filename), std::move(data)});
    return files.back().id;
  }

  ScriptedReply take(std::string method, const google::protobuf::Message& request,
                     const grpc::ServerContextBase& context) {
    // Recording and choosing happen under one lock, so with concurrent calls the n-th call
    // recorded by this method also gets the n-th reply.
    std::lock_guard lock(mutex);
    record(std::move(method), request, context);
    if (replies.empty()) {
      // 12 is gRPC's UNIMPLEMENTED.
      return ScriptedReply{{}, 12, "no scripted reply", false};
    }
    // The last reply repeats once the queue is used up: with two replies, three calls get indexes
    // 0, 1 and 1. The reply is copied, so the caller can use it after the lock is released.
    const ScriptedReply reply = replies[std::min(next, replies.size() - 1)];
    ++next;
    return reply;
  }

  // Callers hold `mutex`.
  void record(std::string method, const google::protobuf::Message& request,
              const grpc::ServerContextBase& context) {
    XaiCall call{std::move(method), to_json(request), {}, std::nullopt};
    const auto& metadata = context.client_metadata();
    if (auto it = metadata.find("authorization"); it != metadata.end()) {
      // The metadata value is not null-terminated, so its length is passed along.
      call.authorization = std::string(it->second.data(), it->second.size());
    }
    const auto deadline = context.deadline();
    // gRPC reports a call without a deadline as the greatest time point, and such a call keeps
    // nullopt. Otherwise the time left at this moment is stored, which is somewhat less than what
    // the client set.
    if (deadline != std::chrono::system_clock::time_point::max()) {
      call.deadline_seconds =
          std::chrono::duration<double>(deadline - std::chrono::system_clock::now()).count();
    }
    calls.push_back(std::move(call));
  }

  // Takes the mutex itself, so a caller must not already hold it.
  void note_cancelled() {
    std::lock_guard lock(mutex);
    ++cancelled;
    cancelled_cv.notify_all();
  }
};

namespace {

grpc::Status status_of(const ScriptedReply& reply) {
  return reply.code == 0 ? grpc::Status::OK
                         : grpc::Status(static_cast<grpc::StatusCode>(reply.code), reply.message);
}

// Fills a unary response from the first scripted message only. With no message the response keeps
// its default values and the call still succeeds; with a failure code the response is not touched.
template <class Response>
grpc::Status answer(const ScriptedReply& reply, Response* response) {
  if (reply.code != 0) {
    return status_of(reply);
  }
  if (!reply.messages.empty()) {
    *response = from_json<Response>(reply.messages.front());
  }
  return grpc::Status::OK;
}

// A call held open until the client cancels it (or its deadline passes).
class HangingUnary final : public grpc::ServerUnaryReactor {
 public:
  explicit HangingUnary(XaiServer::State& state) : state_(state) {}
  void OnCancel() override {
    const auto taken = taken_from_grpc();
    state_.note_cancelled();
    // gRPC calls OnDone only after Finish, so a cancelled call has to finish too, or the reactor
    // would never be deleted.
    hand_to_grpc([&] { Finish(grpc::Status::CANCELLED); });
  }
  void OnDone() override {
    const auto taken = taken_from_grpc();
    // OnDone is the last callback for a reactor, which makes it the place where one created with
    // new frees itself.
    delete this;
  }

 private:
  XaiServer::State& state_;
};

// Writes the scripted chunks one by one, then finishes with the scripted
// status, or holds the stream open until the client cancels it.
class ChunkWriter final : public grpc::ServerWriteReactor<xai_api::GetChatCompletionChunk> {
 public:
  ChunkWriter(XaiServer::State& state, ScriptedReply reply)
      : state_(state), reply_(std::move(reply)) {
    // The headers first: the chunks and the status then go out from
    // callbacks. Anything started here is only sent, and its message
    // serialised, by gRPC's inline code once this reactor is returned, out
    // of ThreadSanitizer's sight.
    hand_to_grpc([&] { StartSendInitialMetadata(); });
  }
  void OnSendInitialMetadataDone(bool ok) override {
    const auto taken = taken_from_grpc();
    // When the operation failed, nothing more is written and finishing is left to OnCancel.
    if (ok) {
      write_next();
    }
  }
  void OnWriteDone(bool ok) override {
    const auto taken = taken_from_grpc();
    if (ok) {
      write_next();
    }
  }
  void OnCancel() override {
    const auto taken = taken_from_grpc();
    state_.note_cancelled();
    finish(grpc::Status::CANCELLED);
  }
  void OnDone() override {
    const auto taken = taken_from_grpc();
    delete this;
  }

 private:
  // gRPC allows one write in flight, so each completed write starts the next. With two chunks, the
  // headers' callback writes chunk 0, its completion writes chunk 1, and the completion after that
  // finds nothing left and finishes, unless the reply hangs.
  void write_next() {
    if (next_ < reply_.messages.size()) {
      current_ = from_json<xai_api::GetChatCompletionChunk>(reply_.messages[next_++]);
      hand_to_grpc([&] { StartWrite(&current_); });
    } else if (!reply_.hang) {
      finish(status_of(reply_));
    }
  }
  void finish(grpc::Status status) {
    // OnCancel can run alongside a write callback, and Finish may be called only once per call.
    // The atomic exchange lets the first caller through and turns the second away.
    if (!finished_.exchange(true)) {
      hand_to_grpc([&] { Finish(std::move(status)); });
    }
  }

  XaiServer::State& state_;
  ScriptedReply reply_;
  std::size_t next_ = 0;
  // A member rather than a local, because gRPC may read the message until OnWriteDone.
  xai_api::GetChatCompletionChunk current_;
  std::atomic<bool> finished_{false};
};

// Answers chat calls through the callback API, so a call held open does not keep a server thread
// waiting.
class ChatService final : public xai_api::Chat::CallbackService {
 public:
  explicit ChatService(XaiServer::State& state) : state_(state) {}

  grpc::ServerUnaryReactor* GetCompletion(grpc::CallbackServerContext* context,
                                          const xai_api::GetCompletionsRequest* request,
                                          xai_api::GetChatCompletionResponse* response) override {
    auto reply = state_.take("GetCompletion", *request, *context);
    if (reply.hang) {
      return new HangingUnary(state_);
    }
    // The default reactor belongs to the context, so unlike the reactors made with new it needs no
    // deletion here.
    auto* reactor = context->DefaultReactor();
    reactor->Finish(answer(reply, response));
    return reactor;
  }

  grpc::ServerWriteReactor<xai_api::GetChatCompletionChunk>* GetCompletionChunk(
      grpc::CallbackServerContext* context,
      const xai_api::GetCompletionsRequest* request) override {
    return new ChunkWriter(state_, state_.take("GetCompletionChunk", *request, *context));
  }

 private:
  XaiServer::State& state_;
};

// A synchronous service: gRPC sends the response and the status once the method returns.
class ImageService final : public xai_api::Image::Service {
 public:
  explicit ImageService(XaiServer::State& state) : state_(state) {}
  grpc::Status GenerateImage(grpc::ServerContext* context,
                             const xai_api::GenerateImageRequest* request,
                             xai_api::ImageResponse* response) override {
    return answer(state_.take("GenerateImage", *request, *context), response);
  }

 private:
  XaiServer::State& state_;
};

// Both methods draw from the same queue as chat and image calls, so a test must script its replies
// in the order the client will make the calls.
class ModelsService final : public xai_api::Models::Service {
 public:
  explicit ModelsService(XaiServer::State& state) : state_(state) {}
  grpc::Status GetLanguageModel(grpc::ServerContext* context,
                                const xai_api::GetModelRequest* request,
                                xai_api::LanguageModel* response) override {
    return answer(state_.take("GetLanguageModel", *request, *context), response);
  }
  grpc::Status GetImageGenerationModel(grpc::ServerContext* context,
                                       const xai_api::GetModelRequest* request,
                                       xai_api::ImageGenerationModel* response) override {
    return answer(state_.take("GetImageGenerationModel", *request, *context), response);
  }

 private:
  XaiServer::State& state_;
};

// The creation time is a constant: all files report the same one, and only their position in the
// store tells their order.
xai_api::File file_message(const XaiServer::State::StoredFile& stored) {
  xai_api::File file;
  file.set_id(stored.id);
  file.set_filename(stored.filename);
  file.set_size(static_cast<std::int64_t>(stored.data.size()));
  file.mutable_created_at()->set_seconds(1752484897);
  return file;
}

// Takes the name, then the pieces, and stores the file.
class UploadReader final : public grpc::ServerReadReactor<xai_api::UploadFileChunk> {
 public:
  UploadReader(XaiServer::State& state, grpc::CallbackServerContext& context, xai_api::File* file)
      : state_(state), context_(context), file_(file) {
    // The first read starts here, and each OnReadDone starts the next, so one piece at a time is
    // in flight.
    hand_to_grpc([&] { StartRead(&piece_); });
  }
  void OnReadDone(bool ok) override {
    const auto taken = taken_from_grpc();
    if (ok) {
      // Only the piece carrying the name is recorded. The data pieces are not, so an upload with
      // one such piece makes a single entry in the calls, however much data follows.
      if (piece_.has_init()) {
        name_ = piece_.init().name();
        // This lock ends with the block, before the next read is started.
        std::lock_guard lock(state_.mutex);
        state_.record("UploadFile", piece_, context_);
      } else {
        data_ += piece_.data();
      }
      hand_to_grpc([&] { StartRead(&piece_); });
      return;
    }
    // No further piece arrived, so the upload is complete. Storing the file and reading back the
    // last one share this lock; otherwise a concurrent upload could come between them and its file
    // would be returned.
    std::lock_guard lock(state_.mutex);
    state_.store(name_, std::move(data_));
    *file_ = file_message(state_.files.back());
    hand_to_grpc([&] { Finish(grpc::Status::OK); });
  }
  void OnDone() override {
    const auto taken = taken_from_grpc();
    delete this;
  }

 private:
  XaiServer::State& state_;
  grpc::CallbackServerContext& context_;
  xai_api::File* file_;
  // Reused for every read, so its content must be taken before the next StartRead.
  xai_api::UploadFileChunk piece_;
  std::string name_;
  std::string data_;
};

// Sends a file's bytes 64 KiB at a time, so the client has pieces to join;
// held, it sends the first piece and then waits for the client to cancel.
class ContentWriter final : public grpc::ServerWriteReactor<xai_api::FileContentChunk> {
 public:
  ContentWriter(XaiServer::State& state, std::optional<std::string> data, bool hold)
      : state_(state), data_(std::move(data)), hold_(hold) {
    // As a chunk writer's, the pieces and the status go out from callbacks.
    hand_to_grpc([&] { StartSendInitialMetadata(); });
  }
  void OnSendInitialMetadataDone(bool ok) override {
    const auto taken = taken_from_grpc();
    if (!ok) {
      return;
    }
    // No data means an unknown id. An empty file does have a value, of size zero, and finishes
    // with OK without sending a piece.
    if (!data_) {
      finish(grpc::Status(grpc::StatusCode::NOT_FOUND, "File not found."));
      return;
    }
    write_next();
  }
  void OnWriteDone(bool ok) override {
    const auto taken = taken_from_grpc();
    // Holding takes effect here, after the first piece: no write follows, and only OnCancel
    // finishes the stream. An unknown id or an empty file never gets this far and ends at once
    // even when held.
    if (ok && !hold_) {
      write_next();
    }
  }
  void OnCancel() override {
    const auto taken = taken_from_grpc();
    state_.note_cancelled();
    finish(grpc::Status::CANCELLED);
  }
  void OnDone() override {
    const auto taken = taken_from_grpc();
    delete this;
  }

 private:
  void write_next() {
    // A file of 150000 bytes goes out as pieces of 65536, 65536 and 18928 bytes, since substr
    // stops at the end of the data. The offset is then 196608, past the size, and the next call
    // finishes the stream.
    if (offset_ >= data_->size()) {
      finish(grpc::Status::OK);
      return;
    }
    piece_.set_data(data_->substr(offset_, kPieceBytes));
    offset_ += kPieceBytes;
    hand_to_grpc([&] { StartWrite(&piece_); });
  }
  void finish(grpc::Status status) {
    if (!finished_.exchange(true)) {
      hand_to_grpc([&] { Finish(std::move(status)); });
    }
  }
  static constexpr std::size_t kPieceBytes = 64 * 1024;
  XaiServer::State& state_;
  std::optional<std::string> data_;
  bool hold_;
  std::size_t offset_ = 0;
  xai_api::FileContentChunk piece_;
  std::atomic<bool> finished_{false};
};

// The offset a pagination token stands for; nullopt for a token this store
// did not give.
std::optional<std::size_t> page_offset(const xai_api::ListFilesRequest& request) {
  if (!request.has_pagination_token()) {
    return 0;
  }
  // A token is the decimal index of the next file, as ListFiles writes it.
  const std::string& token = request.pagination_token();
  std::size_t offset = 0;
  const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), offset);
  // Parsing stops at the first character that is not a digit, so "12x" would pass as 12 without
  // the check that the whole token was read.
  if (error != std::errc() || end != token.data() + token.size()) {
    return std::nullopt;
  }
  return offset;
}

// A file store kept in memory; unknown ids are NOT_FOUND.
class FilesService final : public xai_api::Files::CallbackService {
 public:
  explicit FilesService(XaiServer::State& state) : state_(state) {}

  grpc::ServerReadReactor<xai_api::UploadFileChunk>* UploadFile(
      grpc::CallbackServerContext* context, xai_api::File* file) override {
    // Nothing is recorded yet: the file's name arrives only with a piece the reader receives.
    return new UploadReader(state_, *context, file);
  }
  grpc::ServerUnaryReactor* ListFiles(grpc::CallbackServerContext* context,
                                      const xai_api::ListFilesRequest* request,
                                      xai_api::ListFilesResponse* response) override {
    std::lock_guard lock(state_.mutex);
    state_.record("ListFiles", *request, *context);
    const auto offset = page_offset(*request);
    if (!offset) {
      return finished(
          context, grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "Invalid pagination token."));
    }
    // A limit of zero or less counts as not given and becomes 100.
    const std::size_t limit = request->limit() > 0 ? request->limit() : 100;
    // With five files and a limit of 2, the first page holds indexes 0 and 1 and the token "2",
    // the second 2 and 3 and the token "4", the third index 4 and no token. An offset past the
    // last file gives an empty page without a token.
    const std::size_t end = std::min(state_.files.size(), *offset + limit);
    for (std::size_t index = *offset; index < end; ++index) {
      *response->add_data() = file_message(state_.files[index]);
    }
    if (end < state_.files.size()) {
      response->set_pagination_token(std::to_string(end));
    }
    return finished(context, grpc::Status::OK);
  }
  grpc::ServerUnaryReactor* RetrieveFile(grpc::CallbackServerContext* context,
                                         const xai_api::RetrieveFileRequest* request,
                                         xai_api::File* file) override {
    std::lock_guard lock(state_.mutex);
    state_.record("RetrieveFile", *request, *context);
    const auto* stored = find(request->file_id());
    if (stored != nullptr) {
      *file = file_message(*stored);
    }
    return finished(context, status_for(stored));
  }
  grpc::ServerWriteReactor<xai_api::FileContentChunk>* RetrieveFileContent(
      grpc::CallbackServerContext* context,
      const xai_api::RetrieveFileContentRequest* request) override {
    std::optional<std::string> data;
    bool hold = false;
    {
      std::lock_guard lock(state_.mutex);
      state_.record("RetrieveFileContent", *request, *context);
      if (const auto* stored = find(request->file_id())) {
        // Copied under the lock, so deleting the file while it is being sent does not disturb the
        // writer.
        data = stored->data;
      }
      // Reading the flag also clears it, so one request for a hold affects one content call, even
      // if that call's id is unknown.
      hold = std::exchange(state_.hold_content, false);
    }
    // Outside the store's lock: the writer starts an operation, and
    // callbacks take that lock.
    return new ContentWriter(state_, std::move(data), hold);
  }
  grpc::ServerUnaryReactor* DeleteFile(grpc::CallbackServerContext* context,
                                       const xai_api::DeleteFileRequest* request,
                                       xai_api::DeleteFileResponse* response) override {
    std::lock_guard lock(state_.mutex);
    state_.record("DeleteFile", *request, *context);
    const auto* stored = find(request->file_id());
    if (stored != nullptr) {
      // The response is filled in before the erase, because the found pointer leads into the
      // vector being changed.
      response->set_id(stored->id);
      response->set_deleted(true);
      // Compares with the request's id rather than the stored one, which erase_if may move or
      // destroy while it runs.
      std::erase_if(state_.files, [&](const auto& file) { return file.id == request->file_id(); });
    }
    // After the erase the found pointer must not be used, so the response's deleted flag decides
    // between OK and NOT_FOUND.
    return finished(context, status_for(response->deleted() ? response : nullptr));
  }

 private:
  // Returns a pointer into the vector, valid only while the caller holds the mutex and no file is
  // added or removed.
  const XaiServer::State::StoredFile* find(const std::string& id) const {
    for (const auto& stored : state_.files) {
      if (stored.id == id) {
        return &stored;
      }
    }
    return nullptr;
  }
  // Looks only at whether the pointer is null, which lets a stored file or a response stand for
  // success.
  template <class T>
  static grpc::Status status_for(const T* found) {
    return found != nullptr ? grpc::Status::OK
                            : grpc::Status(grpc::StatusCode::NOT_FOUND, "File not found.");
  }
  static grpc::ServerUnaryReactor* finished(grpc::CallbackServerContext* context,
                                            grpc::Status status) {
    auto* reactor = context->DefaultReactor();
    reactor->Finish(std::move(status));
    return reactor;
  }

  XaiServer::State& state_;
};

// Counts the connection, forwards it to the service, and counts its end.
boost::asio::awaitable<void> counted_relay(XaiServer::State& state, int port,
                                           boost::asio::ip::tcp::socket client) {
  namespace asio = boost::asio;
  {
    // The lock has its own scope so that it is released before the coroutine suspends; held across
    // a co_await, it would block the callbacks that need it.
    std::lock_guard lock(state.mutex);
    ++state.connections;
  }
  asio::ip::tcp::socket upstream(client.get_executor());
  boost::system::error_code error;
  co_await upstream.async_connect(
      asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)),
      asio::redirect_error(asio::use_awaitable, error));
  // A failed connect is reported in the error code instead of thrown, so the closed count below
  // still goes up for it.
  if (!error) {
    co_await relay(client, upstream);
  }
  std::lock_guard lock(state.mutex);
  ++state.closed;
  state.closed_cv.notify_all();
}

}  // namespace

XaiServer::XaiServer() : XaiServer(Options{}) {}

// The services keep references to the state, which therefore lives on the heap at an address that
// does not change.
XaiServer::XaiServer(Options options) : state_(std::make_shared<State>()) {
  state_->services.push_back(std::make_unique<ChatService>(*state_));
  state_->services.push_back(std::make_unique<ImageService>(*state_));
  state_->services.push_back(std::make_unique<ModelsService>(*state_));
  state_->services.push_back(std::make_unique<FilesService>(*state_));
  grpc::ServerBuilder builder;
  // Port 0 lets the system choose a free one, and BuildAndStart writes the choice to the state's
  // port. It stays 0 when binding fails, which the check below relies on.
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &state_->port);
  for (auto& service : state_->services) {
    builder.RegisterService(service.get());
  }
  state_->server = builder.BuildAndStart();
  if (!state_->server || state_->port == 0) {
    throw std::runtime_error("the fake xAI server did not start");
  }
  if (options.count_connections) {
    // Started after the service, whose port it needs. The handler captures a plain reference: the
    // relay is part of the state, and a shared pointer here would let the state keep itself alive.
    State& state = *state_;
    state_->relay.emplace([&state](boost::asio::ip::tcp::socket socket) {
      return counted_relay(state, state.port, std::move(socket));
    });
  }
}

XaiServer::~XaiServer() {
  // The relay goes first, because its connections use both the state and the service behind it.
  state_->relay.reset();
  // Calls still held open are cancelled at once.
  state_->server->Shutdown(std::chrono::system_clock::now());
  state_->server->Wait();
  // Every callback has returned: what they did comes before the state goes.
  const auto taken = taken_from_grpc();
}

// When connections are counted, clients are given the relay's port, so their traffic passes
// through the counter.
std::string XaiServer::address() const {
  const int port = state_->relay ? state_->relay->port() : state_->port;
  return "127.0.0.1:" + std::to_string(port);
}

XaiServer& XaiServer::completion(const std::string& fixture) {
  return reply(Json::parse(read_fixture(fixture)));
}

XaiServer& XaiServer::reply(Json response) {
  std::lock_guard lock(state_->mutex);
  state_->replies.push_back(ScriptedReply{{std::move(response)}, 0, {}, false});
  return *this;
}

XaiServer& XaiServer::chunks(const std::string& fixture) {
  return stream(read_json_lines(fixture));
}

XaiServer& XaiServer::stream(std::vector<Json> chunks) {
  std::lock_guard lock(state_->mutex);
  state_->replies.push_back(ScriptedReply{std::move(chunks), 0, {}, false});
  return *this;
}

// A streamed call sends the chunks before it ends with this status. A unary call checks the code
// first, so for a nonzero code it fails without using them.
XaiServer& XaiServer::status(int code, std::string message, std::vector<Json> chunks) {
  std::lock_guard lock(state_->mutex);
  state_->replies.push_back(ScriptedReply{std::move(chunks), code, std::move(message), false});
  return *this;
}

// The chunks matter only to a streamed call; a complete one is held without sending them.
XaiServer& XaiServer::hang(std::vector<Json> chunks) {
  std::lock_guard lock(state_->mutex);
  state_->replies.push_back(ScriptedReply{std::move(chunks), 0, {}, true});
  return *this;
}

// The count is never reset, so a cancellation that came before this call also satisfies it at
// once. Returns false when the limit passes first.
bool XaiServer::wait_for_cancelled(std::chrono::seconds limit) {
  std::unique_lock lock(state_->mutex);
  return state_->cancelled_cv.wait_for(lock, limit, [this] { return state_->cancelled > 0; });
}

// Stores the file directly, so no upload appears among the recorded calls.
std::string XaiServer::add_file(std::string filename, std::string data) {
  std::lock_guard lock(state_->mutex);
  return state_->store(std::move(filename), std::move(data));
}

XaiServer& XaiServer::hold_content() {
  std::lock_guard lock(state_->mutex);
  state_->hold_content = true;
  return *this;
}

std::size_t XaiServer::stored_file_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->files.size();
}

// Stays 0 unless the server was made with connection counting.
std::size_t XaiServer::connection_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->connections;
}

// The count is a total since the server started, not the number closed during the wait. Without
// the relay it stays at zero, so waiting for one or more runs into the limit and returns false.
bool XaiServer::wait_for_closed(std::size_t count, std::chrono::seconds limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->closed_cv.wait_for(lock, limit, [&] { return state_->closed >= count; });
}

// Returns a copy, which later calls to the server do not change.
std::vector<XaiCall> XaiServer::calls() const {
  std::lock_guard lock(state_->mutex);
  return state_->calls;
}

std::size_t XaiServer::call_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->calls.size();
}

// Polls with a timer every millisecond instead of waiting on a condition variable, which would
// block the event loop that the awaiting code may share with the client. It has no limit of its
// own, so it waits for as long as the calls do not come.
boost::asio::awaitable<void> XaiServer::until_calls(std::size_t count) const {
  boost::asio::steady_timer poll(co_await boost::asio::this_coro::executor);
  while (call_count() < count) {
    poll.expires_after(std::chrono::milliseconds(1));
    co_await poll.async_wait(boost::asio::use_awaitable);
  }
}

// An index past the recorded calls gives a default Json instead of an error.
Json XaiServer::request(std::size_t index) const {
  std::lock_guard lock(state_->mutex);
  return index < state_->calls.size() ? state_->calls[index].request : Json();
}

std::vector<Json> read_json_lines(const std::string& fixture) {
  std::istringstream lines(read_fixture(fixture));
  std::vector<Json> result;
  for (std::string line; std::getline(lines, line);) {
    // Blank lines are skipped, since parsing one as JSON would fail.
    if (!line.empty()) {
      result.push_back(Json::parse(line));
    }
  }
  return result;
}

}  // namespace morv_test
