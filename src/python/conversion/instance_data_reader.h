// python/conversion/instance_data_reader.h - reading instance data from Python values.
//
// The model's instance-data check sees a value only through six readings; this
// is the reader for Python values. A reading that fails hands its value back
// untouched (Refused) or says why (ConversionError), so that the check can try
// another reading on the same object; nothing is converted twice.
//
//   auto checked = model::check_instance_value<PyInstanceReader>(spec, labels, PyInstanceValue{obj, span});
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "model/parameters/instance_check.h"
#include "python/py_ref.h"

namespace tovelin::python {

//! One instance-data value as received from Python: a reference to the object
//! and, for a top-level value, where the call that passed it was made.
struct PyInstanceValue {
    PyRef object;
    ast::SourceSpan span;
};

struct PyInstanceReader {
    using Source = PyInstanceValue;
    using ConversionError = ast::ConversionError;

    //! A dict (or subclass): its keys converted, its values kept; a key met again
    //! keeps its first place and takes the later value.
    static Result<std::vector<std::pair<model::DictKey, Source>>, ConversionError> read_dict(Source v);
    //! Never: jagged data from Python is read as object arrays and sequences.
    static Result<model::JaggedArray<Source>, model::Refused<Source>> read_jagged(Source v);
    //! A NumPy array of dtype object, in logical row-major order whatever its strides.
    static Result<NdArray<Source>, model::Refused<Source>> read_array(Source v);
    //! The lengths of a NumPy array of any dtype without elements; nothing for any other value.
    static std::optional<std::vector<size_t>> empty_array_dims(const Source& v);
    //! An integer, a float (not NaN), or a NumPy int64/float64 array without axes.
    static Result<model::Number, ConversionError> read_number(Source v);
    //! As read_number where only integers are taken: an integer beyond the
    //! signed 64-bit range is out of range, not the float equal to it.
    static Result<model::Number, ConversionError> read_integer_number(Source v);
    //! The items of a sequence other than a `str`.
    static Result<std::vector<Source>, ConversionError> read_sequence(Source v);
    //! A `str` or an integer.
    static Result<model::PrimitiveKey, ConversionError> read_label(Source v);
    //! A NumPy array (of the type ndarray itself) of floats or integers whose
    //! shape `shape` accepts and whose every element `t` accepts, read in one
    //! pass into one word per element: the numbers the readings above would
    //! give. Nothing for any other value, an empty array, or an element that
    //! does not convert: the readings above then report it.
    static std::shared_ptr<const model::NumberArray> read_numbers(const Source& v, const model::ResolvedDType& t,
                                                                  const model::PlaceholderValueSpec::Lengths& shape);
    //! A list or tuple (of those types themselves) of tuples of `int`s and
    //! `str`s, for a one-dimensional `shape` whose element type `t` is a tuple
    //! of integer types and category labels of the tuples' length, every
    //! integer of which `t` takes as it is and every label of which is one of
    //! its category label's: read in one pass into one word per part (a
    //! label's position among its labels), the tuples the readings above
    //! would give. Nothing for any other value (an empty list, an item of
    //! another type, a `bool`, an unknown label): the readings above then read it.
    static std::shared_ptr<const model::IntegerTuples> read_integer_tuples(
        const Source& v, const model::ResolvedDType& t, const model::PlaceholderValueSpec::Lengths& shape);
    //! A dict (of that type itself) for a partial dictionary `spec` of numbers
    //! (scalars or bounded naturals) keyed by tuples of integers and category
    //! labels, every key a tuple (itself) of `int`s and `str`s that `spec`
    //! takes (or, keyed by one label, every key such a label itself) and every
    //! value an `int` or a `float` (themselves) that it takes:
    //! read in one pass into its keys' parts and its values, the entries the
    //! readings above would give. Nothing for any other value (an empty dict,
    //! a key or a value of another type, an unknown label, a number out of
    //! range): the readings above then read it.
    static std::shared_ptr<const model::KeyedNumbers> read_keyed_numbers(
        const Source& v, const model::PlaceholderValueSpec::PartialDict& spec, const model::CategoryLabelValues& labels);
    //! The same for a total dictionary `spec` of numbers keyed by one category
    //! label, and a partial one keyed so by read_keyed_numbers: every key a
    //! label (a `str` or an `int` itself) and, for a total one, every label a
    //! key. Nothing otherwise (a missing label among them), so the readings
    //! above give their messages.
    static std::shared_ptr<const model::KeyedNumbers> read_total_keyed_numbers(
        const Source& v, const model::PlaceholderValueSpec::TotalDict& spec, const model::CategoryLabelValues& labels);
};

//! While one lives on a thread, the readings above keep the table they make
//! of a category label's labels (by text and by integer), and later readings
//! over the same category label take it again instead of making their own:
//! the data of one compiler (an edge list and a dictionary keyed by its
//! nodes, say) makes one table per category label. Each reading still
//! forgets the Python objects the readings before it met. Scopes nest; an
//! inner one keeps tables of its own.
class LabelTableScope {
public:
    //! With `hold_tuples`, the tuples of the lists of label tuples read in the
    //! scope are held for the dictionaries keyed by them (without, no
    //! dictionary of the data takes tuple keys: nothing is held).
    explicit LabelTableScope(bool hold_tuples);
    ~LabelTableScope();
    LabelTableScope(const LabelTableScope&) = delete;
    LabelTableScope& operator=(const LabelTableScope&) = delete;

    struct Tables;

private:
    std::unique_ptr<Tables> m_tables;
    Tables* m_outer = nullptr;
};

//! A `str` or an `int` itself, or a tuple itself of those: a dict key whose
//! conversion runs no Python code.
bool plain_key(PyObject* key);

//! Notes that Python code may have run: a Python object's own conversion (its
//! `__float__`, `__index__`, `__iter__`), a mapping's own methods.
void note_python_code();
//! A count that moves whenever Python code may have run: at each note, and
//! each time the interrupt check (the signal handlers) ran on this thread.
uint64_t python_code_mark();

//! While one lives on a thread, a NumPy view read while python_code_mark()
//! still stands at `since` is read without a look at the array it shows: no
//! Python code can have resized that array since the view was passed. Without
//! `since` (Python code may have run unaccounted for) every view is looked at.
//! Scopes nest.
class ViewCheckScope {
public:
    explicit ViewCheckScope(std::optional<uint64_t> since);
    ~ViewCheckScope();
    ViewCheckScope(const ViewCheckScope&) = delete;
    ViewCheckScope& operator=(const ViewCheckScope&) = delete;

private:
    std::optional<uint64_t> m_outer;
    // The last array looked at in the scope (the reader's own record) and the outer scope's.
    void* m_looked_at;
    void* m_outer_looked_at;
};

//! While one lives, the cyclic garbage collector makes no collection of its
//! own accord in our own code. It makes one at an allocation of a container (a
//! tuple, an iterator, a bound method, which the readings and NumPy make), where
//! it runs the finalizers of the cycles it frees: Python code no count sees,
//! which may resize an array under a view being read or change a dict or a
//! list being read. In a call of the user's code (a UserCodeCall) it runs as
//! the user has it, seen by the count as that code is, and frees the cycles
//! that code makes. The collector is the process's: the pauses living on every
//! thread are counted, and it is on only while every one is in such a call (a
//! reading on one thread lets others run, and theirs may end first). The last
//! to end leaves it as the user last had it: as it was as the first began, or
//! as the user's code switched it since. Collections the user's own code asks
//! for run.
class CollectionPause {
public:
    CollectionPause();
    ~CollectionPause();
    CollectionPause(const CollectionPause&) = delete;
    CollectionPause& operator=(const CollectionPause&) = delete;

private:
    uint8_t m_outer;
    bool m_counted;
};

//! While one lives, the user's code may run (its conversions, its mapping's
//! methods): python_code_mark() has moved, and the collector runs as the user
//! has it, the pause of this thread's reading resuming as it ends.
class UserCodeCall {
public:
    UserCodeCall();
    ~UserCodeCall();
    UserCodeCall(const UserCodeCall&) = delete;
    UserCodeCall& operator=(const UserCodeCall&) = delete;

private:
    bool m_open;
};

//! A call of the user's code when `runs_code`, none otherwise.
[[nodiscard]] inline std::optional<UserCodeCall> user_code_call_if(bool runs_code) {
    if (!runs_code) return std::nullopt;
    return std::optional<UserCodeCall>(std::in_place);
}

//! The labels of category label `name` read from `v`, a sequence of `str`s and
//! integers (a label met again keeps its first place). Within a
//! LabelTableScope, the readings over that category label then find those
//! very objects (a `str` or an `int` itself, held as long as the scope) by
//! their addresses alone.
Result<model::LabelSet, ast::ConversionError> read_category_labels(const Symbol& name, PyInstanceValue v);

//! Whether numeric NumPy arrays are read through read_numbers, lists of
//! integer and label tuples through read_integer_tuples and dictionaries of
//! numbers keyed by them through read_keyed_numbers (on by default); the switch
//! lets tests compare with the general reading.
bool number_arrays_enabled();
void set_number_arrays_enabled(bool on);

}  // namespace tovelin::python
