// A small engine front for type-checking tests: base sorts that are only names,
// a few primitives with fixed or uniform signatures, and a pipeline from
// program text to resolved commands or the first error's message.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zarnic/core/atom_typing.h"
#include "zarnic/core/typecheck_command.h"
#include "zarnic/frontend/desugar.h"
#include "zarnic/frontend/parser.h"

#include "named_sort.h"

namespace tovelin::zarnic::core::testing {

//! A primitive whose typing is a fixed signature (inputs, then the result).
class FixedPrimitive final : public Primitive {
public:
    FixedPrimitive(std::string name, std::vector<SortRef> sorts) : m_name(std::move(name)), m_sorts(std::move(sorts)) {}
    std::string_view name() const override { return m_name; }
    std::unique_ptr<AtomTyping> type_constraints(const RuleSpan& span) const override {
        return std::make_unique<FixedSignature>(m_name, m_sorts, span);
    }
    std::optional<Value> apply(ExecutionState&, PrimitiveContext, std::span<const Value>) const override {
        return std::nullopt;
    }

private:
    std::string m_name;
    std::vector<SortRef> m_sorts;
};

//! Any number of inputs of one sort.
class VariadicPrimitive final : public Primitive {
public:
    VariadicPrimitive(std::string name, SortRef all, SortRef result)
        : m_name(std::move(name)), m_all(std::move(all)), m_result(std::move(result)) {}
    std::string_view name() const override { return m_name; }
    std::unique_ptr<AtomTyping> type_constraints(const RuleSpan& span) const override {
        return std::make_unique<UniformSignature>(std::nullopt, span, m_name, m_all, m_result);
    }
    std::optional<Value> apply(ExecutionState&, PrimitiveContext, std::span<const Value>) const override {
        return std::nullopt;
    }

private:
    std::string m_name;
    SortRef m_all, m_result;
};

class TypingEngine {
public:
    TypingEngine() {
        for (const char* s : {"Unit", "String", "bool", "i64", "f64"}) EXPECT_TRUE(info.add_sort(sort(s), RuleSpan()).ok());
        for (const PresortNames& p : builtin_presorts())
            EXPECT_TRUE(info.add_presort(p.name, p.reserved_primitives, nullptr, RuleSpan()).ok());
        SortRef i64 = *info.sort("i64"), str = *info.sort("String"), unit = *info.sort("Unit");
        add(std::make_shared<VariadicPrimitive>("+", str, str));
        add(std::make_shared<FixedPrimitive>("+", std::vector{i64, i64, i64}));
        add(std::make_shared<FixedPrimitive>("<", std::vector{i64, i64, unit}));
        add(std::make_shared<FixedPrimitive>("to-string", std::vector{i64, str}));
        // Two implementations of one signature: every call they both accept is ambiguous.
        add(std::make_shared<FixedPrimitive>("twin", std::vector{i64, i64}));
        add(std::make_shared<FixedPrimitive>("twin", std::vector{i64, i64}));
        // Only for queries and actions outside seminaive rules.
        add(std::make_shared<FixedPrimitive>("peek", std::vector{i64, i64}),
            {PrimitiveContext::Read, PrimitiveContext::Full});
    }

    void add(PrimitiveRef prim, std::vector<PrimitiveContext> contexts = {PrimitiveContext::Pure, PrimitiveContext::Write,
                                                                            PrimitiveContext::Read, PrimitiveContext::Full}) {
        info.add_primitive(std::move(prim), nullptr, contexts, [this](const PrimitiveRef&, PrimitiveContext) {
            return ExternalFunctionId(next_id++);
        });
    }

    CommandTypechecker checker() {
        return CommandTypechecker{info, parser.symbol_gen, records, warned, seminaive, strict, {}, {}};
    }

    //! The resolved commands of `text`, or the first error's text.
    Result<std::vector<ResolvedNCommand>, std::string> run(std::string_view text) {
        auto parsed = parser.parse_program(std::nullopt, text);
        if (!parsed.ok()) return Err(parsed.error().to_string());
        std::vector<ResolvedNCommand> out;
        CommandTypechecker tc = checker();
        for (Command& c : parsed.value()) {
            auto desugared = desugar_command(std::move(c), parser.symbol_gen, false);
            if (!desugared.ok()) return Err(desugared.error().to_string());
            for (const NCommand& n : desugared.value()) {
                auto r = typecheck_command(tc, n);
                if (!r.ok()) return Err(r.error().message());
                out.push_back(std::move(r).value());
            }
        }
        return out;
    }

    //! The first error's text, or "ok".
    std::string error_of(std::string_view text) {
        auto r = run(text);
        return r.ok() ? std::string("ok") : r.error();
    }

    TypeInfo info;
    Parser parser;
    SortRecords records;
    bool warned = false;
    bool seminaive = true;
    bool strict = false;
    uint32_t next_id = 0;
};

}  // namespace tovelin::zarnic::core::testing
