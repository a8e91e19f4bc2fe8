// The interpreter's C API, with the few names that moved between 3.8 and 3.13 given one spelling.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#if PY_VERSION_HEX < 0x03090000
#define CSDK_HAVE_VECTORCALL_FLAG _Py_TPFLAGS_HAVE_VECTORCALL
inline PyObject* call_vector(PyObject* callable, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    return _PyObject_Vectorcall(callable, args, nargsf, kwnames);
}
inline PyObject* call_one(PyObject* callable, PyObject* arg) {
    return _PyObject_Vectorcall(callable, &arg, 1, nullptr);
}
inline PyObject* call_none(PyObject* callable) { return _PyObject_CallNoArg(callable); }
inline vectorcallfunc vectorcall_of(PyObject* callable) { return _PyVectorcall_Function(callable); }
#define CSDK_VECTORCALL_ARGUMENTS_OFFSET PY_VECTORCALL_ARGUMENTS_OFFSET
#define csdk_vectorcall_nargs PyVectorcall_NARGS
#else
#define CSDK_HAVE_VECTORCALL_FLAG Py_TPFLAGS_HAVE_VECTORCALL
inline PyObject* call_vector(PyObject* callable, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    return PyObject_Vectorcall(callable, args, nargsf, kwnames);
}
inline PyObject* call_one(PyObject* callable, PyObject* arg) { return PyObject_CallOneArg(callable, arg); }
inline PyObject* call_none(PyObject* callable) { return PyObject_CallNoArgs(callable); }
inline vectorcallfunc vectorcall_of(PyObject* callable) { return PyVectorcall_Function(callable); }
#define CSDK_VECTORCALL_ARGUMENTS_OFFSET PY_VECTORCALL_ARGUMENTS_OFFSET
#define csdk_vectorcall_nargs PyVectorcall_NARGS
#endif

namespace csdk {

// Adds the entry "c_sdk.<function>" (file "c_sdk", line 0) to the traceback of the exception being
// raised. Out of line and cold: it runs only on errors, and is kept out of the callers' hot code.
[[gnu::cold]] void add_traceback(const char* qualified_function);

// The interpreter's recursion check, entered by code of ours that calls into Python and can come back
// into itself with no checked call in between (a slot calling a slot, a type of ours calling its
// target directly): a deep chain or a cycle then raises RecursionError instead of exhausting the C stack.
class RecursionGuard {
public:
    RecursionGuard(const RecursionGuard&) = delete;
    RecursionGuard& operator=(const RecursionGuard&) = delete;
    // False with RecursionError set when the limit is reached.
    explicit operator bool() const { return entered_; }
#if PY_VERSION_HEX < 0x03090000
    // 3.8's Py_EnterRecursiveCall and Py_LeaveRecursiveCall are macros that call PyThreadState_Get()
    // up to three times between them; this is the same check with the thread state read once.
    RecursionGuard() : state_(PyThreadState_Get()) {
        entered_ = !(++state_->recursion_depth > _Py_CheckRecursionLimit &&
                     _Py_CheckRecursiveCall(" while calling a Python object"));
    }
    ~RecursionGuard() {
        if (entered_ && --state_->recursion_depth < _Py_RecursionLimitLowerWaterMark(_Py_CheckRecursionLimit))
            state_->overflowed = 0;
    }

private:
    PyThreadState* state_;
#else
    RecursionGuard() : entered_(Py_EnterRecursiveCall(" while calling a Python object") == 0) {}
    ~RecursionGuard() {
        if (entered_) Py_LeaveRecursiveCall();
    }

private:
#endif
    bool entered_;
};

// Runs C++ code that may throw where the caller is C (the interpreter, or the core library calling
// back): no exception may cross into C frames. The only failure the module's C++ can raise is a
// failed allocation (std::string and the like), so any exception becomes MemoryError and `failed`.
template <typename Body, typename Result>
[[gnu::always_inline]] inline Result without_exceptions(Body body, Result failed) noexcept {
    try {
        return body();
    } catch (...) {
        PyErr_NoMemory();
        return failed;
    }
}

// The deallocator `Dealloc` of an object that owns other objects: `free` releases them and the object
// itself, through the interpreter's trashcan, so that freeing the head of a long chain defers the
// deeper objects instead of freeing the whole chain recursively on the C stack. The object must be
// untracked by the collector first.
template <destructor Dealloc>
inline void free_through_trashcan(PyObject* self, void (*free)(PyObject*)) {
    // clang-format off
    Py_TRASHCAN_BEGIN(self, Dealloc)
    free(self);
    Py_TRASHCAN_END
    // clang-format on
}

// A static type object with only its header set; the caller fills in the slots it uses.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
inline PyTypeObject blank_type() {
    PyTypeObject type = {PyVarObject_HEAD_INIT(nullptr, 0)};
    return type;
}
#pragma GCC diagnostic pop

// Casts any function to the PyCFunction slot type of a method table.
template <typename F>
inline PyCFunction method_pointer(F function) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

}  // namespace csdk
