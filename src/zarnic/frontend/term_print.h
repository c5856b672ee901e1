// zarnic/frontend/term_print.h - printing terms whose subterms are shared.
//
// A term of the engine's term store can use one subterm many times. This
// printer writes each larger shared subterm (tree size at least 4, used at
// least twice) once, on a let line binding it to a fresh name, and uses the name
// everywhere else. The expression is laid out to 80 columns, 2 spaces per level.
//
// The store is a template parameter: `store.view(id)` returns a TermView. Every
// walk keeps its own stack, since terms can be as deep as the models they
// come from.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/flat_hash.h"

#include "zarnic/frontend/literal.h"
#include "zarnic/frontend/symbol_gen.h"

namespace tovelin::zarnic {

//! One term as the printer sees it.
template <typename TermId>
struct TermView {
    enum class Kind : uint8_t { Lit, Var, App };
    Kind kind;
    const Literal* literal = nullptr;  //!< Lit
    std::string_view name;             //!< a Var's name or an App's head
    std::span<const TermId> children;  //!< App
};

template <typename TermId>
struct TermUsesAndSizes {
    FlatHashMap<TermId, uint64_t> uses;   //!< child positions naming each term (1 for the root)
    FlatHashMap<TermId, uint64_t> sizes;  //!< unshared tree sizes, saturating
};

//! Use counts and tree sizes of every term reachable from `root`.
template <typename Store, typename TermId>
TermUsesAndSizes<TermId> term_uses_and_sizes(const Store& store, TermId root) {
    TermUsesAndSizes<TermId> out;
    // Use counts: each arrival counts; a term is entered only once.
    FlatHashSet<TermId> reached;
    std::vector<TermId> todo{root};
    while (!todo.empty()) {
        TermId id = todo.back();
        todo.pop_back();
        ++out.uses[id];
        if (!reached.insert(id).second) continue;
        auto view = store.view(id);
        // Pushed in reverse so that children are entered left to right.
        for (size_t i = view.children.size(); i-- > 0;) todo.push_back(view.children[i]);
    }
    // Tree sizes, each computed once, children first.
    std::vector<std::pair<TermId, bool>> stack{{root, false}};
    while (!stack.empty()) {
        auto [id, expanded] = stack.back();
        stack.pop_back();
        if (out.sizes.contains(id)) continue;
        auto view = store.view(id);
        if (!expanded) {
            stack.emplace_back(id, true);
            for (TermId child : view.children)
                if (!out.sizes.contains(child)) stack.emplace_back(child, false);
            continue;
        }
        uint64_t size = 1;
        for (TermId child : view.children) {
            uint64_t s = out.sizes.at(child);
            size = size + s < size ? UINT64_MAX : size + s;
        }
        out.sizes.emplace(id, size);
    }
    return out;
}

namespace detail {

inline size_t char_count(std::string_view text) {
    size_t n = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

inline void append_let_line(std::string& lines, const std::string& name, std::string_view text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    if (text.find('\n') == std::string_view::npos) {
        lines += "(let ";
        lines += name;
        lines += ' ';
        lines += text;
        lines += ")\n";
        return;
    }
    lines += "(let ";
    lines += name;
    lines += '\n';
    size_t start = 0;
    for (;;) {
        size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? text.size() - start : end - start);
        if (!line.empty() && line.back() == '\r' && end != std::string_view::npos) line.remove_suffix(1);
        lines += "  ";
        lines += line;
        if (end == std::string_view::npos) {
            lines += ")\n";
            return;
        }
        lines += '\n';
        start = end + 1;
    }
}

// One printed occurrence of a term: a piece of text (a literal, a variable or a
// bound name) or an application laid out flat or broken over lines.
struct TermOccurrence {
    std::string text;              //!< leaves only
    std::string_view head;         //!< applications only
    std::vector<uint32_t> children;
    size_t indent = 0;
    size_t flat_chars = 0;         //!< characters of the flat form
    bool is_app = false;
    bool broken = false;           //!< laid out over several lines
    bool flat_has_line_feed = false;

    bool laid_has_line_feed() const { return broken || flat_has_line_feed; }
};

//! Writes the laid-out form of occurrence `root` (its flat form when `flat`).
inline void emit_occurrence(const std::vector<TermOccurrence>& occ, uint32_t root, std::string& out) {
    struct Frame {
        uint32_t node;
        size_t next;
        bool flat;
    };
    std::vector<Frame> stack;
    auto enter = [&](uint32_t id, bool parent_flat) {
        const TermOccurrence& o = occ[id];
        if (!o.is_app) {
            out += o.text;
            return;
        }
        out += '(';
        out += o.head;
        stack.push_back(Frame{id, 0, parent_flat || !o.broken});
    };
    enter(root, false);
    while (!stack.empty()) {
        Frame& top = stack.back();
        const TermOccurrence& o = occ[top.node];
        if (top.next == o.children.size()) {
            out += ')';
            stack.pop_back();
            continue;
        }
        uint32_t child = o.children[top.next++];
        bool flat = top.flat;
        if (flat) {
            out += ' ';
        } else {
            out += '\n';
            out.append(o.indent + 2, ' ');
        }
        enter(child, flat);
    }
}

}  // namespace detail

//! Prints `root` with let lines for its shared subterms: the let lines, one line
//! feed, then the laid-out root. Names come from `symbols` with the base that
//! `name_base` gives for a head ("t" is passed for literals and variables).
//!
//! The layout is decided in one walk over the occurrences and written in a
//! second, so the cost is linear in the size of the text produced.
template <typename Store, typename TermId, typename NameBase>
std::string term_text_with_lets_named(const Store& store, SymbolGen& symbols, TermId root, NameBase&& name_base) {
    using detail::TermOccurrence;
    using Kind = typename TermView<TermId>::Kind;
    TermUsesAndSizes<TermId> counts = term_uses_and_sizes(store, root);
    FlatHashMap<TermId, std::string> bound;
    std::string let_lines;
    std::vector<TermOccurrence> occ;

    auto leaf = [&occ](std::string text) {
        TermOccurrence o;
        o.flat_chars = detail::char_count(text);
        o.flat_has_line_feed = text.find('\n') != std::string::npos;
        o.text = std::move(text);
        occ.push_back(std::move(o));
        return static_cast<uint32_t>(occ.size() - 1);
    };
    // The occurrence of a term that needs no frame, or nothing for an unbound application.
    auto leaf_of = [&](TermId id) -> std::optional<uint32_t> {
        if (auto it = bound.find(id); it != bound.end()) return leaf(it->second);
        auto view = store.view(id);
        if (view.kind == Kind::Lit) return leaf(literal_text(*view.literal));
        if (view.kind == Kind::Var) return leaf(std::string(view.name));
        return std::nullopt;
    };

    std::string out;
    if (auto l = leaf_of(root)) {
        out += '\n';
        detail::emit_occurrence(occ, *l, out);
        return out;
    }
    struct Frame {
        TermId id;
        size_t indent;
        bool nested;
        size_t next;
        std::vector<uint32_t> children;
    };
    std::vector<Frame> stack;
    stack.push_back(Frame{root, 0, false, 0, {}});
    for (;;) {
        Frame& top = stack.back();
        auto view = store.view(top.id);
        if (top.next < view.children.size()) {
            TermId child = view.children[top.next++];
            if (auto l = leaf_of(child)) {
                top.children.push_back(*l);
            } else {
                size_t indent = top.indent + 2;
                stack.push_back(Frame{child, indent, true, 0, {}});
            }
            continue;
        }
        TermOccurrence o;
        o.is_app = true;
        o.head = view.name;
        o.indent = top.indent;
        o.flat_chars = 2 + detail::char_count(view.name);
        bool child_lines = false;
        for (uint32_t c : top.children) {
            o.flat_chars += 1 + occ[c].flat_chars;
            o.flat_has_line_feed = o.flat_has_line_feed || occ[c].flat_has_line_feed;
            child_lines = child_lines || occ[c].laid_has_line_feed();
        }
        bool fits = !child_lines && top.indent + o.flat_chars <= 80;
        o.broken = !fits && !top.children.empty();
        o.children = std::move(top.children);
        TermId id = top.id;
        bool nested = top.nested;
        stack.pop_back();
        occ.push_back(std::move(o));
        auto index = static_cast<uint32_t>(occ.size() - 1);
        if (nested && counts.sizes.at(id) >= 4 && counts.uses.at(id) >= 2) {
            std::string name = symbols.fresh(name_base(std::string_view(view.name)));
            std::string laid;
            detail::emit_occurrence(occ, index, laid);
            detail::append_let_line(let_lines, name, laid);
            bound.emplace(id, name);
            index = leaf(std::move(name));
        }
        if (stack.empty()) {
            out = std::move(let_lines);
            out += '\n';
            detail::emit_occurrence(occ, index, out);
            return out;
        }
        stack.back().children.push_back(index);
    }
}

//! The same with every name drawn from the base `prefix`.
template <typename Store, typename TermId>
std::string term_text_with_lets(const Store& store, SymbolGen& symbols, TermId root, const std::string& prefix) {
    return term_text_with_lets_named(store, symbols, root, [&prefix](std::string_view) { return prefix; });
}

}  // namespace tovelin::zarnic
