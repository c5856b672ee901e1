// engine_rules/detection/hint_types.h - the values that constraint detection
// puts into its engine and reads back: hints, constraint sources, constraint
// instances and variable sets.
//
// A hint (`ConstraintHint`) names the model constraints it stems from
// (`ConstraintSources`, an ordered set of `ConstraintSource`) and the decision
// variables it concerns (`Variables`); an SOS1 hint also names its big-M
// constraints (`ConstraintInstances`). Instances and variable sets are symbolic:
// they name constraints and variables with subscript expressions and can stand
// for whole comprehensions of them.
//
// The engine sorts and constructors of these types come from their
// declarations (engine_rules/terms/detection_declarations.cpp), and the codecs
// take their heads from the same catalogue (engine_rules/terms/term_heads.h).
// Only sources and instances are ever written by code; hints and variable sets
// are built by the detection rules and only decoded. A decoder reports a term
// of another head as `UnexpectedTerm` naming the type, and a known head with
// another number of children as `ArityMismatch` naming the variant (the type,
// for a struct); children are decoded first to last and the first error comes
// back unchanged.
#pragma once

#include <compare>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "common/symbol.h"
#include "common/hint_kind.h"
#include "engine_rules/terms/term_codec.h"
#include "engine_rules/terms/tv_expr.h"

namespace tovelin::engine {

template <typename X>
class StoredExprDecoder;

using DetectionExpr = TVExpr<ConstraintDetection>;
using DetectionExprBox = TVExprBox<ConstraintDetection>;
using DetectionCondition = Condition<ConstraintDetection>;
//! The decoder of the expressions inside the terms of one store, which the
//! decoders below may share (each distinct expression term decoded once).
using DetectionExprDecoder = StoredExprDecoder<ConstraintDetection>;

//! Which part of a model constraint a source stands for.
struct ConstraintDomain {
    //! The constraint is one comparison, not a family.
    TOVELIN_EMPTY_RECORD(Single);
    //! A whole family: its domain and the term of its bound variables (one
    //! variable, or a tuple of them).
    struct Family {
        DetectionExprBox domain;
        DetectionExprBox elements;
        TOVELIN_RECORD_OPS(Family, domain, elements);
    };
    //! One member of a family, by the values of its bound variables.
    struct Instantiated {
        std::vector<DetectionExprBox> subscripts;
        TOVELIN_RECORD_OPS(Instantiated, subscripts);
    };
    std::variant<Single, Family, Instantiated> node;
    TOVELIN_RECORD_OPS(ConstraintDomain, node);
};

//! Variants in declaration order (Single before Family before Instantiated),
//! then the fields: expressions by `term_order`, subscripts lexicographically.
std::strong_ordering operator<=>(const ConstraintDomain& a, const ConstraintDomain& b);

//! One model constraint, or a part of a constraint family.
struct ConstraintSource {
    std::string name;
    ConstraintDomain domain;
    TOVELIN_RECORD_OPS(ConstraintSource, name, domain);
};

//! By name (bytes, a proper prefix first), then by domain.
std::strong_ordering operator<=>(const ConstraintSource& a, const ConstraintSource& b);

//! An ordered set of sources, ascending and without duplicates, held in one
//! sorted vector (sets of sources are small: one per constraint a comparison
//! stems from).
class ConstraintSources {
public:
    ConstraintSources() = default;
    //! The set of `sources` in any order; duplicates are dropped.
    explicit ConstraintSources(std::vector<ConstraintSource> sources);

    //! Adds a source; false when it is there already.
    bool insert(ConstraintSource source);

    std::span<const ConstraintSource> items() const { return m_items; }
    auto begin() const { return m_items.begin(); }
    auto end() const { return m_items.end(); }
    size_t size() const { return m_items.size(); }
    bool empty() const { return m_items.empty(); }
    friend bool operator==(const ConstraintSources&, const ConstraintSources&) = default;

private:
    std::vector<ConstraintSource> m_items;
};

//! One constraint instance: a constraint's name and the subscripts that select
//! one member of its family (none for a single constraint).
struct ConstraintInstance {
    std::string name;
    std::vector<DetectionExprBox> subscripts;
    TOVELIN_RECORD_OPS(ConstraintInstance, name, subscripts);
};

//! A symbolic sequence of constraint instances.
struct ConstraintInstances {
    struct Instance {
        ConstraintInstance instance;
        TOVELIN_RECORD_OPS(Instance, instance);
    };
    //! The instances of both sides.
    struct Union {
        ast::Rc<ConstraintInstances> left;
        ast::Rc<ConstraintInstances> right;
        TOVELIN_RECORD_OPS(Union, left, right);
    };
    //! The instances of `body` under the comprehension `conditions`.
    struct Family {
        std::vector<DetectionCondition> conditions;
        ast::Rc<ConstraintInstances> body;
        TOVELIN_RECORD_OPS(Family, conditions, body);
    };
    TOVELIN_EMPTY_RECORD(Empty);
    std::variant<Instance, Union, Family, Empty> node;
    TOVELIN_RECORD_OPS(ConstraintInstances, node);
};

//! A set (more precisely, a sequence) of free (global) decision variables.
struct Variables {
    //! One variable with its subscripts (possibly none).
    struct Var {
        Symbol var;
        std::vector<DetectionExprBox> subs;
        TOVELIN_RECORD_OPS(Var, var, subs);
    };
    //! A sum over bound variables, such as the sum over i of x[i].
    struct Family {
        std::vector<DetectionCondition> condition;
        ast::Rc<Variables> body;
        TOVELIN_RECORD_OPS(Family, condition, body);
    };
    //! A fold over a whole stream-like variable, such as x.sum().
    struct Stream {
        Symbol body;
        TOVELIN_RECORD_OPS(Stream, body);
    };
    //! The variables of two added sums.
    struct Union {
        ast::Rc<Variables> left;
        ast::Rc<Variables> right;
        TOVELIN_RECORD_OPS(Union, left, right);
    };
    std::variant<Var, Family, Stream, Union> node;
    TOVELIN_RECORD_OPS(Variables, node);
};

//! A detected structure.
struct ConstraintHint {
    //! A sum of binary variables equal to 1.
    struct OneHot {
        ConstraintSources sources;
        Variables binary_sum;
        TOVELIN_RECORD_OPS(OneHot, sources, binary_sum);
    };
    //! A sum of binary variables at most 1, with the big-M constraints that tie
    //! other variables to them (`Empty` for a purely binary structure); the
    //! variables are the binary ones while there is no big-M constraint, the
    //! bounded ones otherwise.
    struct Sos1 {
        ConstraintSources binary_var_source;
        ConstraintInstances big_m_source;
        Variables variables;
        TOVELIN_RECORD_OPS(Sos1, binary_var_source, big_m_source, variables);
    };
    std::variant<OneHot, Sos1> node;
    TOVELIN_RECORD_OPS(ConstraintHint, node);

    HintKind kind() const { return node.index() == 0 ? HintKind::OneHot : HintKind::Sos1; }
};

// ---------------------------------------------------------------------------
// Codecs.

//! (MkConstraintSource "name" domain).
template <>
struct TermCodec<ConstraintSource> {
    static zarnic::Expr to_expr(const ConstraintSource& value);
    static Result<ConstraintSource, ZarnicConversionError> from_term(const zarnic::TermDag& dag, zarnic::TermId term);
    static Result<ConstraintSource, ZarnicConversionError> from_term(const zarnic::TermDag& dag, zarnic::TermId term,
                                                                     DetectionExprDecoder& exprs);
};

//! (Single), (Family domain elements), (Instantiated subscripts).
template <>
struct TermCodec<ConstraintDomain> {
    static zarnic::Expr to_expr(const ConstraintDomain& value);
    static Result<ConstraintDomain, ZarnicConversionError> from_term(const zarnic::TermDag& dag, zarnic::TermId term);
    static Result<ConstraintDomain, ZarnicConversionError> from_term(const zarnic::TermDag& dag, zarnic::TermId term,
                                                                     DetectionExprDecoder& exprs);
};

//! (set-of s1 ... sn) in ascending order; reads (set-of ...) in any order, with
//! duplicates, and (set-empty). Anything else is `UnexpectedTerm` with
//! expected "(set-of ...) or (set-empty)".
template <>
struct TermCodec<ConstraintSources> {
    static zarnic::Expr to_expr(const ConstraintSources& value);
    static Result<ConstraintSources, ZarnicConversionError> from_term(const zarnic::TermDag& dag,
                                                                      zarnic::TermId term);
    static Result<ConstraintSources, ZarnicConversionError> from_term(const zarnic::TermDag& dag, zarnic::TermId term,
                                                                      DetectionExprDecoder& exprs);
};

//! (MkConstraintInstance "name" subscripts).
template <>
struct TermCodec<ConstraintInstance> {
    static zarnic::Expr to_expr(const ConstraintInstance& value);
    static Result<ConstraintInstance, ZarnicConversionError> from_term(const zarnic::TermDag& dag,
                                                                       zarnic::TermId term);
    static Result<ConstraintInstance, ZarnicConversionError> from_term(const zarnic::TermDag& dag, zarnic::TermId term,
                                                                       DetectionExprDecoder& exprs);
};

//! (ConstrsInstance i), (ConstrsUnion l r), (ConstrsFamily conditions body), (ConstrsEmpty).
template <>
struct TermCodec<ConstraintInstances> {
    static zarnic::Expr to_expr(const ConstraintInstances& value);
    static Result<ConstraintInstances, ZarnicConversionError> from_term(const zarnic::TermDag& dag,
                                                                        zarnic::TermId term);
    static Result<ConstraintInstances, ZarnicConversionError> from_term(const zarnic::TermDag& dag, zarnic::TermId term,
                                                                        DetectionExprDecoder& exprs);
};

//! Read only: (VarsVar "x" subs), (VarsFamily conditions body), (VarsStream "x"), (VarsUnion l r).
template <>
struct TermCodec<Variables> {
    static Result<Variables, ZarnicConversionError> from_term(const zarnic::TermDag& dag, zarnic::TermId term);
    static Result<Variables, ZarnicConversionError> from_term(const zarnic::TermDag& dag, zarnic::TermId term,
                                                              DetectionExprDecoder& exprs);
};

//! Read only: (OneHot sources variables), (Sos1 sources instances variables).
template <>
struct TermCodec<ConstraintHint> {
    static Result<ConstraintHint, ZarnicConversionError> from_term(const zarnic::TermDag& dag, zarnic::TermId term);
    //! The same, its expressions read through `exprs` (a decoder of `dag`).
    static Result<ConstraintHint, ZarnicConversionError> from_term(const zarnic::TermDag& dag, zarnic::TermId term,
                                                                   DetectionExprDecoder& exprs);
};

}  // namespace tovelin::engine
