"""Shared fixtures: the stand-in `vy` package on the path, the module, and the stand-in core library
reset before every test."""

import functools
import os
import subprocess
import sys
import textwrap

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
if ROOT not in sys.path:
    sys.path.insert(0, ROOT)

import c_sdk  # noqa: E402
import csdk_standin  # noqa: E402


@pytest.fixture(autouse=True)
def core():
    """The stand-in core library, with an empty journal and default scripts; the module attributes a
    test may rebind are restored afterwards."""
    saved = {name: getattr(c_sdk, name) for name in ("CSDK_OPERATE_SUCCESS", "IS_PY2", "vysdklogger", "platform")}
    csdk_standin.reset()
    yield csdk_standin
    csdk_standin.reset()
    for name, value in saved.items():
        setattr(c_sdk, name, value)


@pytest.fixture
def module():
    return c_sdk


@pytest.fixture
def callable_slot():
    """Puts the module's event callable `f` back as it was after the test."""
    saved = c_sdk.__dict__.get("f")
    yield
    if saved is None:
        c_sdk.__dict__.pop("f", None)
    else:
        c_sdk.f = saved


def run_python(code, *, env=None, check=True, cwd=None):
    """Runs code in a fresh interpreter (for loads, crashes and exits), with the repository root on the
    path so the stand-in `vy` package is found. Returns the completed process."""
    environment = dict(os.environ, PYTHONPATH=ROOT)
    environment.update(env or {})
    process = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                             env=environment, timeout=120, cwd=cwd or os.path.dirname(ROOT))
    if check and process.returncode != 0:
        raise AssertionError("subprocess failed (%d):\n%s\n%s" % (process.returncode, process.stdout, process.stderr))
    return process


@functools.lru_cache(maxsize=None)
def emulated():
    """Whether this interpreter runs under qemu-user (an arm64 root filesystem on an x86_64 machine): the
    emulator shows itself to no one through /proc/self, but a child reads it as its parent's program."""
    child = subprocess.run([sys.executable, "-c", "import os; print(os.readlink('/proc/%d/exe' % os.getppid()))"],
                           capture_output=True, text=True, timeout=120, check=True)
    return os.path.realpath(child.stdout.strip()) != os.path.realpath(sys.executable)
