/*
 * Moves attachment bytes out of a large request in two steps. The first measures the messages and
 * records each attachment to move by its message and content position. The second uploads those
 * attachments through a function the caller supplies and writes the returned ones back at the
 * recorded positions in a copy of the list. The positions tie the steps together, so the second
 * needs the same message list, unchanged, that the first one scanned.
 */
#include "morv_inference/lm_invoker/internal/google/upload.hpp"

#include <algorithm>
#include <cstdio>

#include "morv_core/concurrency.hpp"
#include "morv_inference/lm_invoker/wire/google.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"
#include "morv_inference/utils/size.hpp"

namespace morv_inference::lm_invoker::internal::google {

namespace {

namespace asio = boost::asio;

std::string two_decimals(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

}  // namespace

std::vector<UploadItem> upload_items(const std::vector<schema::Message>& messages,
                                     const schema::AutoUploadConfig& config,
                                     const morv_core::Logger& logger) {
  std::vector<UploadItem> items;
  // Returning before the size is measured means that an input get_size rejects raises nothing here
  // while uploads are disabled.
  if (!config.enabled)
    return items;
  const double size = utils::get_size(messages, utils::SizeUnit::kMB);
  if (size < MAX_INLINE_ATTACHMENT_SIZE_MB)
    return items;
  for (std::size_t m = 0; m < messages.size(); ++m) {
    const auto& contents = messages[m].contents;
    for (std::size_t c = 0; c < contents.size(); ++c) {
      const auto* attachment = std::get_if<schema::AttachmentPtr>(&contents[c]);
      // Content of another kind, a null pointer and an attachment with empty data are all passed
      // over; the last has no bytes to upload.
      if (attachment != nullptr && *attachment && !(*attachment)->data.empty())
        items.push_back({m, c, *attachment});
    }
  }
  if (!items.empty()) {
    logger.info("Inputs size (" + two_decimals(size) + " MB) exceeds the threshold (" +
                two_decimals(MAX_INLINE_ATTACHMENT_SIZE_MB) +
                " MB) for inline attachments usage. Auto uploading attachments to Google's files "
                "API.");
  }
  return items;
}

boost::asio::awaitable<std::vector<schema::Message>> auto_upload(
    const std::vector<schema::Message>& messages, const std::vector<UploadItem>& items,
    std::int64_t max_concurrency, UploadFunction upload) {
  std::vector<schema::AttachmentPtr> uploaded(items.size());
  // Workers take the next item in order; an item not taken yet is an upload
  // waiting for a permit. They take turns on one strand, so the count needs
  // no lock.
  std::size_t next = 0;
  // The lambda object and the locals it refers to must outlive the coroutines it starts; they do,
  // because this frame waits for the gather below.
  auto worker = [&]() -> asio::awaitable<void> {
    // With 5 items and 2 workers, the workers begin with 0 and 1, and the first to finish takes 2.
    for (std::size_t i = next++; i < items.size(); i = next++)
      uploaded[i] = co_await upload(*items[i].attachment);
  };
  // A limit of 0 or less still gives one worker; 3 items under a limit of 8 give 3.
  const std::size_t count = std::min<std::size_t>(
      items.size(), static_cast<std::size_t>(std::max<std::int64_t>(1, max_concurrency)));
  std::vector<asio::awaitable<void>> workers;
  for (std::size_t w = 0; w < count; ++w)
    workers.push_back(worker());
  // The first failure cancels every other worker and is raised once all of
  // them have ended.
  co_await morv_core::parallel_gather(std::move(workers));
  std::vector<schema::Message> result = messages;
  for (std::size_t i = 0; i < items.size(); ++i)
    result[items[i].message_index].contents[items[i].content_index] = uploaded[i];
  co_return result;
}

}  // namespace morv_inference::lm_invoker::internal::google
