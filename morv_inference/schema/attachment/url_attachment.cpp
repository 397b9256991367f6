/*
 * Turns a URL and optional fields into a checked record, asking the file's server for a content
 * type only when none was given. `create` packs its arguments into JSON and joins `from_json`,
 * which hands over to `assign_validated`. There `populate_defaults` checks the URL, then settles
 * the MIME type, then the extension that depends on it, and only afterwards are the fields read
 * into the record. Detection is written once, as coroutines, and the blocking members run these
 * through `run_sync`.
 */
#include "morv_inference/schema/attachment/url_attachment.hpp"

#include <algorithm>
#include <cctype>
#include <exception>

#include "morv_core/ascii.hpp"
#include "morv_core/concurrency.hpp"
#include "morv_core/errors.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_core/url_validation.hpp"
#include "morv_inference/schema/attachment/async_namespace.hpp"
#include "morv_inference/schema/attachment/constants.hpp"
#include "morv_inference/schema/attachment/file_type.hpp"
#include "morv_inference/schema/attachment/internal/http_fetch.hpp"
#include "morv_inference/schema/helper.hpp"
#include "morv_inference/schema/record.hpp"

namespace morv_inference::schema::attachment {
namespace {

using morv_core::Json;

constexpr std::string_view kRecord = "URLAttachment";

const morv_core::Logger& logger() {
  // Built on the first call and shared afterwards; C++ makes the initialisation of a
  // function-local static thread-safe.
  static const morv_core::Logger instance =
      morv_core::LoggerManager().get_logger("morv_inference.schema.attachment.url_attachment");
  return instance;
}

std::string trim(std::string_view text) {
  // The parameter is `unsigned char` because `std::isspace` is undefined for the negative values
  // that bytes above 0x7F can have as plain `char`.
  const auto is_space = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!text.empty() && is_space(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && is_space(text.back())) {
    text.remove_suffix(1);
  }
  return std::string(text);
}

// `text` with every occurrence of `url` replaced by its redacted form, so an
// error message that quotes the URL leaks no credentials or query.
std::string redact_in(std::string text, const std::string& url) {
  // An empty search text matches at every position, so the loop below would never end.
  if (url.empty()) {
    return text;
  }
  const std::string redacted = redact_url(url);
  // The search resumes behind the inserted text: a match at 10 with a redacted form of 20
  // characters continues at 30. Resuming at the match itself would loop forever whenever the
  // redacted form still contains `url`.
  for (auto at = text.find(url); at != std::string::npos;
       at = text.find(url, at + redacted.size())) {
    text.replace(at, url.size(), redacted);
  }
  return text;
}

std::string invalid_url_message(std::string_view url) {
  return "Invalid or unsafe URL: " + redact_url(url);
}

// Absent, null and "" ask for a value to be filled in; anything else is kept
// and left to the record's validation.
bool is_given(const Json* value) {
  if (value == nullptr || value->is_null()) {
    return false;
  }
  return !value->is_string() || !value->get_ref<const std::string&>().empty();
}

}  // namespace

Json& URLAttachment::populate_defaults(Json& data, const morv_core::UrlPolicy& url_policy) {
  if (!data.is_object()) {
    return data;
  }
  if (!data.contains(Key::METADATA)) {
    data[std::string(Key::METADATA)] = Json::object();
  }
  const auto url_entry = data.find(std::string(Key::URL));
  // Without a URL there is nothing to detect from, so a missing MIME type or extension stays
  // missing and `assign_validated` reports it.
  if (url_entry == data.end()) {
    return data;
  }
  // A null URL is present but not text, so it is refused here and not treated as absent.
  if (!url_entry->is_string() ||
      !morv_core::is_valid_url(url_entry->get<std::string>(), url_policy)) {
    const std::string shown =
        url_entry->is_string() ? url_entry->get<std::string>() : morv_core::py_str(*url_entry);
    throw ValidationError(kRecord, invalid_url_message(shown));
  }
  // A copy, because inserting keys below may move the object's entries and invalidate `url_entry`.
  // The lookups of the other keys are likewise made only after the insertions before them.
  const std::string url = url_entry->get<std::string>();

  const auto mime_entry = data.find(std::string(Key::MIME_TYPE));
  // The only step here that can reach the network, so it must stay behind the URL check. If
  // detection throws, no MIME type entry has been added, since the right side of an assignment is
  // evaluated first.
  if (!is_given(mime_entry == data.end() ? nullptr : &*mime_entry)) {
    data[std::string(Key::MIME_TYPE)] = detect_mime_type(url, url_policy);
  }
  const auto extension_entry = data.find(std::string(Key::EXTENSION));
  if (!is_given(extension_entry == data.end() ? nullptr : &*extension_entry)) {
    const Json& mime_type = data[std::string(Key::MIME_TYPE)];
    // The right side is evaluated before the key is inserted, so the reference `mime_type` is
    // still valid when read. A given MIME type that is not text, such as a number, yields "" here
    // and is left to the record's validation.
    data[std::string(Key::EXTENSION)] =
        mime_type.is_string() ? guess_extension(mime_type.get<std::string>()).value_or("")
                              : std::string();
  }
  return data;
}

// `input` is taken by value, so the defaults never show up in the caller's JSON. The record is
// written only by the last call, so a refused URL or a failed detection leaves it as it was.
void URLAttachment::assign_validated(Json input, const morv_core::UrlPolicy& url_policy) {
  populate_defaults(input, url_policy);
  const FieldReader reader(input, kRecord);
  // The MIME type is checked first, so an empty object is reported for that field and not for the
  // extension.
  for (const std::string_view field : {Key::MIME_TYPE, Key::EXTENSION}) {
    if (!reader.has(field)) {
      reader.fail(field, "Field required");
    }
  }
  read_base_fields(input, kRecord);
}

std::shared_ptr<URLAttachment> URLAttachment::from_json(const Json& data,
                                                        const morv_core::UrlPolicy& url_policy) {
  auto record = std::make_shared<URLAttachment>();
  record->assign_validated(data, url_policy);
  return record;
}

std::shared_ptr<URLAttachment> URLAttachment::create(const Args& args) {
  Json input = Json::object();
  if (args.filename) {
    input["filename"] = *args.filename;
  }
  // An empty string is passed on as given, but `is_given` treats it like an absent one, so ""
  // still starts the detection.
  if (args.mime_type) {
    input[std::string(Key::MIME_TYPE)] = *args.mime_type;
  }
  if (args.extension) {
    input[std::string(Key::EXTENSION)] = *args.extension;
  }
  if (args.url) {
    input[std::string(Key::URL)] = *args.url;
  }
  if (args.metadata) {
    input[std::string(Key::METADATA)] = *args.metadata;
  }
  return from_json(input, args.url_policy);
}

namespace {

// One detection request: the lower-cased Content-Type ("" when absent) and
// whether the request succeeded. Failures are logged, never thrown, except
// cancellation.
boost::asio::awaitable<std::pair<std::string, bool>> fetch_content_type_async(
    std::string url, bool head, morv_core::UrlPolicy url_policy) {
  std::exception_ptr failure;
  try {
    internal::ProbeOptions options{.head = head, .policy = url_policy};
    // `url` is copied into the call, not moved, because the failure message below still needs it.
    const internal::ProbeResult result = co_await internal::probe(url, std::move(options));
    // An answer without the header gives ("", true), which `detect_mime_type_async` must be able
    // to tell from the ("", false) of a failed request.
    co_return std::pair{morv_core::ascii_lower(result.content_type.value_or("")), true};
  } catch (const std::exception&) {
    failure = std::current_exception();
  }
  // Cancellation has to reach the awaiting caller. Reported as an ordinary failure of the HEAD, it
  // would let `detect_mime_type_async` go on and send the GET.
  if (morv_core::is_cancellation(failure)) {
    std::rethrow_exception(failure);
  }
  std::string reason;
  // An `exception_ptr` gives no access to the message, so the exception is thrown again to read
  // it.
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    reason = error.what();
  }
  const std::string_view method = head ? HTTPConfig::METHOD_HEAD : HTTPConfig::METHOD_GET;
  logger().warning(std::string(method) + " request failed for URL: " + redact_url(url) +
                   ". Error: " + redact_in(reason, url));
  co_return std::pair{std::string(), false};
}

}  // namespace

boost::asio::awaitable<std::string> detect_mime_type_async(std::string url,
                                                           morv_core::UrlPolicy policy) {
  const auto [head_type, head_ok] = co_await fetch_content_type_async(url, true, policy);
  std::string get_type;
  bool get_ok = false;
  // Empty covers both a failed HEAD and one answered without a content type.
  if (head_type.empty()) {
    std::tie(get_type, get_ok) = co_await fetch_content_type_async(url, false, policy);
  }
  // One success is enough. A HEAD answered without a type, ("", true), followed by a failed GET,
  // ("", false), does not throw but ends in the default type.
  if (!head_ok && !get_ok) {
    throw morv_core::RuntimeError("Failed to detect MIME type for URL: " + redact_url(url) +
                                  ". Both HEAD and GET requests failed.");
  }
  std::string mime_type =
      URLAttachment::parse_content_type(head_type.empty() ? get_type : head_type);
  if (mime_type == DEFAULT_MIME_TYPE) {
    logger().error("Invalid MIME type detected for URL: " + redact_url(url) +
                   ". Using default MIME type: " + std::string(DEFAULT_MIME_TYPE));
  }
  co_return mime_type;
}

std::string URLAttachment::detect_mime_type(const std::string& url,
                                            const morv_core::UrlPolicy& url_policy) {
  // Capturing by reference is enough because the coroutine takes its parameters by value and so
  // holds its own copies.
  return morv_core::run_sync([&] { return detect_mime_type_async(url, url_policy); });
}

std::pair<std::string, bool> URLAttachment::fetch_content_type(
    const std::string& url, bool head, const morv_core::UrlPolicy& url_policy) {
  return morv_core::run_sync([&] { return fetch_content_type_async(url, head, url_policy); });
}

std::string URLAttachment::parse_content_type(const std::optional<std::string>& content_type) {
  const std::string_view value = content_type ? std::string_view(*content_type) : "";
  // Without a separator `find` returns `npos` and `substr` keeps the whole value. "text/html ;
  // charset=utf-8" is cut to "text/html " and trimmed to "text/html", while ";charset=utf-8"
  // leaves nothing and gives the default. Case is kept here; lowering it is done by the fetch.
  std::string media_type = trim(value.substr(0, value.find(CONTENT_TYPE_PARAM_SEPARATOR)));
  return media_type.empty() ? std::string(DEFAULT_MIME_TYPE) : media_type;
}

URLAttachmentAio<URLAttachment> URLAttachment::aio() {
  return URLAttachmentAio<URLAttachment>();
}

Json URLAttachment::dump_fields() const {
  Json out = Attachment::dump_fields();
  out.erase("filename");
  return out;
}

std::string URLAttachment::repr() const {
  return std::string(class_name()) +
         "(url=" + (url ? morv_core::py_repr_str(*url) : std::string("None")) +
         ", mime_type=" + morv_core::py_repr_str(mime_type) + ", metadata=" + metadata_repr() + ")";
}

}  // namespace morv_inference::schema::attachment
