// python/errors/subscript_spans.cpp - where each subscript of x[...] stands in the caller's source.
//
// The call site of a subscript covers the text `x[i, j]`. That text is parsed with
// the interpreter's own parser (ast.parse in "eval" mode), whose positions are
// lines counted from 1 and UTF-8 byte columns: a position on the first parsed line
// is shifted by the call site's start column, a later line keeps its column.
#include "python/errors/subscript_spans.h"

#include "common/flat_hash.h"

#include <string>
#include <string_view>
#include <utility>

#include "python/errors/call_site.h"
#include "python/py_ref.h"

namespace tovelin::python {

namespace {

bool is_char_boundary(std::string_view text, size_t offset) {
    return offset == text.size() || (static_cast<unsigned char>(text[offset]) & 0xC0) != 0x80;
}

// The attribute `name` of `node` read as an unsigned position; nothing on failure.
std::optional<uint64_t> position(PyObject* node, const char* name) {
    PyRef value = PyRef::steal(PyObject_GetAttrString(node, name));
    if (!value || value.get() == Py_None) return std::nullopt;
    const long long v = PyLong_AsLongLong(value.get());
    if (v < 0) return std::nullopt;
    return static_cast<uint64_t>(v);
}

bool is_node_of(PyObject* node, PyObject* ast_module, const char* kind) {
    PyRef cls = PyRef::steal(PyObject_GetAttrString(ast_module, kind));
    return cls && PyObject_IsInstance(node, cls.get()) == 1;
}

std::optional<ast::SourceSpan> node_span(PyObject* node, const SourceRange& site) {
    auto line = position(node, "lineno");
    auto col = position(node, "col_offset");
    auto end_line = position(node, "end_lineno");
    auto end_col = position(node, "end_col_offset");
    if (!line || !col || !end_line || !end_col || *line == 0 || *end_line == 0) return std::nullopt;
    auto file_position = [&](uint64_t l, uint64_t c) {
        return SourcePosition{site.start.line + l - 1, l == 1 ? c + site.start.column : c};
    };
    return ast::SourceSpan::real(
        SourceRange{site.filename, file_position(*line, *col), file_position(*end_line, *end_col)});
}

std::optional<std::vector<ast::SourceSpan>> find_spans(const SourceRange& site, size_t count) {
    if (site.end.line < site.start.line) return std::nullopt;
    SourceRange range{site.filename, {site.start.line, site.start.column}, {site.end.line, site.end.column}};
    std::optional<std::string> text = read_source_text(range);
    if (!text) return std::nullopt;

    // Offsets of the line starts of the text, then its length.
    std::vector<size_t> starts{0};
    for (size_t i = 0; i < text->size(); ++i) {
        if ((*text)[i] == '\n') starts.push_back(i + 1);
    }
    starts.push_back(text->size());
    const uint64_t k = site.end.line - site.start.line;
    if (k >= starts.size()) return std::nullopt;
    const size_t start = site.start.column;
    const size_t end = starts[k] + site.end.column;
    if (end < starts[k] || end > text->size() || end < start) return std::nullopt;
    if (!is_char_boundary(*text, start) || !is_char_boundary(*text, end)) return std::nullopt;

    PyRef ast_module = PyRef::steal(PyImport_ImportModule("ast"));
    PyRef source = PyRef::steal(PyUnicode_DecodeUTF8(text->data() + start, static_cast<Py_ssize_t>(end - start), "strict"));
    if (!ast_module || !source) return std::nullopt;
    PyRef parse = PyRef::steal(PyObject_GetAttrString(ast_module.get(), "parse"));
    PyRef args = PyRef::steal(PyTuple_Pack(1, source.get()));
    PyRef kwargs = PyRef::steal(Py_BuildValue("{s:s}", "mode", "eval"));
    PyRef tree = parse && args && kwargs ? PyRef::steal(PyObject_Call(parse.get(), args.get(), kwargs.get())) : PyRef();
    PyRef body = tree ? PyRef::steal(PyObject_GetAttrString(tree.get(), "body")) : PyRef();
    if (!body || !is_node_of(body.get(), ast_module.get(), "Subscript")) return std::nullopt;
    PyRef slice = PyRef::steal(PyObject_GetAttrString(body.get(), "slice"));
    if (!slice) return std::nullopt;

    std::vector<PyRef> parts;
    if (is_node_of(slice.get(), ast_module.get(), "Tuple")) {
        PyRef elts = PyRef::steal(PyObject_GetAttrString(slice.get(), "elts"));
        PyRef iter = elts ? PyRef::steal(PyObject_GetIter(elts.get())) : PyRef();
        if (!iter) return std::nullopt;
        while (PyRef item = PyRef::steal(PyIter_Next(iter.get()))) parts.push_back(std::move(item));
    } else {
        parts.push_back(slice);
    }
    if (PyErr_Occurred() || parts.size() != count) return std::nullopt;

    std::vector<ast::SourceSpan> spans;
    spans.reserve(count);
    for (const PyRef& part : parts) {
        std::optional<ast::SourceSpan> span = node_span(part.get(), site);
        if (!span) return std::nullopt;
        spans.push_back(std::move(*span));
    }
    return spans;
}

// The spans found for one call site and subscript count. The capture shares one
// span object per instruction, so the object's address names the call site; the
// cache holds the span itself, which keeps that address from being reused. The
// answer depends only on the source text there, which linecache keeps too, so a
// loop that subscripts at one place reads and parses its line once.
class SpanCache {
public:
    using Key = std::pair<const SourceRange*, size_t>;
    struct Entry {
        ast::SourceSpan site;
        std::optional<std::vector<ast::SourceSpan>> spans;
    };

    const Entry* find(const Key& key) const {
        auto it = m_entries.find(key);
        return it == m_entries.end() ? nullptr : &it->second;
    }
    void insert(const Key& key, Entry entry) {
        if (m_entries.size() >= kMaxEntries) m_entries.clear();
        m_entries.emplace(key, std::move(entry));
    }

private:
    static constexpr size_t kMaxEntries = 4096;
    FlatHashMap<Key, Entry> m_entries;
};

SpanCache& span_cache() {
    static SpanCache* cache = new SpanCache();  // never destroyed; used under the interpreter lock
    return *cache;
}

}  // namespace

std::optional<std::vector<ast::SourceSpan>> subscript_source_spans(const ast::SourceSpan& site, size_t count) {
    const SourceRange* real = site.range();
    if (real == nullptr) return std::nullopt;
    const SpanCache::Key key{real, count};
    if (const SpanCache::Entry* hit = span_cache().find(key)) return hit->spans;
    std::optional<std::vector<ast::SourceSpan>> spans = find_spans(*real, count);
    if (PyErr_Occurred()) PyErr_Clear();
    span_cache().insert(key, SpanCache::Entry{site, spans});
    return spans;
}

}  // namespace tovelin::python
