// Tests of the term encoding: the commands each program command becomes, as
// the engine logs them before running them.
#include "zarnic/core/proofs/term_encoding.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/logging.h"
#include "zarnic/core/egraph.h"
#include "zarnic/core/exec_context.h"
#include "zarnic/frontend/parser.h"
#include "zarnic/frontend/print_command.h"

namespace tovelin::zarnic::core::term_encoding_test {
namespace {

constexpr std::string_view kPrefix = "Desugared term encoding: ";

//! Collects the encoded commands the engine logs while it is alive.
struct EncodedLog {
    std::vector<std::string> commands;
    EncodedLog() {
        set_log_sink(
            [](LogLevel, std::string_view target, std::string_view message, void* user) {
                if (target == "zarnic" && message.starts_with(kPrefix))
                    static_cast<EncodedLog*>(user)->commands.emplace_back(message.substr(kPrefix.size()));
            },
            this, LogLevel::Trace);
    }
    ~EncodedLog() { set_log_sink(nullptr, nullptr, LogLevel::Off); }
    std::string text() const {
        std::string out;
        for (const std::string& c : commands) out += c + "\n";
        return out;
    }
};

//! The encoded commands of `program`, run after `setup`, one per line (rules
//! keep their own line breaks), or the error's text.
std::string encoded(bool proofs, std::string_view setup, std::string_view program) {
    EGraph egraph = EGraph::create();
    egraph.enable_term_encoding(proofs);
    if (!setup.empty()) {
        auto ran = egraph.parse_and_run_program(std::nullopt, setup);
        if (!ran) return ran.error().display();
    }
    EncodedLog log;
    auto ran = egraph.parse_and_run_program(std::nullopt, program);
    if (!ran) return ran.error().display();
    return log.text();
}

TEST(TermEncoding, ThePreludeComesOnceBeforeTheFirstCommand) {
    const std::string without = encoded(false, "", "(ruleset r)\n(ruleset q)");
    EXPECT_EQ(without,
              "(ruleset @parent)\n(ruleset @single_parent)\n(ruleset @uf_function_index)\n(ruleset @rebuilding)\n"
              "(ruleset @rebuilding_cleanup)\n(ruleset @delete_subsume_ruleset)\n"
              "(function @unions_seen () Unit :merge old :unextractable :internal-hidden)\n"
              "(function @constructor_deletes () Unit :merge old :unextractable :internal-hidden)\n"
              "(ruleset r)\n"
              "(run-schedule (seq (saturate (seq (run @rebuilding_cleanup) (saturate (seq (run @single_parent))) "
              "(saturate (seq (run @parent))) (saturate (seq (run @uf_function_index))) (run @rebuilding))) "
              "(run @delete_subsume_ruleset)))\n"
              "(ruleset q)\n"
              "(run-schedule (seq (saturate (seq (run @rebuilding_cleanup) (saturate (seq (run @single_parent))) "
              "(saturate (seq (run @parent))) (saturate (seq (run @uf_function_index))) (run @rebuilding))) "
              "(run @delete_subsume_ruleset)))\n");
    const std::string with = encoded(true, "", "(ruleset r)");
    EXPECT_EQ(with.substr(0, with.find("(ruleset r)")),
              "(ruleset @parent)\n(ruleset @single_parent)\n(ruleset @uf_function_index)\n(ruleset @rebuilding)\n"
              "(ruleset @rebuilding_cleanup)\n(ruleset @delete_subsume_ruleset)\n"
              "(function @unions_seen () Unit :merge old :unextractable :internal-hidden)\n"
              "(function @constructor_deletes () Unit :merge old :unextractable :internal-hidden)\n"
              "(sort @ProofList)\n(sort @Ast)\n(sort @Proof :internal-proof-names @Congr @Trans @Sym "
              "@ContainerNormalize)\n"
              "(constructor @PCons (@Proof @ProofList) @ProofList :internal-hidden)\n"
              "(constructor @PNil () @ProofList :internal-hidden)\n"
              "(constructor @AstBigInt (BigInt) @Ast :internal-hidden)\n"
              "(constructor @AstBigRat (BigRat) @Ast :internal-hidden)\n"
              "(constructor @AstString (String) @Ast :internal-hidden)\n"
              "(constructor @AstUnit (Unit) @Ast :internal-hidden)\n"
              "(constructor @Astbool (bool) @Ast :internal-hidden)\n"
              "(constructor @Astf64 (f64) @Ast :internal-hidden)\n"
              "(constructor @Asti64 (i64) @Ast :internal-hidden)\n"
              "(constructor @Fiat (@Ast @Ast) @Proof :internal-hidden)\n"
              "(constructor @Rule (String @ProofList @Ast @Ast) @Proof :internal-hidden)\n"
              "(constructor @Merge (String @Proof @Proof @Ast) @Proof :internal-hidden)\n"
              "(constructor @Trans (@Proof @Proof) @Proof :internal-hidden)\n"
              "(constructor @Sym (@Proof) @Proof :internal-hidden)\n"
              "(constructor @Congr (@Proof i64 @Proof) @Proof :internal-hidden)\n"
              "(constructor @ContainerNormalize (@Proof) @Proof :internal-hidden)\n"
              "(constructor @Eval () @Proof :internal-hidden)\n");
}

struct Case {
    bool proofs;
    const char* setup;
    const char* program;
    const char* expected;
};

// The maintenance schedule, as it follows every command that declares nothing.
#define MAINTENANCE                                                                                        \
    "(run-schedule (seq (saturate (seq (run @rebuilding_cleanup) (saturate (seq (run @single_parent))) "         \
    "(saturate (seq (run @parent))) (saturate (seq (run @uf_function_index))) (run @rebuilding))) "                    \
    "(run @delete_subsume_ruleset)))\n"

TEST(TermEncoding, EachCommandKindBecomesItsEncodedCommands) {
    const std::vector<Case> cases = {
        // A sort: re-issued with its union-find names, then its union-find tables and rules.
        {false, "(ruleset r)", "(sort S)",
         "(sort S :internal-uf @UF_S @UF_Sf)\n"
         "(function @UF_S (S S) Unit :merge old :unextractable :internal-hidden)\n"
         "(function @UF_Sf (S) S :merge new :unextractable :internal-hidden)\n"
         "(rule ((@UF_S @uf_a @uf_b)\n"
         "       (@UF_S @uf_b @uf_c)\n"
         "       (!= @uf_b @uf_c))\n"
         "      ((delete (@UF_S @uf_a @uf_b))\n"
         "       (set (@UF_S @uf_a @uf_c) ()))\n"
         "        :ruleset @parent :name \"@uf_update\")\n"
         "(rule ((@UF_S @uf_a @uf_b)\n"
         "       (@UF_S @uf_a @uf_c)\n"
         "       (!= @uf_b @uf_c)\n"
         "       (= (ordering-max @uf_b @uf_c) @uf_b))\n"
         "      ((delete (@UF_S @uf_a @uf_b))\n"
         "       (set (@UF_S @uf_b @uf_c) ()))\n"
         "        :ruleset @single_parent :name \"singleparent@uf_update\")\n"
         "(rule ((@UF_S @uf_a @uf_b))\n"
         "      ((set (@UF_Sf @uf_a) @uf_b))\n"
         "        :ruleset @uf_function_index :name \"@uf_function_index1\")\n"
         "(rule ((@UF_S @uf_a @uf_b)\n"
         "       (!= @uf_a @uf_b))\n"
         "      ((set (@unions_seen) ()))\n"
         "        :ruleset @uf_function_index :name \"@uf_function_index1_moved\")\n"},
        {true, "(ruleset r)", "(sort S)",
         "(sort S :internal-uf @UF_S @UF_Sf :internal-proof-func @SProof)\n"
         "(constructor @AstS (S) @Ast :internal-hidden)\n"
         "(function @SProof (S) @Proof :merge old :unextractable :internal-hidden)\n"
         "(function @UF_S (S S) @Proof :merge old :unextractable :internal-hidden)\n"
         "(function @UF_Sf (S) S :merge new :unextractable :internal-hidden)\n"
         // The single-parent rule's proof of two steps is one row, built only
         // for a parent's parent that has no row yet.
         "(constructor @ProofStep (@Proof @Proof) @Proof :internal-hidden)\n"
         "(rule ((= @p1 (@UF_S @uf_a @uf_b))\n"
         "       (= @p2 (@UF_S @uf_b @uf_c))\n"
         "       (!= @uf_b @uf_c))\n"
         "      ((delete (@UF_S @uf_a @uf_b))\n"
         "       (set (@UF_S @uf_a @uf_c) (@Trans @p1 @p2)))\n"
         "        :ruleset @parent :name \"@uf_update\")\n"
         "(rule ((= @p1 (@UF_S @uf_a @uf_b))\n"
         "       (= @p2 (@UF_S @uf_a @uf_c))\n"
         "       (!= @uf_b @uf_c)\n"
         "       (= (ordering-max @uf_b @uf_c) @uf_b))\n"
         "      ((delete (@UF_S @uf_a @uf_b))\n"
         "       (set (@UF_S @uf_b @uf_c) (@ProofStep @p1 @p2)))\n"
         "        :ruleset @single_parent :name \"singleparent@uf_update\" :internal-values-on-demand)\n"},
        // With proofs only the container rebuild reads a sort's union-find
        // index: the rule that fills it comes with the first container sort
        // that holds the sort, once.
        {true, "(sort S)", "(sort V (Vec S))\n(sort W (Vec S))",
         "(sort V (Vec S) :internal-proof-func @VProof :internal-container-rebuild (container-rebuild-spec "
         "@container_rebuild @container_rebuild_proof))\n"
         "(constructor @AstV (V) @Ast :internal-hidden)\n"
         "(function @VProof (V) @Proof :merge old :unextractable :internal-hidden)\n"
         "(rule ((@UF_S @uf_a @uf_b))\n"
         "      ((set (@UF_Sf @uf_a) @uf_b))\n"
         "        :ruleset @uf_function_index :name \"@uf_function_index1\")\n"
         "(rule ((@UF_S @uf_a @uf_b)\n"
         "       (!= @uf_a @uf_b))\n"
         "      ((set (@unions_seen) ()))\n"
         "        :ruleset @uf_function_index :name \"@uf_function_index1_moved\")\n"
         "(sort W (Vec S) :internal-proof-func @WProof :internal-container-rebuild (container-rebuild-spec "
         "@container_rebuild1 @container_rebuild_proof1))\n"
         "(constructor @AstW (W) @Ast :internal-hidden)\n"
         "(function @WProof (W) @Proof :merge old :unextractable :internal-hidden)\n"},
        // A constructor: term constructor, view, markers, congruence rules (a
        // new view row probes its key's least term, a new least term meets
        // the key's older rows), delete and subsume rules, rebuild rule,
        // rebuild-to-subsume rule.
        {false, "(sort S)", "(constructor Leaf (i64) S)",
         "(sort @view)\n"
         "(constructor Leaf (i64) S :unextractable :internal-hidden)\n"
         "(function @LeafView (i64 S) Unit :merge old :internal-term-constructor Leaf)\n"
         "(constructor @to_delete_Leaf (i64) @view :internal-hidden)\n"
         "(constructor @to_subsume_Leaf (i64) @view :internal-hidden)\n"
         "(constructor @to_delete_seen_Leaf (i64 i64 S) @view :internal-hidden)\n"
         "(function @to_keep_Leaf (i64) S :merge old :unextractable :internal-hidden)\n"
         "(function @LeafLeast (i64) S :merge (ordering-min old new) :unextractable :internal-hidden)\n"
         "(rule ((= @v (@LeafView c0_ new))\n"
         "       (= old (@LeafLeast_probe c0_))\n"
         "       (!= old new))\n"
         "      ((let @v1 (@LeafView c0_ old))\n"
         "       (set (@UF_S (ordering-max new old) (ordering-min new old)) ()))\n"
         "        :ruleset @rebuilding :name \"@congruence_rule\" :unsafe-seminaive :internal-include-subsumed "
         ":internal-lookups-may-fail)\n"
         "(rule ((= @v (@LeafView c0_ new))\n"
         "       (= old (@LeafLeast c0_))\n"
         "       (!= old new))\n"
         "      ((let @v1 (@LeafView c0_ old))\n"
         "       (set (@UF_S (ordering-max new old) (ordering-min new old)) ()))\n"
         "        :ruleset @rebuilding :name \"@congruence_rule_least\" :unsafe-seminaive :internal-include-subsumed "
         ":internal-lookups-may-fail :internal-last-atom-new)\n"
         "(rule ((@to_delete_Leaf c0_)\n"
         "       (@to_delete_seen_Leaf c0_ g0_ seen)\n"
         "       (= seen_leader (@UF_Sf seen))\n"
         "       (@LeafView c0_ out)\n"
         "       (= kept (@to_keep_Leaf_probe c0_))\n"
         "       (!= kept out))\n"
         "      ((delete (@LeafView c0_ out))\n"
         "       (delete (@to_delete_Leaf c0_))\n"
         "       (delete (@LeafLeast c0_))\n"
         "       (delete (@to_subsume_Leaf c0_)))\n"
         "        :ruleset @rebuilding_cleanup :name \"@delete_rule\" :internal-include-subsumed)\n"
         "(rule ((@to_subsume_Leaf c0_)\n"
         "       (@LeafView c0_ out))\n"
         "      ((subsume (@LeafView c0_ out)))\n"
         "        :ruleset @delete_subsume_ruleset :name \"@delete_rule_subsume\")\n"
         "(rule ((@to_delete_Leaf c0_))\n"
         "      ((delete (@to_delete_Leaf c0_)))\n"
         "        :ruleset @rebuilding_cleanup :name \"@delete_rule_done\")\n"
         "(rule ((@to_delete_seen_Leaf c0_ g0_ seen))\n"
         "      ((delete (@to_delete_seen_Leaf c0_ g0_ seen)))\n"
         "        :ruleset @rebuilding_cleanup :name \"@delete_rule_seen_done\")\n"
         "(rule ((= kept (@to_keep_Leaf c0_)))\n"
         "      ((delete (@to_keep_Leaf c0_)))\n"
         "        :ruleset @rebuilding_cleanup :name \"@delete_rule_kept_done\")\n"
         "(rule ((= @v2 (@LeafView c0_ c1_))\n"
         "       (= c1_leader_ (@UF_Sf c1_))\n"
         "       (guard (or (bool-!= c1_ c1_leader_))))\n"
         "      ((set (@LeafView c0_ c1_leader_) ())\n"
         "       (set (@LeafLeast c0_) c1_leader_)\n"
         "       (delete (@LeafView c0_ c1_)))\n"
         "        :ruleset @rebuilding :name \"@rebuild_rule\" :internal-include-subsumed)\n"},
        {true, "(sort S)", "(constructor Node (S) S :cost 3)",
         "(sort @view)\n"
         "(constructor Node (S) S :cost 3 :unextractable :internal-hidden)\n"
         "(function @NodeView (S S) @Proof :merge old :internal-term-constructor Node)\n"
         "(constructor @to_delete_Node (S) @view :internal-hidden)\n"
         "(constructor @to_subsume_Node (S) @view :internal-hidden)\n"
         "(constructor @to_delete_seen_Node (S S S) @view :internal-hidden)\n"
         "(function @to_keep_Node (S) S :merge old :unextractable :internal-hidden)\n"
         "(function @NodeLeast (S) S :merge (ordering-min old new) :unextractable :internal-hidden)\n"
         "(rule ((= @v (@NodeView c0_ new))\n"
         "       (= old (@NodeLeast_probe c0_))\n"
         "       (!= old new))\n"
         "      ((let @v1 (@NodeView c0_ old))\n"
         "       (set (@UF_S (ordering-max new old) (ordering-min new old)) (@Trans @v (@Sym @v1))))\n"
         "        :ruleset @rebuilding :name \"@congruence_rule\" :unsafe-seminaive :internal-include-subsumed "
         ":internal-values-on-demand :internal-lookups-may-fail)\n"
         "(rule ((= @v (@NodeView c0_ new))\n"
         "       (= old (@NodeLeast c0_))\n"
         "       (!= old new))\n"
         "      ((let @v1 (@NodeView c0_ old))\n"
         "       (set (@UF_S (ordering-max new old) (ordering-min new old)) (@Trans @v (@Sym @v1))))\n"
         "        :ruleset @rebuilding :name \"@congruence_rule_least\" :unsafe-seminaive :internal-include-subsumed "
         ":internal-values-on-demand :internal-lookups-may-fail :internal-last-atom-new)\n"
         "(rule ((@to_delete_Node c0_)\n"
         "       (@to_delete_seen_Node c0_ g0_ seen)\n"
         "       (@UF_S seen seen_leader)\n"
         "       (= c0_ (@UF_Sf k0_))\n"
         "       (@NodeView k0_ out)\n"
         "       (= kept (@to_keep_Node_probe k0_))\n"
         "       (!= kept out))\n"
         "      ((delete (@NodeView k0_ out))\n"
         "       (delete (@to_delete_Node c0_))\n"
         "       (delete (@NodeLeast k0_))\n"
         "       (delete (@to_subsume_Node c0_)))\n"
         "        :ruleset @rebuilding_cleanup :name \"@delete_rule\" :internal-include-subsumed)\n"
         "(rule ((@to_subsume_Node c0_)\n"
         "       (@NodeView c0_ out))\n"
         "      ((subsume (@NodeView c0_ out)))\n"
         "        :ruleset @delete_subsume_ruleset :name \"@delete_rule_subsume\")\n"
         "(rule ((@to_delete_Node c0_))\n"
         "      ((delete (@to_delete_Node c0_)))\n"
         "        :ruleset @rebuilding_cleanup :name \"@delete_rule_done\")\n"
         "(rule ((@to_delete_seen_Node c0_ g0_ seen))\n"
         "      ((delete (@to_delete_seen_Node c0_ g0_ seen)))\n"
         "        :ruleset @rebuilding_cleanup :name \"@delete_rule_seen_done\")\n"
         "(rule ((= kept (@to_keep_Node c0_)))\n"
         "      ((delete (@to_keep_Node c0_)))\n"
         "        :ruleset @rebuilding_cleanup :name \"@delete_rule_kept_done\")\n"
         "(rule ((@to_delete_Node c0_)\n"
         "       (@to_delete_seen_Node c0_ g0_ seen)\n"
         "       (@UF_S seen seen_leader)\n"
         "       (= c0_ (@UF_Sf k0_))\n"
         "       (= p0_ (@UF_S k0_ c0_))\n"
         "       (= v_held_ (@NodeView c0_ seen))\n"
         "       (= v_row_ (@NodeView k0_ out))\n"
         "       (!= out seen)\n"
         "       (= kept (@to_keep_Node_probe k0_))\n"
         "       (!= kept out))\n"
         "      ((set (@UF_S (ordering-max out seen) (ordering-min out seen)) (@Trans (@Congr v_row_ 0 p0_) "
         "(@Sym v_held_))))\n"
         "        :ruleset @rebuilding_cleanup :name \"@delete_rule_congruent\" :internal-include-subsumed)\n"
         // The rebuilt row's proof (Trans (Sym @v3) (Congr @v4 0 @v2)) is one row.
         "(constructor @ProofStep1 (@Proof @Proof @Proof) @Proof :internal-hidden)\n"
         "(rule ((= @v4 (@NodeView c0_ c1_))\n"
         "       (= @v2 (@UF_S c0_ c0_leader_))\n"
         "       (= @v3 (@UF_S c1_ c1_leader_))\n"
         "       (guard (or (bool-!= c0_ c0_leader_) (bool-!= c1_ c1_leader_))))\n"
         "      ((set (@NodeView c0_leader_ c1_leader_) (@ProofStep1 @v3 @v4 @v2))\n"
         "       (set (@NodeLeast c0_leader_) c1_leader_)\n"
         "       (delete (@NodeView c0_ c1_)))\n"
         "        :ruleset @rebuilding :name \"@rebuild_rule\" :internal-include-subsumed :internal-values-on-demand "
         ":internal-own-writes-old)\n"
         "(rule ((@to_subsume_Node c0_)\n"
         "       (@UF_S c0_ c0_leader_)\n"
         "       (guard (or (bool-!= c0_ c0_leader_))))\n"
         "      ((@to_subsume_Node c0_leader_)\n"
         "       (delete (@to_subsume_Node c0_)))\n"
         "        :ruleset @rebuilding :name \"@rebuild_to_subsume_rule\" :internal-include-subsumed)\n"},
        // A custom function: the Current table, the trail of its merges and the
        // merge rule instead of congruence; the Current and trail rows move to
        // the leaders of their keys.
        {false, "(sort S)", "(function w (S) i64 :merge new)",
         "(sort @view)\n"
         "(constructor w (S i64) @view :unextractable :internal-hidden)\n"
         "(function @wView (S i64) Unit :merge old :unextractable :internal-term-constructor w)\n"
         "(constructor @to_delete_w (S) @view :internal-hidden)\n"
         "(constructor @to_subsume_w (S) @view :internal-hidden)\n"
         "(constructor @to_delete_seen_w (S i64) @view :internal-hidden)\n"
         "(rule ((@unions_seen))\n"
         "      ((delete (@unions_seen)))\n"
         "        :ruleset @rebuilding_cleanup :name \"@unions_seen_done\")\n"
         "(function @wTrail (S i64 i64) i64 :merge old :unextractable :internal-hidden)\n"
         "(function @wCurrent (S) i64 :merge new :unextractable :internal-hidden)\n"
         "(rule ((@wView c0_ old)\n"
         "       (@wView c0_ new)\n"
         "       (@wTrail c0_ old new))\n"
         "      ((set (@wView c0_ new) ())\n"
         "       (delete (@wTrail c0_ old new)))\n"
         "        :ruleset @rebuilding :name \"@merge_rule\")\n"
         "(rule ((= selected (@wCurrent c0_))\n"
         "       (@wView c0_ selected)\n"
         "       (@wView c0_ old)\n"
         "       (!= selected old))\n"
         "      ((delete (@wView c0_ old)))\n"
         "        :ruleset @rebuilding_cleanup :name \"@merge_current_cleanup\")\n"
         "(rule ((= selected (@wCurrent c0_))\n"
         "       (@wView c0_ selected)\n"
         "       (@wTrail c0_ old new))\n"
         "      ((delete (@wTrail c0_ old new)))\n"
         "        :ruleset @rebuilding_cleanup :name \"@merge_cleanup\")\n"
         "(rule ((@to_delete_w c0_)\n"
         "       (@to_delete_seen_w c0_ out)\n"
         "       (@wView c0_ out)\n"
         "       (= written (@wCurrent_probe c0_))\n"
         "       (!= out written))\n"
         "      ((delete (@wView c0_ out))\n"
         "       (delete (@to_delete_w c0_)))\n"
         "        :ruleset @rebuilding_cleanup :name \"@delete_rule\" :internal-include-subsumed)\n"
         "(rule ((@to_subsume_w c0_)\n"
         "       (@wView c0_ out))\n"
         "      ((subsume (@wView c0_ out)))\n"
         "        :ruleset @delete_subsume_ruleset :name \"@delete_rule_subsume\")\n"
         "(rule ((@to_delete_w c0_))\n"
         "      ((delete (@to_delete_w c0_)))\n"
         "        :ruleset @rebuilding_cleanup :name \"@delete_rule_done\")\n"
         "(rule ((@to_delete_seen_w c0_ seen))\n"
         "      ((delete (@to_delete_seen_w c0_ seen)))\n"
         "        :ruleset @rebuilding_cleanup :name \"@delete_rule_seen_done\")\n"
         "(rule ((@to_delete_w c0_)\n"
         "       (= written (@wCurrent_probe c0_))\n"
         "       (= kept (@wView c0_ written)))\n"
         "      ((delete (@wView c0_ written))\n"
         "       (set (@wView c0_ written) kept))\n"
         "        :ruleset @rebuilding_cleanup :name \"@delete_rule_written\" :internal-include-subsumed)\n"
         "(rule ((= @v (@wView c0_ c1_))\n"
         "       (= c0_leader_ (@UF_Sf c0_))\n"
         "       (guard (or (bool-!= c0_ c0_leader_))))\n"
         "      ((set (@wView c0_leader_ c1_) ())\n"
         "       (delete (@wView c0_ c1_)))\n"
         "        :ruleset @rebuilding :name \"@rebuild_rule\" :internal-include-subsumed)\n"
         "(rule ((@to_subsume_w c0_)\n"
         "       (= c0_leader_ (@UF_Sf c0_))\n"
         "       (guard (or (bool-!= c0_ c0_leader_))))\n"
         "      ((@to_subsume_w c0_leader_)\n"
         "       (delete (@to_subsume_w c0_)))\n"
         "        :ruleset @rebuilding :name \"@rebuild_to_subsume_rule\" :internal-include-subsumed)\n"
         "(rule ((@unions_seen)\n"
         "       (= c1_ (@wCurrent c0_))\n"
         "       (= c0_leader_ (@UF_Sf_leader c0_))\n"
         "       (guard (or (bool-!= c0_ c0_leader_))))\n"
         "      ((delete (@wCurrent c0_))\n"
         "       (set (@wCurrent c0_leader_) c1_))\n"
         "        :ruleset @rebuilding :name \"@rebuild_current_rule\" :naive :internal-include-subsumed)\n"
         "(rule ((= value_ (@wTrail c0_ x1_ x2_))\n"
         "       (= c0_leader_ (@UF_Sf c0_))\n"
         "       (guard (or (bool-!= c0_ c0_leader_))))\n"
         "      ((set (@wTrail c0_leader_ x1_ x2_) value_)\n"
         "       (delete (@wTrail c0_ x1_ x2_)))\n"
         "        :ruleset @rebuilding :name \"@rebuild_trail_rule\" :internal-include-subsumed)\n"},
        // Top-level actions: terms with their view, union-find and proof rows.
        {false, "(sort S)\n(constructor Leaf (i64) S)", "(Leaf 1)",
         "(let @v3 (Leaf 1))\n"
         "(set (@LeafView 1 @v3) ())\n"
         "(set (@LeafLeast 1) @v3)\n"
         "(set (@UF_S @v3 @v3) ())\n"
         MAINTENANCE},
        {true, "(sort S)\n(constructor Leaf (i64) S)", "(union (Leaf 1) (Leaf 2))",
         "(let @v5 (Leaf 1))\n"
         "(let @v6 (@Fiat (@AstS @v5) (@AstS @v5)))\n"
         "(set (@SProof @v5) @v6)\n"
         "(set (@LeafView 1 @v5) @v6)\n"
         "(set (@LeafLeast 1) @v5)\n"
         "(set (@UF_S @v5 @v5) @v6)\n"
         "(let @v7 (Leaf 2))\n"
         "(let @v8 (@Fiat (@AstS @v7) (@AstS @v7)))\n"
         "(set (@SProof @v7) @v8)\n"
         "(set (@LeafView 2 @v7) @v8)\n"
         "(set (@LeafLeast 2) @v7)\n"
         "(set (@UF_S @v7 @v7) @v8)\n"
         "(set (@UF_S (ordering-max @v5 @v7) (ordering-min @v5 @v7)) (@Fiat (@AstS (ordering-max @v5 @v7)) (@AstS (ordering-min @v5 @v7))))\n"
         MAINTENANCE},
        // A function's delete names its key by the leaders that the union-find
        // index gives, and takes the key's Current row there; a constructor
        // call in the key names the least term of its key, as a look-up finds
        // it, not the term the call makes.
        {false, "(sort S)\n(constructor Leaf (i64) S)\n(function w (S) i64 :merge new)", "(delete (w (Leaf 1)))",
         "(let @v4 (Leaf 1))\n"
         "(set (@LeafView 1 @v4) ())\n"
         "(set (@LeafLeast 1) @v4)\n"
         "(set (@UF_S @v4 @v4) ())\n"
         "(@to_delete_seen_w (@UF_Sf_leader (@LeafLeast_probe 1))"
         " (@wCurrent_probe (@UF_Sf_leader (@LeafLeast_probe 1))))\n"
         "(delete (@wCurrent (@UF_Sf_leader (@LeafLeast_probe 1))))\n"
         "(@to_delete_w (@UF_Sf_leader (@LeafLeast_probe 1)))\n"
         MAINTENANCE},
        // A rule: view atoms in the query, proof lookups and the premise list first in the actions.
        // A term united with a variable of the query gets no union-find row
        // of its own: the union row gives it its parent.
        // The query probes the term first: a match whose term is known, in
        // the matched class, would unite nothing, and is skipped while the
        // program has no delete of a constructor (the gate).
        {false, "(sort S)\n(constructor Leaf (i64) S)\n(constructor Wrap (S) S)",
         "(rule ((= a (Leaf x))) ((union (Wrap a) a)) :name \"wrap\")",
         "(rule ((= @v7 (@LeafView x @v6))\n"
         "       (= a @v6)\n"
         "       (= @probe_0 (@WrapLeast_probe a))\n"
         "       (= @gate_1 (@WrapLeast_skip_gate @probe_0))\n"
         "       (!= @gate_1 a))\n"
         "      ((let @v9 (Wrap a))\n"
         "       (set (@WrapView a @v9) ())\n"
         "       (set (@WrapLeast a) @v9)\n"
         "       (set (@to_keep_Wrap a) @v9)\n"
         "       (set (@UF_S (ordering-max @v9 a) (ordering-min @v9 a)) ()))\n"
         "         :name \"wrap\")\n"},
        {true, "(sort S)\n(constructor Leaf (i64) S)\n(constructor Wrap (S) S)",
         "(rule ((= a (Leaf x))) ((union (Wrap a) a)) :name \"wrap\")",
         // Each rule step is one row of a constructor of the rule's own, over
         // the proofs its premise list joins and the two terms.
         "(constructor @RuleStep (@Proof @Proof S S) @Proof :internal-hidden)\n"
         "(rule ((= @v15 (@LeafView x @v14))\n"
         "       (= a @v14)\n"
         "       (= @probe_0 (@WrapLeast_probe a))\n"
         "       (= @gate_1 (@WrapLeast_skip_gate @probe_0))\n"
         "       (!= @gate_1 a))\n"
         "      ((let @v13 (@SProof a))\n"
         "       (let @v17 (Wrap a))\n"
         "       (let @v18 (@RuleStep @v13 @v15 @v17 @v17))\n"
         "       (set (@SProof @v17) @v18)\n"
         "       (set (@WrapView a @v17) @v18)\n"
         "       (set (@WrapLeast a) @v17)\n"
         "       (set (@to_keep_Wrap a) @v17)\n"
         // The two terms of a union are ordered once, for its row and its proof.
         "       (let @uf_max (ordering-max @v17 a))\n"
         "       (let @uf_min (ordering-min @v17 a))\n"
         "       (set (@UF_S @uf_max @uf_min) (@RuleStep @v13 @v15 @uf_max @uf_min)))\n"
         "         :name \"wrap\" :unsafe-seminaive :internal-values-on-demand)\n"},
        // A premise list holding a proof by fiat (of the value x) is kept as
        // it is.
        {true, "(sort S)\n(constructor Leaf (i64) S)\n(constructor Wrap (S) S)",
         "(rule ((= a (Leaf x)) (= x 1)) ((union (Wrap a) a)) :name \"one\")",
         "(rule ((= @v15 (@LeafView x @v14))\n"
         "       (= a @v14)\n"
         "       (= x 1)\n"
         "       (= @probe_0 (@WrapLeast_probe a))\n"
         "       (= @gate_1 (@WrapLeast_skip_gate @probe_0))\n"
         "       (!= @gate_1 a))\n"
         "      ((let @v13 (@SProof a))\n"
         "       (let @v16 (@PCons (@Trans (@Sym @v13) @v15) (@PCons (@Trans (@Sym (@Fiat (@Asti64 x) (@Asti64 x))) "
         "(@Fiat (@Asti64 1) (@Asti64 1))) (@PNil))))\n"
         "       (let @v17 (Wrap a))\n"
         "       (let @v18 (@Rule \"one\" @v16 (@AstS @v17) (@AstS @v17)))\n"
         "       (set (@SProof @v17) @v18)\n"
         "       (set (@WrapView a @v17) @v18)\n"
         "       (set (@WrapLeast a) @v17)\n"
         "       (set (@to_keep_Wrap a) @v17)\n"
         "       (let @uf_max (ordering-max @v17 a))\n"
         "       (let @uf_min (ordering-min @v17 a))\n"
         "       (set (@UF_S @uf_max @uf_min) (@Rule \"one\" @v16 (@AstS @uf_max) (@AstS @uf_min))))\n"
         "         :name \"one\" :unsafe-seminaive :internal-values-on-demand)\n"},
        // Terms that other terms or a let hold keep their own row, also when
        // the term holding them is united with them; a rule writes a term's
        // rows at its home (the key's least term once the term is in its class).
        {false, "(sort S)\n(constructor Leaf (i64) S)\n(constructor Wrap (S) S)",
         "(rule ((= a (Leaf x))) ((let b (Wrap a)) (union (Wrap b) b) (union (Wrap (Wrap a)) a)) :name \"wrap\")",
         "(rule ((= @v7 (@LeafView x @v6))\n"
         "       (= a @v6))\n"
         "      ((let @v9 (Wrap a))\n"
         "       (let @home (@WrapLeast_home a @v9))\n"
         "       (set (@WrapView a @home) ())\n"
         "       (set (@WrapLeast a) @home)\n"
         "       (set (@UF_S @v9 @home) ())\n"
         "       (let b @v9)\n"
         "       (let @v10 (Wrap b))\n"
         "       (let @home1 (@WrapLeast_home b @v10))\n"
         "       (set (@WrapView b @home1) ())\n"
         "       (set (@WrapLeast b) @home1)\n"
         "       (set (@UF_S @v10 @home1) ())\n"
         "       (set (@to_keep_Wrap b) @home1)\n"
         "       (set (@UF_S (ordering-max @v10 b) (ordering-min @v10 b)) ())\n"
         "       (let @v11 (Wrap a))\n"
         "       (let @home2 (@WrapLeast_home a @v11))\n"
         "       (set (@WrapView a @home2) ())\n"
         "       (set (@WrapLeast a) @home2)\n"
         "       (set (@UF_S @v11 @home2) ())\n"
         "       (let @v12 (Wrap @v11))\n"
         "       (set (@WrapView @v11 @v12) ())\n"
         "       (set (@WrapLeast @v11) @v12)\n"
         "       (set (@to_keep_Wrap @v11) @v12)\n"
         "       (set (@UF_S (ordering-max @v12 a) (ordering-min @v12 a)) ()))\n"
         "         :name \"wrap\")\n"},
        // Checks, runs with until-facts, print-size, fail and extract.
        {false, "(sort S)\n(constructor Leaf (i64) S)\n(function w (S) i64 :merge new)\n(set (w (Leaf 1)) 2)",
         "(check (= (w (Leaf 1)) 2))",
         "(check (= @v7 (@LeafView 1 @v6))\n"
         "(= @v8 (@wView @v6 @n))\n"
         "(= @n 2))\n"
         MAINTENANCE},
        {false, "(sort S)\n(constructor Leaf (i64) S)", "(run 2 :until (Leaf 3))",
         "(run-schedule (repeat 2 (seq (run :until (= @v4 (@LeafView 3 @v3))) (seq (saturate (seq (run @rebuilding_cleanup) (saturate (seq (run @single_parent))) (saturate (seq (run @parent))) (saturate (seq (run @uf_function_index))) (run @rebuilding))) (run @delete_subsume_ruleset)))))\n"
         MAINTENANCE},
        {false, "(sort S)\n(constructor Leaf (i64) S)\n(function w (S) i64 :merge new)",
         "(print-size Leaf)\n(print-size w)",
         "(print-size @LeafView)\n"
         MAINTENANCE
         "(print-size w)\n"
         MAINTENANCE},
        {false, "(sort S)\n(constructor Leaf (i64) S)", "(fail (check (= (Leaf 1) (Leaf 2))))",
         "(fail (check (= @v4 (@LeafView 1 @v3))\n"
         "(= @v6 (@LeafView 2 @v5))\n"
         "(= @v3 @v5)))\n"
         MAINTENANCE},
        {false, "(sort S)\n(constructor Leaf (i64) S)", "(extract (Leaf 1))",
         "(let @v3 (Leaf 1))\n"
         "(set (@LeafView 1 @v3) ())\n"
         "(set (@LeafLeast 1) @v3)\n"
         "(set (@UF_S @v3 @v3) ())\n"
         MAINTENANCE
         "(extract @v3 0)\n"
         MAINTENANCE},
        // Globals: the first of a sort declares the constructor that holds
        // every global of the sort, keyed by name; each global is the row of
        // its name, united with its value.
        {false, "(sort S)\n(constructor Leaf (i64) S)", "(let $g (Leaf 1))\n(let $h (Leaf 2))",
         "(sort @view1)\n"
         "(constructor @SGlobal (String) S :unextractable :internal-hidden)\n"
         "(function @@SGlobalView (String S) Unit :merge old :unextractable :internal-let "
         ":internal-term-constructor @SGlobal)\n"
         "(constructor @to_delete_@SGlobal (String) @view1 :internal-hidden)\n"
         "(constructor @to_subsume_@SGlobal (String) @view1 :internal-hidden)\n"
         "(constructor @to_delete_seen_@SGlobal (String String S) @view1 :internal-hidden)\n"
         "(function @@SGlobalLeast (String) S :merge (ordering-min old new) :unextractable :internal-hidden)\n"
         "(rule ((= @v3 (@@SGlobalView c0_ new))\n"
         "       (= old (@@SGlobalLeast_probe c0_))\n"
         "       (!= old new))\n"
         "      ((let @v4 (@@SGlobalView c0_ old))\n"
         "       (set (@UF_S (ordering-max new old) (ordering-min new old)) ()))\n"
         "        :ruleset @rebuilding :name \"@congruence_rule1\" :unsafe-seminaive :internal-include-subsumed "
         ":internal-lookups-may-fail)\n"
         "(rule ((= @v3 (@@SGlobalView c0_ new))\n"
         "       (= old (@@SGlobalLeast c0_))\n"
         "       (!= old new))\n"
         "      ((let @v4 (@@SGlobalView c0_ old))\n"
         "       (set (@UF_S (ordering-max new old) (ordering-min new old)) ()))\n"
         "        :ruleset @rebuilding :name \"@congruence_rule1_least\" :unsafe-seminaive :internal-include-subsumed "
         ":internal-lookups-may-fail :internal-last-atom-new)\n"
         "(rule ((@to_delete_@SGlobal c0_)\n"
         "       (@to_delete_seen_@SGlobal c0_ g0_ seen)\n"
         "       (= seen_leader (@UF_Sf seen))\n"
         "       (@@SGlobalView c0_ out))\n"
         "      ((delete (@@SGlobalView c0_ out))\n"
         "       (delete (@to_delete_@SGlobal c0_))\n"
         "       (delete (@@SGlobalLeast c0_))\n"
         "       (delete (@to_subsume_@SGlobal c0_)))\n"
         "        :ruleset @rebuilding_cleanup :name \"@delete_rule1\" :internal-include-subsumed)\n"
         "(rule ((@to_subsume_@SGlobal c0_)\n"
         "       (@@SGlobalView c0_ out))\n"
         "      ((subsume (@@SGlobalView c0_ out)))\n"
         "        :ruleset @delete_subsume_ruleset :name \"@delete_rule1_subsume\")\n"
         "(rule ((@to_delete_@SGlobal c0_))\n"
         "      ((delete (@to_delete_@SGlobal c0_)))\n"
         "        :ruleset @rebuilding_cleanup :name \"@delete_rule1_done\")\n"
         "(rule ((@to_delete_seen_@SGlobal c0_ g0_ seen))\n"
         "      ((delete (@to_delete_seen_@SGlobal c0_ g0_ seen)))\n"
         "        :ruleset @rebuilding_cleanup :name \"@delete_rule1_seen_done\")\n"
         "(rule ((= @v5 (@@SGlobalView c0_ c1_))\n"
         "       (= c1_leader_ (@UF_Sf c1_))\n"
         "       (guard (or (bool-!= c1_ c1_leader_))))\n"
         "      ((set (@@SGlobalView c0_ c1_leader_) ())\n"
         "       (set (@@SGlobalLeast c0_) c1_leader_)\n"
         "       (delete (@@SGlobalView c0_ c1_)))\n"
         "        :ruleset @rebuilding :name \"@rebuild_rule1\" :internal-include-subsumed)\n"
         "(let @v6 (@SGlobal \"$g\"))\n"
         "(set (@@SGlobalView \"$g\" @v6) ())\n"
         "(set (@@SGlobalLeast \"$g\") @v6)\n"
         "(set (@UF_S @v6 @v6) ())\n"
         "(let @v7 (Leaf 1))\n"
         "(set (@LeafView 1 @v7) ())\n"
         "(set (@LeafLeast 1) @v7)\n"
         "(set (@UF_S @v7 @v7) ())\n"
         "(set (@UF_S (ordering-max @v6 @v7) (ordering-min @v6 @v7)) ())\n"
         MAINTENANCE
         "(let @v8 (@SGlobal \"$h\"))\n"
         "(set (@@SGlobalView \"$h\" @v8) ())\n"
         "(set (@@SGlobalLeast \"$h\") @v8)\n"
         "(set (@UF_S @v8 @v8) ())\n"
         "(let @v9 (Leaf 2))\n"
         "(set (@LeafView 2 @v9) ())\n"
         "(set (@LeafLeast 2) @v9)\n"
         "(set (@UF_S @v9 @v9) ())\n"
         "(set (@UF_S (ordering-max @v8 @v9) (ordering-min @v8 @v9)) ())\n"
         MAINTENANCE},
    };
    for (const Case& c : cases) EXPECT_EQ(encoded(c.proofs, c.setup, c.program), c.expected) << c.program;
}

//! How many encoded commands contain `needle`.
size_t count_of(const std::string& text, std::string_view needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

TEST(TermEncoding, RulesThatFollowParentsWaitForTheFirstUnionOfARelationSort) {
    // A relation over numbers: its sort is never united, so its union-find,
    // congruence and rebuild rules are kept back.
    const std::string relation = encoded(true, "", "(relation path (i64 i64))\n(path 1 2)");
    EXPECT_EQ(count_of(relation, ":ruleset @parent"), 0u) << relation;
    EXPECT_EQ(count_of(relation, "congruence_rule"), 0u) << relation;
    EXPECT_EQ(count_of(relation, "@rebuild_rule"), 0u) << relation;
    // A global naming a fact of it unites the sort: the rules come with that
    // command, for path and for the global's own constructor.
    EGraph egraph = EGraph::create();
    egraph.enable_term_encoding(true);
    ASSERT_TRUE(egraph.parse_and_run_program(std::nullopt, "(relation path (i64 i64))\n(path 1 2)").ok());
    {
        EncodedLog log;
        ASSERT_TRUE(egraph.parse_and_run_program(std::nullopt, "(let g (path 1 2))").ok());
        const std::string text = log.text();
        EXPECT_EQ(count_of(text, ":ruleset @parent"), 1u) << text;
        EXPECT_EQ(count_of(text, ":name \"@congruence_rule"), 4u) << text;  // two per constructor
        EXPECT_EQ(count_of(text, ":name \"@rebuild_rule"), 2u) << text;
    }
    EXPECT_TRUE(egraph.parse_and_run_program(std::nullopt, "(check (= g (path 1 2)))").ok());
    // Over terms, a relation's rows follow the terms' unions from the start.
    const std::string over_terms = encoded(true, "(datatype Math (Num i64))", "(relation r (Math))");
    EXPECT_EQ(count_of(over_terms, ":name \"@congruence_rule"), 2u) << over_terms;
    EXPECT_EQ(count_of(over_terms, ":ruleset @parent"), 1u) << over_terms;
}

TEST(TermEncoding, NamesOfASortOrFunctionAreMadeOnceAndReused) {
    // The second sort's union-find rules draw the next names of their words;
    // the view of a function keeps its name across commands.
    const std::string text = encoded(false, "(sort S)\n(constructor Leaf (i64) S)", "(sort T)\n(Leaf 1)\n(Leaf 2)");
    EXPECT_NE(text.find(":name \"@uf_update1\""), std::string::npos) << text;
    EXPECT_NE(text.find(":name \"singleparent@uf_update1\""), std::string::npos) << text;
    EXPECT_NE(text.find("(set (@LeafView 1 @v"), std::string::npos) << text;
    EXPECT_NE(text.find("(set (@LeafView 2 @v"), std::string::npos) << text;
    EXPECT_EQ(text.find("@LeafView1"), std::string::npos) << text;
}

TEST(TermEncoding, ConstructsProofModeCannotEncodeAreRefusedBeforeAnythingOfThemRuns) {
    EGraph egraph = EGraph::create();
    egraph.enable_term_encoding(true);
    auto ran = egraph.parse_and_run_program(std::nullopt,
                                            "(datatype E (Num i64))\n(Num 1)\n(rule ((Num x)) ((Num (ordering-min x 1))))");
    ASSERT_FALSE(ran.ok());
    EXPECT_EQ(ran.error().display(),
              "Command is not supported by the current proof term encoding implementation.\n"
              "Reason: primitive operation lacks a validator function\n"
              "This typically means the command uses constructs that cannot yet be represented as proof terms.\n"
              "Consider disabling proof term encoding for this run or rewriting the command to avoid unsupported "
              "features.\n"
              "Offending command: (rule ((Num x))\n      ((Num (ordering-min x 1)))\n         :name \"(rule ((Num x))\n"
              "      ((Num (ordering-min x 1)))\n         )\")");
    // The commands before it have run.
    auto size = egraph.parse_and_run_program(std::nullopt, "(print-size Num)");
    ASSERT_TRUE(size.ok()) << size.error().display();
    EXPECT_EQ(size.value()[0].text(), "1\n");
}

TEST(TermEncoding, UpdateIsRefusedWithProofsAndRunsNothing) {
    EGraph egraph = EGraph::create();
    egraph.enable_term_encoding(true);
    ASSERT_TRUE(egraph.parse_and_run_program(std::nullopt, "(datatype E (Num i64))").ok());
    bool ran = false;
    auto refused = egraph.update([&](ExecContext&) -> Result<void, EngineError> {
        ran = true;
        return {};
    });
    ASSERT_FALSE(refused.ok());
    EXPECT_FALSE(ran);
    EXPECT_EQ(refused.error().display(),
              "`EGraph::update` is incompatible with proof mode: writes inside the closure bypass the "
              "proof-encoding pipeline,\nso any rule derivations resting on them would be unverifiable. Disable "
              "proofs or make the operation a command in the syntax of the zarnic language and use "
              "`EGraph::parse_and_run`.");
    // Term encoding without proofs still allows it.
    EGraph plain = EGraph::create();
    plain.enable_term_encoding(false);
    EXPECT_TRUE(plain.update([](ExecContext&) -> Result<void, EngineError> { return {}; }).ok());
}

// The encoding parses its own text with the reserved names allowed; a parse
// that throws must still leave them refused in the programs users write next.
TEST(TermEncoding, AThrowingParseOfGeneratedTextKeepsReservedNamesRefused) {
    struct Throws : ExprMacro {
        std::string name() const override { return "@Fiat"; }
        Result<Expr, ParseError> parse(const Sexp*, size_t, const RuleSpan&, Parser&) const override {
            throw std::runtime_error("macro failed");
        }
    };
    EGraph egraph = EGraph::create();
    egraph.enable_term_encoding(true);
    egraph.parser().add_expr_macro(std::make_shared<Throws>());
    // The proof of the global's term is written with the Fiat constructor.
    EXPECT_THROW((void)egraph.parse_and_run_program(std::nullopt, "(datatype E (Num i64))\n(let a (Num 1))"),
                 std::runtime_error);
    EXPECT_TRUE(egraph.parser().ensure_no_reserved_symbols);
    auto reserved = egraph.parser().parse_program(std::nullopt, "(let @b 1)");
    ASSERT_FALSE(reserved.ok());
    EXPECT_NE(reserved.error().to_string().find("reserved for zarnic internals"), std::string::npos)
        << reserved.error().to_string();
}

TEST(TermEncoding, EvalExprRecordsTheExpressionInTheProofProgram) {
    // The expression is kept with the program proofs are checked against;
    // its encoding is several commands, which eval_expr does not evaluate.
    EGraph egraph = EGraph::create();
    egraph.enable_term_encoding(true);
    ASSERT_TRUE(egraph.parse_and_run_program(std::nullopt, "(datatype E (Num i64))").ok());
    const size_t before = egraph.term_encoding()->program.size();
    Parser parser;
    auto expr = parser.parse_expr_text(std::nullopt, "(Num 1)");
    ASSERT_TRUE(expr.ok());
    auto value = egraph.eval_expr(expr.value());
    ASSERT_FALSE(value.ok());
    EXPECT_EQ(value.error().display(), "eval_expr expects a single resolved command");
    ASSERT_EQ(egraph.term_encoding()->program.size(), before + 1);
    EXPECT_EQ(command_text(to_surface_command(egraph.term_encoding()->program.back())), "(Num 1)");
}

// A rewrite whose result is a term that exists, with its proof and view row,
// builds the proof of its union alone: the proof of the term would be dropped
// by the rows that keep the proof they have. (The terms are no globals: a
// global's term is united with the global's own, and its view row moves to
// that leader.)
TEST(TermEncoding, ARuleBuildsTheProofsOfNewRowsOnly) {
    EGraph egraph = EGraph::create();
    egraph.enable_term_encoding(true);
    auto rows_of = [&](const std::string& name) {
        auto f = egraph.functions().find(name);
        return f == egraph.functions().end() ? size_t(0) : egraph.backend().table_size(f->second.backend_id);
    };
    // Rule steps: the Rule table's rows and those of the constructors that
    // hold rule steps as rows.
    auto rows = [&](EncodingName n) {
        size_t count = rows_of(egraph.encoding_name(n));
        for (const auto& [name, proof] : egraph.term_encoding()->proof_rows)
            if (!proof.nodes.empty() && proof.nodes.back().head == egraph.encoding_name(n)) count += rows_of(name);
        return count;
    };
    auto ran = egraph.parse_and_run_program(std::nullopt,
                                            "(datatype Math (Var String) (Add Math Math))\n"
                                            "(rewrite (Add a b) (Add b a))\n"
                                            "(Add (Var \"a\") (Var \"b\"))\n"
                                            "(Add (Var \"b\") (Var \"a\"))");
    ASSERT_TRUE(ran.ok()) << ran.error().display();
    const size_t before = rows(EncodingName::Rule);
    ran = egraph.parse_and_run_program(
        std::nullopt, "(run 1)\n(check (= (Add (Var \"a\") (Var \"b\")) (Add (Var \"b\") (Var \"a\"))))");
    ASSERT_TRUE(ran.ok()) << ran.error().display();
    // Each of the two matches builds the proof of its union with the other
    // term, and nothing for the term it finds.
    EXPECT_EQ(rows(EncodingName::Rule), before + 2);
}

// A rewrite matching the rows a union moved finds its right-hand side known,
// in the matched class, and makes no term: the terms are those of its first
// matches alone, with or without proofs, and the equalities still hold.
TEST(TermEncoding, ARewriteOfAMovedRowMakesNoTermItsClassKnows) {
    for (bool proofs : {false, true}) {
        SCOPED_TRACE(proofs ? "proofs" : "terms");
        EGraph egraph = EGraph::create();
        egraph.enable_term_encoding(proofs);
        auto ran = egraph.parse_and_run_program(std::nullopt,
                                                "(datatype Math (Num i64) (Add Math Math))\n"
                                                "(rewrite (Add a b) (Add b a))\n"
                                                "(Num 5)\n"
                                                "(Add (Num 1) (Num 2))\n"
                                                "(run 1)\n"
                                                // Num 5 is the older term: it leads, and both rows move.
                                                "(union (Num 5) (Num 2))\n"
                                                "(run 2)\n"
                                                "(check (= (Add (Num 1) (Num 5)) (Add (Num 5) (Num 1))))\n"
                                                "(check (= (Add (Num 1) (Num 2)) (Add (Num 5) (Num 1))))");
        ASSERT_TRUE(ran.ok()) << ran.error().display();
        auto f = egraph.functions().find("Add");
        ASSERT_NE(f, egraph.functions().end());
        // (Add (Num 1) (Num 2)) and its commutation; the two moved rows
        // would each have made one more.
        EXPECT_EQ(egraph.backend().table_size(f->second.backend_id), 2u);
        if (!proofs) continue;
        ran = egraph.parse_and_run_program(std::nullopt, "(prove (= (Add (Num 1) (Num 5)) (Add (Num 5) (Num 1))))");
        ASSERT_TRUE(ran.ok()) << ran.error().display();
    }
}

// A union of two terms of constructors makes both when neither exists yet:
// the rule must fire although the two sides have no term to compare. Its
// query may bind variables or be empty.
TEST(TermEncoding, AUnionOfTwoNewTermsMakesAndUnitesThem) {
    const char* rules[] = {
        "(rule ((= x (Num a))) ((union (Neg x) (Inv x))))",
        "(rule () ((union (Neg (Num 1)) (Inv (Num 1)))))",
    };
    for (const char* rule : rules) {
        for (bool proofs : {false, true}) {
            SCOPED_TRACE(std::string(rule) + (proofs ? " proofs" : " terms"));
            EGraph egraph = EGraph::create();
            egraph.enable_term_encoding(proofs);
            auto ran = egraph.parse_and_run_program(
                std::nullopt, std::string("(datatype E (Num i64) (Neg E) (Inv E))\n") + rule +
                                  "\n(Num 1)\n(run 1)\n(check (= (Neg (Num 1)) (Inv (Num 1))))");
            ASSERT_TRUE(ran.ok()) << ran.error().display();
            if (!proofs) continue;
            ran = egraph.parse_and_run_program(std::nullopt, "(prove (= (Neg (Num 1)) (Inv (Num 1))))");
            ASSERT_TRUE(ran.ok()) << ran.error().display();
        }
    }
}

TEST(TermEncoding, RowsARebuildWroteAreRebuiltAgainWhenTheirClassesMeetLater) {
    // The rebuild rule reads the rows it wrote itself as old: these programs
    // unite the classes of rebuilt rows over several runs of the rebuild
    // rules (the sum of six, also within the run that rebuilt them), and
    // proof mode must leave as many rows as a standard e-graph.
    auto printed = [](bool proofs, const std::string& program) {
        EGraph egraph = EGraph::create();
        if (proofs) egraph.enable_term_encoding(true);
        auto ran = egraph.parse_and_run_program(std::nullopt, program);
        if (!ran) return ran.error().display();
        std::string out;
        for (const CommandOutput& o : ran.value()) out += o.text();
        return out;
    };
    std::string chain = "(datatype E (N i64) (F E) (G E E))\n(relation edge (E E))\n(rule ((edge a b)) ((union a b)))\n";
    for (int i = 1; i < 7; ++i) {
        const std::string a = "(N " + std::to_string(i) + ")", b = "(N " + std::to_string(i + 1) + ")";
        chain += "(F (F " + a + "))\n(G " + a + " (F " + b + "))\n(edge " + b + " " + a + ")\n";
    }
    const std::string checks = "(check (= (F (F (N 1))) (F (F (N 7)))) (= (G (N 1) (F (N 2))) (G (N 6) (F (N 7)))))\n";
    const std::string ac =
        "(datatype Math (Var String) (Add Math Math))\n(rewrite (Add a b) (Add b a))\n"
        "(rewrite (Add (Add a b) c) (Add a (Add b c)))\n(rewrite (Add a (Add b c)) (Add (Add a b) c))\n"
        "(let root (Add (Var \"a\") (Add (Var \"b\") (Add (Var \"c\") (Add (Var \"d\") (Add (Var \"e\") (Var \"f\")))))))\n"
        "(run-schedule (saturate (run)))\n"
        "(check (= root (Add (Var \"f\") (Add (Var \"e\") (Add (Var \"d\") (Add (Var \"c\") (Add (Var \"b\") "
        "(Var \"a\"))))))))\n";
    // A merge that makes a term would add the term's row in the run of the
    // rebuild rules, beside the constructor's own rebuild rule; proof mode
    // refuses such a merge before the program runs, and plain mode runs it.
    const std::string merge_term =
        "(datatype E (N i64) (F E))\n(function pick (i64) E :merge (F (N 0)))\n(N 9)\n(N 0)\n(union (N 0) (N 9))\n"
        "(rule ((= x (N 9))) ((set (pick 0) (N 1)) (set (pick 0) (N 2))))\n(run 1)\n"
        "(print-function F)\n(print-function pick)\n(print-size)\n";
    for (const std::string& program : {chain + "(run 1)\n(print-size F)\n(print-size G)\n(run 8)\n" + checks +
                                           "(print-size N)\n(print-size F)\n(print-size G)\n",
                                       ac + "(print-size Add)\n"}) {
        const std::string plain = printed(false, program);
        EXPECT_NE(plain.find('\n'), std::string::npos) << plain;
        EXPECT_EQ(printed(true, program), plain) << program;
    }
    EXPECT_NE(printed(false, merge_term).find("(pick 0) -> (F (N 9))"), std::string::npos);
    EXPECT_NE(printed(true, merge_term).find("A :merge that builds a term is not supported with proofs"),
              std::string::npos);
}

TEST(TermEncoding, APushedSnapshotKeepsTheProgramDeclarations) {
    EGraph egraph = EGraph::create();
    egraph.enable_term_encoding(true);
    auto ran = egraph.parse_and_run_program(
        std::nullopt,
        "(datatype E (Num i64))\n(push)\n(constructor Extra () E)\n(pop)\n"
        "(constructor Extra () E)\n(union (Num 1) (Extra))\n(check (= (Num 1) (Extra)))\n(print-size Extra)");
    ASSERT_TRUE(ran.ok()) << ran.error().display();
    std::string printed;
    for (const CommandOutput& out : ran.value()) printed += out.text();
    EXPECT_EQ(printed, "1\n");
}

// A relation's row over values that never change is the one term of its key
// and its own leader for good: only its view row is written, not a least row
// naming it nor a union-find row of itself. A relation over an eq sort, whose
// rows congruence may unite, keeps both. What the program prints is that of a
// standard e-graph, with deletes, re-derived rows and a proof of a row.
TEST(TermEncoding, ARelationRowOfValuesThatNeverChangeIsWrittenToItsViewAlone) {
    const std::string program =
        "(relation edge (i64 i64))\n(relation path (i64 i64))\n"
        "(rule ((edge a b)) ((path a b)))\n(rule ((path a b) (edge b c)) ((path a c)))\n"
        "(datatype E (N i64))\n(relation near (E))\n(rule ((path a b)) ((near (N b))))\n"
        "(edge 1 2)\n(edge 2 3)\n(edge 3 4)\n(run-schedule (saturate (run)))\n"
        "(delete (path 1 4))\n(delete (edge 3 4))\n(check (path 1 3))\n(print-size path)\n(run 2)\n"
        "(edge 3 4)\n(union (N 4) (N 3))\n(run-schedule (saturate (run)))\n"
        "(check (path 1 4) (near (N 3)))\n(print-function path)\n(print-size path)\n(print-size near)\n";
    auto printed = [](const std::vector<CommandOutput>& outputs) {
        std::string out;
        for (const CommandOutput& o : outputs)
            if (o.kind != CommandOutput::Kind::Proof) out += o.text();
        return out;
    };
    EGraph plain = EGraph::create();
    auto plain_ran = plain.parse_and_run_program(std::nullopt, program);
    ASSERT_TRUE(plain_ran.ok()) << plain_ran.error().display();
    for (bool proofs : {false, true}) {
        SCOPED_TRACE(proofs ? "proofs" : "terms");
        EGraph egraph = EGraph::create();
        egraph.enable_term_encoding(proofs);
        auto ran = egraph.parse_and_run_program(std::nullopt, program);
        ASSERT_TRUE(ran.ok()) << ran.error().display();
        EXPECT_EQ(printed(ran.value()), printed(plain_ran.value()));
        const TermEncodingState& state = *egraph.term_encoding();
        auto rows_of = [&](const std::string& name) {
            auto f = egraph.functions().find(name);
            EXPECT_NE(f, egraph.functions().end()) << name;
            return f == egraph.functions().end() ? size_t(0) : egraph.backend().table_size(f->second.backend_id);
        };
        auto sort_of = [&](const std::string& relation) {
            return std::string(egraph.functions().at(relation).schema->output->name());
        };
        EXPECT_EQ(rows_of(state.view_names.at("path")), 6u);
        EXPECT_EQ(rows_of(state.least_tables.at("path").first), 0u);
        EXPECT_EQ(rows_of(state.uf_table_names.at(sort_of("path"))), 0u);
        EXPECT_GT(rows_of(state.least_tables.at("near").first), 0u);
        EXPECT_GT(rows_of(state.uf_table_names.at(sort_of("near"))), 0u);
        if (!proofs) continue;
        auto proved = egraph.parse_and_run_program(std::nullopt, "(prove (path 1 4))");
        ASSERT_TRUE(proved.ok()) << proved.error().display();
        size_t proofs_printed = 0;
        for (const CommandOutput& o : proved.value()) proofs_printed += o.kind == CommandOutput::Kind::Proof;
        EXPECT_EQ(proofs_printed, 1u);
    }
}

}  // namespace
}  // namespace tovelin::zarnic::core::term_encoding_test
