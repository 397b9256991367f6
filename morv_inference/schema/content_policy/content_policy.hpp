// Per-modality content constraint configuration, and the dispatcher that
// applies it to every input content of a model call.
//
//   auto policy = ContentPolicy::create({
//       .text = {{TextConstraint::create({.max_size = 8000})}},
//       .image = {{ImageConstraint::create({.unit = ImageUnit::kPixels, .max_size = 1024}),
//                  ImageConstraint::create({.unit = ImageUnit::kBytes, .max_size = 500'000})}},
//   });
//   MessageContent checked = policy.enforce(content);
//
// Text goes to the `text` list, attachments whose MIME type begins with
// "image" to `image`, with "audio" to `audio`; URL and uploaded attachments
// (no data of their own), other attachments and other contents pass as they
// are. Within a list, every rejecting constraint judges the item as given
// first, then the transforming ones run in list order, each on the previous
// result. Each item is judged alone. Errors of the constraints (ValueError
// and the decoders' errors) propagate unchanged; items are never modified.
//
// Decoding and re-encoding media run on the calling thread and block it.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_inference/schema/content_policy/audio_constraint.hpp"
#include "morv_inference/schema/content_policy/image_constraint.hpp"
#include "morv_inference/schema/content_policy/text_constraint.hpp"
#include "morv_inference/schema/type_alias.hpp"

namespace morv_inference::schema::content_policy {

class ContentPolicy {
 public:
  using TextConstraints = std::vector<std::shared_ptr<const TextConstraint>>;
  using ImageConstraints = std::vector<std::shared_ptr<const ImageConstraint>>;
  using AudioConstraints = std::vector<std::shared_ptr<const AudioConstraint>>;

  struct Options {
    std::optional<TextConstraints> text = std::nullopt;
    std::optional<ImageConstraints> image = std::nullopt;
    std::optional<AudioConstraints> audio = std::nullopt;
  };

  ContentPolicy() = default;
  // Null entries are rejected with ValueError.
  static ContentPolicy create(Options options);
  // {"text": [...], "image": [...], "audio": [...]}, each list of constraint
  // dumps (or null); other keys are ignored.
  static ContentPolicy from_json(const morv_core::Json& data);
  // The three keys, each a list of dumps or null.
  morv_core::Json to_json() const;

  MessageContent enforce(const MessageContent& item) const;
  EMContent enforce(const EMContent& item) const;
  EMPart enforce(const EMPart& item) const;
  EMTuple enforce(const EMTuple& item) const;
  std::string enforce(const std::string& text) const;
  AttachmentPtr enforce(const AttachmentPtr& item) const;

  // Rejecting constraints first on `item`, then the transforming ones chained.
  template <class Item, class Constraints>
  static Item apply_modality(const Item& item, const std::optional<Constraints>& constraints) {
    if (!constraints || constraints->empty())
      return item;
    for (const auto& constraint : *constraints) {
      if (constraint->on_violation == OnViolation::kRaise)
        constraint->enforce(item);
    }
    Item current = item;
    for (const auto& constraint : *constraints) {
      if (constraint->on_violation != OnViolation::kRaise)
        current = constraint->enforce(current);
    }
    return current;
  }

  std::optional<TextConstraints> text;
  std::optional<ImageConstraints> image;
  std::optional<AudioConstraints> audio;
};

}  // namespace morv_inference::schema::content_policy
