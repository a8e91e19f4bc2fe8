"""Every Python example of the README, core/README.md and docs/ runs, each in a fresh interpreter, so
none can go stale: a script as it is, an example with test functions under pytest (with the standin
fixture). The README's command that puts the real core library in place copies only into the module's
folder. The generated wrapper table and reference are current."""

import os
import pathlib
import re
import subprocess
import sys
import sysconfig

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


REAL_LIBRARY = "/path/to/libdadaz3-o.so"


def real_library_command():
    """The README's shell command that copies the real core library beside the installed module."""
    (command,) = [match.group(1) for match in re.finditer(r"^```sh\n(.*?)^```", DOCUMENTS[0].read_text(), re.S | re.M)
                  if REAL_LIBRARY in match.group(1)]
    return command


def run_shell(command, folder, python_arguments=(), path=None):
    """Runs command with `python` the interpreter of the tests (with python_arguments first) and a `cp` that
    only writes down its arguments, in an empty folder. Returns the process and the copies asked for."""
    tools = folder / "bin"
    tools.mkdir()
    (tools / "python").write_text('#!/bin/sh\nexec %s %s "$@"\n' % (sys.executable, " ".join(python_arguments)))
    (tools / "cp").write_text('#!/bin/sh\nprintf "%%s\\n" "$*" >> %s\n' % (folder / "copies"))
    for tool in ("python", "cp"):
        (tools / tool).chmod(0o755)
    environment = dict(os.environ, PATH="%s:%s" % (tools, os.environ["PATH"]))
    environment.pop("PYTHONPATH", None)
    if path:
        environment["PYTHONPATH"] = str(path)
    process = subprocess.run(["sh", "-c", command], capture_output=True, text=True, env=environment, cwd=str(folder),
                             timeout=60)
    copies = folder / "copies"
    return process, copies.read_text().splitlines() if copies.exists() else []


def test_the_real_library_goes_beside_the_installed_module(tmp_path):
    import c_sdk

    process, copies = run_shell(real_library_command(), tmp_path)
    assert process.returncode == 0, process.stderr
    assert copies == ["%s %s/" % (REAL_LIBRARY, os.path.dirname(c_sdk.__file__))]


def test_the_real_library_goes_beside_a_module_that_cannot_be_imported(tmp_path):
    """Found without importing it: here neither `vy` nor the module's own core library is there, and the
    module file would not even load."""
    site = tmp_path / "site"
    site.mkdir()
    (site / ("c_sdk" + sysconfig.get_config_var("EXT_SUFFIX"))).write_bytes(b"not a library")
    process, copies = run_shell(real_library_command(), tmp_path, ["-S"], path=site)
    assert process.returncode == 0, process.stderr
    assert copies == ["%s %s/" % (REAL_LIBRARY, site)]


def test_the_real_library_is_not_copied_anywhere_without_the_module(tmp_path):
    process, copies = run_shell(real_library_command(), tmp_path, ["-S"])  # no site-packages: no c_sdk
    assert process.returncode != 0 and copies == []
    assert process.stderr.strip() == "c_sdk is not installed for this python"


@pytest.mark.parametrize("path", sorted(wrapper_reference.GENERATED), ids=lambda path: path.name)
def test_the_generated_wrapper_table_and_reference_are_current(path):
    assert path.read_text() == wrapper_reference.GENERATED[path](), (
        "%s is out of date: run %s tests/wrapper_reference.py" % (path, sys.executable))
