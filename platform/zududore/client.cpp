/*
 * Turns a set of questions and named arguments into one POST and the reply into a
 * SystemOneResponse. Options come from the caller directly or through ClientOptions::from_json,
 * and the constructor checks the retry count and the key for both routes. system_one assembles the
 * body in layers, later ones replacing earlier ones, sends it through http_ and hands the reply's
 * text to from_body. That function keeps the text untouched and converts only the level-keyed maps
 * of score answers. Once the client is closed, by aclose or its destructor, no further request can
 * be made.
 */
#include "platform/zududore/client.hpp"

#include <charconv>

#include "morv_core/errors.hpp"
#include "morv_core/json_depth.hpp"
#include "morv_core/python_repr.hpp"
#include "platform/http/request.hpp"
#include "platform/http/response.hpp"
#include "platform/provider/client_arguments.hpp"
#include "platform/zududore/errors.hpp"

namespace platform::zududore {

using morv_core::Json;

namespace {

constexpr std::string_view kOwner = "AsyncZuduDoreClient";
// Passed with the request, so that failures in the exchange come out as this library's own error
// types.
const provider::ProviderErrors kErrors{&status_error, &from_transport_error, &connection_error};

std::string_view type_text(QuestionType type) {
  switch (type) {
    case QuestionType::kNoul:
      return "noul";
    case QuestionType::kChoice:
      return "choice";
    case QuestionType::kScore:
      return "score";
  }
  // Reached only by a value outside the enumerators, which a cast can produce; the function must
  // still return something.
  return "noul";
}

// A level index written as text: an optional minus sign and digits, without
// leading zeros.
std::optional<std::int64_t> index_of(const std::string& text) {
  // Used only to check the shape; the number itself is parsed from the whole text, sign included.
  // "-12" passes, while "", "-" and "007" are refused.
  const std::string_view digits =
      text.starts_with('-') ? std::string_view(text).substr(1) : std::string_view(text);
  if (digits.empty() || (digits.size() > 1 && digits.front() == '0')) {
    return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Parsing must consume the whole text: "1a" stops at the "a" and is refused, as is a number too
  // large for 64 bits.
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// An object keyed by level indices as [integer, value] pairs; anything else
// is left as it came, for the reader to refuse.
Json indexed_pairs(const Json& map) {
  if (!map.is_object()) {
    return map;
  }
  Json pairs = Json::array();
  for (const auto& [key, value] : map.items()) {
    const auto index = index_of(key);
    if (!index) {
      // One key that is no index returns the whole map unchanged, so a caller never gets a
      // half-converted one.
      return map;
    }
    // {"0": 0.2, "1": 0.8} becomes [[0, 0.2], [1, 0.8]], and an empty object an empty list.
    pairs.push_back(Json::array({*index, value}));
  }
  return pairs;
}

Json read_answers(const Json& answers) {
  if (!answers.is_object()) {
    return answers;
  }
  Json read = answers;
  for (auto& [id, answer] : read.items()) {
    // An answer that is not an object, or has no "type", yields the end iterator. The test below
    // checks for that first, because the end iterator must not be dereferenced.
    const auto type = answer.is_object() ? answer.find("type") : answer.end();
    if (type == answer.end() || *type != "score") {
      continue;
    }
    // Only members that exist are replaced; an absent one stays absent.
    for (const char* member : {"probabilities", "legend"}) {
      if (auto map = answer.find(member); map != answer.end()) {
        *map = indexed_pairs(*map);
      }
    }
  }
  return read;
}

// Reads the policy without judging the count: {"max_retries": 3} is accepted here and refused
// later by the client's constructor. Null and an empty object both give the default of 0.
RetryPolicy retry_argument(const Json& value) {
  RetryPolicy policy;
  if (value.is_null()) {
    return policy;
  }
  if (!value.is_object()) {
    throw morv_core::TypeError(std::string(kOwner) + " argument 'retry' must be a RetryPolicy");
  }
  for (const auto& [name, count] : value.items()) {
    if (name != "max_retries") {
      throw morv_core::TypeError("RetryPolicy.__init__() got an unexpected keyword argument " +
                                 morv_core::py_repr_str(name));
    }
    policy.max_retries = provider::integer_argument(count, "RetryPolicy", name);
  }
  return policy;
}

}  // namespace

Json Question::to_json() const {
  return Json{{"type", std::string(type_text(type))},
              {"instructions", instructions},
              {"criteria", criteria}};
}

Question Noul(Json instructions, Json criteria) {
  return Question{QuestionType::kNoul, std::move(instructions), std::move(criteria)};
}

Question Choice(Json instructions, Json criteria) {
  return Question{QuestionType::kChoice, std::move(instructions), std::move(criteria)};
}

Question Score(Json instructions, Json criteria) {
  return Question{QuestionType::kScore, std::move(instructions), std::move(criteria)};
}

ClientOptions ClientOptions::from_json(const Json& kwargs) {
  ClientOptions options;
  if (kwargs.is_null()) {
    return options;
  }
  if (!kwargs.is_object()) {
    throw morv_core::TypeError(std::string(kOwner) + " keyword arguments must be a mapping");
  }
  for (const auto& [name, value] : kwargs.items()) {
    if (name == "api_key") {
      if (auto key = provider::text_argument(value, kOwner, name)) {
        // Without a text the key stays unset, which the constructor then refuses.
        options.api_key = morv_core::SecretString(std::move(*key));
      }
    } else if (name == "base_url" || name == "model") {
      auto text = provider::text_argument(value, kOwner, name);
      // Unlike the key, these two have no unset state, so a missing text is an error here.
      if (!text) {
        throw morv_core::TypeError(std::string(kOwner) + " argument '" + name +
                                   "' must be a string");
      }
      (name == "model" ? options.model : options.base_url) = std::move(*text);
    } else if (name == "timeout") {
      // Null keeps the default of 60 seconds.
      if (!value.is_null()) {
        options.timeout = provider::seconds_argument(value, kOwner);
      }
    } else if (name == "retry") {
      options.retry = retry_argument(value);
    } else {
      // Unknown names are refused, so a misspelt option cannot be dropped silently. "http_client"
      // ends here too; it can only be set on the struct.
      throw provider::unexpected_argument(kOwner, name);
    }
  }
  return options;
}

Json SystemOneResponse::raw_json() const {
  // Parses the text anew on each call, so a caller that needs the result repeatedly should keep
  // it.
  return morv_core::parse_json(raw_body);
}

SystemOneResponse SystemOneResponse::from_body(std::string raw_body) {
  SystemOneResponse response;
  response.raw_body = std::move(raw_body);
  Json body;
  // A parse failure is rethrown as the response-validation error, so callers of system_one meet
  // one kind of error for an unreadable body.
  try {
    body = response.raw_json();
  } catch (const std::exception& error) {
    throw response_validation_error(std::string("The response body is not valid JSON: ") +
                                    error.what());
  }
  if (!body.is_object()) {
    throw response_validation_error("The response body is not a JSON object.");
  }
  // Gives a copy, or null when the member is absent; an absent member and one sent as null
  // therefore look the same afterwards.
  const auto member = [&body](const char* name) {
    const auto found = body.find(name);
    return found == body.end() ? Json() : *found;
  };
  response.model = member("model");
  response.answers = read_answers(member("answers"));
  response.usage = member("usage");
  response.sent_provider = member("provider");
  response.sent_is_byok = member("is_byok");
  // A member of another type is no error: "is_byok": "true" leaves `is_byok` empty, while
  // `sent_is_byok` keeps the text.
  if (response.sent_provider.is_string()) {
    response.provider = response.sent_provider.get<std::string>();
  }
  if (response.sent_is_byok.is_boolean()) {
    response.is_byok = response.sent_is_byok.get<bool>();
  }
  return response;
}

// The later members are built from options_, not from the moved-from parameter, so options_ must
// stay declared before them in the class.
AsyncZuduDoreClient::AsyncZuduDoreClient(ClientOptions options)
    : options_(std::move(options)),
      requests_(options_.base_url, options_.timeout, {},
                provider::bearer_authentication(options_.api_key)),
      http_(options_.http_client, options_.timeout) {
  // These checks run once the members exist. If one throws, the members are destroyed but the
  // client's own destructor does not run.
  provider::require_no_retries(options_.retry.max_retries, kOwner);
  if (!options_.api_key || options_.api_key->empty()) {
    throw morv_core::ValueError(std::string(kOwner) + " needs an API key.");
  }
}

AsyncZuduDoreClient::~AsyncZuduDoreClient() {
  // After aclose this is a second close, so closing must stay repeatable.
  http_.close();
}

boost::asio::awaitable<SystemOneResponse> AsyncZuduDoreClient::system_one(Json state,
                                                                          Questions questions,
                                                                          Json arguments) {
  // Runs when the call is awaited, not when it is made, so a client closed in between is noticed.
  http_.require_open();
  Json body{{"model", options_.model}, {"state", std::move(state)}};
  // Starts as an object so that an empty list of questions is sent as {} and not null. If an id
  // occurs twice, the later question replaces the earlier.
  Json sent = Json::object();
  for (auto& [id, question] : questions) {
    sent[id] = question.to_json();
  }
  body["questions"] = std::move(sent);
  Json extra_body;
  if (arguments.is_object()) {
    for (auto& [name, value] : arguments.items()) {
      // Both are already parameters of this function. The check covers the named arguments only,
      // not the members of "extra_body".
      if (name == "state" || name == "questions") {
        throw morv_core::TypeError("system_one() got multiple values for keyword argument " +
                                   morv_core::py_repr_str(name));
      }
      if (name == "extra_body") {
        // Set aside until the loop is over, so it is merged last wherever it stands among the
        // arguments.
        extra_body = value;
      } else {
        body[name] = value;
      }
    }
  }
  if (extra_body.is_object()) {
    for (auto& [name, value] : extra_body.items()) {
      // The merge replaces whole members and does not look inside them. With the option model "a",
      // an argument "model" of "b" and an "extra_body" of {"model": "c"}, the request carries "c".
      body[name] = value;
    }
  }

  http::HttpRequest request =
      requests_.build("POST", kSystemOnePath, {}, std::move(body), {}, /*streaming=*/false);
  http::HttpResponse response = co_await http_.send(std::move(request), kErrors);
  co_return SystemOneResponse::from_body(std::move(response.body));
}

// A coroutine that never suspends. Its body still runs only when awaited, so a bare call to
// aclose() closes nothing.
boost::asio::awaitable<void> AsyncZuduDoreClient::aclose() {
  http_.close();
  co_return;
}

}  // namespace platform::zududore
