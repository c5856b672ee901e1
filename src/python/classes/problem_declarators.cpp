// python/classes/problem_declarators.cpp - the declarators of `Problem`: placeholders, decision
// variables, named expressions and category labels.
//
// Every declarator matches its arguments, borrows the problem for writing,
// converts the arguments in the order of its signature (a failure names the
// argument), captures where it was called, builds the declaration against the
// problem's namespace and registers it last, so a failure leaves the problem as
// it was.
#include <cstring>
#include <string>
#include <vector>

#include "ast/print.h"
#include "model/parameters/placeholder_builder.h"
#include "model/parameters/shape_and_bounds.h"
#include "python/classes/category_label_object.h"
#include "python/classes/declaration_enums.h"
#include "python/classes/declaration_objects.h"
#include "python/classes/expression_slots.h"
#include "python/classes/problem_object.h"
#include "python/conversion/argument_extractors.h"
#include "python/conversion/arguments.h"
#include "python/conversion/dtype_arguments.h"
#include "python/conversion/expression_like.h"
#include "python/conversion/py_text.h"
#include "python/errors/call_site.h"
#include "python/errors/error_converters.h"
#include "python/errors/exceptions.h"
#include "python/errors/model_error_converters.h"
#include "python/errors/type_error_converters.h"
#include "python/errors/type_mismatch.h"

namespace tovelin::python {

namespace problem_declarators {
namespace {

using PK = ParameterKind;
using ast::ScalarKind;

//! Raises a declaration's model error; a refusal of keys that are not known in
//! advance (its text names only the conversion) also says what `dict_keys` takes.
void raise_declaration_error(const model::ModelError& e) {
    // The exception is set before the error is inspected, because the note added below goes onto
    // the exception that is pending by then.
    pyerr_from_model_error_with_stack(e);
    const auto* conversion = std::get_if<ast::ConversionError>(&e.error().error);
    const auto* refused = conversion ? std::get_if<ast::ConversionError::CouldNotConvertValue>(&conversion->error) : nullptr;
    // The text `bounded key` singles out this one refusal among the conversion errors, so it has
    // to stay equal to the text the model layer puts into `to`; if the two drift apart the hint
    // silently disappears. PyErr_Occurred makes sure there is an exception for the note to attach
    // to.
    if (refused && refused->to == "bounded key" && PyErr_Occurred()) {
        add_note("the keys must be known from the declaration: give `dict_keys` as a length, a list of strings or a "
                 "category label (a key type such as `str` or `int` leaves them open)");
    }
}

// Joins a signature with the values bound for it, so that arguments are looked up by name instead
// of by position. One function body can then serve signatures whose parameters differ in number
// and order. `N` has to cover the longest parameter table passed in: declare_placeholder uses 9,
// the length of kPlaceholderParams, and a call of Graph fills only the first 4 slots.
template <size_t N>
struct Call {
    const Signature& sig;
    BoundArguments<N> bound;

    //! The argument of the parameter `name`: null when the signature lacks it or it was omitted.
    PyObject* operator[](const char* name) const {
        // Slot i of `bound` belongs to parameter i of the signature, so the index found by name
        // addresses the value directly. `ndim`, for example, is slot 2 under kPlaceholderParams
        // but slot 1 under kScalarPlaceholderParams.
        for (size_t i = 0; i < sig.parameters.size(); ++i) {
            if (std::strcmp(sig.parameters[i].name, name) == 0) return bound[i];
        }
        return nullptr;
    }
    // Tells a parameter the signature lacks from one the caller left out, which operator[] reports
    // alike as null. declare_decision_var needs the difference to know whether there are bounds to
    // read.
    bool has(const char* name) const {
        for (const Parameter& p : sig.parameters) {
            if (std::strcmp(p.name, name) == 0) return true;
        }
        return false;
    }
};

// Treats an explicit None like an omitted argument. Flags such as `jagged` and `save_in_vesk` are
// compared with null instead, so a None given for them reaches read_bool.
bool given(PyObject* value) { return value != nullptr && value != Py_None; }

// An empty result means the call must end: the value was no str, or its text could not be read as
// UTF-8, and the note names the argument on the pending exception.
std::optional<std::string> read_name(PyObject* value) {
    std::optional<std::string> n = downcast_str(value) ? utf8_string(value) : std::nullopt;
    if (!n) add_argument_note("name");
    return n;
}

// Stops at the first text that fails, `latex` before `description`. The comma operator adds the
// note and then yields false. `latex_out` may already be filled when `description` fails, which
// does no harm because the callers then drop the whole declaration.
bool read_texts(PyObject* latex, PyObject* description, std::optional<std::string>& latex_out,
                std::optional<std::string>& description_out) {
    if (!read_optional_text(latex, latex_out)) return add_argument_note("latex"), false;
    if (!read_optional_text(description, description_out)) return add_argument_note("description"), false;
    return true;
}

void raise_namespace_error(const model::NamespaceError& error) { pyerr_from_namespace_error(error); }

// ---- placeholders ---------------------------------------------------------------------------

//! How a placeholder declarator fills what its signature leaves out.
struct PlaceholderForm {
    std::optional<ScalarKind> element;  //!< the fixed element type, unless `dtype` or `less_than` says
    // Applies only when `ndim` is left out altogether. An explicit None still leaves the number of
    // dimensions open, which is why the signatures of Length and Dim show `ndim=...` and not
    // `ndim=None`.
    bool ndim_defaults_to_zero = false;
    std::optional<bool> partial_dict;   //!< fixed by TotalDict and PartialDict
    // Turns the element type T into the pair (T, T) and the placeholder into a one-dimensional
    // array of such pairs.
    bool graph = false;
};

// Besides naming the parameters, the order here fixes the slot each value is bound to. The last
// field marks a required parameter: `dtype` is required because the form of Placeholder carries no
// element type to fall back on.
constexpr Parameter kPlaceholderParams[] = {
    {"name", PK::PositionalOrKeyword, true}, {"dtype", PK::KeywordOnly, true},
    {"ndim", PK::KeywordOnly, false},        {"shape", PK::KeywordOnly, false},
    {"jagged", PK::KeywordOnly, false},      {"dict_keys", PK::KeywordOnly, false},
    {"partial_dict", PK::KeywordOnly, false}, {"latex", PK::KeywordOnly, false},
    {"description", PK::KeywordOnly, false}};
// There is no `dtype` here, so the declarators that use this table must name an element type in
// their form.
constexpr Parameter kScalarPlaceholderParams[] = {
    {"name", PK::PositionalOrKeyword, true}, {"ndim", PK::KeywordOnly, false},
    {"shape", PK::KeywordOnly, false},       {"jagged", PK::KeywordOnly, false},
    {"dict_keys", PK::KeywordOnly, false},   {"partial_dict", PK::KeywordOnly, false},
    {"latex", PK::KeywordOnly, false},       {"description", PK::KeywordOnly, false}};
// Differs from the scalar table by `less_than`, which narrows the natural numbers to those below
// an expression.
constexpr Parameter kNaturalPlaceholderParams[] = {
    {"name", PK::PositionalOrKeyword, true}, {"less_than", PK::KeywordOnly, false},
    {"ndim", PK::KeywordOnly, false},        {"shape", PK::KeywordOnly, false},
    {"jagged", PK::KeywordOnly, false},      {"dict_keys", PK::KeywordOnly, false},
    {"partial_dict", PK::KeywordOnly, false}, {"latex", PK::KeywordOnly, false},
    {"description", PK::KeywordOnly, false}};
// Leaves out `partial_dict`, since the form of TotalDict or PartialDict already decides it, and
// the dimension arguments, which these two do not offer. `dict_keys` becomes required.
constexpr Parameter kDictPlaceholderParams[] = {
    {"name", PK::PositionalOrKeyword, true}, {"dtype", PK::KeywordOnly, true},
    {"dict_keys", PK::KeywordOnly, true},    {"latex", PK::KeywordOnly, false},
    {"description", PK::KeywordOnly, false}};
// `dtype` is the vertex type here, not the type of a whole edge, and may be omitted because the
// form supplies Natural.
constexpr Parameter kGraphParams[] = {{"name", PK::PositionalOrKeyword, true},
                                      {"dtype", PK::KeywordOnly, false},
                                      {"latex", PK::KeywordOnly, false},
                                      {"description", PK::KeywordOnly, false}};

// Shared body of the ten placeholder declarators: `sig` decides which arguments can exist and
// `form` supplies what they leave open. What is read from Python is collected in one
// PlaceholderArgs, which build_placeholder turns into a declaration against the namespace.
// Arguments the signature lacks come back as null from `call`, so their steps are skipped without
// a test for the individual declarator.
PyObject* declare_placeholder(PyObject* self, const Signature& sig, const PlaceholderForm& form, PyObject* const* args,
                              Py_ssize_t nargs, PyObject* kwnames) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        Call<9> call{sig, {}};
        if (!bind_arguments(sig, args, nargs, kwnames, call.bound)) return nullptr;
        // Held until the lambda returns, so the namespace the placeholder is built against is the
        // one it is then added to.
        ExclusiveBorrow borrow;
        if (!borrow.acquire(self)) return nullptr;

        model::PlaceholderArgs a;
        std::optional<std::string> name = read_name(call["name"]);
        if (!name) return nullptr;
        a.name = std::move(*name);

        // An explicit type wins over the form's element type. Only an omitted `dtype` falls
        // through to the else branch; None is handed to parse_type_annotation like any other
        // value.
        if (call.has("dtype") && call["dtype"] != nullptr) {
            std::optional<model::DTypeArg> d = parse_type_annotation(call["dtype"]);
            if (!d) return add_argument_note("dtype"), nullptr;
            a.dtype = std::move(*d);
        } else {
            // The fallback inside value_or is not reached by the declarators below: those whose
            // form has no element type all require `dtype`, so binding has already refused a call
            // without it.
            a.dtype = model::DTypeArg{model::DTypeArg::Scalar{form.element.value_or(ScalarKind::Natural)}};
        }
        // Has to come after the type is settled, because the pair is made from it. `Graph("G")`
        // starts with Natural and ends as a one-dimensional array of (Natural, Natural). The graph
        // signature has no `ndim`, so no later step replaces the 1.
        if (form.graph) {
            model::DTypeArg::Tuple pair;
            pair.components = {a.dtype, a.dtype};
            a.dtype = model::DTypeArg{std::move(pair)};
            a.ndim = 1;
        }
        // Overwrites the Natural type set above with one bounded by the expression. No type chosen
        // by the caller is lost, because the table that offers `less_than` has no `dtype`.
        if (PyObject* less_than = call["less_than"]; given(less_than)) {
            std::optional<UExprBox> bound = extract_expression_like(less_than);
            if (!bound) return add_argument_note("less_than"), nullptr;
            a.dtype = model::DTypeArg{model::DTypeArg::Below{std::move(*bound)}};
        }
        // Three cases are kept apart. `Length("N", ndim=1)` sets 1, `Length("N")` sets 0 through
        // the form, and `Length("N", ndim=None)` leaves the value unset, so that build_placeholder
        // sees no number of dimensions. Testing with `given` alone would merge the last two.
        if (PyObject* ndim = call["ndim"]; given(ndim)) {
            std::optional<uint64_t> n = read_ndim(ndim);
            if (!n) return add_argument_note("ndim"), nullptr;
            a.ndim = *n;
        } else if (ndim == nullptr && form.ndim_defaults_to_zero) {
            a.ndim = 0;
        }
        if (PyObject* shape = call["shape"]; given(shape)) {
            auto entries = extract_placeholder_shape_arg(shape);
            if (!entries) return add_argument_note("shape"), nullptr;
            a.shape = std::move(*entries);
        }
        // Compared with null and not tested by `given`, since this is a plain flag whose default
        // is False and for which None has no meaning of its own.
        if (PyObject* jagged = call["jagged"]) {
            std::optional<bool> j = read_bool(jagged);
            if (!j) return add_argument_note("jagged"), nullptr;
            a.jagged = *j;
        }
        if (PyObject* keys = call["dict_keys"]; given(keys)) {
            std::optional<model::DictKeysArg> k = extract_dict_keys_arg(keys);
            if (!k) return add_argument_note("dict_keys"), nullptr;
            a.dict_keys = std::move(*k);
        }
        // The form's value goes in first so that an explicit `partial_dict` can replace it.
        // TotalDict and PartialDict have no such parameter, so their false and true stand; for the
        // other declarators the value stays unset unless the caller gives one.
        a.partial_dict = form.partial_dict;
        if (PyObject* partial = call["partial_dict"]; given(partial)) {
            std::optional<bool> p = read_bool(partial);
            if (!p) return add_argument_note("partial_dict"), nullptr;
            a.partial_dict = *p;
        }
        if (!read_texts(call["latex"], call["description"], a.custom_latex, a.description)) return nullptr;

        a.call_site = capture_source_span();
        // Copied out because `a` is moved into build_placeholder, while the site is still needed
        // for the registration and for the returned object.
        ast::SourceSpan site = a.call_site;
        // Writable access is asked for only once every argument has been converted, so a refused
        // argument never gets this far.
        model::Problem& p = problem_for_write(self);
        auto built = model::build_placeholder(p.ns, std::move(a));
        if (!built.ok()) return raise_declaration_error(built.error()), nullptr;
        // `*built` is passed as an lvalue on purpose: the same declaration is moved into the
        // Python object afterwards, and moving it here would leave that object with an emptied
        // placeholder. When the namespace refuses the declaration, no Python object is made.
        auto added = p.ns.add_placeholder(ast::located(*built, site));
        if (!added.ok()) return raise_namespace_error(std::move(added).error()), nullptr;
        return placeholder_into_py(std::move(built).value(), site);
    });
}

// Generates one entry point with the fastcall signature per declarator. `#fn` also becomes the
// name in the signature, so the C++ function has to be spelled like the Python method. The
// variadic tail fills PlaceholderForm in field order: element type, `ndim` default, partial
// dictionary, graph.
#define TOVELIN_PLACEHOLDER_DECLARATOR(fn, params, ...)                                                    \
    PyObject* fn(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {             \
        static constexpr Signature kSig{#fn, params};                                                      \
        static const PlaceholderForm kForm{__VA_ARGS__};                                                   \
        return declare_placeholder(self, kSig, kForm, args, nargs, kwnames);                               \
    }

// The element type is empty exactly where the parameter table requires `dtype`; a new row has to
// keep that pairing, or a missing type would quietly become Natural. Length and Dim have identical
// forms and differ from Natural only in the `ndim` default, while TotalDict and PartialDict differ
// from each other only in the third value.
TOVELIN_PLACEHOLDER_DECLARATOR(Placeholder, kPlaceholderParams, std::nullopt, false, std::nullopt, false)
TOVELIN_PLACEHOLDER_DECLARATOR(Integer, kScalarPlaceholderParams, ScalarKind::Integer, false, std::nullopt, false)
TOVELIN_PLACEHOLDER_DECLARATOR(Float, kScalarPlaceholderParams, ScalarKind::Float, false, std::nullopt, false)
TOVELIN_PLACEHOLDER_DECLARATOR(Binary, kScalarPlaceholderParams, ScalarKind::Binary, false, std::nullopt, false)
TOVELIN_PLACEHOLDER_DECLARATOR(Natural, kNaturalPlaceholderParams, ScalarKind::Natural, false, std::nullopt, false)
TOVELIN_PLACEHOLDER_DECLARATOR(Length, kNaturalPlaceholderParams, ScalarKind::Natural, true, std::nullopt, false)
TOVELIN_PLACEHOLDER_DECLARATOR(Dim, kNaturalPlaceholderParams, ScalarKind::Natural, true, std::nullopt, false)
TOVELIN_PLACEHOLDER_DECLARATOR(TotalDict, kDictPlaceholderParams, std::nullopt, false, false, false)
TOVELIN_PLACEHOLDER_DECLARATOR(PartialDict, kDictPlaceholderParams, std::nullopt, false, true, false)
TOVELIN_PLACEHOLDER_DECLARATOR(Graph, kGraphParams, ScalarKind::Natural, false, std::nullopt, true)

#undef TOVELIN_PLACEHOLDER_DECLARATOR

// ---- decision variables ---------------------------------------------------------------------

constexpr Parameter kDecisionVarParams[] = {
    {"name", PK::PositionalOrKeyword, true}, {"kind", PK::KeywordOnly, true},
    {"shape", PK::KeywordOnly, false},       {"dict_keys", PK::KeywordOnly, false},
    {"lower_bound", PK::KeywordOnly, true},  {"upper_bound", PK::KeywordOnly, true},
    {"latex", PK::KeywordOnly, false},       {"description", PK::KeywordOnly, false}};
// `kind` is absent because the declarator fixes it; both bounds stay required.
constexpr Parameter kKindVarParams[] = {
    {"name", PK::PositionalOrKeyword, true}, {"shape", PK::KeywordOnly, false},
    {"dict_keys", PK::KeywordOnly, false},   {"lower_bound", PK::KeywordOnly, true},
    {"upper_bound", PK::KeywordOnly, true},  {"latex", PK::KeywordOnly, false},
    {"description", PK::KeywordOnly, false}};
// Has no bounds. Their absence from the table is what makes declare_decision_var supply 0 and 1.
constexpr Parameter kBinaryVarParams[] = {
    {"name", PK::PositionalOrKeyword, true}, {"shape", PK::KeywordOnly, false},
    {"dict_keys", PK::KeywordOnly, false},   {"latex", PK::KeywordOnly, false},
    {"description", PK::KeywordOnly, false}};

// `dict_keys` that cannot become an expression: the conversion's error becomes
// the cause of the binding's field-extraction error.
void raise_key_field_error() { raise_with_cause(PyExc_TypeError, "failed to extract field PyTotalDictKeySpec.0"); }

// Yields the same kind of untyped expression as extract_expression_like, so built-in bounds take
// the same path through make_decision_variable as bounds the caller writes.
UExprBox integer_literal(int64_t v) {
    using Lit = ast::AstLiteral<ast::UntypedPhase>;
    return ast::box(UExpr(UExpr::Literal{ast::located(Lit(Lit::Integer{ast::located(v), {}})), {}}));
}

// Shared body of the six decision variable declarators. It works in two stages: the arguments are
// first converted to untyped expressions, then the shape and the keys are checked against the
// namespace and the variable is made from the results. An empty `kind` means that the signature
// has a `kind` argument to read it from.
PyObject* declare_decision_var(PyObject* self, const Signature& sig, std::optional<model::DecisionVarKind> kind,
                               PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        Call<8> call{sig, {}};
        if (!bind_arguments(sig, args, nargs, kwnames, call.bound)) return nullptr;
        ExclusiveBorrow borrow;
        if (!borrow.acquire(self)) return nullptr;

        model::DecisionVariableArgs a;
        std::optional<std::string> name = read_name(call["name"]);
        if (!name) return nullptr;
        a.name = std::move(*name);
        if (kind) {
            a.kind = *kind;
        } else {
            // Only DecisionVar comes here, and its table requires `kind`, so the value is not
            // null. The member's index is cast straight to DecisionVarKind, so the Python enum has
            // to list its members in the order of the C++ enumerators.
            if (!downcast(call["kind"], g_decision_var_kind_class)) return add_argument_note("kind"), nullptr;
            a.kind = static_cast<model::DecisionVarKind>(enum_index(call["kind"]));
        }
        // Kept as untyped expressions until the remaining arguments are converted. A shape that
        // converts but has a wrong type is therefore reported only after, say, a `lower_bound`
        // that cannot be converted at all.
        std::optional<std::vector<UExprBox>> dims;
        if (PyObject* shape = call["shape"]; given(shape)) {
            dims = extract_decision_var_shape_arg(shape);
            if (!dims) return add_argument_note("shape"), nullptr;
        }
        std::optional<UExprBox> keys;
        if (PyObject* k = call["dict_keys"]; given(k)) {
            keys = extract_decision_var_keys_arg(k);
            // No note is added here, unlike for the other arguments, because
            // extract_decision_var_keys_arg has already added the one for `dict_keys`.
            if (!keys) return nullptr;
        }
        // True for BinaryVar only. DecisionVar passes an empty `kind`, which compares unequal to
        // Binary, so a binary variable declared through it still takes its bounds from the caller.
        if (kind == model::DecisionVarKind::Binary && !call.has("lower_bound")) {
            a.lower = integer_literal(0);
            a.upper = integer_literal(1);
        } else {
            // Each signature that reaches this branch requires both bounds, so after a successful
            // binding neither lookup gives null.
            std::optional<UExprBox> lower = extract_expression_like(call["lower_bound"]);
            if (!lower) return add_argument_note("lower_bound"), nullptr;
            std::optional<UExprBox> upper = extract_expression_like(call["upper_bound"]);
            if (!upper) return add_argument_note("upper_bound"), nullptr;
            a.lower = std::move(*lower);
            a.upper = std::move(*upper);
        }
        if (!read_texts(call["latex"], call["description"], a.custom_latex, a.description)) return nullptr;

        model::Problem& p = problem_for_write(self);
        ast::SourceSpan site = capture_source_span();
        // The sizes are typed against the problem's own declarations. The call's location serves
        // as the span of the shape as a whole.
        if (dims) {
            auto shape = model::type_check_shape(p.ns, model::ShapeSpec<ast::UntypedPhase>{std::move(*dims), site});
            if (!shape.ok()) return pyerr_from_model_error_with_stack(shape.error()), nullptr;
            a.shape = std::move(shape).value();
        }
        // Reported through raise_declaration_error, unlike the shape above and the variable below,
        // because a refused key set is where the hint about `dict_keys` can apply.
        if (keys) {
            auto spec = model::decision_var_key_spec(p.ns, *keys);
            if (!spec.ok()) return raise_declaration_error(spec.error()), nullptr;
            a.keys = std::move(spec).value();
        }
        auto built = model::make_decision_variable(p.ns, std::move(a));
        if (!built.ok()) return pyerr_from_model_error_with_stack(built.error()), nullptr;
        // As with placeholders, the variable is registered from an lvalue first and moved into the
        // Python object only after the namespace has accepted it.
        auto added = p.ns.add_decision_variable(ast::located(*built, site));
        if (!added.ok()) return raise_namespace_error(std::move(added).error()), nullptr;
        return decision_var_into_py(std::move(built).value(), site);
    });
}

// `kind` may be an enumerator or std::nullopt, since the callee takes an optional. std::nullopt
// may only be paired with a table that has a `kind` parameter, because the callee then looks it up
// in the call.
#define TOVELIN_DECISION_VAR_DECLARATOR(fn, params, kind)                                      \
    PyObject* fn(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) { \
        static constexpr Signature kSig{#fn, params};                                          \
        return declare_decision_var(self, kSig, kind, args, nargs, kwnames);                   \
    }

using VK = model::DecisionVarKind;
// DecisionVar alone leaves the kind to the caller and BinaryVar alone goes without bounds; the
// other four share one table and differ only in the kind.
TOVELIN_DECISION_VAR_DECLARATOR(DecisionVar, kDecisionVarParams, std::nullopt)
TOVELIN_DECISION_VAR_DECLARATOR(BinaryVar, kBinaryVarParams, VK::Binary)
TOVELIN_DECISION_VAR_DECLARATOR(IntegerVar, kKindVarParams, VK::Integer)
TOVELIN_DECISION_VAR_DECLARATOR(ContinuousVar, kKindVarParams, VK::Continuous)
TOVELIN_DECISION_VAR_DECLARATOR(SemiIntegerVar, kKindVarParams, VK::SemiInteger)
TOVELIN_DECISION_VAR_DECLARATOR(SemiContinuousVar, kKindVarParams, VK::SemiContinuous)

#undef TOVELIN_DECISION_VAR_DECLARATOR

// ---- named expressions ----------------------------------------------------------------------

constexpr Parameter kNamedExprParams[] = {{"name", PK::PositionalOnly, true},
                                          {"definition", PK::PositionalOnly, true},
                                          {"save_in_vesk", PK::KeywordOnly, false},
                                          {"description", PK::KeywordOnly, false},
                                          {"latex", PK::KeywordOnly, false}};
// Without `save_in_vesk` in the table the flag stays false, so DependentVar cannot ask for its
// expression to be stored.
constexpr Parameter kDependentVarParams[] = {{"name", PK::PositionalOnly, true},
                                             {"definition", PK::PositionalOnly, true},
                                             {"description", PK::KeywordOnly, false},
                                             {"latex", PK::KeywordOnly, false}};

// Infers the type of the definition from the problem's declarations and registers the typed
// expression together with its texts. `deprecated` only adds a warning; both entry points
// otherwise run the same steps.
PyObject* declare_named_expr(PyObject* self, const Signature& sig, bool deprecated, PyObject* const* args,
                             Py_ssize_t nargs, PyObject* kwnames) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        Call<5> call{sig, {}};
        if (!bind_arguments(sig, args, nargs, kwnames, call.bound)) return nullptr;
        ExclusiveBorrow borrow;
        if (!borrow.acquire(self)) return nullptr;
        std::optional<std::string> name = read_name(call["name"]);
        if (!name) return nullptr;
        std::optional<UExprBox> definition = extract_expression_like(call["definition"]);
        if (!definition) return add_argument_note("definition"), nullptr;
        bool save = false;
        // Null stands both for a signature without the flag and for a flag that was omitted, and
        // either way `save` stays false.
        if (PyObject* flag = call["save_in_vesk"]) {
            std::optional<bool> on = read_bool(flag);
            if (!on) return add_argument_note("save_in_vesk"), nullptr;
            save = *on;
        }
        std::optional<std::string> description, latex;
        // Read before `latex`, the reverse of read_texts, because these signatures list
        // `description` first and the first bad argument in signature order is the one reported.
        if (!read_optional_text(call["description"], description)) return add_argument_note("description"), nullptr;
        if (!read_optional_text(call["latex"], latex)) return add_argument_note("latex"), nullptr;
        // PyErr_WarnEx returns non-zero when the warning filters turn the warning into an
        // exception. The call then has to end with that exception, and since this comes before any
        // change, nothing has been declared. Stack level 1 attributes the warning to the Python
        // code that made the call.
        if (deprecated &&
            PyErr_WarnEx(PyExc_DeprecationWarning, "DependentVar is deprecated, use NamedExpr instead", 1) != 0) {
            return nullptr;
        }

        ast::SourceSpan site = capture_source_span();
        model::Problem& p = problem_for_write(self);
        // No expected type is passed, so the definition may have whatever type is inferred for it;
        // the storage test below is the only restriction on it made here.
        auto typed = model::infer_in(p.ns, *definition);
        if (!typed.ok()) return pyerr_from_type_error(typed.error()), nullptr;
        // Refers into `typed`, so it may only be used before `typed` is moved into the named
        // expression below.
        const auto& type = typing::type_annotation((*typed)->inner);
        // An unstorable type is refused only when storage was asked for; without the flag the same
        // definition is accepted.
        if (save && !model::is_vesk_storable(type)) {
            return pyerr_from_model_error(
                       model::ModelErrorMessage(model::ModelErrorMessage::NamedExprNotVeskStorable{*name, ast::to_string(type)})),
                   nullptr;
        }
        // The values follow the field order of NamedExpr. `description` and `latex` have the same
        // type, so swapping them would compile without complaint.
        model::NamedExpr e{Symbol(*name), std::move(typed).value(), std::move(description), std::move(latex), save};
        auto added = p.ns.add_named_expr(ast::located(e, site));
        if (!added.ok()) return raise_namespace_error(std::move(added).error()), nullptr;
        return named_expr_into_py(std::move(e), site);
    });
}

PyObject* NamedExpr(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr Signature kSig{"NamedExpr", kNamedExprParams};
    return declare_named_expr(self, kSig, false, args, nargs, kwnames);
}

// The result is an ordinary named expression, registered in the same place as those of NamedExpr.
PyObject* DependentVar(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr Signature kSig{"DependentVar", kDependentVarParams};
    return declare_named_expr(self, kSig, true, args, nargs, kwnames);
}

// ---- category labels ------------------------------------------------------------------------

constexpr Parameter kCategoryLabelParams[] = {{"name", PK::PositionalOrKeyword, true},
                                              {"latex", PK::KeywordOnly, false},
                                              {"description", PK::KeywordOnly, false}};

// Simpler than the other declarators: a label refers to no other declaration, so there is nothing
// to type or build, and only the registration can refuse it. No call site is captured either, and
// the label is stored without a location.
PyObject* CategoryLabel(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        static constexpr Signature kSig{"CategoryLabel", kCategoryLabelParams};
        Call<3> call{kSig, {}};
        if (!bind_arguments(kSig, args, nargs, kwnames, call.bound)) return nullptr;
        ExclusiveBorrow borrow;
        if (!borrow.acquire(self)) return nullptr;
        std::optional<std::string> name = read_name(call["name"]);
        if (!name) return nullptr;
        model::CategoryLabel label{Symbol(*name), {}, {}};
        if (!read_texts(call["latex"], call["description"], label.custom_latex, label.description)) return nullptr;
        // Passed without a move, because `label` still has to go into the returned object.
        auto added = problem_for_write(self).ns.add_category_label(label);
        if (!added.ok()) return raise_namespace_error(std::move(added).error()), nullptr;
        return category_label_into_py(std::move(label));
    });
}

// ---- the method table -----------------------------------------------------------------------

constexpr int kFlags = METH_FASTCALL | METH_KEYWORDS;

// CPython takes the part of each text before the `--` line as the method's signature for `inspect`
// and `help`, provided it starts with the method's name. It is written by hand and not derived
// from the parameter tables, so a change to a table has to be repeated here. `...` marks a default
// that None would not reproduce, such as the `ndim` of Length. The null entry ends the table.
PyMethodDef g_declarators[] = {
    {"Placeholder", TOVELIN_FASTCALL(Placeholder), kFlags,
     "Placeholder($self, name, *, dtype, ndim=None, shape=None, jagged=False, dict_keys=None, partial_dict=None, "
     "latex=None, description=None)\n--\n\n"},
    {"Integer", TOVELIN_FASTCALL(Integer), kFlags,
     "Integer($self, name, *, ndim=None, shape=None, jagged=False, dict_keys=None, partial_dict=None, latex=None, "
     "description=None)\n--\n\nDeclares a placeholder of integers: a scalar, an array or a dictionary."},
    {"Float", TOVELIN_FASTCALL(Float), kFlags,
     "Float($self, name, *, ndim=None, shape=None, jagged=False, dict_keys=None, partial_dict=None, latex=None, "
     "description=None)\n--\n\nDeclares a placeholder of floating-point numbers: a scalar, an array or a dictionary."},
    {"Binary", TOVELIN_FASTCALL(Binary), kFlags,
     "Binary($self, name, *, ndim=None, shape=None, jagged=False, dict_keys=None, partial_dict=None, latex=None, "
     "description=None)\n--\n\nDeclares a placeholder of binary values (0 or 1)."},
    {"Natural", TOVELIN_FASTCALL(Natural), kFlags,
     "Natural($self, name, *, less_than=None, ndim=None, shape=None, jagged=False, dict_keys=None, "
     "partial_dict=None, latex=None, description=None)\n--\n\nDeclares a placeholder of natural numbers, those below "
     "`less_than` when it is given."},
    {"Length", TOVELIN_FASTCALL(Length), kFlags,
     "Length($self, name, *, less_than=None, ndim=..., shape=None, jagged=False, dict_keys=None, partial_dict=None, "
     "latex=None, description=None)\n--\n\nDeclares a natural number used as a length; a scalar unless `ndim` says "
     "otherwise."},
    {"Dim", TOVELIN_FASTCALL(Dim), kFlags,
     "Dim($self, name, *, less_than=None, ndim=..., shape=None, jagged=False, dict_keys=None, partial_dict=None, "
     "latex=None, description=None)\n--\n\nDeclares a natural number used as a dimension; a scalar unless `ndim` "
     "says otherwise."},
    {"TotalDict", TOVELIN_FASTCALL(TotalDict), kFlags,
     "TotalDict($self, name, *, dtype, dict_keys, latex=None, description=None)\n--\n\nDeclares a dictionary "
     "placeholder with a value for every key of a finite key set."},
    {"PartialDict", TOVELIN_FASTCALL(PartialDict), kFlags,
     "PartialDict($self, name, *, dtype, dict_keys, latex=None, description=None)\n--\n\nDeclares a dictionary "
     "placeholder whose keys are some of the keys of `dict_keys`."},
    {"Graph", TOVELIN_FASTCALL(Graph), kFlags,
     "Graph($self, name, *, dtype=..., latex=None, description=None)\n--\n\nDeclares a graph: a list of edges, each "
     "a pair of vertices of type `dtype` (natural numbers by default)."},
    {"DecisionVar", TOVELIN_FASTCALL(DecisionVar), kFlags,
     "DecisionVar($self, name, *, kind, shape=None, dict_keys=None, lower_bound, upper_bound, latex=None, "
     "description=None)\n--\n\nDeclares a decision variable of the given kind: a scalar, an array of `shape` or a "
     "dictionary over `dict_keys`."},
    {"BinaryVar", TOVELIN_FASTCALL(BinaryVar), kFlags,
     "BinaryVar($self, name, *, shape=None, dict_keys=None, latex=None, description=None)\n--\n\nDeclares a binary "
     "decision variable (bounds 0 and 1)."},
    {"IntegerVar", TOVELIN_FASTCALL(IntegerVar), kFlags,
     "IntegerVar($self, name, *, shape=None, dict_keys=None, lower_bound, upper_bound, latex=None, "
     "description=None)\n--\n\nDeclares an integer decision variable."},
    {"ContinuousVar", TOVELIN_FASTCALL(ContinuousVar), kFlags,
     "ContinuousVar($self, name, *, shape=None, dict_keys=None, lower_bound, upper_bound, latex=None, "
     "description=None)\n--\n\nDeclares a continuous decision variable."},
    {"SemiIntegerVar", TOVELIN_FASTCALL(SemiIntegerVar), kFlags,
     "SemiIntegerVar($self, name, *, shape=None, dict_keys=None, lower_bound, upper_bound, latex=None, "
     "description=None)\n--\n\nDeclares a semi-integer decision variable: 0, or an integer within the bounds."},
    {"SemiContinuousVar", TOVELIN_FASTCALL(SemiContinuousVar), kFlags,
     "SemiContinuousVar($self, name, *, shape=None, dict_keys=None, lower_bound, upper_bound, latex=None, "
     "description=None)\n--\n\nDeclares a semi-continuous decision variable: 0, or a number within the bounds."},
    {"NamedExpr", TOVELIN_FASTCALL(NamedExpr), kFlags,
     "NamedExpr($self, name, definition, /, *, save_in_vesk=False, description=None, latex=None)\n--\n\nGives a "
     "name to an expression over this problem's declarations; with `save_in_vesk` the compiled instance holds it "
     "as a named function."},
    {"DependentVar", TOVELIN_FASTCALL(DependentVar), kFlags,
     "DependentVar($self, name, definition, /, *, description=None, latex=None)\n--\n\nDeprecated: use "
     "`NamedExpr` instead."},
    {"CategoryLabel", TOVELIN_FASTCALL(CategoryLabel), kFlags,
     "CategoryLabel($self, name, *, latex=None, description=None)\n--\n\nDeclares a category label: a set of "
     "opaque labels given with the instance data."},
    {nullptr, nullptr, 0, nullptr},
};

// Adds these methods to the registry that the class record of Problem points to, next to the
// tables registered in problem_object.cpp. The two nulls say that this table brings neither
// properties nor slots.
TOVELIN_REGISTER_METHOD_TABLE(g_problem_methods, (ItemTable{g_declarators, nullptr, nullptr}));

}  // namespace
}  // namespace problem_declarators

// Converts the keys of a decision variable into an expression. An ordinary failure is replaced by
// the field error with the original as its cause, while a fatal one is passed on unchanged; in
// both cases the result is empty.
std::optional<UExprBox> extract_decision_var_keys_arg(PyObject* keys) {
    std::optional<UExprBox> e = extract_expression_like(keys);
    if (!e) {
        if (!conversion_error_is_fatal()) problem_declarators::raise_key_field_error();
        // Comes after the replacement so that the note lands on the exception the caller sees and
        // not on its cause.
        add_argument_note("dict_keys");
    }
    return e;
}

}  // namespace tovelin::python
