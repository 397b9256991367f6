/*
 * Replaces a text item that holds a JSON object with a structured item, and hands back the
 * original item when no object can be found or parsed. Events use the inherited identity behavior.
 */
#include "morv_inference/output_transformer/json_output_transformer.hpp"

#include "morv_core/errors.hpp"
#include "morv_core/json_depth.hpp"

namespace morv_inference::output_transformer {

std::vector<schema::LMOutputItem> JSONOutputTransformer::do_transform_output_item(
    const schema::LMOutputItem& output_item) {
  const auto* text = std::get_if<std::string>(&output_item.output);
  if (output_item.type != morv_core::to_string(schema::LMOutputType::kText) || text == nullptr) {
    return {output_item};
  }
  // In 'a {"b":1} c' first is 2 and last is 8, so 7 characters are parsed.
  const std::size_t first = text->find('{');
  const std::size_t last = text->rfind('}');
  // The order check covers text such as "} {", where first is 2 and last is 0, and keeps the
  // unsigned length below from wrapping around.
  if (first == std::string::npos || last == std::string::npos || last < first) {
    return {output_item};
  }
  morv_core::Json parsed;
  try {
    // Model text may nest arbitrarily deep; the bounded parser refuses that
    // instead of exhausting the stack, and it takes the same fallback.
    parsed = morv_core::parse_json(std::string_view(*text).substr(first, last - first + 1));
  } catch (const morv_core::JSONDecodeError&) {
    logger().warning("Failed to parse JSON string from LM output. Fallback to original output.");
    return {output_item};
  } catch (const morv_core::RecursionError&) {
    logger().warning("Failed to parse JSON string from LM output. Fallback to original output.");
    return {output_item};
  }
  return {schema::LMOutputItem::create(schema::LMOutputType::kStructured, std::move(parsed))};
}

}  // namespace morv_inference::output_transformer
