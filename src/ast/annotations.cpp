// ast/annotations.cpp - equality and hashing of node annotations.
#include "ast/annotations.h"

#include "ast/expr.h"

namespace tovelin::ast {

void hash_into(FxHasher& h, const SetStyle& s) {
    hash_into(h, s.element);
    hash_into(h, s.kind);
}

// The fields go one after another into the same running hasher, so their order is part of the
// resulting hash.
void hash_into(FxHasher& h, const LaTeXMetadata& m) {
    hash_into(h, m.custom_latex);
    hash_into(h, m.set_style);
    hash_into(h, m.subscript_styles);
}

// Compares `inner` only when the types match. These are the two fields the hash below takes in, so
// a field added here belongs there too, or equal values could hash differently.
bool operator==(const WithType& a, const WithType& b) { return a.type_ == b.type_ && a.inner == b.inner; }

void hash_into(FxHasher& h, const WithType& w) {
    hash_into(h, w.type_);
    hash_into(h, w.inner);
}

}  // namespace tovelin::ast
