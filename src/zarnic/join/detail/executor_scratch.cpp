// zarnic/join/detail/executor_scratch.cpp - sealing sub-results and shelving executor buffers.
#include "zarnic/join/detail/executor_scratch.h"

#include <algorithm>

namespace tovelin::zarnic::join_detail {

void MatStore::seal(std::span<MatPiece> pieces) {
    // The keys a piece brings first are numbered in the order of their first
    // rows there, which is their order among all the rows; the piece's rows
    // then take the store's numbers of their keys.
    m_starts.assign(keys.size() + 1, 0);
    for (uint32_t k : m_row_keys) ++m_starts[k + 1];
    std::vector<uint32_t> number;
    for (MatPiece& piece : pieces) {
        number.resize(piece.keys.size());
        for (size_t j = 0; j < piece.keys.size(); ++j) {
            auto [it, inserted] = by_key.try_emplace(piece.keys[j], static_cast<uint32_t>(keys.size()));
            if (inserted) {
                keys.push_back(std::move(piece.keys[j]));
                m_starts.push_back(0);
            }
            number[j] = it->second;
        }
        piece.keys = std::vector<Key>();
        for (uint32_t& k : piece.row_keys) {
            k = number[k];
            ++m_starts[k + 1];
        }
    }
    for (size_t k = 0; k < keys.size(); ++k) m_starts[k + 1] += m_starts[k];
    m_sorted.resize(size_t(m_starts.back()) * width);
    // Per key, the slot of its next row.
    std::vector<uint32_t> fill(m_starts.begin(), m_starts.end() - 1);
    auto lay_out = [&](const std::vector<uint32_t>& row_keys, const std::vector<Value>& values) {
        for (size_t r = 0; r < row_keys.size(); ++r) {
            const uint32_t at = fill[row_keys[r]]++;
            std::copy_n(values.begin() + r * width, width, m_sorted.begin() + size_t(at) * width);
        }
    };
    lay_out(m_row_keys, m_values);
    m_values.clear();
    m_row_keys.clear();
    for (MatPiece& piece : pieces) {
        lay_out(piece.row_keys, piece.values);
        piece = MatPiece();
    }
}

void MatStores::seal_with_pieces(MatStore& store) {
    std::sort(pieces.begin(), pieces.end(), [](const MatPiece& a, const MatPiece& b) { return a.place < b.place; });
    store.seal(pieces);
    pieces.clear();
}

void MatStore::reset(size_t kept) {
    if (m_sorted.capacity() > kept || keys.capacity() > kept) {
        *this = MatStore();
        return;
    }
    width = 1;
    keys.clear();
    by_key.clear();
    m_row_keys.clear();
    m_values.clear();
    m_starts.clear();
    m_sorted.clear();
}

void ExecutorScratch::clear() {
    frames.clear();
    deferred_rows.trim(kKeptValues);
    cur.clear();
    vals.clear();
    bound.clear();
    deferred.clear();
    // The atoms are reset rather than dropped: their lists of table indexes
    // keep their storage for the next run of the thread.
    for (AtomCtx& a : atoms) a.reset();
    if (free_sets.size() > kKeptSets) free_sets.resize(kKeptSets);
    for (size_t m = 0; m < mats_used && m < mats.stores.size(); ++m) mats.stores[m].reset(kKeptValues);
    mats_used = 0;
}

std::unique_ptr<ExecutorScratch> ScratchShelf::take() {
    Shelf* shelf = ThreadKept<Shelf>::local();
    if (shelf == nullptr || shelf->kept.empty()) return std::make_unique<ExecutorScratch>();
    std::unique_ptr<ExecutorScratch> s = std::move(shelf->kept.back());
    shelf->kept.pop_back();
    return s;
}

void ScratchShelf::put(std::unique_ptr<ExecutorScratch> s) {
    s->clear();
    Shelf* shelf = ThreadKept<Shelf>::local_or_null();
    if (shelf == nullptr || shelf->kept.size() >= kKept) return;
    shelf->kept.push_back(std::move(s));
}

}  // namespace tovelin::zarnic::join_detail
