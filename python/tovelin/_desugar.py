"""The decorated-function road behind `Problem.update` and `Problem.define`.

A model written as a plain function is read back from its source, parsed with the
interpreter's own `ast`, rewritten (comprehensions passed to the package's folds,
`genarray`, `gendict` and `Problem.Constraint` become calls of `map`, `filter`,
`flat_map` and `stream` over lambdas; nameless declarators assigned to a name get
that name), compiled with positions in the user's file and called once with the
problem.

The extension calls `desugar_and_run` with a factory that turns an error of the
decorated API into its exception value. Free names of the body mean what they mean
in the decorated function: its closure cells and its module's globals.
"""

from __future__ import annotations

import __future__
import ast
import bisect
import inspect
import io
import linecache
import symtable
import sys
import tokenize
import types
import typing
import weakref

_PACKAGE = "tovelin"

# Declarator methods of the problem object, with the kind the naming cares about.
_DECLARATORS = {
    "Placeholder": "Placeholder", "Graph": "Placeholder", "Edges": "Placeholder",
    "Binary": "Placeholder", "Natural": "Placeholder", "Dim": "Placeholder",
    "Length": "Placeholder", "Integer": "Placeholder", "Float": "Placeholder",
    "DecisionVar": "DecisionVariable", "BinaryVar": "DecisionVariable",
    "IntegerVar": "DecisionVariable", "ContinuousVar": "DecisionVariable",
    "SemiIntegerVar": "DecisionVariable", "SemiContinuousVar": "DecisionVariable",
    "NamedExpr": "NamedExpr", "DependentVar": "DependentVar",
    "CategoryLabel": "CategoryLabel", "TotalDict": "TotalDict", "PartialDict": "PartialDict",
}
_FOLDS = ("sum", "prod", "min", "max", "stream", "set")

# Resolution results: (kind, payload).
PACKAGE_MODULE = ("PackageModule", None)
BUILTIN_MODULE = ("BuiltinModule", None)
PROBLEM_OBJECT = ("ProblemObject", None)
CONSTRAINT_METHOD = ("ConstraintMethod", None)
GENARRAY = ("GenArray", None)
GENDICT = ("GenDict", None)

_FUTURE_FLAGS = 0
for _feature in __future__.all_feature_names:
    _FUTURE_FLAGS |= getattr(__future__, _feature).compiler_flag

_POSITION_ATTRS = ("lineno", "col_offset", "end_lineno", "end_col_offset")


class _Failure(Exception):
    """Carries an exception value out of the driver's steps."""

    def __init__(self, error: BaseException):
        super().__init__()
        self.error = error


# ---- source text and line index -------------------------------------------------------------

def _split_lines(text: str) -> list[str]:
    """Lines with their terminators ("\\r\\n", a lone "\\r" or "\\n")."""
    lines = text.splitlines(keepends=True)
    # str.splitlines also breaks at form feeds and other separators; rejoin those.
    out: list[str] = []
    for piece in lines:
        if out and not out[-1].endswith(("\n", "\r")):
            out[-1] += piece
        else:
            out.append(piece)
    return out or [""]


class SourceIndex:
    """The dedented source of a decorated function and the map back to its file.

    `text` is the parsed text, `column_addends[k]` the bytes removed from the start of
    line k + 1, `first_line` the file line on which the source begins."""

    __slots__ = ("text", "lines", "column_addends", "first_line", "_line_starts")

    def __init__(self, source: str, first_line: int, tokens: list[tokenize.TokenInfo]):
        lines = _split_lines(source)
        indent = _common_indentation(tokens)
        if not indent:
            self.text = source
            self.column_addends = [0] * len(lines)
        else:
            inside = _lines_inside_strings(tokens)
            out = []
            addends = []
            for number, line in enumerate(lines, start=1):
                if number in inside or not line.startswith(indent):
                    out.append(line)
                    addends.append(0)
                else:
                    out.append(line[len(indent):])
                    addends.append(len(indent.encode("utf-8")))
            self.text = "".join(out)
            self.column_addends = addends
        self.first_line = first_line
        self.lines = _split_lines(self.text)
        starts = [0]
        offset = 0
        for line in self.lines:
            offset += len(line.encode("utf-8"))
            starts.append(offset)
        if len(self.text.encode("utf-8")) >= 1 << 32:
            raise RuntimeError("internal error: Python source is limited to 4 GiB")
        self._line_starts = starts

    def file_position(self, line: int, column: int) -> tuple[int, int]:
        """The file line and byte column of a line and byte column of `text`."""
        addend = self.column_addends[line - 1] if 0 < line <= len(self.column_addends) else 0
        return line + self.first_line - 1, column + addend

    def offset_to_location(self, start: int, end: int) -> tuple[int, int, int, int]:
        """File lines and byte columns of two byte offsets of `text`."""
        out: list[int] = []
        for offset in (start, end):
            line = bisect.bisect_right(self._line_starts, offset) - 1
            line = min(line, len(self._line_starts) - 1)
            out.extend(self.file_position(line + 1, offset - self._line_starts[line]))
        return out[0], out[1], out[2], out[3]

    def byte_offset(self, line: int, char_column: int) -> int:
        """The byte offset in `text` of a line and a column counted in characters."""
        lines = self.lines
        if line < 1:
            return 0
        if line > len(lines):
            return len(self.text.encode("utf-8"))
        return self._line_starts[line - 1] + len(lines[line - 1][:char_column].encode("utf-8"))


def _common_indentation(tokens: list[tokenize.TokenInfo]) -> str:
    skipped = (tokenize.COMMENT, tokenize.NL, tokenize.NEWLINE, tokenize.ENDMARKER, tokenize.ENCODING)
    for token in tokens:
        if token.type in skipped:
            continue
        if token.type != tokenize.INDENT or "\r" in token.string or "\n" in token.string:
            return ""
        return token.string
    return ""


_STRING_KINDS = {tokenize.STRING} | {
    getattr(tokenize, name) for name in ("FSTRING_START", "FSTRING_MIDDLE", "FSTRING_END",
                                         "TSTRING_START", "TSTRING_MIDDLE", "TSTRING_END")
    if hasattr(tokenize, name)}


def _lines_inside_strings(tokens: list[tokenize.TokenInfo]) -> set[int]:
    """Numbers of the lines that begin inside a multi-line string token."""
    inside: set[int] = set()
    for token in tokens:
        if token.type in _STRING_KINDS and token.end[0] > token.start[0]:
            inside.update(range(token.start[0] + 1, token.end[0] + 1))
    return inside


def _tokens(source: str) -> list[tokenize.TokenInfo]:
    """The tokens of `source` up to its first tokenizer error, if any."""
    out: list[tokenize.TokenInfo] = []
    try:
        for token in tokenize.generate_tokens(io.StringIO(source).readline):
            out.append(token)
    except (tokenize.TokenError, SyntaxError):
        pass
    return out


# ---- closure environment and callee resolution ----------------------------------------------

class ClosureEnvironment:
    """The names the decorated function itself sees: the values of its closure cells
    (`nonlocals`), its module's globals, the builtins and the names it leaves unbound,
    with the name of its problem parameter."""

    __slots__ = ("globals", "nonlocals", "builtins", "unbound", "problem_names")

    def __init__(self, globals_, closure_vars, problem_names):
        self.globals = globals_
        self.nonlocals, self.builtins, self.unbound = closure_vars
        self.problem_names = problem_names

    def all_names(self):
        for table in (self.globals, self.nonlocals, self.builtins, self.unbound, self.problem_names):
            yield from table

    def lookup(self, name):
        """A free name as the function resolves it: a closure cell first, then a global."""
        for table in (self.nonlocals, self.globals):
            if name in table:
                return True, table[name]
        return False, None


def attribute_path(node: ast.expr) -> list[str] | None:
    """tv.sum gives ["tv", "sum"]; a call, a subscript or a lambda in the chain gives None."""
    names: list[str] = []
    while isinstance(node, ast.Attribute):
        names.append(node.attr)
        node = node.value
    if not isinstance(node, ast.Name):
        return None
    names.append(node.id)
    names.reverse()
    return names


def _read_name(obj) -> str:
    try:
        name = obj.__name__
    except Exception as error:
        raise RuntimeError("internal error: the `__name__` of a callee cannot be read") from error
    if not isinstance(name, str):
        raise RuntimeError("internal error: the `__name__` of a callee is not a string")
    return name


def _resolve_first(env: ClosureEnvironment, name: str):
    if name in env.problem_names:
        return PROBLEM_OBJECT
    found, obj = env.lookup(name)
    if not found:
        return None
    try:
        is_module = inspect.ismodule(obj)
    except Exception:
        is_module = False
    if is_module is True:
        package = getattr(obj, "__package__", None)
        if not isinstance(package, str):
            package = ""
        module_name = _read_name(obj)
        if package == _PACKAGE and module_name == _PACKAGE:
            return PACKAGE_MODULE
        if package == "" and module_name == "builtin":
            return BUILTIN_MODULE
        return None
    try:
        is_function = inspect.isfunction(obj)
    except Exception:
        return None
    if is_function is not True:
        return None
    if _read_name(obj) == "sum" and not any("sum" in t for t in (env.nonlocals, env.globals)):
        return ("Comprehension", "sum")
    return None


def resolve_closure_name(env: ClosureEnvironment, callee: ast.expr):
    """What the callee of a call denotes, or None when it is not one of ours."""
    path = attribute_path(callee)
    if path is None:
        return None
    state = "start"
    for component in path:
        if state == "start":
            state = _resolve_first(env, component)
        elif state == PACKAGE_MODULE:
            if component in _FOLDS:
                state = ("Comprehension", component)
            elif component == "genarray":
                state = GENARRAY
            elif component == "gendict":
                state = GENDICT
            else:
                state = None
        elif state == BUILTIN_MODULE:
            state = "start"
        elif state == PROBLEM_OBJECT:
            if component == "Constraint":
                state = CONSTRAINT_METHOD
            elif component in _DECLARATORS:
                state = ("Declarator", _DECLARATORS[component])
            else:
                state = None
        else:
            state = None
        if state is None:
            return None
    return None if state == "start" else state


# ---- the rewriter ---------------------------------------------------------------------------

class _Stop(Exception):
    pass


def _copy_position(node: ast.AST, ref) -> ast.AST:
    """Gives `node` the range `ref` (a node, or a (line, col, end_line, end_col) tuple)."""
    values = ref if isinstance(ref, tuple) else tuple(getattr(ref, a, None) for a in _POSITION_ATTRS)
    for attr, value in zip(_POSITION_ATTRS, values):
        setattr(node, attr, value)
    return node


def _span(first, last) -> tuple:
    return (first.lineno, first.col_offset, last.end_lineno, last.end_col_offset)


class DesugarContext:
    def __init__(self, env: ClosureEnvironment, source: SourceIndex, source_file: str, syntax_error):
        self.closure_env = env
        self.source = source
        self.source_file = source_file
        self.syntax_error = syntax_error
        self.error: BaseException | None = None
        taken = set(env.all_names())
        alias = "__tv"
        while alias in taken:
            alias += "_"
        self.module_alias = alias

    # -- errors

    def fail(self, variant: str, fields: tuple, at) -> None:
        """Records the error `variant` located at `at` (a node or a range) and stops the walk."""
        line, col, end_line, end_col = at if isinstance(at, tuple) else _span(at, at)
        start = self.source.file_position(line, col)
        end = self.source.file_position(end_line, end_col)
        location = (self.source_file, start[0], start[1], end[0], end[1])
        self.error = self.syntax_error(variant, fields, location)
        raise _Stop

    # -- generated nodes

    def module_call(self, function: str, args: list, at) -> ast.Call:
        name = _copy_position(ast.Name(id=self.module_alias, ctx=ast.Load()), at)
        callee = _copy_position(ast.Attribute(value=name, attr=function, ctx=ast.Load()), at)
        return _copy_position(ast.Call(func=callee, args=args, keywords=[]), at)

    @staticmethod
    def make_lambda(params: list, body: ast.expr, at=None) -> ast.Lambda:
        args = [_copy_position(ast.arg(arg=name, annotation=None), where) for name, where in params]
        arguments = ast.arguments(posonlyargs=[], args=args, vararg=None, kwonlyargs=[], kw_defaults=[],
                                  kwarg=None, defaults=[])
        return _copy_position(ast.Lambda(args=arguments, body=body), at if at is not None else body)

    # -- comprehensions

    def generator_range(self, comp, index: int) -> tuple:
        """The range of `for ... in ...` (with `async` and the if-clauses) of generator `index`."""
        gen = comp.generators[index]
        previous = comp.generators[index - 1] if index else None
        if previous is not None:
            before = previous.ifs[-1] if previous.ifs else previous.iter
        else:
            before = getattr(comp, "elt", None) or comp.value
        last = gen.ifs[-1] if gen.ifs else gen.iter
        lines = self.source.lines
        start_line, start_col = before.end_lineno, _char_col(lines, before.end_lineno, before.end_col_offset)
        stop_line, stop_col = gen.target.lineno, _char_col(lines, gen.target.lineno, gen.target.col_offset)
        words = _words_between(lines, (start_line, start_col), (stop_line, stop_col))
        where = None
        for index_word, (word, line, col) in enumerate(words):
            if word == "for":
                where = (line, col)
                if index_word and words[index_word - 1][0] == "async":
                    where = words[index_word - 1][1:]
        if where is None:
            where = (gen.target.lineno, _char_col(lines, gen.target.lineno, gen.target.col_offset))
        line, col = where
        return (line, len(lines[line - 1][:col].encode("utf-8")), last.end_lineno, last.end_col_offset)

    def loop_target(self, target: ast.expr) -> list:
        if isinstance(target, ast.Name):
            return [(target.id, target)]
        if isinstance(target, ast.Tuple):
            names = []
            for element in target.elts:
                if not isinstance(element, ast.Name):
                    self.fail("InvalidComprehensionLoopTarget", (), element)
                names.append((element.id, element))
            return names
        self.fail("InvalidComprehensionLoopTarget", (), target)
        return []

    def desugar_comprehension(self, comp) -> tuple:
        gens = comp.generators
        if gens[0].is_async:
            self.fail("AsyncComprehension", (), comp)
        first = self.loop_target(gens[0].target)
        clauses: list = [("if", cond) for cond in gens[0].ifs]
        for index in range(1, len(gens)):
            gen = gens[index]
            span = self.generator_range(comp, index)
            if gen.is_async:
                self.fail("AsyncComprehension", (), span)
            target = self.loop_target(gen.target)
            clauses.append(("for", target, gen.iter, span))
            clauses.extend(("if", cond) for cond in gen.ifs)
        params: dict[str, ast.AST] = {}
        for name, where in first:
            params.setdefault(name, where)
        domain = gens[0].iter
        for clause in clauses:
            if clause[0] == "if":
                cond = clause[1]
                domain = self.module_call("filter", [self.make_lambda(list(params.items()), cond), domain], cond)
            else:
                _, target, iterable, span = clause
                inner: dict[str, ast.AST] = {}
                for name, where in target:
                    inner.setdefault(name, where)
                merged = {n: w for n, w in params.items() if n not in inner}
                merged.update(inner)
                tup = _copy_position(ast.Tuple(elts=[_copy_position(ast.Name(id=n, ctx=ast.Load()), w)
                                                     for n, w in merged.items()], ctx=ast.Load()), iterable)
                mapped = self.module_call("map", [self.make_lambda(list(inner.items()), tup), iterable], comp)
                domain = self.module_call("flat_map", [self.make_lambda(list(params.items()), mapped), domain],
                                          span)
                params = merged
        return domain, self.make_lambda(list(params.items()), comp.elt)

    def rewrite_genarray(self, comp) -> ast.Call:
        if len(comp.generators) != 1:
            self.fail("MultipleForClauses", ("genarray",), comp)
        gen = comp.generators[0]
        span = self.generator_range(comp, 0)
        if gen.is_async:
            self.fail("AsyncComprehension", (), span)
        if gen.ifs:
            self.fail("IfClauseNotSupported", ("genarray",), span)
        target = self.loop_target(gen.target)
        call = self.module_call("genarray", [self.make_lambda(target, comp.elt, span), gen.iter], span)
        return _copy_position(call, comp)

    def rewrite_gendict(self, comp) -> ast.Call:
        if len(comp.generators) != 1:
            self.fail("MultipleForClauses", ("gendict",), comp)
        gen = comp.generators[0]
        span = self.generator_range(comp, 0)
        if gen.is_async:
            self.fail("AsyncComprehension", (), span)
        names: dict[str, ast.AST] = {}
        for name, where in self.loop_target(gen.target):
            names.setdefault(name, where)
        keys = gen.iter
        if gen.ifs:
            keys = self.module_call("stream", [keys], keys)
            for cond in gen.ifs:
                keys = self.module_call("filter", [self.make_lambda(list(names.items()), cond), keys], cond)
        return self.module_call("gendict", [self.make_lambda(list(names.items()), comp.elt, span), keys], span)

    def rewrite_call(self, call: ast.Call) -> ast.expr:
        """The call rewriter: returns the node that takes the call's place."""
        resolved = resolve_closure_name(self.closure_env, call.func)
        if resolved is None:
            return call
        comprehensions = (ast.ListComp, ast.GeneratorExp)
        kind = resolved[0]
        if kind == "Comprehension":
            if len(call.args) == 1 and not call.keywords and isinstance(call.args[0], comprehensions):
                comp = call.args[0]
                domain, function = self.desugar_comprehension(comp)
                stream = self.module_call("stream", [domain], domain)
                call.args[0] = self.module_call("map", [function, stream], function)
        elif resolved == CONSTRAINT_METHOD:
            if (len(call.args) == 2 and all(k.arg != "domain" for k in call.keywords)
                    and isinstance(call.args[1], comprehensions)):
                comp = call.args[1]
                domain, function = self.desugar_comprehension(comp)
                call.args[1] = function
                call.keywords.append(_copy_position(ast.keyword(arg="domain", value=domain), comp))
        elif resolved in (GENARRAY, GENDICT):
            if len(call.args) == 1 and isinstance(call.args[0], comprehensions):
                comp = call.args[0]
                return self.rewrite_genarray(comp) if resolved == GENARRAY else self.rewrite_gendict(comp)
        return call

    def name_declarator(self, stmt: ast.stmt) -> None:
        if isinstance(stmt, ast.Assign):
            if len(stmt.targets) != 1 or not isinstance(stmt.targets[0], ast.Name):
                return
            target = stmt.targets[0]
        else:
            target = stmt.target
            if not isinstance(target, ast.Name) or stmt.value is None:
                return
        call = stmt.value
        if not isinstance(call, ast.Call):
            return
        resolved = resolve_closure_name(self.closure_env, call.func)
        if resolved is None or resolved[0] != "Declarator":
            return
        literal = _copy_position(ast.Constant(value=target.id), target)
        if isinstance(stmt, ast.Assign):
            if not call.args or (resolved[1] in ("NamedExpr", "DependentVar") and len(call.args) == 1):
                call.args.insert(0, literal)
        elif not call.args:
            call.args.append(literal)


def _char_col(lines: list[str], line: int, byte_col: int) -> int:
    return len(lines[line - 1].encode("utf-8")[:byte_col].decode("utf-8", errors="ignore"))


def _words_between(lines: list[str], start: tuple, stop: tuple) -> list:
    """The identifier-like words between two (line, char column) points, skipping comments."""
    words = []
    line, col = start
    while (line, col) < stop and line <= len(lines):
        text = lines[line - 1]
        end = stop[1] if line == stop[0] else len(text)
        segment = text[col:end]
        hash_at = segment.find("#")
        if hash_at >= 0:
            segment = segment[:hash_at]
        word_start = None
        for i, ch in enumerate(segment + " "):
            if ch.isalnum() or ch == "_":
                if word_start is None:
                    word_start = i
            elif word_start is not None:
                words.append((segment[word_start:i], line, col + word_start))
                word_start = None
        line, col = line + 1, 0
    return words


# The walk. Children are visited in the parser's field order, with the exceptions
# that decide which error is met first: an assignment's value before its targets, a
# dictionary's key before its value, parameters' defaults before their annotations,
# decorators before the rest of a definition. It keeps its own stack, so a deeply
# nested body cannot exhaust the interpreter's.

def _children(node: ast.AST) -> list:
    """(container, key) slots of the child nodes of `node`, in walking order."""
    def field(name):
        value = getattr(node, name, None)
        if isinstance(value, list):
            return [(value, i) for i, item in enumerate(value) if isinstance(item, ast.AST)]
        if isinstance(value, ast.AST):
            return [(node, name)]
        return []

    def fields(*names):
        return [slot for name in names for slot in field(name)]

    if isinstance(node, ast.Assign):
        return fields("value", "targets")
    if isinstance(node, ast.AnnAssign):
        return fields("value", "annotation", "target")
    if isinstance(node, ast.Dict):
        out = []
        for i, value in enumerate(node.values):
            if i < len(node.keys) and node.keys[i] is not None:
                out.append((node.keys, i))
            out.append((node.values, i))
        return out
    if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
        return fields("decorator_list", "type_params") + _parameter_slots(node.args) + fields("returns", "body")
    if isinstance(node, ast.ClassDef):
        return fields("decorator_list", "type_params", "bases", "keywords", "body")
    if isinstance(node, ast.Lambda):
        return _parameter_slots(node.args) + fields("body")
    return [slot for name in node._fields for slot in field(name)]


def _parameter_slots(args: ast.arguments) -> list:
    slots = [(args.defaults, i) for i in range(len(args.defaults))]
    slots += [(args.kw_defaults, i) for i, d in enumerate(args.kw_defaults) if d is not None]
    params = args.posonlyargs + args.args + ([args.vararg] if args.vararg else []) + args.kwonlyargs + \
        ([args.kwarg] if args.kwarg else [])
    slots += [(param, "annotation") for param in params if param.annotation is not None]
    return slots


def _get(slot):
    container, key = slot
    return container[key] if isinstance(container, list) else getattr(container, key)


def _set(slot, value):
    container, key = slot
    if isinstance(container, list):
        container[key] = value
    else:
        setattr(container, key, value)


def _walk(ctx: DesugarContext, slots: list) -> None:
    stack: list = [(False, slot) for slot in reversed(slots)]
    while stack:
        done, slot = stack.pop()
        node = _get(slot)
        if done:
            if isinstance(node, ast.Call):
                replacement = ctx.rewrite_call(node)
                if replacement is not node:
                    _set(slot, replacement)
            elif isinstance(node, (ast.Assign, ast.AnnAssign)):
                ctx.name_declarator(node)
            continue
        stack.append((True, slot))
        stack.extend((False, child) for child in reversed(_children(node)))


def rewrite_decorated_body(ctx: DesugarContext, function: ast.FunctionDef) -> BaseException | None:
    function.decorator_list = []
    alias = ast.alias(name=_PACKAGE, asname=ctx.module_alias)
    import_node = ast.Import(names=[alias])
    for node in (alias, import_node):
        _copy_position(node, (1, 0, 1, 0))
    function.body.insert(0, import_node)
    try:
        slots = _parameter_slots(function.args)
        if function.returns is not None:
            slots.append((function, "returns"))
        slots += [(function.body, i) for i in range(len(function.body))]
        _walk(ctx, slots)
    except _Stop:
        return ctx.error
    return None


# ---- introspection, binding and the driver --------------------------------------------------

def _no_source(function, syntax_error, why: str) -> _Failure:
    return _Failure(syntax_error("CannotParseDecoratedFunction",
                                 (function.__name__, f"its source text is not available ({why})"), None))


def _require_plain_function(function, syntax_error) -> None:
    """Refuses what is not a function written with `def` in Python: builtins, bound
    methods, `functools.partial` objects and other callables. Generator functions are
    refused later, with the shape of the parsed definition."""
    if not inspect.isfunction(function):
        raise _Failure(syntax_error("DecoratedObjectNotFunction", (), None))


def _source_file(function, syntax_error) -> str:
    try:
        source_file = inspect.getsourcefile(function)
    except (OSError, TypeError) as error:
        raise _no_source(function, syntax_error, str(error))
    if not isinstance(source_file, str):
        raise _no_source(function, syntax_error, "no file holds it")
    return source_file


def _parse_function(function, syntax_error) -> tuple[ast.Module, SourceIndex]:
    try:
        source = inspect.getsource(function)
    except OSError as error:
        raise _no_source(function, syntax_error, str(error))
    if not isinstance(source, str):
        raise TypeError(f"'{type(source).__name__}' object cannot be converted to 'PyString'")
    first_line = int(function.__code__.co_firstlineno)
    index = SourceIndex(source, first_line, _tokens(source))
    name = function.__name__
    try:
        module = ast.parse(index.text, mode="exec")
    except SyntaxError as error:
        start = index.byte_offset(error.lineno or 1, max((error.offset or 1) - 1, 0))
        end_line = error.end_lineno or error.lineno or 1
        end_offset = error.end_offset if error.end_offset and error.end_offset > 0 else (error.offset or 1)
        end = index.byte_offset(end_line, end_offset - 1)
        if end <= start:  # a point: the character there
            end = min(start + 1, len(index.text.encode("utf-8")))
        raise _Failure(syntax_error("CannotParseDecoratedFunction",
                                    (name, f"{error.msg} at byte range {start}..{end}"), None))
    return module, index


def _closure_vars(function, syntax_error) -> tuple:
    try:
        found = inspect.getclosurevars(function)
    except ValueError:
        raise _Failure(syntax_error("InvalidDecoratedFunction", (function.__name__,), None))
    return (dict(found.nonlocals), dict(found.builtins), frozenset(found.unbound))


def _expected_classes():
    import tovelin
    return (tovelin.DecoratedProblem, tovelin.DecisionVar, tovelin.Placeholder, tovelin.CategoryLabel,
            tovelin.NamedExpr)


def _lookup_declaration(problem, name: str):
    for kind, table in ((1, "decision_vars"), (2, "placeholders"), (3, "category_labels"), (4, "named_exprs")):
        entries = getattr(problem, table)
        if name in entries:
            return entries[name], kind
    return None


def bind_parameters(problem, hints: dict, names: list, syntax_error) -> tuple[str, list]:
    """The problem parameter's name and the arguments, one per parameter in order."""
    if not names:
        raise _Failure(syntax_error("DecoratedFunctionMissingProblemArgument", (), None))
    bound = [(names[0], problem, 0)]
    for name in names[1:]:
        found = _lookup_declaration(problem, name)
        if found is None:
            raise _Failure(syntax_error("DecoratedFunctionUnknownVariable", (name,), None))
        bound.append((name, found[0], found[1]))
    expected = _expected_classes()
    for name, value, kind in bound:
        if name in hints and hints[name] is not expected[kind]:
            raise _Failure(syntax_error("DecoratedFunctionParameterKindMismatch",
                                        (name, str(hints[name]), expected[kind].__name__), None))
    return names[0], [value for _, value, _ in bound]


def _to_file_positions(root: ast.AST, index: SourceIndex) -> None:
    for node in ast.walk(root):
        if getattr(node, "lineno", None) is None:
            continue
        node.lineno, node.col_offset = index.file_position(node.lineno, node.col_offset)
        if getattr(node, "end_lineno", None) is not None:
            node.end_lineno, node.end_col_offset = index.file_position(node.end_lineno, node.end_col_offset)


# ---- compiling in the function's own scope ----------------------------------------------------
#
# A definition read back from the source is compiled where the function was defined,
# as its qualified name tells: inside the functions and classes that enclosed it, the
# innermost function binding the function's free variables, so that they become
# closure cells again and private names are mangled as they were. The result is
# compared with the function's own code, which tells whether the source still is the
# function's, and runs with the function's globals and closure cells.

_SCOPE = "__tv_scope"
_FLAG_BITS = inspect.CO_VARARGS | inspect.CO_VARKEYWORDS | inspect.CO_GENERATOR | inspect.CO_COROUTINE | \
    inspect.CO_ASYNC_GENERATOR

# Code objects that come from compiling a rewritten definition. A function decorated
# inside a decorated function has one of them: its code is the rewritten form of its
# source, which the check against the source does not expect.
_REWRITTEN: "weakref.WeakSet[types.CodeType]" = weakref.WeakSet()


def _enclosing_scopes(function) -> list[tuple[str, bool]]:
    """The scopes around the function's definition, outermost first, as (name, is a
    function): in a qualified name, a part followed by "<locals>" is a function."""
    parts = str(getattr(function, "__qualname__", "")).split(".")[:-1]
    scopes = []
    i = 0
    while i < len(parts):
        is_function = i + 1 < len(parts) and parts[i + 1] == "<locals>"
        if parts[i] != "<locals>":
            scopes.append((parts[i] if parts[i].isidentifier() else _SCOPE, is_function))
        i += 2 if is_function else 1
    return scopes


def _function_def(name: str, body: list) -> ast.FunctionDef:
    arguments = ast.arguments(posonlyargs=[], args=[], vararg=None, kwonlyargs=[], kw_defaults=[], kwarg=None,
                              defaults=[])
    return ast.FunctionDef(name=name, args=arguments, body=body, decorator_list=[], returns=None, type_comment=None)


def _imported_names(function, filename: str) -> list[str]:
    """The names that import statements bind at the top of the function's module. The
    interpreter calls an attribute of such a name differently from a method (it cannot
    be one), so the same definition compiles to other code without them."""
    text = "".join(linecache.getlines(filename, function.__globals__))
    try:
        table = symtable.symtable(text, filename, "exec")
    except (SyntaxError, ValueError):
        return []
    return sorted(symbol.get_name() for symbol in table.get_symbols() if symbol.is_imported())


def _scope_module(definition: ast.stmt, function, filename: str) -> tuple[ast.Module, int]:
    """The module that defines `definition` in the function's scope, and how many
    code objects down from the module's the definition's is."""
    scopes = _enclosing_scopes(function)
    free = list(function.__code__.co_freevars)
    if any(not is_function for _, is_function in scopes):
        free = [name for name in free if name != "__class__"]  # the class makes that cell itself
    functions = [i for i, (_, is_function) in enumerate(scopes) if is_function]
    if free and not functions:
        scopes.insert(0, (_SCOPE, True))
        functions = [0]
    body: list = [definition]
    for i in range(len(scopes) - 1, -1, -1):
        name, is_function = scopes[i]
        if free and i == functions[-1]:
            body.insert(0, ast.Assign(targets=[ast.Name(id=n, ctx=ast.Store()) for n in free],
                                      value=ast.Constant(value=None)))
        if is_function:
            body = [_function_def(name, body)]
        else:
            body = [ast.ClassDef(name=name, bases=[], keywords=[], body=body, decorator_list=[])]
    imported = _imported_names(function, filename)
    if imported:  # never run: the module's code is only compiled
        body.insert(0, ast.Import(names=[ast.alias(name="_", asname=name) for name in imported]))
    module = ast.Module(body=body, type_ignores=[])
    pending: list = [module]
    while pending:  # the enclosing nodes only: the definition keeps its own positions
        node = pending.pop()
        if "lineno" in node._attributes:
            _copy_position(node, definition)
        pending.extend(child for child in ast.iter_child_nodes(node) if child is not definition)
    return module, len(scopes) + 1


def _find_code(code: types.CodeType, depth: int, name: str) -> types.CodeType | None:
    """The code object `depth` scopes down the chain of enclosing scopes, named `name`."""
    for level in range(depth):
        inner = [const for const in code.co_consts if isinstance(const, types.CodeType)]
        if level == depth - 1:
            inner = [const for const in inner if const.co_name == name]
        if len(inner) != 1:
            return None
        code = inner[0]
    return code


def _compile_in_scope(definition: ast.stmt, function, filename: str) -> types.CodeType | None:
    """The code of `definition` compiled in the function's scope; None when the
    scope's code does not hold one definition of that name."""
    module, depth = _scope_module(definition, function, filename)
    flags = function.__code__.co_flags & _FUTURE_FLAGS
    return _find_code(_compile_tree(module, filename, flags), depth, definition.name)


def _compile_tree(module: ast.Module, filename: str, flags: int) -> types.CodeType:
    """`compile` of a syntax tree, however deep. The interpreter converts the tree node
    by node under its recursion limit, which a tree parsed from text (such as a sum of
    a thousand terms) may exceed; the limit is raised for the call by the tree's depth."""
    deepest = 0
    pending = [(module, 1)]
    while pending:
        node, depth = pending.pop()
        deepest = max(deepest, depth)
        pending.extend((child, depth + 1) for child in ast.iter_child_nodes(node))
    limit = sys.getrecursionlimit()
    sys.setrecursionlimit(limit + 2 * deepest)
    try:
        return compile(module, filename, "exec", flags=flags, dont_inherit=True)
    finally:
        sys.setrecursionlimit(limit)


def _fingerprint(code: types.CodeType) -> tuple:
    """What a function's code does, without its positions and its qualified name."""
    consts = tuple(_fingerprint(c) if isinstance(c, types.CodeType) else (type(c), repr(c)) for c in code.co_consts)
    return (code.co_name, code.co_argcount, code.co_posonlyargcount, code.co_kwonlyargcount,
            code.co_flags & _FLAG_BITS, code.co_code, code.co_names, code.co_varnames, code.co_freevars,
            code.co_cellvars, consts)


def _check_source_matches(definition: ast.stmt, function, source_file: str, syntax_error) -> None:
    """Refuses source text that is not the function's: the file changed after it was
    loaded, or the function's code was replaced."""
    same = definition.name == function.__name__
    if same and function.__code__ not in _REWRITTEN:
        try:
            compiled = _compile_in_scope(definition, function, source_file)
        except SyntaxError:  # a statement the scope does not allow, such as `nonlocal` of an unknown name
            compiled = None
        same = compiled is not None and _fingerprint(compiled) == _fingerprint(function.__code__)
    if not same:
        raise _Failure(syntax_error("CannotParseDecoratedFunction", (
            function.__name__,
            f"the source text read for it from {source_file} does not match the loaded function; the file may "
            "have changed since it was loaded, or the function's code was replaced"), None))


def _remember_rewritten(code: types.CodeType) -> None:
    pending = [code]
    while pending:
        current = pending.pop()
        _REWRITTEN.add(current)
        pending.extend(const for const in current.co_consts if isinstance(const, types.CodeType))


def _closure_cells(function, code: types.CodeType) -> tuple:
    cells = dict(zip(function.__code__.co_freevars, function.__closure__ or ()))
    try:
        return tuple(cells[name] for name in code.co_freevars)
    except KeyError as error:
        raise RuntimeError(f"internal error: the rewritten function refers to `{error.args[0]}`, which the "
                           "decorated function does not close over") from None


def desugar_and_run(problem, function, syntax_error) -> str:
    """Runs the decorated `function` against `problem`; returns the function's name.

    `syntax_error(variant, fields, location)` returns the exception value of an error
    of the decorated API."""
    try:
        _require_plain_function(function, syntax_error)
        source_file = _source_file(function, syntax_error)
        module, index = _parse_function(function, syntax_error)
        function_name = function.__name__
        closure = _closure_vars(function, syntax_error)
        names = list(inspect.signature(function).parameters)
        hints = typing.get_type_hints(function)
        problem_name, arguments = bind_parameters(problem, hints, names, syntax_error)
        # The body of a generator function would not run until iterated, so it would
        # declare nothing; like an async function, it is not a model.
        if (len(module.body) != 1 or not isinstance(module.body[0], ast.FunctionDef)
                or inspect.isgeneratorfunction(function)):
            raise _Failure(syntax_error("DecoratedObjectNotFunction", (), None))
        definition = module.body[0]
        definition.decorator_list = []
        _check_source_matches(definition, function, source_file, syntax_error)
        env = ClosureEnvironment(dict(function.__globals__), closure, {problem_name})
        ctx = DesugarContext(env, index, source_file, syntax_error)
        error = rewrite_decorated_body(ctx, definition)
        if error is not None:
            raise _Failure(error)
    except _Failure as failure:
        raise failure.error from None
    _to_file_positions(definition, index)
    # The rewritten function runs with the decorated function's globals, closure cells
    # and defaults: its free names mean what they mean in the function itself.
    code = _compile_in_scope(definition, function, source_file)
    if code is None:
        raise RuntimeError("internal error: the compiled definition of a decorated function is missing")
    _remember_rewritten(code)
    rewritten = types.FunctionType(code, function.__globals__, function_name, function.__defaults__,
                                   _closure_cells(function, code))
    rewritten.__kwdefaults__ = function.__kwdefaults__
    rewritten.__qualname__ = function.__qualname__
    rewritten(*arguments)
    return function_name


__all__ = ["desugar_and_run"]

if sys.version_info < (3, 11):  # pragma: no cover - the package needs 3.11
    raise ImportError("tovelin needs Python 3.11 or newer")
