// ast/latex_node.h - the LaTeX document tree that node metadata can carry.
//
// The LaTeX renderer builds and reads these trees; the expression tree only
// stores, compares, hashes and shows them.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>
#include <string>
#include <variant>
#include <vector>

#include "ast/value_hash.h"

namespace tovelin::ast {

struct LatexNode;
using LatexBox = Rc<LatexNode>;

struct LatexArg {
    struct FixArg {
        LatexBox node;
        friend bool operator==(const FixArg&, const FixArg&) = default;
    };
    struct OptArg {
        LatexBox node;
        friend bool operator==(const OptArg&, const OptArg&) = default;
    };
    struct MOptArg {
        std::vector<LatexBox> nodes;
        friend bool operator==(const MOptArg&, const MOptArg&) = default;
    };
    std::variant<FixArg, OptArg, MOptArg> arg;
    friend bool operator==(const LatexArg&, const LatexArg&) = default;
};

struct LatexNode {
    struct Raw {
        std::string text;
        friend bool operator==(const Raw&, const Raw&) = default;
    };
    struct Text {
        std::string text;
        friend bool operator==(const Text&, const Text&) = default;
    };
    struct Command {
        std::string name;
        std::vector<LatexArg> args;
        friend bool operator==(const Command&, const Command&) = default;
    };
    struct Environment {
        std::string name;
        std::vector<LatexArg> args;
        LatexBox body;
        friend bool operator==(const Environment&, const Environment&) = default;
    };
    struct Group {
        LatexBox node;
        friend bool operator==(const Group&, const Group&) = default;
    };
    struct Math {
        LatexBox node;
        friend bool operator==(const Math&, const Math&) = default;
    };
    struct DisplayMath {
        LatexBox node;
        friend bool operator==(const DisplayMath&, const DisplayMath&) = default;
    };
    struct Superscript {
        LatexBox base;
        LatexBox script;
        friend bool operator==(const Superscript&, const Superscript&) = default;
    };
    struct Subscript {
        LatexBox base;
        LatexBox script;
        friend bool operator==(const Subscript&, const Subscript&) = default;
    };
    struct Concat {
        std::vector<LatexBox> nodes;
        friend bool operator==(const Concat&, const Concat&) = default;
    };
    struct LineBreak {
        friend bool operator==(const LineBreak&, const LineBreak&) = default;
    };

    using Node =
        std::variant<Raw, Text, Command, Environment, Group, Math, DisplayMath, Superscript, Subscript, Concat, LineBreak>;
    Node node;

    LatexNode() = default;
    template <typename V>
        requires std::is_constructible_v<Node, V&&> && (!std::is_same_v<std::decay_t<V>, LatexNode>)
    LatexNode(V&& v) : node(std::forward<V>(v)) {}
    LatexNode(const LatexNode&) = default;
    LatexNode(LatexNode&&) noexcept = default;
    LatexNode& operator=(const LatexNode&) = default;
    LatexNode& operator=(LatexNode&&) noexcept = default;
    //! Releases the tree without recursion: rendered expressions nest as deep as
    //! the expressions they show.
    ~LatexNode();

    friend bool operator==(const LatexNode&, const LatexNode&) = default;
};

//! How a node that stands for a set is rendered.
enum class SetKind : uint8_t {
    General = 0,  //!< membership written with the element-of sign
    Natural = 1,  //!< a natural number as the set below it: membership written with "<"
};

enum class SubscriptStyle : uint8_t { Sub, Sup, Bracket, Parens };

void hash_into(FxHasher& h, const LatexArg& a);
void hash_into(FxHasher& h, const LatexNode& n);

}  // namespace tovelin::ast
