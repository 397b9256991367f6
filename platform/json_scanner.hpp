// A strict reader of small JSON objects that builds nothing.
//
//   platform::JsonScanner scanner;
//   std::string_view type;
//   bool read = scanner.scan_object(event.data, [&](std::string_view key,
//                                                   const platform::ScannedValue& value) {
//     if (key == "type" && value.kind == platform::ScannedValue::Kind::kString) type = value.text;
//   });
//   if (!read) { /* let the full parser decide the text */ }
//
// The scanner vouches for what it accepts: a text it accepts is a JSON
// object that `morv_core::parse_json` accepts too, and it reports that
// object's top-level members in order, duplicates included (the tree keeps
// the last). It declines (returns false) whatever falls outside the usual
// shape of a stream event, valid or not: keys with escapes, numbers with an
// exponent or longer than 32 characters, nesting deeper than 64, a top level
// other than an object, and every malformed text. A caller forgets the
// members reported before a decline and hands the text to the full parser,
// whose verdict and error stand.
//
// A reported string's `text` is decoded; it and `raw` hold until the next
// member is reported, except that the text of a string without escapes is
// the string where it lies (`text_in_place()`), which holds as long as the
// scanned text. A leading byte order mark is skipped, as the full parser
// skips it.
//
// The scanner reads one byte past the text, which must be readable: it
// stops every loop there, so the text is read where it lies, with no copy.
// That byte is a std::string's NUL, or the LF or CR that ends the SSE line
// an event's data came in (http/sse.hpp); a text followed by any other byte
// is declined.
#pragma once

#include <string>
#include <string_view>

namespace platform {

struct ScannedValue {
  enum class Kind : unsigned char { kNull, kFalse, kTrue, kNumber, kString, kObject, kArray };
  Kind kind = Kind::kNull;
  // The value as written; a string's with its quotes.
  std::string_view raw;
  // A string's decoded text; empty for other kinds.
  std::string_view text;

  // Whether a string's `text` lies in the scanned text (it had no escape to
  // decode) rather than in the scanner's own buffer.
  bool text_in_place() const noexcept { return text.data() == raw.data() + 1; }
};

class JsonScanner {
 public:
  template <class Visit>
  bool scan_object(std::string_view text, Visit&& visit) {
    if (!begin(text)) {
      return false;
    }
    if (close_empty_object()) {
      return end();
    }
    std::string_view key;
    ScannedValue value;
    bool more = true;
    while (more) {
      if (!next_member(key, value, more)) {
        return false;
      }
      visit(key, static_cast<const ScannedValue&>(value));
    }
    return end();
  }

 private:
  // Steps past the opening brace; false when the text opens otherwise, or
  // when the byte past it would not stop a loop.
  bool begin(std::string_view text);
  // Steps past the closing brace of an object with no member.
  bool close_empty_object();
  // Reads one member, and the comma after it or the closing brace; false on
  // a decline.
  bool next_member(std::string_view& key, ScannedValue& value, bool& more);
  // True when only whitespace follows the object.
  bool end();

  // Each step takes the cursor and returns where it stopped, or null on a
  // decline. The cursor travels as a value, not through a member: a byte
  // read through a member pointer could alias the pointer, which would then
  // be reloaded after every step.
  using Cursor = const unsigned char*;
  Cursor read_member_value(Cursor at, ScannedValue& value);
  Cursor read_value(Cursor at, ScannedValue& value, int depth);
  Cursor skip_container(Cursor at, unsigned char close, int depth);
  Cursor read_string(Cursor at, std::string_view& text, bool decode);
  // The rest of a string from `at`, the first byte no plain run took, on;
  // `start` is its first byte. Out of line: most strings end in the run.
  [[gnu::noinline]] Cursor read_string_rest(Cursor start, Cursor at, std::string_view& text,
                                            bool decode);
  Cursor read_escape(Cursor at, bool decode);

  // The byte at `end_` (NUL, LF or CR) is one no token takes, so it stops
  // every loop but the skip of whitespace, which is bounded by `end_`; an
  // embedded NUL is refused wherever it stands.
  Cursor at_ = nullptr;
  Cursor end_ = nullptr;
  std::string scratch_;
};

}  // namespace platform
