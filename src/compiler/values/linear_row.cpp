// compiler/values/linear_row.cpp - the function arithmetic of constant and linear rows on flat buffers.
#include "compiler/values/linear_row.h"

#include <algorithm>

#include "common/huge_pages.h"
#include "common/interrupt.h"
#include "common/internal_error.h"

namespace tovelin::compiler {

namespace {

//! Rows up to this many terms are searched by a scan; longer ones keep an index.
constexpr size_t kScanTerms = 16;

//! A filter of the variables of a row: a bit per hash of an id, set for
//! every id the row holds, so that an id whose bit is clear is none of them.
class IdFilter {
public:
    void add(uint64_t id) {
        const uint32_t b = bit(id);
        m_words[b >> 6] |= uint64_t{1} << (b & 63);
    }
    bool may_hold(uint64_t id) const {
        const uint32_t b = bit(id);
        return (m_words[b >> 6] >> (b & 63)) & 1;
    }

private:
    static uint32_t bit(uint64_t id) { return static_cast<uint32_t>((id * 0x9E3779B97F4A7C15ull) >> 56); }
    uint64_t m_words[4] = {};
};

//! Combined rows up to this many terms are filtered before their terms are searched.
constexpr size_t kFilteredTerms = 64;
//! A row of at most this many terms added into a longer one that is not
//! indexed yet has its terms found by scans: cheaper than indexing it.
constexpr size_t kScannedTerms = 4;

}  // namespace

void LinearRow::clear() {
    m_kind = Kind::Zero;
    m_constant = 0.0;
    m_terms.clear();
    if (m_indexed) m_index.clear();
    m_indexed = false;
    m_constant_at = -1;
}

void LinearRow::set_variable(vesk::VariableID id) {
    make_linear(1);
    add_term(vesk::LinearKey::variable(id), vesk::Coefficient::one());
}

void LinearRow::set_constant(vesk::Coefficient c) {
    clear();
    m_kind = Kind::Constant;
    m_constant = c.value();
}

void LinearRow::make_linear(size_t n) {
    clear();
    m_kind = Kind::Linear;
    const size_t before = m_terms.capacity();
    m_terms.reserve(n);
    // A long row's fresh buffer is filled front to back: huge pages fault far less.
    if (m_terms.capacity() != before) advise_huge_pages(m_terms.data(), m_terms.capacity() * sizeof(Term));
}

// Inlined into the term lookups: short rows take this road for every term.
[[gnu::always_inline]] inline int64_t LinearRow::scan(const vesk::LinearKey& key) const {
    if (key.is_constant()) return m_constant_at;
    for (size_t k = 0; k < m_terms.size(); ++k) {
        if (m_terms[k].first == key) return static_cast<int64_t>(k);
    }
    return -1;
}

int64_t LinearRow::find(const vesk::LinearKey& key) {
    if (key.is_constant()) return m_constant_at;
    if (!m_indexed && m_terms.size() > kScanTerms) index_all();
    if (m_indexed) {
        auto it = m_index.find(key.id.value);
        return it == m_index.end() ? -1 : static_cast<int64_t>(it->second);
    }
    return scan(key);
}

void LinearRow::index_all() {
    m_index.clear();
    m_index.reserve(2 * m_terms.size());
    for (size_t k = 0; k < m_terms.size(); ++k) {
        if (!m_terms[k].first.is_constant()) m_index[m_terms[k].first.id.value] = static_cast<uint32_t>(k);
    }
    m_indexed = true;
}

void LinearRow::index_at(uint64_t id, int64_t at) {
    if (at < 0) {
        m_index.erase(id);
    } else {
        m_index[id] = static_cast<uint32_t>(at);
    }
}

[[gnu::always_inline]] inline void LinearRow::add_term_at(const vesk::LinearKey& key, vesk::Coefficient c, int64_t at) {
    // The usual row, not indexed, notes nothing but its constant's place:
    // only the index's upkeep is a call.
    auto note = [&](const vesk::LinearKey& k, int64_t at) {
        if (k.is_constant()) {
            m_constant_at = at;
        } else if (m_indexed) {
            index_at(k.id.value, at);
        }
    };
    if (at < 0) {
        m_terms.emplace_back(key, c);
        note(key, static_cast<int64_t>(m_terms.size() - 1));
        return;
    }
    const double s = m_terms[at].second.value() + c.value();
    if (s != s) throw InternalError(vesk::kNaNCoefficientMessage);
    if (s != 0.0) {
        m_terms[at].second = vesk::Coefficient::unchecked(s);
        return;
    }
    // The last term takes the place of the removed one.
    const auto last = static_cast<int64_t>(m_terms.size() - 1);
    note(key, -1);
    if (at != last) {
        m_terms[at] = m_terms[last];
        note(m_terms[at].first, at);
    }
    m_terms.pop_back();
}

void LinearRow::add_term(const vesk::LinearKey& key, vesk::Coefficient c) { add_term_at(key, c, find(key)); }

void LinearRow::index_last() {
    m_index[m_terms.back().first.id.value] = static_cast<uint32_t>(m_terms.size() - 1);
}

void LinearRow::append_run(uint64_t first, uint64_t n, double c) {
    const size_t at = m_terms.size();
    m_terms.reserve(at + n);
    const auto coefficient = vesk::Coefficient::unchecked(c);
    // In pieces, polling for interrupts between them: a run is as long as
    // the variable it walks.
    constexpr uint64_t kPiece = interrupt_detail::kPollPeriod;
    for (uint64_t begin = 0; begin < n; begin += kPiece) {
        const uint64_t end = std::min(n, begin + kPiece);
        for (uint64_t k = begin; k < end; ++k) {
            m_terms.emplace_back(vesk::LinearKey::variable(vesk::VariableID(first + k)), coefficient);
        }
        if (m_indexed) {
            for (uint64_t k = begin; k < end; ++k) m_index[first + k] = static_cast<uint32_t>(at + k);
        }
        poll_interrupt(end - begin);
    }
}

std::span<LinearRow::Term> LinearRow::append_unwritten(size_t n) {
    const size_t at = m_terms.size();
    m_terms.resize(at + n);
    // The new ids are not in the index: a later search makes it again.
    if (m_indexed) {
        m_index.clear();
        m_indexed = false;
    }
    return std::span<Term>(m_terms).subspan(at, n);
}

void LinearRow::take_terms(Terms& terms) {
    clear();
    m_kind = Kind::Linear;
    m_terms.swap(terms);
    terms.clear();
}

void LinearRow::add_constant(vesk::Coefficient c) {
    switch (m_kind) {
        case Kind::Zero:
            m_kind = Kind::Constant;
            m_constant = c.value();
            return;
        case Kind::Constant: {
            const double s = m_constant + c.value();
            if (s != s) throw InternalError(vesk::kNaNCoefficientMessage);
            if (s == 0.0) {
                clear();
            } else {
                m_constant = s;
            }
            return;
        }
        case Kind::Linear: add_term(vesk::LinearKey::constant(), c); return;
    }
}

void LinearRow::scale(double b) {
    switch (m_kind) {
        case Kind::Zero: return;
        case Kind::Constant: m_constant = vesk::checked_coefficient(m_constant * b).value(); return;
        case Kind::Linear:
            for (Term& t : m_terms) t.second = vesk::checked_coefficient(t.second.value() * b);
            return;
    }
}

void LinearRow::negate() { scale(-1.0); }

void LinearRow::combine(LinearRow& g, bool subtract) {
    switch (g.m_kind) {
        case Kind::Zero: return;
        case Kind::Constant: add_constant(vesk::Coefficient::unchecked(subtract ? -g.m_constant : g.m_constant)); return;
        case Kind::Linear: break;
    }
    if (m_kind == Kind::Zero) {
        if (subtract) g.negate();
        swap(g);
        return;
    }
    if (m_kind == Kind::Constant) {
        const auto a = vesk::Coefficient::unchecked(m_constant);
        if (subtract) g.negate();
        g.add_constant(a);
        swap(g);
        return;
    }
    // Two maps: the smaller is added into the larger; on a tie into the left one.
    const bool into_g = g.m_terms.size() > m_terms.size();
    if (into_g && subtract) g.negate();
    LinearRow& into = into_g ? g : *this;
    const LinearRow& from = into_g ? *this : g;
    const bool negate = subtract && !into_g;
    auto coefficient = [&](const Term& t) { return negate ? vesk::Coefficient::unchecked(-t.second.value()) : t.second; };
    if (into.m_terms.size() <= kFilteredTerms) {
        // The terms are distinct variables: one whose id the filter does not
        // hold is new to the row and goes last, as the search would place it.
        IdFilter held;
        for (const Term& t : into.m_terms) {
            if (!t.first.is_constant()) held.add(t.first.id.value);
        }
        for (const Term& t : from.m_terms) {
            if (!t.first.is_constant() && !held.may_hold(t.first.id.value)) {
                into.append_variable(t.first.id, coefficient(t));
            } else {
                into.add_term(t.first, coefficient(t));
            }
        }
    } else if (from.m_terms.size() <= kScannedTerms && !into.m_indexed) {
        // A few terms into a long row (a sum against a bound times a variable, say).
        for (const Term& t : from.m_terms) into.add_term_at(t.first, coefficient(t), into.scan(t.first));
    } else {
        for (const Term& t : from.m_terms) into.add_term(t.first, coefficient(t));
    }
    if (into_g) swap(g);
}

vesk::Function LinearRow::to_function() const {
    switch (m_kind) {
        case Kind::Zero: return vesk::Function();
        case Kind::Constant: return vesk::Function(vesk::Coefficient::unchecked(m_constant));
        case Kind::Linear: break;
    }
    vesk::Linear map;
    map.reserve(m_terms.size());
    for (const Term& t : m_terms) map.add_term(t.first, t.second);
    return vesk::Function(std::move(map));
}

void LinearRow::swap(LinearRow& other) noexcept {
    std::swap(m_kind, other.m_kind);
    std::swap(m_constant, other.m_constant);
    m_terms.swap(other.m_terms);
    m_index.swap(other.m_index);
    std::swap(m_indexed, other.m_indexed);
    std::swap(m_constant_at, other.m_constant_at);
}

}  // namespace tovelin::compiler
