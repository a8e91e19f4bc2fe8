"""The pytest plugin of csdk_standin (entry point "csdk_standin" in the pytest11 group): the fixture
`standin`, the stand-in's control functions for one test.

A test that uses the fixture starts and ends with the stand-in reset, its callback forgotten (no
event reaches a callable registered in an earlier test), an event budget of its own (10,000 events
unless set), and fails when

- an exception escapes the event callable during its set-up, body or teardown, a library thread's
  included (the callable runs inside the core library, which can only report it): the loop stops at
  the first one (the error budget), and `standin.callback_errors()` takes the ones a test expects;
- it is strict (`standin.strict()`, the marker or the ini option) and a request function was called
  without a scripted answer, a scripted answer was never used, market data was scripted for a
  symbol nobody subscribed to, or a pushed event was never delivered.

Settings, for every test by the ini options and for one by the marker (which wins): the events a
test may deliver in all (negative: no limit), the escaped exceptions after which the loop stops (0:
never), and strict mode. The defaults:

    [pytest]
    standin_event_budget = 10000
    standin_error_budget = 1
    standin_strict = false

    @pytest.mark.standin(event_budget=100, error_budget=0, strict=True)

Tests that do not use the fixture are left alone: the plugin enforces nothing there.
"""

import sys
import traceback

import pytest

import csdk_standin

_BRIDGE = "c_sdk.callback_wrapper"  # the object the module's event bridge names in its reports
_KEPT_ERRORS = 5  # escaped exceptions kept in full; the others are counted

# Setting: (what it is, its type, its default).
SETTINGS = {
    "event_budget": ("events a test that uses the standin fixture may deliver in all (negative: no limit)", int,
                     10000),
    "error_budget": ("exceptions escaping the event callable after which the standin fixture stops the loop "
                     "(0: never)", int, 1),
    "strict": ("every test that uses the standin fixture is strict", bool, False),
}

_STOP_CODES = "0: stopped by py_vyi_stop, 1: idle, nothing left to deliver, 2: the event budget is spent"


class CallbackError(AssertionError):
    """An exception escaped the event callable and was not taken by callback_errors()."""


class StrictError(AssertionError):
    """A strict test left something unscripted or unused."""


class StandinWarning(UserWarning):
    """The fixture's event budget ended the loop of a test that passed."""


def pytest_addoption(parser):
    for name, (what, kind, default) in SETTINGS.items():
        parser.addini("standin_" + name, "{} (default {})".format(what, default),
                      type="bool" if kind is bool else "string", default=default if kind is bool else str(default))


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "standin(event_budget=10000, error_budget=1, strict=False): the standin fixture's settings for "
        "this test (the ini options standin_event_budget, standin_error_budget, standin_strict for every test)")
    # Between a test's phases pytest has no hook of its own in place: a library thread's exception
    # arriving then still reaches the test that uses the fixture.
    config.add_cleanup(_install(sys.unraisablehook))


def _install(previous):
    sys.unraisablehook = _hook(previous)

    def restore():
        sys.unraisablehook = previous
    return restore


def _settings(item):
    """The item's settings: the ini options, then the closest standin marker's. A bad one fails the
    test's set-up with a message naming it."""
    values = {}
    for name, (_, kind, _) in SETTINGS.items():
        value = item.config.getini("standin_" + name)
        if kind is int:
            try:
                value = int(value)
            except ValueError:
                pytest.fail("ini option standin_{}: an integer, not {!r}".format(name, value), pytrace=False)
        values[name] = value
    marker = item.get_closest_marker("standin")
    if marker is not None:
        if marker.args:
            pytest.fail("the standin marker takes keywords only: {}".format(", ".join(SETTINGS)), pytrace=False)
        for name, value in marker.kwargs.items():
            if name not in SETTINGS:
                pytest.fail("the standin marker has no setting {!r}; it has {}".format(name, ", ".join(SETTINGS)),
                            pytrace=False)
            kind = SETTINGS[name][1]
            if not isinstance(value, kind) or (kind is int and isinstance(value, bool)):
                pytest.fail("standin({}=...) must be {}, not {!r}".format(name, kind.__name__, value), pytrace=False)
            values[name] = value
    return values


def _plural(count, word):
    return "{} {}{}".format(count, word, "" if count == 1 else "s")


class Standin:
    """Every function of csdk_standin, and the ones that belong to one test."""

    def __init__(self):
        # The defaults until the fixture starts: a fixture set up before it may run the loop.
        self._settings = {name: default for name, (_, _, default) in SETTINGS.items()}
        self._excepthook = sys.excepthook  # the one in place before the test
        self._strict = False
        self._kept = []  # the first escaped exceptions of the current phase
        self._count = 0  # and how many escaped in it
        self._halted = None  # the budget left when the error budget stopped the loop
        self._reported = set()  # strict lines already reported
        self._printed = []  # exceptions printed through sys.excepthook, not yet known as the bridge's
        self._teardown_lines = None

    def __getattr__(self, name):
        return getattr(csdk_standin, name)

    def __dir__(self):
        return sorted(set(csdk_standin.__all__) | {name for name in type(self).__dict__ if not name.startswith("_")})

    def callback_errors(self):
        """The exceptions that escaped the event callable so far, oldest first (the first five, when
        more escaped); they are handled from now on and no longer fail the test. If the error budget
        had stopped the loop, the loop runs on."""
        errors, self._kept, self._count = self._kept, [], 0
        if self._halted is not None:
            csdk_standin.library().standin_set_event_budget(self._halted)
            self._halted = None
        return errors

    def strict(self):
        """From now on in this test: at its end, fail if a request function was called without a
        scripted answer (fast mode included), a scripted answer was never used, market data was
        scripted for a symbol no subscription named, or a pushed event was never delivered."""
        self._strict = True
        csdk_standin.set_strict(True)

    # The fixture's part

    def _start(self, item):
        self._settings = _settings(item)
        _reset()
        csdk_standin.library().standin_set_event_budget(self._settings["event_budget"])
        if self._settings["strict"]:
            self.strict()

    def _finish(self):
        # A library thread still running belongs to this test: its exceptions and calls count here.
        csdk_standin.join_threads()
        self._teardown_lines = self._strict_lines()
        _reset()

    # Reports of the event bridge

    def _escaped(self, error):
        self._count += 1
        if len(self._kept) < _KEPT_ERRORS:
            self._kept.append(error)
        self._printed = [printed for printed in self._printed if printed[1] is not error]
        budget = self._settings["error_budget"]
        if budget > 0 and self._count >= budget and self._halted is None:
            self._halted = csdk_standin.event_budget()
            csdk_standin.library().standin_set_event_budget(0)

    def _print_later(self, kind, value, traceback):
        # The bridge prints an escaped exception before it reports it: the failure shows it once.
        self._printed.append((kind, value, traceback))

    def _flush_printed(self):
        printed, self._printed = self._printed, []
        for exc_info in printed:
            self._excepthook(*exc_info)

    # What a phase reports

    def _strict_lines(self):
        if not self._strict:
            return []
        unscripted, unused = csdk_standin.script_report()
        lines = ["{}: {} without a scripted answer".format(fn, _plural(count, "call"))
                 for fn, count in unscripted.items()]
        lines += ["{}: {} never used".format(fn, what) for fn, what in unused]
        report = csdk_standin.event_report()
        lines += ["market data for {!r}: {} never queued, no successful subscription named the symbol".format(
            symbol.decode("utf-8", "replace"), _plural(count, "event")) for symbol, count in report.unsubscribed.items()]
        if report.undelivered:
            listed = ", ".join("(type {!r}, payload {!r})".format(*event) for event in report.first)
            more = ", ..." if report.undelivered > len(report.first) else ""
            lines.append("{} never delivered: {}{}".format(_plural(report.undelivered, "queued event"), listed, more))
        return lines

    def _budget_lines(self, failed):
        """What ended the loop, when a budget did, and the stop codes when the phase failed; a passing
        test hears only of the fixture's event budget (a warning), which it did not choose."""
        lines = []
        if self._halted is not None:
            lines.append("the error budget ended the loop at {} escaping the event callable "
                         "(@pytest.mark.standin(error_budget=N), or the ini option standin_error_budget; 0: "
                         "never)".format(_plural(self._settings["error_budget"], "exception")))
        elif csdk_standin.event_budget() == 0 and csdk_standin._budget_set:
            lines.append("the event budget the test set (set_event_budget) is spent: it ended the loop")
        elif csdk_standin.event_budget() == 0:
            lines.append("the fixture's event budget of {} ended the loop: was py_vyi_stop forgotten? "
                         "(@pytest.mark.standin(event_budget=N), or the ini option standin_event_budget; "
                         "negative: no limit)".format(_plural(self._settings["event_budget"], "event")))
            if not failed:
                return [], lines[0]
        code = csdk_standin.stop_error_code()
        if failed and code in (1, 2):
            lines.append("the last py_vyi_run returned {} ({})".format(code, _STOP_CODES))
        return (lines if failed else []), None

    def _report(self, item, report, when):
        errors, count = self._kept, self._count
        self._kept, self._count = [], 0
        strict = []
        if when == "call":
            strict = self._strict_lines()
        elif when == "teardown" and self._teardown_lines is not None:
            strict = self._teardown_lines
        strict = [line for line in strict if line not in self._reported]
        self._reported.update(strict)
        strict_text = "strict test:" + "".join("\n  " + line for line in strict) if strict else None
        lines = []
        if report.passed and (errors or strict):
            report.outcome = "failed"
            if errors:
                report.longrepr = _repr_error(item, errors[0])
                summary = "{} in the callable: {}".format(type(errors[0]).__name__, errors[0])
            else:
                report.longrepr = _repr_text(StrictError, strict_text)
                summary = "strict: " + strict[0]
                strict_text = None
            if getattr(report.longrepr, "reprcrash", None) is not None:
                report.longrepr.reprcrash.message = summary
            shown = True
        else:
            shown = False
        if errors:
            lines.append(_errors_text(errors, count, shown))
        if strict_text:
            lines.append(strict_text)
        if when == "call":
            budget, warning = self._budget_lines(report.failed)
            lines += budget
            if warning:
                item.warn(StandinWarning(warning))
        if report.failed and lines:
            _add_section(report, "\n".join(lines))


def _errors_text(errors, count, shown):
    """The exceptions that escaped the callable: the first in full unless the failure shows it."""
    first = errors[0]
    what = ("the {} above".format(type(first).__name__) if count == 1 else
            "{}, the first above,".format(_plural(count, "exception"))) if shown else _plural(count, "exception")
    text = "{} escaped the event callable (standin.callback_errors() takes the expected ones)".format(what)
    if not shown:
        text += "; the first:\n" + "".join(traceback.format_exception(type(first), first, first.__traceback__)).rstrip()
    if count > 1:
        text += "\nthe next:" + "".join("\n  {}: {}".format(type(error).__name__, error) for error in errors[1:])
        if count > len(errors):
            text += "\n  and {} more".format(count - len(errors))
    return text


def _repr_error(item, error):
    """The callable's exception as pytest shows a test's own, traceback included."""
    if error.__traceback__ is None:  # raised by the bridge itself, outside any Python frame
        return _repr_text(CallbackError, "{}: {}".format(type(error).__name__, error))
    return item.repr_failure(pytest.ExceptionInfo.from_exception(error))


def _repr_text(kind, text):
    """A failure made of text alone, without the frames that made it."""
    try:
        raise kind(text)
    except kind as error:
        return pytest.ExceptionInfo.from_exception(error).getrepr(style="value")


def _add_section(report, text):
    if hasattr(report.longrepr, "addsection"):
        report.longrepr.addsection("csdk_standin", text)
    else:
        report.sections.append(("csdk_standin", text))


def _reset():
    csdk_standin.reset()
    csdk_standin.forget_callback()


_CONTROL = pytest.StashKey()
_active = None  # the Standin of the test running now, from its set-up to its teardown


def _hook(previous):
    def unraisablehook(report):
        if _active is not None and report.object == _BRIDGE and report.exc_value is not None:
            _active._escaped(report.exc_value)
        else:
            previous(report)
    return unraisablehook


@pytest.fixture
def standin(request):
    """The stand-in core library's controls (csdk_standin's functions, callback_errors(), strict()),
    reset before and after the test, with the test's event budget."""
    control = request.node.stash[_CONTROL]
    control._start(request.node)
    yield control
    control._finish()


def _phase(item, first=False, last=False):
    """Runs a phase of a test that uses the fixture with the hooks that catch the callable's errors:
    pytest puts its own unraisable hook in place for each phase, ours goes inside it."""
    global _active
    if first and "standin" in getattr(item, "fixturenames", ()):
        item.stash[_CONTROL] = _active = Standin()
        sys.excepthook = _active._print_later
    control = item.stash.get(_CONTROL, None)
    if control is None:
        yield
        return
    restore = _install(sys.unraisablehook)
    try:
        yield
    finally:
        restore()
        control._flush_printed()
        if last:
            sys.excepthook = control._excepthook
            _active = None


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_setup(item):
    yield from _phase(item, first=True)


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_call(item):
    yield from _phase(item)


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_teardown(item):
    yield from _phase(item, last=True)


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    control = item.stash.get(_CONTROL, None)
    if control is not None:
        control._report(item, outcome.get_result(), call.when)
