#include "platform/xai/client.hpp"

#include <google/protobuf/util/json_util.h>
#include <grpcpp/grpcpp.h>

#include <atomic>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include "morv_core/errors.hpp"
#include "platform/xai/errors.hpp"
#include "platform/xai/internal/chat_views.hpp"
#include "platform/xai/internal/request_json.hpp"
#include "platform/xai/internal/tsan_handoff.hpp"
#include "platform/xai/proto/chat.grpc.pb.h"
#include "platform/xai/proto/files.grpc.pb.h"
#include "platform/xai/proto/image.grpc.pb.h"
#include "platform/xai/proto/models.grpc.pb.h"

namespace platform::xai {

namespace {

using morv_core::Json;
namespace asio = boost::asio;

// ---- client parameters ---------------------------------------------------

std::string host_of(std::string_view target) {
  if (target.starts_with('[')) {
    const auto close = target.find(']');
    return std::string(target.substr(1, close == std::string_view::npos ? target.npos : close - 1));
  }
  return std::string(target.substr(0, target.find(':')));
}

bool is_loopback(std::string_view target) {
  const std::string host = host_of(target);
  return host == "localhost" || host == "::1" || host.starts_with("127.");
}

std::string with_port(const std::string& host) {
  const bool bracketed = host.starts_with('[');
  const bool has_port =
      bracketed ? host.find("]:") != std::string::npos : host.find(':') != std::string::npos;
  return has_port ? host : host + ":443";
}

std::shared_ptr<grpc::Channel> make_channel(const ClientOptions& options) {
  grpc::ChannelArguments arguments;
  arguments.SetInt("grpc.enable_retries", 0);
  arguments.SetMaxReceiveMessageSize(kMaxMessageBytes);
  arguments.SetMaxSendMessageSize(kMaxMessageBytes);
  for (const auto& option : options.channel_options) {
    if (!option.is_array() || option.size() != 2 || !option[0].is_string()) {
      throw morv_core::ValueError("A channel option must be a pair of a name and a value.");
    }
    const auto name = option[0].get<std::string>();
    if (option[1].is_number_integer()) {
      arguments.SetInt(name, option[1].get<int>());
    } else if (option[1].is_string()) {
      arguments.SetString(name, option[1].get<std::string>());
    } else {
      throw morv_core::ValueError("The channel option '" + name +
                                  "' must have an integer or text value.");
    }
  }
  const std::string target = with_port(options.api_host);
  // Plaintext only where nothing leaves the machine.
  auto credentials = is_loopback(target) ? grpc::InsecureChannelCredentials()
                                         : grpc::SslCredentials(grpc::SslCredentialsOptions());
  return grpc::CreateCustomChannel(target, credentials, arguments);
}

template <class Message>
Message message_from_json(const Json& json, std::string_view what) {
  Message message;
  google::protobuf::util::JsonParseOptions parse_options;
  parse_options.ignore_unknown_fields = false;
  const auto status =
      google::protobuf::util::JsonStringToMessage(json.dump(), &message, parse_options);
  if (!status.ok()) {
    throw morv_core::ValueError("Invalid xAI " + std::string(what) + ": " +
                                std::string(status.message()));
  }
  return message;
}

// ---- response views ------------------------------------------------------

using internal::response_json;
using internal::strings_json;
using internal::usage_json;

using internal::hand_to_grpc;
using internal::taken_from_grpc;

Json image_json(const xai_api::ImageResponse& response) {
  Json view = {{"base64", ""}, {"url", ""}, {"model", response.model()}};
  if (response.images_size() > 0) {
    view["base64"] = response.images(0).base64();
    view["url"] = response.images(0).url();
    view["respect_moderation"] = response.images(0).respect_moderation();
  }
  if (response.has_usage()) {
    view["usage"] = usage_json(response.usage());
  }
  return view;
}

template <class Model>
Json model_json(const Model& model) {
  return {{"name", model.name()},
          {"version", model.version()},
          {"max_prompt_length", model.max_prompt_length()},
          {"aliases", strings_json(model.aliases())}};
}

Json file_json(const xai_api::File& file) {
  Json view = {{"id", file.id()},
               {"filename", file.filename()},
               {"size", file.size()},
               {"created_at", file.created_at().seconds()}};
  if (file.has_expires_at()) {
    view["expires_at"] = file.expires_at().seconds();
  }
  return view;
}

// ---- the life of a call's state ------------------------------------------
//
// gRPC finishes a call on its own threads and may still be inside its last
// callback when the caller resumes. So a call's state (its context, its
// messages, its reactor and the client that owns the channel) is owned as one
// `CallControl`, whose last reference is never dropped on gRPC's threads:
// completions move their references to the caller's executor, and a stream
// that ends after its consumer let go hands its state to a thread of our own.
// Nothing that gRPC is still finishing is freed under it, and no channel is
// destroyed inside one of gRPC's callbacks.

// What every call shares: its context, whether the caller cancelled it, and
// what must live as long as the call.
struct CallControl {
  // Declared first, destroyed last: the channel outlives the context.
  std::shared_ptr<const void> client;
  grpc::ClientContext context;
  std::atomic<bool> cancel_requested{false};

  void cancel() {
    cancel_requested = true;
    hand_to_grpc([this] { context.TryCancel(); });
  }
};

// Drops `state` on a thread of our own, never on gRPC's.
void release_later(std::shared_ptr<void> state) {
  // Never destroyed: a stream may end while the process exits.
  static auto* const releaser = new asio::thread_pool(1);
  asio::post(*releaser, [state = std::move(state)]() mutable { state.reset(); });
}

// gRPC stays initialised for the life of the process once a client was
// made: with a client per call, each call's end would otherwise shut gRPC
// down, on one of its own threads, while the next call starts it again.
void keep_grpc_initialised() {
  static const bool initialised = [] {
    grpc_init();
    return true;
  }();
  (void)initialised;
}

[[noreturn]] void raise_status(const grpc::Status& status, const CallControl& control) {
  if (status.error_code() == grpc::StatusCode::CANCELLED && control.cancel_requested) {
    throw boost::system::system_error(asio::error::operation_aborted);
  }
  throw rpc_error(static_cast<int>(status.error_code()), status.error_message());
}

// Hands `start` a callback that gRPC calls once, on one of its threads, when
// the awaited step is over; the awaiting coroutine resumes on its own
// executor, which is kept from running out of work meanwhile. The callback
// holds the call's state and moves it, with the executor's work, into what
// it posts, so that gRPC's thread lets go of nothing when it drops the
// callback. A cancellation signal cancels the whole call.
//
// Arguments are taken by reference and the initiation below captures only
// plain pointers: the caller's frame keeps `control` alive.

template <class Result, class Start>
asio::awaitable<Result> await_grpc(const std::shared_ptr<CallControl>& control,
                                   const Start& start) {
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(Result)>(
      [shared = &control, &start](auto handler) {
        using Handler = decltype(handler);
        CallControl* call = shared->get();
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) {
          slot.assign([call](asio::cancellation_type) { call->cancel(); });
        }
        auto executor = asio::prefer(asio::get_associated_executor(handler),
                                     asio::execution::outstanding_work.tracked);
        auto pending = std::make_shared<std::optional<Handler>>(std::move(handler));
        start([pending, executor, control = *shared](Result result) mutable {
          const auto taken = taken_from_grpc();
          auto resume = [pending = std::move(pending), control = std::move(control),
                         result = std::move(result)]() mutable {
            Handler handler = std::move(**pending);
            pending->reset();
            // The awaiting frame holds the call from here on; the handler may
            // run that frame on to its next call, for which this one's
            // client must already be let go of.
            control.reset();
            auto slot = asio::get_associated_cancellation_slot(handler);
            if (slot.is_connected()) {
              slot.clear();
            }
            std::move(handler)(std::move(result));
          };
          auto target = std::move(executor);
          asio::post(target, std::move(resume));
        });
      },
      asio::use_awaitable);
}

}  // namespace

// ---- the client ----------------------------------------------------------

class AsyncClient::Impl : public std::enable_shared_from_this<AsyncClient::Impl> {
 public:
  explicit Impl(const ClientOptions& options)
      : channel_(make_channel(options)),
        chat_(xai_api::Chat::NewStub(channel_)),
        image_(xai_api::Image::NewStub(channel_)),
        models_(xai_api::Models::NewStub(channel_)),
        files_(xai_api::Files::NewStub(channel_)),
        authorization_("Bearer " + options.api_key->reveal()),
        timeout_(options.timeout) {}

  // A call keeps this client, and so its channel and stubs, until it ends,
  // whatever the caller does with the client meanwhile.
  std::shared_ptr<CallControl> new_call() const {
    auto control = std::make_shared<CallControl>();
    control->client = shared_from_this();
    prepare(control->context);
    return control;
  }

  void prepare(grpc::ClientContext& context) const {
    context.AddMetadata("authorization", authorization_);
    context.set_deadline(std::chrono::system_clock::now() +
                         std::chrono::duration_cast<std::chrono::system_clock::duration>(
                             std::chrono::duration<double>(timeout_)));
  }

  // `method(context, request, response, done)` starts the call.
  // The messages live in the call's control, which `done` carries back to
  // the caller's executor.
  template <class Request, class Response, class Method>
  asio::awaitable<Response> unary(Request request, const Method& method) {
    struct Call : CallControl {
      Request request;
      Response response;
    };
    auto call = std::make_shared<Call>();
    call->client = shared_from_this();
    prepare(call->context);
    call->request = std::move(request);
    std::shared_ptr<CallControl> control = call;
    const auto start = [&](std::function<void(grpc::Status)> done) {
      hand_to_grpc(
          [&] { method(&call->context, &call->request, &call->response, std::move(done)); });
    };
    grpc::Status status = co_await await_grpc<grpc::Status>(control, start);
    if (!status.ok()) {
      raise_status(status, *control);
    }
    co_return std::move(call->response);
  }

  xai_api::Chat::Stub& chat() { return *chat_; }
  xai_api::Image::Stub& image() { return *image_; }
  xai_api::Models::Stub& models() { return *models_; }
  xai_api::Files::Stub& files() { return *files_; }

 private:
  std::shared_ptr<grpc::Channel> channel_;
  std::unique_ptr<xai_api::Chat::Stub> chat_;
  std::unique_ptr<xai_api::Image::Stub> image_;
  std::unique_ptr<xai_api::Models::Stub> models_;
  std::unique_ptr<xai_api::Files::Stub> files_;
  std::string authorization_;
  double timeout_;
};

// Reads a file's pieces into one text; the call ends with its status.
class FileContentReader final : public grpc::ClientReadReactor<xai_api::FileContentChunk> {
 public:
  FileContentReader(std::shared_ptr<CallControl> control, std::size_t max_bytes,
                    std::function<void(grpc::Status)> done)
      : control_(std::move(control)), max_bytes_(max_bytes), done_(std::move(done)) {}

  void start(xai_api::Files::Stub& stub, xai_api::RetrieveFileContentRequest request) {
    request_ = std::move(request);
    hand_to_grpc([&] {
      stub.async()->RetrieveFileContent(&control_->context, &request_, this);
      StartRead(&piece_);
      StartCall();
    });
  }
  void OnReadDone(bool ok) override {
    const auto taken = taken_from_grpc();
    if (!ok) {
      return;
    }
    if (piece_.data().size() > max_bytes_ - data.size()) {
      too_large_ = true;
      hand_to_grpc([this] { control_->context.TryCancel(); });
      return;
    }
    data += piece_.data();
    hand_to_grpc([this] { StartRead(&piece_); });
  }
  void OnDone(const grpc::Status& status) override {
    const auto taken = taken_from_grpc();
    auto done = std::move(done_);
    done(too_large_
             ? grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED,
                            "The file is larger than " + std::to_string(max_bytes_) + " bytes.")
             : status);
  }

  std::string data;

 private:
  std::shared_ptr<CallControl> control_;
  std::size_t max_bytes_;
  std::function<void(grpc::Status)> done_;
  xai_api::RetrieveFileContentRequest request_;
  xai_api::FileContentChunk piece_;
  bool too_large_ = false;
};

// Sends the name, then the bytes piece by piece, one write at a time.
class FileUploader final : public grpc::ClientWriteReactor<xai_api::UploadFileChunk> {
 public:
  FileUploader(std::shared_ptr<CallControl> control, std::function<void(grpc::Status)> done)
      : control_(std::move(control)), done_(std::move(done)) {}

  void start(xai_api::Files::Stub& stub, std::string filename, std::string_view data) {
    data_ = data;
    piece_.mutable_init()->set_name(std::move(filename));
    hand_to_grpc([&] {
      stub.async()->UploadFile(&control_->context, &file, this);
      StartWrite(&piece_);
      StartCall();
    });
  }
  void OnWriteDone(bool ok) override {
    const auto taken = taken_from_grpc();
    if (!ok) {
      return;  // the status tells why
    }
    if (offset_ >= data_.size()) {
      hand_to_grpc([this] { StartWritesDone(); });
      return;
    }
    const std::size_t size = std::min(kUploadPieceBytes, data_.size() - offset_);
    piece_.set_data(data_.data() + offset_, size);
    offset_ += size;
    hand_to_grpc([this] { StartWrite(&piece_); });
  }
  void OnDone(const grpc::Status& status) override {
    const auto taken = taken_from_grpc();
    auto done = std::move(done_);
    done(status);
  }

  xai_api::File file;

 private:
  std::shared_ptr<CallControl> control_;
  std::function<void(grpc::Status)> done_;
  // The caller's bytes: its coroutine stays suspended until the call is done.
  std::string_view data_;
  std::size_t offset_ = 0;
  xai_api::UploadFileChunk piece_;
};

// One streamed call. gRPC's reactor reads ahead of the consumer, up to
// `kReadAheadChunks` chunks or `kReadAheadBytes` bytes held, and resumes
// reading when the consumer takes a chunk. Reading one chunk ahead only would
// make every chunk wait for a wake-up of gRPC's thread and then of the
// consumer's, which costs several times what the chunk's own reading does. A
// hold keeps the call from finishing before the consumer has seen the end of
// the chunks.
class ChatStream::Impl : public grpc::ClientReadReactor<xai_api::GetChatCompletionChunk> {
 public:
  static constexpr std::size_t kReadAheadChunks = 64;
  static constexpr std::size_t kReadAheadBytes = 1024 * 1024;

  using Waiter = std::function<void(bool)>;

  explicit Impl(std::shared_ptr<CallControl> control) : control_(std::move(control)) {}

  void start(std::shared_ptr<Impl> self, xai_api::Chat::Stub& stub,
             xai_api::GetCompletionsRequest request) {
    request_ = std::move(request);
    self_ = std::move(self);
    hand_to_grpc([&] {
      stub.async()->GetCompletionChunk(&control_->context, &request_, this);
      AddHold();
      StartRead(&incoming_);
      StartCall();
    });
  }

  void OnReadDone(bool ok) override {
    const auto taken = taken_from_grpc();
    Waiter waiter;
    bool read_next = false;
    {
      std::lock_guard lock(mutex_);
      if (ok) {
        const std::size_t size = incoming_.ByteSizeLong();
        queued_bytes_ += size;
        queue_.emplace_back(std::move(incoming_), size);
        waiter = std::exchange(waiter_, nullptr);
        read_next = queue_.size() < kReadAheadChunks && queued_bytes_ < kReadAheadBytes;
        paused_ = !read_next;
      }
    }
    if (read_next) {
      hand_to_grpc([this] { StartRead(&incoming_); });
    }
    if (!ok) {
      // The chunks are over; the status follows in OnDone.
      release_hold();
    }
    if (waiter) {
      waiter(true);
    }
  }

  void OnDone(const grpc::Status& status) override {
    const auto taken = taken_from_grpc();
    Waiter waiter;
    std::shared_ptr<Impl> keep;
    {
      std::lock_guard lock(mutex_);
      status_ = status;
      waiter = std::exchange(waiter_, nullptr);
      keep = std::move(self_);
    }
    if (waiter) {
      waiter(true);
    }
    // Last: once let go of, this reactor may be gone at any moment.
    release_later(std::move(keep));
  }

  // Registers `waiter` unless a chunk or the final status is there already.
  bool ready_or_wait(Waiter waiter) {
    std::lock_guard lock(mutex_);
    if (!queue_.empty() || status_) {
      return true;
    }
    waiter_ = std::move(waiter);
    return false;
  }

  // Takes the first chunk read (and resumes reading when it had stopped),
  // else the final status.
  struct Poll {
    std::optional<xai_api::GetChatCompletionChunk> chunk;
    std::optional<grpc::Status> status;
  };
  Poll poll() {
    Poll result;
    bool read_next = false;
    {
      std::lock_guard lock(mutex_);
      if (!queue_.empty()) {
        result.chunk = std::move(queue_.front().first);
        queued_bytes_ -= queue_.front().second;
        queue_.pop_front();
        read_next = paused_ && !status_.has_value();
        paused_ = false;
      } else if (status_) {
        result.status = status_;
      }
    }
    if (read_next) {
      hand_to_grpc([this] { StartRead(&incoming_); });
    }
    return result;
  }

  void abandon() {
    bool finished;
    {
      std::lock_guard lock(mutex_);
      finished = status_.has_value();
      waiter_ = nullptr;
    }
    if (!finished) {
      control_->cancel();
      release_hold();
    }
  }

  const CallControl& control() const { return *control_; }
  std::shared_ptr<CallControl> shared_control() const { return control_; }

  internal::ChatChunks chunks;

 private:
  void release_hold() {
    {
      std::lock_guard lock(mutex_);
      if (hold_released_) {
        return;
      }
      hold_released_ = true;
    }
    hand_to_grpc([this] { RemoveHold(); });
  }

  std::shared_ptr<CallControl> control_;
  xai_api::GetCompletionsRequest request_;
  std::shared_ptr<Impl> self_;
  std::mutex mutex_;
  xai_api::GetChatCompletionChunk incoming_;
  // Chunks read and not yet taken, with their sizes on the wire.
  std::deque<std::pair<xai_api::GetChatCompletionChunk, std::size_t>> queue_;
  std::size_t queued_bytes_ = 0;
  // No read is in flight because the queue is full.
  bool paused_ = false;
  std::optional<grpc::Status> status_;
  Waiter waiter_;
  bool hold_released_ = false;
};

ChatStream::ChatStream(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

ChatStream::~ChatStream() {
  if (impl_) {
    impl_->abandon();
  }
}

asio::awaitable<std::optional<ChatStreamItem>> ChatStream::next() {
  for (;;) {
    auto polled = impl_->poll();
    if (!polled.chunk && !polled.status) {
      auto impl = impl_;
      const auto control = impl->shared_control();
      const auto start = [&impl](std::function<void(bool)> done) {
        if (impl->ready_or_wait(done)) {
          done(true);
        }
      };
      co_await await_grpc<bool>(control, start);
      continue;
    }
    if (polled.status) {
      if (polled.status->ok()) {
        co_return std::nullopt;
      }
      raise_status(*polled.status, impl_->control());
    }
    ChatStreamItem item = impl_->chunks.add(*polled.chunk);
    co_return item;
  }
}

Json ChatStream::response() const {
  return impl_->chunks.response();
}

std::size_t ChatStream::chunk_count() const {
  return impl_->chunks.count();
}

ClientOptions ClientOptions::from_json(const Json& params) {
  ClientOptions options;
  if (params.is_null()) {
    return options;
  }
  if (!params.is_object()) {
    throw morv_core::TypeError("The xAI client parameters must be a mapping.");
  }
  for (const auto& [name, value] : params.items()) {
    if (name == "api_key") {
      if (value.is_string()) {
        options.api_key = morv_core::SecretString(value.get<std::string>());
      } else if (!value.is_null()) {
        throw morv_core::TypeError("The xAI client parameter 'api_key' must be a string.");
      }
    } else if (name == "api_host") {
      if (!value.is_string()) {
        throw morv_core::TypeError("The xAI client parameter 'api_host' must be a string.");
      }
      options.api_host = value.get<std::string>();
    } else if (name == "timeout") {
      if (!value.is_number() || value.get<double>() <= 0) {
        throw morv_core::TypeError(
            "The xAI client parameter 'timeout' must be a positive number of seconds.");
      }
      options.timeout = value.get<double>();
    } else if (name == "channel_options") {
      if (!value.is_array()) {
        throw morv_core::TypeError("The xAI client parameter 'channel_options' must be a list.");
      }
      options.channel_options = value;
    } else {
      throw morv_core::TypeError("AsyncClient.__init__() got an unexpected keyword argument '" +
                                 name + "'");
    }
  }
  return options;
}

AsyncClient::AsyncClient(ClientOptions options) : options_(std::move(options)) {
  if (!options_.api_key || options_.api_key->empty()) {
    const char* from_environment = std::getenv(kApiKeyVariable.data());
    if (from_environment == nullptr || *from_environment == '\0') {
      throw morv_core::ValueError(
          "Trying to read the xAI API key from the XAI_API_KEY environment variable but it "
          "doesn't exist.");
    }
    options_.api_key = morv_core::SecretString(from_environment);
  }
  keep_grpc_initialised();
  impl_ = std::make_shared<Impl>(options_);
}

AsyncClient::~AsyncClient() = default;

namespace {

void require_open(bool closed) {
  if (closed) {
    throw morv_core::RuntimeError("Cannot send a request, as the client has been closed.");
  }
}

}  // namespace

asio::awaitable<Json> AsyncClient::sample(Json request) {
  require_open(closed_);
  auto message = message_from_json<xai_api::GetCompletionsRequest>(
      internal::chat_request_json(std::move(request)), "chat request");
  auto impl = impl_;
  const auto method = [&impl](auto* context, auto* req, auto* resp, auto done) {
    impl->chat().async()->GetCompletion(context, req, resp, std::move(done));
  };
  auto response =
      co_await impl->unary<xai_api::GetCompletionsRequest, xai_api::GetChatCompletionResponse>(
          std::move(message), method);
  co_return response_json(response);
}

asio::awaitable<std::unique_ptr<ChatStream>> AsyncClient::stream(Json request) {
  require_open(closed_);
  auto message = message_from_json<xai_api::GetCompletionsRequest>(
      internal::chat_request_json(std::move(request)), "chat request");
  auto reactor = std::make_shared<ChatStream::Impl>(impl_->new_call());
  reactor->start(reactor, impl_->chat(), std::move(message));
  co_return std::make_unique<ChatStream>(std::move(reactor));
}

asio::awaitable<Json> AsyncClient::generate_image(Json request) {
  require_open(closed_);
  auto message = message_from_json<xai_api::GenerateImageRequest>(
      internal::image_request_json(std::move(request)), "image request");
  auto impl = impl_;
  const auto method = [&impl](auto* context, auto* req, auto* resp, auto done) {
    impl->image().async()->GenerateImage(context, req, resp, std::move(done));
  };
  auto response = co_await impl->unary<xai_api::GenerateImageRequest, xai_api::ImageResponse>(
      std::move(message), method);
  co_return image_json(response);
}

asio::awaitable<Json> AsyncClient::get_language_model(std::string name) {
  require_open(closed_);
  xai_api::GetModelRequest message;
  message.set_name(std::move(name));
  auto impl = impl_;
  const auto method = [&impl](auto* context, auto* req, auto* resp, auto done) {
    impl->models().async()->GetLanguageModel(context, req, resp, std::move(done));
  };
  auto model = co_await impl->unary<xai_api::GetModelRequest, xai_api::LanguageModel>(
      std::move(message), method);
  co_return model_json(model);
}

asio::awaitable<Json> AsyncClient::get_image_generation_model(std::string name) {
  require_open(closed_);
  xai_api::GetModelRequest message;
  message.set_name(std::move(name));
  auto impl = impl_;
  const auto method = [&impl](auto* context, auto* req, auto* resp, auto done) {
    impl->models().async()->GetImageGenerationModel(context, req, resp, std::move(done));
  };
  auto model = co_await impl->unary<xai_api::GetModelRequest, xai_api::ImageGenerationModel>(
      std::move(message), method);
  co_return model_json(model);
}

asio::awaitable<Json> AsyncClient::upload_file(std::string filename, std::string_view data) {
  require_open(closed_);
  auto control = impl_->new_call();
  std::shared_ptr<FileUploader> uploader;
  auto impl = impl_;
  const auto start = [&](std::function<void(grpc::Status)> done) {
    uploader = std::make_shared<FileUploader>(control, std::move(done));
    uploader->start(impl->files(), std::move(filename), data);
  };
  grpc::Status status = co_await await_grpc<grpc::Status>(control, start);
  if (!status.ok()) {
    raise_status(status, *control);
  }
  co_return file_json(uploader->file);
}

asio::awaitable<Json> AsyncClient::list_files() {
  require_open(closed_);
  auto impl = impl_;
  const auto method = [&impl](auto* context, auto* req, auto* resp, auto done) {
    impl->files().async()->ListFiles(context, req, resp, std::move(done));
  };
  auto listed = co_await impl->unary<xai_api::ListFilesRequest, xai_api::ListFilesResponse>(
      xai_api::ListFilesRequest(), method);
  Json data = Json::array();
  for (const auto& file : listed.data()) {
    data.push_back(file_json(file));
  }
  Json view = {{"data", std::move(data)}};
  if (listed.has_pagination_token()) {
    view["pagination_token"] = listed.pagination_token();
  }
  co_return view;
}

asio::awaitable<Json> AsyncClient::retrieve_file(std::string file_id) {
  require_open(closed_);
  xai_api::RetrieveFileRequest message;
  message.set_file_id(std::move(file_id));
  auto impl = impl_;
  const auto method = [&impl](auto* context, auto* req, auto* resp, auto done) {
    impl->files().async()->RetrieveFile(context, req, resp, std::move(done));
  };
  auto file =
      co_await impl->unary<xai_api::RetrieveFileRequest, xai_api::File>(std::move(message), method);
  co_return file_json(file);
}

asio::awaitable<std::string> AsyncClient::retrieve_file_content(std::string file_id,
                                                                std::size_t max_bytes) {
  require_open(closed_);
  xai_api::RetrieveFileContentRequest message;
  message.set_file_id(std::move(file_id));
  auto control = impl_->new_call();
  std::shared_ptr<FileContentReader> reader;
  auto impl = impl_;
  const auto start = [&](std::function<void(grpc::Status)> done) {
    reader = std::make_shared<FileContentReader>(control, max_bytes, std::move(done));
    reader->start(impl->files(), std::move(message));
  };
  grpc::Status status = co_await await_grpc<grpc::Status>(control, start);
  if (!status.ok()) {
    raise_status(status, *control);
  }
  co_return std::move(reader->data);
}

asio::awaitable<Json> AsyncClient::delete_file(std::string file_id) {
  require_open(closed_);
  xai_api::DeleteFileRequest message;
  message.set_file_id(std::move(file_id));
  auto impl = impl_;
  const auto method = [&impl](auto* context, auto* req, auto* resp, auto done) {
    impl->files().async()->DeleteFile(context, req, resp, std::move(done));
  };
  auto deleted = co_await impl->unary<xai_api::DeleteFileRequest, xai_api::DeleteFileResponse>(
      std::move(message), method);
  co_return Json{{"id", deleted.id()}, {"deleted", deleted.deleted()}};
}

asio::awaitable<void> AsyncClient::close() {
  closed_ = true;
  // Calls in flight hold the channel until they end; once they have, its
  // connection goes, even while something still holds this client.
  impl_.reset();
  co_return;
}

}  // namespace platform::xai
