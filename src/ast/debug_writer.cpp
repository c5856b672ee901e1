// ast/debug_writer.cpp - type and field names of the record notation.
#include "ast/debug_writer.h"

#include <cxxabi.h>

#include <cstdlib>

namespace tovelin::ast {

std::string short_type_name(const std::type_info& type) {
    int status = 0;
    char* raw = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string full = status == 0 && raw ? raw : type.name();
    // The demangler allocates its result with malloc, so it is released with `free`, which also
    // accepts null after a failure.
    std::free(raw);
    std::string out;
    int depth = 0;
    for (char c : full) {
        if (c == '<')
            ++depth;
        else if (c == '>')
            --depth;
        else if (depth == 0)
            out += c;
    }
    // Arguments are stripped first, so a `::` inside them can't be taken for the last qualifier:
    // `a::Literal<b::P>` becomes `a::Literal`, then `Literal`.
    size_t colon = out.rfind("::");
    return colon == std::string::npos ? out : out.substr(colon + 2);
}

std::vector<std::string> split_field_names(const char* names) {
    std::vector<std::string> out;
    std::string cur;
    for (const char* p = names; *p; ++p) {
        if (*p == ',') {
            out.push_back(cur);
            cur.clear();
        } else if (*p != ' ') {
            cur += *p;
        }
    }
    // The last name has no comma after it; an empty list yields no names.
    if (!cur.empty()) out.push_back(cur);
    return out;
}

}  // namespace tovelin::ast
