// ast/print_context.cpp - binder frames and name counts of the printers.
#include "ast/print_context.h"

#include <algorithm>
#include <string>

#include "common/flat_hash.h"

#include "ast/binder_slot_names.h"
#include "ast/binders.h"

namespace tovelin::ast {

// Gives bound variables their printed names as a printer descends through binders. A PrintContext
// holds a parent-linked chain of frames, innermost first, and a persistent count per base name.
// Entering a binder copies the context and adds a frame, so siblings and the enclosing scope keep
// their own view. For a lambda, suffixes are first proposed from the counts, then raised past the
// names free in the body, and only then stored in a frame. The last collected set of free names
// travels with the context to spare nested lambdas another walk.
Symbol binder_display_name(Symbol base, uint64_t suffix) {
    if (suffix == 0) return base;
    std::string text(base.str());
    text += std::to_string(suffix);
    return Symbol(text);
}

Symbol dangling_binder_name(uint64_t binder_index) { return Symbol("__dangling_" + std::to_string(binder_index)); }

// Left to itself, the member's destructor would recurse once per ancestor. The loop detaches each
// sole-owned ancestor's parent before releasing it, so the nested destructor finds no parent. It
// stops at the first frame that something else still holds, since that owner keeps the rest of the
// chain alive.
PrintContext::Frame::~Frame() {
    std::shared_ptr<const Frame> p = std::move(parent);
    while (p && p.use_count() == 1) {
        // Frames are created non-const (see with_frame), so unlinking in place is sound.
        std::shared_ptr<const Frame> next = std::move(const_cast<Frame&>(*p).parent);
        p = std::move(next);
    }
}

// Index 0 is the innermost frame and each step outwards adds one. The check against the stored
// depth guarantees that the walk does not run past the outermost frame.
const PrintContext::Frame* PrintContext::frame_at(uint64_t binder_index) const {
    if (binder_index >= frame_count()) return nullptr;
    const Frame* f = m_frames.get();
    for (uint64_t i = 0; i < binder_index; ++i) f = f->parent.get();
    return f;
}

std::optional<BinderName> PrintContext::binder_name_parts(const BoundVar& v) const {
    const Frame* f = frame_at(v.binder_index);
    // Both a missing frame and an offset past the frame's names end here, so callers see one "no
    // name" result for either.
    if (!f || v.var_offset >= f->names.size()) return std::nullopt;
    return f->names[v.var_offset];
}

std::optional<Symbol> PrintContext::binder_name(const BoundVar& v) const {
    auto parts = binder_name_parts(v);
    if (!parts) return std::nullopt;
    return binder_display_name(parts->base, parts->suffix);
}

std::optional<std::vector<BinderName>> PrintContext::innermost_binder_names() const {
    if (!m_frames) return std::nullopt;
    return m_frames->names;
}

uint64_t PrintContext::next_suffix(Symbol base) const {
    const uint64_t* n = m_shared_names.find(base.id());
    return n ? *n : 0;
}

PrintContext PrintContext::with_frame(const std::vector<Symbol>& bases) const {
    PrintContext out = *this;
    std::vector<BinderName> names;
    names.reserve(bases.size());
    for (Symbol b : bases) {
        // The count is read from `out`, not from this context, so repeats within one frame see the
        // increments made so far: {x, x} with no earlier x becomes x, x1 and leaves the count at
        // 2.
        uint64_t n = out.next_suffix(b);
        names.push_back(BinderName{b, n});
        out.m_shared_names = out.m_shared_names.insert(b.id(), n + 1);
    }
    out.m_frames = std::make_shared<Frame>(std::move(names), m_frames, frame_count() + 1);
    return out;
}

PrintContext PrintContext::with_named_frame(std::vector<BinderName> names) const {
    PrintContext out = *this;
    for (const BinderName& n : names) {
        // The count only rises. With a count of 1, the suffix 2 lifts it to 3; with a count of 5,
        // the suffix 2 leaves it at 5. The loop must run before `names` is moved into the frame
        // below.
        if (out.next_suffix(n.base) <= n.suffix) out.m_shared_names = out.m_shared_names.insert(n.base.id(), n.suffix + 1);
    }
    out.m_frames = std::make_shared<Frame>(std::move(names), m_frames, frame_count() + 1);
    return out;
}

struct FreeNames {
    FlatHashSet<uint32_t> ids;
};

namespace {

//! Raises the suffixes of `names` past the names in `free`.
void rename_past(std::vector<BinderName>& names, const FlatHashSet<uint32_t>& free) {
    if (free.empty()) return;
    // The next suffix each base may take within this frame.
    FlatHashMap<uint32_t, uint64_t> next;
    for (BinderName& n : names) {
        auto [at, fresh] = next.try_emplace(n.base.id(), n.suffix);
        // An earlier entry of the same base may have been pushed up to or past this one's suffix.
        // Given x, x1 and a free x, the first becomes x1, so the second starts at 2 and becomes
        // x2.
        if (!fresh && n.suffix < at->second) n.suffix = at->second;
        while (free.contains(binder_display_name(n.base, n.suffix).id())) ++n.suffix;
        at->second = n.suffix + 1;
    }
}

template <typename P>
std::shared_ptr<const FreeNames> free_names_of(const AstExpr<P>& body) {
    // Ids of interned names go into a set, so repeated occurrences of a name take one entry.
    auto out = std::make_shared<FreeNames>();
    FreeVars<P> walk(body, FreeVars<P>::Occurrences::Names);
    while (auto v = walk.next()) out->ids.insert(v->name.id());
    return out;
}

}  // namespace

template <typename P>
void avoid_free_names(std::vector<BinderName>& names, const AstExpr<P>& body) {
    if (names.empty()) return;
    rename_past(names, free_names_of(body)->ids);
}

template <typename P>
void avoid_free_names(std::vector<BinderName>& names, const AstExpr<P>& body,
                      std::shared_ptr<const FreeNames>& around) {
    if (names.empty()) return;
    // The names a frame takes are distinct, so none of them colliding with a name
    // free around the body means none collides with a name free in it: nested
    // lambdas then print without walking their bodies again and again.
    if (around != nullptr && std::none_of(names.begin(), names.end(), [&](const BinderName& n) {
            return around->ids.contains(binder_display_name(n.base, n.suffix).id());
        })) {
        return;
    }
    // The pointer is replaced and the set it pointed to stays as it was, since enclosing contexts
    // may still hold that set. Collecting from this body also narrows the set, so a collision with
    // a name that is free only outside it causes no renaming.
    around = free_names_of(body);
    rename_past(names, around->ids);
}

template <typename P>
PrintContext bind_lambda_names(const PrintContext& ctx, const Pattern<P>& pattern, const AstExpr<P>& body) {
    std::vector<BinderName> names;
    {
        // The suffixes that with_frame would give, one base after another.
        FlatHashMap<uint32_t, uint64_t> given;
        for (Symbol base : pattern_var_names(pattern)) {
            // The first use of a base starts at the context's count and each repeat takes the next
            // number: (x, x) under a count of 2 proposes x2, x3.
            auto at = given.try_emplace(base.id(), ctx.next_suffix(base)).first;
            names.push_back(BinderName{base, at->second++});
        }
    }
    std::shared_ptr<const FreeNames> around = ctx.m_free_around;
    avoid_free_names(names, body, around);
    // The frame is added after the renaming so that the counts cover the raised suffixes. If (x)
    // was raised to x1, the next binder of x inside the body starts at x2.
    PrintContext out = ctx.with_named_frame(std::move(names));
    out.m_free_around = std::move(around);
    return out;
}

template <typename P>
std::vector<Symbol> pattern_var_names(const Pattern<P>& pattern) {
    std::vector<BinderSlot> slots = pattern.collect_vars();
    std::vector<Symbol> bases;
    bases.reserve(slots.size());
    binder_slot_names(std::move(slots), bases);
    return bases;
}

template <typename P>
PrintContext bind_pattern_names(const PrintContext& ctx, const Pattern<P>& pattern) {
    return ctx.with_frame(pattern_var_names(pattern));
}

// The template bodies live in this file, so each phase that other files use has to be instantiated
// here.
template std::vector<Symbol> pattern_var_names(const Pattern<UntypedPhase>&);
template std::vector<Symbol> pattern_var_names(const Pattern<TypedPhase>&);
template PrintContext bind_pattern_names(const PrintContext&, const Pattern<UntypedPhase>&);
template PrintContext bind_pattern_names(const PrintContext&, const Pattern<TypedPhase>&);
template void avoid_free_names(std::vector<BinderName>&, const AstExpr<UntypedPhase>&);
template void avoid_free_names(std::vector<BinderName>&, const AstExpr<TypedPhase>&);
template void avoid_free_names(std::vector<BinderName>&, const AstExpr<UntypedPhase>&,
                               std::shared_ptr<const FreeNames>&);
template void avoid_free_names(std::vector<BinderName>&, const AstExpr<TypedPhase>&,
                               std::shared_ptr<const FreeNames>&);
template PrintContext bind_lambda_names(const PrintContext&, const Pattern<UntypedPhase>&, const AstExpr<UntypedPhase>&);
template PrintContext bind_lambda_names(const PrintContext&, const Pattern<TypedPhase>&, const AstExpr<TypedPhase>&);

}  // namespace tovelin::ast
