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
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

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
    absl::flat_hash_map<TermId, uint64_t> uses;   //!< child positions naming each term (1 for the root)
    absl::flat_hash_map<TermId, uint64_t> sizes;  //!< unshared tree sizes, saturating
};

//! Use counts and tree sizes of every term reachable from `root`.
template <typename Store, typename TermId>
TermUsesAndSizes<TermId> term_uses_and_sizes(const Store& store, TermId root) {
    TermUsesAndSizes<TermId> out;
    // Use counts: each arrival counts; a term is entered only once.
    absl::flat_hash_set<TermId> reached;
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

}  // namespace detail

//! Prints `root` with let lines for its shared subterms: the let lines, one line
//! feed, then the laid-out root. Names come from `symbols` with the base that
//! `name_base` gives for a head ("t" is passed for literals and variables).
template <typename Store, typename TermId, typename NameBase>
std::string term_text_with_lets_named(const Store& store, SymbolGen& symbols, TermId root, NameBase&& name_base) {
    TermUsesAndSizes<TermId> counts = term_uses_and_sizes(store, root);
    absl::flat_hash_map<TermId, std::string> bound;
    std::string let_lines;
    struct Forms {
        std::string flat;
        std::string laid;
    };
    struct Frame {
        TermId id;
        size_t indent;
        bool nested;
        size_t next = 0;
        std::vector<Forms> children;
    };
    // Forms of a term that needs no frame; false for an unbound application.
    auto leaf_forms = [&](TermId id, Forms& out) {
        if (auto it = bound.find(id); it != bound.end()) {
            out = Forms{it->second, it->second};
            return true;
        }
        auto view = store.view(id);
        using Kind = typename TermView<TermId>::Kind;
        if (view.kind == Kind::Lit) {
            std::string text = literal_text(*view.literal);
            out = Forms{text, text};
            return true;
        }
        if (view.kind == Kind::Var) {
            out = Forms{std::string(view.name), std::string(view.name)};
            return true;
        }
        return false;
    };
    Forms result;
    if (leaf_forms(root, result)) return "\n" + result.laid;
    std::vector<Frame> stack;
    stack.push_back(Frame{root, 0, false, 0, {}});
    for (;;) {
        Frame& top = stack.back();
        auto view = store.view(top.id);
        if (top.next < view.children.size()) {
            TermId child = view.children[top.next++];
            Forms forms;
            if (leaf_forms(child, forms)) {
                top.children.push_back(std::move(forms));
            } else {
                size_t indent = top.indent + 2;
                stack.push_back(Frame{child, indent, true, 0, {}});
            }
            continue;
        }
        Forms forms;
        forms.flat = "(";
        forms.flat += view.name;
        bool broken = false;
        for (const Forms& c : top.children) {
            forms.flat += ' ';
            forms.flat += c.flat;
            if (c.laid.find('\n') != std::string::npos) broken = true;
        }
        forms.flat += ')';
        if ((!broken && top.indent + detail::char_count(forms.flat) <= 80) || top.children.empty()) {
            forms.laid = forms.flat;
        } else {
            forms.laid = "(";
            forms.laid += view.name;
            for (const Forms& c : top.children) {
                forms.laid += '\n';
                forms.laid.append(top.indent + 2, ' ');
                forms.laid += c.laid;
            }
            forms.laid += ')';
        }
        TermId id = top.id;
        bool nested = top.nested;
        stack.pop_back();
        if (nested && counts.sizes.at(id) >= 4 && counts.uses.at(id) >= 2) {
            std::string name = symbols.fresh(name_base(std::string_view(view.name)));
            detail::append_let_line(let_lines, name, forms.laid);
            bound.emplace(id, name);
            forms = Forms{name, name};
        }
        if (stack.empty()) return let_lines + "\n" + forms.laid;
        stack.back().children.push_back(std::move(forms));
    }
}

//! The same with every name drawn from the base `prefix`.
template <typename Store, typename TermId>
std::string term_text_with_lets(const Store& store, SymbolGen& symbols, TermId root, const std::string& prefix) {
    return term_text_with_lets_named(store, symbols, root, [&prefix](std::string_view) { return prefix; });
}

}  // namespace tovelin::zarnic
