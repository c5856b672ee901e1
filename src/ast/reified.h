// ast/reified.h - declarations of tree types handed to the rule engine.
//
// The engine's vocabulary declares one sort per such type and one constructor
// per member, taking names, member order and attributes from the type's own
// declaration. These descriptors are that declaration as data.
#pragma once

#include <string>
#include <vector>

namespace tovelin::ast {

struct ReifiedMember {
    std::string name;
    std::vector<std::string> docs;     //!< documentation texts, leading space included
    std::vector<std::string> markers;  //!< marker attributes, e.g. "default"
    friend bool operator==(const ReifiedMember&, const ReifiedMember&) = default;
};

struct ReifiedItem {
    enum class Kind { Enum, Struct };
    Kind kind = Kind::Enum;
    bool is_public = true;
    std::string name;
    std::vector<std::string> docs;
    std::vector<ReifiedMember> members;  //!< enum members in order; a field-less struct has none
    friend bool operator==(const ReifiedItem&, const ReifiedItem&) = default;
};

//! Each call builds the item anew.
ReifiedItem reify_stage();
ReifiedItem reify_scalar_kind();
ReifiedItem reify_overloaded_fold_op();
ReifiedItem reify_no_ext();

}  // namespace tovelin::ast
