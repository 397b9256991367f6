// The automatic upload of large inputs for the Google invoker.
//
//   auto items = upload_items(messages, invoker->auto_upload(), logger);
//   UploadFunction upload = [&](const Attachment& a) -> awaitable<AttachmentPtr> {
//     co_return co_await upload_to_files(a);  // the uploaded file's attachment
//   };
//   if (!items.empty()) messages = co_await auto_upload(messages, items, 8, upload);
//
// `upload_items` measures the whole message list (utils/size.hpp) and, at
// `MAX_INLINE_ATTACHMENT_SIZE_MB` (wire/google.hpp) or more, names every attachment that
// carries bytes, in message and content order. `auto_upload` runs the uploads
// with at most `max_concurrency` in flight and returns new messages with each
// uploaded attachment in its own attachment's place; the given messages stay
// as they were. The first failure cancels the uploads in flight and those not
// begun, waits for all of them to end, and is raised again; so is a
// cancellation of the caller.
//
// The upload itself is the invoker's `file` namespace's (GoogleFileOperations):
// it returns once the file is ACTIVE.
//
// Throws: whatever the upload function raises (the file namespace's
// `exceptions::FileOperationError`); get_size's `morv_core::ValueError` for an
// input that cannot be measured.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "morv_core/logger_manager.hpp"
#include "morv_inference/schema/config.hpp"
#include "morv_inference/schema/message.hpp"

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

}  // namespace morv_inference::lm_invoker::internal::google
