// The client library's views of chat responses, and the step a streamed
// completion takes for each chunk it receives: merging the chunk into the
// response so far and giving the chunk's view with a summary of that
// response.
//
//   ChatChunks chunks;
//   while (read(message)) {                       // a GetChatCompletionChunk
//     ChatStreamItem item = chunks.add(message);  // the views of this step
//   }
//   Json whole = chunks.response();               // as `sample` gives it
//
// Nothing here throws for any message the service (or anything else) can
// send: every field a view reads has a value in proto3.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "morv_core/json.hpp"
#include "platform/xai/client.hpp"

namespace xai_api {
class GetChatCompletionChunk;
class GetChatCompletionResponse;
class SamplingUsage;
}  // namespace xai_api

namespace google::protobuf {
template <typename Element>
class RepeatedPtrField;
}  // namespace google::protobuf

namespace platform::xai::internal {

morv_core::Json usage_json(const xai_api::SamplingUsage& usage);
morv_core::Json strings_json(const google::protobuf::RepeatedPtrField<std::string>& strings);
// The view `AsyncClient::sample` gives.
morv_core::Json response_json(const xai_api::GetChatCompletionResponse& response);

class ChatChunks {
 public:
  ChatChunks();
  ~ChatChunks();
  ChatChunks(const ChatChunks&) = delete;
  ChatChunks& operator=(const ChatChunks&) = delete;

  ChatStreamItem add(const xai_api::GetChatCompletionChunk& chunk);
  // The whole response so far, as `response_json` gives it.
  morv_core::Json response() const;
  std::size_t count() const noexcept { return count_; }

 private:
  std::unique_ptr<xai_api::GetChatCompletionResponse> response_;
  std::size_t count_ = 0;
};

}  // namespace platform::xai::internal
