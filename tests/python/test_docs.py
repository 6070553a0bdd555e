"""Every command in the manual runs as written, on this build.

The manual is README.md and the Markdown files under docs/ (the API
reference's source, docs/api/, is the header's and is checked with it).
Every code block in it is fenced and names its language. The blocks in
`sh` run with bash, those in `python` with Debian's /usr/bin/python3 and
the package in place (PYTHONPATH=python, as the manual says to use it), one
block after the other in a scratch folder of each file that holds the
checkout's folders (build/ among them) as a newcomer's checkout does; a
block fails the test when it exits with anything but 0. A block that
cannot run here says why on the line before it:

    <!-- not run by the doc test: REASON -->

The blocks run from a clean shell: no PYTHONPATH, no TARVESK_* variable,
PATH only /usr/bin and /bin, a HOME of their own. Paths the manual gives
as examples of an install prefix are replaced with a scratch prefix whose
name holds a space and a non-ASCII letter, so that the commands prove
they quote it."""

import os
import pathlib
import re
import shutil
import subprocess

import pytest

from conftest import CHECKOUT

NOT_RUN = re.compile(r"^<!-- not run by the doc test: (.+) -->$")
FENCE = re.compile(r"^(```|~~~)(.*)$")
LANGUAGES = {"sh", "python", "text", "c", "cmake", "json"}
RUN = {"sh": ["bash", "-e", "-o", "pipefail"], "python": ["/usr/bin/python3"]}
# What a block of each language sees beside the clean shell.
BLOCK_ENVIRONMENT = {"sh": {}, "python": {"PYTHONPATH": "python"}}
# The checkout as the commands read it, seen from the scratch folder (the
# blocks write only into the scratch folder); python/ is copied, since pip
# builds the package in it.
CHECKOUT_ITEMS = ("docs", "include", "scripts", "bench", "tests", "cmake", "examples")
# Example prefixes of an install, and what the test puts there.
PREFIXES = ("/opt/tarvesk",)
TIMEOUT = 900


def manual_files():
    files = [CHECKOUT / "README.md"]
    files += sorted(p for p in (CHECKOUT / "docs").rglob("*.md") if "api" not in p.relative_to(CHECKOUT / "docs").parts)
    return files


def code_blocks(path):
    """(line, language, text, reason not to run) of every code block of a file; indented blocks are refused."""
    lines = path.read_text().split("\n")
    blocks, fence, start, language, body = [], None, 0, "", []
    previous_blank = True
    for number, line in enumerate(lines, 1):
        if fence is None:
            found = FENCE.match(line)
            if found:
                fence, start, language, body = found.group(1), number, found.group(2).strip(), []
                continue
            if line.startswith("    ") and line.strip() and previous_blank:
                blocks.append((number, "indented", line, None))
            previous_blank = not line.strip() or (line.startswith("    ") and previous_blank)
        elif line.startswith(fence):
            before = lines[start - 2] if start >= 2 else ""
            reason = NOT_RUN.match(before)
            blocks.append((start, language, "\n".join(body), reason.group(1) if reason else None))
            fence, previous_blank = None, False
        else:
            body.append(line)
    assert fence is None, f"{path}: the block at line {start} is not closed"
    return blocks


def build_dir():
    program = os.environ.get("TARVESK_PROGRAM")
    return pathlib.Path(program).resolve().parents[1] if program else CHECKOUT / "build"


@pytest.mark.parametrize("path", manual_files(), ids=lambda p: str(p.relative_to(CHECKOUT)))
def test_every_code_block_is_fenced_with_a_known_language(path):
    wrong = [(line, language) for line, language, _, _ in code_blocks(path) if language not in LANGUAGES]
    assert not wrong, (f"{path.name}: blocks at these lines are indented or name no known language "
                       f"({', '.join(sorted(LANGUAGES))}); fence them: {wrong}")


@pytest.mark.parametrize("path", manual_files(), ids=lambda p: str(p.relative_to(CHECKOUT)))
def test_every_command_of_the_manual_runs(path, tmp_path):
    blocks = [b for b in code_blocks(path) if b[1] in RUN and b[3] is None]
    if not blocks:
        pytest.skip(f"{path.name} has no block to run")
    build = build_dir()
    if build != (CHECKOUT / "build").resolve():
        pytest.skip(f"the manual's commands name build/, and this build is {build}")
    work = tmp_path / "checkout"
    work.mkdir()
    for item in CHECKOUT_ITEMS:
        if (CHECKOUT / item).exists():
            (work / item).symlink_to(CHECKOUT / item)
    shutil.copytree(CHECKOUT / "python", work / "python",
                    ignore=shutil.ignore_patterns("build", "*.egg-info", "__pycache__"))
    (work / "build").symlink_to(build)
    home = tmp_path / "home"
    home.mkdir()
    prefix = tmp_path / "pré fix"
    environment = {"PATH": "/usr/bin:/bin", "HOME": str(home), "LANG": "C.UTF-8", "MPLBACKEND": "Agg",
                   "TMPDIR": str(tmp_path)}
    for line, language, text, _ in blocks:
        for example in PREFIXES:
            text = text.replace(example, str(prefix))
        done = subprocess.run([*RUN[language], "-"], input=text, capture_output=True, text=True, cwd=work,
                              env={**environment, **BLOCK_ENVIRONMENT[language]}, timeout=TIMEOUT)
        assert done.returncode == 0, (f"{path.name}, the {language} block at line {line} exited with "
                                      f"{done.returncode}:\n{text}\n--- stdout:\n{done.stdout[-3000:]}\n"
                                      f"--- stderr:\n{done.stderr[-3000:]}")


def test_the_quick_start_writes_the_plots_it_names(tmp_path):
    # The README's promise, file by file: the quick start's compare writes
    # the SVGs the README lists, and the PNG its rsvg-convert line makes.
    readme = (CHECKOUT / "README.md").read_text()
    section = readme[readme.index("## Quick start"):readme.index("\n## ", readme.index("## Quick start") + 1)]
    runnable = [text for _, language, text, reason in code_blocks(CHECKOUT / "README.md")
                if language == "sh" and reason is None and text in section]
    assert runnable, "the quick start has no command that runs"
    named = set(re.findall(r"`([a-z-]+\.(?:svg|csv))`", section))
    assert {"error-norm.svg", "functional.svg", "roughness.svg"} <= named
    work = tmp_path / "checkout"
    work.mkdir()
    (work / "build").symlink_to(build_dir())
    for text in runnable:
        done = subprocess.run(["bash", "-e", "-"], input=text, capture_output=True, text=True, cwd=work,
                              env={"PATH": "/usr/bin:/bin", "HOME": str(tmp_path)}, timeout=TIMEOUT)
        assert done.returncode == 0, done.stderr
    for name in named:
        assert (work / "tarvesk-plots" / name).stat().st_size > 0, name
    assert (work / "error-norm.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
