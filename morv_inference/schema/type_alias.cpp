#include "morv_inference/schema/type_alias.hpp"

#include "morv_inference/schema/attachment/attachment.hpp"
#include "morv_inference/schema/attachment/uploaded_attachment.hpp"
#include "morv_inference/schema/attachment/url_attachment.hpp"

namespace morv_inference::schema {

using morv_core::Json;

bool is_attachment_json(const Json& data) {
  return data.is_object() && (data.contains("provider_config") || data.contains("mime_type") ||
                              data.contains("filename"));
}

AttachmentPtr attachment_from_json(const Json& data) {
  // Only plain attachments dump their content; the other kinds are told apart
  // by the fields that replace it.
  if (data.is_object() && !data.contains("data")) {
    if (data.contains("id") && data.contains("provider")) {
      return attachment::UploadedAttachment::from_json(data);
    }
    if (data.contains("url"))
      return attachment::URLAttachment::from_json(data);
  }
  return attachment::Attachment::from_json(data);
}

DMValue::DMValue(AttachmentPtr value) {
  if (value)
    value_ = std::move(value);
}

DMValue DMValue::from_json(const Json& json) {
  switch (json.type()) {
    case Json::value_t::null:
      return DMValue();
    case Json::value_t::boolean:
      return DMValue(json.get<bool>());
    case Json::value_t::number_integer:
      return DMValue(json.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      if (json.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
        return DMValue(json.get<double>());
      }
      return DMValue(json.get<std::int64_t>());
    case Json::value_t::number_float:
      return DMValue(json.get<double>());
    case Json::value_t::string:
      return DMValue(json.get<std::string>());
    case Json::value_t::object: {
      if (is_attachment_json(json))
        return DMValue(attachment_from_json(json));
      Mapping mapping;
      mapping.reserve(json.size());
      for (const auto& [key, value] : json.items())
        mapping.emplace_back(key, from_json(value));
      return DMValue(std::move(mapping));
    }
    case Json::value_t::array: {
      Sequence sequence;
      sequence.reserve(json.size());
      for (const Json& value : json)
        sequence.push_back(from_json(value));
      return DMValue(std::move(sequence));
    }
    default:
      throw ValidationError("DMValue", "input should be a JSON-like value");
  }
}

Json DMValue::to_json() const {
  return std::visit(
      [](const auto& held) -> Json {
        using T = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          return Json();
        } else if constexpr (std::is_same_v<T, AttachmentPtr>) {
          return held->to_json();
        } else if constexpr (std::is_same_v<T, Mapping>) {
          Json object = Json::object();
          for (const auto& [key, value] : held)
            object[key] = value.to_json();
          return object;
        } else if constexpr (std::is_same_v<T, Sequence>) {
          Json array = Json::array();
          for (const DMValue& value : held)
            array.push_back(value.to_json());
          return array;
        } else {
          return Json(held);
        }
      },
      value_);
}

bool DMValue::is_dm_content() const noexcept {
  return std::holds_alternative<std::string>(value_) ||
         std::holds_alternative<AttachmentPtr>(value_) || std::holds_alternative<Mapping>(value_) ||
         std::holds_alternative<Sequence>(value_);
}

}  // namespace morv_inference::schema
