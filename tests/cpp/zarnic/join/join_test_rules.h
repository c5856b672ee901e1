// tests/cpp/zarnic/join/join_test_rules.h - rules that several join test files build.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "../database/database_builders.h"
#include "zarnic/planning/query_builder.h"

namespace tovelin::zarnic::testing {

//! Adds tri(a, b, c) :- edge(a, b), edge(b, c), edge(a, c) to `rsb`.
inline void add_triangle_rule(RuleSetBuilder& rsb, TableId edge, TableId tri) {
    QueryBuilder qb(rsb);
    Variable a = qb.new_var_named("a"), b = qb.new_var_named("b"), c = qb.new_var_named("c");
    EXPECT_TRUE(qb.add_atom(edge, std::vector<AtomArg>{V(a), V(b)}).ok());
    EXPECT_TRUE(qb.add_atom(edge, std::vector<AtomArg>{V(b), V(c)}).ok());
    EXPECT_TRUE(qb.add_atom(edge, std::vector<AtomArg>{V(a), V(c)}).ok());
    EXPECT_TRUE(qb.insert(tri, std::vector<AtomArg>{V(a), V(b), V(c)}).ok());
    std::move(qb).build("triangles");
}

}  // namespace tovelin::zarnic::testing
