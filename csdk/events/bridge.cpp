// The event bridge: one Python callable, held in the module attribute `f`, receives every event the
// core library raises as (event type, payload bytes), on the thread the core library calls from.
#include "frame/module.h"

#include "vycsdk.h"

#include <pthread.h>
#include <cstring>
#include <string>

namespace csdk {
namespace {

GlobalName is_py2{"IS_PY2"};
GlobalName registered_callable{"f"};

// The str of the last event type decoded, keyed on its exact bytes: events of one type come in
// runs, and a str is immutable, so handing the same object again changes nothing the callable sees.
struct LastType {
    std::string bytes;
    PyObject* text = nullptr;
};
LastType last_type;

// Compares two NUL-terminated texts with the C library's strcmp: its vector compare of a short text
// takes a branch or two, where a byte loop's exit was mispredicted often enough to cost an event 2%.
bool same_text(const std::string& known, const char* text) { return std::strcmp(known.c_str(), text) == 0; }

// The type as a new object: bytes under Python 2's convention, else a str, decoded anew unless it is
// the last type's.
[[gnu::noinline]] PyObject* new_event_type(const char* msg_type, bool as_bytes) {
    if (!msg_type) {
        PyErr_SetString(PyExc_SystemError, "the core library raised an event without a type");
        return nullptr;
    }
    if (as_bytes) return PyBytes_FromString(msg_type);
    Ref text(PyUnicode_DecodeUTF8(msg_type, static_cast<Py_ssize_t>(std::strlen(msg_type)), nullptr));
    if (text) {
        last_type.bytes = msg_type;  // may throw: the text is released on the way out
        Py_XSETREF(last_type.text, Ref::borrow(text.get()).release());
    }
    return text.release();
}

// The usual event, of the same type as the last, is answered inline with the str already made.
inline PyObject* event_type(const char* msg_type, bool as_bytes) {
    if (!as_bytes && msg_type && last_type.text && same_text(last_type.bytes, msg_type))
        return Ref::borrow(last_type.text).release();
    return new_event_type(msg_type, as_bytes);
}

PyObject* payload(const void* data, int length) {
    if (!data && length > 0) {
        PyErr_Format(PyExc_SystemError, "the core library raised an event with a null payload of %d bytes", length);
        return nullptr;
    }
    return PyBytes_FromStringAndSize(static_cast<const char*>(data), length);
}

// IS_PY2's truth and the callable `f` as last read, for one namespace version: any change to the
// module or builtins namespace changes the version, so a rebinding takes effect at the next event.
struct Lookups {
    std::uint64_t version = never_current;
    bool python2 = false;
    PyObject* callable = nullptr;  // borrowed from the namespace, which holds it while the version stands
    bool own_depth = false;        // checks_its_own_depth(callable): neither a function's type nor a
                                   // bound method's function can change
    bool usual = false;            // !python2 && own_depth: the event may take deliver's short path
};
Lookups lookups;

// A Python function, bare or bound, runs in a frame of its own, and the interpreter enters its recursion
// check for every frame it evaluates: a second check here would only double the cost of an event.
bool checks_its_own_depth(PyObject* callable) {
    if (Py_TYPE(callable) == &PyMethod_Type) callable = PyMethod_GET_FUNCTION(callable);
    return Py_TYPE(callable) == &PyFunction_Type;
}

// Calls the callable with (type, payload); false with the error set when it raises. A spare first
// slot lets a bound-method callable put its self there without a new tuple.
[[gnu::always_inline]] inline bool call_with(PyObject* callable, PyObject* type, PyObject* bytes) {
    PyObject* arguments[3] = {nullptr, type, bytes};
    return Ref(call_vector(callable, arguments + 1, 2 | CSDK_VECTORCALL_ARGUMENTS_OFFSET, nullptr)).get() != nullptr;
}

// Every event but the usual one: the names read anew, IS_PY2's truth taken, the type decoded, the
// recursion check entered for a callable that does not check its own depth.
[[gnu::noinline]] bool deliver_general(const char* msg_type, const void* data, int length) {
    // In the order the steps may fail: IS_PY2's truth, the type, `f`, the payload. Nothing between
    // the version read and the use of a cached value runs Python code.
    std::uint64_t version = namespace_version();
    bool cached = version == lookups.version;
    bool python2 = lookups.python2;
    // The pair is kept only when IS_PY2 is True, False or None: the truth test of any other object
    // may run Python code, so it runs again at every event.
    bool plain_flag = false;
    if (!cached) {
        PyObject* flag = is_py2.get();
        if (!flag) return false;
        plain_flag = flag == Py_True || flag == Py_False || flag == Py_None;
        Ref held = Ref::borrow(flag);  // its __bool__ may rebind the name and so drop it
        if (!to_bool(held.get(), python2)) return false;
    }
    Ref type(event_type(msg_type, python2));
    if (!type) return false;
    Ref callable(cached ? Ref::borrow(lookups.callable) : Ref(registered_callable.get_new()));
    if (!callable) return false;
    bool own_depth = cached ? lookups.own_depth : checks_its_own_depth(callable.get());
    if (plain_flag && namespace_version() == version)
        lookups = Lookups{kept_version(version), python2, callable.get(), own_depth, !python2 && own_depth};
    Ref bytes(payload(data, length));
    if (!bytes) return false;
    if (own_depth) return call_with(callable.get(), type.get(), bytes.get());
    // The callable may call the core library, which may deliver the next event inside this one.
    RecursionGuard guard;
    return guard && call_with(callable.get(), type.get(), bytes.get());
}

// The usual event, answered without the general path's flags: neither namespace changed since the
// names were last read, IS_PY2 is false, the callable checks its own depth, and the type is the last
// type's. The type and the callable are held while the callable runs, which may rebind `f` or raise
// an event of another type inside this one. Inlined into its one caller: the call between them was a
// measurable share of an event's cost.
[[gnu::always_inline]] inline bool deliver(const char* msg_type, const void* data, int length) {
    std::uint64_t version = namespace_version();
    if (!(version == lookups.version && lookups.usual && msg_type && last_type.text &&
          same_text(last_type.bytes, msg_type))) [[unlikely]]
        return deliver_general(msg_type, data, length);
    Ref type = Ref::borrow(last_type.text);
    Ref callable = Ref::borrow(lookups.callable);
    Ref bytes(payload(data, length));
    if (!bytes) return false;
    return call_with(callable.get(), type.get(), bytes.get());
}

// The exception is printed as an uncaught one would be (SystemExit ends the process there), then
// reported once more as unraisable in callback_wrapper, and cleared: nothing is left pending for
// the core library. An error raised from C (a missing name, a call of a non-callable) is not yet an
// exception object: it is made one here, once, so that both reports receive the same object.
void report(void) {
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    Py_XINCREF(type);
    Py_XINCREF(value);
    Py_XINCREF(traceback);
    PyErr_Restore(type, value, traceback);
    PyErr_PrintEx(1);
    PyErr_Restore(type, value, traceback);
    Ref context(PyUnicode_FromString("c_sdk.callback_wrapper"));
    PyErr_WriteUnraisable(context.get());
}

// Inlined with deliver into callback_wrapper.
[[gnu::always_inline]] inline void deliver_or_report(const char* msg_type, const void* data, int data_len) noexcept {
    auto body = [=]() __attribute__((always_inline)) { return deliver(msg_type, data, data_len); };
    if (!without_exceptions(body, false)) report();
}

// Whether this thread holds the interpreter lock.
bool holds_interpreter_lock() {
#if PY_VERSION_HEX >= 0x030D0000
    // The running thread state is kept per thread (from 3.12), so there is one only on a thread that
    // holds the lock; 3.13 made its getter public.
    return PyThreadState_GetUnchecked() != nullptr;
#elif PY_VERSION_HEX >= 0x030C0000
    // The same test on 3.12, whose getter of the running thread state without a fatal error when there
    // is none is still private.
    return _PyThreadState_UncheckedGet() != nullptr;
#else
    // Up to 3.11 no public call returns the running thread state without a fatal error when there is
    // none, and it is the interpreter's, not this thread's: compare its thread with this one. A thread
    // state's identity is the thread's pthread_self() on every POSIX build of CPython, which this reads
    // directly instead of through PyThread_get_thread_ident, one call less per event.
    PyThreadState* running = _PyThreadState_UncheckedGet();
    return running && running->thread_id == static_cast<unsigned long>(pthread_self());
#endif
}

// Called by the core library, which is C: nothing is thrown back into it. Within the contract its
// thread already holds the interpreter lock; a core library that calls from a thread of its own gets
// the lock taken for the delivery.
void callback_wrapper(const char* msg_type, const void* data, int data_len) noexcept {
    bool take_lock = !holds_interpreter_lock();
    PyGILState_STATE state = take_lock ? PyGILState_Ensure() : PyGILState_UNLOCKED;
    deliver_or_report(msg_type, data, data_len);
    if (take_lock) PyGILState_Release(state);
}

PyObject* py_vyi_set_data_callback(PyObject*, PyObject* pythonf) {
    PyObject* globals = module_globals();
    if (!globals || PyDict_SetItemString(globals, "f", pythonf) < 0) {
        add_traceback("c_sdk.py_vyi_set_data_callback");
        return nullptr;
    }
    vyi_set_event_callback_pb(callback_wrapper);
    Py_RETURN_NONE;
}

Row event_rows[] = {
    {{"py_vyi_set_data_callback", py_vyi_set_data_callback, METH_O, nullptr}, false},
};

}  // namespace

Table event_wrappers{event_rows, std::size(event_rows)};

}  // namespace csdk
