/*
 * Runs batches by way of files: `create` writes one JSON line per request, uploads the text and
 * starts a job on the uploaded file, and `retrieve` streams the job's output file and turns its
 * lines into outputs keyed by custom id. `_process_batch_result` turns a provider error or an
 * unusable body into an output with finish details, so such a line does not cost the others their
 * results. A line or "response" of the wrong type throws instead and ends the retrieval. Client
 * calls run in callbacks given to `scope_`, which hand their findings over through locals of the
 * coroutine.
 */
#include "morv_inference/lm_invoker/operations/batch_operations/openai_batch_operations.hpp"

#include "morv_core/errors.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_inference/internal/provider_json.hpp"
#include "morv_inference/lm_invoker/internal/invoker_peer.hpp"
#include "morv_inference/lm_invoker/lm_invoker.hpp"
#include "morv_inference/lm_invoker/operations/internal/provider_records.hpp"
#include "morv_inference/lm_invoker/wire/openai.hpp"
#include "platform/http/json_lines.hpp"
#include "platform/openai/batches.hpp"
#include "platform/openai/client.hpp"
#include "platform/openai/files.hpp"

namespace morv_inference::lm_invoker::operations {

using morv_inference::internal::is_truthy;
using morv_inference::internal::required_text;

namespace {

using lm_invoker::internal::InvokerPeer;
using morv_core::Json;
using morv_core::py_repr_str;
using schema::BatchStatus;
namespace openai_wire = lm_invoker::wire::openai;

// The members a Responses response needs before the parser may read it.
std::optional<std::string> openai_response_problem(const Json& body) {
  // Gives the first problem found as text for the debug log, or nothing when the body may go to
  // the parser.
  if (!body.is_object()) {
    return "the body is not an object";
  }
  for (std::string_view key :
       {openai_wire::Key::ID, std::string_view("object"), std::string_view("model")}) {
    const auto found = body.find(std::string(key));
    if (found == body.end() || !found->is_string()) {
      return "the body has no text " + py_repr_str(key);
    }
  }
  const auto output = body.find("output");
  // An empty list passes; only an absent "output" or one of another type is a problem.
  if (output == body.end() || !output->is_array()) {
    return "the body has no 'output' list";
  }
  return std::nullopt;
}

// The key of a line's output. An absent or null id gives no key, and since such lines share that
// one key, a later one replaces the earlier. An id that is not text is kept as its JSON, so the
// number 7 becomes "7".
std::optional<std::string> custom_id_of(const Json& line) {
  const auto found = line.find(std::string(openai_wire::Key::CUSTOM_ID));
  if (found == line.end() || found->is_null()) {
    return std::nullopt;
  }
  return found->is_string() ? found->get<std::string>() : morv_core::json_dumps(*found);
}

}  // namespace

OpenAIBatchOperations::OpenAIBatchOperations(BaseLMInvoker& invoker,
                                             ClientScope<platform::openai::AsyncOpenAI> scope,
                                             ResponseParser parse_response)
    : BatchOperations(invoker),
      scope_(std::move(scope)),
      parse_response_(std::move(parse_response)) {}

// A job being cancelled has a status of its own, while one that is cancelled counts as failed,
// just like FAILED.
const BatchStatusMap& OpenAIBatchOperations::BATCH_STATUS_MAP() {
  static const BatchStatusMap kMap{
      {openai_wire::OpenAIBatchStatus::VALIDATING, BatchStatus::kInProgress},
      {openai_wire::OpenAIBatchStatus::IN_PROGRESS, BatchStatus::kInProgress},
      {openai_wire::OpenAIBatchStatus::FINALIZING, BatchStatus::kInProgress},
      {openai_wire::OpenAIBatchStatus::COMPLETED, BatchStatus::kFinished},
      {openai_wire::OpenAIBatchStatus::CANCELLING, BatchStatus::kCanceling},
      {openai_wire::OpenAIBatchStatus::CANCELLED, BatchStatus::kFailed},
      {openai_wire::OpenAIBatchStatus::FAILED, BatchStatus::kFailed},
      {openai_wire::OpenAIBatchStatus::EXPIRED, BatchStatus::kExpired},
  };
  return kMap;
}

const SupportedMethods& OpenAIBatchOperations::supported_methods() const {
  return _provider_methods();
}

boost::asio::awaitable<std::string> OpenAIBatchOperations::create(
    BatchRequests requests, std::optional<Json> hyperparameters) {
  const BaseLMInvoker& owner = invoker();
  std::string request_file;
  // Builds the whole request file before a client is opened, so a request that cannot be processed
  // stops the call before anything is uploaded. The hyperparameters are merged into each request's
  // body here; the job itself gets none.
  for (std::size_t index = 0; index < requests.size(); ++index) {
    const auto& [request_id, request] = requests[index];
    auto [messages, config] = InvokerPeer::process_input(owner, request, hyperparameters);
    Json body = Json::object();
    body[openai_wire::Key::MODEL] = owner.model_name().value_or(std::string());
    body[openai_wire::Key::INPUT] = InvokerPeer::format_messages(owner, messages);
    // Copied in after the model and the input, so a configuration member of the same name replaces
    // them.
    for (auto& [name, value] : config.items()) {
      body[name] = value;
    }
    Json line = Json::object();
    line[openai_wire::Key::CUSTOM_ID] = request_id;
    line[openai_wire::Key::METHOD] = openai_wire::Key::METHOD_POST;
    line[openai_wire::Key::URL] = OPENAI_RESPONSES_API_ENDPOINT;
    line[openai_wire::Key::BODY] = std::move(body);
    // The line break goes between requests, not after the last: three requests give two breaks. It
    // is the only separator, so a request must stay on a single line.
    if (index > 0) {
      request_file += '\n';
    }
    request_file += morv_core::json_dumps(line);
  }
  std::string batch_id;
  // The order is fixed: the upload yields the file id, and the job is created from that id. If the
  // upload fails, no job is started. The request text is moved into the upload, so the callback
  // can serve for one run only.
  co_await scope_([&](platform::openai::AsyncOpenAI& client) -> boost::asio::awaitable<void> {
    platform::openai::FileUpload upload;
    upload.data = std::move(request_file);
    std::string purpose = "batch";
    const Json uploaded = co_await client.files().create(std::move(upload), std::move(purpose));
    std::string input_file_id = required_text(uploaded, openai_wire::Key::ID);
    std::string endpoint(OPENAI_RESPONSES_API_ENDPOINT);
    std::string window(DEFAULT_BATCH_COMPLETION_WINDOW);
    const Json job = co_await client.batches().create(std::move(input_file_id), std::move(endpoint),
                                                      std::move(window));
    batch_id = required_text(job, openai_wire::Key::ID);
  });
  _log_created(batch_id, requests.size());
  co_return batch_id;
}

boost::asio::awaitable<BatchStatus> OpenAIBatchOperations::status(std::string batch_id) {
  std::string provider_status;
  co_await scope_([&](platform::openai::AsyncOpenAI& client) -> boost::asio::awaitable<void> {
    provider_status =
        required_text(co_await client.batches().retrieve(batch_id), openai_wire::Key::STATUS);
  });
  // The provider's own word goes in as well, because the log line shows it unmapped.
  co_return _reported_status(batch_id, provider_status, BATCH_STATUS_MAP());
}

// The further arguments are ignored, so `custom_request_ids` has no effect here: the keys come
// from the ids that `create` wrote into the request lines.
boost::asio::awaitable<BatchResults> OpenAIBatchOperations::retrieve(std::string batch_id, Json) {
  const morv_core::Logger& logger = InvokerPeer::logger(invoker());
  BatchResults results;
  Json job;
  // Checking the job and reading its file share one scope, since the lines are still arriving from
  // the client while they are parsed.
  co_await scope_([&](platform::openai::AsyncOpenAI& client) -> boost::asio::awaitable<void> {
    job = co_await client.batches().retrieve(batch_id);
    if (required_text(job, openai_wire::Key::STATUS) != openai_wire::OpenAIBatchStatus::COMPLETED) {
      // Leaves only the callback, not `retrieve`; that is why the status is tested again after the
      // scope.
      co_return;
    }
    // Read line by line as the file arrives: the whole text is never held.
    const std::string output_file_id = required_text(job, "output_file_id");
    platform::http::JsonLinesStream lines(co_await client.files().content(output_file_id));
    while (auto line = co_await lines.next()) {
      // Ends the whole retrieval: the outputs collected so far are lost with the exception.
      if (!line->is_object()) {
        throw morv_core::TypeError("A batch output line is not a JSON object.");
      }
      schema::LMOutput output = _process_batch_result(*line);
      // Outputs are stored in file order, which need not be the order of the requests; look them
      // up by id, not by position.
      results.set(custom_id_of(*line), std::move(output));
    }
  });
  // The member is known to be text here, because the callback has already read it with
  // `required_text`.
  const std::string provider_status = job[std::string(openai_wire::Key::STATUS)].get<std::string>();
  if (provider_status != openai_wire::OpenAIBatchStatus::COMPLETED) {
    logger.info("Batch job " + py_repr_str(batch_id) + " did not succeed with state " +
                py_repr_str(provider_status) + ".");
    const auto errors = job.find("errors");
    // An empty or null "errors" member is not worth a line in the log.
    if (errors != job.end() && is_truthy(*errors)) {
      logger.info("Error: " + morv_core::py_str(*errors) + ".");
    }
    // An unfinished or failed job is no exception here; the caller gets empty results and has to
    // ask `status` for the reason.
    co_return BatchResults();
  }
  logger.info("Retrieved results for batch job with ID: " + py_repr_str(batch_id) + ".");
  co_return results;
}

// Turns one output line into one output. The checks go from the outside in: the provider's error,
// a missing body, a body of the wrong shape, and last the invoker's parser, which therefore sees
// only bodies that passed `openai_response_problem`.
schema::LMOutput OpenAIBatchOperations::_process_batch_result(const Json& data) const {
  const morv_core::Logger& logger = InvokerPeer::logger(invoker());
  const auto found_id = data.find(std::string(openai_wire::Key::CUSTOM_ID));
  // For messages only: the id "a" is shown as 'a' in quotes, a line without the member as None.
  const std::string quoted_id = found_id == data.end() ? "None" : morv_core::py_repr(*found_id);
  const auto error = data.find(std::string(openai_wire::Key::ERROR));
  // Tested for truth, not mere presence, so a line with a null error goes on to its response. A
  // real error becomes the finish details just as the provider sent it.
  if (error != data.end() && is_truthy(*error)) {
    logger.warning("Batch result for custom ID " + quoted_id +
                   " has a provider error: " + morv_core::py_str(*error) + ".");
    return schema::LMOutput::create({}, std::nullopt, std::nullopt, *error);
  }
  // Failures found on this side get finish details of their own: an error object with a type, such
  // as "response_body_missing", and the message that is also logged.
  const auto failed_output = [](std::string_view type, const std::string& text) {
    Json details = Json::object();
    details[openai_wire::Key::ERROR] = {{std::string(openai_wire::Key::TYPE), type},
                                        {"message", text}};
    return schema::LMOutput::create({}, std::nullopt, std::nullopt, std::move(details));
  };
  // Stays null when the response is absent, empty or without a body, so these cases meet in the
  // one check below.
  Json body;
  const auto response = data.find(std::string(openai_wire::Key::RESPONSE));
  if (response != data.end() && is_truthy(*response)) {
    if (!response->is_object()) {
      // Unlike an absent response, one of the wrong type is not turned into an output; the
      // exception passes through `retrieve` to its caller.
      throw morv_core::TypeError("A batch result's 'response' is not a mapping.");
    }
    body = response->value(std::string(openai_wire::Key::BODY), Json());
  }
  if (!is_truthy(body)) {
    const std::string text =
        "OpenAI batch result for custom ID " + quoted_id + " has no response body.";
    logger.warning(text);
    return failed_output("response_body_missing", text);
  }
  // The exact problem goes to the debug log alone; the warning and the output carry the general
  // text.
  if (const auto problem = openai_response_problem(body)) {
    const std::string text =
        "Failed to parse the OpenAI batch response body for custom ID " + quoted_id + ".";
    logger.warning(text);
    logger.debug("The batch response body is no response: " + *problem);
    return failed_output("response_parse_error", text);
  }
  return parse_response_(body);
}

boost::asio::awaitable<std::vector<Json>> OpenAIBatchOperations::list() {
  Json page;
  co_await scope_([&](platform::openai::AsyncOpenAI& client) -> boost::asio::awaitable<void> {
    page = co_await client.batches().list();
  });
  // Needs only the page record, so the client's scope is already over when the jobs are counted,
  // logged and mapped.
  co_return _listed_jobs(page, openai_wire::Key::STATUS, BATCH_STATUS_MAP());
}

boost::asio::awaitable<void> OpenAIBatchOperations::cancel(std::string batch_id) {
  co_await scope_([&](platform::openai::AsyncOpenAI& client) -> boost::asio::awaitable<void> {
    co_await client.batches().cancel(batch_id);
  });
  // Logged only after the call has succeeded, as an error would have left the coroutine above.
  _log_cancelled(batch_id);
}

}  // namespace morv_inference::lm_invoker::operations
