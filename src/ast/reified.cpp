// ast/reified.cpp - the declarations of Stage, ScalarKind, OverloadedFoldOp and NoExt.
#include "ast/reified.h"

namespace tovelin::ast {

ReifiedItem reify_stage() {
    return ReifiedItem{ReifiedItem::Kind::Enum,
                       true,
                       "Stage",
                       {" Expression mode"},
                       {
                           {"Static", {" The expression does not contain any decision variable"}, {}},
                           {"Dynamic", {" The expression may include decision variable(s)"}, {}},
                       }};
}

ReifiedItem reify_scalar_kind() {
    return ReifiedItem{ReifiedItem::Kind::Enum,
                       true,
                       "ScalarKind",
                       {},
                       {{"Binary", {}, {}}, {"Natural", {}, {}}, {"Integer", {}, {}}, {"Float", {}, {"default"}}}};
}

ReifiedItem reify_overloaded_fold_op() {
    return ReifiedItem{ReifiedItem::Kind::Enum,
                       true,
                       "OverloadedFoldOp",
                       {},
                       {{"Sum", {}, {}}, {"Prod", {}, {}}, {"Min", {}, {}}, {"Max", {}, {}}}};
}

ReifiedItem reify_no_ext() { return ReifiedItem{ReifiedItem::Kind::Struct, true, "NoExt", {}, {}}; }

}  // namespace tovelin::ast
