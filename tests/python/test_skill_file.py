"""The bundled skill file: every code snippet in it runs against the package."""
import ast
import contextlib
import importlib.resources
import io
import re

import tovelin

SKILL = importlib.resources.files("tovelin") / "plugins" / "tovelin" / "skills" / "tovelin" / "SKILL.md"
FENCED = re.compile(r"^```python\n(.*?)^```", re.S | re.M)
INLINE = re.compile(r"`([^`\n]+)`")
# Inline spans that are not code: error-code prefixes and keyword arguments.
ERROR_CODE = re.compile(r"E-[A-Z]{2}\.\.\.")
KEYWORD = re.compile(r"([A-Za-z_]\w*)=")


def run(code, namespace):
    with contextlib.redirect_stdout(io.StringIO()):
        exec(compile(code, str(SKILL), "exec"), namespace)


def keywords_used(code):
    return {k.arg for node in ast.walk(ast.parse(code)) if isinstance(node, ast.Call) for k in node.keywords}


def test_the_whole_model_of_the_skill_file_compiles():
    blocks = FENCED.findall(SKILL.read_text())
    assert blocks
    namespace = {}
    for block in blocks:
        run(block, namespace)
    assert len(namespace["instance"].constraints) == 4
    assert tovelin.from_protobuf(namespace["problem"].to_protobuf()) is not None


def test_every_inline_snippet_runs_in_order():
    text = FENCED.sub("", SKILL.read_text().split("---", 2)[2])
    namespace = {"tovelin": tovelin}
    ran, keywords, words = [], set(), []
    for span in INLINE.findall(text):
        if ERROR_CODE.fullmatch(span):
            continue
        if KEYWORD.fullmatch(span):
            words.append(KEYWORD.fullmatch(span).group(1))
            continue
        run(span, namespace)
        ran.append(span)
        keywords |= keywords_used(span)
    assert len(ran) > 10
    # A keyword the text names is one that a snippet passes and the package takes.
    assert words and set(words) <= keywords
    assert list(namespace["problem"].constraints) == ["capacity", "each"]
