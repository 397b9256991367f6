// The embedding invoker for Snowflake Cortex: one `AI_EMBED` statement per
// call through Snowflake's SQL API, the texts and the model name bound as
// parameters, never written into the statement.
//
//   auto invoker = SnowflakeEMInvoker::create(
//       "snowflake-arctic-embed-m-v1.5",
//       {{"account", "xy12345"}, {"user", "ALICE"}, {"token", "<programmatic access token>"},
//        {"warehouse", "WH"}});
//   std::vector<EMContent> texts = {"first", "second"};
//   auto vectors = co_await invoker->invoke_many(texts);
//
// Text only; hyperparameters have no effect. The statement is
//   SELECT idx, vector FROM (SELECT 0 AS idx, AI_EMBED(?, ?)::ARRAY AS vector
//   UNION ALL SELECT 1 AS idx, ...) ORDER BY idx
// with the model name and each text bound in turn. The connection
// ("connection_config", see platform/snowflake/sql_api.hpp; a programmatic
// access token or a key pair, no password) follows the `ClientConfig`
// (`ProviderEMInvoker`): one per call by default, or one kept (or shared)
// until released; it keeps no socket between statements. Statements run on
// the worker pool, concurrently. A call ends at its deadline or when its
// caller cancels it, whatever the statement is waiting for: its exchange is
// stopped then, so the worker ends with it, and a statement still waiting for
// a worker is never sent. An empty list sends nothing. No credential is logged
// or printed.
//
// Throws from `create`: the connection configuration's errors (ValueError
// for an account or host that is no Snowflake name, a protocol or port it
// cannot use). From a call: TypeError "SnowflakeEMInvoker only supports text (str)
// content, got <type>." inside the retry; the connection's and statement's
// errors, translated by the base.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_core/kwargs.hpp"
#include "morv_inference/em_invoker/provider_em_invoker.hpp"
#include "platform/snowflake/sql_api.hpp"

namespace morv_inference::em_invoker {

class SnowflakeEMInvoker : public ProviderEMInvoker<platform::snowflake::Connection> {
 public:
  // `base_url`: the account's address when the model id carries one (a
  // local stand-in); it replaces the one `connection_config` implies.
  static std::shared_ptr<SnowflakeEMInvoker> create(std::string model_name,
                                                    morv_core::Json connection_config,
                                                    EMInvokerOptions options = {},
                                                    std::optional<std::string> base_url = {});
  // "model_name", "connection_config", "base_url" and the base's option names.
  static std::shared_ptr<SnowflakeEMInvoker> from_kwargs(const morv_core::Kwargs& kwargs);
  std::string class_name() const override { return "SnowflakeEMInvoker"; }

  // How many connections the invoker has made.
  std::size_t connections_made() const noexcept { return connections_made_.load(); }

  // The statement for `count` texts.
  static std::string embed_statement(std::size_t count);

 protected:
  SnowflakeEMInvoker(schema::ModelId model_id, morv_core::Json connection_config,
                     std::optional<std::string> base_url, EMInvokerOptions options);
  void initialize() override;
  std::shared_ptr<platform::snowflake::Connection> create_provider_client() override;
  boost::asio::awaitable<std::vector<Vector>> _invoke(
      const std::vector<FormattedContent>& content,
      const morv_core::Json& hyperparameters) override;
  // Blocking; runs on a worker thread. A stop on `stop` ends its exchange
  // early.
  std::vector<Vector> _embed_batch(platform::snowflake::Connection& connection,
                                   const std::vector<std::string>& texts,
                                   std::stop_token stop = {});

 private:
  morv_core::Json connection_config_;
  std::optional<std::string> base_url_;
  platform::snowflake::ConnectionConfig connection_options_;
  std::atomic<std::size_t> connections_made_{0};
};

}  // namespace morv_inference::em_invoker
