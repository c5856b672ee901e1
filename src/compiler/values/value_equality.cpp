// compiler/values/value_equality.cpp - equality and hashing of evaluated values.
#include "compiler/values/value_equality.h"

#include <utility>
#include <vector>

#include "common/hash.h"

namespace tovelin::compiler {
namespace {

bool optional_equal(const ValueBox& a, const ValueBox& b) {
    if (!a || !b) return !a && !b;
    return values_equal(*a, *b);
}

//! Same levels and, path by path, the same list lengths and leaves.
bool jagged_equal(const ValueJagged& a, const ValueJagged& b) {
    if (a.dim() != b.dim()) return false;
    std::vector<model::IndexBuf> todo{model::IndexBuf{}};
    while (!todo.empty()) {
        model::IndexBuf path = std::move(todo.back());
        todo.pop_back();
        model::LengthAnswer la = a.length_at(path);
        if (!(la == b.length_at(path))) return false;
        if (la.is_leaf()) {
            auto x = a.elements()->produce(path);
            auto y = b.elements()->produce(path);
            if (x.has_value() != y.has_value() || (x && !values_equal(*x, *y))) return false;
        } else if (la.is_entries()) {
            for (uint64_t k = la.count; k-- > 0;) {
                model::IndexBuf child = path;
                child.push_back(k);
                todo.push_back(std::move(child));
            }
        }
    }
    return true;
}

//! Hashes what the structural equality of function terms compares: kinds,
//! operators, variable ids and constants by numeric value (3 and 3.0 meet).
void function_term_hash(const FunctionTerm& root, FxHasher& h) {
    std::vector<const FunctionTerm*> pending{&root};
    while (!pending.empty()) {
        const FunctionTerm* t = pending.back();
        pending.pop_back();
        std::visit(
            [&](const auto& n) {
                using T = std::decay_t<decltype(n)>;
                h.add_u64(t->node().index());
                if constexpr (std::is_same_v<T, FunctionTerm::DecVar>) {
                    h.add_u64(n.id);
                } else if constexpr (std::is_same_v<T, FunctionTerm::Constant>) {
                    double d = n.value.to_double();
                    h.add_f64(d == 0 ? 0.0 : d);
                } else if constexpr (std::is_same_v<T, FunctionTerm::Unary>) {
                    h.add_u64(static_cast<uint64_t>(n.op));
                    pending.push_back(n.arg.get());
                } else if constexpr (std::is_same_v<T, FunctionTerm::NonAssocBinary>) {
                    h.add_u64(static_cast<uint64_t>(n.op));
                    pending.push_back(n.rhs.get());
                    pending.push_back(n.lhs.get());
                } else {
                    h.add_u64(static_cast<uint64_t>(n.op));
                    h.add_u64(n.terms.size());
                    for (size_t i = n.terms.size(); i-- > 0;) pending.push_back(&n.terms[i]);
                }
            },
            t->node());
    }
}

bool dict_equal(const ValueDict& a, const ValueDict& b) {
    if (a.size() != b.size()) return false;
    for (uint64_t i = 0; i < a.size(); ++i) {
        uint64_t at[1] = {i};
        DictKey k = a.keys().produce(at);
        if (!b.contains(k) || !values_equal(a.get(k), b.get(k))) return false;
    }
    return true;
}

}  // namespace

bool values_equal(const EvalValue& a, const EvalValue& b) {
    if (a.node().index() != b.node().index()) return false;
    using V = EvalValue;
    return std::visit(
        [&b](const auto& x) -> bool {
            using T = std::decay_t<decltype(x)>;
            const T& y = std::get<T>(b.node());
            if constexpr (std::is_same_v<T, V::Constant>) {
                return x.value == y.value;
            } else if constexpr (std::is_same_v<T, V::Bool> || std::is_same_v<T, V::String>) {
                return x.value == y.value;
            } else if constexpr (std::is_same_v<T, V::Lam>) {
                return x.lambda.fn == y.lambda.fn;
            } else if constexpr (std::is_same_v<T, V::Tuple>) {
                if (x.items.size() != y.items.size()) return false;
                for (size_t i = 0; i < x.items.size(); ++i) {
                    if (!values_equal(x.items[i], y.items[i])) return false;
                }
                return true;
            } else if constexpr (std::is_same_v<T, V::Dict>) {
                return dict_equal(x.dict, y.dict);
            } else if constexpr (std::is_same_v<T, V::Comparison>) {
                return x.comparison.op == y.comparison.op && optional_equal(x.comparison.lhs, y.comparison.lhs) &&
                       optional_equal(x.comparison.rhs, y.comparison.rhs);
            } else if constexpr (std::is_same_v<T, V::Tensor>) {
                if (x.array.shape() != y.array.shape()) return false;
                if (model::element_count(x.array.shape()) == 0) return true;
                model::IndexBuf index(x.array.rank(), 0);
                do {
                    if (!values_equal(x.array.produce(index), y.array.produce(index))) return false;
                } while (model::next_row_major(index, x.array.shape()));
                return true;
            } else if constexpr (std::is_same_v<T, V::JaggedArray>) {
                return jagged_equal(x.array, y.array);
            } else if constexpr (std::is_same_v<T, V::Function>) {
                return x.term == y.term;
            } else if constexpr (std::is_same_v<T, V::Slice>) {
                if (x.bounds == y.bounds) return true;
                if (!x.bounds || !y.bounds) return false;
                return optional_equal(x.bounds->start, y.bounds->start) &&
                       optional_equal(x.bounds->stop, y.bounds->stop) &&
                       optional_equal(x.bounds->step, y.bounds->step);
            } else if constexpr (std::is_same_v<T, V::Stream>) {
                return x.plan == y.plan;
            } else if constexpr (std::is_same_v<T, V::Option>) {
                return optional_equal(x.value, y.value);
            } else if constexpr (std::is_same_v<T, V::Neutral>) {
                return &x == &y;
            } else {
                return false;
            }
        },
        a.node());
}

size_t value_hash(const EvalValue& v) {
    using V = EvalValue;
    FxHasher h;
    h.add_u64(v.node().index());
    std::visit(
        [&h](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, V::Constant>) {
                // Equal numbers of either kind meet at the same double; -0.0 meets 0.
                double d = x.value.to_double();
                h.add_f64(d == 0 ? 0.0 : d);
            } else if constexpr (std::is_same_v<T, V::Bool>) {
                h.add_u64(x.value ? 1 : 0);
            } else if constexpr (std::is_same_v<T, V::String>) {
                h.add_str(x.value);
            } else if constexpr (std::is_same_v<T, V::Tuple>) {
                h.add_u64(x.items.size());
                for (const auto& item : x.items) h.add_u64(value_hash(item));
            } else if constexpr (std::is_same_v<T, V::Tensor>) {
                for (uint64_t d : x.array.shape()) h.add_u64(d);
            } else if constexpr (std::is_same_v<T, V::JaggedArray>) {
                h.add_u64(x.array.dim());
            } else if constexpr (std::is_same_v<T, V::Dict>) {
                h.add_u64(x.dict.size());
            } else if constexpr (std::is_same_v<T, V::Function>) {
                function_term_hash(x.term, h);
            }
        },
        v.node());
    return static_cast<size_t>(h.finish());
}

}  // namespace tovelin::compiler
