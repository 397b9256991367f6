/*
 * Builds, parses and dumps records that name a stored file by identifier and provider. Parsing
 * fills the defaults into a copy of the input, reads the two required texts into a new record and
 * lets the base class read the shared fields last. The provider is held as text, so both the enum
 * constructor and the enum comparison go through `to_string`.
 */
#include "morv_inference/schema/attachment/uploaded_attachment.hpp"

#include "morv_core/python_repr.hpp"
#include "morv_core/string_enum.hpp"
#include "morv_inference/schema/attachment/constants.hpp"
#include "morv_inference/schema/record.hpp"

namespace morv_inference::schema::attachment {
namespace {

using morv_core::Json;

constexpr std::string_view kRecord = "UploadedAttachment";

}  // namespace

UploadedAttachment::UploadedAttachment(std::string id, std::string provider)
    : id(std::move(id)), provider(std::move(provider)) {}

UploadedAttachment::UploadedAttachment(std::string id, ModelProvider provider)
    : UploadedAttachment(std::move(id), std::string(morv_core::to_string(provider))) {}

Json& UploadedAttachment::populate_defaults(Json& data) {
  // An explicit null counts as present, so it stays for the record's validation to judge.
  if (data.is_object() && !data.contains(Key::METADATA)) {
    data[std::string(Key::METADATA)] = Json::object();
  }
  return data;
}

std::shared_ptr<UploadedAttachment> UploadedAttachment::from_json(const Json& data) {
  // `populate_defaults` edits in place; the copy keeps the caller's JSON unchanged.
  Json input = data;
  populate_defaults(input);
  const FieldReader reader(input, kRecord);
  auto record = std::make_shared<UploadedAttachment>(reader.required_string("id"),
                                                     reader.required_string("provider"));
  record->read_base_fields(input, kRecord);
  return record;
}

bool UploadedAttachment::is_stored_by(ModelProvider other) const {
  // The comparison is exact, so text that differs only in case does not match.
  return provider == morv_core::to_string(other);
}

Json UploadedAttachment::dump_fields() const {
  Json out = Attachment::dump_fields();
  for (const char* excluded : {"filename", "mime_type", "extension"}) {
    out.erase(excluded);
  }
  out["id"] = id;
  out["provider"] = provider;
  return out;
}

std::string UploadedAttachment::repr() const {
  return std::string(class_name()) + "(id=" + morv_core::py_repr_str(id) +
         ", provider=" + morv_core::py_repr_str(provider) +
         ", url=" + (url ? morv_core::py_repr_str(*url) : std::string("None")) +
         ", metadata=" + metadata_repr() + ")";
}

}  // namespace morv_inference::schema::attachment
