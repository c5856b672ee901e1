// typing/elaborate_type.cpp - type annotations into typed types.
//
// Range bounds are checked as static naturals and element-of sets inferred as
// streams; every other variant is rebuilt from its elaborated parts. A failing
// part adds one `ConvertType` frame for itself on the way out.
#include "typing/infer_internal.h"
#include "common/stack_room.h"

namespace tovelin::typing {

namespace {

using UDimension = ast::DimensionSpec<ast::UntypedPhase>;

// The recursive step for a nested type. `elaborate_type` adds no frame for its own annotation, so
// the frame for `part` is added here. If the element of a stream inside a tuple fails, the frames
// run element, stream, and then the tuple's from whoever called `elaborate_type` on it.
TypingResult<TTypeBox> elaborate_part(const UTypeBox& part, TypingEnv& env) {
    auto r = with_stack_room([&] { return elaborate_type(part, env); });
    if (!r.ok()) return Err{push_convert_type_frame(std::move(r).error(), part)};
    return r;
}

// A dimension inferred from data has no type to elaborate and passes through as it is. A specified
// one goes through `elaborate_part`, so its failure already carries a frame and is handed on
// without another.
TypingResult<Dim> elaborate_dimension(const UDimension& d, TypingEnv& env) {
    if (std::holds_alternative<ast::InferredFromData>(d)) return Dim(ast::InferredFromData{});
    auto r = elaborate_part(std::get<ast::Specified<ast::UntypedPhase>>(d).type, env);
    if (!r.ok()) return Err{std::move(r).error()};
    return Dim(ast::Specified<ast::TypedPhase>{std::move(*r)});
}

// Shared by tensors and jagged arrays, whose specs both have a shape and an element. Dimensions
// keep their order and are elaborated before the element, so the first failing dimension is the
// one reported, even if the element would fail too.
template <typename TSpec, typename USpec>
TypingResult<TSpec> elaborate_spec(const USpec& spec, TypingEnv& env) {
    TSpec out;
    for (const UDimension& d : spec.shape) {
        auto r = elaborate_dimension(d, env);
        if (!r.ok()) return Err{std::move(r).error()};
        out.shape.push_back(std::move(*r));
    }
    auto element = elaborate_part(spec.element, env);
    if (!element.ok()) return Err{std::move(element).error()};
    out.element = std::move(*element);
    return out;
}

// `T` is filled by position, so `first` and `second` must be passed in the order of its fields:
// domain before codomain, key before value. The second part is not elaborated when the first
// fails.
template <typename T, typename U>
TypingResult<TType> elaborate_pair(const U& first, const U& second, TypingEnv& env) {
    auto a = elaborate_part(first, env);
    if (!a.ok()) return Err{std::move(a).error()};
    auto b = elaborate_part(second, env);
    if (!b.ok()) return Err{std::move(b).error()};
    return TType(T{std::move(*a), std::move(*b)});
}

// Visitor over the variants of an untyped type. `std::visit` needs an overload for each
// alternative, so a new kind of type does not compile until it is handled here. It holds `env` by
// reference, and nested parts and expressions are typed in that same environment.
struct Elaborate {
    TypingEnv& env;

    TypingResult<TType> operator()(const UType::Bool&) const { return TType(TType::Bool{}); }
    TypingResult<TType> operator()(const UType::String&) const { return TType(TType::String{}); }
    TypingResult<TType> operator()(const UType::Slice&) const { return TType(TType::Slice{}); }
    TypingResult<TType> operator()(const UType::Bottom&) const { return TType(TType::Bottom{}); }
    TypingResult<TType> operator()(const UType::Scalar& s) const { return TType(TType::Scalar{s.mode, s.kind}); }
    TypingResult<TType> operator()(const UType::LiteralString& s) const { return TType(TType::LiteralString{s.variants}); }
    TypingResult<TType> operator()(const UType::CategoryLabel& c) const { return TType(TType::CategoryLabel{c.name}); }
    TypingResult<TType> operator()(const UType::Stream& s) const {
        auto e = elaborate_part(s.element, env);
        if (!e.ok()) return Err{std::move(e).error()};
        return TType(TType::Stream{std::move(*e)});
    }
    TypingResult<TType> operator()(const UType::Arrow& a) const {
        return elaborate_pair<TType::Arrow>(a.domain, a.codomain, env);
    }
    TypingResult<TType> operator()(const UType::Comparison& c) const {
        return elaborate_pair<TType::Comparison>(c.lhs, c.rhs, env);
    }
    TypingResult<TType> operator()(const UType::PartialDict& d) const {
        return elaborate_pair<TType::PartialDict>(d.key, d.value, env);
    }
    TypingResult<TType> operator()(const UType::TotalDict& d) const {
        return elaborate_pair<TType::TotalDict>(d.key, d.value, env);
    }
    // Stops at the first failing component. A tuple without components stays an empty tuple.
    TypingResult<TType> operator()(const UType::Tuple& t) const {
        std::vector<TTypeBox> components;
        components.reserve(t.components.size());
        for (const UTypeBox& c : t.components) {
            auto r = elaborate_part(c, env);
            if (!r.ok()) return Err{std::move(r).error()};
            components.push_back(std::move(*r));
        }
        return TType(TType::Tuple{std::move(components)});
    }
    TypingResult<TType> operator()(const UType::Tensor& t) const {
        auto spec = elaborate_spec<ast::TensorSpec<ast::TypedPhase>>(t.spec, env);
        if (!spec.ok()) return Err{std::move(spec).error()};
        return TType(TType::Tensor{std::move(*spec)});
    }
    TypingResult<TType> operator()(const UType::Jagged& t) const {
        auto spec = elaborate_spec<ast::JaggedSpec<ast::TypedPhase>>(t.spec, env);
        if (!spec.ok()) return Err{std::move(spec).error()};
        return TType(TType::Jagged{std::move(*spec)});
    }
    TypingResult<TType> operator()(const UType::RangeNat& r) const {
        // Built once and shared by all calls. `check` remembers results under the address of the
        // expected type, so using one box lets a bound shared within a walk be found again; a
        // fresh box per call would miss.
        static const TTypeBox kNatural = unlocated(scalar_type(ast::Stage::Static, ast::ScalarKind::Natural));
        auto bound = check(env, r.upper_bound, kNatural);
        if (!bound.ok()) return Err{std::move(bound).error()};
        // The typed bound expression itself goes into the type, because equivalence later compares
        // bounds as expressions.
        return TType(TType::RangeNat{std::move(*bound)});
    }
    TypingResult<TType> operator()(const UType::ElementOf& e) const {
        // A set has no expected type to check against, since its element type is unknown
        // beforehand. It is inferred first, and then its type must be a stream.
        auto set = infer(env, e.set);
        if (!set.ok()) return Err{std::move(set).error()};
        const TType& t = type_annotation(*set);
        if (!t.get_if<TType::Stream>()) {
            // Used only for the text of the error: a stream of bottom stands for a stream of any
            // element. The test above looks at the outer kind alone and compares no element types.
            TType expected(TType::Stream{unlocated(TType(TType::Bottom{}))});
            return type_mismatch(expected, t, mismatched_term(*set, e.set->source_span), e.set->source_span);
        }
        return TType(TType::ElementOf{std::move(*set)});
    }
};

}  // namespace

// Elaborates the annotation's outermost variant, with the visitor recursing into the parts. The
// result keeps the annotation's source span. Callers add the `ConvertType` frame for `annotation`
// themselves; adding it here as well would report each level twice.
TypingResult<TTypeBox> elaborate_type(const UTypeBox& annotation, TypingEnv& env) {
    auto r = std::visit(Elaborate{env}, annotation->inner.node());
    if (!r.ok()) return Err{std::move(r).error()};
    return ast::type_box(std::move(*r), annotation->source_span);
}

// Takes the error by value and returns it, so a caller can move it through while passing it up.
TypeError push_convert_type_frame(TypeError error, const UTypeBox& annotation) {
    error.push_frame(frame::ConvertType{annotation});
    return error;
}

}  // namespace tovelin::typing
