// engine_rules/terms/term_codec_impl.h - the bodies of the list codecs.
//
// Included only by the files that instantiate the list codecs for their
// element types (term_codec.cpp for the leaf types); everyone else includes
// term_codec.h alone and links against those instances.
#pragma once

#include <iterator>
#include <type_traits>

#include "engine_rules/terms/term_codec.h"
#include "zarnic/core/term_dag.h"

namespace tovelin::engine {

namespace detail {

// The node builders of the two list forms, out of line in term_codec.cpp.

//! (Nil), a list in the cons form without elements.
zarnic::Expr cons_list_end(std::string_view nil);
//! (Cons item rest).
zarnic::Expr cons_list_node(std::string_view cons, zarnic::Expr item, zarnic::Expr rest);
//! (Mk<list_sort> (vec-of items...)), or (Mk<list_sort> (vec-empty)) without items.
zarnic::Expr vector_list(std::string_view list_sort, std::vector<zarnic::Expr> items);

//! The list of the items in [first, last), each encoded by `encode(*it)`: the
//! vector form from the first item on, the cons form from the last one back.
template <typename It, typename Encode>
zarnic::Expr encode_list(std::string_view list_sort, ListRepresentation representation, It first, It last,
                         Encode& encode) {
    if (representation) {
        zarnic::Expr list = cons_list_end(representation->nil);
        while (last != first) {
            --last;
            list = cons_list_node(representation->cons, encode(*last), std::move(list));
        }
        return list;
    }
    std::vector<zarnic::Expr> items;
    items.reserve(static_cast<size_t>(std::distance(first, last)));
    for (; first != last; ++first) items.push_back(encode(*first));
    return vector_list(list_sort, std::move(items));
}

//! Walks a list in the cons form from `term` to its Nil node, decoding each
//! element with `decode` before it looks at the rest of the chain, and hands
//! the elements to `push` in list order.
template <typename T, typename Decode, typename Push>
Result<void, ZarnicConversionError> walk_cons_list_with(std::string_view nil, std::string_view cons,
                                                        const zarnic::TermDag& dag, zarnic::TermId term,
                                                        Decode&& decode, Push& push) {
    using Error = ZarnicConversionError;
    for (;;) {
        if (dag.kind(term) != zarnic::TermDag::Kind::App) break;
        const std::string_view head = dag.name(term);
        const std::span<const zarnic::TermId> children = dag.children(term);
        if (head == nil) {
            if (children.empty()) return {};
            return Err(Error(Error::ArityMismatch{std::string(nil), 0, children.size()}));
        }
        if (head != cons) break;
        if (children.size() != 2) return Err(Error(Error::ArityMismatch{std::string(cons), 2, children.size()}));
        const zarnic::TermId rest = children[1];
        Result<T, Error> element = decode(children[0]);
        if (!element.ok()) return Err(std::move(element).error());
        push(std::move(element).value());
        term = rest;
    }
    return Err(unexpected_term(ListSort<T>::name, dag, term));
}

//! The same walk, each element decoded with its codec.
template <typename T, typename Push>
Result<void, ZarnicConversionError> walk_cons_list(std::string_view nil, std::string_view cons,
                                                   const zarnic::TermDag& dag, zarnic::TermId term, Push& push) {
    return walk_cons_list_with<T>(nil, cons, dag, term, [&](zarnic::TermId e) { return TermCodec<T>::from_term(dag, e); },
                                  push);
}

}  // namespace detail

template <typename T, typename Encode>
zarnic::Expr slice_to_expr(std::string_view list_sort, ListRepresentation representation, std::span<const T> items,
                           Encode&& encode) {
    return detail::encode_list(list_sort, representation, items.begin(), items.end(), encode);
}

template <typename T>
zarnic::Expr slice_to_expr(std::string_view list_sort, ListRepresentation representation, std::span<const T> items) {
    if constexpr (std::is_same_v<T, zarnic::Expr>) {
        auto copy = [](const zarnic::Expr& e) { return e; };
        return detail::encode_list(list_sort, representation, items.begin(), items.end(), copy);
    } else {
        auto encode = [](const T& value) { return TermCodec<T>::to_expr(value); };
        return detail::encode_list(list_sort, representation, items.begin(), items.end(), encode);
    }
}

template <typename T, typename Encode>
zarnic::Expr slice_to_expr(std::string_view list_sort, ListRepresentation representation, std::vector<T>&& items,
                           Encode&& encode) {
    std::vector<T> owned = std::move(items);  // released when the list is built
    return detail::encode_list(list_sort, representation, std::make_move_iterator(owned.begin()),
                               std::make_move_iterator(owned.end()), encode);
}

template <typename T>
Result<std::deque<T>, ZarnicConversionError> list_from_term(std::string_view nil, std::string_view cons,
                                                            const zarnic::TermDag& dag, zarnic::TermId term) {
    std::deque<T> elements;
    auto push = [&elements](T&& value) { elements.push_back(std::move(value)); };
    Result<void, ZarnicConversionError> walked = detail::walk_cons_list<T>(nil, cons, dag, term, push);
    if (!walked.ok()) return Err(std::move(walked).error());
    return elements;
}

template <typename T>
Result<std::vector<T>, ZarnicConversionError> list_vec_from_term(std::string_view nil, std::string_view cons,
                                                                 const zarnic::TermDag& dag, zarnic::TermId term) {
    // The walk delivers the elements in list order, so they go straight into
    // the vector: no queue to convert afterwards.
    std::vector<T> elements;
    auto push = [&elements](T&& value) { elements.push_back(std::move(value)); };
    Result<void, ZarnicConversionError> walked = detail::walk_cons_list<T>(nil, cons, dag, term, push);
    if (!walked.ok()) return Err(std::move(walked).error());
    return elements;
}

template <typename T, typename Decode>
Result<std::vector<T>, ZarnicConversionError> collect_from_terms(const zarnic::TermDag& dag,
                                                                 std::span<const zarnic::TermId> ids, Decode&& decode) {
    std::vector<T> elements;
    if (ids.empty()) return elements;
    elements.reserve(ids.size());
    for (const zarnic::TermId id : ids) {
        Result<T, ZarnicConversionError> element = decode(dag, id);
        if (!element.ok()) return Err(std::move(element).error());
        elements.push_back(std::move(element).value());
    }
    return elements;
}

template <typename T>
Result<std::vector<T>, ZarnicConversionError> decode_list_elements(const zarnic::TermDag& dag,
                                                                   std::span<const zarnic::TermId> ids) {
    return collect_from_terms<T>(dag, ids, TermCodec<T>::from_term);
}

template <typename T>
Result<std::vector<T>, ZarnicConversionError> vec_of_from_term(const zarnic::TermDag& dag, zarnic::TermId term) {
    constexpr std::string_view list_sort = ListSort<T>::name;
    if (dag.kind(term) == zarnic::TermDag::Kind::App && dag.children(term).size() == 1) {
        // The wrapper is "Mk" followed by the list sort's name.
        const std::string_view head = dag.name(term);
        if (head.size() == list_sort.size() + 2 && head.starts_with("Mk") && head.substr(2) == list_sort) {
            const zarnic::TermId vector = dag.children(term)[0];
            if (dag.kind(vector) == zarnic::TermDag::Kind::App) {
                const std::string_view inner = dag.name(vector);
                if (inner == "vec-of") return decode_list_elements<T>(dag, dag.children(vector));
                if (inner == "vec-empty" && dag.children(vector).empty()) return std::vector<T>{};
            }
        }
    }
    return Err(unexpected_term("Vec", dag, term));
}

template <typename T>
zarnic::Expr TermCodec<std::vector<T>>::to_expr(const std::vector<T>& items) {
    return slice_to_expr<T>(ListSort<T>::name, ListSort<T>::representation, std::span<const T>(items));
}

template <typename T>
Result<std::vector<T>, ZarnicConversionError> TermCodec<std::vector<T>>::from_term(const zarnic::TermDag& dag,
                                                                                   zarnic::TermId term) {
    constexpr ListRepresentation representation = ListSort<T>::representation;
    if constexpr (representation.has_value()) {
        return list_vec_from_term<T>(representation->nil, representation->cons, dag, term);
    } else {
        return vec_of_from_term<T>(dag, term);
    }
}

}  // namespace tovelin::engine
