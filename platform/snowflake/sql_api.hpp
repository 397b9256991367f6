// A connection to Snowflake's SQL REST API (/api/v2/statements), for
// statements with bound parameters.
//
//   auto config = platform::snowflake::ConnectionConfig::from_json(
//       {{"account", "xy12345"}, {"user", "ALICE"}, {"token", "<programmatic access token>"},
//        {"warehouse", "WH"}});
//   auto connection = platform::snowflake::Connection::connect(std::move(config));
//   auto rows = connection->execute("SELECT ? AS a", {{"TEXT", "hello"}});   // blocking
//
// Authentication: a programmatic access token ("token", with or without
// "authenticator": "programmatic_access_token") or an RSA key pair
// ("private_key" as PEM text or "private_key_file", with
// "private_key_file_pwd" for an encrypted key), from which a key-pair JWT is
// made and renewed before it expires. Password login needs the vendor's
// driver and is refused. The service's address is
// "<protocol>://<account>.snowflakecomputing.com[:<port>]" ("protocol"
// "https" unless "http" is asked for, "port" when given) unless "host" (a
// name, with the same protocol and port) or "base_url" (a whole URL, a local
// stand-in) says otherwise. The account and the host are checked to be what
// an account identifier or a host name can be: anything else could send the
// credentials to another address.
//
// `execute` sends {"statement", "timeout", "bindings": {"1": {"type",
// "value"}, ...}} plus the warehouse, database, schema and role when set,
// follows an asynchronous answer (HTTP 202) to its end and every further
// partition of the result, and returns the rows with their values as text
// (null for SQL NULL). It blocks its thread (a worker's, never an event
// loop's) and may run on several threads at once; each statement uses its
// own HTTP exchange, closed when the statement ends, so the connection keeps
// no socket between statements. Requests are built by
// `provider::RequestBuilder`, whose authentication hook reads the token (or
// a renewed key-pair JWT) for each request, and exchanged through the checked
// exchange. After `close()`, `execute` raises morv_core::RuntimeError.
//
// A stop requested on the `std::stop_token` given to `execute`, from any
// thread, ends it: the exchange is cancelled where it stands (its connection
// closed, a pause between status requests cut short) and `execute` raises
// Asio's cancellation (`operation_aborted`); a stop requested before
// `execute` starts makes it raise at once, sending nothing.
//
// Throws: `morv_core::ValueError` for configurations it cannot use (no
// account, no credentials, a password, an account or host that is no name,
// a protocol other than "https" or "http", a port out of range); the "httpx.HTTPStatusError"
// `RawProviderError` for an error status (its body carries Snowflake's code
// and message) and the transport's "httpx.*" errors; `morv_core::JSONDecodeError`
// and `morv_core::ValueError` for answers of another shape.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_core/secret_string.hpp"
#include "platform/provider/request_builder.hpp"

namespace platform::snowflake {

struct ConnectionConfig {
  std::string base_url;
  std::string account;
  std::string user;
  std::optional<morv_core::SecretString> token;
  std::optional<morv_core::SecretString> private_key;
  std::optional<morv_core::SecretString> private_key_passphrase;
  std::optional<std::string> warehouse;
  std::optional<std::string> database;
  std::optional<std::string> schema;
  std::optional<std::string> role;
  std::chrono::seconds statement_timeout{60};
  std::chrono::milliseconds network_timeout{std::chrono::seconds(60)};

  // The keyword arguments of a connector's `connect`. Secrets are held
  // masked from here on.
  static ConnectionConfig from_json(const morv_core::Json& kwargs);
};

struct Binding {
  std::string type;
  std::string value;
};

using Row = std::vector<std::optional<std::string>>;

class Connection {
 public:
  // Checks the configuration (and reads the private key) without any network
  // exchange.
  static std::shared_ptr<Connection> connect(ConnectionConfig config);

  std::vector<Row> execute(const std::string& statement, const std::vector<Binding>& bindings,
                           std::stop_token stop = {});

  void close() noexcept;
  bool is_closed() const noexcept { return closed_.load(); }

  // The statement request body as sent.
  morv_core::Json statement_body(const std::string& statement,
                                 const std::vector<Binding>& bindings) const;

 private:
  explicit Connection(ConnectionConfig config);
  // "Authorization" and the token type for this request.
  std::pair<std::string, std::string> authorization();

  ConnectionConfig config_;
  provider::RequestBuilder requests_;
  std::atomic<bool> closed_{false};
  std::mutex jwt_mutex_;
  std::string jwt_;
  std::chrono::system_clock::time_point jwt_renew_at_{};
};

}  // namespace platform::snowflake
