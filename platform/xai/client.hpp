// Our client of the xAI services over gRPC: chat completions (whole or
// streamed), image generation, model information and the file store.
//
//   platform::xai::AsyncClient client({.api_key = SecretString(key), .timeout = 30.0});
//   Json request = {{"model", "grok-4"}, {"messages", messages}};
//   Json response = co_await client.sample(request);
//   auto stream = co_await client.stream(request);
//   while (auto item = co_await stream->next()) { use(item->chunk); }
//   Json whole = stream->response();
//
// Requests are JSON: the fields of the service's request messages by their
// field names, plus the client library's keyword forms ("reasoning_effort":
// "high", "include": ["code_execution_call_output"], "tool_choice": "auto",
// "image_format": "base64", ...), which are turned into the wire's values.
// Responses come back as the client library's views of them (see
// `sample`), never as generated message types: no header of ours exposes
// gRPC or generated code.
//
// One TLS channel per client, with the API key as call credentials
// ("authorization: Bearer <key>"). `api_host` may point at a loopback address
// ("127.0.0.1:50051"), which is then spoken to in plaintext; any other host
// gets TLS with the system's roots. Channel retries are off ("grpc.enable_retries"
// 0): retrying is the caller's policy. Every call has the timeout as its
// deadline; a stream's deadline covers the whole stream.
//
// Calls run on gRPC's threads and complete on the awaiting coroutine's
// executor; no thread of that executor ever blocks on the network. A call
// keeps its client's channel until it ends, whatever becomes of the client,
// and gRPC stays initialised for the rest of the process once a client was
// made (with a client per call it would otherwise shut down between calls). Cancelling
// the awaiting coroutine (an Asio cancellation signal) cancels the call, which
// then ends with `operation_aborted`.
//
// Throws `platform::RawProviderError` "grpc.aio.AioRpcError" with the
// status's text in `grpc_status` ("StatusCode.UNAVAILABLE", ...) for every
// failed call; `morv_core::ValueError` at construction when no key is given
// and XAI_API_KEY is unset, or for a request that cannot be written (an
// unknown field, a value of the wrong kind); `morv_core::TypeError` for a
// configuration that names "model", "messages" or "prompt" again.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "morv_core/json.hpp"
#include "morv_core/secret_string.hpp"

namespace platform::xai {

inline constexpr std::string_view kApiKeyVariable = "XAI_API_KEY";
inline constexpr std::string_view kDefaultApiHost = "api.x.ai";
// The official client's message limits, both ways.
inline constexpr int kMaxMessageBytes = 20 * 1024 * 1024;
// The official client's upload pieces, and the file store's size limit.
inline constexpr std::size_t kUploadPieceBytes = 3 * 1024 * 1024;
inline constexpr std::size_t kMaxFileBytes = 512ull * 1024 * 1024;

struct ClientOptions {
  // Unset or empty: XAI_API_KEY.
  std::optional<morv_core::SecretString> api_key;
  // "host" or "host:port"; the port defaults to 443.
  std::string api_host = std::string(kDefaultApiHost);
  // Seconds; the deadline of every call.
  double timeout = 1620.0;
  // Channel arguments as [[name, value], ...] (integer or text values); they
  // come after the client's own and replace them by name.
  morv_core::Json channel_options = morv_core::Json::array();

  // The client parameters of an invoker: "api_key", "api_host", "timeout",
  // "channel_options"; any other name is a `morv_core::TypeError`.
  static ClientOptions from_json(const morv_core::Json& params);
};

// One step of a streamed completion.
struct ChatStreamItem {
  // The chunk's view: "content" and "reasoning_content" (the joined deltas
  // of the assistant outputs), "choices" (one {"tool_calls": [...]} per
  // assistant output), "finish_reason" (the last non-zero one, as the enum's
  // name) and "usage" when the chunk carries them.
  morv_core::Json chunk;
  // The response so far as far as it is known without rebuilding its text:
  // "finish_reason" and "usage" (see `AsyncClient::sample`).
  morv_core::Json response;
};

class ChatStream {
 public:
  class Impl;
  explicit ChatStream(std::shared_ptr<Impl> impl);
  ~ChatStream();  // cancels the call when it has not ended
  ChatStream(const ChatStream&) = delete;
  ChatStream& operator=(const ChatStream&) = delete;

  // The next step; nullopt once the service ended the stream with OK.
  boost::asio::awaitable<std::optional<ChatStreamItem>> next();
  // The whole response accumulated so far, as `AsyncClient::sample` gives it.
  morv_core::Json response() const;
  // Chunks received so far.
  std::size_t chunk_count() const;

 private:
  std::shared_ptr<Impl> impl_;
};

class AsyncClient {
 public:
  explicit AsyncClient(ClientOptions options = {});
  ~AsyncClient();
  AsyncClient(const AsyncClient&) = delete;
  AsyncClient& operator=(const AsyncClient&) = delete;

  const ClientOptions& options() const noexcept { return options_; }

  // xai_api.Chat/GetCompletion. The view: "id", "model", "content",
  // "reasoning_content" and "finish_reason" of the last assistant output
  // (finish reason as the enum's name, "" for none), "tool_calls" of every
  // assistant output in order ({"id", "type", "status", "function": {"name",
  // "arguments"}}, enums as numbers), "tool_outputs" (one {"message":
  // {"content", "tool_calls"}} per tool output), "usage" (present only when
  // the response has one), "citations".
  boost::asio::awaitable<morv_core::Json> sample(morv_core::Json request);
  // xai_api.Chat/GetCompletionChunk.
  boost::asio::awaitable<std::unique_ptr<ChatStream>> stream(morv_core::Json request);
  // xai_api.Image/GenerateImage. The view: "base64" and "url" of the first
  // image (empty when there is none), "model", "usage" when present.
  boost::asio::awaitable<morv_core::Json> generate_image(morv_core::Json request);
  // xai_api.Models/GetLanguageModel and GetImageGenerationModel: "name",
  // "version", "max_prompt_length", "aliases".
  boost::asio::awaitable<morv_core::Json> get_language_model(std::string name);
  boost::asio::awaitable<morv_core::Json> get_image_generation_model(std::string name);

  // The file store. A file's view: "id", "filename", "size", "created_at"
  // (Unix seconds) and "expires_at" when it has one.
  // xai_api.Files/UploadFile: the name first, then the bytes in pieces of
  // `kUploadPieceBytes`, read from `data` in place: it must outlive the
  // awaited call.
  boost::asio::awaitable<morv_core::Json> upload_file(std::string filename, std::string_view data);
  // xai_api.Files/ListFiles, first page (up to 100 files): {"data": [...]},
  // with "pagination_token" when the service has further pages.
  boost::asio::awaitable<morv_core::Json> list_files();
  boost::asio::awaitable<morv_core::Json> retrieve_file(std::string file_id);
  // xai_api.Files/RetrieveFileContent: the pieces appended to one buffer as
  // they arrive, at most `max_bytes`; a longer file cancels the call and
  // fails with a RESOURCE_EXHAUSTED error.
  boost::asio::awaitable<std::string> retrieve_file_content(std::string file_id,
                                                            std::size_t max_bytes = kMaxFileBytes);
  // xai_api.Files/DeleteFile: {"id", "deleted"}.
  boost::asio::awaitable<morv_core::Json> delete_file(std::string file_id);

  // Closing drops the channel (calls in flight keep it until they end), so
  // its connection goes; a closed client refuses new calls with a
  // RuntimeError.
  boost::asio::awaitable<void> close();
  bool is_closed() const noexcept { return closed_; }

  class Impl;

 private:
  ClientOptions options_;
  std::shared_ptr<Impl> impl_;
  bool closed_ = false;
};

}  // namespace platform::xai
