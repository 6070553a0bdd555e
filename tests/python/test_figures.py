"""The figures the documentation quotes about the science are those that
docs/figures.py computes: a quoted figure that differs, or names no figure,
fails here."""

import importlib.util
import pathlib

import pytest

from conftest import CHECKOUT

DOCS = ("docs/science.md", "README.md", "docs/design.md", "docs/python.md", "docs/results.md", "docs/cli.md")


@pytest.fixture(scope="module")
def figures_module():
    found = importlib.util.spec_from_file_location("figures", CHECKOUT / "docs" / "figures.py")
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


@pytest.fixture(scope="module")
def values(figures_module):
    return figures_module.figures()


@pytest.mark.parametrize("document", DOCS)
def test_every_quoted_figure_is_the_scripts(figures_module, values, document):
    path = CHECKOUT / document
    if not path.exists():
        pytest.skip(f"{document} is not in this checkout")
    assert figures_module.check(path.read_text(), values) == []


def test_the_science_page_quotes_the_figures_it_is_built_on(figures_module):
    quoted = {m.group(1) for m in figures_module.MARKER.finditer((CHECKOUT / "docs" / "science.md").read_text())}
    for name in ("tied_error_norm_varied", "methods_table", "two_gauges_sd_max_free", "cost_exact_gradient",
                 "noisy_least_squares_not_determined_free", "adjoint_angle_median", "discrepancy_1cm_bias_max"):
        assert name in quoted


def test_a_figure_that_differs_or_is_unknown_is_found(figures_module):
    values = {"tied_error_norm_varied": "0.44"}
    text = ("E <!-- figure:tied_error_norm_varied -->0.45<!-- /figure --> and "
            "<!-- figure:no_such_figure -->1<!-- /figure -->")
    assert figures_module.check(text, values) == [("tied_error_norm_varied", "0.45", "0.44"),
                                                   ("no_such_figure", "1", None)]
    written = figures_module.write(text, values)
    assert "<!-- figure:tied_error_norm_varied -->0.44<!-- /figure -->" in written
