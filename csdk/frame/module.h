// The pieces the module body assembles, in the order it binds them.
#pragma once

#include "frame/shapes.h"

namespace csdk {

// Record classes, defined in the module namespace (records/).
bool define_record_classes(PyObject* globals);

// Plain helper functions and wrapper tables, bound in this order.
extern Table platform_helpers;  // is_windows, is_linux, adapt_to_python3
extern Table status_helpers;    // c_status_ok, c_status_fail
extern Table status_wrappers;   // py_vyi_log, py_vyi_strerror, py_vyi_get_ext_errormsg
extern Table event_wrappers;    // py_vyi_set_data_callback
extern Table run_control_wrappers;
extern Table identity_wrappers;
extern Table backtest_wrappers;
extern Table message_bus_wrappers;
extern Table parameter_wrappers;
extern Table subscription_wrappers;
extern Table history_wrappers;
extern Table order_wrappers;
extern Table algo_order_wrappers;
extern Table credit_wrappers;
extern Table reference_query_wrappers;
extern Table security_data_wrappers;

// The fourteen core-library functions exposed under their own names, attached last.
bool attach_native_callables(PyObject* module);

}  // namespace csdk
