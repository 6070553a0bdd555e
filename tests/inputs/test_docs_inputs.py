"""The documentation's table of task inputs is the one the program prints
from the unit's parameter schema (tarvesk inputs --markdown), between its
markers, and the package reads the table the build wrote."""

import os
import pathlib
import shutil
import subprocess
import sys

TARVESK = os.environ["TARVESK_PROGRAM"]
CHECKOUT = pathlib.Path(__file__).resolve().parents[2]
BEGIN, END = "<!-- inputs -->", "<!-- /inputs -->"


def quoted_table(text):
    assert text.count(BEGIN) == 1 and text.count(END) == 1, "one table of inputs between its markers"
    return text[text.index(BEGIN):text.index(END) + len(END)] + "\n"


def test_the_cli_documents_lists_the_schemas_inputs():
    printed = subprocess.run([TARVESK, "inputs", "--markdown"], check=True, capture_output=True, text=True).stdout
    assert quoted_table((CHECKOUT / "docs" / "cli.md").read_text(encoding="utf-8")) == printed, (
        "docs/cli.md's table of inputs differs from the schema; paste the output of tarvesk inputs --markdown "
        "between its markers")


def python(code, environment, cwd):
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=environment, cwd=cwd,
                          timeout=120)


def test_the_package_reads_the_table_the_build_wrote(tmp_path):
    written = subprocess.run([TARVESK, "inputs", "--json"], check=True, capture_output=True, text=True).stdout
    done = python("from tarvesk import inputs; print(inputs.table_path())", dict(os.environ), tmp_path)
    assert done.returncode == 0, done.stderr
    read = pathlib.Path(done.stdout.strip())
    assert read.parts[-3:] == ("python", "tarvesk", "task_inputs.json") and read.read_text() == written


def test_a_package_without_its_table_says_where_it_looked_and_how_to_make_it(tmp_path):
    # The package's modules alone, away from any build tree.
    shutil.copytree(CHECKOUT / "python" / "tarvesk", tmp_path / "tarvesk",
                    ignore=shutil.ignore_patterns("task_inputs.json", "__pycache__", "*.so"))
    environment = {k: v for k, v in os.environ.items() if k not in ("TARVESK_LIBRARY", "TARVESK_INPUTS_TABLE")}
    environment["PYTHONPATH"] = str(tmp_path)
    done = python("import tarvesk", environment, tmp_path)
    assert done.returncode != 0
    assert "cannot find the table of task inputs (task_inputs.json)" in done.stderr, done.stderr
    assert str(tmp_path / "tarvesk" / "task_inputs.json") in done.stderr and "cmake --build build" in done.stderr

    environment["TARVESK_INPUTS_TABLE"] = str(tmp_path / "nowhere.json")
    done = python("import tarvesk", environment, tmp_path)
    assert done.returncode != 0 and f"TARVESK_INPUTS_TABLE={tmp_path / 'nowhere.json'} is not a file" in done.stderr


def test_the_reference_page_and_a_file_of_the_table(tmp_path):
    printed = subprocess.run([TARVESK, "inputs", "--markdown"], check=True, capture_output=True, text=True).stdout
    page = tmp_path / "task_inputs.md"
    done = subprocess.run([TARVESK, "inputs", "--page", "--out", str(page)], capture_output=True, text=True)
    assert done.returncode == 0 and done.stdout == "", done.stderr
    text = page.read_text(encoding="utf-8")
    assert text.startswith("Task inputs {#task_inputs}\n") and text.endswith(printed)


def test_a_table_that_cannot_be_written_is_refused(tmp_path):
    target = tmp_path / "missing" / "task_inputs.json"
    done = subprocess.run([TARVESK, "inputs", "--json", "--out", str(target)], capture_output=True, text=True)
    assert done.returncode == 2 and f"cannot write {target}" in done.stderr and not target.exists()


def test_the_manuals_quoted_ranges_and_defaults_are_the_schemas():
    # Prose such as "(`--history`, 1..65536, default 5)": each option quoted
    # with a default (and a range) in the manual says what the schema says.
    import json
    import re

    table = json.loads(subprocess.run([TARVESK, "inputs", "--json"], check=True, capture_output=True,
                                      text=True).stdout)
    by_option = {}
    for row in table["inputs"]:
        for option in (row["option"], row.get("option_alias")):
            if option:
                by_option[option] = row
    quoted = re.compile(r"\(`(--[a-z-]+)`, (?:([^,()]+), )?default ([^)]+)\)")
    seen = 0
    for path in [CHECKOUT / "README.md", *sorted((CHECKOUT / "docs").glob("*.md"))]:
        for option, range_text, default in quoted.findall(path.read_text(encoding="utf-8")):
            assert option in by_option, f"{path.name}: {option} is not an input's option"
            row = by_option[option]
            assert option == row["option"], f"{path.name}: quote {row['option']}, the input's name, not {option}"
            assert default == str(row["default"]), f"{path.name}: {option} default {default}, the schema's is {row['default']}"
            if range_text:
                assert range_text == row["range"], f"{path.name}: {option} range {range_text}, the schema's is {row['range']}"
            seen += 1
    assert seen, "the manual quotes no input with its default: the pattern above no longer matches it"
