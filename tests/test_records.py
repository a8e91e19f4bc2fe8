"""The record classes: item and attribute access over a shared mapping, the attribute write rule, text
forms, the classes' own properties and membership test, subclassing, argument binding messages, and
the points the classes settle themselves (an empty slot, iteration, copying)."""

import builtins
import copy
import gc
import inspect
import operator
import os
import pickle
import struct
import sys
import types
import weakref

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import c_sdk

from conftest import run_python
from interpreter import class_call_message, not_iterable_in

NAMES = ["QuoteItemLikeDict2", "TickLikeDict2", "BarLikeDict2", "ObjectLikeDict2"]

METHODS = {
    "QuoteItemLikeDict2": ["__init__", "__getitem__", "__setitem__", "__getattr__", "__setattr__", "__str__", "__repr__"],
    "TickLikeDict2": ["__init__", "__getitem__", "__setitem__", "__getattr__", "__setattr__", "__str__", "__repr__"],
    "BarLikeDict2": ["__init__", "__getitem__", "__setitem__", "__contains__", "__getattr__", "__setattr__", "__str__",
                     "__repr__"],
    "ObjectLikeDict2": ["__init__", "__getitem__", "__getattr__", "__setitem__", "__setattr__", "__str__", "__repr__"],
}

PROPERTIES = {
    "QuoteItemLikeDict2": ["bid_p", "bid_v", "ask_p", "ask_v"],
    "TickLikeDict2": ["quotes", "symbol", "created_at", "price", "open", "high", "low", "cum_volume", "cum_amount",
                      "cum_position", "last_amount", "last_volume", "trade_type", "receive_local_time"],
    "BarLikeDict2": ["symbol", "eob", "bob", "open", "close", "high", "low", "volume", "amount", "pre_close",
                     "position", "frequency", "receive_local_time"],
    "ObjectLikeDict2": [],
}
WRITABLE = {"QuoteItemLikeDict2": False, "TickLikeDict2": True, "BarLikeDict2": True, "ObjectLikeDict2": False}

PARAMETERS = {
    "__init__": ["self", "data"],
    "__getitem__": ["self", "item"],
    "__getattr__": ["self", "item"],
    "__setitem__": ["self", "item", "value"],
    "__setattr__": ["self", "item", "value"],
    "__str__": ["self"],
    "__repr__": ["self"],
    "__contains__": ["self", "key"],
}

PROPERTY_CASES = [(name, prop) for name in NAMES for prop in PROPERTIES[name]]
MEMBER_CASES = [(name, member) for name in NAMES for member in METHODS[name] + PROPERTIES[name]]


@pytest.fixture(params=NAMES)
def cls(request):
    return getattr(c_sdk, request.param)


class LoggingDict(dict):
    """A mapping that is not an exact dict: the records must call its own methods."""

    def __init__(self, *args):
        super().__init__(*args)
        self.calls = []

    def get(self, key, default=None):
        self.calls.append(("get", key))
        return "got " + str(key)

    def __setitem__(self, key, value):
        self.calls.append(("setitem", key, value))
        super().__setitem__(key, value)

    def __contains__(self, key):
        self.calls.append(("contains", key))
        return "yes"  # any truth value; the record answers True or False

    def __str__(self):
        return "str of mapping"

    def __repr__(self):
        return "repr of mapping"


class Refusal(Exception):
    pass


class RefusingMapping:
    """Every operation the records use raises; the very exception must reach the caller."""

    def __init__(self):
        self.error = Refusal("refused")

    def get(self, key):
        raise self.error

    def __setitem__(self, key, value):
        raise self.error

    def __contains__(self, key):
        raise self.error

    def __str__(self):
        raise self.error

    def __repr__(self):
        raise self.error


# ---- class shape ------------------------------------------------------------------------------


def test_classes_are_created_in_order_in_the_module_namespace():
    order = [name for name in vars(c_sdk) if name in NAMES]
    assert order == NAMES


def test_class_shape(cls):
    name = cls.__name__
    assert type(cls) is type
    assert cls.__bases__ == (object,)
    assert cls.__module__ == "c_sdk"
    assert cls.__qualname__ == name
    assert cls.__slots__ == ["data"]
    assert cls.__doc__ is None
    members = [key for key in vars(cls) if key not in ("__module__", "__doc__", "data")]
    assert members == ["__slots__"] + METHODS[name] + PROPERTIES[name]
    assert type(vars(cls)["data"]).__name__ == "member_descriptor"


def test_instances_hold_one_slot_and_no_attribute_dictionary(cls):
    assert cls.__basicsize__ == object.__basicsize__ + struct.calcsize("P")
    assert cls.__dictoffset__ == 0 and cls.__weakrefoffset__ == 0
    record = cls({})
    assert record.__dict__ is None  # an ordinary attribute read, answered by the mapping
    with pytest.raises(TypeError, match="cannot create weak reference"):
        weakref.ref(record)


@pytest.mark.parametrize("name,method", [(name, m) for name in NAMES for m in METHODS[name]])
def test_methods_bind_like_python_functions(name, method):
    cls = getattr(c_sdk, name)
    plain = getattr(cls, method)
    assert plain.__name__ == method
    assert plain.__module__ == "c_sdk"
    assert plain.__doc__ is None
    assert not isinstance(plain, types.MethodType)
    assert list(inspect.signature(plain).parameters) == PARAMETERS[method]
    record = cls({})
    bound = getattr(record, method)
    assert isinstance(bound, types.MethodType)
    assert bound.__self__ is record and bound.__func__ is plain
    assert list(inspect.signature(bound).parameters) == PARAMETERS[method][1:]


@pytest.mark.parametrize("name,prop", PROPERTY_CASES)
def test_properties_are_property_objects_named_after_their_key(name, prop):
    cls = getattr(c_sdk, name)
    descriptor = vars(cls)[prop]
    assert type(descriptor) is property
    assert descriptor.__doc__ is None
    assert descriptor.fdel is None
    assert descriptor.fget.__name__ == prop and descriptor.fget.__doc__ is None
    assert list(inspect.signature(descriptor.fget).parameters) == ["self"]
    if WRITABLE[name]:
        assert descriptor.fset.__name__ == prop and descriptor.fset.__doc__ is None
        assert list(inspect.signature(descriptor.fset).parameters) == ["self", "value"]
    else:
        assert descriptor.fset is None


def test_parameters_bind_by_keyword(cls):
    record = cls(data={"k": 1})
    assert cls.__getitem__(self=record, item="k") == 1
    assert cls.__setitem__(record, value=2, item="k") is None
    assert cls.__getattr__(record, item="k") == 2
    assert cls.__setattr__(self=record, item="j", value=3) is None
    assert record.data == {"k": 2, "j": 3}
    assert cls.__init__(record, data={"n": 0}) is None and record.data == {"n": 0}
    assert cls.__str__(self=record) == "{'n': 0}"


# ---- reading and writing through the mapping ------------------------------------------------------


def test_the_record_shares_its_mapping(cls):
    mapping = {"a": 1}
    record = cls(mapping)
    assert record.data is mapping
    mapping["later"] = 2
    assert record.later == 2 and record["later"] == 2
    record.b = 3
    record["c"] = 4
    assert mapping == {"a": 1, "later": 2, "b": 3, "c": 4}
    assert not hasattr(type(record), "b")


def test_missing_keys_read_as_none(cls):
    record = cls({})
    assert record.absent is None
    assert record["absent"] is None
    assert getattr(record, "absent", "default") is None
    assert hasattr(record, "anything at all")
    assert record.keys is None and record.get is None and record.items is None  # no mapping methods


def test_data_by_item_and_by_attribute(cls):
    mapping = {"data": 1}
    record = cls(mapping)
    assert record["data"] == 1
    assert record.data is mapping
    record["data"] = 2
    assert mapping == {"data": 2} and record.data is mapping
    other = {"x": 5}
    record.data = other
    assert record.data is other and record.x == 5
    assert mapping == {"data": 2}
    object.__setattr__(record, "data", mapping)  # the base's assignment fills the slot as well
    assert record.data is mapping


@pytest.mark.parametrize("name,member", MEMBER_CASES)
def test_assigning_a_member_name_stores_in_the_mapping(name, member):
    cls = getattr(c_sdk, name)
    before = vars(cls)[member]
    mapping = {}
    record = cls(mapping)
    value = object()
    setattr(record, member, value)
    assert mapping == {member: value}
    assert vars(cls)[member] is before
    assert record[member] is value
    if member in PROPERTIES[name]:
        assert getattr(record, member) is value
    else:
        assert isinstance(getattr(record, member), types.MethodType)


def test_method_names_by_item_reach_the_mapping(cls):
    record = cls({})
    assert isinstance(record.__init__, types.MethodType)
    assert record["__init__"] is None
    record.__str__ = "stored"
    assert record["__str__"] == "stored"
    assert str(record) == "{'__str__': 'stored'}"


def test_text_forms_are_the_mappings(cls):
    mapping = {"symbol": "SHSE.600000", "price": 10.5}
    record = cls(mapping)
    assert str(record) == str(mapping) == repr(record) == repr(mapping)
    assert cls.__str__(record) == str(mapping) and cls.__repr__(record) == repr(mapping)
    mapping["self"] = record
    assert str(record) == "{'symbol': 'SHSE.600000', 'price': 10.5, 'self': {...}}"


def test_equality_and_hash_are_identity(cls):
    mapping = {"a": 1}
    first, second = cls(mapping), cls(mapping)
    assert first != second and first == first
    assert hash(first) == object.__hash__(first)


def test_deleting_attributes_and_items(cls):
    mapping = {"x": 1}
    record = cls(mapping)
    with pytest.raises(AttributeError, match="has no attribute 'x'"):
        del record.x
    with pytest.raises(AttributeError, match="__delitem__"):
        del record["x"]
    with pytest.raises(AttributeError):
        del record.__init__
    assert mapping == {"x": 1}
    del record.data
    assert mapping == {"x": 1}
    with pytest.raises(AttributeError, match="'data'"):
        record.data


# ---- the attribute write rule ---------------------------------------------------------------------


class SaysDiffers(str):
    def __ne__(self, other):
        return True


class SaysEqual:
    def __ne__(self, other):
        return False


class NotComparable:
    def __ne__(self, other):
        raise Refusal("no comparison")


@pytest.mark.parametrize("item,outcome", [
    ("data", "slot"),
    ("".join(["da", "ta"]), "slot"),           # equal by content, another object
    (type("Name", (str,), {})("data"), "slot"),  # a str subclass compares as str
    (SaysDiffers("data"), "mapping"),          # its own != decides
    (5, "mapping"),
    (SaysEqual(), TypeError),                  # equal to "data", but no attribute name
    (NotComparable(), Refusal),
])
def test_write_rule_compares_the_name_with_data(cls, item, outcome):
    mapping = {}
    record = cls(mapping)
    value = {"new": 1}
    if isinstance(outcome, type):
        with pytest.raises(outcome):
            cls.__setattr__(record, item, value)
        assert record.data is mapping and mapping == {}
    elif outcome == "slot":
        cls.__setattr__(record, item, value)
        assert record.data is value and mapping == {}
    else:
        cls.__setattr__(record, item, value)
        assert record.data is mapping and mapping[item] is value


SUPER_REFUSES = r"^super\(type, obj\): obj .*(must be|is not) an instance or subtype of type"


@pytest.mark.parametrize("name", NAMES)
def test_data_assignment_reads_the_class_name_at_call_time(name, monkeypatch):
    cls = getattr(c_sdk, name)
    record = cls({})
    others = [getattr(c_sdk, other) for other in NAMES if other != name]

    monkeypatch.setattr(c_sdk, name, others[0])
    with pytest.raises(TypeError, match=SUPER_REFUSES):
        cls({})
    with pytest.raises(TypeError, match=SUPER_REFUSES):
        record.data = {}
    record.other = 1  # other names never read the class name
    assert record.data == {"other": 1}
    assert others[0]({"ok": 1}).ok == 1  # each class reads its own name

    monkeypatch.setattr(c_sdk, name, object)  # nothing follows object: the super object's own __setattr__
    with pytest.raises(AttributeError, match="^'super' object has no attribute 'data'"):
        record.data = {}

    monkeypatch.delattr(c_sdk, name)
    with pytest.raises(NameError, match="^name '%s' is not defined$" % name):
        cls({})
    monkeypatch.setattr(builtins, name, cls, raising=False)  # the builtins are the fallback
    assert cls({"z": 2}).z == 2

    monkeypatch.undo()
    assert cls({"z": 3}).z == 3


def test_data_assignment_follows_the_method_resolution_order():
    """super(<class>, record) starts after the class in the record's own order of bases."""
    seen = []

    class Recorder:
        def __setattr__(self, item, value):
            seen.append(item)
            object.__setattr__(self, item, value)

    class Mixed(c_sdk.ObjectLikeDict2, Recorder):
        pass

    record = Mixed({"a": 1})
    assert seen == ["data"] and record.a == 1
    record.b = 2
    assert seen == ["data"] and record.data == {"a": 1, "b": 2}


# ---- agreement with the same class written in Python ---------------------------------------------


def python_model(name):
    """The record as a class statement would define it, for the paths where the two must agree."""
    properties, writable = PROPERTIES[name], WRITABLE[name]

    def __init__(self, data):
        self.data = data

    def get(self, item):
        return self.data.get(item)

    def __setitem__(self, item, value):
        self.data[item] = value

    def __setattr__(self, item, value):
        if item != "data":
            self.data[item] = value
        else:
            super(model, self).__setattr__(item, value)

    def __contains__(self, key):
        return key in self.data

    namespace = {"__slots__": ["data"], "__init__": __init__, "__getitem__": get, "__getattr__": get,
                 "__setitem__": __setitem__, "__setattr__": __setattr__,
                 "__str__": lambda self: self.data.__str__(), "__repr__": lambda self: self.data.__repr__()}
    if name == "BarLikeDict2":
        namespace["__contains__"] = __contains__
    for prop in properties:
        namespace[prop] = property(lambda self, key=prop: self.data.get(key),
                                   (lambda self, value, key=prop: self.data.__setitem__(key, value)) if writable else None)
    model = type(name, (object,), namespace)
    return model


KEYS = st.sampled_from(["data", "price", "close", "bid_p", "symbol", "quotes", "x", "__str__", "__init__", 0, (1, 2)])
NAME_KEYS = st.sampled_from(["data", "price", "close", "bid_p", "symbol", "x", "keys", "__len__"])
VALUES = st.one_of(st.integers(-3, 3), st.text(max_size=2), st.builds(dict))
OPERATIONS = st.lists(st.one_of(
    st.tuples(st.just("getattr"), NAME_KEYS),
    st.tuples(st.just("setattr"), NAME_KEYS, VALUES),
    st.tuples(st.just("getitem"), st.one_of(KEYS, st.builds(list))),
    st.tuples(st.just("setitem"), KEYS, VALUES),
    st.tuples(st.just("text"), st.sampled_from([str, repr])),
    st.tuples(st.just("contains"), st.one_of(KEYS, st.builds(list))),
), max_size=12)


def apply(record, operation):
    kind, *args = operation
    try:
        if kind == "getattr":
            return getattr(record, args[0])
        if kind == "setattr":
            # A dict for "data": the record stays usable and the two sides keep separate mappings.
            return setattr(record, args[0], dict(args[1]) if args[0] == "data" and isinstance(args[1], dict) else args[1])
        if kind == "getitem":
            return record[args[0]]
        if kind == "setitem":
            record[args[0]] = args[1]
            return None
        if kind == "text":
            return args[0](record)
        return args[0] in record
    except Exception as error:  # the same error, by type and text, is part of the agreement
        return (type(error), str(error))


@pytest.mark.parametrize("name", NAMES)
@settings(max_examples=100, deadline=None)
@given(operations=OPERATIONS)
def test_agrees_with_the_class_written_in_python(name, operations):
    native, model = getattr(c_sdk, name)({"price": 1}), python_model(name)({"price": 1})
    for operation in operations:
        if operation[0] == "setattr" and operation[1] == "data" and not isinstance(operation[2], dict):
            continue  # a record without a usable mapping fails differently at every later step
        if operation[0] == "contains" and name != "BarLikeDict2":
            continue  # the Python class would iterate for ever (see test_records_are_not_iterable)
        assert apply(native, operation) == apply(model, operation), operation
        assert native.data == model.data


# ---- each class's own members -------------------------------------------------------------------


@pytest.mark.parametrize("name,prop", PROPERTY_CASES)
def test_properties_read_and_write_their_own_key(name, prop):
    cls = getattr(c_sdk, name)
    mapping = {}
    record = cls(mapping)
    assert getattr(record, prop) is None and record[prop] is None
    value = [{"bid_p": 1.0}]  # returned unchanged, never converted or wrapped
    mapping[prop] = value
    assert getattr(record, prop) is value and record[prop] is value
    setattr(record, prop, "assigned")
    assert mapping == {prop: "assigned"}
    descriptor = vars(cls)[prop]
    if WRITABLE[name]:
        assert descriptor.fset(record, "through the setter") is None
        assert mapping == {prop: "through the setter"}
    else:
        with pytest.raises(AttributeError):
            descriptor.__set__(record, "refused")
        assert mapping == {prop: "assigned"}


@pytest.mark.parametrize("name,other", [("TickLikeDict2", "bid_p"), ("QuoteItemLikeDict2", "price"),
                                        ("BarLikeDict2", "price"), ("ObjectLikeDict2", "close")])
def test_names_of_other_classes_properties_fall_through(name, other):
    record = getattr(c_sdk, name)({other: 7})
    assert getattr(record, other) == 7
    assert other not in vars(type(record))


def test_bar_membership_tests_the_mapping_only():
    bar = c_sdk.BarLikeDict2({"close": 9.5})
    assert "close" in bar
    assert "open" not in bar  # a property, but not a key
    assert "data" not in bar
    assert c_sdk.BarLikeDict2({"data": 1}).__contains__("data") is True
    assert bar.__contains__("volume") is False
    bar.frequency = "1d"
    assert "frequency" in bar
    with pytest.raises(TypeError, match="unhashable type: 'list'"):
        [] in bar


# ---- other mappings -------------------------------------------------------------------------------


@pytest.mark.parametrize("operation,result,calls", [
    (lambda r: r["k"], "got k", [("get", "k")]),
    (lambda r: r.k, "got k", [("get", "k")]),
    (lambda r: r.__getattr__("symbol"), "got symbol", [("get", "symbol")]),
    (lambda r: r.__setitem__("k", 1), None, [("setitem", "k", 1)]),
    (lambda r: setattr(r, "k", 1), None, [("setitem", "k", 1)]),
    (lambda r: str(r), "str of mapping", []),
    (lambda r: repr(r), "repr of mapping", []),
    (lambda r: r.__str__(), "str of mapping", []),
    (lambda r: r.__repr__(), "repr of mapping", []),
], ids=["item", "attribute", "__getattr__", "__setitem__", "setattr", "str", "repr", "__str__", "__repr__"])
def test_other_mappings_get_their_own_methods_called(cls, operation, result, calls):
    mapping = LoggingDict({"k": "stored"})
    record = cls(mapping)
    assert operation(record) == result
    assert mapping.calls == calls


def test_other_mappings_serve_properties_and_membership():
    mapping = LoggingDict()
    tick = c_sdk.TickLikeDict2(mapping)
    assert tick.price == "got price"
    tick.price = 1
    c_sdk.TickLikeDict2.price.fset(tick, 2)
    bar = c_sdk.BarLikeDict2(mapping)
    assert ("k" in bar) is True and bar.__contains__("k") is True
    assert mapping.calls == [("get", "price"), ("setitem", "price", 1), ("setitem", "price", 2),
                             ("contains", "k"), ("contains", "k")]


@pytest.mark.parametrize("operation", [
    lambda r: r["k"], lambda r: r.k, lambda r: r.__getattr__("k"), lambda r: operator.setitem(r, "k", 1),
    lambda r: r.__setitem__("k", 1), lambda r: setattr(r, "k", 1), str, repr,
], ids=["item", "attribute", "__getattr__", "item write", "__setitem__", "attribute write", "str", "repr"])
def test_mapping_errors_propagate_unchanged(cls, operation):
    mapping = RefusingMapping()
    record = cls(mapping)
    with pytest.raises(Refusal) as raised:
        operation(record)
    assert raised.value is mapping.error


@pytest.mark.parametrize("operation", [
    lambda: c_sdk.TickLikeDict2(RefusingMapping()).price,
    lambda: setattr(c_sdk.TickLikeDict2(RefusingMapping()), "price", 1),
    lambda: c_sdk.BarLikeDict2.close.fset(c_sdk.BarLikeDict2(RefusingMapping()), 1),
    lambda: c_sdk.QuoteItemLikeDict2(RefusingMapping()).bid_p,
    lambda: "k" in c_sdk.BarLikeDict2(RefusingMapping()),
], ids=["property", "property name assigned", "setter", "read-only property", "membership"])
def test_mapping_errors_propagate_from_properties_and_membership(operation):
    with pytest.raises(Refusal, match="^refused$"):
        operation()


def test_any_object_is_accepted_and_fails_at_first_use(cls):
    record = cls(None)
    assert record.data is None
    with pytest.raises(AttributeError, match="'NoneType' object has no attribute 'get'"):
        record.symbol
    with pytest.raises(TypeError, match="'NoneType' object does not support item assignment"):
        record.symbol = 1
    with pytest.raises(TypeError, match="unhashable type: 'list'"):
        cls({})[[1]]


def test_methods_called_on_other_objects_read_their_data_attribute():
    holder = types.SimpleNamespace(data={"a": 1})
    assert c_sdk.ObjectLikeDict2.__getitem__(holder, "a") == 1
    assert c_sdk.TickLikeDict2.price.fget(holder) is None
    c_sdk.BarLikeDict2.__setitem__(holder, "b", 2)
    assert holder.data == {"a": 1, "b": 2}
    tick = c_sdk.TickLikeDict2({"price": 3})
    assert c_sdk.ObjectLikeDict2.__getattr__(tick, "price") == 3
    with pytest.raises(AttributeError, match="'int' object has no attribute 'data'"):
        c_sdk.ObjectLikeDict2.__getitem__(5, "a")


# ---- argument binding messages ----------------------------------------------------------------------


@pytest.mark.parametrize("call,message", [
    (lambda c: c(), "__init__() takes exactly 2 positional arguments (1 given)"),
    (lambda c: c({}, {}), "__init__() takes exactly 2 positional arguments (3 given)"),
    (lambda c: c(other={}), "__init__() takes exactly 2 positional arguments (1 given)"),
    (lambda c: c(data={}, other=1), "__init__() got an unexpected keyword argument 'other'"),
    (lambda c: c({}, data={}), "__init__() got multiple values for keyword argument 'data'"),
    (lambda c: c(**{"data": {}, 1: 2}), "__init__() keywords must be strings"),
])
def test_constructor_messages(cls, call, message):
    with pytest.raises(TypeError) as raised:
        call(cls)
    assert str(raised.value) == class_call_message(message)


# A keyword whose name compares equal to "data" and, while it is compared, takes an entry out of the
# caller's keyword dictionary (on 3.8 the constructor binds from that very dictionary): the bound mapping,
# or the keyword name itself. The record must keep the mapping it was given.
KEYWORD_DICTIONARY_CHANGES = [
    pytest.param('d.pop("data", None)', id="drops-the-bound-mapping"),
    pytest.param("d.pop(s, None)", id="drops-the-keyword-being-compared"),
]


# Freed objects are overwritten at once by the interpreter's debug allocator; under a memory checker, which
# already sets the plain allocator, the checker itself reports the use of freed memory.
FREED_MEMORY_POISONED = {} if os.environ.get("PYTHONMALLOC") else {"PYTHONMALLOC": "debug"}


@pytest.mark.parametrize("change", KEYWORD_DICTIONARY_CHANGES)
@pytest.mark.parametrize("name", NAMES)
def test_the_constructor_holds_what_it_binds_while_keyword_names_compare(name, change):
    process = run_python("""
        import c_sdk
        d = {}
        class K(str):
            __hash__ = str.__hash__
            def __eq__(s, o):
                %s
                return o == "data"
        class M:
            def get(s, k):
                return "from M"
        d["data"] = M()
        d[K("zz")] = 0
        record = c_sdk.%s(**d)
        print(type(record.data).__name__, record.x)
    """ % (change, name), env=FREED_MEMORY_POISONED)
    assert process.stdout == "M from M\n", process.stderr


@pytest.mark.parametrize("call,message", [
    (lambda c, r: c.__getitem__(r), "__getitem__() takes exactly 2 positional arguments (1 given)"),
    (lambda c, r: r.__getitem__(), "__getitem__() takes exactly 2 positional arguments (1 given)"),
    (lambda c, r: r.__getattr__("a", "b"), "__getattr__() takes exactly 2 positional arguments (3 given)"),
    (lambda c, r: r.__setitem__("a"), "__setitem__() takes exactly 3 positional arguments (2 given)"),
    (lambda c, r: c.__setattr__(r, "a"), "__setattr__() takes exactly 3 positional arguments (2 given)"),
    (lambda c, r: c.__str__(), "__str__() takes exactly 1 positional argument (0 given)"),
    (lambda c, r: r.__repr__(1), "__repr__() takes exactly 1 positional argument (2 given)"),
    (lambda c, r: r.__init__(), "__init__() takes exactly 2 positional arguments (1 given)"),
    (lambda c, r: r.__getitem__(item=1, key=2), "__getitem__() got an unexpected keyword argument 'key'"),
])
def test_method_messages_count_the_record(cls, call, message):
    record = cls({})
    with pytest.raises(TypeError) as raised:
        call(cls, record)
    assert str(raised.value) == message


@pytest.mark.parametrize("call,message", [
    (lambda: c_sdk.BarLikeDict2({}).__contains__(), "__contains__() takes exactly 2 positional arguments (1 given)"),
    (lambda: c_sdk.TickLikeDict2.price.fget(), "price() takes exactly 1 positional argument (0 given)"),
    (lambda: c_sdk.QuoteItemLikeDict2.bid_p.fget(1, 2), "bid_p() takes exactly 1 positional argument (2 given)"),
    (lambda: c_sdk.BarLikeDict2.eob.fset(c_sdk.BarLikeDict2({})), "eob() takes exactly 2 positional arguments (1 given)"),
])
def test_bar_and_property_function_messages(call, message):
    with pytest.raises(TypeError) as raised:
        call()
    assert str(raised.value) == message


# ---- subclasses -----------------------------------------------------------------------------------


def test_a_plain_subclass_behaves_as_its_class(cls):
    class Plain(cls):
        __slots__ = ()

    mapping = {"a": 1}
    record = Plain(mapping)
    assert record.data is mapping and record.a == 1 and record["a"] == 1 and record.missing is None
    record.b = 2
    record["c"] = 3
    assert mapping == {"a": 1, "b": 2, "c": 3}
    assert str(record) == repr(record) == str(mapping)
    with pytest.raises(TypeError, match=r"^__init__\(\) takes exactly 2 positional arguments \(1 given\)$"):
        Plain()


def test_subclass_overrides_are_honoured(cls):
    log = []

    class Custom(cls):
        def __getattr__(self, item):
            return "custom " + item

        def __getitem__(self, item):
            return "item " + str(item)

        def __setattr__(self, item, value):
            log.append((item, value))
            super().__setattr__(item, value)

        def __str__(self):
            return "custom str"

    mapping = {"a": 1}
    record = Custom(mapping)
    assert log == [("data", mapping)]  # the constructor's assignment goes through the override
    assert record.a == "custom a" and record["a"] == "item a"
    assert record.data is mapping and str(record) == "custom str" and repr(record) == "{'a': 1}"
    record.b = 2
    assert log[-1] == ("b", 2) and mapping == {"a": 1, "b": 2}


def test_subclass_with_an_attribute_dictionary():
    class Loose(c_sdk.TickLikeDict2):
        pass

    record = Loose({"price": 1})
    object.__setattr__(record, "own", 5)
    assert record.own == 5 and record.price == 1 and record.missing is None
    record.own = 6  # the write rule still sends it to the mapping
    assert record.own == 5 and record.data == {"price": 1, "own": 6}


CLASS_ASSIGNMENTS = {
    "__getitem__": ("lambda self, item: 'patched'", "assert record['a'] == 'patched'"),
    "__getattr__": ("lambda self, item: 'patched'", "assert record.a == 'patched'"),
    "__setitem__": ("lambda self, item, value: log.append(item)", "record['a'] = 1; assert log == ['a']"),
    "__setattr__": ("lambda self, item, value: log.append(item)",
                    "cls({}); record.a = 1; assert log == ['data', 'a'] and record.data == {'a': 1}"),
    "__init__": ("lambda self, data: log.append(data)", "cls(7); assert log == [7]"),
    "__new__": ("staticmethod(lambda cls, *args: log.append(args) or object.__new__(cls))",
                "cls(7); assert log == [(7,)] and cls(8).data == 8"),
    # A property replaced: reads reach the new one, not the mapping.
    "symbol": ("property(lambda self: 'patched')", "assert record.symbol == 'patched' and record.data == {'a': 1}"),
    # The slot's own descriptor replaced: the constructor's assignment reaches the new one.
    "data": ("property(lambda self: 'patched', lambda self, value: log.append(value))",
             "cls(7); assert log == [7] and record.data == 'patched'"),
    # Any change to the class, even one the records never read, and the constructor still stores.
    "unrelated": ("1", "assert cls({'b': 2}).b == 2 and cls({'b': 3}).data == {'b': 3}"),
    "__str__": ("lambda self: 'patched'", "assert str(record) == 'patched' and repr(record) == \"{'a': 1}\""),
    "__repr__": ("lambda self: 'patched'", "assert repr(record) == 'patched' and str(record) == \"{'a': 1}\""),
    "__delitem__": ("lambda self, item: log.append(item)", "del record['a']; assert log == ['a']"),
    # A finalizer given to the class runs when a record made before it is freed, and may keep it.
    "__del__": ("lambda self: log.append(self)", "del record; assert [r.data for r in log] == [{'a': 1}]"),
}


@pytest.mark.parametrize("member", sorted(CLASS_ASSIGNMENTS))
@pytest.mark.parametrize("name", ["TickLikeDict2", "BarLikeDict2"])
def test_assignments_on_the_class_take_effect(name, member):
    """Runs in a fresh interpreter: the class stays changed for the rest of the process."""
    function, check = CLASS_ASSIGNMENTS[member]
    run_python("""
        import c_sdk
        cls = c_sdk.%s
        log = []
        record = cls({'a': 1})
        cls.%s = %s
        %s
        print('ok')
    """ % (name, member, function, check))


@pytest.mark.parametrize("subclass", [False, True], ids=["class", "subclass"])
def test_freed_records_give_their_class_and_mapping_back(cls, subclass):
    """Each record holds its class and its mapping; freeing it drops both, once."""
    if subclass:
        cls = type("Sub", (cls,), {})
    mapping = {"price": 1}
    # Records of earlier tests left in reference cycles must not be collected between the counts.
    gc.collect()
    gc.disable()
    try:
        class_before, mapping_before = sys.getrefcount(cls), sys.getrefcount(mapping)
        records = [cls(mapping) for _ in range(100)]
        assert (sys.getrefcount(cls), sys.getrefcount(mapping)) == (class_before + 100, mapping_before + 100)
        del records
        assert (sys.getrefcount(cls), sys.getrefcount(mapping)) == (class_before, mapping_before)
    finally:
        gc.enable()


def made_again(cls, mapping, monkeypatch):
    """The usual call: the one before it read the class name, unchanged since."""
    cls({})
    return cls(mapping)


def changed_module_then_made(cls, mapping, monkeypatch):
    """The first construction after the module changed cannot trust what it last read of the class name."""
    cls({})
    monkeypatch.setattr(c_sdk, "unrelated_name", 1, raising=False)
    return cls(mapping)


MAKERS = {
    "usual call": made_again,
    "after the module changed": changed_module_then_made,
    "keyword": lambda cls, mapping, monkeypatch: cls(data=mapping),
    "subclass": lambda cls, mapping, monkeypatch: type("Sub", (cls,), {})(mapping),
}


@pytest.mark.parametrize("make", list(MAKERS.values()), ids=list(MAKERS))
def test_records_in_reference_cycles_are_collected(cls, make, monkeypatch):
    """However a record is made, the collector tracks it: a record its own mapping holds is freed, and
    what the mapping holds with it, by a collection."""
    class Witness:
        pass

    witness = Witness()
    freed = weakref.ref(witness)
    mapping = {"witness": witness}
    record = make(cls, mapping, monkeypatch)
    assert gc.is_tracked(record)
    mapping["record"] = record
    del witness, mapping, record
    gc.collect()
    assert freed() is None


def test_membership_assignment_on_the_class_takes_effect():
    run_python("""
        import c_sdk
        c_sdk.BarLikeDict2.__contains__ = lambda self, key: key == 'any'
        assert 'any' in c_sdk.BarLikeDict2({})
        assert 'close' not in c_sdk.BarLikeDict2({'close': 1})
    """)


# ---- points the records settle themselves ------------------------------------------------------------


EMPTY_SLOT_OPERATIONS = [
    ("data", lambda r: r.data),
    ("fall-through", lambda r: r.symbol),
    ("item", lambda r: r["symbol"]),
    ("__getattr__", lambda r: r.__getattr__("symbol")),
    ("attribute write", lambda r: setattr(r, "symbol", 1)),
    ("item write", lambda r: r.__setitem__("symbol", 1)),
    ("str", str),
    ("repr", repr),
]


@pytest.mark.parametrize("operation", [op for _, op in EMPTY_SLOT_OPERATIONS], ids=[n for n, _ in EMPTY_SLOT_OPERATIONS])
@pytest.mark.parametrize("emptied", ["__new__", "del"])
def test_an_empty_slot_raises_attribute_error_naming_data(cls, operation, emptied):
    """The classes never leave the slot empty, but __new__ alone or `del record.data` does. Every
    use then raises AttributeError about 'data' instead of recursing through __getattr__."""
    if emptied == "__new__":
        record = cls.__new__(cls)
    else:
        record = cls({})
        del record.data
    message = "^'%s' object has no attribute 'data'$" % cls.__name__
    with pytest.raises(AttributeError, match=message):
        operation(record)
    assert not hasattr(record, "symbol")
    record.data = {"symbol": "restored"}
    assert record.symbol == "restored"


def test_an_empty_slot_in_properties_membership_and_subclasses():
    message = "object has no attribute 'data'"
    with pytest.raises(AttributeError, match=message):
        c_sdk.TickLikeDict2.__new__(c_sdk.TickLikeDict2).price
    with pytest.raises(AttributeError, match=message):
        "close" in c_sdk.BarLikeDict2.__new__(c_sdk.BarLikeDict2)

    class Sub(c_sdk.ObjectLikeDict2):
        pass

    with pytest.raises(AttributeError, match="^'Sub' object has no attribute 'data'$"):
        Sub.__new__(Sub).anything


def test_records_are_not_iterable():
    """__getitem__ never reports a missing key, so the interpreter's fallback iteration (items 0, 1,
    2, ... until IndexError) would never end: the records refuse iteration, and all but the bar
    record refuse `in`. Runs in a fresh interpreter with a time limit, so a regression fails
    instead of hanging the suite."""
    process = run_python("""
        import c_sdk
        for name in ("QuoteItemLikeDict2", "TickLikeDict2", "BarLikeDict2", "ObjectLikeDict2"):
            record = getattr(c_sdk, name)({0: "first", "k": "v"})
            for attempt in (iter, list, lambda r: "k" in r):
                try:
                    attempt(record)
                    print(name, "accepted")
                except TypeError as error:
                    print(name, error)
    """)
    assert process.stdout.splitlines() == [
        line for name in NAMES for line in (
            "%s '%s' object is not iterable" % (name, name),
            "%s '%s' object is not iterable" % (name, name),
            "%s accepted" % name if name == "BarLikeDict2"
            else "%s %s" % (name, not_iterable_in(name)),
        )
    ]


def test_copy_and_pickle_follow_the_object_protocol(cls):
    """Copying and pickling are left to object's protocol. Before 3.11 that protocol reads the
    attribute __getstate__, which like every unknown name falls through to the mapping (None), so
    both fail; from 3.11 on, object supplies __getstate__ and a copy shares the mapping."""
    record = cls({"a": 1})
    if sys.version_info < (3, 11):
        with pytest.raises(TypeError, match="'NoneType' object is not callable"):
            copy.copy(record)
        with pytest.raises(TypeError, match="'NoneType' object is not callable"):
            pickle.dumps(record)
    else:
        duplicate = copy.copy(record)
        assert type(duplicate) is cls and duplicate.data is record.data
        assert pickle.loads(pickle.dumps(record)).data == {"a": 1}
