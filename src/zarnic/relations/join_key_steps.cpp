// zarnic/relations/join_key_steps.cpp - narrowing one scan for a key.
#include "zarnic/relations/join_key_steps.h"

namespace tovelin::zarnic {

// Narrows one scan for a key and logs the result: small views are refined on the spot and logged
// as a range or a new shared subset, while larger ones go through the cache and are logged as its
// shared subset.
void BindingLog::push_scan_binding(AtomId atom, Subset s) {
    if (s.is_dense()) {
        m_records.push_back(BindingRecord::set_range(atom, s.range()));
        return;
    }
    m_records.push_back(BindingRecord::set_shared(atom, std::make_shared<const SharedSubset>(std::move(s))));
}

size_t SubsetCache::size() const {
    size_t n = 0;
    for (size_t i = 0; i < m_n_slots; ++i) {
        std::shared_lock g(m_slots[i].lock);
        n += m_slots[i].map.size();
    }
    return n;
}

namespace {

bool subset_is_empty(const Subset& s) {
    std::optional<OffsetRange> b = s.bounds();
    return !b || b->empty();
}

}  // namespace

bool narrow_scan(BindingLog& log, const StageScan& s, Value key, SubsetRef view, bool may_hold_stale) {
    bool live = may_hold_stale && s.table_may_have_stale;
    if (view.size() <= 16) {
        Subset r = (s.cs.empty() && !live) ? view.to_owned() : s.table->refine_borrowed(view, s.cs, live);
        if (subset_is_empty(r)) {
            log.cut_back();
            // This also drops the key's variable binding and whatever an earlier scan recorded for
            // it, back to the last `end_key`.
            return false;
        }
        log.push_scan_binding(s.atom, std::move(r));
        return true;
    }
    // An empty result is cached too, so the next look-up of the same key and constraints skips the
    // refining.
    SharedSubsetRef c = s.cache->get_or_refine(s.column, key, s.cs, s.n_columns, [&] {
        if (s.cs.empty() && !live) return view.to_owned();
        return s.table->refine_borrowed(view, s.cs, live);
    });
    if (subset_is_empty(c->subset)) {
        log.cut_back();
        return false;
    }
    log.push(BindingRecord::set_shared(s.atom, std::move(c)));
    return true;
}

}  // namespace tovelin::zarnic
