// zarnic/frontend/symbol_gen.h - fresh names for the rule language.
//
// Names the system invents begin with a reserved prefix ("@" by default), then
// a base text, then the number of names already made from that base; the first
// name of a base has no number. Counters live as long as the generator, so the
// names stay unique across every program one engine reads; a name that two
// bases would both make ("foo" + 2 and "foo2") goes to the first that asks, and
// the other takes its next number.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/flat_hash.h"

namespace tovelin::zarnic {

class SymbolGen {
public:
    explicit SymbolGen(std::string reserved_prefix = "@", bool first_without_number = true)
        : m_prefix(std::move(reserved_prefix)), m_first_without_number(first_without_number) {}

    //! The prefix, the base and the count of earlier names of this base
    //! (left out for the first one): @x, @x1, @x2, ...
    std::string fresh(std::string_view base);
    //! Hands out `count` names of `base` without making them: the names
    //! made next are those that `count` calls of fresh() would leave.
    void skip(std::string_view base, uint64_t count);

    const std::string& reserved_prefix() const { return m_prefix; }

private:
    //! The names made of a base so far, and whether its names need a look
    //! at the other bases: the base ends in a digit, or is what a base that
    //! ends in digits is without them (a name of "foo" may be one of "foo2").
    struct Count {
        uint64_t made = 0;
        bool shared = false;
    };

    //! Whether a base other than `base` made (or skipped) base + digits.
    bool taken_by_other_base(std::string_view base, std::string_view digits) const;
    bool taken_in(std::string_view text, size_t own_base) const;
    FlatHashMap<std::string, Count>::iterator emplace_base(std::string_view base);

    std::string m_prefix;
    bool m_first_without_number;
    FlatHashMap<std::string, Count> m_counts;
    //! The bases that end in digits, the digits cut off.
    FlatHashSet<std::string> m_digit_stems;
};

}  // namespace tovelin::zarnic
