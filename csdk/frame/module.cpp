// Module creation and execution: one module object per process, loaded into one interpreter, its
// body run once in a fixed order. No core-library function is called while loading.
#include "frame/module.h"

#include <cstdint>
#include <cstdio>

#define CSDK_STRINGIFY_(x) #x
#define CSDK_STRINGIFY(x) CSDK_STRINGIFY_(x)

namespace csdk {
namespace {

// The interpreter version of the headers the module was built against, e.g. "3.8".
constexpr const char build_version[] = CSDK_STRINGIFY(PY_MAJOR_VERSION) "." CSDK_STRINGIFY(PY_MINOR_VERSION);
constexpr const char module_name[] = "c_sdk";

std::int64_t first_interpreter = -1;

std::int64_t current_interpreter() {
#if PY_VERSION_HEX >= 0x03090000
    return PyInterpreterState_GetID(PyInterpreterState_Get());
#else
    return PyInterpreterState_GetID(PyThreadState_Get()->interp);
#endif
}

// Copies one attribute of the import spec onto the module; a missing spec attribute is skipped.
bool copy_spec_attribute(PyObject* spec, PyObject* module, const char* from, const char* to, bool allow_none) {
    Ref value(PyObject_GetAttrString(spec, from));
    if (!value) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
        PyErr_Clear();
        return true;
    }
    if (!allow_none && value.get() == Py_None) return true;
    return PyObject_SetAttrString(module, to, value.get()) == 0;
}

PyObject* create(PyObject* spec, PyModuleDef*) {
    std::int64_t interpreter = current_interpreter();
    if (first_interpreter == -1) {
        first_interpreter = interpreter;
        if (interpreter == -1) return nullptr;
    } else if (interpreter != first_interpreter) {
        PyErr_SetString(
            PyExc_ImportError,
            "Interpreter change detected - this module can only be loaded into one interpreter per process.");
        return nullptr;
    }
    if (PyObject* existing = module_object()) {
        // The interpreter clears the state pointer of the module this step returns and the next
        // execution allocates a new one: free the old (empty) state now, or every re-import loses it.
        PyMem_Free(PyModule_GetState(existing));
        return Ref::borrow(existing).release();
    }
    Ref name(PyObject_GetAttrString(spec, "name"));
    if (!name) return nullptr;
    Ref module(PyModule_NewObject(name.get()));
    if (!module) return nullptr;
    if (!copy_spec_attribute(spec, module.get(), "loader", "__loader__", true) ||
        !copy_spec_attribute(spec, module.get(), "origin", "__file__", true) ||
        !copy_spec_attribute(spec, module.get(), "parent", "__package__", true) ||
        !copy_spec_attribute(spec, module.get(), "submodule_search_locations", "__path__", false))
        return nullptr;
    return module.release();
}

// Warns when the running interpreter is not the one the module was built for: the build version
// must match the start of the running version, not followed by another digit (3.8 runs on 3.8.18,
// not on 3.80 or 3.10).
bool check_interpreter_version() {
    const char* running = Py_GetVersion();
    bool same = true;
    for (int i = 0; i < 4; ++i) {
        if (!build_version[i]) {
            same = running[i] < '0' || running[i] > '9';
            break;
        }
        if (running[i] != build_version[i]) {
            same = false;
            break;
        }
    }
    if (same) return true;
    char leading[5] = {};
    bool seen_dot = false;
    for (int i = 0; i < 4; ++i) {
        if (running[i] == '.') {
            if (seen_dot) break;
            seen_dot = true;
        } else if (running[i] < '0' || running[i] > '9') {
            break;
        }
        leading[i] = running[i];
    }
    char message[200];
    std::snprintf(message, sizeof message,
                  "compiletime version %s of module '%.100s' does not match runtime version %s", build_version,
                  module_name, leading);
    return PyErr_WarnEx(PyExc_RuntimeWarning, message, 1) == 0;
}

bool import_into(PyObject* globals, const char* name) {
    Ref key(PyUnicode_FromString(name));
    if (!key) return false;
    Ref module(PyImport_ImportModuleLevelObject(key.get(), globals, nullptr, nullptr, 0));
    return module && PyDict_SetItem(globals, key.get(), module.get()) == 0;
}

// `from <package> import <name>` into the namespace.
bool import_from(PyObject* globals, const char* package, const char* name) {
    Ref package_name(PyUnicode_FromString(package));
    Ref key(PyUnicode_FromString(name));
    if (!package_name || !key) return false;
    Ref fromlist(PyTuple_Pack(1, key.get()));
    if (!fromlist) return false;
    Ref module(PyImport_ImportModuleLevelObject(package_name.get(), globals, nullptr, fromlist.get(), 0));
    if (!module) return false;
    Ref value(PyObject_GetAttr(module.get(), key.get()));
    if (!value) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
        PyErr_Format(PyExc_ImportError, "cannot import name %S", key.get());
        return false;
    }
    return PyDict_SetItem(globals, key.get(), value.get()) == 0;
}

GlobalName adapt_to_python3{"adapt_to_python3"};

bool bind_row(PyObject* module, PyObject* globals, PyObject* qualifier, Row& row) {
    Ref function(PyCFunction_NewEx(&row.method, module, qualifier));
    if (!function) return false;
    if (row.decorated) {
        Ref decorator = Ref::borrow(adapt_to_python3.get());
        if (!decorator) return false;
        function = Ref(call_one(decorator.get(), function.get()));
        if (!function) return false;
    }
    return PyDict_SetItemString(globals, row.method.ml_name, function.get()) == 0;
}

bool bind_table(PyObject* module, PyObject* globals, PyObject* qualifier, const Table& table) {
    for (std::size_t i = 0; i < table.size; ++i)
        if (!bind_row(module, globals, qualifier, table.rows[i])) return false;
    return true;
}

bool run_body(PyObject* module) {
    PyObject* globals = PyModule_GetDict(module);
    if (!import_into(globals, "functools") || !import_into(globals, "platform") ||
        !import_from(globals, "vy.constant", "CSDK_OPERATE_SUCCESS") ||
        !import_from(globals, "vy.utils", "vysdklogger"))
        return false;
    if (PyDict_SetItemString(globals, "IS_PY2", Py_False) < 0 || PyDict_SetItemString(globals, "IS_PY3", Py_True) < 0)
        return false;
    if (!define_record_classes(globals)) return false;
    Ref qualifier(PyModule_GetNameObject(module));
    if (!qualifier) return false;
    const Table* tables[] = {
        &platform_helpers,     &status_helpers,        &status_wrappers,          &event_wrappers,
        &run_control_wrappers, &identity_wrappers,     &backtest_wrappers,        &message_bus_wrappers,
        &parameter_wrappers,   &subscription_wrappers, &history_wrappers,         &order_wrappers,
        &algo_order_wrappers,  &credit_wrappers,       &reference_query_wrappers, &security_data_wrappers,
    };
    for (const Table* table : tables)
        if (!bind_table(module, globals, qualifier.get(), *table)) return false;
    return attach_native_callables(module);
}

bool register_in_sys_modules(PyObject* module) {
    PyObject* modules = PyImport_GetModuleDict();
    PyObject* present = PyDict_GetItemString(modules, module_name);
    return present || PyDict_SetItemString(modules, module_name, module) == 0;
}

int execute(PyObject* module) {
    if (PyObject* existing = module_object()) {
        if (existing == module) return 0;
        PyErr_SetString(PyExc_RuntimeError,
                        "Module 'c_sdk' has already been imported. Re-initialisation is not supported.");
        return -1;
    }
    if (!check_interpreter_version()) {
        add_traceback("init c_sdk");
        return -1;
    }
    set_module_object(module);
    PyObject* builtins = PyImport_AddModule("builtins");
    bool loaded = builtins && PyObject_SetAttrString(module, "__builtins__", builtins) == 0 &&
                  register_in_sys_modules(module) && run_body(module);
    if (loaded) return 0;
    add_traceback("init c_sdk");
    set_module_object(nullptr);
    return -1;
}

PyModuleDef_Slot slots[] = {
    {Py_mod_create, reinterpret_cast<void*>(create)},
    {Py_mod_exec, reinterpret_cast<void*>(execute)},
    {0, nullptr},
};

PyModuleDef definition = {
    PyModuleDef_HEAD_INIT,
    module_name,
    nullptr,  // no docstring
    0,        // no per-module state: all state is process-wide
    nullptr,  // every function object is made by the module body
    slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace csdk

// The one exported symbol; everything else has hidden visibility.
extern "C" __attribute__((visibility("default"))) PyObject* PyInit_c_sdk() {
    return PyModuleDef_Init(&csdk::definition);
}
