"""The package's version: the project's one version, which the public
header of the task library defines (TARVESK_VERSION_MAJOR, _MINOR and
_PATCH in include/tarvesk/TaskRecord.h). An installed package carries it in
the file VERSION beside this module, written from the header when the
package was built; in a source checkout it is read from the header."""

import pathlib
import re

HERE = pathlib.Path(__file__).resolve().parent
VERSION_FILE = HERE / "VERSION"
HEADER = HERE.parent.parent / "include" / "tarvesk" / "TaskRecord.h"


def version_from_header(text):
    """"major.minor.patch" from the text of TaskRecord.h."""
    parts = []
    for part in ("MAJOR", "MINOR", "PATCH"):
        found = re.search(rf"^#define TARVESK_VERSION_{part} (\d+)$", text, flags=re.M)
        if not found:
            raise ValueError(f"the header defines no TARVESK_VERSION_{part}")
        parts.append(found.group(1))
    return ".".join(parts)


def project_version():
    """The version of this package: its VERSION file, else the checkout's header."""
    if VERSION_FILE.is_file():
        return VERSION_FILE.read_text().strip()
    return version_from_header(HEADER.read_text())
