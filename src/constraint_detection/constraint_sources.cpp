// constraint_detection/constraint_sources.cpp - registering constraints in a detection engine.
#include "constraint_detection/constraint_sources.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "ast/debug_writer.h"
#include "common/flat_hash.h"
#include "common/free_memory.h"
#include "common/interrupt.h"
#include "common/visit.h"
#include "engine_rules/detection/detection_rules.h"
#include "engine_rules/rule_helpers.h"
#include "engine_rules/rules/comprehension.h"
#include "engine_rules/rules/facts.h"
#include "engine_rules/rules/typing_rules.h"
#include "engine_rules/terms/patterns.h"
#include "engine_rules/terms/term_heads.h"
#include "model/problem/scalar_constraints.h"
#include "zarnic/core/prelude.h"

namespace tovelin::detection {

std::vector<zarnic::Action> type_assertion_actions(const TypeAssertionTable& table) {
    return engine::collect_typing_facts(table);
}

namespace {

using engine::DetectionCondition;
using engine::DetectionExpr;
using engine::DetectionExprBox;
using engine::RuleVarSet;
using Outputs = std::vector<zarnic::core::CommandOutput>;
using X = engine::ConstraintDetection;

template <typename T, typename... Items>
std::vector<T> moved_list(Items... items) {
    return engine::moved_list<T>(std::move(items)...);
}

DetectionExprBox comparison_term(engine::MathBinOp op, DetectionExprBox lhs, DetectionExprBox rhs) {
    return engine::term<X>(DetectionExpr::Bin{std::move(lhs), op, std::move(rhs)});
}

//! (set (constraint_sources term) (set-of (MkConstraintSource name domain))).
zarnic::Action source_action(zarnic::Expr term, zarnic::Expr sources) {
    return engine::set_action(engine::kConstraintSources, engine::expr_list(std::move(term)), std::move(sources));
}

}  // namespace

//! What a family's item holds beside its comparison: the source set of its
//! generic comparison, or an action as written.
struct FamilyPart {
    zarnic::Expr sources;
    std::optional<zarnic::Action> action;
};

//! One action of the constraints' batch: the source row of a comparison
//! term, kept as the term itself, or any other action as written. A single
//! comparison's source set is kept as its constraint's name alone, so that
//! the item of a constraint written by itself is three words: only a
//! family's items hold a part of their own.
struct LoadItem {
    DetectionExprBox comparison;  //!< empty for an action as written
    const std::string* single = nullptr;  //!< the constraint's name, for a Single source
    std::unique_ptr<FamilyPart> part;  //!< the sources or action of a family's item
};

LoadedConstraints::LoadedConstraints() = default;
LoadedConstraints::~LoadedConstraints() = default;

namespace {

LoadItem source_item(DetectionExprBox comparison, zarnic::Expr sources) {
    return LoadItem{std::move(comparison), nullptr,
                    std::make_unique<FamilyPart>(FamilyPart{std::move(sources), std::nullopt})};
}

zarnic::Expr single_source_set(engine::ConstraintSource source) {
    engine::ConstraintSources set;
    set.insert(std::move(source));
    return engine::TermCodec<engine::ConstraintSources>::to_expr(set);
}

//! The source set of a single comparison, the term single_source_set writes.
zarnic::Expr single_source_set(const std::string& name) {
    return single_source_set(engine::ConstraintSource{name, engine::ConstraintDomain{engine::ConstraintDomain::Single{}}});
}

//! Writes the source sets of single comparisons into a batch's store, each
//! as single_source_set writes it: (set-of (MkConstraintSource name (Single))).
class SingleSources {
public:
    explicit SingleSources(zarnic::core::TermActions& batch)
        : m_batch(batch),
          m_source_head(batch.head(engine::term_heads(engine::TermHeadsOf::ConstraintSource).heads[0])),
          m_set_head(batch.head("set-of")),
          m_single(batch.app(
              engine::term_heads(engine::TermHeadsOf::ConstraintDomain)
                  .heads[engine::ConstraintDomain{engine::ConstraintDomain::Single{}}.node.index()],
              {})) {}

    zarnic::TermId set_of(const std::string& name) {
        const std::array<zarnic::TermId, 2> source{m_batch.lit(zarnic::Literal::string(name)), m_single};
        const zarnic::TermId one = m_batch.app(m_source_head, source);
        return m_batch.app(m_set_head, std::span<const zarnic::TermId>(&one, 1));
    }

private:
    zarnic::core::TermActions& m_batch;
    zarnic::TermDag::Head m_source_head;
    zarnic::TermDag::Head m_set_head;
    zarnic::TermId m_single;
};

//! The leaves of an elements term, nested tuples flattened, left to right.
void subscript_leaves(const DetectionExprBox& term, std::vector<DetectionExprBox>& out) {
    std::vector<const DetectionExprBox*> stack{&term};
    while (!stack.empty()) {
        const DetectionExprBox* t = stack.back();
        stack.pop_back();
        if (const auto* tuple = (*t)->get_if<DetectionExpr::Tuple>()) {
            for (auto it = tuple->items.rbegin(); it != tuple->items.rend(); ++it) stack.push_back(&*it);
        } else {
            out.push_back(*t);
        }
    }
}

//! Registers a family: its generic comparison with a Family source and the
//! assertion of its conditions go to `actions`, and the rule that marks
//! every known member with its Instantiated source is added to the engine.
Result<Outputs, ConstraintDetectionError> add_family_sources(const engine::NamingEnv& env, zarnic::core::EGraph& egraph,
                                                             TypeAssertionTable& table, const model::Constraint& c,
                                                             const model::ComparisonFamily& family, uint64_t n,
                                                             std::vector<LoadItem>& actions) {
    model::FamilyComparisonView view = model::family_comparison(family.body);
    engine::BoundScope bound = engine::bind_scope_variable(env, view.lambda->pattern.inner);
    DetectionExprBox comparison = comparison_to_tv_expr(*view.comparison, bound.inner, table);
    DetectionExprBox elements = engine::name_tree_to_tv_expr<X>(bound.names);
    DetectionExprBox domain = engine::expression_to_tv_expr(family.domain->inner, bound.inner, &table);

    engine::ConstraintSource generic{c.name, engine::ConstraintDomain{engine::ConstraintDomain::Family{domain, elements}}};
    actions.push_back(source_item(comparison, single_source_set(std::move(generic))));

    std::vector<DetectionCondition> conditions =
        engine::stream_conditions(family.domain->inner, bound.names, bound.outer, &table);
    engine::Comprehension<X> built{engine::term<X>(DetectionExpr::Tuple{{elements, comparison}}), conditions};
    // A failed simplification keeps the comprehension as built.
    engine::Comprehension<X> comprehension = std::move(built);
    if (engine::ComprehensionSimplifier<X> simplify = engine::comprehension_simplifier<X>()) {
        if (auto simpler = simplify(comprehension)) comprehension = std::move(*simpler);
    }

    const auto* pair = comprehension.term->get_if<DetectionExpr::Tuple>();
    if (pair == nullptr || pair->items.size() != 2) {
        return Err(detection_error_from_conversion(engine::ZarnicConversionError::UnexpectedTerm{
            "instrumented comprehension term tuple of length 2", ast::plain_debug_text(*comprehension.term)}));
    }
    // The family's bound variables range over its domain: its conditions hold
    // for them, as a fold's conditions hold for the fold's own variables. So
    // the members of other families at this family's generic member (a big-M
    // constraint at the same subscripts) and the bounds of variables indexed
    // by it become known. The simplified conditions speak of those variables
    // when the simplified elements are still the family's own (a filter's
    // variable is then the family's); otherwise the conditions as built do.
    const bool own_elements = *pair->items[0] == *elements;
    actions.push_back(LoadItem{{}, nullptr, std::make_unique<FamilyPart>(FamilyPart{{}, engine::insert_action(
        engine::kAssertMany, engine::expr_list(engine::TermCodec<std::vector<DetectionCondition>>::to_expr(
                                 own_elements ? comprehension.conditions : conditions)))})});

    const RuleVarSet open = condition_pattern_vars(comprehension.conditions);
    std::vector<zarnic::Fact> query;
    query.reserve(comprehension.conditions.size());
    for (const DetectionCondition& cond : comprehension.conditions) query.push_back(condition_to_query_fact(cond, open));
    std::vector<DetectionExprBox> leaves;
    subscript_leaves(pair->items[0], leaves);
    std::vector<zarnic::Expr> subscripts;
    subscripts.reserve(leaves.size());
    for (const DetectionExprBox& s : leaves) subscripts.push_back(engine::to_rule_expr(*s, open));

    zarnic::Expr instantiated = zarnic::core::expr_call(
        "set-of", engine::expr_list(zarnic::core::expr_call(
                      "MkConstraintSource",
                      engine::expr_list(engine::TermCodec<std::string>::to_expr(c.name),
                                        zarnic::core::expr_call("Instantiated", engine::expr_list(engine::exprs_list_pattern(
                                                                                     std::move(subscripts))))))));
    const std::string rule = "constraint-" + c.name + "-" + std::to_string(n) + "-derived";
    auto added = engine::add_rule_to_ruleset(
        egraph, rule, engine::kConstraintPropagationRuleset, std::move(query),
        moved_list<zarnic::Action>(source_action(engine::to_rule_expr(*pair->items[1], open), std::move(instantiated))));
    if (!added.ok()) {
        return Err(detection_error_from_conversion(engine::ZarnicConversionError::from(std::move(added).error())));
    }
    return std::move(added).value();
}

//! Converts one constraint: its actions go to `actions`, a family's rule is
//! added to the engine (its outputs returned).
Result<Outputs, ConstraintDetectionError> convert_constraint(const engine::NamingEnv& env,
                                                             zarnic::core::EGraph& egraph, TypeAssertionTable& table,
                                                             const model::Constraint& c, uint64_t n,
                                                             std::vector<LoadItem>& actions) {
    model::ScalarConstraintBody support = model::constraint_support(c.body);
    if (const auto* single = std::get_if<model::ScalarComparison>(&support.body)) {
        DetectionExprBox lhs = engine::expression_to_tv_expr(single->left.expr()->inner, env, &table);
        DetectionExprBox rhs = engine::expression_to_tv_expr(single->right.expr()->inner, env, &table);
        DetectionExprBox comparison = comparison_term(engine::math_bin_op(model::sense_operator(single->sense.inner)),
                                                      std::move(lhs), std::move(rhs));
        actions.push_back(LoadItem{std::move(comparison), &c.name, nullptr});
        return Outputs{};
    }
    return add_family_sources(env, egraph, table, c, std::get<model::ComparisonFamily>(support.body), n, actions);
}

}  // namespace

DetectionExprBox comparison_to_tv_expr(const ast::Comparison<ast::TypedPhase>& comparison,
                                       const engine::NamingEnv& env, TypeAssertionTable& table) {
    DetectionExprBox lhs = engine::expression_to_tv_expr(comparison.lhs->inner, env, &table);
    DetectionExprBox rhs = engine::expression_to_tv_expr(comparison.rhs->inner, env, &table);
    return comparison_term(engine::math_bin_op(comparison.op.inner), std::move(lhs), std::move(rhs));
}

void pattern_vars(const DetectionExpr& term, RuleVarSet& out) {
    std::vector<const DetectionExpr*> stack{&term};
    while (!stack.empty()) {
        const DetectionExpr* t = stack.back();
        stack.pop_back();
        if (const auto* v = t->get_if<DetectionExpr::Var>()) {
            out.insert(v->var);
        } else if (const auto* tuple = t->get_if<DetectionExpr::Tuple>()) {
            for (auto it = tuple->items.rbegin(); it != tuple->items.rend(); ++it) stack.push_back(it->get());
        }
    }
}

RuleVarSet condition_pattern_vars(const std::vector<DetectionCondition>& conditions) {
    RuleVarSet out;
    for (const DetectionCondition& c : conditions) {
        if (const auto* let = std::get_if<DetectionCondition::Let>(&c.node)) pattern_vars(*let->lhs, out);
        if (const auto* in = std::get_if<DetectionCondition::BelongTo>(&c.node)) pattern_vars(*in->element, out);
    }
    return out;
}

zarnic::Fact condition_to_query_fact(const DetectionCondition& condition, const RuleVarSet& open) {
    return std::visit(
        Overloaded{
            [&](const DetectionCondition::Let& l) {
                return engine::eq_fact(engine::to_rule_expr(*l.lhs, open), engine::to_rule_expr(*l.rhs, open));
            },
            [&](const DetectionCondition::BelongTo& b) {
                return engine::holds_fact(zarnic::core::expr_call(
                    engine::kBelongTo,
                    engine::expr_list(engine::to_rule_expr(*b.element, open), engine::to_rule_expr(*b.set, open))));
            },
            [&](const DetectionCondition::SuchThat& s) {
                return engine::holds_fact(
                    zarnic::core::expr_call(engine::kHave, engine::expr_list(engine::to_rule_expr(*s.condition, open))));
            },
        },
        condition.node);
}

namespace {

std::atomic<bool> g_written_out{false};

//! The constraints' actions and the type facts as one batch, the terms
//! stored once each, a subterm that several facts name included. Each
//! constraint's actions are written into the batch as soon as it is
//! converted, while its terms are fresh in the cache, in the order the batch
//! runs them; the type facts follow, one per entry of the table.
class LoadBatch {
public:
    //! A batch whose encoder keeps the terms of the boxes `table` hashed by
    //! the table's numbers: a node the table has just looked up is found by
    //! the encoder without a map of its own.
    explicit LoadBatch(const TypeAssertionTable& table)
        : m_numbering(table), m_batch(engine::host_span()), m_encoder(std::in_place, m_batch, &m_numbering),
          m_singles(m_batch) {}

    //! Room for the terms of `items` actions and `typed` type facts, their
    //! terms some twelve nodes a constraint where the type facts' terms are
    //! the constraints' parts (x[i, 0] + x[i, 1] <= 1 and its name), and for
    //! `boxes` boxes hashed by the table in all. A batch of larger terms
    //! grows past it as it goes.
    void reserve(size_t items, size_t typed, size_t boxes) {
        m_batch.reserve(2 * typed + 4 * items, items + typed);
        // The boxes met are those the table hashed, which it numbers, and
        // the comparisons' own (and the terms of larger sides).
        m_encoder->reserve(items, boxes);
    }

    void add(const LoadItem& item) {
        if (!item.comparison.empty()) {
            const zarnic::TermId term = m_encoder->encode(item.comparison);
            const zarnic::TermId sources = item.single != nullptr ? m_singles.set_of(*item.single) : m_batch.expr(item.part->sources);
            m_batch.set(engine::kConstraintSources, std::span<const zarnic::TermId>(&term, 1), sources);
        } else if (const auto* set = std::get_if<zarnic::Action::Set>(&item.part->action->node)) {
            m_args.clear();
            for (const zarnic::Expr& a : set->args) m_args.push_back(m_batch.expr(a));
            m_batch.set(set->table, m_args, m_batch.expr(set->value));
        } else {
            const auto& call = std::get<zarnic::Action::Expr>(item.part->action->node);
            m_batch.call(m_batch.expr(call.expr));
        }
    }

    //! Runs the batch, the type facts of `table` last; a batch whose literals
    //! the store would not keep apart (-0.0 beside 0.0, NaNs) runs written
    //! out instead, from `items` and `table`, with the same rows.
    Result<void, zarnic::core::EngineError> run(zarnic::core::EGraph& egraph, const TypeAssertionTable& table,
                                                std::vector<LoadItem>& items, size_t* failed);

private:
    class TableNumbering final : public engine::BoxNumbering<X> {
    public:
        explicit TableNumbering(const TypeAssertionTable& table) : m_table(table) {}
        std::optional<uint32_t> number(const DetectionExpr* node) const override { return m_table.box_number(node); }

    private:
        const TypeAssertionTable& m_table;
    };

    TableNumbering m_numbering;
    zarnic::core::TermActions m_batch;
    //! Dropped once the type facts are written, before the batch runs.
    std::optional<engine::StoredExprEncoder<X>> m_encoder;
    SingleSources m_singles;
    std::vector<zarnic::TermId> m_args;
};

Result<void, zarnic::core::EngineError> LoadBatch::run(zarnic::core::EGraph& egraph, const TypeAssertionTable& table,
                                                       std::vector<LoadItem>& items, size_t* failed) {
    // Entries recorded alike share their type term's box: each box is
    // encoded once (the table holds the boxes while their addresses key this).
    FlatHashMap<const engine::TVType<X>*, zarnic::TermId> type_terms;
    for (const auto& [t, entry] : table.entries()) {
        // The entries come in about the order their boxes were numbered.
        const zarnic::TermId term = m_encoder->encode_numbered(t.term, t.box);
        auto [known, fresh] = type_terms.try_emplace(entry.type_term.get(), 0);
        if (fresh) known->second = m_encoder->encode_type(*entry.type_term);
        m_batch.set(engine::kTypeOf, std::span<const zarnic::TermId>(&term, 1), known->second);
    }
    m_encoder.reset();
    if (m_batch.exact() && !g_written_out.load(std::memory_order_relaxed))
        return zarnic::core::run_term_actions(egraph, m_batch, failed);
    std::vector<zarnic::Action> actions;
    actions.reserve(items.size() + table.size());
    for (LoadItem& item : items) {
        if (!item.comparison.empty()) {
            actions.push_back(source_action(engine::TermCodec<DetectionExpr>::to_expr(*item.comparison),
                                            item.single != nullptr ? single_source_set(*item.single)
                                                                   : std::move(item.part->sources)));
        } else {
            actions.push_back(std::move(*item.part->action));
        }
    }
    for (zarnic::Action& a : type_assertion_actions(table)) actions.push_back(std::move(a));
    return zarnic::core::run_action_batch(egraph, std::move(actions), failed);
}

//! The constraints converted before the type table makes room for the rest.
constexpr uint64_t kConstraintsBeforeReserve = 64;
//! The most entries a constraint is taken to add, past which no room is made.
constexpr size_t kMostEntriesReserved = 16;

//! Makes room in `table` and `batch` for the entries, actions and type facts
//! of the `total` constraints, the first kConstraintsBeforeReserve of which
//! added `added` entries to the table, hashed `hashed` boxes there and gave
//! `items` actions, taken as alike: many constraints written one by one then
//! grow the table and the batch without a rehash. Constraints larger than kMostEntriesReserved
//! entries each get no room made.
void reserve_ahead(TypeAssertionTable& table, LoadBatch& batch, size_t added, size_t hashed, size_t items,
                   size_t total) {
    constexpr size_t done = kConstraintsBeforeReserve;
    if (total <= 2 * done) return;
    const size_t each = (added + done - 1) / done;
    if (each > kMostEntriesReserved) return;
    const size_t rest = total - done;
    const size_t terms = table.size() + each * rest;
    // A constraint hashes a few boxes more than it adds entries (the leaves
    // it shares with others, met anew under its own nodes).
    const size_t boxes_each = std::min((hashed + done - 1) / done, 2 * kMostEntriesReserved);
    const size_t boxes = table.boxes() + boxes_each * rest;
    table.reserve(terms, boxes);
    const size_t actions = (items + done - 1) / done;
    batch.reserve(items + actions * rest, terms, boxes);
}

}  // namespace

bool set_loading_written_out(bool on) { return g_written_out.exchange(on, std::memory_order_relaxed); }

Result<Outputs, ConstraintDetectionError> add_constraint_sources(const engine::NamingEnv& env,
                                                                 zarnic::core::EGraph& egraph,
                                                                 TypeAssertionTable& table,
                                                                 const model::Problem& problem,
                                                                 LoadedConstraints& loaded) {
    for (std::string_view set : {engine::kModelAnalysisRuleset, engine::kConstraintPropagationRuleset}) {
        if (auto r = engine::add_ruleset_if_absent(egraph, set); !r.ok()) {
            return Err(detection_error_from_conversion(engine::ZarnicConversionError::from(std::move(r).error())));
        }
    }
    std::vector<LoadItem>& actions = loaded.items;
    actions.clear();
    // The constraint whose conversion gave each action (a type fact: none).
    std::vector<const ast::Located<model::Constraint>*> owners;
    Outputs outputs;
    auto framed = [](ConstraintDetectionError e, const ast::Located<model::Constraint>& constraint) {
        e.push_frame(DetectionCallstackItem::RegisterConstraint{constraint.inner.name, constraint.source_span});
        return e;
    };
    size_t total = 0;
    for (const auto& [name, constraints] : problem.constraint_map) total += constraints.size();
    // Room for an action per constraint, what a single comparison gives (a
    // family gives two): many constraints written one by one move none.
    actions.reserve(total);
    owners.reserve(total);
    const size_t typed_first = table.size();
    const size_t hashed_first = table.boxes();
    LoadBatch batch(table);
    uint64_t n = 0;
    for (const auto& [name, constraints] : problem.constraint_map) {
        for (const ast::Located<model::Constraint>& constraint : constraints) {
            poll_cancellation();
            if (n % 64 == 63) keep_heap_ahead();
            if (n == kConstraintsBeforeReserve) {
                reserve_ahead(table, batch, table.size() - typed_first, table.boxes() - hashed_first, actions.size(),
                              total);
            }
            const size_t typed_before = table.size();
            const size_t actions_before = actions.size();
            try {
                auto converted = convert_constraint(env, egraph, table, constraint.inner, n++, actions);
                if (!converted.ok()) return Err(framed(std::move(converted).error(), constraint));
                for (auto& o : *converted) outputs.push_back(std::move(o));
            } catch (const engine::DetectionTermTooLarge&) {
                // Detection only adds hints: a constraint too large to convert gets
                // none, and the types of its parts are not asserted.
                table.truncate(typed_before);
                actions.erase(actions.begin() + static_cast<ptrdiff_t>(actions_before), actions.end());
                continue;
            }
            for (size_t i = actions_before; i < actions.size(); ++i) batch.add(actions[i]);
            owners.resize(actions.size(), &constraint);
        }
    }
    size_t failed = actions.size() + table.size();
    if (auto ran = batch.run(egraph, table, actions, &failed); !ran.ok()) {
        ConstraintDetectionError e =
            detection_error_from_conversion(engine::ZarnicConversionError::from(std::move(ran).error()));
        if (failed < owners.size()) return Err(framed(std::move(e), *owners[failed]));
        return Err(std::move(e));
    }
    return outputs;
}

}  // namespace tovelin::detection
