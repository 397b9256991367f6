/*
 * Moves the record of one code run between its typed form, JSON and a display text. Reading sorts
 * each output item by its JSON type and passes the collected list to `create`, which holds the
 * null-attachment check, so both ways of building a record share it. Item order is kept in both
 * directions.
 */
#include "morv_inference/schema/code_exec_result.hpp"

#include <utility>

#include "morv_core/python_repr.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"
#include "morv_inference/schema/record.hpp"

namespace morv_inference::schema {

using morv_core::Json;

namespace {
constexpr std::string_view kRecord = "CodeExecResult";
}  // namespace

CodeExecResult CodeExecResult::create(std::string id, std::string code,
                                      std::vector<CodeExecOutput> output) {
  for (const CodeExecOutput& item : output) {
    // `get_if` yields null for a text item, so texts pass; an attachment item fails when its
    // pointer is empty.
    if (const auto* attachment = std::get_if<AttachmentPtr>(&item); attachment && !*attachment) {
      throw ValidationError(kRecord, "output", "an attachment item must not be null");
    }
  }
  return CodeExecResult{std::move(id), std::move(code), std::move(output)};
}

CodeExecResult CodeExecResult::from_json(const Json& data) {
  FieldReader fields(data, kRecord);
  std::vector<CodeExecOutput> output;
  for (const Json& item : fields.list("output")) {
    // A string becomes text and an object is read as an attachment; a number, a null or a nested
    // array is refused.
    if (item.is_string()) {
      output.emplace_back(item.get<std::string>());
    } else if (item.is_object()) {
      output.emplace_back(attachment_from_json(item));
    } else {
      fields.fail("output", "each item should be a text or an attachment");
    }
  }
  return create(fields.string("id"), fields.string("code"), std::move(output));
}

Json CodeExecResult::to_json() const {
  Json items = Json::array();
  for (const CodeExecOutput& item : output) {
    if (const auto* text = std::get_if<std::string>(&item)) {
      items.push_back(*text);
    } else {
      items.push_back(std::get<AttachmentPtr>(item)->to_json());
    }
  }
  return Json{{"id", id}, {"code", code}, {"output", std::move(items)}};
}

std::string CodeExecResult::repr() const {
  std::string items = "[";
  for (std::size_t i = 0; i < output.size(); ++i) {
    if (i > 0)
      items += ", ";
    if (const auto* text = std::get_if<std::string>(&output[i])) {
      items += morv_core::py_repr_str(*text);
    } else {
      const AttachmentPtr& attachment = std::get<AttachmentPtr>(output[i]);
      // Items appended to the public `output` field after `create` skip its null check, so an
      // empty pointer is printed as None.
      items += attachment ? attachment->repr() : "None";
    }
  }
  items += "]";
  return standard_form(kRecord, {{"id", morv_core::py_repr_str(id)},
                                 {"code", morv_core::py_repr_str(code)},
                                 {"output", items}});
}

}  // namespace morv_inference::schema
