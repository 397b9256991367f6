/*
 * Drops blank text contents and rebuilds each message from what is left. `transform` asks
 * `is_blank` about text contents only; that decodes UTF-8 by hand and tests code points with
 * `is_whitespace`, stopping at the first one that is not whitespace.
 */
#include "morv_inference/input_transformer/filter_empty_input_transformer.hpp"

#include "morv_core/errors.hpp"

namespace morv_inference::input_transformer {
namespace {

// Unicode whitespace: category Zs, or bidirectional class WS, B or S.
bool is_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

}  // namespace

bool FilterEmptyInputTransformer::is_blank(std::string_view text) {
  std::size_t index = 0;
  while (index < text.size()) {
    const unsigned char lead = static_cast<unsigned char>(text[index]);
    // The lead byte gives the sequence length. Stray continuation bytes get 1 and are caught by
    // the next check, which also keeps the reads of `text[index + i]` in bounds.
    std::size_t length = lead < 0x80    ? 1
                         : lead >= 0xF0 ? 4
                         : lead >= 0xE0 ? 3
                         : lead >= 0xC0 ? 2
                                        : 1;
    // A stray continuation byte or a cut sequence is content, not space.
    if ((lead >= 0x80 && lead < 0xC0) || index + length > text.size()) {
      return false;
    }
    // The mask strips the length bits from the lead, and each further byte adds six bits. U+3000
    // is E3 80 80: 0xE3 & 0x0F is 3, then 0xC0, then 0x3000, which is whitespace.
    char32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
      code = (code << 6) | (static_cast<unsigned char>(text[index + i]) & 0x3F);
    }
    if (!is_whitespace(code)) {
      return false;
    }
    index += length;
  }
  return true;
}

std::vector<schema::Message> FilterEmptyInputTransformer::transform(
    std::vector<schema::Message> messages) {
  std::vector<schema::Message> result;
  result.reserve(messages.size());
  for (const schema::Message& message : messages) {
    std::vector<schema::MessageContent> kept;
    for (const schema::MessageContent& content : message.contents) {
      const auto* text = std::get_if<std::string>(&content);
      if (text == nullptr || !is_blank(*text)) {
        kept.push_back(content);
      }
    }
    // This also catches a message that arrived with no contents at all; the throw discards the
    // messages already rebuilt.
    if (kept.empty()) {
      throw morv_core::ValueError(
          "Message must have at least one non-empty content. Invalid message: " + message.repr());
    }
    result.push_back(schema::Message::create(message.role, std::move(kept), message.metadata));
  }
  return result;
}

}  // namespace morv_inference::input_transformer
