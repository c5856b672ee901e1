// zarnic/core/proofs/term_encoding.h - running programs on explicit equality tables.
//
// In term-encoding mode an e-graph does not rely on its own union-find: each
// command of the program is rewritten, as rule-language text, into commands
// that keep every equality in explicit tables. Every function F gets a hidden
// term constructor F, a view table recording which term F(args) denotes,
// marker constructors for delete and subsume requests and rebuild rules; every
// eq sort gets a union-find table, an index of it and rules that keep it a
// forest of depth one. With proofs, every row also carries a proof term built
// from the constructors of a proof datatype.
//
// The program as written is type-checked against a second e-graph, the source
// e-graph, which holds only its declarations; the e-graph in term-encoding mode
// runs the generated commands. Generated names come from the parser's fresh
// names and start with the reserved prefix, so they never meet a user's name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/flat_hash.h"

#include "zarnic/core/resolved.h"
#include "zarnic/frontend/command.h"

namespace tovelin::zarnic::core {

class EGraph;

//! The names of the proof vocabulary, in the order they are drawn when an
//! e-graph is made (each is the reserved prefix followed by its word).
enum class EncodingName : uint8_t {
    ProofList,
    Ast,
    Proof,
    Fiat,
    Rule,
    Merge,
    Trans,
    Sym,
    Congr,
    ContainerNormalize,
    Eval,
    SingleParent,
    UfFunctionIndex,
    PCons,
    PNil,
    Parent,
    Rebuilding,
    RebuildingCleanup,
    DeleteSubsumeRuleset,
};
inline constexpr size_t kEncodingNameCount = 19;
//! The words the names are drawn from, in EncodingName order.
extern const std::string_view kEncodingNameBases[kEncodingNameCount];

//! A proof that a rule builds the same way for every match, kept as one row
//! of a constructor of its own over what differs between matches (the proofs
//! and terms it joins): the steps around them are built back from this
//! template when a proof is read, not stored per match. A rule step of a
//! program rule holds the proofs its premise list joins (in the order they
//! first appear) and its two terms; a step of the rules that rebuild rows or
//! keep union-find rows holds the proofs it joins.
struct ProofTemplate {
    struct Node {
        enum class Kind : uint8_t { Input, Integer, String, Step };
        Kind kind = Kind::Input;
        //! Input: the row's input; Integer: the literal; Step: its number of children.
        int64_t value = 0;
        std::string head;  //!< Step: the constructor; String: the literal
    };
    //! Post-order: a step follows its children.
    std::vector<Node> nodes;
};

//! The term-encoding record of an e-graph. Name maps only grow, so a name once
//! generated for a function or sort is reused by every later command.
struct TermEncodingState {
    TermEncodingState();
    TermEncodingState(const TermEncodingState& other);
    TermEncodingState& operator=(const TermEncodingState&) = delete;
    ~TermEncodingState();

    //! The e-graph that holds the declarations of the program as written.
    std::unique_ptr<EGraph> source;
    bool proofs_enabled = false;
    //! Rules that read proof tables run naively instead of unsafe-seminaively.
    bool naive_proof_rules = false;
    bool prelude_emitted = false;
    //! The program as written, in proof normal form with its globals, command
    //! by command as it was encoded: what proofs are checked against.
    std::vector<ResolvedNCommand> program;
    //! The facts of the last check as written, globals read as in a program
    //! without proofs: what a failed check shows instead of its encoding.
    std::vector<Fact> check_shown;

    //! The Ast wrapper constructor of each sort (proofs only).
    FlatHashMap<std::string, std::string> ast_constructors;
    //! The term sort of each function (its output sort for a constructor, its
    //! marker sort for a custom function; proofs only).
    FlatHashMap<std::string, std::string> function_sorts;
    FlatHashMap<std::string, std::string> container_rebuild_prims;
    FlatHashMap<std::string, std::string> container_rebuild_proof_prims;
    //! Functions with a merge expression: their Current table and input count.
    FlatHashMap<std::string, std::pair<std::string, size_t>> current_tables;
    //! Functions with a merge expression: the table of the merges their
    //! Current table makes.
    FlatHashMap<std::string, std::string> merge_trails;
    //! The table whose one row lasts from a run of the union-find index that
    //! gave an element another parent to the next run of the rebuild clean-up
    //! rules: the Current tables are read whole for rows to move only then.
    std::string unions_seen;
    //! The table whose one row, set once the program has a delete of a
    //! constructor, turns off the skip of a rule whose one union would
    //! unite nothing (see Encoder::known_union): that union also writes its
    //! term's row, which a delete of the same step takes otherwise.
    std::string constructor_deletes;
    //! Whether the row of constructor_deletes is set.
    bool constructor_deletes_set = false;
    //! Constructors: the table of the least term made for each key, and the
    //! input count. The congruence rule unites every other term of a key with
    //! that one, so a key of k terms costs k - 1 unions, not a union per pair.
    //! A delete of the key's rows clears its entry. The table of a
    //! constructor into a sort without unions whose inputs never change (a
    //! relation over values) is declared but left empty while the sort has
    //! no unions: each of its terms is the one term of its key.
    FlatHashMap<std::string, std::pair<std::string, size_t>> least_tables;

    //! Sorts the program cannot unite (the sorts of relations) that have met
    //! no union yet: every value is its own parent, so the rules that follow
    //! parents (the union-find rules of the sort, and the congruence and
    //! rebuild rules of constructors into it whose inputs never change) have
    //! nothing to do. They are generated with the declarations and kept here,
    //! and issued once a union of the sort, or a declaration that reads its
    //! parents, appears.
    FlatHashMap<std::string, std::vector<Command>> deferred_rules;
    //! Sorts whose kept rules have been issued.
    FlatHashSet<std::string> united_sorts;
    //! With proofs, the rule that fills a sort's union-find index, kept until
    //! a container sort holding the sort is declared: the container rebuild
    //! reads parents through the index, and everything else reads the
    //! union-find rows themselves, so without containers the index is never
    //! read.
    FlatHashMap<std::string, std::vector<Command>> index_rules;

    //! The globals of each sort are the rows of one constructor of that sort,
    //! keyed by the global's name, instead of a constructor each: a union of
    //! the sort then reruns one rebuild rule, not one per global. The
    //! constructor of each sort that holds globals, and the constructor of
    //! each global.
    FlatHashMap<std::string, std::string> global_constructors;
    FlatHashMap<std::string, std::string> globals;

    //! The constructors that hold proofs as rows of their inputs (proofs only).
    FlatHashMap<std::string, ProofTemplate> proof_rows;

    // The memoised name families.
    FlatHashMap<std::string, std::string> view_names;
    FlatHashMap<std::string, std::string> to_delete_names;
    FlatHashMap<std::string, std::string> to_delete_seen_names;
    FlatHashMap<std::string, std::string> to_keep_names;
    FlatHashMap<std::string, std::string> to_subsume_names;
    FlatHashMap<std::string, std::string> proof_table_names;
    FlatHashMap<std::string, std::string> uf_table_names;
    FlatHashMap<std::string, std::string> uf_function_names;
};

//! The encoded commands of a list of resolved commands (already in proof normal
//! form and without globals): the prelude on the first call, then each
//! command's encoding, followed by the maintenance schedule unless the command
//! declares a sort or function or is a rule. Broken invariants throw
//! InternalError.
std::vector<Command> term_encode_with_prelude(EGraph& egraph, const std::vector<ResolvedNCommand>& commands);

//! The encoding of one command, appended to `out`.
void term_encode_command(EGraph& egraph, const ResolvedNCommand& command, std::vector<Command>& out);

//! The rebuild schedule run after every encoded command: repeat, until nothing
//! changes, one run of the clean-up rules, saturation of the union-find rules
//! and one run of the rebuild rules; then one run of the delete/subsume rules.
Schedule maintenance_schedule(EGraph& egraph);

//! The surface command of a resolved command (heads and variables by name).
Command to_surface_command(const ResolvedNCommand& command);

}  // namespace tovelin::zarnic::core
