// bench/vesk/encode_bench.cpp - encoding a large instance against a plain memcpy.
//
// Builds a v1 instance with 10^6 binary decision variables and a quadratic
// objective of 10^7 terms, then times encode_to_vec (long fields on up to four
// threads), the same encoding on one thread, and copying the same number of
// bytes with memcpy into a fresh buffer of the same (uninitialised) kind (the
// floor for producing those bytes on one thread: most of it is the kernel's
// first touch of the pages). Prints the times and their ratios. Sizes can be
// scaled down with the first argument (a divisor), e.g. `vesk_encode_bench 10`.
//
// Configured with -DTOVELIN_BENCH_LIBPROTOBUF=ON (libprotobuf-dev and
// protobuf-compiler installed), it also builds the same instance in the classes
// that protoc generates from proto/vesk, checks that libprotobuf's
// SerializeToString writes the same bytes, and prints its time and the ratio of
// ours to it. Before timing it compares the bytes of random instances that use
// every field (maps of at most one entry, whose order libprotobuf does not
// keep, with keys and values other than their defaults, which libprotobuf
// writes in a map entry; no -0.0, which libprotobuf writes and the v1
// encoding leaves out),
// encoded on one and on several threads, with libprotobuf's. libprotobuf is
// never part of the library or its tests.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "vesk/v1/messages.h"

#ifdef TOVELIN_BENCH_LIBPROTOBUF
#include <random>
#include <string>

#include "vesk/v1/instance.pb.h"
#endif

using namespace tovelin::vesk;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Builds the same instance on each run for given sizes, so times from different runs refer to the
// same bytes.
v1::Instance make_instance(size_t variables, size_t terms) {
    v1::Instance inst;
    inst.decision_variables.reserve(variables);
    for (size_t i = 0; i < variables; ++i) {
        v1::DecisionVariable x;
        x.id = i;
        x.kind = v1::KIND_BINARY;
        x.bound = v1::Bound{0.0, 1.0};
        x.name = "x";
        // The variables share the name x, and the subscript, equal to the id, tells them apart.
        x.subscripts = {static_cast<int64_t>(i)};
        inst.decision_variables.push_back(std::move(x));
    }
    // Rows, columns and values are parallel arrays: entry k of each together forms one term, so
    // the three must keep the same length.
    v1::Quadratic q;
    q.rows.reserve(terms);
    q.columns.reserve(terms);
    q.values.reserve(terms);
    uint64_t state = 0x9e3779b97f4a7c15ull;
    for (size_t k = 0; k < terms; ++k) {
        // A linear congruential step that relies on uint64_t wrapping modulo 2^64, which is
        // defined behaviour and gives the same sequence on each platform.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // The indices come from the upper bits because the low bits of such a generator repeat
        // with a short period. After the shift by 40, 24 bits remain, about 16.7 million values,
        // enough to reach the 10^6 variables.
        uint64_t a = (state >> 20) % variables, b = (state >> 40) % variables;
        // The smaller index becomes the row and the larger the column: a = 7, b = 3 is stored as
        // row 3, column 7. Equal indices give a square term, and a pair drawn twice stays as two
        // terms.
        q.rows.push_back(a < b ? a : b);
        q.columns.push_back(a < b ? b : a);
        // The coefficients cycle through 1.0 to 7.0, so none of them is zero.
        q.values.push_back(1.0 + static_cast<double>(k % 7));
    }
    inst.objective = v1::Function{std::move(q)};
    inst.sense = v1::SENSE_MINIMIZE;
    // The hints are present but empty. In protobuf that is not the same as absent: a present empty
    // submessage still takes a tag and a zero length.
    inst.constraint_hints = v1::ConstraintHints{};
    return inst;
}

#ifdef TOVELIN_BENCH_LIBPROTOBUF
using Generated = ::vesk::v1::Instance;

// The target type is a template parameter because the generated classes use protobuf's own map
// type, which fills through operator[] just as a standard map does.
template <typename Map>
void copy_string_map(const v1::StringMap& from, Map* to) {
    for (const auto& [key, value] : from) (*to)[key] = value;
}

void copy_linear(const v1::Linear& from, ::vesk::v1::Linear* to) {
    // Protobuf counts repeated elements with int, hence the cast. Reserving first avoids regrowing
    // the field while the terms are added.
    to->mutable_terms()->Reserve(static_cast<int>(from.terms.size()));
    for (const v1::LinearTerm& t : from.terms) {
        ::vesk::v1::Linear_Term* g = to->add_terms();
        g->set_id(t.id);
        g->set_coefficient(t.coefficient);
    }
    to->set_constant(from.constant);
}

// The alternatives of the variant exclude each other, so at most one branch runs. If none matches,
// the target is left as the caller made it: a message that is present with nothing set inside.
void copy_function(const v1::Function& from, ::vesk::v1::Function* to) {
    if (const auto* c = std::get_if<double>(&from.function)) to->set_constant(*c);
    if (const auto* l = std::get_if<v1::Linear>(&from.function)) copy_linear(*l, to->mutable_linear());
    if (const auto* q = std::get_if<v1::Quadratic>(&from.function)) {
        ::vesk::v1::Quadratic* g = to->mutable_quadratic();
        g->mutable_rows()->Add(q->rows.begin(), q->rows.end());
        g->mutable_columns()->Add(q->columns.begin(), q->columns.end());
        g->mutable_values()->Add(q->values.begin(), q->values.end());
        // The mutable_ accessors create the submessage when called, so this one may be called only
        // when the source has a linear part. Otherwise an empty submessage would add bytes that
        // our encoding does not have.
        if (q->linear) copy_linear(*q->linear, g->mutable_linear());
    }
    if (const auto* p = std::get_if<v1::Polynomial>(&from.function)) {
        ::vesk::v1::Polynomial* g = to->mutable_polynomial();
        for (const v1::Monomial& m : p->terms) {
            ::vesk::v1::Monomial* gm = g->add_terms();
            gm->mutable_ids()->Add(m.ids.begin(), m.ids.end());
            gm->set_coefficient(m.coefficient);
        }
    }
}

// Used both for active constraints and for the constraint held inside a removed one.
void copy_constraint(const v1::Constraint& from, ::vesk::v1::Constraint* to) {
    to->set_id(from.id);
    // The cast passes the stored number through unchanged, with no check against the named enum
    // values.
    to->set_equality(static_cast<::vesk::v1::Constraint::Equality>(from.equality));
    if (from.function) copy_function(*from.function, to->mutable_function());
    copy_string_map(from.parameters, to->mutable_parameters());
    // An optional field is set only when the source holds a value, because setting it to an empty
    // string would still mark it as present and write it.
    if (from.name) to->set_name(*from.name);
    if (from.description) to->set_description(*from.description);
    to->mutable_subscripts()->Add(from.subscripts.begin(), from.subscripts.end());
}

//! Every field of `inst` in the generated classes.
Generated to_generated(const v1::Instance& inst) {
    Generated out;
    if (inst.description) {
        ::vesk::v1::InstanceDescription* d = out.mutable_description();
        if (inst.description->title) d->set_title(*inst.description->title);
        if (inst.description->description) d->set_description(*inst.description->description);
        for (const std::string& c : inst.description->contributors) d->add_contributors(c);
        if (inst.description->producer) d->set_producer(*inst.description->producer);
    }
    out.mutable_decision_variables()->Reserve(static_cast<int>(inst.decision_variables.size()));
    for (const v1::DecisionVariable& x : inst.decision_variables) {
        ::vesk::v1::DecisionVariable* y = out.add_decision_variables();
        y->set_id(x.id);
        y->set_kind(static_cast<::vesk::v1::DecisionVariable::Kind>(x.kind));
        if (x.bound) {
            y->mutable_bound()->set_lower(x.bound->lower);
            y->mutable_bound()->set_upper(x.bound->upper);
        }
        if (x.name) y->set_name(*x.name);
        y->mutable_subscripts()->Add(x.subscripts.begin(), x.subscripts.end());
        copy_string_map(x.parameters, y->mutable_parameters());
        if (x.description) y->set_description(*x.description);
        // The test is for presence, not for the value: a substituted value of 0.0 is copied too.
        if (x.substituted_value) y->set_substituted_value(*x.substituted_value);
    }
    if (inst.objective) copy_function(*inst.objective, out.mutable_objective());
    for (const v1::Constraint& c : inst.constraints) copy_constraint(c, out.add_constraints());
    out.set_sense(static_cast<::vesk::v1::Instance::Sense>(inst.sense));
    if (inst.parameters) {
        for (const auto& [key, value] : inst.parameters->entries) (*out.mutable_parameters()->mutable_entries())[key] = value;
    }
    // The message is created before the loops run, so hints without entries stay present. The
    // benchmark instance has such hints, and its bytes would differ if this were done per entry.
    if (inst.constraint_hints) {
        ::vesk::v1::ConstraintHints* h = out.mutable_constraint_hints();
        for (const v1::OneHot& o : inst.constraint_hints->one_hot_constraints) {
            ::vesk::v1::OneHot* g = h->add_one_hot_constraints();
            g->set_constraint_id(o.constraint_id);
            g->mutable_decision_variables()->Add(o.decision_variables.begin(), o.decision_variables.end());
        }
        for (const v1::Sos1& o : inst.constraint_hints->sos1_constraints) {
            ::vesk::v1::Sos1* g = h->add_sos1_constraints();
            g->set_binary_constraint_id(o.binary_constraint_id);
            g->mutable_big_m_constraint_ids()->Add(o.big_m_constraint_ids.begin(), o.big_m_constraint_ids.end());
            g->mutable_decision_variables()->Add(o.decision_variables.begin(), o.decision_variables.end());
        }
    }
    for (const v1::RemovedConstraint& r : inst.removed_constraints) {
        ::vesk::v1::RemovedConstraint* g = out.add_removed_constraints();
        if (r.constraint) copy_constraint(*r.constraint, g->mutable_constraint());
        g->set_removed_reason(r.removed_reason);
        copy_string_map(r.removed_reason_parameters, g->mutable_removed_reason_parameters());
    }
    for (const auto& [id, function] : inst.decision_variable_dependency) {
        // operator[] creates the entry and copy_function fills it in place, so the entry exists
        // even when the function sets nothing.
        copy_function(function, &(*out.mutable_decision_variable_dependency())[id]);
    }
    for (const v1::NamedFunction& f : inst.named_functions) {
        ::vesk::v1::NamedFunction* g = out.add_named_functions();
        g->set_id(f.id);
        if (f.function) copy_function(*f.function, g->mutable_function());
        g->mutable_subscripts()->Add(f.subscripts.begin(), f.subscripts.end());
        copy_string_map(f.parameters, g->mutable_parameters());
        if (f.name) g->set_name(*f.name);
        if (f.description) g->set_description(*f.description);
    }
    out.set_format_version(inst.format_version);
    return out;
}

//! Random instances that use every field, `scale` items per long field.
class RandomInstance {
public:
    // The seed fixes the whole sequence of draws, so with the same standard library a failing seed
    // reproduces the same instance.
    explicit RandomInstance(uint64_t seed) : m_rng(seed) {}

    // Draws are taken in program order from one generator, so adding, removing or moving a draw
    // changes what a given seed produces from that point on.
    v1::Instance make(size_t scale) {
        v1::Instance inst;
        if (pick(2)) inst.description = v1::InstanceDescription{text(), std::nullopt, {text(), text()}, text()};
        for (size_t i = 0; i < scale; ++i) {
            v1::DecisionVariable x;
            x.id = pick(2) ? i : id();
            x.kind = static_cast<int32_t>(pick(6));
            // A nonzero pick means present, so pick(4) sets the field in three cases out of four,
            // while a test of the form pick(3) == 0 sets it in one out of three.
            if (pick(4)) x.bound = v1::Bound{number(), number()};
            if (pick(4)) x.name = text();
            x.subscripts = subscripts();
            x.parameters = string_map();
            if (pick(3) == 0) x.description = text();
            if (pick(5) == 0) x.substituted_value = number();
            inst.decision_variables.push_back(std::move(x));
        }
        v1::Quadratic q;
        // At scale 1 this gives 16 terms, and at scale 70000 it gives 1120000, which makes the
        // field long enough to be encoded in parts.
        for (size_t k = 0; k < 16 * scale; ++k) {
            q.rows.push_back(id());
            q.columns.push_back(id());
            q.values.push_back(number());
        }
        q.linear = linear(scale);
        inst.objective = v1::Function{std::move(q)};
        for (size_t i = 0; i < scale; ++i) inst.constraints.push_back(constraint(i));
        inst.sense = static_cast<int32_t>(pick(3));
        // Setting the lowest bit keeps the key from being 0: a drawn 0 becomes 1 and 6 becomes 7.
        // The single entry avoids any question of map order.
        if (pick(2)) inst.parameters = v1::Parameters{{{id() | 1, 1.5}}};
        v1::OneHot long_one{id(), {}};
        for (size_t k = 0; k < 16 * scale; ++k) long_one.decision_variables.push_back(id());
        inst.constraint_hints =
            v1::ConstraintHints{{v1::OneHot{1, {2, 3}}, std::move(long_one)}, {v1::Sos1{id(), {id()}, {id(), id()}}}};
        v1::RemovedConstraint removed;
        removed.constraint = constraint(7);
        removed.removed_reason = text();
        removed.removed_reason_parameters = string_map();
        inst.removed_constraints.push_back(std::move(removed));
        // The key is made nonzero in the same way, and the function always has its linear
        // alternative set, so neither half of the map entry is a default.
        if (pick(2)) inst.decision_variable_dependency = {{id() | 1, v1::Function{linear(2)}}};
        for (size_t i = 0; i < scale; ++i) {
            v1::NamedFunction f;
            f.id = i;
            f.function = function();
            f.subscripts = subscripts();
            f.parameters = string_map();
            if (pick(2)) f.name = text();
            if (pick(4) == 0) f.description = text();
            inst.named_functions.push_back(std::move(f));
        }
        // Draws 0 or 1, so the default value, which proto3 leaves out of the bytes, is covered as
        // well as one that is written.
        inst.format_version = static_cast<uint32_t>(pick(2));
        return inst;
    }

private:
    // Returns a uniform value from 0 to n - 1. n must be at least 1, because n - 1 would wrap
    // around for 0.
    uint64_t pick(uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(m_rng); }
    uint64_t id() {
        // The bit width is drawn before the value, so short varints occur as readily as long ones;
        // a plain 64-bit draw would almost always be long. Seven bits give 0 to 127, one varint
        // byte, and eight bits can already need two.
        const uint64_t bits = pick(64);
        // Width 0 is handled apart because shifting a 64-bit value by 64 is undefined. The largest
        // width is 63, so an id also fits into int64_t.
        return bits == 0 ? 0 : m_rng() >> (64 - bits);
    }
    // One draw in four is exactly 0.0, the default of a double field, so both the omitted and the
    // written case occur.
    double number() { return pick(4) == 0 ? 0.0 : std::uniform_real_distribution<double>(-1e3, 1e3)(m_rng); }
    std::string text() {
        // One string in eight is empty and one in eight has 200 characters, whose length no longer
        // fits into a single varint byte (at most 127). The rest have 1 to 4.
        const uint64_t kind = pick(8);
        return std::string(kind == 0 ? 0 : kind == 1 ? 200 : pick(4) + 1, static_cast<char>('a' + pick(26)));
    }
    // Map keys and values use this instead of text(), since they must not be empty for the two
    // encoders to agree on an entry.
    std::string nonempty_text() { return std::string(pick(4) + 1, static_cast<char>('a' + pick(26))); }
    v1::StringMap string_map() {
        if (pick(2)) return {};
        return {{nonempty_text(), nonempty_text()}};
    }
    std::vector<int64_t> subscripts() {
        std::vector<int64_t> out(pick(4));
        // id() stays below 2^63, so neither the cast nor the change of sign can overflow.
        for (int64_t& s : out) s = static_cast<int64_t>(id()) * (pick(2) ? 1 : -1);
        return out;
    }
    v1::Linear linear(size_t terms) {
        v1::Linear l;
        for (size_t k = 0; k < terms; ++k) l.terms.push_back(v1::LinearTerm{id(), number()});
        l.constant = number();
        return l;
    }
    v1::Function function() {
        switch (pick(5)) {
            // A function with no alternative set, which checks that the encoders agree on an empty
            // message.
            case 0: return v1::Function{};
            case 1: return v1::Function{number()};
            case 2: return v1::Function{linear(pick(4))};
            case 3: {
                v1::Quadratic q;
                // The count is 0, 1 or 2, so a quadratic with empty arrays occurs as well.
                for (size_t k = pick(3); k > 0; --k) {
                    q.rows.push_back(id());
                    q.columns.push_back(id());
                    q.values.push_back(number());
                }
                if (pick(2)) q.linear = linear(pick(3));
                return v1::Function{std::move(q)};
            }
            default:
                // One monomial has three ids and the other none, so an empty id list is encoded
                // too.
                return v1::Function{v1::Polynomial{{v1::Monomial{{id(), id(), id()}, number()}, v1::Monomial{{}, number()}}}};
        }
    }
    v1::Constraint constraint(uint64_t i) {
        v1::Constraint c;
        c.id = i;
        c.equality = static_cast<int32_t>(pick(3));
        if (pick(5)) c.function = function();
        c.parameters = string_map();
        if (pick(2)) c.name = text();
        if (pick(4) == 0) c.description = text();
        c.subscripts = subscripts();
        return c;
    }

    std::mt19937_64 m_rng;
};

//! Whether random instances, small and large enough to be encoded in parts,
//! encode to libprotobuf's bytes.
bool random_instances_match_libprotobuf() {
    for (uint64_t seed = 1; seed <= 40; ++seed) {
        // Seeds 1 to 36 give scales from 1 to 9, for example 1 for seed 9 and 9 for seed 8. Seeds
        // 37 to 40 use 70000 to reach the encoding in parts.
        const size_t scale = seed <= 36 ? 1 + seed % 9 : 70000;
        const v1::Instance inst = RandomInstance(seed).make(scale);
        std::string expected;
        if (!to_generated(inst).SerializeToString(&expected)) return false;
        // The same instance is encoded with one thread and with four, and both must give the
        // expected bytes, so the split into parts may not show in the output.
        for (size_t threads : {1, 4}) {
            const v1::Bytes ours = v1::encode_instance(inst, threads);
            // The sizes are compared first, so memcmp runs only when both buffers have the length
            // it is given.
            if (ours.size() != expected.size() || std::memcmp(ours.data(), expected.data(), ours.size()) != 0) {
                // Finds the first differing byte for the message. When one output is a prefix of
                // the other, this ends at the shorter length. The cast matters because char may be
                // signed, and a byte such as 0x80 would then compare as -128.
                size_t at = 0;
                while (at < ours.size() && at < expected.size() && ours[at] == static_cast<uint8_t>(expected[at])) ++at;
                std::fprintf(stderr,
                             "random instance %llu (threads %zu): other bytes than libprotobuf's (sizes %zu, %zu; "
                             "first difference at byte %zu)\n",
                             static_cast<unsigned long long>(seed), threads, ours.size(), expected.size(), at);
                return false;
            }
        }
    }
    return true;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    // strtoull returns 0 for text that is not a number, and the next line turns that into 1, the
    // full size. A divisor of 10 gives 100000 variables and 1000000 terms.
    size_t divisor = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1;
    if (divisor == 0) divisor = 1;
    const size_t variables = 1'000'000 / divisor, terms = 10'000'000 / divisor;
    v1::Instance inst = make_instance(variables, terms);

#ifdef TOVELIN_BENCH_LIBPROTOBUF
    // Runs before any timing, so a mismatch ends the program without printing times for an
    // encoding that differs.
    if (!random_instances_match_libprotobuf()) return 1;
    std::printf("random instances: same bytes as libprotobuf (40 instances, one and four threads)\n");
#endif
    const int rounds = 5;
    // The start value is larger than any real time, so the first round always replaces it. Keeping
    // the minimum of the rounds reduces the influence of other load on the machine.
    double best_encode = 1e300, best_one_thread = 1e300, best_copy = 1e300;
    size_t size = 0;
    // Later encodings are compared with these bytes. This first call is not timed, so one-time
    // costs of encoding do not fall into round one.
    v1::Bytes reference = inst.encode_to_vec();
    for (int r = 0; r < rounds; ++r) {
        auto start = Clock::now();
        v1::Bytes bytes = inst.encode_to_vec();
        // The time is taken before the comparison below and before bytes is freed, so neither
        // counts. The buffer stays alive until the round ends, and the next two steps have to get
        // buffers of their own.
        best_encode = std::min(best_encode, seconds_since(start));
        size = bytes.size();
        if (bytes != reference) {
            std::fprintf(stderr, "encoding is not deterministic\n");
            return 1;
        }

        start = Clock::now();
        v1::Bytes serial = v1::encode_instance(inst, 1);
        best_one_thread = std::min(best_one_thread, seconds_since(start));
        if (serial != reference) {
            std::fprintf(stderr, "the one-thread encoding differs\n");
            return 1;
        }

        start = Clock::now();
        // The buffer is created inside the timed interval, as the encoders also have to obtain
        // theirs.
        v1::Bytes copy(reference.size());
        std::memcpy(copy.data(), reference.data(), reference.size());
        best_copy = std::min(best_copy, seconds_since(start));
        // Reading a copied byte gives the memcpy a visible use, so it cannot be removed as dead
        // code.
        if (copy.back() != reference.back()) return 1;
    }
    std::printf("variables=%zu quadratic_terms=%zu bytes=%zu\n", variables, terms, size);
    // Bytes divided by seconds and by 1e9 gives decimal gigabytes per second: 200000000 bytes in
    // 0.1 s print as 2.00.
    std::printf("encode_to_vec: %.1f ms (%.2f GB/s)\n", best_encode * 1e3, size / best_encode / 1e9);
    std::printf("one thread:    %.1f ms (%.2f GB/s)\n", best_one_thread * 1e3, size / best_one_thread / 1e9);
    std::printf("memcpy:        %.1f ms (%.2f GB/s)\n", best_copy * 1e3, size / best_copy / 1e9);
    // A ratio of 1.50 means that encoding took one and a half times as long as copying the
    // finished bytes.
    std::printf("ratio:         %.2f\n", best_encode / best_copy);
#ifdef TOVELIN_BENCH_LIBPROTOBUF
    // The conversion to the generated classes happens once, outside the timed loop, so only
    // serialization is compared.
    const ::vesk::v1::Instance generated = to_generated(inst);
    double best_library = 1e300;
    for (int r = 0; r < rounds; ++r) {
        auto start = Clock::now();
        // A new string in each round makes libprotobuf pay for its output buffer every time, as
        // encode_to_vec does.
        std::string bytes;
        if (!generated.SerializeToString(&bytes)) return 1;
        best_library = std::min(best_library, seconds_since(start));
        if (bytes.size() != reference.size() || std::memcmp(bytes.data(), reference.data(), bytes.size()) != 0) {
            size_t at = 0;
            while (at < bytes.size() && at < reference.size() && static_cast<uint8_t>(bytes[at]) == reference[at]) ++at;
            std::fprintf(stderr, "libprotobuf writes other bytes than encode_to_vec (sizes %zu, %zu; first difference at byte %zu)\n",
                         bytes.size(), reference.size(), at);
            return 1;
        }
    }
    std::printf("libprotobuf SerializeToString: %.1f ms (%.2f GB/s), same bytes\n", best_library * 1e3,
                size / best_library / 1e9);
    // Values below 1 mean that our encoder was faster than libprotobuf.
    std::printf("encode_to_vec / SerializeToString: %.2f (one thread: %.2f)\n", best_encode / best_library,
                best_one_thread / best_library);
#endif
    return 0;
}
