// python/errors/subscript_spans.h - where each subscript of x[...] stands in the caller's source.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "ast/located.h"

namespace tovelin::python {

//! One span per subscript, in order, found by parsing the source text of the
//! call site `site` as a subscript expression; nothing when the source cannot be
//! read, parsed or matched against `count` subscripts. Never fails.
std::optional<std::vector<ast::SourceSpan>> subscript_source_spans(const ast::SourceSpan& site, size_t count);

}  // namespace tovelin::python
