// A model's reasoning output.
//
// Every field is text and empty unless the provider fills it: `type` is the
// provider's own label (not an enumeration) and `data` opaque provider data
// such as a signature, carried back unchanged.
#pragma once

#include <ostream>
#include <string>

#include "morv_core/json.hpp"

namespace morv_inference::schema {

struct Thinking {
  std::string id;
  std::string thinking;
  std::string type;
  std::string data;

  static Thinking from_json(const morv_core::Json& data);
  morv_core::Json to_json() const;
  // "Thinking(id='', thinking='...', type='', data='')".
  std::string repr() const;

  friend bool operator==(const Thinking&, const Thinking&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Thinking& thinking) {
    return out << thinking.repr();
  }
};

}  // namespace morv_inference::schema
