// compiler/compile/named_functions.h - the named functions an instance carries, with their ids.
//
// One entry per saved named expression, one record per element. Entries keep
// the order in which names first appeared; an entry's records carry
// consecutive ids from its first id.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/ordered.h"
#include "compiler/compile/instance_data.h"
#include "vesk/instance_parts.h"

namespace tovelin::compiler {

class NamedFunctionNamespace {
public:
    struct Record {
        vesk::Function function;
        std::vector<int64_t> subscripts;
        KeyTuple keys;
    };
    struct Entry {
        std::vector<Record> records;
        std::optional<std::string> description;
        uint64_t first_id = 0;
    };

    //! Replaces the records of `name` by `records`. A name seen before keeps its
    //! ids when the number of records is unchanged; otherwise (and for a new
    //! name) the records take the next consecutive ids, so ids never collide.
    void set_entry(const std::string& name, std::vector<Record> records, std::optional<std::string> description);

    //! Every record as a VESK named function, by id; names starting with
    //! "__anon_" are exported without a name.
    vesk::NamedFunctionMap to_vesk_named_functions() const;
    //! The key tuple and id of each record of `name`, or nothing when the name was never saved.
    std::optional<std::vector<std::pair<KeyTuple, uint64_t>>> ids_of(const std::string& name) const;
    uint64_t next_id() const { return m_next_id; }

private:
    OrderedMap<std::string, Entry> m_entries;
    uint64_t m_next_id = 0;
};

}  // namespace tovelin::compiler
