// compiler/eval/row_template_affine.cpp - a row template's affine plan: rows made from their integers alone.
#include "compiler/eval/detail/row_template_impl.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "compiler/values/number_ops.h"

namespace tovelin::compiler {

using namespace row_template_detail;

namespace {

//! Integers the plan computes stay below this size, so that every sum of
//! two of them is exact as a float as well as an integer.
constexpr int64_t kAffineLimit = int64_t{1} << 52;

//! Rows of the plan read at most this many elements of variable arrays.
constexpr size_t kMaxAffineLeaves = 16;

//! Where an id stands against the sums' dense buffers (a sum of n entries
//! keeps the ids up to 4096 + 4n in one, read back in ascending order, and
//! the others in the order they came): the ids up to 4096 are in every such
//! buffer and the ids from the bound on in none, so each of these two ranges
//! is one class (the rows' orders of ids are compared apart); the ids between
//! are told apart.
uint64_t id_class(uint64_t id, size_t leaves) {
    const uint64_t bound = 4096 + 4 * (static_cast<uint64_t>(leaves) + 2) + 1;
    if (id <= 4096) return 0;
    return id < bound ? id : bound;
}

}  // namespace

void RowTemplate::Impl::shape_affine(bool tuple) {
    using Kind = Affine::IntStep::Kind;
    Affine& p = affine;
    p.state = Affine::State::None;
    if (!register_form || closure == nullptr || !loops.empty() || code.empty() || code.back().step != Step::Compare) {
        return;
    }
    // Per register: an integer register (its index in `ints`), whether it
    // reads a bound integer, and for a register holding variables the
    // integer register of its constant.
    enum class Form : uint8_t { Int, Float, Var };
    struct Reg {
        Form form = Form::Int;
        bool bound = false;
        uint32_t at = Affine::kNone;
        //! Var: the constant is subtracted.
        bool negated = false;
    };
    std::vector<Reg> regs(code.size());
    std::vector<Affine::IntStep> ints;
    std::vector<Affine::Leaf> leaves;
    std::vector<uint32_t> leaf_args;
    auto position = [&](uint32_t slot) -> uint32_t {
        if (tuple) {
            for (size_t k = 0; k < tuple_slots.size(); ++k) {
                if (tuple_slots[k] == slot) return static_cast<uint32_t>(k);
            }
            return Affine::kNone;
        }
        const auto* w = std::get_if<BinderPattern::WriteTo>(&closure->pattern().dict);
        return w != nullptr && w->slot == slot ? 0 : Affine::kNone;
    };
    for (size_t k = 0; k + 1 < code.size(); ++k) {
        const Instruction& in = code[k];
        Reg& r = regs[k];
        switch (in.step) {
            case Step::Constant: {
                const Register& c = constant_registers[in.a];
                if (c.held != Held::Number) return;
                if (!c.number.is_integer()) {
                    r.form = Form::Float;
                    break;
                }
                const int64_t v = c.number.as_integer();
                if (v <= -kAffineLimit || v >= kAffineLimit) return;
                r.at = static_cast<uint32_t>(ints.size());
                ints.push_back(Affine::IntStep{Kind::Constant, 0, 0, v});
                break;
            }
            case Step::Bound: {
                const uint32_t at = position(in.a);
                if (at == Affine::kNone) return;
                r.bound = true;
                r.at = static_cast<uint32_t>(ints.size());
                ints.push_back(Affine::IntStep{Kind::Bound, at});
                break;
            }
            case Step::Subscript: {
                if (blocks[k] == nullptr || leaves.size() == kMaxAffineLeaves) return;
                Affine::Leaf leaf{blocks[k], static_cast<uint32_t>(leaf_args.size()), in.b};
                for (uint32_t i = 0; i < in.b; ++i) {
                    const Reg& arg = regs[arguments[in.a + i]];
                    if (arg.form != Form::Int) return;
                    leaf_args.push_back(arg.at);
                }
                r.form = Form::Var;
                r.at = Affine::kNone;
                leaves.push_back(leaf);
                break;
            }
            case Step::Binary: {
                const auto op = static_cast<ast::BinaryNumericOp>(in.op);
                const Reg& x = regs[in.a];
                const Reg& y = regs[in.b];
                using Op = ast::BinaryNumericOp;
                if (op != Op::Add && op != Op::Sub && op != Op::Mul) return;
                if (x.form == Form::Int && y.form == Form::Int) {
                    r.bound = x.bound || y.bound;
                    r.at = static_cast<uint32_t>(ints.size());
                    const Kind kind = op == Op::Add ? Kind::Add : op == Op::Sub ? Kind::Sub : Kind::Mul;
                    ints.push_back(Affine::IntStep{kind, x.at, y.at});
                    break;
                }
                r.form = Form::Var;
                if (op == Op::Mul) {
                    // A variable term times a constant: its coefficient is the
                    // same in every row, so long as it holds no constant.
                    const Reg& v = x.form == Form::Var ? x : y;
                    const Reg& c = x.form == Form::Var ? y : x;
                    if (v.form != Form::Var || c.form == Form::Var || c.bound || v.at != Affine::kNone) return;
                    r.at = Affine::kNone;
                    break;
                }
                // A sum or difference: at most one integer constant among the terms.
                if (x.form == Form::Float || y.form == Form::Float) return;
                if (x.at != Affine::kNone && y.at != Affine::kNone) return;
                if (x.at != Affine::kNone) {
                    r.at = x.at;
                    r.negated = x.negated;
                } else {
                    r.at = y.at;
                    r.negated = y.negated != (op == Op::Sub);
                }
                break;
            }
            case Step::Unary: case Step::Compare: case Step::Element: case Step::FoldBegin: case Step::Fold: return;
        }
    }
    const Instruction& cmp = code.back();
    const Reg& a = regs[cmp.a];
    const Reg& b = regs[cmp.b];
    if (a.form == Form::Float || b.form == Form::Float || (a.form != Form::Var && b.form != Form::Var)) return;
    affine.side_a = a.at;
    affine.side_b = b.at;
    affine.negated_a = a.negated;
    affine.negated_b = b.negated;
    affine.ints = std::move(ints);
    affine.leaves = std::move(leaves);
    affine.leaf_args = std::move(leaf_args);
    affine.values.resize(affine.ints.size());
    affine.ids.resize(affine.leaves.size());
    affine.state = Affine::State::Shaped;
}

bool RowTemplate::Impl::affine_values(std::span<const int64_t> element, int64_t& constant, uint8_t& zeros) {
    using Kind = Affine::IntStep::Kind;
    Affine& p = affine;
    for (size_t k = 0; k < p.ints.size(); ++k) {
        const Affine::IntStep& s = p.ints[k];
        int64_t v = 0;
        switch (s.kind) {
            case Kind::Constant: v = s.value; break;
            case Kind::Bound:
                if (s.a >= element.size()) return false;
                v = element[s.a];
                break;
            case Kind::Add: v = p.values[s.a] + p.values[s.b]; break;
            case Kind::Sub: v = p.values[s.a] - p.values[s.b]; break;
            case Kind::Mul:
                if (__builtin_mul_overflow(p.values[s.a], p.values[s.b], &v)) return false;
                break;
        }
        if (v <= -kAffineLimit || v >= kAffineLimit) return false;
        p.values[k] = v;
    }
    for (size_t l = 0; l < p.leaves.size(); ++l) {
        const Affine::Leaf& leaf = p.leaves[l];
        uint64_t id = leaf.block->first;
        for (uint32_t i = 0; i < leaf.count; ++i) {
            const int64_t at = p.values[p.leaf_args[leaf.args + i]];
            if (at < 0 || static_cast<uint64_t>(at) >= leaf.block->shape[i]) return false;
            id += static_cast<uint64_t>(at) * leaf.block->strides[i];
        }
        p.ids[l] = id;
    }
    // The normal form's difference: lhs - rhs, or rhs - lhs for >=.
    int64_t a = p.side_a == Affine::kNone ? 0 : p.values[p.side_a];
    int64_t b = p.side_b == Affine::kNone ? 0 : p.values[p.side_b];
    if (p.negated_a) a = -a;
    if (p.negated_b) b = -b;
    p.a = a;
    p.b = b;
    constant = p.greater ? b - a : a - b;
    zeros = static_cast<uint8_t>((a == 0 ? 1 : 0) | (b == 0 ? 2 : 0) | (constant == 0 ? 4 : 0));
    return true;
}

void RowTemplate::affine_probe(std::span<const int64_t> element, bool tuple, ast::ConstraintSense sense,
                               const FamilyRow& row) {
    Impl& t = *m_impl;
    Impl::Affine& p = t.affine;
    if (p.state == Impl::Affine::State::Unknown) t.shape_affine(tuple);
    if (p.state == Impl::Affine::State::None) return;
    // A body whose rows keep showing shapes the plan cannot follow (a
    // variable read twice in every row, say) is left to run_row alone.
    const bool was = p.greater;
    auto miss = [&] {
        p.greater = was;
        if (++p.misses == Impl::Affine::kMaxMisses) p.state = Impl::Affine::State::None;
    };
    if (!row.is_linear || row.linear.kind() != LinearRow::Kind::Linear || row.linear.terms().size() > kMaxAffineTerms) return miss();
    p.greater = sense == ast::ConstraintSense::GreaterThanEq;
    int64_t constant = 0;
    uint8_t zeros = 0;
    if (!t.affine_values(element, constant, zeros)) return miss();
    // The leaves' ids all differ; each variable of the row is one of them,
    // and the constant is the plan's.
    const size_t n = p.ids.size();
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = i + 1; j < n; ++j) {
            if (p.ids[i] == p.ids[j]) return miss();
        }
    }
    p.shown_leaf.clear();
    bool has_constant = false;
    for (const auto& [key, c] : row.linear.terms()) {
        uint32_t leaf = Impl::Affine::kNone;
        if (key.is_constant()) {
            if (c.value() != static_cast<double>(constant)) return miss();
            has_constant = true;
        } else {
            for (size_t i = 0; i < n; ++i) {
                if (p.ids[i] == key.id.value) leaf = static_cast<uint32_t>(i);
            }
            if (leaf == Impl::Affine::kNone) return miss();
        }
        p.shown_leaf.push_back(leaf);
    }
    if (has_constant != (constant != 0)) return miss();
    p.terms.assign(row.linear.terms().begin(), row.linear.terms().end());
    p.term_leaf.swap(p.shown_leaf);
    p.shown_ids = p.ids;
    p.zeros = zeros;
    p.equality = row.equality;
    p.misses = 0;
    p.run_left = 0;
    p.state = Impl::Affine::State::Ready;
}

bool RowTemplate::Impl::affine_shape_holds(uint8_t zeros) const {
    const Affine& p = affine;
    if (zeros != p.zeros) return false;
    // The lowering sees ids only as equal or not, in order or not, and as
    // kept in a sum's dense buffer or not: all as in the row shown.
    const size_t n = p.ids.size();
    for (size_t i = 0; i < n; ++i) {
        if (id_class(p.ids[i], n) != id_class(p.shown_ids[i], n)) return false;
        for (size_t j = i + 1; j < n; ++j) {
            if ((p.ids[i] < p.ids[j]) != (p.shown_ids[i] < p.shown_ids[j]) || p.ids[i] == p.ids[j]) return false;
        }
    }
    return true;
}

namespace {

bool same_sign(int64_t x, int64_t y) { return (x > 0 && y > 0) || (x < 0 && y < 0) || (x == 0 && y == 0); }

}  // namespace

bool RowTemplate::Impl::affine_run(std::span<const int64_t> element, uint64_t run, int64_t constant) {
    using Kind = Affine::IntStep::Kind;
    Affine& p = affine;
    const size_t rank = element.size();
    if (rank == 0 || run < 2 || run - 1 > static_cast<uint64_t>(kAffineLimit)) return false;
    if (p.step_rank != rank) {
        // Each register's degree in the last integer: a product of two
        // registers that both move along the run is not affine in it.
        std::vector<uint8_t> degree(p.ints.size(), 0);
        p.steppable = true;
        for (size_t k = 0; k < p.ints.size() && p.steppable; ++k) {
            const Affine::IntStep& st = p.ints[k];
            switch (st.kind) {
                case Kind::Constant: break;
                case Kind::Bound: degree[k] = st.a == rank - 1 ? 1 : 0; break;
                case Kind::Add:
                case Kind::Sub: degree[k] = std::max(degree[st.a], degree[st.b]); break;
                case Kind::Mul: degree[k] = static_cast<uint8_t>(degree[st.a] + degree[st.b]); break;
            }
            p.steppable = degree[k] <= 1;
        }
        p.step_rank = rank;
    }
    if (!p.steppable) return false;
    const auto span = static_cast<int64_t>(run - 1);
    int64_t last = 0;
    if (__builtin_add_overflow(element[rank - 1], span, &last)) return false;
    // The run's last element: the plan's ranges, the shown row's order and
    // zeros, and the sides' constants of the signs they have at its first.
    p.start_ids = p.ids;
    const int64_t a = p.a;
    const int64_t b = p.b;
    p.next.assign(element.begin(), element.end());
    p.next[rank - 1] = last;
    int64_t end_constant = 0;
    uint8_t zeros = 0;
    bool holds = affine_values(p.next, end_constant, zeros) && affine_shape_holds(zeros) &&
                 same_sign(a, p.a) && same_sign(b, p.b) && same_sign(constant, end_constant);
    p.id_steps.resize(p.ids.size());
    for (size_t l = 0; l < p.ids.size() && holds; ++l) {
        const auto d = static_cast<int64_t>(p.ids[l] - p.start_ids[l]);
        p.id_steps[l] = d / span;
        holds = d % span == 0;
    }
    const int64_t dc = end_constant - constant;
    holds = holds && dc % span == 0;
    p.ids.swap(p.start_ids);
    p.a = a;
    p.b = b;
    if (!holds) return false;
    p.constant = constant;
    p.constant_step = dc / span;
    p.next[rank - 1] = element[rank - 1] + 1;
    p.run_left = run - 1;
    return true;
}

bool RowTemplate::affine_row(std::span<const int64_t> element, std::span<const LinearRow::Term>& terms,
                             vesk::Equality& equality, uint64_t run) {
    Impl& t = *m_impl;
    Impl::Affine& p = t.affine;
    if (p.state != Impl::Affine::State::Ready) return false;
    const size_t rank = element.size();
    const size_t n = p.ids.size();
    int64_t constant = 0;
    if (p.run_left > 0 && rank == p.next.size() && std::equal(element.begin(), element.end(), p.next.begin())) {
        // The next element of a checked run: one step from the last row.
        --p.run_left;
        ++p.next[rank - 1];
        p.constant += p.constant_step;
        constant = p.constant;
        for (size_t l = 0; l < n; ++l) p.ids[l] += static_cast<uint64_t>(p.id_steps[l]);
    } else {
        p.run_left = 0;
        uint8_t zeros = 0;
        if (!t.affine_values(element, constant, zeros) || !t.affine_shape_holds(zeros)) return false;
        if (run > 1) t.affine_run(element, run, constant);
    }
    for (size_t k = 0; k < p.terms.size(); ++k) {
        const uint32_t leaf = p.term_leaf[k];
        if (leaf == Impl::Affine::kNone) {
            p.terms[k].second = vesk::Coefficient::unchecked(static_cast<double>(constant));
        } else {
            p.terms[k].first = vesk::LinearKey::variable(vesk::VariableID{p.ids[leaf]});
        }
    }
    terms = p.terms;
    equality = p.equality;
    return true;
}

uint64_t RowTemplate::take_affine_run(std::span<int64_t> id_steps, int64_t& constant, int64_t& constant_step) {
    Impl::Affine& p = m_impl->affine;
    if (p.state != Impl::Affine::State::Ready || p.run_left == 0 || id_steps.size() != p.terms.size()) return 0;
    for (size_t k = 0; k < p.terms.size(); ++k) {
        const uint32_t leaf = p.term_leaf[k];
        id_steps[k] = leaf == Impl::Affine::kNone ? 0 : p.id_steps[leaf];
    }
    constant = p.constant;
    constant_step = p.constant_step;
    const uint64_t left = p.run_left;
    p.run_left = 0;
    return left;
}

}  // namespace tovelin::compiler
