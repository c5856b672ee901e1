// python/classes/detection_settings.h - `ConstraintHintName`, `ConstraintDetectionConfig` and the
// reading of a `constraint_detection` argument.
#pragma once

#include <optional>

#include "model/problem/detection_options.h"
#include "python/classes/enum_class.h"

namespace tovelin::python {

//! OneHot, Sos1 (0 and 1).
extern ClassRecord g_constraint_hint_name_class;
extern EnumRecord g_constraint_hint_name_enum;

//! Settings fixed at creation, read through properties.
extern ClassRecord g_constraint_detection_config_class;

//! The settings a `constraint_detection` argument gives (the caller has taken
//! an omitted argument or None to mean none): a ConstraintDetectionConfig
//! object's own, True the defaults, False the disabled ones; anything else
//! raises E-CE0605, attributed to `constraint_detection`.
std::optional<model::DetectionSettings> read_constraint_detection(PyObject* value);

//! As above, with an omitted argument (null) or None giving the defaults.
std::optional<model::DetectionSettings> read_optional_constraint_detection(PyObject* value);

}  // namespace tovelin::python
