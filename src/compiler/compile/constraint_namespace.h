// compiler/compile/constraint_namespace.h - constraint ids by name and subscript.
//
// Every constraint written into an instance gets an id that stays with its
// (name, subscript) for the compiler's life: the same constraint evaluated
// again gets the same ids, a different definition of a defined subscript is
// refused. Each definition also gets one small integer per subscript
// component for the exchange format. Definitions are kept flat (a tag and 64
// bits per component). While every definition of a name is made of integers
// that fill most of the box around them (a family over a grid or a range),
// they are found by their place in that box; otherwise through a hash set of
// their positions. Either way a name with millions of definitions costs a few
// words per definition. A new name's box of integers, or its distinct
// subscripts of labels, is kept as given until a later call needs the
// definitions one by one.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <absl/functional/function_ref.h>
#include "common/flat_hash.h"

#include "common/ordered.h"
#include "common/result.h"
#include "compiler/values/constraint_namespace_error.h"
#include "model/containers/number.h"
#include "model/containers/parameter_value.h"
#include "model/problem/constraint.h"

namespace tovelin::compiler {

struct IndexKey;
class SharedIndexes;

//! One component of a constraint subscript. Numbers compare as doubles (1 equals 1.0).
struct SubscriptItem {
    struct Tuple {
        std::vector<SubscriptItem> items;
    };
    std::variant<model::Number, std::string, bool, Tuple> item;

    //! "3", "a", "true", "1, 2".
    std::string text() const;
    //! The component as a static value (a tuple as a list).
    model::ParameterValue static_value() const;
    friend bool operator==(const SubscriptItem& a, const SubscriptItem& b);
};
struct SubscriptItemHash {
    size_t operator()(const SubscriptItem& s) const;
};
using ConstraintSubscript = std::vector<SubscriptItem>;
struct ConstraintSubscriptHash {
    size_t operator()(const ConstraintSubscript& s) const;
};
//! The components joined by ", ".
std::string subscript_text(const ConstraintSubscript& s);

//! What a definition came from: a model constraint, or a constraint derived while assembling.
struct ConstraintOrigin {
    struct Model {
        std::shared_ptr<const model::Constraint> constraint;
    };
    struct DuplicatedOneHotVariables {
        uint64_t dec_var_id, constraint_id;
    };
    struct DuplicatedSos1Variables {
        uint64_t dec_var_id;
        std::vector<uint64_t> constraint_ids;
    };
    struct Other {
        std::string source;
    };
    std::variant<Model, DuplicatedOneHotVariables, DuplicatedSos1Variables, Other> origin;

    bool same_as(const ConstraintOrigin& other) const;
    std::string text() const;
};

//! The id of one definition and its integer subscripts.
struct DefinedConstraint {
    uint64_t id;
    std::vector<int64_t> component_indices;
};

//! The subscripts of one definition call, stored flat: each component is a
//! tag and 64 bits (an integer, a float or a boolean), or an index into a side
//! list for texts and tuples. Every subscript should have the size of the
//! first; the first that does not is kept whole, for the error that follows.
class FlatSubscripts {
public:
    enum class Tag : uint8_t { Integer, Float, Bool, Other };

    void push(const ConstraintSubscript& s);
    void push(std::span<const SubscriptItem> s);
    //! A subscript of integer components.
    void push_integers(std::span<const uint64_t> s);
    //! A subscript of `arity` integers and labels, a label by its id in
    //! `labels`' table: a label met before in these subscripts shares the
    //! component it was given then, so that no text is copied per subscript.
    void push_parts(const IndexKey* parts, size_t arity, const SharedIndexes& labels);
    //! Room for `count` more subscripts of `arity` components, `others` of
    //! them neither numbers nor booleans.
    void reserve(size_t count, size_t arity, size_t others);
    size_t size() const { return m_count; }
    size_t arity() const { return m_arity; }
    //! Holds no subscripts again, its buffers kept.
    void clear();
    //! Subscript `k` as items.
    ConstraintSubscript at(size_t k) const;

private:
    friend class ConstraintNamespace;
    bool accept(size_t size);
    void push_item(const SubscriptItem& item);

    size_t m_count = 0;
    size_t m_arity = 0;
    std::vector<uint8_t> m_tags;
    std::vector<uint64_t> m_bits;
    std::vector<SubscriptItem> m_others;
    //! push_parts: per label id, its component in `m_others` plus one (0: none yet).
    std::vector<uint64_t> m_label_others;
    //! Whether components of `m_others` are shared by several subscripts.
    bool m_shared_others = false;
    std::optional<std::pair<size_t, ConstraintSubscript>> m_misfit;
};

//! The subscripts of one definition call whose components are all labels,
//! each distinct one once: per position the texts in the order first met
//! (a text's place among them is its component's integer, as a new name
//! numbers them), each subscript's integers, and a box of the subscripts by
//! those integers (row-major over the counts of texts, a slot holding the
//! subscript's place plus one).
class TextSubscripts {
public:
    TextSubscripts() = default;
    //! The table of texts views the texts held beside it.
    TextSubscripts(const TextSubscripts&) = delete;
    TextSubscripts& operator=(const TextSubscripts&) = delete;

    //! The subscripts of `count` elements of `arity` parts each, a label by
    //! its id (`label_text` gives its text); null when a part is no label,
    //! two subscripts are equal, or the box would hold more than 16 slots
    //! per subscript (4096 more at least). With `ids_name_texts` (a table
    //! that gives each text one id, as the compile's label table does), two
    //! ids are two texts: the texts are not compared, and their places by
    //! text are made on the first find.
    static std::shared_ptr<TextSubscripts> of_parts(const IndexKey* parts, size_t count, size_t arity,
                                                    absl::FunctionRef<const std::string&(int64_t)> label_text,
                                                    bool ids_name_texts = false);
    size_t size() const { return m_count; }
    size_t arity() const { return m_arity; }
    std::span<const int64_t> indices_of(size_t k) const { return {m_indices.data() + k * m_arity, m_arity}; }
    const std::vector<int64_t>& indices() const { return m_indices; }
    //! The place of the subscript equal to `s`, if one is.
    std::optional<size_t> find(const ConstraintSubscript& s) const;
    //! The text of subscript `k` at `position`.
    const std::string& text(size_t k, size_t position) const {
        return m_texts[position][static_cast<size_t>(m_indices[k * m_arity + position])];
    }
    const std::deque<std::string>& texts(size_t position) const { return m_texts[position]; }

private:
    size_t m_count = 0;
    size_t m_arity = 0;
    //! Per position the texts, each held once (they stay where they are as
    //! others are added), and their places by those very texts: made by
    //! places() on the first find where `m_places_later`.
    std::vector<std::deque<std::string>> m_texts;
    mutable std::vector<FlatHashMap<std::string_view, int64_t>> m_places;
    bool m_places_later = false;
    mutable std::once_flag m_places_made;
    const std::vector<FlatHashMap<std::string_view, int64_t>>& places() const;
    std::vector<int64_t> m_indices;
    std::vector<uint32_t> m_box;
};

//! The ids of one definition call, in order, and their integer subscripts
//! (`arity` per definition, flat).
struct DefinedConstraints {
    std::vector<uint64_t> ids;
    std::vector<int64_t> component_indices;
    size_t arity = 0;

    std::span<const int64_t> indices_of(size_t k) const { return {component_indices.data() + k * arity, arity}; }
};

class ConstraintNamespace {
    struct Entry;

public:
    ConstraintNamespace();
    ~ConstraintNamespace();
    ConstraintNamespace(const ConstraintNamespace& other);
    ConstraintNamespace& operator=(const ConstraintNamespace& other);
    ConstraintNamespace(ConstraintNamespace&&) noexcept;
    ConstraintNamespace& operator=(ConstraintNamespace&&) noexcept;

    //! Ids for the given subscripts of `name`, in order: a subscript already
    //! defined by the same origin keeps its id, a new one takes the next id.
    Result<std::vector<DefinedConstraint>, ConstraintNamespaceError> define(
        const std::string& name, const std::vector<ConstraintSubscript>& subscripts,
        std::shared_ptr<const ConstraintOrigin> origin);
    //! The same over subscripts stored flat, with the answer flat.
    Result<DefinedConstraints, ConstraintNamespaceError> define(const std::string& name,
                                                                      const FlatSubscripts& subscripts,
                                                                      std::shared_ptr<const ConstraintOrigin> origin);
    std::optional<uint64_t> find_id(const std::string& name, const ConstraintSubscript& subscript) const;
    //! The ids of one name's subscripts, one after another: the name is
    //! looked up once and the buffers of a lookup are reused. It reads the
    //! namespace it came from, which must outlive it and define nothing
    //! meanwhile.
    class Finder {
    public:
        //! What find_id gives for the name and `subscript`.
        std::optional<uint64_t> find(const ConstraintSubscript& subscript);

    private:
        friend class ConstraintNamespace;
        const Entry* m_entry = nullptr;
        FlatSubscripts m_probe;
    };
    Finder finder(const std::string& name) const;
    struct Definition {
        ConstraintSubscript subscript;
        uint64_t id;
        std::shared_ptr<const ConstraintOrigin> origin;
    };
    Result<std::vector<Definition>, ConstraintNamespaceError> definitions_of(const std::string& name) const;
    //! What the lookups of one name answer: a box of integers kept whole
    //! (`low`, `extent`, `first_id`), or else every definition in order.
    struct NameLayout {
        std::string name;
        std::vector<int64_t> low;
        std::vector<uint64_t> extent;
        uint64_t first_id = 0;
        std::vector<ConstraintSubscript> subscripts;
        std::vector<uint64_t> ids;
        friend bool operator==(const NameLayout&, const NameLayout&) = default;
    };
    //! Every name's layout, by name: two namespaces of equal layouts give
    //! the same id (or none) for every name and subscript. Nothing when more
    //! than `most` definitions would be written out one by one.
    std::optional<std::vector<NameLayout>> layout(uint64_t most) const;
    //! Every name's layout, however many definitions it writes out.
    std::vector<NameLayout> layout() const;
    //! The definitions layout() writes out one by one (those of no box kept whole).
    uint64_t loose_definitions() const;
    //! Whether layout(most) would give `kept` (by name, as layout gives
    //! them), read in place: boxes kept whole are compared without copies.
    bool has_layout(const std::vector<NameLayout>& kept, uint64_t most) const;
    uint64_t next_id() const { return m_next_id; }
    //! Whether `name` has no definitions yet: its next definition call then
    //! gives the ids next_id(), next_id() + 1, ... in subscript order, and
    //! each integer component stands for itself as long as every subscript
    //! before it was made of integers.
    bool is_undefined(const std::string& name) const;
    //! As define for an undefined `name` and the subscripts of a box of
    //! integers in row-major order (component i from low[i] to
    //! low[i] + extent[i] - 1, every one within 2^53 in magnitude): the ids
    //! next_id() ... in that order, each component its own integer. The
    //! definitions are kept as the box until a later call needs them one by
    //! one. Returns the first id; nothing (and no change) when `name` is
    //! defined, the box is empty or its integers are out of that range.
    std::optional<uint64_t> define_box(const std::string& name, std::span<const int64_t> low,
                                       std::span<const uint64_t> extent, std::shared_ptr<const ConstraintOrigin> origin);

    //! As define for an undefined `name` and `subscripts` (each distinct,
    //! every component a label): the ids next_id() ... in their order, each
    //! component the place of its text at its position. The definitions are
    //! kept as they are until a later call needs them one by one. Returns
    //! the first id; nothing (and no change) when `name` is defined or there
    //! are no subscripts.
    std::optional<uint64_t> define_texts(const std::string& name, std::shared_ptr<const TextSubscripts> subscripts,
                                         std::shared_ptr<const ConstraintOrigin> origin);

private:
    //! Stores a box or texts kept whole one definition at a time, as define stores them.
    void settle(const std::string& name, Entry& entry);
    static bool whole_box(const Entry& e);
    static uint64_t loose_definitions(const Entry& e);
    //! Calls `each(subscript, id, origin)` for the definitions of `e` in
    //! order, as definitions_of lists them.
    template <class Each>
    static void each_definition(const Entry& e, Each&& each);
    void settle_texts(const std::string& name, Entry& entry);
    FlatHashMap<std::string, std::unique_ptr<Entry>> m_entries;
    uint64_t m_next_id = 0;
};

}  // namespace tovelin::compiler
