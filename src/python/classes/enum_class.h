// python/classes/enum_class.h - enumeration classes whose members are singleton objects.
//
// Each member is a class attribute holding one object, created on first use and
// kept for the process, so `is` holds between any two accesses. `int(member)` is
// its position and `repr(member)` is "ClassName.MEMBER"; members compare equal
// only to members of the same enumeration and are not hashable.
//
//   constexpr const char* kSenseNames[] = {"EQUAL", "LESS_THAN_EQUAL", "GREATER_THAN_EQUAL"};
//   PyObject* g_sense_cells[3];
//   extern EnumRecord g_sense_enum;
//   const ClassAttribute kSenseMembers[] = {enum_attribute(g_sense_enum, 0), ...};
//   ClassRecord g_sense_class{.name = "ConstraintSense", .basicsize = instance_size<EnumValue>,
//                             .dealloc = release_instance<EnumValue>, .items = {nullptr, nullptr, kEnumSlots},
//                             .attributes = kSenseMembers};
//   EnumRecord g_sense_enum{&g_sense_class, kSenseNames, g_sense_cells};
#pragma once

#include <cstdint>
#include <span>

#include "python/classes/class_glue.h"

namespace tovelin::python {

//! The wrapped value of an enum member.
struct EnumValue {
    uint8_t index;
    const char* const* names;  //!< the member names of its class
};

struct EnumRecord {
    ClassRecord* cls;
    std::span<const char* const> names;
    PyObject** cells;  //!< one singleton cell per member, initially null
};

//! A new reference to the member's singleton, created on first use; null with
//! an error pending when it cannot be created.
PyObject* enum_member(EnumRecord& e, size_t index);

//! The member's position.
uint8_t enum_index(PyObject* member);

//! For ClassAttribute::make: `data` is the EnumRecord.
PyObject* make_enum_attribute(const void* data, size_t index);

inline ClassAttribute enum_attribute(const EnumRecord& e, size_t index) {
    return ClassAttribute{e.names[index], make_enum_attribute, &e, index};
}

//! `int(member)` and `repr(member)`, for enum classes that take only these two slots.
PyObject* enum_int(PyObject* self);
PyObject* enum_repr(PyObject* self);

//! The protocol slots every enum class has: __int__, __repr__ and the comparison
//! (== and != between members of one enumeration; no order, no hash).
extern PyType_Slot kEnumSlots[];

}  // namespace tovelin::python
