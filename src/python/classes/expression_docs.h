// python/classes/expression_docs.h - documentation texts of the expression methods and functions.
//
// Each text starts with the signature line that Python reads as the text
// signature ("name(args)\n--\n\n"); methods write `$self` first.
#pragma once

// Supplies documentation as plain string literals: a macro table with one row per element-wise
// function, tying a Python name to its operator, and constants that hold whole docstrings for
// methods. CPython cuts such a docstring at the `--` line, using what precedes it as the text
// signature, provided the text opens with the method's own name and a parenthesis. Renaming a
// method or parameter therefore means editing its text as well. Table rows hold no signature, and
// the shared note speaks of `expr`, so the signature joined to them needs a parameter of that
// name.
#define TOVELIN_MATH_NOTE                                                                                   \
    "\n\nNote that `expr` must be a scalar. Also, evaluating models where this operation is performed on " \
    "decision variables is currently unsupported."
// `what` must be a string literal, because the pieces are joined by adjacent-literal
// concatenation. With "sine" the first sentence ends in "representing the sine of the given
// expression.", and the note adds its own blank line to start a new paragraph. Descriptions that
// do not fit this frame, such as those of exp and ceil, append the note directly.
#define TOVELIN_MATH_DOC(what) "Returns an expression representing the " what " of the given expression." TOVELIN_MATH_NOTE

// The element-wise functions: X(python name, UnaryNumericOp, description after the signature).
#define TOVELIN_MATH_FUNCTIONS(X)                                                                             \
    X(abs, Abs, TOVELIN_MATH_DOC("absolute value"))                                                          \
    X(sqrt, Sqrt, TOVELIN_MATH_DOC("square root"))                                                           \
    X(sin, Sin, TOVELIN_MATH_DOC("sine"))                                                                    \
    X(cos, Cos, TOVELIN_MATH_DOC("cosine"))                                                                  \
    X(tan, Tan, TOVELIN_MATH_DOC("tangent"))                                                                 \
    X(asin, Asin, TOVELIN_MATH_DOC("arcsine"))                                                               \
    X(acos, Acos, TOVELIN_MATH_DOC("arccosine"))                                                             \
    X(atan, Atan, TOVELIN_MATH_DOC("arctangent"))                                                            \
    X(sinh, Sinh, TOVELIN_MATH_DOC("hyperbolic sine"))                                                       \
    X(cosh, Cosh, TOVELIN_MATH_DOC("hyperbolic cosine"))                                                     \
    X(tanh, Tanh, TOVELIN_MATH_DOC("hyperbolic tangent"))                                                    \
    X(asinh, Asinh, TOVELIN_MATH_DOC("hyperbolic arcsine"))                                                  \
    X(acosh, Acosh, TOVELIN_MATH_DOC("hyperbolic arccosine"))                                                \
    X(atanh, Atanh, TOVELIN_MATH_DOC("hyperbolic arctangent"))                                               \
    X(exp, Exp,                                                                                               \
      "Returns an expression representing the application of the exponential function on the given "         \
      "expression." TOVELIN_MATH_NOTE)                                                                        \
    X(ln, Ln, TOVELIN_MATH_DOC("natural logarithm"))                                                         \
    X(log10, Log10, TOVELIN_MATH_DOC("decimal logarithm"))                                                   \
    X(log2, Log2, TOVELIN_MATH_DOC("binary logarithm"))                                                      \
    X(ceil, Ceil, "Returns an expression representing the given expression rounded up to a whole number." \
                  TOVELIN_MATH_NOTE)                                                                          \
    X(floor, Floor, "")

namespace tovelin::python {

// The two forms correspond to the two nodes `expr_fold` can build. For a 2 by 3 tensor, `axis=0`
// adds the two rows and leaves three sums, while no axis gives one total. Errors about the operand
// come late because the builder does not inspect it.
inline constexpr const char* kSumMethodDoc =
    "sum($self, axis=None)\n--\n\n"
    "Returns an expression representing the sum of all elements of this stream or tensor-like expression.\n\n"
    "With `axis` (a non-negative integer or a tuple/list of them), the tensor is only summed along the given "
    "axes. An operand that cannot be summed is reported when the expression is type-checked.";
// Parallel to the sum text, with the same signature and axis rules, so a change in axis handling
// affects both.
inline constexpr const char* kProdMethodDoc =
    "prod($self, axis=None)\n--\n\n"
    "Returns an expression representing the product of all elements of this stream or tensor-like expression.\n\n"
    "With `axis` (a non-negative integer or a tuple/list of them), the tensor is only multiplied along the given "
    "axes. An operand that cannot be multiplied is reported when the expression is type-checked.";

// For N = 3 the stream is 0, 1, 2, so a `func` that squares its argument yields 0, 1, 4.
inline constexpr const char* kMapMethodDoc =
    "map($self, func)\n--\n\n"
    "Passes each element of this expression's stream to `func` and returns the stream of the results (a "
    "natural number N streams 0 to N-1).";
// If `func` returns `[i, i]` for the elements 0 and 1, the result is 0, 0, 1, 1, where `map` would
// give two separate sequences.
inline constexpr const char* kFlatMapMethodDoc =
    "flat_map($self, func)\n--\n\n"
    "Like `map`, but `func` returns a sequence for each element and the sequences are flattened into one "
    "stream.";
inline constexpr const char* kFilterMethodDoc =
    "filter($self, predicate)\n--\n\n"
    "Keeps the elements of this expression's stream for which `predicate` is true.";
// Differs from `kFilterMethodDoc` in the parameter name. `help()` shows that name, so each text
// belongs with a method whose argument is really called that.
inline constexpr const char* kFilterFuncMethodDoc = "filter($self, func)\n--\n\n";
// A 2 by 3 array streams two rows of three elements each.
inline constexpr const char* kRowsMethodDoc =
    "rows($self)\n--\n\nStreams the rows (the slices along the first axis) of a multi-dimensional array.";
inline constexpr const char* kIndicesMethodDoc =
    "indices($self)\n--\n\nStreams the indices of an array or jagged array.";
inline constexpr const char* kEnumerateMethodDoc =
    "enumerate($self)\n--\n\nStreams (index, element) pairs, with indices counted from 0.";
// The stream 3, 1, 3, 2, 1 becomes 3, 1, 2: order follows first appearance, not value.
inline constexpr const char* kUniqueMethodDoc =
    "unique($self)\n--\n\nRemoves duplicate elements, keeping the first occurrence of each, in order.";
// Unlike `enumerate`, which counts with a single number, the index here has one entry per
// dimension: the element in row 1, column 2 of a matrix is paired with `(1, 2)`.
inline constexpr const char* kNdenumerateMethodDoc =
    "ndenumerate($self)\n--\n\n"
    "Pairs each element of a tensor or jagged array with its multi-dimensional index, a tuple of natural "
    "numbers.";
inline constexpr const char* kKeysMethodDoc = "keys($self)\n--\n\nThe keys of a dictionary.";
inline constexpr const char* kValuesMethodDoc = "values($self)\n--\n\nThe values of a dictionary.";
inline constexpr const char* kItemsMethodDoc = "items($self)\n--\n\nThe (key, value) pairs of a dictionary.";

}  // namespace tovelin::python
