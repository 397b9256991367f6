// The base of the prompt formatting strategies.
//
// A strategy turns one prompt template and a map of named values into the
// contents of one chat message, and tells its owner which keys a template
// needs. `format` is the same for every strategy: key defaults first, the
// caller's values over them, the rendered text as the first content, then
// the caller's extra contents:
//
//   StringFormatStrategy strategy(Json{{"role", "pirate"}});
//   auto contents = strategy.format("Talk like a {role}: {query}", {{"query", "hi"}});
//   // contents == {"Talk like a pirate: hi"}
//   strategy.extract_keys("{role} {query}");   // {"role", "query"}
//
// Values are JSON: a text renders as itself, anything else as its Python
// text form. Rendering failures are the subclass's (ValueError for both
// library strategies).
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_inference/schema/type_alias.hpp"

namespace morv_inference::prompt_builder {

class BasePromptFormattingStrategy {
 public:
  // `key_defaults`: a JSON object from key to default value; null or an
  // empty object for none.
  explicit BasePromptFormattingStrategy(morv_core::Json key_defaults = nullptr);
  virtual ~BasePromptFormattingStrategy() = default;

  // The rendered text followed by `extra_contents`. `variables_map` is a JSON
  // object (null for none); neither it nor the key defaults change.
  std::vector<schema::MessageContent> format(
      std::string_view template_text, const morv_core::Json& variables_map = nullptr,
      const std::vector<schema::MessageContent>& extra_contents = {}) const;

  // The keys `template_text` needs.
  virtual std::set<std::string> extract_keys(std::optional<std::string_view> template_text) const;

  const morv_core::Json& key_defaults() const noexcept { return key_defaults_; }

  // "StringFormatStrategy", ...: the most-derived class, for error texts.
  virtual std::string class_name() const { return "BasePromptFormattingStrategy"; }

 protected:
  // The rendering hook; `variables` holds the key defaults and the caller's
  // values merged. The base's own body raises NotImplementedError.
  virtual std::string render_template(std::string_view template_text,
                                      const morv_core::Json& variables) const;

 private:
  morv_core::Json key_defaults_;
};

}  // namespace morv_inference::prompt_builder
