/*
 * Embeds texts and images through Amazon Bedrock for three model families whose request and answer
 * shapes differ. The family is settled once, before construction, from the model name or from the
 * model behind an inference profile, and it then steers how items are parsed, how request bodies
 * are built and how answers are read. Initialization merges the client options and checks them,
 * and the client is later built from that same stored mapping. A call parses its whole content,
 * sends its bodies together through one client and collects the vectors in the order of the
 * answers.
 */
#include "morv_inference/em_invoker/bedrock_em_invoker.hpp"

#include <thread>
#include <utility>

#include "morv_core/concurrency.hpp"
#include "morv_core/errors.hpp"
#include "morv_core/utils.hpp"
#include "morv_inference/client_management/client_identity.hpp"
#include "morv_inference/em_invoker/internal/em_kwargs.hpp"
#include "morv_inference/em_invoker/wire/bedrock.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"
#include "platform/aws/bedrock_control.hpp"
#include "platform/embedding_list_reader.hpp"
#include "platform/embedding_reader.hpp"

namespace morv_inference::em_invoker {

namespace {

using morv_core::Json;
using BedrockKey = wire::bedrock::Key;
using BedrockInput = wire::bedrock::InputType;
using BedrockOutput = wire::bedrock::OutputType;

constexpr std::string_view kBedrockClass = "BedrockEMInvoker";

// Shared by the runtime client and the inference profile lookup, so both sign with the same key
// pair. An absent key stays absent in the result.
platform::aws::CredentialArguments credentials_of(const BedrockEMInvokerArgs& args) {
  platform::aws::CredentialArguments credentials;
  credentials.access_key_id = args.access_key_id;
  credentials.secret_access_key = args.secret_access_key;
  return credentials;
}

// The runtime client's options from the invoker's client options; TypeError
// for a name the client does not take.
platform::aws::BedrockRuntimeOptions runtime_options(const Json& client_kwargs,
                                                     const BedrockEMInvokerArgs& args) {
  platform::aws::BedrockRuntimeOptions options;
  options.credentials = credentials_of(args);
  for (const auto& entry : client_kwargs.items()) {
    // Named references, not a structured binding: the lambda below uses them.
    const std::string& name = entry.key();
    const Json& value = entry.value();
    // Evaluated only in the branches that take a string, so the type error concerns a known
    // option. A null counts as not given and yields nullopt; a number such as 5 throws.
    const auto text = [&] {
      if (!value.is_null() && !value.is_string()) {
        throw morv_core::TypeError("client argument '" + name + "' must be a string or None");
      }
      return value.is_string() ? std::optional<std::string>(value.get<std::string>())
                               : std::nullopt;
    };
    if (name == "region_name") {
      options.region = text();
    } else if (name == "endpoint_url") {
      options.endpoint_url = text();
    } else if (name == "aws_session_token") {
      // A null token leaves the credentials without a session token instead of storing an empty
      // one.
      if (auto token = text()) {
        options.credentials.session_token = morv_core::SecretString(std::move(*token));
      }
    } else if (name != "service_name") {
      throw morv_core::TypeError("client() got an unexpected keyword argument '" + name + "'");
    }
  }
  return options;
}

}  // namespace

std::shared_ptr<BedrockEMInvoker> BedrockEMInvoker::create(std::string model_name,
                                                           BedrockEMInvokerArgs args,
                                                           EMInvokerOptions options) {
  // Must come before the moves below, since it reads both the name and the arguments. It may block
  // on a network lookup when the name is an inference profile, and it throws before any object
  // exists if the model is unsupported.
  const ModelType model_type = _get_model_type(model_name, args);
  schema::ModelId model_id{schema::ModelProvider::kBedrock, std::move(model_name)};
  return init(std::shared_ptr<BedrockEMInvoker>(
      new BedrockEMInvoker(std::move(model_id), model_type, std::move(args), std::move(options))));
}

std::shared_ptr<BedrockEMInvoker> BedrockEMInvoker::from_kwargs(const morv_core::Kwargs& kwargs) {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> all = {"model_name", "access_key_id", "secret_access_key",
                                         "region_name", "model_kwargs"};
    all.insert(all.end(), EMInvokerOptions::names().begin(), EMInvokerOptions::names().end());
    return all;
  }();
  morv_core::from_kwargs(kwargs, "BedrockEMInvoker.__init__", names);
  std::string model_name = internal::required_model_name(kwargs, kBedrockClass);
  BedrockEMInvokerArgs args;
  if (auto key = internal::secret_text_kwarg(kwargs, "access_key_id", kBedrockClass)) {
    args.access_key_id = key->reveal();
  }
  args.secret_access_key = internal::secret_text_kwarg(kwargs, "secret_access_key", kBedrockClass);
  // When no region is passed, the field keeps the default of the arguments struct.
  if (auto region = internal::text_kwarg(kwargs, "region_name", kBedrockClass)) {
    args.region_name = std::move(*region);
  }
  args.model_kwargs = internal::read_model_kwargs(kwargs, kBedrockClass).json;
  return create(std::move(model_name), std::move(args), EMInvokerOptions::from_kwargs(kwargs));
}

// Works on a copy of the name: for an inference profile only the copy is replaced by the
// underlying model's name, while the model id, and so each request, keeps the profile the caller
// gave.
ModelType BedrockEMInvoker::_get_model_type(const std::string& model_name,
                                            const BedrockEMInvokerArgs& args) {
  std::string name = model_name;
  if (name.starts_with(INFERENCE_PROFILE_PREFIX) &&
      name.find(INFERENCE_PROFILE_SUBSTRING) != std::string::npos) {
    name = _get_inference_profile_model(name, args);
  }
  // The first matching prefix decides, so if one prefix ever begins with another, the longer must
  // come first in the table.
  for (const auto& [prefix, type] : MODEL_TYPE_PREFIX_MAP) {
    if (name.starts_with(prefix)) {
      return type;
    }
  }
  throw morv_core::ValueError(
      "Currently, the BedrockEMInvoker only supports Cohere, Amazon Titan, and Twelve Labs "
      "Marengo embedding models. Unsupported model name: " +
      name + ". ");
}

std::string BedrockEMInvoker::_get_inference_profile_model(const std::string& model_name,
                                                           const BedrockEMInvokerArgs& args) {
  // On a thread of its own, so that a constructor called on an event loop's
  // thread may block without running that loop.
  Json profile;
  // An exception leaving a thread's function would terminate the program, so it is carried across
  // in this pointer and rethrown on the calling thread.
  std::exception_ptr failure;
  std::thread lookup([&] {
    try {
      platform::aws::BedrockControlOptions options;
      options.credentials = credentials_of(args);
      options.region = args.region_name;
      platform::aws::BedrockControlClient control(std::move(options));
      profile = morv_core::run_sync([&] {
        return control.get_inference_profile({{"inferenceProfileIdentifier", model_name}});
      });
    } catch (...) {
      failure = std::current_exception();
    }
  });
  // The thread writes to locals of this function by reference; neither the profile nor the failure
  // may be read before the join.
  lookup.join();
  if (failure) {
    std::rethrow_exception(failure);
  }
  // Each step falls back to an empty or null value when the shape is not as expected, so a missing
  // list, an empty one or a non-string ARN all end in the one ValueError below. Only the first
  // model of the profile is looked at.
  const Json models = profile.is_object() ? profile.value("models", Json::array()) : Json::array();
  const Json first = models.is_array() && !models.empty() ? models.front() : Json();
  const Json arn = first.is_object() ? first.value("modelArn", Json()) : Json();
  const std::string text = arn.is_string() ? arn.get<std::string>() : std::string();
  const auto slash = text.find('/');
  if (slash == std::string::npos) {
    throw morv_core::ValueError("Inference profile has no associated models.");
  }
  // Keeps what follows the first slash: "foundation-model/cohere.embed-english-v3" gives
  // "cohere.embed-english-v3", which the prefix table can match.
  return text.substr(slash + 1);
}

// Only stores its arguments; the client options are still empty until initialize runs.
BedrockEMInvoker::BedrockEMInvoker(schema::ModelId model_id, ModelType model_type,
                                   BedrockEMInvokerArgs args, EMInvokerOptions options)
    : ProviderEMInvoker(std::move(model_id), std::move(options)),
      model_type_(model_type),
      args_(std::move(args)) {}

void BedrockEMInvoker::initialize() {
  BaseEMInvoker::initialize();
  morv_core::check_optional_packages("aioboto3", {"bedrock"});
  if (args_.model_kwargs.is_object() && !args_.model_kwargs.empty()) {
    client_kwargs_ = args_.model_kwargs;
  }
  // Written after the caller's options are copied in, so these two entries replace any
  // "service_name" or "region_name" given in model_kwargs.
  client_kwargs_["service_name"] = "bedrock-runtime";
  client_kwargs_["region_name"] = args_.region_name;
  // Checked now, so a wrong option fails the construction, not every call.
  runtime_options(client_kwargs_, args_);
  // The identity is a copy because the keys must not enter the client options: runtime_options
  // would reject "access_key_id" as an unexpected name.
  Json identity = client_kwargs_;
  identity["access_key_id"] = args_.access_key_id ? Json(*args_.access_key_id) : Json();
  // Credentials looked up from the environment fail the first call, where
  // they are translated, never the construction.
  register_provider_client_deferring_provider_errors(client_management::identity_with_secret(
      std::move(identity), "secret_access_key", args_.secret_access_key));
}

// Relies on initialize having filled client_kwargs_. The key pair comes from args_, as the mapping
// never holds it.
std::shared_ptr<platform::aws::BedrockRuntimeClient> BedrockEMInvoker::create_provider_client() {
  return std::make_shared<platform::aws::BedrockRuntimeClient>(
      runtime_options(client_kwargs_, args_));
}

const std::set<schema::AttachmentType>& BedrockEMInvoker::_supported_attachments() const {
  static const std::set<schema::AttachmentType> kImages = {schema::AttachmentType::kImage};
  return kImages;
}

// Only Cohere requests carry the input type, and the value set here replaces one the caller
// passed. A list is embedded as documents to be searched, a single item as a query;
// hyperparameters that are not an object, such as null, become an empty one first.
Json BedrockEMInvoker::_format_hyperparameters(Json hyperparameters, bool is_list_input) const {
  if (model_type_ != ModelType::kCohere) {
    return hyperparameters;
  }
  if (!hyperparameters.is_object()) {
    hyperparameters = Json::object();
  }
  hyperparameters[std::string(BedrockKey::INPUT_TYPE)] =
      is_list_input ? BedrockInput::SEARCH_DOCUMENT : BedrockInput::SEARCH_QUERY;
  return hyperparameters;
}

// Marengo takes an object that states its own kind, which later becomes the request body itself.
// The other families get the bare string, which _invoke places under the key their body needs.
Json BedrockEMInvoker::_parse_text(const std::string& content) const {
  if (model_type_ == ModelType::kMarengo) {
    Json item = Json::object();
    item[std::string(BedrockKey::INPUT_TYPE_MARENGO)] = BedrockInput::TEXT;
    item[std::string(BedrockKey::INPUT_TEXT)] = content;
    return item;
  }
  return content;
}

Json BedrockEMInvoker::_parse_attachment(const schema::attachment::Attachment& content) const {
  // _supported_attachments allows images for every family, so this is where Cohere and Titan
  // models refuse them.
  if (model_type_ != ModelType::kMarengo) {
    throw morv_core::ValueError("The '" + model_name().value_or("") +
                                "' model does not support attachments.");
  }
  Json item = Json::object();
  item[std::string(BedrockKey::INPUT_TYPE_MARENGO)] = BedrockInput::IMAGE;
  item[std::string(BedrockKey::MEDIA_SOURCE)] = {
      {std::string(BedrockKey::BASE64_STRING), content.to_base64()}};
  return item;
}

boost::asio::awaitable<std::vector<Vector>> BedrockEMInvoker::_invoke(
    const std::vector<FormattedContent>& content, const Json& hyperparameters) {
  // An image the model refuses fails here, before any request.
  std::vector<Json> parsed = _parse_texts_and_images(content);
  std::vector<Json> bodies;
  // Cohere takes all texts in one body, the others one item per body: three texts make one Cohere
  // request but three Titan requests.
  if (model_type_ == ModelType::kCohere) {
    Json body = Json::object();
    body[std::string(BedrockKey::TEXTS)] = Json(std::move(parsed));
    body.update(hyperparameters);
    bodies.push_back(std::move(body));
  } else {
    for (Json& item : parsed) {
      Json body = Json::object();
      if (model_type_ == ModelType::kMarengo) {
        body = std::move(item);
        for (const auto& [name, value] : hyperparameters.items()) {
          // The item's own kind must stand, or an image could be sent labelled as text; every
          // other hyperparameter is copied over the item.
          if (name != BedrockKey::INPUT_TYPE_MARENGO) {
            body[name] = value;
          }
        }
      } else {
        body[std::string(BedrockKey::INPUT_TEXT)] = std::move(item);
        body.update(hyperparameters);
      }
      bodies.push_back(std::move(body));
    }
  }
  const std::vector<std::string> answers = co_await with_client(
      [&](ProviderClient& client) -> boost::asio::awaitable<std::vector<std::string>> {
        std::vector<boost::asio::awaitable<std::string>> requests;
        requests.reserve(bodies.size());
        // The bodies are captured by reference and outlive the requests, because this coroutine
        // stays suspended until all of them have been gathered.
        for (const Json& body : bodies) {
          requests.push_back(client->invoke_model(
              {{std::string(BedrockKey::MODEL_ID), *model_name()},
               {std::string(BedrockKey::CONTENT_TYPE), BedrockInput::APPLICATION_JSON},
               {std::string(BedrockKey::ACCEPT), "*/*"},
               {"body", body.dump()}}));
        }
        co_return co_await morv_core::parallel_gather(std::move(requests));
      });
  std::vector<Vector> vectors;
  vectors.reserve(content.size());
  // Every answer is read straight into its vectors: no JSON tree of a
  // thousand numbers on the way.
  for (const std::string& text : answers) {
    // Titan and Marengo answers add one vector each, while a Cohere answer adds as many as it
    // holds. Nothing is re-sorted here, so matching vectors to content depends on the answers
    // standing in the order of the bodies.
    switch (model_type_) {
      case ModelType::kTitan:
        vectors.push_back(platform::read_embedding_at(text, {BedrockOutput::EMBEDDING}));
        break;
      case ModelType::kMarengo:
        vectors.push_back(
            platform::read_first_embedding(text, {BedrockOutput::DATA}, BedrockOutput::EMBEDDING));
        break;
      case ModelType::kCohere:
        // A list of vectors, or by type from v4 on.
        for (auto& vector :
             platform::read_embeddings_by_type(text, BedrockOutput::EMBEDDINGS, "float")) {
          vectors.push_back(std::move(vector));
        }
        break;
    }
  }
  co_return vectors;
}

}  // namespace morv_inference::em_invoker
