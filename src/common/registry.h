// common/registry.h - records registered by static initialisers at load time.
//
// Each record kind (error codes, stub records, ...) has one process-wide list.
// Records are added before main() runs and only read afterwards, so reads need
// no lock. Libraries holding registrations must be linked whole (see the
// WHOLE_ARCHIVE linking in CMake), or the linker drops the initialisers.
//
//   TOVELIN_REGISTER(ErrorCodeRecord, {"TE0", "Type mismatch"});
#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace tovelin {

template <typename Record>
class StaticRegistry {
public:
    static const std::vector<Record>& all() { return records(); }

    struct Registrar {
        explicit Registrar(Record record) { records().push_back(std::move(record)); }
        //! Registers every record of a constant array, in order.
        template <size_t N>
        explicit Registrar(const Record (&many)[N]) {
            records().insert(records().end(), many, many + N);
        }
        template <size_t N>
        explicit Registrar(const std::array<Record, N>& many) {
            records().insert(records().end(), many.begin(), many.end());
        }
    };

private:
    static std::vector<Record>& records() {
        static std::vector<Record> list;  // built on first use: safe across translation units
        return list;
    }
};

#define TOVELIN_REGISTRY_CAT2(a, b) a##b
#define TOVELIN_REGISTRY_CAT(a, b) TOVELIN_REGISTRY_CAT2(a, b)
//! Registers one record of type `Record` at load time.
#define TOVELIN_REGISTER(Record, ...)                                                    \
    static const ::tovelin::StaticRegistry<Record>::Registrar TOVELIN_REGISTRY_CAT(      \
        tovelin_registrar_, __COUNTER__) { Record __VA_ARGS__ }

}  // namespace tovelin
