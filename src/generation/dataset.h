// generation/dataset.h - random instance data for every placeholder and category label of a problem.
//
// generate_random_dataset draws the labels of each category label (its "keys", or
// a drawn number of labels Name_0, Name_1, ...), then builds the instance
// compiler over the generated data: the compiler walks the declarations in
// dependency order, evaluates each placeholder's shape and bounds against the data
// generated so far and asks the placeholder's generated entry for its value, which
// is drawn at that moment from the resolved form. So every shape, bound and key
// that depends on earlier data sees exactly the values drawn for them.
//
// With a seed the run is reproducible on every machine: the generator is our own
// (xoshiro256** seeded through SplitMix64), the namespace iterates in declaration
// order, and each draw follows a fixed order (labels, then placeholders in
// dependency order; sizes before elements; elements in row-major order).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/result.h"
#include "common/with_call_stack.h"
#include "compiler/compile/compiler.h"
#include "generation/ranges.h"
#include "generation/sampling.h"
#include "model/problem/frames.h"

namespace tovelin::generation {

//! A generation failure of its own (IG codes) with its frames, innermost first.
using InstanceGenerationError = WithCallStack<InstanceGenerationErrorMessage, model::InstanceGenerationFrame>;

//! What a run fails with: a compiler error (missing label options, a cycle, a bad
//! shape or bound) or a generation error.
using DatasetError = std::variant<compiler::CompilerError, InstanceGenerationError>;

struct GeneratedDataset {
    //! Each placeholder's value, in generation order.
    std::vector<std::pair<Symbol, model::PlaceholderValue>> placeholders;
    //! Each category label's labels as given or made, repeats kept.
    std::vector<std::pair<Symbol, std::vector<std::string>>> category_labels;
    //! The compiler that holds the data, when every declaration registered.
    std::optional<compiler::Compiler> compiler;
};

struct GenerationRequest {
    std::optional<uint64_t> seed;
    RangeParameter default_parameter = default_range_parameter();
    //! Per-name hints; names that match no declaration are ignored.
    std::map<std::string, RangeParameter> options;
};

Result<GeneratedDataset, DatasetError> generate_random_dataset(const model::Namespace& ns, GenerationRequest request);

}  // namespace tovelin::generation
