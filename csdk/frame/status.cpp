// Status checks and failure logging: the Python layer's vocabulary for core-library statuses. The
// wrappers themselves never log or raise on a failing status; callers test it with these helpers.
#include "frame/module.h"

#include "vycsdk.h"

namespace csdk {

GlobalName operate_success{"CSDK_OPERATE_SUCCESS"};
SuccessTest success_test;

bool refresh_success_test(std::uint64_t version) {
    // Read before the name: a change of the module while it is read leaves the kept test stale.
    std::uint64_t module_at = module_version();
    PyObject* success = operate_success.get();
    if (!success) return false;
    SuccessTest test;
    test.version = kept_version(version);
    if (PyLong_CheckExact(success)) {
        int overflow = 0;
        test.value = PyLong_AsLongAndOverflow(success, &overflow);
        if (overflow) test.value = LONG_MAX;
        test.by_value = true;
        // Kept for the module namespace's version when the name is the module's own (a builtin of the
        // name depends on the builtins too, and takes the general path).
        if (operate_success.found_in_module()) test.by_value_version = kept_version(module_at);
    }
    success_test = test;
    return true;
}

namespace {

GlobalName strerror_function{"py_vyi_strerror"};
GlobalName logger{"vysdklogger"};

PyObject* c_status_ok(PyObject*, PyObject* status) {
    Ref success(operate_success.get_new());
    PyObject* result = success ? PyObject_RichCompare(status, success.get(), Py_EQ) : nullptr;
    if (!result) add_traceback("c_sdk.c_status_ok");
    return result;
}

// Writes "invoke c fun[={name}] error code={status}, error info={text}" at debug level.
bool log_failure(PyObject* status, PyObject* function_name) {
    Ref strerror(strerror_function.get_new());
    if (!strerror) return false;
    Ref text(call_one(strerror.get(), status));
    if (!text) return false;
    Ref decoded(PyObject_CallMethod(text.get(), "decode", "s", "utf8"));
    if (!decoded) return false;
    int named = PyObject_IsTrue(function_name);
    if (named < 0) return false;
    Ref message(
        named ? PyObject_CallMethod(Ref(PyUnicode_FromString("invoke c fun={} error code={}, error info={}")).get(),
                                    "format", "OOO", function_name, status, decoded.get())
              : PyObject_CallMethod(Ref(PyUnicode_FromString("invoke c fun error code={}, error info={}")).get(),
                                    "format", "OO", status, decoded.get()));
    if (!message) return false;
    Ref log(logger.get_new());
    if (!log) return false;
    Ref debug(PyObject_GetAttrString(log.get(), "debug"));
    if (!debug) return false;
    return Ref(call_one(debug.get(), message.get())).get() != nullptr;
}

PyObject* status_fail(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const char* const names[] = {"status", "cfunname"};
    static const Signature signature{"c_status_fail", names, 2, 1};
    PyObject* bound[2];
    if (!bind(signature, args, nargs, kwnames, bound)) return nullptr;
    Ref empty;
    if (!bound[1]) {
        empty = Ref(PyUnicode_FromString(""));
        if (!empty) return nullptr;
        bound[1] = empty.get();
    }
    Ref success(operate_success.get_new());
    Ref failed(success ? PyObject_RichCompare(bound[0], success.get(), Py_NE) : nullptr);
    int truth = failed ? PyObject_IsTrue(failed.get()) : -1;
    if (truth < 0 || (truth && !log_failure(bound[0], bound[1]))) return nullptr;
    return failed.release();
}

// Every exception, the binding's included, carries the function's traceback entry.
PyObject* c_status_fail(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* result = status_fail(args, nargs, kwnames);
    if (!result) add_traceback("c_sdk.c_status_fail");
    return result;
}

Row status_helper_rows[] = {
    {{"c_status_ok", c_status_ok, METH_O, "\n    c api 调用返回值status是否ok\n    "}, false},
    {{"c_status_fail", method_pointer(c_status_fail), METH_FASTCALL | METH_KEYWORDS,
      "\n    c api 调用返回值status是否fail\n    "},
     false},
};

Row status_wrapper_rows[] = {
    row<"py_vyi_log", vyi_log_pb>(),
    row<"py_vyi_strerror", vyi_strerror>(),
    row<"py_vyi_get_ext_errormsg", vyi_get_ext_errormsg>(),
};

}  // namespace

Table status_helpers{status_helper_rows, std::size(status_helper_rows)};
Table status_wrappers{status_wrapper_rows, std::size(status_wrapper_rows)};

}  // namespace csdk
