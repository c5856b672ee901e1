// compiler/compile/constraint_namespace.cpp - ids, component integers and conflicts of constraint definitions.
#include "compiler/compile/constraint_namespace.h"

#include <bit>
#include <cmath>

#include "common/internal_error.h"

namespace tovelin::compiler {

namespace {

//! Combines a value into a hash so that every input bit reaches the low bits
//! (the bits a hash table looks at first).
size_t mix(size_t h, size_t v) {
    uint64_t x = h ^ (v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2));
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

//! The integer a number stands for: integers themselves, floats only when integral and in range.
std::optional<int64_t> integral_value(const model::Number& n) {
    if (n.is_integer()) return n.as_integer();
    const double x = n.as_float();
    if (!std::isfinite(x)) return std::nullopt;
    if (x < -9223372036854775808.0 || x >= 9223372036854775808.0) return std::nullopt;
    const double t = std::trunc(x);
    if (std::fabs(x - t) >= 0x1p-52) return std::nullopt;
    const auto i = static_cast<int64_t>(t);
    if (static_cast<double>(i) != x) return std::nullopt;
    return i;
}

}  // namespace

std::string SubscriptItem::text() const {
    if (const auto* n = std::get_if<model::Number>(&item)) return model::number_text(*n);
    if (const auto* s = std::get_if<std::string>(&item)) return *s;
    if (const auto* b = std::get_if<bool>(&item)) return *b ? "true" : "false";
    std::string out;
    const auto& items = std::get<Tuple>(item).items;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += items[i].text();
    }
    return out;
}

bool operator==(const SubscriptItem& a, const SubscriptItem& b) {
    if (a.item.index() != b.item.index()) return false;
    if (const auto* n = std::get_if<model::Number>(&a.item)) {
        return n->to_double() == std::get<model::Number>(b.item).to_double();
    }
    if (const auto* s = std::get_if<std::string>(&a.item)) return *s == std::get<std::string>(b.item);
    if (const auto* x = std::get_if<bool>(&a.item)) return *x == std::get<bool>(b.item);
    const auto& l = std::get<SubscriptItem::Tuple>(a.item).items;
    const auto& r = std::get<SubscriptItem::Tuple>(b.item).items;
    return l == r;
}

size_t SubscriptItemHash::operator()(const SubscriptItem& s) const {
    size_t h = s.item.index();
    if (const auto* n = std::get_if<model::Number>(&s.item)) {
        double d = n->to_double();
        if (d == 0.0) d = 0.0;
        return mix(h, std::bit_cast<uint64_t>(d));
    }
    if (const auto* t = std::get_if<std::string>(&s.item)) return mix(h, std::hash<std::string>{}(*t));
    if (const auto* b = std::get_if<bool>(&s.item)) return mix(h, *b ? 1 : 0);
    for (const SubscriptItem& i : std::get<SubscriptItem::Tuple>(s.item).items) h = mix(h, (*this)(i));
    return h;
}

size_t ConstraintSubscriptHash::operator()(const ConstraintSubscript& s) const {
    size_t h = s.size();
    SubscriptItemHash item;
    for (const SubscriptItem& i : s) h = mix(h, item(i));
    return h;
}

std::string subscript_text(const ConstraintSubscript& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (i) out += ", ";
        out += s[i].text();
    }
    return out;
}

bool ConstraintOrigin::same_as(const ConstraintOrigin& other) const {
    if (origin.index() != other.origin.index()) return false;
    if (const auto* m = std::get_if<Model>(&origin)) {
        const auto& a = *m->constraint;
        const auto& b = *std::get<Model>(other.origin).constraint;
        if (&a == &b) return true;
        return a.name == b.name && a.description == b.description && model::constraint_text(a) == model::constraint_text(b);
    }
    if (const auto* o = std::get_if<DuplicatedOneHotVariables>(&origin)) {
        const auto& p = std::get<DuplicatedOneHotVariables>(other.origin);
        return o->dec_var_id == p.dec_var_id && o->constraint_id == p.constraint_id;
    }
    if (const auto* s = std::get_if<DuplicatedSos1Variables>(&origin)) {
        const auto& p = std::get<DuplicatedSos1Variables>(other.origin);
        return s->dec_var_id == p.dec_var_id && s->constraint_ids == p.constraint_ids;
    }
    return std::get<Other>(origin).source == std::get<Other>(other.origin).source;
}

std::string ConstraintOrigin::text() const {
    if (const auto* m = std::get_if<Model>(&origin)) return model::constraint_text(*m->constraint);
    if (const auto* o = std::get_if<DuplicatedOneHotVariables>(&origin)) {
        return "derived one-hot constraint for decision variable " + std::to_string(o->dec_var_id) +
               " (from constraint " + std::to_string(o->constraint_id) + ")";
    }
    if (const auto* s = std::get_if<DuplicatedSos1Variables>(&origin)) {
        std::string ids;
        for (size_t i = 0; i < s->constraint_ids.size(); ++i) {
            if (i) ids += ", ";
            ids += std::to_string(s->constraint_ids[i]);
        }
        return "derived SOS1 constraint for decision variable " + std::to_string(s->dec_var_id) +
               " (from constraints " + ids + ")";
    }
    return "derived constraint from " + std::get<Other>(origin).source;
}

// Integral numbers stand for themselves. Other values are numbered by their
// first appearance at the position, unless that number is already taken by an
// integer seen there (or by another value), in which case they take a number
// above every one in use. An integer whose own number was given to another
// value takes a fresh number too. So two different values at one position
// never share a number.
int64_t ConstraintNamespace::PositionIndex::fresh() {
    int64_t top = max_issued;
    if (any_integer && max_integer > top) top = max_integer;
    if (top == INT64_MAX) throw InternalError("internal error: constraint subscript numbers exhausted");
    return top + 1;
}

int64_t ConstraintNamespace::PositionIndex::index_of(const SubscriptItem& item) {
    if (const auto* n = std::get_if<model::Number>(&item.item)) {
        if (auto i = integral_value(*n)) {
            if (!issued.empty()) {
                if (auto d = displaced.find(*i); d != displaced.end()) return d->second;
                if (issued.contains(*i)) {
                    const int64_t f = fresh();
                    issued.insert(f);
                    max_issued = std::max(max_issued, f);
                    displaced.emplace(*i, f);
                    return f;
                }
            }
            if (!any_integer) {
                any_integer = true;
                min_integer = max_integer = *i;
            } else {
                min_integer = std::min(min_integer, *i);
                max_integer = std::max(max_integer, *i);
            }
            return *i;
        }
    }
    auto [it, inserted] = set.insert(item);
    const size_t pos = static_cast<size_t>(it - set.begin());
    if (!inserted) return set_index[pos];
    int64_t chosen = static_cast<int64_t>(pos);
    const bool taken_by_integer = any_integer && chosen >= min_integer && chosen <= max_integer;
    if (taken_by_integer || issued.contains(chosen)) chosen = fresh();
    issued.insert(chosen);
    max_issued = std::max(max_issued, chosen);
    set_index.push_back(chosen);
    return chosen;
}

Result<std::vector<DefinedConstraint>, ConstraintNamespaceErrorMessage> ConstraintNamespace::define(
    const std::string& name, const std::vector<ConstraintSubscript>& subscripts,
    std::shared_ptr<const ConstraintOrigin> origin) {
    Entry& entry = m_entries[name];
    size_t expected = 0;
    if (!entry.groups.empty() && !entry.groups.front().definitions.empty()) {
        expected = entry.groups.front().definitions.front().size();
    } else if (!subscripts.empty()) {
        expected = subscripts.front().size();
    }
    std::vector<DefinedConstraint> out;
    out.reserve(subscripts.size());
    for (const ConstraintSubscript& s : subscripts) {
        if (s.size() != expected) {
            return Err(ConstraintNamespaceErrorMessage{ConstraintNamespaceErrorMessage::SubscriptSizeError{
                name, expected, s.size(), subscript_text(s)}});
        }
        if (entry.positions.size() < expected) entry.positions.resize(expected);
        DefinedConstraint d{0, {}};
        d.component_indices.reserve(s.size());
        for (size_t i = 0; i < s.size(); ++i) d.component_indices.push_back(entry.positions[i].index_of(s[i]));
        out.push_back(std::move(d));
    }
    // Second pass: known subscripts keep their ids, new ones take the next ids.
    uint64_t counter = m_next_id;
    Group group;
    group.first_id = m_next_id;
    group.origin = origin;
    const ConstraintOrigin* same_checked = nullptr;
    for (size_t k = 0; k < subscripts.size(); ++k) {
        auto found = entry.index.find(subscripts[k]);
        if (found != entry.index.end()) {
            const auto [g, p] = found->second;
            if (g >= entry.groups.size() || p >= entry.groups[g].definitions.size()) {
                throw InternalError("internal error: constraint index entry outside its groups");
            }
            const auto& existing = entry.groups[g].origin;
            if (existing.get() != same_checked) {
                if (existing.get() != origin.get() && !existing->same_as(*origin)) {
                    return Err(ConstraintNamespaceErrorMessage{ConstraintNamespaceErrorMessage::ConflictingDefinition{
                        name, subscript_text(subscripts[k]), existing->text(), origin->text()}});
                }
                same_checked = existing.get();
            }
            out[k].id = entry.groups[g].first_id + p;
            continue;
        }
        out[k].id = counter++;
        group.definitions.push_back(subscripts[k]);
    }
    if (!group.definitions.empty()) {
        if (counter - group.first_id != group.definitions.size()) {
            throw InternalError("Internal error: id_range and new_defs must have the same length! (id_range.len() == " +
                                std::to_string(counter - group.first_id) +
                                ", new_defs.len() == " + std::to_string(group.definitions.size()));
        }
        const auto g = static_cast<uint32_t>(entry.groups.size());
        entry.index.reserve(entry.index.size() + group.definitions.size());
        for (uint32_t p = 0; p < group.definitions.size(); ++p) {
            entry.index.insert_or_assign(group.definitions[p], std::make_pair(g, p));
        }
        entry.groups.push_back(std::move(group));
        m_next_id = counter;
    }
    return out;
}

std::optional<uint64_t> ConstraintNamespace::find_id(const std::string& name,
                                                     const ConstraintSubscript& subscript) const {
    auto e = m_entries.find(name);
    if (e == m_entries.end()) return std::nullopt;
    auto f = e->second.index.find(subscript);
    if (f == e->second.index.end()) return std::nullopt;
    const auto [g, p] = f->second;
    if (g >= e->second.groups.size()) throw InternalError("internal error: constraint index entry outside its groups");
    return e->second.groups[g].first_id + p;
}

Result<std::vector<ConstraintNamespace::Definition>, ConstraintNamespaceErrorMessage>
ConstraintNamespace::definitions_of(const std::string& name) const {
    auto e = m_entries.find(name);
    if (e == m_entries.end()) {
        return Err(ConstraintNamespaceErrorMessage{ConstraintNamespaceErrorMessage::UnknownName{name}});
    }
    std::vector<Definition> out;
    for (const Group& g : e->second.groups) {
        for (size_t p = 0; p < g.definitions.size(); ++p) {
            out.push_back(Definition{g.definitions[p], g.first_id + p, g.origin});
        }
    }
    return out;
}

}  // namespace tovelin::compiler
