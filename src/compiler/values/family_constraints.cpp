// compiler/values/family_constraints.cpp - instance constraints of a constraint family, one per element.
#include "compiler/values/family_constraints.h"

#include <algorithm>
#include <charconv>

#include "ast/conversion_error.h"
#include "common/internal_error.h"
#include "vesk/function.h"

namespace tovelin::compiler {

// Turns evaluated comparisons and their bound values into constraints, with a FamilyRow as the
// reusable stage between. A row gets its function and equality first and its parameters second,
// and family_row_constraint then takes the result out. Parameters are held in one of three forms:
// stored key and value strings, viewed texts, or integers. Each setter switches the other forms
// off, and for_each_family_row_parameter reads whichever is active.
Result<void, CompilerError> build_family_row(ast::ConstraintSense sense, FunctionTerm lhs, FunctionTerm rhs,
                                             std::span<const model::ParameterValue> bound_values, FamilyRow& row) {
    // The normal form's difference is lowered straight into the row's buffers
    // when it is linear; anything else takes the term's own lowering.
    const bool greater = sense == ast::ConstraintSense::GreaterThanEq;
    // A greater-or-equal comparison swaps its sides, so x >= 3 becomes 3 - x <= 0. The sides are
    // not moved here because the fallback below still needs them.
    row.is_linear = row.lowering.difference(greater ? rhs : lhs, greater ? lhs : rhs, row.linear);
    if (row.is_linear) {
        row.equality = sense == ast::ConstraintSense::Equal ? vesk::Equality::EqualToZero : vesk::Equality::LessThanOrEqualToZero;
    } else {
        auto [inequality, term] = comparison_normal_form(sense, std::move(lhs), std::move(rhs));
        auto function = term.to_vesk_function(row.shared);
        // On this return the row is only partly updated: its function and parameters may still be
        // those of the previous element.
        if (!function) return Err(compiler_error(std::move(function).error()));
        row.equality = inequality ? vesk::Equality::LessThanOrEqualToZero : vesk::Equality::EqualToZero;
        row.function = std::move(function).value();
    }
    set_family_row_parameters(bound_values, row);
    return {};
}

namespace {

//! Sets the keys of `row`'s `n` parameters ("forall.i"); beyond ten, where
//! key order is no longer position order, `order` gets the position of each
//! key in key order (empty otherwise).
void set_parameter_keys(size_t n, FamilyRow& row, std::vector<size_t>& order) {
    row.integer_parameters = false;
    row.parameter_texts = {};
    // Up to ten positions the keys' text order is their numeric order, and
    // keys made for as many parameters are kept.
    const bool keyed = n <= 10 && row.keyed_for == n && row.parameters.size() == n;
    row.parameters.resize(n);
    if (!keyed) {
        for (size_t i = 0; i < n; ++i) {
            row.parameters[i].first.assign("forall.");
            row.parameters[i].first.append(std::to_string(i));
        }
        // Beyond ten the keys are rearranged below, so they are marked as not reusable.
        row.keyed_for = n <= 10 ? n : 0;
    }
    order.clear();
    if (n > 10) {
        order.resize(n);
        for (size_t i = 0; i < n; ++i) order[i] = i;
        // Only `order` is sorted, while the keys stay in position order for the comparison. For
        // twelve parameters it becomes 0, 1, 10, 11, 2 and so on to 9.
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return row.parameters[a].first < row.parameters[b].first; });
        for (size_t k = 0; k < n; ++k) {
            row.parameters[k].first.assign("forall.");
            row.parameters[k].first.append(std::to_string(order[k]));
        }
    }
}

}  // namespace

void set_family_row_parameters(std::span<const model::ParameterValue> bound_values, FamilyRow& row) {
    std::vector<size_t> order;
    const size_t n = bound_values.size();
    set_parameter_keys(n, row, order);
    for (size_t k = 0; k < n; ++k) {
        row.parameters[k].second.clear();
        // With twelve values, slot 2 holds the key "forall.10" and so must take the value at
        // position 10.
        model::serialize_value_json(bound_values[order.empty() ? k : order[k]], row.parameters[k].second);
    }
}

void set_family_row_parameter_texts(std::span<const std::string_view> texts, FamilyRow& row) {
    // No texts at all takes the stored form, because an empty view means that the texts form is
    // off; the stored list is then resized to zero.
    if (!texts.empty() && texts.size() <= kMaxIntegerParameters) {
        row.integer_parameters = false;
        row.parameter_texts = texts;
        return;
    }
    std::vector<size_t> order;
    const size_t n = texts.size();
    set_parameter_keys(n, row, order);
    // These texts are copied, so the caller need not keep them in place.
    for (size_t k = 0; k < n; ++k) row.parameters[k].second.assign(texts[order.empty() ? k : order[k]]);
}

void set_family_row_integers(std::span<const int64_t> bound, FamilyRow& row) {
    TOVELIN_ASSERT(bound.size() <= kMaxIntegerParameters, "too many integer parameters for their key order");
    // The flag alone selects this form, so an empty `bound` gives a row without parameters.
    row.integer_parameters = true;
    row.parameter_texts = {};
    row.integers.assign(bound.begin(), bound.end());
}

void for_each_family_row_parameter(const FamilyRow& row,
                                   absl::FunctionRef<void(std::string_view key, std::string_view value)> f) {
    // Index 7 is the digit, overwritten for each parameter. One digit is enough because both forms
    // that use this buffer hold at most ten values.
    char key[] = "forall.0";
    if (!row.integer_parameters && !row.parameter_texts.empty()) {
        for (size_t i = 0; i < row.parameter_texts.size(); ++i) {
            key[7] = static_cast<char>('0' + i);
            f(std::string_view(key, 8), row.parameter_texts[i]);
        }
        return;
    }
    if (!row.integer_parameters) {
        for (const auto& [key, value] : row.parameters) f(key, value);
        return;
    }
    // The longest 64-bit integer text has 20 characters, so the conversion always fits. The buffer
    // is reused, so `f` must copy a value it wants to keep.
    char text[24];
    for (size_t i = 0; i < row.integers.size(); ++i) {
        key[7] = static_cast<char>('0' + i);
        const auto [end, ec] = std::to_chars(text, text + sizeof text, row.integers[i]);
        f(std::string_view(key, 8), std::string_view(text, static_cast<size_t>(end - text)));
    }
}

vesk::Constraint family_row_constraint(FamilyRow& row, const std::string& name, std::optional<std::string> description) {
    vesk::Constraint c;
    c.equality = row.equality;
    // The linear form is converted and its buffers stay in the row, while a general function is
    // moved out and must be set again before the next use.
    c.function = row.is_linear ? row.linear.to_function() : std::move(row.function);
    c.name = name;
    if (row.integer_parameters || !row.parameter_texts.empty()) {
        for_each_family_row_parameter(row, [&](std::string_view key, std::string_view value) {
            c.parameters.emplace(std::string(key), std::string(value));
        });
    } else {
        for (auto& [key, value] : row.parameters) c.parameters.emplace(std::move(key), std::move(value));
    }
    // The stored keys may have been moved out above, so the next row must write them anew.
    row.keyed_for = 0;
    // The viewed texts need to stay in place only until here.
    row.parameter_texts = {};
    c.description = std::move(description);
    return c;
}

Result<vesk::Constraint, CompilerError> build_family_constraint(const std::string& name, FamilyElementId id,
                                                                FamilyElement element) {
    // A single element gets a fresh row, so no buffers or shared lowerings carry over between
    // calls.
    FamilyRow row;
    TOVELIN_TRY(build_family_row(element.sense, std::move(element.lhs), std::move(element.rhs), element.bound_values, row));
    vesk::Constraint c = family_row_constraint(row, name, std::move(element.description));
    c.id = id.id;
    c.subscripts = std::move(id.subscripts);
    return c;
}

Result<std::vector<vesk::Constraint>, CompilerError> build_family_constraints(const std::string& name,
                                                                             std::vector<FamilyElementId> ids,
                                                                             std::vector<FamilyElement> elements) {
    std::vector<vesk::Constraint> out;
    // Surplus entries of the longer list are ignored: three ids with two elements give two
    // constraints.
    size_t n = std::min(ids.size(), elements.size());
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        // An error returns at once and drops the constraints built so far.
        TOVELIN_TRY_ASSIGN(vesk::Constraint c, build_family_constraint(name, std::move(ids[i]), std::move(elements[i])));
        out.push_back(std::move(c));
    }
    return out;
}

}  // namespace tovelin::compiler
