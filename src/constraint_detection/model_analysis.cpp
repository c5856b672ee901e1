// constraint_detection/model_analysis.cpp - type facts, axis lengths and bound facts of a problem's declarations.
#include "constraint_detection/model_analysis.h"

#include <atomic>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/internal_error.h"
#include "engine_rules/conversion/lambda_rule_expr.h"
#include "engine_rules/variable_names.h"
#include "typing/newtypes/bounds.h"
#include "typing/typed.h"
#include "engine_rules/detection/detection_rules.h"
#include "engine_rules/rule_helpers.h"
#include "engine_rules/rules/comprehension.h"
#include "engine_rules/rules/facts.h"
#include "engine_rules/rules/typing_rules.h"
#include "engine_rules/terms/constraint_terms.h"
#include "engine_rules/terms/patterns.h"
#include "zarnic/core/prelude.h"
#include "zarnic/experimental/interface.h"

namespace tovelin::detection {

namespace {

using engine::DetectionExpr;
using engine::DetectionExprBox;
using X = engine::ConstraintDetection;
using zarnic::core::expr_call;
using zarnic::core::expr_var;
using Done = Result<void, ConstraintDetectionError>;

std::atomic<bool> g_batched{true};

Done engine_failure(zarnic::core::EngineError e) {
    return Err(detection_error_from_conversion(engine::ZarnicConversionError::from(std::move(e))));
}

//! Runs the actions as one batch: ground sets and unions, which need no
//! resolving of their own, run as planned from the actions themselves.
Done run(zarnic::core::EGraph& egraph, std::vector<zarnic::Action> actions) {
    auto r = zarnic::core::run_action_batch(egraph, std::move(actions));
    if (!r.ok()) return engine_failure(std::move(r).error());
    return {};
}

zarnic::Expr encode(const DetectionExpr& e) { return engine::TermCodec<DetectionExpr>::to_expr(e); }

zarnic::Expr fvar_term(Symbol name) { return encode(*engine::term<X>(DetectionExpr::FVar{name})); }

zarnic::Action type_of_action(zarnic::Expr e, const engine::TVType<X>& type) {
    return engine::set_action(engine::kTypeOf, engine::expr_list(std::move(e)),
                              engine::TermCodec<engine::TVType<X>>::to_expr(type));
}

//! (have (Bin b Leq p)) for a lower bound b of p, (have (Bin p Leq b)) for an upper one.
zarnic::Action have_leq_action(bool lower, zarnic::Expr bound, zarnic::Expr element) {
    zarnic::Expr leq = lower ? engine::bin_pattern(engine::MathBinOp::Leq, std::move(bound), std::move(element))
                             : engine::bin_pattern(engine::MathBinOp::Leq, std::move(element), std::move(bound));
    return engine::insert_action(engine::kHave, engine::expr_list(std::move(leq)));
}

zarnic::Fact belong_to_fact(zarnic::Expr element, zarnic::Expr domain) {
    return engine::holds_fact(expr_call(engine::kBelongTo, engine::expr_list(std::move(element), std::move(domain))));
}

//! (Call PLenAt (Exprs (FVar x) (Scalar j))): the length of axis j of x.
zarnic::Expr len_at(Symbol x, size_t axis) {
    const zarnic::Expr args[] = {fvar_term(x), engine::scalar_float_pattern(static_cast<double>(axis))};
    return engine::exprs_term(engine::MathPrimOp::LenAt, args);
}

//! One way of naming the elements of an array or dictionary variable.
struct IndexPattern {
    zarnic::Expr pattern;               //!< x indexed by the index variables
    std::vector<zarnic::Fact> facts;    //!< binds them to the valid indices
    std::vector<std::string> per_position;  //!< the index variables, one per position
    std::optional<std::string> whole;   //!< or one variable for the whole index
    const char* label;
    std::vector<zarnic::Expr> components;  //!< the index component at each position
};

std::vector<zarnic::Expr> vars(const std::vector<std::string>& names) {
    std::vector<zarnic::Expr> out;
    out.reserve(names.size());
    for (const std::string& n : names) out.push_back(expr_var(n));
    return out;
}

//! The patterns of an array or dictionary variable x with `arity` index
//! positions whose position j ranges over domains[j] (or, without domains,
//! whose whole index ranges over `keys`).
std::vector<IndexPattern> index_patterns(Symbol x, size_t arity, const std::vector<zarnic::Expr>& domains,
                                         const std::optional<zarnic::Expr>& keys, uint64_t split_suffix) {
    std::vector<IndexPattern> out;
    std::vector<std::string> positions;
    for (size_t j = 0; j < arity; ++j) positions.push_back("?i_" + std::to_string(j));
    auto in_domains = [&](const std::vector<std::string>& names, std::vector<zarnic::Fact>& facts) {
        if (!domains.empty()) {
            for (size_t j = 0; j < arity; ++j) facts.push_back(belong_to_fact(expr_var(names[j]), domains[j]));
        } else if (arity == 1) {
            facts.push_back(belong_to_fact(expr_var(names[0]), *keys));
        } else {
            facts.push_back(belong_to_fact(engine::tuple_pattern(vars(names)), *keys));
        }
    };
    IndexPattern components{engine::subscript_pattern(fvar_term(x), vars(positions)), {}, positions, std::nullopt,
                            "components", vars(positions)};
    in_domains(positions, components.facts);
    out.push_back(std::move(components));
    if (arity < 2) return out;

    const std::string whole = "?i-tup";
    zarnic::Expr whole_subscript = engine::subscript_pattern_var(fvar_term(x), Symbol(whole));
    zarnic::Expr whole_index = engine::tuple_pattern(expr_var(whole));
    // A dictionary's whole key ranges over its key set, an array's over the tuple of its axes.
    zarnic::Expr domain_tuple = keys ? *keys : engine::tuple_pattern(domains);
    IndexPattern opaque{whole_subscript, {}, {}, whole, "opaque", {}};
    opaque.facts.push_back(belong_to_fact(whole_index, domain_tuple));
    // Position j of the whole index: (Subscript (Tuple ?i-tup) (Exprs (Scalar j)) (MkNoExt)).
    for (size_t j = 0; j < arity; ++j) {
        opaque.components.push_back(engine::subscript_pattern(
            whole_index, engine::moved_list<zarnic::Expr>(engine::scalar_float_pattern(static_cast<double>(j)))));
    }
    out.push_back(std::move(opaque));

    std::vector<std::string> split;
    for (size_t j = 0; j < arity; ++j) split.push_back("s_" + std::to_string(j) + "_" + std::to_string(split_suffix));
    IndexPattern tuple{whole_subscript, {}, {}, whole, "tuple", vars(split)};
    tuple.facts.push_back(engine::eq_fact(whole_index, engine::tuple_pattern(vars(split))));
    in_domains(split, tuple.facts);
    out.push_back(std::move(tuple));
    return out;
}

//! What a bound literal allows: none when it is no bound at all.
Result<bool, ConstraintDetectionError> bound_applies(const model::DecisionVarBound& bound, Symbol name, bool lower) {
    if (bound.kind != model::DecisionVarBound::Kind::Scalar) return true;
    auto constant = model::expect_constant_number(bound.expr->inner);
    if (!constant.ok()) return true;
    const double v = *constant;
    const char* side = lower ? "lower" : "upper";
    auto invalid = [&](const char* text) {
        return Err(detection_error_from_model(model::model_error(
            model::ModelErrorMessage::InvalidNonFiniteBound{name, side, text})));
    };
    if (std::isnan(v)) return invalid("NaN");
    if (lower && v == INFINITY) return invalid("+inf");
    if (!lower && v == -INFINITY) return invalid("-inf");
    return std::isfinite(v);
}

class Analysis {
public:
    Analysis(zarnic::core::EGraph& egraph, const engine::NamingEnv& env, TypeAssertionTable& table)
        : m_egraph(egraph), m_env(env), m_table(table) {}

    //! A bound, a length, a key set or a definition as the constraints hold
    //! it, its types recorded.
    DetectionExprBox part(const TExprBox& e) { return engine::constraint_part_to_term<X>(e, m_env, &m_table); }
    engine::TVType<X> convert(const TType& t) { return engine::type_to_tv_type(t, m_env, &m_table); }

    Done decision_variable(const model::DecisionVariable& v) {
        if (auto r = stage(type_of_action(fvar_term(v.name), convert(v.to_type()))); !r.ok()) return r;
        if (const auto* array = std::get_if<model::DecisionVarRepr::Array>(&v.repr.repr)) {
            const auto& dims = array->shape.inner;
            if (dims.empty()) return scalar_bounds(v);
            std::vector<zarnic::Expr> lengths;
            for (size_t axis = 0; axis < dims.size(); ++axis) {
                zarnic::Expr length = encode(*part(dims[axis]));
                if (auto r = flush(); !r.ok()) return r;
                // The axis's length term is made once: the rewrite, the universe and the patterns copy it.
                zarnic::Expr at = len_at(v.name, axis);
                auto rewrite = engine::add_rewrite_to_ruleset(m_egraph, engine::kModelAnalysisRuleset, {}, at, length);
                if (!rewrite.ok()) return engine_failure(std::move(rewrite).error());
                auto universe = [](zarnic::Expr e) {
                    return engine::insert_action("universe_Expr", engine::expr_list(std::move(e)));
                };
                if (auto r = stage(universe(at)); !r.ok()) return r;
                if (auto r = stage(universe(length)); !r.ok()) return r;
                lengths.push_back(std::move(at));
            }
            return element_bounds(v, index_patterns(v.name, dims.size(), lengths, std::nullopt, next_suffix()));
        }
        const auto& keys = std::get<model::DecisionVarRepr::Dict>(v.repr.repr).keys;
        size_t arity = 1;
        std::optional<std::vector<zarnic::Expr>> domains;
        if (const auto* by_type = std::get_if<ast::DecisionVarKeys::Type>(&keys.keys)) {
            arity = key_arity(by_type->spec);
            domains = key_type_domains(model::key_type(keys));
        } else {
            const ast::DictKeyExpression& by_expr = *std::get<ast::DecisionVarKeys::Expr>(keys.keys).keys;
            arity = key_arity(by_expr.key_type);
            domains = key_expression_domains(by_expr.inner.expr, arity);
        }
        if (domains && domains->size() != arity) domains.reset();
        const zarnic::Expr args[] = {fvar_term(v.name)};
        zarnic::Expr key_set = engine::exprs_term(engine::MathPrimOp::DictKeys, args);
        return element_bounds(
            v, index_patterns(v.name, arity, domains ? *domains : std::vector<zarnic::Expr>{}, key_set, next_suffix()));
    }

    Done placeholder(const model::Placeholder& p) {
        return stage(type_of_action(fvar_term(p.name), convert(p.to_type())));
    }

    //! Runs the facts staged, in the order they were staged, as one batch.
    Done flush() {
        if (m_staged.empty()) return {};
        return run(m_egraph, std::exchange(m_staged, {}));
    }

    //! Runs as a batch of its own: its union's rebuild comes before the next one's facts.
    Done named_expr(const model::NamedExpr& n) {
        zarnic::Expr name = fvar_term(n.name);
        zarnic::Expr definition = encode(*part(n.definition));
        if (auto r = flush(); !r.ok()) return r;
        return run(m_egraph, moved(type_of_action(name, convert(typing::type_annotation(n.definition))),
                                   engine::union_action(name, definition)));
    }

private:
    template <typename K>
    static size_t key_arity(const ast::DictKeySpec<K>& spec) {
        if (const auto* tuple = std::get_if<typename ast::DictKeySpec<K>::Tuple>(&spec.spec)) {
            return tuple->kinds.size();
        }
        return 1;
    }

    //! The set of each key position of keys given by type, read off the
    //! position's type (a natural range's bound converted, a category label's
    //! labels); none when a position has no set, or when there are none.
    std::optional<std::vector<zarnic::Expr>> key_type_domains(const TType& key) {
        std::vector<const TType*> positions;
        if (const auto* tuple = key.get_if<TType::Tuple>()) {
            for (const auto& c : tuple->components) positions.push_back(&c->inner);
        } else {
            positions.push_back(&key);
        }
        if (positions.empty()) return std::nullopt;
        std::vector<zarnic::Expr> out;
        out.reserve(positions.size());
        for (const TType* t : positions) {
            auto set = engine::domain_type_to_term<X>(*t, m_env, &m_table);
            if (!set) return std::nullopt;
            out.push_back(encode(**set));
        }
        return out;
    }

    //! The terms of the key positions of keys given as an expression (such as
    //! a category label, or a tuple of them): the whole expression for one
    //! position, else the components of a tuple (seen through its conversion
    //! to a stream) with one per position; none for any other expression.
    std::optional<std::vector<zarnic::Expr>> key_expression_domains(const TExprBox& keys, size_t arity) {
        std::vector<zarnic::Expr> out;
        if (arity == 1) {
            out.push_back(encode(*part(keys)));
            return out;
        }
        const TExprBox* e = &keys;
        if (const auto* s = (*e)->inner.get_if<TExpr::ToStream>()) e = &s->operand;
        const auto* tuple = (*e)->inner.get_if<TExpr::Tuple>();
        if (tuple == nullptr || tuple->components.size() != arity) return std::nullopt;
        for (const TExprBox& c : tuple->components) out.push_back(encode(*part(c)));
        return out;
    }

    template <typename... A>
    static std::vector<zarnic::Action> moved(A... actions) {
        return engine::moved_list<zarnic::Action>(std::move(actions)...);
    }

    //! The facts of the declarations (types, bounds, lengths) wait for the
    //! next rule, named expression or the end, and then run as one batch:
    //! they set or insert rows under keys of their own (the terms they share
    //! are found or made once either way), and no rule runs or is added
    //! between them, so one batch leaves the rows, ids and fresh names that
    //! a batch each leaves, without a merge of the engine each.
    Done stage(zarnic::Action action) {
        m_staged.push_back(std::move(action));
        if (g_batched.load(std::memory_order_relaxed)) return {};
        return flush();
    }

    //! The suffix of one variable's split variables: unique within the run.
    uint64_t next_suffix() { return m_split_suffix++; }

    //! The bound of a scalar variable, or of every element matched by a
    //! pattern; a function bound of an element appends to `query` the facts
    //! that bind its parameters to the element's index components.
    std::optional<zarnic::Expr> bound_term(const model::DecisionVarBound& bound, const IndexPattern* at,
                                           std::vector<zarnic::Fact>* query = nullptr) {
        using Kind = model::DecisionVarBound::Kind;
        switch (bound.kind) {
            case Kind::Scalar: return encode(*part(bound.expr));
            case Kind::Tensor:
            case Kind::Dict: {
                if (at == nullptr) {
                    throw InternalError(
                        "internal error: entered unreachable code: Scalar decision variable cannot have Tensor or Dict "
                        "bounds");
                }
                zarnic::Expr base = encode(*part(bound.expr));
                return at->whole ? engine::subscript_pattern_var(std::move(base), Symbol(*at->whole))
                                 : engine::subscript_pattern(std::move(base), vars(at->per_position));
            }
            case Kind::Func: {
                if (at != nullptr) {
                    engine::LambdaRuleExpr opened = engine::lambda_to_detection_rule_expr(
                        typing::LambdaExpression{bound.expr}, at->components, m_env, &m_table);
                    // A one-place index is passed to the function as it is, not as a
                    // tuple of one: the parameter stands for the component itself
                    // (a one-element tuple would also be a term the e-graph never
                    // holds, and the rule would never fire).
                    if (at->components.size() == 1 && opened.bindings.size() == 1) {
                        opened.bindings.front().value = at->components.front();
                    }
                    for (engine::RuleBinding& b : opened.bindings) {
                        query->push_back(engine::eq_fact(expr_var(std::string(engine::rule_var_name(b.var).str())),
                                                         std::move(b.value)));
                    }
                    return std::move(opened.body);
                }
                zarnic::Expr nil = engine::tuple_pattern(std::vector<zarnic::Expr>{});
                return expr_call("App", engine::expr_list(encode(*part(bound.expr)), std::move(nil)));
            }
        }
        return std::nullopt;
    }

    Done scalar_bounds(const model::DecisionVariable& v) {
        for (bool lower : {true, false}) {
            const model::DecisionVarBound& bound = lower ? v.lower_bound : v.upper_bound;
            auto applies = bound_applies(bound, v.name, lower);
            if (!applies.ok()) return Err(std::move(applies).error());
            if (!*applies) continue;
            std::optional<zarnic::Expr> b = bound_term(bound, nullptr);
            if (!b) continue;
            if (auto r = stage(have_leq_action(lower, std::move(*b), fvar_term(v.name))); !r.ok()) return r;
        }
        return {};
    }

    //! The bound rules of an array or dictionary variable: one per side and
    //! pattern, except that the two sides of a pattern share one rule (its
    //! query, and the have facts of both sides as its actions) when neither
    //! bound is a function, whose parameters add facts of their own to the
    //! query. Declaring, lowering and planning a rule costs far more than
    //! one more action, and most array variables are bounded on both sides
    //! (every binary variable).
    Done element_bounds(const model::DecisionVariable& v, const std::vector<IndexPattern>& patterns) {
        static constexpr const char* kKinds[] = {"scalar", "tensor", "dict", "func"};
        struct Side {
            bool lower;
            const model::DecisionVarBound* bound;
            //! The bound term at each pattern (none where the pattern takes no rule).
            std::vector<std::optional<zarnic::Expr>> terms;
            std::vector<std::vector<zarnic::Fact>> queries;
        };
        std::vector<Side> sides;
        const auto kind = [&](const Side& s) { return kKinds[static_cast<size_t>(s.bound->kind)]; };
        const auto add = [&](std::string name, std::vector<zarnic::Fact> query,
                             std::vector<zarnic::Action> actions) -> Done {
            if (auto r = flush(); !r.ok()) return r;
            auto added = engine::add_rule_to_ruleset(m_egraph, name, engine::kModelAnalysisRuleset, std::move(query),
                                                     std::move(actions));
            if (!added.ok()) return engine_failure(std::move(added).error());
            return {};
        };
        // A rule per side and per pattern whose term was made.
        const auto add_apart = [&]() -> Done {
            for (Side& side : sides) {
                for (size_t i = 0; i < side.terms.size(); ++i) {
                    if (!side.terms[i]) continue;
                    const IndexPattern& p = patterns[i];
                    std::string name = std::string(side.lower ? "lower-bound-" : "upper-bound-") +
                                       std::string(v.name.str()) + "-" + p.label + "-" + kind(side);
                    if (auto r = add(std::move(name), std::move(side.queries[i]),
                                     moved(have_leq_action(side.lower, std::move(*side.terms[i]), p.pattern)));
                        !r.ok()) {
                        return r;
                    }
                }
            }
            return {};
        };
        // The bound terms are made side by side, pattern by pattern, in the
        // order the types they record have always come in.
        try {
            for (bool lower : {true, false}) {
                const model::DecisionVarBound& bound = lower ? v.lower_bound : v.upper_bound;
                auto applies = bound_applies(bound, v.name, lower);
                if (!applies.ok()) return Err(std::move(applies).error());
                if (!*applies) continue;
                sides.push_back(Side{lower, &bound, {}, {}});
                Side& side = sides.back();
                for (const IndexPattern& p : patterns) {
                    std::vector<zarnic::Fact> query = p.facts;
                    side.terms.push_back(bound_term(bound, &p, &query));
                    side.queries.push_back(std::move(query));
                }
            }
        } catch (const engine::DetectionTermTooLarge&) {
            // A bound too large to convert is left out, and the bounds made
            // before it still hold: a lower bound whose upper bound is too
            // large bounds the elements as it would with no upper bound.
            if (auto r = add_apart(); !r.ok()) return r;
            throw;
        }
        using Kind = model::DecisionVarBound::Kind;
        const bool shared = sides.size() == 2 && sides[0].bound->kind != Kind::Func && sides[1].bound->kind != Kind::Func;
        if (shared) {
            Side& lower = sides[0];
            Side& upper = sides[1];
            for (size_t i = 0; i < patterns.size(); ++i) {
                const IndexPattern& p = patterns[i];
                std::vector<zarnic::Action> actions;
                if (lower.terms[i]) actions.push_back(have_leq_action(true, std::move(*lower.terms[i]), p.pattern));
                if (upper.terms[i]) actions.push_back(have_leq_action(false, std::move(*upper.terms[i]), p.pattern));
                if (actions.empty()) continue;
                std::string name = "bounds-" + std::string(v.name.str()) + "-" + p.label + "-" + kind(lower) + "-" +
                                   kind(upper);
                if (auto r = add(std::move(name), std::move(lower.queries[i]), std::move(actions)); !r.ok()) return r;
            }
            return {};
        }
        return add_apart();
    }

    zarnic::core::EGraph& m_egraph;
    const engine::NamingEnv& m_env;
    TypeAssertionTable& m_table;
    uint64_t m_split_suffix = 0;
    std::vector<zarnic::Action> m_staged;
};

//! Runs one declaration's part; a declaration too large to convert adds
//! nothing more, and the types of its parts are not asserted.
template <typename F>
Done guarded(TypeAssertionTable& table, F&& part) {
    const size_t typed_before = table.size();
    try {
        return std::forward<F>(part)();
    } catch (const engine::DetectionTermTooLarge&) {
        table.truncate(typed_before);
        return {};
    }
}

}  // namespace

bool set_declaration_facts_batched(bool on) { return g_batched.exchange(on); }

Done build_model_analysis_program(const model::Problem& problem, zarnic::core::EGraph& egraph,
                                  const engine::NamingEnv& env, TypeAssertionTable& table) {
    if (auto r = engine::add_ruleset_if_absent(egraph, engine::kModelAnalysisRuleset); !r.ok()) {
        return engine_failure(std::move(r).error());
    }
    Analysis analysis(egraph, env, table);
    for (const auto& [name, v] : problem.ns.decision_vars) {
        if (auto r = guarded(table, [&] { return analysis.decision_variable(v.inner); }); !r.ok()) {
            // The facts staged before the failure run before it is reported,
            // as they did in batches of their own.
            if (auto ran = analysis.flush(); !ran.ok()) return ran;
            return r;
        }
    }
    for (const auto& [name, p] : problem.ns.placeholders) {
        if (auto r = guarded(table, [&] { return analysis.placeholder(p.inner); }); !r.ok()) return r;
    }
    for (const auto& [name, n] : problem.ns.named_exprs) {
        if (auto r = guarded(table, [&] { return analysis.named_expr(n.inner); }); !r.ok()) return r;
    }
    return analysis.flush();
}

}  // namespace tovelin::detection
