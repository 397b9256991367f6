// Uses one piece of each installed library, so a missing header, library or
// dependency in the package configuration fails to compile, link or run here.
#include <cstdio>
#include <morv_core/base64.hpp>
#include <morv_inference/morv_inference.hpp>
#include <platform/http/sse.hpp>
#include <string>
#include <vector>

int main() {
  int failures = 0;
  auto expect = [&](bool ok, const char* what) {
    if (!ok) {
      std::fprintf(stderr, "install consumer: %s\n", what);
      ++failures;
    }
  };

  const auto id = morv_inference::schema::ModelId::from_string("openai/gpt-5-nano");
  expect(id.to_string() == "openai/gpt-5-nano", "model id does not round-trip");

  expect(morv_core::base64_encode("morv") == "bW9ydg==", "base64 of \"morv\"");

  // Builds an invoker (no request is sent): the provider table, the OpenAI
  // client layer and their dependencies link.
  const auto invoker =
      morv_inference::lm_invoker::build_lm_invoker("openai/gpt-5-nano", morv_core::Json("sk-x"));
  expect(invoker->class_name() == "OpenAILMInvoker", "build_lm_invoker picks the OpenAI class");

  platform::http::SseParser parser;
  std::vector<platform::http::SseEvent> events;
  parser.feed("event: ping\ndata: {}\n\n", events);
  expect(events.size() == 1 && events[0].event == "ping" && events[0].data == "{}",
         "one SSE event expected");

  if (failures == 0)
    std::puts("install consumer: ok");
  return failures == 0 ? 0 : 1;
}
