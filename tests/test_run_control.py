"""Run control: the eight loop wrappers and the five direct callables it needs convert their arguments,
make exactly one core call and return its result unchanged; timers and schedules fire through the loop."""

import pytest

import c_sdk
from interpreter import interpreter_message

START_MS = 1767576600000  # the stand-in's virtual clock after a reset


class Number:
    def __init__(self, result):
        self.result = result

    def __int__(self):
        return self.result


# (callable name, positional arguments, keyword arguments, message); none of them reaches the core library.
FORMS = [
    pytest.param("py_vyi_run", (1,), {}, "py_vyi_run() takes no arguments (1 given)", id="run-one"),
    pytest.param("py_vyi_stop", (1, 2), {}, "py_vyi_stop() takes no arguments (2 given)", id="stop-two"),
    pytest.param("py_vyi_get_stop_error_code", (None,), {}, "py_vyi_get_stop_error_code() takes no arguments (1 given)",
                 id="stop-code-one"),
    pytest.param("py_vyi_set_timer", (), {}, "py_vyi_set_timer() takes exactly one argument (0 given)", id="timer-none"),
    pytest.param("py_vyi_set_timer", (1, 2), {}, "py_vyi_set_timer() takes exactly one argument (2 given)", id="timer-two"),
    pytest.param("py_vyi_set_timer", (), {"interval": 1}, "py_vyi_set_timer() takes no keyword arguments", id="timer-keyword"),
    pytest.param("py_vyi_set_max_wait_time", (), {"max_wait_time": 1}, "py_vyi_set_max_wait_time() takes no keyword arguments",
                 id="max-wait-keyword"),
    pytest.param("py_vyi_set_max_wait_time", (), {}, "py_vyi_set_max_wait_time() takes exactly one argument (0 given)",
                 id="max-wait-none"),
    pytest.param("py_vyi_user_timer_stop", (), {"timer_id": 1}, "py_vyi_user_timer_stop() takes no keyword arguments",
                 id="timer-stop-keyword-through-decorator"),
    pytest.param("py_vyi_user_timer_stop", (1, 2), {}, "py_vyi_user_timer_stop() takes exactly one argument (2 given)",
                 id="timer-stop-two"),
    pytest.param("py_vyi_user_timer", (1000,), {}, "py_vyi_user_timer() takes exactly 2 positional arguments (1 given)",
                 id="user-timer-one"),
    pytest.param("py_vyi_user_timer", (1, 2, 3), {}, "py_vyi_user_timer() takes exactly 2 positional arguments (3 given)",
                 id="user-timer-three"),
    pytest.param("py_vyi_user_timer", (1, 2), {"period": 3}, "py_vyi_user_timer() got multiple values for keyword argument 'period'",
                 id="user-timer-twice"),
    pytest.param("py_vyi_user_timer", (1, 2), {"delay": 3}, "py_vyi_user_timer() got an unexpected keyword argument 'delay'",
                 id="user-timer-unknown"),
    pytest.param("py_vyi_schedule", (b"1d",), {}, "py_vyi_schedule() takes exactly 2 positional arguments (1 given)",
                 id="schedule-one"),
    pytest.param("vyi_init", (1,), {}, "wrap() takes no arguments (1 given)", id="init-one"),
    pytest.param("vyi_poll", (1,), {}, "wrap() takes no arguments (1 given)", id="poll-one"),
    pytest.param("vyi_now", (1,), {}, "wrap() takes no arguments (1 given)", id="now-one"),
    pytest.param("vyi_now_plus", (), {"x": 1}, "wrap() takes no keyword arguments", id="now-plus-keyword"),
    pytest.param("vyi_set_mode", (1, 2), {}, "wrap() takes exactly one argument (2 given)", id="mode-two"),
]


@pytest.mark.parametrize("name, args, kwargs, message", FORMS)
def test_calling_forms(core, name, args, kwargs, message):
    with pytest.raises(TypeError) as raised:
        getattr(c_sdk, name)(*args, **kwargs)
    assert str(raised.value) == interpreter_message(message, getattr(c_sdk, name))
    assert core.journal() == []


# (callable name, positional arguments, keyword arguments, the one call the core library saw).
CONVERSIONS = [
    pytest.param("py_vyi_set_timer", (2.9,), {}, ("vyi_set_timer", (2,)), id="float-truncated"),
    pytest.param("py_vyi_set_timer", (-2.9,), {}, ("vyi_set_timer", (-2,)), id="negative-float-truncated"),
    pytest.param("py_vyi_set_timer", (True,), {}, ("vyi_set_timer", (1,)), id="bool"),
    pytest.param("py_vyi_set_timer", (-2**31,), {}, ("vyi_set_timer", (-2**31,)), id="min"),
    pytest.param("py_vyi_set_timer", (2**31 - 1,), {}, ("vyi_set_timer", (2**31 - 1,)), id="max"),
    pytest.param("py_vyi_set_timer", (Number(60),), {}, ("vyi_set_timer", (60,)), id="dunder-int"),
    pytest.param("py_vyi_set_max_wait_time", (-1,), {}, ("vyi_set_max_wait_time", (-1,)), id="max-wait"),
    pytest.param("py_vyi_user_timer", (), {"start_delay": 0, "period": 1000}, ("vyi_user_timer", (1000, 0)),
                 id="user-timer-keywords-reversed"),
    pytest.param("py_vyi_user_timer", (1000,), {"start_delay": 5.5}, ("vyi_user_timer", (1000, 5)), id="user-timer-mixed"),
    pytest.param("py_vyi_user_timer_stop", (3.7,), {}, ("vyi_user_timer_stop", (3,)), id="timer-stop-float"),
    pytest.param("py_vyi_schedule", (bytearray(), b""), {}, ("vyi_schedule", (b"", b"")), id="schedule-empty-texts"),
    pytest.param("py_vyi_schedule", ("1d", "09:31:00"), {}, ("vyi_schedule", (b"1d", b"09:31:00")), id="schedule-str"),
    pytest.param("py_vyi_schedule", (), {"time_rule": b"09:31:00\x00x", "date_rule": bytearray(b"1d")},
                 ("vyi_schedule", (b"1d", b"09:31:00")), id="schedule-keywords-nul"),
    pytest.param("vyi_set_mode", (2.9,), {}, ("vyi_set_mode", (2,)), id="mode-float"),
    pytest.param("vyi_set_mode", (Number(-3),), {}, ("vyi_set_mode", (-3,)), id="mode-dunder-int"),
]


@pytest.mark.parametrize("name, args, kwargs, seen", CONVERSIONS)
def test_arguments_reach_the_core(core, name, args, kwargs, seen):
    getattr(c_sdk, name)(*args, **kwargs)
    assert core.journal() == [seen]


def test_the_mode_reaches_the_loop(core):
    assert c_sdk.vyi_set_mode(True) is None
    assert core.mode() == 1


# (callable name, positional arguments, exception type, message); the core library is never called.
REFUSALS = [
    pytest.param("py_vyi_set_timer", (2**31,), OverflowError, "value too large to convert to int", id="above"),
    pytest.param("py_vyi_set_timer", (-2**31 - 1,), OverflowError, "value too large to convert to int", id="below"),
    pytest.param("py_vyi_set_timer", (2**64,), OverflowError, "Python int too large to convert to C long", id="beyond-64-bits"),
    pytest.param("py_vyi_set_timer", ("5",), TypeError, "an integer is required", id="str"),
    pytest.param("py_vyi_set_timer", (Number(1.5),), TypeError, "__int__ returned non-int (type float)", id="dunder-int-float"),
    pytest.param("py_vyi_set_max_wait_time", (None,), TypeError, "an integer is required", id="max-wait-none"),
    pytest.param("py_vyi_user_timer_stop", ("5",), TypeError, "an integer is required", id="timer-stop-str-made-bytes"),
    pytest.param("py_vyi_user_timer", (1.5, None), TypeError, "an integer is required", id="start-delay-none"),
    pytest.param("py_vyi_user_timer", (2**31, None), OverflowError, "value too large to convert to int", id="period-first"),
    pytest.param("py_vyi_user_timer", (None, 2**31), TypeError, "an integer is required", id="period-first-again"),
    pytest.param("py_vyi_schedule", (1, b"09:31:00"), TypeError, "expected bytes, int found", id="date-rule-int"),
    pytest.param("py_vyi_schedule", (b"1d", 2.0), TypeError, "expected bytes, float found", id="time-rule-float"),
    pytest.param("py_vyi_schedule", (1, 2.0), TypeError, "expected bytes, int found", id="date-rule-first"),
    pytest.param("vyi_set_mode", ("1",), TypeError, "an integer is required", id="mode-str-not-encoded"),
    pytest.param("vyi_set_mode", (-2**31 - 1,), OverflowError, "value too large to convert to int", id="mode-below"),
]


@pytest.mark.parametrize("name, args, error, message", REFUSALS)
def test_conversion_failures_call_nothing(core, name, args, error, message):
    with pytest.raises(error) as raised:
        getattr(c_sdk, name)(*args)
    assert str(raised.value) == message
    assert core.journal() == []


# (callable name, arguments, core function, journaled arguments) for the calls with an int result.
RESULTS = [
    pytest.param("py_vyi_run", (), "vyi_run", (), id="run"),
    pytest.param("py_vyi_stop", (), "vyi_stop", (), id="stop"),
    pytest.param("py_vyi_get_stop_error_code", (), "vyi_get_stop_error_code", (), id="stop-code"),
    pytest.param("py_vyi_user_timer", (10, 20), "vyi_user_timer", (10, 20), id="user-timer"),
    pytest.param("py_vyi_schedule", (b"1d", b"09:31:00"), "vyi_schedule", (b"1d", b"09:31:00"), id="schedule"),
    pytest.param("vyi_init", (), "vyi_init", (), id="init"),
    pytest.param("vyi_poll", (), "vyi_poll", (), id="poll"),
]


@pytest.mark.parametrize("status", [-2**31, -7, -1, 0, 3, 2**31 - 1])
@pytest.mark.parametrize("name, args, core_function, seen", RESULTS)
def test_results_come_back_unchanged(core, name, args, core_function, seen, status):
    core.script_status(core_function, status)
    result = getattr(c_sdk, name)(*args)
    assert type(result) is int and result == status
    assert core.journal() == [(core_function, seen)]


@pytest.mark.parametrize("name, args, core_function", [
    ("py_vyi_set_timer", (5,), "vyi_set_timer"),
    ("py_vyi_set_max_wait_time", (5,), "vyi_set_max_wait_time"),
    ("py_vyi_user_timer_stop", (5,), "vyi_user_timer_stop"),
    ("vyi_set_mode", (5,), "vyi_set_mode"),
])
def test_calls_without_a_core_result_return_none(core, name, args, core_function):
    assert getattr(c_sdk, name)(*args) is None
    assert core.journal() == [(core_function, args)]


def test_the_loop_results_without_scripts(core):
    """What the stand-in's loop says, passed through: idle after the queue, stopped after a stop request."""
    assert c_sdk.py_vyi_get_stop_error_code() == -1  # no run has ended yet
    assert c_sdk.py_vyi_run() == 1 and c_sdk.py_vyi_get_stop_error_code() == 1
    assert c_sdk.py_vyi_stop() == 0 and core.stop_requested()
    assert c_sdk.py_vyi_run() == 0 and c_sdk.py_vyi_get_stop_error_code() == 0
    assert c_sdk.vyi_poll() == 0 and c_sdk.vyi_init() == 0
    assert c_sdk.py_vyi_schedule(b"every day", b"now") == 1  # the stand-in cannot read these rules


@pytest.mark.parametrize("ms", [START_MS, 2**62 + 1, -1, -2**63, 2**63 - 1])
def test_clock_values_keep_the_full_64_bits(core, ms):
    core.set_now_ms(ms)
    now, now_plus = c_sdk.vyi_now(), c_sdk.vyi_now_plus()
    assert type(now) is int and now == ms
    assert type(now_plus) is float and now_plus == float(ms) / 1000.0
    assert core.journal() == [("vyi_now", ()), ("vyi_now_plus", ())]


class Clocked:
    """An event callable that records (type, payload, ms since the start, vyi_now) and stops the loop
    when `until` says so."""

    def __init__(self, until):
        self.events = []
        self.until = until

    def __call__(self, kind, payload):
        now = c_sdk.vyi_now()
        self.events.append((kind, payload, now - START_MS))
        if self.until(self):
            c_sdk.py_vyi_stop()


@pytest.fixture
def clocked(core):
    saved = getattr(c_sdk, "f", None)

    def register(until):
        callable_ = Clocked(until)
        c_sdk.py_vyi_set_data_callback(callable_)
        return callable_

    yield register
    if saved is not None:
        c_sdk.f = saved


def test_the_periodic_timer_fires_on_the_virtual_clock(core, clocked):
    events = clocked(lambda self: len(self.events) == 3)
    c_sdk.py_vyi_set_timer(1000)
    assert c_sdk.py_vyi_run() == 0
    assert events.events == [("timer", b"%d" % (START_MS + ms), ms) for ms in (1000, 2000, 3000)]
    c_sdk.py_vyi_set_timer(0)  # off: the loop now goes idle at once
    assert c_sdk.py_vyi_run() == 1 and len(events.events) == 3


def test_user_timers_fire_and_stop(core, clocked):
    def until(self):
        fired = [payload for kind, payload, _ in self.events if payload == b"%d" % periodic]
        if len(fired) == 3:
            c_sdk.py_vyi_user_timer_stop(periodic)
        return False

    events = clocked(until)
    periodic = c_sdk.py_vyi_user_timer(500, 200)
    once = c_sdk.py_vyi_user_timer(0, 50)
    assert periodic != once
    assert c_sdk.py_vyi_run() == 1  # idle once the periodic timer was stopped from inside the loop
    assert events.events == [("user_timer", b"%d" % once, 50), ("user_timer", b"%d" % periodic, 200),
                             ("user_timer", b"%d" % periodic, 700), ("user_timer", b"%d" % periodic, 1200)]
    assert core.calls("vyi_user_timer_stop") == [(periodic,)]


def test_a_schedule_fires_daily_at_its_time(core, clocked):
    events = clocked(lambda self: len(self.events) == 2)
    assert c_sdk.py_vyi_schedule("1d", "09:31:00") == 0  # the clock starts at 09:30:00 local time
    assert c_sdk.py_vyi_run() == 0
    assert events.events == [("schedule", b"1d,09:31:00", 60_000), ("schedule", b"1d,09:31:00", 60_000 + 86_400_000)]


def test_queued_events_come_before_timers_and_poll_steps_one_at_a_time(core, clocked):
    events = clocked(lambda self: False)
    c_sdk.py_vyi_set_timer(250)
    core.push_event(b"tick", b"t")
    assert [c_sdk.vyi_poll() for _ in range(3)] == [1, 1, 1]
    assert events.events == [("tick", b"t", 0), ("timer", b"%d" % (START_MS + 250), 250),
                             ("timer", b"%d" % (START_MS + 500), 500)]
