// The wrapper shapes. A wrapper is declared by naming its core-library function (and, for the
// named-parameter form, its Python parameter names); the conversions, the call and the result all
// follow from the function's C type:
//   void* + int          one request parameter: length first from len(), then the buffer, no copy
//   void** + int*        response out-parameters: the result is the pair (status, bytes or None)
//   char**               text out-parameter: the result is the text, or None unless success
//   const char* / int / double / bool    one text / integer / real / truth parameter each
//   int / void / const char* / long long / double results    int / None / bytes / int / float
// Zero Python parameters make a METH_NOARGS function, one a METH_O function, more a function of
// named parameters bound by the shared binder. Arguments convert in the core function's order; the
// first failure raises and the core library is not called.
#pragma once

#include "frame/binder.h"
#include "frame/convert.h"
#include "frame/namespace.h"
#include "frame/text.h"

#include <array>
#include <tuple>
#include <type_traits>
#include <utility>

namespace csdk {

// ---- status ---------------------------------------------------------------------------------

extern GlobalName operate_success;  // CSDK_OPERATE_SUCCESS

// How the success test reads CSDK_OPERATE_SUCCESS, worked out once per namespace version: an exact
// int compares as its C value; anything else, an int subclass with its own __eq__ included, by
// Python equality with the status.
struct SuccessTest {
    std::uint64_t version = never_current;  // namespace version the test belongs to
    // When by_value and the name is the module's own, the module namespace's version: the usual case
    // is one compare.
    std::uint64_t by_value_version = never_current;
    bool by_value = false;
    long value = 0;  // an int beyond the C long range is kept as LONG_MAX, which no status equals
};
extern SuccessTest success_test;

// Brings success_test up to date with `version`; false with an error set (NameError when unbound).
bool refresh_success_test(std::uint64_t version);

// Whether success_test belongs to the namespaces at `version`.
inline bool success_test_kept_for(std::uint64_t version) { return version == success_test.version; }

// Brings success_test up to date with the namespaces; false with an error set.
inline bool success_test_current() {
    std::uint64_t version = namespace_version();
    return success_test_kept_for(version) || refresh_success_test(version);
}

// Python's `status <Op> CSDK_OPERATE_SUCCESS` (Op is Py_EQ or Py_NE) taken as a truth value, with
// success_test current: 1, 0, or -1 with an error.
template <int Op>
inline int compare_with_success(PyObject* status, int native_status) {
    if (success_test.by_value) {
        bool equal = success_test.value == native_status;
        return equal == (Op == Py_EQ);
    }
    Ref held(operate_success.get_new());  // __eq__ may rebind the attribute
    if (!held) return -1;
    Ref outcome(PyObject_RichCompare(status, held.get(), Op));
    return outcome ? PyObject_IsTrue(outcome.get()) : -1;
}

// An error set aside while other code runs, dropped unless put back.
class SetAside {
public:
    SetAside() { PyErr_Fetch(&type_, &value_, &traceback_); }
    SetAside(const SetAside&) = delete;
    SetAside& operator=(const SetAside&) = delete;
    ~SetAside() {
        Py_XDECREF(type_);
        Py_XDECREF(value_);
        Py_XDECREF(traceback_);
    }
    void restore() {
        PyErr_Restore(type_, value_, traceback_);
        type_ = value_ = traceback_ = nullptr;
    }

private:
    PyObject* type_;
    PyObject* value_;
    PyObject* traceback_;
};

// `copy()` of what the call handed out if the call succeeded, None otherwise. Success is the truth of
// `status == CSDK_OPERATE_SUCCESS` (Op Py_EQ), or the falsehood of `status != CSDK_OPERATE_SUCCESS`
// (Op Py_NE). A test by Python's comparison runs Python code, which may call the core library again
// and so reuse the buffer this call handed out: the copy is then made before the test, and a failed
// copy reported only on success.
template <int Op, typename Copy>
inline PyObject* copy_on_success(PyObject* status, int native_status, Copy copy) {
    constexpr int success = Op == Py_EQ;
    if (!success_test_current()) return nullptr;
    if (success_test.by_value) {
        if (compare_with_success<Op>(status, native_status) == success) return copy();
        Py_RETURN_NONE;
    }
    Ref copied(copy());
    SetAside failure;
    int outcome = compare_with_success<Op>(status, native_status);
    if (outcome < 0) return nullptr;
    if (outcome != success) Py_RETURN_NONE;
    if (!copied) failure.restore();
    return copied.release();
}

// A new 2-tuple of two new references, which it takes over: dropped if no tuple can be made. Plain
// pointers rather than Refs, which the compiler keeps in memory on the usual path.
inline PyObject* pair_of(PyObject* first, PyObject* second) {
    PyObject* pair = PyTuple_New(2);
    if (!pair) [[unlikely]] {
        Py_DECREF(first);
        Py_DECREF(second);
        return nullptr;
    }
    PyTuple_SET_ITEM(pair, 0, first);
    PyTuple_SET_ITEM(pair, 1, second);
    return pair;
}

// (status, copy of the response) on success, (status, None) otherwise.
[[gnu::noinline]] inline PyObject* result_pair_general(int native_status, const void* response, int length,
                                                       const char* function) {
    Ref status(PyLong_FromLong(native_status));
    if (!status) return nullptr;
    Ref second(
        copy_on_success<Py_EQ>(status.get(), native_status, [&] { return from_response(response, length, function); }));
    if (!second) return nullptr;
    return pair_of(status.release(), second.release());
}

// The usual case, kept small for every request-response wrapper: CSDK_OPERATE_SUCCESS is the module's
// own exact int, whose C value is known for the module namespace's version, so success is a C
// comparison. Anything else (the first call after a rebinding included) takes the general path above.
inline PyObject* result_pair(int native_status, const void* response, int length, const char* function) {
    if (module_version() != success_test.by_value_version) [[unlikely]]
        return result_pair_general(native_status, response, length, function);
    PyObject* status = PyLong_FromLong(native_status);
    if (!status) [[unlikely]]
        return nullptr;
    PyObject* second = __builtin_expect(success_test.value == native_status, 1)
                           ? from_response(response, length, function)
                           : Ref::borrow(Py_None).release();
    if (!second) [[unlikely]] {
        Py_DECREF(status);
        return nullptr;
    }
    return pair_of(status, second);
}

// The copied text unless `status != CSDK_OPERATE_SUCCESS` holds; None then, and for a null text,
// which carries no address.
inline PyObject* text_on_success(int native_status, const char* text) {
    Ref status(PyLong_FromLong(native_status));
    if (!status) return nullptr;
    return copy_on_success<Py_NE>(status.get(), native_status,
                                  [&] { return text ? from_text(text) : Ref::borrow(Py_None).release(); });
}

// ---- the plan a prototype gives -------------------------------------------------------------

enum class Kind { text, integer, real, truth, request, request_length, response, response_length, text_out };

template <typename F>
struct Prototype;
template <typename R, typename... A>
struct Prototype<R (*)(A...)> {
    using Result = R;
    using Arguments = std::tuple<A...>;
    static constexpr std::size_t arity = sizeof...(A);

    static constexpr std::array<Kind, sizeof...(A) + 1> kinds() {
        constexpr bool void_pointer[] = {std::is_same_v<A, void*>..., false};
        constexpr bool integer[] = {std::is_same_v<A, int>..., false};
        constexpr bool pointer_pointer[] = {std::is_same_v<A, void**>..., false};
        constexpr bool integer_pointer[] = {std::is_same_v<A, int*>..., false};
        constexpr bool text_pointer[] = {std::is_same_v<A, char**>..., false};
        constexpr bool text[] = {std::is_same_v<A, const char*>..., false};
        constexpr bool real[] = {std::is_same_v<A, double>..., false};
        constexpr bool truth[] = {std::is_same_v<A, bool>..., false};
        std::array<Kind, sizeof...(A) + 1> kinds{};
        for (std::size_t i = 0; i < sizeof...(A); ++i) {
            if (void_pointer[i] && integer[i + 1]) {
                kinds[i] = Kind::request;
                kinds[++i] = Kind::request_length;
            } else if (pointer_pointer[i] && integer_pointer[i + 1]) {
                kinds[i] = Kind::response;
                kinds[++i] = Kind::response_length;
            } else if (text_pointer[i]) {
                kinds[i] = Kind::text_out;
            } else if (text[i]) {
                kinds[i] = Kind::text;
            } else if (integer[i]) {
                kinds[i] = Kind::integer;
            } else if (real[i]) {
                kinds[i] = Kind::real;
            } else if (truth[i]) {
                kinds[i] = Kind::truth;
            } else {
                throw "a core-library parameter type the wrapper shapes do not know";
            }
        }
        return kinds;
    }
};

constexpr bool takes_python_value(Kind kind) {
    return kind == Kind::text || kind == Kind::integer || kind == Kind::real || kind == Kind::truth ||
           kind == Kind::request;
}
constexpr bool lends_buffer(Kind kind) { return kind == Kind::text || kind == Kind::request; }

template <typename F, typename NativeNames, typename PythonNames>
struct Plan {
    using P = Prototype<F>;
    static constexpr auto kinds = P::kinds();

    static constexpr std::size_t count(bool (*predicate)(Kind)) {
        std::size_t n = 0;
        for (std::size_t i = 0; i < P::arity; ++i) n += predicate(kinds[i]);
        return n;
    }
    static constexpr std::size_t parameters = count(takes_python_value);
    static constexpr std::size_t buffers = count(lends_buffer);

    static constexpr bool has(Kind kind) {
        for (std::size_t i = 0; i < P::arity; ++i)
            if (kinds[i] == kind) return true;
        return false;
    }

    // For native argument i: which Python parameter feeds it, and which buffer pin it uses.
    static constexpr std::array<std::size_t, P::arity + 1> python_index() {
        std::array<std::size_t, P::arity + 1> index{};
        std::size_t next = 0;
        for (std::size_t i = 0; i < P::arity; ++i) {
            if (!takes_python_value(kinds[i])) continue;
            std::size_t position = next++;
            if constexpr (NativeNames::size > 0) position = PythonNames::position_of(NativeNames::names[position]);
            index[i] = position;
        }
        return index;
    }
    static constexpr std::array<std::size_t, P::arity + 1> pin_index() {
        std::array<std::size_t, P::arity + 1> index{};
        std::size_t next = 0;
        for (std::size_t i = 0; i < P::arity; ++i)
            if (lends_buffer(kinds[i])) index[i] = next++;
        return index;
    }
    // The request-response shape: (request, length, response, response length) -> status.
    static constexpr bool request_response = P::arity == 4 && kinds[0] == Kind::request && kinds[2] == Kind::response &&
                                             std::is_same_v<typename P::Result, int>;

    static constexpr auto python = python_index();
    static constexpr auto pin = pin_index();

    static_assert(NativeNames::size == 0 || NativeNames::size == parameters,
                  "a named-parameter wrapper names each of its parameters");
    static_assert(PythonNames::size == NativeNames::size, "both orders name the same parameters");
};

// Out-values of one call: the response buffer and length, or the out-text.
struct Outputs {
    void* response = nullptr;
    int response_length = 0;
    char* text = nullptr;
};

template <typename Plan, std::size_t I, typename Arguments>
inline bool convert_argument(Arguments& native, PyObject* const* python, Pin* pins, Outputs& out) {
    constexpr Kind kind = Plan::kinds[I];
    if constexpr (kind == Kind::text) {
        return to_text(python[Plan::python[I]], std::get<I>(native), pins[Plan::pin[I]]);
    } else if constexpr (kind == Kind::integer) {
        return to_int32(python[Plan::python[I]], std::get<I>(native));
    } else if constexpr (kind == Kind::real) {
        return to_double(python[Plan::python[I]], std::get<I>(native));
    } else if constexpr (kind == Kind::truth) {
        return to_bool(python[Plan::python[I]], std::get<I>(native));
    } else if constexpr (kind == Kind::request) {
        return to_request(python[Plan::python[I]], std::get<I>(native), std::get<I + 1>(native), pins[Plan::pin[I]]);
    } else if constexpr (kind == Kind::response) {
        std::get<I>(native) = &out.response;
        std::get<I + 1>(native) = &out.response_length;
        return true;
    } else if constexpr (kind == Kind::text_out) {
        std::get<I>(native) = &out.text;
        return true;
    } else {
        return true;  // the length half of a pair, set with its first half
    }
}

template <typename Plan, typename Arguments, std::size_t... I>
inline bool convert_all([[maybe_unused]] Arguments& native, [[maybe_unused]] PyObject* const* python,
                        [[maybe_unused]] Pin* pins, [[maybe_unused]] Outputs& out, std::index_sequence<I...>) {
    return (convert_argument<Plan, I>(native, python, pins, out) && ...);
}

template <typename R>
inline PyObject* from_result(R value) {
    if constexpr (std::is_same_v<R, int>) {
        return PyLong_FromLong(value);
    } else if constexpr (std::is_same_v<R, long long>) {
        return PyLong_FromLongLong(value);
    } else if constexpr (std::is_same_v<R, double>) {
        return PyFloat_FromDouble(value);
    } else {
        static_assert(std::is_same_v<R, const char*>, "a core-library result type the shapes do not know");
        return from_text(value);
    }
}

// Converts the Python values, calls `function` once, converts its result. `name` names the
// function in the one message the module writes itself (a success without a response buffer).
template <typename Plan, typename F>
[[gnu::always_inline]] inline PyObject* invoke(F function, PyObject* const* python, const char* name) {
    using P = typename Plan::P;
    using R = typename P::Result;
    typename P::Arguments native{};
    Pin pins[Plan::buffers ? Plan::buffers : 1];
    Outputs out;
    if (!convert_all<Plan>(native, python, pins, out, std::make_index_sequence<P::arity>{})) return nullptr;
    if constexpr (std::is_void_v<R>) {
        std::apply(function, native);
        Py_RETURN_NONE;
    } else {
        R result = std::apply(function, native);
        if constexpr (Plan::has(Kind::response)) {
            return result_pair(result, out.response, out.response_length, name);
        } else if constexpr (Plan::has(Kind::text_out)) {
            return text_on_success(result, out.text);
        } else {
            return from_result(result);
        }
    }
}

// ---- wrappers as table rows -----------------------------------------------------------------

struct Row {
    PyMethodDef method;
    bool decorated;  // bound through adapt_to_python3
};
inline constexpr bool decorated = true;

struct Table {
    Row* rows;
    std::size_t size;
};

template <Text Name, auto Fn, typename NativeNames, typename PythonNames>
struct Wrapper {
    using Plan = csdk::Plan<decltype(Fn), NativeNames, PythonNames>;
    static constexpr std::size_t parameters = Plan::parameters;

    static constexpr auto traceback_name = qualified(Name);

    // Exceptions raised by the module itself carry the traceback entry "c_sdk.<name>".
    static PyObject* traced(PyObject* result) {
        if (!result) add_traceback(traceback_name.chars);
        return result;
    }
    static PyObject* no_arguments(PyObject*, PyObject*) { return traced(invoke<Plan>(Fn, nullptr, Name.chars)); }
    [[gnu::noinline]] static PyObject* converted(PyObject* argument) {
        return traced(invoke<Plan>(Fn, &argument, Name.chars));
    }
    // Marked hot, the one-argument wrappers (most of the module's calls) sit together in the hot text
    // section rather than wherever their rows happen to put them.
    [[gnu::hot]] static PyObject* one_argument(PyObject*, PyObject* argument) {
        // The usual request-response call lends an exact bytes object, which needs no pin and no
        // release: converted here, the call keeps a frame of its own without invoke's pins. Any
        // other request, one too long included, takes invoke's conversion and its error.
        if constexpr (Plan::request_response) {
            if (PyBytes_CheckExact(argument) && PyBytes_GET_SIZE(argument) <= INT_MAX) [[likely]] {
                void* response = nullptr;
                int length = 0;
                int status =
                    Fn(PyBytes_AS_STRING(argument), static_cast<int>(PyBytes_GET_SIZE(argument)), &response, &length);
                return traced(result_pair(status, response, length, Name.chars));
            }
            return converted(argument);
        } else {
            return traced(invoke<Plan>(Fn, &argument, Name.chars));
        }
    }
    static PyObject* named(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
        static const Signature signature{Name.chars, PythonNames::names, parameters, parameters};
        PyObject* bound[parameters ? parameters : 1];
        if (!bind(signature, args, nargs, kwnames, bound)) return traced(nullptr);
        return traced(invoke<Plan>(Fn, bound, Name.chars));
    }

    static constexpr PyMethodDef method() {
        if constexpr (parameters == 0) return {Name.chars, no_arguments, METH_NOARGS, nullptr};
        else if constexpr (parameters == 1) return {Name.chars, one_argument, METH_O, nullptr};
        else return {Name.chars, method_pointer(named), METH_FASTCALL | METH_KEYWORDS, nullptr};
    }
};

// One wrapper row: its Python name, its core-library function and, for named parameters, their
// names in the core function's order (and in Python's order where that differs).
template <Text Name, auto Fn, typename NativeNames = Names<>, typename PythonNames = NativeNames>
constexpr Row row(bool is_decorated = false) {
    return Row{Wrapper<Name, Fn, NativeNames, PythonNames>::method(), is_decorated};
}

}  // namespace csdk
