// The request-response wrapper written the way a nanobind user would, against the same core function.
#include <nanobind/nanobind.h>

#include "vycsdk.h"

namespace nb = nanobind;

NB_MODULE(peer_nanobind, m) {
    m.def("get_instruments", [](nb::bytes req) -> nb::object {
        static nb::handle c_sdk = nb::module_::import_("c_sdk").release();  // kept for the process
        void* res = nullptr;
        int res_len = 0;
        int status = vyi_get_instruments(const_cast<char*>(req.c_str()), static_cast<int>(req.size()), &res, &res_len);
        nb::int_ code(status);
        if (code.equal(c_sdk.attr("CSDK_OPERATE_SUCCESS")))
            return nb::make_tuple(code, nb::bytes(static_cast<const char*>(res), static_cast<size_t>(res_len)));
        return nb::make_tuple(code, nb::none());
    });
}
