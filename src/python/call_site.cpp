// python/call_site.cpp - capture of the calling Python source position, and its source lines.
//
// The capture asks the interpreter for the innermost Python frame and maps the
// frame's current instruction to its source positions (`co_positions`), as
// `inspect.stack()` reports them, without building the whole stack or reading any
// source. The positions of an instruction never change, so they are cached per
// code object; the cache holds the code objects it knows and is emptied when it
// grows past a bound.
#include "python/call_site.h"

#include <absl/container/flat_hash_map.h>

#include <array>

#include "python/py_ref.h"
#include "python/reporting/frontend_errors.h"

namespace tovelin::python {

namespace {

using Positions = std::array<uint64_t, 4>;  // as co_positions: line, end line, column, end column

struct CodeEntry {
    std::string filename;
    absl::flat_hash_map<long, std::optional<Positions>> positions;  // by instruction offset
};

class PositionCache {
public:
    CodeEntry* entry(PyObject* code) {
        auto it = m_entries.find(code);
        if (it != m_entries.end()) return &it->second;
        std::string filename;
        if (!read_filename(code, filename)) return nullptr;
        if (m_entries.size() >= kMaxCodeObjects) clear();
        Py_INCREF(code);
        return &m_entries.emplace(code, CodeEntry{std::move(filename), {}}).first->second;
    }

private:
    static constexpr size_t kMaxCodeObjects = 1024;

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

    absl::flat_hash_map<PyObject*, CodeEntry> m_entries;
};

PositionCache& position_cache() {
    static PositionCache* cache = new PositionCache();  // never destroyed; used under the interpreter lock
    return *cache;
}

bool to_unsigned(PyObject* value, uint64_t& out) {
    if (value == Py_None || !PyLong_Check(value)) return false;
    unsigned long long v = PyLong_AsUnsignedLongLong(value);
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
    out = v;
    return true;
}

// The `index`-th entry of code.co_positions(), where None or a negative part
// leaves the position unknown.
std::optional<Positions> positions_at(PyObject* code, long index) {
    PyRef iter = PyRef::steal(PyObject_CallMethod(code, "co_positions", nullptr));
    if (!iter) return std::nullopt;
    PyRef item;
    for (long i = 0; i <= index; ++i) {
        item = PyRef::steal(PyIter_Next(iter.get()));
        if (!item) return std::nullopt;
    }
    if (!PyTuple_Check(item.get()) || PyTuple_Size(item.get()) != 4) return std::nullopt;
    Positions p{};
    for (Py_ssize_t k = 0; k < 4; ++k) {
        if (!to_unsigned(PyTuple_GetItem(item.get(), k), p[static_cast<size_t>(k)])) return std::nullopt;
    }
    return p;
}

std::optional<SourceRange> capture() {
    PyFrameObject* frame = PyEval_GetFrame();
    if (frame == nullptr) {
        // Nothing to point at; the internal error is not worth raising for a position.
        (void)frontend_internal_error("the Python call stack is empty while resolving a source location");
        return std::nullopt;
    }
    PyRef code = PyRef::steal(reinterpret_cast<PyObject*>(PyFrame_GetCode(frame)));
    PyRef lasti_obj = PyRef::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(frame), "f_lasti"));
    if (!code || !lasti_obj) return std::nullopt;
    long lasti = PyLong_AsLong(lasti_obj.get());
    if (lasti < 0) return std::nullopt;  // no instruction yet: positions unknown, or a conversion error
    CodeEntry* entry = position_cache().entry(code.get());
    if (entry == nullptr) return std::nullopt;
    auto [it, fresh] = entry->positions.try_emplace(lasti);
    if (fresh) it->second = positions_at(code.get(), lasti / 2);
    if (!it->second) return std::nullopt;
    const Positions& p = *it->second;
    return SourceRange{entry->filename, {p[0], p[2]}, {p[1], p[3]}};
}

}  // namespace

std::optional<SourceRange> capture_call_stack() {
    std::optional<SourceRange> range = capture();
    if (PyErr_Occurred()) PyErr_Clear();
    return range;
}

std::string read_source_line(const SourceRange& range) {
    std::string text;
    bool failed = false;
    {
        PyRef linecache = PyRef::steal(PyImport_ImportModule("linecache"));
        PyRef getline = linecache ? PyRef::steal(PyObject_GetAttrString(linecache.get(), "getline")) : PyRef();
        PyRef filename = PyRef::steal(PyUnicode_DecodeUTF8(
            range.filename.data(), static_cast<Py_ssize_t>(range.filename.size()), "surrogateescape"));
        failed = !getline || !filename;
        for (uint64_t line = range.start.line; !failed && line <= range.end.line; ++line) {
            PyRef number = PyRef::steal(PyLong_FromUnsignedLongLong(line));
            PyRef got = number ? PyRef::steal(PyObject_CallFunctionObjArgs(getline.get(), filename.get(),
                                                                          number.get(), nullptr))
                               : PyRef();
            Py_ssize_t size = 0;
            const char* utf8 = got ? PyUnicode_AsUTF8AndSize(got.get(), &size) : nullptr;
            if (utf8 == nullptr) {
                failed = true;
                break;
            }
            if (size == 0) break;  // past the end of the file: no later line exists either
            text.append(utf8, static_cast<size_t>(size));
        }
    }
    if (failed) {
        PyErr_Clear();
        text = kNoCodeInfo;
    }
    return render_source_lines(text, range);
}

}  // namespace tovelin::python
