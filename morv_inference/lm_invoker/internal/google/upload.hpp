// The automatic upload of large inputs for the Google invoker.
//
//   auto items = upload_items(messages, invoker->auto_upload(), logger);
//   if (!items.empty())
//     messages = co_await auto_upload(messages, items, 8, [&](const Attachment& a) {
//       return upload_file(client, a, std::chrono::seconds(1), logger);
//     });
//
// `upload_items` measures the whole message list (utils/size.hpp) and, at
// `MAX_INLINE_ATTACHMENT_SIZE_MB` (google_lm_invoker.hpp) or more, names every attachment that
// carries bytes, in message and content order. `auto_upload` runs the uploads
// with at most `max_concurrency` in flight and returns new messages with each
// uploaded attachment in its own attachment's place; the given messages stay
// as they were. The first failure cancels the uploads in flight and those not
// begun, waits for all of them to end, and is raised again; so is a
// cancellation of the caller.
//
// `upload_file` sends the bytes through the files service, re-reads the file
// every `status_interval` until it is ACTIVE and returns the uploaded
// attachment (id: the file's name, url: its URI, provider "google", metadata:
// its other fields).
//
// Throws: `exceptions::FileOperationError` "Failed to upload file with ID:
// '<name>': <error>" for a file that ends FAILED, and "Failed to execute
// `file.upload()`: <text>" for any other failure of the upload; get_size's
// `morv_core::ValueError` for an input that cannot be measured.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "morv_core/logger_manager.hpp"
#include "morv_inference/schema/config.hpp"
#include "morv_inference/schema/message.hpp"

namespace platform::google_genai {
class Client;
}

namespace morv_inference::schema::attachment {
class Attachment;
}

namespace morv_inference::lm_invoker::internal::google {

struct UploadItem {
  std::size_t message_index = 0;
  std::size_t content_index = 0;
  schema::AttachmentPtr attachment;
};

using UploadFunction = std::function<boost::asio::awaitable<schema::AttachmentPtr>(
    const schema::attachment::Attachment&)>;

std::vector<UploadItem> upload_items(const std::vector<schema::Message>& messages,
                                     const schema::AutoUploadConfig& config,
                                     const morv_core::Logger& logger);

boost::asio::awaitable<std::vector<schema::Message>> auto_upload(
    const std::vector<schema::Message>& messages, const std::vector<UploadItem>& items,
    std::int64_t max_concurrency, UploadFunction upload);

boost::asio::awaitable<schema::AttachmentPtr> upload_file(
    platform::google_genai::Client& client, const schema::attachment::Attachment& attachment,
    std::chrono::milliseconds status_interval, const morv_core::Logger& logger);

}  // namespace morv_inference::lm_invoker::internal::google
