// fuzz/rule_reader_fuzz.cpp - the rule language's s-expression reader on arbitrary text.
//
// Reads the input into s-expressions and checks what it made: every node's span
// covers a slice of the text, and the covered text of each top-level expression,
// read alone, gives back an expression of the same shape. Read errors are
// rendered as the engine would show them.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "zarnic/frontend/literal.h"
#include "zarnic/frontend/sexp.h"

using namespace tovelin;
using namespace tovelin::zarnic;

namespace {

[[noreturn]] void fail(const char* what, std::string_view detail) {
    std::fprintf(stderr, "%s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

//! The shape of `root` as text: kinds, atom texts and literal texts, no spans.
//! Walks with an explicit stack; checks each span on the way.
std::string shape(const Sexp& root) {
    std::string out;
    struct Frame {
        const Sexp* sexp;
        size_t next = 0;
    };
    std::vector<Frame> stack{{&root}};
    while (!stack.empty()) {
        Frame& top = stack.back();
        const Sexp& s = *top.sexp;
        if (top.next == 0) {
            if (!s.span().as_source()) fail("a read expression has no source span", "");
            (void)s.span().string();  // throws when the offsets are out of range or split a character
        }
        switch (s.kind()) {
            case Sexp::Kind::Literal:
                out += literal_text(s.literal_value());
                out += ' ';
                stack.pop_back();
                continue;
            case Sexp::Kind::Atom:
                out += s.atom_text();
                out += ' ';
                stack.pop_back();
                continue;
            case Sexp::Kind::List:
                break;
        }
        if (top.next == 0) out += "( ";
        if (top.next == s.items().size()) {
            out += ") ";
            stack.pop_back();
            continue;
        }
        const Sexp* child = &s.items()[top.next++];
        stack.push_back({child});
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto file = make_source_file(std::nullopt, text);
    if (auto ok = check_utf8(file); !ok.ok()) {
        (void)ok.error().to_string();
        return 0;
    }
    auto sexps = read_all_sexps(file);
    if (!sexps.ok()) {
        (void)sexps.error().to_string();
        return 0;
    }
    for (const Sexp& s : sexps.value()) {
        std::string first = shape(s);
        auto alone = read_all_sexps(make_source_file(std::nullopt, s.span().string()));
        if (!alone.ok()) fail("the text of a read expression does not read alone", alone.error().to_string());
        if (alone.value().size() != 1) fail("the text of a read expression reads as several", s.span().string());
        std::string second = shape(alone.value()[0]);
        if (first != second) fail("the text of a read expression reads differently alone", first + "\n" + second);
    }
    return 0;
}
