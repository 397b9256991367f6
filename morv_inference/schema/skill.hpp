// An agent skill, or one version of a skill, held by a provider.
//
// The skill operations of an invoker return these records; the skill native
// tool reads `id`, `skill_type` and `version` from one to enable it.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "morv_core/json.hpp"

namespace morv_inference::schema {

struct Skill {
  std::string id;
  std::optional<std::string> name;
  std::string provider;
  // The skill's type as the provider classifies it.
  std::string skill_type;
  std::optional<std::string> version;
  morv_core::Json metadata = morv_core::Json::object();

  // Throws `ValidationError` unless `metadata` is a JSON object.
  static Skill create(std::string id, std::string provider, std::string skill_type,
                      std::optional<std::string> name = std::nullopt,
                      std::optional<std::string> version = std::nullopt,
                      morv_core::Json metadata = morv_core::Json::object());
  // "id", "provider" and "skill_type" are required.
  static Skill from_json(const morv_core::Json& data);
  morv_core::Json to_json() const;
  // The standard form: "Skill(id='s1', name=None, provider='anthropic', ...)".
  std::string repr() const;

  friend bool operator==(const Skill&, const Skill&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Skill& skill) {
    return out << skill.repr();
  }
};

}  // namespace morv_inference::schema
