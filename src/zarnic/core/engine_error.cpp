// zarnic/core/engine_error.cpp - display texts of engine errors.
#include "zarnic/core/engine_error.h"

#include "common/debug_text.h"
#include "zarnic/frontend/print_tree.h"

namespace tovelin::zarnic::core {

namespace ee = engine_errors;

namespace {

std::string at(const RuleSpan& span, const std::string& rest) { return span.to_string() + "\n" + rest; }

struct Display {
    std::string operator()(const ParseError& e) const { return e.to_string(); }
    std::string operator()(const ee::NotFound& e) const { return "Not found: " + e.what; }
    std::string operator()(const TypeError& e) const { return e.message(); }
    std::string operator()(const ee::Api& e) const { return e.display(); }
    std::string operator()(const ee::TypeErrors& e) const {
        std::string out = "Errors:\n";
        for (size_t i = 0; i < e.errors.size(); ++i) {
            if (i) out += '\n';
            out += e.errors[i].message();
        }
        return out;
    }
    std::string operator()(const ee::CheckFailed& e) const {
        std::string facts;
        print_facts(facts, e.facts, "\n");
        return at(e.span, "Check failed: \n" + facts);
    }
    std::string operator()(const ee::NoSuchRuleset& e) const { return at(e.span, "No such ruleset: " + e.name); }
    std::string operator()(const ee::CombinedRuleset& e) const {
        return at(e.span, "Attempted to add a rule to combined ruleset " + e.name +
                              ". Combined rulesets may only depend on other rulesets.");
    }
    std::string operator()(const ee::Backend& e) const { return e.message; }
    std::string operator()(const ee::Pop& e) const { return at(e.span, "Tried to pop too much"); }
    std::string operator()(const ee::ExpectFail& e) const { return at(e.span, "Command should have failed."); }
    std::string operator()(const ee::Io& e) const { return at(e.span, "IO error: " + e.path + ": " + e.os_error); }
    std::string operator()(const ee::SubsumeMerge& e) const {
        return at(e.span, "Cannot subsume function with merge: " + e.name);
    }
    std::string operator()(const ee::Extract& e) const { return "extraction failure: " + debug_quote(e.message); }
    std::string operator()(const ee::Shadowing& e) const {
        return e.first.to_string() + "\n" + e.second.to_string() + "\nShadowing is not allowed, but found " + e.name;
    }
    std::string operator()(const ee::CommandAlreadyExists& e) const {
        return at(e.span, "Command already exists: " + e.name);
    }
    std::string operator()(const ee::RuleAlreadyExists& e) const { return at(e.span, "Rule already exists: " + e.name); }
    std::string operator()(const ee::UnsupportedInputType& e) const {
        return at(e.span, "Unsupported type " + e.name + " for input");
    }
    std::string operator()(const DesugarError& e) const { return e.to_string(); }
    std::string operator()(const ee::InputFileFormat& e) const { return "Incorrect format in file '" + e.file + "'."; }
    std::string operator()(const ee::UnsupportedProofCommand& e) const {
        return "Command is not supported by the current proof term encoding implementation.\nReason: " +
               std::string(message(e.reason)) +
               "\nThis typically means the command uses constructs that cannot yet be represented as proof "
               "terms.\nConsider disabling proof term encoding for this run or rewriting the command to avoid "
               "unsupported features.\nOffending command: " +
               e.command;
    }
    std::string operator()(const ee::ProofsIncompatibleApi& e) const {
        std::string out = "`";
        out += e.api;
        out += "` is incompatible with proof mode: ";
        out += e.reason;
        return out +
               " Disable proofs or make the operation a command in the syntax of the zarnic language and use "
               "`EGraph::parse_and_run`.";
    }
};

}  // namespace

std::string EngineError::display() const { return std::visit(Display{}, m_error); }

}  // namespace tovelin::zarnic::core
