// The request-response wrapper written the way a pybind11 expert would, against the same core function.
// What makes it idiomatic: the module and the attribute name are made once, the name interned, so
// reading CSDK_OPERATE_SUCCESS at each call is one attribute lookup that hashes nothing; `py::bytes`
// lets pybind11's dispatcher do the type check, and a `std::string_view` reads the buffer in place.
#include <pybind11/pybind11.h>

#include <string_view>

#include "vycsdk.h"

namespace py = pybind11;

PYBIND11_MODULE(peer_pybind11, m) {
    // Kept for the process, like the module's own cache of the name.
    py::handle c_sdk = py::module_::import("c_sdk").release();
    py::handle success_name = PyUnicode_InternFromString("CSDK_OPERATE_SUCCESS");
    if (!success_name) throw py::error_already_set();
    m.def("get_instruments", [c_sdk, success_name](py::bytes req) -> py::tuple {
        std::string_view data = req;
        void* res = nullptr;
        int res_len = 0;
        py::int_ status(
            vyi_get_instruments(const_cast<char*>(data.data()), static_cast<int>(data.size()), &res, &res_len));
        if (status.equal(c_sdk.attr(success_name)))
            return py::make_tuple(std::move(status),
                                  py::bytes(static_cast<const char*>(res), static_cast<size_t>(res_len)));
        return py::make_tuple(std::move(status), py::none());
    });
}
