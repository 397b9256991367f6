// The parsed form of a template, shared by the parser, the renderer and the
// search for undeclared names. Not part of the engine's interface.
#pragma once

#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "morv_core/json.hpp"

namespace platform::jinja {

struct Expr;
using ExprPtr = std::unique_ptr<Expr>;

struct Expr {
  enum class Kind {
    kLiteral,   // literal
    kName,      // name
    kList,      // items
    kTuple,     // items
    kDict,      // pairs
    kGetAttr,   // items[0] . name
    kGetItem,   // items[0] [ items[1] ]
    kSlice,     // items[0] [ items[1] : items[2] : items[3] ], each may be null
    kCall,      // items[0] ( items[1..], kwargs )
    kFilter,    // items[0] | name ( items[1..], kwargs ); items[0] null in a filter block
    kTest,      // items[0] is [not] name ( items[1..], kwargs )
    kUnary,     // name: "not", "-", "+"
    kBinary,    // name: the operator; "and", "or", "in", "not in" too
    kCondition  // items[0] if items[1] else items[2] (may be null)
  };

  Kind kind;
  std::size_t line = 0;
  std::string name;
  morv_core::Json literal;
  bool negated = false;
  // Longest path to a leaf: evaluation recurses this deep.
  std::size_t depth = 1;
  std::vector<ExprPtr> items;
  std::vector<std::pair<std::string, ExprPtr>> kwargs;
  std::vector<std::pair<ExprPtr, ExprPtr>> pairs;
  // `*args` and `**kwargs` of a call, filter or test; either may be null.
  ExprPtr star_args;
  ExprPtr star_kwargs;
};

struct Node;
using NodePtr = std::unique_ptr<Node>;
using Body = std::vector<NodePtr>;

// What a `set` or `for` assigns to: a name, or an attribute of a namespace.
struct Target {
  std::string name;
  std::string attribute;
};

struct Node {
  enum class Kind {
    kText,         // text
    kOutput,       // expr
    kFor,          // targets in expr [if condition]: body, else_body
    kIf,           // branches, else_body
    kSet,          // targets = expr
    kSetBlock,     // targets[0] = rendered body, through filter when set
    kMacro,        // text: name; params; body
    kFilterBlock,  // filter: the chain (innermost input null); body
    kBreak,
    kContinue,
    kScope,     // body rendered as it is (`generation`)
    kWith,      // params: the names and their values; body
    kCallBlock  // expr: the call; params: the caller's parameters; body: the caller's body
  };

  Kind kind;
  std::size_t line = 0;
  std::string text;
  ExprPtr expr;
  ExprPtr condition;
  ExprPtr filter;
  std::vector<Target> targets;
  Body body;
  Body else_body;
  std::vector<std::pair<ExprPtr, Body>> branches;
  std::vector<std::pair<std::string, ExprPtr>> params;
  // A `for ... recursive` loop.
  bool recursive = false;
};

}  // namespace platform::jinja

namespace platform::jinja {

class TemplateAst {
 public:
  Body body;
  // The environment's global names when the template was parsed.
  std::set<std::string> global_names;
};

}  // namespace platform::jinja
