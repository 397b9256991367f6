// Per-role prefixes and suffixes for the earlier turns of a conversation.
//
// `format_history` wraps every text content of each user message in the user
// prefix and suffix, and every text content of each assistant message in the
// assistant pair; other contents stay as they are, and system messages pass
// through unchanged. Each text content gets its own prefix and suffix. A
// formatted user or assistant message is a new message without the original's
// metadata. The default formatter, all four texts empty, changes no text.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_inference/schema/message.hpp"

namespace morv_inference::schema {

struct HistoryFormatter {
  std::string prefix_user_message;
  std::string suffix_user_message;
  std::string prefix_assistant_message;
  std::string suffix_assistant_message;

  // Each field, when present, must be text.
  static HistoryFormatter from_json(const morv_core::Json& data);
  morv_core::Json to_json() const;
  // The standard form: "HistoryFormatter(prefix_user_message='', ...)".
  std::string repr() const;

  // One message per message of `history`, in order; `history` is not changed.
  std::vector<Message> format_history(const std::vector<Message>& history) const;

  friend bool operator==(const HistoryFormatter&, const HistoryFormatter&) = default;
  friend std::ostream& operator<<(std::ostream& out, const HistoryFormatter& formatter) {
    return out << formatter.repr();
  }

 protected:
  Message format_user_message(const std::vector<MessageContent>& contents) const;
  Message format_assistant_message(const std::vector<MessageContent>& contents) const;
};

}  // namespace morv_inference::schema
