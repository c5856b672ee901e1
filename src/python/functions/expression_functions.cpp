// python/functions/expression_functions.cpp - the module functions that build expressions.
//
// Each converts its operand argument with extract_expression_like (a failure is
// attributed to the argument by its name) and then does what the method of the
// same name does.
#include <vector>

#include "python/classes/expression_slots.h"
#include "python/errors/call_site.h"
#include "python/module_functions.h"

namespace tovelin::python {

namespace expression_functions {
namespace {

using FastFunction = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

// Nothing is returned with the conversion's error still pending, now carrying the argument's name.
// Callers must return null at once and must not raise over it.
std::optional<UExprBox> expression_argument(PyObject* value, const char* name) {
    std::optional<UExprBox> e = extract_expression_like(value);
    if (!e) add_argument_note(name);
    return e;
}

// Only tests that `value` can serve as a function; nothing is converted or kept. Callers run it
// before they convert their other argument, so that a wrong function is reported first, and turn
// the function into an expression later.
bool callable_argument(PyObject* value, const char* name) {
    if (expr_lambda_arg(value)) return true;
    add_argument_note(name);
    return false;
}

// ---- one expression argument ----------------------------------------------------------

constexpr Parameter kExprParams[] = {{"expr", ParameterKind::PositionalOrKeyword, true}};

// The shared body of the functions with one operand. `Build` is a template argument, so each
// builder gets its own instantiation, and it must have exactly the type UExprBox(UExprBox).
// Builders that need an operation as well go through an adapter such as unary_node or dict_node.
template <UExprBox (*Build)(UExprBox)>
PyObject* one_operand(const char* function, const Parameter* param, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        BoundArguments<1> bound;
        // `param` is a bare pointer, so the span's length of 1 has to be spelled out;
        // BoundArguments<1> must agree with it.
        if (!bind_arguments(Signature{function, std::span<const Parameter>(param, 1)}, args, nargs, kwnames, bound)) {
            return nullptr;
        }
        // The parameter's name serves twice: as the keyword that callers may write and as the name
        // in the note on a failed conversion.
        std::optional<UExprBox> e = expression_argument(bound[0], param->name);
        return e ? wrap(Build(std::move(*e))) : nullptr;
    });
}

// Fixes the operation at compile time, which leaves a function of one operand that one_operand can
// take as its `Build`.
template <ast::UnaryNumericOp Op>
UExprBox unary_node(UExprBox e) {
    return expr_unary_numeric(Op, std::move(e));
}

// `name` becomes both the C++ function math_<name> and, through #name, the function name given to
// the signature. `doc` is not used here; it is there because the same list is expanded again for
// the method table, where the docstring is needed.
#define TOVELIN_MATH_FUNCTION(name, op, doc)                                                          \
    PyObject* math_##name(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {     \
        return one_operand<unary_node<ast::UnaryNumericOp::op>>(#name, kExprParams, args, nargs, kwnames); \
    }
// The list is expanded twice, here into function bodies and in g_functions into table rows. A row
// added to the list therefore gets both, and the two cannot drift apart.
TOVELIN_MATH_FUNCTIONS(TOVELIN_MATH_FUNCTION)
#undef TOVELIN_MATH_FUNCTION

PyObject* neg(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // Written out by hand, with its own row in g_functions, and not produced by the list expansion
    // above.
    return one_operand<unary_node<ast::UnaryNumericOp::Neg>>("neg", kExprParams, args, nargs, kwnames);
}

PyObject* bnot(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // expr_bnot already takes one expression and returns one, so it needs no adapter.
    return one_operand<expr_bnot>("bnot", kExprParams, args, nargs, kwnames);
}

// These three differ only in the name, which is visible to callers: rows(array=x),
// unique(operand=x) and keys(dictionary=x) are the keyword forms. Renaming one breaks such calls.
constexpr Parameter kArrayParam[] = {{"array", ParameterKind::PositionalOrKeyword, true}};
constexpr Parameter kOperandParam[] = {{"operand", ParameterKind::PositionalOrKeyword, true}};
constexpr Parameter kDictionaryParam[] = {{"dictionary", ParameterKind::PositionalOrKeyword, true}};

// The counterpart of unary_node for the dictionary operations: it binds the kind, so that keys,
// values and items can share one_operand.
template <ast::DictOpKind Op>
UExprBox dict_node(UExprBox e) {
    return expr_dict_op(Op, std::move(e));
}

// The `single_` prefix exists only in C++; the signature gets the bare `name`. `build` is a macro
// argument, so an expression with a comma inside angle brackets would be split in two by the
// preprocessor. The adapters used below take one template argument each and avoid that.
#define TOVELIN_SINGLE_FUNCTION(name, build, param)                                                \
    PyObject* single_##name(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) { \
        return one_operand<build>(#name, param, args, nargs, kwnames);                              \
    }
TOVELIN_SINGLE_FUNCTION(rows, expr_rows, kArrayParam)
TOVELIN_SINGLE_FUNCTION(indices, expr_indices, kArrayParam)
TOVELIN_SINGLE_FUNCTION(enumerate, expr_enumerate, kOperandParam)
TOVELIN_SINGLE_FUNCTION(ndenumerate, expr_ndenumerate, kOperandParam)
TOVELIN_SINGLE_FUNCTION(unique, expr_unique, kOperandParam)
TOVELIN_SINGLE_FUNCTION(keys, dict_node<ast::DictOpKind::Keys>, kDictionaryParam)
TOVELIN_SINGLE_FUNCTION(values, dict_node<ast::DictOpKind::Values>, kDictionaryParam)
TOVELIN_SINGLE_FUNCTION(items, dict_node<ast::DictOpKind::Items>, kDictionaryParam)
TOVELIN_SINGLE_FUNCTION(stream, expr_to_stream, kOperandParam)
#undef TOVELIN_SINGLE_FUNCTION

// set(operand): the deprecated name of stream(); the warning comes after the operand converts.
PyObject* deprecated_set(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        BoundArguments<1> bound;
        if (!bind_arguments(Signature{"set", kOperandParam}, args, nargs, kwnames, bound)) return nullptr;
        // Converting first means that a bad operand raises its own error and gives no deprecation
        // warning.
        std::optional<UExprBox> e = expression_argument(bound[0], "operand");
        if (!e) return nullptr;
        // A nonzero result means that the warning filters turned the warning into an exception,
        // which is then pending. The call has to fail with it, and the converted operand is
        // dropped. Stack level 1 attributes the warning to the Python line that called set(),
        // since a C function has no Python frame of its own.
        if (PyErr_WarnEx(PyExc_DeprecationWarning, "tovelin.set is deprecated, use tovelin.stream instead", 1) != 0) {
            return nullptr;
        }
        // The same builder as stream(), so both names give the same kind of node.
        return wrap(expr_to_stream(std::move(*e)));
    });
}

// ---- two expression arguments -----------------------------------------------------------

constexpr Parameter kLhsRhsParams[] = {{"lhs", ParameterKind::PositionalOrKeyword, true},
                                       {"rhs", ParameterKind::PositionalOrKeyword, true}};

// One body for band, bor, xor and diff. The operation is a template argument, so each row of
// g_functions points at its own instantiation.
template <ast::BinaryLogicalOp Op>
PyObject* logical(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        static constexpr const char* kNames[] = {"band", "bor", "xor", "diff"};
        BoundArguments<2> bound;
        // The name is looked up by the enumerator's numeric value, so kNames must follow the order
        // of ast::BinaryLogicalOp: And is 0 and gives "band", Diff is 3 and gives "diff".
        // Reordering the enum without this array would put the wrong function name in the
        // signature, with no compile error.
        if (!bind_arguments(Signature{kNames[static_cast<size_t>(Op)], kLhsRhsParams}, args, nargs, kwnames, bound)) {
            return nullptr;
        }
        // The operands are converted from left to right and the first failure ends the call, so
        // when both are bad the error names `lhs`.
        std::optional<UExprBox> lhs = expression_argument(bound[0], "lhs");
        if (!lhs) return nullptr;
        std::optional<UExprBox> rhs = expression_argument(bound[1], "rhs");
        if (!rhs) return nullptr;
        return wrap(expr_binary_logical(Op, std::move(*lhs), std::move(*rhs)));
    });
}

// ---- reductions -------------------------------------------------------------------------

constexpr Parameter kMinMaxFunctionParams[] = {{"args", ParameterKind::VarPositional, false},
                                               {"axis", ParameterKind::KeywordOnly, false}};

// min and max differ only in the flag and the name derived from it. The number of operands is not
// checked here: whatever was passed positionally, even nothing, goes on to min_max_operation.
template <bool IsMax>
PyObject* min_max(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        const char* name = IsMax ? "max" : "min";
        BoundArguments<2> bound;
        if (!bind_arguments(Signature{name, kMinMaxFunctionParams}, args, nargs, kwnames, bound)) return nullptr;
        std::optional<Axes> axes;
        // The axis is read before any operand is looked at, so a bad axis is reported first. fold
        // works the other way round and converts its operand first.
        if (!read_axis_argument(bound[1], axes)) return nullptr;
        // In the fastcall convention the keyword values follow the positional ones in `args`, and
        // `nargs` counts only the positional ones. For max(a, b, axis=0) `args` holds three
        // objects and `nargs` is 2, so the span covers a and b and leaves the axis out.
        return min_max_operation(name, std::span<PyObject* const>(args, static_cast<size_t>(nargs)), std::move(axes));
    });
}

// The position in this list is the index into `bound`: 0 is the operand, 1 the tuple of extra
// positional arguments, 2 the axis.
constexpr Parameter kFoldFunctionParams[] = {{"operand", ParameterKind::PositionalOrKeyword, true},
                                             {"args", ParameterKind::VarPositional, false},
                                             {"axis", ParameterKind::KeywordOnly, false}};

// sum(operand), sum(operand, axis=...) and sum(index_set, callable), which sums the
// callable mapped over the stream of the index set.
template <ast::OverloadedFoldOp Op>
PyObject* fold(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        const char* name = Op == ast::OverloadedFoldOp::Sum ? "sum" : "prod";
        BoundArguments<3> bound;
        if (!bind_arguments(Signature{name, kFoldFunctionParams}, args, nargs, kwnames, bound)) return nullptr;
        // Goes through `bound` and not `args`, because the operand may come by keyword: in
        // sum(operand=x) `nargs` is 0.
        std::optional<UExprBox> operand = expression_argument(bound[0], "operand");
        if (!operand) return nullptr;
        std::optional<Axes> axes;
        if (!read_axis_argument(bound[2], axes)) return nullptr;
        PyObject* extra = bound[1];
        // An empty tuple of extras is the plain reduction, with or without an axis. Anything in it
        // selects the form with a callable.
        if (PyTuple_Size(extra) == 0) return fold_operation(Op, std::move(*operand), std::move(axes));
        PyObject* func = PyTuple_GetItem(extra, 0);
        // A second positional argument that is not callable, as in sum(x, 0), is more likely a
        // misplaced argument than a bad function. The error left by the callable test is therefore
        // cleared and replaced by one about unexpected extra arguments.
        if (!expr_lambda_arg(func)) {
            PyErr_Clear();
            pyerr_from_argument_error(ArgumentErrorMessage(ArgumentErrorMessage::Kind::UnexpectedExtraArguments, {name}));
            return nullptr;
        }
        // The index set becomes a stream before it is mapped, which is what lets a plain number
        // stand for a set: sum(3, f) maps f over 0, 1 and 2 and then sums the results.
        UExprBox stream = expr_to_stream(std::move(*operand));
        std::optional<UExprBox> lambda = extract_expression_like(func);
        if (!lambda) return nullptr;
        // expr_map takes the function first and the stream second. Both have the type UExprBox, so
        // swapping them would still compile.
        return fold_operation(Op, expr_map(std::move(*lambda), std::move(stream)), std::nullopt);
    });
}

// ---- streams ----------------------------------------------------------------------------

constexpr Parameter kMapFunctionParams[] = {{"func", ParameterKind::PositionalOrKeyword, true},
                                            {"arg", ParameterKind::PositionalOrKeyword, true}};
// Has the same shape as kMapFunctionParams but other names, so filter accepts predicate= and
// operand= where map and flat_map accept func= and arg=. Both lists must keep two entries,
// function first, because map_like indexes them alike.
constexpr Parameter kFilterFunctionParams[] = {{"predicate", ParameterKind::PositionalOrKeyword, true},
                                               {"operand", ParameterKind::PositionalOrKeyword, true}};

// The common body of map, flat_map and filter; `Kind` picks the parameter names, the reported
// function name and the operation.
template <MapKind Kind>
PyObject* map_like(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        const Parameter* params = Kind == MapKind::Filter ? kFilterFunctionParams : kMapFunctionParams;
        const char* name = Kind == MapKind::Map ? "map" : Kind == MapKind::FlatMap ? "flat_map" : "filter";
        BoundArguments<2> bound;
        // The conditional above turned the array into a pointer, so its length has to be given
        // again.
        if (!bind_arguments(Signature{name, std::span<const Parameter>(params, 2)}, args, nargs, kwnames, bound)) {
            return nullptr;
        }
        // Tested before the operand is converted, so that map(x, f) with its arguments swapped is
        // reported against the function parameter if x is not callable.
        if (!callable_argument(bound[0], params[0].name)) return nullptr;
        std::optional<UExprBox> operand = expression_argument(bound[1], params[1].name);
        // The function goes on as the raw Python object, unlike in genarray and gendict, which
        // convert it themselves before building the node.
        return operand ? map_operation(Kind, bound[0], std::move(*operand)) : nullptr;
    });
}

// `axis` is the only parameter here that must be given by keyword; `shift` may be given either
// way.
constexpr Parameter kRollFunctionParams[] = {{"operand", ParameterKind::PositionalOrKeyword, true},
                                             {"shift", ParameterKind::PositionalOrKeyword, true},
                                             {"axis", ParameterKind::KeywordOnly, false}};

PyObject* roll(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        BoundArguments<3> bound;
        if (!bind_arguments(Signature{"roll", kRollFunctionParams}, args, nargs, kwnames, bound)) return nullptr;
        std::optional<UExprBox> operand = expression_argument(bound[0], "operand");
        if (!operand) return nullptr;
        std::optional<uint64_t> axis;
        // Unlike the reductions, which read a set of axes, roll takes at most one axis, and so it
        // has a reader of its own.
        if (!read_roll_axis(bound[2], axis)) return nullptr;
        // `shift` is passed on unconverted, so no argument note is added for it in this function;
        // reading it is left to roll_operation.
        return roll_operation(std::move(*operand), bound[1], axis);
    });
}

// ---- generators -------------------------------------------------------------------------

constexpr Parameter kGenArrayParams[] = {{"func", ParameterKind::PositionalOrKeyword, true},
                                         {"shape", ParameterKind::PositionalOrKeyword, true}};
// The function comes first for the caller, as in genarray, although expr_gen_dict takes the keys
// first.
constexpr Parameter kGenDictParams[] = {{"func", ParameterKind::PositionalOrKeyword, true},
                                        {"keys", ParameterKind::PositionalOrKeyword, true}};
// A single variadic parameter cannot express the limit of one to three bounds, so range() checks
// the count itself.
constexpr Parameter kRangeParams[] = {{"args", ParameterKind::VarPositional, false}};
// No name stands for a single set, so product() has no parameter name to put in a note when one of
// them fails to convert.
constexpr Parameter kProductParams[] = {{"sets", ParameterKind::VarPositional, false}};

PyObject* genarray(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        BoundArguments<2> bound;
        if (!bind_arguments(Signature{"genarray", kGenArrayParams}, args, nargs, kwnames, bound)) return nullptr;
        // The three steps run in a fixed order: test the function, convert the shape, then convert
        // the function. A bad shape is thus reported before the function is turned into an
        // expression.
        if (!callable_argument(bound[0], "func")) return nullptr;
        // The shape is a list of expressions and not one expression, so expression_argument does
        // not fit and the note on failure is added by hand.
        std::optional<std::vector<UExprBox>> shape = extract_decision_var_shape_arg(bound[1]);
        if (!shape) {
            add_argument_note("shape");
            return nullptr;
        }
        std::optional<UExprBox> func = extract_expression_like(bound[0]);
        return func ? wrap(expr_gen_array(std::move(*func), std::move(*shape))) : nullptr;
    });
}

PyObject* gendict(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        BoundArguments<2> bound;
        if (!bind_arguments(Signature{"gendict", kGenDictParams}, args, nargs, kwnames, bound)) return nullptr;
        if (!callable_argument(bound[0], "func")) return nullptr;
        // As in genarray, the function has been tested but is converted only after the other
        // argument has succeeded.
        std::optional<UExprBox> keys = expression_argument(bound[1], "keys");
        if (!keys) return nullptr;
        std::optional<UExprBox> func = extract_expression_like(bound[0]);
        // The order is keys, then function, the reverse of the Python signature and of
        // expr_gen_array. Both arguments are UExprBox, so the compiler would not notice a swap.
        return func ? wrap(expr_gen_dict(std::move(*keys), std::move(*func))) : nullptr;
    });
}

PyObject* range(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        BoundArguments<1> bound;
        if (!bind_arguments(Signature{"range", kRangeParams}, args, nargs, kwnames, bound)) return nullptr;
        // The place of the range() call, handed to the node at the end. It is taken before the
        // count is checked and the bounds are converted; when either fails it is simply dropped.
        ast::SourceSpan site = capture_source_span();
        // Binding accepts any number of positional arguments, so range() and range(1, 2, 3, 4)
        // both get this far and are refused here.
        if (nargs < 1 || nargs > 3) {
            pyerr_from_argument_error(ArgumentErrorMessage(ArgumentErrorMessage::Kind::RangeArgumentCount, {}));
            return nullptr;
        }
        std::vector<UExprBox> bounds;
        // Bounds keep the order in which they were written: range(2, 10) gives a vector of 2 and
        // 10. What each one means for a given count is left to expr_range. The first bound that
        // does not convert ends the call with its own error.
        for (Py_ssize_t i = 0; i < nargs; ++i) {
            std::optional<UExprBox> b = extract_expression_like(args[i]);
            if (!b) return nullptr;
            bounds.push_back(std::move(*b));
        }
        return wrap(expr_range(std::move(bounds), std::move(site)));
    });
}

// Any number of sets is accepted, including none: product() hands an empty vector to expr_product.
// The sets go on as plain expressions, without being turned into streams here as fold does with
// its index set.
PyObject* product(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        BoundArguments<1> bound;
        if (!bind_arguments(Signature{"product", kProductParams}, args, nargs, kwnames, bound)) return nullptr;
        std::vector<UExprBox> sets;
        sets.reserve(static_cast<size_t>(nargs));
        for (Py_ssize_t i = 0; i < nargs; ++i) {
            std::optional<UExprBox> s = extract_expression_like(args[i]);
            if (!s) return nullptr;
            sets.push_back(std::move(*s));
        }
        return wrap(expr_product(std::move(sets)));
    });
}

// METH_FASTCALL with METH_KEYWORDS fixes the C signature that the functions above share: the
// arguments as an array, the count of positional ones, and a tuple of keyword names that is null
// when no keyword was used.
constexpr int kFlags = METH_FASTCALL | METH_KEYWORDS | METH_STATIC;

// The text up to "--" and the blank line is the form that CPython splits off as
// __text_signature__; it must start with the function's own name, or it stays in the docstring.
// `doc` is joined by literal concatenation and so has to be a string literal. The row ends with
// its own comma, which is why the expansion in the table has none after it.
#define TOVELIN_MATH_DEF(name, op, doc) {#name, TOVELIN_FASTCALL(math_##name), kFlags, #name "(expr)\n--\n\n" doc},
// CPython keeps pointers to these entries for as long as the function objects live, so the table
// must have static storage. The entry of nulls at the end marks where it stops and has to stay
// last. A new function needs a row here to be reachable from Python, and its signature text must
// be kept in step with its Parameter array by hand.
PyMethodDef g_functions[] = {
    TOVELIN_MATH_FUNCTIONS(TOVELIN_MATH_DEF)
    {"neg", TOVELIN_FASTCALL(neg), kFlags, "neg(expr)\n--\n\n"},
    {"bnot", TOVELIN_FASTCALL(bnot), kFlags, "bnot(expr)\n--\n\n"},
    {"band", TOVELIN_FASTCALL(logical<ast::BinaryLogicalOp::And>), kFlags, "band(lhs, rhs)\n--\n\n"},
    {"bor", TOVELIN_FASTCALL(logical<ast::BinaryLogicalOp::Or>), kFlags, "bor(lhs, rhs)\n--\n\n"},
    {"xor", TOVELIN_FASTCALL(logical<ast::BinaryLogicalOp::Xor>), kFlags, "xor(lhs, rhs)\n--\n\n"},
    {"diff", TOVELIN_FASTCALL(logical<ast::BinaryLogicalOp::Diff>), kFlags, "diff(lhs, rhs)\n--\n\n"},
    {"min", TOVELIN_FASTCALL(min_max<false>), kFlags,
     "min(*args, axis=None)\n--\n\nTakes the minimum of stream or tensor-like expression, or the smaller\nof two "
     "expressions. You can use `axis` to partially reduce a tensor\nalong specified axes (fold variant only)."},
    {"max", TOVELIN_FASTCALL(min_max<true>), kFlags,
     "max(*args, axis=None)\n--\n\nTakes the maximum of stream or tensor-like expression, or the larger\nof two "
     "expressions. You can use `axis` to partially reduce a tensor\nalong specified axes (fold variant only)."},
    {"sum", TOVELIN_FASTCALL(fold<ast::OverloadedFoldOp::Sum>), kFlags,
     "sum(operand, *args, axis=None)\n--\n\nTakes a summation of stream or tensor-like expression.\n\n"
     "With `axis`, a tensor is only summed along the given axes. `sum(index_set, callable)` sums the callable "
     "applied to every element of the index set."},
    {"prod", TOVELIN_FASTCALL(fold<ast::OverloadedFoldOp::Prod>), kFlags, "prod(operand, *args, axis=None)\n--\n\n"},
    {"map", TOVELIN_FASTCALL(map_like<MapKind::Map>), kFlags,
     "map(func, arg)\n--\n\nMaps a function over a sequence: each element of the stream of `arg` is passed to "
     "`func` (a natural number N streams 0 to N-1)."},
    {"flat_map", TOVELIN_FASTCALL(map_like<MapKind::FlatMap>), kFlags,
     "flat_map(func, arg)\n--\n\nLike `map`, but flattens the sequences that `func` returns into one stream."},
    {"filter", TOVELIN_FASTCALL(map_like<MapKind::Filter>), kFlags,
     "filter(predicate, operand)\n--\n\nFilters the values of a sequence: keeps the elements for which "
     "`predicate` is true."},
    {"roll", TOVELIN_FASTCALL(roll), kFlags, "roll(operand, shift, *, axis=None)\n--\n\n"},
    {"rows", TOVELIN_FASTCALL(single_rows), kFlags,
     "rows(array)\n--\n\nA sequence over the rows (the slices along the first axis) of a multi-dimensional array."},
    {"indices", TOVELIN_FASTCALL(single_indices), kFlags,
     "indices(array)\n--\n\nThe stream of the indices of an array or jagged array."},
    {"enumerate", TOVELIN_FASTCALL(single_enumerate), kFlags,
     "enumerate(operand)\n--\n\nThe elements paired with their indices, counted from 0."},
    {"ndenumerate", TOVELIN_FASTCALL(single_ndenumerate), kFlags,
     "ndenumerate(operand)\n--\n\nThe elements of a tensor or jagged array paired with their multi-dimensional "
     "indices."},
    {"unique", TOVELIN_FASTCALL(single_unique), kFlags,
     "unique(operand)\n--\n\nRemoves duplicates, keeping the first occurrence of each element, in order."},
    {"keys", TOVELIN_FASTCALL(single_keys), kFlags, "keys(dictionary)\n--\n\nThe keys of a dictionary-like expression."},
    {"values", TOVELIN_FASTCALL(single_values), kFlags,
     "values(dictionary)\n--\n\nThe values of a dictionary-like expression."},
    {"items", TOVELIN_FASTCALL(single_items), kFlags,
     "items(dictionary)\n--\n\nThe (key, value) pairs of a dictionary-like expression."},
    {"stream", TOVELIN_FASTCALL(single_stream), kFlags,
     "stream(operand)\n--\n\nConverts a stream-like expression into a stream: a natural number N gives 0 to N-1; "
     "an array, a dictionary, a range or a tuple of those (their cartesian product) gives its elements."},
    {"set", TOVELIN_FASTCALL(deprecated_set), kFlags,
     "set(operand)\n--\n\nDeprecated alias of `stream`; builds exactly the same expression."},
    {"genarray", TOVELIN_FASTCALL(genarray), kFlags,
     "genarray(func, shape)\n--\n\nAn array of the given shape whose element at each index is `func` applied to "
     "the indices."},
    {"gendict", TOVELIN_FASTCALL(gendict), kFlags,
     "gendict(func, keys)\n--\n\nA dictionary over the key set `keys` whose value at each key is `func` applied "
     "to the key."},
    {"range", TOVELIN_FASTCALL(range), kFlags, "range(*args)\n--\n\n"},
    {"product", TOVELIN_FASTCALL(product), kFlags,
     "product(*sets)\n--\n\nThe cartesian product: the stream of all tuples of elements of the given stream-like "
     "expressions, meant to be mapped or filtered."},
    {nullptr, nullptr, 0, nullptr},
};
#undef TOVELIN_MATH_DEF

// The functions and the table have internal linkage, so this registration is their way out to the
// module.
TOVELIN_REGISTER_MODULE_FUNCTIONS(g_functions);

}  // namespace
}  // namespace expression_functions

}  // namespace tovelin::python
