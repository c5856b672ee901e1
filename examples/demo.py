"""tovelin demo: grows with the features of the library."""

import pathlib
import sys

import tovelin

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

import compile_summary  # noqa: E402
import dense_lp  # noqa: E402
import knapsack  # noqa: E402
import scheduling  # noqa: E402


def show_model(problem: tovelin.Problem) -> None:
    print(f"\n== {problem.name}: {problem.description}")
    print(problem)
    for kind, entries in (("placeholders", problem.placeholders), ("decision variables", problem.decision_vars),
                          ("named expressions", problem.named_exprs), ("category labels", problem.category_labels)):
        for name, decl in entries.items():
            print(f"  {kind[:-1]} {name}: {decl}")
    print("  instance data needed for:", ", ".join(p.name for p in problem.used_placeholders))
    saved = problem.to_protobuf()
    loaded = tovelin.from_protobuf(saved)
    same = loaded.to_protobuf() == saved
    print(f"  protobuf: {len(saved)} bytes; loads back {'unchanged' if same else 'CHANGED'}")


def main() -> None:
    print(f"tovelin {tovelin.__version__}")
    # The stubs leave `__all__` out, so that their star imports re-export every name.
    public: list[str] = getattr(tovelin._tovelin, "__all__")
    print("public names:", ", ".join(public))
    for name in ("ModelingError", "TypeError", "CompileError", "ProtobufError"):
        cls = getattr(tovelin, name)
        print(f"  {cls.__module__}.{cls.__qualname__} <- {cls.__mro__[1].__name__}")
    for build in (knapsack.build, dense_lp.build, scheduling.build):
        show_model(build())
    # The text that a notebook typesets for a problem (`_repr_latex_`).
    print("\n== LaTeX of knapsack")
    print(knapsack.build()._repr_latex_())
    compile_summary.main()


if __name__ == "__main__":
    main()
