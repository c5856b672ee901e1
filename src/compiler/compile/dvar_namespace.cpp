// compiler/compile/dvar_namespace.cpp - id blocks, checked bounds, values and VESK records of decision variables.
#include "compiler/compile/dvar_namespace.h"

#include "compiler/compile/variable_records.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "common/internal_error.h"
#include "common/interrupt.h"
#include "compiler/values/declaration_producers.h"
#include "vesk/atol.h"
#include "vesk/bound.h"

namespace tovelin::compiler {

namespace {

// Builds the failure for a key that a bound has no value for. `shape` describes the bound's own
// extents or keys, so the message shows where the bound falls short and not the variable's domain,
// which lookup_by_name reports.
DVarNamespaceError out_of_range(std::string_view name, const KeyTuple& k, std::string shape) {
    return DVarNamespaceError{DVarNamespaceError::SubscriptOutOfRange{std::string(name), k,
                                                                       "bound given for the variable", std::move(shape)}};
}

double number_value(const model::Number& n) { return n.to_double(); }

}  // namespace

// Binary variables default to [0, 1] and the other kinds, semi-integer and semi-continuous
// included, to the whole real line. register_variable drops bounds equal to this pair and bound_at
// gives it back, so both must keep calling this one function.
std::pair<double, double> default_bound(model::DecisionVarKind kind) {
    if (kind == model::DecisionVarKind::Binary) return {0.0, 1.0};
    return {-std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
}

vesk::Kind vesk_kind(model::DecisionVarKind kind) {
    switch (kind) {
        case model::DecisionVarKind::Binary:
            return vesk::Kind::Binary;
        case model::DecisionVarKind::Integer:
            return vesk::Kind::Integer;
        case model::DecisionVarKind::Continuous:
            return vesk::Kind::Continuous;
        case model::DecisionVarKind::SemiInteger:
            return vesk::Kind::SemiInteger;
        case model::DecisionVarKind::SemiContinuous:
            return vesk::Kind::SemiContinuous;
    }
    // The switch has no default case, so this is reached when `kind` holds a value outside the
    // listed enumerators.
    throw InternalError("internal error: unknown decision variable kind");
}

// Finds the bound for one element by the form it was given in: a scalar ignores `k`, a tensor
// reads `k` as a row-major index list, and a dict needs an entry whose key equals `k`. A tensor or
// dict with no value for `k` gives SubscriptOutOfRange.
Result<double, DVarNamespaceError> EvalBound::value_at(std::string_view name, const KeyTuple& k) const {
    if (const auto* s = std::get_if<Scalar>(&bound)) return number_value(s->value);
    if (const auto* t = std::get_if<Tensor>(&bound)) {
        uint64_t offset = 0;
        // A key with fewer components than the tensor has axes fails here, which keeps the loop
        // below from reading past the end of `k`.
        bool ok = k.size() >= t->dims.size();
        for (size_t axis = 0; ok && axis < t->dims.size(); ++axis) {
            // A text component or an integer outside the axis ends the walk. No index is wrapped
            // or clamped, so a bound smaller than the variable is an error and never reuses a
            // value.
            const auto* i = std::get_if<int64_t>(&k[axis]);
            if (!i || *i < 0 || static_cast<uint64_t>(*i) >= t->dims[axis]) {
                ok = false;
                break;
            }
            // Row-major position built axis by axis: with dims (2,3) and key (1,2) the offset goes
            // 0, then 0*2+1 = 1, then 1*3+2 = 5, the last of six values.
            offset = offset * t->dims[axis] + static_cast<uint64_t>(*i);
        }
        for (size_t axis = t->dims.size(); ok && axis < k.size(); ++axis) {
            ok = std::holds_alternative<int64_t>(k[axis]) && std::get<int64_t>(k[axis]) >= 0;
        }
        // The key must have exactly the tensor's rank, and the offset is checked against the
        // stored values as well as the dims. A tensor of no dimensions takes the empty key and
        // reads value 0.
        if (ok && k.size() == t->dims.size() && offset < t->values->size()) return (*t->values)[offset];
        return Err(out_of_range(name, k, ShapeDomain{t->dims}.text()));
    }
    const auto& d = std::get<Dict>(bound);
    auto it = d.values->find(k);
    if (it != d.values->end()) return it->second;
    // The key set is gathered on failure alone, to print the dict's keys in its own iteration
    // order; a successful lookup does not pay for it.
    OrderedSet<KeyTuple, KeyTupleHash> keys;
    for (const auto& [key, _] : *d.values) keys.insert(key);
    return Err(out_of_range(name, k, DictKeysDomain::from_key_tuples(std::move(keys)).text()));
}

// Checks everything first and changes the namespace in the last three steps, so a failed
// registration uses up no ids and leaves the name free. The variable gets one contiguous id block,
// an element's id being the block's start plus its position in the domain.
Result<void, DVarNamespaceError> DVarNamespace::register_variable(
    Symbol name, Domain domain, model::DecisionVarKind kind, std::optional<std::pair<EvalBound, EvalBound>> bounds,
    std::shared_ptr<const FixedValues> fixed, std::optional<std::string> description) {
    if (m_variables.contains(name)) return Err(DVarNamespaceError{DVarNamespaceError::AlreadyRegisteredName{name}});
    const uint64_t count = domain.size();
    // Compared by subtraction because m_next_id + count could wrap: with m_next_id 10 and count
    // UINT64_MAX - 9 the sum would be 0 and look valid.
    if (count > UINT64_MAX - m_next_id) throw InternalError("internal error: decision variable ids exhausted");
    // The ids form the half-open range [m_next_id, m_next_id + count). `domain`, `description` and
    // `fixed` are moved from here, so the code below must read them through `entry`; `count` was
    // taken beforehand for that reason.
    DVarEntry entry{std::move(domain), std::move(description), m_next_id, m_next_id + count, std::move(fixed), kind, {}};
    // Bounds of a variable without elements are not evaluated, so even an invalid pair raises no
    // error there.
    if (bounds && count > 0) {
        const std::pair<double, double> def = default_bound(kind);
        std::string_view text = name.str();
        // A pair that compares equal to the default is kept as the default itself.
        auto checked = [&](const KeyTuple& k) -> Result<std::pair<double, double>, DVarNamespaceError> {
            auto lower = bounds->first.value_at(text, k);
            if (!lower.ok()) return Err(std::move(lower).error());
            auto upper = bounds->second.value_at(text, k);
            if (!upper.ok()) return Err(std::move(upper).error());
            // The created Bound serves as a check and is then dropped; the plain doubles are what
            // is stored. fill_variable_row relies on this check when it rebuilds the bound with
            // Bound::unchecked.
            auto made = vesk::Bound::create(*lower, *upper);
            if (!made.ok()) return Err(DVarNamespaceError{DVarNamespaceError::BoundError{made.error().text()}});
            // Equality of doubles treats -0.0 and 0.0 alike, so a Binary variable given (-0.0,
            // 1.0) gets the default (0.0, 1.0).
            if (*lower == def.first && *upper == def.second) return def;
            return std::make_pair(*lower, *upper);
        };
        if (std::holds_alternative<EvalBound::Scalar>(bounds->first.bound) &&
            std::holds_alternative<EvalBound::Scalar>(bounds->second.bound)) {
            // Scalar bounds do not depend on the element: one pair, checked once.
            auto pair = checked(KeyTuple{});
            if (!pair.ok()) return Err(std::move(pair).error());
            // The size of `bounds` carries meaning that bound_at decodes: empty for the kind's
            // default, one pair shared by the elements, otherwise one pair per element in position
            // order.
            if (*pair != def) entry.bounds.push_back(*pair);
        } else {
            entry.bounds.reserve(count);
            bool all_default = true;
            for (uint64_t n = 0; n < count; ++n) {
                poll_interrupt();
                // keys_at can be dereferenced without a test because `n` stays below `count`, the
                // size of this same domain.
                auto pair = checked(*entry.domain.keys_at(n));
                if (!pair.ok()) return Err(std::move(pair).error());
                all_default = all_default && *pair == def;
                entry.bounds.push_back(*pair);
            }
            // If each element came out at the default, the vector is emptied, which bound_at reads
            // as the default. One differing element is enough to keep the pairs for the whole
            // domain.
            if (all_default) {
                entry.bounds.clear();
                entry.bounds.shrink_to_fit();
            }
        }
    }
    // From here on the registration takes effect. Blocks follow one another without gaps, which
    // makes m_order the order of ids too.
    m_next_id = entry.id_end;
    m_variables.emplace(name, std::move(entry));
    m_order.push_back(name);
    return {};
}

// The pointer refers to the entry held in m_variables, so the namespace keeps ownership and the
// caller must not outlive it with the pointer.
Result<const DVarEntry*, DVarNamespaceError> DVarNamespace::get_entry(Symbol name) const {
    auto it = m_variables.find(name);
    if (it == m_variables.end()) return Err(DVarNamespaceError{DVarNamespaceError::UnknownName{std::string(name.str())}});
    return &it->second;
}

// Decodes the three forms that register_variable stores. `position` is not range-checked, so it
// must lie below the variable's element count. A single-element variable with one stored pair
// gives the same result under either reading.
std::pair<double, double> DVarEntry::bound_at(uint64_t position) const {
    if (bounds.empty()) return default_bound(kind);
    return bounds.size() == 1 ? bounds.front() : bounds[position];
}

namespace {

//! A key-domain variable's values: each key's element is its id's function or its fixed constant.
class DictDVarValues final : public model::ValueProducer<DictKey, EvalValue>, public IntegerKeyedVariables {
public:
    DictDVarValues(std::shared_ptr<const DictKeysDomain> domain, uint64_t first,
                   std::shared_ptr<const FixedValues> fixed)
        : m_domain(std::move(domain)), m_first(first), m_fixed(std::move(fixed)) {}
    // Offers the keys as flat integers so that a reader can skip making key tuples: tuple i has id
    // first + i. It declines when there are fixed values, since some keys may then stand for
    // constants. On false the outputs are untouched; on true `parts` views memory owned by the
    // domain.
    bool integer_keys(uint32_t& arity, std::span<const int64_t>& parts, uint64_t& first) const override {
        const std::vector<int64_t>* held = m_domain->integer_parts();
        if (held == nullptr || m_fixed) return false;
        arity = static_cast<uint32_t>(m_domain->arity());
        parts = *held;
        first = m_first;
        return true;
    }
    bool label_keys(uint32_t& arity, std::span<const int64_t>& parts,
                    std::span<const std::shared_ptr<const model::CategoryLabelDef>>& labels,
                    uint64_t& first) const override {
        // m_fixed is tested first, so for a variable with fixed values label_parts does not run
        // and the outputs stay as they were.
        if (m_fixed || !m_domain->label_parts(parts, labels)) return false;
        arity = static_cast<uint32_t>(m_domain->arity());
        first = m_first;
        return true;
    }
    // Finds the key's position by searching the domain. Fixed values may cover just some of the
    // keys: where the lookup finds nothing, the element is still its own variable.
    EvalValue produce(const DictKey& key) const override {
        auto at = m_domain->index_of(key);
        if (!at) throw InternalError("internal error: key outside the decision variable's domain");
        if (m_fixed) {
            if (auto v = m_fixed->lookup(key)) return EvalValue::floating(*v);
        }
        return EvalValue::Function{FunctionTerm::variable(m_first + *at)};
    }
    // Gives what produce gives without the index_of search. `key` is used for the fixed-value
    // lookup alone and is not compared with the domain's key at `position`, so the caller must
    // pass a matching pair.
    EvalValue produce_at(uint64_t position, const DictKey& key) const override {
        // The keys are the domain's in its order: a key's position is its element's.
        if (position >= m_domain->size()) throw InternalError("internal error: key outside the decision variable's domain");
        if (m_fixed) {
            if (auto v = m_fixed->lookup(key)) return EvalValue::floating(*v);
        }
        return EvalValue::Function{FunctionTerm::variable(m_first + position)};
    }

private:
    std::shared_ptr<const DictKeysDomain> m_domain;
    uint64_t m_first;
    std::shared_ptr<const FixedValues> m_fixed;
};

class DictDVarContains final : public model::KeyPredicate<DictKey> {
public:
    explicit DictDVarContains(std::shared_ptr<const DictKeysDomain> domain) : m_domain(std::move(domain)) {}
    bool produce(const DictKey& key) const override { return m_domain->contains(key); }

private:
    std::shared_ptr<const DictKeysDomain> m_domain;
};

}  // namespace

// Turns a registered variable into a value for evaluation: a dimensionless shape becomes a single
// element, another shape a tensor, a key domain a dict. Tensors with fixed values and dicts are
// built from producers that capture shared data by value, so they hold no reference to the entry.
Result<EvalValue, DVarNamespaceError> DVarNamespace::dvar_value(Symbol name) const {
    auto found = get_entry(name);
    if (!found.ok()) return Err(std::move(found).error());
    const DVarEntry& e = **found;
    if (const auto* shape = e.domain.as_shape()) {
        const uint64_t first = e.id_start;
        // A dimensionless variable has one element, whose key is the empty tuple and whose id is
        // the block's start. The return also guarantees at least one axis below, where dims.size()
        // - 1 would otherwise wrap.
        if (shape->dims.empty()) {
            if (e.fixed) {
                if (auto v = e.fixed->lookup({})) return EvalValue::floating(*v);
            }
            return EvalValue(EvalValue::Function{FunctionTerm::variable(first)});
        }
        model::Shape dims(shape->dims.begin(), shape->dims.end());
        // With no fixed values the elements are consecutive ids, so the block's start and the dims
        // describe the whole tensor.
        if (!e.fixed) return EvalValue(EvalValue::Tensor{variable_block_values(first, std::move(dims))});
        // Row-major offsets: strides from the last axis.
        auto strides = std::make_shared<std::vector<uint64_t>>(dims.size(), 1);
        // Each stride is the number of elements that one step along the axis passes over: dims
        // (2,3,4) give strides (12,4,1), so index (1,2,3) lies 12 + 8 + 3 = 23 after the first id.
        for (size_t axis = dims.size() - 1; axis-- > 0;) (*strides)[axis] = (*strides)[axis + 1] * dims[axis + 1];
        model::DelayedArray<uint64_t> ids(dims, model::make_producer<uint64_t>([first, strides](model::Index index) {
            uint64_t offset = first;
            for (size_t axis = 0; axis < index.size(); ++axis) offset += index[axis] * (*strides)[axis];
            return offset;
        }));
        // Answers per element with the fixed constant or nothing. The index is rebuilt as a tuple
        // of int64_t because fixed values are looked up by KeyTuple, as they are for key domains.
        auto fixed = model::make_producer<std::optional<double>>([f = e.fixed](model::Index index) {
            KeyTuple k;
            k.reserve(index.size());
            for (uint64_t i : index) k.emplace_back(static_cast<int64_t>(i));
            return f->lookup(k);
        });
        return EvalValue(EvalValue::Tensor{fixed_decision_variable_values(std::move(ids), std::move(fixed))});
    }
    auto domain = std::get<std::shared_ptr<const DictKeysDomain>>(e.domain.domain);
    // The dict's keys are a one-dimensional array made on demand, in domain order.
    // DictDVarValues::produce_at depends on that order, because it takes a key's position here as
    // its offset in the id block.
    model::DelayedArray<DictKey> keys(model::Shape{domain->size()},
                                      model::make_producer<DictKey>([domain](model::Index index) {
                                          if (index.empty()) throw InternalError("internal error: empty key index");
                                          auto k = domain->keys_at(index[0]);
                                          if (!k) throw InternalError("internal error: key position out of range");
                                          return std::move(*k);
                                      }));
    // Keys, membership test and values share one domain object, so they cannot disagree about
    // which keys exist or which id each has.
    ValueDict dict(std::move(keys), std::make_shared<const DictDVarContains>(domain),
                   std::make_shared<const DictDVarValues>(domain, e.id_start, e.fixed));
    return EvalValue(EvalValue::Dict{std::move(dict)});
}

namespace {

// Copies a row into a record that owns its data, needed because the row's buffers are overwritten
// for the next element. The bound is taken unchecked since fill_variable_row got it from
// checked_bound; `row.description` must already point at an entry's description.
vesk::DecisionVariable vesk_decision_variable(const VariableRow& row) {
    vesk::DecisionVariable v;
    v.id = vesk::VariableID(row.id);
    v.kind = row.kind;
    v.bound = vesk::Bound::unchecked(row.lower, row.upper);
    v.substituted_value = row.substituted;
    v.name = std::string(row.name);
    v.subscripts = row.subscripts;
    v.parameters.emplace("subscripts", row.subscripts_json);
    v.description = *row.description;
    return v;
}

//! As append_key_tuple_json writes a key tuple of these integers: [1,20].
void append_integer_tuple_json(const std::vector<int64_t>& integers, std::string& out) {
    out.push_back('[');
    for (size_t i = 0; i < integers.size(); ++i) {
        if (i) out.push_back(',');
        // The longest int64_t, -9223372036854775808, takes 20 characters, so to_chars always has
        // room and its error code need not be read.
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, integers[i]).ptr;
        out.append(digits, end);
    }
    out.push_back(']');
}

}  // namespace

// Fills `row` for one element, reusing the buffers of `keys` and `row` across calls. After success
// `keys` may still hold an earlier element's tuple, so callers should read the row and not `keys`.
// On failure the row is left partly filled.
Result<void, DVarNamespaceError> DVarNamespace::fill_variable_row(Symbol name, const DVarEntry& entry,
                                                                  uint64_t position, KeyTuple& keys,
                                                                  VariableRow& row) const {
    const uint64_t id = entry.id_start + position;
    if (id >= entry.id_end) throw InternalError("internal error: decision variable id outside its variable's block");
    // Where `keys` does not hold the element's key tuple yet: the subscripts
    // are its integers, or it is held by its labels' positions.
    enum class Unmade : uint8_t { No, Integers, Labels };
    // Tracks whether `keys` is current. It decides below whether the tuple must be made before an
    // error names it, and which writer produces the JSON text.
    Unmade unmade = Unmade::No;
    const DictKeysDomain* dict = entry.domain.as_dict();
    if (const auto* shape = entry.domain.as_shape()) {
        // The row-major index list, written over the buffers of the last element.
        const size_t rank = shape->dims.size();
        keys.resize(rank);
        row.subscripts.resize(rank);
        uint64_t rest = position;
        // Peels off the index list from the last axis: with dims (2,3), position 5 gives 5 % 3 =
        // 2, then 1 % 2 = 1, so (1,2). The division is never by zero, because a length of 0 makes
        // the id block empty and the check above has already thrown.
        for (size_t axis = rank; axis-- > 0;) {
            const auto digit = static_cast<int64_t>(rest % shape->dims[axis]);
            rest /= shape->dims[axis];
            keys[axis] = digit;
            row.subscripts[axis] = digit;
        }
    } else if (const std::vector<int64_t>* integers = dict->integer_parts()) {
        // Keys of integers held flat are their own subscripts; the key tuple
        // is made only where a fixed value is looked up or a failure names it.
        const size_t arity = dict->arity();
        // Tuples lie end to end, so with arity 2 position 3 starts at integer 6.
        const int64_t* at = integers->data() + position * arity;
        row.subscripts.assign(at, at + arity);
        unmade = Unmade::Integers;
        if (entry.fixed) {
            keys.assign(at, at + arity);
            unmade = Unmade::No;
        }
    } else if (const std::vector<int64_t>* subscripts = dict->label_subscripts()) {
        // Keys of labels held flat: likewise, their text written from the labels' own.
        const size_t arity = dict->arity();
        const int64_t* at = subscripts->data() + position * arity;
        row.subscripts.assign(at, at + arity);
        unmade = Unmade::Labels;
        // The lookup of fixed values takes a key tuple, so the labels must be turned into keys
        // before it runs.
        if (entry.fixed) {
            keys = *dict->keys_at(position);
            unmade = Unmade::No;
        }
    } else {
        // The remaining key domains have no flat form, so the key tuple and its subscripts are
        // made together.
        if (!dict->element_at(position, keys, row.subscripts)) {
            throw InternalError("internal error: key domain position without integer subscripts");
        }
    }
    const auto [lower, upper] = entry.bound_at(position);
    const vesk::Bound given = vesk::Bound::unchecked(lower, upper);
    row.id = id;
    row.kind = vesk_kind(entry.kind);
    // Without fixed values `keys` must not be read here, as it may be stale. With them, each
    // branch above has made the tuple.
    row.substituted = entry.fixed ? entry.fixed->lookup(keys) : std::nullopt;
    // Checks the bound against the kind and the fixed value together. The row takes the bound
    // returned here, not the one given.
    auto bound =
        vesk::DecisionVariable::checked_bound(vesk::VariableID(id), row.kind, given, row.substituted, vesk::ATol::default_());
    if (!bound.ok()) {
        // The error names the element by its key tuple, so a tuple put off until now is made
        // first; otherwise the message would show an earlier element's key.
        if (unmade == Unmade::Integers) keys.assign(row.subscripts.begin(), row.subscripts.end());
        if (unmade == Unmade::Labels) keys = *dict->keys_at(position);
        return Err(DVarNamespaceError{DVarNamespaceError::InvalidDecisionVar{name, keys, bound.error().text()}});
    }
    row.lower = bound->lower();
    row.upper = bound->upper();
    row.name = name.str();
    // The writers below append, so the text of the previous element has to be cleared.
    row.subscripts_json.clear();
    switch (unmade) {
        case Unmade::Integers: append_integer_tuple_json(row.subscripts, row.subscripts_json); break;
        case Unmade::Labels: dict->append_label_key_json(position, row.subscripts_json); break;
        case Unmade::No: append_key_tuple_json(keys, row.subscripts_json); break;
    }
    // The row points at the entry's description without copying it, so it must not be used after
    // the entry is gone.
    row.description = &entry.description;
    return {};
}

Result<vesk::DecisionVariable, DVarNamespaceError> DVarNamespace::to_vesk_decision_variable(
    uint64_t id, Symbol name, const DVarEntry& entry) const {
    // Checked before the subtraction below, where an id under id_start would wrap to a huge
    // position.
    if (id < entry.id_start || id >= entry.id_end) {
        throw InternalError("internal error: decision variable id outside its variable's block");
    }
    KeyTuple keys;
    VariableRow row;
    auto filled = fill_variable_row(name, entry, id - entry.id_start, keys, row);
    if (!filled.ok()) return Err(std::move(filled).error());
    return vesk_decision_variable(row);
}

// Looks a single element up by name and key: the domain turns the key into a position, and the
// block's start plus that position is the id. An unknown name and a key outside the domain give
// different errors.
Result<vesk::DecisionVariable, DVarNamespaceError> DVarNamespace::lookup_by_name(Symbol name,
                                                                                 const KeyTuple& k) const {
    auto found = get_entry(name);
    if (!found.ok()) return Err(std::move(found).error());
    const DVarEntry& e = **found;
    auto offset = e.domain.offset_of(k);
    if (!offset) {
        return Err(DVarNamespaceError{
            DVarNamespaceError::SubscriptOutOfRange{std::string(name.str()), k, "variable's domain", e.domain.text()}});
    }
    return to_vesk_decision_variable(e.id_start + *offset, name, e);
}

Result<vesk::DecisionVariable, DVarNamespaceError> DVarNamespace::to_vesk_decision_variable_by_id(uint64_t id) const {
    // A linear scan over the variables. Blocks do not overlap, so at most one matches whatever the
    // iteration order, and an empty block, with id_start equal to id_end, matches no id.
    for (const auto& [name, e] : m_variables) {
        if (e.id_start <= id && id < e.id_end) return to_vesk_decision_variable(id, name, e);
    }
    return Err(DVarNamespaceError{DVarNamespaceError::UnknownId{id}});
}

// Hands each element's row to `take` in id order. One row is reused throughout, so `take` must
// copy what it wants to keep. Rows handed over before a failure are not taken back.
Result<void, DVarNamespaceError> DVarNamespace::variable_rows(Symbol name, const DVarEntry& entry,
                                                              const std::vector<bool>* used,
                                                              absl::FunctionRef<void(const VariableRow&)> take) const {
    KeyTuple keys;
    VariableRow row;
    for (uint64_t n = 0; n < entry.id_end - entry.id_start; ++n) {
        poll_interrupt();
        // `used` is indexed by id and not by position within the variable, so it must reach up to
        // this block's end. Skipped elements are not filled, so an invalid bound on an unused one
        // goes unreported.
        if (used && !(*used)[entry.id_start + n]) continue;
        auto filled = fill_variable_row(name, entry, n, keys, row);
        if (!filled.ok()) return Err(std::move(filled).error());
        take(row);
    }
    return {};
}

Result<void, DVarNamespaceError> DVarNamespace::for_each_variable_row(
    const std::vector<bool>* used, absl::FunctionRef<void(const VariableRow&)> take) const {
    // Registration order is id order: blocks are handed out one after another.
    for (Symbol name : m_order) {
        auto done = variable_rows(name, m_variables.at(name), used, take);
        if (!done.ok()) return done;
    }
    return {};
}

// Delivers each variable either as whole records or, where none can be made, row by row. The
// variables are handled in registration order, so the two callbacks together see the ids
// ascending.
Result<void, DVarNamespaceError> DVarNamespace::for_each_variable_piece(
    const std::vector<bool>* used, absl::FunctionRef<void(const VariableRow&)> take_row,
    absl::FunctionRef<void(VariableRecords)> take_records, std::vector<std::optional<VariableRecords>>* ahead) const {
    // Records made ahead cover every element of a variable, so they cannot be combined with a
    // `used` filter, and slot k must belong to the k-th registered variable.
    TOVELIN_ASSERT(ahead == nullptr || (used == nullptr && ahead->size() == m_order.size()),
                   "variable records made ahead for other variables");
    for (size_t k = 0; k < m_order.size(); ++k) {
        const Symbol name = m_order[k];
        const DVarEntry& e = m_variables.at(name);
        // A filled slot is moved out, which uses up `ahead` for this variable. An empty slot is no
        // error: the records are then tried here, and failing that the variable goes through
        // variable_rows.
        std::optional<VariableRecords> records =
            ahead != nullptr && (*ahead)[k] ? std::move((*ahead)[k]) : VariableRecords::of(name.str(), e, used);
        if (records) {
            take_records(std::move(*records));
            continue;
        }
        auto done = variable_rows(name, e, used, take_row);
        if (!done.ok()) return done;
    }
    return {};
}

namespace {

//! Whether a variable's records are those of label or integer tuples held flat, written one by one.
bool keyed_by_tuples(const DVarEntry& e) {
    const DictKeysDomain* keys = e.domain.as_dict();
    return keys != nullptr && (keys->label_subscripts() != nullptr || keys->integer_parts() != nullptr);
}

}  // namespace

// Makes records for use as `ahead` in for_each_variable_piece, one slot per variable in
// registration order. Slots left empty by a limit, by the kind of domain or by `stop` are made up
// for there, so stopping early costs time and not correctness.
std::vector<std::optional<VariableRecords>> DVarNamespace::records_ahead(uint64_t max_ids, uint64_t max_bytes,
                                                                        const std::atomic<bool>& stop) const {
    std::vector<std::optional<VariableRecords>> out(m_order.size());
    // `stop` is looked at between variables; relaxed order is enough because the flag passes no
    // other data along with it.
    for (size_t k = 0; k < m_order.size() && !stop.load(std::memory_order_relaxed); ++k) {
        const DVarEntry& e = m_variables.at(m_order[k]);
        // Both limits apply to each variable separately: with max_ids 100, two variables of 80
        // elements are both attempted although they total 160.
        if (!keyed_by_tuples(e) || e.id_end - e.id_start > max_ids) continue;
        out[k] = VariableRecords::written_ahead(m_order[k].str(), e, max_bytes);
    }
    return out;
}

// Counts the elements of the variables that records_ahead would consider, by the same test but
// without its size limit.
uint64_t DVarNamespace::tuple_ids() const {
    uint64_t n = 0;
    for (const auto& [name, e] : m_variables) {
        if (keyed_by_tuples(e)) n += e.id_end - e.id_start;
    }
    return n;
}

// Collects the rows into owned records. The first invalid element discards the partly built map
// and returns its error.
Result<vesk::DecisionVariableMap, DVarNamespaceError> DVarNamespace::all_decision_variables(
    const std::vector<bool>* used) const {
    vesk::DecisionVariableMap out;
    auto done = for_each_variable_row(used, [&](const VariableRow& row) {
        // Ids only grow: every record goes to the end of the map.
        out.emplace_hint(out.end(), vesk::VariableID(row.id), vesk_decision_variable(row));
    });
    if (!done.ok()) return Err(std::move(done).error());
    return out;
}

}  // namespace tovelin::compiler
