/*
 * Plays the Bedrock converse endpoints over a local HTTP server for tests. Replies are queued per
 * model path, and the first one for a path registers a route whose handler shares the server's
 * state. The handler signs the request again with the test credentials: a mismatch gets a 403 and
 * is counted, a match gets the next queued reply. Streaming replies are built from JSON events,
 * each encoded as a binary event-stream frame, then joined and cut into pieces of a chosen size.
 */
#include "tests/support/bedrock_server.hpp"

#include <chrono>
#include <ctime>
#include <optional>

#include "morv_core/ascii.hpp"
#include "platform/aws/event_stream.hpp"
#include "platform/aws/sigv4.hpp"
#include "tests/support/fixtures.hpp"

namespace morv_test {

namespace {

std::optional<std::chrono::system_clock::time_point> parse_amz_date(const std::string& text) {
  std::tm utc{};
  // The form is eight digits, "T", six digits and "Z", 16 characters in all. The length check is
  // needed because strptime accepts shorter fields and ignores trailing text.
  if (text.size() != 16 || strptime(text.c_str(), "%Y%m%dT%H%M%SZ", &utc) == nullptr)
    return std::nullopt;
  // timegm reads the fields as UTC; mktime would shift them by the local time zone and change the
  // signature.
  return std::chrono::system_clock::from_time_t(timegm(&utc));
}

platform::aws::EventStreamHeader string_header(std::string name, std::string value) {
  platform::aws::EventStreamHeader header;
  header.name = std::move(name);
  header.type = platform::aws::HeaderType::kString;
  header.value = std::move(value);
  return header;
}

// Cuts without regard to frame borders, so a client has to reassemble frames: 10 bytes at size 4
// give 4, 4 and 2. An empty body gives no pieces. `size` must be above zero, or the loop never
// advances.
std::vector<std::string> pieces(const std::string& body, std::size_t size) {
  std::vector<std::string> out;
  for (std::size_t start = 0; start < body.size(); start += size)
    out.push_back(body.substr(start, size));
  return out;
}

}  // namespace

bool sigv4_signature_holds(const RecordedRequest& request, const AwsTestCredentials& credentials) {
  const auto authorization = request.header("Authorization");
  const auto date = parse_amz_date(request.header("X-Amz-Date").value_or(""));
  if (!authorization || !date)
    return false;
  const auto signed_start = authorization->find("SignedHeaders=");
  if (signed_start == std::string::npos)
    return false;
  const auto signed_end = authorization->find(',', signed_start);
  // "SignedHeaders=" is 14 characters long. The added semicolons let the search below match whole
  // names only, so "date" is not found inside "x-amz-date". If no comma follows, the count is huge
  // and substr stops at the end of the text.
  const std::string names =
      ";" + authorization->substr(signed_start + 14, signed_end - signed_start - 14) + ";";
  platform::aws::SigningRequest again;
  again.method = request.method;
  again.path = request.path;
  again.query = request.query_params();
  again.payload = request.body;
  platform::aws::Credentials signer;
  signer.access_key_id = credentials.access_key_id;
  signer.secret_access_key = morv_core::SecretString(credentials.secret_access_key);
  for (const auto& [name, value] : request.headers.fields()) {
    const auto lower = morv_core::ascii_lower(name);
    // The token and the date reach sign() through the credentials and its time argument, not as
    // ordinary headers. Headers the client did not list as signed are left out, since they took no
    // part in its signature.
    if (lower == "x-amz-security-token")
      signer.session_token = morv_core::SecretString(value);
    else if (lower != "x-amz-date" && names.find(";" + lower + ";") != std::string::npos)
      again.headers.emplace_back(name, value);
  }
  platform::aws::SigningOptions options;
  options.region = credentials.region;
  options.service = "bedrock";
  // Signs at the client's own time, as the current clock would give a different signature.
  const auto expected = platform::aws::sign(again, signer, options, *date);
  // Relies on sign() placing Authorization last. The whole header is compared, so the credential
  // scope and the signed names must agree too.
  return expected.headers.back().second == *authorization;
}

Reply signature_mismatch() {
  return Reply::json({{"message",
                       "The request signature we calculated does not match the signature you "
                       "provided. Check your AWS Secret Access Key and signing method."}},
                     403)
      .header("x-amzn-ErrorType", "InvalidSignatureException:http://internal.amazon.com/coral/");
}

std::vector<morv_core::Json> read_chunks(const std::string& fixture) {
  const std::string recorded = read_fixture(fixture);
  std::vector<morv_core::Json> events;
  std::size_t start = 0;
  while (start < recorded.size()) {
    // A last line without a newline makes find return npos, which min turns into the text's end.
    // For "1\n\n2" the ranges are 0 to 1, an empty one at 2 that is skipped, and 3 to 4.
    const auto end = std::min(recorded.find('\n', start), recorded.size());
    if (end > start)
      events.push_back(morv_core::Json::parse(recorded.substr(start, end - start)));
    start = end + 1;
  }
  return events;
}

std::string event_frame(const std::string& event_type, const morv_core::Json& payload) {
  platform::aws::EventStreamMessage message;
  message.headers = {string_header(":event-type", event_type),
                     string_header(":content-type", "application/json"),
                     string_header(":message-type", "event")};
  message.payload = payload.dump();
  return platform::aws::encode_message(message);
}

// Lets a test fail a stream partway: append this after some event_frame() bytes and pass the
// result to event_stream_bytes().
std::string exception_frame(const std::string& exception_type, const std::string& message_text) {
  platform::aws::EventStreamMessage message;
  message.headers = {string_header(":exception-type", exception_type),
                     string_header(":content-type", "application/json"),
                     string_header(":message-type", "exception")};
  message.payload = morv_core::Json{{"message", message_text}}.dump();
  return platform::aws::encode_message(message);
}

// Route handlers hold this through a shared_ptr, so it lives as long as any of them does.
struct BedrockServer::State {
  std::mutex mutex;
  std::map<std::string, std::vector<Reply>> replies;
  std::map<std::string, std::size_t> served;
  std::size_t rejected = 0;
};

BedrockServer::BedrockServer(AwsTestCredentials credentials)
    : credentials_(std::move(credentials)), state_(std::make_shared<State>()) {}

void BedrockServer::converse(const std::string& model, Reply reply) {
  queue("/model/" + platform::aws::uri_encode(model, false) + "/converse", std::move(reply));
}

void BedrockServer::converse_stream(const std::string& model, Reply reply) {
  queue("/model/" + platform::aws::uri_encode(model, false) + "/converse-stream", std::move(reply));
}

void BedrockServer::queue(const std::string& path, Reply reply) {
  std::lock_guard lock(state_->mutex);
  auto& replies = state_->replies[path];
  replies.push_back(std::move(reply));
  // The route exists from the first reply on; later ones only lengthen the list its handler reads.
  if (replies.size() > 1)
    return;
  http_.route("POST", path,
              [state = state_, credentials = credentials_, path](const RecordedRequest& request) {
                std::lock_guard lock(state->mutex);
                // Checked before the reply is picked, so a rejected request does not use one up.
                if (!sigv4_signature_holds(request, credentials)) {
                  ++state->rejected;
                  return signature_mismatch();
                }
                const auto& replies = state->replies[path];
                std::size_t& served = state->served[path];
                // The last reply repeats: with two queued, requests get the first, the second,
                // then the second again. The list can't be empty, because the route is registered
                // only after a reply was added.
                const Reply reply = replies[std::min(served, replies.size() - 1)];
                ++served;
                return reply;
              });
}

std::size_t BedrockServer::rejected_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->rejected;
}

Reply BedrockServer::event_stream(const std::vector<morv_core::Json>& events,
                                  std::size_t piece_size) {
  std::string body;
  for (const auto& event : events)
    for (const auto& [type, payload] : event.items())
      body += event_frame(type, payload);
  return event_stream_bytes(body, piece_size);
}

Reply BedrockServer::event_stream_bytes(const std::string& body, std::size_t piece_size) {
  return Reply::stream(pieces(body, piece_size), "application/vnd.amazon.eventstream");
}

}  // namespace morv_test
