// One run of code in a provider's sandbox: the code and what it produced.
//
// `output` lists, in the order the provider reported them, printed text (logs,
// standard output and error) and produced files as attachments. Some providers
// deliver the results after the code, so invokers append to `output` after the
// record has been placed in an output; outputs hold the record by shared
// ownership for that reason.
#pragma once

#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_inference/schema/type_alias.hpp"

namespace morv_inference::schema {

using CodeExecOutput = std::variant<std::string, AttachmentPtr>;

struct CodeExecResult {
  std::string id;
  std::string code;
  std::vector<CodeExecOutput> output;

  // Throws `ValidationError` for a null attachment in `output`.
  static CodeExecResult create(std::string id = {}, std::string code = {},
                               std::vector<CodeExecOutput> output = {});
  // Items of "output" are texts or attachment dumps.
  static CodeExecResult from_json(const morv_core::Json& data);
  morv_core::Json to_json() const;
  // "CodeExecResult(id='x', code='print(1)', output=['1\n'])".
  std::string repr() const;

  friend std::ostream& operator<<(std::ostream& out, const CodeExecResult& result) {
    return out << result.repr();
  }
};

}  // namespace morv_inference::schema
