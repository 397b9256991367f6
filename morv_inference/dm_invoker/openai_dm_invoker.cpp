/*
 * Runs decision questions against OpenAI's Decisions API. `from_kwargs` sorts keyword arguments
 * into `OpenAIDMInvokerArgs` and hands them to `create`; `initialize` then merges them into
 * `client_kwargs_` and registers the client under an identity drawn from that mapping and the key.
 * Each call formats state and questions into one request, sends it inside `with_client`, and
 * passes the JSON reply to `_process_output`. The key stays in `args_.api_key`, outside
 * `client_kwargs_`, until `create_client` joins the two.
 */
#include "morv_inference/dm_invoker/openai_dm_invoker.hpp"

#include "morv_core/errors.hpp"
#include "morv_inference/client_management/client_identity.hpp"
#include "morv_inference/constants.hpp"
#include "morv_inference/dm_invoker/internal/openai_decisions.hpp"
#include "morv_inference/dm_invoker/wire/openai.hpp"
#include "morv_inference/internal/kwarg_reader.hpp"
#include "morv_inference/utils/build_invoker.hpp"
#include "platform/openai/decisions.hpp"

namespace morv_inference::dm_invoker {

using morv_core::Json;
using OpenAIKey = wire::openai::Key;
namespace decisions = internal::openai_decisions;

namespace {

constexpr std::string_view kOpenAIClassName = "OpenAIDMInvoker";
// The names `from_kwargs` accepts. A new keyword needs an entry here as well as code that reads
// it.
constexpr std::string_view kOpenAIKwargNames[] = {"model_name",   "api_key",
                                                  "model_kwargs", "default_hyperparameters",
                                                  "retry_config", "client_config"};

}  // namespace

// The constructor is protected, out of reach of `std::make_shared`, hence the plain `new`. Setup
// sits in the virtual `initialize`, since a virtual call made during construction would not reach
// a derived override.
std::shared_ptr<OpenAIDMInvoker> OpenAIDMInvoker::create(std::string model_name,
                                                         OpenAIDMInvokerArgs args,
                                                         DMInvokerOptions options) {
  schema::ModelId model_id;
  model_id.provider = schema::ModelProvider::kOpenAI;
  model_id.name = std::move(model_name);
  return initialized(std::shared_ptr<OpenAIDMInvoker>(
      new OpenAIDMInvoker(std::move(model_id), std::move(args), std::move(options))));
}

std::shared_ptr<BaseDMInvoker> OpenAIDMInvoker::from_kwargs(const morv_core::Kwargs& kwargs) {
  morv_core::from_kwargs(kwargs, "OpenAIDMInvoker.__init__", kOpenAIKwargNames);
  OpenAIDMInvokerArgs args;
  std::string model_name = morv_inference::internal::required_model_name(kwargs, kOpenAIClassName);
  if (auto key = morv_inference::internal::secret_text_kwarg(kwargs, "api_key", kOpenAIClassName)) {
    args.api_key = key->reveal();
  }
  morv_inference::internal::ModelKwargs model_kwargs =
      morv_inference::internal::read_model_kwargs(kwargs, kOpenAIClassName);
  // The HTTP client travels apart from the JSON because a live object cannot be a JSON value.
  args.model_kwargs = std::move(model_kwargs.json);
  args.http_client = std::move(model_kwargs.http_client);
  return create(std::move(model_name), std::move(args), DMInvokerOptions::from_kwargs(kwargs));
}

OpenAIDMInvoker::OpenAIDMInvoker(schema::ModelId model_id, OpenAIDMInvokerArgs args,
                                 DMInvokerOptions options)
    : BaseDMInvoker(std::move(model_id), std::move(options)), args_(std::move(args)) {}

// Defaults go in first and the caller's model keyword arguments last, so the caller wins: a retry
// timeout of 30 with `model_kwargs` {"timeout": 5} leaves 5 in `client_kwargs_`.
void OpenAIDMInvoker::initialize() {
  BaseDMInvoker::initialize();
  client_kwargs_ = Json::object();
  // Without a configured timeout the entry is still written, as null.
  client_kwargs_[std::string(OpenAIKey::TIMEOUT)] =
      retry_config().timeout ? Json(*retry_config().timeout) : Json();
  client_kwargs_[std::string(OpenAIKey::MAX_RETRIES)] = INVOKER_PROPAGATED_MAX_RETRIES;
  // The filtered copy needs a name: `items()` refers to the object it walks, and a temporary could
  // be gone before the loop body runs.
  const Json model_kwargs = morv_inference::internal::without_http_client(args_.model_kwargs);
  for (const auto& [name, value] : model_kwargs.items()) {
    if (name == OpenAIKey::API_KEY) {
      // A key among the model keyword arguments is still a key: kept apart.
      if (value.is_string()) {
        // A string here replaces the `api_key` argument. A value of another type, such as null,
        // leaves that argument as it was, and in both cases the entry stays out of
        // `client_kwargs_`.
        args_.api_key = value.get<std::string>();
      }
      continue;
    }
    client_kwargs_[name] = value;
  }
  std::optional<morv_core::SecretString> api_key;
  if (args_.api_key) {
    api_key.emplace(*args_.api_key);
  }
  // Registration follows the merge because the identity is computed from the finished mapping. The
  // key is handed over separately, so it counts towards the identity without being stored among
  // the arguments.
  register_client(
      client_config(),
      client_management::identity_with_secret(client_kwargs_, OpenAIKey::API_KEY, api_key),
      _model_id());
}

std::shared_ptr<OpenAIDMClient> OpenAIDMInvoker::create_client() {
  auto options = platform::openai::ClientOptions::from_json(client_kwargs_);
  // Set after `from_json`, so an explicit key has the last word. With none, the options keep
  // whatever they already hold.
  if (args_.api_key) {
    options.api_key = morv_core::SecretString(*args_.api_key);
  }
  // A client given in the arguments comes before the one of the client configuration.
  options.http_client = args_.http_client ? args_.http_client : client_config()->http_client();
  return std::make_shared<OpenAIDMClient>(
      std::make_shared<platform::openai::AsyncOpenAI>(std::move(options)));
}

const std::set<schema::AttachmentType>& OpenAIDMInvoker::_supported_state_attachments() const {
  // The set is returned by reference, so it has to outlive the call; a function-local static is
  // built once, on first use.
  static const std::set<schema::AttachmentType> kSupported = {schema::AttachmentType::kImage};
  return kSupported;
}

boost::asio::awaitable<schema::DMOutput> OpenAIDMInvoker::_invoke(const schema::DMInput& dm_input) {
  // The lambda captures by reference. Its closure lives until this whole `co_await` expression
  // ends, and `dm_input` has to stay alive as long.
  Json response = co_await with_client([&](OpenAIDMClient& client) -> boost::asio::awaitable<Json> {
    Json input = _format_state(dm_input.state);
    Json questions = _format_questions(dm_input.questions);
    Json params = decisions::request_params(
        model_name(), std::move(input), std::move(questions),
        dm_input.hyperparameters ? *dm_input.hyperparameters : Json::object());
    platform::openai::Decisions service = platform::openai::decisions(*client);
    // A body that is not JSON is an answer that cannot be read, not a
    // transport failure.
    try {
      // The `co_await` has to stand inside the `try`: the exceptions surface when the awaited call
      // resumes, so returning the awaitable itself would slip past both handlers.
      co_return co_await service.create(std::move(params));
    } catch (const morv_core::JSONDecodeError&) {
      _raise_parse_failure();
    } catch (const morv_core::RecursionError&) {
      _raise_parse_failure();
    }
  });
  // The answers are read after `with_client` has finished, so an error in them is raised outside
  // the client callback.
  co_return _process_output(response);
}

Json OpenAIDMInvoker::_format_state(const schema::DMContent& state) const {
  return decisions::format_state(state);
}

Json OpenAIDMInvoker::_format_questions(const schema::DMQuestions& questions) const {
  // An array keeps the questions in the order they are iterated. Each name travels inside its own
  // object, and no questions give [].
  Json formatted = Json::array();
  for (const auto& [name, question] : questions) {
    formatted.push_back(_format_question(name, question));
  }
  return formatted;
}

Json OpenAIDMInvoker::_format_question(const std::string& name,
                                       const schema::DMQuestion& question) const {
  return decisions::format_question(name, question);
}

// This and `_process_usage` hold no logic of their own: a change to how replies are read belongs
// in `openai_decisions`.
schema::DMAnswers OpenAIDMInvoker::_process_answers(const Json& response) const {
  return decisions::process_answers(response);
}

std::optional<schema::TokenUsage> OpenAIDMInvoker::_process_usage(const Json& response) const {
  return decisions::process_usage(response);
}

}  // namespace morv_inference::dm_invoker
