// A record class for response-schema tests: "Person" with one required text
// field "name".
//
//   options.response_schema = std::make_shared<const morv_test::PersonClass>();
//   auto record = std::get<std::shared_ptr<Record>>(output.structured_output().value());
//   record->to_json();  // {"name": "Ada"}
//
// `validate` throws `morv_core::ValueError` "Person.name: field required"
// when "name" is missing or not text.
#pragma once

#include <memory>
#include <string>

#include "morv_core/errors.hpp"
#include "morv_core/json.hpp"
#include "morv_inference/schema/record.hpp"

namespace morv_test {

class PersonClass final : public morv_inference::schema::RecordClass {
 public:
  struct Person final : morv_inference::schema::Record {
    std::string name;
    std::string class_name() const override { return "Person"; }
    morv_core::Json to_json() const override { return {{"name", name}}; }
  };
  std::string name() const override { return "Person"; }
  morv_core::Json json_schema() const override {
    return {{"title", "Person"},
            {"description", "A person."},
            {"type", "object"},
            {"properties", {{"name", {{"type", "string"}}}}}};
  }
  std::shared_ptr<morv_inference::schema::Record> validate(
      const morv_core::Json& data) const override {
    if (!data.contains("name") || !data["name"].is_string()) {
      throw morv_core::ValueError("Person.name: field required");
    }
    auto person = std::make_shared<Person>();
    person->name = data["name"].get<std::string>();
    return person;
  }
};

}  // namespace morv_test
