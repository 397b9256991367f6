/*
 * Builds a store record from an identifier, a provider name and a metadata object, with
 * `from_json` passing through `create` so that both apply the same metadata check, and writes it
 * back as JSON or as one printable line.
 */
#include "morv_inference/schema/attachment_store.hpp"

#include <utility>

#include "morv_core/python_repr.hpp"
#include "morv_core/utils.hpp"
#include "morv_inference/schema/record.hpp"

namespace morv_inference::schema {

using morv_core::Json;

namespace {
constexpr std::string_view kRecord = "AttachmentStore";
}  // namespace

AttachmentStore AttachmentStore::create(std::string id, std::string provider, Json metadata) {
  // Null is not an object either, so it is refused too.
  if (!metadata.is_object()) {
    throw ValidationError(kRecord, "metadata", "input should be a valid dictionary");
  }
  return AttachmentStore{std::move(id), std::move(provider), std::move(metadata)};
}

AttachmentStore AttachmentStore::from_json(const Json& data) {
  FieldReader fields(data, kRecord);
  // Separate statements fix the reading order, so input lacking both texts is reported for "id".
  std::string id = fields.required_string("id");
  std::string provider = fields.required_string("provider");
  return create(std::move(id), std::move(provider), fields.mapping("metadata"));
}

Json AttachmentStore::to_json() const {
  return Json{{"id", id}, {"provider", provider}, {"metadata", metadata}};
}

std::string AttachmentStore::repr() const {
  using morv_core::py_repr_str;
  // The metadata is rendered to text first and then quoted, so it appears as a string and not as a
  // bare mapping.
  return "AttachmentStore(id=" + py_repr_str(id) + ", provider=" + py_repr_str(provider) +
         ", metadata=" + py_repr_str(morv_core::get_value_repr(metadata)) + ")";
}

}  // namespace morv_inference::schema
