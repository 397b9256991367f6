/*
 * Builds, dumps and prints skill records. Reading from JSON checks the text fields and then hands
 * over to `create`, so both ways of building end in the same metadata check. Optional fields
 * travel as null in the dump and as None in the printed form.
 */
#include "morv_inference/schema/skill.hpp"

#include <utility>

#include "morv_core/python_repr.hpp"
#include "morv_inference/schema/record.hpp"

namespace morv_inference::schema {

using morv_core::Json;

namespace {

constexpr std::string_view kRecord = "Skill";

// An unset value keeps its key in the dump, as null, and `optional_string` reads that null back as
// unset.
Json optional_json(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json();
}

std::string optional_repr(const std::optional<std::string>& value) {
  return value ? morv_core::py_repr_str(*value) : "None";
}

}  // namespace

Skill Skill::create(std::string id, std::string provider, std::string skill_type,
                    std::optional<std::string> name, std::optional<std::string> version,
                    Json metadata) {
  // `from_json` passes an object already; this guards callers who hand over their own JSON.
  if (!metadata.is_object()) {
    throw ValidationError(kRecord, "metadata", "input should be a valid dictionary");
  }
  // The braces follow the field order of the struct, not the parameter order. Swapping two strings
  // here would still compile.
  return Skill{std::move(id),         std::move(name),    std::move(provider),
               std::move(skill_type), std::move(version), std::move(metadata)};
}

Skill Skill::from_json(const Json& data) {
  FieldReader fields(data, kRecord);
  std::string id = fields.required_string("id");
  std::optional<std::string> name = fields.optional_string("name");
  std::string provider = fields.required_string("provider");
  std::string skill_type = fields.required_string("skill_type");
  return create(std::move(id), std::move(provider), std::move(skill_type), std::move(name),
                fields.optional_string("version"), fields.mapping("metadata"));
}

Json Skill::to_json() const {
  return Json{{"id", id},
              {"name", optional_json(name)},
              {"provider", provider},
              {"skill_type", skill_type},
              {"version", optional_json(version)},
              {"metadata", metadata}};
}

std::string Skill::repr() const {
  using morv_core::py_repr_str;
  return standard_form(kRecord, {{"id", py_repr_str(id)},
                                 {"name", optional_repr(name)},
                                 {"provider", py_repr_str(provider)},
                                 {"skill_type", py_repr_str(skill_type)},
                                 {"version", optional_repr(version)},
                                 {"metadata", morv_core::py_repr(metadata)}});
}

}  // namespace morv_inference::schema
