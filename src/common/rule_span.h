// common/rule_span.h - where a rule-language item came from.
//
// Every command and expression of the rule language carries a RuleSpan so that
// error messages can point at it. A span is one of three kinds: Panic (no
// location), Source (a byte range into a parsed text, shared by all spans into
// that text) or Host (a file/line/column in the host program that built the
// item). Spans are immutable; copying one shares its text or host record.
// The modelling language's trees use SourceRange (common/source_range.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace tovelin {

//! One parsed text: shared by every span that points into it.
struct SourceFile {
    std::optional<std::string> name;  //!< the file name when the text came from a file
    std::string contents;             //!< the whole text (UTF-8)
};

//! A location in the host program's code.
struct HostLocation {
    std::string file;
    uint32_t line = 0;
    uint32_t column = 0;
};

class RuleSpan {
public:
    //! A placeholder for an item without a location.
    struct Panic {};
    //! The half-open byte range [start, end) of a parsed text.
    struct Source {
        std::shared_ptr<const SourceFile> file;
        size_t start = 0;
        size_t end = 0;
    };
    //! A host-code location; the record is shared by copies.
    struct Host {
        std::shared_ptr<const HostLocation> location;
    };

    enum class Kind : uint8_t { Panic, Source, Host };

    RuleSpan() noexcept {}  // RuleSpan::Panic
    RuleSpan(Panic) noexcept {}
    RuleSpan(Source source) noexcept : m_kind(Kind::Source), m_source(std::move(source)) {}
    RuleSpan(Host host) noexcept : m_kind(Kind::Host), m_host(std::move(host)) {}

    // Every item of the rule language holds a span and is copied and moved
    // many times while a rule is checked and lowered: these stay inline.
    RuleSpan(const RuleSpan& other) noexcept : m_kind(other.m_kind) { construct_from(other); }
    RuleSpan(RuleSpan&& other) noexcept : m_kind(other.m_kind) { construct_from(std::move(other)); }
    RuleSpan& operator=(const RuleSpan& other) noexcept {
        if (this != &other) {
            destroy();
            m_kind = other.m_kind;
            construct_from(other);
        }
        return *this;
    }
    RuleSpan& operator=(RuleSpan&& other) noexcept {
        if (this != &other) {
            destroy();
            m_kind = other.m_kind;
            construct_from(std::move(other));
        }
        return *this;
    }
    ~RuleSpan() { destroy(); }

    static RuleSpan panic() { return RuleSpan(); }
    static RuleSpan source(std::shared_ptr<const SourceFile> file, size_t start, size_t end) {
        return RuleSpan(Source{std::move(file), start, end});
    }
    static RuleSpan host(std::string file, uint32_t line, uint32_t column) {
        return RuleSpan(Host{std::make_shared<const HostLocation>(HostLocation{std::move(file), line, column})});
    }

    Kind kind() const { return m_kind; }
    bool is_panic() const { return kind() == Kind::Panic; }
    //! The source range, or nullptr for the other kinds.
    const Source* as_source() const { return m_kind == Kind::Source ? &m_source : nullptr; }
    //! The host location, or nullptr for the other kinds.
    const HostLocation* as_host() const { return m_kind == Kind::Host ? m_host.location.get() : nullptr; }

    //! The covered text (a view into the shared contents, no copy). Throws
    //! InternalError for Panic and Host spans, and when the offsets are reversed,
    //! lie outside the contents or split a multi-byte character.
    std::string_view string() const;

    //! The one-line rendering used inside error messages, e.g.
    //! "In 1:1-5 of a.txt: (rule" or "At 12:7 of prelude.src". Throws
    //! InternalError for Panic spans.
    std::string to_string() const;

private:
    // The member of m_kind is alive; `other` keeps its kind (a moved-from
    // span still holds its kind's member, emptied).
    template <typename Span>
    void construct_from(Span&& other) noexcept {
        if (m_kind == Kind::Source) {
            new (&m_source) Source(std::forward<Span>(other).m_source);
        } else if (m_kind == Kind::Host) {
            new (&m_host) Host(std::forward<Span>(other).m_host);
        }
    }
    void destroy() noexcept {
        if (m_kind == Kind::Source) {
            m_source.~Source();
        } else if (m_kind == Kind::Host) {
            m_host.~Host();
        }
    }

    Kind m_kind = Kind::Panic;
    union {
        Source m_source;
        Host m_host;
    };
};

std::ostream& operator<<(std::ostream& out, const RuleSpan& span);

//! A 1-based line and character column.
struct LineColumn {
    size_t line = 1;
    size_t column = 1;
};

//! The line and column of byte `offset` in `text`: lines count line feeds,
//! columns count UTF-8 characters. An offset past the text gives the position
//! just after its last character.
LineColumn line_column_of(std::string_view text, size_t offset);

}  // namespace tovelin
