// Embeddings through the Gen AI client: `embed_content` of the models service.
//
//   Client client(std::move(options));
//   const Json texts = Json::array({"first text", "second text"});
//   const Json config = {{"task_type", "RETRIEVAL_QUERY"}};
//   auto vectors = co_await embed_content(client, "gemini-embedding-001", texts, config);
//
// A content is a text, a Content object ({"parts": [...]}) or a list of parts
// (texts and Part objects such as `part_from_bytes`), embedded into one
// vector. The configuration takes the client library's snake_case names
// ("task_type", "title", "output_dimensionality", "auto_truncate",
// "mime_type"); camelCase names are taken as they are.
//
// Gemini Developer API: one POST to "<model>:batchEmbedContents" with one
// request entry per content (the model named again in each, the task type,
// title and dimensionality with it); the answer's "embeddings[].values".
// Vertex AI: one POST to "<model>:predict" with one instance per content
// ({"content", "task_type", "title"}) and "parameters"
// ({"outputDimensionality", "autoTruncate"}); the answer's
// "predictions[].embeddings.values". Vertex's predict route takes texts
// only: a list holding other parts goes one content per POST to
// "<model>:embedContent" ({"content", "taskType", "title",
// "outputDimensionality", "autoTruncate"}), all at once, each answer's
// "embedding.values" in the list's order.
//
// Answers are read with simdjson straight into the vectors.
//
// Throws: `morv_core::ValueError` for a content of another kind; the client's errors for the
// exchange; `platform::MalformedEmbeddingError` or `morv_core::JSONDecodeError` for an answer of
// another shape.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "morv_core/json.hpp"

namespace platform::google_genai {

class Client;

// {"inlineData": {"mimeType": ..., "data": <base64>}}.
morv_core::Json part_from_bytes(std::string_view data, std::string_view mime_type);

// The request bodies as sent.
morv_core::Json batch_embed_contents_body(std::string_view model, const morv_core::Json& contents,
                                          const morv_core::Json& config);
morv_core::Json predict_embeddings_body(const morv_core::Json& contents,
                                        const morv_core::Json& config);
morv_core::Json embed_content_body(const morv_core::Json& content, const morv_core::Json& config);

boost::asio::awaitable<std::vector<std::vector<double>>> embed_content(
    Client& client, std::string_view model, const morv_core::Json& contents,
    const morv_core::Json& config = morv_core::Json::object());

}  // namespace platform::google_genai
