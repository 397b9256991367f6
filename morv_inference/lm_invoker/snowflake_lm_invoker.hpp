// The language-model invoker for the Snowflake Cortex inference REST API,
// which accepts Chat Completions requests at an account's own address.
//
//   auto invoker = SnowflakeLMInvoker::create(
//       "claude-sonnet-4-5", "https://myorg-myaccount.snowflakecomputing.com/api/v2/cortex/v1");
//   LMOutput output = co_await invoker->invoke("Summarise this.");   // key: SNOWFLAKE_PAT
//
// The base URL is the caller's, unchanged; it is the model id's path, so the
// model id names the account while its log form ("snowflake/<model>") does
// not. Images are the only attachments accepted, as files and as URLs;
// thinking is always off and raw responses are never kept.
//
// Throws `morv_core::ValueError` "If `api_key` is not provided, the
// `SNOWFLAKE_PAT` environment variable must be set." before anything else.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <typeinfo>

#include "morv_inference/lm_invoker/openai_chat_completions_lm_invoker.hpp"

namespace morv_inference::lm_invoker {

struct SnowflakeArgs {
  // A programmatic access token or an OAuth token; none or empty: SNOWFLAKE_PAT.
  std::optional<morv_core::SecretString> api_key;
  morv_core::Json model_kwargs;
};

class SnowflakeLMInvoker : public OpenAIChatCompletionsLMInvoker {
 public:
  // The thinking and deprecated single-transformer options are not taken.
  static std::shared_ptr<SnowflakeLMInvoker> create(std::string model_name, std::string base_url,
                                                    SnowflakeArgs args = {},
                                                    LMInvokerOptions options = {});
  static std::shared_ptr<BaseLMInvoker> from_kwargs(const morv_core::Kwargs& kwargs);
  std::string class_name() const override { return "SnowflakeLMInvoker"; }

  const std::set<schema::AttachmentType>& _supported_attachments() const override;
  const std::set<schema::AttachmentType>& _supported_url_attachments() const override;

 protected:
  using OpenAIChatCompletionsLMInvoker::OpenAIChatCompletionsLMInvoker;
  // Requests are written, and answers read, with the base class's steps:
  // straight to and from their text.
  const std::type_info& _request_steps_class() const override { return typeid(SnowflakeLMInvoker); }
  const std::type_info& _answer_steps_class() const override { return typeid(SnowflakeLMInvoker); }
};

}  // namespace morv_inference::lm_invoker
