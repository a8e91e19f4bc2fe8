"""Every Python example of the README, core/README.md and docs/ runs, each in a fresh interpreter, so
none can go stale: a script as it is, an example with test functions under pytest (with the standin
fixture). The generated wrapper table and reference are current."""

import pathlib
import re
import sys

import pytest

import wrapper_reference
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


@pytest.mark.parametrize("code", list(examples()))
def test_example_runs(code, tmp_path):
    if not re.search(r"^def test_", code, re.M):
        run_python(code)
        return
    (tmp_path / "test_example.py").write_text(code)
    process = run_python("""
        import sys, pytest
        sys.exit(pytest.main(["-q", "-p", "no:cacheprovider", "-p", "no:hypothesispytest", %r]))
    """ % str(tmp_path / "test_example.py"), check=False)
    assert process.returncode == 0 and " passed" in process.stdout, process.stdout + process.stderr


@pytest.mark.parametrize("path", sorted(wrapper_reference.GENERATED), ids=lambda path: path.name)
def test_the_generated_wrapper_table_and_reference_are_current(path):
    assert path.read_text() == wrapper_reference.GENERATED[path](), (
        "%s is out of date: run %s tests/wrapper_reference.py" % (path, sys.executable))
