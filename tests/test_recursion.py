"""Depth: a chain or a cycle of the module's objects that calls into itself ends in RecursionError, as the same
code written in Python does, and a long chain of them is freed without overflowing the C stack. Each case runs
in a fresh interpreter, since the fault these tests guard against kills the process."""

import textwrap

import pytest

from conftest import run_python

# Code that recurses without end through the module's objects alone, with no Python frame between the steps.
ENDLESS = [
    pytest.param("""
        class C:
            __len__ = c_sdk.adapt_to_python3(len)
        len(C())
    """, id="decorated-len-as-its-own-len"),
    pytest.param("""
        wrapper = len
        for _ in range(50000):
            wrapper = c_sdk.adapt_to_python3(wrapper)
        wrapper(b"ab")
    """, id="chain-of-decorators"),
    pytest.param("""
        wrapper = c_sdk.py_vyi_set_token
        for _ in range(50000):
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
