#include "compiler/compile/instance_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/internal_error.h"
#include "common/protobuf_wire.h"
#include "compiler/compile/family_rows.h"
#include "compiler/values/family_constraints.h"
#include "compiler/values/linear_row.h"
#include "support/interrupt_checks.h"
#include "vesk/instance.h"
#include "vesk/to_v1.h"

namespace tovelin::compiler::instance_bytes_test {
namespace {

vesk::Function linear(std::vector<std::pair<uint64_t, double>> terms, double constant) {
    vesk::Linear map;
    for (auto [id, c] : terms) map.add_term(vesk::LinearKey::variable(vesk::VariableID(id)), vesk::Coefficient::unchecked(c));
    if (constant != 0.0) map.add_term(vesk::LinearKey::constant(), vesk::Coefficient::unchecked(constant));
    return vesk::Function(std::move(map));
}

vesk::DecisionVariable variable(uint64_t id) {
    vesk::DecisionVariable v =
        vesk::DecisionVariable::create(vesk::VariableID(id), vesk::Kind::Integer, vesk::Bound::unchecked(-1.5, 7.5),
                                       std::nullopt, vesk::ATol(vesk::ATol::kFallback))
            .value();
    v.name = "x";
    v.subscripts = {static_cast<int64_t>(id), 300};
    if (id % 2) v.description = "odd";
    v.parameters.emplace("subscripts", "[" + std::to_string(id) + ",300]");
    return v;
}

//! The row of a record that has its name and its "subscripts" parameter; it points into `v`.
VariableRow row_of(const vesk::DecisionVariable& v) {
    VariableRow row;
    row.id = v.id.value;
    row.kind = v.kind;
    row.lower = v.bound.lower();
    row.upper = v.bound.upper();
    row.substituted = v.substituted_value;
    row.name = *v.name;
    row.subscripts = v.subscripts;
    row.subscripts_json = v.parameters.at("subscripts");
    row.description = &v.description;
    return row;
}

//! Moves the spool into an output with a guard byte on each side: it writes
//! `expected` exactly, and not a byte beyond it.
void expect_moved_between_guards(RecordSpool& spool, const std::vector<uint8_t>& expected) {
    std::vector<uint8_t> out(expected.size() + 2, 0xee);
    wire::WireWriter w(out.data() + 1);
    spool.move_into(w);
    EXPECT_EQ(w.position(), out.data() + 1 + expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin() + 1));
    EXPECT_EQ(out.front(), 0xee);
    EXPECT_EQ(out.back(), 0xee);
}

//! `count` records, record k of `size_of(k)` bytes filled with k and led by a
//! byte of its size, and the bytes of all of them in order.
struct SizedRecords {
    std::vector<std::vector<uint8_t>> records;
    std::vector<uint8_t> bytes;
};
SizedRecords sized_records(size_t count, const std::function<size_t(size_t)>& size_of) {
    SizedRecords out;
    for (size_t k = 0; k < count; ++k) {
        std::vector<uint8_t>& r = out.records.emplace_back(size_of(k), uint8_t(k));
        r.front() = uint8_t(r.size() * 31);
        out.bytes.insert(out.bytes.end(), r.begin(), r.end());
    }
    return out;
}

//! Constraint `k` of a case, without id and subscripts.
vesk::Constraint constraint_body(uint64_t k) {
    vesk::Constraint c;
    c.equality = k % 2 ? vesk::Equality::EqualToZero : vesk::Equality::LessThanOrEqualToZero;
    c.function = linear({{k % 3, 2.0}, {2, -1.0}}, k % 2 ? 0.0 : -3.25);
    c.name = "cap";
    c.parameters = {{"forall.0", std::to_string(k)}, {"forall.1", "\"a\""}};
    if (k == 1) c.description = "the first";
    return c;
}

TEST(InstanceBytesWriter, WritesTheEncodingOfTheSameInstance) {
    struct Case {
        const char* name;
        std::vector<uint64_t> ids;  // constraint ids in the order the constraints come
        size_t chunk_bytes;
    };
    const Case cases[] = {
        {"ascending, one chunk", {0, 1, 2, 3}, size_t{16} << 20},
        {"ascending, a chunk per record", {0, 1, 2, 3}, 1},
        {"ascending, records sharing chunks", {0, 1, 2, 3, 4, 5, 6}, 120},
        {"out of order", {5, 0, 3, 1}, 120},
        {"an id given again keeps its last constraint", {2, 0, 2, 1}, 1},
        {"no constraints", {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The message as finish returns it, written into the caller's room,
        // and written but for its tail, which comes after.
        enum class Road { Finish, IntoStorage, TailAfter };
        for (const Road road : {Road::Finish, Road::IntoStorage, Road::TailAfter}) {
            SCOPED_TRACE(road == Road::Finish ? "finish" : road == Road::IntoStorage ? "into storage" : "tail after");
            InstanceBytesWriter writer(c.chunk_bytes);
            vesk::DecisionVariableMap variables;
            vesk::ConstraintMap constraints;
            vesk::v1::InstanceDescription description;
            description.description = "demo";
            writer.set_description(description);
            for (uint64_t id = 0; id < 3; ++id) {
                variables.emplace(vesk::VariableID(id), variable(id));
                writer.add_variable(row_of(variable(id)));
            }
            writer.set_objective(linear({{0, 1.0}, {1, 0.5}}, 4.0));
            for (size_t k = 0; k < c.ids.size(); ++k) {
                const std::vector<int64_t> subscripts = {static_cast<int64_t>(k), 7};
                writer.define_constraint(writer.add_constraint_body(constraint_body(k)), c.ids[k], subscripts);
                vesk::Constraint full = constraint_body(k);
                full.id = vesk::ConstraintID(c.ids[k]);
                full.subscripts = subscripts;
                constraints.insert_or_assign(full.id, std::move(full));
            }
            vesk::NamedFunction named{vesk::NamedFunctionID(0), linear({{2, 3.0}}, 0.0), "cost", {1}, {}, std::nullopt};
            vesk::NamedFunctionMap named_functions;
            named_functions.emplace(named.id, named);

            vesk::v1::Instance tail;
            tail.sense = static_cast<int32_t>(vesk::Sense::Maximize) + 1;
            tail.constraint_hints = vesk::ConstraintHints::to_v1({});
            tail.named_functions.push_back(vesk::to_v1(named));
            vesk::v1::Bytes written;
            if (road == Road::Finish) {
                written = writer.finish(tail);
            } else {
                std::vector<uint8_t> room;
                int asked = 0;
                auto storage = [&](size_t n) {
                    ++asked;
                    room.assign(n, 0xAB);
                    return room.data();
                };
                if (road == Road::IntoStorage) {
                    writer.finish_into(tail, storage);
                } else {
                    const vesk::v1::Bytes parts = writer.finish_parts();
                    InstanceBytesWriter::finish_after(parts, tail, storage);
                }
                EXPECT_EQ(asked, 1);
                written.assign(room.begin(), room.end());
            }

            auto built = vesk::InstanceBuilder()
                             .sense(vesk::Sense::Maximize)
                             .objective(linear({{0, 1.0}, {1, 0.5}}, 4.0))
                             .decision_variables(std::move(variables))
                             .constraints(std::move(constraints))
                             .named_functions(std::move(named_functions))
                             .build();
            ASSERT_TRUE(built.ok());
            vesk::Instance instance = std::move(built).value();
            instance.description = description;
            EXPECT_EQ(written, vesk::to_v1(std::move(instance)).encode_to_vec());
        }
    }
}

TEST(InstanceBytesWriter, RowsAreWrittenAsTheirConstraints) {
    vesk::Quadratic square;
    square.add_term(vesk::QuadraticKey::pair(vesk::VariableID(1), vesk::VariableID(1)), vesk::Coefficient::unchecked(2.0));
    square.add_term(vesk::QuadraticKey::constant(), vesk::Coefficient::unchecked(1.0));
    using Parameters = std::vector<std::pair<std::string, std::string>>;
    Parameters many;
    for (int k : {0, 1, 10, 11, 2}) many.emplace_back("forall." + std::to_string(k), std::to_string(k));
    struct Case {
        const char* name;
        vesk::Function function;
        Parameters parameters;
        std::optional<std::string> description;
    };
    const Case cases[] = {
        {"zero", vesk::Function(), {}, std::nullopt},
        {"a constant", vesk::Function(vesk::Coefficient::unchecked(-2.5)), {{"forall.0", "3"}}, std::nullopt},
        {"linear with variable 0 and a constant", linear({{0, 1.0}, {7, -0.5}}, 4.0), {{"forall.0", "\"a\""}}, "described"},
        {"linear without a constant", linear({{300, 2.0}}, 0.0), many, std::nullopt},
        {"an empty parameter value and description", linear({{1, 1.0}}, 1.0), {{"forall.0", ""}}, ""},
        {"quadratic", vesk::Function(std::move(square)), {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (vesk::Equality equality : {vesk::Equality::EqualToZero, vesk::Equality::LessThanOrEqualToZero}) {
            vesk::Constraint k;
            k.equality = equality;
            k.function = c.function;
            k.name = "row";
            for (const auto& [key, value] : c.parameters) k.parameters.emplace(key, value);
            k.description = c.description;
            InstanceBytesWriter by_body, by_row;
            by_body.define_constraint(by_body.add_constraint_body(k), 3, std::vector<int64_t>{1, 2});
            by_row.define_constraint(by_row.add_constraint_row(equality, c.function, c.parameters, "row", c.description), 3,
                                     std::vector<int64_t>{1, 2});
            vesk::v1::Instance tail;
            EXPECT_EQ(by_row.finish(tail), by_body.finish(tail));
        }
    }
}

TEST(InstanceBytesWriter, VariablesAreWrittenAsTheirRecords) {
    const double inf = std::numeric_limits<double>::infinity();
    using K = vesk::Kind;
    struct Case {
        const char* name;
        uint64_t id;
        K kind;
        double lower, upper;  // as given, before the kind's normalisation
        std::optional<double> fixed;
        std::string label;
        std::vector<int64_t> subscripts;
        std::string json;
        std::optional<std::string> description;
    };
    // Ascending ids: the cases also make one instance, in this order.
    const Case cases[] = {
        {"id 0, scalar, unbounded", 0, K::Continuous, -inf, inf, std::nullopt, "s", {}, "[]", std::nullopt},
        {"binary", 1, K::Binary, 0.0, 1.0, std::nullopt, "b", {2, 3}, "[2,3]", std::nullopt},
        {"binary held at one", 2, K::Binary, 0.5, 1.0, std::nullopt, "b", {4}, "[4]", "on"},
        {"integer, ends rounded inward", 3, K::Integer, -1.5, 7.5, std::nullopt, "n", {0}, "[0]", "count"},
        {"integer, a negative end rounded to zero", 4, K::Integer, -0.5, inf, std::nullopt, "n", {1}, "[1]", std::nullopt},
        {"continuous, half bounded", 5, K::Continuous, 0.0, inf, std::nullopt, "x", {0, 0}, "[0,0]", ""},
        {"semi-continuous", 6, K::SemiContinuous, 2.0, 5.0, std::nullopt, "sc", {1}, "[1]", std::nullopt},
        {"semi-integer", 7, K::SemiInteger, 1.2, 9.9, std::nullopt, "si", {1}, "[1]", std::nullopt},
        {"fixed", 8, K::Continuous, -inf, inf, 3.25, "x", {0, 1}, "[0,1]", std::nullopt},
        {"fixed at zero", 9, K::Integer, -4.0, 4.0, 0.0, "n", {2}, "[2]", std::nullopt},
        {"key tuple with text", 10, K::Continuous, -inf, inf, std::nullopt, "f", {1, 0}, "[1,\"a\\\"b\"]", std::nullopt},
        {"empty name", 11, K::Continuous, 1.0, 1.0, std::nullopt, "", {}, "[]", std::nullopt},
        {"large id and negative subscripts", uint64_t{1} << 62, K::Continuous, -inf, 0.0, std::nullopt, "x",
         {-1, std::numeric_limits<int64_t>::max()}, "[-1,9223372036854775807]", std::nullopt},
    };
    for (size_t chunk_bytes : {size_t{16} << 20, size_t{1}}) {
        InstanceBytesWriter writer(chunk_bytes);
        vesk::v1::Instance expected;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            auto made = vesk::DecisionVariable::create(vesk::VariableID(c.id), c.kind, vesk::Bound::unchecked(c.lower, c.upper),
                                                       c.fixed, vesk::ATol::default_());
            ASSERT_TRUE(made.ok()) << made.error().text();
            vesk::DecisionVariable v = std::move(made).value();
            v.name = c.label;
            v.subscripts = c.subscripts;
            v.parameters.emplace("subscripts", c.json);
            v.description = c.description;
            writer.add_variable(row_of(v));

            InstanceBytesWriter alone;
            alone.add_variable(row_of(v));
            vesk::v1::Instance one;
            one.decision_variables.push_back(vesk::to_v1(v));
            EXPECT_EQ(alone.finish(vesk::v1::Instance()), one.encode_to_vec());
            expected.decision_variables.push_back(vesk::to_v1(std::move(v)));
        }
        EXPECT_EQ(writer.finish(vesk::v1::Instance()), expected.encode_to_vec());
    }
}

TEST(RecordSpool, MovedIntoTheOutputInOrderOnAnyThreadCount) {
    // Records of 1 KiB in small chunks, one record larger than several copy
    // pieces in a chunk of its own, and more small ones after it.
    const auto [records, expected] =
        sized_records(300, [](size_t k) { return k == 100 ? (size_t{5} << 20) + 3 : 1024 + k % 7; });
    const FamilyPartSettings was = family_part_settings();
    for (size_t threads : {1, 2, 4}) {
        SCOPED_TRACE(threads);
        set_family_part_settings(FamilyPartSettings{threads, was.rows, was.min_rows});
        RecordSpool spool(size_t{64} << 10);
        for (const auto& r : records) spool.append(r);
        ASSERT_GT(spool.chunk_count(), 4u);
        expect_moved_between_guards(spool, expected);
    }
    set_family_part_settings(was);
}

TEST(RecordSpool, AFewRecordsTakeASmallFirstChunkAndLaterOnesFullChunks) {
    // Spools of the default chunk size: a few records stay in a first chunk
    // far smaller than that size (no huge page taken for them); the record
    // that does not fit in it starts a full chunk, which holds the rest.
    const auto [records, expected] = sized_records(40, [](size_t k) { return k == 20 ? size_t{48} << 10 : 1000 + k; });
    const FamilyPartSettings was = family_part_settings();
    for (size_t threads : {1, 2, 4}) {
        SCOPED_TRACE(threads);
        set_family_part_settings(FamilyPartSettings{threads, was.rows, was.min_rows});
        RecordSpool spool;
        for (size_t k = 0; k < records.size(); ++k) {
            spool.append(records[k]);
            if (k == 19) {
                EXPECT_EQ(spool.chunk_count(), 1u);
            }
        }
        EXPECT_EQ(spool.chunk_count(), 2u);
        expect_moved_between_guards(spool, expected);
    }
    set_family_part_settings(was);
}

TEST(RecordBatch, ShortRecordsOfOneShapeAreTheRecordsWrittenWhole) {
    // Rows in runs of one shape whose values cross the points where a
    // varint, a decimal text or a coefficient changes; each run keeps its
    // lengths for a few rows. One batch takes them all; the same rows, each
    // in a batch of its own (written whole), are the reference.
    std::mt19937_64 random(46);
    auto pick = [&](std::initializer_list<int64_t> values) {
        return values.begin()[random() % values.size()];
    };
    const std::string names[] = {"c", "capacity"};
    const std::optional<std::string> descriptions[] = {std::nullopt, "rows"};
    struct Row {
        uint64_t id;
        vesk::Equality equality;
        std::vector<LinearRow::Term> terms;
        std::vector<int64_t> integers;
        size_t name;
        size_t description;
    };
    std::vector<Row> rows;
    uint64_t id = 120;
    for (int run = 0; run < 60; ++run) {
        const size_t variables = 1 + random() % 4;
        const int64_t base = pick({0, 1, 100, 127, 16380, 1 << 21});
        const double coefficient = pick({0, 1, 2}) * 0.5 - 0.5;
        const int64_t constant_at = pick({-1, 0, 1});
        const int64_t integer = pick({-1, 0, 7, 95, 126, 16383, 999999});
        const size_t integers = random() % 4;
        const auto equality = run % 3 ? vesk::Equality::LessThanOrEqualToZero : vesk::Equality::EqualToZero;
        const size_t name = random() % 2;
        const size_t description = random() % 2;
        for (int k = 0; k < 6; ++k, ++id) {
            Row row{id, equality, {}, {}, name, description};
            if (constant_at == 0) {
                row.terms.emplace_back(vesk::LinearKey::constant(),
                                       vesk::Coefficient::unchecked(k % 4 == 3 ? 0.0 : 1.5 * k - 4.0));
            }
            for (size_t v = 0; v < variables; ++v) {
                const uint64_t var = static_cast<uint64_t>(base) + 3 * v + static_cast<uint64_t>(k);
                row.terms.emplace_back(vesk::LinearKey::variable(vesk::VariableID{var}),
                                       vesk::Coefficient::unchecked(k == 4 && v == 0 ? 3.0 : coefficient + double(v)));
            }
            if (constant_at == 1) {
                row.terms.emplace_back(vesk::LinearKey::constant(), vesk::Coefficient::unchecked(double(k) - 2.0));
            }
            for (size_t i = 0; i < integers; ++i) row.integers.push_back(integer + k + static_cast<int64_t>(i));
            rows.push_back(std::move(row));
        }
    }
    InstanceBytesWriter together, apart;
    InstanceBytesWriter::RecordBatch batch(size_t{4} << 10);
    // The one batch is handed its texts in one pair of strings, rewritten row by row.
    std::string name;
    std::optional<std::string> description;
    for (const Row& r : rows) {
        name = names[r.name];
        description = descriptions[r.description];
        batch.add_short(r.id, r.equality, r.terms, r.integers, name, description);
        InstanceBytesWriter::RecordBatch one(size_t{4} << 10);
        one.add_short(r.id, r.equality, r.terms, r.integers, names[r.name], descriptions[r.description]);
        apart.add_batch(std::move(one));
    }
    together.add_batch(std::move(batch));
    vesk::v1::Instance tail;
    const vesk::v1::Bytes expected = apart.finish(tail);
    EXPECT_EQ(together.finish(tail), expected);
    // Measured row by row (lengths only), then written at their place in
    // room of exactly that size: the same records. A writer holds one name
    // and description: one writer of each kind per pair of them.
    std::vector<InstanceBytesWriter::PlacedWriter> measurers, placers;
    for (const std::string& n : names) {
        for (const std::optional<std::string>& d : descriptions) {
            measurers.emplace_back(n, d);
            placers.emplace_back(n, d);
        }
    }
    auto texts_of = [](const Row& r) { return r.name * 2 + r.description; };
    uint64_t measured = 0;
    for (const Row& r : rows) measured += measurers[texts_of(r)].measure_short(r.id, r.equality, r.terms, r.integers);
    const vesk::v1::Bytes tail_alone = InstanceBytesWriter().finish(tail);
    ASSERT_EQ(measured + tail_alone.size(), expected.size());
    std::vector<uint8_t> placed(measured + 1, 0xee);
    uint8_t* at = placed.data();
    for (const Row& r : rows) {
        at = placers[texts_of(r)].place_short(at, placed.data() + measured, r.id, r.equality, r.terms, r.integers);
    }
    EXPECT_EQ(at, placed.data() + measured);
    EXPECT_TRUE(std::equal(placed.begin(), placed.end() - 1, expected.begin()));
    EXPECT_EQ(placed.back(), 0xee);
    // Room too small for a record is refused, never written past.
    const Row& first = rows.front();
    InstanceBytesWriter::PlacedWriter cramped(names[first.name], descriptions[first.description]);
    std::vector<uint8_t> room(8, 0xee);
    EXPECT_THROW(cramped.place_short(room.data(), room.data() + 4, first.id, first.equality, first.terms, first.integers),
                 InternalError);
    EXPECT_TRUE(std::all_of(room.begin(), room.end(), [](uint8_t b) { return b == 0xee; }));
    // One constraint record per row.
    wire::WireReader reader(std::string_view(reinterpret_cast<const char*>(expected.data()), expected.size()));
    size_t records = 0;
    while (!reader.at_end()) {
        auto field = reader.next();
        ASSERT_TRUE(field.ok());
        records += field->number == 4 ? 1 : 0;
    }
    EXPECT_EQ(records, rows.size());
}

// A family's row written whole against the same constraint written from its
// body, with and without a description; the row's terms are added here.
void expect_written_whole_as_its_body(FamilyRow row, const std::vector<LinearRow::Term>& terms, const std::string& name,
                                      const std::vector<std::pair<std::string, std::string>>& parameters) {
    row.is_linear = true;
    row.linear.make_linear(terms.size());
    for (const LinearRow::Term& t : terms) row.linear.add_term(t.first, t.second);
    ASSERT_EQ(row.linear.terms().size(), terms.size());
    row.id_known = true;
    for (const std::optional<std::string>& description : {std::optional<std::string>(), std::optional<std::string>("rows")}) {
        InstanceBytesWriter whole, by_body;
        whole.add_family_record(row, name, description);

        vesk::Constraint k;
        k.equality = row.equality;
        vesk::Linear map;
        for (const LinearRow::Term& t : terms) map.add_term(t.first, t.second);
        k.function = vesk::Function(std::move(map));
        k.name = name;
        for (const auto& [key, value] : parameters) k.parameters.emplace(key, value);
        k.description = description;
        by_body.define_constraint(by_body.add_constraint_body(k), row.id, row.integers);
        vesk::v1::Instance tail;
        EXPECT_EQ(whole.finish(tail), by_body.finish(tail));
    }
}

TEST(InstanceBytesWriter, ShortRowsWrittenWholeAreTheirConstraintsBodies) {
    // A family's short row written whole (its term records written once and
    // copied into the record) against the same constraint written from its
    // body: variable 0, zero coefficients, the constant anywhere among the
    // terms or zero, ids of every varint length, and the most terms a short row has.
    using Term = LinearRow::Term;
    auto var = [](uint64_t id, double c) { return Term(vesk::LinearKey::variable(vesk::VariableID(id)), vesk::Coefficient::unchecked(c)); };
    auto constant = [](double c) { return Term(vesk::LinearKey::constant(), vesk::Coefficient::unchecked(c)); };
    std::vector<Term> longest;
    for (uint64_t k = 0; k < 64; ++k) longest.push_back(var(k * k * k * k * k * 977 + 1, k % 3 ? -0.25 * double(k) : 1.0));
    std::vector<Term> longest_with_constant = longest;
    longest_with_constant.insert(longest_with_constant.begin() + 30, constant(-1e300));
    struct Case {
        const char* name;
        std::vector<Term> terms;
        std::vector<int64_t> integers;
    };
    const Case cases[] = {
        {"variable 0 and a constant last", {var(0, 1.0), var(7, -0.5), constant(4.0)}, {3}},
        {"the constant first", {constant(-2.5), var(127, 1.0), var(128, 2.0)}, {0, -1}},
        {"the constant among the terms", {var(16383, 1.0), constant(0.5), var(16384, -1.0)}, {95, 126, 999999}},
        {"a zero constant and a zero coefficient", {var(5, 0.0), constant(0.0), var(uint64_t{1} << 62, 3.0)}, {}},
        {"one variable", {var(1, 1.0)}, {std::numeric_limits<int64_t>::min()}},
        {"the most terms", longest, {1, 2}},
        {"the most terms and a constant", longest_with_constant, {7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FamilyRow row;
        row.equality = vesk::Equality::LessThanOrEqualToZero;
        row.integer_parameters = true;
        row.integers = c.integers;
        row.id = 300;
        std::vector<std::pair<std::string, std::string>> parameters;
        for (size_t i = 0; i < c.integers.size(); ++i) parameters.emplace_back("forall." + std::to_string(i), std::to_string(c.integers[i]));
        expect_written_whole_as_its_body(std::move(row), c.terms, "flow", parameters);
    }
}

TEST(InstanceBytesWriter, ShortRowsOfTextParametersWrittenWholeAreTheirConstraintsBodies) {
    // A family's short row of text parameters (labels' texts) written whole
    // against the same constraint written from its body: no parameters,
    // empty texts, an entry longer than 127 bytes, entries that just fit the
    // short record's room and ones that do not, twelve of them, subscripts
    // of every count.
    using Term = LinearRow::Term;
    auto var = [](uint64_t id, double c) { return Term(vesk::LinearKey::variable(vesk::VariableID(id)), vesk::Coefficient::unchecked(c)); };
    auto constant = [](double c) { return Term(vesk::LinearKey::constant(), vesk::Coefficient::unchecked(c)); };
    using Texts = std::vector<std::pair<std::string, std::string>>;
    // Entries of 2 + 10 + 2 + 18 = 32 bytes each: ten fill 320 bytes, eleven 352.
    auto entries = [](size_t n) {
        Texts t;
        for (size_t i = 0; i < n; ++i) t.emplace_back("forall." + std::string(3, char('a' + i)), '"' + std::string(16, 'x') + '"');
        return t;
    };
    Texts twelve;
    for (int i = 0; i < 12; ++i) twelve.emplace_back("forall." + std::to_string(i), "\"s" + std::to_string(i) + "\"");
    std::sort(twelve.begin(), twelve.end());
    struct Case {
        const char* name;
        std::vector<Term> terms;
        Texts texts;
        std::vector<int64_t> subscripts;
    };
    const Case cases[] = {
        {"two labels", {var(3, 1.0), var(90, -1.0)}, {{"forall.0", "\"s3\""}, {"forall.1", "\"c17\""}}, {3, 17}},
        {"no parameters", {var(1, 2.0), constant(-1.0)}, {}, {}},
        {"empty texts", {constant(0.5), var(200, 1.0)}, {{"", ""}, {"forall.1", ""}}, {0, 1, 2}},
        {"an entry over 127 bytes", {var(5, 1.0)}, {{"forall.0", '"' + std::string(150, 'q') + '"'}}, {4}},
        {"entries that fill the room", {var(5, 1.0), var(6, 1.0)}, entries(10), {1}},
        {"entries past the room", {var(5, 1.0), var(6, 1.0)}, entries(11), {1}},
        {"twelve parameters", {var(8, -3.0)}, twelve, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FamilyRow row;
        row.equality = vesk::Equality::EqualToZero;
        row.integer_parameters = false;
        row.parameters = c.texts;
        row.integers = c.subscripts;
        row.id = 129;
        expect_written_whole_as_its_body(std::move(row), c.terms, "link", c.texts);
    }
}

TEST(InstanceBytesWriter, RowsViewingTheirParameterTextsAreWrittenAsRowsHoldingThem) {
    // A row whose parameter texts are only viewed (FamilyRow::parameter_texts)
    // against the same row holding them as key and value pairs: written whole
    // (short, texts whose entries' lengths take one byte or two, past the
    // short record's room, with more terms than a short row has), written
    // with its id unknown, and as a constraint.
    using Term = LinearRow::Term;
    auto var = [](uint64_t id, double c) { return Term(vesk::LinearKey::variable(vesk::VariableID(id)), vesk::Coefficient::unchecked(c)); };
    std::vector<Term> long_row;
    for (uint64_t k = 0; k < 70; ++k) long_row.push_back(var(3 * k + 1, 1.0));
    struct Case {
        const char* name;
        std::vector<Term> terms;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {"two labels", {var(3, 1.0), var(90, -1.0)}, {"\"s3\"", "\"c17\""}},
        {"an integer among labels", {var(0, 2.0)}, {"\"a\"", "4", "\"q\\\"t\""}},
        {"a text over 127 bytes", {var(5, 1.0)}, {'"' + std::string(150, 'q') + '"'}},
        // An entry's length takes one byte up to a text of 115 bytes.
        {"texts about an entry's one-byte length", {var(5, 1.0)},
         {'"' + std::string(113, 'a') + '"', '"' + std::string(114, 'b') + '"'}},
        {"ten texts past the room", {var(5, 1.0), var(6, 1.0)}, std::vector<std::string>(10, '"' + std::string(30, 'x') + '"')},
        {"a long row", long_row, {"\"s\"", "\"c\""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<std::string, std::string>> pairs;
        std::vector<std::string_view> views;
        for (size_t i = 0; i < c.texts.size(); ++i) {
            pairs.emplace_back("forall." + std::to_string(i), c.texts[i]);
            views.push_back(c.texts[i]);
        }
        auto row_of = [&](bool viewed) {
            FamilyRow row;
            row.equality = vesk::Equality::LessThanOrEqualToZero;
            row.is_linear = true;
            row.linear.make_linear(c.terms.size());
            for (const Term& t : c.terms) row.linear.add_term(t.first, t.second);
            row.integers = {1, 2};
            row.id = 77;
            row.id_known = true;
            if (viewed) {
                set_family_row_parameter_texts(views, row);
                EXPECT_EQ(row.parameter_texts.size(), views.size());
            } else {
                row.parameters = pairs;
            }
            return row;
        };
        const FamilyRow held = row_of(false);
        FamilyRow viewed = row_of(true);
        InstanceBytesWriter a, b;
        a.add_family_record(held, "link", std::nullopt);
        b.add_family_record(viewed, "link", std::nullopt);
        a.define_constraint(a.add_family_row(held, "link", std::string("rows")), 78, held.integers);
        b.define_constraint(b.add_family_row(viewed, "link", std::string("rows")), 78, viewed.integers);
        vesk::v1::Instance tail;
        EXPECT_EQ(a.finish(tail), b.finish(tail));
        const vesk::Constraint constraint = family_row_constraint(viewed, "link", std::nullopt);
        EXPECT_EQ(constraint.parameters.size(), pairs.size());
        for (const auto& [key, value] : pairs) {
            auto it = constraint.parameters.find(key);
            ASSERT_NE(it, constraint.parameters.end()) << key;
            EXPECT_EQ(it->second, value);
        }
        EXPECT_TRUE(viewed.parameter_texts.empty());
    }
}

TEST(InstanceBytesWriter, RowsOfViewedTextsOneAfterAnotherAreWrittenAsRowsHoldingThem) {
    // Runs of short rows viewing their parameter texts, written one after
    // another by one writer (and into a batch), where a row of the last one's
    // shape is that record copied and patched, against the same rows holding
    // their texts as key and value pairs: ids, variable ids and subscripts
    // crossing varint lengths, texts changing length or not, coefficients,
    // a constant, the equality, the name and the description changing now
    // and then, and texts the short record does not frame itself. Then the
    // same with subscripts that take other lengths from row to row (small
    // and large ones mixed, as positions of labels met out of order are) and
    // long texts that bring records about the 128 bytes where the record's
    // own length takes a second byte.
    std::mt19937_64 random(8484);
    auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
    const std::string names[] = {"link", "flow"};
    const std::optional<std::string> descriptions[] = {std::nullopt, std::string("rows")};
    for (const bool mixed : {false, true})
    for (const uint64_t start : {uint64_t{1}, uint64_t{100}, uint64_t{16360}, (uint64_t{1} << 21) - 30}) {
        SCOPED_TRACE(testing::Message() << start << (mixed ? " mixed" : ""));
        for (int round = 0; round < 4; ++round) {
            std::vector<FamilyRow> held;
            std::vector<std::vector<std::string>> texts;
            std::vector<std::pair<int, int>> labels;  // the name's and the description's
            uint64_t variable = start + 40 * static_cast<uint64_t>(round);
            int64_t subscript = static_cast<int64_t>(start % 200);
            size_t arity = 2;
            int name = 0, description = 0;
            double coefficient = 1.0;
            for (uint64_t k = 0; k < 60; ++k) {
                if (chance(5)) arity = 1 + random() % 3;
                if (chance(5)) name = 1 - name;
                if (chance(5)) description = 1 - description;
                if (chance(5)) coefficient = coefficient == 1.0 ? -2.5 : 1.0;
                variable += 1 + random() % 3;
                subscript += static_cast<int64_t>(random() % 5);
                std::vector<std::string> row_texts;
                for (size_t i = 0; i < arity; ++i) {
                    const uint64_t digits = chance(70) ? 2 : 1 + random() % 4;
                    std::string text = "\"" + std::string(1, static_cast<char>('a' + i)) + std::string(digits, static_cast<char>('0' + k % 10)) + "\"";
                    if (chance(2)) text = chance(50) ? std::string() : '"' + std::string(120, 'w') + '"';
                    if (mixed && i == 0 && chance(30)) text = '"' + std::string(44 + 9 * static_cast<size_t>(round), 'm') + '"';
                    row_texts.push_back(std::move(text));
                }
                texts.push_back(std::move(row_texts));
                labels.emplace_back(name, description);
                FamilyRow row;
                row.equality = chance(10) ? vesk::Equality::EqualToZero : vesk::Equality::LessThanOrEqualToZero;
                row.is_linear = true;
                row.linear.make_linear(3);
                if (chance(10)) row.linear.add_term(vesk::LinearKey::constant(), vesk::Coefficient::unchecked(-4.0));
                row.linear.add_term(vesk::LinearKey::variable(vesk::VariableID(variable)), vesk::Coefficient::unchecked(coefficient));
                row.linear.add_term(vesk::LinearKey::variable(vesk::VariableID(variable / 7 + 1)), vesk::Coefficient::unchecked(-1.0));
                for (size_t i = 0; i < arity; ++i) {
                    int64_t integer = subscript + static_cast<int64_t>(i) * 60;
                    if (mixed && chance(40)) integer = chance(50) ? integer % 100 : integer + (chance(50) ? 128 : 16384);
                    row.integers.push_back(integer);
                }
                row.id = start + k;
                row.id_known = true;
                held.push_back(row);
            }
            // `in_families` begins a family at each change of the name or the
            // description, but passes every seventh row a copy of them (which
            // ends the family); `begun_once` begins one family of the first
            // name and description and passes every row its own.
            InstanceBytesWriter by_pairs, one_by_one, batched, in_families, begun_once;
            begun_once.begin_family(names[0], descriptions[0]);
            InstanceBytesWriter::RecordBatch batch;
            for (size_t k = 0; k < held.size(); ++k) {
                const std::string& row_name = names[labels[k].first];
                const std::optional<std::string>& row_description = descriptions[labels[k].second];
                if (k == 0 || labels[k] != labels[k - 1]) in_families.begin_family(row_name, row_description);
                const std::string name_copy = row_name;
                const std::optional<std::string> description_copy = row_description;
                std::vector<std::string_view> views(texts[k].begin(), texts[k].end());
                held[k].integer_parameters = false;
                for (size_t i = 0; i < texts[k].size(); ++i) held[k].parameters.emplace_back("forall." + std::to_string(i), texts[k][i]);
                FamilyRow row = held[k];
                set_family_row_parameter_texts(views, row);
                by_pairs.add_family_record(held[k], row_name, row_description);
                one_by_one.add_family_record(row, row_name, row_description);
                batch.add(row, row_name, row_description);
                if (k % 7 == 6) {
                    in_families.add_family_record(row, name_copy, description_copy);
                } else {
                    in_families.add_family_record(row, row_name, row_description);
                }
                begun_once.add_family_record(row, row_name, row_description);
            }
            batched.add_batch(std::move(batch));
            vesk::v1::Instance tail;
            const vesk::v1::Bytes expected = by_pairs.finish(tail);
            EXPECT_EQ(one_by_one.finish(tail), expected);
            EXPECT_EQ(batched.finish(tail), expected);
            EXPECT_EQ(in_families.finish(tail), expected);
            EXPECT_EQ(begun_once.finish(tail), expected);
        }
    }
}

TEST(InstanceBytesWriter, RowsOfViewedTextsWhoseSubscriptsChangeLengthAreWrittenAsRowsHoldingThem) {
    // Rows of one shape but for their subscripts, whose varints take one to
    // four bytes from row to row, with texts of every framed length: records
    // on both sides of 128 bytes, where the record's length takes a second
    // byte, and of the subscripts' own length.
    const std::vector<std::vector<int64_t>> subscripts = {
        {5}, {300}, {5}, {20000}, {3000000}, {7}, {127}, {128}, {16383}, {16384}, {1}};
    for (size_t len = 1; len < 116; ++len) {
        for (const size_t arity : {size_t{1}, size_t{2}, size_t{10}}) {
            SCOPED_TRACE(testing::Message() << len << " " << arity);
            const std::vector<std::string> texts(arity, std::string(len, 't'));
            std::vector<std::string_view> views(texts.begin(), texts.end());
            InstanceBytesWriter by_pairs, viewed;
            uint64_t id = 120;
            for (size_t k = 0; k < subscripts.size() * 2; ++k) {
                FamilyRow row;
                row.equality = vesk::Equality::LessThanOrEqualToZero;
                row.is_linear = true;
                row.linear.make_linear(2);
                row.linear.add_term(vesk::LinearKey::variable(vesk::VariableID(3 + k)), vesk::Coefficient::unchecked(1.0));
                row.linear.add_term(vesk::LinearKey::variable(vesk::VariableID(2)), vesk::Coefficient::unchecked(-1.0));
                // A subscript per text, the first one changing; all of them in the second half.
                for (size_t i = 0; i < arity; ++i) {
                    row.integers.push_back(i == 0 || k >= subscripts.size() ? subscripts[k % subscripts.size()][0] : 9);
                }
                row.id = id++;
                row.id_known = true;
                row.integer_parameters = false;
                FamilyRow held = row;
                for (size_t i = 0; i < arity; ++i) held.parameters.emplace_back("forall." + std::to_string(i), texts[i]);
                set_family_row_parameter_texts(views, row);
                by_pairs.add_family_record(held, "link", std::nullopt);
                viewed.add_family_record(row, "link", std::nullopt);
            }
            vesk::v1::Instance tail;
            EXPECT_EQ(viewed.finish(tail), by_pairs.finish(tail));
        }
    }
}

TEST(InstanceBytesWriter, RowsOfViewedTextsTheShortRecordDoesNotFrameAmongOnesItFramesAreWrittenAsRowsHoldingThem) {
    // Rows with as many texts as the rows about them, whose texts the short
    // record cannot frame (a text of 116 bytes, an empty one, ten that pass
    // its room by a byte), between rows of texts it frames, some at its very
    // limits: the rows holding their texts as key and value pairs.
    auto texts_of = [](size_t count, size_t len) { return std::vector<std::string>(count, std::string(len, 'q')); };
    const std::vector<std::vector<std::vector<std::string>>> cases = {
        {{"\"s1\"", "\"c12\""}, {"\"s1\"", "\"c13\""}, {"\"s1\"", '"' + std::string(114, 'w') + '"'},
         {"\"s1\"", "\"c14\""}, {"\"s2\"", ""}, {"\"s2\"", "\"c15\""}, {"\"s2\"", "\"c16\""}},
        {texts_of(10, 20), texts_of(10, 20), texts_of(10, 21), texts_of(10, 20), texts_of(10, 21), texts_of(10, 21),
         texts_of(10, 20)},
        {texts_of(1, 115), texts_of(1, 116), texts_of(1, 115), texts_of(1, 115), texts_of(1, 116)},
    };
    for (size_t c = 0; c < cases.size(); ++c) {
        SCOPED_TRACE(c);
        InstanceBytesWriter by_pairs, viewed;
        uint64_t id = 126;
        for (size_t k = 0; k < cases[c].size(); ++k) {
            const std::vector<std::string>& texts = cases[c][k];
            std::vector<std::string_view> views(texts.begin(), texts.end());
            FamilyRow row;
            row.equality = vesk::Equality::LessThanOrEqualToZero;
            row.is_linear = true;
            row.linear.make_linear(2);
            row.linear.add_term(vesk::LinearKey::variable(vesk::VariableID(40 + k)), vesk::Coefficient::unchecked(1.0));
            row.linear.add_term(vesk::LinearKey::variable(vesk::VariableID(2)), vesk::Coefficient::unchecked(-1.0));
            for (size_t i = 0; i < texts.size(); ++i) row.integers.push_back(static_cast<int64_t>(3 * k + i));
            row.id = id++;
            row.id_known = true;
            row.integer_parameters = false;
            FamilyRow held = row;
            for (size_t i = 0; i < texts.size(); ++i) held.parameters.emplace_back("forall." + std::to_string(i), texts[i]);
            set_family_row_parameter_texts(views, row);
            by_pairs.add_family_record(held, "link", std::nullopt);
            viewed.add_family_record(row, "link", std::nullopt);
        }
        vesk::v1::Instance tail;
        EXPECT_EQ(viewed.finish(tail), by_pairs.finish(tail));
    }
}

TEST(PlacedWriter, ARunIsMeasuredAndWrittenAsItsRowsOneByOne) {
    // Runs whose row ids, variable ids (up or down) and last integer cross
    // varint lengths, decimal lengths, zero and the ends of their ranges in
    // mid-run, then random ones about such points; the same rows measured
    // and written one by one are the reference.
    constexpr uint64_t kTop = uint64_t{1} << 63;
    struct Case {
        uint64_t id;
        std::vector<std::pair<uint64_t, int64_t>> variables;  // first id, step
        std::optional<std::pair<int64_t, int64_t>> constant;  // first, step
        std::vector<int64_t> integers;
        uint64_t count;
    };
    const int64_t max = std::numeric_limits<int64_t>::max();
    const int64_t min = std::numeric_limits<int64_t>::min();
    std::vector<Case> cases = {
        {0, {{1, 1}}, std::nullopt, {-3}, 300},
        {100, {{120, 1}, {16000, 3}, {20000, -7}}, std::pair{5, 2}, {4, -1005}, 2500},
        {16370, {{300, -1}}, std::pair{-4000, -3}, {7, 120}, 290},
        {kTop - 50, {{kTop - 100, 1}, {kTop + 1000, -1}}, std::nullopt, {max - 200}, 200},
        {1, {{5, 0}, {(uint64_t{1} << 21) - 10, 1}}, std::pair{1, 0}, {min, 99990}, 40},
        {7, {{1, 0}}, std::nullopt, {min}, 3},
        {9, {{2, 1}}, std::pair{-1, -1}, {-1000000000000000001}, 5},
        {5, {{0, 1}, {40, 2}}, std::pair{3, 1}, {0, -2}, 20},
    };
    std::mt19937_64 random(4646);
    auto pick = [&](std::initializer_list<int64_t> values) { return values.begin()[random() % values.size()]; };
    auto near = [&](int64_t v) { return v + static_cast<int64_t>(random() % 9) - 4; };
    for (int k = 0; k < 200; ++k) {
        Case c;
        c.count = 1 + random() % 400;
        const auto span = static_cast<int64_t>(c.count);
        c.id = static_cast<uint64_t>(std::max<int64_t>(1, near(pick({1, 128, 16384, 1 << 21, 1 << 28})) - span / 2));
        for (size_t v = 1 + random() % 4; v-- > 0;) {
            const int64_t step = pick({-3, -1, 0, 1, 1, 2, 7});
            // Up to the edge of a length in mid-run; never below 1.
            int64_t first = near(pick({1, 128, 16384, 1 << 21, 1 << 28})) - step * span / 2;
            first = std::max(first, 1 + std::max<int64_t>(0, -step) * span);
            c.variables.emplace_back(static_cast<uint64_t>(first), step);
        }
        if (random() % 3 != 0) {
            // A constant that keeps its sign along the run (zero all along, or off zero).
            const int64_t step = pick({-5, -1, 0, 1, 3});
            int64_t first = pick({-1, 1, 1000, -99999});
            if (first > 0 && step < 0) first += -step * span;
            if (first < 0 && step > 0) first -= step * span;
            c.constant = random() % 8 == 0 ? std::pair<int64_t, int64_t>{0, 0} : std::pair{first, step};
        }
        for (size_t i = 1 + random() % 3; i-- > 0;) c.integers.push_back(near(pick({-10, -100, 0, 10, 100, 128, 1000, 16384})));
        c.integers.back() -= span / 2;
        cases.push_back(std::move(c));
    }
    for (const Case& c : cases) {
        std::vector<LinearRow::Term> terms;
        std::vector<int64_t> steps;
        for (const auto& [first, step] : c.variables) {
            terms.emplace_back(vesk::LinearKey::variable(vesk::VariableID{first}), vesk::Coefficient::unchecked(2.5));
            steps.push_back(step);
        }
        if (c.constant) {
            terms.emplace_back(vesk::LinearKey::constant(), vesk::Coefficient::unchecked(double(c.constant->first)));
            steps.push_back(0);
        }
        const std::string name = "c";
        const std::optional<std::string> description;
        InstanceBytesWriter::PlacedWriter alone(name, description), run(name, description);
        InstanceBytesWriter::PlacedWriter alone_placed(name, description), run_placed(name, description);
        // A row of another shape before the run: the writers start from the shape it leaves.
        const std::vector<LinearRow::Term> before{
            {vesk::LinearKey::variable(vesk::VariableID{3}), vesk::Coefficient::unchecked(1.0)}};
        const std::vector<int64_t> before_integers(c.integers.size(), 0);
        const uint64_t before_size = alone.measure_short(c.id + 1, vesk::Equality::EqualToZero, before, before_integers);
        EXPECT_EQ(run.measure_short(c.id + 1, vesk::Equality::EqualToZero, before, before_integers), before_size);
        std::vector<std::vector<LinearRow::Term>> rows;
        std::vector<std::vector<int64_t>> row_integers;
        uint64_t expected = 0;
        std::vector<LinearRow::Term> row = terms;
        std::vector<int64_t> integers = c.integers;
        for (uint64_t k = 0; k < c.count; ++k) {
            for (size_t t = 0; t < c.variables.size(); ++t) {
                row[t].first = vesk::LinearKey::variable(
                    vesk::VariableID{c.variables[t].first + k * static_cast<uint64_t>(c.variables[t].second)});
            }
            if (c.constant) {
                row.back().second = vesk::Coefficient::unchecked(
                    double(c.constant->first + static_cast<int64_t>(k) * c.constant->second));
            }
            integers.back() = c.integers.back() + static_cast<int64_t>(k);
            expected += alone.measure_short(c.id + k, vesk::Equality::LessThanOrEqualToZero, row, integers);
            rows.push_back(row);
            row_integers.push_back(integers);
        }
        const int64_t constant = c.constant ? c.constant->first : 0;
        const int64_t constant_step = c.constant ? c.constant->second : 0;
        EXPECT_EQ(run.measure_short_run(c.id, vesk::Equality::LessThanOrEqualToZero, terms, steps, constant,
                                        constant_step, c.integers, c.count),
                  expected)
            << "the run from row id " << c.id;
        // Both writers end with the shape of the run's last row.
        EXPECT_EQ(run.measure_short(c.id + c.count, vesk::Equality::LessThanOrEqualToZero, row, integers),
                  alone.measure_short(c.id + c.count, vesk::Equality::LessThanOrEqualToZero, row, integers));
        // Written: the row before, the run, and a row of the last one's
        // shape after it, between guard bytes.
        const uint64_t total = before_size + 2 * expected;
        std::vector<uint8_t> one_by_one(total, 0xee), whole(total + 2, 0xee);
        uint8_t* at = one_by_one.data();
        uint8_t* const stop = one_by_one.data() + total;
        at = alone_placed.place_short(at, stop, c.id + 1, vesk::Equality::EqualToZero, before, before_integers);
        for (uint64_t k = 0; k < c.count; ++k) {
            at = alone_placed.place_short(at, stop, c.id + k, vesk::Equality::LessThanOrEqualToZero, rows[k],
                                          row_integers[k]);
        }
        at = alone_placed.place_short(at, stop, c.id + c.count, vesk::Equality::LessThanOrEqualToZero, row, integers);
        const auto written = static_cast<size_t>(at - one_by_one.data());
        uint8_t* to = whole.data() + 1;
        uint8_t* const end = whole.data() + 1 + written;
        to = run_placed.place_short(to, end, c.id + 1, vesk::Equality::EqualToZero, before, before_integers);
        to = run_placed.place_short_run(to, end, c.id, vesk::Equality::LessThanOrEqualToZero, terms, steps, constant,
                                        constant_step, c.integers, c.count);
        to = run_placed.place_short(to, end, c.id + c.count, vesk::Equality::LessThanOrEqualToZero, row, integers);
        ASSERT_EQ(to, end) << "the run from row id " << c.id;
        EXPECT_TRUE(std::equal(one_by_one.begin(), one_by_one.begin() + static_cast<ptrdiff_t>(written), whole.begin() + 1))
            << "the run from row id " << c.id;
        EXPECT_EQ(whole.front(), 0xee);
        EXPECT_EQ(whole[written + 1], 0xee);
        // Room short of the run's last record is refused, never written past.
        if (expected > 0) {
            std::vector<uint8_t> cramped(expected + 1, 0xee);
            InstanceBytesWriter::PlacedWriter short_of(name, description);
            EXPECT_THROW(short_of.place_short_run(cramped.data(), cramped.data() + expected - 1, c.id,
                                                  vesk::Equality::LessThanOrEqualToZero, terms, steps, constant,
                                                  constant_step, c.integers, c.count),
                         InternalError);
            EXPECT_EQ(cramped[expected - 1], 0xee);
            EXPECT_EQ(cramped[expected], 0xee);
        }
    }
}

//! Parts of records made when written: part p is `sizes[p]` bytes of the value p + 1,
//! or a failure when `failing` names it.
class FakePlaced final : public PlacedRecords {
public:
    explicit FakePlaced(std::vector<size_t> sizes, size_t failing = SIZE_MAX) : m_sizes(std::move(sizes)), m_failing(failing) {}
    void write_part(size_t part, uint8_t* out, uint64_t size) override {
        if (part == m_failing) throw std::runtime_error("part failed");
        ASSERT_EQ(size, m_sizes[part]);
        std::fill(out, out + size, uint8_t(part + 1));
    }
    uint64_t part_elements(size_t) const override { return 1; }

private:
    std::vector<size_t> m_sizes;
    size_t m_failing;
};

TEST(RecordSpool, PlacedChunksAreWrittenAtTheirPlaceAmongCopiedOnes) {
    // Copied records and placed parts in turn, a large placed part among them;
    // moved into the output on any thread count, or made in chunks of their
    // own first (as the records are when read one by one).
    const std::vector<size_t> sizes = {700, (size_t{3} << 20) + 5, 1, 4096};
    const FamilyPartSettings was = family_part_settings();
    for (bool materialized : {false, true}) {
        for (size_t threads : {1, 2, 4}) {
            SCOPED_TRACE(threads);
            set_family_part_settings(FamilyPartSettings{threads, was.rows, was.min_rows});
            auto placed = std::make_shared<FakePlaced>(sizes);
            RecordSpool spool(size_t{64} << 10);
            std::vector<uint8_t> expected;
            for (size_t p = 0; p < sizes.size(); ++p) {
                const std::vector<uint8_t> record(300 + p, uint8_t(0x80 + p));
                spool.append(record);
                expected.insert(expected.end(), record.begin(), record.end());
                spool.add_placed(placed, p, sizes[p]);
                expected.insert(expected.end(), sizes[p], uint8_t(p + 1));
            }
            if (materialized) {
                spool.materialize();
                size_t at = 0;
                for (size_t c = 0; c < spool.chunk_count(); ++c) {
                    const auto chunk = spool.chunk(static_cast<uint32_t>(c));
                    ASSERT_TRUE(std::equal(chunk.begin(), chunk.end(), expected.begin() + at));
                    at += chunk.size();
                }
                EXPECT_EQ(at, expected.size());
            }
            expect_moved_between_guards(spool, expected);
        }
    }
    set_family_part_settings(was);
}

TEST(RecordSpool, APlacedPartThatFailsOnAnyThreadFailsTheMove) {
    const FamilyPartSettings was = family_part_settings();
    for (size_t threads : {1, 4}) {
        SCOPED_TRACE(threads);
        set_family_part_settings(FamilyPartSettings{threads, was.rows, was.min_rows});
        auto placed = std::make_shared<FakePlaced>(std::vector<size_t>(8, 1000), 5);
        RecordSpool spool;
        for (size_t p = 0; p < 8; ++p) spool.add_placed(placed, p, 1000);
        std::vector<uint8_t> out(8000);
        wire::WireWriter w(out.data());
        EXPECT_THROW(spool.move_into(w), std::runtime_error);
    }
    set_family_part_settings(was);
}


// A long run of terms, and the objective row it makes, run the interrupt
// check at one thread as often as the element-by-element road would (once a
// poll period): Ctrl-C does not wait for a row of 10^8 terms.
TEST(InstanceBytesWriter, ALongRunOfTermsAndItsRowArePolledAtOneThread) {
    constexpr uint64_t kPeriod = interrupt_detail::kPollPeriod;
    constexpr uint64_t kTerms = 64 * kPeriod;
    const FamilyPartSettings was = family_part_settings();
    set_family_part_settings(FamilyPartSettings{1, kPeriod, 2 * kPeriod});
    LinearRow row;
    row.make_linear(kTerms);
    {
        const test_support::CountedInterruptChecks counted;
        row.append_run(1, kTerms, 2.0);
        EXPECT_GE(counted.checks(), kTerms / kPeriod - 1);
    }
    ASSERT_EQ(row.terms().size(), kTerms);
    {
        // Measured and written in parts of a period each.
        const test_support::CountedInterruptChecks counted;
        InstanceBytesWriter writer;
        writer.set_objective(std::move(row));
        EXPECT_GT(writer.finish(vesk::v1::Instance()).size(), kTerms);
        EXPECT_GE(counted.checks(), 2 * kTerms / kPeriod - 2);
    }
    set_family_part_settings(was);
}

}  // namespace
}  // namespace tovelin::compiler::instance_bytes_test
