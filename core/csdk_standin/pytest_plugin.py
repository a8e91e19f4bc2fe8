"""The pytest plugin of csdk_standin (entry point "csdk_standin" in the pytest11 group): the fixture
`standin`, the stand-in's control functions for one test.

A test that uses the fixture starts and ends with the stand-in reset, its callback forgotten (no
event reaches a callable registered in an earlier test), and fails when

- an exception escapes the event callable during the test (the callable runs inside the core
  library, which can only report it); `standin.callback_errors()` takes the ones a test expects;
- it called `standin.strict()` and a request function was called without a scripted answer, or a
  scripted answer was never used.

Tests that do not use the fixture are left alone: the plugin enforces nothing there.
"""

import sys

import pytest

import csdk_standin

_BRIDGE = "c_sdk.callback_wrapper"  # the object the module's event bridge names in its reports


class CallbackError(AssertionError):
    """Exceptions escaped the event callable during the test; the first is the cause."""


class StrictError(AssertionError):
    """A strict test called request functions without a scripted answer, or left scripts unused."""


class Standin:
    """Every function of csdk_standin, and the ones that belong to one test."""

    def __init__(self):
        self._errors = []
        self._strict = False

    def __getattr__(self, name):
        return getattr(csdk_standin, name)

    def __dir__(self):
        return sorted(set(csdk_standin.__all__) | set(type(self).__dict__) - {"__init__"})

    def callback_errors(self):
        """The exceptions that escaped the event callable so far, oldest first; they are handled
        from now on and no longer fail the test."""
        errors, self._errors = self._errors, []
        return errors

    def strict(self):
        """From now on in this test: at its end, fail if a request function was called without a
        scripted answer, or a scripted answer was never used."""
        self._strict = True

    def _hook(self, previous):
        def unraisablehook(report):
            if report.object == _BRIDGE and report.exc_value is not None:
                self._errors.append(report.exc_value)
            else:
                previous(report)
        return unraisablehook

    def _failure(self):
        """The exception that fails the test, or None."""
        if self._errors:
            errors = self.callback_errors()
            listed = "\n".join("  {}: {}".format(type(error).__name__, error) for error in errors)
            failure = CallbackError("{} exception{} escaped the event callable during the test (standin."
                                    "callback_errors() takes the expected ones):\n{}".format(
                                        len(errors), "" if len(errors) == 1 else "s", listed))
            failure.__cause__ = errors[0]
            return failure
        if self._strict:
            unscripted, unused = csdk_standin.script_report()
            lines = ["  {}: {} call{} without a scripted answer".format(fn, count, "" if count == 1 else "s")
                     for fn, count in unscripted.items()]
            lines += ["  {}: {} never used".format(fn, what) for fn, what in unused]
            if lines:
                return StrictError("strict test:\n" + "\n".join(lines))
        return None


def _reset():
    csdk_standin.reset()
    csdk_standin.forget_callback()


@pytest.fixture
def standin():
    """The stand-in core library's controls (csdk_standin's functions, callback_errors(), strict()),
    reset before and after the test."""
    _reset()
    yield Standin()
    _reset()


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_call(item):
    control = item.funcargs.get("standin") if "standin" in getattr(item, "fixturenames", ()) else None
    if not isinstance(control, Standin):
        yield
        return
    # Installed for the test's body only: pytest puts its own hook in place around each phase.
    previous = sys.unraisablehook
    sys.unraisablehook = control._hook(previous)
    try:
        outcome = yield
    finally:
        sys.unraisablehook = previous
    failure = control._failure()
    if failure is not None and outcome.excinfo is None:
        outcome.force_exception(failure)
