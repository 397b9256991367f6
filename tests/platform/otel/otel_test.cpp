/*
 * Drives spans through the tracing pipeline and checks what comes out at its far end. A provider
 * hands out tracers, an ended span goes to the provider's processor, and the processor passes it
 * to an exporter, which posts JSON to a fake collector, counts the spans or keeps them in memory.
 * The batch processor exports from a worker, so those tests flush before they read the results and
 * shut the provider down last. The final test works on the process-wide provider instead and
 * resets it before and after its own use.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "morv_core/logger_manager.hpp"
#include "platform/otel/otlp_http_exporter.hpp"
#include "platform/otel/span_processor.hpp"
#include "platform/otel/tracer.hpp"
#include "tests/support/fake_http_server.hpp"

namespace platform::otel {
namespace {

using morv_core::Json;
using morv_test::FakeHttpServer;
using morv_test::RecordedRequest;
using morv_test::Reply;

// The type check comes first because get_ref throws on a value of another type. Uppercase digits
// fail, and the length is exact: 32 digits for a 16-byte trace id, 16 for an 8-byte span id.
bool is_hex(const Json& value, std::size_t digits) {
  if (!value.is_string()) {
    return false;
  }
  const auto& text = value.get_ref<const std::string&>();
  return text.size() == digits && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// OTLP/JSON carries 64-bit integers as strings, since a reader that holds numbers as doubles loses
// digits above 2^53. The empty string needs its own check: find_first_not_of returns npos for it,
// which would pass as all digits.
bool is_decimal_string(const Json& value) {
  return value.is_string() && !value.get<std::string>().empty() &&
         value.get<std::string>().find_first_not_of("0123456789") == std::string::npos;
}

// Checks a request body against the OTLP/JSON trace request shape; returns the
// spans it holds.
Json check_otlp_shape(const Json& body) {
  // A failed EXPECT lets the walk go on, but at() throws on a missing key or index, so a body
  // without a required field ends the test at that point.
  EXPECT_TRUE(body.is_object());
  EXPECT_EQ(body.size(), 1u);
  const Json& resource_spans = body.at("resourceSpans");
  EXPECT_EQ(resource_spans.size(), 1u);
  const Json& first = resource_spans.at(0);
  EXPECT_TRUE(first.at("resource").at("attributes").is_array());
  Json spans = Json::array();
  for (const Json& scope_spans : first.at("scopeSpans")) {
    EXPECT_TRUE(scope_spans.at("scope").at("name").is_string());
    for (const Json& span : scope_spans.at("spans")) {
      EXPECT_TRUE(is_hex(span.at("traceId"), 32)) << span;
      EXPECT_TRUE(is_hex(span.at("spanId"), 16)) << span;
      EXPECT_TRUE(is_decimal_string(span.at("startTimeUnixNano")));
      EXPECT_TRUE(is_decimal_string(span.at("endTimeUnixNano")));
      EXPECT_TRUE(span.at("kind").is_number_integer());
      EXPECT_TRUE(span.at("status").at("code").is_number_integer());
      for (const Json& attribute : span.at("attributes")) {
        EXPECT_TRUE(attribute.at("key").is_string());
        // An attribute value is an object with a single member whose name tells the type, such as
        // {"intValue":"12"}.
        EXPECT_EQ(attribute.at("value").size(), 1u);
      }
      // Spans of all scopes land in one list in the order they were sent. Callers index into it,
      // so that order matters to them.
      spans.push_back(span);
    }
  }
  return spans;
}

TEST(OtlpHttpJsonExporter, SendsBatchedSpansToTheCollector) {
  FakeHttpServer collector;
  collector.route("POST", "/v1/traces", Reply::json(Json::object()));
  // An endpoint with a slash added at its end must still lead to the /v1/traces route.
  auto exporter = std::make_shared<OtlpHttpJsonExporter>(OtlpHttpJsonExporter::Options{
      .endpoint = collector.base_url() + "/", .headers = {{"X-Collector-Token", "t0k"}}});
  auto processor = std::make_shared<BatchSpanProcessor>(exporter);
  auto provider = TracerProvider::create({{"service.name", "checkout"}}, {processor});
  auto tracer = provider->get_tracer("morv-inference", "0.0.0");

  Span parent = tracer->start_span("invoke", {.kind = SpanKind::kInternal});
  // The parent is named by its context, not by a current span, so the link does not depend on
  // which span was started last.
  Span span =
      tracer->start_span("chat gpt-5", {.kind = SpanKind::kClient, .parent = parent.context()});
  span.set_attribute("gen_ai.request.model", "gpt-5");
  span.set_attribute("gen_ai.usage.input_tokens", 12);
  span.set_attribute("gen_ai.request.stream", true);
  span.set_attribute("gen_ai.response.time_to_first_chunk", 0.25);
  span.add_event("retry", {{"attempt", 2}});
  span.set_status(StatusCode::kError, "timeout");
  // The child ends before its parent, and spans are exported in the order they end. That makes the
  // chat span spans[0] and its parent spans[1] below.
  span.end();
  parent.end();
  // Without the flush the worker might not have sent anything yet, and the request count would
  // depend on timing.
  provider->force_flush();

  const auto requests = collector.requests();
  // Both spans have to share one request. The assertion is fatal because requests[0] is read next.
  ASSERT_EQ(requests.size(), 1u);
  const RecordedRequest& request = requests[0];
  EXPECT_EQ(request.header("Content-Type").value_or(""), "application/json");
  EXPECT_EQ(request.header("X-Collector-Token").value_or(""), "t0k");
  const Json body = request.json();
  const Json spans = check_otlp_shape(body);
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(body["resourceSpans"][0]["resource"]["attributes"][0],
            (Json{{"key", "service.name"}, {"value", {{"stringValue", "checkout"}}}}));
  EXPECT_EQ(body["resourceSpans"][0]["scopeSpans"][0]["scope"],
            (Json{{"name", "morv-inference"}, {"version", "0.0.0"}}));
  const Json& chat = spans[0];
  EXPECT_EQ(chat["name"], "chat gpt-5");
  // The wire uses the OTLP numbers: 3 is a client span, and 2 in the status below is an error.
  EXPECT_EQ(chat["kind"], 3);
  EXPECT_EQ(chat["traceId"], spans[1]["traceId"]);
  EXPECT_EQ(chat["parentSpanId"], spans[1]["spanId"]);
  // A root span leaves the field out rather than sending an empty or all-zero id.
  EXPECT_FALSE(spans[1].contains("parentSpanId"));
  // Arrays compare by position, so this also fixes the attributes to the order in which they were
  // set. The integer 12 becomes the string "12", while the double and the boolean stay plain JSON
  // values.
  EXPECT_EQ(chat["attributes"], (Json::parse(R"([
              {"key":"gen_ai.request.model","value":{"stringValue":"gpt-5"}},
              {"key":"gen_ai.usage.input_tokens","value":{"intValue":"12"}},
              {"key":"gen_ai.request.stream","value":{"boolValue":true}},
              {"key":"gen_ai.response.time_to_first_chunk","value":{"doubleValue":0.25}}])")));
  EXPECT_EQ(chat["events"][0]["name"], "retry");
  EXPECT_EQ(chat["events"][0]["attributes"][0],
            (Json{{"key", "attempt"}, {"value", {{"intValue", "2"}}}}));
  EXPECT_EQ(chat["status"], (Json{{"code", 2}, {"message", "timeout"}}));
  EXPECT_EQ(processor->failed_exports(), 0u);
  provider->shutdown();
}

TEST(OtlpHttpJsonExporter, IllFormedTextIsRepairedSoTheBatchStillGoesOut) {
  FakeHttpServer collector;
  collector.route("POST", "/v1/traces", Reply::json(Json::object()));
  auto exporter = std::make_shared<OtlpHttpJsonExporter>(
      OtlpHttpJsonExporter::Options{.endpoint = collector.base_url()});
  auto processor = std::make_shared<BatchSpanProcessor>(exporter);
  // Ill-formed bytes are put in every place that takes free text: resource value, span name,
  // attribute key and value, event name and detail, and status message. JSON text must be valid
  // UTF-8, so one missed place could cost the whole batch, the good span included.
  auto provider = TracerProvider::create({{"host", "h\xff"}}, {processor});
  auto tracer = provider->get_tracer("t");
  Span good = tracer->start_span("good");
  good.set_attribute("model", "caf\xc3\xa9");
  good.end();
  // A cut multi-byte sequence, a lone continuation byte, an overlong form.
  Span bad = tracer->start_span("bad\xe2\x82");
  bad.set_attribute("prompt", "ok \x80 \xc0\xaf end");
  bad.set_attribute("k\xfe", 1);
  // The detail bytes encode the surrogate U+D800, which UTF-8 does not allow even though the bit
  // pattern looks like a three-byte character.
  bad.add_event("e\xff", {{"detail", "\xed\xa0\x80"}});
  bad.set_status(StatusCode::kError, "boom \xf8");
  bad.end();
  provider->force_flush();

  EXPECT_EQ(processor->failed_exports(), 0u);
  const auto requests = collector.requests();
  ASSERT_EQ(requests.size(), 1u);
  const Json body = requests[0].json();
  const Json spans = check_otlp_shape(body);
  ASSERT_EQ(spans.size(), 2u);
  const std::string r = "\xef\xbf\xbd";  // U+FFFD
  EXPECT_EQ(body["resourceSpans"][0]["resource"]["attributes"][0]["value"]["stringValue"], "h" + r);
  // Well-formed multi-byte text passes unchanged.
  EXPECT_EQ(spans[0]["attributes"][0]["value"]["stringValue"], "caf\xc3\xa9");
  // Each bad byte gets its own replacement character: the two bytes of the cut sequence give two,
  // and the three surrogate bytes further down give three.
  EXPECT_EQ(spans[1]["name"], "bad" + r + r);
  EXPECT_EQ(spans[1]["attributes"][0]["value"]["stringValue"], "ok " + r + " " + r + r + " end");
  EXPECT_EQ(spans[1]["attributes"][1]["key"], "k" + r);
  EXPECT_EQ(spans[1]["events"][0]["name"], "e" + r);
  EXPECT_EQ(spans[1]["events"][0]["attributes"][0]["value"]["stringValue"], r + r + r);
  EXPECT_EQ(spans[1]["status"]["message"], "boom " + r);
  provider->shutdown();
}

TEST(OtlpHttpJsonExporter, CollectorErrorsAreCountedNotRaisedToTheTracedCode) {
  FakeHttpServer collector;
  collector.route("POST", "/v1/traces", Reply::with_status(400, "malformed"));
  auto exporter = std::make_shared<OtlpHttpJsonExporter>(
      OtlpHttpJsonExporter::Options{.endpoint = collector.base_url()});
  auto processor = std::make_shared<BatchSpanProcessor>(exporter);
  auto provider = TracerProvider::create({}, {processor});
  provider->get_tracer("t")->start_span("s").end();
  provider->force_flush();
  // One batch with one span was refused, and flushing returned normally. The single request below
  // shows that a 400 is not sent again.
  EXPECT_EQ(processor->failed_exports(), 1u);
  EXPECT_EQ(collector.requests().size(), 1u);
  provider->shutdown();
}

// Blocks every export until released, so the queue fills deterministically.
class GateExporter : public SpanExporter {
 public:
  // Waiting on open_ gives up the mutex, so the test thread can still call the other methods while
  // the worker is held here. Spans are added only after the gate opens.
  void export_spans(const ExportBatch& batch) override {
    std::unique_lock lock(mutex_);
    ++calls_;
    entered_.notify_all();
    open_.wait(lock, [&] { return released_; });
    spans_ += batch.spans.size();
  }
  void wait_entered() {
    std::unique_lock lock(mutex_);
    // The predicate also covers an export that began before this call, whose notification would
    // otherwise be missed.
    entered_.wait(lock, [&] { return calls_ > 0; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    // The flag is never cleared, so exports after the first release pass straight through.
    released_ = true;
    open_.notify_all();
  }
  std::size_t spans() {
    std::lock_guard lock(mutex_);
    return spans_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable entered_, open_;
  int calls_ = 0;
  bool released_ = false;
  std::size_t spans_ = 0;
};

TEST(BatchSpanProcessor, BoundedQueueDropsAndCounts) {
  auto exporter = std::make_shared<GateExporter>();
  // With room for two spans and batches of one, the worker takes "first" out of the queue alone.
  // Of the five that follow, two wait and three are dropped.
  auto processor = std::make_shared<BatchSpanProcessor>(
      exporter, BatchSpanProcessor::Options{.max_queue_size = 2, .max_export_batch_size = 1});
  auto provider = TracerProvider::create({}, {processor});
  auto tracer = provider->get_tracer("t");
  tracer->start_span("first").end();
  exporter->wait_entered();  // the worker holds "first" and waits
  // The capture starts before the loop so that it sees the warning for the first drop.
  morv_core::LogCapture logs;
  for (int i = 0; i < 5; ++i) {
    tracer->start_span("more").end();
  }
  EXPECT_EQ(processor->dropped_spans(), 3u);
  // Three drops, one warning.
  EXPECT_EQ(logs.count(morv_core::LogLevel::kWarning, "span queue is full"), 1u);
  EXPECT_TRUE(logs.contains(morv_core::LogLevel::kWarning,
                            "The span queue is full (2 spans): further spans are dropped until "
                            "the exporter catches up."));
  // The gate must open before the flush, as the held worker cannot export anything until then. The
  // total is "first" plus the two queued spans.
  exporter->release();
  provider->force_flush();
  EXPECT_EQ(exporter->spans(), 3u);
  provider->shutdown();
}

TEST(TracerProvider, GlobalTracersFollowTheInstalledProvider) {
  // The provider is global to the process, so the test first clears whatever ran before it may
  // have installed.
  reset_tracer_provider();
  std::shared_ptr<Tracer> early = get_tracer_provider().get_tracer("lib", "1.0");
  // The pointers are equal: asking again for the same name and version returns the same tracer.
  EXPECT_EQ(early, get_tracer_provider().get_tracer("lib", "1.0"));
  EXPECT_FALSE(early->enabled());
  Span off = early->start_span("off");
  EXPECT_FALSE(off.is_recording());
  off.set_attribute("ignored", 1);
  off.end();

  auto exporter = std::make_shared<InMemorySpanExporter>();
  set_tracer_provider(
      TracerProvider::create({}, {std::make_shared<SimpleSpanProcessor>(exporter)}));
  // The tracer fetched before any provider was installed now records, so a library may keep its
  // tracer from startup on.
  EXPECT_TRUE(early->enabled());
  Span on = early->start_span("on");
  on.set_attribute("k", "a");
  on.set_attribute("k", "b");
  on.end();
  // An attribute set after the end is ignored. Setting "k" twice keeps one entry with the later
  // value, which is why a single attribute is expected below.
  on.set_attribute("late", true);
  reset_tracer_provider();
  const auto spans = exporter->finished_spans();
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].scope_version, "1.0");
  ASSERT_EQ(spans[0].attributes.size(), 1u);
  EXPECT_EQ(std::get<std::string>(spans[0].attributes[0].value), "b");
  EXPECT_FALSE(early->enabled());
  EXPECT_FALSE(early->start_span("off again").is_recording());
}

}  // namespace
}  // namespace platform::otel
