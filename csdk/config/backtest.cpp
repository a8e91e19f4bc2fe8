// Backtest configuration: values handed to the core library in its own order, unchecked.
#include "frame/module.h"

#include "vycsdk.h"

namespace csdk {
namespace {

using BacktestParameters = Names<"start_time", "end_time", "initial_cash", "transaction_ratio", "commission_ratio",
                                 "commission_unit", "slippage_ratio", "option_float_margin_ratio1",
                                 "option_float_margin_ratio2", "adjust", "match_mode", "check_cache">;

Row rows[] = {
    row<"py_vyi_set_backtest_config", vyi_set_backtest_config, BacktestParameters>(decorated),
    row<"py_vyi_set_backtest_intraday", vyi_set_backtest_intraday>(decorated),
    row<"py_vyi_set_backtest_threadnum", vyi_set_backtest_threadnum>(),
};

}  // namespace

Table backtest_wrappers{rows, std::size(rows)};

}  // namespace csdk
