"""The notebook a user opens first runs from top to bottom without an error,
on the package and libraries of this checkout."""

import nbclient
import nbformat

from conftest import CHECKOUT

NOTEBOOK = CHECKOUT / "docs" / "notebooks" / "identify.ipynb"

def test_the_identify_notebook_runs_without_an_error():
    notebook = nbformat.read(NOTEBOOK, as_version=4)
    # The kernel inherits this process's environment: PYTHONPATH and the
    # library paths of the build tree, MPLBACKEND=Agg.
    client = nbclient.NotebookClient(notebook, timeout=300, kernel_name="python3",
                                     resources={"metadata": {"path": str(NOTEBOOK.parent)}})
    client.execute()  # raises CellExecutionError at the first cell that fails
    outputs = [o for cell in notebook.cells if cell.cell_type == "code" for o in cell.outputs]
    assert not [o for o in outputs if o.output_type == "error"]
    shown = "".join(o.get("text", "") + o.get("data", {}).get("text/plain", "") for o in outputs)
    assert "TaskResult: converged" in shown and "library 6 parallel-gradient search" in shown
    assert "Newton-CG" in shown
