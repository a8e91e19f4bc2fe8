// The table of every core function: its name and what a test may script for it.
#include <algorithm>
#include <array>

#include "standin.h"

namespace standin {
namespace {

// One row of the table: a function's name as written in the lists, and the S, R, T, Q, P bits a
// test may script for it.
struct FunctionInfo {
    const char* name;
    unsigned capabilities;
};

// Rows follow the three lists in order, and a Fn's number indexes its row; request-response
// functions get S|R|Q|P, request-only ones S|Q|P.
constexpr std::array<FunctionInfo, function_count> table{{
#define STANDIN_FAMILY_RESPONSE(name) {#name, S | R | Q | P},
#define STANDIN_FAMILY_STATUS(name) {#name, S | Q | P},
#define STANDIN_OTHER(name, caps) {#name, caps},
    STANDIN_REQUEST_RESPONSE(STANDIN_FAMILY_RESPONSE) STANDIN_REQUEST_ONLY(STANDIN_FAMILY_STATUS)
        STANDIN_OTHERS(STANDIN_OTHER)
#undef STANDIN_FAMILY_RESPONSE
#undef STANDIN_FAMILY_STATUS
#undef STANDIN_OTHER
}};

}  // namespace

std::atomic<bool> fast_mode{false};
std::atomic<bool> fast_counted{false};
std::atomic<bool> attached{false};

const char* function_name(Fn fn) { return table[static_cast<int>(fn)].name; }

unsigned capabilities(Fn fn) { return table[static_cast<int>(fn)].capabilities; }

// Linear search by exact name, returning the row's index, or -1 when no function has that name.
int find_function(std::string_view name) {
    auto found =
        std::find_if(table.begin(), table.end(), [name](const FunctionInfo& info) { return name == info.name; });
    return found == table.end() ? -1 : static_cast<int>(found - table.begin());
}

}  // namespace standin
