// The base of every embedding invoker: the whole road of one embedding call
// around one provider hook.
//
//   class MyEMInvoker : public BaseEMInvoker {
//    public:
//     static std::shared_ptr<MyEMInvoker> create(std::string name, EMInvokerOptions options) {
//       return init(std::shared_ptr<MyEMInvoker>(new MyEMInvoker(
//           {schema::ModelProvider::kOpenAI, std::move(name)}, std::move(options))));
//     }
//     std::string class_name() const override { return "MyEMInvoker"; }
//    protected:
//     using BaseEMInvoker::BaseEMInvoker;
//     boost::asio::awaitable<std::vector<Vector>> _invoke(
//         const std::vector<FormattedContent>& content, const Json& hyperparameters) override;
//   };
//
//   Vector one = co_await invoker->invoke_one("hello");
//   std::vector<EMContent> texts = {"a", "b"};
//   std::vector<Vector> many = co_await invoker->invoke_many(texts);
//
// `invoke` logs "Invoking '<provider>/<name>'", keeps the scalar trace
// attributes, picks the call's hyperparameters (the caller's own, even empty,
// else a copy of the defaults; never a merge), then prepares the contents:
// capability checks, content policy, fusion plan, truncation by code points,
// provider formatting. Failures there are ValueErrors that reach the caller
// before any span or request. The provider call runs in one client span named
// "embeddings <model>" under the retry policy; a failure leaves it as a
// library error (`BaseInvokerError`), a `TimeoutError`, a `NotImplementedError`
// or a cancellation, and the span carries its type under "error.type". A
// provider answer with another number of vectors than the inputs it was given,
// or with an empty vector, is a `ProviderInternalError` inside the retry.
// Mixed-modality tuples then fuse into one vector each; a fusion failure is
// translated like a provider failure.
//
// Embeddings are `schema::Vector`, a contiguous `std::vector<double>`: the
// providers answer decimal numbers that float32 would round, the fusers
// compute in double precision, and one element type for every provider keeps
// the answer of one model comparable with another's. The float32 answers
// (base64) widen exactly.
//
// Construction is two-phase (`init` runs `initialize`, which reads the
// concrete class name for the logger and the translator). Invokers keep no
// per-call state; concurrent calls on one invoker are safe.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_core/kwargs.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_core/retry.hpp"
#include "morv_inference/em_invoker/vector_fuser/vector_fuser.hpp"
#include "morv_inference/schema/config.hpp"
#include "morv_inference/schema/enums.hpp"
#include "morv_inference/schema/model_id.hpp"
#include "morv_inference/schema/type_alias.hpp"
#include "platform/otel/span.hpp"

namespace morv_inference::schema::attachment {
class Attachment;
class URLAttachment;
}  // namespace morv_inference::schema::attachment

namespace morv_inference::schema::content_policy {
class ContentPolicy;
}  // namespace morv_inference::schema::content_policy

namespace morv_inference::exceptions {
class InvokerErrorTranslator;
}  // namespace morv_inference::exceptions

namespace morv_inference::em_invoker {

using schema::EMContent;
using schema::Vector;

using EMInput = std::variant<EMContent, std::vector<EMContent>>;
using EMResult = std::variant<Vector, std::vector<Vector>>;

// What the embedding component and other callers need of an invoker.
class EMInvoker {
 public:
  virtual ~EMInvoker() = default;
  virtual boost::asio::awaitable<EMResult> invoke(
      EMInput content, std::optional<morv_core::Json> hyperparameters = std::nullopt,
      std::optional<morv_core::Json> trace_attributes = std::nullopt) = 0;
};

// One item of the fusion plan: the position of a single content in the
// flattened list, or the consecutive positions of a tuple's members.
using BlueprintEntry = std::variant<std::size_t, std::vector<std::size_t>>;
using FusionBlueprint = std::vector<BlueprintEntry>;

// One item handed to the provider call: an input as it came (text-only
// providers send texts as they are) or the provider's own JSON form.
using FormattedContent = std::variant<EMContent, morv_core::Json>;

using RetryConfigArg = std::variant<morv_core::RetryConfig, morv_core::Json>;
using TruncationConfigArg = std::variant<schema::TruncationConfig, morv_core::Json>;
using ClientConfigArg = std::variant<std::shared_ptr<const schema::ClientConfig>, morv_core::Json>;
using ContentPolicyArg =
    std::variant<std::shared_ptr<const schema::content_policy::ContentPolicy>, morv_core::Json>;
// A ready fuser, a `VectorFuserType` member, its value, or a mapping of
// "type" and the fuser's options.
using VectorFuserArg = std::variant<std::shared_ptr<const vector_fuser::BaseVectorFuser>,
                                    schema::VectorFuserType, std::string, morv_core::Json>;

// The six options every embedding invoker forwards to the base, in order.
struct EMInvokerOptions {
  std::optional<morv_core::Json> default_hyperparameters;
  std::optional<RetryConfigArg> retry_config;
  std::optional<TruncationConfigArg> truncation_config;
  std::optional<VectorFuserArg> vector_fuser;
  std::optional<ClientConfigArg> client_config;
  std::optional<ContentPolicyArg> content_policy;

  static const std::vector<std::string_view>& names();
  // Reads the names above (JSON values or typed objects); ignores others.
  // TypeError for a value of the wrong kind.
  static EMInvokerOptions from_kwargs(const morv_core::Kwargs& kwargs);
};

class BaseEMInvoker : public EMInvoker, public std::enable_shared_from_this<BaseEMInvoker> {
 public:
  ~BaseEMInvoker() override;

  virtual std::string class_name() const = 0;

  boost::asio::awaitable<EMResult> invoke(
      EMInput content, std::optional<morv_core::Json> hyperparameters = std::nullopt,
      std::optional<morv_core::Json> trace_attributes = std::nullopt) override;
  // The two typed call forms of `invoke`.
  boost::asio::awaitable<Vector> invoke_one(
      EMContent content, std::optional<morv_core::Json> hyperparameters = std::nullopt,
      std::optional<morv_core::Json> trace_attributes = std::nullopt);
  boost::asio::awaitable<std::vector<Vector>> invoke_many(
      std::vector<EMContent> content, std::optional<morv_core::Json> hyperparameters = std::nullopt,
      std::optional<morv_core::Json> trace_attributes = std::nullopt);

  // Releases what the provider keeps between calls (a persistent client);
  // the invoker stays usable.
  virtual boost::asio::awaitable<void> release_resources();

  std::string model_id() const { return model_id_.to_string(); }
  std::string model_provider() const;
  const std::optional<std::string>& model_name() const noexcept { return model_id_.name; }
  const schema::ModelId& model_id_record() const noexcept { return model_id_; }

  const morv_core::Json& default_hyperparameters() const noexcept {
    return default_hyperparameters_;
  }
  const morv_core::RetryConfig& retry_config() const noexcept { return retry_config_; }
  const std::optional<schema::TruncationConfig>& truncation_config() const noexcept {
    return truncation_config_;
  }
  const std::shared_ptr<const vector_fuser::BaseVectorFuser>& vector_fuser() const noexcept {
    return vector_fuser_;
  }
  const std::shared_ptr<const schema::ClientConfig>& client_config() const noexcept {
    return client_config_;
  }
  const std::shared_ptr<const schema::content_policy::ContentPolicy>& content_policy()
      const noexcept {
    return content_policy_;
  }

  // --- Capabilities --------------------------------------------------------

  // Attachment kinds the provider embeds; empty: text only.
  virtual const std::set<schema::AttachmentType>& _supported_attachments() const;
  // Whether the provider embeds a tuple as one item.
  virtual bool _mix_modalities() const { return false; }

  // --- The road's steps, overridable --------------------------------------

  virtual morv_core::Json _format_hyperparameters(morv_core::Json hyperparameters,
                                                  bool is_list_input) const;
  virtual void _validate_content(const std::vector<EMContent>& content) const;
  virtual void _validate_content_type(const schema::EMPart& content) const;
  virtual std::vector<EMContent> _enforce_content_policy(std::vector<EMContent> content) const;
  virtual std::pair<std::vector<EMContent>, FusionBlueprint> _prepare_vector_fusion(
      std::vector<EMContent> content) const;
  virtual std::vector<EMContent> _truncate_input(std::vector<EMContent> content) const;
  virtual std::string _truncate_string(std::string text) const;
  virtual std::vector<FormattedContent> _format_content(std::vector<EMContent> content) const;
  // Dispatch of one content: URL attachments first, then attachments, then text.
  morv_core::Json _parse_content(const schema::EMPart& content) const;
  // Each text or image of `content` parsed on its own, for providers that take
  // no tuples and refuse some items only inside the provider call (so that
  // the refusal is translated and recorded on the span like the provider's
  // own failures); an item already parsed passes as it is, anything else is a
  // TypeError naming the class.
  std::vector<morv_core::Json> _parse_texts_and_images(
      const std::vector<FormattedContent>& content) const;
  virtual morv_core::Json _parse_url_attachment(
      const schema::attachment::URLAttachment& content) const;
  virtual morv_core::Json _parse_attachment(const schema::attachment::Attachment& content) const;
  virtual morv_core::Json _parse_text(const std::string& content) const;

  virtual std::string _get_otel_provider_name() const;

  // The static option builders.
  static morv_core::RetryConfig _build_retry_config(const std::optional<RetryConfigArg>& arg);
  static std::optional<schema::TruncationConfig> _build_truncation_config(
      const std::optional<TruncationConfigArg>& arg);
  static std::shared_ptr<const vector_fuser::BaseVectorFuser> _build_vector_fuser(
      const std::optional<VectorFuserArg>& arg);
  static std::shared_ptr<const schema::content_policy::ContentPolicy> _build_content_policy(
      const std::optional<ContentPolicyArg>& arg);

 protected:
  BaseEMInvoker(schema::ModelId model_id, EMInvokerOptions options);

  // Runs `initialize` on a new invoker and returns it.
  template <class T>
  static std::shared_ptr<T> init(std::shared_ptr<T> invoker) {
    static_cast<BaseEMInvoker&>(*invoker).initialize();
    return invoker;
  }
  // The base's construction steps; a provider's override runs them first.
  virtual void initialize();
  // Whether the class owns a client that `client_config` governs.
  virtual bool _supports_client_config() const { return false; }

  // The provider call: one vector per formatted item, in order. The base
  // raises NotImplementedError.
  virtual boost::asio::awaitable<std::vector<Vector>> _invoke(
      const std::vector<FormattedContent>& content, const morv_core::Json& hyperparameters);

  boost::asio::awaitable<std::vector<Vector>> _invoke_with_span(
      const std::vector<FormattedContent>& content, const morv_core::Json& hyperparameters,
      const morv_core::Json& trace_attributes);
  platform::otel::Span _build_invoke_span(const morv_core::Json& trace_attributes) const;
  boost::asio::awaitable<std::vector<Vector>> _fuse_vectors(std::vector<Vector> vectors,
                                                            const FusionBlueprint& blueprint) const;

  const morv_core::Logger& _logger() const { return *logger_; }

 private:
  boost::asio::awaitable<std::vector<Vector>> run(std::vector<EMContent> content, bool is_list,
                                                  std::optional<morv_core::Json> hyperparameters,
                                                  std::optional<morv_core::Json> trace_attributes);
  boost::asio::awaitable<std::vector<Vector>> checked_invoke(
      const std::vector<FormattedContent>& content, const morv_core::Json& hyperparameters);

  schema::ModelId model_id_;
  EMInvokerOptions options_;
  morv_core::Json default_hyperparameters_ = morv_core::Json::object();
  morv_core::RetryConfig retry_config_;
  std::optional<schema::TruncationConfig> truncation_config_;
  std::shared_ptr<const vector_fuser::BaseVectorFuser> vector_fuser_;
  std::shared_ptr<const schema::content_policy::ContentPolicy> content_policy_;
  std::optional<morv_core::Logger> logger_;
  std::shared_ptr<const schema::ClientConfig> client_config_;
  std::shared_ptr<const exceptions::InvokerErrorTranslator> translator_;
};

// The message of the `ProviderInternalError` that an answer of another shape
// than the inputs (a vector missing, empty, or not made of numbers) raises
// inside the retry.
inline constexpr std::string_view kMalformedAnswerMessage =
    "Failed to get embedding vector from the API response.";

// Raises that error with `detail` ("2 vectors for 3 inputs.") after the message.
[[noreturn]] void throw_malformed_answer(const std::string& class_name, const std::string& detail);

}  // namespace morv_inference::em_invoker
