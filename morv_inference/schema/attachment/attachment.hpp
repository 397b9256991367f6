// A file given to a model or produced by one.
//
// An `Attachment` holds a file's bytes with its name, MIME type and extension,
// optionally the URL it came from, caller metadata, options meant for one
// provider only, and an optional context configuration that renders selected
// fields as a text beside the attachment.
//
// Every class-level constructor ends in `from_bytes`, which detects the type
// from the content: a signature table first, then libmagic, then the
// MIME-type-to-extension table. The constructors are templates over the record
// class they build, so a class derived from `Attachment` gets its own type back:
//
//   auto image = Attachment::from_path("/tmp/cat.png");
//   auto mine = Attachment::from_bytes<MyAttachment>(bytes, "notes.txt");
//
// Attachments are shared: messages and outputs hold `std::shared_ptr`, and every
// constructor returns one. `to_context_contents` needs that shared ownership.
// Records are plain values with public fields; assigning a field checks nothing.
// Blocking: `from_url` and `from_path` block the calling thread; coroutines use
// `Attachment::aio()` (async_namespace.hpp) instead.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "morv_core/context_config.hpp"
#include "morv_core/json.hpp"
#include "morv_core/string_enum.hpp"
#include "morv_core/url_validation.hpp"
#include "morv_inference/schema/model_id.hpp"
#include "morv_inference/schema/type_alias.hpp"

namespace morv_inference::schema::attachment {

// Defines where attachment context is inserted relative to the attachment.
enum class ContextPlacement { kBefore, kAfter };

}  // namespace morv_inference::schema::attachment

template <>
struct morv_core::EnumTraits<morv_inference::schema::attachment::ContextPlacement> {
  static constexpr std::string_view name = "ContextPlacement";
  static constexpr EnumEntry<morv_inference::schema::attachment::ContextPlacement> entries[] = {
      {morv_inference::schema::attachment::ContextPlacement::kBefore, "BEFORE", "before"},
      {morv_inference::schema::attachment::ContextPlacement::kAfter, "AFTER", "after"},
  };
};

namespace morv_inference::schema::attachment {

// The attachment fields that context rendering may select. The content, the
// extension and the provider options can never be selected.
struct ContextField {
  static constexpr std::string_view FILENAME = "filename";
  static constexpr std::string_view MIME_TYPE = "mime_type";
  static constexpr std::string_view URL = "url";
  static constexpr std::string_view METADATA = "metadata";

  static bool is_valid(std::string_view name);
};

// Context configuration with attachment-specific placement.
class AttachmentContextConfig : public morv_core::ContextConfig {
 public:
  // A configuration with the defaults: metadata rendered after the attachment
  // with the template "{context_json}".
  AttachmentContextConfig();

  // Validates `fields` and reads `context_placement` as a member or its value;
  // throws morv_core::ValueError otherwise.
  static AttachmentContextConfig from_json(const morv_core::Json& data);
  morv_core::Json to_json() const override;

  std::vector<std::string> fields{std::string(ContextField::METADATA)};
  ContextPlacement context_placement = ContextPlacement::kAfter;
};

class Attachment;
template <class T>
class AttachmentAio;

// Options per provider, keyed by the provider's string value in insertion order.
using ProviderConfig = morv_core::Json;

struct ConfigureContextOptions {
  ContextPlacement placement = ContextPlacement::kAfter;
  std::optional<std::vector<std::string>> fields = std::nullopt;
  std::optional<std::vector<std::string>> metadata_keys = std::nullopt;
  std::optional<std::string> template_text = std::nullopt;
};

class Attachment : public std::enable_shared_from_this<Attachment> {
 public:
  Attachment() = default;
  Attachment(std::string data, std::string filename, std::string mime_type, std::string extension);
  Attachment(const Attachment&) = default;
  Attachment& operator=(const Attachment&) = default;
  Attachment(Attachment&&) = default;
  Attachment& operator=(Attachment&&) = default;
  virtual ~Attachment() = default;

  // The record's class name as it appears in printed forms.
  virtual std::string_view class_name() const { return "Attachment"; }

  // --- Class-level constructors -------------------------------------------

  // Detects MIME type and extension from the content. A non-empty `filename`
  // is kept as given and, when it holds a ".", its last suffix becomes the
  // extension; otherwise a name "<uuid4>.<extension>" is generated. Never fails
  // on the content.
  template <class T = Attachment>
  static std::shared_ptr<T> from_bytes(std::string bytes,
                                       std::optional<std::string> filename = std::nullopt,
                                       std::optional<morv_core::Json> metadata = std::nullopt);

  // Standard base64; characters outside the alphabet are skipped. Throws
  // morv_core::ValueError when the payload length does not fit.
  template <class T = Attachment>
  static std::shared_ptr<T> from_base64(std::string_view base64_data,
                                        std::optional<std::string> filename = std::nullopt,
                                        std::optional<morv_core::Json> metadata = std::nullopt);

  // Anything after the first ";base64," is decoded; the declared media type is
  // ignored, type and extension come from the content. Throws
  // morv_core::ValueError when the separator is missing.
  template <class T = Attachment>
  static std::shared_ptr<T> from_data_url(std::string_view data_url,
                                          std::optional<std::string> filename = std::nullopt,
                                          std::optional<morv_core::Json> metadata = std::nullopt);

  // Blocking GET with redirects followed and a 5-second limit per network step.
  // `url` itself is the caller's choice; every redirect hop must pass
  // `morv_core::is_valid_url` under `url_policy`, or the call raises
  // morv_core::ValueError "Invalid or unsafe URL: ..." before the hop is
  // requested. A status outside 2xx raises the HTTP status error: an error
  // page never becomes an attachment. `url` of the result is the URL as
  // requested. Called on a thread that runs an event loop, it raises
  // morv_core::RuntimeError instead of blocking that loop.
  template <class T = Attachment>
  static std::shared_ptr<T> from_url(const std::string& url,
                                     std::optional<std::string> filename = std::nullopt,
                                     std::optional<morv_core::Json> metadata = std::nullopt,
                                     const morv_core::UrlPolicy& url_policy = {});

  // Reads the whole file, which must be a regular one (see
  // `read_file_bytes`). Throws morv_core::FileNotFoundError,
  // morv_core::PermissionError or morv_core::OSError.
  template <class T = Attachment>
  static std::shared_ptr<T> from_path(const std::string& path,
                                      std::optional<std::string> filename = std::nullopt,
                                      std::optional<morv_core::Json> metadata = std::nullopt);

  // The text after the last "/" (empty when the text ends with "/"), or the
  // whole text. Queries and fragments of URLs stay part of the name.
  static std::string parse_filename(std::string_view text);

  // Builds a record from its dump; throws morv_core::ValueError on a field that
  // is missing or of the wrong kind, or on an unknown provider key.
  static std::shared_ptr<Attachment> from_json(const morv_core::Json& data);

  // Asynchronous constructors (async_namespace.hpp), building `T`.
  template <class T = Attachment>
  static AttachmentAio<T> aio();

  // --- Conversions -------------------------------------------------------

  // Throws morv_core::ValueError "Attachment data is empty.".
  std::string to_base64() const;
  // "data:{mime_type};base64,{base64}". Throws morv_core::ValueError
  // "Attachment mime type is empty." (checked first) or the error of to_base64.
  std::string to_data_url() const;

  // Writes the data to `path`, or, without one, to a file in the current
  // directory named after the last component of `filename`. Never throws:
  // failures, and names that would leave the directory, are logged.
  void write_to_file(const std::optional<std::string>& path = std::nullopt) const;

  // Merges `options` (a JSON object) into the options stored for `provider`,
  // later keys winning; returns the record itself. Throws, before anything
  // changes, morv_core::TypeError when `options` is not an object and (the
  // string form) morv_core::ValueError for a text that is no provider value.
  Attachment& with_kwargs(ModelProvider provider, const morv_core::Json& options);
  Attachment& with_kwargs(std::string_view provider, const morv_core::Json& options);

  // The options stored for `provider`, or nullptr.
  const morv_core::Json* provider_options(ModelProvider provider) const;

  // --- Context -----------------------------------------------------------

  // Replaces the context configuration and returns the record. Without a
  // template, the template is "" when no fields are given and
  // "Attachment context:\n{context_json}" otherwise. Throws
  // morv_core::ValueError for a field outside ContextField, leaving the
  // earlier configuration in place.
  Attachment& configure_context(const ConfigureContextOptions& options = {});
  // The same with the placement as text ("before", "after").
  Attachment& configure_context(std::string_view placement,
                                const ConfigureContextOptions& options = {});

  // The rendered context text, or nothing without a configuration or when the
  // configuration renders nothing.
  std::optional<std::string> format_context() const;

  // The attachment alone, or the attachment and its context text in the
  // configured order. The record must be owned by a std::shared_ptr.
  std::vector<MessageContent> to_context_contents();

  // --- Records -----------------------------------------------------------

  // The dump. `Attachment` dumps all eight fields, `data` as standard base64
  // text; derived records leave some out.
  morv_core::Json to_json() const;

  // The dump's entries other than "data", in field order.
  virtual morv_core::Json dump_fields() const;
  // Whether the dump holds "data" (first).
  virtual bool dumps_data() const { return true; }

  // The printed form; the string form is the same text.
  virtual std::string repr() const;
  std::string str() const { return repr(); }

  std::string data;
  std::string filename;
  std::string mime_type;
  std::string extension;
  std::optional<std::string> url;
  morv_core::Json metadata = morv_core::Json::object();
  ProviderConfig provider_config = morv_core::Json::object();
  std::optional<AttachmentContextConfig> context_config;

 protected:
  // Sets data, filename, mime type, extension and metadata as `from_bytes`
  // describes; leaves the other fields alone.
  void assign_detected(std::string bytes, const std::optional<std::string>& filename,
                       std::optional<morv_core::Json> metadata);

  // Reads the eight base fields of a dump into this record.
  void read_base_fields(const morv_core::Json& data, std::string_view record);

  // The quoted short representation of `metadata` used by printed forms.
  std::string metadata_repr() const;
};

std::ostream& operator<<(std::ostream& out, const Attachment& attachment);

// The whole content of a regular file (links followed). Throws
// morv_core::FileNotFoundError, morv_core::PermissionError or
// morv_core::OSError with the system's reason; a FIFO, a device or a socket
// is refused at once with OSError "Not a regular file (a FIFO): '<path>'"
// (and so on), a directory as Python's open refuses one.
std::string read_file_bytes(const std::string& path);

template <class T>
std::shared_ptr<T> Attachment::from_bytes(std::string bytes, std::optional<std::string> filename,
                                          std::optional<morv_core::Json> metadata) {
  static_assert(std::is_base_of_v<Attachment, T>, "T must derive from Attachment");
  auto record = std::make_shared<T>();
  record->assign_detected(std::move(bytes), filename, std::move(metadata));
  return record;
}

namespace detail {
std::string decode_base64_payload(std::string_view base64_data);
std::string_view data_url_payload(std::string_view data_url);
std::string download_url(const std::string& url, const morv_core::UrlPolicy& policy);
}  // namespace detail

template <class T>
std::shared_ptr<T> Attachment::from_base64(std::string_view base64_data,
                                           std::optional<std::string> filename,
                                           std::optional<morv_core::Json> metadata) {
  return from_bytes<T>(detail::decode_base64_payload(base64_data), std::move(filename),
                       std::move(metadata));
}

template <class T>
std::shared_ptr<T> Attachment::from_data_url(std::string_view data_url,
                                             std::optional<std::string> filename,
                                             std::optional<morv_core::Json> metadata) {
  return from_base64<T>(detail::data_url_payload(data_url), std::move(filename),
                        std::move(metadata));
}

template <class T>
std::shared_ptr<T> Attachment::from_url(const std::string& url, std::optional<std::string> filename,
                                        std::optional<morv_core::Json> metadata,
                                        const morv_core::UrlPolicy& url_policy) {
  std::string body = detail::download_url(url, url_policy);
  if (!filename || filename->empty()) {
    filename = parse_filename(url);
  }
  auto record = from_bytes<T>(std::move(body), std::move(filename), std::move(metadata));
  record->url = url;
  return record;
}

template <class T>
std::shared_ptr<T> Attachment::from_path(const std::string& path,
                                         std::optional<std::string> filename,
                                         std::optional<morv_core::Json> metadata) {
  std::string content = read_file_bytes(path);
  if (!filename || filename->empty()) {
    filename = parse_filename(path);
  }
  return from_bytes<T>(std::move(content), std::move(filename), std::move(metadata));
}

}  // namespace morv_inference::schema::attachment

#include "morv_inference/schema/attachment/async_namespace.hpp"
