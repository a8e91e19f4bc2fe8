"""Depth: a chain or a cycle of the module's objects that calls into itself ends in RecursionError, as the same
code written in Python does, and a long chain of them is freed without overflowing the C stack. Each case runs
in a fresh interpreter, since the fault these tests guard against kills the process."""

import textwrap

import pytest

from conftest import run_python

# Code that recurses without end through the module's objects alone, with no Python frame between the steps.
# The chains are deeper than any C stack can hold: from 3.14 the interpreter's check measures the stack
# itself, and a chain of 50,000 decorators, whose call takes little stack a step, fits and simply returns.
ENDLESS = [
    pytest.param("""
        class C:
            __len__ = c_sdk.adapt_to_python3(len)
        len(C())
    """, id="decorated-len-as-its-own-len"),
    pytest.param("""
        wrapper = len
        for _ in range(10**6):
            wrapper = c_sdk.adapt_to_python3(wrapper)
        wrapper(b"ab")
    """, id="chain-of-decorators"),
    pytest.param("""
        wrapper = c_sdk.py_vyi_set_token
        for _ in range(10**6):
            wrapper = c_sdk.adapt_to_python3(wrapper)
        wrapper("token")
    """, id="chain-of-decorators-encoding-text"),
] + [
    pytest.param("""
        record = c_sdk.BarLikeDict2({})
        record.data = record  # the record is its own mapping
        %s
    """ % operation, id="record-as-its-own-mapping-" + name)
    for name, operation in [("attribute", "record.x"), ("item", "record['x']"), ("assignment", "record['x'] = 1"),
                            ("membership", "'x' in record"), ("str", "str(record)"), ("property", "record.close")]
] + [
    pytest.param("""
        record = {}
        for _ in range(100000):
            record = c_sdk.ObjectLikeDict2(record)
        record.x
    """, id="chain-of-records"),
]


@pytest.mark.parametrize("code", ENDLESS)
def test_endless_recursion_raises_recursion_error_and_the_process_goes_on(code):
    process = run_python("""
        import c_sdk
        try:
        %s
        except RecursionError as error:
            print(type(error).__name__)
        print(c_sdk.adapt_to_python3(len)(b"after"))
    """ % textwrap.indent(textwrap.dedent(code), " " * 12))
    assert process.stdout.split() == ["RecursionError", "5"], process.stderr


# A million nested objects, each owning the next; a million nested closures are freed without trouble.
CHAINS = [
    pytest.param("c_sdk.adapt_to_python3(head)", id="decorators"),
    pytest.param("c_sdk.ObjectLikeDict2(head)", id="records"),
]


@pytest.mark.parametrize("link", CHAINS)
def test_a_million_nested_objects_are_freed(link):
    process = run_python("""
        import gc, weakref, c_sdk
        class Last:
            pass
        last = Last()
        gone = weakref.ref(last)
        head = last
        for _ in range(10**6):
            head = %s
        del last, head
        gc.collect()
        print(gone() is None)
    """ % link)
    assert process.stdout == "True\n", process.stderr


# Two hundred RecursionErrors raised through one of the module's recursion checks.
FAILING_MANY_TIMES = [
    pytest.param("""
        record = c_sdk.BarLikeDict2({})
        record.data = record
        def fail(index):
            operation = index % 5
            if operation == 0:
                record.x
            elif operation == 1:
                record["x"]
            elif operation == 2:
                record["x"] = 1
            elif operation == 3:
                "x" in record
            else:
                record.close
    """, id="record-as-its-own-mapping"),
    pytest.param("""
        class C:
            __len__ = c_sdk.adapt_to_python3(len)
        def fail(index):
            len(C())
    """, id="decorated-len-as-its-own-len"),
]


@pytest.mark.parametrize("failing", FAILING_MANY_TIMES)
def test_a_check_that_fails_many_times_leaves_the_depth_as_it_was(failing):
    """Each failed check gives back exactly the depth it took: afterwards a Python function recurses exactly as
    deep as before, and so does one that recurses through a decorated function, whose every step enters the
    module's check (from 3.12 a separate count for C code, which Python frames leave alone unless called
    from C: there the Python limit is lifted while it is measured, so the C count is what ends it)."""
    process = run_python("""
        import sys
        import c_sdk

        def reachable(through):
            depth = 0
            def down():
                nonlocal depth
                depth += 1
                step()
            step = through(down)
            try:
                step()
            except RecursionError:
                pass
            return depth

        def depths():
            plain = reachable(lambda down: down)
            limit = sys.getrecursionlimit()
            if sys.version_info >= (3, 12):
                sys.setrecursionlimit(10**6)
            try:
                return plain, reachable(c_sdk.adapt_to_python3)
            finally:
                sys.setrecursionlimit(limit)

        %s
        before = depths()
        errors = 0
        for index in range(200):
            try:
                fail(index)
            except RecursionError:
                errors += 1
        print(errors, *before, *depths())
    """ % textwrap.indent(textwrap.dedent(failing), " " * 8).strip())
    errors, plain_before, through_before, plain_after, through_after = map(int, process.stdout.split())
    assert errors == 200
    assert (plain_after, through_after) == (plain_before, through_before)
