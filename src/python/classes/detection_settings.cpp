// python/classes/detection_settings.cpp - `ConstraintHintName`, `ConstraintDetectionConfig` and the
// reading of a `constraint_detection` argument.
#include "python/classes/detection_settings.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "python/classes/expression_object.h"
#include "python/conversion/argument_extractors.h"
#include "python/conversion/py_numbers.h"
#include "python/conversion/py_text.h"
#include "python/errors/error_converters.h"
#include "python/errors/type_mismatch.h"

namespace tovelin::python {

namespace {

using model::DetectionSettings;
using model::HintKind;

// The position of a name is its number: `hint_name_object` casts a `HintKind` to an index, and
// `read_constraint_hint_name` casts the index back. The order here, in `kHintNameMembers` and in
// `HintKind` therefore has to agree, or a name would stand for another kind.
constexpr const char* kHintNames[] = {"OneHot", "Sos1"};
// One cell for each entry of `kHintNames`; a further name needs a further cell.
PyObject* g_hint_name_cells[2];
const ClassAttribute kHintNameMembers[] = {enum_attribute(g_constraint_hint_name_enum, 0),
                                           enum_attribute(g_constraint_hint_name_enum, 1)};

// The hint names have a value and a text form only: equality and hashing are
// those of `object`, which the singletons make exact.
PyType_Slot kHintNameSlots[] = {
    {Py_nb_int, reinterpret_cast<void*>(enum_int)},
    {Py_tp_repr, reinterpret_cast<void*>(enum_repr)},
    {0, nullptr},
};

// `hint_list` gives the result to `PyList_SetItem`, which takes over a reference, so what comes
// back here has to be a reference the caller owns.
PyObject* hint_name_object(HintKind k) { return enum_member(g_constraint_hint_name_enum, static_cast<size_t>(k)); }

// Builds a new Python list on each call, so a script that alters the list it got does not alter
// the settings behind it. Duplicates and order are kept as they stand in `hints`.
PyObject* hint_list(const std::vector<HintKind>& hints) {
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(hints.size())));
    if (!list) return nullptr;
    for (size_t i = 0; i < hints.size(); ++i) {
        PyObject* member = hint_name_object(hints[i]);
        // Leaving early drops the partly filled list through `PyRef`; slots not yet set are null,
        // which list deallocation accepts.
        if (member == nullptr) return nullptr;
        PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), member);
    }
    return list.release();
}

// The default hint set as a list, sorted by value.
std::vector<HintKind> default_hint_list() {
    const model::HintKindSet set = model::default_hint_set();
    std::vector<HintKind> out;
    // The sort order comes from this literal, not from the set. A new `HintKind` has to be added
    // here at its place by value, or it would be missing from the defaults even if the set
    // contains it.
    for (HintKind k : {HintKind::OneHot, HintKind::Sos1}) {
        if (set.contains(k)) out.push_back(k);
    }
    return out;
}

// The result holds a string in every case, which is why callers dereference it unchecked. A
// failure to find the type name is cleared, since the caller is about to raise its own error and
// the name is only a detail of that message.
std::optional<std::string> required_type_name(PyObject* value) {
    std::optional<std::string> name = type_name_for_message(value);
    if (!name) PyErr_Clear();
    return name ? name : std::optional<std::string>("<unknown>");
}

// Accepts a member of the enum or a str in any letter case: "One-Hot" is lowered to "one-hot" and
// gives `OneHot`. An empty result means that a Python error is set.
std::optional<HintKind> read_constraint_hint_name(PyObject* value) {
    if (is_instance_of(value, g_constraint_hint_name_class)) return static_cast<HintKind>(enum_index(value));
    if (PyUnicode_Check(value)) {
        PyRef lowered = PyRef::steal(PyObject_CallMethod(value, "lower", nullptr));
        std::optional<std::string> text = lowered ? utf8_string(lowered.get()) : std::nullopt;
        if (!text) return std::nullopt;
        for (std::string_view s : {"onehot", "one-hot", "one_hot"}) {
            if (*text == s) return HintKind::OneHot;
        }
        for (std::string_view s : {"sos1", "sos-1", "sos_1"}) {
            if (*text == s) return HintKind::Sos1;
        }
        // The message quotes the text as the user wrote it, so "SOS2" is reported as "SOS2" and
        // not in its lowered form.
        std::optional<std::string> given = utf8_string(value);
        if (!given) return std::nullopt;
        pyerr_from_eval_input_error(
            EvalInputErrorMessage(EvalInputErrorMessage::Kind::UnknownConstraintHintName, {std::move(*given)}));
        return std::nullopt;
    }
    pyerr_from_eval_input_error(
        EvalInputErrorMessage(EvalInputErrorMessage::Kind::InvalidConstraintHintName, {*required_type_name(value)}));
    return std::nullopt;
}

// None gives no list; a str is refused as a whole; otherwise a sequence of names.
bool read_constraint_hint_names(PyObject* value, std::optional<std::vector<HintKind>>& out) {
    // `out` stays empty here, whereas an empty sequence sets it to an empty vector. `config_new`
    // depends on the difference: None selects the default hints, `[]` selects none.
    if (value == nullptr || value == Py_None) return true;
    if (!require_sequence(value)) return false;
    // The tuple fixes the items for the loop and keeps them alive, as `PyTuple_GetItem` returns
    // borrowed references.
    PyRef items = PyRef::steal(PySequence_Tuple(value));
    if (!items) return false;
    std::vector<HintKind> hints;
    hints.reserve(static_cast<size_t>(PyTuple_Size(items.get())));
    for (Py_ssize_t i = 0; i < PyTuple_Size(items.get()); ++i) {
        std::optional<HintKind> k = read_constraint_hint_name(PyTuple_GetItem(items.get(), i));
        if (!k) return false;
        hints.push_back(*k);
    }
    // Assigned only once every name has been read, so a bad item leaves `out` as it was.
    out = std::move(hints);
    return true;
}

// For null or None this succeeds without touching `out`. The caller decides what an absent value
// means by what it puts in `out` beforehand.
bool read_optional_count(PyObject* value, std::optional<uint64_t>& out) {
    if (value == nullptr || value == Py_None) return true;
    std::optional<uint64_t> n = read_u64(value);
    if (!n) return false;
    out = *n;
    return true;
}

//! The back-off scheduler takes its settings as signed 64-bit numbers, and
//! a ban of no length bans nothing: a rule over its limit applies all its
//! matches a few passes later, so that nothing holds the algebraic rules back.
constexpr uint64_t kLargestSchedulerSetting = uint64_t(INT64_MAX);

//! Refuses `n` for `setting` unless it lies in [lowest, kLargestSchedulerSetting]
//! (E-CE0607, attributed to the setting).
bool check_scheduler_setting(const char* setting, uint64_t n, uint64_t lowest) {
    // Both ends are allowed. With `lowest` 1, as for `ban_length`, 0 is refused with "an integer
    // from 1 to 9223372036854775807"; with `lowest` 0, as for `match_limit`, it passes.
    if (n >= lowest && n <= kLargestSchedulerSetting) return true;
    const std::string allowed = "an integer from " + std::to_string(lowest) + " to " +
                                std::to_string(kLargestSchedulerSetting);
    pyerr_from_eval_input_error(EvalInputErrorMessage(EvalInputErrorMessage::Kind::DetectionSettingOutOfRange,
                                                      {setting, std::to_string(n), allowed}));
    add_argument_note(setting);
    return false;
}

// Takes no borrow itself: callers hold a `SharedBorrow` on `self` for as long as they use the
// reference.
DetectionSettings& settings_of(PyObject* self) { return instance_value<DetectionSettings>(self); }

// Reads and checks all settings into a local value before allocating the object, so a refused
// argument never leaves a half-built instance. Each failed read adds a note naming its argument.
PyObject* config_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        static const char* keywords[] = {"max_iter", "max_hints", "constraint_hints", "match_limit", "ban_length",
                                         nullptr};
        PyObject *max_iter = nullptr, *max_hints = nullptr, *hints = nullptr, *match_limit = nullptr,
                 *ban_length = nullptr;
        // `|$` makes every argument optional and keyword-only. One that is not passed keeps its
        // null pointer, which tells it apart from an explicit None.
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|$OOOOO:ConstraintDetectionConfig",
                                         const_cast<char**>(keywords), &max_iter, &max_hints, &hints, &match_limit,
                                         &ban_length)) {
            return nullptr;
        }
        DetectionSettings s;
        s.max_iter = 10;
        if (max_iter != nullptr) {
            // `max_iter` alone treats omission and None differently: omitted gives 10, None gives
            // no value. Without the reset, None would leave the 10 in place.
            s.max_iter.reset();
            if (!read_optional_count(max_iter, s.max_iter)) return add_argument_note("max_iter"), nullptr;
        }
        if (!read_optional_count(max_hints, s.max_hints)) return add_argument_note("max_hints"), nullptr;
        std::optional<std::vector<HintKind>> list;
        if (!read_constraint_hint_names(hints, list)) return add_argument_note("constraint_hints"), nullptr;
        s.constraint_hints = list ? std::move(*list) : default_hint_list();
        std::optional<uint64_t> n;
        if (!read_optional_count(match_limit, n)) return add_argument_note("match_limit"), nullptr;
        s.match_limit = n.value_or(500);
        if (!check_scheduler_setting("match_limit", s.match_limit, 0)) return nullptr;
        // `n` is shared with `match_limit`. Were it not cleared, `match_limit=800` with no
        // `ban_length` would give a ban length of 800 instead of 2.
        n.reset();
        if (!read_optional_count(ban_length, n)) return add_argument_note("ban_length"), nullptr;
        s.ban_length = n.value_or(2);
        if (!check_scheduler_setting("ban_length", s.ban_length, 1)) return nullptr;
        PyObject* obj = allocate_instance(reinterpret_cast<PyObject*>(type));
        if (obj == nullptr) return nullptr;
        auto* inst = reinterpret_cast<Instance<DetectionSettings>*>(obj);
        // The allocated memory holds no `DetectionSettings` yet, so the value is constructed in
        // place; assigning would treat raw bytes as a live object.
        new (&inst->value) DetectionSettings(std::move(s));
        // Relaxed order is enough, as no other thread can reach the object before it is returned.
        inst->header.borrow.store(0, std::memory_order_relaxed);
        return obj;
    });
}

PyObject* config_disable(PyObject*, PyObject*) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        return new_class_instance(g_constraint_detection_config_class, DetectionSettings::disabled_settings());
    });
}

PyObject* config_default_hints(PyObject*, PyObject*) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* { return hint_list(default_hint_list()); });
}

// An absent count reads back as None, the same form the constructor takes for it.
PyObject* optional_count(const std::optional<uint64_t>& n) {
    if (!n) Py_RETURN_NONE;
    return PyLong_FromUnsignedLongLong(*n);
}

// The borrow lasts until `get` has returned. The getters build Python objects from the settings,
// so no result points into the instance after the borrow ends.
template <typename Get>
PyObject* read_property(PyObject* self, Get get) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        SharedBorrow borrow;
        if (!borrow.acquire(self)) return nullptr;
        return get(settings_of(self));
    });
}

PyObject* get_max_iter(PyObject* self, void*) {
    return read_property(self, [](const DetectionSettings& s) { return optional_count(s.max_iter); });
}
PyObject* get_max_hints(PyObject* self, void*) {
    return read_property(self, [](const DetectionSettings& s) { return optional_count(s.max_hints); });
}
PyObject* get_constraint_hints(PyObject* self, void*) {
    return read_property(self, [](const DetectionSettings& s) { return hint_list(s.constraint_hints); });
}
PyObject* get_match_limit(PyObject* self, void*) {
    return read_property(self, [](const DetectionSettings& s) { return PyLong_FromUnsignedLongLong(s.match_limit); });
}
PyObject* get_ban_length(PyObject* self, void*) {
    return read_property(self, [](const DetectionSettings& s) { return PyLong_FromUnsignedLongLong(s.ban_length); });
}
PyObject* get_disabled(PyObject* self, void*) {
    return read_property(self, [](const DetectionSettings& s) { return PyBool_FromLong(s.disabled); });
}

PyMethodDef kConfigMethods[] = {
    {"disable", config_disable, METH_NOARGS | METH_STATIC,
     "disable()\n--\n\nDisables automatic constraint hint detection."},
    {"default_hints", config_default_hints, METH_NOARGS | METH_STATIC,
     "default_hints()\n--\n\nA default list of constraint hints to be detected."},
    {nullptr, nullptr, 0, nullptr},
};

// No property has a setter, so assigning to one raises AttributeError and values checked by
// `config_new` cannot be replaced through these attributes.
PyGetSetDef kConfigProperties[] = {
    {"max_iter", get_max_iter, nullptr, nullptr, nullptr},
    {"max_hints", get_max_hints, nullptr, nullptr, nullptr},
    {"constraint_hints", get_constraint_hints, nullptr, nullptr, nullptr},
    {"match_limit", get_match_limit, nullptr, nullptr, nullptr},
    {"ban_length", get_ban_length, nullptr, nullptr, nullptr},
    {"disabled", get_disabled, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Construction is done wholly in `tp_new`, without an `__init__` slot; `object.__init__` tolerates
// the keyword arguments because `tp_new` is overridden.
PyType_Slot kConfigSlots[] = {{Py_tp_new, reinterpret_cast<void*>(config_new)}, {0, nullptr}};


}  // namespace

ClassRecord g_constraint_hint_name_class{
    .name = "ConstraintHintName",
    .doc = "Name of constraint hits. To be used in `ConstraintDetectionConfig.constraint_hints`.",
    .basicsize = instance_size<EnumValue>,
    .dealloc = release_instance<EnumValue>,
    .items = {nullptr, nullptr, kHintNameSlots},
    .attributes = kHintNameMembers};
EnumRecord g_constraint_hint_name_enum{&g_constraint_hint_name_class, kHintNames, g_hint_name_cells};

// The signature shows `max_iter=...` rather than None because leaving it out and passing None give
// different settings.
ClassRecord g_constraint_detection_config_class{
    .name = "ConstraintDetectionConfig",
    .doc = "ConstraintDetectionConfig(*, max_iter=..., max_hints=None, constraint_hints=None, match_limit=None, "
           "ban_length=None)\n--\n\n",
    .basicsize = instance_size<DetectionSettings>,
    .dealloc = release_instance<DetectionSettings>,
    .items = {kConfigMethods, kConfigProperties, kConfigSlots}};

// Accepts a config object or a boolean. The config is copied out while the borrow is held, so the
// caller's settings are independent of the Python object.
std::optional<model::DetectionSettings> read_constraint_detection(PyObject* value) {
    if (is_instance_of(value, g_constraint_detection_config_class)) {
        SharedBorrow borrow;
        if (!borrow.acquire(value)) return std::nullopt;
        return settings_of(value);
    }
    if (std::optional<bool> on = boolean_value(value)) return *on ? DetectionSettings::defaults() : DetectionSettings::disabled_settings();
    // An empty result with an error pending means the reading itself failed; that error is kept
    // instead of being replaced by the type message below.
    if (PyErr_Occurred()) return std::nullopt;
    pyerr_from_eval_input_error(EvalInputErrorMessage(EvalInputErrorMessage::Kind::InvalidConstraintDetectionConfig,
                                                      {*required_type_name(value)}));
    add_argument_note("constraint_detection");
    return std::nullopt;
}

// Omitted and None mean the same as True here. `read_constraint_detection` has no case of its own
// for None, so optional arguments have to come through this function.
std::optional<model::DetectionSettings> read_optional_constraint_detection(PyObject* value) {
    if (value == nullptr || value == Py_None) return DetectionSettings::defaults();
    return read_constraint_detection(value);
}

}  // namespace tovelin::python
