// The `data_store` namespace of an invoker: the retrieval stores a provider's
// file-search tool reads.
//
//   AttachmentStore store = co_await invoker->data_store().create();
//   co_await invoker->data_store().add_file(store, *attachment);  // returns once processed
//   co_await invoker->data_store().delete_(store);
//
// The base form supports nothing: every operation fails when awaited with
// `exceptions::OperationUnsupportedError` naming the invoker's class
// ("'AnthropicLMInvoker' does not support `data_store.list()`."). The family
// is not guarded: a provider form's failures reach the caller as raised.
// `kwargs` are provider options, passed to the provider as given.
//
// Arguments taken by reference must outlive the awaited call.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_inference/lm_invoker/operations/base_operations.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"
#include "morv_inference/schema/attachment_store.hpp"

namespace morv_inference::lm_invoker::operations {

class DataStoreOperations : public BaseOperations {
 public:
  using BaseOperations::BaseOperations;

  std::string class_name() const override { return "DataStoreOperations"; }

  virtual boost::asio::awaitable<schema::AttachmentStore> create(
      morv_core::Json kwargs = morv_core::Json::object());
  virtual boost::asio::awaitable<std::vector<schema::AttachmentStore>> list();
  // `delete` is a C++ keyword.
  virtual boost::asio::awaitable<void> delete_(const schema::AttachmentStore& data_store);
  virtual boost::asio::awaitable<void> add_file(const schema::AttachmentStore& data_store,
                                                const schema::attachment::Attachment& file,
                                                morv_core::Json kwargs = morv_core::Json::object());
};

}  // namespace morv_inference::lm_invoker::operations
