// compiler/ir/ir_dump.cpp - the text form of modules.
#include "compiler/ir/ir_dump.h"

#include <ranges>

#include <fmt/format.h>

#include "ast/operators.h"
#include "ast/print.h"
#include "ast/scalar.h"
#include "common/visit.h"
#include "compiler/ir/ir_visit.h"

namespace tovelin::compiler::ir {

namespace {

// Node 3 prints as "n3"; an absent child, such as a missing slice bound, prints as "_".
std::string nid(NodeId id) { return id == NO_NODE ? std::string("_") : std::string("n") + std::to_string(id); }

// Names an entry by table and index, without its content: side("map_dicts", 2) gives
// "map_dicts[2]".
std::string side(const char* table, SideId id) { return std::string(table) + std::string("[") + std::to_string(id) + "]"; }

// `start` and `len` select a range of the module's child lists, not node ids. A range holding 4
// and 7 prints as "(n4, n7)", an empty one as "()".
std::string node_list(const IrModule& m, uint32_t start, uint32_t len) {
    return fmt::format("({})", fmt::join(m.children(ChildRange{start, len}) | std::views::transform(nid), ", "));
}

std::string symbol_text(uint32_t id) { return std::string(Symbol::from_id(id).str()); }

// Takes the raw byte kept in a node's `aux`; a number that matches no enumerator falls out of the
// switch and prints as "?".
std::string scalar_kind_word(uint8_t k) {
    switch (static_cast<ast::ScalarKind>(k)) {
        case ast::ScalarKind::Binary: return "Binary";
        case ast::ScalarKind::Natural: return "Natural";
        case ast::ScalarKind::Integer: return "Integer";
        case ast::ScalarKind::Float: return "Float";
    }
    return "?";
}

std::string literal_text(const IrModule& m, const IrNode& n) {
    switch (n.literal_kind()) {
        case IrLiteralKind::Integer: return std::string("Integer ") + std::to_string(n.literal_int());
        case IrLiteralKind::Float: return "Float " + ast::float_literal_text(n.literal_float());
        case IrLiteralKind::Bool: return n.literal_bool() ? "Bool true" : "Bool false";
        case IrLiteralKind::String:
            // Shows the table index as well as the text, as in String strings[0]="abc", so that
            // the entry can be matched with other uses of the same index.
            return "String " + side("strings", n.w3()) + "=\"" + m.side_tables().strings.get(n.w3()) + "\"";
    }
    return "?";
}

// `Op` must be the enum that belongs to the node's kind. The op field is a bare number, so a wrong
// `Op` would still compile and print a name from another enum.
template <typename Op>
std::string op_name(const IrNode& n) {
    return std::string(ast::variant_name(static_cast<Op>(n.op)));
}

}  // namespace

// Gives one node's text without its own id, which the callers put in front. Children appear as ids
// and are not expanded, so the text doesn't grow with the depth of the expression. What w1 to w4
// mean depends on the kind: w2 is a child in App but a side table index in Rows, so each branch
// must follow its kind's layout.
std::string dump_node(const IrModule& m, NodeId id) {
    const IrNode& n = m.node(id);
    std::string k(kind_name(n.kind));
    auto c = [](uint32_t w) { return nid(w); };
    using S = std::string;
    return visit_ir_kind(
        n.kind,
        Overloaded{
            [&](kind::Literal) -> S { return k + " " + literal_text(m, n); },
            [&](kind::FVar) -> S { return k + " " + symbol_text(n.w1()); },
            [&](kind::BVar) -> S {
                // Both words are printed as plain numbers, since neither is a node id here.
                return k + std::string(" bvar(") + std::to_string(n.w1()) + std::string(", ") + std::to_string(n.w2()) + ")";
            },
            [&]<typename K>(K) -> S requires OneOf<K, kind::Tuple, kind::Dict> {
                // Tuple and Dict keep their child range in w1 and w2. List can't share this
                // branch: its w1 is a side table index, which moves the range to w2 and w3.
                return k + " " + node_list(m, n.w1(), n.w2());
            },
            [&](kind::List) -> S { return k + " " + side("list_types", n.w1()) + " " + node_list(m, n.w2(), n.w3()); },
            [&](kind::Slice) -> S { return k + " " + c(n.w1()) + " " + c(n.w2()) + " " + c(n.w3()); },
            [&](kind::Subscript) -> S {
                // The base is printed first, following the words; the evaluator's subscript step
                // works the other way round and evaluates the subscripts before the base.
                return k + " " + c(n.w1()) + " " + side("subscript_dicts", n.w2()) + " " + node_list(m, n.w3(), n.w4());
            },
            [&](kind::Lam) -> S {
                const NameHints& h = m.side_tables().name_hints.get(n.w4());
                // A hint of 0 stands for no name and prints as "_", so hints for x and then
                // nothing give "=[x, _]" and the positions stay aligned.
                std::string hints = fmt::format(
                    "{}", fmt::join(h | std::views::transform([](uint32_t s) { return s ? symbol_text(s) : "_"; }), ", "));
                return k + " " + c(n.w1()) + " " + side("lam_dicts", n.w2()) + std::string(" arity=") +
                       std::to_string(n.w3()) + " " + side("name_hints", n.w4()) + "=[" + hints + "]";
            },
            [&](kind::App) -> S { return k + " " + c(n.w1()) + " " + c(n.w2()); },
            [&]<typename K>(K) -> S requires OneOf<K, kind::IterCategoryLabels, kind::CategoryLabelCount> {
                // w1 is a symbol id in these kinds, so it goes through symbol_text; nid would
                // print it as an unrelated node.
                return k + " " + symbol_text(n.w1());
            },
            [&](kind::ShapeQuery) -> S {
                // w4 is printed just when w3 is 1: w3 = 1 and w4 = 2 give " len_at(2)", otherwise
                // " shape".
                return k + (n.w3() == 1 ? std::string(" len_at(") + std::to_string(n.w4()) + ")" : std::string(" shape")) +
                       " " + c(n.w1()) + " " + side("shape_query_dicts", n.w2());
            },
            [&](kind::UnaryNumericScalar) -> S {
                // The scalar kind comes from `aux`, and there is no dictionary index to print,
                // unlike the overloaded form below.
                return k + " " + op_name<ast::UnaryNumericOp>(n) + " " + scalar_kind_word(n.aux) + " " + c(n.w1());
            },
            [&](kind::UnaryNumeric) -> S {
                return k + " " + op_name<ast::UnaryNumericOp>(n) + " " + c(n.w1()) + " " + side("unary_numeric_dicts", n.w2());
            },
            [&](kind::UnaryLogical) -> S { return k + " Not " + c(n.w1()) + " " + side("unary_logical_dicts", n.w2()); },
            [&](kind::BinaryNumericScalar) -> S {
                // Has no side table index: the evaluator uses one fixed scalar dictionary for this
                // kind.
                return k + " " + op_name<ast::BinaryNumericOp>(n) + " " + c(n.w1()) + " " + c(n.w2());
            },
            [&](kind::BinaryNumeric) -> S {
                return k + " " + op_name<ast::BinaryNumericOp>(n) + " " + c(n.w1()) + " " + c(n.w2()) + " " +
                       side("binary_numeric_dicts", n.w3());
            },
            [&](kind::BinaryLogical) -> S {
                return k + " " + op_name<ast::BinaryLogicalOp>(n) + " " + c(n.w1()) + " " + c(n.w2()) + " " +
                       side("binary_logical_dicts", n.w3());
            },
            [&](kind::Compare) -> S {
                return k + " " + op_name<ast::ComparisonOp>(n) + " " + c(n.w1()) + " " + c(n.w2()) + " " +
                       side("compare_dicts", n.w3());
            },
            [&](kind::NumericFold) -> S {
                // Both fold kinds draw their operation from the same enum and differ in the table
                // that w2 indexes.
                return k + " " + op_name<ast::OverloadedFoldOp>(n) + " " + c(n.w1()) + " " +
                       side("numeric_fold_dicts", n.w2());
            },
            [&](kind::FoldTensorLike) -> S {
                return k + " " + op_name<ast::OverloadedFoldOp>(n) + " " + c(n.w1()) + " " +
                       side("fold_tensor_like_dicts", n.w2());
            },
            [&](kind::Map) -> S { return k + " " + c(n.w1()) + " " + c(n.w2()) + " " + side("map_dicts", n.w3()); },
            [&](kind::Filter) -> S { return k + " " + c(n.w1()) + " " + c(n.w2()) + " " + side("filter_dicts", n.w3()); },
            [&](kind::FlatMap) -> S {
                return k + " " + c(n.w1()) + " " + c(n.w2()) + " " + side("flat_map_dicts", n.w3());
            },
            [&](kind::Roll) -> S {
                // Axis 0 prints as "axis=0" and a missing axis as "axis=none", so the two can be
                // told apart.
                return k + " " + c(n.w1()) + " " + c(n.w2()) +
                       (n.w3() == 1 ? std::string(" axis=") + std::to_string(n.w4()) : std::string(" axis=none"));
            },
            [&](kind::Rows) -> S { return k + " " + c(n.w1()) + " " + side("rows_dicts", n.w2()); },
            [&](kind::Indices) -> S { return k + " " + c(n.w1()) + " " + side("indices_dicts", n.w2()); },
            [&](kind::Enumerate) -> S { return k + " " + c(n.w1()) + " " + side("enumerate_dicts", n.w2()); },
            [&](kind::NDEnumerate) -> S { return k + " " + c(n.w1()) + " " + side("nd_enumerate_dicts", n.w2()); },
            [&](kind::ToStream) -> S { return k + " " + c(n.w1()) + " " + side("stream_dicts", n.w2()); },
            [&](kind::Unique) -> S { return k + " " + c(n.w1()) + " " + side("unique_dicts", n.w2()); },
            [&](kind::DictOp) -> S { return k + " " + op_name<ast::DictOpKind>(n) + " " + c(n.w1()); },
            [&](kind::GenArray) -> S { return k + " " + c(n.w1()) + " " + node_list(m, n.w2(), n.w3()); },
            [&](kind::GenDict) -> S { return k + " " + c(n.w1()) + " " + c(n.w2()) + " " + side("stream_dicts", n.w3()); },
            [&](kind::RangeTo) -> S { return k + " " + c(n.w1()); },
            [&](kind::RangeFromTo) -> S { return k + " " + c(n.w1()) + " " + c(n.w2()); },
            [&](kind::RangeFromToStep) -> S { return k + " " + c(n.w1()) + " " + c(n.w2()) + " " + c(n.w3()); },
        });
}

// One line per node in id order, joined by line breaks with none after the last; a module without
// nodes gives an empty string.
std::string dump_nodes(const IrModule& m) {
    // The view is lazy: dump_node runs while the join below is formatted, so `m` has to stay alive
    // until then, which it does within this call.
    auto lines = std::views::iota(NodeId{0}, NodeId(m.node_count())) |
                 std::views::transform([&](NodeId id) { return nid(id) + " = " + dump_node(m, id); });
    return fmt::format("{}", fmt::join(lines, "\n"));
}

// Writes three sections that refer to each other by index: an occurrence line names its node in
// the first section and its span in the last. Nodes and occurrences are listed apart because one
// node can stand at several places in the source.
std::string dump_module(const IrModule& m) {
    std::string out = "nodes:\n";
    for (NodeId id = 0; id < m.node_count(); ++id) {
        // The same text as in dump_nodes, but indented and followed by the node's free depth.
        out += "  " + nid(id) + " = " + dump_node(m, id) + std::string(" depth=") + std::to_string(m.free_depth(id)) + "\n";
    }
    const Occurrences& occ = m.occurrences();
    out += "occurrences:\n";
    for (OccurrenceId o = 0; o < occ.size(); ++o) {
        // Occurrence 3 of node 5 with span 2 and children 4 and 6 prints as "o3 = n5 span2 (o4,
        // o6)".
        out += std::string("  o") + std::to_string(o) + " = " + nid(occ.nodes[o]) + std::string(" span") + std::to_string(occ.spans[o]);
        auto kids = occ.children_of(o);
        // The children are occurrence ids, hence the "o" prefix; nid would wrongly present them as
        // nodes.
        auto names = kids | std::views::transform([](OccurrenceId k) { return fmt::format("o{}", k); });
        // A leaf gets no parentheses at all, unlike node_list, which prints "()" for an empty
        // list.
        if (!kids.empty()) out += fmt::format(" ({})", fmt::join(names, ", "));
        out += "\n";
    }
    out += "spans:\n";
    for (size_t s = 0; s < occ.span_list.size(); ++s) {
        // A span without a source range yields null; it still gets a line, so that the numbering
        // matches the indices used above, and the loop moves on before `r` is dereferenced.
        const SourceRange* r = occ.span_list[s].range();
        out += std::string("  span") + std::to_string(s) + " = ";
        if (!r) {
            out += "none\n";
            continue;
        }
        out += r->filename + std::string(":") + std::to_string(r->start.line) + std::string(":") + std::to_string(r->start.column) + "-" +
               std::to_string(r->end.line) + std::string(":") + std::to_string(r->end.column) + "\n";
    }
    return out;
}

}  // namespace tovelin::compiler::ir
