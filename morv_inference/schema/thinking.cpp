/*
 * Reads, dumps and prints a reasoning record whose four fields are all plain text, with absent
 * keys read as empty text.
 */
#include "morv_inference/schema/thinking.hpp"

#include "morv_core/python_repr.hpp"
#include "morv_inference/schema/record.hpp"

namespace morv_inference::schema {

using morv_core::Json;

namespace {
constexpr std::string_view kRecord = "Thinking";
}  // namespace

Thinking Thinking::from_json(const Json& data) {
  FieldReader fields(data, kRecord);
  // Braces evaluate from left to right, so with several bad fields the first in this order is
  // reported. A null counts as bad.
  return Thinking{fields.string("id"), fields.string("thinking"), fields.string("type"),
                  fields.string("data")};
}

Json Thinking::to_json() const {
  return Json{{"id", id}, {"thinking", thinking}, {"type", type}, {"data", data}};
}

std::string Thinking::repr() const {
  using morv_core::py_repr_str;
  return standard_form(kRecord, {{"id", py_repr_str(id)},
                                 {"thinking", py_repr_str(thinking)},
                                 {"type", py_repr_str(type)},
                                 {"data", py_repr_str(data)}});
}

}  // namespace morv_inference::schema
