// The embeddings interface a LangChain embeddings model implements, beside
// the chat-model interface of chat_model.hpp.
//
//   class MyEmbeddings : public platform::langchain::Embeddings {
//    public:
//     boost::asio::awaitable<std::vector<std::vector<double>>> aembed_documents(
//         std::vector<std::string> texts, const morv_core::Json& kwargs) override {
//       co_return std::vector<std::vector<double>>(texts.size(), {0.1, 0.2});
//     }
//     morv_core::Json model_dump() const override { return {{"model", "my-model"}}; }
//     std::string module_name() const override { return "my_pkg.embeddings"; }
//     std::string class_name() const override { return "MyEmbeddings"; }
//   };
//
// `kwargs` are the call's keyword arguments as a mapping (empty for none).
// The query forms embed one text through the document forms, and the
// synchronous forms run the asynchronous ones to completion in the calling
// thread; a model may override any of them. Errors are the model's own.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>
#include <vector>

#include "morv_core/json.hpp"
#include "platform/langchain/language_model.hpp"

namespace platform::langchain {

class Embeddings : public LanguageModel {
 public:
  virtual boost::asio::awaitable<std::vector<std::vector<double>>> aembed_documents(
      std::vector<std::string> texts, const morv_core::Json& kwargs) = 0;
  virtual boost::asio::awaitable<std::vector<double>> aembed_query(std::string text,
                                                                   const morv_core::Json& kwargs);
  virtual std::vector<std::vector<double>> embed_documents(std::vector<std::string> texts,
                                                           const morv_core::Json& kwargs);
  virtual std::vector<double> embed_query(std::string text, const morv_core::Json& kwargs);
};

}  // namespace platform::langchain
