// python/classes/expression_slots.h - operator slots and methods shared by the expression-like classes.
//
// `Expression`, `Placeholder`, `DecisionVar` and `NamedExpr` carry the same
// operators and methods, and `CategoryLabel` a part of them; they differ only in
// how `self` becomes an expression (ExprLikeClass::self_expr) and in which
// families a class has. ExprLikeSlots<K> instantiates the bodies for one class;
// each *_items() gives one family as an item table to register with the class:
//
//   TOVELIN_REGISTER_METHOD_TABLE(g_expression_methods, ExprLikeSlots<kExpressionLike>::math_items());
//
// Only the .cpp file of each class includes this header.
#pragma once

#include <optional>
#include <vector>

#include "common/internal_error.h"
#include "python/classes/expression_docs.h"
#include "python/classes/expression_operations.h"
#include "python/conversion/argument_extractors.h"
#include "python/conversion/arguments.h"
#include "python/conversion/expression_like.h"
#include "python/errors/error_converters.h"
#include "python/reporting/frontend_errors.h"

namespace tovelin::python {

using FastMethod = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

// Builds the operator slots and methods of one expression-like class from the ExprLikeClass given
// as template argument. A body binds and checks its Python arguments, obtains the receiver's
// expression through K.self_expr, and builds a node directly or through the shared operations.
// Failures return null with the error pending, or -1 for the truth value; the binary operators may
// instead answer NotImplemented. The *_items() functions return pointers into static tables that a
// class registers. The parameter lists come first because their order sets the index at which each
// body finds its bound argument.
inline constexpr Parameter kDiffParams[] = {{"rhs", ParameterKind::PositionalOrKeyword, true}};
inline constexpr Parameter kAxisParams[] = {{"axis", ParameterKind::PositionalOrKeyword, false}};
// `args` takes bound[0] and `axis` bound[1]. min_max reads only the second and takes the
// positional values from the raw argument array.
inline constexpr Parameter kMinMaxParams[] = {{"args", ParameterKind::VarPositional, false},
                                             {"axis", ParameterKind::KeywordOnly, false}};
inline constexpr Parameter kFuncParams[] = {{"func", ParameterKind::PositionalOrKeyword, true}};
// Differs from kFuncParams in the name alone, which matters to callers that pass the argument by
// keyword.
inline constexpr Parameter kPredicateParams[] = {{"predicate", ParameterKind::PositionalOrKeyword, true}};
inline constexpr Parameter kRollParams[] = {{"shift", ParameterKind::PositionalOrKeyword, true},
                                           {"axis", ParameterKind::KeywordOnly, false}};

// Fixes the operator at compile time, so the result is a plain function with two operands that can
// serve as the Build argument of binary.
template <ast::BinaryNumericOp Op>
UExprBox numeric_node(UExprBox lhs, UExprBox rhs) {
    return expr_binary_numeric(Op, std::move(lhs), std::move(rhs));
}
template <ast::BinaryLogicalOp Op>
UExprBox logical_node(UExprBox lhs, UExprBox rhs) {
    return expr_binary_logical(Op, std::move(lhs), std::move(rhs));
}

// K is a reference to an object with static storage, and each one gives a separate set of
// functions and static tables. Slot functions receive no extra data from Python, so the class they
// serve has to be part of their type.
template <const ExprLikeClass& K>
struct ExprLikeSlots {
    using Build = UExprBox (*)(UExprBox, UExprBox);

    // ---- arithmetic and logical operators ----------------------------------------

    //! One slot for the forward and the reflected method; a value that does not
    //! convert gives NotImplemented so the interpreter can try the other operand,
    //! except a NaN, whose own error is raised.
    template <Build B>
    static PyObject* binary(PyObject* lhs, PyObject* rhs) {
        // Python calls the same slot for x - 1 and 1 - x, with the operands in source order. For 1
        // - x the first test fails, the second finds x on the right, and B gets 1 and then x, so
        // the order is kept for operators that do not commute.
        return guard<PyObject*>(nullptr, [&]() -> PyObject* {
            if (is_instance_of(lhs, K.cls)) {
                if (std::optional<UExprBox> other = extract_expression_like(rhs)) {
                    std::optional<UExprBox> self = K.self_expr(lhs);
                    // A null from self_expr comes with its own pending error, so this returns null
                    // and not NotImplemented.
                    return self ? wrap(B(std::move(*self), std::move(*other))) : nullptr;
                }
                if (operand_error_is_final(rhs)) return nullptr;
                // The error must go before the next conversion and before NotImplemented is
                // returned: a result returned with an error still pending makes the interpreter
                // raise SystemError.
                PyErr_Clear();
            }
            if (is_instance_of(rhs, K.cls)) {
                if (std::optional<UExprBox> other = extract_expression_like(lhs)) {
                    std::optional<UExprBox> self = K.self_expr(rhs);
                    return self ? wrap(B(std::move(*other), std::move(*self))) : nullptr;
                }
                if (operand_error_is_final(lhs)) return nullptr;
                PyErr_Clear();
            }
            // Reached when neither operand belongs to the class, or when the other operand did not
            // convert and its error was dropped. If the other type has no answer either, Python
            // raises its usual TypeError.
            Py_RETURN_NOTIMPLEMENTED;
        });
    }

    //! `**` and pow(): an operand that does not convert raises its error;
    //! pow(a, b, m) is the remainder of the power.
    static PyObject* power(PyObject* base, PyObject* exponent, PyObject* modulo) {
        return guard<PyObject*>(nullptr, [&]() -> PyObject* {
            std::optional<UExprBox> lhs, rhs;
            if (is_instance_of(base, K.cls)) {
                lhs = K.self_expr(base);
                // The assignment sits inside the condition so that the exponent is converted only
                // after the base has succeeded; no conversion then runs with an error already
                // pending.
                if (!lhs || !(rhs = extract_expression_like(exponent))) return nullptr;
            } else if (is_instance_of(exponent, K.cls)) {
                if (!(lhs = extract_expression_like(base)) || !(rhs = K.self_expr(exponent))) return nullptr;
            } else {
                // Python also tries this slot for the type of the third argument, so pow(2, 3, x)
                // arrives here with x as `modulo` only and is declined.
                Py_RETURN_NOTIMPLEMENTED;
            }
            std::optional<UExprBox> mod;
            // The `**` operator passes None as `modulo`, so None means that there is no modulus.
            if (modulo != Py_None && !(mod = extract_expression_like(modulo))) return nullptr;
            UExprBox node = pow_node(std::move(*lhs), std::move(*rhs));
            // pow(a, b, m) becomes rem(pow(a, b), m), two nested nodes instead of one with three
            // operands.
            if (mod) node = rem_node(std::move(node), std::move(*mod));
            // Called once, on the finished node: the remainder when a modulus was given, otherwise
            // the power.
            return wrap(locate_at_call_site(std::move(node)));
        });
    }

    static PyObject* negative(PyObject* self) {
        return guard<PyObject*>(nullptr, [&]() -> PyObject* {
            std::optional<UExprBox> e = K.self_expr(self);
            return e ? wrap(expr_unary_numeric(ast::UnaryNumericOp::Neg, std::move(*e))) : nullptr;
        });
    }

    // The unnamed second parameter is part of the METH_NOARGS calling convention, where Python
    // passes null; negative lacks it because it fills a unary number slot.
    static PyObject* bnot(PyObject* self, PyObject*) {
        return guard<PyObject*>(nullptr, [&]() -> PyObject* {
            std::optional<UExprBox> e = K.self_expr(self);
            return e ? wrap(expr_bnot(std::move(*e))) : nullptr;
        });
    }

    // Being a named method and not an operator, it has no reflected form: a right side that does
    // not convert raises its error with a note naming `rhs`, where binary could return
    // NotImplemented.
    static PyObject* diff(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
        return guard<PyObject*>(nullptr, [&]() -> PyObject* {
            BoundArguments<1> bound;
            if (!bind_arguments(Signature{"diff", kDiffParams}, args, nargs, kwnames, bound)) return nullptr;
            std::optional<UExprBox> rhs = extract_expression_like(bound[0]);
            if (!rhs) {
                add_argument_note("rhs");
                return nullptr;
            }
            std::optional<UExprBox> e = K.self_expr(self);
            return e ? wrap(expr_binary_logical(ast::BinaryLogicalOp::Diff, std::move(*e), std::move(*rhs))) : nullptr;
        });
    }

    // ---- comparisons -------------------------------------------------------------

    //! Every comparison builds a node with `self` on the left; never a truth value.
    static PyObject* richcompare(PyObject* self, PyObject* other, int code) {
        return guard<PyObject*>(nullptr, [&]() -> PyObject* {
            // For 1 < x the int does not know x, so Python calls this slot on x with the mirrored
            // code Py_GT. The node built is x > 1, not 1 < x.
            const ast::ComparisonOp op = comparison_of(code);
            std::optional<UExprBox> lhs = K.self_expr(self);
            if (!lhs) return nullptr;
            std::optional<UExprBox> rhs = extract_expression_like(other);
            // The conversion error is raised and not turned into NotImplemented. For == and !=
            // Python would otherwise fall back to comparing identity and return a plain bool.
            if (!rhs) return nullptr;
            return wrap(expr_comparison(op, std::move(*lhs), std::move(*rhs)));
        });
    }

    // ---- element-wise functions ----------------------------------------------------

    template <ast::UnaryNumericOp Op>
    static PyObject* unary(PyObject* self, PyObject*) {
        return guard<PyObject*>(nullptr, [&]() -> PyObject* {
            std::optional<UExprBox> e = K.self_expr(self);
            return e ? wrap(expr_unary_numeric(Op, std::move(*e))) : nullptr;
        });
    }

    // ---- reductions ----------------------------------------------------------------

    template <ast::OverloadedFoldOp Op>
    static PyObject* fold(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
        return guard<PyObject*>(nullptr, [&]() -> PyObject* {
            BoundArguments<1> bound;
            // Op is tested against Sum alone, which is enough for the two instantiations in
            // fold_items; another operation would be called "prod" in its messages.
            const char* name = Op == ast::OverloadedFoldOp::Sum ? "sum" : "prod";
            if (!bind_arguments(Signature{name, kAxisParams}, args, nargs, kwnames, bound)) return nullptr;
            std::optional<Axes> axes;
            // The axis is read before self_expr runs, so a bad axis is reported before any failure
            // to turn `self` into an expression.
            if (!read_axis_argument(bound[0], axes)) return nullptr;
            std::optional<UExprBox> e = K.self_expr(self);
            return e ? fold_operation(Op, std::move(*e), std::move(axes)) : nullptr;
        });
    }

    template <bool IsMax>
    static PyObject* min_max(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
        return guard<PyObject*>(nullptr, [&]() -> PyObject* {
            const char* name = IsMax ? "max" : "min";
            BoundArguments<2> bound;
            // Checks the keywords and finds `axis`. The number of operands is left to
            // min_max_operation, which accepts one or two with `self` counted.
            if (!bind_arguments(Signature{name, kMinMaxParams}, args, nargs, kwnames, bound)) return nullptr;
            std::optional<Axes> axes;
            if (!read_axis_argument(bound[1], axes)) return nullptr;
            std::optional<UExprBox> e = K.self_expr(self);
            if (!e) return nullptr;
            // `self` takes the place of the first positional argument.
            PyRef first = PyRef::steal(wrap(std::move(*e)));
            // min_max_operation takes Python objects, so the receiver's expression is wrapped here
            // and extracted again there. `first` owns that object and has to live until the call
            // returns.
            if (!first) return nullptr;
            // The vector holds borrowed pointers: `first` keeps its own object alive, and the
            // caller keeps the arguments alive during the call.
            std::vector<PyObject*> all{first.get()};
            // Values passed by keyword lie behind the first `nargs` entries, so stopping there
            // leaves `axis` out. x.min(y, axis=0) has nargs 1 and gives [x, y], which is refused
            // because an axis is set; x.min(axis=0) gives [x] and folds.
            for (Py_ssize_t i = 0; i < nargs; ++i) all.push_back(args[i]);
            return min_max_operation(name, all, std::move(axes));
        });
    }

    // ---- streams and containers ----------------------------------------------------

    template <MapKind Kind>
    static PyObject* map(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
        return guard<PyObject*>(nullptr, [&]() -> PyObject* {
            BoundArguments<1> bound;
            // Of the three methods only filter can name its argument `predicate`, and only in
            // classes that leave filter_takes_func at false.
            const bool predicate = Kind == MapKind::Filter && !K.filter_takes_func;
            const char* name = Kind == MapKind::Map ? "map" : Kind == MapKind::FlatMap ? "flat_map" : "filter";
            const Signature sig{name, predicate ? std::span<const Parameter>(kPredicateParams)
                                                : std::span<const Parameter>(kFuncParams)};
            if (!bind_arguments(sig, args, nargs, kwnames, bound)) return nullptr;
            // Only the success of this check is used. The callable itself is passed on, and
            // map_operation converts it to the expression that goes into the node.
            if (!expr_lambda_arg(bound[0])) {
                // Taken from the chosen signature, so the note says `predicate` or `func` to match
                // the name a caller may use.
                add_argument_note(sig.parameters[0].name);
                return nullptr;
            }
            std::optional<UExprBox> e = K.self_expr(self);
            return e ? map_operation(Kind, bound[0], std::move(*e)) : nullptr;
        });
    }

    static PyObject* roll(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
        return guard<PyObject*>(nullptr, [&]() -> PyObject* {
            BoundArguments<2> bound;
            if (!bind_arguments(Signature{"roll", kRollParams}, args, nargs, kwnames, bound)) return nullptr;
            std::optional<uint64_t> axis;
            // The axis is checked here while `shift` is converted later in roll_operation, so when
            // both are bad the axis error is the one raised.
            if (!read_roll_axis(bound[1], axis)) return nullptr;
            std::optional<UExprBox> e = K.self_expr(self);
            return e ? roll_operation(std::move(*e), bound[0], axis) : nullptr;
        });
    }

    template <UExprBox (*B)(UExprBox)>
    static PyObject* single(PyObject* self, PyObject*) {
        // The builder is a template argument, so rows, indices, enumerate, unique and ndenumerate
        // share this body and differ only in the function they name in stream_items.
        return guard<PyObject*>(nullptr, [&]() -> PyObject* {
            std::optional<UExprBox> e = K.self_expr(self);
            return e ? wrap(B(std::move(*e))) : nullptr;
        });
    }

    template <ast::DictOpKind Op>
    static PyObject* dict_op(PyObject* self, PyObject*) {
        // One body for keys, values and items; the instantiation picks the operation stored in the
        // node.
        return guard<PyObject*>(nullptr, [&]() -> PyObject* {
            std::optional<UExprBox> e = K.self_expr(self);
            return e ? wrap(expr_dict_op(Op, std::move(*e))) : nullptr;
        });
    }

    static PyObject* getitem(PyObject* self, PyObject* key) {
        return guard<PyObject*>(nullptr, [&]() -> PyObject* {
            std::optional<UExprBox> e = K.self_expr(self);
            // The key is passed on unconverted, since subscript_operation must first decide
            // whether it stands for one subscript or several.
            return e ? subscript_operation(std::move(*e), key) : nullptr;
        });
    }

    static int truth_value(PyObject*) {
        // guard gets -1 as its failure value here because nb_bool returns an int; a null pointer
        // would not fit. The message names the class that K describes.
        return guard(-1, [&] { return refuse_truth_value(K.cls.name); });
    }

    static PyObject* iterate(PyObject*) {
        return guard<PyObject*>(nullptr, [&] { return refuse_iteration(); });
    }

    // ---- item tables, one per family -------------------------------------------------

    static ItemTable comparison_items() {
        // The arrays in these functions are static because an ItemTable holds only pointers to
        // them; a local array would be gone when the function returns. The three fields are
        // methods, attributes and slots, with null for a kind the family lacks.
        static PyType_Slot slots[] = {{Py_tp_richcompare, reinterpret_cast<void*>(richcompare)}, {0, nullptr}};
        return {nullptr, nullptr, slots};
    }

    static ItemTable logical_items() {
        // CPython takes the part of a doc string before the `--` line as the signature shown by
        // inspect and help, so its layout must stay as it is.
        static PyMethodDef methods[] = {
            {"bnot", bnot, METH_NOARGS, "bnot($self)\n--\n\n"},
            {"diff", TOVELIN_FASTCALL(diff), METH_FASTCALL | METH_KEYWORDS, "diff($self, rhs)\n--\n\n"},
            {nullptr, nullptr, 0, nullptr}};
        // These slots serve `&`, `|` and `^`. The keywords `and`, `or` and `not` cannot be
        // overloaded and ask for a truth value instead, which bool_items refuses.
        static PyType_Slot slots[] = {
            {Py_nb_and, reinterpret_cast<void*>(binary<logical_node<ast::BinaryLogicalOp::And>>)},
            {Py_nb_or, reinterpret_cast<void*>(binary<logical_node<ast::BinaryLogicalOp::Or>>)},
            {Py_nb_xor, reinterpret_cast<void*>(binary<logical_node<ast::BinaryLogicalOp::Xor>>)},
            {0, nullptr}};
        return {methods, nullptr, slots};
    }

    static ItemTable fold_items() {
        // Both entries instantiate the same fold body, so a change to the handling of `axis`
        // reaches sum and prod together.
        static PyMethodDef methods[] = {
            {"sum", TOVELIN_FASTCALL(fold<ast::OverloadedFoldOp::Sum>), METH_FASTCALL | METH_KEYWORDS, kSumMethodDoc},
            {"prod", TOVELIN_FASTCALL(fold<ast::OverloadedFoldOp::Prod>), METH_FASTCALL | METH_KEYWORDS,
             kProdMethodDoc},
            {nullptr, nullptr, 0, nullptr}};
        return {methods, nullptr, nullptr};
    }

    //! map, flat_map and filter alone (the part of the stream family that
    //! `CategoryLabel` has).
    static PyMethodDef map_method_def(MapKind kind) {
        // The kind is a run-time value here, but map needs it as a template argument, so each case
        // names its instantiation. Returning one entry lets a class put single methods into a
        // table of its own.
        switch (kind) {
            case MapKind::Map:
                return {"map", TOVELIN_FASTCALL(map<MapKind::Map>), METH_FASTCALL | METH_KEYWORDS, kMapMethodDoc};
            case MapKind::FlatMap:
                return {"flat_map", TOVELIN_FASTCALL(map<MapKind::FlatMap>), METH_FASTCALL | METH_KEYWORDS,
                        kFlatMapMethodDoc};
            case MapKind::Filter:
                return {"filter", TOVELIN_FASTCALL(map<MapKind::Filter>), METH_FASTCALL | METH_KEYWORDS,
                        K.filter_takes_func ? kFilterFuncMethodDoc : kFilterMethodDoc};
        }
        throw InternalError("internal error: unknown map kind");
    }

    static ItemTable stream_items() {
        static PyMethodDef methods[] = {
            map_method_def(MapKind::Map),
            {"roll", TOVELIN_FASTCALL(roll), METH_FASTCALL | METH_KEYWORDS, "roll($self, shift, *, axis=None)\n--\n\n"},
            map_method_def(MapKind::Filter),
            map_method_def(MapKind::FlatMap),
            {"rows", single<expr_rows>, METH_NOARGS, kRowsMethodDoc},
            {"indices", single<expr_indices>, METH_NOARGS, kIndicesMethodDoc},
            {"enumerate", single<expr_enumerate>, METH_NOARGS, kEnumerateMethodDoc},
            {"unique", single<expr_unique>, METH_NOARGS, kUniqueMethodDoc},
            {"ndenumerate", single<expr_ndenumerate>, METH_NOARGS, kNdenumerateMethodDoc},
            {nullptr, nullptr, 0, nullptr}};
        // Binds iter(x) to the refusal and x[key] to getitem. No slot for item assignment is set,
        // so this family gives no meaning to x[i] = v.
        static PyType_Slot slots[] = {{Py_tp_iter, reinterpret_cast<void*>(iterate)},
                                      {Py_mp_subscript, reinterpret_cast<void*>(getitem)},
                                      {0, nullptr}};
        return {methods, nullptr, slots};
    }

    static ItemTable dict_items() {
        static PyMethodDef methods[] = {
            {"keys", dict_op<ast::DictOpKind::Keys>, METH_NOARGS, kKeysMethodDoc},
            {"values", dict_op<ast::DictOpKind::Values>, METH_NOARGS, kValuesMethodDoc},
            {"items", dict_op<ast::DictOpKind::Items>, METH_NOARGS, kItemsMethodDoc},
            {nullptr, nullptr, 0, nullptr}};
        return {methods, nullptr, nullptr};
    }

    static ItemTable bool_items() {
        // Python treats an object with neither a truth slot nor a length as true. Without this
        // entry `if x == y:` could take its branch whatever x and y are, because the comparison
        // yields an expression.
        static PyType_Slot slots[] = {{Py_nb_bool, reinterpret_cast<void*>(truth_value)}, {0, nullptr}};
        return {nullptr, nullptr, slots};
    }

    static ItemTable math_items() {
// Turns one entry of the function list into a method row. #name supplies both the Python name and
// the start of the signature, and adjacent literals join, so the documentation follows the
// signature line. Each row ends in a comma.
#define TOVELIN_MATH_METHOD(name, op, doc) \
    {#name, unary<ast::UnaryNumericOp::op>, METH_NOARGS, #name "($self)\n--\n\n" doc},
        // The list expands to rows that each end in a comma, so the closing null entry follows
        // with none between them. A function added to TOVELIN_MATH_FUNCTIONS becomes a method in
        // all classes that register this family.
        static PyMethodDef methods[] = {TOVELIN_MATH_FUNCTIONS(TOVELIN_MATH_METHOD){nullptr, nullptr, 0, nullptr}};
#undef TOVELIN_MATH_METHOD
        // Power has a function of its own because its slot takes three operands; the other
        // arithmetic operators go through binary with the matching node builder.
        static PyType_Slot slots[] = {
            {Py_nb_negative, reinterpret_cast<void*>(negative)},
            {Py_nb_add, reinterpret_cast<void*>(binary<numeric_node<ast::BinaryNumericOp::Add>>)},
            {Py_nb_subtract, reinterpret_cast<void*>(binary<numeric_node<ast::BinaryNumericOp::Sub>>)},
            {Py_nb_multiply, reinterpret_cast<void*>(binary<numeric_node<ast::BinaryNumericOp::Mul>>)},
            {Py_nb_remainder, reinterpret_cast<void*>(binary<numeric_node<ast::BinaryNumericOp::Rem>>)},
            {Py_nb_true_divide, reinterpret_cast<void*>(binary<numeric_node<ast::BinaryNumericOp::Div>>)},
            {Py_nb_power, reinterpret_cast<void*>(power)},
            {0, nullptr}};
        return {methods, nullptr, slots};
    }

    static ItemTable min_max_items() {
        // The bool template argument is true for max. It sets the name that min_max passes on, and
        // min_max_operation picks the operation from that name.
        static PyMethodDef methods[] = {
            {"min", TOVELIN_FASTCALL(min_max<false>), METH_FASTCALL | METH_KEYWORDS, "min($self, *args, axis=None)\n--\n\n"},
            {"max", TOVELIN_FASTCALL(min_max<true>), METH_FASTCALL | METH_KEYWORDS, "max($self, *args, axis=None)\n--\n\n"},
            {nullptr, nullptr, 0, nullptr}};
        return {methods, nullptr, nullptr};
    }
};

}  // namespace tovelin::python
