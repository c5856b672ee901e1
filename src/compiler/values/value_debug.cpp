// compiler/values/value_debug.cpp - debug text of values, lambdas, neutral terms and stream plans.
#include "compiler/values/value_debug.h"

#include <iterator>

#include "ast/overload_dict.h"
#include "common/float_text.h"
#include "common/visit.h"
#include "compiler/values/stream_plan.h"

namespace tovelin::compiler {
namespace {

//! Deeper parts print as "…": a neutral sum of many terms nests as deep as it is long.
constexpr int kMaxDepth = 256;
// One counter per thread, shared by the value, neutral and stream plan printers, so nesting that
// alternates between them counts against a single limit.
thread_local int g_depth = 0;
// Counts one level for as long as it lives. The increment comes before the test, so 256 nested
// guards pass and the 257th reports too_deep. The destructor takes the level back on early returns
// and exceptions too, which keeps the counter balanced; the printer holding the guard has to check
// too_deep itself.
struct DepthGuard {
    bool too_deep;
    DepthGuard() : too_deep(++g_depth > kMaxDepth) {}
    ~DepthGuard() { --g_depth; }
};

// The context precedence given to the receiver of a method call. An infix form of lower
// precedence, say 6, sees 11 > 6 and puts itself in parentheses, giving (a + b).name() instead of
// a + b.name().
constexpr uint64_t kMethodReceiver = 11;

std::string number_debug(const model::Number& n) {
    if (n.is_integer()) return "Integer(" + std::to_string(n.as_integer()) + ")";
    return "Float(" + float_to_debug(n.as_float()) + ")";
}

// Escapes the quote, the backslash, newline, carriage return and tab. Other bytes are copied as
// they are, so multi-byte UTF-8 text stays intact.
std::string string_debug(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += c;
        }
    }
    return out + "\"";
}

// A key part holds an integer or a string; the tag in the output keeps the integer 1 and the
// string "1" apart.
std::string key_part_debug(const SubscriptKey& k) {
    if (const auto* i = std::get_if<int64_t>(&k)) return "Integer(" + std::to_string(*i) + ")";
    return "String(" + string_debug(std::get<std::string>(k)) + ")";
}

std::string integer_text(uint64_t v, IntegerStyle style) {
    if (style == IntegerStyle::Decimal) return std::to_string(v);
    const char* digits = style == IntegerStyle::LowerHex ? "0123456789abcdef" : "0123456789ABCDEF";
    // Sixteen digits are enough for 64 bits at four bits a digit.
    char buf[16];
    size_t n = 0;
    // Digits come out lowest first: 26 stores a, then 1, and the reverse iterators below read them
    // back as 1a. The do-while runs once even for zero, which therefore prints as 0 and not as
    // empty text. No 0x prefix is added.
    do {
        buf[n++] = digits[v & 0xf];
        v >>= 4;
    } while (v != 0);
    return std::string(std::make_reverse_iterator(buf + n), std::make_reverse_iterator(buf));
}

//! Indents every line after the first by four spaces (the nesting of the alternate form).
std::string indented(const std::string& s) {
    std::string out;
    for (char c : s) {
        out += c;
        // The spaces go in after each newline, so the first line stays where the caller puts it.
        // Nested calls add up: text that passes through two enclosing records ends up eight spaces
        // in.
        if (c == '\n') out += "    ";
    }
    return out;
}

// ---- operator forms ------------------------------------------------------------------------

enum class Assoc : uint8_t { Left, Right, Full };
// pre and post hold argument texts that are already rendered, to be placed before and after the
// operand. print_unary reads them for Function and Method, and reads precedence for Prefix alone.
struct UnaryForm {
    enum Kind : uint8_t { Function, Method, Prefix } kind;
    std::string name;
    std::vector<std::string> pre, post;
    uint64_t precedence = 0;
};
// The operator documents produce Function and Infix; the two method kinds are built by
// named_binary and choose which operand is the receiver. Only Infix uses precedence and assoc.
struct BinaryForm {
    enum Kind : uint8_t { Function, MethodOnFirst, MethodOnSecond, Infix } kind;
    std::string name;
    std::vector<std::string> pre, post;
    uint64_t precedence = 0;
    Assoc assoc = Assoc::Full;
};

//! The printed forms of the operators the expression tree shares.
UnaryForm form_of(ast::UnaryOpDoc doc) {
    using D = ast::UnaryOpDoc;
    // Moves the name and arguments out of doc, which is a by-value parameter. A single visitor
    // branch runs, so nothing is moved from twice.
    auto call = [&doc](UnaryForm::Kind kind, ast::OpCallForm& f) -> UnaryForm {
        return {kind, std::move(doc.text), std::move(f.prefix_args), std::move(f.suffix_args), 0};
    };
    return std::visit(Overloaded{
                          [&](D::Function& f) { return call(UnaryForm::Function, f); },
                          [&](D::Method& f) { return call(UnaryForm::Method, f); },
                          [&](D::Prefix& f) -> UnaryForm {
                              return {UnaryForm::Prefix, std::move(doc.text), {}, {}, f.precedence};
                          },
                      },
                      doc.form);
}

BinaryForm form_of(ast::BinaryOpDoc doc) {
    if (auto* infix = std::get_if<ast::BinaryOpDoc::Infix>(&doc.form)) {
        // Whatever is neither Left nor Right is treated as Full, which print_binary leaves without
        // parentheses on both sides at equal precedence.
        Assoc assoc = infix->assoc == ast::Assoc::Left    ? Assoc::Left
                      : infix->assoc == ast::Assoc::Right ? Assoc::Right
                                                          : Assoc::Full;
        return {BinaryForm::Infix, std::move(doc.text), {}, {}, infix->precedence, assoc};
    }
    // The remaining form has to be Function; std::get throws if it is not.
    auto& call = std::get<ast::BinaryOpDoc::Function>(doc.form);
    return {BinaryForm::Function, std::move(doc.text), std::move(call.prefix_args), std::move(call.suffix_args), 0,
            Assoc::Full};
}

BinaryForm named_binary(BinaryForm::Kind kind, std::string name) { return {kind, std::move(name), {}, {}, 0, Assoc::Full}; }

//! A call form of one operand applied to two: map's document names a call, map(f, x).
BinaryForm two_operand_call(ast::UnaryOpDoc doc) {
    // Keeps the name and extra arguments but drops the unary kind and precedence, so the result is
    // a plain call with both operands between pre and post.
    UnaryForm f = form_of(std::move(doc));
    return {BinaryForm::Function, std::move(f.name), std::move(f.pre), std::move(f.post), 0, Assoc::Full};
}


//! A printer of one operand at a given context.
using Operand = std::function<void(ValuePrintContext, std::string&)>;

Operand neutral_operand(const NeutralBox& n) {
    // The printer holds a reference to the box, so it must not outlive the term it came from. The
    // callers here run it before their own formatting call returns.
    return [&n](ValuePrintContext c, std::string& out) { fmt_neutral(*n, std::move(c), out); };
}
Operand value_operand(const ValueBox& v) {
    // Unlike a neutral operand, a value operand prints with its kind around it, as in
    // Constant(Integer(1)). It also holds its box by reference.
    return [&v](ValuePrintContext c, std::string& out) { fmt_value_debug(*v, std::move(c), out); };
}

// Appends one operand in the given form. With pre holding p and post holding axis=0, the Function
// form of f over x reads f(p, x, axis=0).
void print_unary(const UnaryForm& f, const Operand& x, const ValuePrintContext& ctx, std::string& out) {
    switch (f.kind) {
    case UnaryForm::Function:
        out += f.name + "(";
        for (const auto& p : f.pre) out += p + ", ";
        // Inside the call's own parentheses no operator needs more, so the context precedence goes
        // back to 0.
        x(ctx.at(0), out);
        for (const auto& p : f.post) out += ", " + p;
        out += ")";
        return;
    case UnaryForm::Method: {
        x(ctx.at(kMethodReceiver), out);
        out += "." + f.name + "(";
        bool first = true;
        // Both lists share one loop because the operand is the receiver here and does not separate
        // them. The flag places commas across the boundary between the lists, and two empty lists
        // give ().
        for (const auto* list : {&f.pre, &f.post}) {
            for (const auto& p : *list) {
                if (!first) out += ", ";
                out += p;
                first = false;
            }
        }
        out += ")";
        return;
    }
    case UnaryForm::Prefix: {
        // The comparison is strict, and the operand is printed at the operator's own precedence,
        // so a prefix directly inside the same prefix gets no parentheses.
        bool parens = ctx.precedence > f.precedence;
        if (parens) out += "(";
        out += f.name + " ";
        x(ctx.at(f.precedence), out);
        if (parens) out += ")";
        return;
    }
    }
}

void print_binary(const BinaryForm& f, const Operand& a, const Operand& b, const ValuePrintContext& ctx,
                  std::string& out) {
    // Writes the argument list of the two method kinds: the operand that is not the receiver,
    // between the pre and post texts.
    auto args = [&](const Operand& arg) {
        for (const auto& p : f.pre) out += p + ", ";
        arg(ctx.at(0), out);
        for (const auto& p : f.post) out += ", " + p;
    };
    switch (f.kind) {
    case BinaryForm::Function:
        out += f.name + "(";
        for (const auto& p : f.pre) out += p + ", ";
        a(ctx.at(0), out);
        out += ", ";
        b(ctx.at(0), out);
        for (const auto& p : f.post) out += ", " + p;
        out += ")";
        return;
    case BinaryForm::MethodOnFirst:
        a(ctx.at(kMethodReceiver), out);
        out += "." + f.name + "(";
        args(b);
        out += ")";
        return;
    case BinaryForm::MethodOnSecond:
        // Prints the second operand first. A pair of a function f and a collection xs therefore
        // reads xs.filter(f), although the function is stored first.
        b(ctx.at(kMethodReceiver), out);
        out += "." + f.name + "(";
        args(a);
        out += ")";
        return;
    case BinaryForm::Infix: {
        bool parens = ctx.precedence > f.precedence;
        if (parens) out += "(";
        // The side away from the associativity gets one level more. For a left-associative minus
        // of precedence 6, the right operand is printed at 7, so a - (b - c) keeps its
        // parentheses, while the left one is printed at 6 and (a - b) - c becomes a - b - c.
        a(ctx.at(f.precedence + (f.assoc == Assoc::Right ? 1 : 0)), out);
        out += " " + f.name + " ";
        b(ctx.at(f.precedence + (f.assoc == Assoc::Left ? 1 : 0)), out);
        if (parens) out += ")";
        return;
    }
    }
}

//! The two operands of a pair, in source order.
std::pair<Operand, Operand> operands(const NeutralPair& p) {
    using Operands = std::pair<Operand, Operand>;
    // The variant tells which sides are neutral. A neutral side prints bare and the other as a
    // tagged value, so a sum may read x + Constant(Integer(1)). The returned printers refer into
    // p, which must stay alive while they are used.
    return std::visit(Overloaded{
                          [](const NeutralPair::NeutralLeft& v) -> Operands {
                              return {neutral_operand(v.lhs), value_operand(v.rhs)};
                          },
                          [](const NeutralPair::NeutralRight& v) -> Operands {
                              return {value_operand(v.lhs), neutral_operand(v.rhs)};
                          },
                          [](const NeutralPair::NeutralBoth& v) -> Operands {
                              return {neutral_operand(v.lhs), neutral_operand(v.rhs)};
                          },
                      },
                      p.pair);
}

void print_pair(const BinaryForm& f, const NeutralPair& p, const ValuePrintContext& ctx, std::string& out) {
    auto [a, b] = operands(p);
    print_binary(f, a, b, ctx, out);
}

// ---- arrays --------------------------------------------------------------------------------

//! Every element, nested in brackets along the axes, each printed with its own copy of the context.
void fmt_array_elements(const ValueTensor& t, const ValuePrintContext& ctx, std::string& out) {
    const model::Shape& shape = t.shape();
    const size_t rank = shape.size();
    // A rank 0 array has one element and no axis, so it prints without brackets.
    if (rank == 0) {
        fmt_value_debug(t.produce(model::IndexBuf{}), ctx, out);
        return;
    }
    if (model::element_count(shape) == 0) {
        // No element to visit: the brackets down to the first empty axis.
        size_t depth = 0;
        while (depth < rank && shape[depth] != 0) ++depth;
        // One pair of brackets for each axis up to and including the empty one. Shape [2, 0, 3]
        // stops at depth 1 and prints [[]]; the two outer entries are not repeated.
        out.append(depth + 1, '[');
        out.append(depth + 1, ']');
        return;
    }
    // Row-major walk: before an element, close the axes whose index wrapped and open them again.
    model::IndexBuf index(rank, 0);
    out.append(rank, '[');
    // The starting value is not read, since the first pass skips the separator and the count is
    // set again after each element.
    size_t reopened = rank;  // axes counted from the last one whose index just moved
    bool first = true;
    do {
        if (!first) {
            // One bracket fewer than the moved axes, because a step along the last axis needs just
            // a comma. For shape [2, 2] the step from [0, 1] to [1, 0] moves two axes, so one
            // bracket closes and one opens, giving [[a, b], [c, d]].
            out.append(reopened - 1, ']');
            out += ", ";
            out.append(reopened - 1, '[');
        }
        first = false;
        fmt_value_debug(t.produce(index), ctx, out);
        reopened = 0;
        // Works out which axes the coming step will touch, so it must run before next_row_major
        // changes index. It counts from the last axis and stops at the first that can still
        // advance; the axes passed on the way are those about to wrap to 0.
        for (size_t k = rank; k-- > 0;) {
            ++reopened;
            if (index[k] + 1 < shape[k]) break;
        }
    } while (model::next_row_major(index, shape));
    out.append(rank, ']');
}

std::string list_text(const model::Shape& s) {
    // An empty shape gives [].
    std::string out = "[";
    for (size_t i = 0; i < s.size(); ++i) out += (i ? ", " : "") + std::to_string(s[i]);
    return out + "]";
}

void fmt_tensor(const ValueTensor& t, const ValuePrintContext& ctx, std::string& out) {
    // The shape is written twice, once ahead of the elements and once in the layout details after
    // them.
    out += "DelayedArray(shape=" + list_text(t.shape()) + ", ";
    fmt_array_elements(t, ctx, out);
    model::Shape strides(t.rank(), 1);
    // Computes row-major strides from the last axis backwards. Shape [2, 3, 4] starts as [1, 1,
    // 1]; strides[1] becomes 1 * 4 = 4 and strides[0] becomes 4 * 3 = 12, giving [12, 4, 1]. With
    // rank 0 or 1 the loop body does not run.
    for (size_t k = t.rank(); k-- > 1;) strides[k - 1] = strides[k] * t.shape()[k];
    out += ", shape=" + list_text(t.shape()) + ", strides=" + list_text(strides) +
           ", layout=C, dynamic ndim=" + std::to_string(t.rank()) + ")";
}

void fmt_jagged(const ValueJagged& j, const ValuePrintContext& ctx, std::string& out) {
    out += "JaggedArray { data: ";
    // A lambda cannot call itself by name, so it receives itself as an argument. All levels share
    // one path, and the push and pop around the recursive call must stay paired, or later siblings
    // would be looked up under a wrong index.
    auto rec = [&](auto&& self, model::IndexBuf& path) -> void {
        model::LengthAnswer a = j.length_at(path);
        if (a.is_leaf()) {
            std::optional<EvalValue> v = j.elements()->produce(path);
            // If no element is produced for a leaf, nothing is written in its place.
            if (v) fmt_value_debug(*v, ctx, out);
            return;
        }
        out += "[";
        // A path that is neither a leaf nor a list of entries skips the loop and prints as [].
        for (uint64_t k = 0; a.is_entries() && k < a.count; ++k) {
            if (k) out += ", ";
            path.push_back(k);
            self(self, path);
            path.pop_back();
        }
        out += "]";
    };
    model::IndexBuf path;
    rec(rec, path);
    out += ", dim: " + std::to_string(j.dim()) + " }";
}

void fmt_optional(const ValueBox& v, const ValuePrintContext& ctx, std::string& out) {
    // An empty box stands for an absent value, as with an omitted slice bound.
    if (!v) {
        out += "None";
        return;
    }
    out += "Some(";
    fmt_value_debug(*v, ctx, out);
    out += ")";
}

const char* to_stream_name(const ast::ToStreamDict& d) {
    using D = ast::ToStreamDict;
    // Gives the name of the instance alone; the component instances of a Product are not listed.
    return std::visit(Overloaded{
                          [](const D::Stream&) { return "Stream"; },
                          [](const D::FromNatural&) { return "FromNatural"; },
                          [](const D::RangeNat&) { return "RangeNat"; },
                          [](const D::TensorLike&) { return "TensorLike"; },
                          [](const D::Product&) { return "Product"; },
                          [](const D::Dict&) { return "Dict"; },
                      },
                      d.dict);
}

}  // namespace

// Prints the lambda by applying it to a fresh symbolic variable and formatting the result. ctx is
// taken by value, so the names and counts added here reach the body but not the caller: two
// lambdas side by side may both use x, while nested ones get different names.
void fmt_lambda(const LamPayload& lambda, ValuePrintContext ctx, std::string& out) {
    // A lambda without a valid name is shown as x.
    uint32_t base = lambda.name.valid() ? lambda.name.id() : Symbol("x").id();
    uint32_t& used = ctx.uses[base];
    // The first use of a base name keeps it; later ones get the count as a suffix. Three nested
    // lambdas named x print as x, x_1 and x_2.
    uint32_t chosen =
        used == 0 ? base : Symbol(std::string(Symbol::from_id(base).str()) + "_" + std::to_string(used)).id();
    ++used;
    // The level identifies the variable passed to the body, and fmt_neutral uses it as an index
    // into names. The increment and the emplace_back below therefore belong together: one without
    // the other would make variables print under the wrong name.
    uint64_t level = ctx.level++;
    ctx.names.emplace_back(base, chosen);
    out += "λ";
    out += Symbol::from_id(chosen).str();
    out += ". ";
    // The body is what the lambda gives for its quoted variable, printed as a
    // value: a body that stays symbolic reads Neutral(...).
    EvalValue body = lambda.fn->call(EvalValue::Neutral{NeutralTerm{NeutralTerm::QuotedVar{level}}});
    // An error from the body is shown in place of the body, so the printing continues after it.
    if (const auto* e = body.get_if<EvalValue::Error>()) {
        out += "Error: " + error_display(*e->error);
    } else {
        fmt_value_debug(body, ctx.at(0), out);
    }
}

void fmt_comparison(const ComparisonValue& c, ValuePrintContext ctx, std::string& out) {
    // Both operands are values, so they print with their kinds even when the operator is infix.
    print_binary(form_of(ast::to_doc(c.op)), value_operand(c.lhs), value_operand(c.rhs), ctx, out);
}

void fmt_neutral(const NeutralTerm& term, ValuePrintContext ctx, std::string& out) {
    // Terms can nest through operands without passing through fmt_value_debug, so this printer
    // needs its own guard.
    DepthGuard guard;
    if (guard.too_deep) {
        out += "…";
        return;
    }
    using N = NeutralTerm;
    auto method = [](std::string name) { return UnaryForm{UnaryForm::Method, std::move(name), {}, {}, 0}; };
    auto function = [](std::string name) { return form_of(ast::UnaryOpDoc{std::move(name), ast::UnaryOpDoc::Function{}}); };
    auto unary = [&](UnaryForm f, const NeutralBox& operand) { print_unary(f, neutral_operand(operand), ctx, out); };
    visit_neutral(
        term, Overloaded{
                  [&](const N::QuotedVar& t) {
                      // A level bound by an enclosing lambda prints as the name chosen for it. A
                      // level beyond the known names, as in a term printed on its own, falls back
                      // to text such as _5.
                      if (t.level < ctx.names.size()) {
                          out += Symbol::from_id(ctx.names[t.level].second).str();
                      } else {
                          out += "_" + std::to_string(t.level);
                      }
                  },
                  [&](const N::Application& t) {
                      fmt_neutral(*t.function, ctx, out);
                      out += "(";
                      // The function is a neutral term and prints bare, while the argument is a
                      // value with its kind, so an application may read f(Constant(Integer(2))).
                      // The parentheses allow the argument to start again at precedence 0.
                      fmt_value_debug(*t.argument, ctx.at(0), out);
                      out += ")";
                  },
                  [&](const N::Subscript& t) {
                      // The body is stored as a value, so a symbolic one keeps its wrapper and
                      // reads Neutral(x)[...].
                      fmt_value_debug(*t.body, ctx, out);
                      out += "[";
                      for (size_t i = 0; i < t.subscripts->size(); ++i) {
                          if (i) out += ", ";
                          fmt_value_debug((*t.subscripts)[i], ctx.at(0), out);
                      }
                      out += "]";
                  },
                  [&](const N::ShapeOp& t) { unary(form_of(ast::method_call(t.op)), t.operand); },
                  [&](const N::UnaryNumeric& t) { unary(form_of(ast::to_doc(t.op)), t.operand); },
                  [&](const N::UnaryLogical& t) { unary(form_of(ast::to_doc(ast::UnaryLogicalOp::Not)), t.operand); },
                  [&](const N::BinaryLogical& t) {
                      // No pair is used here: the term stores its left side as a neutral and its
                      // right side as a value.
                      print_binary(form_of(ast::to_doc(t.op)), neutral_operand(t.lhs), value_operand(t.rhs), ctx, out);
                  },
                  [&]<typename T>(const T& t) requires OneOf<T, N::BinaryNumeric, N::StreamSetOp, N::Comparison> {
                      print_pair(form_of(ast::to_doc(t.op)), t.operands, ctx, out);
                  },
                  [&]<typename T>(const T& t) requires OneOf<T, N::NumericFold, N::TensorFold> {
                      unary(form_of(ast::to_doc(t.op)), t.operand);
                  },
                  [&](const N::Map& t) { print_pair(two_operand_call(map_op_to_doc()), t.operands, ctx, out); },
                  [&](const N::Roll& t) {
                      BinaryForm f = named_binary(BinaryForm::MethodOnFirst, "roll");
                      // The axis goes after the operand as a named argument, as in
                      // x.roll(Constant(Integer(1)), axis=0), and is left out when the term has
                      // none.
                      if (t.axis) f.post.push_back("axis=" + std::to_string(*t.axis));
                      print_pair(f, t.operands, ctx, out);
                  },
                  [&](const N::Filter& t) {
                      print_pair(named_binary(BinaryForm::MethodOnSecond, "filter"), t.operands, ctx, out);
                  },
                  [&](const N::FlatMap& t) {
                      print_pair(named_binary(BinaryForm::MethodOnSecond, "flat_map"), t.operands, ctx, out);
                  },
                  [&](const N::Rows& t) { unary(method("rows"), t.operand); },
                  [&](const N::Indices& t) { unary(method("indices"), t.operand); },
                  [&](const N::Enumerate& t) { unary(method("enumerate"), t.operand); },
                  [&](const N::NDEnumerate& t) { unary(method("ndenumerate"), t.operand); },
                  [&](const N::ToStream& t) { unary(function("stream"), t.operand); },
                  [&](const N::Unique& t) { unary(function("unique"), t.operand); },
                  [&](const N::DictOp& t) {
                      // Indexed by the numeric value of the operation, so the order of these names
                      // must match the order of the enumerators.
                      static const char* const kDictOps[] = {"keys", "values", "items"};
                      unary(method(kDictOps[static_cast<size_t>(t.op)]), t.operand);
                  },
              });
}

// Prints a plan either on one line or, with alternate set, spread over indented lines. The local
// helpers cover the two shapes of output: record for nodes with named fields, tuple for nodes with
// a single payload. alternate and ints are handed down to the nested plans.
void fmt_stream_plan(const StreamPlan& plan, ValuePrintContext ctx, std::string& out, bool alternate,
                     IntegerStyle ints) {
    DepthGuard guard;
    if (guard.too_deep) {
        out += "…";
        return;
    }
    using P = StreamPlan::Base;
    using Field = std::pair<const char*, std::function<void(std::string&)>>;
    // Each field prints with its own copy of the context.
    auto sub = [&ctx, alternate, ints](const P::Ptr& p) {
        // The node is wrapped in a StreamPlan again because the recursion takes one. p is captured
        // by reference, so the field printers have to run while the plan is alive, which record
        // ensures by calling them before it returns.
        return [&p, ctx, alternate, ints](std::string& o) { fmt_stream_plan(StreamPlan(*p), ctx, o, alternate, ints); };
    };
    auto fun = [&ctx](const LamCall& f) { return [&f, ctx](std::string& o) { fmt_lambda(f.lambda, ctx, o); }; };
    // On one line a node reads Unique { inner: Range(0..3) }. In the alternate form each field
    // gets its own line and a trailing comma.
    auto record = [&](const char* name, std::vector<Field> fields) {
        out += name;
        if (!alternate) {
            out += " { ";
            for (size_t i = 0; i < fields.size(); ++i) {
                if (i) out += ", ";
                out += std::string(fields[i].first) + ": ";
                fields[i].second(out);
            }
            out += " }";
            return;
        }
        out += " {\n";
        for (auto& [field, print] : fields) {
            // The field is rendered into a string of its own first, because its later lines need
            // shifting by four spaces. Writing straight to out would leave nested records at the
            // left margin.
            std::string body;
            print(body);
            out += "    " + std::string(field) + ": " + indented(body) + ",\n";
        }
        out += "}";
    };
    auto tuple = [&](const char* name, const std::string& payload) {
        out += name;
        // In the alternate form the payload also gets a line of its own, so a range prints as
        // Range( and 0..3, and ) on three lines.
        out += alternate ? "(\n    " + indented(payload) + ",\n)" : "(" + payload + ")";
    };
    auto set_op = [&](const char* name, const auto& n) { record(name, {{"lhs", sub(n.left)}, {"rhs", sub(n.right)}}); };
    std::visit(Overloaded{
                   [&](const P::Tensor& n) {
                       std::string body;
                       // fmt_tensor is not told about alternate, so the array text keeps its
                       // one-line form in both layouts.
                       fmt_tensor(n.array, ctx, body);
                       tuple("FromTensor", body);
                   },
                   [&](const P::Jagged& n) {
                       std::string body;
                       fmt_jagged(n.array, ctx, body);
                       tuple("FromJaggedArray", body);
                   },
                   [&](const P::Range& n) { tuple("Range", integer_text(n.start, ints) + ".." + integer_text(n.end, ints)); },
                   [&](const P::Map& n) { record("Map", {{"fun", fun(n.func)}, {"inner", sub(n.source)}}); },
                   [&](const P::Filter& n) { record("Filter", {{"pred", fun(n.predicate)}, {"inner", sub(n.source)}}); },
                   [&](const P::FlatMap& n) {
                       // The pointer may be null, in which case the field reads None.
                       const char* how = n.to_stream ? to_stream_name(*n.to_stream) : "None";
                       record("FlatMap", {{"fun", fun(n.func)},
                                          {"inner", sub(n.source)},
                                          {"codomain_to_stream", [how](std::string& o) { o += how; }}});
                   },
                   [&](const P::Product& n) {
                       record("Product", {{"components", [&](std::string& o) {
                                               // Handled first so that an empty product prints []
                                               // in the alternate form too, without a line break
                                               // between the brackets.
                                               if (n.components.empty()) {
                                                   o += "[]";
                                                   return;
                                               }
                                               o += alternate ? "[\n" : "[";
                                               for (size_t i = 0; i < n.components.size(); ++i) {
                                                   std::string item;
                                                   fmt_stream_plan(StreamPlan(n.components[i]), ctx, item, alternate, ints);
                                                   if (alternate) {
                                                       // The items are indented here relative to the list,
                                                       // and record then indents the whole list once more,
                                                       // so they end up eight spaces in from the product.
                                                       o += "    " + indented(item) + ",\n";
                                                   } else {
                                                       o += (i ? ", " : "") + item;
                                                   }
                                               }
                                               o += "]";
                                           }}});
                   },
                   [&](const P::Enumerate& n) { record("Enumerate", {{"inner", sub(n.source)}}); },
                   [&](const P::Unique& n) { record("Unique", {{"inner", sub(n.source)}}); },
                   [&](const P::Intersect& n) { set_op("Intersect", n); },
                   [&](const P::Union& n) { set_op("Union", n); },
                   [&](const P::Diff& n) { set_op("Diff", n); },
                   [&](const P::Xor& n) { set_op("SymmetricDiff", n); },
               },
               plan.node());
}

void fmt_value_debug(const EvalValue& v, ValuePrintContext ctx, std::string& out) {
    // Stops the recursion of nested values. The guard has to stand before the visit, since the
    // branches below call back into this function and the other printers.
    DepthGuard guard;
    if (guard.too_deep) {
        out += "…";
        return;
    }
    using V = EvalValue;
    visit_value(v, Overloaded{
                       [&](const V::Constant& x) { out += "Constant(" + number_debug(x.value) + ")"; },
                       [&](const V::Bool& x) { out += x.value ? "Bool(true)" : "Bool(false)"; },
                       [&](const V::Lam& x) {
                           out += "Lam(";
                           // fmt_lambda works on its own copy of ctx, so names bound in this
                           // lambda are gone once it is printed.
                           fmt_lambda(x.lambda, ctx, out);
                           out += ")";
                       },
                       [&](const V::String& x) { out += "String(" + string_debug(x.value) + ")"; },
                       [&](const V::Tuple& x) {
                           out += "Tuple(Tuple([";
                           for (size_t i = 0; i < x.items.size(); ++i) {
                               if (i) out += ", ";
                               // Items start from the same context, so lambdas in different items
                               // may share a name without a suffix.
                               fmt_value_debug(x.items[i], ctx, out);
                           }
                           out += "]))";
                       },
                       [&](const V::Dict& x) {
                           out += "Dict({";
                           for (uint64_t i = 0; i < x.dict.size(); ++i) {
                               uint64_t at[1] = {i};
                               // Walks the keys by position and then looks the value up by key, so
                               // the entries appear in the order of the key array. The one-element
                               // index is what an array of rank 1 expects.
                               DictKey key = x.dict.keys().produce(at);
                               if (i) out += ", ";
                               out += "Subscript([";
                               for (size_t k = 0; k < key.size(); ++k) out += (k ? ", " : "") + key_part_debug(key[k]);
                               out += "]): ";
                               fmt_value_debug(x.dict.get(key), ctx, out);
                           }
                           out += "})";
                       },
                       [&](const V::Comparison& x) {
                           out += "Comparison(";
                           fmt_comparison(x.comparison, ctx, out);
                           out += ")";
                       },
                       [&](const V::Tensor& x) {
                           out += "Tensor(";
                           fmt_tensor(x.array, ctx, out);
                           out += ")";
                       },
                       [&](const V::JaggedArray& x) {
                           out += "JaggedArray(";
                           fmt_jagged(x.array, ctx, out);
                           out += ")";
                       },
                       [&](const V::Function& x) { out += "Function(" + x.term.debug() + ")"; },
                       [&](const V::Slice& x) {
                           out += "Slice(Slice { start: ";
                           // Without bounds, a null box is passed for the three parts and each
                           // prints as None.
                           fmt_optional(x.bounds ? x.bounds->start : nullptr, ctx, out);
                           out += ", stop: ";
                           fmt_optional(x.bounds ? x.bounds->stop : nullptr, ctx, out);
                           out += ", step: ";
                           fmt_optional(x.bounds ? x.bounds->step : nullptr, ctx, out);
                           out += " })";
                       },
                       [&](const V::Stream& x) {
                           out += "Stream(";
                           // Layout and integer style are left at their defaults here, so a stream
                           // inside a value does not follow the alternate form of a plan around
                           // it.
                           fmt_stream_plan(*x.plan, ctx, out);
                           out += ")";
                       },
                       [&](const V::Option& x) {
                           out += "Option(";
                           fmt_optional(x.value, ctx, out);
                           out += ")";
                       },
                       [&](const V::Neutral& x) {
                           out += "Neutral(";
                           // The wrapper marks where a value turns symbolic; the neutral operands
                           // inside print without repeating it.
                           fmt_neutral(x.term, ctx, out);
                           out += ")";
                       },
                       [&](const V::Error& x) { out += "Error(" + error_display(*x.error) + ")"; },
                   });
}

// A plain call form with no extra arguments. fmt_neutral passes it through two_operand_call to
// print map(f, x).
ast::UnaryOpDoc map_op_to_doc() { return ast::UnaryOpDoc{"map", ast::UnaryOpDoc::Function{}}; }

// Starts from a default context at the outermost level. Parts of a larger value should go through
// fmt_value_debug with the current context instead, or variables bound outside would lose their
// names.
std::string value_debug(const EvalValue& v) {
    std::string out;
    fmt_value_debug(v, ValuePrintContext{}, out);
    return out;
}

}  // namespace tovelin::compiler
