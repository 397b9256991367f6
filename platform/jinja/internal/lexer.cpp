/*
 * Cuts template source into a flat token list: literal text, the begin and end marks of variable
 * and block tags, and the names, numbers, strings and operators inside them. `run` alternates
 * between finding the nearest tag, emitting the text before it and lexing the tag's inside;
 * comments and raw markers leave no tokens of their own. Whitespace control travels through two
 * flags that a closing tag sets and the next `add_text` uses up. `pos_` and `line_` must move
 * together: code that may step over a line break goes through `advance_to` or counts the break
 * itself.
 */
#include "platform/jinja/internal/lexer.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>

#include "morv_core/utf8.hpp"

namespace platform::jinja {
namespace {

// As a position in `next_` this means not searched yet, while `kNone - 1` means searched and not
// found; neither can be a real offset.
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

enum class TagKind { kVariable, kBlock, kComment, kLineStatement, kLineComment };

struct NextTag {
  std::size_t start = kNone;
  TagKind kind = TagKind::kVariable;
  std::size_t length = 0;
};

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\v';
}
bool is_name_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_name_char(char c) {
  return is_name_start(c) || is_digit(c);
}

// `pos` may equal the text's size but not pass it, or `substr` throws. An empty prefix never
// matches.
bool starts_with_at(std::string_view text, std::size_t pos, std::string_view prefix) {
  return !prefix.empty() && text.substr(pos, prefix.size()) == prefix;
}

// Longest operators first, so "//" wins over "/".
constexpr std::array<std::string_view, 30> kOperators = {
    "//", "**", "==", "!=", "<=", ">=", "+", "-", "*", "/", "%", "~", "<", ">", "=",
    "(",  ")",  "[",  "]",  "{",  "}",  ",", ".", ":", "|", ";", "!", "@", "&", "^"};

class Lexer {
 public:
  Lexer(std::string_view source, const EnvironmentOptions& options)
      : src_(source), options_(options) {}

  std::vector<Token> run() {
    // The array starts as zeros, which `find_next_tag` would take for tags already found at offset
    // 0.
    next_.fill(kNone);
    while (pos_ < src_.size()) {
      NextTag tag = find_next_tag();
      if (tag.start == kNone) {
        add_text(src_.substr(pos_), true);
        break;
      }
      std::string data(src_.substr(pos_, tag.start - pos_));
      std::size_t after = tag.start + tag.length;
      char modifier = 0;
      bool line_tag = tag.kind == TagKind::kLineStatement || tag.kind == TagKind::kLineComment;
      // A sign right after a start string belongs to the tag, so `{{-1}}` strips the text before
      // it and holds the number 1; `{{ -1 }}` keeps the minus.
      if (!line_tag && after < src_.size() && (src_[after] == '-' || src_[after] == '+')) {
        modifier = src_[after];
      }
      // `-` removes all whitespace before the tag, line breaks included. Otherwise only the tag's
      // own indent can go: for line tags in any case, for blocks and comments under lstrip_blocks
      // unless `+` forbids it, and for variables not at all.
      if (modifier == '-') {
        while (!data.empty() && is_space(data.back())) {
          data.pop_back();
        }
      } else if (line_tag || (modifier != '+' && options_.lstrip_blocks &&
                              (tag.kind == TagKind::kBlock || tag.kind == TagKind::kComment))) {
        strip_line_indent(data, tag.start);
      }
      // Comes before `advance_to`, so that the text token gets the line where the text starts.
      add_text(data, false);
      advance_to(after + (modifier != 0 ? 1 : 0));
      switch (tag.kind) {
        case TagKind::kComment:
          lex_comment();
          break;
        case TagKind::kLineComment:
          // The line break stays in the source and becomes part of the next text.
          while (pos_ < src_.size() && src_[pos_] != '\n' && src_[pos_] != '\r') {
            ++pos_;
          }
          break;
        case TagKind::kVariable: {
          emit(Token::Type::kVariableBegin, "");
          // `-}}` strips the whitespace after the tag; trim_blocks is for blocks only.
          strip_leading_ = lex_expression(options_.variable_end_string, false) == '-';
          emit(Token::Type::kVariableEnd, "");
          break;
        }
        case TagKind::kBlock:
        case TagKind::kLineStatement:
          lex_block(tag.kind == TagKind::kLineStatement);
          break;
      }
    }
    emit(Token::Type::kEnd, "");
    return std::move(tokens_);
  }

 private:
  [[noreturn]] void fail(const std::string& message) const {
    throw TemplateSyntaxError(message, line_);
  }

  void emit(Token::Type type, std::string value) {
    tokens_.push_back(Token{type, std::move(value), line_});
  }

  void advance_to(std::size_t pos) {
    for (std::size_t i = pos_; i < pos && i < src_.size(); ++i) {
      if (src_[i] == '\n') {
        ++line_;
      }
    }
    pos_ = pos;
  }

  // Returns the nearest tag at or after `pos_`, or a start of kNone when there is none. The three
  // delimiters keep their last found position in `next_` and are searched for again only once
  // `pos_` has passed it, which avoids rescanning the text for each tag.
  NextTag find_next_tag() {
    NextTag best;
    const std::array<std::pair<const std::string*, TagKind>, 3> delimiters = {{
        {&options_.block_start_string, TagKind::kBlock},
        {&options_.variable_start_string, TagKind::kVariable},
        {&options_.comment_start_string, TagKind::kComment},
    }};
    for (std::size_t i = 0; i < delimiters.size(); ++i) {
      const std::string& delimiter = *delimiters[i].first;
      if (next_[i] == kNone || next_[i] < pos_) {
        next_[i] = src_.find(delimiter, pos_);
        if (next_[i] == std::string_view::npos) {
          next_[i] = kNone - 1;
        }
      }
      consider(best, next_[i], delimiters[i].second, delimiter.size());
    }
    if (options_.line_statement_prefix) {
      consider(best, find_line_prefix(*options_.line_statement_prefix, true),
               TagKind::kLineStatement, options_.line_statement_prefix->size());
    }
    if (options_.line_comment_prefix) {
      consider(best, find_line_prefix(*options_.line_comment_prefix, false), TagKind::kLineComment,
               options_.line_comment_prefix->size());
    }
    return best;
  }

  static void consider(NextTag& best, std::size_t start, TagKind kind, std::size_t length) {
    if (start >= kNone - 1) {
      return;
    }
    // At the same start the longer string wins: with the prefixes `#` and `##`, the line `## note`
    // offers a statement of length 1 and a comment of length 2, and becomes a comment.
    if (start < best.start || (start == best.start && length > best.length)) {
      best = NextTag{start, kind, length};
    }
  }

  // The next `prefix`; for line statements only where it opens its line.
  std::size_t find_line_prefix(const std::string& prefix, bool at_line_start) const {
    std::size_t at = src_.find(prefix, pos_);
    while (at != std::string_view::npos) {
      if (!at_line_start) {
        return at;
      }
      // Walks back over blanks to see whether the prefix opens its line. In `a # b` it stops at
      // `a`, so this `#` is passed over and the search goes on.
      std::size_t back = at;
      while (back > 0 && is_blank(src_[back - 1])) {
        --back;
      }
      if (back == 0 || src_[back - 1] == '\n' || src_[back - 1] == '\r') {
        return at;
      }
      at = src_.find(prefix, at + 1);
    }
    return kNone;
  }

  // Drops the blanks between the start of the tag's line and the tag.
  void strip_line_indent(std::string& data, std::size_t tag_start) const {
    std::size_t newline = data.find_last_of("\r\n");
    std::size_t from = newline == std::string::npos ? 0 : newline + 1;
    // Without a line break in `data`, the text may follow another tag on the same line. The source
    // just before it tells: in `{{ a }}  {% if b %}` that is `}`, so the two spaces stay. The
    // offset is right only while `data` is still uncut.
    if (newline == std::string::npos) {
      std::size_t data_start = tag_start - data.size();
      bool at_line_start =
          data_start == 0 || src_[data_start - 1] == '\n' || src_[data_start - 1] == '\r';
      if (!at_line_start) {
        return;
      }
    }
    for (std::size_t i = from; i < data.size(); ++i) {
      if (!is_blank(data[i])) {
        return;
      }
    }
    data.erase(from);
  }

  void add_text(std::string_view raw, bool advance) {
    std::size_t start_line = line_;
    if (advance) {
      advance_to(src_.size());
    }
    std::string_view data = raw;
    if (strip_leading_) {
      while (!data.empty() && is_space(data.front())) {
        data.remove_prefix(1);
      }
    } else if (trim_newline_) {
      if (data.substr(0, 2) == "\r\n") {
        data.remove_prefix(2);
      } else if (!data.empty() && (data.front() == '\n' || data.front() == '\r')) {
        data.remove_prefix(1);
      }
    }
    // Reset even when no text is left, so a `-` reaches only as far as the next tag: in `{{ a
    // -}}{{ b }} c` the space before `c` stays.
    strip_leading_ = false;
    trim_newline_ = false;
    if (data.empty()) {
      return;
    }
    std::string text;
    text.reserve(data.size());
    for (std::size_t i = 0; i < data.size(); ++i) {
      if (data[i] == '\r') {
        if (i + 1 < data.size() && data[i + 1] == '\n') {
          ++i;
        }
        text += options_.newline_sequence;
      } else if (data[i] == '\n') {
        text += options_.newline_sequence;
      } else {
        text += data[i];
      }
    }
    tokens_.push_back(Token{Token::Type::kText, std::move(text), start_line});
  }

  void lex_comment() {
    const std::string& end = options_.comment_end_string;
    std::size_t close = src_.find(end, pos_);
    if (close == std::string_view::npos) {
      fail("Missing end of comment tag");
    }
    // In `{#-#}` the `-` was already taken as the opening sign, so `close` equals `pos_` and the
    // guard keeps it from counting again at the end.
    char modifier = close > pos_ ? src_[close - 1] : 0;
    advance_to(close + end.size());
    close_tag(modifier);
  }

  // What the character before an end delimiter asks of the text after it.
  void close_tag(char modifier) {
    if (modifier == '-') {
      strip_leading_ = true;
    } else if (modifier != '+' && options_.trim_blocks) {
      trim_newline_ = true;
    }
  }

  void lex_block(bool line_statement) {
    std::size_t first = tokens_.size();
    emit(Token::Type::kBlockBegin, "");
    char modifier =
        line_statement ? lex_line_statement() : lex_expression(options_.block_end_string, true);
    // A line statement may end in a colon, as in `# for x in y:`; without it the tokens match
    // those of `{% for x in y %}`.
    if (line_statement && tokens_.back().type == Token::Type::kOperator &&
        tokens_.back().value == ":") {
      tokens_.pop_back();
    }
    emit(Token::Type::kBlockEnd, "");
    // Whether the tag is `raw` shows only in its tokens: begin, the single name `raw`, end. Those
    // three are then dropped and what follows is read as text.
    bool raw = tokens_.size() == first + 3 && tokens_[first + 1].type == Token::Type::kName &&
               tokens_[first + 1].value == "raw";
    if (!raw) {
      // A line statement has already consumed its own line break, so trim_blocks must not take a
      // second one.
      if (!line_statement) {
        close_tag(modifier);
      }
      return;
    }
    tokens_.resize(first);
    lex_raw_body(modifier == '-');
  }

  // `{% raw -%}` strips the whitespace that opens the raw text.
  void lex_raw_body(bool strip_start) {
    const std::string& start = options_.block_start_string;
    const std::string& end = options_.block_end_string;
    // `pos_` stays at the start of the body while `search` tries one start string after another;
    // what is not a full `endraw` tag, such as `{% if %}` or `{% endrawx %}`, remains text.
    std::size_t search = pos_;
    while (true) {
      std::size_t open = src_.find(start, search);
      if (open == std::string_view::npos) {
        fail("Missing end of raw directive");
      }
      std::size_t at = open + start.size();
      char open_modifier = 0;
      if (at < src_.size() && (src_[at] == '-' || src_[at] == '+')) {
        open_modifier = src_[at++];
      }
      while (at < src_.size() && is_space(src_[at])) {
        ++at;
      }
      if (src_.substr(at, 6) == "endraw") {
        at += 6;
        while (at < src_.size() && is_space(src_[at])) {
          ++at;
        }
        char close_modifier = 0;
        if (at < src_.size() && (src_[at] == '-' || src_[at] == '+')) {
          close_modifier = src_[at++];
        }
        if (starts_with_at(src_, at, end)) {
          std::string body(src_.substr(pos_, open - pos_));
          if (strip_start) {
            body.erase(0, std::min(body.size(), body.find_first_not_of(" \t\n\r\f\v")));
          }
          if (open_modifier == '-') {
            while (!body.empty() && is_space(body.back())) {
              body.pop_back();
            }
          }
          add_text(body, false);
          advance_to(at + end.size());
          close_tag(close_modifier);
          return;
        }
      }
      search = open + 1;
    }
  }

  char lex_line_statement() {
    int depth = 0;
    while (true) {
      while (pos_ < src_.size() && is_blank(src_[pos_])) {
        ++pos_;
      }
      if (pos_ >= src_.size()) {
        return 0;
      }
      char c = src_[pos_];
      // Within brackets a line break only separates tokens, so a statement can run over several
      // lines. At depth 0 it ends the statement and is consumed with it.
      if (c == '\n' || c == '\r') {
        if (depth == 0) {
          std::size_t length = src_.substr(pos_, 2) == "\r\n" ? 2 : 1;
          advance_to(pos_ + length);
          return 0;
        }
        advance_to(pos_ + 1);
        continue;
      }
      lex_token(depth);
    }
  }

  // Reads tokens up to `end` at bracket depth 0; returns the modifier before it.
  char lex_expression(const std::string& end, bool is_block) {
    int depth = 0;
    while (true) {
      while (pos_ < src_.size() && is_space(src_[pos_])) {
        advance_to(pos_ + 1);
      }
      if (pos_ >= src_.size()) {
        fail(is_block ? "Unexpected end of template. Expected end of block tag"
                      : "Unexpected end of template. Expected end of print statement");
      }
      // The end string counts only outside brackets. In `{{ {'a': {}}}}` the first two closing
      // braces bring the depth from 2 to 0, and only then is `}}` taken as the end.
      if (depth == 0) {
        for (char modifier : {'-', '+'}) {
          if (src_[pos_] == modifier && starts_with_at(src_, pos_ + 1, end)) {
            advance_to(pos_ + 1 + end.size());
            return modifier;
          }
        }
        if (starts_with_at(src_, pos_, end)) {
          advance_to(pos_ + end.size());
          return 0;
        }
      }
      lex_token(depth);
    }
  }

  // Reads one token at `pos_`, which must not be at the end of the source or on whitespace.
  // `depth` counts open brackets of all three kinds together and tells the callers when an end
  // string or line break counts.
  void lex_token(int& depth) {
    char c = src_[pos_];
    if (is_name_start(c)) {
      std::size_t end = pos_;
      while (end < src_.size() && is_name_char(src_[end])) {
        ++end;
      }
      emit(Token::Type::kName, std::string(src_.substr(pos_, end - pos_)));
      pos_ = end;
      return;
    }
    if (is_digit(c)) {
      lex_number();
      return;
    }
    if (c == '\'' || c == '"') {
      lex_string(c);
      return;
    }
    for (std::string_view op : kOperators) {
      if (starts_with_at(src_, pos_, op)) {
        if (op == "(" || op == "[" || op == "{") {
          ++depth;
        } else if (op == ")" || op == "]" || op == "}") {
          if (depth == 0) {
            fail("unexpected '" + std::string(op) + "'");
          }
          --depth;
        }
        emit(Token::Type::kOperator, std::string(op));
        pos_ += op.size();
        return;
      }
    }
    fail(std::string("unexpected char '") + c + "'");
  }

  void lex_number() {
    std::size_t end = pos_;
    bool is_float = false;
    auto digits = [&](auto accepts) {
      while (end < src_.size() && (accepts(src_[end]) || src_[end] == '_')) {
        ++end;
      }
    };
    auto decimal = [](char c) { return is_digit(c); };
    char prefix = end + 1 < src_.size() && src_[end] == '0' ? src_[end + 1] : 0;
    if (prefix == 'x' || prefix == 'X' || prefix == 'o' || prefix == 'O' || prefix == 'b' ||
        prefix == 'B') {
      end += 2;
      std::size_t digits_start = end;
      digits([](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
      std::string text;
      for (char d : src_.substr(digits_start, end - digits_start)) {
        if (d != '_') {
          text += d;
        }
      }
      // Setting bit 0x20 lowers the prefix letter, and underscores are already gone: `0X_1F`
      // becomes `0x1F`.
      char base = static_cast<char>(prefix | 0x20);
      emit(Token::Type::kInteger, std::string("0") + base + text);
      pos_ = end;
      return;
    }
    digits(decimal);
    // The dot needs a digit after it; in `1.x` it is left as an operator.
    if (end + 1 < src_.size() && src_[end] == '.' && is_digit(src_[end + 1])) {
      is_float = true;
      ++end;
      digits(decimal);
    }
    if (end < src_.size() && (src_[end] == 'e' || src_[end] == 'E')) {
      std::size_t exp = end + 1;
      if (exp < src_.size() && (src_[exp] == '+' || src_[exp] == '-')) {
        ++exp;
      }
      // Without a digit the `e` is left for the next token: `2em` gives the integer 2 and the name
      // `em`.
      if (exp < src_.size() && is_digit(src_[exp])) {
        is_float = true;
        end = exp;
        digits(decimal);
      }
    }
    std::string text;
    for (char d : src_.substr(pos_, end - pos_)) {
      if (d != '_') {
        text += d;
      }
    }
    emit(is_float ? Token::Type::kFloat : Token::Type::kInteger, text);
    pos_ = end;
  }

  void lex_string(char quote) {
    std::size_t start_line = line_;
    std::string value;
    std::size_t at = pos_ + 1;
    while (true) {
      if (at >= src_.size()) {
        // Line breaks inside the string were counted on the way; the error names the line where it
        // opened.
        line_ = start_line;
        fail("unexpected end of string");
      }
      char c = src_[at];
      if (c == quote) {
        break;
      }
      if (c == '\n') {
        ++line_;
      }
      if (c != '\\' || at + 1 >= src_.size()) {
        value += c;
        ++at;
        continue;
      }
      at = decode_escape(at, value);
    }
    tokens_.push_back(Token{Token::Type::kString, std::move(value), start_line});
    pos_ = at + 1;
  }

  // Python's string literal escapes; `at` is on the backslash. Returns the
  // position after the escape.
  std::size_t decode_escape(std::size_t at, std::string& value) {
    char e = src_[at + 1];
    std::size_t next = at + 2;
    auto hex = [&](std::size_t count) {
      std::string truncated =
          "truncated \\" + std::string(1, e) + std::string(count, 'X') + " escape";
      if (next + count > src_.size()) {
        fail(truncated);
      }
      // Eight digits fill 32 bits at most, so the value cannot wrap before the range check. `\x4F`
      // gives 4 * 16 + 15 = 79, the letter O.
      char32_t code = 0;
      for (std::size_t i = 0; i < count; ++i) {
        char h = src_[next + i];
        if (!std::isxdigit(static_cast<unsigned char>(h))) {
          fail(truncated);
        }
        code = code * 16 + static_cast<char32_t>(is_digit(h) ? h - '0' : (h | 0x20) - 'a' + 10);
      }
      next += count;
      if (code > 0x10FFFF) {
        fail("illegal Unicode character");
      }
      // A lone surrogate has no UTF-8 form; it reads as the replacement character.
      morv_core::append_utf8(value, code >= 0xD800 && code <= 0xDFFF ? U'\uFFFD' : code);
    };
    switch (e) {
      case 'n':
        value += '\n';
        break;
      case 't':
        value += '\t';
        break;
      case 'r':
        value += '\r';
        break;
      case 'a':
        value += '\a';
        break;
      case 'b':
        value += '\b';
        break;
      case 'f':
        value += '\f';
        break;
      case 'v':
        value += '\v';
        break;
      case 'x':
        hex(2);
        break;
      case 'u':
        hex(4);
        break;
      case 'U':
        hex(8);
        break;
      case '\\':
      case '\'':
      case '"':
        value += e;
        break;
      // A backslash before a line break joins the lines: nothing is added to the value, but the
      // line still counts.
      case '\n':
        ++line_;
        break;
      default:
        if (e >= '0' && e <= '7') {
          char32_t code = 0;
          // Steps back onto `e`, the first octal digit. Up to three are read, so `\101` is 64 + 0
          // + 1 = 65, the letter A, and in `\1012` the `2` is ordinary text.
          next = at + 1;
          for (int i = 0; i < 3 && next < src_.size() && src_[next] >= '0' && src_[next] <= '7';
               ++i) {
            code = code * 8 + static_cast<char32_t>(src_[next++] - '0');
          }
          morv_core::append_utf8(value, code);
          break;
        }
        value += '\\';
        value += e;
    }
    return next;
  }

  std::string_view src_;
  const EnvironmentOptions& options_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  // Cached offsets of the block, variable and comment start strings, in the order of `delimiters`.
  std::array<std::size_t, 3> next_{};
  bool strip_leading_ = false;
  bool trim_newline_ = false;
  std::vector<Token> tokens_;
};

}  // namespace

std::vector<Token> tokenize(std::string_view source, const EnvironmentOptions& options) {
  // Removes one line break, not all: "a\n\n" keeps its first '\n'.
  if (!options.keep_trailing_newline) {
    if (source.ends_with("\r\n")) {
      source.remove_suffix(2);
    } else if (source.ends_with('\n') || source.ends_with('\r')) {
      source.remove_suffix(1);
    }
  }
  return Lexer(source, options).run();
}

}  // namespace platform::jinja
