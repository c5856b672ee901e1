// ast/scalar.cpp - words of scalar kinds and stages.
#include "ast/scalar.h"

namespace tovelin::ast {

// Maps scalar kinds and stages to fixed words; the returned views point at string literals, so
// they stay valid for the whole run of the program.
std::string_view display_word(ScalarKind k) {
    switch (k) {
        case ScalarKind::Binary: return "binary";
        case ScalarKind::Natural: return "natural";
        case ScalarKind::Integer: return "integer";
        case ScalarKind::Float: return "float";
    }
    // Reached only by a value outside the four enumerators, which then reads as a float.
    return "float";
}

std::string_view type_word(ScalarKind k) { return k == ScalarKind::Integer ? "int" : display_word(k); }

std::string_view debug_name(ScalarKind k) {
    switch (k) {
        case ScalarKind::Binary: return "Binary";
        case ScalarKind::Natural: return "Natural";
        case ScalarKind::Integer: return "Integer";
        case ScalarKind::Float: return "Float";
    }
    return "Float";
}

std::string_view debug_name(Stage s) { return s == Stage::Static ? "Static" : "Dynamic"; }

}  // namespace tovelin::ast
