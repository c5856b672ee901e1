// engine_rules/vocabulary/catalogue.cpp - deriving the vocabulary of an engine
// from the declarations of its types.
#include "engine_rules/vocabulary/catalogue.h"

#include <utility>

#include "common/internal_error.h"
#include "common/logging.h"
#include "engine_rules/variable_names.h"
#include "engine_rules/vocabulary/type_vocabulary.h"

namespace tovelin::engine {
namespace {

// Derives the full set of declarations of one vocabulary from its types and renders it as text.
// build_catalogue walks the types in vocabulary order, takes each sort from the sort-name table,
// lets declared_constructors resolve the fields of declared types one by one, and attaches a list
// sort where the tables give one. The finished catalogue is plain data, read by catalogue_listing
// here and by the steps that declare it in an engine. A field without a sort is returned as an
// error, while tables that contradict each other throw InternalError. Lookups by type pass over
// payload rows, since such a row may stand for a type that has a row of its own.
const SortNameRow& row_of(Vocabulary v, EngineType type) {
    for (const SortNameRow& row : sort_name_table(v)) {
        if (!row.payload && row.stands_for == type) return row;
    }
    throw InternalError("internal error: no sort-name row for a type of the vocabulary");
}

//! The sort that the cost table of a constructor takes for a field that the
//! payload row `row` resolved: that of the payload type the vocabulary binds.
std::string payload_type_sort(Vocabulary v, const SortNameRow& row) {
    for (const PayloadBinding& p : vocabulary_types(v).payloads) {
        if (p.payload != row.identifier) continue;
        // When both sides agree, the row's own sort is the answer, and for a list payload it is
        // the only way to get one: SubscriptStyles is not among the LaTeX types, so row_of would
        // throw for it. The sides differ for `XTVExpr` in constraint detection, where the row
        // stands for NoExt but the bound type is VarCantHappen, whose sort is returned.
        if (p.bound == p.row) return row.sort;
        return row_of(v, p.bound).sort;
    }
    throw InternalError("internal error: a payload row without a binding");
}

// Turns the fields of one struct or variant into a Constructor. It keeps references to the item
// and the sort, so it must not outlive the declared_constructors call that makes it.
struct ConstructorBuilder {
    Vocabulary v;
    const ast::ReifiedItem& item;
    const std::string& sort;
    //! What `Self` stands for in the item's fields, made once for all of them.
    SelfSubstitution self{ast::self_type_of(item)};

    // Resolves the fields in order, so inputs line up with the declaration. The first field
    // without a sort ends the build and the half-filled constructor is dropped. A null `member`
    // marks a struct and only affects the wording of the error.
    Result<Constructor, ZarnicConversionError> build(std::string name, const ast::SyntaxFields& fields,
                                                     std::optional<uint64_t> cost, const std::string* member) const {
        Constructor c{std::move(name), {}, sort, cost, {}};
        for (const ast::SyntaxField& field : fields.list) {
            auto resolved = resolve_field_sort(v, self, field.type);
            if (!resolved) return Err(field_without_sort(field, member));
            // Without custom costs the cost-table inputs stay empty, which is why
            // declare_cost_tables refuses such a type.
            if (item.vocabulary.custom_cost) {
                c.cost_table_inputs.push_back(resolved->row != nullptr && resolved->row->payload
                                                  ? payload_type_sort(v, *resolved->row)
                                                  : resolved->sort);
            }
            // This move has to come last, because the cost-table branch above may still copy the
            // same sort.
            c.inputs.push_back(std::move(resolved->sort));
        }
        return c;
    }

    //! The failure of a field whose type has no sort; `member` is the variant
    //! (none for a struct's field).
    ZarnicConversionError field_without_sort(const ast::SyntaxField& field, const std::string* member) const {
        const std::string type = ast::to_text(field.type);
        // The check spares the work of rendering the whole table when errors are not logged. The
        // error itself is returned either way.
        if (log_enabled(LogLevel::Error)) {
            log_record(LogLevel::Error, "tovelin_zarnic::term",
                       "Failed to parse type " + type + " with dict: " + sort_name_table_text(v));
        }
        if (member == nullptr) return ZarnicConversionError::UnexpectedType{"add_struct_constructor: " + type};
        return ZarnicConversionError::UnexpectedType{"add_variants(" + item.name + "." + *member + "." + field.name +
                                                     "): " + type};
    }
};

std::string variant_constructor_name(const ast::ReifiedItem& item, const std::string& variant) {
    if (!item.vocabulary.variant_format) return variant;
    std::string out = *item.vocabulary.variant_format;
    // Only the first "{}" is filled in: the format `Op{}` turns the variant `Add` into `OpAdd`.
    // The setting must contain the placeholder, since otherwise find gives npos and replace throws
    // std::out_of_range.
    out.replace(out.find("{}"), 2, variant);
    return out;
}

}  // namespace

Result<std::vector<Constructor>, ZarnicConversionError> declared_constructors(Vocabulary v,
                                                                              const ast::ReifiedItem& item,
                                                                              const std::string& sort) {
    ConstructorBuilder b{v, item, sort};
    std::vector<Constructor> out;
    // Yields the error on failure and nothing on success, so the `if (auto e = ...)` branches
    // below run only when a constructor could not be built.
    auto add = [&](Result<Constructor, ZarnicConversionError> c) -> std::optional<ZarnicConversionError> {
        if (!c.ok()) return std::move(c).error();
        out.push_back(std::move(c).value());
        return std::nullopt;
    };
    switch (item.kind) {
        case ast::ItemKind::Struct:
            // A struct has one constructor and no cost of its own, so the engine's default
            // applies.
            if (auto e = add(b.build("Mk" + item.name, item.fields, std::nullopt, nullptr))) return Err(std::move(*e));
            break;
        case ast::ItemKind::Enum:
            for (const ast::ReifiedMember& m : item.members) {
                if (auto e = add(b.build(variant_constructor_name(item, m.name), m.fields, m.cost, &m.name))) {
                    return Err(std::move(*e));
                }
            }
            break;
        case ast::ItemKind::Option:
            for (const ast::ReifiedMember& m : item.members) {
                // Options are named from the sort, not from the item's identifier or its
                // variant_format, so a changed sort name changes these constructors too. Sort
                // `FoldRangeHint` with member `none` gives `FoldRangeHint_none`.
                if (auto e = add(b.build(sort + "_" + m.name, m.fields, m.cost, &m.name))) return Err(std::move(*e));
            }
            break;
    }
    return out;
}

namespace {

// Builds a list sort together with its constructors, none of which carries a cost. As a cons list,
// `Exprs` over `Expr` gets `NilExprs()` and `ConsExprs(Expr, Exprs)`; as a vector, `Strs` over
// `String` gets `MkStrs(Strs_Base)`.
CatalogueList list_sort(std::string name, std::string element, ListForm form) {
    // The parameters are moved from here, so the code below reads the name and element through
    // `l`.
    CatalogueList l{std::move(name), std::move(element), form, {}};
    if (form == ListForm::Cons) {
        l.constructors.push_back(Constructor{"Nil" + l.name, {}, l.name, std::nullopt, {}});
        l.constructors.push_back(Constructor{"Cons" + l.name, {l.element, l.name}, l.name, std::nullopt, {}});
    } else {
        l.constructors.push_back(Constructor{"Mk" + l.name, {l.base()}, l.name, std::nullopt, {}});
    }
    return l;
}

std::string join(const std::vector<std::string>& items) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ", ";
        out += items[i];
    }
    return out;
}

// Writes one line such as `constructor ConsExprs(Expr, Exprs) -> Exprs`. The cost is appended only
// when one is set, so a cost of 0 is printed while a default cost is not.
void append_constructor(std::string& out, const Constructor& c) {
    out += "  constructor " + c.name + "(" + join(c.inputs) + ") -> " + c.output;
    if (c.cost) out += " cost " + std::to_string(*c.cost);
    out += '\n';
}

const char* kind_text(const CatalogueType& t) {
    // The declaration is looked at before the kind, because `kind` is filled in only for declared
    // types and otherwise keeps its default, Enum. Without this order a set or a built-in sort
    // would be listed as an enumeration.
    switch (t.declaration) {
        case SortDeclaration::None: return "built-in sort";
        case SortDeclaration::Set: return "set";
        case SortDeclaration::Plain: break;
    }
    switch (t.kind) {
        case ast::ItemKind::Struct: return "struct";
        case ast::ItemKind::Enum: return "enumeration";
        case ast::ItemKind::Option: return "option";
    }
    return "";
}

}  // namespace

// The listing and the engine declarations both take the name from here, which keeps them in step.
std::string cost_table_name(const Constructor& c) { return "cost_table_" + c.name; }

// Fills one entry per type in the vocabulary's order, which consumers rely on for declaring sorts.
// An error discards the entries built so far.
Result<VocabularyCatalogue, ZarnicConversionError> build_catalogue(Vocabulary v) {
    VocabularyCatalogue cat{v, {}};
    for (EngineType key : vocabulary_types(v).types) {
        const EngineTypeInfo& info = engine_type_info(key);
        // The reference stays valid through the iteration because nothing else is appended to
        // `types` until the next one.
        CatalogueType& t = cat.types.emplace_back();
        t.key = key;
        t.identifier = std::string(info.identifier);
        t.sort = row_of(v, key).sort;
        std::optional<std::string_view> list = list_sort_name(v, key);
        switch (info.form) {
            case EngineTypeForm::Declared: {
                const ast::ReifiedItem& item = declaration_of(key);
                t.kind = item.kind;
                t.custom_cost = item.vocabulary.custom_cost;
                t.universe = item.vocabulary.universe;
                auto ctors = declared_constructors(v, item, t.sort);
                if (!ctors.ok()) return Err(std::move(ctors).error());
                t.constructors = std::move(ctors).value();
                if (list) {
                    // A declared type has an entry in the list table only if its representation is
                    // Cons or Vector, so anything but Cons means Vector here.
                    bool cons = item.vocabulary.vec_repr == ast::VecRepr::Cons;
                    t.list = list_sort(std::string(*list), t.sort, cons ? ListForm::Cons : ListForm::Vector);
                }
                break;
            }
            case EngineTypeForm::Primitive:
                t.declaration = SortDeclaration::None;
                // A primitive has no declaration that could ask for a cons list, so its list is
                // vector-backed, as `Strs` is for String.
                if (list) t.list = list_sort(std::string(*list), t.sort, ListForm::Vector);
                break;
            case EngineTypeForm::SetOf:
                t.declaration = SortDeclaration::Set;
                // The element type must itself belong to this vocabulary; otherwise row_of finds
                // no row and throws.
                t.set_element = row_of(v, info.element).sort;
                break;
            case EngineTypeForm::ListOf:
                // A list form is meant only as the binding of a payload, so meeting one among the
                // types shows a broken table.
                throw InternalError("internal error: a payload list among the types of a vocabulary");
        }
    }
    return cat;
}

std::string catalogue_listing(const VocabularyCatalogue& cat) {
    std::string out = "vocabulary of " + std::string(vocabulary_types(cat.vocabulary).name) + "\n";
    size_t sorts = 0, constructors = 0, relations = 0, cost_tables = 0, rules = 0;
    // The sort lines are collected apart because their heading carries the count, which is known
    // only after the loop.
    std::string body;
    for (const CatalogueType& t : cat.types) {
        switch (t.declaration) {
            case SortDeclaration::Plain:
                body += "  sort " + t.sort + "\n";
                ++sorts;
                break;
            case SortDeclaration::Set:
                body += "  sort " + t.sort + " = Set " + t.set_element + "\n";
                ++sorts;
                break;
            // A built-in sort adds no line, yet control still reaches the list below: String
            // itself is not declared, but `Strs_Base` and `Strs` are.
            case SortDeclaration::None: break;
        }
        if (!t.list) continue;
        // A vector-backed list counts as two sorts, the container and the list around it; a cons
        // list counts as one.
        if (t.list->form == ListForm::Vector) {
            body += "  sort " + t.list->base() + " = Vec " + t.list->element + "\n";
            ++sorts;
        }
        body += "  sort " + t.list->name + "\n";
        ++sorts;
    }
    out += "sorts (" + std::to_string(sorts) + "):\n" + body + "declarations:\n";
    for (const CatalogueType& t : cat.types) {
        out += "type " + t.identifier + " -> " + t.sort + " (" + kind_text(t);
        if (t.custom_cost) out += ", custom cost";
        if (t.universe) out += ", universe";
        if (t.list) out += std::string(", list ") + t.list->name + (t.list->form == ListForm::Cons ? " cons" : " vector");
        out += ")\n";
        for (const Constructor& c : t.constructors) append_constructor(out, c);
        constructors += t.constructors.size();
        if (t.universe) {
            out += "  relation " + t.universe_relation() + "(" + t.sort + ")\n";
            ++relations;
            for (const Constructor& c : t.constructors) {
                std::string pattern = "(" + c.name;
                // The pattern takes one variable per input: two inputs give `(C ?_x0 ?_x1)`, none
                // gives `(C)`.
                for (const zarnic::Expr& v : pattern_vars(0, c.inputs.size())) pattern += " " + v.var_name();
                out += "  rule in universe_rules: (= t " + pattern + ")) => (" + t.universe_relation() + " t)\n";
                ++rules;
            }
        }
        if (t.custom_cost) {
            for (const Constructor& c : t.constructors) {
                // The cost-table inputs are printed rather than the constructor's inputs, as the
                // two can differ where a field is a payload.
                out += "  function " + cost_table_name(c) + "(" + join(c.cost_table_inputs) + ") -> i64\n";
                ++cost_tables;
            }
        }
        if (t.list) {
            for (const Constructor& c : t.list->constructors) append_constructor(out, c);
            // List constructors are part of the constructor total but get no universe rules or
            // cost tables.
            constructors += t.list->constructors.size();
        }
    }
    out += "totals: " + std::to_string(sorts) + " sorts, " + std::to_string(constructors) + " constructors, " +
           std::to_string(relations) + " relations, " + std::to_string(rules) + " universe rules, " +
           std::to_string(cost_tables) + " cost tables\n";
    return out;
}

}  // namespace tovelin::engine
