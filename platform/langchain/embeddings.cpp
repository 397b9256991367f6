/*
 * Derives three embedding calls from `aembed_documents`. Each query form sends a list of one text
 * and takes the first vector back, and the synchronous forms rest on `run_sync`. The calls are
 * virtual, so an override also changes the forms built on it.
 */
#include "platform/langchain/embeddings.hpp"

#include "morv_core/concurrency.hpp"
#include "morv_core/errors.hpp"

namespace platform::langchain {

namespace {

std::vector<double> first_of(std::vector<std::vector<double>> vectors) {
  // Guards `front()`, which is undefined on an empty vector.
  if (vectors.empty()) {
    throw morv_core::IndexError("list index out of range");
  }
  return std::move(vectors.front());
}

}  // namespace

boost::asio::awaitable<std::vector<double>> Embeddings::aembed_query(
    std::string text, const morv_core::Json& kwargs) {
  std::vector<std::string> texts;
  texts.push_back(std::move(text));
  // `kwargs` is a reference and must live until this coroutine ends.
  co_return first_of(co_await aembed_documents(std::move(texts), kwargs));
}

std::vector<std::vector<double>> Embeddings::embed_documents(std::vector<std::string> texts,
                                                             const morv_core::Json& kwargs) {
  return morv_core::run_sync([&] { return aembed_documents(std::move(texts), kwargs); });
}

std::vector<double> Embeddings::embed_query(std::string text, const morv_core::Json& kwargs) {
  std::vector<std::string> texts;
  texts.push_back(std::move(text));
  return first_of(embed_documents(std::move(texts), kwargs));
}

}  // namespace platform::langchain
