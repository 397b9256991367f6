/*
 * Implements the filters, tests and global functions that templates call. List filters share one
 * path: the input is read into a vector and counted against the call context, keys are looked up
 * by dotted path, and the result is rebuilt as one JSON-backed value whose size the context
 * checks. Filters and functions sit in tables built once and then copied from, while tests are
 * answered by a chain of name comparisons. Errors that Python itself would raise carry the Python
 * exception's name, so a template fails in the terms its author knows.
 */
#include "platform/jinja/builtins.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>

#include "morv_core/python_repr.hpp"
#include "morv_core/unicode_case.hpp"
#include "morv_core/utf8.hpp"
#include "platform/jinja/errors.hpp"
#include "platform/jinja/internal/operations.hpp"

namespace platform::jinja {
namespace {

using morv_core::Json;
using Args = const Arguments&;

// A path's digits as an integer; one past 64 bits is refused as an index
// that large is.
Json index_json(const std::string& digits) {
  std::uint64_t value = 0;
  for (const char digit : digits) {
    // Both steps are checked because either can be the one that overflows: for
    // 18446744073709551616 the multiplication still fits and adding the final 6 does not.
    if (__builtin_mul_overflow(value, 10u, &value) ||
        __builtin_add_overflow(value, static_cast<unsigned>(digit - '0'), &value)) {
      throw TemplatePythonError("OverflowError", "Python int too large to convert to C ssize_t");
    }
  }
  // Values up to INT64_MAX are stored signed like other template integers; the range above it
  // stays unsigned rather than turning negative.
  return value <= static_cast<std::uint64_t>(INT64_MAX) ? Json(static_cast<std::int64_t>(value))
                                                        : Json(value);
}

// `attribute='a.b.0'` of the list filters.
Value lookup_path(const Value& item, const std::string& path, CallContext& ctx) {
  // Walks the path one part at a time: "a.b.0" reads attribute a, then b, then item 0. An empty
  // path still runs the loop once and asks for an attribute with an empty name, so callers for
  // which no attribute means the item itself test for that first.
  Value current = item;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t dot = path.find('.', start);
    std::string part =
        path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    // Only a part made wholly of digits is an index. "0a" and "-1" go to the attribute lookup
    // instead.
    if (!part.empty() && part.find_first_not_of("0123456789") == std::string::npos) {
      current = ops::get_item(current, Value(index_json(part)));
    } else {
      current = ctx.get_attribute(current, part);
    }
    if (dot == std::string::npos) {
      break;
    }
    start = dot + 1;
  }
  return current;
}

Json to_json_list(const std::vector<Value>& items, CallContext& ctx) {
  // The number of items is checked before anything is converted, and the finished list again
  // afterwards, since nested content can be large even when the items are few.
  ctx.check_items(items.size());
  Json list = Json::array();
  for (const Value& item : items) {
    list.push_back(item.to_json());
  }
  ctx.check_built(list);
  return list;
}

// A list of the items, which stays a list of tuples when they all are.
Value to_list(const std::vector<Value>& items, CallContext& ctx) {
  // The emptiness test is needed because all_of holds for no items, which would turn an empty list
  // into a list of tuples. When the items are tuples, the field names come from the first one and
  // are applied to the whole list.
  bool tuples = !items.empty() && std::all_of(items.begin(), items.end(),
                                              [](const Value& item) { return item.is_tuple(); });
  Json list = to_json_list(items, ctx);
  return tuples ? Value::tuples(std::move(list)).with_fields_of(items.front())
                : Value(std::move(list));
}

std::vector<Value> items_of(const Value& value, CallContext& ctx) {
  // Filters read their input through here instead of calling iterate themselves, so that each pass
  // over a value is counted against the context's iteration limit.
  auto items = ops::iterate(value);
  ctx.count_iterations(items.size());
  return items;
}

std::string text_argument(Args args, std::size_t index, std::string_view name,
                          std::string fallback) {
  // The fallback stands in only for an argument that was not passed. A null passed explicitly is
  // turned into text like any other value.
  const Value* found = args.find(index, name);
  return found == nullptr ? fallback : found->str();
}

bool flag_argument(Args args, std::size_t index, std::string_view name, bool fallback) {
  // Any value will do as a flag: its truthiness decides, so 1 or a non-empty string switches it
  // on.
  const Value* found = args.find(index, name);
  return found == nullptr ? fallback : found->truthy();
}

// Pairs each item with its key before sorting, so the path lookup and case folding run once per
// item and not once per comparison. Only the key is folded; the items come out with their own
// spelling.
Value sorted(std::vector<Value> items, bool reverse, bool case_sensitive,
             const std::string& attribute, CallContext& ctx) {
  auto key = [&](const Value& item) {
    Value k = attribute.empty() ? item : lookup_path(item, attribute, ctx);
    if (!case_sensitive && k.is_text()) {
      return Value(morv_core::unicode_lower(k.json().get<std::string>()));
    }
    return k;
  };
  std::vector<std::pair<Value, Value>> keyed;
  for (auto& item : items) {
    keyed.emplace_back(key(item), item);
  }
  // Reverse flips the comparison instead of reversing the sorted list, which keeps items with
  // equal keys in input order both ways: keys 2, 1, 2 sorted in reverse give the first 2, the
  // second 2, then 1.
  std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
    int order = ops::compare(a.first, b.first);
    return reverse ? order > 0 : order < 0;
  });
  std::vector<Value> result;
  for (auto& [k, item] : keyed) {
    result.push_back(std::move(item));
  }
  return to_list(result, ctx);
}

// select / reject / selectattr / rejectattr.
Value select_items(const Value& value, Args args, CallContext& ctx, bool keep, bool by_attribute) {
  std::vector<Value> result;
  // With an attribute, the first positional argument is its name and the test moves up by one:
  // selectattr("age", "gt", 18) reads attribute age, runs the test gt and passes it 18. Without
  // one, the test name comes first.
  std::size_t first_test_arg = by_attribute ? 1 : 0;
  std::string attribute = by_attribute ? text_argument(args, 0, "attribute", "") : "";
  const Value* test =
      first_test_arg < args.positional.size() ? &args.positional[first_test_arg] : nullptr;
  Arguments test_args;
  for (std::size_t i = first_test_arg + 1; i < args.positional.size(); ++i) {
    test_args.positional.push_back(args.positional[i]);
  }
  for (const Value& item : items_of(value, ctx)) {
    Value subject = by_attribute ? lookup_path(item, attribute, ctx) : item;
    // With no test named, the subject's own truthiness decides. The attribute is only what gets
    // tested; the item it came from is what is kept.
    bool passed =
        test == nullptr ? subject.truthy() : ctx.apply_test(test->str(), subject, test_args);
    if (passed == keep) {
      result.push_back(item);
    }
  }
  return to_list(result, ctx);
}

Value map_items(const Value& value, Args args, CallContext& ctx) {
  std::vector<Value> result;
  // The largest index is one that no positional list reaches, so the argument can match by name
  // only; the first positional argument is a filter name here.
  const Value* attribute = args.find(std::numeric_limits<std::size_t>::max(), "attribute");
  for (const Value& item : items_of(value, ctx)) {
    if (attribute != nullptr) {
      Value found = lookup_path(item, attribute->str(), ctx);
      if (found.is_undefined()) {
        // An undefined result is itself the fallback, so without a default it goes into the list
        // still undefined.
        found = args.get(std::numeric_limits<std::size_t>::max(), "default", found);
      }
      result.push_back(found);
      continue;
    }
    // This is checked inside the loop, so mapping over an empty sequence gives an empty list even
    // without a filter name.
    if (args.positional.empty()) {
      throw TemplateRuntimeError("map requires a filter argument");
    }
    Arguments filter_args;
    // The first positional argument names the filter and the remaining ones are handed on with the
    // named ones: map("replace", "a", "b") applies replace with "a" and "b" to each item.
    filter_args.positional.assign(args.positional.begin() + 1, args.positional.end());
    filter_args.named = args.named;
    result.push_back(ctx.apply_filter(args.positional[0].str(), item, filter_args));
  }
  return to_list(result, ctx);
}

// Prefixes lines as it copies them. The first line gets the prefix only with `first`, empty lines
// only with `blank`: the lines a, empty, b with neither flag and a prefix of two spaces leave a
// and the empty line alone and indent b.
std::string indent(const std::string& text, const std::string& prefix, bool first, bool blank) {
  std::string result;
  std::size_t pos = 0;
  bool is_first = true;
  // The bound includes text.size() so that a text ending in a newline still yields its last, empty
  // line.
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    bool apply = (is_first ? first : true) && (blank || !line.empty());
    result += (apply ? prefix : "") + line;
    if (end == std::string::npos) {
      break;
    }
    result += '\n';
    pos = end + 1;
    is_first = false;
  }
  return result;
}

// The bytes that indentation adds to a dump: every item sits on its own line,
// indented once per level.
std::size_t indentation_bytes(const Json& value, std::size_t indent, std::size_t depth) {
  // For [1, [2]] and an indent of 2 the two outer items add 2 each and the inner one 4, so the sum
  // is 8. Line breaks and the indentation before closing brackets are not counted, which makes
  // this a lower bound; dump_json measures the finished text as well.
  std::size_t total = 0;
  if (!value.is_array() && !value.is_object()) {
    return 0;
  }
  for (const Json& item : value) {
    std::size_t line = 0;
    std::size_t nested = indentation_bytes(item, indent, depth + 1);
    if (__builtin_mul_overflow(indent, depth + 1, &line) ||
        __builtin_add_overflow(total, line, &total) ||
        __builtin_add_overflow(total, nested, &total)) {
      // A sum past the range is reported as the largest size. Wrapping round would give a small
      // number that could pass the caller's check.
      return std::numeric_limits<std::size_t>::max();
    }
  }
  return total;
}

}  // namespace

std::string dump_json(const Value& value, morv_core::JsonDumpsOptions options, const Value* indent,
                      const Value* separators, CallContext& ctx) {
  if (value.is_undefined()) {
    throw TemplatePythonError("TypeError", "Object of type Undefined is not JSON serializable");
  }
  Json data = value.to_json();
  // A null indent or null separators mean the same as leaving the argument out.
  if (indent != nullptr && !indent->json().is_null()) {
    if (!indent->is_json() || !ops::is_integer(indent->json())) {
      throw TemplatePythonError("TypeError",
                                "indent must be an integer, not " + indent->type_name());
    }
    std::int64_t spaces = ops::as_integer(*indent);
    if (spaces > 0) {
      // The indentation is sized before dumping, because a small value with a huge indent would
      // otherwise build an enormous string first and be refused only afterwards.
      ctx.check_size(indentation_bytes(data, static_cast<std::size_t>(spaces), 0));
    }
    // Clamping makes the narrowing to int lossless: every negative width becomes -1 and very wide
    // ones stop at INT32_MAX.
    options.indent = static_cast<int>(std::clamp<std::int64_t>(spaces, -1, INT32_MAX));
  }
  if (separators != nullptr && !separators->json().is_null()) {
    const Json& pair = separators->json();
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
      throw TemplatePythonError("TypeError",
                                "separators must be a pair of strings, not " + separators->repr());
    }
    options.item_separator = pair[0].get<std::string>();
    options.key_separator = pair[1].get<std::string>();
  }
  std::string dumped;
  try {
    dumped = morv_core::json_dumps(data, options);
  } catch (...) {
    // Whatever the dump throws is passed on from here as a template error. This call must not
    // return, or the empty string would go on as the result.
    ops::rethrow_as_template_error();
  }
  ctx.check_size(dumped.size());
  return dumped;
}

namespace {

// Jinja's tojson: sorted keys, markup-safe.
Value html_safe_json(const Value& value, Args args, CallContext& ctx) {
  morv_core::JsonDumpsOptions options;
  options.sort_keys = true;
  std::string dumped = dump_json(value, options, args.find(0, "indent"), nullptr, ctx);
  std::string result;
  // In a dump without custom separators these four characters occur only inside strings, where a
  // six-character escape stands for the same character. The text therefore still parses to the
  // same value while holding no character that HTML treats as markup.
  for (char c : dumped) {
    switch (c) {
      case '<':
        result += "\\u003c";
        break;
      case '>':
        result += "\\u003e";
        break;
      case '&':
        result += "\\u0026";
        break;
      case '\'':
        result += "\\u0027";
        break;
      default:
        result += c;
    }
  }
  // The size is checked once more, since each replaced character grew from one byte to six.
  ctx.check_size(result.size());
  // The result is marked safe so that the escape filter returns it as it is and does not escape it
  // a second time.
  return Value::safe_text(std::move(result));
}

// Scales, rounds and scales back: 42.55 with "ceil" and precision 1 becomes 425.5, then 426, then
// 42.6. A negative precision rounds to tens or hundreds. "common" rounds halves away from zero, so
// 2.5 gives 3, unlike python_round below.
double round_half(double number, std::int64_t precision, const std::string& method) {
  double scale = std::pow(10.0, static_cast<double>(precision));
  double scaled = number * scale;
  if (method == "ceil") {
    return std::ceil(scaled) / scale;
  }
  if (method == "floor") {
    return std::floor(scaled) / scale;
  }
  if (method != "common") {
    throw TemplateRuntimeError("method must be 'common', 'ceil' or 'floor'");
  }
  return std::round(scaled) / scale;
}

Value extreme(const std::vector<Value>& items, bool largest, const std::string& attribute,
              bool case_sensitive, CallContext& ctx) {
  // The max and min filters pass this undefined value on; the functions of the same names test for
  // an empty sequence beforehand and raise.
  if (items.empty()) {
    return Value::undefined("No aggregated item, sequence was empty.");
  }
  auto key = [&](const Value& item) {
    Value k = attribute.empty() ? item : lookup_path(item, attribute, ctx);
    if (!case_sensitive && k.is_text()) {
      return Value(morv_core::unicode_lower(k.json().get<std::string>()));
    }
    return k;
  };
  const Value* best = &items[0];
  for (const Value& item : items) {
    int order = ops::compare(key(item), key(*best));
    // The comparison is strict, so the earliest of several equal items wins. `best` points into
    // `items`, which is left unchanged throughout, and the winner is returned as a copy with its
    // own spelling, whatever folding its key went through.
    if (largest ? order > 0 : order < 0) {
      best = &item;
    }
  }
  return *best;
}

Value sum_items(const std::vector<Value>& items, const Value& start, const std::string& attribute,
                CallContext& ctx) {
  // Adds with the template's own "+" operator, so what can be summed is what "+" accepts. With no
  // items the start value comes back unchanged.
  Value total = start;
  for (const Value& item : items) {
    total =
        ops::binary("+", total, attribute.empty() ? item : lookup_path(item, attribute, ctx), ctx);
  }
  return total;
}

Value xml_attributes(const Value& value, Args args, CallContext&) {
  std::string result;
  bool leading_space = flag_argument(args, 0, "autospace", true);
  Json data = value.to_json();
  for (const auto& item : data.items()) {
    if (item.value().is_null()) {
      continue;
    }
    // Each pair is written with a space before it, which is what a caller appending to a tag name
    // wants; without autospace the single space at the very front is removed at the end. Pairs
    // with a null value leave no trace.
    result += " " + item.key() + "=\"" + ops::escape_html(Value(item.value()).str()) + "\"";
  }
  if (!leading_space && !result.empty()) {
    result.erase(0, 1);
  }
  return Value::safe_text(std::move(result));
}

// Jinja's title filter: words start after blanks, dashes and opening
// brackets; a word's first character is upper case, the rest lower case.
std::string title_words(const std::string& text) {
  std::string result;
  bool word_start = true;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // The text is walked by code point, since case mapping needs whole characters. "foo-bAR (baz"
    // becomes "Foo-Bar (Baz": the dash, the blank and the bracket are copied as they are and each
    // marks the next character as the start of a word.
    auto decoded = morv_core::decode_utf8(text, pos);
    std::string_view character = std::string_view(text).substr(pos, decoded.length);
    pos += decoded.length;
    bool separator = morv_core::is_unicode_space(decoded.code_point) ||
                     std::string_view("-({[<").find(character) != std::string_view::npos;
    if (separator) {
      result += character;
      word_start = true;
    } else {
      result +=
          word_start ? morv_core::unicode_upper(character) : morv_core::unicode_lower(character);
      word_start = false;
    }
  }
  return result;
}

// Jinja's slice filter: `count` columns, the first ones one longer when the
// items do not divide evenly; `fill_with` pads the short ones.
Value slice_columns(const Value& value, Args args, CallContext& ctx) {
  std::vector<Value> items = items_of(value, ctx);
  std::int64_t count = ops::as_integer(args.get(0, "slices", Value()));
  // Negative counts are refused together with zero. The cast to an unsigned type and the division
  // below both rely on a positive count.
  if (count <= 0) {
    throw TemplatePythonError("ZeroDivisionError", "integer division or modulo by zero");
  }
  // The columns are counted as well as the items, because a large count makes that many columns
  // even from an empty input.
  ctx.check_items(static_cast<std::size_t>(count));
  const Value* fill = args.find(1, "fill_with");
  bool padded = fill != nullptr && !(fill->is_json() && fill->json().is_null());
  auto slices = static_cast<std::size_t>(count);
  // Seven items in three columns give per_slice 2 and with_extra 1. The first column takes items 0
  // to 2 and raises the offset to 1, so the next ones start at 3 and 5 and hold two items each.
  std::size_t per_slice = items.size() / slices;
  std::size_t with_extra = items.size() % slices;
  std::size_t offset = 0;
  Json columns = Json::array();
  for (std::size_t number = 0; number < slices; ++number) {
    std::size_t start = offset + number * per_slice;
    if (number < with_extra) {
      ++offset;
    }
    // The end uses the offset after it was raised, which is what gives a column among the first
    // `with_extra` its additional item.
    std::size_t end = offset + (number + 1) * per_slice;
    Json column = Json::array();
    for (std::size_t i = start; i < end && i < items.size(); ++i) {
      column.push_back(items[i].to_json());
    }
    if (padded && number >= with_extra) {
      column.push_back(fill->to_json());
    }
    columns.push_back(std::move(column));
  }
  ctx.check_built(columns);
  return Value(std::move(columns));
}

// Jinja's groupby: items sorted by the attribute, one (grouper, list) named
// tuple per run of equal keys; without case sensitivity the grouper is the
// first item's own value.
Value group_by(const Value& value, Args args, CallContext& ctx) {
  std::string attribute = text_argument(args, 0, "attribute", "");
  const Value* fallback = args.find(1, "default");
  bool case_sensitive = flag_argument(args, 2, "case_sensitive", false);
  auto key_of = [&](const Value& item, bool fold) {
    // The default replaces an undefined key before folding, so items without the attribute are
    // grouped together with those that hold the default value.
    Value key = lookup_path(item, attribute, ctx);
    if (key.is_undefined() && fallback != nullptr) {
      key = *fallback;
    }
    if (fold && key.is_text()) {
      key = Value(morv_core::unicode_lower(key.json().get<std::string>()));
    }
    return key;
  };
  std::vector<std::pair<Value, Value>> keyed;
  for (const Value& item : items_of(value, ctx)) {
    keyed.emplace_back(key_of(item, !case_sensitive), item);
  }
  // Sorting puts equal keys next to each other, which the run detection below depends on. It is
  // stable, so the members of a group keep their input order.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return ops::compare(a.first, b.first) < 0; });
  Json groups = Json::array();
  for (std::size_t i = 0; i < keyed.size();) {
    Json members = Json::array();
    std::size_t j = i;
    for (; j < keyed.size() && ops::equals(keyed[j].first, keyed[i].first); ++j) {
      members.push_back(keyed[j].second.to_json());
    }
    // The grouper is looked up again without folding: "Paris" followed by "paris" make one group,
    // named "Paris" after the member that came first.
    groups.push_back(Json::array({key_of(keyed[i].second, false).to_json(), std::move(members)}));
    i = j;
  }
  ctx.check_built(groups);
  return Value::named_tuples(std::move(groups), {"grouper", "list"});
}

// Markup's striptags: comments and tags removed, entities decoded, runs of
// whitespace made one space.
std::string strip_tags(const std::string& text) {
  // Works in three passes whose order matters. Tags go before entities are decoded, so an encoded
  // angle bracket ends up as text and is not taken for a tag; whitespace is folded last, so blanks
  // written as entities are folded too.
  std::string bare;
  for (std::size_t pos = 0; pos < text.size();) {
    // Comments are tried before tags because they may contain a closing angle bracket, at which
    // the tag rule would stop too early. An opening bracket that is never closed stays in the
    // text.
    if (text.compare(pos, 4, "<!--") == 0) {
      std::size_t end = text.find("-->", pos + 4);
      if (end != std::string::npos) {
        pos = end + 3;
        continue;
      }
    }
    if (text[pos] == '<') {
      std::size_t end = text.find('>', pos + 1);
      if (end != std::string::npos) {
        pos = end + 1;
        continue;
      }
    }
    bare += text[pos++];
  }
  std::string decoded;
  for (std::size_t pos = 0; pos < bare.size();) {
    std::size_t end = bare[pos] == '&' ? bare.find(';', pos) : std::string::npos;
    // The limit leaves at most nine characters between the ampersand and the semicolon. A plain
    // ampersand with a semicolon much later in the sentence is therefore kept as it stands.
    if (end != std::string::npos && end - pos <= 10) {
      std::string entity = bare.substr(pos + 1, end - pos - 1);
      static const std::pair<const char*, char32_t> kNamed[] = {
          {"amp", U'&'},         {"lt", U'<'},         {"gt", U'>'},         {"quot", U'"'},
          {"apos", U'\''},       {"nbsp", U'\u00A0'},  {"copy", U'\u00A9'},  {"reg", U'\u00AE'},
          {"hellip", U'\u2026'}, {"mdash", U'\u2014'}, {"ndash", U'\u2013'}, {"euro", U'\u20AC'}};
      std::optional<char32_t> code;
      if (entity.size() > 1 && entity[0] == '#') {
        bool hex = entity[1] == 'x' || entity[1] == 'X';
        std::string digits = entity.substr(hex ? 2 : 1);
        // At most seven digits are accepted, so the number always fits an unsigned long and stoul
        // cannot throw for range. Values past 0x10FFFF become the replacement character; for
        // example #65 and #x41 both give the letter A.
        if (!digits.empty() &&
            digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") ==
                std::string::npos &&
            digits.size() <= 7) {
          unsigned long number = std::stoul(digits, nullptr, hex ? 16 : 10);
          code = number <= 0x10FFFF ? static_cast<char32_t>(number) : U'\uFFFD';
        }
      } else {
        for (const auto& [name, point] : kNamed) {
          if (entity == name) {
            code = point;
          }
        }
      }
      // An unknown name sets no code, and then only the ampersand is copied here; the characters
      // after it follow one by one.
      if (code) {
        morv_core::append_utf8(decoded, *code);
        pos = end + 1;
        continue;
      }
    }
    decoded += bare[pos++];
  }
  std::string result;
  for (std::size_t pos = 0; pos < decoded.size();) {
    auto character = morv_core::decode_utf8(decoded, pos);
    if (morv_core::is_unicode_space(character.code_point)) {
      // A blank is written only after a non-blank, which drops leading whitespace and folds runs.
      // At most one blank can then be left at the end, so a single pop_back is enough.
      if (!result.empty() && result.back() != ' ') {
        result += ' ';
      }
    } else {
      result.append(decoded, pos, character.length);
    }
    pos += character.length;
  }
  if (!result.empty() && result.back() == ' ') {
    result.pop_back();
  }
  return result;
}

// Fills the table that builtin_filters keeps. Names set to the same lambda are aliases: count and
// length, d and default, e and escape. The lambdas capture nothing, so the table can be copied and
// shared freely; what belongs to one call arrives through the arguments and the context.
FilterTable make_filters() {
  FilterTable table;
  table.set("abs", [](const Value& v, Args, CallContext&) {
    // Integers stay integers and avoid the detour through double, which would lose digits above 2
    // to the 53rd: 9007199254740993 has no exact double.
    if (ops::is_integer(v.json())) {
      return ops::is_negative_integer(v) ? ops::negate(v) : v;
    }
    return Value(std::fabs(ops::as_double(v)));
  });
  table.set("attr", [](const Value& v, Args args, CallContext& ctx) {
    return ctx.get_attribute(v, text_argument(args, 0, "name", ""));
  });
  table.set("batch", [](const Value& v, Args args, CallContext& ctx) {
    std::int64_t size = ops::as_integer(args.get(0, "linecount", Value(1)));
    if (size <= 0) {
      throw TemplateRuntimeError("batch size must be positive");
    }
    Json result = Json::array();
    Json current = Json::array();
    for (const Value& item : items_of(v, ctx)) {
      current.push_back(item.to_json());
      if (static_cast<std::int64_t>(current.size()) == size) {
        result.push_back(std::move(current));
        // The array was moved from, so it is replaced by a fresh one before the next item is
        // added.
        current = Json::array();
      }
    }
    // Only an incomplete last row gets here: 1 to 5 with a linecount of 2 gives [1, 2], [3, 4] and
    // [5], or [5, 0] when filled with 0. An input that divides evenly leaves nothing over and adds
    // no empty row.
    if (!current.empty()) {
      if (const Value* fill = args.find(1, "fill_with"); fill && !fill->json().is_null()) {
        while (static_cast<std::int64_t>(current.size()) < size) {
          current.push_back(fill->to_json());
        }
      }
      result.push_back(std::move(current));
    }
    ctx.check_built(result);
    return Value(std::move(result));
  });
  table.set("capitalize", [](const Value& v, Args, CallContext&) {
    return Value(morv_core::unicode_capitalize(v.str()));
  });
  table.set("center", [](const Value& v, Args args, CallContext& ctx) {
    std::string text = v.str();
    // A negative width counts as 0 and returns the text unchanged. The width is checked before any
    // padding is built, and the text is measured in characters, not bytes.
    std::size_t width = static_cast<std::size_t>(
        std::max<std::int64_t>(0, ops::as_integer(args.get(0, "width", Value(80)))));
    ctx.check_size(width);
    std::size_t length = morv_core::utf8_length(text);
    if (width <= length) {
      return Value(std::move(text));
    }
    std::size_t total = width - length;
    // When the padding is odd, the extra blank goes left only if the width is odd too, as Python's
    // str.center does. "ab" in width 5 gets 2 blanks left and 1 right; "abc" in width 6 gets 1
    // left and 2 right.
    std::size_t left = total / 2 + (total & width & 1);
    return Value(std::string(left, ' ') + text + std::string(total - left, ' '));
  });
  auto length = [](const Value& v, Args, CallContext&) {
    return Value(Json(static_cast<std::int64_t>(ops::length(v))));
  };
  table.set("count", length);
  auto fallback = [](const Value& v, Args args, CallContext&) {
    Value replacement = args.get(0, "default_value", Value(""));
    bool boolean = flag_argument(args, 1, "boolean", false);
    // Without `boolean` only an undefined value is replaced, so an empty string, 0 or false is
    // kept.
    if (v.is_undefined() || (boolean && !v.truthy())) {
      return replacement;
    }
    return v;
  };
  table.set("d", fallback);
  table.set("default", fallback);
  table.set("dictsort", [](const Value& v, Args args, CallContext& ctx) {
    bool case_sensitive = flag_argument(args, 0, "case_sensitive", false);
    std::string by = text_argument(args, 1, "by", "key");
    bool reverse = flag_argument(args, 2, "reverse", false);
    ops::require_defined(v);
    std::vector<Value> pairs;
    Json data = v.to_json();
    for (const auto& item : data.items()) {
      pairs.push_back(Value::tuple(Json::array({item.key(), item.value()})));
    }
    // The pairs are tuples, so the path "0" sorts by key and "1" by value. Any `by` other than
    // "value" sorts by key.
    return sorted(std::move(pairs), reverse, case_sensitive, by == "value" ? "1" : "0", ctx);
  });
  auto escape = [](const Value& v, Args, CallContext&) {
    // Text already marked safe passes through, so applying the filter twice escapes once.
    // forceescape below ignores the mark and escapes regardless.
    return v.is_safe() ? v : Value::safe_text(ops::escape_html(v.str()));
  };
  table.set("e", escape);
  table.set("escape", escape);
  table.set("first", [](const Value& v, Args, CallContext& ctx) {
    auto items = items_of(v, ctx);
    return items.empty() ? Value::undefined("No first item, sequence was empty.") : items.front();
  });
  table.set("float", [](const Value& v, Args args, CallContext&) {
    Value fallback_value = args.get(0, "default", Value(0.0));
    if (v.is_json() && ops::is_number(v.json())) {
      return Value(ops::as_double(v));
    }
    try {
      std::size_t used = 0;
      std::string text = v.str();
      double number = std::stod(text, &used);
      // The whole text has to be a number: "1.5x" stops after three characters and gives the
      // default. stod throws for text without a number and for one out of range, which the handler
      // turns into the default as well.
      return used == text.size() ? Value(number) : fallback_value;
    } catch (const std::exception&) {
      return fallback_value;
    }
  });
  table.set("forceescape", [](const Value& v, Args, CallContext&) {
    return Value::safe_text(ops::escape_html(v.str()));
  });
  table.set("format", [](const Value& v, Args args, CallContext& ctx) {
    if (!args.positional.empty() && !args.named.empty()) {
      throw TemplateRuntimeError("can't handle positional and keyword arguments at the same time");
    }
    if (!args.named.empty()) {
      // Named arguments are gathered in one dict object that serves both as the only operand and
      // as the mapping from which named placeholders are filled.
      auto mapping = std::make_shared<Object>("dict");
      for (const auto& [name, value] : args.named) {
        mapping->set(name, value);
      }
      Value operand = Value::object(mapping);
      return Value(ops::percent_format(v.str(), {operand}, &operand, ctx));
    }
    return Value(ops::percent_format(v.str(), args.positional, nullptr, ctx));
  });
  table.set("indent", [](const Value& v, Args args, CallContext& ctx) {
    Value width = args.get(0, "width", Value(4));
    std::string text = v.str();
    // A text width is itself the prefix, while a number means that many blanks, with negative ones
    // counted as none.
    std::size_t prefix_size =
        width.is_text()
            ? width.str().size()
            : static_cast<std::size_t>(std::max<std::int64_t>(0, ops::as_integer(width)));
    // Each line gets the prefix: refuse before building any of it.
    std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    std::size_t total = 0;
    // Each line is counted with a prefix, even those that will get none, so the estimate is never
    // below the real size: 3 lines of 20 bytes in total with a width of 4 count as 32. An overflow
    // becomes the largest size for the check to judge.
    if (__builtin_mul_overflow(prefix_size, lines, &total) ||
        __builtin_add_overflow(total, text.size(), &total)) {
      total = std::numeric_limits<std::size_t>::max();
    }
    ctx.check_size(total);
    std::string prefix = width.is_text() ? width.str() : std::string(prefix_size, ' ');
    std::string result = indent(text, prefix, flag_argument(args, 1, "first", false),
                                flag_argument(args, 2, "blank", false));
    ctx.check_size(result.size());
    return Value(std::move(result));
  });
  table.set("int", [](const Value& v, Args args, CallContext&) {
    Value fallback_value = args.get(0, "default", Value(0));
    if (v.is_json() && ops::is_number(v.json())) {
      // Integers are returned untouched, so large ones lose no digits. Booleans take the same way
      // as floats and come out as a number.
      return ops::is_integer(v.json()) && !v.json().is_boolean() ? v
                                                                 : ops::truncate(ops::as_double(v));
    }
    try {
      std::size_t used = 0;
      std::string text = v.str();
      int base = static_cast<int>(ops::as_integer(args.get(1, "base", Value(10))));
      long long number = std::stoll(text, &used, base);
      // As with float, trailing characters mean the default, so "12px" is not read as 12. Text
      // beyond 64 bits makes stoll throw and ends in the default too.
      return used == text.size() ? Value(Json(static_cast<std::int64_t>(number))) : fallback_value;
    } catch (const std::exception&) {
      return fallback_value;
    }
  });
  table.set("items", [](const Value& v, Args, CallContext& ctx) {
    if (v.is_undefined()) {
      return Value(Json::array());
    }
    // A value that has dict keys answers through its own items method. Others are read as a JSON
    // object, whose keys are strings.
    if (v.dict_keys() != nullptr) {
      return ctx.call(ops::method(v, "items"), Arguments{});
    }
    Json result = Json::array();
    Json data = v.to_json();
    for (const auto& item : data.items()) {
      result.push_back(Json::array({item.key(), item.value()}));
    }
    ctx.count_iterations(result.size());
    return Value::tuples(std::move(result));
  });
  table.set("join", [](const Value& v, Args args, CallContext& ctx) {
    std::string separator = text_argument(args, 0, "d", "");
    const Value* attribute = args.find(1, "attribute");
    std::string result;
    bool first = true;
    for (const Value& item : items_of(v, ctx)) {
      Value part = attribute ? lookup_path(item, attribute->str(), ctx) : item;
      result += (first ? "" : separator) + part.str();
      first = false;
      // The size is checked after every item, so a join that grows too large stops partway and not
      // after the whole string has been built.
      ctx.check_size(result.size());
    }
    return Value(std::move(result));
  });
  table.set("last", [](const Value& v, Args, CallContext& ctx) {
    auto items = items_of(v, ctx);
    return items.empty() ? Value::undefined("No last item, sequence was empty.") : items.back();
  });
  table.set("length", length);
  table.set("list",
            [](const Value& v, Args, CallContext& ctx) { return to_list(items_of(v, ctx), ctx); });
  table.set("lower", [](const Value& v, Args, CallContext&) {
    return Value(morv_core::unicode_lower(v.str()));
  });
  table.set("map", map_items);
  table.set("max", [](const Value& v, Args args, CallContext& ctx) {
    return extreme(items_of(v, ctx), true, text_argument(args, 1, "attribute", ""),
                   flag_argument(args, 0, "case_sensitive", false), ctx);
  });
  table.set("min", [](const Value& v, Args args, CallContext& ctx) {
    return extreme(items_of(v, ctx), false, text_argument(args, 1, "attribute", ""),
                   flag_argument(args, 0, "case_sensitive", false), ctx);
  });
  table.set("pprint", [](const Value& v, Args, CallContext&) { return Value(v.repr()); });
  table.set("reject", [](const Value& v, Args args, CallContext& ctx) {
    return select_items(v, args, ctx, false, false);
  });
  table.set("rejectattr", [](const Value& v, Args args, CallContext& ctx) {
    return select_items(v, args, ctx, false, true);
  });
  table.set("replace", [](const Value& v, Args args, CallContext& ctx) {
    // The value is turned into text first, so numbers can be used as well, and the work is left to
    // the string method. An omitted count is passed on as -1.
    Value text(v.str());
    Arguments method_args;
    method_args.positional = {args.get(0, "old", Value("")), args.get(1, "new", Value("")),
                              args.get(2, "count", Value(-1))};
    return ctx.call(ops::method(text, "replace"), method_args);
  });
  table.set("reverse", [](const Value& v, Args, CallContext& ctx) {
    if (v.is_text()) {
      // Text is reversed character by character, because reversing its bytes would tear multi-byte
      // characters apart.
      auto chars = ops::characters(v.json().get<std::string>());
      std::string result;
      for (auto it = chars.rbegin(); it != chars.rend(); ++it) {
        result += *it;
      }
      return Value(std::move(result));
    }
    auto items = items_of(v, ctx);
    std::reverse(items.begin(), items.end());
    return to_list(items, ctx);
  });
  table.set("round", [](const Value& v, Args args, CallContext&) {
    // The result is a float even for an integer input, whatever the precision.
    return Value(round_half(ops::as_double(v), ops::as_integer(args.get(0, "precision", Value(0))),
                            text_argument(args, 1, "method", "common")));
  });
  table.set("safe", [](const Value& v, Args, CallContext&) { return Value::safe_text(v.str()); });
  table.set("select", [](const Value& v, Args args, CallContext& ctx) {
    return select_items(v, args, ctx, true, false);
  });
  table.set("selectattr", [](const Value& v, Args args, CallContext& ctx) {
    return select_items(v, args, ctx, true, true);
  });
  table.set("slice", slice_columns);
  table.set("groupby", group_by);
  table.set("striptags",
            [](const Value& v, Args, CallContext&) { return Value(strip_tags(v.str())); });
  table.set("sort", [](const Value& v, Args args, CallContext& ctx) {
    return sorted(items_of(v, ctx), flag_argument(args, 0, "reverse", false),
                  flag_argument(args, 1, "case_sensitive", false),
                  text_argument(args, 2, "attribute", ""), ctx);
  });
  // Text marked safe is returned as it is; converting it would lose the mark.
  table.set("string",
            [](const Value& v, Args, CallContext&) { return v.is_safe() ? v : Value(v.str()); });
  table.set("sum", [](const Value& v, Args args, CallContext& ctx) {
    return sum_items(items_of(v, ctx), args.get(1, "start", Value(0)),
                     text_argument(args, 0, "attribute", ""), ctx);
  });
  table.set("title",
            [](const Value& v, Args, CallContext&) { return Value(title_words(v.str())); });
  table.set("tojson", html_safe_json);
  table.set("trim", [](const Value& v, Args args, CallContext& ctx) {
    Arguments strip_args;
    // Without `chars` the method is called with no argument at all, which leaves the choice of
    // what to strip to strip itself.
    if (const Value* chars = args.find(0, "chars")) {
      strip_args.positional.push_back(*chars);
    }
    return ctx.call(ops::method(Value(v.str()), "strip"), strip_args);
  });
  table.set("truncate", [](const Value& v, Args args, CallContext&) {
    std::string text = v.str();
    auto length = static_cast<std::size_t>(
        std::max<std::int64_t>(0, ops::as_integer(args.get(0, "length", Value(255)))));
    bool killwords = flag_argument(args, 1, "killwords", false);
    std::string end = text_argument(args, 2, "end", "...");
    auto leeway = static_cast<std::size_t>(
        std::max<std::int64_t>(0, ops::as_integer(args.get(3, "leeway", Value(5)))));
    std::size_t size = morv_core::utf8_length(text);
    // A text only slightly too long is left whole: with length 10 and leeway 5, up to 15
    // characters pass. Both numbers come from non-negative 64-bit signed values, so their unsigned
    // sum cannot wrap.
    if (size <= length + leeway) {
      return Value(std::move(text));
    }
    // The ending counts towards the length. "The quick brown fox" with length 10 keeps 7
    // characters, "The qui", which is cut back to the last blank and gives "The..."; with
    // killwords it is "The qui...". An ending as long as the length or longer leaves only the
    // ending.
    std::size_t keep =
        length > morv_core::utf8_length(end) ? length - morv_core::utf8_length(end) : 0;
    std::string cut(morv_core::utf8_prefix(text, keep));
    if (!killwords) {
      std::size_t space = cut.rfind(' ');
      if (space != std::string::npos) {
        cut.erase(space);
      }
    }
    return Value(cut + end);
  });
  table.set("unique", [](const Value& v, Args args, CallContext& ctx) {
    bool case_sensitive = flag_argument(args, 0, "case_sensitive", false);
    std::string attribute = text_argument(args, 1, "attribute", "");
    std::vector<Value> seen;
    std::vector<Value> result;
    for (const Value& item : items_of(v, ctx)) {
      Value key = attribute.empty() ? item : lookup_path(item, attribute, ctx);
      if (!case_sensitive && key.is_text()) {
        key = Value(morv_core::unicode_lower(key.json().get<std::string>()));
      }
      // Each key is compared with every key seen so far, so the cost grows with the square of the
      // number of distinct items. The first of several equal items is kept, in its own spelling
      // and at its own place.
      bool duplicate = std::any_of(seen.begin(), seen.end(),
                                   [&](const Value& other) { return ops::equals(other, key); });
      if (!duplicate) {
        seen.push_back(key);
        result.push_back(item);
      }
    }
    return to_list(result, ctx);
  });
  table.set("upper", [](const Value& v, Args, CallContext&) {
    return Value(morv_core::unicode_upper(v.str()));
  });
  table.set("wordcount", [](const Value& v, Args, CallContext& ctx) {
    Arguments none_args;
    Value words = ctx.call(ops::method(Value(v.str()), "split"), none_args);
    return Value(Json(static_cast<std::int64_t>(words.json().size())));
  });
  table.set("xmlattr", xml_attributes);
  return table;
}

// The items that `range(...)` yields, refused past the sandbox's limit.
Value range(Args args, CallContext& ctx) {
  std::int64_t start = 0;
  std::int64_t stop = 0;
  std::int64_t step = 1;
  const auto& p = args.positional;
  if (p.size() == 1) {
    stop = ops::as_integer(p[0]);
  } else if (p.size() == 2 || p.size() == 3) {
    start = ops::as_integer(p[0]);
    stop = ops::as_integer(p[1]);
    step = p.size() == 3 ? ops::as_integer(p[2]) : 1;
  } else {
    throw TemplatePythonError(
        "TypeError", "range expected at most 3 arguments, got " + std::to_string(p.size()));
  }
  if (step == 0) {
    throw TemplatePythonError("ValueError", "range() arg 3 must not be zero");
  }
  // The difference is taken in floating point because stop - start can leave the 64-bit range, for
  // example from a large negative start to a large positive stop.
  long double span =
      step > 0 ? static_cast<long double>(stop) - start : static_cast<long double>(start) - stop;
  // Rounding up counts the last, partial step: range(0, 10, 3) gives ceil(10 / 3) = 4 items, 0, 3,
  // 6 and 9. A range that points away from its stop has a span of zero or less and is empty.
  long double count = span <= 0 ? 0 : std::ceil(span / std::fabs(static_cast<long double>(step)));
  // The count is refused before the list is built, and only a count within the limit reaches the
  // cast to size_t below.
  if (count > static_cast<long double>(ctx.max_range())) {
    throw SecurityError("Range too big. The sandbox blocks ranges larger than MAX_RANGE (" +
                        std::to_string(ctx.max_range()) + ").");
  }
  ctx.count_iterations(static_cast<std::size_t>(count));
  Json items = Json::array();
  for (std::int64_t i = start; step > 0 ? i < stop : i > stop; i += step) {
    items.push_back(i);
  }
  return Value(std::move(items));
}

// The items of a call like max(a, b) or max(seq).
std::vector<Value> spread(Args args, CallContext& ctx) {
  // A single argument is the sequence to read; several are themselves the items. No arguments give
  // an empty list, which the callers max and min report as an error.
  if (args.positional.size() == 1) {
    return items_of(args.positional[0], ctx);
  }
  return args.positional;
}

// Rounds halves to the even neighbour, as Python's round does: 2.5 gives 2 and 3.5 gives 4. The
// round filter goes through round_half instead, where 2.5 gives 3.
double python_round(double number, std::int64_t digits) {
  double scale = std::pow(10.0, static_cast<double>(digits));
  double scaled = number * scale;
  double rounded = std::nearbyint(scaled);  // the default mode: half to even
  return rounded / scale;
}

// Builds the whole set of Python functions. Templates are given only the few that builtin_globals
// picks; the others are fetched one at a time through python_builtin.
GlobalTable make_python_builtins() {
  GlobalTable table;
  table.set("range", Value::function("range", range));
  table.set(
      "len", Value::function("len", [](Args args, CallContext&) {
        return Value(Json(static_cast<std::int64_t>(ops::length(args.get(0, "obj", Value())))));
      }));
  table.set("enumerate", Value::function("enumerate", [](Args args, CallContext& ctx) {
              std::int64_t index = ops::as_integer(args.get(1, "start", Value(0)));
              Json result = Json::array();
              for (const Value& item : items_of(args.get(0, "iterable", Value()), ctx)) {
                // The index is advanced as it is written, so numbering begins at `start` itself.
                result.push_back(Json::array({index++, item.to_json()}));
              }
              ctx.check_built(result);
              return Value::tuples(std::move(result));
            }));
  table.set("zip", Value::function("zip", [](Args args, CallContext& ctx) {
              std::vector<std::vector<Value>> columns;
              std::size_t rows = std::numeric_limits<std::size_t>::max();
              for (const Value& sequence : args.positional) {
                columns.push_back(items_of(sequence, ctx));
                rows = std::min(rows, columns.back().size());
              }
              Json result = Json::array();
              // Rows stop at the shortest sequence. With no arguments `rows` still holds the
              // largest size, so the test for empty columns is what ends the loop at once.
              for (std::size_t row = 0; !columns.empty() && row < rows; ++row) {
                Json tuple = Json::array();
                for (const auto& column : columns) {
                  tuple.push_back(column[row].to_json());
                }
                result.push_back(std::move(tuple));
              }
              ctx.check_built(result);
              return Value::tuples(std::move(result));
            }));
  for (bool largest : {true, false}) {
    std::string name = largest ? "max" : "min";
    // Both values are captured by copy, since the function outlives the loop iteration that made
    // them. The comparison is case-sensitive here, whereas the filters of the same names ignore
    // case unless told otherwise.
    table.set(name, Value::function(name, [largest, name](Args args, CallContext& ctx) {
                auto items = spread(args, ctx);
                if (items.empty()) {
                  throw TemplatePythonError("ValueError", name + "() arg is an empty sequence");
                }
                return extreme(items, largest, "", true, ctx);
              }));
  }
  table.set("sum", Value::function("sum", [](Args args, CallContext& ctx) {
              return sum_items(items_of(args.get(0, "iterable", Value()), ctx),
                               args.get(1, "start", Value(0)), "", ctx);
            }));
  table.set("abs", Value::function("abs", [](Args args, CallContext&) {
              Value number = args.get(0, "x", Value());
              if (ops::is_integer(number.json())) {
                return ops::is_negative_integer(number) ? ops::negate(number) : number;
              }
              return Value(std::fabs(ops::as_double(number)));
            }));
  table.set("round", Value::function("round", [](Args args, CallContext&) {
              Value number = args.get(0, "number", Value());
              const Value* digits = args.find(1, "ndigits");
              // Without digits, or with null digits, the result is an integer, so round(2.5) gives
              // 2 and not 2.0.
              if (digits == nullptr || digits->json().is_null()) {
                return ops::truncate(python_round(ops::as_double(number), 0));
              }
              if (ops::is_integer(number.json())) {
                return number;
              }
              return Value(python_round(ops::as_double(number), ops::as_integer(*digits)));
            }));
  table.set("dict", Value::function("dict", [](Args args, CallContext& ctx) {
              Json result = Json::object();
              if (!args.positional.empty()) {
                result = args.positional[0].to_json();
              }
              // Named arguments are written after the positional mapping, so they win where both
              // give the same key.
              for (const auto& [name, value] : args.named) {
                result[name] = value.to_json();
              }
              ctx.check_built(result);
              return Value(std::move(result));
            }));
  table.set("namespace", Value::function("namespace", [](Args args, CallContext&) {
              auto object = std::make_shared<Object>("Namespace", true);
              if (!args.positional.empty()) {
                Json data = args.positional[0].to_json();
                for (const auto& item : data.items()) {
                  object->set(item.key(), Value(item.value()));
                }
              }
              for (const auto& [name, value] : args.named) {
                object->set(name, value);
              }
              return Value::object(std::move(object));
            }));
  table.set("list", Value::function("list", [](Args args, CallContext& ctx) {
              return to_list(items_of(args.get(0, "iterable", Value(Json::array())), ctx), ctx);
            }));
  table.set("str", Value::function("str", [](Args args, CallContext&) {
              return Value(args.get(0, "object", Value("")).str());
            }));
  table.set("bool", Value::function("bool", [](Args args, CallContext&) {
              return Value(args.get(0, "x", Value(false)).truthy());
            }));
  table.set("int", Value::function("int", [](Args args, CallContext& ctx) {
              // Conversion is left to the filter of the same name, so the function and the filter
              // read a value alike.
              return ctx.apply_filter("int", args.get(0, "x", Value(0)), Arguments{});
            }));
  table.set("float", Value::function("float", [](Args args, CallContext& ctx) {
              return ctx.apply_filter("float", args.get(0, "x", Value(0.0)), Arguments{});
            }));
  return table;
}

const GlobalTable& python_builtins() {
  // Built on first use and kept for the life of the program; the language makes this
  // initialization run once even with several threads. Building it anew for each lookup would
  // repeat all the registrations.
  static const GlobalTable table = make_python_builtins();
  return table;
}

// Equality names are answered before the values are ordered, so values that ops::compare cannot
// order can still be tested for equality. The last return serves "ge" and ">=", and relies on
// run_test letting only listed names through.
bool compare_test(std::string_view name, const Value& value, const Value& other) {
  if (name == "eq" || name == "equalto" || name == "==") {
    return ops::equals(value, other);
  }
  if (name == "ne" || name == "!=") {
    return !ops::equals(value, other);
  }
  int order = ops::compare(value, other);
  if (name == "lt" || name == "lessthan" || name == "<") {
    return order < 0;
  }
  if (name == "le" || name == "<=") {
    return order <= 0;
  }
  if (name == "gt" || name == "greaterthan" || name == ">") {
    return order > 0;
  }
  return order >= 0;
}

// Has to stay in step with run_test. A name added here without a branch of its own would reach
// compare_test and be answered as "greater or equal"; a branch added there without a name here
// would work while has_test denies it.
constexpr std::string_view kTests[] = {
    "defined",     "undefined", "none",        "boolean", "true",     "false",    "integer",
    "float",       "number",    "string",      "mapping", "iterable", "sequence", "callable",
    "odd",         "even",      "divisibleby", "eq",      "equalto",  "==",       "ne",
    "!=",          "lt",        "lessthan",    "<",       "le",       "<=",       "gt",
    "greaterthan", ">",         "ge",          ">=",      "in",       "lower",    "upper",
    "sameas",      "escaped"};

}  // namespace

// Returns a copy, so a caller can add or replace filters without changing what others get.
FilterTable builtin_filters() {
  static const FilterTable table = make_filters();
  return table;
}

GlobalTable builtin_globals() {
  GlobalTable table;
  for (std::string_view name : {"range", "dict", "namespace"}) {
    table.set(std::string(name), python_builtin(name));
  }
  return table;
}

Value python_builtin(std::string_view name) {
  const Value* found = python_builtins().find(name);
  if (found == nullptr) {
    // An unknown name raises a standard C++ exception and not a template error, since the name
    // comes from the calling code.
    throw std::out_of_range("no builtin function named " + std::string(name));
  }
  return *found;
}

bool has_test(std::string_view name) {
  return std::find(std::begin(kTests), std::end(kTests), name) != std::end(kTests);
}

bool run_test(std::string_view name, const Value& value, const Arguments& args, CallContext&) {
  const Json& json = value.json();
  bool is_json = value.is_json();
  if (name == "defined") {
    return !value.is_undefined();
  }
  if (name == "undefined") {
    return value.is_undefined();
  }
  if (name == "none") {
    return is_json && json.is_null();
  }
  if (name == "boolean") {
    return is_json && json.is_boolean();
  }
  if (name == "true" || name == "false") {
    // Only a real boolean passes either test; the number 1 is not "true" and 0 is not "false".
    return is_json && json.is_boolean() && json.get<bool>() == (name == "true");
  }
  if (name == "integer") {
    return is_json && json.is_number_integer();
  }
  if (name == "float") {
    return is_json && json.is_number_float();
  }
  if (name == "number") {
    return is_json && ops::is_number(json);
  }
  if (name == "string") {
    return is_json && json.is_string();
  }
  if (name == "mapping") {
    return (is_json && json.is_object()) || value.kind() == Value::Kind::kObject;
  }
  if (name == "iterable" || name == "sequence") {
    // An undefined value iterates as empty and has a length, as in Jinja.
    return value.is_undefined() ||
           (is_json && (json.is_array() || json.is_object() || json.is_string())) ||
           value.kind() == Value::Kind::kObject;
  }
  if (name == "callable") {
    return value.kind() == Value::Kind::kCallable;
  }
  if (name == "odd" || name == "even") {
    std::int64_t number = ops::as_integer(value);
    // Compared with 0 and not with 1, because the remainder of a negative odd number is -1 in C++:
    // -3 % 2 is -1, and -3 still counts as odd.
    return (number % 2 != 0) == (name == "odd");
  }
  if (name == "divisibleby") {
    std::int64_t divisor = ops::as_integer(args.get(0, "num", Value()));
    // Division by zero is undefined behaviour in C++, so it is caught here and raised as Python's
    // error.
    if (divisor == 0) {
      throw TemplatePythonError("ZeroDivisionError", "integer division or modulo by zero");
    }
    return ops::as_integer(value) % divisor == 0;
  }
  if (name == "in") {
    // The operands swap places: the tested value is the one looked for, and the argument is the
    // container.
    return ops::contains(args.get(0, "seq", Value()), value);
  }
  if (name == "lower" || name == "upper") {
    std::string text = value.str();
    return name == "lower" ? morv_core::unicode_is_lower(text) : morv_core::unicode_is_upper(text);
  }
  if (name == "sameas") {
    Value other = args.get(0, "other", Value());
    if (value.kind() == Value::Kind::kObject || value.kind() == Value::Kind::kCallable) {
      return ops::equals(value, other);
    }
    // Among JSON values only null and booleans can be the same object, as Python has a single
    // None, True and False; equal numbers or strings answer false. Comparing the types keeps true
    // apart from 1.
    return ops::equals(value, other) && json.type() == other.json().type() &&
           (json.is_null() || json.is_boolean());
  }
  if (name == "escaped") {
    return value.is_safe();
  }
  // Comes last, when the names with their own branch are used up, so a listed name that gets here
  // is a comparison. Anything else is refused as unknown.
  if (has_test(name)) {
    return compare_test(name, value, args.get(0, "other", Value()));
  }
  throw TemplateRuntimeError("No test named '" + std::string(name) + "'.");
}

}  // namespace platform::jinja
