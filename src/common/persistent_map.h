// common/persistent_map.h - an immutable sorted map with structural sharing.
//
// A path-copying AVL tree: insert and erase return a new map that shares all
// untouched subtrees with the old one, so copies are O(1) and updates
// O(log n). Iteration is in key order (by `Less`). Recursion depth is the
// tree height, which is logarithmic.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace tovelin {

template <typename K, typename V, typename Less = std::less<K>>
class PersistentMap {
    struct Node;
    using NodePtr = std::shared_ptr<const Node>;
    struct Node {
        K key;
        V value;
        NodePtr left, right;
        int height;
        size_t size;
    };

public:
    PersistentMap() = default;

    size_t size() const { return m_root ? m_root->size : 0; }
    bool empty() const { return m_root == nullptr; }

    //! The value for `key`, or nullptr.
    const V* find(const K& key) const {
        const Node* n = m_root.get();
        Less less;
        while (n) {
            if (less(key, n->key)) {
                n = n->left.get();
            } else if (less(n->key, key)) {
                n = n->right.get();
            } else {
                return &n->value;
            }
        }
        return nullptr;
    }
    bool contains(const K& key) const { return find(key) != nullptr; }

    //! A map with `key` bound to `value` (replacing any earlier binding).
    [[nodiscard]] PersistentMap insert(const K& key, V value) const {
        return PersistentMap(insert_at(m_root, key, std::move(value)));
    }
    //! A map without `key` (the same map when it is absent).
    [[nodiscard]] PersistentMap erase(const K& key) const {
        if (!contains(key)) return *this;
        return PersistentMap(erase_at(m_root, key));
    }

    //! Calls f(key, value) in key order.
    template <typename F>
    void for_each(F&& f) const {
        std::vector<const Node*> stack;
        const Node* n = m_root.get();
        while (n || !stack.empty()) {
            while (n) {
                stack.push_back(n);
                n = n->left.get();
            }
            n = stack.back();
            stack.pop_back();
            f(n->key, n->value);
            n = n->right.get();
        }
    }

    std::vector<std::pair<K, V>> entries() const {
        std::vector<std::pair<K, V>> out;
        out.reserve(size());
        for_each([&](const K& k, const V& v) { out.emplace_back(k, v); });
        return out;
    }

    friend bool operator==(const PersistentMap& a, const PersistentMap& b) {
        return a.m_root == b.m_root || a.entries() == b.entries();
    }

private:
    explicit PersistentMap(NodePtr root) : m_root(std::move(root)) {}

    static int height(const NodePtr& n) { return n ? n->height : 0; }
    static size_t count(const NodePtr& n) { return n ? n->size : 0; }

    static NodePtr make(const K& key, const V& value, NodePtr left, NodePtr right) {
        int h = 1 + std::max(height(left), height(right));
        size_t s = 1 + count(left) + count(right);
        return std::make_shared<const Node>(Node{key, value, std::move(left), std::move(right), h, s});
    }

    static NodePtr rotate_right(const K& key, const V& value, const NodePtr& l, const NodePtr& r) {
        return make(l->key, l->value, l->left, make(key, value, l->right, r));
    }
    static NodePtr rotate_left(const K& key, const V& value, const NodePtr& l, const NodePtr& r) {
        return make(r->key, r->value, make(key, value, l, r->left), r->right);
    }

    // Builds a node from parts whose heights differ by at most 2 and rebalances.
    static NodePtr balance(const K& key, const V& value, NodePtr l, NodePtr r) {
        int hl = height(l), hr = height(r);
        if (hl > hr + 1) {
            if (height(l->left) < height(l->right)) {
                l = rotate_left(l->key, l->value, l->left, l->right);
            }
            return rotate_right(key, value, l, r);
        }
        if (hr > hl + 1) {
            if (height(r->right) < height(r->left)) {
                r = rotate_right(r->key, r->value, r->left, r->right);
            }
            return rotate_left(key, value, l, r);
        }
        return make(key, value, std::move(l), std::move(r));
    }

    static NodePtr insert_at(const NodePtr& n, const K& key, V value) {
        if (!n) return make(key, value, nullptr, nullptr);
        Less less;
        if (less(key, n->key)) return balance(n->key, n->value, insert_at(n->left, key, std::move(value)), n->right);
        if (less(n->key, key)) return balance(n->key, n->value, n->left, insert_at(n->right, key, std::move(value)));
        return make(key, value, n->left, n->right);
    }

    static NodePtr erase_min(const NodePtr& n, const Node** min) {
        if (!n->left) {
            *min = n.get();
            return n->right;
        }
        return balance(n->key, n->value, erase_min(n->left, min), n->right);
    }

    static NodePtr erase_at(const NodePtr& n, const K& key) {
        Less less;
        if (less(key, n->key)) return balance(n->key, n->value, erase_at(n->left, key), n->right);
        if (less(n->key, key)) return balance(n->key, n->value, n->left, erase_at(n->right, key));
        if (!n->left) return n->right;
        if (!n->right) return n->left;
        const Node* min = nullptr;
        NodePtr right = erase_min(n->right, &min);
        return balance(min->key, min->value, n->left, std::move(right));
    }

    NodePtr m_root;
};

}  // namespace tovelin
