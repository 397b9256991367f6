/*
 * Turns a list of texts into vectors with one SQL statement that holds an AI_EMBED row for each
 * text. Construction reads the connection configuration into `connection_options_` and registers
 * an identity for the connection. Those options must be ready before `create_provider_client`
 * connects with them. A call first checks that its content is all text, then takes a connection
 * through `with_client` and hands the blocking work to a worker. There `_embed_batch` binds the
 * parameters, executes the statement and reads one vector from each returned row.
 */
#include "morv_inference/em_invoker/snowflake_em_invoker.hpp"

#include <stop_token>
#include <utility>

#include "morv_core/concurrency.hpp"
#include "morv_core/errors.hpp"
#include "morv_inference/client_management/client_identity.hpp"
#include "morv_inference/em_invoker/internal/em_kwargs.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"
#include "platform/embedding_reader.hpp"

namespace morv_inference::em_invoker {

namespace {

// The two question marks are filled by position, the model name first and the text second;
// `_embed_batch` pushes its bindings in that same order. `{idx}` is the only part written into the
// SQL, and it is a number counted here, never caller text.
constexpr std::string_view kEmbedRow = "SELECT {idx} AS idx, AI_EMBED(?, ?)::ARRAY AS vector";
constexpr std::string_view kUnionAll = " UNION ALL ";
// UNION ALL promises no row order, so the outer ORDER BY is what lets the caller match the n-th
// vector to the n-th text.
constexpr std::string_view kEmbedQuery = "SELECT idx, vector FROM ({unions}) ORDER BY idx";

// Replaces the first occurrence only. The placeholder must be in the text: otherwise `find` gives
// npos and `std::string::replace` throws `std::out_of_range`.
std::string replaced(std::string_view text, std::string_view placeholder,
                     const std::string& value) {
  std::string result(text);
  result.replace(result.find(placeholder), placeholder.size(), value);
  return result;
}

// Names the kind of a refused item for the TypeError in `_invoke`. A plain string must not reach
// it, as the last `std::get` would throw `std::bad_variant_access`; `_invoke` calls it only for
// items that yielded no text.
std::string type_name_of(const FormattedContent& item) {
  if (std::holds_alternative<morv_core::Json>(item)) {
    return "dict";
  }
  const EMContent& content = std::get<EMContent>(item);
  if (std::holds_alternative<schema::EMTuple>(content)) {
    return "tuple";
  }
  const auto& attachment = std::get<schema::AttachmentPtr>(content);
  // A null attachment is a possible value here, so it is tested before its class name is asked
  // for.
  return attachment ? std::string(attachment->class_name()) : "NoneType";
}

}  // namespace

std::shared_ptr<SnowflakeEMInvoker> SnowflakeEMInvoker::create(
    std::string model_name, morv_core::Json connection_config, EMInvokerOptions options,
    std::optional<std::string> base_url) {
  schema::ModelId model_id{schema::ModelProvider::kSnowflake, std::move(model_name)};
  // The constructor is protected, which puts it out of reach of `std::make_shared`; hence the
  // plain `new` inside the `shared_ptr`.
  return init(std::shared_ptr<SnowflakeEMInvoker>(new SnowflakeEMInvoker(
      std::move(model_id), std::move(connection_config), std::move(base_url), std::move(options))));
}

std::shared_ptr<SnowflakeEMInvoker> SnowflakeEMInvoker::from_kwargs(
    const morv_core::Kwargs& kwargs) {
  static const std::vector<std::string_view> names =
      internal::argument_names({"model_name", "connection_config", "base_url"});
  constexpr std::string_view kSnowflakeClass = "SnowflakeEMInvoker";
  morv_core::from_kwargs(kwargs, "SnowflakeEMInvoker.__init__", names);
  std::string model_name = internal::required_model_name(kwargs, kSnowflakeClass);
  auto connection_config = internal::mapping_kwarg(kwargs, "connection_config", kSnowflakeClass);
  // Without this test the dereference in the `create` call below would read an empty optional.
  if (!connection_config) {
    internal::throw_missing_argument(kSnowflakeClass, "connection_config");
  }
  return create(std::move(model_name), std::move(*connection_config),
                EMInvokerOptions::from_kwargs(kwargs),
                internal::text_kwarg(kwargs, "base_url", kSnowflakeClass));
}

SnowflakeEMInvoker::SnowflakeEMInvoker(schema::ModelId model_id, morv_core::Json connection_config,
                                       std::optional<std::string> base_url,
                                       EMInvokerOptions options)
    : ProviderEMInvoker(std::move(model_id), std::move(options)),
      connection_config_(std::move(connection_config)),
      base_url_(std::move(base_url)) {}

void SnowflakeEMInvoker::initialize() {
  BaseEMInvoker::initialize();
  // Read now, so that an address that is no Snowflake name fails the
  // construction before any credential travels.
  connection_options_ = platform::snowflake::ConnectionConfig::from_json(connection_config_);
  // Must follow `from_json`, which assigns the whole options object and would wipe out an address
  // set earlier.
  if (base_url_) {
    connection_options_.base_url = *base_url_;
  }
  // The connection's identity shows no credential: they enter it as a digest.
  morv_core::Json identity =
      connection_config_.is_object() ? connection_config_ : morv_core::Json::object();
  // Credentials are gathered in the fixed order of the list below, so the same ones give the same
  // string however the configuration orders its keys. A token `a` and a password `b` become `"a"`,
  // newline, `"b"`, newline. JSON escapes line breaks inside a string, so the separator cannot be
  // confused with a credential's content.
  std::string secrets;
  for (std::string_view name :
       {"token", "password", "private_key", "private_key_file_pwd", "private_key_passphrase"}) {
    if (auto found = identity.find(name); found != identity.end()) {
      secrets += found->dump() + "\n";
      // The value is dumped before this, since erasing invalidates `found`. Once erased, it is no
      // longer in the readable part of the identity.
      identity.erase(found);
    }
  }
  // Written even when absent, as null, and over any `base_url` entry of the configuration. Two
  // invokers that differ only in this argument therefore get different identities.
  identity["base_url"] = base_url_ ? morv_core::Json(*base_url_) : morv_core::Json();
  register_provider_client(client_management::identity_with_secret(
      std::move(identity), "credentials", morv_core::SecretString(std::move(secrets))));
}

std::shared_ptr<platform::snowflake::Connection> SnowflakeEMInvoker::create_provider_client() {
  auto connection = platform::snowflake::Connection::connect(connection_options_);
  // Counted after `connect` returns, so an attempt that throws does not count. The counter is
  // atomic because `connections_made` reads it without a lock.
  ++connections_made_;
  return connection;
}

// For a count of 2 the inner part is `SELECT 0 AS idx, ... UNION ALL SELECT 1 AS idx, ...`, with
// four question marks in total. A count of 0 would leave the parentheses empty; `_invoke` returns
// before asking for that.
std::string SnowflakeEMInvoker::embed_statement(std::size_t count) {
  std::string unions;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) {
      unions += kUnionAll;
    }
    unions += replaced(kEmbedRow, "{idx}", std::to_string(i));
  }
  return replaced(kEmbedQuery, "{unions}", unions);
}

boost::asio::awaitable<std::vector<Vector>> SnowflakeEMInvoker::_invoke(
    const std::vector<FormattedContent>& content, const morv_core::Json&) {
  std::vector<std::string> texts;
  texts.reserve(content.size());
  for (const FormattedContent& item : content) {
    const std::string* text = internal::text_of(item);
    // One item that is not text fails the whole call here, before a connection is taken or a
    // statement sent.
    if (text == nullptr) {
      throw morv_core::TypeError("SnowflakeEMInvoker only supports text (str) content, got " +
                                 type_name_of(item) + ".");
    }
    texts.push_back(*text);
  }
  // Returning ahead of `with_client` means an empty call needs no connection either.
  if (texts.empty()) {
    co_return std::vector<Vector>{};
  }
  // `shared_from_this` gives a pointer to a base class, so it is cast back to reach
  // `_embed_batch`. The worker's lambda copies `self`, which keeps the invoker alive while the
  // statement runs.
  auto self = std::static_pointer_cast<SnowflakeEMInvoker>(shared_from_this());
  co_return co_await with_client(
      [&](ProviderClient& client) -> boost::asio::awaitable<std::vector<Vector>> {
        // The statement's work holds what it reads (the invoker, the
        // connection, the texts), so a call that ends first, at its deadline
        // or on its caller's cancellation, leaves it nothing borrowed; the
        // stop it then gets ends its exchange, or keeps a statement still
        // waiting for a worker from being sent at all.
        auto embed = morv_core::asyncify_stoppable(
            [self, connection = client.raw_client()](std::stop_token stop,
                                                     const std::vector<std::string>& batch) {
              return self->_embed_batch(*connection, batch, std::move(stop));
            });
        auto embedding = embed(std::move(texts));
        co_return co_await std::move(embedding);
      });
}

std::vector<Vector> SnowflakeEMInvoker::_embed_batch(platform::snowflake::Connection& connection,
                                                     const std::vector<std::string>& texts,
                                                     std::stop_token stop) {
  // Every text takes two bindings. For the texts `a` and `b` the list is model, `a`, model, `b`,
  // matching the question marks from left to right; changing the order or number on one side means
  // changing `kEmbedRow` too.
  std::vector<platform::snowflake::Binding> bindings;
  bindings.reserve(texts.size() * 2);
  const std::string model = model_name().value_or("");
  for (const std::string& text : texts) {
    bindings.push_back({"TEXT", model});
    bindings.push_back({"TEXT", text});
  }
  const auto rows = connection.execute(embed_statement(texts.size()), bindings, std::move(stop));
  std::vector<Vector> vectors;
  vectors.reserve(rows.size());
  for (const auto& row : rows) {
    // Column 0 is the index and column 1 the vector, which may be null. A bad row fails the batch
    // instead of being skipped, because a gap would shift every later vector onto the wrong text.
    if (row.size() < 2 || !row[1]) {
      throw platform::MalformedEmbeddingError("Malformed embedding answer: a row has no vector.");
    }
    vectors.push_back(platform::read_embedding(*row[1]));
  }
  return vectors;
}

}  // namespace morv_inference::em_invoker
