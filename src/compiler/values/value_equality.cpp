// compiler/values/value_equality.cpp - equality and hashing of evaluated values.
#include "compiler/values/value_equality.h"

#include <utility>
#include <vector>

#include "common/hash.h"
#include "common/internal_error.h"
#include "common/visit.h"

namespace tovelin::compiler {
namespace {

// Two absent values are equal, and an absent one never equals a present one. Only when both are
// there are the contents compared.
bool optional_equal(const ValueBox& a, const ValueBox& b) {
    if (!a || !b) return !a && !b;
    return values_equal(*a, *b);
}

//! Same levels and, path by path, the same list lengths and leaves.
bool jagged_equal(const ValueJagged& a, const ValueJagged& b) {
    // Comparing the number of levels first rejects arrays of different nesting before any path is
    // asked for.
    if (a.dim() != b.dim()) return false;
    // An explicit stack of paths replaces recursion. It starts with the empty path, which stands
    // for the whole array.
    std::vector<model::IndexBuf> todo{model::IndexBuf{}};
    while (!todo.empty()) {
        model::IndexBuf path = std::move(todo.back());
        todo.pop_back();
        model::LengthAnswer la = a.length_at(path);
        // Once the answers agree, `la` describes both arrays, so the rest of the loop can branch
        // on it alone.
        if (!(la == b.length_at(path))) return false;
        if (la.is_leaf()) {
            auto x = a.elements()->produce(path);
            auto y = b.elements()->produce(path);
            // A leaf that only one side can produce is a difference. The values themselves are
            // compared only when both sides produced one.
            if (x.has_value() != y.has_value() || (x && !values_equal(*x, *y))) return false;
        } else if (la.is_entries()) {
            // Children are pushed last to first so that they are popped in order: a count of 3
            // pushes 2, 1, 0 and visits 0 next. Testing before the decrement keeps the unsigned
            // counter from wrapping, and an empty list pushes nothing.
            for (uint64_t k = la.count; k-- > 0;) {
                model::IndexBuf child = path;
                child.push_back(k);
                todo.push_back(std::move(child));
            }
        }
    }
    return true;
}

//! Nodes of a function term read by its hash, at most.
constexpr size_t kHashedTermNodes = 4096;

//! Hashes what the structural equality of function terms compares: kinds,
//! operators, variable ids and constants by numeric value (3 and 3.0 meet),
//! looking through Shared nodes as equality does. Only the first nodes in
//! depth-first order are read: equal terms read the same ones, and a term
//! whose shared parts stand for a huge tree hashes in bounded time.
void function_term_hash(const FunctionTerm& root, FxHasher& h) {
    std::vector<const FunctionTerm*> pending{&root};
    // Nodes still pending when the limit is reached are left out of the hash. Terms that differ
    // only beyond it collide, and the equality then tells them apart.
    for (size_t read = 0; !pending.empty() && read < kHashedTermNodes; ++read) {
        // The pointer refers to a node owned by the term, not to the slot in `pending`, so it
        // stays valid after the pop and while children are pushed. Unwrapping first also keeps the
        // Shared wrapper's own kind out of the hash.
        const FunctionTerm* t = &pending.back()->unshared();
        pending.pop_back();
        h.add_u64(t->node().index());
        visit_function_term(*t, Overloaded{
                                    [&](const FunctionTerm::DecVar& n) { h.add_u64(n.id); },
                                    [&](const FunctionTerm::Constant& n) {
                                        double d = n.value.to_double();
                                        // Both zeros compare equal but have different bits, so
                                        // -0.0 is replaced by 0.0 before hashing.
                                        h.add_f64(d == 0 ? 0.0 : d);
                                    },
                                    [&](const FunctionTerm::Unary& n) {
                                        h.add_u64(static_cast<uint64_t>(n.op));
                                        pending.push_back(n.arg.get());
                                    },
                                    [&](const FunctionTerm::NonAssocBinary& n) {
                                        h.add_u64(static_cast<uint64_t>(n.op));
                                        // The right operand goes on the stack first so that the
                                        // left one is read first. Any fixed order would do, as
                                        // long as equal terms follow the same one.
                                        pending.push_back(n.rhs.get());
                                        pending.push_back(n.lhs.get());
                                    },
                                    [&](const FunctionTerm::AssocOp& n) {
                                        h.add_u64(static_cast<uint64_t>(n.op));
                                        // The operand count separates a node with more terms from
                                        // one with fewer before their contents are read.
                                        h.add_u64(n.terms.size());
                                        for (size_t i = n.terms.size(); i-- > 0;) pending.push_back(&n.terms[i]);
                                    },
                                    [](const FunctionTerm::Shared&) {
                                        // The loop unwraps each node before visiting it, so this
                                        // case is reached only if that step is removed.
                                        throw InternalError("internal error: entered unreachable code: looked through");
                                    },
                                });
    }
}

// Entry order does not matter: each key of `a` is looked up in `b`. With equal sizes and distinct
// keys, checking this one direction is enough, since `b` has no room for an extra key.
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

// Structural comparison that recurses through the elements of containers. Values of different
// kinds are never equal, so the number 1 differs from the boolean true, and the number 3 from a
// function term that is the constant 3.
bool values_equal(const EvalValue& a, const EvalValue& b) {
    // This check must come first: `other` dereferences the result of get_if for the kind of `a`,
    // which is null when `b` holds another kind.
    if (a.node().index() != b.node().index()) return false;
    using V = EvalValue;
    // `b` holds the kind of `a`.
    auto other = [&b]<typename T>(const T&) -> const T& { return *b.get_if<T>(); };
    // Neutral terms are compared by the address of their payload, which works only because `other`
    // returns a reference; a copy would have a new address each time. Lambdas compare their
    // callable alone, so a different name hint does not make them unequal. An Error is unequal
    // even to itself, and so is a tuple that contains one.
    return visit_value(
        a, Overloaded{
               [&]<typename T>(const T& x) requires OneOf<T, V::Constant, V::Bool, V::String> {
                   return x.value == other(x).value;
               },
               [&](const V::Lam& x) { return x.lambda.fn == other(x).lambda.fn; },
               [&](const V::Tuple& x) {
                   const V::Tuple& y = other(x);
                   if (x.items.size() != y.items.size()) return false;
                   for (size_t i = 0; i < x.items.size(); ++i) {
                       if (!values_equal(x.items[i], y.items[i])) return false;
                   }
                   return true;
               },
               [&](const V::Dict& x) { return dict_equal(x.dict, other(x).dict); },
               [&](const V::Comparison& x) {
                   const V::Comparison& y = other(x);
                   return x.comparison.op == y.comparison.op && optional_equal(x.comparison.lhs, y.comparison.lhs) &&
                          optional_equal(x.comparison.rhs, y.comparison.rhs);
               },
               [&](const V::Tensor& x) {
                   const V::Tensor& y = other(x);
                   if (x.array.shape() != y.array.shape()) return false;
                   // The loop below produces an element before it advances, so an empty tensor has
                   // to leave here: for shape [0, 3] the starting index [0, 0] does not exist. Two
                   // empty tensors of the same shape are equal.
                   if (model::element_count(x.array.shape()) == 0) return true;
                   model::IndexBuf index(x.array.rank(), 0);
                   do {
                       // Elements are produced on demand, in row-major order, and the first
                       // difference ends the comparison.
                       if (!values_equal(x.array.produce(index), y.array.produce(index))) return false;
                   } while (model::next_row_major(index, x.array.shape()));
                   return true;
               },
               [&](const V::JaggedArray& x) { return jagged_equal(x.array, other(x).array); },
               [&](const V::Function& x) { return x.term == other(x).term; },
               [&](const V::Slice& x) {
                   const V::Slice& y = other(x);
                   // Slices that share one bounds object are equal without looking inside. This
                   // also covers two null pointers, so the next line only has to reject the case
                   // where one is null.
                   if (x.bounds == y.bounds) return true;
                   if (!x.bounds || !y.bounds) return false;
                   return optional_equal(x.bounds->start, y.bounds->start) &&
                          optional_equal(x.bounds->stop, y.bounds->stop) && optional_equal(x.bounds->step, y.bounds->step);
               },
               [&](const V::Stream& x) { return x.plan == other(x).plan; },
               [&](const V::Option& x) { return optional_equal(x.value, other(x).value); },
               [&](const V::Neutral& x) { return &x == &other(x); },
               [](const V::Error&) { return false; },
           });
}

// Whatever is hashed here must be something values_equal also requires to match, or equal values
// could land in different buckets. Hashing less is allowed and only costs collisions, which is why
// several kinds add little or nothing beyond their index.
size_t value_hash(const EvalValue& v) {
    using V = EvalValue;
    FxHasher h;
    h.add_u64(v.node().index());
    visit_value(v, Overloaded{
                       [&h](const V::Constant& x) {
                           // Equal numbers of either kind meet at the same double; -0.0 meets 0.
                           double d = x.value.to_double();
                           // Going through double makes the integer 1 and the float 1.0 hash
                           // alike, as their equality demands. Large integers that round to the
                           // same double merely collide.
                           h.add_f64(d == 0 ? 0.0 : d);
                       },
                       [&h](const V::Bool& x) { h.add_u64(x.value ? 1 : 0); },
                       [&h](const V::String& x) { h.add_str(x.value); },
                       [&h](const V::Tuple& x) {
                           h.add_u64(x.items.size());
                           // Items are hashed recursively and in order, so (1, 2) and (2, 1) feed
                           // the hasher different sequences.
                           for (const auto& item : x.items) h.add_u64(value_hash(item));
                       },
                       [&h](const V::Tensor& x) {
                           // Only the extents are hashed, so no element has to be produced.
                           // Tensors of the same shape all collide and are told apart by
                           // values_equal.
                           for (uint64_t d : x.array.shape()) h.add_u64(d);
                       },
                       [&h](const V::JaggedArray& x) { h.add_u64(x.array.dim()); },
                       [&h](const V::Dict& x) { h.add_u64(x.dict.size()); },
                       [&h](const V::Function& x) { function_term_hash(x.term, h); },
                       // The kind alone.
                       []<typename T>(const T&)
                           requires OneOf<T, V::Lam, V::Comparison, V::Slice, V::Stream, V::Option, V::Neutral, V::Error>
                       {},
                   });
    return static_cast<size_t>(h.finish());
}

}  // namespace tovelin::compiler
