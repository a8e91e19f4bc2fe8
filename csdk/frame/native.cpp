// The core-library functions offered under their own names: function objects named "wrap" whose
// docstring states the native signature. One adapter serves each native signature; each attribute
// gets its own record holding the address of its core-library function.
#include "frame/module.h"

#include "vycsdk.h"

#include <string>

namespace csdk {
namespace {

// Each attribute's own record, passed as `self` to its adapter: it holds the core function's
// address with its type erased, and function_of casts it back to F, so one adapter per signature
// can serve several functions.
struct NativeRecord {
    PyObject_HEAD
    void (*function)();
};

// Only the name, size and default flags are set; attach_native_callables readies the type before
// any record is made.
PyTypeObject record_type = [] {
    PyTypeObject type = blank_type();
    type.tp_name = "c_sdk.core_function";
    type.tp_basicsize = sizeof(NativeRecord);
    type.tp_flags = Py_TPFLAGS_DEFAULT;
    return type;
}();

// The docstring spelling of a C type: double gives an unquoted float, and any type not listed, a
// void result included, gives 'void'.
template <typename T>
constexpr const char* native_type_name() {
    if constexpr (std::is_same_v<T, const char*>) return "'const char *'";
    else if constexpr (std::is_same_v<T, int>) return "'int'";
    else if constexpr (std::is_same_v<T, bool>) return "'bool'";
    else if constexpr (std::is_same_v<T, long long>) return "'long long'";
    else if constexpr (std::is_same_v<T, double>) return "float";
    else return "'void'";
}

template <typename F>
struct NativeSignature;
template <typename R, typename... A>
struct NativeSignature<R (*)(A...)> {
    // "wrap(name: 'type', ...) -> 'result'"
    static std::string docstring(const char* const* names) {
        // The trailing null ends the list and keeps the array non-empty when there are no
        // parameters. For `int (*)(const char*, int)` with names {"topic", "n"}, the text is
        // "wrap(topic: 'const char *', n: 'int') -> 'int'".
        const char* types[] = {native_type_name<A>()..., nullptr};
        std::string text = "wrap(";
        for (std::size_t i = 0; types[i]; ++i) {  // not "i < sizeof...(A)": always false, and warned, when empty
            if (i) text += ", ";
            text += names[i];
            text += ": ";
            text += types[i];
        }
        return text + ") -> " + native_type_name<R>();
    }
};

// One instantiation per function type and names, shared by every row with that signature.
// ParameterNames serves as both the native and the Python order, so arguments bind in the core
// function's order.
template <typename F, typename ParameterNames>
struct Adapter {
    using Plan = csdk::Plan<F, ParameterNames, ParameterNames>;
    static constexpr std::size_t parameters = Plan::parameters;

    static F function_of(PyObject* record) {
        return reinterpret_cast<F>(reinterpret_cast<NativeRecord*>(record)->function);
    }

    static PyObject* no_arguments(PyObject* record, PyObject*) {
        return invoke<Plan>(function_of(record), nullptr, "wrap");
    }
    static PyObject* one_argument(PyObject* record, PyObject* argument) {
        return invoke<Plan>(function_of(record), &argument, "wrap");
    }
    // Two or more parameters, all required: bind takes `parameters` as both minimum and maximum.
    // The bound array has at least one slot so that it is never zero-length.
    static PyObject* named(PyObject* record, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
        static const Signature signature{"wrap", ParameterNames::names, parameters, parameters};
        PyObject* bound[parameters ? parameters : 1];
        if (!bind(signature, args, nargs, kwnames, bound)) return nullptr;
        return invoke<Plan>(function_of(record), bound, "wrap");
    }
    // The calling convention follows the Python parameter count. ml_doc stays null until
    // attach_native_callables sets it.
    static PyMethodDef method() {
        if constexpr (parameters == 0) return {"wrap", no_arguments, METH_NOARGS, nullptr};
        else if constexpr (parameters == 1) return {"wrap", one_argument, METH_O, nullptr};
        else return {"wrap", method_pointer(named), METH_FASTCALL | METH_KEYWORDS, nullptr};
    }
};

// ml_doc points into `docstring`, so the string must not be reassigned once a function object is
// made from the row.
struct NativeRow {
    const char* attribute;
    void (*function)();
    PyMethodDef method;
    std::string (*signature)();  // makes the docstring, when the callables are attached
    std::string docstring;
};

// The lambda captures nothing and so converts to a function pointer, which puts off building the
// std::string until attach time.
template <Text Attribute, auto Fn, typename ParameterNames = Names<>>
NativeRow native() {
    using F = decltype(Fn);
    return NativeRow{Attribute.chars,
                     reinterpret_cast<void (*)()>(Fn),
                     Adapter<F, ParameterNames>::method(),
                     [] { return NativeSignature<F>::docstring(ParameterNames::names); },
                     {}};
}

// Attached in alphabetical order of their names.
NativeRow native_rows[] = {
    native<"vyi_add_bus_topic", vyi_add_bus_topic, Names<"topic">>(),
    native<"vyi_get_c_version", vyi_get_c_version>(),
    native<"vyi_get_encrypted_token", vyi_get_encrypted_token>(),
    native<"vyi_get_ext_errormsg", vyi_get_ext_errormsg>(),
    native<"vyi_get_orgcode", vyi_get_orgcode>(),
    native<"vyi_init", vyi_init>(),
    native<"vyi_now", vyi_now>(),
    native<"vyi_now_plus", vyi_now_plus>(),
    native<"vyi_poll", vyi_poll>(),
    native<"vyi_send_msg_to_bus", vyi_send_msg_to_bus, Names<"topic", "msg">>(),
    native<"vyi_set_bus_info", vyi_set_bus_info, Names<"server_addr", "user_name", "password">>(),
    native<"vyi_set_bus_secure", vyi_set_bus_secure, Names<"in_mode", "tlsca", "tlscert", "tlskey", "skip_verify">>(),
    native<"vyi_set_mode", vyi_set_mode, Names<"mode">>(),
    native<"vyi_strerror", vyi_strerror, Names<"errorno">>(),
};

}  // namespace

// Rows are attached one by one, and the loop stops at the first failure with an error set;
// attributes set before that failure stay on the module. The module's name becomes the qualifier,
// which PyCFunction_NewEx takes as each function's module.
bool attach_native_callables(PyObject* module) {
    if (PyType_Ready(&record_type) < 0) return false;
    Ref qualifier(PyModule_GetNameObject(module));
    if (!qualifier) return false;
    for (NativeRow& row : native_rows) {
        // Made here rather than while the library is loaded, where a failed allocation could not be
        // reported: it raises MemoryError from the import.
        if (!without_exceptions(
                [&] {
                    row.docstring = row.signature();
                    return true;
                },
                false))
            return false;
        row.method.ml_doc = row.docstring.c_str();
        // The new record's one reference goes to `owner`, which drops it at the end of the
        // iteration. By then the function object holds its own reference to the record as `self`,
        // so the record lives exactly as long as the function.
        NativeRecord* record = PyObject_New(NativeRecord, &record_type);
        if (!record) return false;
        record->function = row.function;
        Ref owner(reinterpret_cast<PyObject*>(record));
        Ref function(PyCFunction_NewEx(&row.method, owner.get(), qualifier.get()));
        if (!function || PyObject_SetAttrString(module, row.attribute, function.get()) < 0) return false;
    }
    return true;
}

}  // namespace csdk
