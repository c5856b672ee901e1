// zarnic/bridge/merge.cpp - evaluating merge functions on conflicting writes.
#include "zarnic/bridge/merge.h"

#include <algorithm>

namespace tovelin::zarnic::bridge {

namespace {

// Works out what a row holds after a write to a key that already has one. merge_rows takes the
// stored and the written row, evaluates the resolved merge tree, through eval_merge unless a
// shortcut fits, and appends a replacement row only when the output or the subsume flag changes.
// Evaluation may also stage rows into other tables through the ExecutionState; a failing node
// calls its panic function and goes on with the old value. keeps sums up the same merge by kind
// and column where its root is simple enough.
void call_panic(ExecutionState& state, ExternalFunctionId panic) {
    std::optional<Value> v = state.call_external_func(panic, {});
    TOVELIN_ASSERT(!v, "a panic function returned a value");
}

absl::InlinedVector<Value, 4> eval_args(const ResolvedMerge& node, ExecutionState& state, Value old_v, Value new_v,
                                        Value ts) {
    absl::InlinedVector<Value, 4> out;
    for (const ResolvedMerge& a : node.args) out.push_back(eval_merge(a, state, old_v, new_v, ts));
    return out;
}

}  // namespace

// Takes the tree apart with a worklist, since member-wise destruction would recurse once per level
// and a deep merge could exhaust the stack. Each node's children are moved out first, so its own
// destructor finds no args and returns at once.
MergeExpr::~MergeExpr() {
    if (args.empty()) return;
    std::vector<MergeExpr> pending = std::move(args);
    while (!pending.empty()) {
        MergeExpr e = std::move(pending.back());
        pending.pop_back();
        for (MergeExpr& a : e.args) pending.push_back(std::move(a));
        e.args.clear();
    }
}

size_t merge_depth(const MergeExpr& e) {
    // Most functions merge by a leaf (a decision table, a relation): no walk.
    if (e.args.empty()) return 1;
    size_t deepest = 0;
    // Depth counts nodes, not edges: a primitive over the old and new values gives 2. The explicit
    // stack keeps deep trees from recursing here too.
    std::vector<std::pair<const MergeExpr*, size_t>> stack{{&e, 1}};
    while (!stack.empty()) {
        auto [node, depth] = stack.back();
        stack.pop_back();
        deepest = std::max(deepest, depth);
        for (const MergeExpr& a : node->args) stack.emplace_back(&a, depth + 1);
    }
    return deepest;
}

Value eval_merge(const ResolvedMerge& node, ExecutionState& state, Value old_v, Value new_v, Value ts) {
    using K = MergeExpr::Kind;
    switch (node.kind) {
        case K::Constant:
            return node.value;
        case K::OldValue:
            return old_v;
        case K::NewValue:
            return new_v;
        case K::Illegal:
            // Writing the same value again is no conflict. After a panic the old value is still
            // returned, so the output stays as stored.
            if (old_v != new_v) call_panic(state, node.panic);
            return old_v;
        case K::UnionIds: {
            if (old_v == new_v) return old_v;
            Value row[3] = {old_v, new_v, ts};
            // For old 7 and new 4 this stages (7, 4, ts) in the union-find table and returns 4,
            // the smaller id, whichever side it came from.
            state.stage_insert(node.uf_table, row);
            return std::min(old_v, new_v);
        }
        case K::CallPrimitive: {
            if (node.pair != nullptr) {
                // An ordering or comparison of ids (a least term kept per key):
                // no argument vector, no call through the external function.
                const Value a = eval_merge(node.args[0], state, old_v, new_v, ts);
                const Value b = eval_merge(node.args[1], state, old_v, new_v, ts);
                if (std::optional<Value> v = node.pair(a, b)) return *v;
                call_panic(state, node.panic);
                return old_v;
            }
            absl::InlinedVector<Value, 4> args = eval_args(node, state, old_v, new_v, ts);
            if (std::optional<Value> v = state.call_external_func(node.func, {args.data(), args.size()})) return *v;
            call_panic(state, node.panic);
            return old_v;
        }
        case K::LookupFunction: {
            // Returns before the key is evaluated, so equal values neither run nested merges nor
            // make a default row; keeps relies on this.
            if (old_v == new_v) return old_v;
            absl::InlinedVector<Value, 4> key = eval_args(node, state, old_v, new_v, ts);
            if (std::optional<Value> v = node.action.lookup_or_default(state, {key.data(), key.size()})) return *v;
            call_panic(state, node.panic);
            return old_v;
        }
    }
    throw InternalError("internal error: unknown merge node");
}

bool MergeClosure::merge_rows(ExecutionState& state, std::span<const Value> stored, std::span<const Value> written,
                              std::vector<Value>& out) const {
    // n counts the keys and the output: with two keys n is 3, so the output is column 2, the
    // timestamp 3 and the subsume flag 4.
    TOVELIN_ASSERT(stored.size() > n && written.size() > n, "merged row narrower than its layout");
    Value ts = written[n];
    Value old_v = stored[n - 1];
    // Most merges are a leaf (the tables of proof mode keep the old value)
    // or an ordering of the two values: those are read here, the rest walked.
    const Value new_v = written[n - 1];
    auto leaf = [&](const ResolvedMerge& m, Value& out) {
        if (m.kind == MergeExpr::Kind::OldValue) {
            out = old_v;
            return true;
        }
        if (m.kind == MergeExpr::Kind::NewValue) {
            out = new_v;
            return true;
        }
        return false;
    };
    Value merged;
    if (!leaf(*root, merged)) {
        Value a, b;
        std::optional<Value> v;
        // When pair gives no value, the else branch evaluates the node again through eval_merge,
        // which calls the panic function.
        if (root->kind == MergeExpr::Kind::CallPrimitive && root->pair != nullptr && root->args.size() == 2 &&
            leaf(root->args[0], a) && leaf(root->args[1], b) && (v = root->pair(a, b))) {
            merged = *v;
        } else {
            merged = eval_merge(*root, state, old_v, new_v, ts);
        }
    }
    // Only a changed output leaves a trail row, not a raised flag alone. For key 5, old 9, new 4
    // and a minimum, the row is (5, 9, 4, 4, ts).
    if (trail && merged != old_v) {
        absl::InlinedVector<Value, 8> row(stored.begin(), stored.begin() + static_cast<ptrdiff_t>(n - 1));
        row.push_back(old_v);
        row.push_back(new_v);
        row.push_back(merged);
        row.push_back(ts);
        state.stage_insert(*trail, {row.data(), row.size()});
    }
    std::optional<Value> flag;
    if (can_subsume) {
        Value s = stored[n + 1], w = written[n + 1];
        // The larger flag wins, so a subsumed row stays subsumed. With equal outputs, stored 1 and
        // written 0 change nothing, while stored 0 and written 1 still need a new row.
        if (merged == old_v && s >= w) return false;
        flag = std::max(s, w);
    } else if (merged == old_v) {
        return false;
    }
    size_t start = out.size();
    out.insert(out.end(), written.begin(), written.end());
    // Taken only after the insert, which may reallocate out; start skips rows that out already
    // held.
    std::span<Value> row(out.data() + start, written.size());
    row[n - 1] = merged;
    row[n] = ts;
    if (flag) row[n + 1] = *flag;
    return true;
}

MergeFn::Keeps MergeClosure::keeps() const {
    using K = MergeExpr::Kind;
    using Kind = MergeFn::Keeps::Kind;
    MergeFn::Keeps k;
    k.value_col = static_cast<uint32_t>(n - 1);
    if (can_subsume) k.flag_col = static_cast<uint32_t>(n + 1);
    auto value_leaf = [](const ResolvedMerge& m) { return m.kind == K::OldValue || m.kind == K::NewValue; };
    if (root->kind == K::OldValue) {
        k.kind = Kind::Current;
    } else if (root->kind == K::NewValue || root->kind == K::UnionIds || root->kind == K::LookupFunction ||
               root->kind == K::Illegal) {
        // A union, lookup or illegal merge gives the current value, and does
        // nothing else, when the two are equal: as the incoming one keeps.
        k.kind = Kind::Incoming;
    } else if (root->kind == K::CallPrimitive && root->pair != nullptr && root->args.size() == 2 &&
               value_leaf(root->args[0]) && value_leaf(root->args[1])) {
        k.kind = Kind::Pair;
        k.pair = root->pair;
        // These record the argument order, which matters for an asymmetric pair: a call on (new,
        // old) gives false, then true.
        k.first_current = root->args[0].kind == K::OldValue;
        k.second_current = root->args[1].kind == K::OldValue;
    }
    return k;
}

}  // namespace tovelin::zarnic::bridge
