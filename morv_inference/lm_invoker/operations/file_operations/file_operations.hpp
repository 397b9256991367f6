// The `file` namespace of an invoker: files kept in the provider's file store.
//
//   UploadedAttachment stored = co_await invoker->file().upload(*attachment);
//   std::vector<UploadedAttachment> all = co_await invoker->file().list();
//   Attachment content = co_await invoker->file().download(stored.id);
//   co_await invoker->file().delete_(stored);
//
// The base form supports nothing: every operation fails when awaited with
// `exceptions::OperationUnsupportedError` naming the invoker's class
// ("'BedrockLMInvoker' does not support `file.upload()`."). A provider form
// overrides the operations its store offers and runs each one through
// `guarded` (operation_guard.hpp), so every failure of a provider operation
// reaches the caller as `exceptions::FileOperationError` naming the provider
// form and the operation ("Failed to execute `file.upload()`: ..."), with the
// failure as its nested cause; cancellation passes unchanged. Operations a
// provider form inherits stay unguarded.
//
// Arguments taken by reference must outlive the awaited call.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "morv_inference/exceptions/exceptions.hpp"
#include "morv_inference/lm_invoker/operations/base_operations.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"
#include "morv_inference/schema/attachment/uploaded_attachment.hpp"

namespace morv_inference::lm_invoker::operations {

class FileOperations : public BaseOperations {
 public:
  using BaseOperations::BaseOperations;

  std::string class_name() const override { return "FileOperations"; }

  virtual boost::asio::awaitable<schema::attachment::UploadedAttachment> upload(
      const schema::attachment::Attachment& file);
  virtual boost::asio::awaitable<std::vector<schema::attachment::UploadedAttachment>> list();
  // `delete` is a C++ keyword.
  virtual boost::asio::awaitable<void> delete_(const schema::attachment::UploadedAttachment& file);
  virtual boost::asio::awaitable<schema::attachment::UploadedAttachment> retrieve(
      std::string file_id);
  virtual boost::asio::awaitable<schema::attachment::Attachment> download(std::string file_id);

 protected:
  // Runs a provider form's operation under the family's guard, labelled
  // "file.<operation>".
  template <typename Result>
  boost::asio::awaitable<Result> guarded(std::string_view operation,
                                         boost::asio::awaitable<Result> body) const {
    return guard_operation<exceptions::FileOperationError>(
        class_name(), "file." + std::string(operation), std::move(body));
  }
};

}  // namespace morv_inference::lm_invoker::operations
