// The embedding invoker for Snowflake Cortex: one `AI_EMBED` statement per
// call through Snowflake's SQL API, the texts and the model name bound as
// parameters, never written into the statement.
//
//   auto invoker = SnowflakeEMInvoker::create(
//       "snowflake-arctic-embed-m-v1.5",
//       {{"account", "xy12345"}, {"user", "ALICE"}, {"token", "<programmatic access token>"},
//        {"warehouse", "WH"}});
//   std::vector<EMContent> texts = {"first", "second"};  // named first for g++ 12
//   auto vectors = co_await invoker->invoke_many(texts);
//
// Text only; hyperparameters have no effect. The statement is
//   SELECT idx, vector FROM (SELECT 0 AS idx, AI_EMBED(?, ?)::ARRAY AS vector
//   UNION ALL SELECT 1 AS idx, ...) ORDER BY idx
// with the model name and each text bound in turn. The connection
// ("connection_config", see platform/snowflake/sql_api.hpp; a programmatic
// access token or a key pair, no password) is made on the first non-empty
// call, once even when calls start together, and kept for the invoker's
// life; statements run on the worker pool, concurrently. An empty list makes
// no connection and sends nothing. No credential is logged or printed.
//
// Throws from a call: TypeError "SnowflakeEMInvoker only supports text (str)
// content, got <type>." inside the retry; the connection's and statement's
// errors, translated by the base.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_core/kwargs.hpp"
#include "morv_inference/em_invoker/em_invoker.hpp"

namespace platform::snowflake {
class Connection;
}

namespace morv_inference::em_invoker {

class SnowflakeEMInvoker : public BaseEMInvoker {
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

  // How many connections the invoker has made (one once a call succeeded).
  std::size_t connections_made() const noexcept { return connections_made_.load(); }

  // The statement for `count` texts.
  static std::string embed_statement(std::size_t count);

 protected:
  SnowflakeEMInvoker(schema::ModelId model_id, morv_core::Json connection_config,
                     std::optional<std::string> base_url, EMInvokerOptions options);
  boost::asio::awaitable<std::vector<Vector>> _invoke(
      const std::vector<FormattedContent>& content,
      const morv_core::Json& hyperparameters) override;
  // Blocking; runs on a worker thread.
  std::vector<Vector> _embed_batch(const std::vector<std::string>& texts);

 private:
  std::shared_ptr<platform::snowflake::Connection> connection();

  morv_core::Json connection_config_;
  std::optional<std::string> base_url_;
  std::mutex connection_lock_;
  std::shared_ptr<platform::snowflake::Connection> connection_;
  std::atomic<std::size_t> connections_made_{0};
};

}  // namespace morv_inference::em_invoker
