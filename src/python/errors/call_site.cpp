// python/errors/call_site.cpp - capture of the calling Python source position, and its source lines.
//
// The capture asks the interpreter for the innermost Python frame and maps the
// frame's current instruction to its source positions (`co_positions`), as
// `inspect.stack()` reports them, without building the whole stack or reading any
// source. The positions of a code object's instructions never change, so they are
// read in one pass at the first capture in that code object and kept; the cache
// holds the code objects it knows and is emptied when it grows past a bound.
#include "python/errors/call_site.h"

#include "common/flat_hash.h"

#include <vector>

#include "python/py_ref.h"
#include "python/reporting/frontend_errors.h"

namespace tovelin::python {

namespace {

// The source positions of one instruction, as co_positions gives them; a
// position that the code object does not know is marked with kUnknown.
struct Positions {
    static constexpr uint32_t kUnknown = UINT32_MAX;
    uint32_t line = kUnknown;
    uint32_t end_line = kUnknown;
    uint32_t column = kUnknown;
    uint32_t end_column = kUnknown;

    bool known() const {
        return line != kUnknown && end_line != kUnknown && column != kUnknown && end_column != kUnknown;
    }
};

struct CodeEntry {
    std::string filename;
    std::vector<Positions> positions;  // by instruction index (byte offset / 2)
    std::vector<ast::SourceSpan> spans;   // made on first use, parallel to `positions`
};

class PositionCache {
public:
    CodeEntry* entry(PyObject* code) {
        auto it = m_entries.find(code);
        if (it != m_entries.end()) return &it->second;
        CodeEntry fresh;
        if (!read_filename(code, fresh.filename) || !read_positions(code, fresh.positions)) return nullptr;
        if (m_entries.size() >= kMaxCodeObjects) clear();
        Py_INCREF(code);
        return &m_entries.emplace(code, std::move(fresh)).first->second;
    }

private:
    static constexpr size_t kMaxCodeObjects = 1024;

    // One pass over code.co_positions(): the positions of every instruction.
    static bool read_positions(PyObject* code, std::vector<Positions>& out) {
        PyRef iter = PyRef::steal(PyObject_CallMethod(code, "co_positions", nullptr));
        if (!iter) return false;
        while (PyRef item = PyRef::steal(PyIter_Next(iter.get()))) {
            Positions p;
            if (PyTuple_Check(item.get()) && PyTuple_Size(item.get()) == 4) {
                uint32_t* fields[] = {&p.line, &p.end_line, &p.column, &p.end_column};
                for (Py_ssize_t k = 0; k < 4; ++k) *fields[k] = to_position(PyTuple_GetItem(item.get(), k));
            }
            out.push_back(p);
        }
        return !PyErr_Occurred();
    }

    // None, a negative value or one beyond the range of positions is unknown.
    static uint32_t to_position(PyObject* value) {
        if (value == Py_None || !PyLong_Check(value)) return Positions::kUnknown;
        long long v = PyLong_AsLongLong(value);
        if (v == -1 && PyErr_Occurred()) {
            PyErr_Clear();
            return Positions::kUnknown;
        }
        return v < 0 || v >= Positions::kUnknown ? Positions::kUnknown : static_cast<uint32_t>(v);
    }

    static bool read_filename(PyObject* code, std::string& out) {
        PyRef name = PyRef::steal(PyObject_GetAttrString(code, "co_filename"));
        if (!name) return false;
        Py_ssize_t size = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(name.get(), &size);
        if (utf8 == nullptr) return false;
        out.assign(utf8, static_cast<size_t>(size));
        return true;
    }

    void clear() {
        for (auto& [code, entry] : m_entries) Py_DECREF(code);
        m_entries.clear();
    }

    FlatHashMap<PyObject*, CodeEntry> m_entries;
};

PositionCache& position_cache() {
    static PositionCache* cache = new PositionCache();  // never destroyed; used under the interpreter lock
    return *cache;
}

// The entry of the innermost frame's code and the index of its current
// instruction, or null when they are unknown.
CodeEntry* current_instruction(size_t& index) {
    PyFrameObject* frame = PyEval_GetFrame();
    if (frame == nullptr) {
        // Nothing to point at; the internal error is not worth raising for a position.
        (void)frontend_internal_error("the Python call stack is empty while resolving a source location");
        return nullptr;
    }
    static PyObject* lasti_name = PyUnicode_InternFromString("f_lasti");  // kept for the process
    if (lasti_name == nullptr) return nullptr;
    PyRef code = PyRef::steal(reinterpret_cast<PyObject*>(PyFrame_GetCode(frame)));
    PyRef lasti_obj = PyRef::steal(PyObject_GetAttr(reinterpret_cast<PyObject*>(frame), lasti_name));
    if (!code || !lasti_obj) return nullptr;
    long lasti = PyLong_AsLong(lasti_obj.get());
    if (lasti < 0) return nullptr;  // no instruction yet: positions unknown, or a conversion error
    CodeEntry* entry = position_cache().entry(code.get());
    index = static_cast<size_t>(lasti / 2);
    if (entry == nullptr || index >= entry->positions.size() || !entry->positions[index].known()) return nullptr;
    return entry;
}

std::optional<SourceRange> capture() {
    size_t index = 0;
    CodeEntry* entry = current_instruction(index);
    if (entry == nullptr) return std::nullopt;
    const Positions& p = entry->positions[index];
    return SourceRange{entry->filename, {p.line, p.column}, {p.end_line, p.end_column}};
}

ast::SourceSpan capture_span() {
    size_t index = 0;
    CodeEntry* entry = current_instruction(index);
    if (entry == nullptr) return ast::SourceSpan();
    if (entry->spans.empty()) entry->spans.resize(entry->positions.size());
    ast::SourceSpan& span = entry->spans[index];
    if (!span.is_real()) {
        const Positions& p = entry->positions[index];
        span = ast::SourceSpan::real(SourceRange{entry->filename, {p.line, p.column}, {p.end_line, p.end_column}});
    }
    return span;
}

}  // namespace

std::optional<SourceRange> capture_call_stack() {
    std::optional<SourceRange> range = capture();
    if (PyErr_Occurred()) PyErr_Clear();
    return range;
}

ast::SourceSpan capture_source_span() {
    ast::SourceSpan span = capture_span();
    if (PyErr_Occurred()) PyErr_Clear();
    return span;
}

std::optional<SourceRange> to_source_range(const ast::SourceSpan& span) {
    const SourceRange* real = span.range();
    if (real == nullptr) return std::nullopt;
    return *real;
}

ast::SourceSpan to_source_span(const SourceRange& range) {
    return ast::SourceSpan::real(range);
}

std::optional<std::string> read_source_text(const SourceRange& range) {
    std::string text;
    PyRef linecache = PyRef::steal(PyImport_ImportModule("linecache"));
    PyRef getline = linecache ? PyRef::steal(PyObject_GetAttrString(linecache.get(), "getline")) : PyRef();
    PyRef filename = PyRef::steal(
        PyUnicode_DecodeUTF8(range.filename.data(), static_cast<Py_ssize_t>(range.filename.size()), "surrogateescape"));
    if (!getline || !filename) {
        PyErr_Clear();
        return std::nullopt;
    }
    for (uint64_t line = range.start.line; line <= range.end.line; ++line) {
        PyRef number = PyRef::steal(PyLong_FromUnsignedLongLong(line));
        PyRef got = number ? PyRef::steal(PyObject_CallFunctionObjArgs(getline.get(), filename.get(), number.get(),
                                                                      nullptr))
                           : PyRef();
        Py_ssize_t size = 0;
        const char* utf8 = got ? PyUnicode_AsUTF8AndSize(got.get(), &size) : nullptr;
        if (utf8 == nullptr) {
            PyErr_Clear();
            return std::nullopt;
        }
        if (size == 0) break;  // past the end of the file: no later line exists either
        text.append(utf8, static_cast<size_t>(size));
    }
    return text;
}

std::string read_source_line(const SourceRange& range) {
    std::optional<std::string> text = read_source_text(range);
    return render_source_lines(text ? *text : std::string(kNoCodeInfo), range);
}

}  // namespace tovelin::python
