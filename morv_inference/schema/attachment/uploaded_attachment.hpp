// An attachment whose file already lies in a provider's file store.
//
// An `UploadedAttachment` is known by the store's identifier of the file (`id`:
// a file id, a URI, ...) and the provider that holds it (`provider`, plain
// text such as "openai"). The library never holds its content, checks no URL
// and detects no type. Invokers accept one only when `provider` equals their
// own provider's value. Dumps hold `url`, `metadata`, `provider_config`,
// `context_config`, `id` and `provider`, in that order.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "morv_core/json.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"
#include "morv_inference/schema/model_id.hpp"

namespace morv_inference::schema::attachment {

class UploadedAttachment : public Attachment {
 public:
  UploadedAttachment() = default;
  UploadedAttachment(std::string id, std::string provider);
  UploadedAttachment(std::string id, ModelProvider provider);

  std::string_view class_name() const override { return "UploadedAttachment"; }

  // Throws the record's validation error (a morv_core::ValueError) when `id`
  // or `provider` is missing or not text, or when "metadata" is not a mapping.
  // A "provider" may also be given as a ModelProvider value; it is kept as text.
  static std::shared_ptr<UploadedAttachment> from_json(const morv_core::Json& data);

  // Adds an empty "metadata" entry to an object that has none; leaves
  // anything else alone.
  static morv_core::Json& populate_defaults(morv_core::Json& data);

  // True when the file lies in `provider`'s store.
  bool is_stored_by(ModelProvider provider) const;

  morv_core::Json dump_fields() const override;
  bool dumps_data() const override { return false; }
  std::string repr() const override;

  std::string id;
  std::string provider;
};

}  // namespace morv_inference::schema::attachment
