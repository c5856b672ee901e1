// zarnic/experimental/get_size.cpp - the primitive `get-size!`.
#include "zarnic/experimental/get_size.h"

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "zarnic/database/execution_state.h"
#include "zarnic/relations/base_values.h"

namespace tovelin::zarnic::experimental {

namespace {

// The backend's own union-find table is a table of the database but no function.
constexpr std::string_view kUnionFindTable = "$uf";

// Applies only to the form without arguments; a name given explicitly is matched in get_size
// without this filter.
bool counted_without_names(std::string_view name) {
    return !name.starts_with("@") && name != kUnionFindTable;
}

// Adds up row counts straight from the database tables and yields no value when the sum does not
// fit an i64.
std::optional<Value> get_size(ExecutionState& state, std::span<const Value> args) {
    const auto& tables = *state.view().tables;
    uint64_t total = 0;
    bool overflow = false;
    // Tests for overflow before adding: with total at max - 1 and n = 2, total exceeds max - 2 and
    // the flag is set. The flag is never cleared, so a total that has wrapped round to a small
    // number is still rejected at the end.
    auto add = [&](uint64_t n) {
        if (total > std::numeric_limits<uint64_t>::max() - n) overflow = true;
        total += n;
    };
    if (args.empty()) {
        tables.for_each([&](TableId id, const DeclaredTable& table) {
            // A table declared without a name is skipped in both forms.
            if (table.name && counted_without_names(*table.name)) add(state.get_table(id).len());
        });
    } else {
        // Names are few; a scan per argument keeps the primitive stateless.
        for (Value arg : args) {
            const std::string name = state.base_values().unwrap<std::string>(arg);
            tables.for_each([&](TableId id, const DeclaredTable& table) {
                // Unlike the form without arguments, this one counts a table whose name begins
                // with "@" when it is asked for by name. Only the union-find table stays excluded.
                if (table.name && *table.name == name && name != kUnionFindTable) add(state.get_table(id).len());
            });
        }
    }
    // The sum is unsigned but the result is an i64, so a total of 2^63 is refused even though it
    // did not overflow the uint64_t.
    if (overflow || total > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return state.base_values().intern<int64_t>(static_cast<int64_t>(total));
}

const core::PrimitiveSpec kGetSize{"get-size!", std::nullopt, get_size};

}  // namespace

void register_get_size(core::EGraph& egraph) {
    // These sorts correspond to the C++ types get_size works with: std::string for the names it
    // unwraps, int64_t for the total it interns.
    std::vector<core::SortRef> sorts{egraph.get_sort_by_type(typeid(std::string)),
                                     egraph.get_sort_by_type(typeid(int64_t))};
    static constexpr std::array<core::PrimitiveContext, 2> kContexts = {core::PrimitiveContext::Read,
                                                                        core::PrimitiveContext::Full};
    egraph.add_primitive(std::make_unique<core::SpecPrimitive>(kGetSize, std::move(sorts)), nullptr, kContexts);
}

}  // namespace tovelin::zarnic::experimental
