/*
 * Turns texts, parts or content objects into embedding vectors through one of three routes.
 * embed_content picks the route from the client's kind and the contents, a body builder shapes the
 * JSON, and the reader pulls the vectors out of the answer. The helpers bring the accepted input
 * shapes to one {"parts": [...]} form and let options be spelled in snake_case or camelCase. Each
 * builder checks the configuration before it uses it, so a misspelled option fails before a
 * request is sent.
 */
#include "platform/google_genai/embeddings.hpp"

#include <optional>

#include "morv_core/base64.hpp"
#include "morv_core/concurrency.hpp"
#include "morv_core/errors.hpp"
#include "platform/embedding_reader.hpp"
#include "platform/google_genai/client.hpp"
#include "platform/http/request.hpp"
#include "platform/http/response.hpp"

namespace platform::google_genai {

namespace {

using morv_core::Json;

struct ConfigName {
  std::string_view snake;
  std::string_view camel;
};

constexpr ConfigName kTaskType{"task_type", "taskType"};
constexpr ConfigName kTitle{"title", "title"};
constexpr ConfigName kDimensionality{"output_dimensionality", "outputDimensionality"};
constexpr ConfigName kAutoTruncate{"auto_truncate", "autoTruncate"};
constexpr ConfigName kMimeType{"mime_type", "mimeType"};

// Returns a pointer into config, valid only while config lives unchanged, or nullptr when the
// option is unset. A null value counts as unset, so {"task_type": null, "taskType": "X"} yields
// "X"; when both spellings hold a value, the snake_case one wins.
const Json* config_value(const Json& config, ConfigName name) {
  if (!config.is_object()) {
    return nullptr;
  }
  for (std::string_view key : {name.snake, name.camel}) {
    if (auto found = config.find(key); found != config.end() && !found->is_null()) {
      return &*found;
    }
  }
  return nullptr;
}

// Null passes as no configuration, which config_value also accepts because it finds nothing in a
// non-object. Names are checked but values are not: they are forwarded as given.
void check_config(const Json& config) {
  if (config.is_null()) {
    return;
  }
  if (!config.is_object()) {
    throw morv_core::TypeError("The embedding configuration must be a mapping.");
  }
  for (const auto& [name, value] : config.items()) {
    bool known = false;
    for (ConfigName option : {kTaskType, kTitle, kDimensionality, kAutoTruncate, kMimeType}) {
      known = known || name == option.snake || name == option.camel;
    }
    if (!known) {
      throw morv_core::ValueError(
          "Extra inputs are not permitted: EmbedContentConfig has no "
          "field '" +
          name + "'.");
    }
  }
}

Json part_of(const Json& part) {
  if (part.is_string()) {
    return Json{{"text", part}};
  }
  if (part.is_object()) {
    return part;
  }
  throw morv_core::ValueError("A content part must be a text or a Part object.");
}

// The order of the tests matters: an object with "parts" is already a content and passes
// unchanged, while any other object is taken as a single part and wrapped. For example, ["a",
// {"inlineData": ...}] becomes {"parts": [{"text": "a"}, {"inlineData": ...}]}.
Json content_of(const Json& content) {
  if (content.is_string()) {
    return Json{{"parts", Json::array({part_of(content)})}};
  }
  if (content.is_object() && content.contains("parts")) {
    return content;
  }
  if (content.is_array()) {
    Json parts = Json::array();
    for (const Json& part : content) {
      parts.push_back(part_of(part));
    }
    return Json{{"parts", std::move(parts)}};
  }
  if (content.is_object()) {
    return Json{{"parts", Json::array({content})}};
  }
  throw morv_core::ValueError("A content must be a text, a Content or a list of parts.");
}

// A top-level array is a list of contents, not of parts: ["a", "b"] means two contents and two
// vectors, while [["a", "b"]] is one content with two parts. Anything else is a list of one.
Json contents_list(const Json& contents) {
  if (contents.is_array()) {
    return contents;
  }
  return Json::array({contents});
}

// The text of a content that is text alone, for Vertex's predict route;
// none for a content with other parts.
std::optional<std::string> plain_text_of(const Json& content) {
  if (content.is_string()) {
    return content.get<std::string>();
  }
  const Json normalised = content_of(content);
  // The const operator[] requires the key to exist, which content_of guarantees for each shape it
  // returns.
  const Json& parts = normalised["parts"];
  // The part must have "text" as its sole key, because the predict route would drop anything
  // beside it. {"parts": [{"text": "a"}]} gives "a", while ["a", "b"] gives none, as it has two
  // parts.
  if (parts.size() == 1 && parts[0].is_object() && parts[0].size() == 1 &&
      parts[0].contains("text") && parts[0]["text"].is_string()) {
    return parts[0]["text"].get<std::string>();
  }
  return std::nullopt;
}

std::string text_of(const Json& content) {
  auto text = plain_text_of(content);
  if (!text) {
    throw morv_core::ValueError("Vertex AI's predict route embeds texts only.");
  }
  return std::move(*text);
}

}  // namespace

// JSON strings cannot carry arbitrary bytes, so the data travels as base64.
Json part_from_bytes(std::string_view data, std::string_view mime_type) {
  return Json{{"inlineData", {{"mimeType", mime_type}, {"data", morv_core::base64_encode(data)}}}};
}

Json batch_embed_contents_body(std::string_view model, const Json& contents, const Json& config) {
  check_config(config);
  std::string name(model);
  // A bare name gets the prefix and a prefixed one is kept, so "m" and "models/m" both send
  // "models/m".
  if (!name.starts_with("models/")) {
    name = "models/" + name;
  }
  Json requests = Json::array();
  for (const Json& content : contents_list(contents)) {
    // The options apply to the whole call, but this route reads them per entry, so they are
    // repeated in each one.
    Json request = {{"model", name}, {"content", content_of(content)}};
    if (const Json* task = config_value(config, kTaskType)) {
      request["taskType"] = *task;
    }
    if (const Json* title = config_value(config, kTitle)) {
      request["title"] = *title;
    }
    if (const Json* dimensionality = config_value(config, kDimensionality)) {
      request["outputDimensionality"] = *dimensionality;
    }
    requests.push_back(std::move(request));
  }
  return Json{{"requests", std::move(requests)}};
}

Json embed_content_body(const Json& content, const Json& config) {
  check_config(config);
  Json body = {{"content", content_of(content)}};
  if (const Json* task = config_value(config, kTaskType)) {
    body["taskType"] = *task;
  }
  if (const Json* title = config_value(config, kTitle)) {
    body["title"] = *title;
  }
  if (const Json* dimensionality = config_value(config, kDimensionality)) {
    body["outputDimensionality"] = *dimensionality;
  }
  if (const Json* truncate = config_value(config, kAutoTruncate)) {
    body["autoTruncate"] = *truncate;
  }
  return body;
}

// Options split by level here: task type and title go into each instance, dimensionality and
// truncation once into the shared parameters. The instance key is the snake_case "task_type",
// unlike the camelCase keys of the other two bodies.
Json predict_embeddings_body(const Json& contents, const Json& config) {
  check_config(config);
  Json instances = Json::array();
  for (const Json& content : contents_list(contents)) {
    Json instance = {{"content", text_of(content)}};
    if (const Json* task = config_value(config, kTaskType)) {
      instance["task_type"] = *task;
    }
    if (const Json* title = config_value(config, kTitle)) {
      instance["title"] = *title;
    }
    instances.push_back(std::move(instance));
  }
  Json body = {{"instances", std::move(instances)}};
  Json parameters = Json::object();
  if (const Json* dimensionality = config_value(config, kDimensionality)) {
    parameters["outputDimensionality"] = *dimensionality;
  }
  if (const Json* truncate = config_value(config, kAutoTruncate)) {
    parameters["autoTruncate"] = *truncate;
  }
  // With neither option set, the "parameters" key is left out instead of being sent as an empty
  // object.
  if (!parameters.empty()) {
    body["parameters"] = std::move(parameters);
  }
  return body;
}

namespace {

// An empty list counts as plain text. A content of an unsupported kind, such as a number, throws
// from content_of instead of giving false.
bool all_plain_text(const Json& contents) {
  for (const Json& content : contents_list(contents)) {
    if (!plain_text_of(content)) {
      return false;
    }
  }
  return true;
}

// The parameters are references and an Asio awaitable does not start until it is awaited, so the
// client, model, content and config must outlive the await, not just this call.
boost::asio::awaitable<std::vector<double>> embed_one(Client& client, std::string_view model,
                                                      const Json& content, const Json& config) {
  http::HttpRequest request = http::HttpRequest::post_json(client.model_url(model, "embedContent"),
                                                           embed_content_body(content, config));
  http::HttpResponse response = co_await client.send(std::move(request));
  co_return read_embedding_at(response.body, {"embedding", "values"});
}

}  // namespace

boost::asio::awaitable<std::vector<std::vector<double>>> embed_content(Client& client,
                                                                       std::string_view model,
                                                                       const Json& contents,
                                                                       const Json& config) {
  const bool vertex = client.is_vertex();
  // Only Vertex needs the scan, as the batch route takes parts of any kind; the test on vertex
  // comes first to skip it otherwise.
  if (vertex && !all_plain_text(contents)) {
    // Vertex's predict route takes texts only; other parts go one content per
    // embedContent request, all at once.
    const Json list = contents_list(contents);
    // embed_one would check the configuration only once it runs; checking here rejects a bad one
    // before any request starts, and also when there are many contents.
    check_config(config);
    std::vector<boost::asio::awaitable<std::vector<double>>> requests;
    requests.reserve(list.size());
    for (const Json& content : list) {
      // Each coroutine keeps a reference to its element of list, which stays alive in this
      // coroutine's frame until the gather below is done.
      requests.push_back(embed_one(client, model, content, config));
    }
    co_return co_await morv_core::parallel_gather(std::move(requests));
  }
  Json body = vertex ? predict_embeddings_body(contents, config)
                     : batch_embed_contents_body(model, contents, config);
  http::HttpRequest request = http::HttpRequest::post_json(
      client.model_url(model, vertex ? "predict" : "batchEmbedContents"), std::move(body));
  http::HttpResponse response = co_await client.send(std::move(request));
  // The first path leads to the array of results, the second from each result to its numbers:
  // {"predictions": [{"embeddings": {"values": [0.1, 0.2]}}]} gives one vector of two.
  if (vertex) {
    co_return read_embeddings(response.body, {"predictions"}, {"embeddings", "values"});
  }
  co_return read_embeddings(response.body, {"embeddings"}, {"values"});
}

}  // namespace platform::google_genai
