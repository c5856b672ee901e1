// compiler/compile/named_functions.cpp - entries, ids and export of named functions.
#include "compiler/compile/named_functions.h"

namespace tovelin::compiler {

// Keeps saved named functions in blocks of consecutive ids and exports them. An id is never stored
// per record: both readers compute it as the entry's first_id plus the record's position, so
// reordering records changes which element an id means. m_next_id only grows, which keeps blocks
// from overlapping.
void NamedFunctionNamespace::set_entry(const std::string& name, std::vector<Record> records,
                                       std::optional<std::string> description) {
    auto it = m_entries.find(name);
    if (it != m_entries.end()) {
        Entry& e = it.value();
        // If a holds ids 0 and 1 and b holds 2, saving a with three records moves it to 3, 4 and
        // 5; ids 0 and 1 are not given out again.
        if (e.records.size() != records.size()) {
            // A different number of elements cannot keep its block: take a new one.
            e.first_id = m_next_id;
            m_next_id += records.size();
        }
        e.records = std::move(records);
        return;
    }
    Entry e{std::move(records), std::move(description), m_next_id};
    // The count comes from e because records has already been moved from.
    m_next_id += e.records.size();
    m_entries.emplace(name, std::move(e));
}

vesk::NamedFunctionMap NamedFunctionNamespace::to_vesk_named_functions() const {
    vesk::NamedFunctionMap out;
    for (const auto& [name, e] : m_entries) {
        const bool anonymous = name.size() >= 7 && name.compare(0, 7, "__anon_") == 0;
        for (size_t r = 0; r < e.records.size(); ++r) {
            vesk::NamedFunction f;
            f.id = vesk::NamedFunctionID(e.first_id + r);
            f.function = e.records[r].function;
            f.subscripts = e.records[r].subscripts;
            if (!anonymous) f.name = name;
            f.description = e.description;
            f.parameters.emplace("subscripts", key_tuple_json(e.records[r].keys));
            out.insert_or_assign(f.id, std::move(f));
        }
    }
    return out;
}

std::optional<std::vector<std::pair<KeyTuple, uint64_t>>> NamedFunctionNamespace::ids_of(
    const std::string& name) const {
    auto it = m_entries.find(name);
    // An unknown name gives nothing, whereas a name saved with no records gives an empty list.
    if (it == m_entries.end()) return std::nullopt;
    std::vector<std::pair<KeyTuple, uint64_t>> out;
    out.reserve(it->second.records.size());
    for (size_t r = 0; r < it->second.records.size(); ++r) {
        out.emplace_back(it->second.records[r].keys, it->second.first_id + r);
    }
    return out;
}

}  // namespace tovelin::compiler
