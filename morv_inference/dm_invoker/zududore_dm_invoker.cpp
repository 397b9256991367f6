/*
 * Runs decision questions through the ZuduDore client, for its own endpoint or for another one
 * that a derived class passes to the constructor. The constructor settles the key, `initialize`
 * merges the client arguments and registers the client, and `create_client` builds it from both. A
 * call converts the questions to client types, then flattens the typed response into one JSON
 * view. `_process_output` receives that view, and the `_process_*` methods read answers, usage and
 * metadata by its member names, so the view and those readers have to change together.
 */
#include "morv_inference/dm_invoker/zududore_dm_invoker.hpp"

#include <optional>

#include "morv_core/errors.hpp"
#include "morv_core/string_enum.hpp"
#include "morv_inference/client_management/client_identity.hpp"
#include "morv_inference/dm_invoker/wire/zududore.hpp"
#include "morv_inference/internal/kwarg_reader.hpp"
#include "morv_inference/internal/provider_json.hpp"
#include "morv_inference/schema/record.hpp"
#include "morv_inference/utils/build_invoker.hpp"

namespace morv_inference::dm_invoker {

using morv_core::Json;
using ZuduDoreKey = wire::zududore::Key;

namespace {

constexpr std::string_view kZuduDoreClassName = "ZuduDoreDMInvoker";
// The names `from_kwargs` accepts; a new keyword needs an entry here and code that reads it.
constexpr std::string_view kZuduDoreKwargNames[] = {
    "model_name",   "api_key",       "default_hyperparameters",
    "retry_config", "client_config", "model_kwargs"};
// The body's members as sent, which the typed fields leave out when their
// type differs.
constexpr std::string_view kSentMembers = "sent_members";

using morv_inference::internal::key;

// A count of the usage: 0 when absent or null.
std::int64_t count_of(const Json& usage, std::string_view name) {
  // `find` runs on an object only. The next condition tests the type again before it touches
  // `found`, so the end iterator is never dereferenced, and a usage that is no object counts as 0.
  const auto found = usage.is_object() ? usage.find(name) : usage.end();
  if (!usage.is_object() || found == usage.end() || found->is_null()) {
    return 0;
  }
  // The JSON type decides, not the numeric value: 12 passes, while 12.0 and "12" both throw.
  if (!found->is_number_integer()) {
    throw schema::ValidationError("TokenUsage", name, "input should be a valid integer");
  }
  return found->get<std::int64_t>();
}

// Python's truth of a JSON value.
bool truthy(const Json& value) {
  // Each kind needs its own test: false, 0, "", [], {} and null are false, the rest true. Strings
  // are tested on their own text because `empty()` on a JSON value does not look inside a string.
  if (value.is_boolean()) {
    return value.get<bool>();
  }
  if (value.is_number()) {
    return value.get<double>() != 0.0;
  }
  if (value.is_string()) {
    return !value.get_ref<const std::string&>().empty();
  }
  return !value.is_null() && !value.empty();
}

// `field` of the response when not null, else as the body sent it: the
// client parsed the body once, and it is not parsed again.
Json field_or_sent(const Json& response, std::string_view field) {
  // A null counts as missing here. With "provider" null in the view and {"name": "x"} under
  // "sent_members", the result is the object {"name": "x"}.
  if (const auto held = response.find(field); held != response.end() && !held->is_null()) {
    return *held;
  }
  const auto sent = response.find(kSentMembers);
  if (sent == response.end() || !sent->is_object()) {
    return Json();
  }
  const auto found = sent->find(field);
  // Null stands for a field found in neither place, so callers test the value and need no separate
  // flag.
  return found == sent->end() ? Json() : *found;
}

}  // namespace

std::shared_ptr<ZuduDoreDMInvoker> ZuduDoreDMInvoker::create(std::string model_name,
                                                             ZuduDoreDMInvokerArgs args,
                                                             DMInvokerOptions options) {
  schema::ModelId model_id;
  model_id.provider = schema::ModelProvider::kZuduDore;
  model_id.name = std::move(model_name);
  // The endpoint pairs the base URL with the environment variable of its key, which lets a derived
  // class reuse the constructor for another host.
  const Endpoint endpoint{schema::ModelProvider::kZuduDore, ZUDUDORE_API_KEY_ENV_VAR,
                          ZUDUDORE_BASE_URL};
  return initialized(std::shared_ptr<ZuduDoreDMInvoker>(
      new ZuduDoreDMInvoker(std::move(model_id), std::move(args), std::move(options), endpoint)));
}

std::shared_ptr<BaseDMInvoker> ZuduDoreDMInvoker::from_kwargs(const morv_core::Kwargs& kwargs) {
  morv_core::from_kwargs(kwargs, "ZuduDoreDMInvoker.__init__", kZuduDoreKwargNames);
  ZuduDoreDMInvokerArgs args;
  std::string model_name =
      morv_inference::internal::required_model_name(kwargs, kZuduDoreClassName);
  // Without a key here `args.api_key` stays empty, and the constructor turns to the environment
  // variable.
  if (auto given =
          morv_inference::internal::secret_text_kwarg(kwargs, "api_key", kZuduDoreClassName)) {
    args.api_key = given->reveal();
  }
  morv_inference::internal::ModelKwargs model_kwargs =
      morv_inference::internal::read_model_kwargs(kwargs, kZuduDoreClassName);
  args.model_kwargs = std::move(model_kwargs.json);
  args.http_client = std::move(model_kwargs.http_client);
  return create(std::move(model_name), std::move(args), DMInvokerOptions::from_kwargs(kwargs));
}

// `args` has been moved from by the time the key is resolved, so the initializer reads `args_`.
// Members are initialised in the order the class declares them, not in the order of this list, so
// `args_` has to stay declared before `api_key_`.
ZuduDoreDMInvoker::ZuduDoreDMInvoker(schema::ModelId model_id, ZuduDoreDMInvokerArgs args,
                                     DMInvokerOptions options, const Endpoint& endpoint)
    : BaseDMInvoker(std::move(model_id), std::move(options)),
      args_(std::move(args)),
      base_url_(endpoint.base_url),
      api_key_(resolve_api_key(args_.api_key, endpoint.key_variable)) {}

// Wraps a given key as a secret and keeps "none given" as an empty optional, which leaves
// `required_key` to consult `variable`.
morv_core::SecretString ZuduDoreDMInvoker::resolve_api_key(
    const std::optional<std::string>& api_key, std::string_view variable) {
  return morv_inference::internal::required_key(
      api_key ? std::optional(morv_core::SecretString(*api_key)) : std::nullopt, variable);
}

// The invoker's own values are written first and the model keyword arguments over them, so a
// caller can replace the base URL, the model or the timeout.
void ZuduDoreDMInvoker::initialize() {
  BaseDMInvoker::initialize();
  client_kwargs_ = Json::object();
  client_kwargs_[key(ZuduDoreKey::BASE_URL)] = std::string(base_url_);
  client_kwargs_[key(ZuduDoreKey::MODEL)] = model_name();
  // Client retries are off, so they do not multiply with the attempts of an outer retry policy: 3
  // by 3 would make 9 requests.
  client_kwargs_[key(ZuduDoreKey::RETRY)] = Json{{"max_retries", 0}};
  client_kwargs_[key(ZuduDoreKey::TIMEOUT)] =
      retry_config().timeout ? Json(*retry_config().timeout) : Json();
  const Json model_kwargs = morv_inference::internal::without_http_client(args_.model_kwargs);
  for (const auto& [name, value] : model_kwargs.items()) {
    if (name == ZuduDoreKey::API_KEY) {
      // A key among the model keyword arguments is still a key: kept apart.
      if (value.is_string() && !value.get_ref<const std::string&>().empty()) {
        // Replaces the key the constructor resolved. A null, empty or non-string value leaves that
        // one in place and is still kept out of `client_kwargs_`.
        api_key_ = morv_core::SecretString(value.get<std::string>());
      }
      continue;
    }
    // Replacement is by whole entry: a caller's "retry" object takes the place of the one above
    // and is not merged into it.
    client_kwargs_[name] = value;
  }
  // Has to follow the loop, because both the mapping and `api_key_` may change in it and the
  // identity is computed from the two.
  register_client(
      client_config(),
      client_management::identity_with_secret(client_kwargs_, ZuduDoreKey::API_KEY, api_key_),
      _model_id());
}

std::shared_ptr<ZuduDoreClient> ZuduDoreDMInvoker::create_client() {
  auto options = platform::zududore::ClientOptions::from_json(client_kwargs_);
  // Assigned without a test, as the constructor has already settled the key; it is joined to the
  // options only here.
  options.api_key = api_key_;
  options.http_client = args_.http_client ? args_.http_client : client_config()->http_client();
  auto client = std::make_shared<platform::zududore::AsyncZuduDoreClient>(std::move(options));
  // The second argument tells the wrapper how to close this client. It receives the client by
  // reference and so holds no ownership of its own.
  return std::make_shared<ZuduDoreClient>(std::move(client),
                                          [](platform::zududore::AsyncZuduDoreClient& raw) {
                                            return client_management::async_aclose_hook(raw);
                                          });
}

boost::asio::awaitable<schema::DMOutput> ZuduDoreDMInvoker::_invoke(
    const schema::DMInput& dm_input) {
  // Conversion happens before a client is asked for, so an unsupported question type fails without
  // any request.
  platform::zududore::Questions questions;
  for (const auto& [name, question] : dm_input.questions) {
    questions.emplace_back(name, _sdk_question(question));
  }
  Json view = co_await with_client([&](ZuduDoreClient& client) -> boost::asio::awaitable<Json> {
    // `questions` is moved into the call, so the callback has one use per `_invoke`; a second run
    // would find the list moved from.
    platform::zududore::SystemOneResponse response =
        co_await client->system_one(_format_state(dm_input.state), std::move(questions),
                                    dm_input.hyperparameters.value_or(Json::object()));
    // Absent optionals become null, which is what sends `field_or_sent` on to "sent_members",
    // where the same two fields are kept as the body held them.
    co_return Json{
        {"answers", std::move(response.answers)},
        {key(ZuduDoreKey::USAGE), std::move(response.usage)},
        {key(ZuduDoreKey::PROVIDER), response.provider ? Json(*response.provider) : Json()},
        {key(ZuduDoreKey::IS_BYOK), response.is_byok ? Json(*response.is_byok) : Json()},
        {std::string(kSentMembers),
         Json{{key(ZuduDoreKey::PROVIDER), std::move(response.sent_provider)},
              {key(ZuduDoreKey::IS_BYOK), std::move(response.sent_is_byok)}}}};
  });
  co_return _process_output(view);
}

platform::zududore::Question ZuduDoreDMInvoker::_sdk_question(const schema::DMQuestion& question) {
  Json instructions = question.instructions.to_json();
  Json criteria = question.criteria.to_json();
  // There is no default case, so a compiler can warn when an enumerator is added without a branch.
  // The throw below catches a value outside the enumerators.
  switch (question.type) {
    case schema::DMQuestionType::kNoul:
      return platform::zududore::Noul(std::move(instructions), std::move(criteria));
    case schema::DMQuestionType::kChoice:
      return platform::zududore::Choice(std::move(instructions), std::move(criteria));
    case schema::DMQuestionType::kScore:
      return platform::zududore::Score(std::move(instructions), std::move(criteria));
  }
  throw morv_core::ValueError("Unsupported question type: " +
                              std::string(morv_core::to_string(question.type)));
}

// The name is not part of the formatted question; `_invoke` pairs names with questions itself.
Json ZuduDoreDMInvoker::_format_question(const std::string& /*name*/,
                                         const schema::DMQuestion& question) const {
  return _sdk_question(question).to_json();
}

// An "answers" member that is missing or not an object throws, while an empty object gives an
// empty result. One bad answer fails the whole reply, since nothing is caught per entry.
schema::DMAnswers ZuduDoreDMInvoker::_process_answers(const Json& response) const {
  const auto answers = response.find("answers");
  if (answers == response.end() || !answers->is_object()) {
    throw morv_core::TypeError("The Decisions answers are not an object.");
  }
  schema::DMAnswers processed;
  for (const auto& [name, answer] : answers->items()) {
    processed.emplace_back(name, _process_answer(answer));
  }
  return processed;
}

schema::DMAnswer ZuduDoreDMInvoker::_process_answer(const Json& answer) {
  if (!answer.is_object()) {
    throw morv_core::TypeError("The Decisions answer is not an object.");
  }
  const auto type = answer.find("type");
  schema::DMQuestionType kind{};
  try {
    // A missing or non-string type is thrown as the same error kind a failed parse gives, so the
    // handler below treats both alike.
    if (type == answer.end() || !type->is_string()) {
      throw morv_core::ValueError("None is not a valid DMQuestionType");
    }
    kind = morv_core::parse_enum<schema::DMQuestionType>(type->get_ref<const std::string&>());
  } catch (const morv_core::ValueError&) {
    // `throw_with_nested` has to be called inside the handler: it attaches the current exception
    // to the new one. A type "rank" thus reports an unknown type with the parse error nested in
    // it. It does not return, so the switch sees only a parsed `kind`.
    std::throw_with_nested(morv_core::ValueError("The Decisions answer has an unknown type."));
  }
  switch (kind) {
    case schema::DMQuestionType::kNoul:
      return schema::NoulAnswer::from_json(answer);
    case schema::DMQuestionType::kChoice:
      return schema::ChoiceAnswer::from_json(answer);
    case schema::DMQuestionType::kScore:
      return schema::ScoreAnswer::from_json(answer);
  }
  throw morv_core::ValueError("The Decisions answer has an unknown type.");
}

std::optional<schema::TokenUsage> ZuduDoreDMInvoker::_process_usage(const Json& response) const {
  const auto usage = response.find(ZuduDoreKey::USAGE);
  // The conditional yields a temporary in both cases, a null or a copy of the usage, and binding
  // it to a const reference keeps it alive to the end of the function.
  const Json& read = usage == response.end() ? Json() : *usage;
  // A value is returned even when the reply has no usage: {"input_tokens": 120} gives 120 and 0,
  // and no usage gives 0 and 0.
  return schema::TokenUsage::create(count_of(read, ZuduDoreKey::INPUT_TOKENS),
                                    count_of(read, ZuduDoreKey::OUTPUT_TOKENS));
}

// The two fields are filtered differently. An empty provider says nothing and is left out, while a
// false "is_byok" is information and is kept: provider "" with `is_byok` false gives {"is_byok":
// false}.
Json ZuduDoreDMInvoker::_process_metadata(const Json& response) const {
  Json metadata = Json::object();
  if (Json provider = field_or_sent(response, ZuduDoreKey::PROVIDER); truthy(provider)) {
    metadata[key(ZuduDoreKey::PROVIDER)] = std::move(provider);
  }
  if (Json is_byok = field_or_sent(response, ZuduDoreKey::IS_BYOK); is_byok.is_boolean()) {
    metadata[key(ZuduDoreKey::IS_BYOK)] = std::move(is_byok);
  }
  return metadata;
}

// Gives code outside the unnamed namespace the same lookup as the metadata above, so both agree on
// when the sent value is used.
Json ZuduDoreDMInvoker::_response_field(const Json& response, std::string_view field) {
  return field_or_sent(response, field);
}

}  // namespace morv_inference::dm_invoker
