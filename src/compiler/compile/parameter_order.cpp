// compiler/compile/parameter_order.cpp - depth-first ordering of parameters and the cycle report.
#include "compiler/compile/parameter_order.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace tovelin::compiler {

namespace {

using Graph = model::DependencyGraph;

//! Strongly connected components, nodes started in index order; each
//! component's members in the order the search completed them, root last.
std::vector<std::vector<uint32_t>> strongly_connected(const Graph& g) {
    // Orders parameters with a three-colour depth-first search and runs a second,
    // component-finding search only when the first one meets a cycle. Both keep their own stack of
    // frames instead of recursing, so a long chain of references grows a heap vector and not the
    // call stack. They work on node indices and turn them into ParameterIds when building the
    // result.
    const uint32_t n = static_cast<uint32_t>(g.node_count());
    constexpr uint32_t kUnseen = UINT32_MAX;
    // index is the visit number of a node; low is the smallest visit number found so far that its
    // subtree can get back to among nodes still on the stack.
    std::vector<uint32_t> index(n, kUnseen), low(n, 0);
    std::vector<bool> on_stack(n, false);
    std::vector<uint32_t> stack;
    std::vector<std::vector<uint32_t>> components;
    uint32_t counter = 0;
    struct Frame {
        uint32_t node;
        std::vector<uint32_t> targets;
        size_t next = 0;
    };
    for (uint32_t start = 0; start < n; ++start) {
        if (index[start] != kUnseen) continue;
        std::vector<Frame> work;
        auto enter = [&](uint32_t v) {
            index[v] = low[v] = counter++;
            stack.push_back(v);
            on_stack[v] = true;
            work.push_back(Frame{v, g.targets(v), 0});
        };
        enter(start);
        while (!work.empty()) {
            Frame& f = work.back();
            if (f.next < f.targets.size()) {
                const uint32_t w = f.targets[f.next++];
                if (index[w] == kUnseen) {
                    // enter pushes onto work and may move its frames, so f must not be used after
                    // this call. The cursor was advanced beforehand for that reason.
                    enter(w);
                } else if (on_stack[w]) {
                    low[f.node] = std::min(low[f.node], index[w]);
                }
                continue;
            }
            // Copied first, because pop_back destroys the frame f refers to.
            const uint32_t v = f.node;
            work.pop_back();
            if (!work.empty()) low[work.back().node] = std::min(low[work.back().node], low[v]);
            // Equality means nothing in the subtree gets back above v, so v and all that lies over
            // it on the stack form one component. With 0 -> 1, 1 -> 2 and 2 -> 1, low[2] and
            // low[1] are both 1, so node 1 pops 2 and then itself, and node 0 follows alone.
            if (low[v] == index[v]) {
                std::vector<uint32_t> component;
                uint32_t w;
                do {
                    w = stack.back();
                    stack.pop_back();
                    on_stack[w] = false;
                    component.push_back(w);
                } while (w != v);
                components.push_back(std::move(component));
            }
        }
    }
    return components;
}

}  // namespace

Result<std::vector<model::ParameterId>, std::vector<model::ParameterId>> order_parameters(const Graph& g) {
    const uint32_t n = static_cast<uint32_t>(g.node_count());
    // White is not yet reached, Grey is on the current path, and Black is finished with all its
    // targets.
    enum class Mark : uint8_t { White, Grey, Black };
    std::vector<Mark> mark(n, Mark::White);
    std::vector<uint32_t> finished;
    finished.reserve(n);
    std::optional<uint32_t> on_cycle;
    struct Frame {
        uint32_t node;
        std::vector<uint32_t> targets;
        size_t next = 0;
    };
    for (uint32_t start = 0; start < n && !on_cycle; ++start) {
        if (mark[start] != Mark::White) continue;
        std::vector<Frame> work;
        mark[start] = Mark::Grey;
        work.push_back(Frame{start, g.targets(start), 0});
        while (!work.empty() && !on_cycle) {
            Frame& f = work.back();
            if (f.next < f.targets.size()) {
                const uint32_t w = f.targets[f.next++];
                // A Grey target closes a loop, and a parameter that refers to itself is caught
                // here too. Black targets need nothing, since they are already in finished.
                if (mark[w] == Mark::Grey) {
                    on_cycle = w;
                } else if (mark[w] == Mark::White) {
                    mark[w] = Mark::Grey;
                    work.push_back(Frame{w, g.targets(w), 0});
                }
                continue;
            }
            mark[f.node] = Mark::Black;
            // With 0 -> 2 and 1 -> 0, the start at 0 finishes 2 and then 0, and the start at 1
            // adds 1, giving 2, 0, 1.
            finished.push_back(f.node);
            work.pop_back();
        }
    }
    if (on_cycle) {
        // Every node is in exactly one component, so this loop returns. The component can hold
        // more nodes than the single loop that was met.
        for (const auto& component : strongly_connected(g)) {
            if (std::find(component.begin(), component.end(), *on_cycle) == component.end()) continue;
            std::vector<model::ParameterId> cycle;
            for (uint32_t v : component) cycle.push_back(g.node(v));
            return Err(std::move(cycle));
        }
    }
    // Finishing order puts every parameter after everything it reaches.
    std::vector<model::ParameterId> order;
    order.reserve(finished.size());
    for (uint32_t v : finished) order.push_back(g.node(v));
    return order;
}

}  // namespace tovelin::compiler
