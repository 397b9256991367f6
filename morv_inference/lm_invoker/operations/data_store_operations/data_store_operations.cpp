/*
 * Gives the base form of the store operations, in which each one is a coroutine that raises the
 * unsupported error under its public name. A provider form overrides those it can carry out.
 */
#include "morv_inference/lm_invoker/operations/data_store_operations/data_store_operations.hpp"

namespace morv_inference::lm_invoker::operations {

using morv_core::Json;
using schema::AttachmentStore;

boost::asio::awaitable<AttachmentStore> DataStoreOperations::create(Json) {
  raise_unsupported("`data_store.create()`");
  // Never reached, but a co_return makes the function a coroutine, so the error comes out at the
  // co_await and not at the call.
  co_return AttachmentStore();
}

boost::asio::awaitable<std::vector<AttachmentStore>> DataStoreOperations::list() {
  raise_unsupported("`data_store.list()`");
  co_return std::vector<AttachmentStore>();
}

boost::asio::awaitable<void> DataStoreOperations::delete_(const AttachmentStore&) {
  raise_unsupported("`data_store.delete()`");
  co_return;
}

boost::asio::awaitable<void> DataStoreOperations::add_file(const AttachmentStore&,
                                                           const schema::attachment::Attachment&,
                                                           Json) {
  raise_unsupported("`data_store.add_file()`");
  co_return;
}

}  // namespace morv_inference::lm_invoker::operations
