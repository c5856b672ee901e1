// python/classes/declaration_enums.cpp - the enumerations `DataType` and `DecisionVarKind`.
#include "python/classes/declaration_enums.h"

namespace tovelin::python {

namespace {

// Positions are the member numbers. They differ from those of DecisionVarKind: BINARY is 2 here
// and 0 there, so an index of one enumeration must not be used with the other.
constexpr const char* kDataTypeNames[] = {"INTEGER", "FLOAT", "BINARY", "NATURAL"};
// One slot for each of the four names, null until filled.
PyObject* g_data_type_cells[4];
const ClassAttribute kDataTypeMembers[] = {enum_attribute(g_data_type_enum, 0), enum_attribute(g_data_type_enum, 1),
                                           enum_attribute(g_data_type_enum, 2), enum_attribute(g_data_type_enum, 3)};

// The kind stored in a decision variable is cast directly to an index into this list, so its order
// has to follow the model's own enumeration.
constexpr const char* kDecisionVarKindNames[] = {"BINARY", "INTEGER", "CONTINUOUS", "SEMI_INTEGER",
                                                 "SEMI_CONTINUOUS"};
// Must stay as long as the list of names, because both are reached with the same index.
PyObject* g_decision_var_kind_cells[5];
const ClassAttribute kDecisionVarKindMembers[] = {
    enum_attribute(g_decision_var_kind_enum, 0), enum_attribute(g_decision_var_kind_enum, 1),
    enum_attribute(g_decision_var_kind_enum, 2), enum_attribute(g_decision_var_kind_enum, 3),
    enum_attribute(g_decision_var_kind_enum, 4)};

}  // namespace

// Members are stored as EnumValue, which both the size and the release function name. There is no
// method registry: the behaviour comes from the shared kEnumSlots and the members from the
// attribute list.
ClassRecord g_data_type_class{
    .name = "DataType",
    .doc = "The type of values in the instance data.\n\nUsed to specify the types of values "
           "{py:class}`~tovelin.Placeholder` will be able to\nhold. This type is used for type checking and error "
           "detection, particularly\nwhen compiling models into vesk instances -- not allowing data of the wrong\n"
           "kind to be used in a given placeholder. This is also used when trying to\ngenerate random instances "
           "from a model.\n\nPlaceholders may also have tuples of `DataType`s as their types, eg.\n"
           "`(DataType.NATURAL, DataType.NATURAL)` for representing edges in a graph.",
    .basicsize = instance_size<EnumValue>,
    .dealloc = release_instance<EnumValue>,
    .items = {nullptr, nullptr, kEnumSlots},
    .attributes = kDataTypeMembers};
// Lookups by number, such as enum_member with 3 for NATURAL, go through this record, which joins
// class, names and cells.
EnumRecord g_data_type_enum{&g_data_type_class, kDataTypeNames, g_data_type_cells};

// Built in the same way as DataType; the differences are its text and its members.
ClassRecord g_decision_var_kind_class{
    .name = "DecisionVarKind",
    .doc = "The kind of a decision variable: its domain before the bounds restrict it.\n\n"
           "- BINARY: 0 or 1 (other bounds are errors when a model is compiled)\n"
           "- INTEGER: integers within the bounds\n"
           "- CONTINUOUS: real numbers within the bounds\n"
           "- SEMI_INTEGER: like INTEGER, but 0 is always also allowed\n"
           "- SEMI_CONTINUOUS: like CONTINUOUS, but 0 is always also allowed",
    .basicsize = instance_size<EnumValue>,
    .dealloc = release_instance<EnumValue>,
    .items = {nullptr, nullptr, kEnumSlots},
    .attributes = kDecisionVarKindMembers};
// A sixth kind would need a name, a cell and an attribute at the same index.
EnumRecord g_decision_var_kind_enum{&g_decision_var_kind_class, kDecisionVarKindNames, g_decision_var_kind_cells};

}  // namespace tovelin::python
