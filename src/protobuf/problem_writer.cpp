// protobuf/problem_writer.cpp - the problem writer and the declaration writer.
#include "protobuf/problem_writer.h"

#include <limits>

#include "common/stack_room.h"
#include "model/problem/category_label_entries.h"
#include "protobuf/codec.h"
#include "protobuf/expr_writer.h"

namespace tovelin::protobuf {
namespace {

using model::DependencyGraph;
using model::ParameterId;

// Turns an enumerator into its wire number by adding one to its underlying value, so a value of 0
// is written as 1 and a value of 1 as 2. The number therefore follows the declaration of Op:
// reordering its enumerators or inserting one in the middle changes what is written for the
// others.
template <typename Op>
int32_t wire_position(Op op) {
    return static_cast<int32_t>(op) + 1;
}

// These numbers are separate from those in key_scalar_kind_to_wire and must not be mixed with
// them: Natural is 4 here but 2 as a dictionary key, and Binary is 3 here but 1 there.
int32_t scalar_kind_to_wire(ast::ScalarKind k) {
    switch (k) {
        case ast::ScalarKind::Float: return 1;
        case ast::ScalarKind::Integer: return 2;
        case ast::ScalarKind::Binary: return 3;
        case ast::ScalarKind::Natural: return 4;
    }
    // Reached only by a value outside the enumerators handled above; the switch has no default.
    return 0;
}
int32_t key_scalar_kind_to_wire(ast::ScalarKind k) {
    switch (k) {
        case ast::ScalarKind::Binary: return 1;
        case ast::ScalarKind::Natural: return 2;
        case ast::ScalarKind::Integer: return 3;
        // Float has no key number, so it leaves the switch and ends in the throw. It counts as a
        // broken invariant, not as an EncodeError the caller could handle.
        case ast::ScalarKind::Float: break;
    }
    throw InternalError("internal error: a dictionary key kind is never a float");
}
// The wire numbers have a gap between 1 and 5, so they are spelled out; wire_position would give
// wrong numbers here.
int32_t sense_to_wire(ast::ConstraintSense s) {
    switch (s) {
        case ast::ConstraintSense::Equal: return 1;
        case ast::ConstraintSense::LessThanEq: return 5;
        case ast::ConstraintSense::GreaterThanEq: return 6;
    }
    return 0;
}

// Each call returns an Expr of its own, so every message field converted through here carries a
// complete expression, even where two fields hold the same one.
Result<Expr, EncodeError> graph(const TExprBox& e) { return expr_to_graph(e->inner); }

template <ExprKindIndex I>
constexpr size_t at() {
    return static_cast<size_t>(I);
}

// ---- key specifications -------------------------------------------------------------------

KeyType variants_key(const ast::Variants& v) {
    Variants out;
    // The names keep their order, and duplicates are not removed.
    for (Symbol s : v.names) out.variants.emplace_back(s.str());
    KeyType k;
    // The alternative is chosen by index, so KeyTypeIndex has to stay in step with the order of
    // the alternatives in the message's key type.
    k.type.value.emplace<static_cast<size_t>(KeyTypeIndex::Variants)>(std::move(out));
    return k;
}
KeyType label_key(Symbol name) {
    KeyType k;
    k.type.value.emplace<static_cast<size_t>(KeyTypeIndex::CatLabel)>(CategoryLabelRef{std::string(name.str())});
    return k;
}
// The bound is an expression, which makes this the one key helper that can fail; variants_key and
// label_key return a plain KeyType.
Result<KeyType, EncodeError> range_key(const TExprBox& bound) {
    TOVELIN_TRY_ASSIGN(Expr e, graph(bound));
    KeyType k;
    k.type.value.emplace<static_cast<size_t>(KeyTypeIndex::RangeNat)>(std::move(e));
    return k;
}

Result<KeyType, EncodeError> total_key_type(const ast::DictKeyKind& kind) {
    if (const auto* r = std::get_if<ast::DictKeyKind::RangeNat>(&kind.kind)) return range_key(r->bound);
    if (const auto* l = std::get_if<ast::DictKeyKind::Literal>(&kind.kind)) return variants_key(l->names);
    // The last kind is taken with std::get, so a value holding some other alternative throws
    // std::bad_variant_access and is not written as a label. A new key kind needs its own branch
    // above.
    return label_key(std::get<ast::DictKeyKind::CategoryLabel>(kind.kind).name);
}

Result<KeyType, EncodeError> partial_key_type(const ast::DictKeyType& type) {
    if (const auto* s = std::get_if<ast::DictKeyType::Scalar>(&type.type)) {
        KeyType k;
        // Partial keys may be a plain scalar kind or a string, two cases that total_key_type does
        // not have. A Float kind throws from the helper.
        k.type.value.emplace<static_cast<size_t>(KeyTypeIndex::Scalar)>(key_scalar_kind_to_wire(s->kind));
        return k;
    }
    if (const auto* r = std::get_if<ast::DictKeyType::RangeNat>(&type.type)) return range_key(r->bound);
    if (std::holds_alternative<ast::DictKeyType::String>(type.type)) {
        KeyType k;
        // The chosen alternative alone says that the key is a string; the 0 is the same for every
        // string key.
        k.type.value.emplace<static_cast<size_t>(KeyTypeIndex::Str)>(0);
        return k;
    }
    if (const auto* l = std::get_if<ast::DictKeyType::Literal>(&type.type)) return variants_key(l->names);
    return label_key(std::get<ast::DictKeyType::CategoryLabel>(type.type).name);
}

template <typename Kind, typename F>
Result<DictType, EncodeError> dict_type(const ast::DictKeySpec<Kind>& spec, F&& convert) {
    // A Prim gives one key type and a Tuple gives one per component, in order: a natural number
    // paired with a string becomes two entries, Scalar 2 and then Str. A Prim and a Tuple of one
    // kind thus give the same message. `convert` is total_key_type or partial_key_type, which is
    // how both dictionary kinds share this loop.
    DictType out;
    if (const auto* p = std::get_if<typename ast::DictKeySpec<Kind>::Prim>(&spec.spec)) {
        TOVELIN_TRY_ASSIGN(KeyType k, convert(p->kind));
        out.key_types.push_back(std::move(k));
        return out;
    }
    for (const Kind& kind : std::get<typename ast::DictKeySpec<Kind>::Tuple>(spec.spec).kinds) {
        TOVELIN_TRY_ASSIGN(KeyType k, convert(kind));
        out.key_types.push_back(std::move(k));
    }
    return out;
}

Result<DictKeyExpr, EncodeError> key_expr(const ast::DictKeyExpression& keys) {
    TOVELIN_TRY_ASSIGN(Expr e, graph(keys.inner.expr));
    return DictKeyExpr{std::move(e)};
}

Result<TotalDict, EncodeError> total_dict(const model::TotalKeySpec& spec) {
    TotalDict out;
    if (const auto* t = std::get_if<ast::DecisionVarKeys::Type>(&spec.keys)) {
        TOVELIN_TRY_ASSIGN(DictType d, dict_type(t->spec, total_key_type));
        // Alternative 1 holds keys given by type and alternative 2 keys given by an expression;
        // partial_dict uses the same two numbers.
        out.spec.value.emplace<1>(std::move(d));
    } else {
        TOVELIN_TRY_ASSIGN(DictKeyExpr d, key_expr(*std::get<ast::DecisionVarKeys::Expr>(spec.keys).keys));
        out.spec.value.emplace<2>(std::move(d));
    }
    return out;
}

Result<PartialDict, EncodeError> partial_dict(const model::PartialKeySpec& spec) {
    PartialDict out;
    if (const auto* t = std::get_if<model::PartialKeySpec::Type>(&spec.keys)) {
        TOVELIN_TRY_ASSIGN(DictType d, dict_type(t->spec, partial_key_type));
        out.spec.value.emplace<1>(std::move(d));
    } else {
        TOVELIN_TRY_ASSIGN(DictKeyExpr d, key_expr(*std::get<model::PartialKeySpec::Expr>(spec.keys).keys));
        out.spec.value.emplace<2>(std::move(d));
    }
    return out;
}

// ---- dependency order ---------------------------------------------------------------------

//! The nodes with every node after the nodes it has edges to; nothing on a cycle.
std::optional<std::vector<uint32_t>> dependencies_first(const DependencyGraph& g) {
    // New is a node not reached yet, Open one that is on the stack, Done one already placed in
    // `order`. The depth-first walk keeps its own stack, so a long chain of declarations does not
    // deepen the call stack. With edges 0 to 2 and 2 to 1, it opens 0, 2 and 1, then closes them
    // as 1, 2, 0.
    enum class Mark : uint8_t { New, Open, Done };
    std::vector<Mark> mark(g.node_count(), Mark::New);
    std::vector<uint32_t> order;
    order.reserve(g.node_count());
    // A suspended visit: `next` is the first target not yet looked at, so the node resumes there
    // once the target above it on the stack is finished.
    struct Frame {
        uint32_t node;
        std::vector<uint32_t> targets;
        size_t next = 0;
    };
    // Starting in ascending index order keeps the result deterministic: three nodes without edges
    // come out as 0, 1, 2.
    for (uint32_t start = 0; start < g.node_count(); ++start) {
        if (mark[start] != Mark::New) continue;
        std::vector<Frame> stack;
        mark[start] = Mark::Open;
        stack.push_back(Frame{start, g.targets(start)});
        while (!stack.empty()) {
            Frame& f = stack.back();
            if (f.next < f.targets.size()) {
                // The target is copied out and `next` advanced before anything is pushed, because
                // push_back can move the frames and leave `f` dangling. After a push the loop
                // fetches the top again.
                uint32_t t = f.targets[f.next++];
                // An Open target is still waiting on the stack below or is the node itself, so
                // this edge closes a cycle. A Done target needs nothing, as it is already earlier
                // in the order.
                if (mark[t] == Mark::Open) return std::nullopt;
                if (mark[t] == Mark::New) {
                    mark[t] = Mark::Open;
                    std::vector<uint32_t> targets = g.targets(t);
                    stack.push_back(Frame{t, std::move(targets)});
                }
                continue;
            }
            // Reached only when every target is Done, which is what puts a node after all the
            // nodes it refers to.
            mark[f.node] = Mark::Done;
            order.push_back(f.node);
            stack.pop_back();
        }
    }
    return order;
}

Result<Parameter, EncodeError> parameter_to_message(const model::Namespace& ns, const ParameterId& id) {
    Parameter out;
    // The id comes from the graph built from this same namespace, so a failed lookup means the two
    // disagree. That is thrown as an internal error, while a declaration that cannot be converted
    // is returned as an EncodeError.
    auto missing = [] { return InternalError("internal error: a declaration of the dependency graph is missing"); };
    switch (id.kind) {
        case ParameterId::Kind::DecisionVar: {
            auto it = ns.decision_vars.find(id.name);
            if (it == ns.decision_vars.end()) throw missing();
            TOVELIN_TRY_ASSIGN(DecisionVar v, decision_var_to_message(it->second.inner));
            out.var.value.emplace<1>(std::move(v));
            break;
        }
        case ParameterId::Kind::Placeholder: {
            auto it = ns.placeholders.find(id.name);
            if (it == ns.placeholders.end()) throw missing();
            TOVELIN_TRY_ASSIGN(Placeholder p, placeholder_to_message(it->second.inner));
            out.var.value.emplace<2>(std::move(p));
            break;
        }
        case ParameterId::Kind::NamedExpr: {
            auto it = ns.named_exprs.find(id.name);
            if (it == ns.named_exprs.end()) throw missing();
            TOVELIN_TRY_ASSIGN(NamedExpr e, named_expr_to_message(it->second.inner));
            out.var.value.emplace<3>(std::move(e));
            break;
        }
    }
    return out;
}

Result<Constraint, EncodeError> constraint_to_message(const model::Constraint& c) {
    Constraint out{c.name, c.description, {}};
    if (const auto* s = c.simple()) {
        SimpleComparison m;
        // The sides are not swapped to normalise the sense: x <= 3 is written as sense 5 with x on
        // the left and 3 on the right.
        m.sense = sense_to_wire(s->sense.inner);
        TOVELIN_TRY_ASSIGN(m.left, graph(s->left));
        TOVELIN_TRY_ASSIGN(m.right, graph(s->right));
        out.body.value.emplace<1>(std::move(m));
    } else {
        // A constraint that is not simple is taken to be a family; a third form would need its own
        // branch before this one.
        const auto* f = c.family();
        ComparisonFamily m;
        TOVELIN_TRY_ASSIGN(m.domain, graph(f->domain));
        TOVELIN_TRY_ASSIGN(m.body, graph(f->body));
        out.body.value.emplace<2>(std::move(m));
    }
    return out;
}

}  // namespace

Result<DataType, EncodeError> dtype_to_message(const model::PlaceholderDType& d) {
    // Tuple components may be tuples themselves, so the function calls itself once per nesting
    // level, and every level passes through with_stack_room.
    return with_stack_room([&]() -> Result<DataType, EncodeError> {
        DataType out;
        if (const auto* s = std::get_if<model::PlaceholderDType::Scalar>(&d.dtype)) {
            out.dtype.value.emplace<static_cast<size_t>(DataTypeIndex::Scalar)>(scalar_kind_to_wire(s->kind));
        } else if (const auto* t = std::get_if<model::PlaceholderDType::Tuple>(&d.dtype)) {
            DataTypeTuple tuple;
            for (const auto& c : t->components) {
                // A tuple of Natural and a tuple of Float and Integer becomes scalar 4 followed by
                // a nested tuple with scalars 1 and 2.
                TOVELIN_TRY_ASSIGN(DataType part, dtype_to_message(c));
                tuple.types.push_back(std::move(part));
            }
            out.dtype.value.emplace<static_cast<size_t>(DataTypeIndex::Tuple)>(std::move(tuple));
        } else if (const auto* r = std::get_if<model::PlaceholderDType::RangeNat>(&d.dtype)) {
            TOVELIN_TRY_ASSIGN(Expr e, graph(r->upper_bound));
            out.dtype.value.emplace<static_cast<size_t>(DataTypeIndex::RangeNat)>(std::move(e));
        } else {
            // Only the label's name is written here; its description and LaTeX text go into the
            // namespace's label list in problem_to_message.
            out.dtype.value.emplace<static_cast<size_t>(DataTypeIndex::CategoryLabel)>(CategoryLabelRef{
                std::string(std::get<model::PlaceholderDType::CategoryLabel>(d.dtype).name.str())});
        }
        return out;
    });
}

Result<DecisionVar, EncodeError> decision_var_to_message(const model::DecisionVariable& v) {
    DecisionVar out;
    out.name = std::string(v.name.str());
    out.description = v.description;
    out.custom_latex = v.custom_latex;
    out.kind = wire_position(v.kind);
    if (const auto* a = std::get_if<model::DecisionVarRepr::Array>(&v.repr.repr)) {
        DecisionVarArrayRepr repr;
        // One expression per axis, in axis order. An array without dimensions still sets
        // alternative 1, with an empty list, and so stays distinct from a dictionary.
        for (const auto& dim : a->shape.inner) {
            TOVELIN_TRY_ASSIGN(Expr e, graph(dim));
            repr.shapes.push_back(std::move(e));
        }
        out.repr.value.emplace<1>(std::move(repr));
    } else {
        TOVELIN_TRY_ASSIGN(TotalDict d, total_dict(std::get<model::DecisionVarRepr::Dict>(v.repr.repr).keys));
        out.repr.value.emplace<2>(std::move(d));
    }
    TOVELIN_TRY_ASSIGN(out.lower_bound, graph(v.lower_bound.expr));
    TOVELIN_TRY_ASSIGN(out.upper_bound, graph(v.upper_bound.expr));
    return out;
}

Result<Placeholder, EncodeError> placeholder_to_message(const model::Placeholder& p) {
    Placeholder out;
    out.name = std::string(p.name.str());
    out.description = p.description;
    out.custom_latex = p.custom_latex;
    if (const auto* a = std::get_if<model::PlaceholderRepr::Array>(&p.repr.repr)) {
        // The number of axes is stored apart from the shape, since the shape may be absent: two
        // axes without a shape give ndim 2 and no shape_exprs. With a shape of N and an unknown
        // length there are two entries, the second one empty, so each entry's position remains its
        // axis number.
        PlaceholderArrayRepr repr{a->ndim.inner, {}, a->jagged};
        if (a->shape) {
            for (const auto& dim : *a->shape) {
                if (!dim) {
                    repr.shape_exprs.emplace_back();  // an axis of unknown length: no nodes
                    continue;
                }
                TOVELIN_TRY_ASSIGN(Expr e, graph(*dim));
                repr.shape_exprs.push_back(std::move(e));
            }
        }
        out.repr.value.emplace<1>(std::move(repr));
    } else if (const auto* t = std::get_if<model::PlaceholderRepr::TotalDict>(&p.repr.repr)) {
        TOVELIN_TRY_ASSIGN(TotalDict d, total_dict(t->spec));
        out.repr.value.emplace<2>(std::move(d));
    } else {
        TOVELIN_TRY_ASSIGN(PartialDict d, partial_dict(std::get<model::PlaceholderRepr::PartialDict>(p.repr.repr).spec));
        out.repr.value.emplace<3>(std::move(d));
    }
    TOVELIN_TRY_ASSIGN(out.dtype, dtype_to_message(p.dtype));
    return out;
}

Result<NamedExpr, EncodeError> named_expr_to_message(const model::NamedExpr& e) {
    NamedExpr out;
    out.name = std::string(e.name.str());
    TOVELIN_TRY_ASSIGN(out.expr, graph(e.definition));
    out.description = e.description;
    out.custom_latex = e.custom_latex;
    out.save_in_vesk = e.save_in_vesk;
    return out;
}

Result<Problem, EncodeError> problem_to_message(const model::Problem& p) {
    Problem out;
    // The order of the steps decides which failure is reported: an objective that cannot be
    // converted is returned before a dependency cycle is looked for.
    TOVELIN_TRY_ASSIGN(out.objective, graph(p.objective));

    DependencyGraph g = p.ns.dependency_graph();
    auto order = dependencies_first(g);
    // On a cycle no order puts each declaration after those it uses, and the reader checks each
    // one against the declarations before it, so such a problem cannot be written.
    if (!order) return Err(EncodeError{EncodeError::DependencyCycle{}});
    Namespace ns;
    // If a variable x has a shape that uses the placeholder N, N is appended first and x second.
    for (uint32_t node : *order) {
        TOVELIN_TRY_ASSIGN(Parameter param, parameter_to_message(p.ns, g.node(node)));
        ns.parameters.push_back(std::move(param));
    }
    // Labels go into a list of their own, which the reader rebuilds before any declaration, so
    // filling it after the parameters does not affect the dependency order.
    for (auto& entry : model::category_label_entries(p.ns))
        ns.cat_labels.push_back(CategoryLabel{std::move(entry.name), std::move(entry.description),
                                              std::move(entry.custom_latex)});
    out.ns = std::move(ns);

    for (const auto& [name, list] : p.constraint_map) {
        // Constraints under one name keep their order, and a name with an empty list still gets an
        // entry.
        ConstraintList messages;
        for (const auto& c : list) {
            TOVELIN_TRY_ASSIGN(Constraint m, constraint_to_message(c.inner));
            messages.constraints.push_back(std::move(m));
        }
        out.constraints.insert_or_assign(name, std::move(messages));
    }
    out.name = p.name;
    out.description = p.description;
    out.sense = wire_position(p.sense);
    return out;
}

Result<std::string, EncodeError> problem_to_bytes(const model::Problem& p) {
    TOVELIN_TRY_ASSIGN(Problem problem, problem_to_message(p));
    Message m{kSchemaVersion, std::move(problem)};
    // The length is worked out before encoding, so an oversized message is refused before any
    // output is built. The limit is the largest signed 64-bit value, 2^63 - 1, although `len` is
    // unsigned.
    size_t len = encoded_len(m);
    constexpr uint64_t kCapacity = std::numeric_limits<int64_t>::max();
    if (len > kCapacity) return Err(EncodeError{EncodeError::InsufficientBufferCapacity{len, kCapacity}});
    return encode(m);
}

}  // namespace tovelin::protobuf
