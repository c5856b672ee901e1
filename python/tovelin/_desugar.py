"""The decorated-function road behind `Problem.update` and `Problem.define`.

A model written as a plain function is read back from its source, parsed with the
interpreter's own `ast`, rewritten (comprehensions passed to the package's folds,
`genarray`, `gendict` and `Problem.Constraint` become calls of `map`, `filter`,
`flat_map` and `stream` over lambdas; nameless declarators assigned to a name get
that name), compiled with positions in the user's file and called once with the
problem.

The extension calls `desugar_and_run` with the namespaces of the code that applied
the decorator and a factory that turns an error of the decorated API into its
exception value.
"""

from __future__ import annotations

import __future__
import ast
import bisect
import inspect
import io
import sys
import tokenize
import typing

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
    __slots__ = ("caller_globals", "caller_locals", "globals", "nonlocals", "builtins", "unbound",
                 "problem_names")

    def __init__(self, caller_globals, caller_locals, closure_vars, problem_names):
        self.caller_globals = caller_globals
        self.caller_locals = caller_locals
        self.globals, self.nonlocals, self.builtins, self.unbound = closure_vars
        self.problem_names = problem_names

    def all_names(self):
        for table in (self.caller_globals, self.caller_locals, self.globals, self.nonlocals, self.builtins,
                      self.unbound, self.problem_names):
            yield from table

    def lookup(self, name):
        for table in (self.globals, self.caller_locals, self.caller_globals):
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
    if _read_name(obj) == "sum" and not any("sum" in t for t in (env.globals, env.caller_locals,
                                                                     env.caller_globals)):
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

def _parse_function(function, syntax_error) -> tuple[ast.Module, SourceIndex]:
    source = inspect.getsource(function)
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
    return (dict(found.globals), dict(found.nonlocals), dict(found.builtins), frozenset(found.unbound))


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


def _to_file_positions(module: ast.Module, index: SourceIndex) -> None:
    for node in ast.walk(module):
        if getattr(node, "lineno", None) is None:
            continue
        node.lineno, node.col_offset = index.file_position(node.lineno, node.col_offset)
        if getattr(node, "end_lineno", None) is not None:
            node.end_lineno, node.end_col_offset = index.file_position(node.end_lineno, node.end_col_offset)


def desugar_and_run(problem, function, caller_globals: dict, caller_locals: dict, syntax_error) -> str:
    """Runs the decorated `function` against `problem`; returns the function's name.

    `syntax_error(variant, fields, location)` returns the exception value of an error
    of the decorated API."""
    try:
        source_file = inspect.getsourcefile(function)
        if not isinstance(source_file, str):
            raise TypeError(f"'{type(source_file).__name__}' object cannot be converted to 'PyString'")
        module, index = _parse_function(function, syntax_error)
        function_name = function.__name__
        closure = _closure_vars(function, syntax_error)
        names = list(inspect.signature(function).parameters)
        hints = typing.get_type_hints(function)
        problem_name, arguments = bind_parameters(problem, hints, names, syntax_error)
        env = ClosureEnvironment(dict(caller_globals), dict(caller_locals), closure, {problem_name})
        if (len(module.body) != 1 or not isinstance(module.body[0], ast.FunctionDef)):
            raise _Failure(syntax_error("DecoratedObjectNotFunction", (), None))
        definition = module.body[0]
        definition.decorator_list = []
        ctx = DesugarContext(env, index, source_file, syntax_error)
        error = rewrite_decorated_body(ctx, definition)
        if error is not None:
            raise _Failure(error)
    except _Failure as failure:
        raise failure.error from None
    _to_file_positions(module, index)
    # The function's own future features hold for its rewritten source, and none of
    # this module's.
    code = compile(module, source_file, "exec", flags=function.__code__.co_flags & _FUTURE_FLAGS, dont_inherit=True)
    # The body sees the caller's globals and locals, merged into a namespace of its
    # own: the caller's module is left as it was.
    namespace = dict(caller_globals)
    if caller_locals is not caller_globals:
        namespace.update(caller_locals)
    exec(code, namespace)
    namespace[function_name](*arguments)
    return function_name


__all__ = ["desugar_and_run"]

if sys.version_info < (3, 11):  # pragma: no cover - the package needs 3.11
    raise ImportError("tovelin needs Python 3.11 or newer")
