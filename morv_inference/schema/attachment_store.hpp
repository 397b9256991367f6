// A provider-side store of attachments (a retrieval or file-search store).
//
// The data-store operations of an invoker return these records and take them
// back; the data-store native tool carries a list of them.
#pragma once

#include <ostream>
#include <string>

#include "morv_core/json.hpp"

namespace morv_inference::schema {

struct AttachmentStore {
  std::string id;
  std::string provider;
  morv_core::Json metadata = morv_core::Json::object();

  // Throws `ValidationError` unless `metadata` is a JSON object.
  static AttachmentStore create(std::string id, std::string provider,
                                morv_core::Json metadata = morv_core::Json::object());
  // "id" and "provider" are required.
  static AttachmentStore from_json(const morv_core::Json& data);
  morv_core::Json to_json() const;
  // "AttachmentStore(id='vs_1', provider='openai', metadata='{}')": the
  // metadata is its short representation, quoted. Also the display text.
  std::string repr() const;
  std::string str() const { return repr(); }

  friend bool operator==(const AttachmentStore&, const AttachmentStore&) = default;
  friend std::ostream& operator<<(std::ostream& out, const AttachmentStore& store) {
    return out << store.repr();
  }
};

}  // namespace morv_inference::schema
