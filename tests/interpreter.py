"""What the interpreter itself writes or does, where that differs between the supported versions. Tests
state such messages as the target interpreter, 3.8, writes them, and compare through these helpers."""

import re
import signal
import sys
import types

import c_sdk

# The interpreter's own argument checks of a one-argument or no-argument built-in function.
_OWN_CHECK = re.compile(r"^(\w+)(\(\) takes (?:no arguments|exactly one argument|no keyword arguments)\b.*)$", re.S)


def interpreter_message(message, function=None):
    """`message`, written as 3.8 writes one of its own argument errors ("name() takes exactly one
    argument (0 given)"), as the running interpreter writes it: from 3.9 on the function is named by its
    module and qualified name ("c_sdk.name()", or "c_sdk.core_function.wrap()" for a method of an
    object). `function` is the callable that raised, when it is not a function of the module itself
    (a decorated wrapper's error comes from the plain module function inside it). Other messages,
    such as the module's own binder messages, are returned unchanged."""
    match = _OWN_CHECK.match(message)
    if not match or sys.version_info < (3, 9):
        return message
    name, rest = match.groups()
    owner = getattr(function, "__self__", c_sdk)
    if isinstance(owner, types.ModuleType):
        return "%s.%s%s" % (owner.__name__, name, rest)
    return "%s.%s%s" % (function.__module__, function.__qualname__, rest)


def not_iterable_in(type_name):
    """The interpreter's own refusal of `in` on an object of type `type_name` that defines neither
    __contains__ nor iteration: from 3.14 it names both ways ("... is not a container or iterable")."""
    what = "a container or iterable" if sys.version_info >= (3, 14) else "iterable"
    return "argument of type '%s' is not %s" % (type_name, what)


def exit_status_after_printed_interrupt():
    """The exit status of a process that printed a KeyboardInterrupt through the interpreter's own error
    printing (PyErr_Print) and then ended normally: from 3.14 that printing marks the process as
    interrupted, and it ends by SIGINT as a shell sees it (-2 from subprocess); before, it ends with 0."""
    return -signal.SIGINT if sys.version_info >= (3, 14) else 0


def class_call_message(message):
    """`message` of a record class's own binder, as a call of the class with a keyword dictionary gives
    it: from 3.9 the class is called with keyword names (vectorcall), so the interpreter refuses a key
    that is not a str itself, with its own words ("keywords must be strings"), as for any Python class."""
    if sys.version_info >= (3, 9) and message.endswith("() keywords must be strings"):
        return "keywords must be strings"
    return message
