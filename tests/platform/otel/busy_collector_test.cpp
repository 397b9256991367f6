// Export against a collector that is busy, slow, gone or refusing: what is
// retried, what is given up, and what a bounded flush or shutdown leaves.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "morv_core/errors.hpp"
#include "morv_core/logger_manager.hpp"
#include "platform/otel/otlp_http_exporter.hpp"
#include "platform/otel/span_processor.hpp"
#include "platform/otel/tracer.hpp"
#include "tests/support/fake_http_server.hpp"

namespace platform::otel {
namespace {

namespace asio = boost::asio;
using morv_test::FakeHttpServer;
using morv_test::Reply;
using std::chrono::milliseconds;

// Waits short enough for a test, bounded by `timeout`.
OtlpHttpJsonExporter::Options quick(const std::string& endpoint,
                                    milliseconds timeout = std::chrono::seconds(30)) {
  // The wait between attempts starts at 1 ms and is capped at 4 ms, so even several retries cost
  // only a few milliseconds. Tests that need a deadline to strike pass their own timeout.
  return {.endpoint = endpoint,
          .timeout = timeout,
          .initial_backoff = milliseconds(1),
          .max_backoff = milliseconds(4)};
}

// The smallest batch worth exporting. The trace id has 32 hex digits and the span id 16, the
// lengths that OpenTelemetry requires.
ExportBatch one_span() {
  SpanData span;
  span.name = "s";
  span.context = {"0123456789abcdef0123456789abcdef", "0123456789abcdef"};
  return ExportBatch{{}, {span}};
}

// The spans a collector was sent, over its requests from the `first` on.
std::size_t spans_received(const FakeHttpServer& collector, std::size_t first) {
  // A refused request holds the same spans as the retry that follows it, so a caller must skip the
  // refused ones through `first` or they are counted twice. Only the first resource of each
  // request is read.
  std::size_t count = 0;
  const auto requests = collector.requests();
  for (std::size_t i = first; i < requests.size(); ++i) {
    const auto body = requests[i].json();
    for (const auto& scope : body["resourceSpans"][0]["scopeSpans"]) {
      count += scope["spans"].size();
    }
  }
  return count;
}

TEST(OtlpHttpJsonExporter, RetriesWhatACollectorSaysToRetryAndNothingElse) {
  struct Case {
    const char* name;
    std::vector<Reply> replies;
    std::size_t requests;
    bool exported;
  };
  // A refusal that also tells the client how long to wait, either in seconds or as an HTTP date.
  const auto busy = [](int status, std::string retry_after) {
    return Reply::with_status(status, "busy").header("Retry-After", std::move(retry_after));
  };
  const Reply ok = Reply::text("{}", "application/json");
  // For the first case, requests 1 and 2 get 503 and request 3 is accepted, hence three requests
  // and success. A date in the past means no wait. A wait of 3600 seconds cannot fit into the
  // 30-second timeout, so the export gives up after one request instead of sleeping. Among the
  // server errors 502, 503 and 504 are retried, but 500 is not.
  const std::vector<Case> cases = {
      {"503 twice, then accepted", {Reply::with_status(503), Reply::with_status(503), ok}, 3, true},
      {"429", {Reply::with_status(429), ok}, 2, true},
      {"502", {Reply::with_status(502), ok}, 2, true},
      {"504", {Reply::with_status(504), ok}, 2, true},
      {"a reset connection", {Reply::reset_connection(), ok}, 2, true},
      {"Retry-After in seconds", {busy(503, "0"), ok}, 2, true},
      {"Retry-After as a date gone by", {busy(429, "Wed, 21 Oct 2015 07:28:00 GMT"), ok}, 2, true},
      {"Retry-After past the timeout", {busy(429, "3600"), ok}, 1, false},
      {"400 is final", {Reply::with_status(400), ok}, 1, false},
      {"500 is final", {Reply::with_status(500), ok}, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new collector for each case keeps the request counts and unused replies apart.
    FakeHttpServer collector;
    collector.route("POST", "/v1/traces", c.replies);
    OtlpHttpJsonExporter exporter(quick(collector.base_url()));
    // Failure is reported by an exception, so the export counts as done unless one arrives.
    bool exported = true;
    try {
      exporter.export_spans(one_span());
    } catch (const std::exception&) {
      exported = false;
    }
    EXPECT_EQ(exported, c.exported);
    // The outcome alone would not tell a final refusal from one that was retried until it failed;
    // the count does.
    EXPECT_EQ(collector.request_count(), c.requests);
  }
}

TEST(OtlpHttpJsonExporter, ACollectorThatNeverAnswersEndsTheExportAtItsTimeout) {
  FakeHttpServer collector;
  collector.route("POST", "/v1/traces", Reply::hang());
  OtlpHttpJsonExporter exporter(quick(collector.base_url(), milliseconds(50)));
  EXPECT_THROW(exporter.export_spans(one_span()), morv_core::TimeoutError);
  // The deadline covers the export as a whole, so running out of time is not followed by another
  // attempt.
  EXPECT_EQ(collector.request_count(), 1u);
}

// The collector's port refuses connections until it starts listening; the
// export keeps trying and gets through once it does.
TEST(OtlpHttpJsonExporter, ARefusedConnectionIsRetried) {
  asio::io_context context;
  asio::ip::tcp::acceptor acceptor(context);
  acceptor.open(asio::ip::tcp::v4());
  // Port 0 lets the system pick a free port. Binding reserves it, so the exporter can be given the
  // number while connections to it are still refused.
  acceptor.bind({asio::ip::make_address("127.0.0.1"), 0});
  const auto port = acceptor.local_endpoint().port();

  // An exception that escaped a thread would end the process, so it is stored here and examined
  // after the join.
  std::exception_ptr failure;
  std::thread exporting([&] {
    try {
      OtlpHttpJsonExporter exporter(quick("http://127.0.0.1:" + std::to_string(port)));
      exporter.export_spans(one_span());
    } catch (...) {
      failure = std::current_exception();
    }
  });
  // Bound but not listening: the exporter's first attempts are refused.
  std::this_thread::sleep_for(milliseconds(50));
  acceptor.listen();
  asio::ip::tcp::socket socket(context);
  // Blocks until the exporter's next attempt gets through.
  acceptor.accept(socket);
  asio::streambuf received;
  // Reads up to the blank line that ends the headers, and possibly some of the body with it; only
  // the request line is checked.
  asio::read_until(socket, received, "\r\n\r\n");
  std::string head(asio::buffers_begin(received.data()), asio::buffers_end(received.data()));
  EXPECT_NE(head.find("POST /v1/traces HTTP/1.1"), std::string::npos);
  // The length of 2 matches the body "{}", so the exporter knows that the reply is complete.
  asio::write(socket, asio::buffer(std::string(
                          "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}")));
  // The join must come before the check, because the other thread may write `failure` until it
  // ends.
  exporting.join();
  EXPECT_EQ(failure, nullptr);
}

// A collector that holds every request: a flush gives up at its timeout and
// keeps the spans; a shutdown gives up at its timeout, abandons the export in
// flight and drops every span left, counted and named once.
TEST(BatchSpanProcessor, FlushAndShutdownAreBoundedAsAWholeAgainstASlowCollector) {
  FakeHttpServer collector;
  collector.route("POST", "/v1/traces", Reply::hang());
  // The exporter's own timeout is an hour, so only the processor's 100 ms limit can end the waits
  // below.
  auto exporter =
      std::make_shared<OtlpHttpJsonExporter>(quick(collector.base_url(), std::chrono::hours(1)));
  // The queue has room for all 1200 spans, so none is dropped for lack of space, and the long
  // schedule delay keeps the periodic export out of the test.
  auto processor = std::make_shared<BatchSpanProcessor>(
      exporter, BatchSpanProcessor::Options{.max_queue_size = 4096,
                                            .schedule_delay = std::chrono::hours(1),
                                            .flush_timeout = milliseconds(100)});
  auto provider = TracerProvider::create({}, {processor});
  auto tracer = provider->get_tracer("t");
  // More than two batches of 512: 512, 512 and 176. A limit applied to each batch separately would
  // let the total wait grow with the queue.
  for (int i = 0; i < 1200; ++i) {
    tracer->start_span("s").end();
  }
  EXPECT_FALSE(provider->force_flush());
  // A flush that timed out has given up waiting, not the spans.
  EXPECT_EQ(processor->dropped_spans(), 0u);

  // Capturing starts after the flush, so only what the shutdown logs is counted.
  morv_core::LogCapture logs;
  provider->shutdown();
  // All 1200, including those in the request that was still in flight.
  EXPECT_EQ(processor->dropped_spans(), 1200u);
  // An abandoned export counts its spans as dropped and is not also recorded as a failed export.
  EXPECT_EQ(processor->failed_exports(), 0u);
  EXPECT_EQ(logs.count(morv_core::LogLevel::kWarning, "timed out"), 1u);
  EXPECT_TRUE(logs.contains(morv_core::LogLevel::kWarning,
                            "Shutting down the span processor timed out after 0.1 seconds: "
                            "1200 spans were not exported."));
}

TEST(BatchSpanProcessor, ABusyCollectorLosesNoSpanAtShutdown) {
  FakeHttpServer collector;
  // The first two requests are refused, and the last reply goes on answering every request after
  // them.
  collector.route(
      "POST", "/v1/traces",
      {Reply::with_status(503), Reply::with_status(503), Reply::text("{}", "application/json")});
  auto exporter = std::make_shared<OtlpHttpJsonExporter>(quick(collector.base_url()));
  auto processor = std::make_shared<BatchSpanProcessor>(
      exporter,
      BatchSpanProcessor::Options{.max_queue_size = 4096, .schedule_delay = std::chrono::hours(1)});
  auto provider = TracerProvider::create({}, {processor});
  auto tracer = provider->get_tracer("t");
  // 3000 spans make five full batches of 512 and one of 440, which gives the six accepted requests
  // below.
  for (int i = 0; i < 3000; ++i) {
    tracer->start_span("s").end();
  }
  provider->shutdown();
  // Counting starts at index 2 to leave out the two refused requests, whose batch was sent again.
  EXPECT_EQ(spans_received(collector, 2), 3000u);
  EXPECT_EQ(collector.request_count(), 2u + 6u);  // two refusals, six batches of at most 512
  EXPECT_EQ(processor->dropped_spans(), 0u);
  // The two refusals were overcome by retries within one export, so they do not count as failures.
  EXPECT_EQ(processor->failed_exports(), 0u);
}

}  // namespace
}  // namespace platform::otel
