#include "records/members.h"

#include "frame/binder.h"
#include "frame/namespace.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <iterator>
#include <string>
#include <utility>

namespace csdk::records {

PyTypeObject* classes[class_count] = {};
PyObject* data_name = nullptr;
PyObject* get_name = nullptr;
PyObject* str_name = nullptr;
PyObject* repr_name = nullptr;
PyObject* setattr_name = nullptr;

namespace {

constexpr int fast_keywords = METH_FASTCALL | METH_KEYWORDS;

// ---- the attribute write rule ---------------------------------------------------------------

// The module-level name each class's own __setattr__ reads at every call.
GlobalName class_names[class_count] = {
    GlobalName{"QuoteItemLikeDict2"},
    GlobalName{"TickLikeDict2"},
    GlobalName{"BarLikeDict2"},
    GlobalName{"ObjectLikeDict2"},
};

// `item != "data"` as Python evaluates it: 1, 0, or -1 with an error.
int differs_from_data(PyObject* item) {
    if (item == data_name) return 0;
    if (PyUnicode_CheckExact(item))
        return PyUnicode_GET_LENGTH(item) != 4 || PyUnicode_CompareWithASCIIString(item, "data") != 0;
    Ref outcome(PyObject_RichCompare(item, data_name, Py_NE));
    return outcome ? PyObject_IsTrue(outcome.get()) : -1;
}

// super(<class by its module-level name>, record).__setattr__(item, value)
template <RecordClass Owner>
int assign_through_base(PyObject* record, PyObject* item, PyObject* value) {
    PyObject* named = class_names[Owner].get();
    if (!named) return -1;
    PyTypeObject* own = classes[Owner];
    // The name still means the class, the record is exactly of it and the class still derives from
    // object alone: the base's __setattr__ is object's.
    if (named == reinterpret_cast<PyObject*>(own) && Py_TYPE(record) == own && PyTuple_GET_SIZE(own->tp_mro) == 2)
        return PyObject_GenericSetAttr(record, item, value);
    Ref owner = Ref::borrow(named);
    Ref base(PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(&PySuper_Type), owner.get(), record, nullptr));
    if (!base) return -1;
    Ref setattr(PyObject_GetAttr(base.get(), setattr_name));
    if (!setattr) return -1;
    PyObject* arguments[] = {item, value};
    return Ref(call_vector(setattr.get(), arguments, 2, nullptr)) ? 0 : -1;
}

template <RecordClass Owner>
int write_attribute(PyObject* record, PyObject* item, PyObject* value) {
    int differs = differs_from_data(item);
    if (differs < 0) return -1;
    return differs ? record_set(record, item, value) : assign_through_base<Owner>(record, item, value);
}

PyObject* none_unless(int status) {
    if (status < 0) return nullptr;
    Py_RETURN_NONE;
}

// ---- methods --------------------------------------------------------------------------------

// A method body receives the bound parameters, the record first.
using Body = PyObject* (*)(PyObject* const*);

template <const Signature& Parameters, Body Run>
PyObject* method(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* bound[3];  // the longest parameter list
    if (!bind(Parameters, args, nargs, kwnames, bound)) return nullptr;
    return Run(bound);
}

const char* const self_data[] = {"self", "data"};
const char* const self_item[] = {"self", "item"};
const char* const self_item_value[] = {"self", "item", "value"};
const char* const self_only[] = {"self"};
const char* const self_key[] = {"self", "key"};
const char* const self_value[] = {"self", "value"};

Signature init_parameters{"__init__", self_data, 2, 2};
Signature getitem_parameters{"__getitem__", self_item, 2, 2};
Signature getattr_parameters{"__getattr__", self_item, 2, 2};
Signature setitem_parameters{"__setitem__", self_item_value, 3, 3};
Signature setattr_parameters{"__setattr__", self_item_value, 3, 3};
Signature str_parameters{"__str__", self_only, 1, 1};
Signature repr_parameters{"__repr__", self_only, 1, 1};
Signature contains_parameters{"__contains__", self_key, 2, 2};

// Stores the mapping through the record's own attribute assignment, so a subclass's __setattr__ sees it.
PyObject* init_body(PyObject* const* a) { return none_unless(PyObject_SetAttr(a[0], data_name, a[1])); }
PyObject* get_body(PyObject* const* a) { return record_get(a[0], a[1]); }
PyObject* setitem_body(PyObject* const* a) { return none_unless(record_set(a[0], a[1], a[2])); }
template <RecordClass Owner>
PyObject* setattr_body(PyObject* const* a) {
    return none_unless(write_attribute<Owner>(a[0], a[1], a[2]));
}
PyObject* str_body(PyObject* const* a) { return record_text(a[0], str_name); }
PyObject* repr_body(PyObject* const* a) { return record_text(a[0], repr_name); }
PyObject* contains_body(PyObject* const* a) {
    int found = record_contains(a[0], a[1]);
    return found < 0 ? nullptr : PyBool_FromLong(found);
}

PyMethodDef shared_methods[] = {
    {"__init__", method_pointer(method<init_parameters, init_body>), fast_keywords, "__init__(self, data)\n--\n\n"},
    {"__getitem__", method_pointer(method<getitem_parameters, get_body>), fast_keywords,
     "__getitem__(self, item)\n--\n\n"},
    {"__getattr__", method_pointer(method<getattr_parameters, get_body>), fast_keywords,
     "__getattr__(self, item)\n--\n\n"},
    {"__setitem__", method_pointer(method<setitem_parameters, setitem_body>), fast_keywords,
     "__setitem__(self, item, value)\n--\n\n"},
    {"__str__", method_pointer(method<str_parameters, str_body>), fast_keywords, "__str__(self)\n--\n\n"},
    {"__repr__", method_pointer(method<repr_parameters, repr_body>), fast_keywords, "__repr__(self)\n--\n\n"},
    {"__contains__", method_pointer(method<contains_parameters, contains_body>), fast_keywords,
     "__contains__(self, key)\n--\n\n"},
};

template <RecordClass Owner>
PyMethodDef setattr_method() {
    return {"__setattr__", method_pointer(method<setattr_parameters, setattr_body<Owner>>), fast_keywords,
            "__setattr__(self, item, value)\n--\n\n"};
}

PyMethodDef setattr_methods[class_count] = {
    setattr_method<quote_item>(),
    setattr_method<tick>(),
    setattr_method<bar>(),
    setattr_method<object_like>(),
};

// ---- properties -----------------------------------------------------------------------------

// Every property stands for the mapping entry of its own name. Quote-level, tick and bar properties
// follow each other in their classes' definition order.
constexpr const char* property_names[] = {
    // QuoteItemLikeDict2
    "bid_p",
    "bid_v",
    "ask_p",
    "ask_v",
    // TickLikeDict2
    "quotes",
    "symbol",
    "created_at",
    "price",
    "open",
    "high",
    "low",
    "cum_volume",
    "cum_amount",
    "cum_position",
    "last_amount",
    "last_volume",
    "trade_type",
    "receive_local_time",
    // BarLikeDict2
    "symbol",
    "eob",
    "bob",
    "open",
    "close",
    "high",
    "low",
    "volume",
    "amount",
    "pre_close",
    "position",
    "frequency",
    "receive_local_time",
};
constexpr std::size_t all_properties = std::size(property_names);

struct PropertyRange {
    std::size_t first;
    std::size_t count;
    bool writable;
};
constexpr PropertyRange class_properties[class_count] = {
    {0, 4, false},   // QuoteItemLikeDict2
    {4, 14, true},   // TickLikeDict2
    {18, 13, true},  // BarLikeDict2
    {0, 0, false},   // ObjectLikeDict2
};

PyObject* property_keys[all_properties] = {};

template <std::size_t... P>
std::array<Signature, sizeof...(P)> signatures(const char* const* parameters, Py_ssize_t count,
                                               std::index_sequence<P...>) {
    return {Signature{property_names[P], parameters, count, count}...};
}
using Every = std::make_index_sequence<all_properties>;
std::array<Signature, all_properties> getter_parameters = signatures(self_only, 1, Every{});
std::array<Signature, all_properties> setter_parameters = signatures(self_value, 2, Every{});

template <std::size_t P>
PyObject* property_get(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* record;
    if (!bind(getter_parameters[P], args, nargs, kwnames, &record)) return nullptr;
    return record_get(record, property_keys[P]);
}

template <std::size_t P>
PyObject* property_set(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* bound[2];
    if (!bind(setter_parameters[P], args, nargs, kwnames, bound)) return nullptr;
    return none_unless(record_set(bound[0], property_keys[P], bound[1]));
}

template <std::size_t... P>
std::array<PyMethodDef, sizeof...(P)> getter_definitions(std::index_sequence<P...>) {
    return {PyMethodDef{property_names[P], method_pointer(property_get<P>), fast_keywords, nullptr}...};
}
template <std::size_t... P>
std::array<PyMethodDef, sizeof...(P)> setter_definitions(std::index_sequence<P...>) {
    return {PyMethodDef{property_names[P], method_pointer(property_set<P>), fast_keywords, nullptr}...};
}
std::array<PyMethodDef, all_properties> getters = getter_definitions(Every{});
std::array<PyMethodDef, all_properties> setters = setter_definitions(Every{});

// Text signatures ("price(self)\n--\n\n") give inspect the parameters and leave no docstring. Made
// while the module loads: a failed allocation raises MemoryError from the import.
bool add_text_signature(PyMethodDef& definition, const char* parameters) {
    return without_exceptions(
        [&] {
            static std::deque<std::string> texts;
            texts.push_back(std::string(definition.ml_name) + parameters + "\n--\n\n");
            definition.ml_doc = texts.back().c_str();
            return true;
        },
        false);
}

// ---- direct slots ---------------------------------------------------------------------------

// The generic slot CPython gave the class for __setitem__; deletions, which the records do not
// define, go there. The attribute slot stays generic: object.__setattr__ and object.__delattr__
// refuse a class whose own setattr slot is native, and super().__setattr__ relies on them.
objobjargproc generic_ass_subscript[class_count] = {};
// The class's own __setattr__ as made, held so that identity shows it was not replaced.
PyObject* own_setattr[class_count] = {};

// Whether a class's dictionary is as it was made: no attribute of the class (its __setattr__, its
// slot's descriptor) assigned or deleted since.
#if PY_VERSION_HEX >= 0x030C0000
// 3.12 deprecated the dictionary version tag; a dictionary watcher notes the first change instead.
bool class_changed[class_count] = {};
int note_class_change(PyDict_WatchEvent, PyObject* dictionary, PyObject*, PyObject*) {
    for (int owner = 0; owner < class_count; ++owner)
        if (classes[owner] && classes[owner]->tp_dict == dictionary) class_changed[owner] = true;
    return 0;
}
bool watch_class(PyTypeObject* type) {
    static int watcher = PyDict_AddWatcher(note_class_change);
    return watcher >= 0 && PyDict_Watch(watcher, type->tp_dict) == 0;
}
bool unchanged_since_made(RecordClass owner) { return !class_changed[owner]; }
#else
// A dictionary's version tag comes from one interpreter-wide counter and changes with every change.
std::uint64_t made_version[class_count] = {};
std::uint64_t dictionary_version(PyTypeObject* type) {
    return reinterpret_cast<PyDictObject*>(type->tp_dict)->ma_version_tag;
}
bool watch_class(PyTypeObject* type) {
    for (int owner = 0; owner < class_count; ++owner)
        if (classes[owner] == type) made_version[owner] = dictionary_version(type);
    return true;
}
bool unchanged_since_made(RecordClass owner) { return dictionary_version(classes[owner]) == made_version[owner]; }
#endif

// Normal lookup first; only if it fails with AttributeError, the class's __getattr__. Out of line:
// inlined into the direct read below, it left no room to inline the mapping's read there.
[[gnu::noinline]] PyObject* generic_getattro(PyObject* record, PyObject* name) {
#if PY_VERSION_HEX < 0x03100000
    // The generic lookup that reports a missing name without making an AttributeError first: no public
    // call does that, and this one is declared by the public headers of 3.8 to 3.15. Any later version
    // takes the public lookup, which makes the error this function then clears.
    PyObject* found = _PyObject_GenericGetAttrWithDict(record, name, nullptr, 1);
#else
    PyObject* found = PyObject_GenericGetAttr(record, name);
#endif
    if (found) return found;
    if (PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return nullptr;
        PyErr_Clear();
    }
    return record_get(record, name);
}

// Each class's own property names in a small open-addressed table keyed by the interned name's
// address, so that a name that is not among them (a read falling through to the mapping) is told
// apart in a probe or two instead of a scan of every property name.
constexpr std::size_t most_properties() {
    std::size_t most = 0;
    for (const PropertyRange& range : class_properties) most = range.count > most ? range.count : most;
    return most;
}
constexpr std::size_t name_table_size = 64;  // a power of two
static_assert(name_table_size >= 4 * most_properties(), "the name tables keep most of their slots empty");
PyObject* own_names[class_count][name_table_size] = {};

std::size_t name_slot(PyObject* name) {
    auto bits = reinterpret_cast<std::uintptr_t>(name);
    return ((bits >> 4) ^ (bits >> 10)) & (name_table_size - 1);
}

void fill_name_table(RecordClass owner) {
    const PropertyRange& range = class_properties[owner];
    for (std::size_t p = range.first; p < range.first + range.count; ++p) {
        std::size_t slot = name_slot(property_keys[p]);
        while (own_names[owner][slot] && own_names[owner][slot] != property_keys[p])
            slot = (slot + 1) & (name_table_size - 1);
        own_names[owner][slot] = property_keys[p];
    }
}

// Whether `name` is the interned name of one of the class's own properties.
template <RecordClass Owner>
bool is_own_property(PyObject* name) {
    for (std::size_t slot = name_slot(name);; slot = (slot + 1) & (name_table_size - 1)) {
        PyObject* known = own_names[Owner][slot];
        if (known == name) return true;
        if (!known) return false;
    }
}

// A read of one of the class's own properties, on a record exactly of a class unchanged since made,
// comes down to what the property's getter does: the mapping's `get` of the name. It is done here
// directly, without the lookup on the class and the getter's call. (A property object re-initialised
// in place by calling its __init__ again changes no class dictionary and is not seen here.) So does a
// read of a name that nothing on the class or object provides: a record has no __dict__, so the
// generic lookup would only fail before the read falls through to the mapping; the class's lookup
// cache tells that without it.
template <RecordClass Owner>
PyObject* direct_getattro(PyObject* record, PyObject* name) {
    PyTypeObject* type = Py_TYPE(record);
    if (type == classes[Owner] && unchanged_since_made(Owner) && PyTuple_GET_SIZE(type->tp_mro) == 2 &&
        (is_own_property<Owner>(name) || (PyUnicode_CheckExact(name) && !_PyType_Lookup(type, name))))
        return record_get(record, name);
    return generic_getattro(record, name);
}

PyObject* direct_subscript(PyObject* record, PyObject* key) { return record_get(record, key); }

template <RecordClass Owner>
int direct_ass_subscript(PyObject* record, PyObject* key, PyObject* value) {
    if (!value) return generic_ass_subscript[Owner](record, key, nullptr);
    return record_set(record, key, value);
}

PyObject* direct_str(PyObject* record) { return record_text(record, str_name); }
PyObject* direct_repr(PyObject* record) { return record_text(record, repr_name); }
int direct_contains(PyObject* record, PyObject* key) { return record_contains(record, key); }

// `record.data = data`, applying the class's own write rule at once while its __setattr__ is the one
// it was made with. While the record is exactly of a class unchanged since made, that rule and
// object's own __setattr__ after it come down to storing the slot, which is done here directly.
template <RecordClass Owner>
int store_data(PyObject* record, PyObject* data) {
    PyTypeObject* type = Py_TYPE(record);
    if (type == classes[Owner] && unchanged_since_made(Owner) && PyTuple_GET_SIZE(type->tp_mro) == 2) {
        PyObject* named = class_names[Owner].get();  // the rule names the class by its module-level name
        if (!named) return -1;
        if (named != reinterpret_cast<PyObject*>(type)) return assign_through_base<Owner>(record, data_name, data);
        PyObject* old = slot_of(record);
        slot_of(record) = Ref::borrow(data).release();
        Py_XDECREF(old);
        return 0;
    }
    // The class is exactly one of ours, first in its own method resolution order: its __setattr__ is
    // the one it was made with when its own dictionary still holds that one.
    if (type == classes[Owner] && PyDict_GetItemWithError(type->tp_dict, setattr_name) == own_setattr[Owner])
        return assign_through_base<Owner>(record, data_name, data);
    return PyObject_SetAttr(record, data_name, data);
}

// The messages count the record, so anything but one positional argument binds with it in front.
template <RecordClass Owner>
int direct_init(PyObject* record, PyObject* args, PyObject* kwargs) {
    Py_ssize_t given = PyTuple_GET_SIZE(args);
    if (given == 1 && (!kwargs || PyDict_GET_SIZE(kwargs) == 0))
        return store_data<Owner>(record, PyTuple_GET_ITEM(args, 0));
    Ref with_record(PyTuple_New(given + 1));
    if (!with_record) return -1;
    PyTuple_SET_ITEM(with_record.get(), 0, Ref::borrow(record).release());
    for (Py_ssize_t i = 0; i < given; ++i)
        PyTuple_SET_ITEM(with_record.get(), i + 1, Ref::borrow(PyTuple_GET_ITEM(args, i)).release());
    PyObject* bound[2];
    Ref held[2];
    if (!bind_tuple(init_parameters, with_record.get(), kwargs, bound, held)) return -1;
    return store_data<Owner>(record, bound[1]);
}

#if PY_VERSION_HEX >= 0x03090000
// type.__call__ of the class with vectorcall arguments: an argument tuple and a keyword dictionary.
PyObject* call_type(PyObject* type, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    Py_ssize_t given = PyVectorcall_NARGS(nargsf);
    Ref positional(PyTuple_New(given));
    if (!positional) return nullptr;
    for (Py_ssize_t i = 0; i < given; ++i) PyTuple_SET_ITEM(positional.get(), i, Ref::borrow(args[i]).release());
    Ref keywords;
    if (kwnames && PyTuple_GET_SIZE(kwnames) > 0) {
        keywords = Ref(PyDict_New());
        if (!keywords) return nullptr;
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(kwnames); ++i)
            if (PyDict_SetItem(keywords.get(), PyTuple_GET_ITEM(kwnames, i), args[given + i]) < 0) return nullptr;
    }
    return Py_TYPE(type)->tp_call(type, positional.get(), keywords.get());
}

// A new record whose data is stored as __init__ stores it (a failure drops the record again).
// Out of line: the usual call below holds nothing but the argument.
template <RecordClass Owner>
[[gnu::noinline]] PyObject* new_through_rule(PyTypeObject* type, PyObject* data) {
    Ref record(type->tp_alloc(type, 0));
    if (!record || store_data<Owner>(record.get(), data) < 0) return nullptr;
    return record.release();
}

// Calling the class (its tp_vectorcall, which subclasses do not inherit). While the class is unchanged
// since made, its __new__ is object's and its __init__ ours, so a call with one positional argument
// comes down to a new record and the slot stored as __init__ stores it; this is done directly,
// without the argument tuple type.__call__ builds. Any other call is type.__call__'s.
template <RecordClass Owner>
PyObject* direct_call(PyObject* callable, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    auto type = reinterpret_cast<PyTypeObject*>(callable);
    if (PyVectorcall_NARGS(nargsf) != 1 || kwnames || !unchanged_since_made(Owner) ||
        PyTuple_GET_SIZE(type->tp_mro) != 2) [[unlikely]]
        return call_type(callable, args, nargsf, kwnames);
    // While the class is the one its write rule names, as last read and still current (store_data's
    // usual case, the class checked once), the new record's empty slot takes the argument. Told
    // before the record is made, so that only the argument is held across the allocation.
    if (!class_names[Owner].cached(callable)) [[unlikely]]
        return new_through_rule<Owner>(type, args[0]);
    PyObject* data = args[0];
#if PY_VERSION_HEX >= 0x030E0000
    // From 3.14 the class's generic allocation (tp_alloc) clears more than a record's fixed size
    // needs, through a call of memset: the record is made as a collected object of that size and
    // tracked once its slot holds the argument (15 instructions fewer; up to 3.13 tp_alloc is the
    // cheaper).
    PyObject* record = PyObject_GC_New(PyObject, type);
#else
    PyObject* record = type->tp_alloc(type, 0);
#endif
    if (!record) [[unlikely]]
        return nullptr;
    Py_INCREF(data);
    slot_of(record) = data;
#if PY_VERSION_HEX >= 0x030E0000
    PyObject_GC_Track(record);
#endif
    return record;
}
#endif

void free_record(PyObject* record) {
    PyTypeObject* type = Py_TYPE(record);
    Py_CLEAR(slot_of(record));
    type->tp_free(record);
    Py_DECREF(type);  // an instance of a class made by type() holds its class
}

// The class's deallocator. A record's class was made by type() with one slot, no __dict__ and no weak
// references, so freeing it comes down to untracking it, clearing the slot, freeing the memory and
// dropping the class, done here directly, through the trashcan as the interpreter's deallocator does,
// so that a long chain of records is freed without deep recursion on the C stack. A finalizer given to
// the class since (`__del__`) runs first, as it would there; one that resurrects the record keeps it.
// A subclass's instance comes here from the interpreter's deallocator, which has already finalized
// it and freed what the subclass added, and which leaves this class's slot and the class's reference
// to the first deallocator of a class that is not its own, this one.
template <RecordClass Owner>
void direct_dealloc(PyObject* record) {
    PyObject_GC_UnTrack(record);
    if (Py_TYPE(record)->tp_finalize && Py_TYPE(record) == classes[Owner]) [[unlikely]] {
        // Tracked while the finalizer runs, which may make the record reachable again.
        PyObject_GC_Track(record);
        if (PyObject_CallFinalizerFromDealloc(record) < 0) return;  // resurrected
        PyObject_GC_UnTrack(record);
    }
    free_through_trashcan<direct_dealloc<Owner>>(record, free_record);
}

template <RecordClass Owner>
bool install(PyTypeObject* type) {
    PyObject* setattr = PyDict_GetItemWithError(type->tp_dict, setattr_name);
    if (!setattr) {
        if (!PyErr_Occurred()) PyErr_Format(PyExc_SystemError, "%s has no __setattr__", type->tp_name);
        return false;
    }
    own_setattr[Owner] = Ref::borrow(setattr).release();
    generic_ass_subscript[Owner] = type->tp_as_mapping->mp_ass_subscript;
    type->tp_dealloc = direct_dealloc<Owner>;
    type->tp_init = direct_init<Owner>;
#if PY_VERSION_HEX >= 0x03090000
    type->tp_vectorcall = direct_call<Owner>;  // calls of type objects use it from 3.9
#endif
    type->tp_getattro = direct_getattro<Owner>;
    type->tp_as_mapping->mp_subscript = direct_subscript;
    type->tp_as_mapping->mp_ass_subscript = direct_ass_subscript<Owner>;
    type->tp_str = direct_str;
    type->tp_repr = direct_repr;
    if (Owner == bar) type->tp_as_sequence->sq_contains = direct_contains;
    // Without the sequence item slot, iteration and (but for the bar record) `in` raise TypeError
    // instead of probing __getitem__ with 0, 1, 2, ... for ever: item access never reports a missing key.
    type->tp_as_sequence->sq_item = nullptr;
    PyType_Modified(type);
    return watch_class(type);
}

}  // namespace

bool prepare_members() {
    struct {
        PyObject** slot;
        const char* text;
    } names[] = {{&data_name, "data"},
                 {&get_name, "get"},
                 {&str_name, "__str__"},
                 {&repr_name, "__repr__"},
                 {&setattr_name, "__setattr__"}};
    for (auto& name : names)
        if (!*name.slot && !(*name.slot = interned(name.text))) return false;
    for (std::size_t p = 0; p < all_properties; ++p) {
        if (!property_keys[p] && !(property_keys[p] = interned(property_names[p]))) return false;
        if (!getters[p].ml_doc && !add_text_signature(getters[p], "(self)")) return false;
        if (!setters[p].ml_doc && !add_text_signature(setters[p], "(self, value)")) return false;
    }
    for (int owner = 0; owner < class_count; ++owner) fill_name_table(static_cast<RecordClass>(owner));
    return true;
}

PyMethodDef* method_definition(RecordClass owner, const char* name) {
    if (std::strcmp(name, "__setattr__") == 0) return &setattr_methods[owner];
    for (PyMethodDef& definition : shared_methods)
        if (std::strcmp(definition.ml_name, name) == 0) return &definition;
    return nullptr;
}

std::size_t property_count(RecordClass owner) { return class_properties[owner].count; }

PropertyFunctions property_functions(RecordClass owner, std::size_t index) {
    const PropertyRange& range = class_properties[owner];
    std::size_t p = range.first + index;
    return {&getters[p], range.writable ? &setters[p] : nullptr};
}

bool install_direct_slots(PyTypeObject* type, RecordClass owner) {
    switch (owner) {
        case quote_item:
            return install<quote_item>(type);
        case tick:
            return install<tick>(type);
        case bar:
            return install<bar>(type);
        default:
            return install<object_like>(type);
    }
}

}  // namespace csdk::records
