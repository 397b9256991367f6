/*
 * Routes content to the constraint list of its modality and converts the policy to and from JSON.
 * The enforce overloads unwrap nested content step by step: variants and tuples are opened until a
 * string or an attachment is reached, and those two overloads hand the item to apply_modality with
 * the matching list. Results are rebuilt on the way back out, and an exception from a constraint
 * abandons the whole call. Enforcement reads the policy without changing it.
 */
#include "morv_inference/schema/content_policy/content_policy.hpp"

#include "morv_core/logger_manager.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"
#include "morv_inference/schema/attachment/uploaded_attachment.hpp"
#include "morv_inference/schema/attachment/url_attachment.hpp"
#include "morv_inference/schema/record.hpp"

namespace morv_inference::schema::content_policy {

namespace {

constexpr std::string_view kRecord = "ContentPolicy";

const morv_core::Logger& logger() {
  static const morv_core::Logger instance =
      morv_core::LoggerManager().get_logger("morv_inference.schema.content_policy.content_policy");
  return instance;
}

// substr clamps to the length of the text, so a text shorter than the prefix compares unequal
// instead of failing. The comparison is case-sensitive: "image/png" matches "image", "Image/png"
// does not.
bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// An absent or null key gives no list, while [] gives a list that is present but empty;
// apply_modality treats both as nothing to do. An entry that fails to parse throws, so no partial
// list is returned.
template <class Constraint>
std::optional<std::vector<std::shared_ptr<const Constraint>>> list_from_json(
    const morv_core::Json& data, std::string_view key) {
  const auto found = data.find(std::string(key));
  if (found == data.end() || found->is_null())
    return std::nullopt;
  if (!found->is_array()) {
    throw ValidationError(kRecord, key, "input should be a valid list");
  }
  std::vector<std::shared_ptr<const Constraint>> constraints;
  for (const auto& entry : *found) {
    constraints.push_back(Constraint::from_json(entry));
  }
  return constraints;
}

// Keeps unset (null) apart from empty ([]), so list_from_json restores the same state. Entries are
// dereferenced unchecked and must not be null.
template <class Constraints>
morv_core::Json list_json(const std::optional<Constraints>& constraints) {
  if (!constraints)
    return nullptr;
  morv_core::Json out = morv_core::Json::array();
  for (const auto& constraint : *constraints)
    out.push_back(constraint->to_json());
  return out;
}

template <class Constraints>
void require_entries(const std::optional<Constraints>& constraints, std::string_view key) {
  if (!constraints)
    return;
  for (const auto& constraint : *constraints) {
    if (!constraint)
      throw ValidationError(kRecord, key, "input should not hold None");
  }
}

}  // namespace

ContentPolicy ContentPolicy::create(Options options) {
  // All three lists are checked before anything is moved, because list_json and apply_modality
  // dereference entries without a test of their own.
  require_entries(options.text, "text");
  require_entries(options.image, "image");
  require_entries(options.audio, "audio");
  ContentPolicy policy;
  policy.text = std::move(options.text);
  policy.image = std::move(options.image);
  policy.audio = std::move(options.audio);
  return policy;
}

ContentPolicy ContentPolicy::from_json(const morv_core::Json& data) {
  if (!data.is_object()) {
    throw ValidationError(kRecord, "input should be a valid dictionary");
  }
  ContentPolicy policy;
  policy.text = list_from_json<TextConstraint>(data, "text");
  policy.image = list_from_json<ImageConstraint>(data, "image");
  policy.audio = list_from_json<AudioConstraint>(data, "audio");
  return policy;
}

morv_core::Json ContentPolicy::to_json() const {
  morv_core::Json out = morv_core::Json::object();
  out["text"] = list_json(text);
  out["image"] = list_json(image);
  out["audio"] = list_json(audio);
  return out;
}

std::string ContentPolicy::enforce(const std::string& item) const {
  return apply_modality(item, text);
}

AttachmentPtr ContentPolicy::enforce(const AttachmentPtr& item) const {
  // A null pointer passes through; the checks below read the attachment's fields.
  if (!item)
    return item;
  // This has to precede the MIME tests: a URL attachment typed "image/png" would otherwise be sent
  // to the image constraints.
  if (dynamic_cast<const attachment::URLAttachment*>(item.get()) != nullptr ||
      dynamic_cast<const attachment::UploadedAttachment*>(item.get()) != nullptr) {
    // The file lives at its URL or in the provider's store: nothing to measure.
    logger().debug("Skipping constraint enforcement for " + std::string(item->class_name()) + " " +
                   morv_core::py_repr_str(item->filename) + ".");
    return item;
  }
  if (starts_with(item->mime_type, "image"))
    return apply_modality(item, image);
  if (starts_with(item->mime_type, "audio"))
    return apply_modality(item, audio);
  return item;
}

MessageContent ContentPolicy::enforce(const MessageContent& item) const {
  // The dereferenced string selects the std::string overload; passing the variant itself would
  // call this same function again.
  if (const auto* text_item = std::get_if<std::string>(&item))
    return enforce(*text_item);
  if (const auto* attachment = std::get_if<AttachmentPtr>(&item))
    return enforce(*attachment);
  return item;
}

EMPart ContentPolicy::enforce(const EMPart& item) const {
  // The overloads return different types, and std::visit needs one common type, hence the explicit
  // EMPart return that wraps each result.
  return std::visit([this](const auto& part) -> EMPart { return enforce(part); }, item);
}

// Keeps the number and order of parts. Parts are handled in sequence, so the first one that throws
// ends the call and the parts already processed are dropped.
EMTuple ContentPolicy::enforce(const EMTuple& item) const {
  EMTuple out;
  out.reserve(item.size());
  for (const auto& part : item)
    out.push_back(enforce(part));
  return out;
}

EMContent ContentPolicy::enforce(const EMContent& item) const {
  // The overload is chosen at compile time for each alternative, so a type added to EMContent
  // needs an enforce overload that accepts it.
  return std::visit([this](const auto& content) -> EMContent { return enforce(content); }, item);
}

}  // namespace morv_inference::schema::content_policy
