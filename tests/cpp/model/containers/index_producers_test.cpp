/*
 * Checks what index and enumeration producers yield for dense, scalar and jagged arrays, evaluated
 * through to_array, get or an iterator.
 */
#include "model/containers/index_producers.h"

#include <gtest/gtest.h>

#include <string>

namespace tovelin::model::index_producers_test {
namespace {

std::string show(Index idx, const std::string& x) {
    std::string out = "((";
    // The separator goes before each entry except the first, so an empty index prints as "()".
    for (size_t i = 0; i < idx.size(); ++i) out += (i ? ", " : "") + std::to_string(idx[i]);
    return out + "), " + x + ")";
}

TEST(IndexProducers, IndicesAndEnumeration) {
    auto idx = indices_array({2, 2}).to_array();
    EXPECT_EQ(idx.at({1, 0}), (MultiIndex{1, 0}));

    auto a = DelayedArray<std::string>::from_vec({"a", "b"});
    auto pairs = indexed_elements(a).to_array();
    EXPECT_EQ(pairs.at({1}), (std::pair<MultiIndex, std::string>({1}, "b")));

    auto e = enumerate_array(a, show).to_array();
    EXPECT_EQ(e.at({0}), "((0), a)");
    // With an empty shape the one element sits at the empty index, hence get({}).
    auto scalar = DelayedArray<std::string>(Shape{}, make_producer<std::string>([](Index) { return std::string("x"); }));
    EXPECT_EQ(*enumerate_array(scalar, show).get({}), "((), x)");

    auto j = enumerate_jagged(DelayedJaggedArray<std::string>::from_values({"p", "q"}), show);
    EXPECT_EQ(j.dim(), 1u);
    // The move gives up j, so its dim is read first.
    auto it = std::move(j).into_iter();
    EXPECT_EQ(collect_all(*it), (std::vector<std::string>{"((0), p)", "((1), q)"}));
}

}  // namespace
}  // namespace tovelin::model::index_producers_test
