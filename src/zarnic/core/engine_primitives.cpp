// zarnic/core/engine_primitives.cpp - the engine's own primitives.
//
// They compare or order raw Values: for e-class ids that is the canonical id,
// not any meaning of the value.
#include <typeindex>

#include "zarnic/core/atom_typing.h"
#include "zarnic/core/egraph.h"
#include "zarnic/core/term_validators.h"
#include "zarnic/relations/base_values.h"

namespace tovelin::zarnic::core {

namespace {

using Args = std::span<const Value>;
using Out = std::optional<Value>;

//! Two inputs of one sort; the result has `output`, or the inputs' sort when absent.
Out not_equal(Value a, Value b);
// Declared ahead of the class because its member functions compare m_body with these addresses.
Out ordering_min(Value a, Value b);
Out ordering_max(Value a, Value b);

// One class serves all five primitives. The body computes the result, and its address also decides
// the traits reported below, so a new body with such a trait must be added to the comparisons.
class EnginePrimitive final : public Primitive {
public:
    using Body = Out (*)(Value a, Value b);
    EnginePrimitive(std::string_view name, std::optional<SortRef> output, Body body)
        : m_name(name), m_output(std::move(output)), m_body(body) {}

    std::string_view name() const override { return m_name; }
    std::unique_ptr<AtomTyping> type_constraints(const RuleSpan& span) const override {
        // The 3 counts both inputs and the result, whereas apply receives the two inputs alone.
        return std::make_unique<UniformSignature>(3, span, std::string(m_name), std::nullopt, m_output);
    }
    Out apply(ExecutionState&, PrimitiveContext, Args args) const override {
        check_arity(args, 2);
        return m_body(args[0], args[1]);
    }
    bool depends_on_call_order() const override { return false; }
    // True for "!=" alone. "bool-!=" yields a value for equal inputs as well, so its having a
    // result does not show that they differ.
    bool is_value_inequality() const override { return m_body == &not_equal; }
    ValuePairFn value_pair_function() const override { return m_body; }
    bool gives_an_argument_or_stored() const override { return m_body == &ordering_min || m_body == &ordering_max; }

private:
    // A view, not a copy: the name must outlive the primitive, as the literals given at
    // registration do.
    std::string_view m_name;
    std::optional<SortRef> m_output;
    Body m_body;
};

// Used as a filter: reps 3 and 5 give the unit value 0, while 4 and 4 give no value.
Out not_equal(Value a, Value b) { return a.rep != b.rep ? Out(Value(0)) : std::nullopt; }
Out bool_not_equal(Value a, Value b) { return Value(a.rep != b.rep ? 1 : 0); }
Out value_eq(Value a, Value b) { return a.rep == b.rep ? Out(Value(0)) : std::nullopt; }
// On a tie both bodies return b, whose rep equals a's, so the choice does not show.
Out ordering_min(Value a, Value b) { return a.rep < b.rep ? a : b; }
Out ordering_max(Value a, Value b) { return a.rep > b.rep ? a : b; }

// On terms, equal ids are equal terms, as equal Values are equal values.
std::optional<TermId> not_equal_term(TermDag& dag, std::span<const TermId> args) {
    // Equal ids give no term, just as not_equal gives no value; a wrong argument count is also
    // answered with none.
    if (args.size() != 2 || args[0] == args[1]) return std::nullopt;
    return dag.lit(Literal::unit());
}
std::optional<TermId> bool_not_equal_term(TermDag& dag, std::span<const TermId> args) {
    if (args.size() != 2) return std::nullopt;
    return dag.lit(Literal::boolean(args[0] != args[1]));
}

}  // namespace

void add_engine_primitives(EGraph& egraph) {
    // The sorts are found by C++ type, so those of Unit and bool have to be registered before this
    // runs.
    SortRef unit = egraph.get_sort_by_type(typeid(Unit));
    SortRef boolean = egraph.get_sort_by_type(typeid(bool));
    egraph.add_primitive(std::make_unique<EnginePrimitive>("!=", unit, not_equal), make_validator(not_equal_term));
    egraph.add_primitive(std::make_unique<EnginePrimitive>("bool-!=", boolean, bool_not_equal),
                         make_validator(bool_not_equal_term));
    egraph.add_primitive(std::make_unique<EnginePrimitive>("value-eq", unit, value_eq));
    // With no output sort given, the result takes the sort of the inputs, which fits a body that
    // returns one of them.
    egraph.add_primitive(std::make_unique<EnginePrimitive>("ordering-min", std::nullopt, ordering_min));
    egraph.add_primitive(std::make_unique<EnginePrimitive>("ordering-max", std::nullopt, ordering_max));
}

}  // namespace tovelin::zarnic::core
