/*
 * Runs SQL statements over Snowflake's HTTP API and gathers the result as rows of optional text.
 * Settings arrive as JSON, are checked and turned into a ConnectionConfig by from_json, and
 * connect() refuses a configuration without an address or credentials before a Connection exists.
 * execute() posts the statement, polls while the server answers 202, then fetches the remaining
 * partitions one after another. Every one of those requests goes through the same builder, whose
 * hook asks authorization() for the credentials. The cached JWT and its renewal time are shared
 * between statements and guarded by a mutex.
 */
#include "platform/snowflake/sql_api.hpp"

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fstream>
#include <functional>
#include <sstream>

#include "morv_core/concurrency.hpp"
#include "morv_core/errors.hpp"
#include "platform/http/client_closed.hpp"
#include "platform/http/http_client.hpp"
#include "platform/http/request.hpp"
#include "platform/http/response.hpp"
#include "platform/http/transport_error.hpp"
#include "platform/http/url.hpp"
#include "platform/json_reader.hpp"
#include "platform/provider/client_arguments.hpp"
#include "platform/provider/provider_exchange.hpp"
#include "platform/snowflake/keypair_jwt.hpp"

namespace platform::snowflake {

namespace {

using morv_core::Json;

constexpr std::string_view kStatementsPath = "api/v2/statements";
constexpr auto kPollInterval = std::chrono::milliseconds(200);
// extra_body is an empty object here, so build() leaves the statement's body as it is.
const provider::RequestOptions kNoOptions;

// A missing setting and a null one both count as not given. A value of another kind is an error
// rather than being converted, so a numeric account or role is reported by name.
std::optional<std::string> text_of(const Json& kwargs, std::string_view name) {
  auto found = kwargs.find(name);
  if (found == kwargs.end() || found->is_null()) {
    return std::nullopt;
  }
  if (!found->is_string()) {
    throw morv_core::TypeError("connection_config '" + std::string(name) + "' must be a string");
  }
  return found->get<std::string>();
}

std::optional<morv_core::SecretString> secret_of(const Json& kwargs, std::string_view name) {
  auto text = text_of(kwargs, name);
  return text ? std::optional(morv_core::SecretString(std::move(*text))) : std::nullopt;
}

// Plain ASCII ranges, because the character functions of the C library depend on the locale and
// are undefined for negative char values.
bool is_name_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.';
}

// An account identifier ("xy12345", "xy12345.eu-west-1.aws", "myorg-account1")
// or a host name: letters, digits, "-", "." (and "_" in an account), never
// empty, never starting or ending with "." or "-". Anything else could turn
// the URL towards another host, which would receive the credentials.
std::string checked_address(std::string text, std::string_view name, bool underscores) {
  const bool allowed = !text.empty() && std::all_of(text.begin(), text.end(), [&](char c) {
    return is_name_character(c) || (underscores && c == '_');
  });
  const auto edge = [](char c) { return c == '.' || c == '-'; };
  // The order matters: empty text makes allowed false, so front() and back() are never called on
  // an empty string. "my_org-acct1" passes as an account but not as a host, and "xy12345..aws"
  // fails as either.
  if (!allowed || edge(text.front()) || edge(text.back()) || text.find("..") != std::string::npos) {
    throw morv_core::ValueError(
        "connection_config '" + std::string(name) + "' is not a Snowflake " +
        (underscores ? "account identifier" : "host name") + ": '" + text + "'.");
  }
  return text;
}

std::string checked_protocol(const Json& kwargs) {
  std::string protocol = text_of(kwargs, "protocol").value_or("https");
  if (protocol != "https" && protocol != "http") {
    throw morv_core::ValueError(
        "connection_config 'protocol' must be \"https\" or \"http\", not '" + protocol + "'.");
  }
  return protocol;
}

// ":<port>", or nothing when none is given.
std::string port_suffix(const Json& kwargs) {
  const auto found = kwargs.find("port");
  if (found == kwargs.end() || found->is_null()) {
    return "";
  }
  // At most five digits keeps stoll far from overflow. "00443" becomes 443, "99999" passes here
  // and is refused by the range check, and "123456" is refused here.
  const auto digits = [](const std::string& text) {
    return !text.empty() && text.size() <= 5 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  long long port = 0;
  if (found->is_number_integer()) {
    port = found->get<long long>();
  } else if (const std::string text = found->is_string() ? found->get<std::string>() : "";
             digits(text)) {
    port = std::stoll(text);
  } else {
    throw morv_core::ValueError("connection_config 'port' must be a port number.");
  }
  if (port < 1 || port > 65535) {
    throw morv_core::ValueError("connection_config 'port' must be a port number.");
  }
  return ":" + std::to_string(port);
}

// Binary mode keeps the bytes as they are on disk. Any failure to open, a missing permission
// included, is reported as a file not found. An empty file gives an empty string, which is only
// rejected when the key is parsed.
std::string read_key_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    throw morv_core::FileNotFoundError("File " + path + " was not found.");
  }
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace

// Checks each setting by itself and reads the key file, but does not demand that address and
// credentials are present; connect() does that. An unset account therefore leaves base_url empty,
// not malformed.
ConnectionConfig ConnectionConfig::from_json(const Json& kwargs) {
  if (!kwargs.is_object()) {
    throw morv_core::TypeError("connection_config must be a mapping");
  }
  ConnectionConfig config;
  if (auto account = text_of(kwargs, "account")) {
    config.account = checked_address(std::move(*account), "account", true);
  }
  config.user = text_of(kwargs, "user").value_or("");
  const auto authenticator = text_of(kwargs, "authenticator");
  // A password is refused only when it stands alone. Beside a token or key setting it is ignored.
  if (kwargs.contains("password") && !kwargs["password"].is_null() && !kwargs.contains("token") &&
      !kwargs.contains("private_key") && !kwargs.contains("private_key_file")) {
    throw morv_core::ValueError(
        "Password login needs Snowflake's own driver; give a programmatic access token "
        "(\"token\") or an RSA key pair (\"private_key\" or \"private_key_file\") instead.");
  }
  config.token = secret_of(kwargs, "token");
  config.private_key = secret_of(kwargs, "private_key");
  // The file is read after "private_key" and replaces it when both are given.
  if (auto path = text_of(kwargs, "private_key_file")) {
    config.private_key = morv_core::SecretString(read_key_file(*path));
  }
  config.private_key_passphrase = secret_of(kwargs, "private_key_file_pwd");
  // "private_key_file_pwd" wins; the other name is read only when it is absent or null.
  if (!config.private_key_passphrase) {
    config.private_key_passphrase = secret_of(kwargs, "private_key_passphrase");
  }
  // The authenticator is checked but not stored. Which method is used follows from the credentials
  // present, a token going before a key.
  if (authenticator && *authenticator != "programmatic_access_token" &&
      *authenticator != "SNOWFLAKE_JWT" && *authenticator != "snowflake_jwt") {
    throw morv_core::ValueError("The authenticator '" + *authenticator +
                                "' is not supported; use \"programmatic_access_token\" or "
                                "\"SNOWFLAKE_JWT\".");
  }
  config.warehouse = text_of(kwargs, "warehouse");
  config.database = text_of(kwargs, "database");
  config.schema = text_of(kwargs, "schema");
  config.role = text_of(kwargs, "role");
  // Both settings fill the same field, so "network_timeout", read second, wins over
  // "login_timeout". A value that is not a number is passed over and the default stays.
  if (auto found = kwargs.find("login_timeout"); found != kwargs.end() && found->is_number()) {
    config.network_timeout = provider::seconds_argument(*found, "connect");
  }
  if (auto found = kwargs.find("network_timeout"); found != kwargs.end() && found->is_number()) {
    config.network_timeout = provider::seconds_argument(*found, "connect");
  }
  // Both are checked even when "base_url" is given and they go unused, so a bad port is reported
  // in that case too.
  const std::string protocol = checked_protocol(kwargs);
  const std::string port = port_suffix(kwargs);
  if (auto base_url = text_of(kwargs, "base_url")) {
    config.base_url = provider::without_trailing_slashes(*base_url);
  } else if (auto host = text_of(kwargs, "host")) {
    config.base_url = protocol + "://" + checked_address(std::move(*host), "host", false) + port;
  } else if (!config.account.empty()) {
    config.base_url = protocol + "://" + config.account + ".snowflakecomputing.com" + port;
  }
  return config;
}

std::shared_ptr<Connection> Connection::connect(ConnectionConfig config) {
  if (config.base_url.empty()) {
    throw morv_core::ValueError(
        "connection_config needs \"account\" (or \"host\" or \"base_url\").");
  }
  if (!config.token && !config.private_key) {
    throw morv_core::ValueError(
        "connection_config needs a programmatic access token (\"token\") or a private key "
        "(\"private_key\" or \"private_key_file\").");
  }
  // With a token the private key is never parsed, so account and user may be missing.
  if (!config.token) {
    if (config.account.empty() || config.user.empty()) {
      throw morv_core::ValueError("Key-pair authentication needs \"account\" and \"user\".");
    }
    // Reads the key now, so a wrong key fails the connection, not a statement.
    public_key_fingerprint(*config.private_key, config.private_key_passphrase);
  }
  return std::shared_ptr<Connection>(new Connection(std::move(config)));
}

// Snowflake's connector keeps the transport's errors: an error status is its
// "httpx.HTTPStatusError", carrying Snowflake's code and message in its body.
const provider::ProviderErrors kErrors{&http::status_error};

// requests_ is built from config_, not from the moved-from parameter, so config_ must stay
// declared before it in the class. The hook captures this, so a Connection must keep its address
// for life and cannot be moved or copied.
Connection::Connection(ConnectionConfig config)
    : config_(std::move(config)),
      requests_(config_.base_url, config_.network_timeout, {},
                // Read anew for every request: a key-pair JWT is renewed
                // before it expires.
                [this](http::Headers& headers) {
                  auto [value, token_type] = authorization();
                  headers.set("Authorization", value);
                  headers.set("X-Snowflake-Authorization-Token-Type", token_type);
                }) {}

// Only later calls to execute() are refused. A statement already running does not look at the flag
// again and goes on to its end.
void Connection::close() noexcept {
  closed_.store(true);
}

std::pair<std::string, std::string> Connection::authorization() {
  if (config_.token) {
    return {"Bearer " + config_.token->reveal(), "PROGRAMMATIC_ACCESS_TOKEN"};
  }
  // The lock covers the check, the renewal and the copy into the returned pair, so two statements
  // never sign at once or read a token being replaced.
  std::lock_guard guard(jwt_mutex_);
  const auto now = std::chrono::system_clock::now();
  if (jwt_.empty() || now >= jwt_renew_at_) {
    jwt_ = keypair_jwt(config_.account, config_.user, *config_.private_key, now,
                       config_.private_key_passphrase);
    // Renewal comes 3240 seconds after issue, with 300 seconds of validity left for requests under
    // way and clocks that differ. If signing throws, the old token and its time are unchanged and
    // the next call tries again.
    jwt_renew_at_ = now + std::chrono::seconds(kKeyPairJwtLifetimeSeconds - 300);
  }
  return {"Bearer " + jwt_, "KEYPAIR_JWT"};
}

Json Connection::statement_body(const std::string& statement,
                                const std::vector<Binding>& bindings) const {
  Json body = Json::object();
  body["statement"] = statement;
  body["timeout"] = config_.statement_timeout.count();
  // A setting that was not given is left out rather than sent as null.
  if (config_.database)
    body["database"] = *config_.database;
  if (config_.schema)
    body["schema"] = *config_.schema;
  if (config_.warehouse)
    body["warehouse"] = *config_.warehouse;
  if (config_.role)
    body["role"] = *config_.role;
  Json bound = Json::object();
  for (std::size_t i = 0; i < bindings.size(); ++i) {
    // Bindings are keyed by position counted from one, as text: the first is "1", the second "2".
    // Their order must match the placeholders in the statement.
    bound[std::to_string(i + 1)] = {{"type", bindings[i].type}, {"value", bindings[i].value}};
  }
  body["bindings"] = std::move(bound);
  return body;
}

namespace {

void append_rows(const Json& answer, std::vector<Row>& rows) {
  auto data = answer.find("data");
  if (data == answer.end() || !data->is_array()) {
    throw morv_core::ValueError("The statement's answer has no \"data\" rows.");
  }
  for (const Json& row : *data) {
    if (!row.is_array()) {
      throw morv_core::ValueError("A row of the statement's answer is not a list.");
    }
    Row values;
    values.reserve(row.size());
    for (const Json& value : row) {
      // Only a JSON string becomes a value. Null, like any other kind, becomes an empty optional,
      // so a row keeps its column count and the columns stay aligned.
      values.push_back(value.is_string() ? std::optional(value.get<std::string>()) : std::nullopt);
    }
    rows.push_back(std::move(values));
  }
}

using Exchange = std::function<boost::asio::awaitable<std::vector<Row>>()>;

}  // namespace

std::vector<Row> Connection::execute(const std::string& statement,
                                     const std::vector<Binding>& bindings, std::stop_token stop) {
  if (closed_.load()) {
    throw morv_core::RuntimeError(http::kClientClosedMessage);
  }
  Json body = statement_body(statement, bindings);
  // The coroutine captures by reference and moves body into its first request. It must therefore
  // run once only, and while this call's locals are alive, which holds because run_sync returns
  // the finished rows.
  const Exchange exchange = [&]() -> boost::asio::awaitable<std::vector<Row>> {
    // A transport of this statement's own: the statement runs on a worker
    // thread's loop, which no other statement shares.
    http::ClientOptions options;
    options.timeout = config_.network_timeout;
    http::HttpClient client(std::move(options));
    const std::string status_path = std::string(kStatementsPath) + "/";
    http::HttpRequest request = requests_.build("POST", kStatementsPath, http::QueryParams(),
                                                std::move(body), kNoOptions, false);
    http::HttpResponse response =
        co_await provider::send_checked(client, std::move(request), kErrors);
    // The clock starts after the first answer, and the allowance is the sum of both timeouts: 60
    // seconds and 10 seconds would give 70.
    const auto deadline =
        std::chrono::steady_clock::now() + config_.statement_timeout + config_.network_timeout;
    // 202: the statement still runs; its status URL answers 200 at the end.
    while (response.status == 202) {
      const Json pending = read_json(response.body);
      // The handle is read again from each pending answer. Without one there is no status URL to
      // ask, so the wait ends as it does at the deadline.
      const std::string handle = pending.value("statementHandle", std::string());
      if (handle.empty() || std::chrono::steady_clock::now() > deadline) {
        client.close();
        throw morv_core::TimeoutError("The statement did not finish in time.");
      }
      boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor, kPollInterval);
      co_await pause.async_wait(boost::asio::use_awaitable);
      // Each poll builds a new request, so a JWT that falls due during a long statement is renewed
      // on the way. The handle is escaped because it is the server's text and must remain a single
      // path segment.
      http::HttpRequest status = requests_.build("GET", status_path + http::path_escape(handle),
                                                 http::QueryParams(), Json(), kNoOptions, false);
      response = co_await provider::send_checked(client, std::move(status), kErrors);
    }
    const Json answer = read_json(response.body);
    std::vector<Row> rows;
    append_rows(answer, rows);
    const std::string handle = answer.value("statementHandle", std::string());
    const Json partitions = answer.contains("resultSetMetaData")
                                ? answer["resultSetMetaData"].value("partitionInfo", Json::array())
                                : Json::array();
    // Partition 0 came with the answer itself, so three entries lead to requests for 1 and 2, and
    // one or no entry to none. Fetching them in turn keeps the rows in result order.
    for (std::size_t partition = 1; partition < partitions.size(); ++partition) {
      http::QueryParams query;
      query.push_back({"partition", std::to_string(partition)});
      http::HttpRequest next = requests_.build("GET", status_path + http::path_escape(handle),
                                               std::move(query), Json(), kNoOptions, false);
      http::HttpResponse part = co_await provider::send_checked(client, std::move(next), kErrors);
      append_rows(read_json(part.body), rows);
    }
    client.close();
    co_return rows;
  };
  return morv_core::run_sync(exchange, std::move(stop));
}

}  // namespace platform::snowflake
