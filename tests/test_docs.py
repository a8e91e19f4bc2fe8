"""Every Python example of the README, core/README.md and docs/ runs, each in a fresh interpreter, so
none can go stale."""

import pathlib
import re

import pytest

from conftest import ROOT, run_python

DOCUMENTS = [pathlib.Path(ROOT, "README.md"), pathlib.Path(ROOT, "core", "README.md")] + sorted(
    pathlib.Path(ROOT, "docs").glob("*.md"))
FENCE = re.compile(r"^```python\n(.*?)^```", re.S | re.M)


def examples():
    for document in DOCUMENTS:
        text = document.read_text()
        for match in FENCE.finditer(text):
            line = text.count("\n", 0, match.start()) + 1
            yield pytest.param(match.group(1), id="%s:%d" % (document.relative_to(ROOT), line))


@pytest.mark.parametrize("code", examples())
def test_example_runs(code):
    run_python(code)
