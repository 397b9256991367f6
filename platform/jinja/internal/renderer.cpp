/*
 * Turns a parsed template and a table of variables into text, and separately lists the names a
 * template reads without defining them. For rendering, filter and test names are checked over the
 * whole tree first; then nodes are rendered in order into an output string, with expressions
 * evaluated as they are reached. Variables live in a chain of frames ending at the template's root
 * frame, with the environment's globals behind it. The renderer holds the running loop and call
 * counts, so the limits cover one whole render. Break and continue travel as return values, errors
 * as exceptions. The search for undeclared names evaluates nothing: it walks the same tree with
 * sets of names in place of frames.
 */
#include "platform/jinja/internal/renderer.hpp"

#include <algorithm>
#include <limits>
#include <memory>

#include "platform/jinja/builtins.hpp"
#include "platform/jinja/errors.hpp"
#include "platform/jinja/internal/operations.hpp"

namespace platform::jinja {
namespace {

using morv_core::Json;

// Variables of one scope: the template, a loop iteration or a macro call.
class Frame {
 public:
  // The parent is borrowed, not owned, so an enclosing frame must outlive every frame built on it.
  // A null parent marks the outermost one.
  explicit Frame(const Frame* parent) : parent_(parent) {}

  // Searches outward from this frame, so an inner name hides an outer one. The result points into
  // a frame's vector, and a later `set` of a new name there can reallocate it, so copy the value
  // or use it at once. Null means no frame has the name; globals are left to `lookup`.
  const Value* find(const std::string& name) const {
    for (const Frame* frame = this; frame != nullptr; frame = frame->parent_) {
      for (const auto& [key, value] : frame->variables_) {
        if (key == name) {
          return &value;
        }
      }
    }
    return nullptr;
  }
  // Writes to this frame only, even when a parent holds the same name. A `set x = 2` in a loop
  // body is therefore gone after that iteration, and an outer `x` keeps its value.
  void set(const std::string& name, Value value) {
    for (auto& [key, held] : variables_) {
      if (key == name) {
        held = std::move(value);
        return;
      }
    }
    variables_.emplace_back(name, std::move(value));
  }

 private:
  const Frame* parent_;
  std::vector<std::pair<std::string, Value>> variables_;
};

// How a body ended. A value other than kNormal makes `render_body` skip its remaining nodes and
// hand the value up, which is how a break inside an `if` reaches the loop around it.
enum class Flow { kNormal, kBreak, kContinue };

// Renders one template and is also the context handed to filters, tests and callables, so they can
// charge their work to the same limits. Functions made here capture `this`, and macros also point
// into the tree, so they must not be called once the renderer or the tree is gone.
class Renderer final : public CallContext {
 public:
  Renderer(const Environment& environment, const TemplateAst& ast)
      : env_(environment), ast_(ast), limits_(environment.options().limits), root_(nullptr) {}

  // The name check covers branches that would not run, so a misspelt filter fails before any text
  // is produced. It stands outside the `try`, so its TemplateAssertionError leaves as thrown,
  // while errors raised during rendering go through `rethrow_as_template_error`.
  std::string render(const NameTable<Value>& variables) {
    check_names(ast_.body, *env_.filters());
    for (const auto& [name, value] : variables.entries()) {
      root_.set(name, value);
    }
    std::string out;
    try {
      render_body(ast_.body, root_, out);
    } catch (...) {
      ops::rethrow_as_template_error();
    }
    return out;
  }

  // The order of the steps matters. The environment's check comes before any lookup, then
  // undefined values are dealt with, then objects, which hold their own attributes. What is left
  // is tried as a named field, as a method and, for JSON objects, as a key.
  Value get_attribute(const Value& value, const std::string& name) override {
    if (!env_.is_safe_attribute(value, name)) {
      throw SecurityError("access to attribute '" + name + "' of '" + value.type_name() +
                          "' object is unsafe.");
    }
    if (value.is_undefined()) {
      ops::require_defined(value);
    }
    if (value.kind() == Value::Kind::kObject) {
      const Value* found = value.object()->find(name);
      return found != nullptr ? *found
                              : Value::undefined("'" + value.type_name() +
                                                 " object' has no attribute '" + name + "'");
    }
    // A named field maps to a position in the value's JSON, so it is read by index.
    if (std::optional<std::size_t> field = value.field_index(name)) {
      return Value(value.json()[*field]);
    }
    Value bound = ops::method(value, name);
    // Methods come before keys here: if a mapping has a key named like one of its methods, dot
    // access yields the method. A subscript works the other way round and looks for the item
    // first.
    if (!bound.is_undefined() || !value.json().is_object()) {
      return bound;
    }
    return ops::get_item(value, Value(name));
  }

  Value apply_filter(const std::string& name, const Value& value, const Arguments& args) override {
    const Filter* filter = env_.filters()->find(name);
    // Checked again although `check_names` has walked the tree, because a filter receives this
    // object as its context and may ask for a name that the tree does not contain.
    if (filter == nullptr) {
      throw TemplateRuntimeError("No filter named '" + name + "'.");
    }
    return (*filter)(value, args, *this);
  }

  bool apply_test(const std::string& name, const Value& value, const Arguments& args) override {
    if (!has_test(name)) {
      throw TemplateRuntimeError("No test named '" + name + "'.");
    }
    return run_test(name, value, args, *this);
  }

  Value call(const Value& callee, const Arguments& args) override {
    // An object can be called only through a `__call__` entry, which `make_loop` adds for
    // recursive loops. Other objects fall through to the error below.
    if (callee.kind() == Value::Kind::kObject) {
      // A recursive loop's `loop(...)`.
      if (const Value* body = callee.object()->find("__call__")) {
        return call(*body, args);
      }
    }
    if (callee.kind() != Value::Kind::kCallable) {
      // Runs before the TypeError so that an undefined callee can be reported as undefined and not
      // merely as not callable.
      ops::require_defined(callee);
      throw TemplatePythonError("TypeError", "'" + callee.type_name() + "' object is not callable");
    }
    return callee.callable()->call(args, *this);
  }

  void check_size(std::size_t bytes) override {
    // A text of exactly the limit passes; one byte more is refused.
    if (bytes > limits_.max_output_bytes) {
      throw SecurityError("the template builds a text larger than " +
                          std::to_string(limits_.max_output_bytes) + " bytes");
    }
  }

  void check_items(std::size_t items) override {
    if (items > limits_.max_list_items) {
      throw SecurityError("the template builds a list longer than " +
                          std::to_string(limits_.max_list_items) + " items");
    }
  }

  void count_iterations(std::size_t count) override {
    // A running total for the whole render, never reset between loops. An outer loop over 10 items
    // with an inner loop over 20 adds 10 + 10 * 20 = 210.
    iterations_ += count;
    if (iterations_ > limits_.max_loop_iterations) {
      throw SecurityError("the template loops more than " +
                          std::to_string(limits_.max_loop_iterations) + " times");
    }
  }

  std::size_t max_range() const override { return limits_.max_range; }
  std::size_t max_text_bytes() const override { return limits_.max_output_bytes; }

  // Walks without recursing; as costly as the copy that built the value.
  void check_built(const Json& value) override {
    std::size_t nodes = 0;
    // The explicit stack keeps a deeply nested value from exhausting the call stack. The root is
    // level 1 and a scalar counts as a level too, so `[[1]]` reaches level 3 and is refused when
    // `max_nesting` is 2.
    std::vector<std::pair<const Json*, std::size_t>> pending{{&value, 1}};
    while (!pending.empty()) {
      auto [node, depth] = pending.back();
      pending.pop_back();
      if (depth > limits_.max_nesting) {
        throw SecurityError("the template builds a value nested deeper than " +
                            std::to_string(limits_.max_nesting) + " levels");
      }
      // Counts containers as well as their contents, so `[1, 2]` makes three nodes. Past the
      // limit, `check_items` is certain to throw and supplies the message.
      if (++nodes > limits_.max_list_items) {
        check_items(nodes);
      }
      if (node->is_array() || node->is_object()) {
        for (const Json& child : *node) {
          pending.emplace_back(&child, depth + 1);
        }
      }
    }
  }
  bool autoescape() const override { return env_.options().autoescape; }

 private:
  // Checks the size of the buffer being written to. A captured block or macro has its own buffer,
  // so its text is measured there first and again when it is written to the surrounding output.
  void write(std::string& out, std::string_view text) {
    out += text;
    check_size(out.size());
  }

  Flow render_body(const Body& body, Frame& frame, std::string& out) {
    for (const auto& node : body) {
      Flow flow = render_node(*node, frame, out);
      if (flow != Flow::kNormal) {
        return flow;
      }
    }
    return Flow::kNormal;
  }

  Flow render_node(const Node& node, Frame& frame, std::string& out) {
    switch (node.kind) {
      case Node::Kind::kText:
        write(out, node.text);
        return Flow::kNormal;
      case Node::Kind::kOutput: {
        Value value = eval(*node.expr, frame);
        // Text already marked as safe, such as a macro's result under autoescape, is written as it
        // stands. Escaping it again would turn its `&lt;` into `&amp;lt;`.
        write(out, autoescape() && !value.is_safe() ? ops::escape_html(value.str()) : value.str());
        return Flow::kNormal;
      }
      case Node::Kind::kFor:
        return render_for(node, frame, out);
      case Node::Kind::kIf:
        // The first truthy test wins and later tests are not evaluated. The body runs in the same
        // frame, so a name set inside the `if` is still there after it.
        for (const auto& [test, body] : node.branches) {
          if (eval(*test, frame).truthy()) {
            return render_body(body, frame, out);
          }
        }
        return render_body(node.else_body, frame, out);
      case Node::Kind::kSet:
        assign(node.targets, eval(*node.expr, frame), frame);
        return Flow::kNormal;
      case Node::Kind::kSetBlock: {
        // The body renders into a string of its own, so nothing reaches the output here. Its
        // outputs were escaped as they were written, and `safe_text` keeps a later output from
        // escaping them twice. The filters run before the result is bound.
        std::string captured;
        render_body(node.body, frame, captured);
        Value value = autoescape() ? Value::safe_text(std::move(captured)) : Value(captured);
        if (node.filter) {
          value = eval_filter_chain(*node.filter, frame, value);
        }
        assign(node.targets, std::move(value), frame);
        return Flow::kNormal;
      }
      case Node::Kind::kMacro:
        // Only binds the name; the body runs when the macro is called. A call placed before this
        // node therefore does not find the macro.
        frame.set(node.text, make_macro(node));
        return Flow::kNormal;
      case Node::Kind::kFilterBlock: {
        std::string captured;
        render_body(node.body, frame, captured);
        Value value = eval_filter_chain(*node.filter, frame, Value(std::move(captured)));
        write(out, value.str());
        return Flow::kNormal;
      }
      case Node::Kind::kBreak:
        return Flow::kBreak;
      case Node::Kind::kContinue:
        return Flow::kContinue;
      case Node::Kind::kScope:
        return render_body(node.body, frame, out);
      case Node::Kind::kWith: {
        // The values are read in the enclosing scope, then bound in a new one.
        std::vector<Value> values;
        for (const auto& [name, expr] : node.params) {
          values.push_back(eval(*expr, frame));
        }
        Frame scope(&frame);
        for (std::size_t i = 0; i < values.size(); ++i) {
          scope.set(node.params[i].first, std::move(values[i]));
        }
        return render_body(node.body, scope, out);
      }
      case Node::Kind::kCallBlock:
        write(out, render_call_block(node, frame).str());
        return Flow::kNormal;
    }
    return Flow::kNormal;
  }

  // Counts a macro or caller call; calls nested past the limit are refused
  // before they recurse the stack away.
  class CallDepth {
   public:
    // The limit is tested before the increment. An object whose constructor throws is never
    // destroyed, so the count stays balanced when a call is refused. With a limit of 2, the third
    // nested call throws.
    explicit CallDepth(Renderer& renderer) : renderer_(renderer) {
      if (renderer_.call_depth_ >= renderer_.limits_.max_call_depth) {
        throw SecurityError("macro calls nest deeper than " +
                            std::to_string(renderer_.limits_.max_call_depth) + " levels");
      }
      ++renderer_.call_depth_;
    }
    ~CallDepth() { --renderer_.call_depth_; }
    CallDepth(const CallDepth&) = delete;
    CallDepth& operator=(const CallDepth&) = delete;

   private:
    Renderer& renderer_;
  };

  // A guard for functions that close over a scope of the running template:
  // once the scope ends, calling them is an error instead of a dangling read.
  struct Alive {
    // The functions hold copies of this pointer, so the flag can still be read after the block is
    // gone. The destructor also runs when an exception leaves the block.
    std::shared_ptr<bool> flag = std::make_shared<bool>(true);
    ~Alive() { *flag = false; }
  };

  static void require_alive(const std::shared_ptr<bool>& flag, const std::string& what) {
    if (!*flag) {
      throw TemplateRuntimeError(what + " was called after its block ended");
    }
  }

  // Passes the block's body to the called macro as a function named `caller`. When called, it
  // renders the body in a new frame whose parent is the frame where the block stands, so the body
  // sees the variables of the call site and not those of the macro. It holds raw pointers to both,
  // so `flag` must be tested before either is used.
  Value render_call_block(const Node& node, Frame& frame) {
    Alive alive;
    const Node* block = &node;
    Frame* scope = &frame;
    Value caller = Value::function(
        "caller", [this, block, scope, flag = alive.flag](const Arguments& args, CallContext&) {
          require_alive(flag, "caller");
          CallDepth depth(*this);
          Frame inner(scope);
          bind_parameters(*block, args, inner);
          std::string text;
          render_body(block->body, inner, text);
          return autoescape() ? Value::safe_text(std::move(text)) : Value(std::move(text));
        });
    const Expr& call_expr = *node.expr;
    Value callee = eval(*call_expr.items[0], frame);
    // Item 0 of a call is the callee, so the arguments start at 1.
    Arguments args = eval_arguments(call_expr, 1, frame);
    args.named.emplace_back("caller", std::move(caller));
    return call(callee, args);
  }

  // Binds a macro's or caller's parameters: positional, then by name, then
  // the defaults; the rest goes to `varargs` and `kwargs`.
  void bind_parameters(const Node& macro, const Arguments& args, Frame& scope) {
    Json varargs = Json::array();
    for (std::size_t i = 0; i < args.positional.size(); ++i) {
      if (i < macro.params.size()) {
        scope.set(macro.params[i].first, args.positional[i]);
      } else {
        varargs.push_back(args.positional[i].to_json());
      }
    }
    Json kwargs = Json::object();
    for (const auto& [key, value] : args.named) {
      // `caller` is a function, so it is bound as a variable even though the macro does not list
      // it as a parameter. Otherwise it would be converted to JSON and put into `kwargs`.
      bool is_param = key == "caller";
      for (const auto& param : macro.params) {
        is_param = is_param || param.first == key;
      }
      if (is_param) {
        scope.set(key, value);
      } else {
        kwargs[key] = value.to_json();
      }
    }
    for (std::size_t i = 0; i < macro.params.size(); ++i) {
      const auto& [param, fallback] = macro.params[i];
      bool given = i < args.positional.size();
      for (const auto& named : args.named) {
        given = given || named.first == param;
      }
      if (!given) {
        // Defaults are evaluated at each call, in the callee's own scope and after the given
        // arguments are bound. With parameters `a, b=a` and the call `(1)`, `b` becomes 1. A
        // missing argument without a default is no error in itself: the parameter becomes an
        // undefined value.
        scope.set(param, fallback ? eval(*fallback, scope)
                                  : Value::undefined("parameter '" + param + "' was not provided"));
      }
    }
    scope.set("varargs", Value::tuple(std::move(varargs)));
    scope.set("kwargs", Value(std::move(kwargs)));
  }

  // A single target takes the value whole, even when it is a sequence. Several targets unpack it
  // and need an exact match: two targets and three parts give "too many values to unpack (expected
  // 2, got 3)". The counts are compared before anything is bound, so a mismatch leaves all targets
  // untouched.
  void assign(const std::vector<Target>& targets, Value value, Frame& frame) {
    if (targets.size() == 1) {
      assign_one(targets[0], std::move(value), frame);
      return;
    }
    std::vector<Value> parts = ops::iterate(value);
    if (parts.size() != targets.size()) {
      std::string counts = "(expected " + std::to_string(targets.size()) + ", got " +
                           std::to_string(parts.size()) + ")";
      throw TemplatePythonError("ValueError", parts.size() < targets.size()
                                                  ? "not enough values to unpack " + counts
                                                  : "too many values to unpack " + counts);
    }
    for (std::size_t i = 0; i < targets.size(); ++i) {
      assign_one(targets[i], std::move(parts[i]), frame);
    }
  }

  void assign_one(const Target& target, Value value, Frame& frame) {
    if (target.attribute.empty()) {
      frame.set(target.name, std::move(value));
      return;
    }
    // The holder is looked up through all enclosing frames, and the write goes to the object
    // itself and not to a frame. That lets a loop body leave a result for the code after the loop,
    // which a plain `set` cannot do.
    const Value* holder = frame.find(target.name);
    if (holder == nullptr || holder->kind() != Value::Kind::kObject ||
        !holder->object()->mutable_by_set()) {
      throw TemplateRuntimeError("cannot assign attribute on non-namespace object");
    }
    holder->object()->set(target.attribute, std::move(value));
  }

  // The loop uses up its own break and continue, so the surrounding body always goes on normally.
  Flow render_for(const Node& node, Frame& frame, std::string& out) {
    render_loop(node, frame, eval(*node.expr, frame), 1, out);
    return Flow::kNormal;
  }

  // One level of a loop; a recursive loop's `loop(items)` renders the next.
  void render_loop(const Node& node, Frame& frame, const Value& sequence, std::int64_t depth,
                   std::string& out) {
    // Depth starts at 1 and grows by one with each `loop(...)` call, so a limit of 3 refuses the
    // fourth level. Each level also recurses on the native stack, which this bounds.
    if (static_cast<std::size_t>(depth) > limits_.max_call_depth) {
      throw SecurityError("recursive loops nest deeper than " +
                          std::to_string(limits_.max_call_depth) + " levels");
    }
    std::vector<Value> items = ops::iterate(sequence);
    // Counted before the condition filters the items, since the condition is evaluated for
    // rejected items too.
    count_iterations(items.size());
    if (node.condition) {
      // The whole sequence is filtered before the first iteration, so the loop variables describe
      // kept items only: for `[1, 2, 3, 4]` with a test for even numbers, the first iteration has
      // index 1 and length 2. Each test gets a throwaway frame without this loop's `loop`, so that
      // name in the condition means an enclosing loop's, if there is one.
      std::vector<Value> kept;
      for (auto& item : items) {
        Frame scope(&frame);
        assign(node.targets, item, scope);
        if (eval(*node.condition, scope).truthy()) {
          kept.push_back(std::move(item));
        }
      }
      items = std::move(kept);
    }
    // Also taken when the condition rejected every item. The else body runs in the enclosing
    // frame, so names it sets remain after the loop.
    if (items.empty()) {
      render_body(node.else_body, frame, out);
      return;
    }
    Alive alive;
    LoopState state{&items, depth, std::make_shared<std::optional<Json>>()};
    if (node.recursive) {
      const Node* loop_node = &node;
      Frame* outer = &frame;
      // The nested level is rendered in the frame around the loop, so it does not see the
      // variables of the iteration that called it. Its text is returned as a value and not written
      // to `out`, so it appears where the template places the `loop(...)` expression.
      state.recurse = Value::function("loop", [this, loop_node, outer, depth, flag = alive.flag](
                                                  const Arguments& args, CallContext&) {
        require_alive(flag, "loop");
        std::string text;
        render_loop(*loop_node, *outer, args.get(0, "iterable", Value()), depth + 1, text);
        return autoescape() ? Value::safe_text(std::move(text)) : Value(std::move(text));
      });
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
      Frame scope(&frame);
      // The item is copied, not moved, because `make_loop` still reads its neighbours from `items`
      // for `previtem` and `nextitem`.
      assign(node.targets, items[i], scope);
      scope.set("loop", make_loop(state, i));
      // A continue needs no branch of its own: `render_body` has already skipped the remaining
      // nodes, and the next iteration follows.
      if (render_body(node.body, scope, out) == Flow::kBreak) {
        break;
      }
    }
  }

  // What the iterations of one loop level have in common. `items` is borrowed from `render_loop`;
  // `make_loop` copies what it needs from it, so a loop object does not depend on the vector
  // afterwards.
  struct LoopState {
    const std::vector<Value>* items;
    std::int64_t depth;
    // What `loop.changed(...)` saw last, shared by the iterations.
    std::shared_ptr<std::optional<Json>> changed;
    Value recurse = Value();
  };

  // Builds a new object for each iteration. With three items and `i` 0, `index` is 1, `revindex`
  // is 3 and `revindex0` is 2; with `i` 2 they are 3, 1 and 0. The caller ensures that `i` is
  // below the item count.
  static Value make_loop(const LoopState& state, std::size_t i) {
    const std::vector<Value>& items = *state.items;
    auto loop = std::make_shared<Object>("LoopContext");
    auto length = static_cast<std::int64_t>(items.size());
    auto index = static_cast<std::int64_t>(i);
    loop->set("index", Value(Json(index + 1)));
    loop->set("index0", Value(Json(index)));
    loop->set("revindex", Value(Json(length - index)));
    loop->set("revindex0", Value(Json(length - index - 1)));
    loop->set("first", Value(i == 0));
    loop->set("last", Value(index == length - 1));
    loop->set("length", Value(Json(length)));
    loop->set("depth", Value(Json(state.depth)));
    loop->set("depth0", Value(Json(state.depth - 1)));
    loop->set("previtem", i > 0 ? items[i - 1] : Value::undefined("there is no previous item"));
    loop->set("nextitem",
              index + 1 < length ? items[i + 1] : Value::undefined("there is no next item"));
    loop->set("cycle", Value::function("cycle", [i](const Arguments& args, CallContext&) {
                if (args.positional.empty()) {
                  throw TemplateRuntimeError("no items for cycling given");
                }
                // With two arguments the fourth iteration has `i` 3, and 3 % 2 picks the second
                // one. The check for an empty list above also keeps this from dividing by zero.
                return args.positional[i % args.positional.size()];
              }));
    loop->set("changed", Value::function("changed", [changed = state.changed](const Arguments& args,
                                                                              CallContext&) {
                Json values = Json::array();
                for (const Value& value : args.positional) {
                  values.push_back(value.to_json());
                }
                // The first call in a loop finds no stored value and returns true. All arguments
                // are compared together as one array, so a difference in one of them counts as a
                // change.
                if (changed->has_value() && **changed == values) {
                  return Value(false);
                }
                *changed = std::move(values);
                return Value(true);
              }));
    // Absent in loops that are not recursive, where calling `loop(...)` ends in the "not callable"
    // error of `call`.
    if (state.recurse.kind() == Value::Kind::kCallable) {
      loop->set("__call__", state.recurse);
    }
    return Value::object(std::move(loop));
  }

  Value make_macro(const Node& node) {
    const Node* macro = &node;
    return Value::function(node.text, [this, macro](const Arguments& args, CallContext&) {
      return call_macro(*macro, args);
    });
  }

  Value call_macro(const Node& macro, const Arguments& args) {
    CallDepth depth(*this);
    // The parent is the root frame and not the caller's, so a macro sees the template's top-level
    // variables as they are at the time of the call, but not the loop or `with` variables around
    // the call or the definition.
    Frame scope(&root_);
    bind_parameters(macro, args, scope);
    std::string out;
    render_body(macro.body, scope, out);
    return autoescape() ? Value::safe_text(std::move(out)) : Value(std::move(out));
  }

  // A name found nowhere yields an undefined value carrying the message and does not throw, so
  // that tests and filters can still receive it.
  Value lookup(const std::string& name, const Frame& frame) const {
    if (const Value* found = frame.find(name)) {
      return *found;
    }
    if (const Value* global = env_.globals()->find(name)) {
      return *global;
    }
    return Value::undefined("'" + name + "' is undefined");
  }

  // Collects arguments from item `first` on; callers pass 1 because item 0 is the callee, or the
  // value being filtered or tested. Unpacked positional values follow the written ones, and
  // unpacked names follow the written names. The total is checked after unpacking, since that can
  // add many arguments.
  Arguments eval_arguments(const Expr& expr, std::size_t first, Frame& frame) {
    Arguments args;
    for (std::size_t i = first; i < expr.items.size(); ++i) {
      args.positional.push_back(eval(*expr.items[i], frame));
    }
    if (expr.star_args) {
      for (Value& item : ops::iterate(eval(*expr.star_args, frame))) {
        args.positional.push_back(std::move(item));
      }
    }
    for (const auto& [name, item] : expr.kwargs) {
      args.named.emplace_back(name, eval(*item, frame));
    }
    if (expr.star_kwargs) {
      Value mapping = eval(*expr.star_kwargs, frame);
      for (const Value& key : ops::iterate(mapping)) {
        if (!key.is_text()) {
          throw TemplatePythonError("TypeError", "keywords must be strings");
        }
        args.named.emplace_back(key.json().get<std::string>(), ops::get_item(mapping, key));
      }
    }
    ctx_check_arguments(args);
    return args;
  }

  void ctx_check_arguments(const Arguments& args) {
    check_items(args.positional.size() + args.named.size());
  }

  // The chain is stored from the outside in, and a null item 0 marks its start, where `input`
  // enters. For `a | b` the node is `b` with `a` as its item 0, so the recursion applies `a` first
  // and `b` to its result.
  Value eval_filter_chain(const Expr& expr, Frame& frame, const Value& input) {
    Value value = expr.items[0] ? eval_filter_chain(*expr.items[0], frame, input) : input;
    return apply_filter(expr.name, value, eval_arguments(expr, 1, frame));
  }

  // A bound that was left out and one that evaluates to none are treated alike: `x[1:]` and
  // `x[1:none]` both have no stop.
  std::optional<std::int64_t> slice_index(const Expr* expr, Frame& frame) {
    if (expr == nullptr) {
      return std::nullopt;
    }
    Value value = eval(*expr, frame);
    if (value.is_json() && value.json().is_null()) {
      return std::nullopt;
    }
    return ops::as_integer(value);
  }

  // A list literal; one of tuples only stays a list of tuples.
  Value collect_list(const std::vector<ExprPtr>& items, Frame& frame) {
    Json list = Json::array();
    // Starts false for an empty list, which would otherwise count as a list of tuples. `[(1, 2),
    // (3, 4)]` keeps its tuples, while `[(1, 2), 3]` becomes a plain list.
    bool tuples = !items.empty();
    for (const auto& item : items) {
      Value value = eval(*item, frame);
      tuples = tuples && value.is_tuple();
      list.push_back(value.to_json());
    }
    check_built(list);
    return tuples ? Value::tuples(std::move(list)) : Value(std::move(list));
  }

  Json collect(const std::vector<ExprPtr>& items, Frame& frame) {
    Json list = Json::array();
    for (const auto& item : items) {
      list.push_back(eval(*item, frame).to_json());
    }
    check_built(list);
    return list;
  }

  Value eval(const Expr& expr, Frame& frame) {
    switch (expr.kind) {
      case Expr::Kind::kLiteral:
        return Value(expr.literal);
      case Expr::Kind::kName:
        return lookup(expr.name, frame);
      case Expr::Kind::kList:
        return collect_list(expr.items, frame);
      case Expr::Kind::kTuple:
        return Value::tuple(collect(expr.items, frame));
      case Expr::Kind::kDict:
        return eval_dict(expr, frame);
      case Expr::Kind::kGetAttr:
        return get_attribute(eval(*expr.items[0], frame), expr.name);
      case Expr::Kind::kGetItem: {
        Value value = eval(*expr.items[0], frame);
        Value key = eval(*expr.items[1], frame);
        // The same check as in `get_attribute`. Without it a subscript with a text key could reach
        // names that dot access refuses.
        if (key.is_text() && !env_.is_safe_attribute(value, key.json().get<std::string>())) {
          throw SecurityError("access to attribute '" + key.json().get<std::string>() + "' of '" +
                              value.type_name() + "' object is unsafe.");
        }
        Value item = ops::get_item(value, key);
        // A text key that finds no item on a list or other non-mapping JSON value may still name a
        // method. JSON objects are left out, so a missing key stays undefined even if a method has
        // that name.
        if (item.is_undefined() && key.is_text() && value.is_json() && !value.json().is_object()) {
          Value bound = ops::method(value, key.json().get<std::string>());
          if (!bound.is_undefined()) {
            return bound;
          }
        }
        return item;
      }
      case Expr::Kind::kSlice: {
        Value value = eval(*expr.items[0], frame);
        return ops::slice(value, slice_index(expr.items[1].get(), frame),
                          slice_index(expr.items[2].get(), frame),
                          slice_index(expr.items[3].get(), frame), *this);
      }
      case Expr::Kind::kCall: {
        Value callee = eval(*expr.items[0], frame);
        return call(callee, eval_arguments(expr, 1, frame));
      }
      case Expr::Kind::kFilter:
        return apply_filter(expr.name, eval(*expr.items[0], frame), eval_arguments(expr, 1, frame));
      case Expr::Kind::kTest: {
        bool passed =
            apply_test(expr.name, eval(*expr.items[0], frame), eval_arguments(expr, 1, frame));
        // Flips the result for a negated test: passed and negated gives false, failed and negated
        // gives true.
        return Value(passed != expr.negated);
      }
      case Expr::Kind::kUnary:
        return eval_unary(expr, frame);
      case Expr::Kind::kBinary:
        return eval_binary(expr, frame);
      case Expr::Kind::kCondition:
        // Item 1 is the test, item 0 the value when it holds and item 2 the optional else part.
        // Only the chosen side is evaluated, so the other may contain an expression that would
        // fail.
        if (eval(*expr.items[1], frame).truthy()) {
          return eval(*expr.items[0], frame);
        }
        return expr.items[2] ? eval(*expr.items[2], frame)
                             : Value::undefined("the inline if-expression evaluated to false");
    }
    return Value();
  }

  // A dict literal. Keys that are not texts are kept beside the JSON object
  // (which holds their text forms), so `{1: 2}` stays an int-keyed mapping.
  Value eval_dict(const Expr& expr, Frame& frame) {
    Json dict = Json::object();
    std::vector<Json> keys;
    bool all_text = true;
    for (const auto& [key_expr, item] : expr.pairs) {
      Value key = eval(*key_expr, frame);
      ops::require_defined(key);
      if (!key.is_json() || key.json().is_array() || key.json().is_object()) {
        throw TemplatePythonError("TypeError", "unhashable type: '" + key.type_name() + "'");
      }
      all_text = all_text && key.is_text();
      std::string name = key.str();
      // A repeated key is recorded once, while the assignment to `dict` below lets its last value
      // win.
      auto existing = std::find_if(keys.begin(), keys.end(),
                                   [&](const Json& seen) { return ops::equals(Value(seen), key); });
      if (existing == keys.end()) {
        keys.push_back(key.json());
      }
      dict[name] = eval(*item, frame).to_json();
    }
    check_built(dict);
    // The key list is kept only if it matches the entries in number. `{1: 'a', '1': 'b'}` has two
    // different keys but a single text form, so the result is a plain object whose entry `1` holds
    // 'b'.
    if (all_text || keys.size() != dict.size()) {
      return Value(std::move(dict));
    }
    return Value::dict(std::move(dict), std::move(keys));
  }

  Value eval_unary(const Expr& expr, Frame& frame) {
    Value operand = eval(*expr.items[0], frame);
    // `not` accepts an operand of any type, so it is handled before the check that limits `+` and
    // `-` to numbers.
    if (expr.name == "not") {
      return Value(!operand.truthy());
    }
    if (!operand.is_json() || !ops::is_number(operand.json())) {
      ops::require_defined(operand);
      throw TemplatePythonError("TypeError", "bad operand type for unary " + expr.name + ": '" +
                                                 operand.type_name() + "'");
    }
    if (expr.name == "+") {
      return operand;
    }
    return ops::negate(operand);
  }

  // `and` and `or` return one of their operands and not a boolean: `0 or 5` is 5 and `0 and x` is
  // 0. They must be handled before the right side is evaluated, so that `x` is not touched when
  // the left side decides.
  Value eval_binary(const Expr& expr, Frame& frame) {
    const std::string& op = expr.name;
    Value left = eval(*expr.items[0], frame);
    if (op == "and") {
      return left.truthy() ? eval(*expr.items[1], frame) : left;
    }
    if (op == "or") {
      return left.truthy() ? left : eval(*expr.items[1], frame);
    }
    Value right = eval(*expr.items[1], frame);
    if (op == "==") {
      return Value(ops::equals(left, right));
    }
    if (op == "!=") {
      return Value(!ops::equals(left, right));
    }
    if (op == "<" || op == "<=" || op == ">" || op == ">=") {
      int order = ops::compare(left, right);
      bool result = op == "<"    ? order < 0
                    : op == "<=" ? order <= 0
                    : op == ">"  ? order > 0
                                 : order >= 0;
      return Value(result);
    }
    if (op == "in") {
      // The operands are swapped: the container is on the right of `in`, but `contains` takes it
      // first.
      return Value(ops::contains(right, left));
    }
    if (op == "not in") {
      return Value(!ops::contains(right, left));
    }
    return ops::binary(op, left, right, *this);
  }

  // The environment and the tree are borrowed and must outlive the renderer.
  const Environment& env_;
  const TemplateAst& ast_;
  const Limits& limits_;
  Frame root_;
  // Both counts start at zero with each renderer. This one only grows, while `call_depth_` falls
  // again as calls return.
  std::size_t iterations_ = 0;
  std::size_t call_depth_ = 0;
};

// Walks the template in order, as rendering would, keeping the names each
// scope has assigned so far.
class UndeclaredFinder {
 public:
  explicit UndeclaredFinder(const TemplateAst& ast) : globals_(ast.global_names) {}

  std::set<std::string> run(const Body& body) {
    // Starts with the template's own scope. `declare` writes to the last scope and macros copy the
    // first, so the list must never be empty.
    std::vector<std::set<std::string>> scopes(1);
    visit(body, scopes);
    return found_;
  }

 private:
  using Scopes = std::vector<std::set<std::string>>;

  bool declared(const std::string& name, const Scopes& scopes) const {
    for (const auto& scope : scopes) {
      if (scope.count(name) != 0) {
        return true;
      }
    }
    return false;
  }

  // Records a name at the moment it is read. A later assignment does not remove it, so a name used
  // before its `set` is still reported.
  void load(const std::string& name, const Scopes& scopes) {
    if (!declared(name, scopes) && globals_.count(name) == 0) {
      found_.insert(name);
    }
  }

  // Visits the children of every expression kind alike. Null stands for an optional part that was
  // left out, such as a slice bound.
  void visit(const Expr* expr, const Scopes& scopes) {
    if (expr == nullptr) {
      return;
    }
    if (expr->kind == Expr::Kind::kName) {
      load(expr->name, scopes);
    }
    for (const auto& item : expr->items) {
      visit(item.get(), scopes);
    }
    for (const auto& [name, item] : expr->kwargs) {
      visit(item.get(), scopes);
    }
    for (const auto& [key, item] : expr->pairs) {
      visit(key.get(), scopes);
      visit(item.get(), scopes);
    }
    visit(expr->star_args.get(), scopes);
    visit(expr->star_kwargs.get(), scopes);
  }

  // Assigning to an attribute, as in `ns.x = 1`, declares nothing: it needs `ns` to exist already,
  // so it counts as a read of that name.
  void declare(const std::vector<Target>& targets, Scopes& scopes) {
    for (const auto& target : targets) {
      if (target.attribute.empty()) {
        scopes.back().insert(target.name);
      } else {
        load(target.name, scopes);
      }
    }
  }

  void visit(const Body& body, Scopes& scopes) {
    for (const auto& node : body) {
      visit(*node, scopes);
    }
  }

  void visit(const Node& node, Scopes& scopes) {
    switch (node.kind) {
      case Node::Kind::kOutput:
        visit(node.expr.get(), scopes);
        break;
      case Node::Kind::kFor: {
        // The sequence is visited before the loop's scope opens, so in `for x in x` the second `x`
        // is looked up outside the loop. The else body is likewise visited after the scope is
        // closed.
        visit(node.expr.get(), scopes);
        scopes.emplace_back();
        declare(node.targets, scopes);
        scopes.back().insert("loop");
        visit(node.condition.get(), scopes);
        visit(node.body, scopes);
        scopes.pop_back();
        visit(node.else_body, scopes);
        break;
      }
      case Node::Kind::kIf:
        // The branches share the current scope, so a name set in one branch counts as declared in
        // the following ones and after the `if`.
        for (const auto& [test, body] : node.branches) {
          visit(test.get(), scopes);
          visit(body, scopes);
        }
        visit(node.else_body, scopes);
        break;
      case Node::Kind::kSet:
        // Read first, declared second: `set x = x` reports `x` unless something earlier declared
        // it.
        visit(node.expr.get(), scopes);
        declare(node.targets, scopes);
        break;
      case Node::Kind::kSetBlock:
        visit(node.body, scopes);
        visit(node.filter.get(), scopes);
        declare(node.targets, scopes);
        break;
      case Node::Kind::kMacro: {
        // The name is declared before the body is visited, so a macro that calls itself is not
        // reported. The body sees only the template scope as it stands here plus a scope of its
        // own, matching the root parent that `call_macro` uses. Names from an enclosing loop or
        // `with` are therefore reported if the macro reads them.
        scopes.back().insert(node.text);
        Scopes macro_scopes{scopes.front(), {}};
        for (const auto& [name, fallback] : node.params) {
          // Each default is visited before its own parameter is declared, so `a, b=a` reports
          // nothing, while `a=b, b=1` reports `b`.
          visit(fallback.get(), macro_scopes);
          macro_scopes.back().insert(name);
        }
        macro_scopes.back().insert("varargs");
        macro_scopes.back().insert("kwargs");
        macro_scopes.back().insert("caller");
        visit(node.body, macro_scopes);
        break;
      }
      case Node::Kind::kFilterBlock:
        visit(node.filter.get(), scopes);
        visit(node.body, scopes);
        break;
      case Node::Kind::kScope:
        visit(node.body, scopes);
        break;
      case Node::Kind::kWith:
        // All values are visited before any of the names is declared, as in rendering: in `with
        // a=1, b=a` the `a` read for `b` is the outer one.
        for (const auto& [name, value] : node.params) {
          visit(value.get(), scopes);
        }
        scopes.emplace_back();
        for (const auto& [name, value] : node.params) {
          scopes.back().insert(name);
        }
        visit(node.body, scopes);
        scopes.pop_back();
        break;
      case Node::Kind::kCallBlock:
        // The call itself belongs to the surrounding scope; only the block's defaults and body see
        // its parameters.
        visit(node.expr.get(), scopes);
        scopes.emplace_back();
        for (const auto& [name, fallback] : node.params) {
          visit(fallback.get(), scopes);
          scopes.back().insert(name);
        }
        scopes.back().insert("varargs");
        scopes.back().insert("kwargs");
        visit(node.body, scopes);
        scopes.pop_back();
        break;
      default:
        break;
    }
  }

  const std::set<std::string>& globals_;
  std::set<std::string> found_;
};

}  // namespace

// Declared ahead because the overload for bodies calls it before its definition.
void check_names(const Expr* expr, const FilterTable& filters);

// Looks at every part a node can have without regard to its kind, so parts a node does not use
// must be null or empty.
void check_names(const Body& body, const FilterTable& filters) {
  for (const auto& node : body) {
    check_names(node->expr.get(), filters);
    check_names(node->condition.get(), filters);
    check_names(node->filter.get(), filters);
    for (const auto& [test, branch] : node->branches) {
      check_names(test.get(), filters);
      check_names(branch, filters);
    }
    for (const auto& [name, fallback] : node->params) {
      check_names(fallback.get(), filters);
    }
    check_names(node->body, filters);
    check_names(node->else_body, filters);
  }
}

// Throws at the first unknown filter or test, with the line of the expression that names it. A
// filter is tested before its operands, so in `x | a | b` with both unknown, `b` is the one
// reported.
void check_names(const Expr* expr, const FilterTable& filters) {
  if (expr == nullptr) {
    return;
  }
  if (expr->kind == Expr::Kind::kFilter && !filters.contains(expr->name)) {
    throw TemplateAssertionError("No filter named '" + expr->name + "'.", expr->line);
  }
  if (expr->kind == Expr::Kind::kTest && !has_test(expr->name)) {
    throw TemplateAssertionError("No test named '" + expr->name + "'.", expr->line);
  }
  for (const auto& item : expr->items) {
    check_names(item.get(), filters);
  }
  for (const auto& [name, item] : expr->kwargs) {
    check_names(item.get(), filters);
  }
  for (const auto& [key, item] : expr->pairs) {
    check_names(key.get(), filters);
    check_names(item.get(), filters);
  }
  check_names(expr->star_args.get(), filters);
  check_names(expr->star_kwargs.get(), filters);
}

// A new renderer for each call gives every render its own root frame and full limits.
std::string render_ast(const Environment& environment, const TemplateAst& ast,
                       const NameTable<Value>& variables) {
  return Renderer(environment, ast).render(variables);
}

std::set<std::string> undeclared_names(const TemplateAst& ast) {
  return UndeclaredFinder(ast).run(ast.body);
}

}  // namespace platform::jinja
