// common/shared_name.h - a name held by reference to text that others keep.
//
// Reports of a run list rules under their names, which are whole rule texts,
// at every step. A SharedName refers to the one string the rule keeps, so a
// report's entry costs a reference count rather than a copy of the text. It
// compares, hashes and prints as its text; it is made from plain text too
// (then holding a string of its own).
#pragma once

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

namespace tovelin {

class SharedName {
public:
    SharedName();
    //! Refers to `text`, which must be set.
    SharedName(std::shared_ptr<const std::string> text);  // NOLINT(google-explicit-constructor)
    SharedName(std::string text);                         // NOLINT(google-explicit-constructor)
    SharedName(std::string_view text) : SharedName(std::string(text)) {}  // NOLINT(google-explicit-constructor)
    SharedName(const char* text) : SharedName(std::string(text)) {}       // NOLINT(google-explicit-constructor)

    const std::string& str() const { return *m_text; }
    operator const std::string&() const { return *m_text; }  // NOLINT(google-explicit-constructor)
    operator std::string_view() const { return *m_text; }    // NOLINT(google-explicit-constructor)
    const std::shared_ptr<const std::string>& shared() const { return m_text; }

    friend bool operator==(const SharedName& a, const SharedName& b) {
        return a.m_text == b.m_text || *a.m_text == *b.m_text;
    }
    friend bool operator==(const SharedName& a, std::string_view b) { return *a.m_text == b; }
    friend bool operator==(const SharedName& a, const std::string& b) { return *a.m_text == b; }
    friend bool operator==(const SharedName& a, const char* b) { return *a.m_text == b; }

private:
    std::shared_ptr<const std::string> m_text;
};

inline std::string_view name_text(const SharedName& n) { return n.str(); }
inline std::string_view name_text(const std::string& s) { return s; }
inline std::string_view name_text(std::string_view s) { return s; }
inline std::string_view name_text(const char* s) { return s; }

//! Hashes a name as std::hash hashes its text; looks up by any form of text.
struct SharedNameHash {
    using is_transparent = void;
    template <typename T>
    size_t operator()(const T& name) const {
        return std::hash<std::string_view>{}(name_text(name));
    }
};

struct SharedNameEq {
    using is_transparent = void;
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
        return name_text(a) == name_text(b);
    }
};

std::ostream& operator<<(std::ostream& out, const SharedName& name);

}  // namespace tovelin
