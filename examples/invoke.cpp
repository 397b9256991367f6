// Calls a model once, runs the tool it asks for, and prints the answer.
//
//   example_invoke <model-id> <prompt> [--stream]
//   example_invoke openai/gpt-5-nano "What time is it?" --stream
//   example_invoke "openai/http://127.0.0.1:8000/v1:my-model" "Hi"   any compatible server
//
// The key comes from OPENAI_API_KEY (AZURE_OPENAI_API_KEY for "azure-openai/"
// model ids). Without one, the example starts a small OpenAI-compatible
// stand-in on 127.0.0.1 that answers with a canned tool call and a canned
// streamed reply, and says so on its first line, so the whole road runs on a
// machine without a key or a network.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "morv_core/concurrency.hpp"
#include "morv_core/event_emitter.hpp"
#include "morv_inference/constants.hpp"
#include "morv_inference/lm_invoker/build_lm_invoker.hpp"
#include "morv_inference/schema/model_id.hpp"

namespace schema = morv_inference::schema;
namespace lm_invoker = morv_inference::lm_invoker;
using morv_core::Json;
using tcp = boost::asio::ip::tcp;

namespace {

// ---- the local stand-in: a real HTTP server speaking the Responses API ----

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

Json response_with(Json output) {
  return {{"id", "resp_standin"},          {"object", "response"},
          {"status", "completed"},         {"error", nullptr},
          {"incomplete_details", nullptr}, {"model", "stand-in"},
          {"output", std::move(output)},   {"usage", usage()}};
}

// The first turn asks for the clock; once the tool answered, it replies.
Json canned_response(const Json& request) {
  std::string tool_output;
  for (const auto& item : request.value("input", Json::array())) {
    if (item.value("type", "") == "function_call_output") {
      tool_output = item.value("output", "");
    }
  }
  if (tool_output.empty()) {
    return response_with({{{"id", "fc_1"},
                           {"type", "function_call"},
                           {"status", "completed"},
                           {"call_id", "call_1"},
                           {"name", "get_time"},
                           {"arguments", "{}"}}});
  }
  std::string text = "Hello from the local stand-in! The tool says it is " + tool_output + ".";
  return response_with(
      {{{"id", "msg_1"},
        {"type", "message"},
        {"status", "completed"},
        {"role", "assistant"},
        {"content", {{{"type", "output_text"}, {"annotations", Json::array()}, {"text", text}}}}}});
}

std::string streamed_body(const Json& response) {
  std::string body;
  Json item = response["output"][0];
  if (item["type"] == "message") {
    std::string text = item["content"][0]["text"];
    body += sse_event({{"type", "response.content_part.added"}, {"item_id", "msg_1"}});
    for (std::size_t at = 0; at < text.size(); at += 8) {
      body += sse_event({{"type", "response.output_text.delta"}, {"delta", text.substr(at, 8)}});
    }
    body += sse_event({{"type", "response.output_text.done"}, {"text", text}});
  }
  body += sse_event({{"type", "response.output_item.done"}, {"item", item}});
  body += sse_event({{"type", "response.completed"}, {"response", response}});
  return body;
}

boost::asio::awaitable<void> serve_one(tcp::socket socket) {
  boost::asio::streambuf buffer;
  auto head_size = co_await boost::asio::async_read_until(socket, buffer, "\r\n\r\n",
                                                          boost::asio::use_awaitable);
  std::string head(static_cast<const char*>(buffer.data().data()), head_size);
  buffer.consume(head_size);
  std::size_t length = 0;
  for (const char* name : {"Content-Length: ", "content-length: "}) {
    if (auto at = head.find(name); at != std::string::npos) {
      length = std::stoul(head.substr(at + std::string(name).size()));
    }
  }
  if (buffer.size() < length) {
    co_await boost::asio::async_read(socket, buffer,
                                     boost::asio::transfer_exactly(length - buffer.size()),
                                     boost::asio::use_awaitable);
  }
  std::string body(static_cast<const char*>(buffer.data().data()), length);
  Json request = Json::parse(body, nullptr, false);
  std::string reply;
  std::string type = "application/json";
  if (request.is_discarded() || head.find("/responses") == std::string::npos) {
    reply = R"({"error":{"message":"The stand-in serves POST /v1/responses only.","code":null}})";
    reply = "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nContent-Length: " +
            std::to_string(reply.size()) + "\r\nConnection: close\r\n\r\n" + reply;
  } else {
    Json response = canned_response(request);
    bool stream = request.value("stream", false);
    std::string payload = stream ? streamed_body(response) : response.dump();
    type = stream ? "text/event-stream" : type;
    reply = "HTTP/1.1 200 OK\r\nContent-Type: " + type +
            "\r\nContent-Length: " + std::to_string(payload.size()) +
            "\r\nConnection: close\r\n\r\n" + payload;
  }
  co_await boost::asio::async_write(socket, boost::asio::buffer(reply), boost::asio::use_awaitable);
}

class LocalStandIn {
 public:
  LocalStandIn()
      : acceptor_(context_, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)) {
    boost::asio::co_spawn(context_, accept_loop(), boost::asio::detached);
    thread_ = std::thread([this] { context_.run(); });
  }
  ~LocalStandIn() {
    context_.stop();
    thread_.join();
  }
  std::string base_url() const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/v1";
  }

 private:
  boost::asio::awaitable<void> accept_loop() {
    for (;;) {
      auto socket = co_await acceptor_.async_accept(boost::asio::use_awaitable);
      boost::asio::co_spawn(context_, serve_one(std::move(socket)), boost::asio::detached);
    }
  }

  boost::asio::io_context context_;
  tcp::acceptor acceptor_;
  std::thread thread_;
};

// ---- the application side ----

// Prints response text as it arrives.
class PrintDeltas final : public morv_core::EventHandler {
 public:
  boost::asio::awaitable<void> handle(const morv_core::Event& event) override {
    if (event.type == "response" && event.value.is_string()) {
      std::cout << event.value.get<std::string>() << std::flush;
    } else if (event.type == "response_end") {
      std::cout << "\n";
    }
    co_return;
  }
};

std::string utc_now() {
  std::time_t now = std::time(nullptr);
  char text[32];
  std::strftime(text, sizeof(text), "%H:%M UTC", std::gmtime(&now));
  return text;
}

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? std::optional<std::string>(value) : std::nullopt;
}

morv_core::Tool clock_tool() {
  return morv_core::Tool("get_time", std::string("The current time (UTC)."),
                         Json{{"type", "object"}, {"properties", Json::object()}},
                         [](const Json&) -> boost::asio::awaitable<Json> {
                           std::string now = utc_now();
                           std::cout << "[tool] get_time() -> " << now << "\n";
                           co_return now;
                         });
}

boost::asio::awaitable<int> run(std::shared_ptr<lm_invoker::BaseLMInvoker> invoker,
                                std::string prompt, bool stream) {
  std::optional<morv_core::EventEmitter> emitter;
  if (stream) {
    emitter = morv_core::EventEmitter({std::make_shared<PrintDeltas>()});
  }
  // Up to three model calls: the tool the model asks for runs in between.
  auto output = co_await invoker->invoke(schema::LMInput(std::move(prompt)), std::nullopt,
                                         std::move(emitter), 3);
  std::cout << "LMOutput: " << output << "\n";
  co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  bool stream = false;
  std::erase_if(args,
                [&stream](const std::string& arg) { return arg == "--stream" && (stream = true); });
  if (args.size() != 2) {
    std::cerr << "usage: example_invoke <model-id> <prompt> [--stream]\n";
    return 2;
  }
  try {
    auto model_id = schema::ModelId::from_string(args[0]);
    const bool azure = model_id.provider == schema::ModelProvider::kAzureOpenAI;
    const char* key_variable = azure ? "AZURE_OPENAI_API_KEY" : "OPENAI_API_KEY";
    auto key = environment(key_variable);
    std::unique_ptr<LocalStandIn> stand_in;
    std::string model_text = args[0];
    if (!key) {
      stand_in = std::make_unique<LocalStandIn>();
      std::cout << "No " << key_variable
                << " set: running against a local OpenAI-compatible stand-in at "
                << stand_in->base_url() << " (canned replies, not a real model).\n";
      key = "stand-in";
      model_text = "openai/" + stand_in->base_url() + ":" + model_id.name.value_or("stand-in");
    }
    // The same call serves every provider the library has an invoker for:
    // the model id picks the class, the credential goes to its client.
    auto invoker = lm_invoker::build_lm_invoker(model_text, Json(*key));
    invoker->set_tools(std::vector<schema::LMTool>{clock_tool()});
    return morv_core::run_sync([&] { return run(invoker, args[1], stream); });
  } catch (const std::exception& error) {
    std::cerr << "error: " << error.what() << "\n";
    return 1;
  }
}
