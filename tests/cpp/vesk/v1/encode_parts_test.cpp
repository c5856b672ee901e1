// Long fields are encoded in parts on several threads: the bytes must be those
// of the one-thread encoding, whatever the number of threads.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "vesk/v1/messages.h"

namespace tovelin::vesk::v1::encode_parts_test {
namespace {

// Builds one large pseudo-random Instance from a seed and checks that encoding it gives identical
// bytes for each tested thread count. The generator's small helpers draw from one shared random
// engine, and make() combines them into long lists mixed with empty, zero and unset fields, so
// neighbouring elements differ in encoded size. The test takes the one-thread encoding as
// reference, checks its length against encoded_len(), then compares the encodings made with more
// threads and the one from encode_to_vec().
class RandomInstance {
public:
    explicit RandomInstance(uint64_t seed) : m_rng(seed) {}

    // Long enough that variables, constraints, named functions, the objective's
    // lists and a hint's list are all cut into several parts.
    Instance make() {
        Instance inst;
        inst.description = InstanceDescription{text(), std::nullopt, {text(), ""}, text()};
        inst.decision_variables.reserve(70000);
        for (uint64_t i = 0; i < 70000; ++i) inst.decision_variables.push_back(variable(i));
        Quadratic q;
        // The three lists grow together, because entry k of the quadratic part is (rows[k],
        // columns[k], values[k]).
        for (size_t k = 0; k < 1'600'000; ++k) {
            q.rows.push_back(id());
            q.columns.push_back(id());
            q.values.push_back(number());
        }
        q.linear = linear(70000);
        inst.objective = Function{std::move(q)};
        for (uint64_t i = 0; i < 35000; ++i) inst.constraints.push_back(constraint(i));
        inst.sense = static_cast<int32_t>(pick(3));
        // The pairs cover a zero key and a zero value, which a map entry leaves out when encoded.
        inst.parameters = Parameters{{{0, 1.5}, {id(), 0.0}}};
        ConstraintHints hints;
        OneHot long_one;
        long_one.constraint_id = id();
        for (size_t k = 0; k < 1'100'000; ++k) long_one.decision_variables.push_back(id());
        hints.one_hot_constraints = {OneHot{1, {2, 3}}, std::move(long_one)};
        hints.sos1_constraints = {Sos1{pick(5), {id(), id()}, {id()}}};
        inst.constraint_hints = std::move(hints);
        RemovedConstraint removed;
        removed.constraint = constraint(7);
        removed.removed_reason = text();
        removed.removed_reason_parameters = {{text(), text()}};
        inst.removed_constraints.push_back(std::move(removed));
        inst.decision_variable_dependency = {{id(), function()}, {0, Function{}}};
        for (uint64_t i = 0; i < 35000; ++i) {
            NamedFunction nf;
            nf.id = i;
            nf.function = function();
            nf.subscripts = subscripts();
            if (pick(2)) nf.name = text();
            inst.named_functions.push_back(std::move(nf));
        }
        Polynomial long_polynomial;
        for (size_t k = 0; k < 40000; ++k) long_polynomial.terms.push_back(Monomial{{id(), id()}, number()});
        // Replaces the last, short function with a 40000-term one, so a single element far
        // outweighs its neighbours in the same list.
        inst.named_functions.back().function = Function{std::move(long_polynomial)};
        inst.format_version = static_cast<uint32_t>(pick(2));
        return inst;
    }

private:
    // Uniform in 0 to n - 1. n must be at least 1, since for 0 the upper bound wraps to the
    // largest uint64_t.
    uint64_t pick(uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(m_rng); }
    // Ids of every varint length, 0 included.
    uint64_t id() {
        // Draws the bit width first, so short ids are as likely as long ones: bits = 7 shifts by
        // 57 and gives 0 to 127, which fits one varint byte. Width 0 is handled apart because
        // shifting a 64-bit value by 64 is undefined. Results stay below 2^63, which subscripts()
        // relies on when it casts and negates them.
        const uint64_t bits = pick(64);
        return bits == 0 ? 0 : m_rng() >> (64 - bits);
    }
    // Half of the draws are a zero of either sign. Plain double fields leave both out, so the
    // length of the enclosing message varies.
    double number() {
        switch (pick(4)) {
            case 0: return 0.0;
            case 1: return -0.0;
            default: return std::uniform_real_distribution<double>(-1e3, 1e3)(m_rng);
        }
    }
    // Empty, short, or long enough for a two-byte length.
    std::string text() {
        // One in eight is empty and one in eight has 200 characters, above the 127 that a one-byte
        // length can hold; the rest have 1 to 4.
        const uint64_t kind = pick(8);
        return std::string(kind == 0 ? 0 : kind == 1 ? 200 : pick(4) + 1, static_cast<char>('a' + pick(26)));
    }
    std::vector<int64_t> subscripts() {
        std::vector<int64_t> out(pick(4));
        // A negative subscript takes ten varint bytes, a positive one between one and nine.
        for (int64_t& s : out) s = static_cast<int64_t>(id()) * (pick(2) ? 1 : -1);
        return out;
    }
    Linear linear(size_t terms) {
        Linear l;
        for (size_t k = 0; k < terms; ++k) l.terms.push_back(LinearTerm{id(), number()});
        l.constant = number();
        return l;
    }
    Function function() {
        switch (pick(5)) {
            case 0: return Function{};
            case 1: return Function{number()};
            case 2: return Function{linear(pick(4))};
            case 3: {
                Quadratic q;
                for (size_t k = pick(3); k > 0; --k) {
                    q.rows.push_back(id());
                    q.columns.push_back(id());
                    q.values.push_back(number());
                }
                // The linear part may be absent, present with no terms, or filled; each is a
                // different encoding.
                if (pick(2)) q.linear = linear(pick(3));
                return Function{std::move(q)};
            }
            // The second monomial has no ids, so it stands for a constant term.
            default: return Function{Polynomial{{Monomial{{id(), id(), id()}, number()}, Monomial{{}, number()}}}};
        }
    }
    DecisionVariable variable(uint64_t i) {
        DecisionVariable x;
        x.id = i;
        x.kind = static_cast<int32_t>(pick(6));
        if (pick(4)) x.bound = Bound{number(), number()};
        if (pick(4)) x.name = text();
        x.subscripts = subscripts();
        for (size_t k = pick(3); k > 0; --k) x.parameters.emplace_back(text(), text());
        if (pick(3) == 0) x.description = text();
        if (pick(5) == 0) x.substituted_value = number();
        return x;
    }
    Constraint constraint(uint64_t i) {
        Constraint c;
        c.id = i;
        c.equality = static_cast<int32_t>(pick(3));
        // A missing function differs from the unset Function{} that function() can return: the
        // latter still writes a key and a zero length.
        if (pick(5)) c.function = function();
        for (size_t k = pick(3); k > 0; --k) c.parameters.emplace_back(text(), text());
        if (pick(2)) c.name = text();
        if (pick(4) == 0) c.description = text();
        c.subscripts = subscripts();
        return c;
    }

    // Each helper advances this engine, so adding, removing or moving one draw changes everything
    // generated after it.
    std::mt19937_64 m_rng;
};

TEST(V1EncodeParts, BytesDoNotDependOnTheThreads) {
    for (uint64_t seed : {1u}) {
        const Instance inst = RandomInstance(seed).make();
        const Bytes one = encode_instance(inst, 1);
        ASSERT_EQ(one.size(), inst.encoded_len()) << "seed " << seed;
        for (size_t threads : {2u, 3u, 4u}) {
            const Bytes many = encode_instance(inst, threads);
            // Stops at a size mismatch before the contents are compared. The comparison below is a
            // plain true or false check, so a failure reports the seed and thread count and not
            // the bytes.
            ASSERT_EQ(many.size(), one.size()) << "seed " << seed << ", threads " << threads;
            EXPECT_TRUE(many == one) << "seed " << seed << ", threads " << threads;
        }
        EXPECT_TRUE(inst.encode_to_vec() == one) << "seed " << seed;
    }
}

}  // namespace
}  // namespace tovelin::vesk::v1::encode_parts_test
