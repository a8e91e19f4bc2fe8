// The core library's message bus: server and login, TLS settings, topics and messages.
#include "frame/module.h"

#include "vycsdk.h"

namespace csdk {
namespace {

Row rows[] = {
    row<"py_vyi_set_bus_info", vyi_set_bus_info, Names<"server_addr", "user_name", "password">>(decorated),
    row<"py_vyi_set_bus_secure", vyi_set_bus_secure, Names<"in_mode", "tlsca", "tlscert", "tlskey", "skip_verify">>(
        decorated),
    row<"py_vyi_add_bus_topic", vyi_add_bus_topic>(decorated),
    row<"py_vyi_send_msg_to_bus", vyi_send_msg_to_bus, Names<"topic", "msg">>(decorated),
};

}  // namespace

Table message_bus_wrappers{rows, std::size(rows)};

}  // namespace csdk
