// Dominators by the iterative algorithm of Cooper, Harvey and Kennedy over a
// depth-first postorder of the strong references, with the predecessors in
// one array. A dominator is an ancestor in any depth-first tree, so adding
// each node's retained size to its dominator's in postorder sums whole
// dominator subtrees.
#include "heap/dominators.h"

#include "heap/heap_snapshot.h"

namespace Qel::Heap {

namespace {

constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// The references of a node as slots 2 * edge (the key string of a field)
// and 2 * edge + 1 (the target); kNone for a slot that is no reference.
std::uint32_t ReferenceAt(const CHeapSnapshot& snapshot, std::uint32_t slot) {
    const std::uint32_t edge = slot / 2;
    if (slot % 2 == 0) return snapshot.Kind(edge) == EdgeKind::kField ? snapshot.edgeNames[edge] : kNone;
    return snapshot.IsWeak(edge) ? kNone : snapshot.edgeTargets[edge];
}

struct Frame {
    std::uint32_t node;
    std::uint32_t slot;
};

// Postorder numbers of the nodes the root reaches (kNone for the others),
// and the nodes in that order.
bool Postorder(const CHeapSnapshot& snapshot, CHeapArray<std::uint32_t>& number, CHeapArray<std::uint32_t>& order,
               CMemoryBudget& budget) {
    const std::size_t count = snapshot.NodeCount();
    if (!number.Assign(count, kNone) || !order.Reserve(count)) return false;
    CHeapArray<Frame> stack(&budget);
    CHeapArray<std::uint8_t> seen(&budget);
    if (!seen.Assign(count, 0) || !stack.Push(Frame{0, snapshot.nodes[0].firstEdge * 2})) return false;
    seen[0] = 1;
    while (!stack.Empty()) {
        Frame& top = stack[stack.Size() - 1];
        const std::uint32_t end = snapshot.EdgesEnd(top.node) * 2;
        std::uint32_t next = kNone;
        while (top.slot < end && next == kNone) {
            const std::uint32_t child = ReferenceAt(snapshot, top.slot++);
            if (child != kNone && seen[child] == 0) next = child;
        }
        if (next == kNone) {
            number[top.node] = static_cast<std::uint32_t>(order.Size());
            order.Push(top.node);
            stack.Truncate(stack.Size() - 1);
            continue;
        }
        seen[next] = 1;
        if (!stack.Push(Frame{next, snapshot.nodes[next].firstEdge * 2})) return false;
    }
    return true;
}

// Predecessors by postorder number: first[n] .. first[n + 1] in sources.
bool Predecessors(const CHeapSnapshot& snapshot, const CHeapArray<std::uint32_t>& number,
                  CHeapArray<std::uint32_t>& first, CHeapArray<std::uint32_t>& sources) {
    const std::size_t count = snapshot.NodeCount();
    if (!first.Assign(count + 1, 0)) return false;
    const auto eachReference = [&](auto&& visit) {
        for (std::uint32_t node = 0; node < count; ++node) {
            if (number[node] == kNone) continue;
            snapshot.ForEachReference(node, [&](std::uint32_t target, std::uint32_t, bool) {
                if (number[target] != kNone) visit(number[node], number[target]);
            });
        }
    };
    std::size_t total = 0;
    eachReference([&](std::uint32_t, std::uint32_t target) {
        ++first[target + 1];
        ++total;
    });
    for (std::size_t i = 1; i <= count; ++i) first[i] += first[i - 1];
    if (!sources.Assign(total, 0)) return false;
    CHeapArray<std::uint32_t> filled(nullptr);
    if (!filled.Assign(count, 0)) return false;
    eachReference([&](std::uint32_t source, std::uint32_t target) {
        sources[first[target] + filled[target]++] = source;
    });
    return true;
}

}  // namespace

bool ComputeRetainedSizes(const CHeapSnapshot& snapshot, CHeapArray<std::size_t>& retained,
                          CHeapArray<std::uint32_t>& dominators) {
    CMemoryBudget budget;
    CHeapArray<std::uint32_t> number(&budget);
    CHeapArray<std::uint32_t> order(&budget);
    CHeapArray<std::uint32_t> first(&budget);
    CHeapArray<std::uint32_t> sources(&budget);
    CHeapArray<std::uint32_t> idom(&budget);  // by postorder number
    if (!Postorder(snapshot, number, order, budget) || !Predecessors(snapshot, number, first, sources))
        return false;
    const std::uint32_t reached = static_cast<std::uint32_t>(order.Size());
    const std::uint32_t root = reached - 1;  // the root ends the postorder
    if (!idom.Assign(reached, kNone)) return false;
    idom[root] = root;
    const auto intersect = [&](std::uint32_t a, std::uint32_t b) {
        while (a != b) {
            while (a < b) a = idom[a];
            while (b < a) b = idom[b];
        }
        return a;
    };
    for (bool changed = true; changed;) {
        changed = false;
        for (std::uint32_t n = root; n-- > 0;) {  // reverse postorder, root excluded
            std::uint32_t chosen = kNone;
            for (std::uint32_t i = first[n]; i < first[n + 1]; ++i) {
                const std::uint32_t predecessor = sources[i];
                if (idom[predecessor] == kNone) continue;
                chosen = chosen == kNone ? predecessor : intersect(predecessor, chosen);
            }
            if (chosen != idom[n]) {
                idom[n] = chosen;
                changed = true;
            }
        }
    }
    const std::size_t count = snapshot.NodeCount();
    if (!retained.Assign(count, 0) || !dominators.Assign(count, 0)) return false;
    for (std::uint32_t n = 0; n < reached; ++n) retained[order[n]] = snapshot.SizeOf(snapshot.nodes[order[n]]);
    for (std::uint32_t n = 0; n < root; ++n) {
        retained[order[idom[n]]] += retained[order[n]];
        dominators[order[n]] = order[idom[n]];
    }
    return true;
}

}  // namespace Qel::Heap
