/*
 * Splits CSV text into rows of fields in one forward walk. parse_csv drops a leading byte order
 * mark, checks the whole text as UTF-8 and then lets a Reader walk it, with record and field
 * advancing one shared position. Since the check runs first, an encoding error is reported ahead
 * of any quoting error.
 */
#include "morv_core/csv.hpp"

#include "morv_core/errors.hpp"
#include "morv_core/utf8.hpp"

namespace morv_core {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

[[noreturn]] void fail(std::size_t line, std::string_view problem) {
  throw ValueError("CSV line " + std::to_string(line) + ": " + std::string(problem));
}

void check_utf8(std::string_view text) {
  std::size_t line = 1;
  for (std::size_t pos = 0; pos < text.size();) {
    const DecodedCodePoint decoded = decode_utf8(text, pos);
    if (!decoded.valid)
      fail(line, "the text is not valid UTF-8.");
    if (decoded.code_point == U'\n')
      ++line;
    pos += decoded.length;
  }
}

// Walks the text once; `line` counts physical lines for messages.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::vector<CsvRow> rows() {
    std::vector<CsvRow> rows;
    // record() consumes the line break that ends it, so a break found here belongs to an empty
    // line.
    while (pos_ < text_.size()) {
      if (at_line_break()) {
        skip_line_break();
        continue;
      }
      rows.push_back(record());
    }
    return rows;
  }

 private:
  bool at_line_break() const { return text_[pos_] == '\n' || text_[pos_] == '\r'; }

  void skip_line_break() {
    if (text_[pos_] == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n')
      ++pos_;
    ++pos_;
    ++line_;
  }

  CsvRow record() {
    CsvRow row;
    while (true) {
      row.push_back(field());
      if (pos_ >= text_.size())
        return row;
      if (text_[pos_] == ',') {
        // The loop reads another field even when the comma was the last character, so "a," gives
        // {"a", ""}.
        ++pos_;
        continue;
      }
      skip_line_break();
      return row;
    }
  }

  std::string field() {
    // The bounds test matters after a trailing comma, where pos_ is already at the end. A quote is
    // special only as the first character of a field.
    if (pos_ < text_.size() && text_[pos_] == '"')
      return quoted_field();
    const std::size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] != ',' && !at_line_break())
      ++pos_;
    return std::string(text_.substr(start, pos_ - start));
  }

  std::string quoted_field() {
    // Kept because line_ moves on inside the field, while the error should name the line of the
    // opening quote.
    const std::size_t opened_on = line_;
    ++pos_;
    std::string value;
    while (true) {
      if (pos_ >= text_.size())
        fail(opened_on, "a quoted field is not closed before the end of the file.");
      const char c = text_[pos_++];
      if (c == '"') {
        if (pos_ < text_.size() && text_[pos_] == '"') {
          value.push_back('"');
          ++pos_;
          continue;
        }
        break;
      }
      // A CR followed by LF is not counted here; the LF counts on the next turn. A CRLF thus adds
      // one line, yet both characters stay in the value.
      if (c == '\n' || (c == '\r' && (pos_ >= text_.size() || text_[pos_] != '\n')))
        ++line_;
      value.push_back(c);
    }
    if (pos_ < text_.size() && text_[pos_] != ',' && !at_line_break())
      fail(line_, "text follows the closing quote of a field.");
    return value;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
};

}  // namespace

std::vector<CsvRow> parse_csv(std::string_view text) {
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark)
    text.remove_prefix(kByteOrderMark.size());
  check_utf8(text);
  return Reader(text).rows();
}

}  // namespace morv_core
