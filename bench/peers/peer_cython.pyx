# cython: language_level=3, boundscheck=False, wraparound=False
# The request-response wrapper written the way a Cython user would, against the same core function.
import c_sdk

cdef extern from "vycsdk.h":
    int vyi_get_instruments(void* req, int req_len, void** res, int* res_len)

def get_instruments(req):
    cdef const char* data = req
    cdef int length = len(req)
    cdef void* res = NULL
    cdef int res_len = 0
    status = vyi_get_instruments(<void*>data, length, &res, &res_len)
    if status == c_sdk.CSDK_OPERATE_SUCCESS:
        return status, (<const char*>res)[:res_len]
    return status, None
