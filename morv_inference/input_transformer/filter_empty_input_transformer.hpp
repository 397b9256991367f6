// Removes blank text contents, so that no provider receives an empty text.
//
//   FilterEmptyInputTransformer filter;
//   filter.transform({Message::user({"  \t", "Hi", image})});   // {user: "Hi", image}
//
// A text is blank when nothing remains after stripping Unicode whitespace
// (categories Zs and the bidirectional classes WS, B, S; not U+200B or U+FEFF);
// texts that stay are kept untrimmed, and other contents are never inspected.
// A message left without contents throws ValueError "Message must have at
// least one non-empty content. Invalid message: <message>". Every message is
// rebuilt; the caller's messages are never modified.
#pragma once

#include <string_view>
#include <vector>

#include "morv_inference/input_transformer/input_transformer.hpp"

namespace morv_inference::input_transformer {

class FilterEmptyInputTransformer : public BaseInputTransformer {
 public:
  FilterEmptyInputTransformer() : BaseInputTransformer("FilterEmptyInputTransformer") {}

  std::vector<schema::Message> transform(std::vector<schema::Message> messages) override;

  // True when `text` holds only whitespace in the sense above (or nothing).
  static bool is_blank(std::string_view text);
};

}  // namespace morv_inference::input_transformer
