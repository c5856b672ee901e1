// zarnic/experimental/extract_args.cpp - pieces shared by the extraction commands.
#include "zarnic/experimental/extract_args.h"

#include "zarnic/relations/base_values.h"

namespace tovelin::zarnic::experimental {

RuleSpan command_location(std::string_view file, uint32_t line) { return RuleSpan::host(std::string(file), line, 1); }

// Fails if the expression does not evaluate, is not an i64, or is below 0. A count of 0 is passed
// on, and its meaning is left to the command.
Result<int64_t, core::EngineError> eval_variant_count(core::EGraph& egraph, const Expr& count) {
    TOVELIN_TRY_ASSIGN(auto evaluated, egraph.eval_expr(count));
    auto [sort, value] = std::move(evaluated);
    // The sort is checked before the unwrap below, which reads the value as an int64_t whatever
    // sort it came with.
    if (sort->name() != "i64") {
        const core::SortRef i64 = egraph.get_sort_by_type(typeid(int64_t));
        return Err(core::EngineError(core::TypeError(core::type_errors::Mismatch{count, i64, sort})));
    }
    const int64_t n = egraph.backend().base_values().unwrap<int64_t>(value);
    if (n < 0) return Err(core::EngineError(ParseError{count.span(), "Cannot extract negative number of variants"}));
    return n;
}

}  // namespace tovelin::zarnic::experimental
