// ast/print_context.h - the state that travels down the printers.
//
// A context holds the precedence that the position being printed demands, the
// binder frames that name bound variables (outermost first), and the next
// suffix to give each base name. Frames and name counts are persistent and
// shared between copies: copying a context is two reference-count increments,
// and extending one never changes another.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "ast/expr.h"
#include "common/persistent_map.h"

namespace tovelin::ast {

//! A bound variable's printed name: base, then the suffix unless it is 0 (x, x1, x2).
struct BinderName {
    Symbol base;
    uint64_t suffix = 0;
    friend bool operator==(const BinderName&, const BinderName&) = default;
};

//! The displayed name of a BinderName, interned.
Symbol binder_display_name(Symbol base, uint64_t suffix);
//! "__dangling_<binder_index>", interned.
Symbol dangling_binder_name(uint64_t binder_index);

//! The names free in the body of a lambda being printed (defined in print_context.cpp).
struct FreeNames;

class PrintContext {
public:
    //! A new context: precedence 0, no binder frame, no names given yet.
    PrintContext() = default;

    uint64_t precedence() const { return m_precedence; }
    //! A copy sharing the frames and names, with another precedence.
    PrintContext clone(uint64_t precedence) const {
        PrintContext c = *this;
        c.m_precedence = precedence;
        return c;
    }

    //! The displayed name of `v`, or none when no frame of this context covers it.
    std::optional<Symbol> binder_name(const BoundVar& v) const;
    std::optional<BinderName> binder_name_parts(const BoundVar& v) const;
    //! The innermost frame's names, or none without frames.
    std::optional<std::vector<BinderName>> innermost_binder_names() const;

    size_t frame_count() const { return m_frames ? m_frames->depth : 0; }
    //! The next suffix of `base` (0 when none was given yet).
    uint64_t next_suffix(Symbol base) const;
    //! This context with one more frame named from `bases` in order; each base
    //! gets the current count as suffix, and its count goes up by one.
    PrintContext with_frame(const std::vector<Symbol>& bases) const;
    //! This context with one more frame holding `names` as they are; the count
    //! of each base rises past the suffix given to it.
    PrintContext with_named_frame(std::vector<BinderName> names) const;

    //! The names free in the body of the innermost lambda whose names were kept
    //! apart from them (bind_lambda_names), or null. A name free inside that body
    //! is among them: free names are never bound by an enclosing lambda.
    const std::shared_ptr<const FreeNames>& free_names_around() const { return m_free_around; }

private:
    struct Frame {
        std::vector<BinderName> names;
        std::shared_ptr<const Frame> parent;
        size_t depth;
        Frame(std::vector<BinderName> n, std::shared_ptr<const Frame> p, size_t d)
            : names(std::move(n)), parent(std::move(p)), depth(d) {}
        Frame(const Frame&) = delete;
        Frame& operator=(const Frame&) = delete;
        ~Frame();  // releases long parent chains without recursion
    };
    const Frame* frame_at(uint64_t binder_index) const;

    uint64_t m_precedence = 0;
    std::shared_ptr<const Frame> m_frames;
    PersistentMap<uint32_t, uint64_t> m_shared_names;
    std::shared_ptr<const FreeNames> m_free_around;

    template <typename P>
    friend PrintContext bind_lambda_names(const PrintContext&, const Pattern<P>&, const AstExpr<P>&);
};

//! The base name of each variable slot of a pattern: its hint, or "x".
template <typename P>
std::vector<Symbol> pattern_var_names(const Pattern<P>& pattern);
//! `ctx` extended by one frame that names the pattern's variables.
template <typename P>
PrintContext bind_pattern_names(const PrintContext& ctx, const Pattern<P>& pattern);

//! Raises suffixes of `names` where needed so that no name shows as a name free
//! in `body`, and no two entries of one base show alike: a bound variable never
//! reads like the declaration its body names (`x` over a variable `x` becomes
//! `x1`). Names that collide with nothing keep their suffixes.
template <typename P>
void avoid_free_names(std::vector<BinderName>& names, const AstExpr<P>& body);
//! The same, given in `around` the names free around `body` (or null): when none
//! of `names` is among them, `body` is not walked. `around` becomes the names free
//! in `body` when they were collected.
template <typename P>
void avoid_free_names(std::vector<BinderName>& names, const AstExpr<P>& body,
                      std::shared_ptr<const FreeNames>& around);

//! `ctx` extended by the frame of a lambda: the pattern's names (as
//! bind_pattern_names gives them), kept apart from the names free in its body.
template <typename P>
PrintContext bind_lambda_names(const PrintContext& ctx, const Pattern<P>& pattern, const AstExpr<P>& body);

}  // namespace tovelin::ast
