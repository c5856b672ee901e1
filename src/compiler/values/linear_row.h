// compiler/values/linear_row.h - a constant or linear function in flat buffers reused from row to row.
//
// A LinearRow holds what lowering a term gives when the result is zero, a
// constant or linear: the terms in one flat list of (key, coefficient) pairs,
// in the order the exchange format's term map keeps them. Adding a term
// follows the map exactly: a new key goes last, a coefficient summing to
// exactly zero removes its term and the last term takes its place. Sums,
// differences and constant factors follow the function arithmetic step for
// step (which operand's terms are added into which), so the terms come out in
// the map's order and the bytes written from them are the ones of the
// function. Clearing keeps the storage, so a row lowered after another
// allocates nothing once the buffers have grown.
#pragma once

#include <cmath>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "common/flat_hash.h"
#include "common/unwritten_allocator.h"

#include "model/containers/number.h"
#include "vesk/function.h"

namespace tovelin::compiler {

class FunctionTerm;

//! One classified entry of a sum: a constant, a variable or a pair of
//! variables (first <= second) with its coefficient.
struct SumEntry {
    enum class Kind : uint8_t { Zero, Constant, Linear, Quadratic };
    Kind kind;
    uint64_t first;
    uint64_t second;
    double coefficient;
};

class LinearRow {
public:
    enum class Kind : uint8_t { Zero, Constant, Linear };
    using Term = std::pair<vesk::LinearKey, vesk::Coefficient>;
    //! A row's terms: room added without a value is left unwritten, so that a
    //! long row's new terms are first written, and their pages first touched,
    //! by whoever fills them (threads of their own, each its own part).
    using Terms = std::vector<Term, UnwrittenAllocator<Term>>;

    Kind kind() const { return m_kind; }
    //! The value of a Constant row.
    double constant() const { return m_constant; }
    //! The terms of a Linear row in map order, the constant's key among them.
    std::span<const Term> terms() const { return m_terms; }

    //! Zero; the buffers keep their storage.
    void clear();
    //! The function of one variable with coefficient 1.
    void set_variable(vesk::VariableID id);
    //! A Constant row (the caller has checked `c` as a coefficient).
    void set_constant(vesk::Coefficient c);
    //! A Linear row without terms, `n` of them expected.
    void make_linear(size_t n);

    //! As the term map's add_term (Linear rows only).
    void reserve(size_t n) { m_terms.reserve(n); }
    void add_term(const vesk::LinearKey& key, vesk::Coefficient c);
    //! As add_term for a variable the row does not hold yet: appended without a search.
    void append_variable(vesk::VariableID id, vesk::Coefficient c) {
        m_terms.emplace_back(vesk::LinearKey::variable(id), c);
        if (m_indexed) index_last();
    }
    //! As append_variable for the `n` variables from `first` on, each with the coefficient `c`.
    void append_run(uint64_t first, uint64_t n, double c);
    //! Room for `n` terms after the row's own, not written yet: the caller
    //! writes every one of them (variables the row does not hold, each once)
    //! before the row is read or changed again.
    std::span<Term> append_unwritten(size_t n);
    //! A Linear row whose terms are `terms` (variables, each once), taken over
    //! with their storage; `terms` is left empty with this row's old storage.
    void take_terms(Terms& terms);
    //! As Function::add_constant.
    void add_constant(vesk::Coefficient c);
    //! Every coefficient multiplied by `b`, as multiplying the function by the constant `b`.
    void scale(double b);
    void negate();
    //! *this + g, or *this - g when `subtract`, as the function sum; `g` is
    //! left in an unspecified state (its buffers may become this row's).
    void combine(LinearRow& g, bool subtract);

    //! The function this row stands for.
    vesk::Function to_function() const;

    void swap(LinearRow& other) noexcept;

private:
    //! The position of `key`'s term, or -1; a long row is indexed on its first search.
    int64_t find(const vesk::LinearKey& key);
    //! As find, by a scan of the terms (no index made or read).
    int64_t scan(const vesk::LinearKey& key) const;
    //! As add_term for `key`, whose term is at `at` (-1: none).
    void add_term_at(const vesk::LinearKey& key, vesk::Coefficient c, int64_t at);
    void index_all();
    void index_last();
    //! An indexed row's index told that the term of variable `id` is now at `at` (-1: gone).
    void index_at(uint64_t id, int64_t at);

    Kind m_kind = Kind::Zero;
    double m_constant = 0.0;
    Terms m_terms;
    //! Positions of variable terms once a long row is searched; short rows are scanned.
    FlatHashMap<uint64_t, uint32_t> m_index;
    bool m_indexed = false;
    int64_t m_constant_at = -1;
};

//! Lowers terms into LinearRows with buffers kept from call to call.
class LinearRowLowering {
public:
    //! `out` set to the lowering of `a - b` (the node comparison_normal_form
    //! builds for two operands that are not both constants) when that lowering
    //! is zero, constant or linear and takes only the steps done here; false
    //! otherwise, `out` unspecified, and the caller lowers the term in full.
    bool difference(const FunctionTerm& a, const FunctionTerm& b, LinearRow& out);
    //! `out` set to the lowering of `t` on the same terms as difference.
    bool function(const FunctionTerm& t, LinearRow& out);

    // The steps of the lowering, for callers that hold a term's parts rather
    // than the term; each answers false where the lowering leaves the flat road.

    //! Below one unit in the last place of 1.0 a float constant counts as zero.
    static constexpr double kZeroThreshold = 2.220446049250313e-16;
    //! A constant of a sum as constant_to_vesk sees it: zero, a coefficient
    //! (into `out`), or a number that is no coefficient (the sum leaves the fast path).
    enum class ConstantClass : uint8_t { Zero, Coefficient, Invalid };
    static ConstantClass classify_constant(const model::Number& n, double& out) {
        if (n.is_integer()) {
            if (n.as_integer() == 0) return ConstantClass::Zero;
            out = static_cast<double>(n.as_integer());
            return ConstantClass::Coefficient;
        }
        const double x = n.as_float();
        if (std::fabs(x) < kZeroThreshold) return ConstantClass::Zero;
        if (!std::isfinite(x)) return ConstantClass::Invalid;
        out = x;
        return ConstantClass::Coefficient;
    }

    //! The row of a constant term.
    static bool constant_row(const model::Number& n, LinearRow& out);
    //! The entry a constant is as a term of a sum.
    static bool constant_entry(const model::Number& n, SumEntry& out);
    //! The sum of `n` terms classified as `entries`, through the sums' accumulator.
    static bool sum_of(std::span<const SumEntry> entries, LinearRow& out);
    //! `out` times the next factor of a product, `factor` (left unspecified).
    static bool multiply(LinearRow& out, LinearRow& factor);
    //! `out` divided by `divisor`, which must be a non-zero constant.
    static bool divide(LinearRow& out, const LinearRow& divisor);
    //! Whether every coefficient of `row` is finite. Each step above answers
    //! false for a row it would leave with an overflowed coefficient, so a step
    //! always starts from finite rows (and cannot make NaN); a caller that adds
    //! two such rows checks the sum: the general lowering refuses the overflow.
    static bool finite(const LinearRow& row);

private:
    bool lower(const FunctionTerm& t, LinearRow& out, size_t depth);
    bool lower_node(const FunctionTerm& t, LinearRow& out, size_t depth);
    bool sum(const FunctionTerm& t, LinearRow& out, size_t depth);
    LinearRow& scratch(size_t depth);

    std::vector<LinearRow> m_scratch;
};

}  // namespace tovelin::compiler
