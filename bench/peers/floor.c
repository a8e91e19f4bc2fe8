/* Reference points measured beside the module: the interpreter's floor for a one-argument call,
 * the objects-only floor and the request-response floor, the decorator floor, the construction
 * floors (a static class and a class made at run time), memcpy bandwidth, and the event references
 * (an empty callback, a callable called with ready arguments, the event floor, a minimal
 * hand-written bridge). */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <limits.h>
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "vycsdk.h"

#if PY_VERSION_HEX < 0x03090000
#define call_vector _PyObject_Vectorcall
#else
#define call_vector PyObject_Vectorcall
#endif

/* Control function of the stand-in core library: queues one event. */
extern int standin_push_event(const char* type, const char* payload, size_t size, int length);

static PyObject* noop(PyObject* self, PyObject* arg) {
    (void)self;
    (void)arg;
    Py_RETURN_NONE;
}

/* The 2-tuple of a status and a response, taking both references; NULL when either is missing. */
static PyObject* pair_of(PyObject* status, PyObject* copy) {
    PyObject* pair = PyTuple_New(2);
    if (!status || !copy || !pair) {
        Py_XDECREF(status);
        Py_XDECREF(copy);
        Py_XDECREF(pair);
        return NULL;
    }
    PyTuple_SET_ITEM(pair, 0, status);
    PyTuple_SET_ITEM(pair, 1, copy);
    return pair;
}

/* The objects-only floor: the objects a request-response call must build in any binding, a status
 * int and a new 64-byte bytes object packed in a new 2-tuple, and nothing else. */
static char response64[64];
static PyObject* result_objects(PyObject* self, PyObject* arg) {
    (void)self;
    (void)arg;
    PyObject* status = PyLong_FromLong(0);
    PyObject* copy = PyBytes_FromStringAndSize(response64, sizeof response64);
    return pair_of(status, copy);
}

/* The objects-only floor plus the core call itself: a bytes request lent to the core library, the
 * result built with no check at all. What is left above it is the module's own cost. */
static PyObject* core_and_objects(PyObject* self, PyObject* req) {
    (void)self;
    void* res = NULL;
    int res_len = 0;
    int code = vyi_get_instruments(PyBytes_AS_STRING(req), (int)PyBytes_GET_SIZE(req), &res, &res_len);
    PyObject* status = PyLong_FromLong(code);
    PyObject* copy = PyBytes_FromStringAndSize((const char*)res, res_len);
    return pair_of(status, copy);
}

/* ---- the request-response floor -------------------------------------------------------------- */

/* The least a binding keeping the module's guarantees pays for a request-response call: a request
 * that is not bytes, or is longer than the core library's int length, refused; the status compared
 * with CSDK_OPERATE_SUCCESS as bound in the module at this very call, the value cached only while
 * the module's dictionary is unchanged (its version tag up to 3.11, a dictionary watcher from 3.12);
 * a success's null response refused; the objects built. Only the usual case is written: the value
 * an exact int, so an int subclass's __eq__ is not asked for here. */
static PyObject* module_namespace; /* the module's namespace, where both guarded floors read names */
static PyObject* success_name;
static long success_value;
static int success_known;
#if PY_VERSION_HEX >= 0x030C0000
static int namespace_watcher = -1;
static int callable_known;
static int forget_names(PyDict_WatchEvent event, PyObject* dict, PyObject* key, PyObject* value) {
    (void)event;
    (void)dict;
    (void)key;
    (void)value;
    success_known = callable_known = 0;
    return 0;
}
#else
static uint64_t success_version;
#endif

static int success_current(void) {
#if PY_VERSION_HEX >= 0x030C0000
    if (success_known) return 0;
#else
    uint64_t version = ((PyDictObject*)module_namespace)->ma_version_tag;
    if (success_known && version == success_version) return 0;
#endif
    PyObject* value = PyDict_GetItemWithError(module_namespace, success_name);
    if (!value || !PyLong_CheckExact(value)) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "the floor reads an exact int CSDK_OPERATE_SUCCESS");
        return -1;
    }
    success_value = PyLong_AsLong(value);
    success_known = 1;
#if PY_VERSION_HEX < 0x030C0000
    success_version = version;
#endif
    return 0;
}

static PyObject* checked_core_and_objects(PyObject* self, PyObject* req) {
    (void)self;
    if (!PyBytes_CheckExact(req) || PyBytes_GET_SIZE(req) > INT_MAX)
        return PyErr_Format(PyExc_TypeError, "the floor takes bytes of at most %d bytes", INT_MAX);
    void* res = NULL;
    int res_len = 0;
    int code = vyi_get_instruments(PyBytes_AS_STRING(req), (int)PyBytes_GET_SIZE(req), &res, &res_len);
    if (success_current() < 0) return NULL;
    if (code != success_value) {
        Py_INCREF(Py_None);
        return pair_of(PyLong_FromLong(code), Py_None);
    }
    if (!res && res_len > 0) return PyErr_Format(PyExc_SystemError, "a null response of %d bytes", res_len);
    PyObject* status = PyLong_FromLong(code);
    return pair_of(status, PyBytes_FromStringAndSize((const char*)res, res_len));
}

/* read_names_from(module): where the guarded floors read CSDK_OPERATE_SUCCESS and `f`. */
static PyObject* read_names_from(PyObject* self, PyObject* module) {
    (void)self;
    PyObject* namespace = PyModule_GetDict(module);
    if (!namespace) return NULL;
    if (!success_name && !(success_name = PyUnicode_InternFromString("CSDK_OPERATE_SUCCESS"))) return NULL;
    Py_INCREF(namespace);
    Py_XSETREF(module_namespace, namespace);
    success_known = 0;
#if PY_VERSION_HEX >= 0x030C0000
    callable_known = 0;
    if (namespace_watcher < 0 && (namespace_watcher = PyDict_AddWatcher(forget_names)) < 0) return NULL;
    if (PyDict_Watch(namespace_watcher, namespace) < 0) return NULL;
#endif
    Py_RETURN_NONE;
}

/* ---- the decorator floor ---------------------------------------------------------------------- */

/* The least a decorator object around a one-argument built-in can do while keeping the recursion
 * check (a decorator calling the built-in's C function directly passes no checked call of the
 * interpreter): an object called through vectorcall, the interpreter's recursion check, a str argument
 * encoded to ASCII bytes, the C function. No IS_PY2 test, no keyword or argument-count checks, no
 * traceback entry, no attributes. */
typedef struct {
    PyObject_HEAD
    PyObject* function;
    vectorcallfunc vectorcall;
} Forwarder;

static PyObject* forwarder_call(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    (void)nargsf;
    (void)kwnames;
    PyObject* function = ((Forwarder*)self)->function;
    PyCFunction c_function = PyCFunction_GET_FUNCTION(function);
    PyObject* result = NULL;
    if (Py_EnterRecursiveCall(" while calling a Python object") != 0) return NULL;
    if (PyUnicode_Check(args[0])) {
        PyObject* encoded = PyUnicode_AsASCIIString(args[0]);
        if (encoded) {
            result = c_function(PyCFunction_GET_SELF(function), encoded);
            Py_DECREF(encoded);
        }
    } else {
        result = c_function(PyCFunction_GET_SELF(function), args[0]);
    }
    Py_LeaveRecursiveCall();
    return result;
}

static void forwarder_dealloc(PyObject* self) {
    Py_XDECREF(((Forwarder*)self)->function);
    PyObject_Free(self);
}

static PyTypeObject forwarder_type = {
    PyVarObject_HEAD_INIT(NULL, 0).tp_name = "bench_floor.forwarder",
    .tp_basicsize = sizeof(Forwarder),
    .tp_dealloc = forwarder_dealloc,
    .tp_vectorcall_offset = offsetof(Forwarder, vectorcall),
    .tp_call = PyVectorcall_Call,
#if PY_VERSION_HEX < 0x03090000
    .tp_flags = Py_TPFLAGS_DEFAULT | _Py_TPFLAGS_HAVE_VECTORCALL,
#else
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_VECTORCALL,
#endif
};

/* forwarder(f): the decorator floor around f, a one-argument built-in function. */
static PyObject* forwarder(PyObject* self, PyObject* function) {
    (void)self;
    if (!PyCFunction_Check(function) || PyCFunction_GET_FLAGS(function) != METH_O)
        return PyErr_Format(PyExc_TypeError, "forwarder() takes a one-argument built-in function");
    if (PyType_Ready(&forwarder_type) < 0) return NULL;
    Forwarder* made = PyObject_New(Forwarder, &forwarder_type);
    if (!made) return NULL;
    Py_INCREF(function);
    made->function = function;
    made->vectorcall = forwarder_call;
    return (PyObject*)made;
}

/* ---- the construction floor ------------------------------------------------------------------ */

/* The least a native record class pays to be made from one mapping and freed again: an object of a
 * static collected type with one slot, allocated by the type's own allocator, the mapping stored,
 * and freed by its own deallocator. No class check, no argument binding beyond the one positional
 * argument, no attributes. From 3.9 the interpreter calls it through the type's vectorcall; on 3.8,
 * where calls of type objects take no vectorcall, type.__call__ reaches its __new__ with the
 * argument tuple. */
typedef struct {
    PyObject_HEAD
    PyObject* data;
} FloorRecord;

static int floor_record_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(((FloorRecord*)self)->data);
    return 0;
}

static int floor_record_clear(PyObject* self) {
    Py_CLEAR(((FloorRecord*)self)->data);
    return 0;
}

/* Freed through the trashcan, as a record must be: a chain of records within records is freed
 * without deep recursion on the C stack. */
static void floor_record_dealloc(PyObject* self) {
    PyObject_GC_UnTrack(self);
    /* clang-format off */
    Py_TRASHCAN_BEGIN(self, floor_record_dealloc)
    Py_CLEAR(((FloorRecord*)self)->data);
    Py_TYPE(self)->tp_free(self);
    Py_TRASHCAN_END
    /* clang-format on */
}

/* Allocated as the records are: from 3.14 as a collected object of the class's fixed size, tracked
 * once its slot is set (the generic allocation clears more there); up to 3.13 by tp_alloc. */
static PyObject* floor_record_made(PyTypeObject* type, PyObject* data) {
#if PY_VERSION_HEX >= 0x030E0000
    FloorRecord* made = PyObject_GC_New(FloorRecord, type);
#else
    FloorRecord* made = (FloorRecord*)type->tp_alloc(type, 0);
#endif
    if (!made) return NULL;
    Py_INCREF(data);
    made->data = data;
#if PY_VERSION_HEX >= 0x030E0000
    PyObject_GC_Track(made);
#endif
    return (PyObject*)made;
}

static PyObject* floor_record_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    if (PyTuple_GET_SIZE(args) != 1 || (kwargs && PyDict_GET_SIZE(kwargs) != 0))
        return PyErr_Format(PyExc_TypeError, "the construction floor takes one mapping");
    return floor_record_made(type, PyTuple_GET_ITEM(args, 0));
}

#if PY_VERSION_HEX >= 0x03090000
static PyObject* floor_record_call(PyObject* type, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    if (PyVectorcall_NARGS(nargsf) != 1 || kwnames)
        return PyErr_Format(PyExc_TypeError, "the construction floor takes one mapping");
    return floor_record_made((PyTypeObject*)type, args[0]);
}
#endif

static PyTypeObject floor_record_type = {
    PyVarObject_HEAD_INIT(NULL, 0).tp_name = "bench_floor.record",
    .tp_basicsize = sizeof(FloorRecord),
    .tp_dealloc = floor_record_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC,
    .tp_traverse = floor_record_traverse,
    .tp_clear = floor_record_clear,
    .tp_new = floor_record_new,
#if PY_VERSION_HEX >= 0x03090000
    .tp_vectorcall = floor_record_call,
#endif
};

/* record_class(): the construction floor's class. */
static PyObject* record_class(PyObject* self, PyObject* unused) {
    (void)self;
    (void)unused;
    if (PyType_Ready(&floor_record_type) < 0) return NULL;
    Py_INCREF(&floor_record_type);
    return (PyObject*)&floor_record_type;
}

/* The same record class made at run time, as a record class made by type() is: a heap type, whose
 * instances hold their class (a reference taken as each is made and dropped as it is freed) and
 * which the interpreter, the class being mutable, calls through its general call of a callable
 * rather than its specialised call of a native class. */
static int run_time_record_traverse(PyObject* self, visitproc visit, void* arg) {
#if PY_VERSION_HEX >= 0x03090000
    Py_VISIT(Py_TYPE(self));
#endif
    return floor_record_traverse(self, visit, arg);
}

static void run_time_record_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    /* clang-format off */
    Py_TRASHCAN_BEGIN(self, run_time_record_dealloc)
    Py_CLEAR(((FloorRecord*)self)->data);
    type->tp_free(self);
    Py_DECREF(type);
    Py_TRASHCAN_END
    /* clang-format on */
}

static PyType_Slot run_time_record_slots[] = {
    {Py_tp_dealloc, run_time_record_dealloc},
    {Py_tp_traverse, run_time_record_traverse},
    {Py_tp_clear, floor_record_clear},
    {Py_tp_new, floor_record_new},
    {0, NULL},
};

static PyType_Spec run_time_record_spec = {"bench_floor.run_time_record", sizeof(FloorRecord), 0,
                                           Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC, run_time_record_slots};

/* run_time_record_class(): the construction floor's class made at run time, a new one each call. */
static PyObject* run_time_record_class(PyObject* self, PyObject* unused) {
    (void)self;
    (void)unused;
    PyObject* made = PyType_FromSpec(&run_time_record_spec);
#if PY_VERSION_HEX >= 0x03090000
    if (made) ((PyTypeObject*)made)->tp_vectorcall = floor_record_call;
#endif
    return made;
}

/* memcpy(size) between two buffers that stay allocated and touched: the bandwidth reference. */
static char* copy_source;
static char* copy_target;
static Py_ssize_t copy_capacity;
static PyObject* memcpy_once(PyObject* self, PyObject* arg) {
    (void)self;
    Py_ssize_t size = PyLong_AsSsize_t(arg);
    if (size < 0) return PyErr_Occurred() ? NULL : PyErr_Format(PyExc_ValueError, "negative size");
    if (size > copy_capacity) {
        char* source = realloc(copy_source, size);
        char* target = source ? realloc(copy_target, size) : NULL;
        if (source) copy_source = source;
        if (!target) return PyErr_NoMemory();
        copy_target = target;
        memset(copy_source, 1, size);
        memset(copy_target, 2, size);
        copy_capacity = size;
    }
    memcpy(copy_target, copy_source, size);
    Py_RETURN_NONE;
}

/* ---- events ---------------------------------------------------------------------------------- */

static PyObject* event_callable; /* the callable the reference callbacks call */
static PyObject* ready_type;     /* the ready type str of ready_callback and event_floor */
static PyObject* ready_payload;

static void empty_callback(const char* msg_type, const void* data, int data_len) {
    (void)msg_type;
    (void)data;
    (void)data_len;
}

static void ready_callback(const char* msg_type, const void* data, int data_len) {
    (void)msg_type;
    (void)data;
    (void)data_len;
    PyObject* args[2] = {ready_type, ready_payload};
    PyObject* result = call_vector(event_callable, args, 2, NULL);
    if (result) Py_DECREF(result);
    else PyErr_WriteUnraisable(event_callable);
}

/* The event floor, the least a bridge can do: a new payload bytes per event (each event must get a
 * new one), the type str made once, the callable held in a C global. */
static void event_floor(const char* msg_type, const void* data, int data_len) {
    (void)msg_type;
    PyObject* payload = PyBytes_FromStringAndSize((const char*)data, data_len);
    PyObject* result = NULL;
    if (payload) {
        PyObject* args[2] = {ready_type, payload};
        result = call_vector(event_callable, args, 2, NULL);
        Py_DECREF(payload);
    }
    if (result) Py_DECREF(result);
    else PyErr_WriteUnraisable(event_callable);
}

/* A new str and a new bytes per event, the callable held in a C global. */
static void minimal_bridge(const char* msg_type, const void* data, int data_len) {
    PyObject* type = PyUnicode_DecodeUTF8(msg_type, (Py_ssize_t)strlen(msg_type), NULL);
    PyObject* payload = type ? PyBytes_FromStringAndSize((const char*)data, data_len) : NULL;
    PyObject* result = NULL;
    if (payload) {
        PyObject* args[2] = {type, payload};
        result = call_vector(event_callable, args, 2, NULL);
    }
    Py_XDECREF(type);
    Py_XDECREF(payload);
    if (result) Py_DECREF(result);
    else PyErr_WriteUnraisable(event_callable);
}

/* The event floor with the guarantees every bridge keeps: the lock taken when the calling thread
 * lacks it; the callable read as `f` in the module at this very event (cached only while the
 * module's dictionary is unchanged); the type's str made again unless the type's bytes equal the
 * last type's; the type and the callable held while the callable runs, which may rebind `f` or raise
 * an event of another type; a new payload bytes. No IS_PY2, no recursion check, no report beyond
 * the interpreter's unraisable hook. */
static PyObject* callable_name;
static PyObject* known_callable; /* borrowed from the namespace while it is unchanged */
#if PY_VERSION_HEX < 0x030C0000
static int callable_known;
static uint64_t callable_version;
#endif
static char last_type_bytes[64];
static PyObject* last_type_text;

static int holds_lock(void) {
#if PY_VERSION_HEX >= 0x030D0000
    return PyThreadState_GetUnchecked() != NULL;
#elif PY_VERSION_HEX >= 0x030C0000
    return _PyThreadState_UncheckedGet() != NULL;
#else
    PyThreadState* running = _PyThreadState_UncheckedGet();
    return running && running->thread_id == (unsigned long)pthread_self();
#endif
}

static PyObject* current_callable(void) {
#if PY_VERSION_HEX >= 0x030C0000
    if (callable_known) return known_callable;
#else
    uint64_t version = ((PyDictObject*)module_namespace)->ma_version_tag;
    if (callable_known && version == callable_version) return known_callable;
#endif
    known_callable = PyDict_GetItemWithError(module_namespace, callable_name);
    if (!known_callable) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_NameError, "name 'f' is not defined");
        return NULL;
    }
    callable_known = 1;
#if PY_VERSION_HEX < 0x030C0000
    callable_version = version;
#endif
    return known_callable;
}

/* The type's str as a new reference: the last type's again when the bytes are equal. */
static PyObject* new_type(const char* msg_type) {
    if (last_type_text && strcmp(last_type_bytes, msg_type) == 0) {
        Py_INCREF(last_type_text);
        return last_type_text;
    }
    size_t length = strlen(msg_type);
    PyObject* text = PyUnicode_DecodeUTF8(msg_type, (Py_ssize_t)length, NULL);
    if (text && length < sizeof last_type_bytes) {
        memcpy(last_type_bytes, msg_type, length + 1);
        Py_INCREF(text);
        Py_XSETREF(last_type_text, text);
    }
    return text;
}

static void guarded_event_floor(const char* msg_type, const void* data, int data_len) {
    int take = !holds_lock();
    PyGILState_STATE state = take ? PyGILState_Ensure() : PyGILState_UNLOCKED;
    PyObject* callable = current_callable();
    PyObject* type = callable ? new_type(msg_type) : NULL;
    PyObject* result = NULL;
    if (type) {
        Py_INCREF(callable);
        PyObject* payload = PyBytes_FromStringAndSize((const char*)data, data_len);
        if (payload) {
            PyObject* args[2] = {type, payload};
            result = call_vector(callable, args, 2, NULL);
            Py_DECREF(payload);
        }
        Py_DECREF(callable);
        Py_DECREF(type);
    }
    if (result) Py_DECREF(result);
    else PyErr_WriteUnraisable(NULL);
    if (take) PyGILState_Release(state);
}

static void hold_callable(PyObject* callable) {
    Py_XINCREF(callable);
    Py_XSETREF(event_callable, callable);
}

static PyObject* use_empty_callback(PyObject* self, PyObject* unused) {
    (void)self;
    (void)unused;
    vyi_set_event_callback_pb(empty_callback);
    Py_RETURN_NONE;
}

static PyObject* use_ready_callback(PyObject* self, PyObject* args) {
    (void)self;
    PyObject *callable, *type, *payload;
    if (!PyArg_ParseTuple(args, "OUS", &callable, &type, &payload)) return NULL;
    hold_callable(callable);
    Py_INCREF(type);
    Py_XSETREF(ready_type, type);
    Py_INCREF(payload);
    Py_XSETREF(ready_payload, payload);
    vyi_set_event_callback_pb(ready_callback);
    Py_RETURN_NONE;
}

static PyObject* use_event_floor(PyObject* self, PyObject* args) {
    (void)self;
    PyObject *callable, *type;
    if (!PyArg_ParseTuple(args, "OU", &callable, &type)) return NULL;
    hold_callable(callable);
    Py_INCREF(type);
    Py_XSETREF(ready_type, type);
    vyi_set_event_callback_pb(event_floor);
    Py_RETURN_NONE;
}

/* use_guarded_event_floor(module): the guarded event floor delivers to the module's `f`. */
static PyObject* use_guarded_event_floor(PyObject* self, PyObject* module) {
    if (!read_names_from(self, module)) return NULL;
    Py_DECREF(Py_None);
    if (!callable_name && !(callable_name = PyUnicode_InternFromString("f"))) return NULL;
    callable_known = 0;
    vyi_set_event_callback_pb(guarded_event_floor);
    Py_RETURN_NONE;
}

static PyObject* use_minimal_bridge(PyObject* self, PyObject* callable) {
    (void)self;
    hold_callable(callable);
    vyi_set_event_callback_pb(minimal_bridge);
    Py_RETURN_NONE;
}

static long long now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

/* Queues `count` events of one type and payload, then times one vyi_run that delivers them all
 * to whatever callback is registered. Returns the nanoseconds of the run. */
static PyObject* timed_run(PyObject* self, PyObject* args) {
    (void)self;
    int count;
    const char* type;
    const char* payload;
    Py_ssize_t size;
    if (!PyArg_ParseTuple(args, "isy#", &count, &type, &payload, &size)) return NULL;
    for (int i = 0; i < count; ++i)
        if (standin_push_event(type, payload, (size_t)size, (int)size) != 0)
            return PyErr_Format(PyExc_RuntimeError, "the core library refused event %d", i);
    long long start = now_ns();
    int code = vyi_run();
    long long elapsed = now_ns() - start;
    if (code != 1) return PyErr_Format(PyExc_RuntimeError, "vyi_run ended with %d, not idle", code);
    return PyLong_FromLongLong(elapsed);
}

static PyMethodDef methods[] = {
    {"noop", noop, METH_O, NULL},
    {"result_objects", result_objects, METH_O, NULL},
    {"core_and_objects", core_and_objects, METH_O, NULL},
    {"checked_core_and_objects", checked_core_and_objects, METH_O, NULL},
    {"read_names_from", read_names_from, METH_O, NULL},
    {"forwarder", forwarder, METH_O, NULL},
    {"record_class", record_class, METH_NOARGS, NULL},
    {"run_time_record_class", run_time_record_class, METH_NOARGS, NULL},
    {"memcpy_once", memcpy_once, METH_O, NULL},
    {"use_empty_callback", use_empty_callback, METH_NOARGS, NULL},
    {"use_ready_callback", use_ready_callback, METH_VARARGS, NULL},
    {"use_event_floor", use_event_floor, METH_VARARGS, NULL},
    {"use_minimal_bridge", use_minimal_bridge, METH_O, NULL},
    {"use_guarded_event_floor", use_guarded_event_floor, METH_O, NULL},
    {"timed_run", timed_run, METH_VARARGS, NULL},
    {NULL, NULL, 0, NULL},
};

static struct PyModuleDef module = {PyModuleDef_HEAD_INIT, "bench_floor", NULL, -1, methods};

PyMODINIT_FUNC PyInit_bench_floor(void) { return PyModule_Create(&module); }
