/*
 * Turns a token list into a tree of Node statements and Expr expressions by recursive descent,
 * with one position that only moves forward. parse_body collects nodes and hands each tag to
 * parse_statement, whose helpers call parse_body again with the names that close their block.
 * Expressions go down one method per binding level, from parse_expression to parse_primary, and
 * each operator wraps what was read before it. A mistake throws at once, so no partial tree is
 * returned. Nesting is limited twice: by a counter while the parser recurses, and by the depth
 * stored in nodes built in loops.
 */
#include "platform/jinja/internal/parser.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <string_view>

#include "platform/jinja/errors.hpp"

namespace platform::jinja {
namespace {

using Type = Token::Type;

// Words the expression grammar keeps for itself. They are refused as assignment targets and as
// operands, and they end a test that has no argument, so in `x is defined and y` the `and` is not
// taken as an argument of `defined`.
bool is_keyword_operator(const std::string& name) {
  return name == "and" || name == "or" || name == "not" || name == "in" || name == "is" ||
         name == "if" || name == "else";
}

// Serves one parse: the position and both counters start at zero and are not reset. The token list
// is held by reference, so it must outlive the parser.
class Parser {
 public:
  // The tokens must not be empty and must end with kEnd, since peek() falls back on the last token
  // and parse_body relies on kEnd to stop.
  Parser(const std::vector<Token>& tokens, std::size_t max_nesting)
      : tokens_(tokens), max_nesting_(max_nesting) {}

  // The outer body has no closing names, so a stray `{% endif %}` is not taken as an end here; it
  // reaches parse_statement and is refused as an unknown tag.
  Body parse_template() {
    Body body = parse_body({});
    if (peek().type != Type::kEnd) {
      fail("Unexpected '" + peek_block_name() + "'");
    }
    return body;
  }

 private:
  // Bounds recursion on both blocks and expressions.
  class Nest {
   public:
    // The limit itself is allowed and one more level throws. Printing a plain name, `{{ x }}`,
    // takes three levels (body, expression, unary), and each pair of parentheses around it adds
    // two, so `{{ (x) }}` takes five.
    explicit Nest(Parser& parser) : parser_(parser) {
      if (++parser_.depth_ > parser_.max_nesting_) {
        throw SecurityError("the template nests deeper than " +
                            std::to_string(parser_.max_nesting_) + " levels");
      }
    }
    // Leaving a level gives it back, so siblings do not add up; only what is open at the same time
    // counts.
    ~Nest() { --parser_.depth_; }
    Nest(const Nest&) = delete;
    Nest& operator=(const Nest&) = delete;

   private:
    Parser& parser_;
  };

  // Reports the line of the token at the current position, so a check made before consuming the
  // offending token points at that token.
  [[noreturn]] void fail(const std::string& message) const {
    throw TemplateSyntaxError(message, peek().line);
  }

  // Looking past the end yields the last token again, so lookahead such as peek(1) needs no bounds
  // check by the caller.
  const Token& peek(std::size_t ahead = 0) const {
    std::size_t at = pos_ + ahead;
    return at < tokens_.size() ? tokens_[at] : tokens_.back();
  }
  // The position stops on the last token instead of passing it, so repeated calls at the end keep
  // returning kEnd. The reference points into the token list and stays valid after the position
  // moves.
  const Token& next() {
    const Token& token = peek();
    if (pos_ < tokens_.size() - 1) {
      ++pos_;
    }
    return token;
  }
  // The type is compared as well as the text, so a string token holding `+` is not mistaken for
  // the operator.
  bool at_operator(std::string_view op) const {
    return peek().type == Type::kOperator && peek().value == op;
  }
  bool at_name(std::string_view name) const {
    return peek().type == Type::kName && peek().value == name;
  }
  bool skip_operator(std::string_view op) {
    if (at_operator(op)) {
      next();
      return true;
    }
    return false;
  }
  bool skip_name(std::string_view name) {
    if (at_name(name)) {
      next();
      return true;
    }
    return false;
  }
  void expect_operator(std::string_view op) {
    if (!skip_operator(op)) {
      fail("expected token '" + std::string(op) + "', got '" + describe(peek()) + "'");
    }
  }
  // Accepts any name token, keywords included, which lets `x.in` be read as an attribute.
  // parse_targets makes its own keyword check on what it gets.
  std::string expect_name() {
    if (peek().type != Type::kName) {
      fail("expected a name, got '" + describe(peek()) + "'");
    }
    return next().value;
  }
  void expect_block_end() {
    if (peek().type != Type::kBlockEnd) {
      fail("expected end of statement block, got '" + describe(peek()) + "'");
    }
    next();
  }
  // Structural tokens are named in words for error messages; the others are shown by their own
  // text.
  static std::string describe(const Token& token) {
    switch (token.type) {
      case Type::kEnd:
        return "end of template";
      case Type::kBlockEnd:
        return "end of statement block";
      case Type::kVariableEnd:
        return "end of print statement";
      default:
        return token.value;
    }
  }
  std::string peek_block_name() const {
    return peek(1).type == Type::kName ? peek(1).value : describe(peek());
  }

  // Parses until a block tag whose name is one of `ends` (left unconsumed:
  // the position is then on its block-begin token).
  Body parse_body(std::initializer_list<std::string_view> ends) {
    // One level per open body, which is what limits blocks nested in blocks.
    Nest nest(*this);
    Body body;
    while (true) {
      const Token& token = peek();
      if (token.type == Type::kEnd) {
        // Only the outer body may run into the end of the template. An inner one names the first
        // of its closing tags in the error, so an open `if` is reported as looking for 'elif'.
        if (ends.size() != 0) {
          fail("Unexpected end of template. Jinja was looking for '" + std::string(*ends.begin()) +
               "'");
        }
        return body;
      }
      if (token.type == Type::kText) {
        auto node = make_node(Node::Kind::kText);
        node->text = next().value;
        body.push_back(std::move(node));
      } else if (token.type == Type::kVariableBegin) {
        // The begin token is consumed before the node is made, so the node carries the line of the
        // first token of the expression.
        next();
        auto node = make_node(Node::Kind::kOutput);
        node->expr = parse_tuple_or_expression();
        if (peek().type != Type::kVariableEnd) {
          fail("expected end of print statement, got '" + describe(peek()) + "'");
        }
        next();
        body.push_back(std::move(node));
      } else if (token.type == Type::kBlockBegin) {
        // The innermost open body checks the tag name first, so an `else` inside an `if` within a
        // `for` goes to the `if`. Nothing is consumed on a match, as the caller still has to see
        // which of its names ended the body.
        if (peek(1).type == Type::kName) {
          for (std::string_view end : ends) {
            if (peek(1).value == end) {
              return body;
            }
          }
        }
        next();
        body.push_back(parse_statement());
      } else {
        fail("unexpected '" + describe(token) + "'");
      }
    }
  }

  // The line comes from the current token, so the moment of the call decides which line the node
  // reports.
  NodePtr make_node(Node::Kind kind) const {
    auto node = std::make_unique<Node>();
    node->kind = kind;
    node->line = peek().line;
    return node;
  }

  // Consumes `{% name ... %}` of an end or middle tag.
  void consume_tag(std::string_view name) {
    // Stops right after the name and leaves the block end to the caller, because `elif` has a test
    // to read before it.
    next();  // block begin
    if (!skip_name(name)) {
      fail("expected '" + std::string(name) + "'");
    }
  }

  NodePtr parse_statement() {
    if (peek().type != Type::kName) {
      fail("tag name expected");
    }
    // The name is only looked at here. Most of the helpers called below make their node while the
    // position is still on it, so the node gets the line of the tag, and then consume it
    // themselves.
    std::string name = peek().value;
    if (name == "for") {
      return parse_for();
    }
    if (name == "if") {
      return parse_if();
    }
    if (name == "set") {
      return parse_set();
    }
    if (name == "macro") {
      return parse_macro();
    }
    if (name == "filter") {
      return parse_filter_block();
    }
    if (name == "with") {
      return parse_with();
    }
    if (name == "call") {
      return parse_call_block();
    }
    if (name == "generation") {
      next();
      // The body becomes a plain kScope node, and the tag name is not kept in the tree.
      auto node = make_node(Node::Kind::kScope);
      expect_block_end();
      node->body = parse_body({"endgeneration"});
      consume_tag("endgeneration");
      expect_block_end();
      return node;
    }
    if (name == "break" || name == "continue") {
      // Counts the loops open around this point within the current macro or call body, so the
      // error comes at parse time and not when the tag is reached.
      if (loop_depth_ == 0) {
        fail("'" + name + "' outside of a loop");
      }
      next();
      auto node = make_node(name == "break" ? Node::Kind::kBreak : Node::Kind::kContinue);
      expect_block_end();
      return node;
    }
    if (name == "include" || name == "extends" || name == "import" || name == "from" ||
        name == "block") {
      fail("'" + name + "' is not supported: templates cannot load other templates");
    }
    fail("Encountered unknown tag '" + name + "'");
  }

  NodePtr parse_for() {
    auto node = make_node(Node::Kind::kFor);
    next();
    node->targets = parse_targets(false);
    if (!skip_name("in")) {
      fail("expected 'in'");
    }
    // Conditions are turned off for the iterable. Otherwise in `for x in xs if x` the `if` would
    // be read as the start of an inline `xs if x`, and the loop filter below would never be seen.
    node->expr = parse_tuple_or_expression(false);
    if (skip_name("if")) {
      node->condition = parse_expression();
    }
    node->recursive = skip_name("recursive");
    expect_block_end();
    // Raised for the loop body only. The `else` body is parsed after the count is lowered, so a
    // `break` there belongs to an enclosing loop or is refused when there is none.
    ++loop_depth_;
    node->body = parse_body({"endfor", "else"});
    --loop_depth_;
    // parse_body returned on a block-begin token followed by one of the two names, so the name can
    // be read at peek(1) without further checks.
    if (peek(1).value == "else") {
      consume_tag("else");
      expect_block_end();
      node->else_body = parse_body({"endfor"});
    }
    consume_tag("endfor");
    expect_block_end();
    return node;
  }

  NodePtr parse_if() {
    auto node = make_node(Node::Kind::kIf);
    next();
    // Each pass reads one test and its body. `{% if a %}1{% elif b %}2{% else %}3{% endif %}`
    // gives two branches in source order, and the last text goes to else_body.
    while (true) {
      ExprPtr test = parse_tuple_or_expression();
      expect_block_end();
      Body body = parse_body({"elif", "else", "endif"});
      node->branches.emplace_back(std::move(test), std::move(body));
      if (peek(1).value == "elif") {
        consume_tag("elif");
        continue;
      }
      if (peek(1).value == "else") {
        consume_tag("else");
        expect_block_end();
        node->else_body = parse_body({"endif"});
      }
      consume_tag("endif");
      expect_block_end();
      return node;
    }
  }

  // Reads `a`, `a, b` or `(a, b)`. The attribute stays empty unless the caller allows the `ns.x`
  // form, which `set` does and `for` does not.
  std::vector<Target> parse_targets(bool allow_attribute) {
    std::vector<Target> targets;
    bool parenthesized = skip_operator("(");
    do {
      // Allows a trailing comma inside parentheses, as in `(a,)`. Without parentheses another name
      // must follow each comma.
      if (parenthesized && at_operator(")")) {
        break;
      }
      Target target{expect_name(), ""};
      if (allow_attribute && skip_operator(".")) {
        target.attribute = expect_name();
      }
      if (is_keyword_operator(target.name)) {
        fail("can't assign to keyword '" + target.name + "'");
      }
      targets.push_back(std::move(target));
    } while (skip_operator(","));
    if (parenthesized) {
      expect_operator(")");
    }
    return targets;
  }

  NodePtr parse_set() {
    auto node = make_node(Node::Kind::kSet);
    next();
    node->targets = parse_targets(true);
    if (skip_operator("=")) {
      node->expr = parse_tuple_or_expression();
      expect_block_end();
      return node;
    }
    // Without `=` the tag opens a block whose content is captured into the target, so there must
    // be exactly one: `{% set x %}` is accepted and `{% set a, b %}` is not.
    if (node->targets.size() != 1) {
      fail("expected '='");
    }
    node->kind = Node::Kind::kSetBlock;
    if (at_operator("|")) {
      // The null operand marks the place of the block's content: in `{% set x | trim | upper %}`
      // the `trim` node has a null first item and `upper` wraps `trim`.
      node->filter = parse_filters(nullptr);
    }
    expect_block_end();
    node->body = parse_body({"endset"});
    consume_tag("endset");
    expect_block_end();
    return node;
  }

  NodePtr parse_macro() {
    auto node = make_node(Node::Kind::kMacro);
    next();
    node->text = expect_name();
    parse_parameters(*node);
    expect_block_end();
    // A macro body is not part of the loop it is written in, so `break` is refused there unless
    // the macro has its own loop. The saved count is put back for the rest of the surrounding
    // body.
    std::size_t outer_loops = loop_depth_;
    loop_depth_ = 0;
    node->body = parse_body({"endmacro"});
    loop_depth_ = outer_loops;
    consume_tag("endmacro");
    expect_block_end();
    return node;
  }

  NodePtr parse_with() {
    auto node = make_node(Node::Kind::kWith);
    next();
    while (peek().type != Type::kBlockEnd) {
      // A comma is required before each pair but the first, and a bare `{% with %}` opens a block
      // with no assignments.
      if (!node->params.empty()) {
        expect_operator(",");
      }
      std::string name = expect_name();
      expect_operator("=");
      node->params.emplace_back(std::move(name), parse_expression());
    }
    expect_block_end();
    node->body = parse_body({"endwith"});
    consume_tag("endwith");
    expect_block_end();
    return node;
  }

  // `{% call(params) macro(args) %}body{% endcall %}`.
  NodePtr parse_call_block() {
    auto node = make_node(Node::Kind::kCallBlock);
    next();
    if (at_operator("(")) {
      parse_parameters(*node);
    }
    node->expr = parse_expression();
    // The outermost node must be the call itself. `m(1)|upper` parses as a filter around a call
    // and is refused.
    if (node->expr->kind != Expr::Kind::kCall) {
      fail("expected call");
    }
    expect_block_end();
    std::size_t outer_loops = loop_depth_;
    // Handled as in a macro: the body cannot break out of a loop that surrounds the call block.
    loop_depth_ = 0;
    node->body = parse_body({"endcall"});
    loop_depth_ = outer_loops;
    consume_tag("endcall");
    expect_block_end();
    return node;
  }

  // Fills params with pairs of name and default, where a null default means the argument has none.
  // A trailing comma before the closing parenthesis is accepted.
  void parse_parameters(Node& node) {
    expect_operator("(");
    while (!at_operator(")")) {
      if (!node.params.empty()) {
        expect_operator(",");
        if (at_operator(")")) {
          break;
        }
      }
      std::string param = expect_name();
      ExprPtr fallback;
      if (skip_operator("=")) {
        fallback = parse_expression();
      } else if (!node.params.empty() && node.params.back().second) {
        fail("non-default argument follows default argument");
      }
      node.params.emplace_back(std::move(param), std::move(fallback));
    }
    expect_operator(")");
  }

  NodePtr parse_filter_block() {
    auto node = make_node(Node::Kind::kFilterBlock);
    next();
    // The chain starts without a bar here, as in `{% filter upper|trim %}`, and the null operand
    // stands for the body of the block.
    node->filter = parse_filter_chain(nullptr);
    expect_block_end();
    node->body = parse_body({"endfilter"});
    consume_tag("endfilter");
    expect_block_end();
    return node;
  }

  // Expressions, loosest binding first.

  ExprPtr make_expr(Expr::Kind kind, std::size_t line) const {
    auto expr = std::make_unique<Expr>();
    expr->kind = kind;
    expr->line = line;
    return expr;
  }

  // `a, b` without brackets makes a tuple where a statement allows it.
  ExprPtr parse_tuple_or_expression(bool with_condition = true) {
    std::size_t line = peek().line;
    ExprPtr first = with_condition ? parse_expression() : parse_or();
    if (!at_operator(",")) {
      return first;
    }
    auto tuple = make_expr(Expr::Kind::kTuple, line);
    tuple->items.push_back(std::move(first));
    while (skip_operator(",")) {
      // A comma may be the last thing in the list: `{{ 1, }}` is a tuple of one item. The `if`
      // check does the same for a loop filter that follows such a comma.
      if (peek().type == Type::kBlockEnd || peek().type == Type::kVariableEnd || at_name("if")) {
        break;
      }
      tuple->items.push_back(with_condition ? parse_expression() : parse_or());
    }
    return tuple;
  }

  ExprPtr parse_expression() {
    Nest nest(*this);
    std::size_t line = peek().line;
    ExprPtr value = parse_or();
    // The items are the value, the test and the alternative, in written order. For `a if b else c
    // if d else e` the recursion after `else` takes all of `c if d else e`, so the alternatives
    // nest to the right. Without an `else` the third item is null.
    while (skip_name("if")) {
      auto condition = make_expr(Expr::Kind::kCondition, line);
      condition->items.push_back(std::move(value));
      condition->items.push_back(parse_or());
      condition->items.push_back(skip_name("else") ? parse_expression() : nullptr);
      value = bounded(std::move(condition));
    }
    return value;
  }

  ExprPtr binary(std::string op, ExprPtr left, ExprPtr right) const {
    // The line is taken from the left operand, so this must come before that operand is moved into
    // the node.
    auto node = make_expr(Expr::Kind::kBinary, left->line);
    node->name = std::move(op);
    node->items.push_back(std::move(left));
    node->items.push_back(std::move(right));
    return bounded(std::move(node));
  }

  // Chains such as `a + b + c` or `x|f|g` nest without recursing in the
  // parser; their depth is bounded here, as evaluation will recurse it.
  ExprPtr bounded(ExprPtr node) const {
    // A node is one deeper than its deepest child. If `a`, `b` and `c` have depth d, `a + b` gets
    // d + 1 and `a + b + c` gets d + 2, so each further operator in a chain costs one level. Items
    // can be null for a missing `else`, an omitted slice part or the content of a filtered block.
    std::size_t depth = 0;
    for (const auto& item : node->items) {
      if (item) {
        depth = std::max(depth, item->depth);
      }
    }
    // Keyword values come from parse_expression, which does not return null, so they are read
    // without a check.
    for (const auto& [name, item] : node->kwargs) {
      depth = std::max(depth, item->depth);
    }
    for (const ExprPtr* star : {&node->star_args, &node->star_kwargs}) {
      if (*star) {
        depth = std::max(depth, (*star)->depth);
      }
    }
    node->depth = depth + 1;
    if (node->depth > max_nesting_) {
      throw SecurityError("the template nests deeper than " + std::to_string(max_nesting_) +
                          " levels");
    }
    return node;
  }

  // This and the binary levels below share one pattern: read an operand of the next tighter level,
  // then wrap it for each operator found. Chains therefore group to the left, and `7 - 2 - 1` is
  // `(7 - 2) - 1`, which is 4.
  ExprPtr parse_or() {
    ExprPtr left = parse_and();
    while (skip_name("or")) {
      left = binary("or", std::move(left), parse_and());
    }
    return left;
  }

  ExprPtr parse_and() {
    ExprPtr left = parse_not();
    while (skip_name("and")) {
      left = binary("and", std::move(left), parse_not());
    }
    return left;
  }

  ExprPtr parse_not() {
    // Looser than comparison, so `not a == b` negates the whole comparison. Repeated `not`
    // recurses here without passing through another counted method, hence the level taken below.
    if (at_name("not")) {
      Nest nest(*this);
      auto node = make_expr(Expr::Kind::kUnary, next().line);
      node->name = "not";
      node->items.push_back(parse_not());
      return bounded(std::move(node));
    }
    return parse_compare();
  }

  ExprPtr parse_compare() {
    ExprPtr left = parse_math1();
    while (true) {
      std::string op;
      if (peek().type == Type::kOperator &&
          (peek().value == "==" || peek().value == "!=" || peek().value == "<" ||
           peek().value == ">" || peek().value == "<=" || peek().value == ">=")) {
        op = next().value;
      } else if (skip_name("in")) {
        // `not` is consumed only together with the `in` after it, which needs a look at two
        // tokens. On its own after an operand it is left for the caller.
        op = "in";
      } else if (at_name("not") && peek(1).type == Type::kName && peek(1).value == "in") {
        next();
        next();
        op = "not in";
      } else {
        return left;
      }
      left = binary(op, std::move(left), parse_math1());
    }
  }

  ExprPtr parse_math1() {
    ExprPtr left = parse_concat();
    while (at_operator("+") || at_operator("-")) {
      std::string op = next().value;
      left = binary(op, std::move(left), parse_concat());
    }
    return left;
  }

  // `~` sits between the additive and multiplicative operators: `a ~ b + c` is `(a ~ b) + c`,
  // while `a ~ b * c` is `a ~ (b * c)`.
  ExprPtr parse_concat() {
    ExprPtr left = parse_math2();
    while (skip_operator("~")) {
      left = binary("~", std::move(left), parse_math2());
    }
    return left;
  }

  ExprPtr parse_math2() {
    ExprPtr left = parse_pow();
    while (at_operator("*") || at_operator("/") || at_operator("//") || at_operator("%")) {
      std::string op = next().value;
      left = binary(op, std::move(left), parse_pow());
    }
    return left;
  }

  // Powers also group to the left, so `2 ** 3 ** 2` is `(2 ** 3) ** 2`, which is 64. A sign
  // belongs to its operand: `-2 ** 2` is `(-2) ** 2`, which is 4.
  ExprPtr parse_pow() {
    ExprPtr left = parse_unary(true);
    while (skip_operator("**")) {
      left = binary("**", std::move(left), parse_unary(true));
    }
    return left;
  }

  ExprPtr parse_unary(bool with_filter) {
    Nest nest(*this);
    ExprPtr value;
    if (at_operator("-") || at_operator("+")) {
      auto node = make_expr(Expr::Kind::kUnary, peek().line);
      node->name = next().value;
      // The operand is read without its filters, so that they apply to the signed value: `-1|abs`
      // is `(-1)|abs`. Only the outermost call takes the filters and tests.
      node->items.push_back(parse_unary(false));
      value = bounded(std::move(node));
    } else {
      value = parse_postfix(parse_primary());
    }
    return with_filter ? parse_filters(std::move(value)) : std::move(value);
  }

  ExprPtr parse_primary() {
    // Refers to the token list and not to the position, so it still names the first token in the
    // error at the end, even after next().
    const Token& token = peek();
    std::size_t line = token.line;
    switch (token.type) {
      case Type::kName: {
        std::string name = next().value;
        if (name == "true" || name == "True" || name == "false" || name == "False") {
          auto literal = make_expr(Expr::Kind::kLiteral, line);
          literal->literal = name == "true" || name == "True";
          return literal;
        }
        if (name == "none" || name == "None") {
          auto literal = make_expr(Expr::Kind::kLiteral, line);
          literal->literal = nullptr;
          return literal;
        }
        if (is_keyword_operator(name)) {
          fail("unexpected '" + name + "'");
        }
        auto node = make_expr(Expr::Kind::kName, line);
        node->name = std::move(name);
        return node;
      }
      case Type::kString: {
        std::string text = next().value;
        // Neighbouring string literals join into one, as in Python: `'a' 'b'` is `'ab'`.
        while (peek().type == Type::kString) {
          text += next().value;
        }
        auto literal = make_expr(Expr::Kind::kLiteral, line);
        literal->literal = std::move(text);
        return literal;
      }
      case Type::kInteger: {
        auto literal = make_expr(Expr::Kind::kLiteral, line);
        literal->literal = integer_literal(next().value);
        return literal;
      }
      case Type::kFloat: {
        auto literal = make_expr(Expr::Kind::kLiteral, line);
        literal->literal = float_literal(next().value);
        return literal;
      }
      case Type::kOperator:
        if (skip_operator("(")) {
          // The comma makes the tuple, not the parentheses: `()` is an empty tuple, `(1)` is just
          // 1 and `(1,)` is a tuple of one.
          if (skip_operator(")")) {
            return make_expr(Expr::Kind::kTuple, line);
          }
          ExprPtr inner = parse_expression();
          if (at_operator(",")) {
            auto tuple = make_expr(Expr::Kind::kTuple, line);
            tuple->items.push_back(std::move(inner));
            while (skip_operator(",") && !at_operator(")")) {
              tuple->items.push_back(parse_expression());
            }
            inner = std::move(tuple);
          }
          expect_operator(")");
          return inner;
        }
        if (skip_operator("[")) {
          auto list = make_expr(Expr::Kind::kList, line);
          while (!at_operator("]")) {
            // A comma is required between items and allowed after the last one; `[,]` is refused,
            // because the first item is parsed without looking for a comma.
            if (!list->items.empty()) {
              expect_operator(",");
              if (at_operator("]")) {
                break;
              }
            }
            list->items.push_back(parse_expression());
          }
          expect_operator("]");
          return list;
        }
        if (skip_operator("{")) {
          auto dict = make_expr(Expr::Kind::kDict, line);
          while (!at_operator("}")) {
            if (!dict->pairs.empty()) {
              expect_operator(",");
              if (at_operator("}")) {
                break;
              }
            }
            // Keys are full expressions, so a bare name as a key is a variable and not a text.
            // Pairs keep their written order, and duplicate keys are not looked for here.
            ExprPtr key = parse_expression();
            expect_operator(":");
            dict->pairs.emplace_back(std::move(key), parse_expression());
          }
          expect_operator("}");
          return dict;
        }
        break;
      default:
        break;
    }
    fail("unexpected '" + describe(token) + "'");
  }

  // Integers are exact in 64 bits (signed, or unsigned above that); a
  // literal past them is refused rather than rounded.
  morv_core::Json integer_literal(const std::string& text) const {
    int base = 10;
    std::string_view digits = text;
    // Needs at least one digit after the prefix. `0x10` is read as `10` in base 16, giving 16; a
    // lone `0x` stays decimal, stops at the `x` and is refused as invalid.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'o' || text[1] == 'b')) {
      base = text[1] == 'x' ? 16 : (text[1] == 'o' ? 8 : 2);
      digits.remove_prefix(2);
    }
    std::int64_t number = 0;
    auto result = std::from_chars(digits.data(), digits.data() + digits.size(), number, base);
    // The end pointer is checked too, because from_chars succeeds on a valid prefix and ignores
    // the rest.
    if (result.ec == std::errc() && result.ptr == digits.data() + digits.size()) {
      return number;
    }
    // Second try for numbers above the signed range: 9223372036854775807 is stored as signed,
    // 9223372036854775808 as unsigned, and 18446744073709551616 fits neither and is refused.
    std::uint64_t large = 0;
    result = std::from_chars(digits.data(), digits.data() + digits.size(), large, base);
    if (result.ec == std::errc() && result.ptr == digits.data() + digits.size()) {
      return large;
    }
    if (result.ec == std::errc::result_out_of_range) {
      fail("integer literal " + text + " does not fit in 64 bits");
    }
    fail("invalid integer literal '" + text + "'");
  }

  morv_core::Json float_literal(const std::string& text) const {
    double number = 0;
    auto result = std::from_chars(text.data(), text.data() + text.size(), number);
    // from_chars reports overflow and underflow with the same error, so the sign of the exponent
    // tells them apart: `1e-400` becomes 0.0 and `1e400` is refused.
    bool tiny = text.find("e-") != std::string::npos || text.find("E-") != std::string::npos;
    if (result.ec == std::errc::result_out_of_range && tiny) {
      return 0.0;  // underflow reads as zero, as in Python
    }
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) {
      fail("number " + text + " is out of range");
    }
    return number;
  }

  // Each suffix wraps everything before it, so `a.b(1)[0]` is an item access on a call on an
  // attribute of `a`.
  ExprPtr parse_postfix(ExprPtr value) {
    while (true) {
      std::size_t line = peek().line;
      if (skip_operator(".")) {
        auto node = make_expr(Expr::Kind::kGetAttr, line);
        // `x.0` means the same as `x[0]`, so it builds the same kGetItem node with a literal
        // index.
        if (peek().type == Type::kInteger) {
          node->kind = Expr::Kind::kGetItem;
          node->items.push_back(std::move(value));
          auto index = make_expr(Expr::Kind::kLiteral, line);
          index->literal = integer_literal(next().value);
          node->items.push_back(std::move(index));
        } else {
          node->name = expect_name();
          node->items.push_back(std::move(value));
        }
        value = bounded(std::move(node));
      } else if (skip_operator("[")) {
        value = bounded(parse_subscript(std::move(value), line));
      } else if (at_operator("(")) {
        // The called expression is the first item and the positional arguments follow it. The
        // opening parenthesis is left in place because parse_call_arguments expects it.
        auto call = make_expr(Expr::Kind::kCall, line);
        call->items.push_back(std::move(value));
        parse_call_arguments(*call);
        value = bounded(std::move(call));
      } else {
        return value;
      }
    }
  }

  // Called after the opening bracket is consumed. The caller passes the result through bounded().
  ExprPtr parse_subscript(ExprPtr value, std::size_t line) {
    ExprPtr parts[3];
    int part = 0;
    bool is_slice = false;
    // Each colon moves on to the next part, and a part may stay empty. `x[1:2]` fills the first
    // two and leaves the step null; `x[::2]` fills only the step. A third colon is refused, as is
    // a second expression in the same part.
    while (!at_operator("]")) {
      if (skip_operator(":")) {
        is_slice = true;
        if (++part > 2) {
          fail("invalid slice");
        }
        continue;
      }
      if (parts[part]) {
        fail("expected ']'");
      }
      parts[part] = parse_expression();
    }
    expect_operator("]");
    if (!is_slice) {
      if (!parts[0]) {
        fail("expected subscript expression");
      }
      auto node = make_expr(Expr::Kind::kGetItem, line);
      node->items.push_back(std::move(value));
      node->items.push_back(std::move(parts[0]));
      return node;
    }
    auto node = make_expr(Expr::Kind::kSlice, line);
    node->items.push_back(std::move(value));
    // A slice has four items in fixed order: the value, start, stop and step, with null for each
    // part left out.
    for (auto& item : parts) {
      node->items.push_back(std::move(item));
    }
    return node;
  }

  // Shared by calls, filters and tests. Positional arguments are appended to items, behind the
  // value that is already there, or that will be missing for a filtered block.
  void parse_call_arguments(Expr& call) {
    expect_operator("(");
    bool first = true;
    while (!at_operator(")")) {
      if (!first) {
        expect_operator(",");
        if (at_operator(")")) {
          break;
        }
      }
      first = false;
      if (skip_operator("**")) {
        if (call.star_kwargs) {
          fail("only one ** argument is allowed");
        }
        call.star_kwargs = parse_expression();
      } else if (skip_operator("*")) {
        // `*` may follow keyword arguments but not another `*` or a `**`, so `f(k=1, *a)` parses
        // and `f(**d, *a)` does not.
        if (call.star_args || call.star_kwargs) {
          fail("invalid syntax for function call expression");
        }
        call.star_args = parse_expression();
      } else if (call.star_kwargs) {
        fail("invalid syntax for function call expression");
      } else if (peek().type == Type::kName && peek(1).type == Type::kOperator &&
                 peek(1).value == "=") {
        std::string name = next().value;
        next();
        call.kwargs.emplace_back(std::move(name), parse_expression());
      } else {
        if (!call.kwargs.empty()) {
          fail("positional argument follows keyword argument");
        }
        // Once `*` has been seen only keyword arguments and `**` may follow: `f(*a, k=1)` parses
        // and `f(*a, 1)` is refused.
        if (call.star_args) {
          fail("invalid syntax for function call expression");
        }
        call.items.push_back(parse_expression());
      }
    }
    expect_operator(")");
  }

  // Filters and tests bind tighter than binary operators and may alternate, each applying to the
  // result so far: `a + b|f is g` is `a + ((b|f) is g)`.
  ExprPtr parse_filters(ExprPtr value) {
    while (true) {
      if (at_operator("|")) {
        value = parse_filter_chain(std::move(value));
      } else if (at_name("is")) {
        value = parse_test(std::move(value));
      } else {
        return value;
      }
    }
  }

  ExprPtr parse_filter_chain(ExprPtr value) {
    // True only for a filter block, which has neither a value nor a bar before its first filter.
    // It lets the loop run once without a bar; later filters need one.
    bool leading_bar = value == nullptr && !at_operator("|");
    while (leading_bar || skip_operator("|")) {
      leading_bar = false;
      auto node = make_expr(Expr::Kind::kFilter, peek().line);
      node->name = expect_name();
      // A filter name may have dots. The parts are joined into one text, so `a.b` is a single
      // filter name.
      while (skip_operator(".")) {
        node->name += "." + expect_name();
      }
      node->items.push_back(std::move(value));
      if (at_operator("(")) {
        parse_call_arguments(*node);
      }
      value = bounded(std::move(node));
    }
    return value;
  }

  ExprPtr parse_test(ExprPtr value) {
    // Consumes the `is` while taking its line.
    auto node = make_expr(Expr::Kind::kTest, next().line);
    node->negated = skip_name("not");
    // The test name can be any name token, so `x is in [1, 2]` uses the test `in` with a list as
    // its argument. Comparison operators serve as names as well, as in `x is > 3`.
    if (peek().type == Type::kName) {
      node->name = next().value;
    } else if (at_operator("==") || at_operator("!=") || at_operator("<") || at_operator(">") ||
               at_operator("<=") || at_operator(">=")) {
      node->name = next().value;
    } else {
      fail("expected a test name");
    }
    // Both spellings end up in lower case, so `x is None` and `x is none` build the same test.
    if (node->name == "none" || node->name == "None") {
      node->name = "none";
    } else if (node->name == "true" || node->name == "True") {
      node->name = "true";
    } else if (node->name == "false" || node->name == "False") {
      node->name = "false";
    }
    node->items.push_back(std::move(value));
    if (at_operator("(")) {
      parse_call_arguments(*node);
    } else if (starts_test_argument()) {
      // Only a primary and its suffixes are taken, so the argument stops before an operator: in `x
      // is divisibleby 3 and y` it is just 3.
      node->items.push_back(parse_primary_with_postfix());
    }
    return bounded(std::move(node));
  }

  // `x is divisibleby 3`: a test takes one bare argument when one follows.
  bool starts_test_argument() const {
    const Token& token = peek();
    switch (token.type) {
      case Type::kString:
      case Type::kInteger:
      case Type::kFloat:
        return true;
      case Type::kName:
        return !is_keyword_operator(token.value) && token.value != "and" && token.value != "or";
      // An opening parenthesis is not listed, because parse_test checks for it first and reads a
      // full argument list.
      case Type::kOperator:
        return token.value == "[" || token.value == "{";
      default:
        return false;
    }
  }

  ExprPtr parse_primary_with_postfix() { return parse_postfix(parse_primary()); }

  // pos_ only grows. depth_ is changed by Nest alone, and loop_depth_ by the loop, macro and call
  // block parsers, which put it back after their body.
  const std::vector<Token>& tokens_;
  std::size_t max_nesting_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
  std::size_t loop_depth_ = 0;
};

}  // namespace

// Throws TemplateSyntaxError for malformed input and SecurityError when max_nesting is exceeded.
// The parser is a temporary that ends with the call, so the tokens need to live only that long.
Body parse_tokens(const std::vector<Token>& tokens, std::size_t max_nesting) {
  return Parser(tokens, max_nesting).parse_template();
}

}  // namespace platform::jinja
