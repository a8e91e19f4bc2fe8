// The request-response wrapper written the way a pybind11 user would, against the same core function.
#include <pybind11/pybind11.h>

#include "vycsdk.h"

namespace py = pybind11;

PYBIND11_MODULE(peer_pybind11, m) {
    m.def("get_instruments", [](py::bytes req) -> py::object {
        static py::handle c_sdk = py::module_::import("c_sdk").release();  // kept for the process
        char* data;
        Py_ssize_t length;
        PyBytes_AsStringAndSize(req.ptr(), &data, &length);
        void* res = nullptr;
        int res_len = 0;
        int status = vyi_get_instruments(data, static_cast<int>(length), &res, &res_len);
        py::int_ code(status);
        if (code.equal(c_sdk.attr("CSDK_OPERATE_SUCCESS")))
            return py::make_tuple(code, py::bytes(static_cast<const char*>(res), res_len));
        return py::make_tuple(code, py::none());
    });
}
