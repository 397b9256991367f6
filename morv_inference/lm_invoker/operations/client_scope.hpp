// How a provider form of an operation namespace reaches its invoker's
// provider client: through the invoker's client scope, entered once per
// operation, so an ephemeral client is made for the operation and closed on
// every path out, and a persistent or shared one is reused (the invoker's
// `PersistentClientMixin`). The provider invoker builds the scope in its
// `_create_*` hook, where its client lifecycle is at hand.
//
//   co_await scope_([&](platform::openai::AsyncOpenAI& client) -> awaitable<void> {
//     co_await client.files().delete_(file_id);
//   });
//   Json record = co_await call_in_scope<Json>(
//       scope_, [&](platform::openai::AsyncOpenAI& client) {
//         return client.files().retrieve(id);
//       });
//
// Whatever the body throws reaches the caller unchanged, after the scope left.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <utility>

namespace morv_inference::lm_invoker::operations {

template <typename Client>
using ClientBody = std::function<boost::asio::awaitable<void>(Client&)>;

template <typename Client>
using ClientScope = std::function<boost::asio::awaitable<void>(ClientBody<Client>)>;

// One provider call inside the scope, handing back what the call gave. `call`
// takes the client and returns an awaitable of `Result`, which must be
// default-constructible.
template <typename Result, typename Client, typename Call>
boost::asio::awaitable<Result> call_in_scope(const ClientScope<Client>& scope, Call call) {
  Result result{};
  co_await scope(
      [&](Client& client) -> boost::asio::awaitable<void> { result = co_await call(client); });
  co_return result;
}

}  // namespace morv_inference::lm_invoker::operations
