// How a provider form of an operation namespace reaches its invoker's
// provider client: through the invoker's client scope, entered once per
// operation, so an ephemeral client is made for the operation and closed on
// every path out, and a persistent or shared one is reused (the invoker's
// `PersistentClientMixin`). The provider invoker builds the scope in its
// `_create_*` hook, where its client lifecycle is at hand.
//
//   co_await scope_([&](platform::openai::AsyncOpenAI& client) -> awaitable<void> {
//     record = co_await client.files().retrieve(file_id);
//   });
//
// Whatever the body throws reaches the caller unchanged, after the scope left.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>

namespace morv_inference::lm_invoker::operations {

template <typename Client>
using ClientBody = std::function<boost::asio::awaitable<void>(Client&)>;

template <typename Client>
using ClientScope = std::function<boost::asio::awaitable<void>(ClientBody<Client>)>;

}  // namespace morv_inference::lm_invoker::operations
