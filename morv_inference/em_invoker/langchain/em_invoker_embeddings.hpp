// Lets any embedding invoker serve where a LangChain embeddings object is
// expected.
//
//   auto embeddings = EMInvokerEmbeddings::create({.em_invoker = invoker, .use_url = true});
//   std::vector<std::string> texts = {"a", "https://x.example/cat.png"};
//   std::vector<Vector> docs = embeddings->embed_documents(texts, Json::object());
//   Vector query = co_await embeddings->aembed_query(std::string("a question"), Json::object());
//
// The four operations hand the texts to the invoker's `invoke`; everything
// else (checks, policy, truncation, retries, tracing, fusion) is the
// invoker's. Keyword arguments ("hyperparameters", "trace_attributes") reach
// `invoke` unchanged. With `use_url`, a text that is a valid URL becomes a
// URL attachment (its MIME type asked of the server; on failure the text
// stays text and one info line names the redacted URL); with `use_base64`, a
// base64 text of image, audio or video content becomes an attachment. The
// options are read at each call. The JSON forms check dynamic input first:
// ValueError "Expected a list of strings, but got dict.", "All elements in the
// input list must be strings. Invalid types found: int, float." and "Expected
// a single string input, but got int.". The invoker's errors pass unchanged.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_core/url_validation.hpp"
#include "morv_inference/em_invoker/em_invoker.hpp"
#include "platform/langchain/embeddings.hpp"

namespace morv_inference::em_invoker::langchain {

class EMInvokerEmbeddings : public platform::langchain::Embeddings {
 public:
  struct Fields {
    std::shared_ptr<BaseEMInvoker> em_invoker = {};
    bool use_base64 = false;
    bool use_url = false;
    // Which URLs count as valid (tests allow loopback servers).
    morv_core::UrlPolicy url_policy = {};
  };

  // ValueError "em_invoker: Input should be an instance of BaseEMInvoker"
  // without an invoker.
  static std::shared_ptr<EMInvokerEmbeddings> create(Fields fields);

  using platform::langchain::Embeddings::aembed_documents;
  using platform::langchain::Embeddings::aembed_query;
  using platform::langchain::Embeddings::embed_documents;
  using platform::langchain::Embeddings::embed_query;

  boost::asio::awaitable<std::vector<Vector>> aembed_documents(
      std::vector<std::string> texts, const morv_core::Json& kwargs) override;
  boost::asio::awaitable<Vector> aembed_query(std::string text,
                                              const morv_core::Json& kwargs) override;
  std::vector<Vector> embed_documents(std::vector<std::string> texts,
                                      const morv_core::Json& kwargs) override;
  Vector embed_query(std::string text, const morv_core::Json& kwargs) override;

  // The same operations for texts of any JSON kind, checked first.
  boost::asio::awaitable<std::vector<Vector>> aembed_documents(const morv_core::Json& texts,
                                                               const morv_core::Json& kwargs);
  boost::asio::awaitable<Vector> aembed_query(const morv_core::Json& text,
                                              const morv_core::Json& kwargs);
  std::vector<Vector> embed_documents(const morv_core::Json& texts, const morv_core::Json& kwargs);
  Vector embed_query(const morv_core::Json& text, const morv_core::Json& kwargs);

  morv_core::Json model_dump() const override;
  std::string module_name() const override { return "morv_inference.em_invoker.langchain"; }
  std::string class_name() const override { return "EMInvokerEmbeddings"; }

  const Fields& fields() const noexcept { return fields_; }
  Fields& fields() noexcept { return fields_; }

  void _validate_string_input(const morv_core::Json& value) const;
  void _validate_list_input(const morv_core::Json& value) const;
  std::vector<EMContent> _prepare_inputs(std::vector<std::string> texts) const;
  boost::asio::awaitable<std::vector<EMContent>> _aprepare_inputs(
      std::vector<std::string> texts) const;

 protected:
  explicit EMInvokerEmbeddings(Fields fields) : fields_(std::move(fields)) {}
  const morv_core::Logger& _logger() const;

 private:
  Fields fields_;
  mutable std::optional<morv_core::Logger> logger_;
};

}  // namespace morv_inference::em_invoker::langchain
