// The model-call span as an application sees it over real calls: a child of
// the application's current span, current itself while the provider call
// runs, and marked alike by every invoker family when the call fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "morv_core/concurrency.hpp"
#include "morv_core/errors.hpp"
#include "morv_inference/dm_invoker/zududore_dm_invoker.hpp"
#include "morv_inference/em_invoker/openai_em_invoker.hpp"
#include "morv_inference/lm_invoker/openai_lm_invoker.hpp"
#include "morv_inference/observability/tracing.hpp"
#include "platform/otel/current_span.hpp"
#include "tests/support/provider_server.hpp"
#include "tests/support/run.hpp"
#include "tests/support/span_recorder.hpp"

namespace morv_inference::observability {
namespace {

namespace asio = boost::asio;
using morv_core::Json;
using morv_test::ProviderServer;
using morv_test::Reply;
using platform::otel::SpanData;

std::shared_ptr<lm_invoker::OpenAILMInvoker> responses_invoker(const ProviderServer& server,
                                                               std::string model,
                                                               lm_invoker::OutputHooks hook = {}) {
  lm_invoker::OpenAIInvokerArgs args;
  args.api_key = "sk-test";
  args.base_url = server.base_url();
  // The default hook is empty and is not registered, so an invoker made without one starts no hook
  // span.
  if (hook) {
    args.output_hooks.push_back(std::move(hook));
  }
  return lm_invoker::OpenAILMInvoker::create(std::move(model), std::move(args));
}

// The spans as an indented tree under their parents, siblings by name;
// spans of another trace than the first root's are listed as roots of their
// own, so a span that escaped its trace shows.
std::string trace_tree(const std::vector<SpanData>& spans) {
  // Points into the caller's vector, which stays untouched while the tree is built.
  std::vector<const SpanData*> sorted;
  for (const SpanData& span : spans) {
    sorted.push_back(&span);
  }
  // Calls made at once can finish in either order; sorting by name makes the text the same each
  // time. Siblings that share a name have no fixed order, so a test that compares the tree should
  // name them apart.
  std::sort(sorted.begin(), sorted.end(),
            [](const SpanData* a, const SpanData* b) { return a->name < b->name; });
  std::string tree;
  // The lambda calls itself, so it needs a name with a declared type that it can capture by
  // reference.
  std::function<void(const std::string&, const std::string&, int)> add =
      [&](const std::string& parent, const std::string& trace, int depth) {
        for (const SpanData* span : sorted) {
          // A root has an empty parent id and is taken whatever its trace. Below a root both ids
          // must match: a span that names a parent here but carries another trace id is left out,
          // and the expected text then lacks its line.
          if (span->parent_span_id == parent &&
              (parent.empty() || span->context.trace_id == trace)) {
            // Two spaces a level: a hook's span at depth 2 is indented by four.
            tree += std::string(2 * depth, ' ') + span->name + "\n";
            add(span->context.span_id, span->context.trace_id, depth + 1);
          }
        }
      };
  add("", "", 0);
  return tree;
}

// Two model calls made at once inside the application's span: one trace,
// each call a child of the application's span, and the span a hook starts
// during a call a child of that call, never of the other.
TEST(ModelCallSpan, ConcurrentCallsHangUnderTheApplicationSpanAndKeepApart) {
  ProviderServer server;
  server.json("POST", "/responses", "openai/responses/text.json");
  morv_test::SpanRecorder spans;
  const auto hook_span = [](std::string name) {
    // The span is given no parent, so it takes the one current when the hook runs; that is what
    // shows whose call the hook ran in. The name is captured by copy because the hook outlives the
    // call to hook_span.
    return [name](const Json&, schema::LMOutput&) { get_tracer().start_span(name).end(); };
  };
  auto first = responses_invoker(server, "model-a", hook_span("hook in a"));
  auto second = responses_invoker(server, "model-b", hook_span("hook in b"));

  auto app = platform::otel::get_tracer_provider().get_tracer("app");
  platform::otel::Span request = app->start_span("app-request");
  // A coroutine lambda reaches its captures through the closure object, so the closure is kept in
  // a local that lives until run returns.
  auto calls = [&]() -> asio::awaitable<void> {
    co_await morv_core::parallel_gather(first->invoke(schema::LMInput(std::string("Hi"))),
                                        second->invoke(schema::LMInput(std::string("Hi"))));
    // Shows that the application's span is current again after the gather. Had a call left its own
    // span current, this step would hang under a chat span.
    app->start_span("app-step after the calls").end();
  };
  morv_test::run(platform::otel::with_current_span(request, calls()));
  // Ended before the recorder is read, since the application's span is one of those expected
  // there.
  request.end();

  const std::vector<SpanData> finished = spans.spans();
  // One application span, one later step, two model calls and two hook spans make six.
  ASSERT_EQ(finished.size(), 6u);
  EXPECT_EQ(trace_tree(finished),
            "app-request\n"
            "  app-step after the calls\n"
            "  chat model-a\n"
            "    hook in a\n"
            "  chat model-b\n"
            "    hook in b\n");
  for (const SpanData& span : finished) {
    EXPECT_EQ(span.context.trace_id, request.context().trace_id) << span.name;
  }
  EXPECT_EQ(server.request_count(), 2u);
}

TEST(ModelCallSpan, WithoutAnApplicationSpanEachCallStartsATrace) {
  ProviderServer server;
  server.json("POST", "/responses", "openai/responses/text.json");
  morv_test::SpanRecorder spans;
  auto invoker = responses_invoker(server, "model-a");
  morv_test::run(invoker->invoke(schema::LMInput(std::string("Hi"))));
  // Run after the first call has ended: if that call had left its span current, this one would
  // have a parent and share its trace.
  morv_test::run(invoker->invoke(schema::LMInput(std::string("Hi"))));
  const auto finished = spans.spans();
  ASSERT_EQ(finished.size(), 2u);
  EXPECT_TRUE(finished[0].parent_span_id.empty());
  EXPECT_TRUE(finished[1].parent_span_id.empty());
  EXPECT_NE(finished[0].context.trace_id, finished[1].context.trace_id);
}

// One call of each family against a provider that fails it, or that never
// answers while the caller is cancelled.
struct Family {
  // Also the first word of the family's span name, which the test compares.
  const char* name;
  // Passed to the test server's constructor; the routes below are written relative to it.
  const char* api_prefix;
  std::function<void(ProviderServer&)> route_failure;
  std::function<void(ProviderServer&)> route_hang;
  // Takes the server by reference and runs only when awaited, so the server must outlive the
  // awaited call.
  std::function<asio::awaitable<void>(const ProviderServer&)> call;
};

asio::awaitable<void> chat_call(const ProviderServer& server) {
  // The invoker is a temporary, but it lives until the whole co_await expression ends, so it is
  // there for the length of the call.
  co_await responses_invoker(server, "gpt-5-nano")->invoke(schema::LMInput(std::string("Hi")));
}

asio::awaitable<void> embedding_call(const ProviderServer& server) {
  em_invoker::OpenAIEMInvokerArgs args;
  args.api_key = morv_core::SecretString("sk-test");
  args.base_url = server.base_url();
  co_await em_invoker::OpenAIEMInvoker::create("text-embedding-3-small", std::move(args))
      ->invoke_one("Hello");
}

asio::awaitable<void> decision_call(const ProviderServer& server) {
  dm_invoker::ZuduDoreDMInvokerArgs args;
  args.api_key = "zd-test";
  // This family takes the server's address through model_kwargs, where the other two have a
  // base_url field.
  args.model_kwargs = Json{{"base_url", server.base_url()}};
  schema::DMQuestions questions;
  questions.emplace_back("damaged", schema::DMQuestion::noul("Damaged?"));
  co_await dm_invoker::ZuduDoreDMInvoker::create("jev-latest", std::move(args))
      ->invoke(std::string("The package arrived broken."), std::move(questions));
}

std::vector<Family> families() {
  return {
      {"chat", "/v1",
       [](ProviderServer& s) {
         s.error("POST", "/responses", 500, "openai/errors/server_error.json");
       },
       [](ProviderServer& s) { s.reply("POST", "/responses", Reply::hang()); }, chat_call},
      {"embeddings", "/v1",
       [](ProviderServer& s) {
         s.error("POST", "/embeddings", 404,
                 "embeddings/openai/error-model-not-found-404.response.json");
       },
       [](ProviderServer& s) { s.reply("POST", "/embeddings", Reply::hang()); }, embedding_call},
      {"decisions", "",
       [](ProviderServer& s) {
         // The server has an empty prefix for this family, so the route spells out /v1 itself.
         s.reply("POST", "/v1/systemone", Reply::json({{"detail", "Unknown model."}}, 404));
       },
       [](ProviderServer& s) { s.reply("POST", "/v1/systemone", Reply::hang()); }, decision_call},
  };
}

// Fails once the provider has the request, so that the call beside it in a
// gather is cancelled while it waits for the answer.
asio::awaitable<void> fail_once_sent(const ProviderServer& server) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  // Throwing before the request arrived could cancel the call before it is waiting on the
  // provider. Each pass suspends on a one millisecond timer, which lets the call beside it make
  // progress on the same executor.
  while (server.request_count() == 0) {
    timer.expires_after(std::chrono::milliseconds(1));
    co_await timer.async_wait(asio::use_awaitable);
  }
  throw std::runtime_error("the application gave up");
}

TEST(ModelCallSpan, EveryFamilyMarksAFailedCallAsAnErrorAndACancelledOneAsNone) {
  for (const Family& family : families()) {
    SCOPED_TRACE(family.name);
    {
      // Each half has its own server and recorder, so the single span counted below comes from
      // that half's call.
      ProviderServer server(family.api_prefix);
      family.route_failure(server);
      morv_test::SpanRecorder spans;
      std::string raised;
      std::string message;
      try {
        morv_test::run(family.call(server));
      } catch (const std::exception& error) {
        // Type and text are copied here because the exception is gone after the handler. The span
        // is then compared with what the caller really caught, so no family needs its error type
        // written down.
        raised = morv_core::exception_type_name(error);
        message = error.what();
      }
      // Still empty if the call did not throw. An ASSERT leaves the whole test, so the families
      // after this one are then not run.
      ASSERT_FALSE(raised.empty());
      ASSERT_EQ(spans.spans().size(), 1u);
      const SpanData span = spans.spans()[0];
      // For "chat gpt-5-nano" the space is at 4, which leaves "chat"; a name without a space is
      // compared whole.
      EXPECT_EQ(span.name.substr(0, span.name.find(' ')), family.name);
      EXPECT_EQ(morv_test::SpanRecorder::text_attribute(span, "error.type"), raised);
      EXPECT_EQ(span.status, platform::otel::StatusCode::kError);
      EXPECT_EQ(span.status_message, raised + ": " + message);
      ASSERT_EQ(span.events.size(), 1u);
      EXPECT_EQ(span.events[0].name, "exception");
      ASSERT_EQ(span.events[0].attributes.size(), 2u);
      // Attributes are compared by position, so the type must be recorded before the message.
      EXPECT_EQ(span.events[0].attributes[0].key, "exception.type");
      EXPECT_EQ(span.events[0].attributes[0].value, platform::otel::AttributeValue(raised));
      EXPECT_EQ(span.events[0].attributes[1].key, "exception.message");
      EXPECT_EQ(span.events[0].attributes[1].value, platform::otel::AttributeValue(message));
    }
    {
      ProviderServer server(family.api_prefix);
      family.route_hang(server);
      morv_test::SpanRecorder spans;
      auto cancelled = [&]() -> asio::awaitable<void> {
        // The provider never answers, so the gather can end only through fail_once_sent, whose
        // error cancels the family's call while it waits.
        co_await morv_core::parallel_gather(family.call(server), fail_once_sent(server));
      };
      // The caller sees the application's own error, not the cancellation that it caused in the
      // call beside it.
      EXPECT_THROW(morv_test::run(cancelled()), std::runtime_error);
      ASSERT_EQ(spans.spans().size(), 1u);
      const SpanData span = spans.spans()[0];
      // A cancelled call still ends its span and names the cancellation in error.type, but the
      // status stays unset and no exception event is added, unlike the failed call above.
      EXPECT_EQ(morv_test::SpanRecorder::text_attribute(span, "error.type"), "CancelledError");
      EXPECT_EQ(span.status, platform::otel::StatusCode::kUnset);
      EXPECT_TRUE(span.events.empty());
    }
  }
}

}  // namespace
}  // namespace morv_inference::observability
