#include "morv_inference/constants.hpp"

namespace morv_inference {

// Built on first use, so a table is ready whenever it is read.
namespace {

const std::set<std::string, std::less<>>& document_mime_types_table() {
  static const std::set<std::string, std::less<>> table = {"application", "text"};
  return table;
}

const std::vector<std::string>& google_scopes_table() {
  static const std::vector<std::string> table = {"https://www.googleapis.com/auth/cloud-platform"};
  return table;
}

}  // namespace

constinit const morv_core::StaticTable<std::set<std::string, std::less<>>> DOCUMENT_MIME_TYPES{
    &document_mime_types_table};
constinit const morv_core::StaticTable<std::vector<std::string>> GOOGLE_SCOPES{
    &google_scopes_table};

const morv_core::Regex KEY_EXTRACTOR_REGEX(KEY_EXTRACTOR_PATTERN);

}  // namespace morv_inference
