# cython: language_level=3, boundscheck=False, wraparound=False
# The request-response wrapper written the way a Cython expert would, against the same core function.
# What makes it idiomatic: the argument is typed `bytes`, so its buffer and length are read by C
# macros; the module's namespace dict is kept as a typed `dict`, so reading CSDK_OPERATE_SUCCESS at
# each call is one dict lookup of an interned constant; and an exact int is compared as a C value,
# anything else by Python equality, which is what the module itself does.
from cpython.bytes cimport PyBytes_AS_STRING, PyBytes_GET_SIZE
from cpython.long cimport PyLong_AsLongAndOverflow

import c_sdk

cdef extern from "vycsdk.h":
    int vyi_get_instruments(void* req, int req_len, void** res, int* res_len)

cdef dict names = c_sdk.__dict__


cdef inline bint is_success(int status, object success) except -1:
    cdef int overflow = 0
    cdef long value
    if type(success) is int:
        value = PyLong_AsLongAndOverflow(success, &overflow)
        return overflow == 0 and value == status
    return status == success


def get_instruments(bytes req not None):
    cdef void* res = NULL
    cdef int res_len = 0
    cdef int status = vyi_get_instruments(PyBytes_AS_STRING(req), <int>PyBytes_GET_SIZE(req), &res, &res_len)
    if is_success(status, names["CSDK_OPERATE_SUCCESS"]):
        return status, (<const char*>res)[:res_len]
    return status, None
