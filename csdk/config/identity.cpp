// Identity and server settings: who the strategy is and where the core library connects.
#include "frame/module.h"

#include "vycsdk.h"

namespace csdk {
namespace {

// The core function takes two reserved texts after the version and language; they are always null.
void set_version(const char* sdk_version, const char* sdk_lang) {
    vyi_set_version(sdk_version, sdk_lang, nullptr, nullptr);
}

Row rows[] = {
    row<"py_vyi_set_token", vyi_set_token>(decorated),
    row<"py_vyi_get_encrypted_token", vyi_get_encrypted_token>(decorated),
    row<"py_vyi_get_orgcode", vyi_get_orgcode>(decorated),
    row<"py_vyi_set_mfp", vyi_set_mfp>(decorated),
    row<"py_vyi_set_apitoken", vyi_set_apitoken>(decorated),
    row<"py_vyi_set_serv_addr", vyi_set_serv_addr>(decorated),
    row<"py_vyi_set_serv_addr_v5", vyi_set_serv_addr_v5, Names<"addr", "orgcode", "site_id">>(),
    // The out-text is returned on success; any other status gives None.
    row<"py_vyi_get_serv_addr", vyi_get_serv_addr>(decorated),
    row<"py_vyi_set_strategy_id", vyi_set_strategy_id>(decorated),
    row<"py_vyi_set_account_id", vyi_set_account_id>(),
    row<"py_vyi_set_version", set_version, Names<"sdk_version", "sdk_lang">>(decorated),
    row<"py_vyi_use_dsproxy", vyi_use_dsproxy>(),
    row<"py_vyi_set_simtrade_only", vyi_set_simtrade_only>(),
    row<"py_vyi_set_ctp_md_info", vyi_set_ctp_md_info, Names<"front_addresses", "user_name", "password">>(decorated),
};

}  // namespace

Table identity_wrappers{rows, std::size(rows)};

}  // namespace csdk
