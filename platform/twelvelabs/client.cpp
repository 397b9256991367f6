/*
 * Turns embedding calls into HTTP requests and their failures into errors with provider-specific
 * names. A call collects its input and extra parameters into a form, a JSON body or query pairs,
 * gets a bare request from `post` or `get`, and passes it to `send_for_body`, directly or through
 * `send` when the answer is needed as parsed JSON. That one exit hands `kErrors` to the exchange,
 * so status and transport failures are named alike for all calls. Parameter checks run before the
 * request they concern is sent. The request builder and the HTTP exchange are shared by the calls
 * until `close`.
 */
#include "platform/twelvelabs/client.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdint>
#include <utility>

#include "morv_core/errors.hpp"
#include "morv_core/json_depth.hpp"
#include "platform/http/http_client.hpp"
#include "platform/http/provider_errors.hpp"
#include "platform/http/response.hpp"
#include "platform/http/url.hpp"
#include "platform/provider/client_arguments.hpp"
#include "platform/provider/provider_exchange.hpp"

namespace platform::twelvelabs {

namespace {

constexpr std::string_view kOwner = "TwelveLabs";

constexpr http::StatusClass kStatusClasses[] = {
    {400, "twelvelabs.BadRequestError"},       {401, "twelvelabs.AuthenticationError"},
    {403, "twelvelabs.PermissionDeniedError"}, {404, "twelvelabs.NotFoundError"},
    {409, "twelvelabs.ConflictError"},         {422, "twelvelabs.UnprocessableEntityError"},
    {429, "twelvelabs.RateLimitError"},
};

// The message of either error envelope: {"code", "message"} or
// {"error": {"code", "message"}}.
std::optional<std::string> body_message(const morv_core::Json& body) {
  // A pointer lets the search move to the nested object without copying the body. An "error" that
  // is not an object, such as a plain string, leaves the search at the top level.
  const morv_core::Json* holder = &body;
  if (const auto nested = body.find("error"); nested != body.end() && nested->is_object()) {
    holder = &*nested;
  }
  const auto message = holder->find("message");
  if (message != holder->end() && message->is_string()) {
    return message->get<std::string>();
  }
  return std::nullopt;
}

RawProviderError status_error(const http::HttpResponse& response) {
  RawProviderErrorInfo info = http::status_error_info(
      response, http::name_for_status(response.status, kStatusClasses,
                                      "twelvelabs.InternalServerError", "twelvelabs.APIError"));
  // The message set by `status_error_info` stays unless the parsed body is an object with a text
  // message. `body_message` returns its own copy, so replacing the message leaves `info.body`
  // whole.
  if (info.body && info.body->is_object()) {
    if (auto message = body_message(*info.body)) {
      info.message = std::move(*message);
    }
  }
  return RawProviderError(std::move(info));
}

RawProviderError transport_error(const RawProviderError& failure) {
  return http::translated_transport_error(failure, "twelvelabs.APITimeoutError",
                                          "twelvelabs.APIConnectionError");
}

const provider::ProviderErrors kErrors{&status_error, &transport_error};

// Builds the error without raising it, so call sites write `throw given_twice(...)`. For
// "embed.create" and "model_name" the text is: embed.create() got multiple values for keyword
// argument 'model_name'.
morv_core::TypeError given_twice(std::string_view operation, std::string_view name) {
  return morv_core::TypeError(std::string(operation) +
                              "() got multiple values for keyword argument '" + std::string(name) +
                              "'");
}

std::string form_text(const morv_core::Json& value) {
  // Strings are taken out before `dump`, which would wrap them in quotes: "clip" stays clip, while
  // the number 2.5 becomes 2.5 and a nested object becomes its JSON text.
  if (value.is_string()) {
    return value.get<std::string>();
  }
  if (value.is_boolean()) {
    return value.get<bool>() ? "true" : "false";
  }
  return value.dump();
}

// Adds `extra` as form fields (a list as one field per element); a name the
// call sets itself is refused.
void add_extra_fields(http::MultipartForm& form, const morv_core::Json& extra,
                      std::initializer_list<std::string_view> reserved,
                      std::string_view operation) {
  if (extra.is_null()) {
    return;
  }
  if (!extra.is_object()) {
    throw morv_core::TypeError(std::string(operation) + "() extra parameters must be a mapping");
  }
  for (const auto& [name, value] : extra.items()) {
    // The name is checked before the value is looked at, so a reserved name is refused even when
    // its value is null.
    for (std::string_view taken : reserved) {
      if (name == taken) {
        throw given_twice(operation, name);
      }
    }
    if (value.is_null()) {
      continue;
    }
    // {"option": ["a", "b"]} adds two fields named "option", in list order; an empty list adds
    // none.
    if (value.is_array()) {
      for (const auto& element : value) {
        form.add_field(name, form_text(element));
      }
    } else {
      form.add_field(name, form_text(value));
    }
  }
}

void add_input(http::MultipartForm& form, EmbedInput input) {
  // The order of the tests matters: an input with a source also carries a filename, and testing
  // the filename first would send its empty `value` as the file's bytes. An input with neither is
  // a plain text field.
  if (input.source) {
    form.add_file(std::move(input.field), input.filename.value_or(std::string()),
                  input.content_type.value_or("application/octet-stream"),
                  std::move(*input.source));
  } else if (input.filename) {
    form.add_file(std::move(input.field), std::move(*input.filename),
                  input.content_type.value_or("application/octet-stream"), std::move(input.value));
  } else {
    form.add_field(std::move(input.field), std::move(input.value));
  }
}

std::chrono::milliseconds seconds_param(const morv_core::Json& params, const char* name,
                                        double fallback) {
  // `params.end()` stands in for "not found" when `params` is no object, so the next test covers a
  // non-object, a missing name and a null value with the same fallback.
  const auto found = params.is_object() ? params.find(name) : params.end();
  if (found == params.end() || found->is_null()) {
    return std::chrono::milliseconds(static_cast<std::int64_t>(fallback * 1000.0));
  }
  if (!found->is_number() || found->get<double>() < 0.0) {
    throw morv_core::TypeError(std::string("wait_for_done() argument '") + name +
                               "' must be a non-negative number");
  }
  // Fractions of a second survive down to the millisecond and the rest is cut off: 2 gives 2000
  // ms, 0.5 gives 500 ms, 0.0004 gives 0 ms.
  return std::chrono::milliseconds(static_cast<std::int64_t>(found->get<double>() * 1000.0));
}

// A task id as a path segment: the service's ids are plain tokens, and
// anything else could reach another path.
std::string path_segment(std::string_view task_id) {
  // The empty id is tested separately because `find_first_not_of` finds nothing wrong in it.
  // "ab_1-2" passes; "a/b", "a?b" and ".." are refused.
  const bool plain = !task_id.empty() && task_id.find_first_not_of(
                                             "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                             "0123456789-_") == std::string_view::npos;
  if (!plain) {
    throw morv_core::ValueError("Invalid embedding task id: '" + std::string(task_id) + "'");
  }
  return std::string(task_id);
}

bool still_running(const morv_core::Json& task) {
  // A missing status reads as an empty string, which is none of the running states, so polling
  // ends. The same holds for a status not listed here: the caller receives the task and must
  // inspect how it ended.
  const std::string status = task.value("status", "");
  return status == "pending" || status == "queued" || status == "processing";
}

}  // namespace

ClientOptions ClientOptions::read(const morv_core::Json& kwargs) {
  ClientOptions options = provider::read_client_arguments<ClientOptions>(
      kwargs, {kOwner, kOwner, "header"},
      [](ClientOptions&, const std::string&, const morv_core::Json&) { return false; });
  if (options.max_retries) {
    provider::require_no_retries(*options.max_retries, kOwner);
  }
  return options;
}

EmbedInput EmbedInput::text(std::string field, std::string value) {
  // The absent filename is what makes `add_input` send this as a plain field.
  return {std::move(field), std::move(value), std::nullopt, std::nullopt};
}

EmbedInput EmbedInput::file(std::string field, std::string bytes, std::string filename,
                            std::string content_type) {
  return {std::move(field), std::move(bytes), std::move(filename), std::move(content_type)};
}

EmbedInput EmbedInput::file(std::string field, http::UploadSource source, std::string filename,
                            std::string content_type) {
  // `value` stays empty because `add_input` takes the bytes from the source.
  return {std::move(field), std::string(), std::move(filename), std::move(content_type),
          std::move(source)};
}

// `api_key` is moved into the hook, which owns it from then on; the other options are read from
// members the move does not touch. `timeout` is copied, not moved, since both members need it.
Client::Client(ClientOptions options)
    : requests_(options.base_url.value_or(std::string(kDefaultBaseUrl)), options.timeout,
                options.default_headers,
                [key = std::move(options.api_key)](http::Headers& headers) {
                  // With no key or an empty one the header is left out altogether. The key is
                  // revealed only at the point where the header is set.
                  if (key && !key->empty()) {
                    headers.set("x-api-key", key->reveal());
                  }
                }),
      http_(nullptr, options.timeout) {}

Client::~Client() {
  // An explicit `close` followed by destruction closes `http_` twice, so its `close` has to
  // tolerate a repeated call.
  close();
}

boost::asio::awaitable<morv_core::Json> Client::send(http::HttpRequest request) {
  co_return morv_core::parse_json(co_await send_for_body(std::move(request)));
}

boost::asio::awaitable<std::string> Client::send_for_body(http::HttpRequest request) {
  http::HttpResponse response = co_await http_.send(std::move(request), kErrors);
  // The body is a member of a local, which is not moved implicitly on return; without `std::move`
  // the whole text would be copied.
  co_return std::move(response.body);
}

// The coroutine starts only when awaited and holds `model_name` and `extra` by reference, as the
// other calls do with theirs. The caller must keep them alive until the await completes.
boost::asio::awaitable<std::string> Client::embed_create(std::string_view model_name,
                                                         EmbedInput input,
                                                         const morv_core::Json& extra) {
  http::MultipartForm form;
  form.add_field("model_name", std::string(model_name));
  // Copied before `input` is moved away, because the reserved names below still need it.
  const std::string field = input.field;
  add_input(form, std::move(input));
  add_extra_fields(form, extra, {"model_name", field}, "embed.create");
  http::HttpRequest request = post("embed");
  request.body = std::move(form);
  co_return co_await send_for_body(std::move(request));
}

boost::asio::awaitable<std::string> Client::embed_v2_create(std::string_view model,
                                                            std::string_view input_type,
                                                            const morv_core::Json& multi_input,
                                                            const morv_core::Json& extra) {
  morv_core::Json body = morv_core::Json::object();
  body["input_type"] = input_type;
  body["model_name"] = model;
  // The input type doubles as the name of the field holding the input: "multi" yields
  // {"input_type": "multi", "model_name": ..., "multi": multi_input}. These fields are set before
  // the extras so that `contains` catches a clash with them.
  body[std::string(input_type)] = multi_input;
  if (extra.is_object()) {
    for (const auto& [name, value] : extra.items()) {
      // "model" is refused as well, although the body spells it "model_name", since it is the name
      // of this call's own argument. Unlike in the forms, a null extra is kept and sent as JSON
      // null.
      if (body.contains(name) || name == "model") {
        throw given_twice("embed.v_2.create", name);
      }
      body[name] = value;
    }
  }
  http::HttpRequest request = post("embed-v2");
  request.body = std::move(body);
  co_return co_await send_for_body(std::move(request));
}

boost::asio::awaitable<morv_core::Json> Client::create_task(std::string_view model_name,
                                                            EmbedInput input,
                                                            const std::vector<std::string>& scopes,
                                                            const morv_core::Json& extra) {
  http::MultipartForm form;
  form.add_field("model_name", std::string(model_name));
  const std::string field = input.field;
  add_input(form, std::move(input));
  // One field per scope, all with the same name; an empty list sends none. The name stays reserved
  // below even then.
  for (const std::string& scope : scopes) {
    form.add_field("video_embedding_scope", scope);
  }
  add_extra_fields(form, extra, {"model_name", field, "video_embedding_scope"},
                   "embed.tasks.create");
  http::HttpRequest request = post("embed/tasks");
  request.body = std::move(form);
  co_return co_await send(std::move(request));
}

boost::asio::awaitable<morv_core::Json> Client::wait_for_done(std::string_view task_id,
                                                              const StatusCallback& callback,
                                                              const morv_core::Json& params) {
  // Names are checked before the first poll, so a misspelt option fails at once instead of
  // silently leaving a default in force.
  if (params.is_object()) {
    for (const auto& [name, value] : params.items()) {
      if (name == "task_id" || name == "callback") {
        throw given_twice("embed.tasks.wait_for_done", name);
      }
      if (name != "sleep_interval" && name != "max_wait") {
        throw morv_core::TypeError(
            "embed.tasks.wait_for_done() got an unexpected keyword argument '" + name + "'");
      }
    }
  }
  const auto interval = seconds_param(params, "sleep_interval", 5.0);
  const auto max_wait = seconds_param(params, "max_wait", 3600.0);
  // The limit starts before the first request, so time spent on requests counts towards it as well
  // as the pauses. A steady clock keeps it unaffected by changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + max_wait;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  for (;;) {
    // Built anew on each turn because sending consumes the request.
    http::HttpRequest request = get("embed/tasks/" + path_segment(task_id) + "/status");
    morv_core::Json task = co_await send(std::move(request));
    // Runs before the status test, so the callback also sees the final answer. An exception from
    // it ends the wait.
    if (callback) {
      callback(task);
    }
    if (!still_running(task)) {
      co_return task;
    }
    // Gives up as soon as the next poll would fall past the deadline, rather than sleeping first.
    // With an interval of 5 s, a limit of 12 s and instant answers, polls happen at 0, 5 and 10 s,
    // and the error is raised at 10 s because 15 exceeds 12. A finished task was returned above,
    // even if its answer came late.
    if (std::chrono::steady_clock::now() + interval > deadline) {
      throw morv_core::TimeoutError("Embedding task " + std::string(task_id) +
                                    " was not done within the wait limit.");
    }
    timer.expires_after(interval);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
}

boost::asio::awaitable<std::string> Client::retrieve_task(std::string_view task_id,
                                                          const morv_core::Json& params) {
  http::HttpRequest request = get("embed/tasks/" + path_segment(task_id));
  if (params.is_object()) {
    for (const auto& [name, value] : params.items()) {
      if (name == "task_id") {
        throw given_twice("embed.tasks.retrieve", name);
      }
      // A list becomes repeated query pairs: {"option": ["a", "b"]} gives option=a and option=b. A
      // null value is left out.
      if (value.is_array()) {
        for (const auto& element : value) {
          request.query.emplace_back(name, form_text(element));
        }
      } else if (!value.is_null()) {
        request.query.emplace_back(name, form_text(value));
      }
    }
  }
  co_return co_await send_for_body(std::move(request));
}

void Client::close() noexcept {
  http_.close();
}

http::HttpRequest Client::post(std::string_view path) const {
  // The request leaves here without a body; each caller assigns its form or JSON to `request.body`
  // before sending.
  return requests_.build("POST", path, {}, nullptr, {}, /*streaming=*/false);
}

http::HttpRequest Client::get(std::string_view path) const {
  return requests_.build("GET", path, {}, nullptr, {}, /*streaming=*/false);
}

}  // namespace platform::twelvelabs
