// engine_rules/terms/diagnostic_text.cpp - the record notation of engine terms.
#include "engine_rules/terms/diagnostic_text.h"

#include <utility>

#include "ast/debug_writer.h"
#include "common/float_text.h"

namespace tovelin::engine {

namespace {

//! The generic notation plus the engine-facing types whose text is not that of
//! their fields: the float payload, the optional type hint and the empty payload
//! of the plain extension.
class DiagnosticWriter : public ast::DebugWriterBase<DiagnosticWriter> {
public:
    using ast::DebugWriterBase<DiagnosticWriter>::write;

    void write(const F64WithFinF64Ops& v) {
        out += "F64WithFinF64Ops(";
        out += float_to_debug(v.value);
        out += ")";
    }
    template <typename X>
    void write(const OptionalTVType<X>& v) {
        out += "OptionalTVType(";
        ast::DebugWriterBase<DiagnosticWriter>::write(v);
        out += ")";
    }
    //! The plain extension has no node of its own; its position shows as NoExt.
    void write(const ast::Rc<VarCantHappen>&) { out += "NoExt"; }
};

}  // namespace

#define TOVELIN_ENGINE_DEBUG_TEXT(Type)                \
    void debug_text(std::string& out, const Type& v) { \
        DiagnosticWriter w;                            \
        w.out = std::move(out);                        \
        w.write(v);                                    \
        out = std::move(w.out);                        \
    }                                                  \
    std::string debug_text(const Type& v) {            \
        std::string out;                               \
        debug_text(out, v);                            \
        return out;                                    \
    }
TOVELIN_ENGINE_DEBUG_TEXT_TYPES(TOVELIN_ENGINE_DEBUG_TEXT)
#undef TOVELIN_ENGINE_DEBUG_TEXT

}  // namespace tovelin::engine
