/*
 * Pulls embedding vectors out of several JSON answer shapes, walking the text with simdjson on
 * demand and copying the numbers into plain vectors. Each reader parses the body into a document
 * it owns, finds the list, then takes a vector from its elements; the readers differ in which
 * faults they skip and which they throw. The parser and its padded text belong to the thread, so
 * one document must be finished with before the same thread parses another.
 */
#include "platform/embedding_list_reader.hpp"

#include <simdjson.h>

#include <string>

#include "platform/embedding_reading.hpp"

namespace platform {

// Named, not anonymous: the unity build puts this file beside the other
// readers.
namespace embedding_list_reading {

namespace od = simdjson::ondemand;

using embedding_reading::embedding_parser;
using embedding_reading::malformed;
using embedding_reading::not_json;

// Looks at the kind of a value without consuming it, so the caller can still read the value
// afterwards.
od::json_type type_of(od::value& value) {
  od::json_type type;
  if (value.type().get(type) != simdjson::SUCCESS) {
    not_json(simdjson::TAPE_ERROR);
  }
  return type;
}

// Appends the vector `value` holds; false for null, an empty list or a
// member of another kind, which give way to the next name. `what` names the
// vector in the error for an element that is not a number.
bool append_vector(od::value value, std::vector<double>& out, std::string_view what = "a vector") {
  const od::json_type type = type_of(value);
  if (type == od::json_type::string) {
    std::string_view text;
    if (value.get_string().get(text) != simdjson::SUCCESS) {
      not_json(simdjson::STRING_ERROR);
    }
    // Text that does not decode throws instead of giving way to the next name. As an example,
    // "AACAPw==" loses its padding, leaving six characters, 6 * 3 / 4 = 4 bytes, which are the one
    // value 1.0.
    append_float32_base64(text, out);
    // This tests the whole of `out`, not what was added, so callers must pass an empty vector. In
    // return, false means it is still empty and can be used for another try.
    return !out.empty();
  }
  if (type != od::json_type::array) {
    return false;
  }
  for (auto element : value.get_array()) {
    od::value number_value;
    if (element.get(number_value) != simdjson::SUCCESS) {
      not_json(simdjson::TAPE_ERROR);
    }
    double number = 0;
    // Integers pass too, 3 becoming 3.0. A number too large for a double, such as 1e999, fails in
    // get_double and is reported by the same error.
    if (type_of(number_value) != od::json_type::number ||
        number_value.get_double().get(number) != simdjson::SUCCESS) {
      malformed(std::string(what) + " holds an element that is not a number");
    }
    out.push_back(number);
  }
  return !out.empty();
}

// The returned value points into `document` and the thread's parser, so the caller declares the
// document first and keeps it while reading.
od::value parse_root(std::string_view body, od::document& document) {
  embedding_reading::parse(embedding_parser(), body, document);
  od::value root;
  if (document.get_value().get(root) != simdjson::SUCCESS) {
    not_json(simdjson::TAPE_ERROR);
  }
  return root;
}

// The list under `name` of `value`; Malformed when there is none.
od::array list_member(od::value value, std::string_view name, std::string_view what) {
  od::object object;
  od::value list;
  // Each get yields an error code, zero for success, so a step runs only when the one before it
  // has filled its variable. The unordered lookup finds the member wherever it stands in the
  // object.
  if (type_of(value) != od::json_type::object || value.get_object().get(object) ||
      object.find_field_unordered(name).get(list) || type_of(list) != od::json_type::array) {
    malformed(std::string(what) + " holds no \"" + std::string(name) + "\" list");
  }
  return list.get_array();
}

// The list at `path` (members of nested objects from `value`).
od::array list_at(od::value value, std::initializer_list<std::string_view> path) {
  // Steps into every name but the last, which must be a list: for {"a", "b"} the loop enters "a"
  // and list_member looks up "b". The path needs at least one name, as the last is indexed without
  // a check.
  for (std::size_t k = 0; k + 1 < path.size(); ++k) {
    od::object object;
    if (type_of(value) != od::json_type::object || value.get_object().get(object) ||
        object.find_field_unordered(path.begin()[k]).get(value)) {
      malformed("the answer holds no \"" + std::string(path.begin()[k]) + "\"");
    }
  }
  return list_member(value, path.begin()[path.size() - 1], "the answer");
}

}  // namespace embedding_list_reading

std::vector<std::vector<double>> read_embeddings_by_type(std::string_view body,
                                                         std::string_view list_name,
                                                         std::string_view type_name) {
  using namespace embedding_list_reading;
  od::document document;
  od::value root = parse_root(body, document);
  od::object object;
  od::value list;
  if (type_of(root) != od::json_type::object || root.get_object().get(object) ||
      object.find_field_unordered(list_name).get(list)) {
    malformed("the answer holds no \"" + std::string(list_name) + "\"");
  }
  // The shape is told by the list member itself, so that a fault inside the
  // typed list is named as that fault, not as a mapping that is no list.
  std::string where = "\"" + std::string(list_name) + "\"";
  // Kept before `list` is overwritten by the typed member, because the error below words the two
  // shapes differently.
  const bool by_type_given = type_of(list) == od::json_type::object;
  if (by_type_given) {
    od::object by_type;
    if (list.get_object().get(by_type) || by_type.find_field_unordered(type_name).get(list)) {
      malformed(where + " holds no \"" + std::string(type_name) + "\" list");
    }
    where = "\"" + std::string(list_name) + "." + std::string(type_name) + "\"";
  }
  if (type_of(list) != od::json_type::array) {
    malformed(where + (by_type_given ? " is not a list"
                                     : " is neither a list of vectors nor a mapping by type"));
  }
  std::vector<std::vector<double>> vectors;
  for (auto element : list.get_array()) {
    od::value value;
    if (element.get(value) != simdjson::SUCCESS) {
      not_json(simdjson::TAPE_ERROR);
    }
    // Built before the new vector is added, so the size is this vector's index, counted from 0.
    const std::string which = "vector " + std::to_string(vectors.size()) + " of " + where;
    std::vector<double>& vector = vectors.emplace_back();
    const od::json_type type = type_of(value);
    if (type == od::json_type::string) {
      std::string_view text;
      if (value.get_string().get(text) != simdjson::SUCCESS) {
        not_json(simdjson::STRING_ERROR);
      }
      // The decoder's own error does not say which vector failed, so it is caught and thrown again
      // with the position.
      try {
        append_float32_base64(text, vector);
      } catch (const MalformedEmbeddingError&) {
        malformed(which + " is text but not base64 of whole float32 values");
      }
    } else if (type == od::json_type::array) {
      // The result can be ignored: the check below catches an empty list and empty text alike.
      append_vector(value, vector, which);
    } else {
      malformed(which + " is not a list of numbers");
    }
    if (vector.empty()) {
      malformed(which + " is empty");
    }
    // Vector 0 is compared with itself and passes; each later one must match its length.
    if (vector.size() != vectors.front().size()) {
      malformed(which + " is " + std::to_string(vector.size()) + " long where vector 0 is " +
                std::to_string(vectors.front().size()) + " long");
    }
  }
  return vectors;
}

std::vector<double> read_first_embedding(std::string_view body,
                                         std::initializer_list<std::string_view> list_path,
                                         std::string_view item_name) {
  using namespace embedding_list_reading;
  od::document document;
  // The loop body runs at most once: it returns the first element's vector or breaks. Later
  // elements are not tried, and an empty list ends in the same error.
  for (auto element : list_at(parse_root(body, document), list_path)) {
    od::object item;
    od::value found;
    std::vector<double> vector;
    if (element.get_object().get(item) || item.find_field_unordered(item_name).get(found) ||
        !append_vector(found, vector)) {
      break;
    }
    return vector;
  }
  malformed("no list element with an \"" + std::string(item_name) + "\"");
}

std::vector<std::vector<double>> read_scoped_embeddings(
    std::string_view body, std::initializer_list<std::string_view> list_path,
    std::string_view scope_name, std::string_view scope, std::string_view item_name) {
  using namespace embedding_list_reading;
  od::document document;
  std::vector<std::vector<double>> vectors;
  for (auto element : list_at(parse_root(body, document), list_path)) {
    od::object item;
    if (element.get_object().get(item)) {
      malformed("a list element is not an object");
    }
    od::value scope_value;
    std::string_view given;
    // An element whose scope is missing, not text or different is passed over, not treated as a
    // fault.
    if (item.find_field_unordered(scope_name).get(scope_value) ||
        scope_value.get_string().get(given) || given != scope) {
      continue;
    }
    od::value found;
    // A missing or null vector is skipped, while an empty one throws below. The result can
    // therefore be shorter than the list, and its indexes need not match the list's.
    if (item.find_field_unordered(item_name).get(found) || type_of(found) == od::json_type::null) {
      continue;
    }
    std::vector<double> vector;
    if (!append_vector(found, vector)) {
      malformed("a vector is empty or of another kind");
    }
    vectors.push_back(std::move(vector));
  }
  return vectors;
}

std::vector<std::vector<std::vector<double>>> read_grouped_embeddings(std::string_view body,
                                                                      std::string_view list_name,
                                                                      std::string_view group_name,
                                                                      std::string_view item_name) {
  using namespace embedding_list_reading;
  od::document document;
  std::vector<std::vector<std::vector<double>>> groups;
  for (auto group : list_member(parse_root(body, document), list_name, "the answer")) {
    od::value group_value;
    if (group.get(group_value) != simdjson::SUCCESS) {
      not_json(simdjson::TAPE_ERROR);
    }
    // Added before the group's elements are read, so an empty group keeps its place: groups of 0
    // and 2 elements give results of size 0 and 2.
    std::vector<std::vector<double>>& vectors = groups.emplace_back();
    for (auto element : list_member(group_value, group_name, "a group")) {
      od::object item;
      od::value found;
      // The new vector is added only once the member is found; if it then stays empty, the throw
      // discards all the groups.
      if (element.get_object().get(item) || item.find_field_unordered(item_name).get(found) ||
          !append_vector(found, vectors.emplace_back())) {
        malformed("an element holds no \"" + std::string(item_name) + "\" vector");
      }
    }
  }
  return groups;
}

std::optional<std::vector<std::vector<double>>> read_embeddings_by_first_name(
    std::string_view body, std::string_view list_name,
    std::initializer_list<std::string_view> names) {
  using namespace embedding_list_reading;
  od::document document;
  od::value root = parse_root(body, document);
  od::object object;
  if (type_of(root) != od::json_type::object || root.get_object().get(object)) {
    return std::nullopt;
  }
  od::value list;
  // Only an absent member gives none; one that is present but null goes on to the throw below.
  if (object.find_field_unordered(list_name).get(list) != simdjson::SUCCESS) {
    return std::nullopt;
  }
  if (type_of(list) != od::json_type::array) {
    malformed("\"" + std::string(list_name) + "\" is not a list");
  }
  std::vector<std::vector<double>> vectors;
  // The previous vector's length, used just to reserve room for the next. It is no check, so
  // vectors of different lengths are accepted.
  std::size_t dimension = 0;
  for (auto element : list.get_array()) {
    od::object item;
    if (element.get_object().get(item) != simdjson::SUCCESS) {
      malformed("a \"" + std::string(list_name) + "\" element is not an object");
    }
    std::vector<double>& vector = vectors.emplace_back();
    vector.reserve(dimension);
    bool found = false;
    for (std::string_view name : names) {
      od::value candidate;
      // Names are tried in the caller's order, not the body's. With "embedding" before
      // "embeddings", an element {"embedding": [], "embeddings": [1, 2]} gives {1, 2}; a
      // non-number inside the first list would throw instead.
      if (item.find_field_unordered(name).get(candidate) == simdjson::SUCCESS &&
          append_vector(candidate, vector)) {
        found = true;
        break;
      }
    }
    if (!found) {
      // The vector for this element has already been added, hence the minus one for an index from
      // 0.
      malformed("\"" + std::string(list_name) + "\" element " + std::to_string(vectors.size() - 1) +
                " holds no vector");
    }
    dimension = vector.size();
  }
  return vectors;
}

}  // namespace platform
