// ast/dict_keys.h - key kinds of dictionary-shaped parameters and decision variables.
//
// The model's declarations hold these; this file gives their texts, shown in
// the text forms of declarations and in messages about keys.
#pragma once

#include <variant>
#include <vector>

#include "ast/expr.h"
#include "ast/stream_expression.h"
#include "ast/text_sink.h"

namespace tovelin::ast {

//! The kind of one key position.
struct DictKeyKind {
    //! The naturals below the bound.
    struct RangeNat {
        ExprBox<TypedPhase> bound;
    };
    //! Exactly these strings, in order.
    struct Literal {
        Variants names;
    };
    //! The labels of the named category label.
    struct CategoryLabel {
        Symbol name;
    };
    std::variant<RangeNat, Literal, CategoryLabel> kind;
};

//! The type of one key position of a decision variable's keys.
struct DictKeyType {
    struct Scalar {
        ScalarKind kind = ScalarKind::Float;
    };
    struct RangeNat {
        ExprBox<TypedPhase> bound;
    };
    struct String {};
    struct Literal {
        Variants names;
    };
    struct CategoryLabel {
        Symbol name;
    };
    std::variant<Scalar, RangeNat, String, Literal, CategoryLabel> type;
};

//! One kind (`Prim`) or a tuple of kinds, one per key component.
template <typename K>
struct DictKeySpec {
    struct Prim {
        K kind;
    };
    struct Tuple {
        std::vector<K> kinds;
    };
    std::variant<Prim, Tuple> spec;
};

struct DictKeyExpression {
    StreamExpression inner;
    DictKeySpec<DictKeyType> key_type;
};

//! The keys of a dictionary-shaped decision variable.
struct DecisionVarKeys {
    struct Type {
        DictKeySpec<DictKeyKind> spec;
    };
    struct Expr {
        Rc<DictKeyExpression> keys;
    };
    std::variant<Type, Expr> keys;
};

FmtResult print_key_kind(const DictKeyKind& k, TextSink& sink);
FmtResult print_key_type(const DictKeyType& k, TextSink& sink);
FmtResult print_key_spec(const DictKeySpec<DictKeyKind>& s, TextSink& sink);
FmtResult print_key_spec(const DictKeySpec<DictKeyType>& s, TextSink& sink);
FmtResult print_decision_var_keys(const DecisionVarKeys& k, TextSink& sink);

std::string to_string(const DictKeyKind& k);
std::string to_string(const DictKeyType& k);
std::string to_string(const DictKeySpec<DictKeyKind>& s);
std::string to_string(const DictKeySpec<DictKeyType>& s);
std::string to_string(const DecisionVarKeys& k);

}  // namespace tovelin::ast
