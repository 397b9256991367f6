/*
 * Two request formats share one server: serve_one picks the format from the request head and sends
 * a single reply. Responses requests go through canned_response, whose result is either dumped
 * whole or cut into events by streamed_body; chat requests go to chat_body, which handles both
 * forms itself. The server remembers nothing between calls. Which turn a conversation has reached
 * is read from the request, by looking for a tool result in the history the client sends along.
 */
#include "examples/support/local_stand_in.hpp"

#include <boost/asio/awaitable.hpp>

#include "morv_core/json.hpp"

namespace example {

namespace {

using morv_core::Json;
using tcp = boost::asio::ip::tcp;

// The event name repeats the JSON's `type`, so each event passed in must have one. dump() without
// indentation stays on one line, so one data line is enough, and the blank line ends the event.
std::string sse_event(const Json& event) {
  return "event: " + event["type"].get<std::string>() + "\ndata: " + event.dump() + "\n\n";
}

Json usage() {
  return {{"input_tokens", 20},
          {"input_tokens_details", {{"cached_tokens", 0}}},
          {"output_tokens", 12},
          {"output_tokens_details", {{"reasoning_tokens", 0}}},
          {"total_tokens", 32}};
}

// `output` must be an array with at least one item, because streamed_body reads its first element.
Json response_with(Json output) {
  return {{"id", "resp_standin"},          {"object", "response"},
          {"status", "completed"},         {"error", nullptr},
          {"incomplete_details", nullptr}, {"model", "stand-in"},
          {"output", std::move(output)},   {"usage", usage()}};
}

Json message_item(const std::string& text) {
  return {{"id", "msg_1"},
          {"type", "message"},
          {"status", "completed"},
          {"role", "assistant"},
          {"content", {{{"type", "output_text"}, {"annotations", Json::array()}, {"text", text}}}}};
}

// What the request's instructions and last user text were, as far as a
// stand-in can tell: a caller without tools sees what its prompt became.
std::string echo_of(const Json& request) {
  std::string instructions;
  std::string user;
  // Later items overwrite earlier ones, so the last text of each kind is kept. Any role other than
  // user counts as instructions.
  for (const auto& item : request.value("input", Json::array())) {
    const std::string role = item.value("role", "");
    const Json content = item.value("content", Json());
    // Content may be a plain string or an array of parts. The texts of the parts are joined
    // without a separator.
    std::string text = content.is_string() ? content.get<std::string>() : std::string();
    for (const auto& part : content.is_array() ? content : Json::array())
      text += part.value("text", "");
    (role == "user" ? user : instructions) = text;
  }
  // A top-level `instructions` field wins; what the loop found serves only as the default.
  instructions = request.value("instructions", instructions);
  return "Stand-in reply to '" + user + "' under the instructions '" + instructions + "'.";
}

// The first turn asks for the clock; once the tool answered, it replies. A
// request that declares no tools is answered with an echo of its prompt.
Json canned_response(const Json& request) {
  if (request.value("tools", Json::array()).empty())
    return response_with({message_item(echo_of(request))});
  std::string tool_output;
  // With several tool results in the history, the last one is repeated in the reply.
  for (const auto& item : request.value("input", Json::array())) {
    if (item.value("type", "") == "function_call_output") {
      tool_output = item.value("output", "");
    }
  }
  // An empty result reads the same as none, so the tool is asked for again.
  if (tool_output.empty()) {
    return response_with({{{"id", "fc_1"},
                           {"type", "function_call"},
                           {"status", "completed"},
                           {"call_id", "call_1"},
                           {"name", "get_time"},
                           {"arguments", "{}"}}});
  }
  return response_with(
      {message_item("Hello from the local stand-in! The tool says it is " + tool_output + ".")});
}

std::string streamed_body(const Json& response) {
  std::string body;
  // One item is enough to stream, since each response built by canned_response holds exactly one.
  Json item = response["output"][0];
  if (item["type"] == "message") {
    std::string text = item["content"][0]["text"];
    body += sse_event({{"type", "response.content_part.added"}, {"item_id", "msg_1"}});
    // Text goes out in slices of 8 bytes: 20 bytes make deltas of 8, 8 and 4. substr shortens the
    // last slice by itself.
    for (std::size_t at = 0; at < text.size(); at += 8) {
      body += sse_event({{"type", "response.output_text.delta"}, {"delta", text.substr(at, 8)}});
    }
    body += sse_event({{"type", "response.output_text.done"}, {"text", text}});
  }
  // A function call skips the deltas above and arrives whole in this event. The completed event
  // then repeats the full response.
  body += sse_event({{"type", "response.output_item.done"}, {"item", item}});
  body += sse_event({{"type", "response.completed"}, {"response", response}});
  return body;
}

// Chat Completions: the same two turns, as a completion or as chunks ending
// in [DONE].
Json chat_usage() {
  return {{"prompt_tokens", 20}, {"completion_tokens", 12}, {"total_tokens", 32}};
}

// Unlike canned_response, this does not look at the declared tools: without a tool result it asks
// for get_time in any case.
Json chat_message(const Json& request) {
  std::string tool_output;
  for (const auto& message : request.value("messages", Json::array())) {
    if (message.value("role", "") == "tool" && message.contains("content")) {
      // Content that is not a string, such as an array of parts, is repeated as its JSON text.
      tool_output = message["content"].is_string() ? message["content"].get<std::string>()
                                                   : message["content"].dump();
    }
  }
  if (tool_output.empty()) {
    return {{"role", "assistant"},
            {"content", nullptr},
            {"tool_calls",
             {{{"id", "call_1"},
               {"type", "function"},
               {"function", {{"name", "get_time"}, {"arguments", "{}"}}}}}}};
  }
  return {{"role", "assistant"},
          {"content", "Hello from the local stand-in! The tool says it is " + tool_output + "."}};
}

std::string chat_body(const Json& request) {
  Json message = chat_message(request);
  // The finish reason follows from the message, so a tool call and its reason cannot disagree.
  std::string finish = message.contains("tool_calls") ? "tool_calls" : "stop";
  Json head = {{"id", "chatcmpl-standin"}, {"created", 0}, {"model", "stand-in"}};
  if (!request.value("stream", false)) {
    Json completion = head;
    completion["object"] = "chat.completion";
    completion["choices"] = {{{"index", 0}, {"message", message}, {"finish_reason", finish}}};
    completion["usage"] = chat_usage();
    return completion.dump();
  }
  // Wraps one delta in the shared head as a complete data line. Every chunk but the closing one
  // passes a null finish reason.
  auto chunk = [&](Json delta, Json finish_reason) {
    Json event = head;
    event["object"] = "chat.completion.chunk";
    event["choices"] = {
        {{"index", 0}, {"delta", std::move(delta)}, {"finish_reason", std::move(finish_reason)}}};
    return "data: " + event.dump() + "\n\n";
  };
  // The role is sent once, ahead of the content, and the deltas after it leave it out.
  std::string body = chunk({{"role", "assistant"}, {"content", ""}}, nullptr);
  if (message.contains("tool_calls")) {
    Json call = message["tool_calls"][0];
    // Streamed tool calls carry an index by which a client joins their fragments. Here the single
    // call comes in one piece.
    call["index"] = 0;
    body += chunk({{"tool_calls", {call}}}, nullptr);
  } else {
    std::string text = message["content"];
    for (std::size_t at = 0; at < text.size(); at += 8) {
      body += chunk({{"content", text.substr(at, 8)}}, nullptr);
    }
  }
  // An empty delta carries the finish reason after all the content has gone out.
  body += chunk(Json::object(), finish);
  Json usage = head;
  usage["object"] = "chat.completion.chunk";
  // The usage chunk has no choices, so a client must not read choices[0] from every chunk. It
  // comes before [DONE], which ends the stream.
  usage["choices"] = Json::array();
  usage["usage"] = chat_usage();
  return body + "data: " + usage.dump() + "\n\ndata: [DONE]\n\n";
}

boost::asio::awaitable<void> serve_one(tcp::socket socket) {
  const Request exchange = co_await read_request(socket);
  const Json request = Json::parse(exchange.body, nullptr, false);
  const bool responses = exchange.head.find("/responses") != std::string::npos;
  const bool chat = exchange.head.find("/chat/completions") != std::string::npos;
  // The discarded check has to come before the value() calls below, which need a parsed object.
  if (request.is_discarded() || (!responses && !chat)) {
    co_await write_reply(
        socket, "404 Not Found", "application/json",
        R"({"error":{"message":"The stand-in serves POST /v1/responses and /v1/chat/completions only.","code":null}})");
    co_return;
  }
  // chat_body reads the same flag with the same default, which keeps the content type in step with
  // the body's form.
  const bool stream = request.value("stream", false);
  const std::string payload = chat     ? chat_body(request)
                              : stream ? streamed_body(canned_response(request))
                                       : canned_response(request).dump();
  co_await write_reply(socket, "200 OK", stream ? "text/event-stream" : "application/json",
                       payload);
}

}  // namespace

LocalStandIn::LocalStandIn() : server_(&serve_one) {}

}  // namespace example
