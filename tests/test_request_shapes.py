"""The two request shapes shared by most wrappers, checked over every row of both families: the core
library sees exactly that function, length and bytes; results come back as the pair or the bare
status; wrong calls and wrong requests never reach the core library."""

import re

import pytest

import c_sdk
from interpreter import interpreter_message
from surface import DECORATED, REQUEST_ONLY, REQUEST_RESPONSE

RR = sorted(REQUEST_RESPONSE.items())
RO = sorted(REQUEST_ONLY.items())
BOTH = RR + RO
UNDECORATED = [(name, core) for name, core in BOTH if name not in DECORATED]
DECORATED_ROWS = [(name, core) for name, core in BOTH if name in DECORATED]


class BytesSubclass(bytes):
    pass


class BytearraySubclass(bytearray):
    pass


REQUESTS = [
    pytest.param(b"", id="empty-bytes"),
    pytest.param(bytearray(), id="empty-bytearray"),
    pytest.param(b"\x00abc\x00\xff", id="nul-inside"),
    pytest.param(bytearray(b"\x01\x00\x02"), id="bytearray"),
    pytest.param(BytesSubclass(b"sub\x00class"), id="bytes-subclass"),
    pytest.param(BytearraySubclass(b"\x00sub"), id="bytearray-subclass"),
    pytest.param(bytes(range(256)) * 40, id="10KiB"),
]


@pytest.mark.parametrize("name, core_function", BOTH)
def test_core_sees_the_function_length_and_bytes(core, name, core_function):
    request = b"req\x00\x01" + name.encode()
    getattr(c_sdk, name)(request)
    assert core.journal() == [(core_function, (request, len(request)))]


@pytest.mark.parametrize("request_", REQUESTS)
@pytest.mark.parametrize("name, core_function", [RR[0], RO[0]], ids=["request-response", "request-only"])
def test_request_kinds_pass_whole(core, name, core_function, request_):
    getattr(c_sdk, name)(request_)
    assert core.journal() == [(core_function, (bytes(request_), len(request_)))]


@pytest.mark.parametrize("name, core_function", RR)
def test_request_response_pairs(core, name, core_function):
    response = b"\x00response\x00with nul\xff"
    core.script_response(core_function, response)
    status, body = getattr(c_sdk, name)(b"q")
    assert (status, body) == (0, response) and type(status) is int and type(body) is bytes
    core.script_status(core_function, 7)
    assert getattr(c_sdk, name)(b"q") == (7, None)  # a response set on failure is never read
    core.script_status(core_function, -3)
    assert getattr(c_sdk, name)(b"q") == (-3, None)


@pytest.mark.parametrize("name, core_function", RO)
def test_request_only_returns_the_bare_status(core, name, core_function):
    assert getattr(c_sdk, name)(b"") == 0
    for status in (1, -1, 2**31 - 1, -2**31):
        core.script_status(core_function, status)
        result = getattr(c_sdk, name)(b"x")
        assert result == status and type(result) is int


@pytest.mark.parametrize("length", [0, 1, 64, 1 << 20])
def test_response_copied_exactly(core, length):
    name, core_function = RR[0]
    response = bytes(i % 251 for i in range(length))
    core.script_response(core_function, response)
    assert getattr(c_sdk, name)(b"") == (0, response)


class TestSuccessValue:
    """Success is Python equality with the current module attribute CSDK_OPERATE_SUCCESS."""

    def test_rebinding_takes_effect_on_the_next_call(self, core):
        name, core_function = RR[0]
        core.script_response(core_function, b"body")
        core.script_status(core_function, 5)
        assert getattr(c_sdk, name)(b"") == (5, None)
        c_sdk.CSDK_OPERATE_SUCCESS = 5
        assert getattr(c_sdk, name)(b"") == (5, b"body")
        c_sdk.CSDK_OPERATE_SUCCESS = 5.0  # equality, not identity
        assert getattr(c_sdk, name)(b"") == (5, b"body")

    def test_falls_back_to_the_builtins(self, core, monkeypatch):
        import builtins

        name, core_function = RR[0]
        core.script_status(core_function, 9)
        del c_sdk.CSDK_OPERATE_SUCCESS
        monkeypatch.setattr(builtins, "CSDK_OPERATE_SUCCESS", 9, raising=False)
        assert getattr(c_sdk, name)(b"") == (9, b"")

    def test_missing_everywhere_is_a_name_error_after_the_call(self, core):
        name, core_function = RR[0]
        del c_sdk.CSDK_OPERATE_SUCCESS
        with pytest.raises(NameError, match="^name 'CSDK_OPERATE_SUCCESS' is not defined$"):
            getattr(c_sdk, name)(b"")
        assert [call.fn for call in core.journal()] == [core_function]

    def test_equality_of_an_object_with_its_own_eq(self, core):
        name, core_function = RR[0]

        class Success:
            def __eq__(self, other):
                return other == 42

        c_sdk.CSDK_OPERATE_SUCCESS = Success()
        core.script_status(core_function, 42)
        assert getattr(c_sdk, name)(b"") == (42, b"")

    def test_a_raising_comparison_propagates(self, core):
        class Broken:
            def __eq__(self, other):
                raise ZeroDivisionError("eq")

        c_sdk.CSDK_OPERATE_SUCCESS = Broken()
        with pytest.raises(ZeroDivisionError):
            getattr(c_sdk, RR[0][0])(b"")

    def test_the_response_is_copied_before_a_python_comparison_can_reuse_its_buffer(self, core):
        """Python equality runs Python code, which may call the core library again and so overwrite the buffer
        the finished call handed out."""
        name, core_function = RR[0]

        class Success:
            def __eq__(self, other):
                core.script_response(core_function, b"B" * 64)  # rewrites the same buffer
                return other == 0

        core.script_response(core_function, b"A" * 64)
        c_sdk.CSDK_OPERATE_SUCCESS = Success()
        assert getattr(c_sdk, name)(b"") == (0, b"A" * 64)

    @pytest.mark.parametrize("call, core_function, script, result", [
        pytest.param(lambda: c_sdk.py_vyi_get_cash(b""), "vyi_get_cash_pb", "script_response", lambda body: (0, body),
                     id="request-response"),
        pytest.param(lambda: c_sdk.py_vyi_current(b"s", b"f", False), "vyi_current_pb", "script_response",
                     lambda body: (0, body), id="named-request-response"),
        pytest.param(lambda: c_sdk.py_vyi_get_serv_addr(b"x"), "vyi_get_serv_addr", "script_text", lambda text: text,
                     id="text-out"),
    ])
    def test_the_result_survives_a_python_comparison_that_calls_the_same_wrapper_again(
            self, core, call, core_function, script, result):
        """The comparison re-scripts the function and calls the same wrapper: that call takes the place of the
        finished one in the core library, which then frees the bytes it had handed out. The finished call
        still returns what it was handed."""
        inner = []

        class Success:
            def compare(self, other, outcome):
                if not inner:
                    inner.append(None)  # the inner call compares too
                    getattr(core, script)(core_function, b"B" * 64)
                    inner[0] = call()
                return outcome

            def __eq__(self, other):
                return self.compare(other, other == 0)

            def __ne__(self, other):
                return self.compare(other, other != 0)

        getattr(core, script)(core_function, b"A" * 64)
        c_sdk.CSDK_OPERATE_SUCCESS = Success()
        assert call() == result(b"A" * 64)
        assert inner == [result(b"B" * 64)]
        assert [entry.fn for entry in core.journal()] == [core_function] * 2

    @pytest.mark.parametrize("status, expected", [(0, SystemError), (3, None)])
    def test_a_broken_response_fails_only_a_success_decided_by_python(self, core, status, expected):
        name, core_function = RR[0]

        class Success:
            def __eq__(self, other):
                return other == 0

        c_sdk.CSDK_OPERATE_SUCCESS = Success()
        core.script_status(core_function, status)
        core.script_response(core_function, None, 5)
        if expected is None:
            assert getattr(c_sdk, name)(b"") == (status, None)
        else:
            with pytest.raises(expected, match="null response of 5 bytes"):
                getattr(c_sdk, name)(b"")

    def test_a_value_read_once_never_outlives_its_binding(self, core, monkeypatch):
        import builtins

        class EqualToNothing(int):
            def __eq__(self, other):
                return False

            __hash__ = int.__hash__

        name, core_function = RR[0]
        core.script_response(core_function, b"body")

        def succeeds(status):
            core.script_status(core_function, status)
            return getattr(c_sdk, name)(b"")[1] is not None

        # Each value is tried more than once: the first call after a rebinding works the test out,
        # the later ones use it as kept for the namespace version.
        c_sdk.CSDK_OPERATE_SUCCESS = 3
        assert succeeds(3) and not succeeds(0) and succeeds(3)
        c_sdk.CSDK_OPERATE_SUCCESS = EqualToNothing(3)  # the same value, but its own __eq__ decides
        assert not succeeds(3) and not succeeds(3)
        # Beyond 64 bits: equals no status, not even its low bits, nor -1, the C conversion's overflow value.
        c_sdk.CSDK_OPERATE_SUCCESS = 2**64 + 4
        assert not any(succeeds(status) for status in (4, -1, 4, -1))
        c_sdk.CSDK_OPERATE_SUCCESS = -2**63 - 1
        assert not any(succeeds(status) for status in (-1, -1))
        c_sdk.CSDK_OPERATE_SUCCESS = 4
        assert succeeds(4)
        monkeypatch.setattr(builtins, "CSDK_OPERATE_SUCCESS", 6, raising=False)
        assert succeeds(4) and not succeeds(6)  # the module's own name hides the builtin's
        del c_sdk.CSDK_OPERATE_SUCCESS
        assert succeeds(6) and not succeeds(4)
        builtins.CSDK_OPERATE_SUCCESS = 7  # a change in the builtins alone is seen too
        assert succeeds(7) and not succeeds(6)

    def test_request_only_never_compares(self, core):
        del c_sdk.CSDK_OPERATE_SUCCESS
        assert getattr(c_sdk, RO[0][0])(b"") == 0


WRONG_REQUESTS = [
    pytest.param(None, TypeError, "object of type 'NoneType' has no len()", id="none"),
    pytest.param(5, TypeError, "object of type 'int' has no len()", id="int"),
    pytest.param(memoryview(b"abc"), TypeError, "expected bytes, memoryview found", id="memoryview"),
    pytest.param([1, 2], TypeError, "expected bytes, list found", id="list"),
]


@pytest.mark.parametrize("request_, error, message", WRONG_REQUESTS)
@pytest.mark.parametrize("name, core_function", BOTH)
def test_wrong_requests_never_reach_the_core(core, name, core_function, request_, error, message):
    with pytest.raises(error) as raised:
        getattr(c_sdk, name)(request_)
    assert str(raised.value) == message
    assert core.journal() == []


@pytest.mark.parametrize("name, core_function", UNDECORATED)
def test_text_to_an_undecorated_wrapper_is_refused(core, name, core_function):
    with pytest.raises(TypeError, match="^expected bytes, str found$"):
        getattr(c_sdk, name)("abc")
    assert core.journal() == []


@pytest.mark.parametrize("name, core_function", DECORATED_ROWS)
def test_text_to_a_decorated_wrapper_arrives_as_ascii_bytes(core, name, core_function):
    getattr(c_sdk, name)("abc")
    assert core.journal() == [(core_function, (b"abc", 3))]
    with pytest.raises(UnicodeEncodeError):
        getattr(c_sdk, name)("中")
    assert len(core.journal()) == 1


@pytest.mark.parametrize("name, core_function", BOTH)
def test_wrong_calls_use_the_interpreters_messages(core, name, core_function):
    # A decorated wrapper forwards the call; the plain function inside rejects it under its own name.
    function = getattr(c_sdk, name)
    with pytest.raises(TypeError, match="^%s$" % re.escape(interpreter_message("%s() takes exactly one argument (0 given)" % name))):
        function()
    with pytest.raises(TypeError, match="^%s$" % re.escape(interpreter_message("%s() takes exactly one argument (2 given)" % name))):
        function(b"a", b"b")
    with pytest.raises(TypeError, match="^%s$" % re.escape(interpreter_message("%s() takes no keyword arguments" % name))):
        function(req=b"a")
    assert core.journal() == []


# (request length claimed by len(), buffer) at and around the buffer's end: up to it the claim is what the
# core library gets, one past it is refused like a claim far past it.
LYING_LENGTHS = [
    pytest.param(b"abc", 0, id="claims-nothing"),
    pytest.param(b"abcdef", 2, id="claims-less"),
    pytest.param(b"abc", 3, id="claims-the-buffer"),
    pytest.param(b"abc", 4, id="claims-one-more"),
    pytest.param(b"", 1, id="empty-claims-one"),
    pytest.param(b"abc", 1000, id="claims-far-more"),
]

# Every way a request reaches the core library: (call, core function, core arguments after the request).
REQUEST_TAKERS = [
    pytest.param(getattr(c_sdk, UNDECORATED[0][0]), UNDECORATED[0][1], (), id="plain"),
    pytest.param(c_sdk.py_vyi_get_cash, "vyi_get_cash_pb", (), id="decorated"),
    pytest.param(c_sdk.py_vyi_cancel_order, "vyi_cancel_orders_pb", (), id="decorated-request-only"),
    pytest.param(lambda request: c_sdk.py_vyi_algo_order_batch(request, "twap", b"p"), "vyi_algo_order_batch_pb",
                 (b"twap", b"p"), id="named"),
]


class TestOpenPoints:
    """Where the core library's contract leaves room for harm, the module refuses cleanly."""

    def test_request_of_2_gib_is_refused_before_the_call(self, core):
        class Huge(bytes):
            def __len__(self):
                return 2**31

        with pytest.raises(ValueError):
            getattr(c_sdk, RR[0][0])(Huge(b"x"))
        assert core.journal() == []

    def test_real_request_of_2_gib_is_refused(self, core):
        request = bytes(2**31)  # calloc'd: the pages are never touched
        message = "request of 2147483648 bytes is too long for the core library (at most 2147483647 bytes)"
        with pytest.raises(OverflowError, match="^%s$" % re.escape(message)):
            getattr(c_sdk, RO[0][0])(request)
        assert core.journal() == []

    @pytest.mark.parametrize("base", [bytes, bytearray])
    @pytest.mark.parametrize("buffer, claim", LYING_LENGTHS)
    @pytest.mark.parametrize("call, core_function, after", REQUEST_TAKERS)
    def test_len_is_passed_up_to_the_buffer_and_refused_past_it(self, core, base, buffer, claim, call, core_function,
                                                                 after):
        class Claiming(base):
            def __len__(self):
                return claim

        if claim > len(buffer):
            message = "len() of the request is %d but its buffer holds %d bytes" % (claim, len(buffer))
            with pytest.raises(ValueError, match="^%s$" % re.escape(message)):
                call(Claiming(buffer))
            assert core.journal() == []
        else:
            call(Claiming(buffer))
            assert core.journal() == [(core_function, (buffer[:claim], claim) + after)]

    def test_raising_len_propagates(self, core):
        class Broken(bytes):
            def __len__(self):
                raise KeyError("len")

        with pytest.raises(KeyError):
            getattr(c_sdk, RR[0][0])(Broken(b"abc"))
        assert core.journal() == []

    @pytest.mark.parametrize("length", [1, 16])
    def test_success_with_null_response_and_length_is_a_system_error(self, core, length):
        name, core_function = RR[0]
        core.script_response(core_function, None, length)
        with pytest.raises(SystemError, match="^%s reported success with a null response of %d bytes$" % (name, length)):
            getattr(c_sdk, name)(b"")

    def test_success_with_null_response_and_no_length_is_empty(self, core):
        name, core_function = RR[0]
        core.script_response(core_function, None, 0)
        assert getattr(c_sdk, name)(b"") == (0, b"")

    def test_success_with_negative_length_is_the_interpreters_system_error(self, core):
        name, core_function = RR[0]
        core.script_response(core_function, b"abc", -1)
        with pytest.raises(SystemError, match="Negative size passed to PyBytes_FromStringAndSize"):
            getattr(c_sdk, name)(b"")

    def test_failure_with_null_response_is_just_the_pair(self, core):
        name, core_function = RR[0]
        core.script_response(core_function, None, 16)
        core.script_status(core_function, 1)
        assert getattr(c_sdk, name)(b"") == (1, None)


def test_bytearray_request_is_pinned_during_the_call(core):
    """An event callable that runs inside the core call cannot resize the request under the core
    library's pointer: the resize fails and the core library reads the bytes it was given."""
    name, core_function = RO[0]
    request = bytearray(b"pinned request")
    errors = []

    def on_event(kind, payload):
        try:
            request.extend(b"x" * 100000)
        except BufferError as error:
            errors.append(error)

    c_sdk.py_vyi_set_data_callback(on_event)
    core.push_event(b"tick", b"")
    core.deliver_during(core_function)
    getattr(c_sdk, name)(request)
    assert len(errors) == 1 and request == bytearray(b"pinned request")
    assert (core_function, (b"pinned request", 14)) in core.journal()
