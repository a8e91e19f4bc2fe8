// The request-response wrapper written the way a nanobind expert would, against the same core function.
// What makes it idiomatic: the module and the attribute name are made once, the name interned, so
// reading CSDK_OPERATE_SUCCESS at each call is one attribute lookup that hashes nothing; `nb::bytes`
// is checked by nanobind's dispatcher and read in place.
#include <nanobind/nanobind.h>

#include "vycsdk.h"

namespace nb = nanobind;

NB_MODULE(peer_nanobind, m) {
    // Kept for the process, like the module's own cache of the name.
    nb::handle c_sdk = nb::module_::import_("c_sdk").release();
    nb::handle success_name = PyUnicode_InternFromString("CSDK_OPERATE_SUCCESS");
    if (!success_name) throw nb::python_error();
    m.def("get_instruments", [c_sdk, success_name](nb::bytes req) -> nb::tuple {
        void* res = nullptr;
        int res_len = 0;
        nb::int_ status(
            vyi_get_instruments(const_cast<char*>(req.c_str()), static_cast<int>(req.size()), &res, &res_len));
        if (status.equal(c_sdk.attr(success_name)))
            return nb::make_tuple(status, nb::bytes(static_cast<const char*>(res), static_cast<size_t>(res_len)));
        return nb::make_tuple(status, nb::none());
    });
}
