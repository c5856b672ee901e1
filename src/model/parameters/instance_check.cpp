// model/parameters/instance_check.cpp - element conversion, key checks and readings of checked values.
#include "model/parameters/instance_check.h"

#include <algorithm>
#include <cmath>
#include <ranges>

#include <fmt/format.h>

#include "ast/print.h"
#include "ast/string_escape.h"
#include "common/debug_text.h"
#include "common/float_text.h"
#include "common/hash.h"

namespace tovelin::model {

using CNV = ConversionError::CouldNotConvertValue;
using OOR = ConversionError::ValueOutOfRange;

namespace {
ConversionError could_not(std::string from, std::string to) { return ConversionError{CNV{std::move(from), std::move(to)}}; }
ConversionError out_of_range(std::string value, std::string range) {
    return ConversionError{OOR{std::move(value), std::move(range)}};
}
std::string float_text(double v) { return "floating point number " + float_to_positional(v); }
}  // namespace

// ---- keys and texts ----------------------------------------------------------------------

size_t PrimitiveKeyHash::operator()(const PrimitiveKey& k) const {
    // Integers and strings start from different seeds, so the integer 1 and the text "1", which
    // are distinct keys, are not hashed the same way.
    if (const auto* i = std::get_if<int64_t>(&k.value)) return hash_combine(1, static_cast<uint64_t>(*i));
    // The word hash leaves the low bits of a short text's hash to its first
    // bytes ("v1", "v2", ... share them), and the tables pick buckets by the
    // low bits: the high half, which every byte reaches, is folded into them.
    const uint64_t h = hash_combine(2, fx_hash_str(std::get<std::string>(k.value)));
    return h ^ (h >> 32);
}

size_t DictKeyHash::operator()(const DictKey& k) const {
    // Bare keys and tuples also start from different seeds, which separates a bare key from a
    // tuple holding just that key. For a tuple the running hash is fed one component after the
    // other.
    if (const auto* p = std::get_if<PrimitiveKey>(&k.key)) return hash_combine(3, PrimitiveKeyHash{}(*p));
    uint64_t h = 4;
    for (const auto& c : std::get<std::vector<PrimitiveKey>>(k.key)) h = hash_combine(h, PrimitiveKeyHash{}(c));
    return h;
}

// The short form for messages drops the type: the integer 1 and the string "1" both read as `1`.
// Use label_text where the two must be told apart.
std::string plain_text(const PrimitiveKey& k) {
    if (const auto* i = std::get_if<int64_t>(&k.value)) return std::to_string(*i);
    return std::get<std::string>(k.value);
}

// Tuples print in parentheses, such as `(1, a)`, with the same loss of type information per part.
std::string plain_text(const DictKey& k) {
    if (const auto* p = std::get_if<PrimitiveKey>(&k.key)) return plain_text(*p);
    const auto& parts = std::get<std::vector<PrimitiveKey>>(k.key);
    auto texts = parts | std::views::transform([](const PrimitiveKey& p) { return plain_text(p); });
    return fmt::format("({})", fmt::join(texts, ", "));
}

// Keeps the type visible and quotes strings: `Integer(1)` against `String("1")`.
std::string label_text(const PrimitiveKey& k) {
    if (const auto* i = std::get_if<int64_t>(&k.value)) return "Integer(" + std::to_string(*i) + ")";
    return "String(" + debug_quote(std::get<std::string>(k.value)) + ")";
}

// Shows the shape of the key as well as its parts: `Prim(Integer(1))` for a bare key,
// `Tuple([Integer(1)])` for a tuple of one part. check_key_against uses it where the shape is what
// did not fit.
std::string structural_text(const DictKey& k) {
    if (const auto* p = std::get_if<PrimitiveKey>(&k.key)) return "Prim(" + label_text(*p) + ")";
    const auto& parts = std::get<std::vector<PrimitiveKey>>(k.key);
    return fmt::format("Tuple([{}])", fmt::join(parts | std::views::transform(label_text), ", "));
}

// An axis of unknown length prints as None, so a known 2 followed by an unknown length gives
// `[Some(2), None]`.
std::string lengths_text(const PlaceholderValueSpec::Lengths& shape) {
    auto texts = shape | std::views::transform([](const auto& n) {
                     return n ? "Some(" + std::to_string(*n) + ")" : std::string("None");
                 });
    return fmt::format("[{}]", fmt::join(texts, ", "));
}

std::string dims_text(const std::vector<size_t>& dims) { return fmt::format("[{}]", fmt::join(dims, ", ")); }

// Tells whether at least one value of the type can exist. A range with bound 0 and a label without
// members have none, and one such component is enough to leave a whole tuple without values.
// Scalars have values, and so does a tuple without components.
bool ResolvedDType::has_values() const {
    if (const auto* r = std::get_if<RangeNat>(&dtype)) return r->upper_bound > 0;
    if (const auto* c = std::get_if<CategoryLabel>(&dtype)) return !c->def->labels.empty();
    if (const auto* t = std::get_if<Tuple>(&dtype)) {
        for (const auto& c : t->components)
            if (!c.has_values()) return false;
    }
    return true;
}

// ---- numbers -----------------------------------------------------------------------------

namespace {
// The tolerance matters only close to zero: from magnitude 1 upwards, neighbouring doubles are at
// least 2^-52 apart, so any fraction there fails the strict comparison. A value such as 1e-17
// passes and is later cut to 0. NaN and the infinities give NaN in the subtraction, and the
// comparison is then false.
bool integral(double v) { return std::fabs(v - std::trunc(v)) < std::ldexp(1.0, -52); }
}  // namespace

Result<uint64_t, ConversionError> number_to_u64(const Number& n) {
    if (n.is_integer()) {
        int64_t i = n.as_integer();
        if (i < 0) {
            // Negating the smallest int64_t would overflow, so one is added before the negation
            // and again afterwards. For -5 this is -(-4) + 1 = 5; for the minimum it gives 2^63,
            // which fits in the unsigned type.
            uint64_t magnitude = static_cast<uint64_t>(-(i + 1)) + 1;
            return Err(out_of_range("-" + std::to_string(magnitude), "non-negative integers"));
        }
        return static_cast<uint64_t>(i);
    }
    double v = n.as_float();
    // 2^64 itself is not representable; every double below it that is integral is.
    if (v >= 0 && integral(v) && v < 18446744073709551616.0) return static_cast<uint64_t>(v);
    return Err(could_not(float_text(v), "u64"));
}

Result<int64_t, ConversionError> number_to_i64(const Number& n) {
    if (n.is_integer()) return n.as_integer();
    double v = n.as_float();
    // The lower limit, -2^63, is a valid int64_t and is included; the upper limit, 2^63, is one
    // past the largest and is excluded.
    if (integral(v) && v >= -9223372036854775808.0 && v < 9223372036854775808.0) return static_cast<int64_t>(v);
    return Err(could_not(float_text(v), "i64"));
}

namespace {
//! A natural number as held in a value; beyond the signed range it cannot be held.
Result<PrimitiveValue, ConversionError> natural_value(uint64_t u) {
    // number_to_u64 accepts floats up to 2^64, but a Number stores integers as int64_t. A float
    // such as 1e19 passes that step and is refused here.
    if (u > static_cast<uint64_t>(INT64_MAX)) return Err(could_not("unsigned integer " + std::to_string(u), "i64"));
    return PrimitiveValue{Number::integer(static_cast<int64_t>(u))};
}
}  // namespace

// False for Float, labels and tuples. read_integer_tuples asks this before convert_number, which
// can handle only ranges and scalars.
bool takes_only_integers(const ResolvedDType& t) {
    if (std::holds_alternative<ResolvedDType::RangeNat>(t.dtype)) return true;
    const auto* scalar = std::get_if<ResolvedDType::Scalar>(&t.dtype);
    return scalar != nullptr && scalar->kind != ast::ScalarKind::Float;
}

// Converts one number to the element type. `t` must be a range or a scalar; for a label or a tuple
// the std::get below throws. Whole floats become integers for the integer kinds, so 3.0 read as
// Natural is stored as the integer 3.
Result<PrimitiveValue, ConversionError> convert_number(const ResolvedDType& t, const Number& n) {
    if (const auto* r = std::get_if<ResolvedDType::RangeNat>(&t.dtype)) {
        auto u = number_to_u64(n);
        if (!u.ok()) return Err(std::move(u).error());
        // The bound is exclusive: with bound 5 the value 4 passes and 5 is refused. A bound of 0
        // refuses every number.
        if (*u >= r->upper_bound) {
            return Err(out_of_range(std::to_string(*u), "natural number less than " + std::to_string(r->upper_bound)));
        }
        return natural_value(*u);
    }
    switch (std::get<ResolvedDType::Scalar>(t.dtype).kind) {
        case ast::ScalarKind::Binary: {
            auto u = number_to_u64(n);
            if (!u.ok()) return Err(std::move(u).error());
            // A whole number above 1 is reported as a failed conversion, unlike a value beyond a
            // range's bound, which is reported as out of range.
            if (*u > 1) return Err(could_not("unsigned integer " + std::to_string(*u), "binary value"));
            return PrimitiveValue{Number::integer(static_cast<int64_t>(*u))};
        }
        case ast::ScalarKind::Natural: {
            auto u = number_to_u64(n);
            if (!u.ok()) return Err(std::move(u).error());
            return natural_value(*u);
        }
        case ast::ScalarKind::Integer: {
            auto i = number_to_i64(n);
            if (!i.ok()) return Err(std::move(i).error());
            return PrimitiveValue{Number::integer(*i)};
        }
        // The number is kept as it came, so an integer given for a Float element stays an integer
        // Number. read_numbers depends on this when it decides whether an array can be kept.
        case ast::ScalarKind::Float: return PrimitiveValue{n};
    }
    return PrimitiveValue{n};
}

namespace {
// The doubled braces are literal ones for fmt, so the set prints as `{Integer(1), Integer(2)}`.
std::string label_set_text(const LabelSet& labels) {
    return fmt::format("{{{}}}", fmt::join(labels | std::views::transform(label_text), ", "));
}
}  // namespace

// A label is accepted only if the set holds that very key, type included: where the labels are
// integers, the string "1" does not match the integer 1. The accepted key is moved into the value.
Result<PrimitiveValue, ConversionError> convert_label(const ResolvedDType::CategoryLabel& t, PrimitiveKey label) {
    if (t.def->labels.find(label) == t.def->labels.end()) {
        return Err(out_of_range(label_text(label), "one of " + label_set_text(t.def->labels)));
    }
    return PrimitiveValue{std::move(label)};
}

// ---- dictionary keys ---------------------------------------------------------------------

namespace {

// Sorting makes the message independent of the order of the container. The order is that of the
// texts, so the integers 2 and 10 are listed as `10`, `2`.
template <typename Items>
std::string choices(const Items& items) {
    std::vector<std::string> texts;
    for (const auto& i : items) texts.push_back(fmt::format("`{}`", plain_text(i)));
    std::sort(texts.begin(), texts.end());
    return fmt::format("{}", fmt::join(texts, ", "));
}

std::vector<PrimitiveKey> literal_keys(const ast::Variants& v) {
    std::vector<PrimitiveKey> out;
    for (Symbol s : v.names) out.push_back(PrimitiveKey{std::string(s.str())});
    return out;
}

std::string bound_text(const TExprBox& b) { return ast::to_string(b); }

//! The display form of a key type in messages.
std::string key_type_text(const TotalKeyType& k) {
    if (const auto* r = std::get_if<TotalKeyType::RangeNat>(&k.kind)) return bound_text(r->bound);
    if (const auto* l = std::get_if<TotalKeyType::Literal>(&k.kind)) {
        auto quoted = l->names.names | std::views::transform([](Symbol s) { return ast::quote_string(s.str()); });
        return fmt::format("Literal[{}]", fmt::join(quoted, ", "));
    }
    return "CategoryLabel(" + std::string(std::get<TotalKeyType::CategoryLabel>(k.kind).name.str()) + ")";
}
std::string key_type_text(const PartialKeyType& k) {
    if (const auto* s = std::get_if<PartialKeyType::Scalar>(&k.type)) return std::string(ast::display_word(s->kind));
    if (std::holds_alternative<PartialKeyType::String>(k.type)) return "String";
    if (const auto* r = std::get_if<PartialKeyType::RangeNat>(&k.type)) return bound_text(r->bound);
    if (const auto* l = std::get_if<PartialKeyType::Literal>(&k.type)) {
        return key_type_text(TotalKeyType{TotalKeyType::Literal{l->names}});
    }
    return "CategoryLabel(" + std::string(std::get<PartialKeyType::CategoryLabel>(k.type).name.str()) + ")";
}

// Literal names are strings, so an integer key fails whatever its value. A string is turned into a
// Symbol first because the names are held as symbols.
Result<void, ConversionError> validate_literal(const ast::Variants& names, const PrimitiveKey& key) {
    if (const auto* i = std::get_if<int64_t>(&key.value)) {
        return Err(could_not("integer key `" + std::to_string(*i) + "`", "string key in [" + choices(literal_keys(names)) + "]"));
    }
    Symbol s(std::get<std::string>(key.value));
    if (std::find(names.names.begin(), names.names.end(), s) != names.names.end()) return {};
    return Err(out_of_range(std::get<std::string>(key.value), "one of " + choices(literal_keys(names))));
}

// A label name with no entry in `labels` is a different error from a key missing in a known label.
// Keys may be integers or strings here; the set lookup decides.
Result<void, ConversionError> validate_label(Symbol name, const CategoryLabelValues& labels, const PrimitiveKey& key) {
    auto it = labels.find(name);
    if (it == labels.end()) {
        return Err(could_not("key `" + plain_text(key) + "`",
                             "category label key for undefined label `" + std::string(name.str()) + "`"));
    }
    if (it->second->labels.find(key) != it->second->labels.end()) return {};
    return Err(out_of_range(plain_text(key), "one of " + choices(it->second->labels)));
}

// Checks the key's kind and sign only. The bound is an expression that is not evaluated here and
// serves just for the message, so a key at or above it passes this function.
Result<void, ConversionError> validate_range(const TExprBox& bound, const PrimitiveKey& key) {
    if (const auto* s = std::get_if<std::string>(&key.value)) {
        return Err(could_not("key `" + *s + "`", "natural number less than " + bound_text(bound)));
    }
    int64_t i = std::get<int64_t>(key.value);
    if (i < 0) return Err(out_of_range(std::to_string(i), "Natural number less than " + bound_text(bound)));
    return {};
}

Result<void, ConversionError> validate_dict_key(const TotalKeyType& k, const CategoryLabelValues& labels,
                                                const PrimitiveKey& key) {
    if (const auto* r = std::get_if<TotalKeyType::RangeNat>(&k.kind)) return validate_range(r->bound, key);
    if (const auto* l = std::get_if<TotalKeyType::Literal>(&k.kind)) return validate_literal(l->names, key);
    return validate_label(std::get<TotalKeyType::CategoryLabel>(k.kind).name, labels, key);
}

Result<void, ConversionError> validate_dict_key(const PartialKeyType& k, const CategoryLabelValues& labels,
                                                const PrimitiveKey& key) {
    if (const auto* r = std::get_if<PartialKeyType::RangeNat>(&k.type)) return validate_range(r->bound, key);
    if (const auto* l = std::get_if<PartialKeyType::Literal>(&k.type)) return validate_literal(l->names, key);
    if (const auto* c = std::get_if<PartialKeyType::CategoryLabel>(&k.type)) return validate_label(c->name, labels, key);
    // A free string key has no set to belong to, so being a string is the whole condition.
    if (std::holds_alternative<PartialKeyType::String>(k.type)) {
        if (const auto* i = std::get_if<int64_t>(&key.value)) {
            return Err(could_not("integer key `" + std::to_string(*i) + "`", "string key"));
        }
        return {};
    }
    ast::ScalarKind kind = std::get<PartialKeyType::Scalar>(k.type).kind;
    std::string word(ast::display_word(kind));
    if (const auto* s = std::get_if<std::string>(&key.value)) return Err(could_not("key `" + *s + "`", word + " key"));
    int64_t i = std::get<int64_t>(key.value);
    // A scalar key is always held as an integer: Binary takes 0 and 1, Natural takes 0 and up, and
    // the remaining kinds take any integer.
    bool ok = kind == ast::ScalarKind::Binary ? (i == 0 || i == 1) : kind == ast::ScalarKind::Natural ? i >= 0 : true;
    if (!ok) return Err(out_of_range(std::to_string(i), word + " number key"));
    return {};
}

// Checks the shape of the key before its parts. A specification of one kind takes a bare key, and
// a tuple specification takes a tuple of exactly as many parts, so a bare key does not match a
// tuple specification of one kind. Parts are checked from the left and the first error is
// returned.
template <typename K>
Result<void, ConversionError> check_key_against(const KeyTypeSpec<K>& spec, const CategoryLabelValues& labels,
                                                const DictKey& key) {
    if (const auto* prim = std::get_if<typename KeyTypeSpec<K>::Prim>(&spec.spec)) {
        if (const auto* k = std::get_if<PrimitiveKey>(&key.key)) return validate_dict_key(prim->kind, labels, *k);
        return Err(could_not("tuple key `" + plain_text(key) + "`", "primitive key of type " + key_type_text(prim->kind)));
    }
    const auto& kinds = std::get<typename KeyTypeSpec<K>::Tuple>(spec.spec).kinds;
    const auto* parts = std::get_if<std::vector<PrimitiveKey>>(&key.key);
    if (!parts || parts->size() != kinds.size()) {
        return Err(could_not("key " + structural_text(key), "tuple key with " + std::to_string(kinds.size()) + " components"));
    }
    for (size_t i = 0; i < kinds.size(); ++i) {
        auto r = validate_dict_key(kinds[i], labels, (*parts)[i]);
        if (!r.ok()) return r;
    }
    return {};
}

}  // namespace

Result<void, ConversionError> check_dict_key(const TotalKeySpec& spec, const CategoryLabelValues& labels,
                                             const DictKey& key) {
    // Keys given by an expression are checked against the key type stored with the expression.
    // Whether the expression really yields the key is not examined here.
    if (const auto* e = std::get_if<TotalKeySpec::Expr>(&spec.keys)) return check_key_against(e->keys->key_type, labels, key);
    return check_key_against(std::get<TotalKeySpec::Type>(spec.keys).spec, labels, key);
}

Result<void, ConversionError> check_dict_key(const PartialKeySpec& spec, const CategoryLabelValues& labels,
                                             const DictKey& key) {
    if (const auto* e = std::get_if<PartialKeySpec::Expr>(&spec.keys)) return check_key_against(e->keys->key_type, labels, key);
    return check_key_against(std::get<PartialKeySpec::Type>(spec.keys).spec, labels, key);
}

// Lists the keys a total dictionary must have, where they can be told from the specification. No
// result means that they cannot be listed here; an empty list means that no key is required.
// Callers must keep the two apart.
std::optional<std::vector<DictKey>> required_total_keys(const PlaceholderValueSpec::TotalDict& spec,
                                                        const CategoryLabelValues& labels) {
    // Keys already worked out and stored in the specification take precedence over anything
    // derived from the key types.
    if (spec.required_keys) return spec.required_keys;
    const auto* type = std::get_if<TotalKeySpec::Type>(&spec.keys.keys);
    if (!type) return std::nullopt;
    // The members of one key position, when the key spec lists them.
    auto members = [&](const TotalKeyType& k) -> std::optional<std::vector<PrimitiveKey>> {
        if (const auto* l = std::get_if<TotalKeyType::Literal>(&k.kind)) return literal_keys(l->names);
        if (const auto* c = std::get_if<TotalKeyType::CategoryLabel>(&k.kind)) {
            auto it = labels.find(c->name);
            // A label that is not defined makes the whole list unavailable, not empty, and so does
            // a range in any position of a tuple.
            if (it == labels.end()) return std::nullopt;
            return std::vector<PrimitiveKey>(it->second->labels.begin(), it->second->labels.end());
        }
        return std::nullopt;
    };
    if (const auto* prim = std::get_if<KeyTypeSpec<TotalKeyType>::Prim>(&type->spec.spec)) {
        auto m = members(prim->kind);
        if (!m) return std::nullopt;
        std::vector<DictKey> out;
        for (auto& k : *m) out.push_back(DictKey::prim(std::move(k)));
        return out;
    }
    std::vector<std::vector<PrimitiveKey>> positions;
    for (const auto& k : std::get<KeyTypeSpec<TotalKeyType>::Tuple>(type->spec.spec).kinds) {
        auto m = members(k);
        if (!m) return std::nullopt;
        positions.push_back(std::move(*m));
    }
    // The cartesian product, last position fastest.
    std::vector<DictKey> out;
    // One position without members makes the product empty. Returning now also protects the loop
    // below, which reads the first member of every position before testing any size.
    for (const auto& p : positions)
        if (p.empty()) return out;
    // `at` works like an odometer with one digit per position. For sizes 2 and 3 it runs through
    // 00, 01, 02, 10, 11, 12, giving six keys.
    std::vector<size_t> at(positions.size(), 0);
    for (;;) {
        std::vector<PrimitiveKey> key;
        for (size_t i = 0; i < positions.size(); ++i) key.push_back(positions[i][at[i]]);
        out.push_back(DictKey::tuple(std::move(key)));
        size_t i = positions.size();
        // Raises the last digit that still has room and resets those to its right. Leaving by
        // `break` keeps `i` at the raised digit; if every digit wrapped, the decrement in the
        // condition takes `i` past zero to the largest size_t, which the test after the loop reads
        // as the end.
        while (i-- > 0) {
            if (++at[i] < positions[i].size()) break;
            at[i] = 0;
        }
        if (i == static_cast<size_t>(-1)) break;
    }
    return out;
}

ConversionError missing_key_error(const DictKey& key) {
    return could_not("dict without key `" + plain_text(key) + "`", "total dict with a value for every key");
}

// ---- shapes and assembly -----------------------------------------------------------------

bool shape_matches(const PlaceholderValueSpec::Lengths& declared, const PlaceholderValueSpec::Lengths& actual) {
    if (declared.size() != actual.size()) return false;
    for (size_t i = 0; i < declared.size(); ++i) {
        // A declared length must be met by a known equal length, so an unknown actual length fails
        // against it. An axis declared without length accepts anything, known or not.
        if (declared[i] && (!actual[i] || *actual[i] != *declared[i])) return false;
    }
    return true;
}

// Joins equally shaped arrays along a new outermost axis: three parts of shape [2, 4] give one
// array of shape [3, 2, 4], with the elements of the parts one after the other. An empty list is
// an error because there is no part to take the inner shape from.
Result<NdArray<PrimitiveValue>, ConversionError> stack_arrays(std::vector<NdArray<PrimitiveValue>> parts) {
    if (parts.empty()) return Err(ConversionError{ConversionError::ShapeError{"unsupported operation"}});
    std::vector<size_t> shape = parts[0].shape();
    for (const auto& p : parts) {
        if (p.shape() != shape) return Err(ConversionError{ConversionError::ShapeError{"incompatible shapes"}});
    }
    std::vector<PrimitiveValue> data;
    data.reserve(parts.size() * parts[0].size());
    for (auto& p : parts)
        for (auto& e : p.data()) data.push_back(std::move(e));
    shape.insert(shape.begin(), parts.size());
    return NdArray<PrimitiveValue>::from_data(std::move(shape), std::move(data));
}

// Puts the rows under a new outer list. Rows that hold actual lists must agree on their depth, or
// the depth is reported as undetermined. `dim` is the caller's figure for the result and is stored
// as given.
Result<JaggedArray<PrimitiveValue>, ConversionError> assemble_rows(std::vector<JaggedArray<PrimitiveValue>> rows,
                                                                   uint64_t dim) {
    std::optional<uint64_t> determined;
    for (const auto& r : rows) {
        // Leaves, empty rows and rows of depth 0 say nothing about how deep the others should be,
        // so they are left out of the comparison.
        if (r.data.is_leaf() || r.data.children().empty() || r.dim == 0) continue;
        if (determined && *determined != r.dim) return Err(ConversionError{ConversionError::JaggedArrayDepthUndetermined{}});
        determined = r.dim;
    }
    typename NestedVec<PrimitiveValue>::List data;
    data.reserve(rows.size());
    for (auto& r : rows) data.push_back(std::move(r.data));
    return JaggedArray<PrimitiveValue>{NestedVec<PrimitiveValue>::list(std::move(data)), dim};
}

// ---- arrays of numbers --------------------------------------------------------------------

NumberArray NumberArray::integers(std::vector<size_t> shape, std::vector<int64_t> data) {
    // The product of the axis lengths must equal the number of elements, because elements are
    // later found through the strides without another look at the shape.
    if (shape_size(shape) != data.size()) throw InternalError("internal error: array data does not match its shape");
    NumberArray a;
    // Strides and size are taken before `shape` and `data` are moved from; moving either first
    // would leave nothing to compute them from.
    a.m_strides = row_major_strides(shape);
    a.m_shape = std::move(shape);
    a.m_size = data.size();
    a.m_integers = true;
    a.m_ints = std::move(data);
    return a;
}

NumberArray NumberArray::floats(std::vector<size_t> shape, std::vector<double> data) {
    if (shape_size(shape) != data.size()) throw InternalError("internal error: array data does not match its shape");
    NumberArray a;
    a.m_strides = row_major_strides(shape);
    a.m_shape = std::move(shape);
    // As in integers(), the size is read before the data is moved. The integer flag is not touched
    // here.
    a.m_size = data.size();
    a.m_floats = std::move(data);
    return a;
}

// Expands the compact form into one PrimitiveValue per number, keeping shape and order. Readers do
// this through general() when no compact reading applies.
NdArray<PrimitiveValue> NumberArray::to_values() const {
    std::vector<PrimitiveValue> data;
    data.reserve(m_size);
    for (size_t i = 0; i < m_size; ++i) data.push_back(PrimitiveValue{at(i)});
    return NdArray<PrimitiveValue>::from_data(m_shape, std::move(data));
}

IntegerTuples::IntegerTuples(uint32_t arity, std::vector<int64_t> parts)
    : m_arity(arity), m_size(arity == 0 ? 0 : parts.size() / arity), m_parts(std::move(parts)) {
    if (arity == 0 || m_parts.size() % arity != 0) throw InternalError("internal error: tuple data does not match its arity");
}

IntegerTuples::IntegerTuples(uint32_t arity, std::vector<int64_t> parts,
                             std::vector<std::shared_ptr<const CategoryLabelDef>> labels)
    : IntegerTuples(arity, std::move(parts)) {
    // There must be one entry per part, with null marking a part that is a plain integer. The
    // delegated constructor has already checked that the parts divide evenly into tuples.
    if (labels.size() != arity) throw InternalError("internal error: tuple labels do not match their arity");
    // Per part, the last position among its category label's labels (UINT64_MAX for integers,
    // which take any value); the parts are read in one pass, without a branch per part. A
    // negative position reads as beyond.
    std::vector<uint64_t> last(arity, UINT64_MAX);
    bool any = false;
    for (uint32_t k = 0; k < arity; ++k) {
        if (labels[k] == nullptr) continue;
        any = true;
        if (labels[k]->labels.empty() && !m_parts.empty()) {
            throw InternalError("internal error: a label position outside its labels");
        }
        // With three labels the last position is 2, so 3 is outside, and -1 becomes 2^64 - 1 when
        // cast and is outside as well. If the label set is empty the subtraction wraps, but then
        // there are no parts to compare.
        last[k] = labels[k]->labels.size() - 1;
    }
    // Without any label there is nothing to check, and m_labels is left unset for plain integer
    // tuples.
    if (!any) return;
    bool outside = false;
    const int64_t* const parts_at = m_parts.data();
    const size_t total = m_parts.size();
    if (arity == 2) {
        const uint64_t first = last[0];
        const uint64_t second = last[1];
        for (size_t i = 0; i < total; i += 2) {
            // Uses `|` in place of `||` so that both comparisons run without a branch between
            // them. The result is gathered over the whole array and tested once after the loop.
            outside |= (static_cast<uint64_t>(parts_at[i]) > first) | (static_cast<uint64_t>(parts_at[i + 1]) > second);
        }
    } else {
        for (size_t i = 0; i < total; i += arity) {
            for (uint32_t k = 0; k < arity; ++k) outside |= static_cast<uint64_t>(parts_at[i + k]) > last[k];
        }
    }
    // The labels are stored only after this check, so later code can step to a label by its
    // position without testing the range again.
    if (outside) throw InternalError("internal error: a label position outside its labels");
    m_labels = std::move(labels);
}

NdArray<PrimitiveValue> IntegerTuples::to_values() const {
    std::vector<PrimitiveValue> data;
    data.reserve(m_size);
    for (size_t i = 0; i < m_size; ++i) {
        PrimitiveValue::Tuple tuple;
        tuple.items.reserve(m_arity);
        for (uint32_t k = 0; k < m_arity; ++k) {
            // Tuples lie one after the other, so part k of tuple i is at i * arity + k: with arity
            // 2, part 1 of tuple 3 is at 7.
            const int64_t part = m_parts[i * m_arity + k];
            if (const CategoryLabelDef* def = labels_of(k)) {
                // The stored integer is a position in the order of the label set, not the label
                // itself; the constructor made sure it lies inside.
                tuple.items.push_back(PrimitiveValue{*(def->labels.begin() + static_cast<ptrdiff_t>(part))});
            } else {
                tuple.items.push_back(PrimitiveValue{Number::integer(part)});
            }
        }
        data.push_back(PrimitiveValue{std::move(tuple)});
    }
    return NdArray<PrimitiveValue>::from_data({m_size}, std::move(data));
}

KeyedNumbers::KeyedNumbers(IntegerTuples keys, std::vector<Number> values, bool bare)
    : m_keys(std::move(keys)), m_values(std::move(values)), m_bare(bare) {
    // Key i belongs to value i, so the two lists must have the same length.
    if (m_keys.size() != m_values.size()) throw InternalError("internal error: keyed numbers of unequal lengths");
    // A bare key is a single value and not a tuple, which makes sense only with one part.
    if (m_bare && m_keys.arity() != 1) throw InternalError("internal error: bare keys of more than one part");
}

DictKey KeyedNumbers::key(size_t position) const {
    const uint32_t arity = m_keys.arity();
    const int64_t* parts = m_keys.parts().data() + position * arity;
    // A bare key becomes a primitive key, any other a tuple, even when it has just one part. The
    // two are different keys in a map, so the flag must match the way the dictionary is looked up.
    if (m_bare) {
        if (const CategoryLabelDef* def = m_keys.labels_of(0)) {
            return DictKey::prim(*(def->labels.begin() + static_cast<ptrdiff_t>(parts[0])));
        }
        return DictKey::prim(PrimitiveKey{parts[0]});
    }
    std::vector<PrimitiveKey> out;
    out.reserve(arity);
    for (uint32_t k = 0; k < arity; ++k) {
        if (const CategoryLabelDef* def = m_keys.labels_of(k)) {
            out.push_back(*(def->labels.begin() + static_cast<ptrdiff_t>(parts[k])));
        } else {
            out.push_back(PrimitiveKey{parts[k]});
        }
    }
    return DictKey::tuple(std::move(out));
}

// Later entries replace earlier ones with the same key, so after duplicates the map is smaller
// than the list.
ValueMap KeyedNumbers::to_values() const {
    ValueMap out;
    out.reserve(m_values.size());
    for (size_t i = 0; i < m_values.size(); ++i) out.insert_or_assign(key(i), PrimitiveValue{m_values[i]});
    return out;
}

// ---- readings of checked values ----------------------------------------------------------

namespace {
using PV = PlaceholderValue;
using Prim = PrimitiveValue;
using TensorPtr = std::shared_ptr<const NdArray<PrimitiveValue>>;
using JaggedPtr = std::shared_ptr<const JaggedArray<PrimitiveValue>>;
using DictPtr = std::shared_ptr<const ValueMap>;
using NumbersPtr = std::shared_ptr<const NumberArray>;
using TuplesPtr = std::shared_ptr<const IntegerTuples>;
using KeyedPtr = std::shared_ptr<const KeyedNumbers>;

// An array of numbers, or a list of integer tuples, reads as the array of values it stands for, and
// keyed numbers as their map.
PV general(PV v) {
    if (const auto* n = std::get_if<NumbersPtr>(&v.value)) return PV{std::make_shared<const NdArray<Prim>>((*n)->to_values())};
    if (const auto* t = std::get_if<TuplesPtr>(&v.value)) return PV{std::make_shared<const NdArray<Prim>>((*t)->to_values())};
    if (const auto* k = std::get_if<KeyedPtr>(&v.value)) return PV{std::make_shared<const ValueMap>((*k)->to_values())};
    return v;
}

// Names the value for error messages. The texts are string literals, so the pointer stays valid
// after the value itself has been moved.
const char* primitive_word(const Prim& p) {
    if (std::holds_alternative<Number>(p.value)) return "scalar";
    if (std::holds_alternative<PrimitiveKey>(p.value)) return "category label value";
    return "tuple";
}

// Rebuilds the same nesting with each leaf wrapped as a PlaceholderValue, so that elements can be
// read again by the same reader.
NestedVec<PV> wrap_nested(const NestedVec<Prim>& n) {
    if (n.is_leaf()) return NestedVec<PV>::leaf(PV{n.value()});
    typename NestedVec<PV>::List out;
    out.reserve(n.children().size());
    for (const auto& c : n.children()) out.push_back(wrap_nested(c));
    return NestedVec<PV>::list(std::move(out));
}

// Gathers the leaves from left to right and forgets their depth, so callers have to establish the
// depth themselves.
void collect_leaves(const NestedVec<Prim>& n, std::vector<PV>& out) {
    if (n.is_leaf()) {
        out.push_back(PV{n.value()});
        return;
    }
    for (const auto& c : n.children()) collect_leaves(c, out);
}
}  // namespace

Result<std::vector<std::pair<DictKey, PV>>, ConversionError> ConvertedReader::read_dict(PV v) {
    v = general(std::move(v));
    if (const auto* d = std::get_if<DictPtr>(&v.value)) {
        std::vector<std::pair<DictKey, PV>> out;
        out.reserve((*d)->size());
        for (const auto& [k, x] : **d) out.emplace_back(k, PV{x});
        return out;
    }
    // Primitives and arrays are named first; since general() has removed the compact forms and
    // maps were handled above, what remains is a jagged array.
    const char* from = std::holds_alternative<Prim>(v.value) ? "primitive value"
                       : std::holds_alternative<TensorPtr>(v.value) ? "array"
                                                                    : "jagged array";
    return Err(could_not(from, "dict"));
}

// A refusal returns the value together with the error, so the caller still has it for another
// reading.
Result<JaggedArray<PV>, Refused<PV>> ConvertedReader::read_jagged(PV v) {
    v = general(std::move(v));
    if (const auto* j = std::get_if<JaggedPtr>(&v.value)) return JaggedArray<PV>{wrap_nested((*j)->data), (*j)->dim};
    if (const auto* p = std::get_if<Prim>(&v.value)) {
        // A single number reads as a jagged array of depth 0, a lone leaf. Labels and tuples do
        // not.
        if (std::holds_alternative<Number>(p->value)) return JaggedArray<PV>{NestedVec<PV>::leaf(PV{*p}), 0};
        // `p` points into `v`, so the word is taken before `v` is moved into the refusal.
        const char* from = primitive_word(*p);
        return Err(Refused<PV>{could_not(from, "jagged array"), std::move(v)});
    }
    const char* from = std::holds_alternative<TensorPtr>(v.value) ? "array" : "dict";
    return Err(Refused<PV>{could_not(from, "jagged array"), std::move(v)});
}

Result<NdArray<PV>, Refused<PV>> ConvertedReader::read_array(PV v) {
    v = general(std::move(v));
    if (const auto* t = std::get_if<TensorPtr>(&v.value)) {
        std::vector<PV> data;
        data.reserve((*t)->size());
        for (const auto& e : (*t)->data()) data.push_back(PV{e});
        return NdArray<PV>::from_data((*t)->shape(), std::move(data));
    }
    if (const auto* p = std::get_if<Prim>(&v.value)) {
        // A single number reads as an array without axes, which holds exactly one element.
        if (std::holds_alternative<Number>(p->value)) return NdArray<PV>::from_data({}, {PV{*p}});
        const char* from = primitive_word(*p);
        return Err(Refused<PV>{could_not(from, "array"), std::move(v)});
    }
    if (const auto* j = std::get_if<JaggedPtr>(&v.value)) {
        // A rectangular block of lists with all leaves at one depth reads as an array.
        PlaceholderValueSpec::Lengths shape = inferred_jagged_shape(**j);
        bool rectangular = std::all_of(shape.begin(), shape.end(), [](const auto& s) { return s.has_value(); });
        std::vector<PV> leaves;
        if (rectangular) collect_leaves((*j)->data, leaves);
        std::vector<size_t> dims;
        // Lengths are read only if every one of them is known. Otherwise zeros fill the list, and
        // it is not used because `rectangular` is tested first.
        for (const auto& s : shape) dims.push_back(rectangular ? *s : 0);
        // The number of leaves must equal the product of the lengths: a shape of [2, 3] needs six.
        // This catches nestings whose inferred lengths do not account for all the leaves.
        if (rectangular && shape_size(dims) == leaves.size()) return NdArray<PV>::from_data(dims, std::move(leaves));
        return Err(Refused<PV>{could_not("jagged array", "array"), std::move(v)});
    }
    return Err(Refused<PV>{could_not("dict", "array"), std::move(v)});
}

Result<Number, ConversionError> ConvertedReader::read_number(PV v) {
    v = general(std::move(v));
    if (const auto* p = std::get_if<Prim>(&v.value)) {
        if (const auto* n = std::get_if<Number>(&p->value)) return *n;
        return Err(could_not(primitive_word(*p), "scalar"));
    }
    if (const auto* t = std::get_if<TensorPtr>(&v.value)) {
        // An array without axes holds one element, which is read in turn. The call ends there, as
        // the element is a primitive value.
        if ((*t)->ndim() == 0) return read_number(PV{(*t)->data()[0]});
        return Err(could_not("array", "scalar"));
    }
    if (const auto* j = std::get_if<JaggedPtr>(&v.value)) {
        // Only a lone leaf counts as a scalar; a list with a single element does not.
        if ((*j)->dim == 0 && (*j)->data.is_leaf()) return read_number(PV{(*j)->data.value()});
        return Err(could_not("jagged array", "scalar"));
    }
    return Err(could_not("dict", "scalar"));
}

// Three forms read as a sequence: a tuple, an array with one axis and a jagged array of depth 1.
// Anything deeper is refused instead of being flattened.
Result<std::vector<PV>, ConversionError> ConvertedReader::read_sequence(PV v) {
    v = general(std::move(v));
    if (const auto* p = std::get_if<Prim>(&v.value)) {
        if (const auto* t = std::get_if<Prim::Tuple>(&p->value)) {
            std::vector<PV> out;
            for (const auto& x : t->items) out.push_back(PV{x});
            return out;
        }
        return Err(could_not(primitive_word(*p), "vector"));
    }
    if (const auto* t = std::get_if<TensorPtr>(&v.value)) {
        if ((*t)->ndim() != 1) return Err(could_not("array of shape " + dims_text((*t)->shape()), "vector"));
        std::vector<PV> out;
        for (const auto& e : (*t)->data()) out.push_back(PV{e});
        return out;
    }
    if (const auto* j = std::get_if<JaggedPtr>(&v.value)) {
        if ((*j)->dim != 1 || (*j)->data.is_leaf()) {
            return Err(could_not("jagged array of dimension " + std::to_string((*j)->dim), "vector"));
        }
        std::vector<PV> out;
        collect_leaves((*j)->data, out);
        return out;
    }
    return Err(could_not("dict", "vector"));
}

// Reads a compact number array without expanding it. A null result is not an error: it means that
// this short way does not apply, and it carries no reason. A failed conversion therefore also
// gives null.
std::shared_ptr<const NumberArray> ConvertedReader::read_numbers(const PV& v, const ResolvedDType& t,
                                                                 const PlaceholderValueSpec::Lengths& shape) {
    const auto* held = std::get_if<NumbersPtr>(&v.value);
    if (held == nullptr) return nullptr;
    const NumberArray& numbers = **held;
    // convert_number handles only these two kinds of type, so labels and tuples are turned away
    // before it is called.
    if (!std::holds_alternative<ResolvedDType::Scalar>(t.dtype) && !std::holds_alternative<ResolvedDType::RangeNat>(t.dtype)) {
        return nullptr;
    }
    PlaceholderValueSpec::Lengths actual(numbers.shape().begin(), numbers.shape().end());
    // An empty array has no numbers to convert and is not read this way, nor is one whose shape
    // differs from the declared lengths.
    if (numbers.size() == 0 || !shape_matches(shape, actual)) return nullptr;
    std::vector<int64_t> ints;
    std::vector<double> floats;
    bool same = true;
    for (size_t i = 0; i < numbers.size(); ++i) {
        const Number n = numbers.at(i);
        auto c = convert_number(t, n);
        if (!c.ok()) return nullptr;
        const Number& out = std::get<Number>(c->value);
        // Becomes false once a number changes between float and integer form. Integers read as
        // Integer or Float keep their form; the floats 1.0 and 2.0 read as Integer turn into 1 and
        // 2.
        same = same && out.is_integer() == n.is_integer();
        if (out.is_integer()) {
            ints.push_back(out.as_integer());
        } else {
            floats.push_back(out.as_float());
        }
    }
    // No number changed, so the held array is shared as it is and the converted copies are
    // dropped.
    if (same) return *held;
    // A float array read as integers: every element became an integer.
    if (!floats.empty()) return nullptr;
    return std::make_shared<const NumberArray>(NumberArray::integers(numbers.shape(), std::move(ints)));
}

// Returns the held tuples themselves or null; it never builds new ones. As in read_numbers, null
// says only that this way does not apply.
std::shared_ptr<const IntegerTuples> ConvertedReader::read_integer_tuples(const PV& v, const ResolvedDType& t,
                                                                          const PlaceholderValueSpec::Lengths& shape) {
    const auto* held = std::get_if<TuplesPtr>(&v.value);
    const auto* tuple = std::get_if<ResolvedDType::Tuple>(&t.dtype);
    if (held == nullptr || tuple == nullptr) return nullptr;
    const IntegerTuples& tuples = **held;
    // The arity is compared first because the loops below use it to index the components. An
    // absent length accepts any number of tuples.
    if (tuple->components.size() != tuples.arity() || shape.size() != 1 || (shape[0] && *shape[0] != tuples.size())) {
        return nullptr;
    }
    // Labels are kept when they are positions among the same labels.
    for (uint32_t k = 0; k < tuples.arity(); ++k) {
        const auto* label = std::get_if<ResolvedDType::CategoryLabel>(&tuple->components[k].dtype);
        // Definitions are compared by address, not by content, because positions mean something
        // only within the same label set. A plain integer part has null on both sides and matches.
        if ((label != nullptr ? label->def.get() : nullptr) != tuples.labels_of(k)) return nullptr;
    }
    // Kept only when every integer converts to itself.
    for (size_t i = 0; i < tuples.parts().size(); ++i) {
        // Label parts were checked against their set when the tuples were built, so only the
        // integer parts are converted.
        if (tuples.labels_of(static_cast<uint32_t>(i % tuples.arity())) != nullptr) continue;
        const ResolvedDType& component = tuple->components[i % tuples.arity()];
        // Float components are refused even though the integers would convert, and this test also
        // keeps nested tuples away from convert_number.
        if (!takes_only_integers(component)) return nullptr;
        auto c = convert_number(component, Number::integer(tuples.parts()[i]));
        if (!c.ok()) return nullptr;
        const auto* n = std::get_if<Number>(&c->value);
        if (n == nullptr || !n->is_integer() || n->as_integer() != tuples.parts()[i]) return nullptr;
    }
    return *held;
}

// Accepts just a single key value; arrays are refused even if they hold one label. Membership in a
// label set is not checked here but in convert_label.
Result<PrimitiveKey, ConversionError> ConvertedReader::read_label(PV v) {
    v = general(std::move(v));
    if (const auto* p = std::get_if<Prim>(&v.value)) {
        if (const auto* k = std::get_if<PrimitiveKey>(&p->value)) return *k;
        return Err(could_not(primitive_word(*p), "category label value"));
    }
    const char* from = std::holds_alternative<TensorPtr>(v.value)   ? "array"
                       : std::holds_alternative<JaggedPtr>(v.value) ? "jagged array"
                                                                    : "dict";
    return Err(could_not(from, "category label value"));
}

}  // namespace tovelin::model
