/*
 * Gives each file operation a default that ends in the unsupported-operation error, for a provider
 * form to override. The co_return after each raise makes the body a coroutine, so the error comes
 * out when the caller awaits the operation and not at the call itself.
 */
#include "morv_inference/lm_invoker/operations/file_operations/file_operations.hpp"

namespace morv_inference::lm_invoker::operations {

using schema::attachment::Attachment;
using schema::attachment::UploadedAttachment;

boost::asio::awaitable<UploadedAttachment> FileOperations::upload(const Attachment&) {
  raise_unsupported("`file.upload()`");
  co_return UploadedAttachment();
}

boost::asio::awaitable<std::vector<UploadedAttachment>> FileOperations::list() {
  raise_unsupported("`file.list()`");
  co_return std::vector<UploadedAttachment>();
}

boost::asio::awaitable<void> FileOperations::delete_(const UploadedAttachment&) {
  raise_unsupported("`file.delete()`");
  co_return;
}

boost::asio::awaitable<UploadedAttachment> FileOperations::retrieve(std::string) {
  raise_unsupported("`file.retrieve()`");
  co_return UploadedAttachment();
}

boost::asio::awaitable<Attachment> FileOperations::download(std::string) {
  raise_unsupported("`file.download()`");
  co_return Attachment();
}

}  // namespace morv_inference::lm_invoker::operations
