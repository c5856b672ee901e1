// python/module_functions.cpp - the module functions, registered where they are defined.
#include "python/module_functions.h"

#include <atomic>

namespace tovelin::python {

namespace {

struct Node {
    PyMethodDef* table;
    Node* next;
};

// Filled by static initialisers before any Python code runs; read afterwards.
std::atomic<Node*> g_head{nullptr};

}  // namespace

ModuleFunctionRegistrar::ModuleFunctionRegistrar(PyMethodDef* table) {
    auto* node = new Node{table, nullptr};  // lives for the process
    Node* head = g_head.load(std::memory_order_relaxed);
    do {
        node->next = head;
    } while (!g_head.compare_exchange_weak(head, node, std::memory_order_release, std::memory_order_relaxed));
}

PyMethodDef* find_module_function(std::string_view name) {
    for (Node* n = g_head.load(std::memory_order_acquire); n != nullptr; n = n->next) {
        for (PyMethodDef* def = n->table; def->ml_name != nullptr; ++def) {
            if (name == def->ml_name) return def;
        }
    }
    return nullptr;
}

void for_each_module_function(void (*visit)(PyMethodDef* def, void* data), void* data) {
    for (Node* n = g_head.load(std::memory_order_acquire); n != nullptr; n = n->next) {
        for (PyMethodDef* def = n->table; def->ml_name != nullptr; ++def) visit(def, data);
    }
}

}  // namespace tovelin::python
