"""The example notebook runs under nbconvert, and every problem it displays carries its LaTeX."""
import json
import pathlib
import subprocess
import sys

from example_models import build_example as example

NOTEBOOK = pathlib.Path(__file__).resolve().parents[2] / "examples" / "models.ipynb"


def test_the_notebook_shows_each_problem_as_its_latex(tmp_path):
    run = subprocess.run([sys.executable, "-m", "nbconvert", "--to", "notebook", "--execute",
                          "--output-dir", str(tmp_path), "--output", "executed", str(NOTEBOOK)],
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    executed = json.loads((tmp_path / "executed.ipynb").read_text())
    shown = {}
    for cell in executed["cells"]:
        if cell["cell_type"] != "code":
            continue
        for output in cell["outputs"]:
            assert output["output_type"] != "error", output
            if "text/latex" in output.get("data", {}):
                shown["".join(cell["source"])] = "".join(output["data"]["text/latex"])
    assert shown == {f"{name}.build()": example(name)._repr_latex_() for name in ("knapsack", "scheduling")}
