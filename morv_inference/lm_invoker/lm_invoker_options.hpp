// The arguments every language-model invoker takes after its model id.
//
// A provider's `create` takes `LMInvokerOptions` as its last argument and
// hands it to `BaseLMInvoker`, which reads it once, during construction. A
// provider built from keyword arguments (the builder's table) reads the same
// names with `from_kwargs` and checks the names it takes itself.
//
//   LMInvokerOptions options;
//   options.default_hyperparameters = Json{{"temperature", 0.2}};
//   options.tools = std::vector<schema::LMTool>{search_tool, std::string("web_search")};
//   auto invoker = MyInvoker::create(ModelId::from_string("openai/gpt-5-nano"),
//   std::move(options));
//
//   auto from_text = LMInvokerOptions::from_kwargs(kwargs);  // unknown names ignored
//
// `from_kwargs` throws `morv_core::TypeError` for a value of the wrong kind;
// the values themselves are checked by the constructor.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_core/kwargs.hpp"
#include "morv_core/retry.hpp"
#include "morv_inference/input_transformer/input_transformer_config.hpp"
#include "morv_inference/output_transformer/output_transformer_config.hpp"
#include "morv_inference/schema/config.hpp"
#include "morv_inference/schema/type_alias.hpp"

namespace morv_inference::schema::content_policy {
class ContentPolicy;
}  // namespace morv_inference::schema::content_policy

namespace morv_inference::lm_invoker {

// One transformer entry: a type name, a member, a flat mapping or the record.
using InputTransformerArg = input_transformer::InputTransformer;
using OutputTransformerArg = output_transformer::OutputTransformer;
using ThinkingArg = std::variant<bool, schema::ThinkingConfig, morv_core::Json>;
using RetryConfigArg = std::variant<morv_core::RetryConfig, morv_core::Json>;
using ClientConfigArg = std::variant<std::shared_ptr<const schema::ClientConfig>, morv_core::Json>;
using ContentPolicyArg =
    std::variant<std::shared_ptr<const schema::content_policy::ContentPolicy>, morv_core::Json>;

// The base constructor's arguments after `model_id`; every one is optional.
// `thinking` defaults to false; a JSON null there is the thinking TypeError.
struct LMInvokerOptions {
  // A mapping (null: the class's defaults); any other value is refused with
  // TypeError at construction.
  std::optional<morv_core::Json> default_hyperparameters;
  std::optional<std::vector<schema::LMTool>> tools;
  std::optional<schema::ResponseSchema> response_schema;
  // Deprecated: only warned about.
  std::optional<bool> output_analytics;
  std::optional<RetryConfigArg> retry_config;
  std::optional<std::vector<InputTransformerArg>> input_transformers;
  std::optional<std::vector<OutputTransformerArg>> output_transformers;
  // Deprecated single-transformer forms.
  std::optional<InputTransformerArg> input_transformer;
  std::optional<OutputTransformerArg> output_transformer;
  ThinkingArg thinking = false;
  std::optional<ClientConfigArg> client_config;
  std::optional<ContentPolicyArg> content_policy;

  // The argument names read by `from_kwargs`, in constructor order.
  static const std::vector<std::string_view>& names();
  // Reads the names above from `kwargs` (JSON values or typed objects of the
  // fields' types) and ignores every other name; TypeError for a value of the
  // wrong kind. Provider factories check unknown names themselves.
  static LMInvokerOptions from_kwargs(const morv_core::Kwargs& kwargs);
};

}  // namespace morv_inference::lm_invoker
