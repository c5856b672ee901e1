// python/reporting/frontend_error_tables.h - the lists of the Python layer's error families.
//
// One list per family, one row per variant in code order, in the column order of
// every coded family (common/error_family.h):
//   X(variant, number, (field names), message template, title, internal, exception kind)
// Templates write fields as {name}; "{{" and "}}" are literal braces.
#pragma once

// Errors of the decorated-function API, prefix SE.
#define TOVELIN_SYNTAX_ERROR_MESSAGES(X) \
    X(ComprehensionOutsideDecoratorApi, 0, (), \
      "Tovelin objects cannot be iterated at runtime.\n\nTypical triggers:\n  - comprehension syntax used outside the decorator API\n  - Python's builtin `sum` used instead of `tovelin.sum`\n  - a plain `for` loop, `list(...)`, or unpacking over a Tovelin object\n\nPossible fix: move reductions into a function decorated with `@problem.update` or `@tovelin.Problem.define` and use Tovelin's own functions such as `tovelin.sum`.", \
      "Tovelin object iterated at runtime", false, BuiltinSyntaxError) \
    X(InvalidComprehensionLoopTarget, 1, (), \
      "The loop target of this comprehension must be a plain variable name or a tuple of names.\n\nPossible fix: rewrite it using simple names such as `i` or `(i, j)`.", \
      "Unsupported loop target in a comprehension", false, BuiltinSyntaxError) \
    X(MultipleForClauses, 2, ("construct"), \
      "A `{construct}` comprehension must have exactly one for-clause.\n\nPossible fix: use a single `for` that iterates over the whole shape or key set at once.", \
      "More than one for-clause in a comprehension", false, BuiltinSyntaxError) \
    X(AsyncComprehension, 3, (), \
      "Async comprehensions are not allowed in the decorator API.\n\nPossible fix: remove the `async` keyword.", \
      "Async comprehension in the decorator API", false, BuiltinSyntaxError) \
    X(IfClauseNotSupported, 4, ("construct"), \
      "A `{construct}` comprehension cannot have if-clauses.\n\nPossible fix: remove the `if` and fold the condition into the element expression instead, since a `{construct}` comprehension must produce an entry for every index.", \
      "Unsupported if-clause in a comprehension", false, BuiltinSyntaxError) \
    X(InvalidDecoratedFunction, 5, ("name"), \
      "Invalid decorated function: did you reference the function's own name `{name}`, or a variable defined only inside another decorated function?\n\nA decorated function cannot use variables that are still unbound when the decorator runs.\n\nPossible fix: remove the reference, or bind the variable globally before the function definition.", \
      "Decorated function references an unbound variable", false, BuiltinValueError) \
    X(CannotParseDecoratedFunction, 6, ("name", "error"), \
      "Cannot parse the source of the decorated function `{name}`: {error}\n\nPositions are relative to the start of the function definition.\n\nPossible fix: rewrite the function body using Python syntax supported by the decorator API.", \
      "Cannot parse the source of a decorated function", false, BuiltinValueError) \
    X(DecoratedFunctionMissingProblemArgument, 7, (), \
      "A decorated function must take the problem to build or update as its first argument, but this one takes no arguments.\n\nPossible fix: add a parameter such as `problem: tv.DecoratedProblem`.", \
      "Decorated function takes no arguments", false, BuiltinTypeError) \
    X(DecoratedObjectNotFunction, 8, (), \
      "The decorator API can only be applied to a plain, non-async function definition.\n\nPossible fix: define the model with `def` (not `async def` or a lambda) and decorate that function.", \
      "Decorated object is not a plain function definition", false, BuiltinValueError) \
    X(DecoratorArgumentNotCallable, 9, (), \
      "The decorator API can only be applied to a callable.\n\nPossible fix: apply it directly to a function definition.", \
      "Decorator applied to a non-callable object", false, BuiltinTypeError) \
    X(DesugaredFunctionCalled, 10, ("name"), \
      "The function `{name}` was already applied by the `@problem.update` decorator and cannot be called again.\n\nIts updates are already reflected in the problem.\n\nPossible fix: use the problem object you decorated directly.", \
      "Calling a function already applied by the decorator", false, BuiltinValueError) \
    X(CategoryLabelNotIterable, 11, ("name"), \
      "The category label `{name}` supports comprehension syntax only inside the decorator API.\n\nPossible fix: move the comprehension into a function decorated with `@problem.update` or `@tovelin.Problem.define`, or build the expression with `map`/`filter`/`flat_map` instead.", \
      "Category label iterated outside the decorator API", false, BuiltinStopIteration) \
    X(DecoratedFunctionUnknownVariable, 12, ("name"), \
      "The parameter `{name}` does not match any decision variable, placeholder, category label, or named expression already defined in the problem.\n\nPossible fix: define `{name}` in the problem before this `@problem.update` call, or rename the parameter to match an existing name.", \
      "Decorated function parameter has no matching problem variable", false, BuiltinTypeError) \
    X(DecoratedFunctionParameterKindMismatch, 13, ("name", "actual", "expected"), \
      "The parameter `{name}` is annotated as `{actual}`, but the problem defines `{name}` as a `{expected}`.\n\nPossible fix: change the annotation to `{expected}`, or rename the parameter to refer to a `{actual}`.", \
      "Decorated function parameter annotation does not match its proper class", false, BuiltinTypeError)

// Errors of data-generation hints, prefix IG, numbers from 100.
#define TOVELIN_GENERATION_HINT_ERROR_MESSAGES(X) \
    X(InvalidInstanceDataHint, 100, ("type_name"), \
      "Unsupported value of type `{type_name}` for a data generation hint.\n\nPossible fix: pass a dict with optional `size`, `value`, and `keys` entries, such as `{{\"value\": (0.0, 1.0)}}`.", \
      "Unsupported value for a data generation hint", false, BuiltinValueError) \
    X(RangeStepNotOne, 101, ("kind", "step"), \
      "A Python `range` used as a {kind} range hint must have step 1, but this one has step `{step}`.\n\nPossible fix: rewrite it as `range(start, stop)`.", \
      "Range hint with a step other than 1", false, BuiltinValueError) \
    X(InvalidSizeRange, 102, ("type_name"), \
      "Cannot interpret a value of type `{type_name}` as a size range.\n\nPossible fix: pass one of the following:\n  - a non-negative integer\n  - a `range` with step 1\n  - a `(lower, upper)` tuple (either side may be `None`; the upper bound is exclusive)\n  - `None`\n  - a bounds dict", \
      "Invalid size range hint", false, BuiltinTypeError) \
    X(InvalidSizeRangeBounds, 103, ("range"), \
      "The size range `{range}` has a lower bound greater than its upper bound.\n\nPossible fix: adjust the bounds so that the lower bound does not exceed the upper bound.", \
      "Size range with inverted bounds", false, BuiltinValueError) \
    X(InvalidValueRangeDict, 104, ("reason"), \
      "Cannot interpret the given dict as a value range ({reason}).\n\nPossible fix: use a bounds dict of the form `{{\"start\": {{\"Included\": 0.0}}, \"end\": {{\"Included\": 1.0}}}}`, or pass a `(lower, upper)` tuple (the upper bound is exclusive).", \
      "Invalid value range dict", false, BuiltinTypeError) \
    X(InvalidValueRange, 105, ("type_name"), \
      "Cannot interpret a value of type `{type_name}` as a value range.\n\nPossible fix: pass one of the following:\n  - a number\n  - a `range` with step 1\n  - a `(lower, upper)` tuple (either side may be `None`; the upper bound is exclusive)\n  - `None`\n  - a bounds dict", \
      "Invalid value range hint", false, BuiltinTypeError) \
    X(InvalidValueRangeBounds, 106, ("range"), \
      "The value range `{range}` has a lower bound greater than its upper bound, or a bound that is not a number.\n\nPossible fix: adjust the bounds so that the lower bound does not exceed the upper bound and neither bound is `NaN`.", \
      "Value range with inverted bounds", false, BuiltinValueError) \
    X(InvalidSizeRangeDict, 107, ("reason"), \
      "Cannot interpret the given dict as a size range ({reason}).\n\nPossible fix: use a bounds dict of the form `{{\"start\": {{\"Included\": 0}}, \"end\": {{\"Included\": 10}}}}` with non-negative integer endpoints, or pass a `(lower, upper)` tuple (the upper bound is exclusive).", \
      "Invalid size range dict", false, BuiltinTypeError)

// Broken invariants found by the Python layer itself, prefix IE, number 100.
#define TOVELIN_FRONTEND_INTERNAL_ERROR_MESSAGES(X) \
    X(InternalError, 100, ("context"), \
      "Internal error: {context}.", \
      "Internal invariant violated in the Python frontend", true, BuiltinRuntimeError)

// Arguments of Python calls that cannot be used, prefix TE, numbers from 600.
#define TOVELIN_ARGUMENT_ERROR_MESSAGES(X) \
    X(NotAnExpression, 600, ("type_name"), \
      "Cannot interpret a value of type `{type_name}` as an expression.\n\nPossible fix: pass one of the following:\n  - a number\n  - a placeholder\n  - a decision variable\n  - a category label\n  - an expression\n  - a tuple/list/dict of expressions\n  - a callable building an expression\n\nIf you passed a container, make sure every element is itself an expression.", \
      "Value cannot be interpreted as an expression", false, BuiltinTypeError) \
    X(InvalidTupleOfExpressions, 601, ("index", "type_name"), \
      "Expected a tuple of expressions, but the element at position `{index}` (counting from 0) has type `{type_name}`, which cannot be interpreted as an expression.\n\nPossible fix: make every element of the tuple a number, a placeholder, a decision variable, or an expression.", \
      "Tuple element cannot be interpreted as an expression", false, BuiltinTypeError) \
    X(CallableWithoutArguments, 602, (), \
      "A callable used as an expression must take at least one argument, but this one takes none.\n\nPossible fix: add index parameters (e.g. `lambda i: ...`).", \
      "Callable used as an expression takes no arguments", false, BuiltinTypeError) \
    X(InvalidAxes, 603, ("value"), \
      "An `axis` must be a non-negative integer or a tuple/list of non-negative integers, but got `{value}`.\n\nPossible fix: count axes from 0 (negative axes are not supported).", \
      "Invalid axis specification", false, BuiltinTypeError) \
    X(UnexpectedExtraArguments, 604, ("function"), \
      "Unexpected extra positional arguments to `tovelin.{function}`.\n\nPossible fix: call it in one of the following forms:\n  - `{function}(expr)`\n  - `{function}(expr, axis=...)`\n  - `{function}(index_set, callable)`", \
      "Unexpected extra positional arguments to a reduction function", false, BuiltinTypeError) \
    X(AxisWithBinaryFold, 605, ("function"), \
      "`axis` cannot be specified when calling `tovelin.{function}` with two expressions.\n\nPossible fix: drop `axis=`, or pass a single tensor-like expression instead.", \
      "Axis specified for the two-argument form of min/max", false, BuiltinTypeError) \
    X(FoldArgumentCount, 606, ("function"), \
      "`tovelin.{function}` takes one or two positional arguments.\n\nPossible fix: pass a single tensor-like expression or two expressions.", \
      "Wrong number of arguments to min/max", false, BuiltinTypeError) \
    X(RangeArgumentCount, 607, (), \
      "`tovelin.range` takes one, two, or three positional arguments.\n\nPossible fix: call it in one of the following forms:\n  - `range(stop)`\n  - `range(start, stop)`\n  - `range(start, stop, step)`", \
      "Wrong number of arguments to range", false, BuiltinTypeError) \
    X(InvalidPlaceholderDtype, 608, ("value", "type_name"), \
      "`{value}` of type `{type_name}` is not a valid placeholder data type.\n\nPossible fix: use one of the following:\n  - `tovelin.DataType`\n  - a Python or NumPy scalar type such as `int` or `float`\n  - a `CategoryLabel`\n  - a tuple of these\n  - an expression for a natural number", \
      "Invalid placeholder data type", false, BuiltinTypeError) \
    X(NotACallable, 609, ("type_name"), \
      "Expected a callable object, but got `{type_name}`.\n\nPossible fix: pass a function or a lambda, such as `lambda i: x[i]`.", \
      "Non-callable passed where a callable is expected", false, BuiltinTypeError) \
    X(InvalidDictKeyValue, 610, ("type_name"), \
      "A dictionary key must be an integer or a string, but got `{type_name}`", \
      "Invalid dictionary key", false, BuiltinTypeError) \
    X(BoolCastUnsupported, 611, ("type_name"), \
      "A `{type_name}` has no truth value, so it cannot be used with Python `if`, `and`, `or`, `not`, `bool()`, or chained comparisons such as `a <= x <= b`.\n\nPossible fix: keep it as a symbolic expression and restructure the surrounding Python code instead.", \
      "Boolean conversion of a modeling object", false, BuiltinTypeError) \
    X(IsSameUnsupportedType, 612, ("type_name"), \
      "`is_same` does not support values of type `{type_name}`.\n\nPossible fix: pass Tovelin objects (such as `Problem`, `Constraint`, placeholders, decision variables, or expressions) or iterables of them.", \
      "Unsupported argument type for is_same", false, BuiltinTypeError) \
    X(IsSameTypeMismatch, 613, ("src_type", "dst_type"), \
      "`is_same` cannot compare a value of type `{src_type}` with a value of type `{dst_type}`.\n\nPossible fix: pass two Tovelin objects of the same kind, or two iterables of them.", \
      "Mismatched argument types for is_same", false, BuiltinTypeError) \
    X(IsSameElementMismatch, 614, ("index", "src_type", "dst_type"), \
      "The elements at position `{index}` (counting from 0) of the iterables passed to `is_same` cannot be compared (types `{src_type}` and `{dst_type}`).\n\nPossible fix: make both iterables contain Tovelin objects of matching kinds at each position.", \
      "Incomparable elements in is_same iterables", false, BuiltinTypeError) \
    X(IsSameLengthMismatch, 615, ("longer"), \
      "The iterables passed to `is_same` have different lengths (the `{longer}` argument is longer).\n\nPossible fix: pass iterables with the same number of elements.", \
      "Iterables of different lengths passed to is_same", false, BuiltinTypeError) \
    X(UnsupportedIaddOperand, 616, ("type_name"), \
      "Unsupported operand type(s) for `+=`: `Problem` and `{type_name}`.\n\nOnly a `Constraint` or an expression can be added to a problem.", \
      "Unsupported operand for +=", false, BuiltinTypeError) \
    X(UnsupportedIsubOperand, 617, ("type_name"), \
      "Unsupported operand type(s) for `-=`: `Problem` and `{type_name}`.\n\nOnly an expression can be subtracted from a problem's objective (constraints cannot be removed with `-=`).", \
      "Unsupported operand for -=", false, BuiltinTypeError)

// Inputs of compile and evaluation calls, prefix CE, numbers from 600.
#define TOVELIN_EVAL_INPUT_ERROR_MESSAGES(X) \
    X(FixedVariableValueNotNumeric, 600, ("type_name"), \
      "Each value in the dictionary fixing an indexed variable in `fixed_variables` must be an `int` or `float`, but got `{type_name}`.\n\nPossible fix: map every subscript to a numeric value.", \
      "Non-numeric value in a fixed-variables dictionary", false, BuiltinTypeError) \
    X(FixedVariableInvalidKey, 601, ("type_name"), \
      "Invalid key of type `{type_name}` in the dictionary fixing an indexed variable in `fixed_variables`.\n\nEach key must be one of the following:\n  - an integer\n  - a string\n  - a tuple of integers and strings\n\nPossible fix: use the variable's subscripts as the key (e.g. `(0, 1)` or `\"label\"`).", \
      "Invalid key in a fixed-variables dictionary", false, BuiltinTypeError) \
    X(FixedVariableInvalidValue, 602, ("type_name"), \
      "A fixed variable must be given as an `int` or `float` for scalar variables, or as a dictionary mapping subscripts to numbers for indexed variables, but got `{type_name}`.\n\nPossible fix: adjust the entry in `fixed_variables`.", \
      "Invalid fixed-variable entry", false, BuiltinTypeError) \
    X(UnknownConstraintHintName, 603, ("name"), \
      "`{name}` is not a recognized constraint hint name.\n\nPossible fix: use `\"onehot\"` or `\"sos1\"` (case-insensitive; `-` and `_` spellings are also accepted), or pass a `ConstraintHintName` value.", \
      "Unknown constraint hint name", false, BuiltinValueError) \
    X(InvalidConstraintHintName, 604, ("type_name"), \
      "Expected a `ConstraintHintName` or a string naming a constraint hint, but got `{type_name}`.\n\nPossible fix: pass values such as `\"onehot\"` or `\"sos1\"` in `constraint_hints`.", \
      "Invalid constraint hint name type", false, BuiltinTypeError) \
    X(InvalidConstraintDetectionConfig, 605, ("type_name"), \
      "Expected a `ConstraintDetectionConfig` or a `bool` for `constraint_detection`, but got `{type_name}`.\n\nPossible fix: pass `ConstraintDetectionConfig(...)`, `True`, or `False` (`False` disables constraint hint detection).", \
      "Invalid constraint detection configuration", false, BuiltinTypeError) \
    X(FixedVariableElementRepeated, 606, ("key"), \
      "The key `{key}` in the dictionary fixing an indexed variable in `fixed_variables` names an element that another key of the dictionary already fixes.\n\nPossible fix: fix each element once (the key `0` and the tuple `(0,)` name the same element).", \
      "Element fixed twice in a fixed-variables dictionary", false, BuiltinValueError) \
    X(DetectionSettingOutOfRange, 607, ("setting", "value", "allowed"), \
      "`{setting}` of `ConstraintDetectionConfig` must be {allowed}, but got `{value}`.\n\nPossible fix: pass a value in that range, or leave `{setting}` out to use its default.", \
      "Constraint detection setting out of range", false, BuiltinValueError)
