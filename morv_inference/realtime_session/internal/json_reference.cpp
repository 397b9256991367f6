/*
 * Makes a depth-first copy of a schema in which references are swapped for what they point at.
 * `resolve` copies arrays and objects member by member and hands an object with a "$ref" to
 * `expand`, which looks the target up with `reference_target` and sends it back through `resolve`.
 * Lookups go to the original document, not to the copy being built. One resolver serves a whole
 * call, so its list of open references and its count of values cover the entire expansion.
 */
#include "morv_inference/realtime_session/internal/json_reference.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "morv_core/errors.hpp"
#include "morv_core/json_depth.hpp"
#include "morv_core/python_repr.hpp"

namespace morv_inference::realtime_session::internal {

using morv_core::Json;

namespace {

// Returns -1 for anything but a hex digit, so the caller can test both digits before combining
// them.
int reference_hex_digit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

[[noreturn]] void reference_error(std::string_view reference, std::string_view why) {
  throw morv_core::ValueError("Cannot resolve the reference " + morv_core::py_repr_str(reference) +
                              " of the tool schema: " + std::string(why) + ".");
}

// A URI fragment is percent-encoded; the pointer inside it is not.
std::string reference_fragment(std::string_view reference) {
  std::string out;
  // Starts at 1 to skip the '#'. "#/a%20b" gives "/a b"; a '%' without two hex digits after it is
  // copied as it stands.
  for (std::size_t i = 1; i < reference.size(); ++i) {
    if (reference[i] == '%' && i + 2 < reference.size() &&
        reference_hex_digit(reference[i + 1]) >= 0 && reference_hex_digit(reference[i + 2]) >= 0) {
      out += static_cast<char>(reference_hex_digit(reference[i + 1]) * 16 +
                               reference_hex_digit(reference[i + 2]));
      i += 2;
    } else {
      out += reference[i];
    }
  }
  return out;
}

// The result points into `document`, which must outlive it. "#" leaves an empty pointer, so the
// loop does not run and the whole document is returned.
const Json& reference_target(const Json& document, std::string_view reference) {
  if (reference.empty() || reference.front() != '#') {
    reference_error(reference, "only references within the schema are supported");
  }
  const std::string pointer = reference_fragment(reference);
  if (!pointer.empty() && pointer.front() != '/') {
    reference_error(reference, "it is not a JSON pointer");
  }
  const Json* node = &document;
  std::size_t at = 0;
  while (at < pointer.size()) {
    // `at` rests on the '/' before the token. For "/a/b" the first round has at 0 and end 2, token
    // "a"; the second has at 2 and no further '/', so the length bounds token "b".
    const std::size_t end = pointer.find('/', at + 1);
    std::string token;
    for (std::size_t i = at + 1; i < std::min(end, pointer.size()); ++i) {
      // Both escapes are undone in a single pass: "~01" becomes "~1". Replacing "~0" first and
      // "~1" afterwards would wrongly turn it into "/".
      if (pointer[i] == '~' && i + 1 < pointer.size() &&
          (pointer[i + 1] == '0' || pointer[i + 1] == '1')) {
        token += pointer[i + 1] == '0' ? '~' : '/';
        ++i;
      } else {
        token += pointer[i];
      }
    }
    if (node->is_object()) {
      auto found = node->find(token);
      if (found == node->end()) {
        reference_error(reference, "it designates nothing");
      }
      // An array index has digits only and no leading zero, so "0" and "12" pass and "01" does
      // not. The limit of nine digits keeps `std::stoul` from overflowing.
      node = &*found;
    } else if (node->is_array() && !token.empty() &&
               token.find_first_not_of("0123456789") == std::string::npos &&
               (token == "0" || token.front() != '0') && token.size() < 10 &&
               std::stoul(token) < node->size()) {
      node = &(*node)[std::stoul(token)];
    } else {
      reference_error(reference, "it designates nothing");
    }
    at = end == std::string::npos ? pointer.size() : end;
  }
  return *node;
}

class ReferenceResolver {
 public:
  explicit ReferenceResolver(const Json& document) : document_(document) {}

  Json resolve(const Json& value, std::size_t nesting) {
    // Counts visits, not distinct values: a target reached through three references is counted
    // three times, scalars included. The count never goes down, which bounds the total work.
    if (++nodes_ > kMaxResolvedNodes) {
      throw morv_core::ValueError("The tool schema expands to more than " +
                                  std::to_string(kMaxResolvedNodes) +
                                  " values once its references are resolved.");
    }
    if (nesting > morv_core::kMaxJsonDepth) {
      throw morv_core::ValueError("The tool schema nests too deeply.");
    }
    if (value.is_array()) {
      Json out = Json::array();
      for (const Json& item : value) {
        out.push_back(resolve(item, nesting + 1));
      }
      return out;
    }
    if (!value.is_object()) {
      return value;
    }
    if (auto reference = value.find("$ref"); reference != value.end()) {
      return expand(*reference, nesting);
    }
    Json out = Json::object();
    for (const auto& [name, member] : value.items()) {
      out[name] = resolve(member, nesting + 1);
    }
    return out;
  }

 private:
  Json expand(const Json& reference, std::size_t nesting) {
    if (!reference.is_string()) {
      throw morv_core::ValueError("A \"$ref\" of the tool schema is not a text.");
    }
    const std::string& text = reference.get_ref<const std::string&>();
    // Texts are compared as written. A cycle spelled in two ways is still caught, once one of the
    // spellings comes round again.
    for (const std::string& open : expanding_) {
      if (open == text) {
        reference_error(text, "it refers to itself, so the schema has no finite form");
      }
    }
    if (expanding_.size() >= kMaxReferenceNesting) {
      reference_error(text, "references nest more than " + std::to_string(kMaxReferenceNesting) +
                                " levels deep");
    }
    const Json& target = reference_target(document_, text);
    // Open only while its target is resolved, so the same reference may appear again in a sibling.
    // A throw skips the pop, which does no harm because the resolver is dropped with the call.
    expanding_.push_back(text);
    // The target takes the place of the reference object, hence the same `nesting` and not one
    // more.
    Json out = resolve(target, nesting);
    expanding_.pop_back();
    return out;
  }

  const Json& document_;
  std::vector<std::string> expanding_;
  std::size_t nodes_ = 0;
};

}  // namespace

Json resolve_json_references(const Json& document) {
  ReferenceResolver resolver(document);
  return resolver.resolve(document, 0);
}

}  // namespace morv_inference::realtime_session::internal
