"""The peers written in Python: the request-response wrapper through cffi (API mode) and through
ctypes, and the two record references (a plain dict, a class with __slots__)."""
import ctypes

import c_sdk

# A cffi expert keeps the out-parameters in C: a small helper compiled with the module returns them
# in a struct, so a call makes no `ffi.new` and bytes pass to `char*` in place (no `from_buffer`).
CFFI_DECLARATIONS = """
typedef struct { int status; char* data; int length; } response;
response get_instruments(char* req, int req_len);
"""
CFFI_SOURCE = """
#include "vycsdk.h"
typedef struct { int status; char* data; int length; } response;
static response get_instruments(char* req, int req_len) {
    response out = {0, NULL, 0};
    out.status = vyi_get_instruments(req, req_len, (void**)&out.data, &out.length);
    return out;
}
"""


def cffi_wrapper(ffi, lib):
    """get_instruments over a compiled cffi module, written the way a cffi expert would: one call into
    the helper, and `ffi.unpack` copies the response into bytes."""
    unpack, core = ffi.unpack, lib.get_instruments

    def get_instruments(req):
        out = core(req, len(req))
        status = out.status
        if status == c_sdk.CSDK_OPERATE_SUCCESS:
            return status, unpack(out.data, out.length)
        return status, None

    return get_instruments


def ctypes_wrapper(library_path):
    """get_instruments over ctypes, written the way a ctypes user would."""
    core = ctypes.CDLL(library_path).vyi_get_instruments
    core.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(ctypes.c_int)]
    core.restype = ctypes.c_int
    c_void_p, c_int, byref, string_at = ctypes.c_void_p, ctypes.c_int, ctypes.byref, ctypes.string_at

    def get_instruments(req):
        res = c_void_p()
        res_len = c_int()
        status = core(req, len(req), byref(res), byref(res_len))
        if status == c_sdk.CSDK_OPERATE_SUCCESS:
            return status, string_at(res, res_len.value)
        return status, None

    return get_instruments


class SlotsTick:
    """Pure-Python record with the same read/write semantics as the module's tick record."""

    __slots__ = ["data"]

    def __init__(self, data):
        self.data = data

    def __getitem__(self, item):
        return self.data.get(item)

    def __setitem__(self, item, value):
        self.data[item] = value

    def __getattr__(self, item):
        return self.data.get(item)

    def __setattr__(self, item, value):
        if item != "data":
            self.data[item] = value
        else:
            super(SlotsTick, self).__setattr__(item, value)

    def __str__(self):
        return self.data.__str__()

    def __repr__(self):
        return self.data.__repr__()

    @property
    def price(self):
        return self.data.get("price")

    @price.setter
    def price(self, value):
        self.data["price"] = value


class SlotsBar:
    """Pure-Python bar record: the same design plus the membership test."""

    __slots__ = ["data"]

    def __init__(self, data):
        self.data = data

    def __getitem__(self, item):
        return self.data.get(item)

    def __setitem__(self, item, value):
        self.data[item] = value

    def __contains__(self, key):
        return key in self.data

    def __getattr__(self, item):
        return self.data.get(item)

    def __setattr__(self, item, value):
        if item != "data":
            self.data[item] = value
        else:
            super(SlotsBar, self).__setattr__(item, value)

    @property
    def close(self):
        return self.data.get("close")

    @close.setter
    def close(self, value):
        self.data["close"] = value
