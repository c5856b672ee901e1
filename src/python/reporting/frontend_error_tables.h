// python/reporting/frontend_error_tables.h - the catalogue of the Python layer's own errors.
//
// One X-macro table per enumeration; each row is
//   X(Variant, number, ExceptionKind, internal, (field names...), title, template)
// in declaration order, which is also the order of the numbers. Templates write
// fields as {name}; "{{" and "}}" are literal braces.
#pragma once

// Errors of the decorated-function API, prefix SE.
#define TOVELIN_SYNTAX_ERROR_MESSAGES(X) \
    X(ComprehensionOutsideDecoratorApi, 0, BuiltinSyntaxError, false, (), \
      "Tovelin object iterated at runtime", \
      "Tovelin objects cannot be iterated at runtime.\n\nTypical triggers:\n  - comprehension syntax used outside the decorator API\n  - Python's builtin `sum` used instead of `tovelin.sum`\n  - a plain `for` loop, `list(...)`, or unpacking over a Tovelin object\n\nPossible fix: move reductions into a function decorated with `@problem.update` or `@tovelin.Problem.define` and use Tovelin's own functions such as `tovelin.sum`.") \
    X(InvalidComprehensionLoopTarget, 1, BuiltinSyntaxError, false, (), \
      "Unsupported loop target in a comprehension", \
      "The loop target of this comprehension must be a plain variable name or a tuple of names.\n\nPossible fix: rewrite it using simple names such as `i` or `(i, j)`.") \
    X(MultipleForClauses, 2, BuiltinSyntaxError, false, ("construct"), \
      "More than one for-clause in a comprehension", \
      "A `{construct}` comprehension must have exactly one for-clause.\n\nPossible fix: use a single `for` that iterates over the whole shape or key set at once.") \
    X(AsyncComprehension, 3, BuiltinSyntaxError, false, (), \
      "Async comprehension in the decorator API", \
      "Async comprehensions are not allowed in the decorator API.\n\nPossible fix: remove the `async` keyword.") \
    X(IfClauseNotSupported, 4, BuiltinSyntaxError, false, ("construct"), \
      "Unsupported if-clause in a comprehension", \
      "A `{construct}` comprehension cannot have if-clauses.\n\nPossible fix: remove the `if` and fold the condition into the element expression instead, since a `{construct}` comprehension must produce an entry for every index.") \
    X(InvalidDecoratedFunction, 5, BuiltinValueError, false, ("name"), \
      "Decorated function references an unbound variable", \
      "Invalid decorated function: did you reference the function's own name `{name}`, or a variable defined only inside another decorated function?\n\nA decorated function cannot use variables that are still unbound when the decorator runs.\n\nPossible fix: remove the reference, or bind the variable globally before the function definition.") \
    X(CannotParseDecoratedFunction, 6, BuiltinValueError, false, ("name", "error"), \
      "Cannot parse the source of a decorated function", \
      "Cannot parse the source of the decorated function `{name}`: {error}\n\nPositions are relative to the start of the function definition.\n\nPossible fix: rewrite the function body using Python syntax supported by the decorator API.") \
    X(DecoratedFunctionMissingProblemArgument, 7, BuiltinTypeError, false, (), \
      "Decorated function takes no arguments", \
      "A decorated function must take the problem to build or update as its first argument, but this one takes no arguments.\n\nPossible fix: add a parameter such as `problem: tv.DecoratedProblem`.") \
    X(DecoratedObjectNotFunction, 8, BuiltinValueError, false, (), \
      "Decorated object is not a plain function definition", \
      "The decorator API can only be applied to a plain, non-async function definition.\n\nPossible fix: define the model with `def` (not `async def` or a lambda) and decorate that function.") \
    X(DecoratorArgumentNotCallable, 9, BuiltinTypeError, false, (), \
      "Decorator applied to a non-callable object", \
      "The decorator API can only be applied to a callable.\n\nPossible fix: apply it directly to a function definition.") \
    X(DesugaredFunctionCalled, 10, BuiltinValueError, false, ("name"), \
      "Calling a function already applied by the decorator", \
      "The function `{name}` was already applied by the `@problem.update` decorator and cannot be called again.\n\nIts updates are already reflected in the problem.\n\nPossible fix: use the problem object you decorated directly.") \
    X(CategoryLabelNotIterable, 11, BuiltinStopIteration, false, ("name"), \
      "Category label iterated outside the decorator API", \
      "The category label `{name}` supports comprehension syntax only inside the decorator API.\n\nPossible fix: move the comprehension into a function decorated with `@problem.update` or `@tovelin.Problem.define`, or build the expression with `map`/`filter`/`flat_map` instead.") \
    X(DecoratedFunctionUnknownVariable, 12, BuiltinTypeError, false, ("name"), \
      "Decorated function parameter has no matching problem variable", \
      "The parameter `{name}` does not match any decision variable, placeholder, category label, or named expression already defined in the problem.\n\nPossible fix: define `{name}` in the problem before this `@problem.update` call, or rename the parameter to match an existing name.") \
    X(DecoratedFunctionParameterKindMismatch, 13, BuiltinTypeError, false, ("name", "actual", "expected"), \
      "Decorated function parameter annotation does not match its proper class", \
      "The parameter `{name}` is annotated as `{actual}`, but the problem defines `{name}` as a `{expected}`.\n\nPossible fix: change the annotation to `{expected}`, or rename the parameter to refer to a `{actual}`.")

// Errors of data-generation hints, prefix IG, numbers from 100.
#define TOVELIN_GENERATION_HINT_ERROR_MESSAGES(X) \
    X(InvalidInstanceDataHint, 100, BuiltinValueError, false, ("type_name"), \
      "Unsupported value for a data generation hint", \
      "Unsupported value of type `{type_name}` for a data generation hint.\n\nPossible fix: pass a dict with optional `size`, `value`, and `keys` entries, such as `{{\"value\": (0.0, 1.0)}}`.") \
    X(RangeStepNotOne, 101, BuiltinValueError, false, ("kind", "step"), \
      "Range hint with a step other than 1", \
      "A Python `range` used as a {kind} range hint must have step 1, but this one has step `{step}`.\n\nPossible fix: rewrite it as `range(start, stop)`.") \
    X(InvalidSizeRange, 102, BuiltinTypeError, false, ("type_name"), \
      "Invalid size range hint", \
      "Cannot interpret a value of type `{type_name}` as a size range.\n\nPossible fix: pass one of the following:\n  - a non-negative integer\n  - a `range` with step 1\n  - a `(lower, upper)` tuple (either side may be `None`; the upper bound is exclusive)\n  - `None`\n  - a bounds dict") \
    X(InvalidSizeRangeBounds, 103, BuiltinValueError, false, ("range"), \
      "Size range with inverted bounds", \
      "The size range `{range}` has a lower bound greater than its upper bound.\n\nPossible fix: adjust the bounds so that the lower bound does not exceed the upper bound.") \
    X(InvalidValueRangeDict, 104, BuiltinTypeError, false, ("reason"), \
      "Invalid value range dict", \
      "Cannot interpret the given dict as a value range ({reason}).\n\nPossible fix: use a bounds dict of the form `{{\"start\": {{\"Included\": 0.0}}, \"end\": {{\"Included\": 1.0}}}}`, or pass a `(lower, upper)` tuple (the upper bound is exclusive).") \
    X(InvalidValueRange, 105, BuiltinTypeError, false, ("type_name"), \
      "Invalid value range hint", \
      "Cannot interpret a value of type `{type_name}` as a value range.\n\nPossible fix: pass one of the following:\n  - a number\n  - a `range` with step 1\n  - a `(lower, upper)` tuple (either side may be `None`; the upper bound is exclusive)\n  - `None`\n  - a bounds dict") \
    X(InvalidValueRangeBounds, 106, BuiltinValueError, false, ("range"), \
      "Value range with inverted bounds", \
      "The value range `{range}` has a lower bound greater than its upper bound, or a bound that is not a number.\n\nPossible fix: adjust the bounds so that the lower bound does not exceed the upper bound and neither bound is `NaN`.") \
    X(InvalidSizeRangeDict, 107, BuiltinTypeError, false, ("reason"), \
      "Invalid size range dict", \
      "Cannot interpret the given dict as a size range ({reason}).\n\nPossible fix: use a bounds dict of the form `{{\"start\": {{\"Included\": 0}}, \"end\": {{\"Included\": 10}}}}` with non-negative integer endpoints, or pass a `(lower, upper)` tuple (the upper bound is exclusive).")

// Broken invariants found by the Python layer itself, prefix IE, number 100.
#define TOVELIN_FRONTEND_INTERNAL_ERROR_MESSAGES(X) \
    X(InternalError, 100, BuiltinRuntimeError, true, ("context"), \
      "Internal invariant violated in the Python frontend", \
      "Internal error: {context}.")

// Arguments of Python calls that cannot be used, prefix TE, numbers from 600.
#define TOVELIN_ARGUMENT_ERROR_MESSAGES(X) \
    X(NotAnExpression, 600, BuiltinTypeError, false, ("type_name"), \
      "Value cannot be interpreted as an expression", \
      "Cannot interpret a value of type `{type_name}` as an expression.\n\nPossible fix: pass one of the following:\n  - a number\n  - a placeholder\n  - a decision variable\n  - a category label\n  - an expression\n  - a tuple/list/dict of expressions\n  - a callable building an expression\n\nIf you passed a container, make sure every element is itself an expression.") \
    X(InvalidTupleOfExpressions, 601, BuiltinTypeError, false, ("index", "type_name"), \
      "Tuple element cannot be interpreted as an expression", \
      "Expected a tuple of expressions, but the element at position `{index}` (counting from 0) has type `{type_name}`, which cannot be interpreted as an expression.\n\nPossible fix: make every element of the tuple a number, a placeholder, a decision variable, or an expression.") \
    X(CallableWithoutArguments, 602, BuiltinTypeError, false, (), \
      "Callable used as an expression takes no arguments", \
      "A callable used as an expression must take at least one argument, but this one takes none.\n\nPossible fix: add index parameters (e.g. `lambda i: ...`).") \
    X(InvalidAxes, 603, BuiltinTypeError, false, ("value"), \
      "Invalid axis specification", \
      "An `axis` must be a non-negative integer or a tuple/list of non-negative integers, but got `{value}`.\n\nPossible fix: count axes from 0 (negative axes are not supported).") \
    X(UnexpectedExtraArguments, 604, BuiltinTypeError, false, ("function"), \
      "Unexpected extra positional arguments to a reduction function", \
      "Unexpected extra positional arguments to `tovelin.{function}`.\n\nPossible fix: call it in one of the following forms:\n  - `{function}(expr)`\n  - `{function}(expr, axis=...)`\n  - `{function}(index_set, callable)`") \
    X(AxisWithBinaryFold, 605, BuiltinTypeError, false, ("function"), \
      "Axis specified for the two-argument form of min/max", \
      "`axis` cannot be specified when calling `tovelin.{function}` with two expressions.\n\nPossible fix: drop `axis=`, or pass a single tensor-like expression instead.") \
    X(FoldArgumentCount, 606, BuiltinTypeError, false, ("function"), \
      "Wrong number of arguments to min/max", \
      "`tovelin.{function}` takes one or two positional arguments.\n\nPossible fix: pass a single tensor-like expression or two expressions.") \
    X(RangeArgumentCount, 607, BuiltinTypeError, false, (), \
      "Wrong number of arguments to range", \
      "`tovelin.range` takes one, two, or three positional arguments.\n\nPossible fix: call it in one of the following forms:\n  - `range(stop)`\n  - `range(start, stop)`\n  - `range(start, stop, step)`") \
    X(InvalidPlaceholderDtype, 608, BuiltinTypeError, false, ("value", "type_name"), \
      "Invalid placeholder data type", \
      "`{value}` of type `{type_name}` is not a valid placeholder data type.\n\nPossible fix: use one of the following:\n  - `tovelin.DataType`\n  - a Python or NumPy scalar type such as `int` or `float`\n  - a `CategoryLabel`\n  - a tuple of these\n  - an expression for a natural number") \
    X(NotACallable, 609, BuiltinTypeError, false, ("type_name"), \
      "Non-callable passed where a callable is expected", \
      "Expected a callable object, but got `{type_name}`.\n\nPossible fix: pass a function or a lambda, such as `lambda i: x[i]`.") \
    X(InvalidDictKeyValue, 610, BuiltinTypeError, false, ("type_name"), \
      "Invalid dictionary key", \
      "A dictionary key must be an integer or a string, but got `{type_name}`") \
    X(BoolCastUnsupported, 611, BuiltinTypeError, false, ("type_name"), \
      "Boolean conversion of a modeling object", \
      "A `{type_name}` has no truth value, so it cannot be used with Python `if`, `and`, `or`, `not`, `bool()`, or chained comparisons such as `a <= x <= b`.\n\nPossible fix: keep it as a symbolic expression and restructure the surrounding Python code instead.") \
    X(IsSameUnsupportedType, 612, BuiltinTypeError, false, ("type_name"), \
      "Unsupported argument type for is_same", \
      "`is_same` does not support values of type `{type_name}`.\n\nPossible fix: pass Tovelin objects (such as `Problem`, `Constraint`, placeholders, decision variables, or expressions) or iterables of them.") \
    X(IsSameTypeMismatch, 613, BuiltinTypeError, false, ("src_type", "dst_type"), \
      "Mismatched argument types for is_same", \
      "`is_same` cannot compare a value of type `{src_type}` with a value of type `{dst_type}`.\n\nPossible fix: pass two Tovelin objects of the same kind, or two iterables of them.") \
    X(IsSameElementMismatch, 614, BuiltinTypeError, false, ("index", "src_type", "dst_type"), \
      "Incomparable elements in is_same iterables", \
      "The elements at position `{index}` (counting from 0) of the iterables passed to `is_same` cannot be compared (types `{src_type}` and `{dst_type}`).\n\nPossible fix: make both iterables contain Tovelin objects of matching kinds at each position.") \
    X(IsSameLengthMismatch, 615, BuiltinTypeError, false, ("longer"), \
      "Iterables of different lengths passed to is_same", \
      "The iterables passed to `is_same` have different lengths (the `{longer}` argument is longer).\n\nPossible fix: pass iterables with the same number of elements.") \
    X(UnsupportedIaddOperand, 616, BuiltinTypeError, false, ("type_name"), \
      "Unsupported operand for +=", \
      "Unsupported operand type(s) for `+=`: `Problem` and `{type_name}`.\n\nOnly a `Constraint` or an expression can be added to a problem.") \
    X(UnsupportedIsubOperand, 617, BuiltinTypeError, false, ("type_name"), \
      "Unsupported operand for -=", \
      "Unsupported operand type(s) for `-=`: `Problem` and `{type_name}`.\n\nOnly an expression can be subtracted from a problem's objective (constraints cannot be removed with `-=`).")

// Inputs of compile and evaluation calls, prefix CE, numbers from 600.
#define TOVELIN_EVAL_INPUT_ERROR_MESSAGES(X) \
    X(FixedVariableValueNotNumeric, 600, BuiltinTypeError, false, ("type_name"), \
      "Non-numeric value in a fixed-variables dictionary", \
      "Each value in the dictionary fixing an indexed variable in `fixed_variables` must be an `int` or `float`, but got `{type_name}`.\n\nPossible fix: map every subscript to a numeric value.") \
    X(FixedVariableInvalidKey, 601, BuiltinTypeError, false, ("type_name"), \
      "Invalid key in a fixed-variables dictionary", \
      "Invalid key of type `{type_name}` in the dictionary fixing an indexed variable in `fixed_variables`.\n\nEach key must be one of the following:\n  - an integer\n  - a string\n  - a tuple of integers and strings\n\nPossible fix: use the variable's subscripts as the key (e.g. `(0, 1)` or `\"label\"`).") \
    X(FixedVariableInvalidValue, 602, BuiltinTypeError, false, ("type_name"), \
      "Invalid fixed-variable entry", \
      "A fixed variable must be given as an `int` or `float` for scalar variables, or as a dictionary mapping subscripts to numbers for indexed variables, but got `{type_name}`.\n\nPossible fix: adjust the entry in `fixed_variables`.") \
    X(UnknownConstraintHintName, 603, BuiltinValueError, false, ("name"), \
      "Unknown constraint hint name", \
      "`{name}` is not a recognized constraint hint name.\n\nPossible fix: use `\"onehot\"` or `\"sos1\"` (case-insensitive; `-` and `_` spellings are also accepted), or pass a `ConstraintHintName` value.") \
    X(InvalidConstraintHintName, 604, BuiltinTypeError, false, ("type_name"), \
      "Invalid constraint hint name type", \
      "Expected a `ConstraintHintName` or a string naming a constraint hint, but got `{type_name}`.\n\nPossible fix: pass values such as `\"onehot\"` or `\"sos1\"` in `constraint_hints`.") \
    X(InvalidConstraintDetectionConfig, 605, BuiltinTypeError, false, ("type_name"), \
      "Invalid constraint detection configuration", \
      "Expected a `ConstraintDetectionConfig` or a `bool` for `constraint_detection`, but got `{type_name}`.\n\nPossible fix: pass `ConstraintDetectionConfig(...)`, `True`, or `False` (`False` disables constraint hint detection).")
