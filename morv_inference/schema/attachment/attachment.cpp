/*
 * Fills attachment records from raw bytes or JSON and turns them back into base64, data URLs,
 * files, context text and dumps. New content passes through assign_detected, which settles type,
 * name and extension together, while from_json takes these as given through read_base_fields.
 * Provider options and the context configuration are kept on the record: with_kwargs merges into
 * the former, configure_context replaces the latter. format_context then reads the configuration,
 * and to_context_contents places its text before or after the attachment.
 */
#include "morv_inference/schema/attachment/attachment.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "morv_core/base64.hpp"
#include "morv_core/errors.hpp"
#include "morv_core/file_io.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_core/utils.hpp"
#include "morv_inference/schema/attachment/constants.hpp"
#include "morv_inference/schema/attachment/file_type.hpp"
#include "morv_inference/schema/record.hpp"

namespace morv_inference::schema::attachment {
namespace {

using morv_core::Json;

const morv_core::Logger& logger() {
  // Created on first use, so it does not depend on the order in which static objects of different
  // source files are initialised.
  static const morv_core::Logger instance =
      morv_core::LoggerManager().get_logger("morv_inference.schema.attachment.attachment");
  return instance;
}

constexpr std::string_view kDefaultContextTemplate = "Attachment context:\n{context_json}";

std::string new_uuid4() {
  uuid_t id;
  uuid_generate_random(id);
  // A UUID's text has 36 characters; the last place is for the terminating null.
  char text[37];
  uuid_unparse_lower(id, text);
  return text;
}

// The detected extension (without a dot) of a MIME type that no signature
// matched: the table's preferred extension, else the subtype.
std::string extension_for(std::string_view mime_type) {
  if (auto dotted = guess_extension(mime_type)) {
    // The table's extension starts with a dot, which is dropped here because the record stores
    // extensions without one.
    return dotted->substr(1);
  }
  const auto slash = mime_type.find('/');
  if (slash == std::string_view::npos) {
    return std::string();
  }
  const std::string_view subtype = mime_type.substr(slash + 1);
  // A second slash ends the subtype, so "a/b/c" gives "b" and the extension never contains a
  // slash. With no second slash find returns npos and the whole rest is kept.
  return std::string(subtype.substr(0, subtype.find('/')));
}

std::string hex_preview(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  // Each byte takes two hex digits, so half of HEX_REPR_LENGTH bytes fill the preview.
  const std::size_t count = std::min<std::size_t>(bytes.size(), HEX_REPR_LENGTH / 2);
  for (std::size_t i = 0; i < count; ++i) {
    // A plain char may be signed; without the cast a byte such as 0xFF could be negative and index
    // outside the digit table. As unsigned, 0x4F gives "4" from the high half and "f" from the low
    // half.
    const auto byte = static_cast<unsigned char>(bytes[i]);
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 0x0F]);
  }
  // The dots are added even when nothing was cut off, so empty data reads "...".
  return hex + "...";
}

std::string quoted_or_none(const std::optional<std::string>& value) {
  return value ? morv_core::py_repr_str(*value) : std::string("None");
}

// Python's text of an OSError: "[Errno 2] No such file or directory: 'x'".
std::string os_error_text(int error_number, const std::string& path) {
  return "[Errno " + std::to_string(error_number) + "] " + std::strerror(error_number) + ": " +
         morv_core::py_repr_str(path);
}

// Closes the stream when the handle goes out of scope; unique_ptr does not call it for a null
// pointer, so a failed open needs no special case. The result of fclose is dropped, which is why
// write_to_file flushes and checks first.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Throws on the first unknown name, otherwise returns the list as it came, with order and
// duplicates kept. format_context skips the duplicates later.
std::vector<std::string> validated_fields(const std::vector<std::string>& fields) {
  for (const std::string& field : fields) {
    if (!ContextField::is_valid(field)) {
      throw ValidationError("AttachmentContextConfig", "fields",
                            "Input should be 'filename', 'mime_type', 'url' or 'metadata', got " +
                                morv_core::py_repr_str(field));
    }
  }
  return fields;
}

ModelProvider parse_provider(std::string_view provider) {
  return morv_core::parse_enum<ModelProvider>(provider);
}

}  // namespace

// --- Context configuration ---------------------------------------------

bool ContextField::is_valid(std::string_view name) {
  return name == FILENAME || name == MIME_TYPE || name == URL || name == METADATA;
}

AttachmentContextConfig::AttachmentContextConfig() = default;

AttachmentContextConfig AttachmentContextConfig::from_json(const Json& data) {
  constexpr std::string_view kRecord = "AttachmentContextConfig";
  const FieldReader reader(data, kRecord);
  // Starts from the defaults, so a key missing from the data leaves its default in place.
  AttachmentContextConfig config;
  if (const Json* fields = reader.find("fields")) {
    if (!fields->is_array()) {
      reader.fail("fields", "Input should be a valid list");
    }
    std::vector<std::string> names;
    for (const Json& field : *fields) {
      if (!field.is_string()) {
        reader.fail("fields", "Input should be a valid string");
      }
      names.push_back(field.get<std::string>());
    }
    config.fields = validated_fields(names);
  }
  // A null here means the same as a missing key, which lets the null written by to_json for unset
  // keys read back as unset.
  if (const Json* keys = reader.find("metadata_keys"); keys != nullptr && !keys->is_null()) {
    if (!keys->is_array()) {
      reader.fail("metadata_keys", "Input should be a valid list");
    }
    std::vector<std::string> names;
    for (const Json& key : *keys) {
      if (!key.is_string()) {
        reader.fail("metadata_keys", "Input should be a valid string");
      }
      names.push_back(key.get<std::string>());
    }
    config.metadata_keys = std::move(names);
  }
  if (reader.has("template")) {
    config.template_text = reader.string("template");
  }
  if (reader.has("context_placement")) {
    const std::string placement = reader.string("context_placement");
    const auto member = morv_core::try_parse_enum<ContextPlacement>(placement);
    if (!member) {
      reader.fail("context_placement", "Input should be 'before' or 'after'");
    }
    // The dereference relies on fail not returning for an unknown placement.
    config.context_placement = *member;
  }
  return config;
}

Json AttachmentContextConfig::to_json() const {
  Json out = Json::object();
  out["fields"] = fields;
  // Unset becomes null and an empty list stays a list, so the two remain distinct in the dump.
  out["metadata_keys"] = metadata_keys ? Json(*metadata_keys) : Json(nullptr);
  out["template"] = template_text;
  out["context_placement"] = morv_core::to_string(context_placement);
  return out;
}

// --- Attachment ----------------------------------------------------------

Attachment::Attachment(std::string data, std::string filename, std::string mime_type,
                       std::string extension)
    : data(std::move(data)),
      filename(std::move(filename)),
      mime_type(std::move(mime_type)),
      extension(std::move(extension)) {}

// Sets content, name, type, extension and metadata together. A signature match decides the type
// first; otherwise the content is sniffed and the extension derived from the resulting MIME type.
// Detection must come before the bytes are moved into the record.
void Attachment::assign_detected(std::string bytes, const std::optional<std::string>& given_name,
                                 std::optional<Json> given_metadata) {
  std::string detected_mime;
  std::string detected_extension;
  if (auto kind = match_signature(bytes)) {
    detected_mime = std::move(kind->mime_type);
    detected_extension = std::move(kind->extension);
  } else {
    detected_mime = sniff_mime_type(bytes);
    detected_extension = extension_for(detected_mime);
  }

  if (given_name && !given_name->empty()) {
    filename = *given_name;
    if (const auto dot = filename.rfind('.'); dot != std::string::npos) {
      // The given name decides the extension but not the MIME type: "report.tar.gz" gives "gz"
      // whatever the content was detected as. A name without a dot is kept as it is, together with
      // the detected extension.
      detected_extension = filename.substr(dot + 1);
    }
  } else {
    filename = new_uuid4() + "." + detected_extension;
  }
  data = std::move(bytes);
  mime_type = std::move(detected_mime);
  extension = std::move(detected_extension);
  // Absent, null or empty metadata is stored as an empty object.
  metadata =
      given_metadata && !given_metadata->empty() ? std::move(*given_metadata) : Json::object();
}

std::string Attachment::parse_filename(std::string_view text) {
  const auto slash = text.rfind('/');
  return std::string(slash == std::string_view::npos ? text : text.substr(slash + 1));
}

namespace detail {

std::string decode_base64_payload(std::string_view base64_data) {
  return morv_core::base64_decode(base64_data);
}

std::string_view data_url_payload(std::string_view data_url) {
  const auto separator = data_url.find(DATA_URL_SEPARATOR);
  if (separator == std::string_view::npos) {
    throw morv_core::ValueError("Invalid data URL: the ';base64,' separator is missing.");
  }
  // The result is a view into the argument and must not outlive that text. For
  // "data:image/png;base64,AAAA" it is "AAAA"; what precedes the separator is not examined.
  return data_url.substr(separator + DATA_URL_SEPARATOR.size());
}

}  // namespace detail

std::string read_file_bytes(const std::string& path) {
  // A regular file only: a FIFO would block the read on its writer, and a
  // device such as /dev/zero would be read until memory runs out.
  return morv_core::RegularFile::open(path).read_all();
}

std::string Attachment::to_base64() const {
  if (data.empty()) {
    throw morv_core::ValueError("Attachment data is empty.");
  }
  return morv_core::base64_encode(data);
}

// Needs both a MIME type and content: the type is checked here, and to_base64 throws for empty
// data.
std::string Attachment::to_data_url() const {
  if (mime_type.empty()) {
    throw morv_core::ValueError("Attachment mime type is empty.");
  }
  return "data:" + mime_type + std::string(DATA_URL_SEPARATOR) + to_base64();
}

namespace {

std::FILE* open_for_writing(const std::string& target, bool follow_links) {
  // O_TRUNC discards the content of an existing file. O_NOFOLLOW makes the open fail when the last
  // path component is a symbolic link, and O_CLOEXEC keeps the descriptor out of programs started
  // by exec.
  const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW);
  const int fd = ::open(target.c_str(), flags, 0666);
  if (fd < 0)
    return nullptr;
  std::FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) {
    // close may change errno, and the caller builds its message from the value fdopen left. Once
    // fdopen succeeds, the stream owns the descriptor and fclose closes both.
    const int saved = errno;
    ::close(fd);
    errno = saved;
  }
  return file;
}

}  // namespace

// Failures raised as std::exception end in the error log and are not passed on, so a caller cannot
// tell from the call whether the file was written. Without a path, or with an empty one, the
// attachment's own name is used.
void Attachment::write_to_file(const std::optional<std::string>& path) const {
  try {
    std::string target;
    bool follow_links = true;
    if (path && !path->empty()) {
      target = *path;
    } else {
      // A link planted under the attachment's own name must not redirect the
      // write elsewhere; a path the caller names is theirs to resolve.
      follow_links = false;
      // Names come from URLs and providers: keep only the last component so
      // the file lands in the current directory and nowhere else.
      target = std::filesystem::path(filename).filename().string();
      // "../../x.txt" has already been cut to "x.txt", but "dir/" leaves an empty name and ".."
      // stays as it is; neither names a file to write.
      if (target.empty() || target == "." || target == "..") {
        throw morv_core::ValueError("Unsafe attachment file name: " +
                                    morv_core::py_repr_str(filename));
      }
    }
    FileHandle file(open_for_writing(target, follow_links));
    if (!file) {
      throw morv_core::OSError(os_error_text(errno, target));
    }
    // fwrite may only fill the stream's buffer, so the flush brings out errors such as a full disk
    // while they can still be reported.
    if (std::fwrite(data.data(), 1, data.size(), file.get()) != data.size() ||
        std::fflush(file.get()) != 0) {
      // EIO stands in when errno is zero, so the message does not describe a failure as error 0.
      throw morv_core::OSError(os_error_text(errno != 0 ? errno : EIO, target));
    }
    logger().info("Attachment written to file: " + morv_core::py_repr_str(target));
  } catch (const std::exception& error) {
    logger().error(std::string("Failed to write attachment to file: ") + error.what());
  }
}

// Merges options into those already held for the provider, with new values winning: {"a": 1, "b":
// 2} followed by {"b": 3} leaves {"a": 1, "b": 3}. The merge is shallow, so a nested object is
// replaced whole. Returns the attachment itself for chaining.
Attachment& Attachment::with_kwargs(ModelProvider provider, const Json& options) {
  if (!options.is_object()) {
    throw morv_core::TypeError("Provider options must be a mapping of names to values, got " +
                               morv_core::py_repr(options));
  }
  // Entries are keyed by the provider's text form; provider_options looks them up the same way.
  const std::string key(morv_core::to_string(provider));
  Json merged = Json::object();
  if (const auto found = provider_config.find(key); found != provider_config.end()) {
    merged = *found;
  }
  for (const auto& [name, value] : options.items()) {
    merged[name] = value;
  }
  provider_config[key] = std::move(merged);
  return *this;
}

Attachment& Attachment::with_kwargs(std::string_view provider, const Json& options) {
  return with_kwargs(parse_provider(provider), options);
}

const Json* Attachment::provider_options(ModelProvider provider) const {
  if (!provider_config.is_object()) {
    return nullptr;
  }
  const auto found = provider_config.find(std::string(morv_core::to_string(provider)));
  // The pointer refers to the entry inside provider_config, so it must not be kept across changes
  // to that object. Null means that nothing is stored for the provider.
  return found == provider_config.end() ? nullptr : &*found;
}

// --- Context -------------------------------------------------------------

Attachment& Attachment::configure_context(const ConfigureContextOptions& options) {
  // Built aside and stored last, so an invalid field name throws with the former configuration
  // untouched. On success that configuration is replaced whole, not merged.
  AttachmentContextConfig config;
  config.fields = validated_fields(options.fields.value_or(std::vector<std::string>{}));
  config.metadata_keys = options.metadata_keys;
  if (options.template_text) {
    config.template_text = *options.template_text;
  } else {
    // The default template applies when a field list was given, even an empty one. With neither
    // fields nor a template, the template is empty.
    config.template_text = options.fields ? std::string(kDefaultContextTemplate) : std::string();
  }
  config.context_placement = options.placement;
  context_config = std::move(config);
  return *this;
}

Attachment& Attachment::configure_context(std::string_view placement,
                                          const ConfigureContextOptions& options) {
  // The options are copied because the placement given as text replaces the one they carry.
  ConfigureContextOptions resolved = options;
  resolved.placement = morv_core::parse_enum<ContextPlacement>(placement);
  return configure_context(resolved);
}

// Returns nothing without a configuration. Otherwise it collects the chosen fields in their
// configured order and leaves the wording to the configuration's render.
std::optional<std::string> Attachment::format_context() const {
  if (!context_config) {
    return std::nullopt;
  }
  Json selected = Json::object();
  for (const std::string& field : context_config->fields) {
    // A repeated field name is taken once, at its first place.
    if (selected.contains(field)) {
      continue;
    }
    if (field == ContextField::FILENAME && !filename.empty()) {
      selected[field] = filename;
    } else if (field == ContextField::MIME_TYPE && !mime_type.empty()) {
      selected[field] = mime_type;
    } else if (field == ContextField::URL && url && !url->empty()) {
      selected[field] = *url;
    } else if (field == ContextField::METADATA) {
      // Unlike the other fields, metadata is included even when empty, and it is passed on whole:
      // metadata_keys is not applied here.
      selected[field] = metadata;
    }
  }
  return context_config->render(selected);
}

std::vector<MessageContent> Attachment::to_context_contents() {
  // Requires that a shared_ptr already owns the attachment; for an object on the stack
  // shared_from_this throws std::bad_weak_ptr. This holds even when there is no context to add.
  std::shared_ptr<Attachment> self = shared_from_this();
  std::optional<std::string> context = format_context();
  if (!context) {
    return {self};
  }
  if (context_config->context_placement == ContextPlacement::kBefore) {
    return {std::move(*context), self};
  }
  return {self, std::move(*context)};
}

// --- Records -------------------------------------------------------------

void Attachment::read_base_fields(const Json& dump, std::string_view record) {
  // Overwrites the fields present in the dump and leaves the others as they were. Fields are
  // assigned one by one, so an error midway leaves the earlier ones changed; from_json works on a
  // new record that is dropped in that case.
  const FieldReader reader(dump, record);
  if (const Json* encoded = reader.find("data"); encoded != nullptr) {
    // Binary JSON values are taken as raw bytes, while text is decoded as base64, the form to_json
    // writes.
    if (encoded->is_binary()) {
      const auto& bytes = encoded->get_binary();
      data.assign(bytes.begin(), bytes.end());
    } else if (encoded->is_string()) {
      try {
        data = morv_core::base64_decode(encoded->get_ref<const std::string&>());
      } catch (const morv_core::ValueError& error) {
        // Reports a decoding error as a failure of the "data" field, like the other field errors.
        reader.fail("data", error.what());
      }
    } else {
      reader.fail("data", "Input should be valid bytes");
    }
  }
  filename = reader.has("filename") ? reader.string("filename") : filename;
  mime_type = reader.has("mime_type") ? reader.string("mime_type") : mime_type;
  extension = reader.has("extension") ? reader.string("extension") : extension;
  if (reader.has("url")) {
    url = reader.optional_string("url");
  }
  if (const Json* given = reader.find("metadata"); given != nullptr) {
    if (!given->is_object()) {
      reader.fail("metadata", "Input should be a valid dictionary");
    }
    metadata = *given;
  }
  if (const Json* given = reader.find("provider_config"); given != nullptr) {
    if (!given->is_object()) {
      reader.fail("provider_config", "Input should be a valid dictionary");
    }
    // Collected aside, so provider_config is replaced only after each provider name and its
    // options have passed. The replacement is whole: entries held before are not merged in.
    Json config = Json::object();
    for (const auto& [provider, options] : given->items()) {
      if (!morv_core::try_parse_enum<ModelProvider>(provider)) {
        reader.fail("provider_config", "Input should be a valid ModelProvider, got " +
                                           morv_core::py_repr_str(provider));
      }
      if (!options.is_object()) {
        reader.fail("provider_config", "Input should be a valid dictionary");
      }
      config[provider] = options;
    }
    provider_config = std::move(config);
  }
  // Null is what to_json writes when there is no configuration, so it is skipped like a missing
  // key.
  if (const Json* given = reader.find("context_config"); given != nullptr && !given->is_null()) {
    context_config = AttachmentContextConfig::from_json(*given);
  }
}

std::shared_ptr<Attachment> Attachment::from_json(const Json& dump) {
  constexpr std::string_view kRecord = "Attachment";
  const FieldReader reader(dump, kRecord);
  // read_base_fields treats each key as optional, so the required ones are checked before it runs.
  for (const std::string_view field : {"data", "filename", "mime_type", "extension"}) {
    if (!reader.has(field)) {
      reader.fail(field, "Field required");
    }
  }
  auto record = std::make_shared<Attachment>();
  record->read_base_fields(dump, kRecord);
  return record;
}

Json Attachment::to_json() const {
  // A dump made this way gets no "data" key here, and Attachment::from_json requires one.
  if (!dumps_data()) {
    return dump_fields();
  }
  Json out = Json::object();
  // Encodes directly because to_base64 throws for empty content, which a dump must be able to
  // hold. Data is put in before the other fields are appended.
  out["data"] = morv_core::base64_encode(data);
  Json fields = dump_fields();
  for (auto& [key, value] : fields.items()) {
    out[key] = std::move(value);
  }
  return out;
}

Json Attachment::dump_fields() const {
  Json out = Json::object();
  out["filename"] = filename;
  out["mime_type"] = mime_type;
  out["extension"] = extension;
  out["url"] = url ? Json(*url) : Json(nullptr);
  out["metadata"] = metadata;
  out["provider_config"] = provider_config;
  out["context_config"] = context_config ? context_config->to_json() : Json(nullptr);
  return out;
}

std::string Attachment::metadata_repr() const {
  return morv_core::py_repr_str(morv_core::get_value_repr(metadata));
}

std::string Attachment::repr() const {
  // Shows a short hex preview in place of the content, so printing a large attachment stays cheap.
  // Provider options and the context configuration are left out of the text.
  return std::string(class_name()) + "(data=" + morv_core::py_repr_str(hex_preview(data)) +
         ", filename=" + morv_core::py_repr_str(filename) +
         ", mime_type=" + morv_core::py_repr_str(mime_type) +
         ", extension=" + morv_core::py_repr_str(extension) + ", url=" + quoted_or_none(url) +
         ", metadata=" + metadata_repr() + ")";
}

std::ostream& operator<<(std::ostream& out, const Attachment& attachment) {
  return out << attachment.repr();
}

}  // namespace morv_inference::schema::attachment
