// The models service of the Gen AI client.
//
//   Json response = co_await client.models().generate_content(model, contents, config);
//
// `contents` is a list of Content objects ({"role", "parts"}) or a text, sent
// as one user turn. `config` is the generate-content configuration in the
// client library's snake_case names; the REST API takes these names as they
// are, but not in one flat object: "system_instruction" (a text becomes a
// Content), "tools", "tool_config", "safety_settings", "cached_content" and
// "labels" go at the top of the body, every other entry under
// "generation_config". "http_options" and "automatic_function_calling" steer
// the client library, not the model, and are never sent: the service rejects
// unknown fields.
//
// The body follows the REST API where the client library's names would be
// refused: a JSON Schema under "response_schema" is sent as
// "response_json_schema" (a schema in Google's own form, with upper-case type
// names, stays), and "thinking_config"'s "thinking_level" is upper-cased as
// the service's enumeration spells it.
//
// `generate_content_stream` sends the same body to "streamGenerateContent"
// with SSE and returns its chunks (stream.hpp). The `_text` entries send a
// body written by `append_generate_content_body` as it is.
//
// `get` returns the model record (its "inputTokenLimit" and
// "outputTokenLimit" among others); `count_tokens` the count of `contents`
// ({"totalTokens": n}).
//
// Throws: `morv_core::TypeError` for contents or a config of the wrong JSON
// kind; the client's errors (client.hpp) for the call.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>
#include <string_view>

#include "morv_core/json.hpp"

namespace platform::google_genai {

class Client;
class GenerateContentStream;

// The REST body of a generate-content request.
morv_core::Json generate_content_body(morv_core::Json contents, morv_core::Json config);
// The text of that body after its first member, `{"contents":[...]`, which
// the caller writes: what the compact dump of `generate_content_body` gives
// for `config`, closing brace included, appended to `out`. False, with `out`
// partly written, where only the tree writes it as it should or fails as it
// should (a config that is not an object, text that is not valid UTF-8, a
// JSON Schema beside an explicit "response_json_schema").
bool append_generate_content_config(std::string& out, const morv_core::Json& config);

class Models {
 public:
  explicit Models(Client& client) : client_(client) {}

  boost::asio::awaitable<morv_core::Json> generate_content(
      std::string model, morv_core::Json contents,
      morv_core::Json config = morv_core::Json::object());
  // The same with the response's body left unparsed (`read_response` of
  // client.hpp parses it as `generate_content` does).
  boost::asio::awaitable<std::string> generate_content_answer(
      std::string model, morv_core::Json contents,
      morv_core::Json config = morv_core::Json::object());
  boost::asio::awaitable<GenerateContentStream> generate_content_stream(
      std::string model, morv_core::Json contents,
      morv_core::Json config = morv_core::Json::object());
  boost::asio::awaitable<std::string> generate_content_answer_text(std::string model,
                                                                   std::string body);
  boost::asio::awaitable<GenerateContentStream> generate_content_stream_text(std::string model,
                                                                             std::string body);
  boost::asio::awaitable<morv_core::Json> get(std::string model);
  boost::asio::awaitable<morv_core::Json> count_tokens(std::string model, morv_core::Json contents);

 private:
  Client& client_;
};

}  // namespace platform::google_genai
