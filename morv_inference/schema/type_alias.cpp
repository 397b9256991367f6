#include "morv_inference/schema/type_alias.hpp"

#include "morv_core/errors.hpp"
#include "morv_core/json_depth.hpp"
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

namespace {

// A decision-model mapping may use "filename" or "mime_type" as keys of its
// own, so only an object that reads back as a whole attachment becomes one.
AttachmentPtr attachment_or_null(const Json& json) {
  if (!is_attachment_json(json))
    return nullptr;
  // A URL attachment's dump always carries its MIME type; without one the
  // object would cost a type-detection request, so it is read as data.
  const bool url_kind = !json.contains("data") && json.contains("url") &&
                        !(json.contains("id") && json.contains("provider"));
  if (url_kind && !json.contains("mime_type"))
    return nullptr;
  try {
    return attachment_from_json(json);
  } catch (const morv_core::ValueError&) {
    return nullptr;
  }
}

}  // namespace

DMValue DMValue::from_json(const Json& json) {
  // The walk below recurses; bounding the depth first keeps a hostile body
  // from exhausting the stack.
  morv_core::check_json_depth(json);
  return from_bounded_json(json);
}

DMValue DMValue::from_bounded_json(const Json& json) {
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
      if (AttachmentPtr attachment = attachment_or_null(json))
        return DMValue(std::move(attachment));
      Mapping mapping;
      mapping.reserve(json.size());
      for (const auto& [key, value] : json.items())
        mapping.emplace_back(key, from_bounded_json(value));
      return DMValue(std::move(mapping));
    }
    case Json::value_t::array: {
      Sequence sequence;
      sequence.reserve(json.size());
      for (const Json& value : json)
        sequence.push_back(from_bounded_json(value));
      return DMValue(std::move(sequence));
    }
    default:
      throw ValidationError("DMValue", "input should be a JSON-like value");
  }
}

Json DMValue::to_json() const {
  return to_json_at(0);
}

Json DMValue::to_json_at(std::size_t level) const {
  if (level >= morv_core::kMaxJsonDepth) {
    throw morv_core::RecursionError("maximum recursion depth exceeded while converting a DMValue");
  }
  return std::visit(
      [level](const auto& held) -> Json {
        using T = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          return Json();
        } else if constexpr (std::is_same_v<T, AttachmentPtr>) {
          return held->to_json();
        } else if constexpr (std::is_same_v<T, Mapping>) {
          Json object = Json::object();
          for (const auto& [key, value] : held)
            object[key] = value.to_json_at(level + 1);
          return object;
        } else if constexpr (std::is_same_v<T, Sequence>) {
          Json array = Json::array();
          for (const DMValue& value : held)
            array.push_back(value.to_json_at(level + 1));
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
